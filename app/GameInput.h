// The shell's side of the input object and the mouse cursor: the devices made on the game
// window at start-up and released at the end, and the shell entries that poll, acquire and
// draw them.
#pragma once
#include <cstdint>

#include "platform/win/WinTypes.h"

// Keyboard and mouse on the window, then the pad named by "PadGUID" (section "custom", the
// 16 bytes of its GUID), or else the attached pad with the lowest joystick id.
void CreateGameInput(HWND hwnd);
void ReleaseGameInput();

// The shell entries of the input object and the cursor (g_Shell's own from the start).
void PollGameInput(uint32_t mask);
void SetGameInputAcquire(uint32_t mask, bool acquire);
// The cursor's image of this frame, handed to the window layer while it is the hardware one.
void UpdateGameCursor();
void UpdateGameCursorAutoMove();
void SetGameCursorType(int type);
bool IsHardwareCursorOn();
bool HasSoftwareCursorImage();
// The software cursor with the hot spot of the requested type at (x, y).
void DrawSoftwareCursorAt(int x, int y);
// Hands the cursor its settings, the main window and the boss key's state.
void ConnectCursorToShell();
