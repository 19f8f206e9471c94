// A D3DApplication with a device on the recording backend (or on EGL for the GL tests), the
// file-kind table pointed into a temporary folder and the log captured.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DSurface.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxTestUtil.h"

// A D3DApplication with a device of w x h on the backend (an EGL context made for OpenGL).
inline void SetUpTestDevice(gfx::Backend backend, UINT w, UINT h, bool depth,
                            std::unique_ptr<gfx::EglContext>* egl) {
  gfx::SetBackend(backend);
  gfx::ResetRecording();
  if (backend == gfx::Backend::OpenGL) {
    *egl = std::make_unique<gfx::EglContext>();
    ASSERT_TRUE((*egl)->ok()) << (*egl)->error();
  }
  ASSERT_TRUE(D3D_CreateApplication());
  ASSERT_EQ(g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL), S_OK);
  D3DPRESENT_PARAMETERS params = gfxtest::Params(w, h, depth);
  ASSERT_EQ(g_pD3DApp->SetDevice(nullptr, &params, 0, D3DDEVTYPE_HAL, 0x44), S_OK);
}

class D3DFixture : public BaseFixture {
 protected:
  void SetUpDevice(gfx::Backend backend, UINT w = 64, UINT h = 48, bool depth = false) {
    ASSERT_NO_FATAL_FAILURE(SetUpTestDevice(backend, w, h, depth, &egl));
    Debug().clear();
  }
  void TearDown() override {
    if (g_pD3DApp) g_pD3DApp->Release();
    g_pD3DApp = nullptr;
    g_ResetCallbacks.clear();
    g_TextureDivisor = 1;
    ResetPictureRefusalsForTest();
    egl.reset();
    gfx::SetBackend(gfx::Backend::OpenGL);
    gfx::ResetRecording();
    BaseFixture::TearDown();
  }
  IDirect3DDevice9* Dev() { return g_pD3DApp->pDevice; }

  // The log lines written since the last clear, without their CR LF.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::string s = Debug();
    size_t b = 0;
    while (b < s.size()) {
      size_t e = s.find("\r\n", b);
      if (e == std::string::npos) e = s.size();
      out.push_back(s.substr(b, e - b));
      b = e + 2;
    }
    return out;
  }
  bool Logged(const std::string& line) {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }

  // A managed A8R8G8B8 texture of one colour.
  D3DTexture* Solid(uint32_t argb, UINT w = 1, UINT h = 1) {
    D3DTexture* t = nullptr;
    EXPECT_EQ(D3D_CreateTexture(&t, w, h, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
    D3DLOCKED_RECT lr;
    t->pTexture->LockRect(0, &lr, nullptr, 0);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = argb;
    t->pTexture->UnlockRect(0);
    return t;
  }
  // A PNG file of w x h pixels made by texel(x, y) (ARGB), written under the temp folder.
  std::string WritePng(const std::string& name, UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(Dev()->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), S_OK);
    D3DLOCKED_RECT lr;
    s->LockRect(&lr, nullptr, 0);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
    s->UnlockRect();
    std::string path = std::string(dir / name);
    EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), S_OK);
    s->Release();
    return path;
  }
  std::string PngBytes(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    return vgtest::ReadFile(WritePng("tmp/bytes.png", w, h, texel));
  }

  std::unique_ptr<gfx::EglContext> egl;
};
