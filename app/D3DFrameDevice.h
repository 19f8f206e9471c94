// The frame step's device over the one Direct3D application (g_pD3DApp) and its device.
// In the game window the device draws on the window picture's context: each step makes that
// context current first and hands the picture's framebuffer to the device as the place Present
// copies the back buffer to.
#pragma once
#include "app/ShellHooks.h"
#include "platform/gfx/D3D9Types.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Gtk.h"

// Hands the area's framebuffer to the device (with the picture's place in it); an area whose
// buffers GTK made anew since the last step gets the picture copied again.
void UseWindowSurface(const win::gtk::GLSurface& surface, const gfx::PresentRect& picture);

class D3DFrameDevice : public IFrameDevice {
 public:
  // resetParams: the present parameters a reset uses (the screen-mode settings); null uses
  // the application's own.
  explicit D3DFrameDevice(const D3DPRESENT_PARAMETERS* resetParams = nullptr) : resetParams_(resetParams) {}
  void SetResetParams(const D3DPRESENT_PARAMETERS* params) { resetParams_ = params; }

  bool HasApplication() override;
  bool Ready() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT Reset() override;
  void BeginScene() override;
  void EndScene() override;
  void ClearTarget(uint32_t argb) override;
  void SetOverlayStates() override;
  void SetAlphaBlendStates() override;
  HRESULT Present() override;
  bool IsWindowed() override;
  bool CanRunWindowed() override;
  void ShowCursor(bool show) override;
  void SetCursorPosition(int x, int y) override;
  unsigned RefreshRate() override;
  const char* DisplayFormatName() override;
  const char* DepthFormatName() override;

 private:
  const D3DPRESENT_PARAMETERS* resetParams_;
};
