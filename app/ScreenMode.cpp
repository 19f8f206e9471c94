/*
 * Decides how the device presents and how the main window looks in windowed and full-screen mode.
 * g_PresentParams.Windowed is the mode that the rest follows: ToggleScreenMode flips it,
 * SetupPresentParams derives the other parameters from it, the device is reset, and
 * ApplyWindowStyle then dresses the window to match. Questions about the hardware go through
 * g_adapter, which is the real Direct3D adapter unless SetAdapterInfo has put another in its
 * place.
 */
#include "app/ScreenMode.h"

#include <algorithm>

#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "framework/base/Registry.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/win/Win.h"

D3DPRESENT_PARAMETERS g_PresentParams{};
int g_ScreenWidth = 1280;
int g_ScreenHeight = 720;
int g_RefreshRate = 0;
int g_FullScreenMenuCount = 1;

namespace {

// There is no sizing border in this style, so the player cannot drag the window to another size.
constexpr DWORD kWindowedStyle = 0x00CA0000;    // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
constexpr DWORD kFullScreenStyle = 0x90080000;  // WS_POPUP | WS_VISIBLE | WS_SYSMENU
const HWND kTopmost = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

D3DAdapterInfo g_d3dAdapter;
IAdapterInfo* g_adapter = &g_d3dAdapter;

// A value of section "main" over a default; a missing value keeps the default.
uint32_t ReadDword(const char* name, uint32_t fallback) {
  uint32_t v = fallback;
  GetRegistry(g_RegSectionMain, name, &v, 0);
  return v;
}

}  // namespace

// Without an application no bit is set, so SetupPresentParams falls back from full colour and
// ToggleScreenMode makes no switch.
uint32_t D3DAdapterInfo::ModeSupport() { return g_pD3DApp ? g_pD3DApp->modeSupport : 0; }

HRESULT D3DAdapterInfo::GetDisplayMode(D3DDISPLAYMODE* mode) {
  if (!g_pD3DApp || !g_pD3DApp->pD3D) return D3DERR_INVALIDCALL;
  return g_pD3DApp->pD3D->GetAdapterDisplayMode(g_pD3DApp->adapter, mode);
}

HRESULT D3DAdapterInfo::CheckDepthStencilMatch(D3DFORMAT backBuffer, D3DFORMAT depth) {
  if (!g_pD3DApp || !g_pD3DApp->pD3D) return D3DERR_INVALIDCALL;
  // The back-buffer format is passed twice, as the adapter format and as the render-target format,
  // so the check assumes that the display runs in the back buffer's format.
  return g_pD3DApp->pD3D->CheckDepthStencilMatch(g_pD3DApp->adapter, g_pD3DApp->deviceType, backBuffer, backBuffer,
                                                 depth);
}

HRESULT D3DAdapterInfo::CheckMultiSampleType(D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE type) {
  if (!g_pD3DApp || !g_pD3DApp->pD3D) return D3DERR_INVALIDCALL;
  return g_pD3DApp->pD3D->CheckDeviceMultiSampleType(g_pD3DApp->adapter, g_pD3DApp->deviceType, format, windowed,
                                                     type, nullptr);
}

UINT D3DAdapterInfo::ModeCount(D3DFORMAT format) {
  if (!g_pD3DApp || !g_pD3DApp->pD3D) return 0;
  return g_pD3DApp->pD3D->GetAdapterModeCount(g_pD3DApp->adapter, format);
}

HRESULT D3DAdapterInfo::EnumMode(D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) {
  if (!g_pD3DApp || !g_pD3DApp->pD3D) return D3DERR_INVALIDCALL;
  return g_pD3DApp->pD3D->EnumAdapterModes(g_pD3DApp->adapter, format, index, mode);
}

// Only the pointer is kept: a fake adapter must outlive its use here, or be taken out again with
// null.
void SetAdapterInfo(IAdapterInfo* adapter) { g_adapter = adapter ? adapter : &g_d3dAdapter; }
IAdapterInfo* GetAdapterInfo() { return g_adapter; }

void ResetPresentParams() {
  D3DPRESENT_PARAMETERS& p = g_PresentParams;
  // Clears the members not set below too, among them hDeviceWindow, so the window has to be handed
  // over again after a reset.
  p = D3DPRESENT_PARAMETERS{};
  p.BackBufferWidth = 1280;
  p.BackBufferHeight = 720;
  p.BackBufferFormat = D3DFMT_UNKNOWN;
  p.BackBufferCount = 1;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = TRUE;
  p.AutoDepthStencilFormat = D3DFMT_D16;
  p.Flags = 3;  // lockable back buffer, discard depth-stencil
  p.FullScreen_RefreshRateInHz = 0;
  p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
  g_ScreenWidth = 1280;
  g_ScreenHeight = 720;
  g_RefreshRate = 0;
  g_FullScreenMenuCount = 1;
}

namespace {
// Fills the parameters during static initialisation, before main runs. It has to stay below the
// globals it writes, since objects in one file are initialised from top to bottom.
struct InitialParams {
  InitialParams() { ResetPresentParams(); }
} g_initialParams;
}  // namespace

