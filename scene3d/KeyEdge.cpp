/*
 * Turns polled key state into modifier bits and one-shot press and release events, and formats two
 * kinds of diagnostic text. The edge functions need regular calls, since a tap that starts and
 * ends between two polls goes unseen.
 */
#include "scene3d/KeyEdge.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/base/Log.h"
#include "platform/win/Win.h"

namespace {

// Set once the key has been seen up. Press and release keep separate arrays, so polling one does
// not use up the other's event.
uint8_t g_KeyPressArmed[256];
uint8_t g_KeyReleaseArmed[256];

bool Down(int vk) { return ::GetAsyncKeyState(vk) < 0; }

}  // namespace

unsigned GetModifierMask() {
  unsigned mask = 0;
  if (Down(VK_LBUTTON)) mask |= 1;
  if (Down(VK_RBUTTON)) mask |= 2;
  if (Down(VK_SHIFT)) mask |= 4;
  if (Down(VK_CONTROL)) mask |= 8;
  if (Down(VK_MBUTTON)) mask |= 16;
  return mask;
}

bool KeyPressedEdge(int vk) {
  const uint8_t key = (uint8_t)vk;
  if (!Down(key)) {
    g_KeyPressArmed[key] = 1;
    return false;
  }
  if (!g_KeyPressArmed[key]) return false;
  g_KeyPressArmed[key] = 0;
  return true;
}

bool KeyReleasedEdge(int vk) {
  const uint8_t key = (uint8_t)vk;
  if (Down(key)) {
    g_KeyReleaseArmed[key] = 1;
    return false;
  }
  if (!g_KeyReleaseArmed[key]) return false;
  g_KeyReleaseArmed[key] = 0;
  return true;
}

void ResetKeyEdgesForTest() {
  std::memset(g_KeyPressArmed, 0, sizeof g_KeyPressArmed);
  std::memset(g_KeyReleaseArmed, 0, sizeof g_KeyReleaseArmed);
}

void DebugTrace(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  // The limit leaves room for the line end: at most 4093 characters, then CR, LF and the
  // terminator fill the 4096 bytes exactly.
  int n = std::vsnprintf(text, sizeof text - 2, format, args);
  va_end(args);
  if (n < 0) n = 0;
  size_t len = (size_t)n < sizeof text - 3 ? (size_t)n : sizeof text - 3;
  std::memcpy(text + len, "\r\n", 3);
  WriteDebugOutput(text);
}

void ErrorLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrintfV(format, args);
  va_end(args);
}
