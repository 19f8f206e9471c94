// The particle scene drawn on OpenGL (EGL surfaceless) through the effect frame: nothing
// while the frame's switch is off, lit particles over a black target once it is on.
#include <algorithm>

#include "scene3d/Scene3dFixture.h"

namespace {

class SceneGl : public Scene3dFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, 64, 48);
    UseFullViewport();
    ASSERT_TRUE(sys::MakeDirs(dir / "bin/bmp/effect"));
    WritePng("bin/bmp/effect/ball_02.png", 8, 8, [](UINT, UINT) { return 0xFFFFFFFFu; });
    g_Random.SetState(123456789, 362436069, 521288629, 88675123);
  }
  size_t LitPixels() {
    const auto px = gfxtest::ReadBackBuffer(Dev());
    return (size_t)std::count_if(px.begin(), px.end(), [](uint32_t c) { return (c & 0xFFFFFF) != 0; });
  }
};

TEST_F(SceneGl, ParticlesDrawOnlyWithTheEffectFrameSwitchedOn) {
  SceneSetInfo(0, 1, 20, 1, "*");
  SceneSetCamera(0, 0, 0, 0);
  SceneExec(true, 0x80000000u);
  ASSERT_NE(g_pSceneMgr, nullptr);
  ASSERT_NE(g_pSceneMgr->m_texture, nullptr);
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);

  RunEffectFrame(1.0 / 30);
  EXPECT_EQ(LitPixels(), 0u) << "switched off, as in the game";

  g_EffectFrameEnabled = true;
  RunEffectFrame(1.0 / 30);
  RunEffectFrame(1.0 / 30);
  EXPECT_GT(LitPixels(), 100u);
  EXPECT_GT(g_pSceneMgr->m_time, 0.0) << "the registry advanced the scene";
}

}  // namespace
