// What the layers draw on OpenGL (EGL surfaceless, llvmpipe), read back pixel by pixel:
// priority order over the background colour, both transition paths over a rule picture of
// four steps, and a capture that shows exactly what was drawn.
#include <filesystem>

#include "scenario/LayerFixture.h"

namespace {

class LayerGl : public LayerFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpLayers(gfx::Backend::OpenGL);
    // Four vertical steps of 32 pixels: the rule's alpha falls from left to right.
    WritePicture("trans/rule", W, H, [](UINT x, UINT) { return (255u - 85u * (x / 32)) << 24 | 0xFFFFFFu; });
    WritePicture("visual/green", W, H, [](UINT, UINT) { return 0xFF00FF00u; });
    WritePicture("visual/grad", W, H,
                 [](UINT x, UINT y) { return 0xFF000040u | (x * 2) << 16 | (y * 3) << 8; });
  }
  std::vector<uint32_t> Pixels() { return gfxtest::ReadBackBuffer(Dev()); }
  static uint32_t At(const std::vector<uint32_t>& px, UINT x, UINT y) { return px[y * W + x] & 0xFFFFFFu; }
  static void ExpectNear(uint32_t got, uint32_t want, const std::string& what) {
    for (int s : {0, 8, 16}) {
      const int g = (got >> s) & 255, w = (want >> s) & 255;
      EXPECT_LE(std::abs(g - w), 2) << what << std::hex << " got " << got << " want " << want;
    }
  }
  // The four step centres of a row: which show the layer (green) and which the black below.
  std::string Steps() {
    const std::vector<uint32_t> px = Pixels();
    std::string s;
    for (UINT x : {16u, 48u, 80u, 112u}) {
      const uint32_t c = At(px, x, 36);
      s += c == 0x00FF00u ? 'G' : c == 0 ? '.' : '?';
    }
    return s;
  }
  // Pictures of the back buffer's size shown 1:1 (the design space is the screen).
  static void UnitScale() { g_ScreenScale = 1.0; }
  static void SetAlpha(const char* layer, uint32_t alpha) {
    CLayer* l = FindLayerPlane(layer);
    l->color = (l->color & 0xFFFFFFu) | alpha << 24;
    l->flags |= D3DPLANE_DIRTY_COLOR;
  }
  // As BG's alpha rises, the rule's steps show it one after another, brightest first.
  void ExpectStepsFollowTheAlpha() {
    const struct {
      uint32_t alpha;
      const char* steps;
    } cases[] = {{0, "...."}, {64, "G..."}, {128, "GG.."}, {192, "GGG."}, {255, "GGGG"}};
    for (const auto& c : cases) {
      SetAlpha("BG", c.alpha);
      DrawLayers(1.0f);
      EXPECT_EQ(Steps(), c.steps) << "alpha " << c.alpha;
    }
  }
};

TEST_F(LayerGl, LayersAreDrawnInPriorityOrderOverTheBackgroundColour) {
  g_BackgroundColor = 0xFF204060u;
  _layer("", "glass", 128, 0, 255, 0, 30, 1280, 180);  // top quarter, half transparent
  _layer("", "front", 255, 255, 0, 0, 20, 640, 720);   // left half
  _layer("", "back", 255, 0, 0, 255, 10, 1280, 360);   // top half
  DrawLayers(1.0f);
  const std::vector<uint32_t> px = Pixels();
  ExpectNear(At(px, 100, 60), 0x204060u, "background");
  ExpectNear(At(px, 100, 30), 0x0000FFu, "back");
  ExpectNear(At(px, 10, 30), 0xFF0000u, "front over back");
  ExpectNear(At(px, 10, 60), 0xFF0000u, "front over the background");
  ExpectNear(At(px, 100, 10), 0x00807Fu, "glass over back");
  ExpectNear(At(px, 10, 10), 0x7F8000u, "glass over front");
}

TEST_F(LayerGl, APictureDrawnLargerShowsNothingOfItsBottomRowAboveItsTop) {
  // A figure: clear above, solid red below, as a stand picture's body reaches its bottom edge.
  WritePicture("visual/figure", 64, 32, [](UINT, UINT y) { return y < 16 ? 0x00000000u : 0xFFFF0000u; });
  // The screen larger than the design: pictures are made at the screen's scale and filtered.
  g_ScreenScale = 1.25;
  g_BackgroundColor = 0xFF204060u;
  // Wherever the picture's top edge falls between two pixel rows.
  for (const float y : {36.0f, 36.25f, 36.5f, 36.75f}) {
    SCOPED_TRACE("at " + std::to_string(y));
    _layer("figure", "FIG", 255, 255, 255, 255, 10, 1.0, 1.0);
    CLayer* figure = FindLayerPlane("FIG");
    ASSERT_NE(figure, nullptr);
    figure->posX = W / 2.0f;
    figure->posY = y;
    figure->flags |= D3DPLANE_DIRTY_POSITION;
    UpdateLayers(0.0);  // drawn filtered, at another scale than its own
    DrawLayers(1.0f);
    const std::vector<uint32_t> px = Pixels();
    const int top = static_cast<int>(figure->posY - figure->pivotY * figure->scaleY);
    for (UINT x : {40u, 64u, 88u})
      for (int row = top - 1; row < top + 4; ++row)
        ExpectNear(At(px, x, static_cast<UINT>(row)), 0x204060u,
                   "above the figure at " + std::to_string(x) + "," + std::to_string(row));
  }
}

