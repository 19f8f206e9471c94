// Windowed and full-screen mode on the one device: the present parameters the device is made
// and reset with, the main window's style, menu and place for each mode, and the switch
// between them (menu command 40100, Alt+Enter, the system menu).
//
// Full screen is the game window made full screen at the desktop's size; the back buffer
// keeps ScreenWidth x ScreenHeight and is letter- or pillar-boxed into it when it is presented
// (see LetterboxFrameDevice in Letterbox.h). What the adapter can do (its display mode, depth formats,
// multisample types, the mode-support bits) comes through IAdapterInfo, so tests give a fake adapter.
#pragma once
#include <cstdint>

#include "platform/gfx/D3D9Types.h"
#include "platform/win/WinTypes.h"

// Mode-support bits of the adapter.
inline constexpr uint32_t kModeFullscreenX8R8G8B8 = 1;
inline constexpr uint32_t kModeWindowedDesktop = 2;

class IAdapterInfo {
 public:
  virtual ~IAdapterInfo() = default;
  virtual uint32_t ModeSupport() = 0;
  // The desktop's display mode.
  virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDepthStencilMatch(D3DFORMAT backBuffer, D3DFORMAT depth) = 0;
  virtual HRESULT CheckMultiSampleType(D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE type) = 0;
  // The adapter's display modes of one format (the launcher's resolution list); none by default.
  virtual UINT ModeCount(D3DFORMAT /*format*/) { return 0; }
  virtual HRESULT EnumMode(D3DFORMAT /*format*/, UINT /*index*/, D3DDISPLAYMODE* /*mode*/) {
    return D3DERR_INVALIDCALL;
  }
};

// The adapter of the one Direct3D application (g_pD3DApp); answers "nothing" without it.
class D3DAdapterInfo : public IAdapterInfo {
 public:
  uint32_t ModeSupport() override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT CheckDepthStencilMatch(D3DFORMAT backBuffer, D3DFORMAT depth) override;
  HRESULT CheckMultiSampleType(D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE type) override;
  UINT ModeCount(D3DFORMAT format) override;
  HRESULT EnumMode(D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) override;
};

// null puts the D3DApplication's adapter back.
void SetAdapterInfo(IAdapterInfo* adapter);
IAdapterInfo* GetAdapterInfo();

extern D3DPRESENT_PARAMETERS g_PresentParams;
extern int g_ScreenWidth;         // back-buffer width ("ScreenWidth"), 1280
extern int g_ScreenHeight;        // back-buffer height ("ScreenHeight"), 720
extern int g_RefreshRate;         // full-screen refresh rate chosen at start-up
extern int g_FullScreenMenuCount; // the full-screen menu bar may show while above 0

// Fills the format, depth, refresh, interval and multisample members from the settings
// ("Fullcolor", "DepthFormat", "Vsync") and the adapter.
void SetupPresentParams();
// Style, menu, place and size of the main window for the mode in g_PresentParams, shows it,
// then SetupPresentParams.
void ApplyWindowStyle();
void ToggleScreenMode();
// Takes the full-screen menu bar away first when it is shown.
void ToggleScreenModeFromMenu();
bool IsFullScreen();
bool IsFullScreenMenuEnabled();
bool EnableFullScreenMenu(bool on);

// The present parameters before any setting is read (tests, a fresh start).
void ResetPresentParams();
