// Input of the frame windows: once a frame, after the devices were polled, the focused
// window turns held keys, the pad, mouse buttons and the wheel into its callback messages,
// repeats held keys, drags its scroll thumb and opens the selected row's balloon after a
// delay. Mouse moves reach the windows through FrameWindowMsgHook: they select rows and move
// the focus between windows.
#pragma once
#include <cstdint>

#include "platform/win/WinTypes.h"

class CFrameWindow;

// Key codes scanned in this order: up, down, page up, page down, Enter, keypad Enter,
// Escape, Backspace, Space.
extern const uint32_t g_FrameKeyTable[9];
extern int32_t g_FrameKey;
extern int32_t g_PrevFrameKey;
extern double g_FrameKeyRepeatTimer;
// Part the left button went down on: 0 none, 1 up arrow, 2 down arrow, 3 scroll thumb.
extern int32_t g_FrameDragPart;
extern int32_t g_FrameDragOffset;

void UpdateFrameWindows(double dt);
// WM_DESTROY destroys every window and releases the default skin; WM_MOUSEMOVE moves the
// selection and focus. Always 0: the window procedure goes on with the message.
int FrameWindowMsgHook(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void UpdateFrameHover();
bool FocusFrameWindow(CFrameWindow* window);
bool UnfocusFrameWindow(CFrameWindow* window);
CFrameWindow* GetFocusedFrameWindow();
// The window after (before) the given one, wrapping; for a pointer that is no window the
// first (last); with no windows the focused one.
CFrameWindow* NextFrameWindow(CFrameWindow* window);
CFrameWindow* PrevFrameWindow(CFrameWindow* window);
int CountFrameWindowsWithoutStyle(uint32_t mask);

// The key, repeat and drag state back to its start.
void ResetFrameInputForTest();
