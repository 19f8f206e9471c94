#include "app/Letterbox.h"

#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

namespace {

unsigned long g_presents = 0;

bool UsesWindowGl() { return win::gtk::IsInstalled() && gfx::GetBackend() == gfx::Backend::OpenGL && g_hWnd; }

}  // namespace

unsigned long PresentedFrameCount() { return g_presents; }
void ResetPresentedFrameCountForTest() { g_presents = 0; }

HRESULT LetterboxFrameDevice::TestCooperativeLevel() {
  // The area's context is made current once a step: here, in place of the plain device's.
  win::gtk::GLSurface s;
  if (!UsesWindowGl() || !win::gtk::BeginGL(g_hWnd, &s)) return D3DFrameDevice::TestCooperativeLevel();
  const HRESULT hr = g_pD3DApp->TestCooperativeLevel();
  const int bw = static_cast<int>(g_PresentParams.BackBufferWidth),
            bh = static_cast<int>(g_PresentParams.BackBufferHeight);
  // When the area has the back buffer's size the box is the whole area and nothing is scaled.
  const BoxRect box = LetterboxRect(bw, bh, s.width, s.height);
  UseWindowSurface(s, gfx::PresentRect{box.x, box.y, box.w, box.h});
  return hr;
}

HRESULT LetterboxFrameDevice::Present() {
  ++g_presents;
  const HRESULT hr = D3DFrameDevice::Present();
  // Start-up is timed to this line (bench/app/StartupBench.cpp).
  if (g_presents == 1) LogPrintf("First frame presented");
  return hr;
}
