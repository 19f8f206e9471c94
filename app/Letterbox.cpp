#include "app/Letterbox.h"

#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/sys/ResidentPages.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

namespace {

unsigned long g_presents = 0;

bool UsesWindowGl() { return win::gtk::IsInstalled() && gfx::GetBackend() == gfx::Backend::OpenGL && g_hWnd; }

// Pages of library code that only start-up ran would stay in the game's resident set for the
// whole run. The GL driver runs its set-up once, by the first frame, much of it in its shader
// compiler (LLVM, under llvmpipe and some hardware drivers: with llvmpipe about 30 of LLVM's
// 48 MB and 3 of the driver's 8); the speech voices FFmpeg links (flite, about 6 MB) are only
// relocated by the loader, never run. Their clean pages are dropped after the first frame; the
// ones later frames and shaders need come back as they are run.
void DropStartUpPages() {
  const sys::DroppedPages dropped =
      sys::DropCleanLibraryPages({"libLLVM", "libgallium", "swrast_dri", "libflite"});
  if (dropped.failed) LogPrintf("Error: could not let go of the start-up pages of the GL driver and FFmpeg");
  else if (dropped.mappings > 0)
    LogPrintf("Let go of %.1f MB of start-up pages of the GL driver and FFmpeg",
              dropped.bytes / (1024.0 * 1024.0));
}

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
  if (g_presents == 1) {
    LogPrintf("First frame presented");
    if (UsesWindowGl()) DropStartUpPages();
  }
  return hr;
}
