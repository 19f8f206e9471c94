// Keyboard and mouse edges polled straight from the input layer's key state
// (GetAsyncKeyState), and two printf-style diagnostic writers.
#pragma once
#include <cstdint>

// Bit 1 left button, 2 right button, 4 Shift, 8 Ctrl, 16 middle button, each while held.
unsigned GetModifierMask();
// True once per press of the key (only the low byte of vk counts). A key already held at the
// first call reports nothing until it has been released and pressed again.
bool KeyPressedEdge(int vk);
// True once per release of a key that was seen held.
bool KeyReleasedEdge(int vk);
// Forgets every seen key (tests).
void ResetKeyEdgesForTest();

// At most 4095 characters ending in CR LF, to the debug output (stderr) only: traces are
// for a developer watching the run, not for the player's log file.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At most 4095 characters as one line of the log.
void ErrorLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
