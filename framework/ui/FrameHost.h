// What the frame windows and balloons need of the shell above them: the screen settings the
// windows are kept inside, the balloon settings, the base font size and the main window
// (for cursor positions in client coordinates). The shell installs it at start-up; until
// then, and for every field left null, the defaults answer.
#pragma once
#include "platform/win/WinTypes.h"

struct FrameHost {
  const int* screenWidth = nullptr;    // "ScreenWidth"; null: the back-buffer width
  const int* screenHeight = nullptr;   // "ScreenHeight"; null: the back-buffer height
  const int* balloonEnable = nullptr;  // "BalloonEnable"; null: 1
  const int* balloonTime = nullptr;    // "BalloonTime" in ms; null: 500
  const int* fontSize = nullptr;       // base font height; null: 20
  HWND (*window)() = nullptr;          // the main window; null: none
};
void SetFrameHost(const FrameHost& host);
const FrameHost& GetFrameHost();

namespace frame {
int ScreenWidth();
int ScreenHeight();
int BackBufferWidth();
int BackBufferHeight();
bool BalloonsEnabled();
int BalloonDelayMs();
int FontSize();
// The cursor in the main window's picture pixels (screen pixels without a main window).
POINT CursorPosition();
}  // namespace frame
