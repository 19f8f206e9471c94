// The Direct3D application and its device on the game window's picture, from their making to
// their release at the end of the run.
#pragma once
#include "platform/win/WinTypes.h"

// Makes the application; under GTK on OpenGL, with the screen the window layer sees as the
// adapter's desktop.
bool CreateGameApplication();
// Waits for the window's picture to have its context, makes the device on it and hands the
// letterbox frame device to the frame step.
HRESULT CreateDeviceOnWindow(HWND hwnd);
// Before the release: frees the letterbox's GL objects on the window's context, or makes a
// context of its own when the window is gone.
void PrepareDeviceTeardown();
void ReleaseGameApplication();
