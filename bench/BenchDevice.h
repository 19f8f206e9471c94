// The device the benchmarks draw through: the OpenGL backend on an EGL surfaceless context
// (llvmpipe), with a windowed back buffer of w x h. The log is off, so that writing it is not
// part of any figure.
#pragma once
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
  }
  BenchDevice(const BenchDevice&) = delete;
  BenchDevice& operator=(const BenchDevice&) = delete;

  bool ok() const { return m_error.empty(); }
  // Why there is no device ("" when there is one).
  const std::string& error() const { return m_error; }
  IDirect3DDevice9* Dev() const { return g_pD3DApp->pDevice; }

 private:
  std::unique_ptr<gfx::EglContext> m_egl;
  std::string m_error;
};
