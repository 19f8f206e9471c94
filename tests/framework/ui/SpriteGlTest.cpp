// A sprite drawn on OpenGL (EGL surfaceless, llvmpipe) and read back: each frame shows its own
// cell at the sprite's position, mirrored around it when asked.
#include "framework/ui/SpriteFixture.h"

namespace {

constexpr UINT W = 64, H = 48;

class SpriteGl : public SpriteFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpSprites(gfx::Backend::OpenGL);
    // Left half red, right half green; the top-left texel of each half is blue.
    WriteTexture("two.png", 16, 8, [](UINT x, UINT y) {
      if ((x == 0 || x == 8) && y == 0) return 0xFF0000FFu;
      return x < 8 ? 0xFFFF0000u : 0xFF00FF00u;
    });
    WriteSprite("two",
                "texture two.png\n"
                "cell 1 0 0 0 8 8 -4 -8\n"
                "cell 2 0 8 0 8 8 -4 -8\n"
                "animation run p1,2\n");
  }
  // What each pixel of the back buffer shows: '.' black, 'r' red, 'g' green, 'b' blue.
  char At(const std::vector<uint32_t>& px, int x, int y) {
    const uint32_t c = px[size_t(y) * W + size_t(x)] & 0xFFFFFF;
    switch (c) {
      case 0x000000: return '.';
      case 0xFF0000: return 'r';
      case 0x00FF00: return 'g';
      case 0x0000FF: return 'b';
      default: return '?';
    }
  }
  void Frame(ISprite* s) {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    ResetSpriteDrawFlags();
    DrawSprites(0, true);
    EXPECT_EQ(s->drawn, 1u);
  }
  // The 8 x 8 cell covers exactly (left, top) .. (left + 7, top + 7) with the given colour
  // and its marked corner at (markX, top).
  void ExpectCell(int left, int top, char colour, int markX) {
    const std::vector<uint32_t> px = gfxtest::ReadBackBuffer(Dev());
    for (int y = top - 1; y <= top + 8; ++y)
      for (int x = left - 1; x <= left + 8; ++x) {
        char want = '.';
        if (x >= left && x < left + 8 && y >= top && y < top + 8)
          want = (x == markX && y == top) ? 'b' : colour;
        EXPECT_EQ(At(px, x, y), want) << "pixel " << x << "," << y;
      }
  }
};

TEST_F(SpriteGl, TwoFramesAreDrawnInTurnAtTheSpritePosition) {
  ISprite* s = ISprite::Create("two");
  ASSERT_NE(s, nullptr);
  s->position[0] = 30;
  s->position[1] = 20;
  ASSERT_TRUE(s->Play("run", SPRITE_VISIBLE | SPRITE_PLAYING | SPRITE_LOOP, 0));
  Frame(s);
  ExpectCell(26, 12, 'r', 26);
  RECT r;
  s->GetRect(&r);
  EXPECT_EQ(r.left, 26);
  EXPECT_EQ(r.top, 12);
  EXPECT_EQ(r.right, 34);
  EXPECT_EQ(r.bottom, 20);

  UpdateSprites(0.03, 0);
  ASSERT_EQ(s->currentFrame, 2u);
  Frame(s);
  ExpectCell(26, 12, 'g', 26);

  // Mirrored: the cell lies on the other side of the position, its marked corner to the right.
  s->flags |= SPRITE_MIRROR_X;
  s->position[0] = 10;
  Frame(s);
  ExpectCell(6, 12, 'g', 13);
}

}  // namespace
