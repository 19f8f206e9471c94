/*
 * Reads the stored screen settings, switches off what the HAL adapter lacks, and only then derives
 * the present parameters, since the capability checks may still change g_Fullscreen.
 */
#include "app/LauncherStandIn.h"

#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"

int AcceptStoredLauncherSettings() {
  ReadScreenSettings();
  if (g_pD3DApp && g_pD3DApp->pD3D) {
    g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL);
    if (!(g_pD3DApp->modeSupport & kModeWindowedDesktop)) g_Fullscreen = 1;
    // Pixel shader versions carry 0xFFFF in the high word, so 0xFFFF0200 means 2.0.
    if (g_pD3DApp->caps.PixelShaderVersion < 0xFFFF0200u) g_ShaderEnable = 0;
    if (!(g_pD3DApp->caps.CursorCaps & 1)) g_HWCursor = 0;  // D3DCURSORCAPS_COLOR
  }
  g_PresentParams.BackBufferWidth = static_cast<UINT>(g_ScreenWidth);
  g_PresentParams.BackBufferHeight = static_cast<UINT>(g_ScreenHeight);
  g_PresentParams.Windowed = g_Fullscreen ? FALSE : TRUE;
  SetupPresentParams();
  LogPrintf("Launcher: %dx%d %s (stored settings)", g_ScreenWidth, g_ScreenHeight,
            g_Fullscreen ? "full-screen" : "windowed");
  return 1;
}