TEST_F(LayerGl, WithoutShadersTheAlphaTestRevealsTheBrightestRuleStepsFirst) {
  UnitScale();
  g_ShaderEnable = 0;
  _layer("green", "", 255, 0, 0, 0, -1, -1, -1);
  _trans("", "rule", 0.5f);
  ASSERT_NE(Entry("BG")->ruleTexture, nullptr);
  EXPECT_EQ(Entry("BG")->transEffect, nullptr);
  ExpectStepsFollowTheAlpha();
  EXPECT_EQ(FindLayerPlane("BG")->color >> 24, 255u) << "the remembered colour is put back";

  SetAlpha("BG", 128);
  _trans("BG", "", 0);
  DrawLayers(1.0f);
  const std::vector<uint32_t> px = Pixels();
  for (UINT x : {16u, 112u}) ExpectNear(At(px, x, 36), 0x008000u, "drawn normally again");
}

TEST_F(LayerGl, WithShadersTheTransitionEffectRevealsTheSameSteps) {
  std::filesystem::copy_file(std::string(VG_SOURCE_DIR) + "/game/shader/transition.fx",
                             std::string(dir / "bin/shader/transition.fx"));
  UnitScale();
  g_ShaderEnable = 1;
  _layer("green", "", 255, 0, 0, 0, -1, -1, -1);
  _trans("", "rule", 0.01f);
  LayerEntry* e = Entry("BG");
  ASSERT_NE(e->transEffect, nullptr) << Debug();
  ASSERT_NE(e->transTechnique, nullptr);
  EXPECT_FLOAT_EQ(e->transValue, 0.01f);
  ExpectStepsFollowTheAlpha();
  // A second layer shares the loaded effect.
  _layer("green", "two", 255, 0, 0, 0, -1, -1, -1);
  _trans("two", "rule", 0.5f);
  EXPECT_EQ(Entry("two")->transEffect, e->transEffect);
  EXPECT_EQ(e->transEffect->refCount, 2u);
  _trans("two", "rule", 0);
  EXPECT_EQ(Entry("two")->transEffect, nullptr) << "no time: the fixed-function path";
  EXPECT_NE(Entry("two")->ruleTexture, nullptr);
}

TEST_F(LayerGl, ColourFieldsRevealThroughTheTransitionEffectToo) {
  std::filesystem::copy_file(std::string(VG_SOURCE_DIR) + "/game/shader/transition.fx",
                             std::string(dir / "bin/shader/transition.fx"));
  UnitScale();
  g_ShaderEnable = 1;
  _layer("", "", 255, 0, 255, 0, -1, W, H);  // a plain green field, no picture
  _trans("", "rule", 0.01f);
  ASSERT_NE(Entry("BG")->transEffect, nullptr) << Debug();
  ExpectStepsFollowTheAlpha();
}

TEST_F(LayerGl, APictureLayerCanBeCaptured) {
  UnitScale();
  _layer("grad", "", 255, 0, 0, 0, -1, -1, -1);
  DrawLayers(1.0f);
  const std::vector<uint32_t> drawn = Pixels();
  _capture("copy", "BG", 50, 1, 0);
  ASSERT_NE(FindLayerPlane("copy"), nullptr) << "a managed picture is copied, not refused";
  _clear("BG");
  g_BackgroundColor = 0xFFFF00FFu;
  DrawLayers(1.0f);
  const std::vector<uint32_t> shown = Pixels();
  for (UINT x : {1u, 40u, 100u, 126u})
    for (UINT y : {1u, 35u, 70u}) ExpectNear(At(shown, x, y), At(drawn, x, y), "the copy of the picture");
}

TEST_F(LayerGl, ACaptureShowsExactlyWhatWasDrawn) {
  UnitScale();
  g_BackgroundColor = 0xFF101010u;
  _layer("grad", "", 255, 0, 0, 0, -1, -1, -1);
  _layer("", "glass", 96, 255, 0, 128, 5, 64, 36);
  DrawLayers(1.0f);
  const std::vector<uint32_t> drawn = Pixels();
  _capture("cap", "", 50, 1, 0);
  _clear("*cap");
  g_BackgroundColor = 0xFFFF00FFu;
  DrawLayers(1.0f);
  const std::vector<uint32_t> shown = Pixels();
  ASSERT_EQ(shown.size(), drawn.size());
  size_t differ = 0;
  for (size_t i = 0; i < drawn.size(); ++i) differ += (drawn[i] & 0xFFFFFFu) != (shown[i] & 0xFFFFFFu);
  EXPECT_EQ(differ, 0u);

  // A live capture takes the back buffer again when its interval has passed.
  _capture("cap", "", 50, 1, 0.5);
  _layer("", "red", 255, 255, 0, 0, 60, 128, 72);  // in front of the capture
  DrawLayers(1.0f);
  UpdateLayers(0.6);
  _clear("red");
  DrawLayers(1.0f);
  ExpectNear(At(Pixels(), 64, 36), 0xFF0000u, "the refreshed capture shows the red field");
}

}  // namespace
