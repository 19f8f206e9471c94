#include "app/Letterbox.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

namespace {

unsigned g_boxFbo = 0, g_boxTexture = 0;
int g_boxTexW = 0, g_boxTexH = 0;
bool g_boxing = false;
unsigned g_areaFbo = 0;
int g_areaW = 0, g_areaH = 0;
BoxRect g_box{};
unsigned long g_presents = 0;

bool UsesWindowGl() { return win::gtk::IsInstalled() && gfx::GetBackend() == gfx::Backend::OpenGL && g_hWnd; }

bool EnsureBoxTarget(int w, int h) {
  if (g_boxFbo && g_boxTexW == w && g_boxTexH == h) return true;
  if (!g_boxFbo) glGenFramebuffers(1, &g_boxFbo);
  if (!g_boxTexture) glGenTextures(1, &g_boxTexture);
  glBindTexture(GL_TEXTURE_2D, g_boxTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, g_boxFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_boxTexture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  g_boxTexW = w;
  g_boxTexH = h;
  return complete;
}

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
  g_boxing = false;
  // The area's context is made current once a step: here, in place of the plain device's.
  win::gtk::GLSurface s;
  if (!UsesWindowGl() || !win::gtk::BeginGL(g_hWnd, &s)) return D3DFrameDevice::TestCooperativeLevel();
  const HRESULT hr = g_pD3DApp->TestCooperativeLevel();
  const int bw = static_cast<int>(g_PresentParams.BackBufferWidth),
            bh = static_cast<int>(g_PresentParams.BackBufferHeight);
  g_areaFbo = s.framebuffer;
  g_areaW = s.width;
  g_areaH = s.height;
  const bool fits = s.width == bw && s.height == bh;
  if (!fits) g_box = LetterboxRect(bw, bh, s.width, s.height);
  if (fits || g_box.w <= 0 || g_box.h <= 0 || !EnsureBoxTarget(g_box.w, g_box.h)) {
    gfx::SetPresentTarget(s.framebuffer, s.width, s.height);
    return hr;
  }
  gfx::SetPresentTarget(g_boxFbo, g_box.w, g_box.h);
  g_boxing = true;
  return hr;
}

HRESULT LetterboxFrameDevice::Present() {
  ++g_presents;
  if (!g_boxing) return D3DFrameDevice::Present();
  const HRESULT hr = g_pD3DApp->Present(nullptr, nullptr, nullptr, nullptr);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_areaFbo);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_boxFbo);
  const int bottom = g_areaH - g_box.y - g_box.h;
  glBlitFramebuffer(0, 0, g_box.w, g_box.h, g_box.x, bottom, g_box.x + g_box.w, bottom + g_box.h,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  win::gtk::PresentGL(g_hWnd);
  return hr;
}

void LetterboxFrameDevice::ReleaseGl() {
  if (g_boxFbo) glDeleteFramebuffers(1, &g_boxFbo);
  if (g_boxTexture) glDeleteTextures(1, &g_boxTexture);
  g_boxFbo = g_boxTexture = 0;
  g_boxTexW = g_boxTexH = 0;
  g_boxing = false;
}
