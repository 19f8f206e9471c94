// An inner voice drawn on the OpenGL device (EGL) and read back: its picture is centred on its
// position, the point its pivot names and the link hit test is measured from.
#include <gtest/gtest.h>

#include <vector>

#include "scenario/LayerDraw.h"
#include "scenario/MessageWindowFixture.h"
#include "scenario/ScenarioState.h"

namespace {

class InnerVoiceGlTest : public MessageWindowFixture {
 protected:
  void TearDown() override {
    // The layers go while the device that holds their planes is still there.
    ResetLinksForTest();
    ResetLayersForTest();
    MessageWindowFixture::TearDown();
  }
};

TEST_F(InnerVoiceGlTest, TheVoiceIsDrawnCentredOnItsPosition) {
  constexpr int kW = 640, kH = 360;
  ASSERT_NO_FATAL_FAILURE(SetUpScreen(gfx::Backend::OpenGL, kW, kH));
  _SetMindVoice(0, "thought");
  CLayer* voice = FindLayerPlane("@0");
  ASSERT_NE(voice, nullptr);
  const int w = static_cast<int>(voice->width), h = static_cast<int>(voice->height);
  ASSERT_GT(w, 20);
  ASSERT_GT(h, 10);
  // Held still where the test puts it.
  voice->data.shakeX = voice->data.shakeY = 0;
  voice->posX = voice->data.homeX = 300;
  voice->posY = voice->data.homeY = 200;
  voice->flags |= D3DPLANE_DIRTY_POSITION;

  g_BackgroundColor = 0xFF0000FFu;  // the layers are drawn over it
  Dev()->BeginScene();
  DrawLayers(1.0f);
  Dev()->EndScene();
  const std::vector<uint32_t> px = gfxtest::ReadBackBuffer(Dev());
  ASSERT_EQ(px.size(), static_cast<size_t>(kW * kH));
  // The voice's picture (white text on black) is everything that is not the blue clear.
  int left = kW, top = kH, right = -1, bottom = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((px[static_cast<size_t>(y) * kW + x] & 0xFFFFFFu) != 0x0000FFu) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  ASSERT_GE(right, 0) << "nothing drawn";
  EXPECT_EQ(right - left, w);
  EXPECT_EQ(bottom - top, h);
  EXPECT_NEAR(left, 300 - w / 2, 1) << "centred across its position";
  EXPECT_NEAR(top, 200 - h / 2, 1) << "centred on its position";
  // The hit test measures the same rectangle.
  AddLink(LinkEntry{"@0", 0, {}});
  EXPECT_TRUE(LinkHit(0, left + 1, top + 1));
  EXPECT_FALSE(LinkHit(0, left - 2, top + 1));
  EXPECT_TRUE(LinkHit(0, right - 2, bottom - 2));
  EXPECT_FALSE(LinkHit(0, right + 1, bottom - 2));
}

}  // namespace
