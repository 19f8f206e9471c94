#include "framework/ui/FrameHost.h"

#include "framework/d3d/D3DApplication.h"
#include "platform/win/Win.h"

namespace {
FrameHost g_host;

int Setting(const int* value, int fallback) { return value ? *value : fallback; }
bool FullScreen() { return g_pD3DApp && g_pD3DApp->pDevice && !g_pD3DApp->presentParams.Windowed; }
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
  POINT p{0, 0};
  GetCursorPos(&p);
  if (!FullScreen() && g_host.window) {
    if (HWND hwnd = g_host.window()) ScreenToClient(hwnd, &p);
  }
  return p;
}

}  // namespace frame
