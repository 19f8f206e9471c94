// Billboard variants drawn on OpenGL (EGL surfaceless) through the effect frame's batches: a
// screen billboard covers exactly its pixel rectangle, a camera-facing primitive (transformed
// by the device) covers what the processor-projected billboard of its size covers, and a
// triangle fills the half of its square on the side of its corners.
#include <algorithm>

#include "scene3d/BillboardVariants.h"
#include "scene3d/Scene3dFixture.h"
#include "scene3d/VertexMgr.h"

namespace {

constexpr UINT kW = 64, kH = 48;

// The pixels of one colour as a bounding box and a count.
struct Coverage {
  int left = kW, top = kH, right = -1, bottom = -1;  // inclusive
  size_t count = 0;
};

class VariantsGl : public Scene3dFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, kW, kH, true);
    UseFullViewport();
    LookDownZ();
    white = Solid(0xFFFFFFFFu);
  }
  void TearDown() override {
    white->Release();
    Scene3dFixture::TearDown();
  }
  // Draws the billboard alone through its batch manager over black and reads what it lit.
  Coverage DrawAlone(CBillboard* b) {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    b->SetTexture(white);
    EXPECT_NE(AttachToVertexMgr(b, false), nullptr);
    ExecEffects(0.0, 0xFFFFFFFFu);
    ShutdownEffects();
    pixels = gfxtest::ReadBackBuffer(Dev());
    Coverage c;
    for (int y = 0; y < (int)kH; ++y)
      for (int x = 0; x < (int)kW; ++x) {
        if ((Lit(x, y)) == 0) continue;
        ++c.count;
        c.left = std::min(c.left, x), c.right = std::max(c.right, x);
        c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
      }
    return c;
  }
  bool Lit(int x, int y) const { return (pixels[(size_t)y * kW + x] & 0xFFFFFF) != 0; }
  static BillboardDesc Desc(float x, float y, float z, float w, float h) {
    return BillboardDesc{x, y, z, w, h, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 1, 1};
  }

  D3DTexture* white = nullptr;
  std::vector<uint32_t> pixels;
};

TEST_F(VariantsGl, ScreenBillboardCoversItsPixelRectangle) {
  struct Case {
    const char* what;
    float x, y, pivotX, pivotY;
    int left, top, right, bottom;
  };
  // Half extents 4 by 3 pixels.
  const Case cases[] = {
      {"centred", 12, 10, 0, 0, 8, 7, 15, 12},
      {"top-left pivot", 12, 10, -1, -1, 12, 10, 19, 15},
  };
  for (const Case& c : cases) {
    BillboardDesc d = Desc(c.x, c.y, 0.5f, 4, 3);
    d.pivotX = c.pivotX;
    d.pivotY = c.pivotY;
    const Coverage got = DrawAlone(new CScreenBillboard(&d, 5, 0, false));
    EXPECT_EQ(got.left, c.left) << c.what;
    EXPECT_EQ(got.top, c.top) << c.what;
    EXPECT_EQ(got.right, c.right) << c.what;
    EXPECT_EQ(got.bottom, c.bottom) << c.what;
    EXPECT_EQ(got.count, 48u) << c.what << ": the whole rectangle";
  }
}

TEST_F(VariantsGl, CameraFacingPrimitiveCoversWhatItsBillboardCovers) {
  const BillboardDesc d = Desc(0, 0, 10, 1.5f, 1.0f);
  const Coverage billboard = DrawAlone(new CBillboard(&d, 5, 0));
  ASSERT_GT(billboard.count, 50u);
  const D3DXVECTOR3 up(0, 1, 0);
  const Coverage primitive = DrawAlone(new CPrimitive(&d, 5, 0, false, &up, true));
  EXPECT_NEAR(primitive.left, billboard.left, 1);
  EXPECT_NEAR(primitive.right, billboard.right, 1);
  EXPECT_NEAR(primitive.top, billboard.top, 1);
  EXPECT_NEAR(primitive.bottom, billboard.bottom, 1);
  EXPECT_TRUE(Lit(32, 24));
  // Lying flat at eye height it is seen edge on: nothing to see.
  const Coverage flat = DrawAlone(new CPrimitive(&d, 5, 0, false, &up, false));
  EXPECT_LE(flat.count, (size_t)kW);
}

TEST_F(VariantsGl, TriangleFillsTheHalfOfItsSquareOnItsCornersSide) {
  const BillboardDesc d = Desc(0, 0, 10, 1, 1);
  auto* tri = new CTriangle(&d, 5, 0, false, nullptr);
  // Bottom-left, top-left, bottom-right: clockwise on the screen, so not culled.
  tri->m_local[0] = D3DXVECTOR3(-2, -2, 0);
  tri->m_local[1] = D3DXVECTOR3(-2, 2, 0);
  tri->m_local[2] = D3DXVECTOR3(2, -2, 0);
  const Coverage got = DrawAlone(tri);
  const float s = 2 * GetProjectedScale(nullptr, nullptr) / 10;  // half the square's side in pixels
  // The sharp corners at the top and the right light no pixel centre right at their tips.
  EXPECT_NEAR(got.left, 32 - s, 1);
  EXPECT_NEAR(got.right, 32 + s, 2);
  EXPECT_NEAR(got.top, 24 - s, 2);
  EXPECT_NEAR(got.bottom, 24 + s, 1);
  EXPECT_NEAR((double)got.count, 2 * s * s, 2 * s) << "half the square";
  EXPECT_TRUE(Lit(32 - (int)s + 2, 24 + (int)s - 2)) << "the bottom-left corner";
  EXPECT_FALSE(Lit(32 + (int)s - 2, 24 - (int)s + 2)) << "the top-right corner stays dark";
}

}  // namespace
