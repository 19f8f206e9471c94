// Helpers of the device-layer tests: a device on either backend and pixel read-back.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"

namespace gfxtest {

// Builds a windowed Direct3D 9 device for a test and turns its surfaces into ARGB words to compare
// pixel by pixel. A test calls Make first, draws through dev, then reads pixels back; TearDown
// releases the device before the EGL context it was made under. The backend choice and the
// recording live outside the fixture, so both Make and TearDown set them again.
inline D3DPRESENT_PARAMETERS Params(UINT w, UINT h, bool depth = false) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = w;
  p.BackBufferHeight = h;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = depth;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  return p;
}

// Reads a whole colour surface as ARGB words, top row first.
inline std::vector<uint32_t> ReadSurface(IDirect3DDevice9* dev, IDirect3DSurface9* s) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  IDirect3DSurface9* sys = nullptr;
  std::vector<uint32_t> out;
  if (FAILED(dev->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)))
    return out;
  // GetRenderTargetData copies only from default-pool render targets, into a system-memory surface
  // of the same size and format; surfaces of other pools are copied through D3DX.
  if (d.Pool == D3DPOOL_DEFAULT) {
    if (FAILED(dev->GetRenderTargetData(s, sys))) {
      sys->Release();
      return out;
    }
  } else {
    D3DXLoadSurfaceFromSurface(sys, nullptr, nullptr, s, nullptr, nullptr, D3DX_FILTER_NONE, 0);
  }
  D3DLOCKED_RECT lr;
  // The result is sized only once the lock succeeds, so an empty vector tells the caller that
  // reading failed.
  if (SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    out.resize((size_t)d.Width * d.Height);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) {
        const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch;
        uint32_t v;
        if (d.Format == D3DFMT_R5G6B5) {
          uint32_t s16 = p[x * 2] | (p[x * 2 + 1] << 8);
          // Widens each channel to 8 bits with rounding: red 16 gives (16 * 255 + 15) / 31 = 132,
          // and 31 gives 255.
          v = 0xFF000000u | ((((s16 >> 11) * 255 + 15) / 31) << 16) | (((((s16 >> 5) & 63) * 255 + 31) / 63) << 8) |
              (((s16 & 31) * 255 + 15) / 31);
        } else {
          std::memcpy(&v, p + x * 4, 4);
          // The X byte carries no defined value, so it is forced to opaque to compare equal with
          // 0xFF colours.
          if (d.Format == D3DFMT_X8R8G8B8) v |= 0xFF000000u;
        }
        out[(size_t)y * d.Width + x] = v;
      }
    sys->UnlockRect();
  }
  sys->Release();
  return out;
}

inline std::vector<uint32_t> ReadBackBuffer(IDirect3DDevice9* dev) {
  IDirect3DSurface9* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  auto v = ReadSurface(dev, bb);
  bb->Release();
  return v;
}

// A device on the chosen backend; for OpenGL on a fresh surfaceless EGL context.
class DeviceFixture : public ::testing::Test {
 protected:
  void Make(gfx::Backend backend, UINT w, UINT h, bool depth = false) {
    gfx::SetBackend(backend);
    gfx::ResetRecording();
    if (backend == gfx::Backend::OpenGL) {
      egl = std::make_unique<gfx::EglContext>();
      ASSERT_TRUE(egl->ok()) << egl->error();
    }
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS p = Params(w, h, depth);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev), S_OK);
  }
  void TearDown() override {
    // Make may have stopped at a failed assertion, leaving either pointer null.
    if (dev) dev->Release();
    if (d3d) d3d->Release();
    dev = nullptr;
    d3d = nullptr;
    egl.reset();
    gfx::SetBackend(gfx::Backend::OpenGL);
    gfx::ResetRecording();
  }
  std::unique_ptr<gfx::EglContext> egl;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
};

// Field order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1.
struct TLVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
struct ColorVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

}  // namespace gfxtest
