/*
 * Carries out the frame step's device calls on g_pD3DApp and the Direct3D device it holds. Neither
 * pointer is cached, so a device that comes or goes is noticed at the next call. The
 * cooperative-level test, reset, present, scene, clear and blend-state calls use the pointers
 * unchecked: HasApplication or Ready must be asked first. The cursor, windowed and display-mode
 * calls accept their absence.
 */
#include "app/D3DFrameDevice.h"

#include "app/MainWindow.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DUtil.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Gtk.h"

namespace {

IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// The game window's GL context becomes current and its framebuffer the present target.
void UseWindowContext() {
  if (!win::gtk::IsInstalled() || gfx::GetBackend() != gfx::Backend::OpenGL) return;
  win::gtk::GLSurface s;
  if (win::gtk::BeginGL(g_hWnd, &s)) UseWindowSurface(s, gfx::PresentRect{});
}

}  // namespace

void UseWindowSurface(const win::gtk::GLSurface& surface, const gfx::PresentRect& picture) {
  static unsigned serial = 0;
  // The serial is kept across calls and shared by all callers: going from 1 to 2 marks the picture
  // lost, a second call with 2 does not.
  if (surface.serial != serial) gfx::WindowPictureLost();
  serial = surface.serial;
  gfx::SetPresentTarget(surface.framebuffer, surface.width, surface.height, picture);
}

bool D3DFrameDevice::HasApplication() { return g_pD3DApp != nullptr; }
bool D3DFrameDevice::Ready() { return Device() != nullptr; }

HRESULT D3DFrameDevice::TestCooperativeLevel() {
  // The context is bound before the device is touched; BeginScene and Present don't bind it, so
  // this call has to come ahead of them.
  UseWindowContext();
  return g_pD3DApp->TestCooperativeLevel();
}

HRESULT D3DFrameDevice::Reset() {
  // The structure behind resetParams_ is only borrowed and must still exist here.
  return g_pD3DApp->Reset(resetParams_ ? resetParams_ : &g_pD3DApp->presentParams);
}

void D3DFrameDevice::BeginScene() { Device()->BeginScene(); }
void D3DFrameDevice::EndScene() { Device()->EndScene(); }

void D3DFrameDevice::ClearTarget(uint32_t argb) { Device()->Clear(0, nullptr, D3DCLEAR_TARGET, argb, 1.0f, 0); }

// Nothing here puts the earlier states back, so later drawing that needs depth, fog or filtering
// must set them itself.
void D3DFrameDevice::SetOverlayStates() {
  IDirect3DDevice9* d = Device();
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_FOGENABLE, FALSE);
  SetAlphaBlendStates();
}

void D3DFrameDevice::SetAlphaBlendStates() {
  IDirect3DDevice9* d = Device();
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

HRESULT D3DFrameDevice::Present() {
  // GTK paints the area again only when the device copied a new picture into it.
  const uint64_t shown = gfx::GetFrameCounts().shown;
  const HRESULT hr = g_pD3DApp->Present(nullptr, nullptr, nullptr, nullptr);
  if (win::gtk::IsInstalled() && gfx::GetFrameCounts().shown != shown) {
    const RECT part = gfx::LastPresentedRect();
    // Only the OpenGL backend passes the copied rectangle; any other passes null.
    win::gtk::PresentGL(g_hWnd, gfx::GetBackend() == gfx::Backend::OpenGL ? &part : nullptr);
  }
  return hr;
}

bool D3DFrameDevice::IsWindowed() { return g_pD3DApp && g_pD3DApp->presentParams.Windowed != 0; }
// Tests one bit of modeSupport: 2 and 3 pass, 1 does not.
bool D3DFrameDevice::CanRunWindowed() { return g_pD3DApp && (g_pD3DApp->modeSupport & 2) != 0; }

void D3DFrameDevice::ShowCursor(bool show) {
  if (IDirect3DDevice9* d = Device()) d->ShowCursor(show ? TRUE : FALSE);
}

void D3DFrameDevice::SetCursorPosition(int x, int y) {
  if (IDirect3DDevice9* d = Device()) d->SetCursorPosition(x, y, 1 /* D3DCURSOR_IMMEDIATE_UPDATE */);
}

namespace {
D3DDISPLAYMODE AdapterMode() {
  // Zeroed first, so without an application the refresh rate reads 0.
  D3DDISPLAYMODE mode{};
  if (g_pD3DApp && g_pD3DApp->pD3D) g_pD3DApp->pD3D->GetAdapterDisplayMode(g_pD3DApp->adapter, &mode);
  return mode;
}
}  // namespace

unsigned D3DFrameDevice::RefreshRate() { return AdapterMode().RefreshRate; }
const char* D3DFrameDevice::DisplayFormatName() { return D3D_GetFormatName(AdapterMode().Format, nullptr); }
const char* D3DFrameDevice::DepthFormatName() {
  return D3D_GetFormatName(g_pD3DApp ? g_pD3DApp->presentParams.AutoDepthStencilFormat : 0, nullptr);
}
