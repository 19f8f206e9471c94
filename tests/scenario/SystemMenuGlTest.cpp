// The system menu's background on the OpenGL device (EGL), read back: the last frame at half
// brightness whatever states the frame before left, and black when it could not be captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "framework/ui/FrameHost.h"
#include "menu/SystemMenu.h"
#include "platform/win/Headless.h"
#include "scenario/MessageWindowFixture.h"

namespace {

constexpr int kW = 320, kH = 180;

class SystemMenuGlTest : public MessageWindowFixture {
 protected:
  void SetUp() override {
    MessageWindowFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(SetUpScreen(gfx::Backend::OpenGL, kW, kH));
    win::headless::Install();
  }
  IDirect3DSurface9* BackBuffer() {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(Dev()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s), S_OK);
    return s;
  }
  void Fill(uint32_t colour) {
    IDirect3DSurface9* bb = BackBuffer();
    Dev()->SetRenderTarget(0, bb);
    bb->Release();
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
  }
  // One draw of the system menu process, as the frame step makes it.
  void DrawMenu() {
    CProcess* menu = FindProcess(kProcessSystemMenu);
    ASSERT_NE(menu, nullptr);
    Dev()->BeginScene();
    EXPECT_EQ(menu->Draw(), 1);
    Dev()->EndScene();
  }
  uint32_t Centre() {
    return gfxtest::ReadBackBuffer(Dev())[static_cast<size_t>(kH / 2) * kW + kW / 2] & 0xFFFFFFu;
  }
  static bool Near(uint32_t got, uint32_t want) {
    for (int s : {0, 8, 16})
      if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) > 2)
        return false;
    return true;
  }
};

TEST_F(SystemMenuGlTest, TheBackgroundIsTheLastFrameAtHalfBrightnessWhateverTheFrameBeforeLeft) {
  Fill(0xFFC86440u);
  ASSERT_TRUE(OpenSystemMenu());
  ASSERT_NE(g_SysMenuBG, nullptr);
  Fill(0xFF00FF00u);  // what the scene drew since

  // States a frame may leave behind: stage 0 showing the vertex colour only, another render
  // target, clamping, a stencil test and no depth writes.
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(Dev()->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other,
                                 nullptr),
            S_OK);
  IDirect3DSurface9* otherSurface = nullptr;
  ASSERT_EQ(other->GetSurfaceLevel(0, &otherSurface), S_OK);
  Dev()->SetRenderTarget(0, otherSurface);
  Dev()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Dev()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  Dev()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Dev()->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  Dev()->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  Dev()->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);

  DrawMenu();
  const uint32_t got = Centre();
  EXPECT_TRUE(Near(got, 0x643220u)) << std::hex << got << ": half of c86440 on the back buffer";
  DWORD op = 0;
  Dev()->GetTextureStageState(0, D3DTSS_COLOROP, &op);
  EXPECT_EQ(op, static_cast<DWORD>(D3DTOP_SELECTARG1)) << "the stage is given back";

  otherSurface->Release();
  other->Release();
  EXPECT_TRUE(CloseSystemMenu(0));
}

TEST_F(SystemMenuGlTest, WithoutACapturedFrameTheBackgroundIsBlack) {
  Fill(0xFFC86440u);
  // No picture of 0 pixels can be made: the capture fails.
  FrameHost host = GetFrameHost();
  const FrameHost saved = host;
  int zero = 0;
  host.screenWidth = &zero;
  SetFrameHost(host);
  ASSERT_TRUE(OpenSystemMenu());
  SetFrameHost(saved);
  EXPECT_EQ(g_SysMenuBG, nullptr);
  Fill(0xFF00FF00u);
  DrawMenu();
  EXPECT_EQ(Centre(), 0u);
  EXPECT_TRUE(CloseSystemMenu(0));
}

}  // namespace
