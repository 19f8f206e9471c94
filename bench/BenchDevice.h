// The device the benchmarks draw through: the OpenGL backend on an EGL surfaceless context
// (llvmpipe), with a windowed back buffer of w x h. Its Present copies into an offscreen
// target of the same size, as it would into a window, so a frame ends as the game's frames
// do. The log is off, so that writing it is not part of any figure.
#pragma once
#include <epoxy/gl.h>

#include <memory>
#include <string>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"

class BenchDevice {
 public:
  BenchDevice(int w, int h) {
    SetLogEnable(0);
    gfx::SetBackend(gfx::Backend::OpenGL);
    m_egl = std::make_unique<gfx::EglContext>();
    if (!m_egl->ok()) {
      m_error = "EGL: " + m_egl->error();
      return;
    }
    if (!D3D_CreateApplication() || FAILED(g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL))) {
      m_error = "no Direct3D object";
      return;
    }
    // The window's framebuffer, for Present.
    glGenTextures(1, &m_presentColor);
    glBindTexture(GL_TEXTURE_2D, m_presentColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &m_presentFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_presentFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_presentColor, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gfx::SetPresentTarget(m_presentFbo, w, h);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = static_cast<UINT>(w);
    p.BackBufferHeight = static_cast<UINT>(h);
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.Windowed = TRUE;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    if (FAILED(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, 0x44))) m_error = "no device";
  }
  ~BenchDevice() {
    if (g_pD3DApp) g_pD3DApp->Release();
    g_pD3DApp = nullptr;
    if (m_egl && m_egl->ok()) {
      gfx::SetPresentTarget(0, 0, 0);
      glDeleteFramebuffers(1, &m_presentFbo);
      glDeleteTextures(1, &m_presentColor);
    }
  }
  BenchDevice(const BenchDevice&) = delete;
  BenchDevice& operator=(const BenchDevice&) = delete;

  bool ok() const { return m_error.empty(); }
  // Why there is no device ("" when there is one).
  const std::string& error() const { return m_error; }
  IDirect3DDevice9* Dev() const { return g_pD3DApp->pDevice; }
  // Ends a frame as the game does: Present, then waits for the GPU, so the rasterising and
  // the copy are inside the figure.
  void Present() const {
    Dev()->Present(nullptr, nullptr, nullptr, nullptr);
    glFinish();
  }

 private:
  std::unique_ptr<gfx::EglContext> m_egl;
  std::string m_error;
  GLuint m_presentColor = 0, m_presentFbo = 0;
};
