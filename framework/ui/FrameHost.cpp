#include "framework/ui/FrameHost.h"

#include "framework/d3d/D3DApplication.h"
#include "platform/win/Win.h"

namespace {
FrameHost g_host;

int Setting(const int* value, int fallback) { return value ? *value : fallback; }
}  // namespace

void SetFrameHost(const FrameHost& host) { g_host = host; }
const FrameHost& GetFrameHost() { return g_host; }

namespace frame {

int BackBufferWidth() { return g_pD3DApp ? static_cast<int>(g_pD3DApp->presentParams.BackBufferWidth) : 0; }
int BackBufferHeight() { return g_pD3DApp ? static_cast<int>(g_pD3DApp->presentParams.BackBufferHeight) : 0; }
int ScreenWidth() { return Setting(g_host.screenWidth, BackBufferWidth()); }
int ScreenHeight() { return Setting(g_host.screenHeight, BackBufferHeight()); }
bool BalloonsEnabled() { return Setting(g_host.balloonEnable, 1) != 0; }
int BalloonDelayMs() { return Setting(g_host.balloonTime, 500); }
int FontSize() { return Setting(g_host.fontSize, 20); }

POINT CursorPosition() {
  // Picture pixels in both modes: full screen shows the picture scaled over the whole monitor,
  // and the frame windows, the glide and the mouse messages all measure in the picture.
  POINT p{0, 0};
  HWND hwnd = g_host.window ? g_host.window() : nullptr;
  if (!hwnd || !GetClientCursorPos(hwnd, &p)) GetCursorPos(&p);
  return p;
}

}  // namespace frame
