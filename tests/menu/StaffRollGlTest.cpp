// What the staff roll draws on OpenGL (EGL surfaceless, llvmpipe), read back pixel by pixel:
// a line scrolls up over the background by the music clock, in the text colour of that
// background, and the closing fade covers it.
#include <gtest/gtest.h>

#include <cmath>

#include "menu/StaffRollFixture.h"
#include "platform/text/Cp932.h"

namespace {

class StaffRollGl : public StaffRollFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpRoll(gfx::Backend::OpenGL);
    g_ScreenScale = 1.0;  // the fonts at their design heights
  }
  // The music at fraction f of the first line's way up, and one draw there.
  static void DrawLineAt(double f) {
    const StaffLine& line =
        Roll()->pendingLines.empty() ? Roll()->activeLines.front() : Roll()->pendingLines.front();
    const double t = line.start + f * (line.end - line.start);
    Roll()->timeOffset = t - std::floor(t);
    DrawAt(static_cast<uint32_t>(std::floor(t)));
  }
  // The first row from the top with a pixel of `color` (within 40 of each channel), -1 for none.
  static int TopRowOf(const std::vector<uint32_t>& px, uint32_t color) {
    for (UINT y = 0; y < H; ++y)
      for (UINT x = 0; x < W; ++x) {
        bool near = true;
        for (int s : {0, 8, 16})
          near = near && std::abs(int((px[y * W + x] >> s) & 255) - int((color >> s) & 255)) <= 40;
        if (near) return static_cast<int>(y);
      }
    return -1;
  }
  std::vector<uint32_t> Pixels() { return gfxtest::ReadBackBuffer(Dev()); }
};

TEST_F(StaffRollGl, ALineScrollsUpInTheTextColourOfItsBackground) {
  const struct {
    bool black;
    uint32_t background, text;
  } cases[] = {{true, 0x000000u, 0xFFFFFFu}, {false, 0xFFFFFFu, 0x000000u}};
  for (const auto& c : cases) {
    // A full block in the 20-pixel font, then a gap: the strip passes in 1 s.
    WriteRoll("roll", {Rec(kStaffDuration, 1000), Rec(kStaffLine + 3, 0, 'C', text::Utf8ToCp932("■■")),
                       Rec(kStaffGap, 100)});
    ASSERT_TRUE(_BeginStaffroll("roll", c.black));
    ASSERT_NE(Roll()->fonts[3], nullptr) << Debug();

    DrawLineAt(0.25);  // half the screen height below the top
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[2 * W + 2] & 0xFFFFFFu, c.background);
    const int low = TopRowOf(px, c.text);
    ASSERT_GE(low, 36) << "drawn from y 36 down";
    EXPECT_LT(low, 36 + 8);

    DrawLineAt(0.375);  // a quarter of the screen height below the top
    px = Pixels();
    const int high = TopRowOf(px, c.text);
    EXPECT_EQ(low - high, 18) << "18 pixels further up";

    // The closing fade at its end covers everything in the background colour.
    g_StaffEndTimer = 3.999;
    g_StaffProcess->Draw();
    EXPECT_EQ(TopRowOf(Pixels(), c.text), -1);
    EndStaffroll();
  }
}

}  // namespace