// The order matters: the back-buffer format is settled first because the depth and multisample
// checks are made against it. Windowed has to be set before the call.
void SetupPresentParams() {
  D3DPRESENT_PARAMETERS& p = g_PresentParams;
  IAdapterInfo* a = g_adapter;
  uint32_t fullColour = ReadDword("Fullcolor", 1);
  if (!(a->ModeSupport() & kModeFullscreenX8R8G8B8)) fullColour = 0;
  p.BackBufferFormat = fullColour ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
  // A window takes the desktop's format, whatever "Fullcolor" says: with the setting at 0 on an
  // X8R8G8B8 desktop, R5G6B5 is chosen above and replaced here. If the desktop mode cannot be
  // read, the choice above stays.
  if (p.Windowed) {
    D3DDISPLAYMODE mode{};
    if (SUCCEEDED(a->GetDisplayMode(&mode))) p.BackBufferFormat = mode.Format;
  }

  if (p.EnableAutoDepthStencil) {
    D3DFORMAT d = ReadDword("DepthFormat", 0);
    // A stored format the adapter refuses becomes 0, the same as no setting, and the search below
    // picks one: D32, then D24X8, then D16, which is taken without a check.
    if (d != 0 && FAILED(a->CheckDepthStencilMatch(p.BackBufferFormat, d))) d = 0;
    if (d == 0) {
      if (SUCCEEDED(a->CheckDepthStencilMatch(p.BackBufferFormat, D3DFMT_D32))) d = D3DFMT_D32;
      else if (SUCCEEDED(a->CheckDepthStencilMatch(p.BackBufferFormat, D3DFMT_D24X8))) d = D3DFMT_D24X8;
      else d = D3DFMT_D16;
    }
    p.AutoDepthStencilFormat = d;
  }

  // Direct3D 9 requires a refresh rate of 0 for a windowed device.
  p.FullScreen_RefreshRateInHz = p.Windowed ? 0 : static_cast<UINT>(g_RefreshRate);
  const uint32_t vsync = ReadDword("Vsync", 0);
  // "Vsync" counts only in full screen: with Vsync 1 a window still presents immediately.
  p.PresentationInterval = (vsync != 0 && !p.Windowed) ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;

  if (p.SwapEffect == D3DSWAPEFFECT_DISCARD) {
    // Colour and depth surfaces must share one multisample type, so a refusal for either format
    // turns multisampling off for both.
    const bool keep = SUCCEEDED(a->CheckMultiSampleType(p.BackBufferFormat, p.Windowed, p.MultiSampleType)) &&
                      SUCCEEDED(a->CheckMultiSampleType(p.AutoDepthStencilFormat, p.Windowed, p.MultiSampleType));
    if (!keep) p.MultiSampleType = D3DMULTISAMPLE_NONE;
  }
}

void ApplyWindowStyle() {
  HWND hwnd = g_hWnd;
  const bool windowed = g_PresentParams.Windowed != 0;
  SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(windowed ? kWindowedStyle : kFullScreenStyle));
  SetMenu(hwnd, windowed ? g_hMenu : nullptr);
  RECT r{0, 0, g_ScreenWidth, g_ScreenHeight};
  AdjustWindowRectEx(&r, kWindowedStyle, windowed ? TRUE : FALSE, WS_EX_APPWINDOW);
  // The adjusted rectangle starts at negative coordinates, hence the subtraction. If the frame
  // adds 3 pixels at the sides and bottom and 45 at the top, r is (-3, -45, 1283, 723) and the
  // window 1286 x 768.
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (windowed) {
    const POINT at = WindowedWindowOrigin(w, h);
    // SWP_FRAMECHANGED makes the new style take effect on the frame; HWND_NOTOPMOST undoes the
    // topmost place that full screen gave the window.
    SetWindowPos(hwnd, HWND_NOTOPMOST, at.x, at.y, w, h, SWP_FRAMECHANGED);
  } else {
    SetWindowPos(hwnd, kTopmost, 0, 0, w, h, SWP_FRAMECHANGED);
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
  SetupPresentParams();
}

void ToggleScreenMode() {
  // A playing movie is closed even when one of the checks below then stops the switch.
  if (g_Shell.Movie_IsPlaying()) {
    g_Shell.Movie_Close();
    g_Shell.SetDialogMode(1);
    g_Shell.SetDialogMode(0);
  }
  if (!(g_adapter->ModeSupport() & kModeWindowedDesktop)) return;
  IFrameDevice* dev = GetFrameDevice();
  // Without a device there is nothing to switch.
  if (!dev || !dev->Ready()) return;
  // Left before Windowed is flipped, so a lost device keeps its mode and parameters consistent.
  if (dev->TestCooperativeLevel() == kDeviceLost) return;
  g_PresentParams.Windowed = g_PresentParams.Windowed ? FALSE : TRUE;
  SetupPresentParams();
  // After a failed reset the new mode stays chosen and the window is still restyled below;
  // g_ResetPending records that the device has yet to follow.
  if (FAILED(dev->Reset())) g_ResetPending = 1;
  g_Shell.SetDialogMode(1);
  g_Shell.SetDialogMode(0);
  ApplyWindowStyle();
  // Every window of the game is repainted; the game window is the only one that draws.
  if (g_hWnd) InvalidateRect(g_hWnd, nullptr, FALSE);
}

void ToggleScreenModeFromMenu() {
  if (IsFullScreen() && g_hWnd && GetMenu(g_hWnd)) {
    if (IFrameDevice* dev = GetFrameDevice(); dev && dev->Ready()) dev->ShowCursor(true);
    // SetMenu with null detaches the menu without destroying it, so ApplyWindowStyle can attach
    // g_hMenu again.
    SetMenu(g_hWnd, nullptr);
    DrawMenuBar(g_hWnd);
    g_Shell.SetDialogMode(0);
  }
  ToggleScreenMode();
}

bool IsFullScreen() { return g_PresentParams.Windowed == 0; }
bool IsFullScreenMenuEnabled() { return g_FullScreenMenuCount > 0; }

// Calls nest, and the count may fall below 0: from 1, two calls with false give -1, one with true
// gives 0 and the menu is still disabled, and a second brings it back to 1. The result is the
// argument, not the new state.
bool EnableFullScreenMenu(bool on) {
  if (on) ++g_FullScreenMenuCount;
  else --g_FullScreenMenuCount;
  return on;
}
