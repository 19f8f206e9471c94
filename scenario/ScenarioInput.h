// The input of this frame step as the scenario reads it: the input object's two last polls
// (pushed = went down between them, held = down at the last one), the player's key and pad
// assignments, Ctrl, and the pointer in the main window's client coordinates.
#pragma once
#include <cstdint>

bool KeyPushed(uint32_t key);
bool KeyHeld(uint32_t key);
bool KeyEntryPushed(int slot);
bool PadEntryPushed(int slot);
bool PadEntryHeld(int slot);
bool MousePushed(uint32_t button);
bool MouseHeld(int button);
// The pad's x axis and the range it runs over (-range to +range).
long PadX();
long PadRange();
// Ctrl as the window layer last saw it (the keyboard snapshot has no side-neutral Ctrl).
bool CtrlHeld();
// Polls keyboard, mouse and pad again, so that a press that acted is not seen twice.
void PollAllInput();
// The pointer in the main window's client (picture) coordinates and whether it lies in the
// client rectangle.
void GetClientCursor(int* x, int* y, bool* inside);
// The player's delays of a held key: before it repeats, and between repeats (seconds).
double KeyRepeatDelay();
double KeyRepeatInterval();
