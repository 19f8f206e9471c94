// The scenario fixture with a graphics device (recording backend, or EGL for the GL tests)
// of a chosen back-buffer size, the screen scale and font size of that size, and sprite
// files written from descriptions into the sprite folder.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFixture.h"
#include "framework/d3d/D3DFont.h"
#include "framework/ui/Sprite.h"
#include "framework/ui/SpriteBuilder.h"
#include "platform/gfx/D3DX.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxTestUtil.h"
#include "scenario/ScenarioFixture.h"

class MessageWindowFixture : public ScenarioFixture {
 protected:
  void SetUpScreen(gfx::Backend backend, int w, int h) {
    ASSERT_NO_FATAL_FAILURE(SetUpTestDevice(backend, static_cast<UINT>(w), static_cast<UINT>(h), true, &egl));
    SetScreen(w, h);
    std::filesystem::create_directories(std::string(dir / "bin/sprite"));
  }
  static void SetScreen(int w, int h) {
    g_ScreenWidth = w;
    g_ScreenHeight = h;
    g_FontSize = ComputeFontSize(w, h);
    ComputeScreenScale(w, h);
  }
  void TearDown() override {
    // Whatever a test left open (a menu, windows, processes) draws with the fonts, sprites and
    // device released below: it goes first, even when the test stopped at a failed assertion.
    Clean();
    D3D_ReleaseAllFonts();
    DestroyAllSprites();
    ResetSpritesForTest();
    if (g_pD3DApp) g_pD3DApp->Release();
    g_pD3DApp = nullptr;
    egl.reset();
    gfx::SetBackend(gfx::Backend::OpenGL);
    gfx::ResetRecording();
    ResetStartupSettingsForTest();
    g_ScreenWidth = 1280;
    g_ScreenHeight = 720;
    ScenarioFixture::TearDown();
  }
  IDirect3DDevice9* Dev() { return g_pD3DApp->pDevice; }
  // bin/sprite/NAME.spr from a description, with a white 16 x 16 picture "white.png".
  void WriteSprite(const std::string& name, const std::string& description) {
    WhitePicture("bin/sprite/white.png", 16, 16);
    SpriteSource source;
    std::string error, image;
    ASSERT_TRUE(SpriteParseDescription(description, &source, &error)) << error;
    ASSERT_TRUE(SpriteWriteImage(source, &image, &error)) << error;
    ASSERT_TRUE(vgtest::WriteFile(std::string(dir / ("bin/sprite/" + name + ".spr")), image));
  }
  void WhitePicture(const std::string& relative, UINT w, UINT h) {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr),
              S_OK);
    D3DLOCKED_RECT lr;
    s->LockRect(&lr, nullptr, 0);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFFFFFFu;
    s->UnlockRect();
    const std::string path = std::string(dir / relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), S_OK);
    s->Release();
  }

  std::unique_ptr<gfx::EglContext> egl;
};
