/*
 * Answers the scenario's questions about keys, pad, mouse and pointer from the shared input
 * object. Without that object the snapshot queries report nothing pressed or a centred axis, so
 * callers need no null check of their own.
 */
#include "scenario/ScenarioInput.h"

#include "app/MainWindow.h"
#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "platform/win/Win.h"

bool KeyPushed(uint32_t key) { return g_pDIApp && g_pDIApp->IsKeyPushed(key); }
// The bound keeps the index inside the key snapshot; bit 0x80 of an entry means down.
bool KeyHeld(uint32_t key) { return g_pDIApp && key < 256 && (g_pDIApp->keyState[key] & 0x80) != 0; }
bool KeyEntryPushed(int slot) {
  const uint32_t key = GetKeyCustom(slot);
  // Key code 0 means that the slot has no key assigned, so it never counts as pushed.
  return key != 0 && KeyPushed(key);
}
bool PadEntryPushed(int slot) {
  const int button = GetPadCustom(slot);
  // A negative button marks an unassigned slot and must be caught before the cast makes it a huge
  // number.
  return button >= 0 && g_pDIApp && g_pDIApp->IsPadPushed(static_cast<uint32_t>(button));
}
bool PadEntryHeld(int slot) {
  const int button = GetPadCustom(slot);
  return button >= 0 && button < 128 && g_pDIApp && (g_pDIApp->padState.rgbButtons[button] & 0x80) != 0;
}
bool MousePushed(uint32_t button) { return g_pDIApp && g_pDIApp->IsMousePushed(button); }
bool MouseHeld(int button) {
  return g_pDIApp && button >= 0 && button < 8 && (g_pDIApp->mouseState.rgbButtons[button] & 0x80) != 0;
}
long PadX() { return g_pDIApp ? g_pDIApp->padState.lX : 0; }
long PadRange() { return g_pDIApp ? g_pDIApp->padRangeMax : 0; }
bool CtrlHeld() { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }
void PollAllInput() {
  if (g_pDIApp) g_pDIApp->Poll(7);
}

void GetClientCursor(int* x, int* y, bool* inside) {
  POINT pt{0, 0};
  // The pointer comes in the picture's pixels, which full screen scales to the screen: the
  // picture's own rectangle says what is inside, not the screen-sized client area.
  *inside = false;
  if (g_hWnd && GetClientCursorPos(g_hWnd, &pt)) {
    const RECT rc = GetClientPictureRect(g_hWnd);
    *inside = pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
  }
  *x = pt.x;
  *y = pt.y;
}

// Half a second before the first repeat and a tenth between repeats apply while there is no input
// object.
double KeyRepeatDelay() { return g_pDIApp ? g_pDIApp->keyRepeatDelay : 0.5; }
double KeyRepeatInterval() { return g_pDIApp ? g_pDIApp->keyRepeatInterval : 0.1; }
