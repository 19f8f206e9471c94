#include "app/Letterbox.h"

#include <algorithm>

#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

namespace {

unsigned long g_presents = 0;

bool UsesWindowGl() { return win::gtk::IsInstalled() && gfx::GetBackend() == gfx::Backend::OpenGL && g_hWnd; }

}  // namespace

unsigned long PresentedFrameCount() { return g_presents; }

BoxRect LetterboxRect(int bw, int bh, int tw, int th) {
  if (bw <= 0 || bh <= 0 || tw <= 0 || th <= 0) return BoxRect{0, 0, tw > 0 ? tw : 0, th > 0 ? th : 0};
  // Compare tw/bw with th/bh in integers: the narrower ratio decides.
  int w, h;
  if (static_cast<long long>(tw) * bh <= static_cast<long long>(th) * bw) {
    w = tw;
    h = static_cast<int>(static_cast<long long>(bh) * tw / bw);
  } else {
    h = th;
    w = static_cast<int>(static_cast<long long>(bw) * th / bh);
  }
  return BoxRect{(tw - w) / 2, (th - h) / 2, w, h};
}

POINT WindowToBackBuffer(POINT pt, int bw, int bh, int tw, int th) {
  const BoxRect b = LetterboxRect(bw, bh, tw, th);
  if (b.w <= 0 || b.h <= 0 || bw <= 0 || bh <= 0) return pt;
  const long x = std::clamp<long>(pt.x - b.x, 0, b.w - 1), y = std::clamp<long>(pt.y - b.y, 0, b.h - 1);
  return POINT{static_cast<LONG>(x * bw / b.w), static_cast<LONG>(y * bh / b.h)};
}

HRESULT LetterboxFrameDevice::TestCooperativeLevel() {
  // The area's context is made current once a step: here, in place of the plain device's.
  win::gtk::GLSurface s;
  if (!UsesWindowGl() || !win::gtk::BeginGL(g_hWnd, &s)) return D3DFrameDevice::TestCooperativeLevel();
  const HRESULT hr = g_pD3DApp->TestCooperativeLevel();
  const int bw = static_cast<int>(g_PresentParams.BackBufferWidth),
            bh = static_cast<int>(g_PresentParams.BackBufferHeight);
  // When the area has the back buffer's size the box is the whole area and nothing is scaled.
  const BoxRect box = LetterboxRect(bw, bh, s.width, s.height);
  gfx::SetPresentTarget(s.framebuffer, s.width, s.height, gfx::PresentRect{box.x, box.y, box.w, box.h});
  return hr;
}

HRESULT LetterboxFrameDevice::Present() {
  ++g_presents;
  return D3DFrameDevice::Present();
}
