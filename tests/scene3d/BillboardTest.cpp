// Billboards: the curve functions, the colour conversions, ending at the life and the four
// projected vertices (pivot, rotation, premultiplied colour, fog in the specular alpha).
#include <algorithm>
#include <cmath>

#include "scene3d/Billboard.h"
#include "scene3d/Scene3dFixture.h"

namespace {

// Each row gives the age as a fraction r of a life of 2, with the rise ending at from = 0.3 and
// the fall starting at to = 0.7. At r = 0.15 the rise is half done, 0.15 / 0.3, so the result is
// 0.5 of the base 0.8, which is 0.4. At r = 0.85 the fall is half done, (1 - 0.85) / 0.3.
TEST(BillboardCurves, FadeInOutRisesHoldsAndFalls) {
  struct Case {
    double r;
    float want;
  };
  const Case cases[] = {{0.0, 0.0f},  {0.15, 0.5f}, {0.3, 1.0f}, {0.5, 1.0f},
                        {0.69, 1.0f}, {0.85, 0.5f}, {1.0, 0.0f}};
  const float base = 0.8f, from = 0.3f, to = 0.7f;
  for (const Case& c : cases) {
    float out = -1;
    CurveFadeInOut(&out, &base, c.r * 2.0, 2.0, &CurveLinear, &from, &to);
    EXPECT_NEAR(out, c.want * base, 1e-5) << "r = " << c.r;
  }
  // A fade that ends at the life's end, or starts at 0, and a billboard without a life.
  const float zero = 0.0f, one = 1.0f;
  float out = -1;
  // With to at 1 the fall has no length, and the very end of the life must still give 0.
  CurveFadeInOut(&out, &base, 1.0, 1.0, &CurveLinear, &from, &one);
  EXPECT_EQ(out, 0.0f);
  // With from at 0 the rise has no length, so the base value is there in full from age 0.
  CurveFadeInOut(&out, &base, 0.0, 1.0, &CurveLinear, &zero, &to);
  EXPECT_EQ(out, base);
  // Age and life are both 0, so the fraction age / life has no value. Only a finite result is
  // asked for, not a particular one.
  CurveFadeInOut(&out, &base, 0.0, 0.0, &CurveLinear, &from, &to);
  EXPECT_TRUE(std::isfinite(out));
}

TEST(BillboardCurves, PositionCurves) {
  const float base[3] = {1, 2, 3};
  float out[3];
  const float velocity[3] = {1, 0, -2}, acceleration[3] = {0, -4, 2};
  CurveAccelerate(out, base, 2.0, 10.0, &CurveLinear, velocity, acceleration);
  EXPECT_EQ(out[0], 3.0f);   // 1 + 1*2
  EXPECT_EQ(out[1], -6.0f);  // 2 - 4*4/2
  EXPECT_EQ(out[2], 3.0f);   // 3 - 4 + 4

  const float target[3] = {11, 2, -7};
  // Age 2.5 of 10 is a quarter of the way: x is 1 + 10 * 0.25 = 3.5 and z is 3 - 10 * 0.25 = 0.5.
  CurveMoveTo(out, base, 2.5, 10.0, &CurveLinear, target, nullptr);
  EXPECT_FLOAT_EQ(out[0], 3.5f);
  EXPECT_FLOAT_EQ(out[2], 0.5f);

  // Heading 0, phase 0 at age 0: the sway is all on x.
  const float wobble[3] = {2.0f, 0.5f, 0.0f};
  CurveMoveToWobble(out, base, 0.0, 10.0, &CurveLinear, target, wobble);
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  EXPECT_FLOAT_EQ(out[2], 3.0f);
  const float quarter = (float)(M_PI / 4);  // phase pi/2 at age pi/4: all on y
  // The target equals the base, so the travel adds nothing and the sway of 0.5 is seen alone.
  CurveMoveToWobble(out, base, quarter, 1e9, &CurveLinear, base, wobble);
  EXPECT_NEAR(out[0], 1.0f, 1e-6);
  EXPECT_NEAR(out[1], 2.5f, 1e-6);
}

TEST(BillboardColours, ConversionsAndPremultiply) {
  const ColorF c{1.0f, 0.5f, 0.0f, 1.0f};
  // The scaled channel is truncated, not rounded: 0.5 * 255 = 127.5 gives 0x7F.
  EXPECT_EQ(ColorToD3DCOLOR(&c), 0xFFFF7F00u);
  const ColorF wrapped{1.5f, -0.25f, 0.0f, 1.0f};  // not clamped: the low 8 bits
  EXPECT_EQ(ColorToD3DCOLOR(&wrapped), 0xFF7EC100u);
  const ColorF huge{1e30f, NAN, 0.0f, 1.0f};
  // Values that no integer can hold, here 1e30 and NaN, come out as a 0 byte.
  EXPECT_EQ(ColorToD3DCOLOR(&huge), 0xFF000000u);
  // Each colour byte is scaled by alpha / 255 and alpha itself is kept: 0xFF * 0x80 / 0xFF = 0x80.
  EXPECT_EQ(PremultiplyAlpha(0x80FF0000u), 0x80800000u);
  EXPECT_EQ(PremultiplyAlpha(0x00FFFFFFu), 0x00000000u);
  ColorF d{0.5f, 0.5f, 0.5f, 0.5f};
  ColorF e = 2.0f * d;
  EXPECT_EQ(e.r, 1.0f);
  e = 0.25f - d;
  // The expected value is +0.25, while plain subtraction of 0.5 from 0.25 would give -0.25, so the
  // order of the operands matters to callers.
  EXPECT_EQ(e.a, 0.25f);
}

// A curve of n floats that gives its `to` values.
template <int N>
float* To(float* out, const float*, double, double, EaseFunc, const float*, const float* to) {
  // Age, life and ease are ignored, so the value that reaches the colour conversion is known
  // exactly.
  for (int i = 0; i < N; ++i) out[i] = to[i];
  return out;
}

TEST(BillboardColours, ColourThenAlphaStepsWrapThroughTheLowByte) {
  struct Case {
    const char* name;
    bool colour;  // the colour channel gives (1, 0.5, 0, 0.25)
    float alpha;  // the alpha channel's value; NAN: no alpha channel
    D3DCOLOR want;
  } cases[] = {
      {"colour alone", true, NAN, 0x3FFF7F00u},
      {"alpha alone keeps the colour bytes", false, 0.5f, 0x7FFF0000u},
      {"alpha after the colour", true, 0.5f, 0x7FFF7F00u},
      {"alpha above 1 wraps", false, 1.5f, 0x7EFF0000u},    // 382 -> 0x7E
      {"alpha below 0 wraps", false, -0.25f, 0xC1FF0000u},  // -63 -> 0xC1
      {"alpha 1", false, 1.0f, 0xFFFF0000u},
  };
  // The base colour is 0x80FF0000. A colour curve replaces all four bytes, then an alpha curve
  // replaces the top byte only: 0.25 gives 0x3F, and a following alpha of 0.5 overwrites it with
  // 0x7F.
  for (const Case& c : cases) {
    const BillboardDesc d{0, 0, 10, 1, 1, 0, 0, 0, 0x80FF0000u, 0, 0, 1, 1};
    CBillboard b(&d, 2.0, 0);
    if (c.colour) {
      b.m_color.curve = &To<4>;
      const float to[4] = {1.0f, 0.5f, 0.0f, 0.25f};
      std::copy(to, to + 4, b.m_color.to);
    }
    if (!std::isnan(c.alpha)) {
      b.m_alpha.curve = &To<1>;
      b.m_alpha.to[0] = c.alpha;
    }
    // Update evaluates the curves at m_age and does not need a time step for it, so the age is set
    // by hand, below the life of 2.
    b.m_age = 1.0;
    ASSERT_TRUE(b.Update(0)) << c.name;
    EXPECT_EQ(b.m_cur.color, c.want) << c.name;
  }
}

class BillboardProjection : public Scene3dFixture {
 protected:
  BillboardDesc Desc(float z) { return BillboardDesc{0, 0, z, 1, 0.5f, 0, 0, 0, 0x80FF0000u, 0, 0, 1, 1}; }
};

TEST_F(BillboardProjection, EndsAtItsLifeAndKeepsItsValues) {
  const BillboardDesc d = Desc(10);
  CBillboard b(&d, 2.0, 0);
  b.m_position.curve = &CurveMoveTo;
  b.m_position.ease = &CurveLinear;
  b.m_position.from[0] = 10;
  b.m_age = 1.0;
  EXPECT_TRUE(b.Update(0));
  // The curve runs from x = 10 to the target or back from the base 0, and at half the life both
  // give 5.
  EXPECT_FLOAT_EQ(b.m_cur.x, 5.0f);
  b.m_age = 2.0;
  EXPECT_FALSE(b.Update(0));
  // The update that finds the life over leaves m_cur as it was. The value stays at 5 instead of
  // moving on to the curve's end.
  EXPECT_FLOAT_EQ(b.m_cur.x, 5.0f);
  // With no curves SetDesc changes nothing that is drawn.
  CBillboard still(&d, 2.0, 0);
  BillboardDesc other = Desc(30);
  still.SetDesc(&other);
  EXPECT_TRUE(still.Update(0));
  EXPECT_EQ(still.m_cur.z, 10.0f);
}

TEST_F(BillboardProjection, VerticesFollowThePivotTheRotationAndTheManager) {
  LookDownZ();
  g_D3DXInfo.Begin();
  const BillboardDesc d = Desc(10);
  CBillboard b(&d, 1.0, 3);
  BillboardVertex v[4];
  ASSERT_EQ(b.WriteVertices(v), 4u);
  // Read after Begin, since the expected corners must use the same scale as the projection. The
  // viewport's centre is (32, 24).
  const float scale = g_D3DXInfo.projectedScale / 10.0f;  // pixels per unit at depth 10
  EXPECT_NEAR(v[0].x, 32 - scale, 1e-3);
  EXPECT_NEAR(v[0].y, 24 - 0.5f * scale, 1e-3);
  EXPECT_NEAR(v[3].x, 32 + scale, 1e-3);
  EXPECT_NEAR(v[3].y, 24 + 0.5f * scale, 1e-3);
  EXPECT_FLOAT_EQ(v[0].rhw, 0.1f);
  EXPECT_EQ(v[0].diffuse, 0x80800000u) << "manager 3 premultiplies";
  EXPECT_EQ(v[0].specular, 0u);
  EXPECT_EQ(v[1].u, 1.0f);
  EXPECT_EQ(v[2].v, 1.0f);

  // A pivot of -1 shifts the quad by a whole half extent, so it reaches 2 * scale to the right and
  // 1 * scale down from the position.
  b.SetPivot(-1, -1);  // the top-left corner on the position
  ASSERT_EQ(b.WriteVertices(v), 4u);
  EXPECT_NEAR(v[0].x, 32, 1e-3);
  EXPECT_NEAR(v[0].y, 24, 1e-3);
  EXPECT_NEAR(v[3].x, 32 + 2 * scale, 1e-3);
  EXPECT_NEAR(v[3].y, 24 + scale, 1e-3);

  b.SetPivot(0, 0);
  b.SetRotation((float)(M_PI / 2));  // a quarter turn swaps the extents
  ASSERT_EQ(b.WriteVertices(v), 4u);
  // The absolute distance is compared, so the check holds whichever way the quarter turn goes.
  EXPECT_NEAR(std::fabs(v[0].x - 32), 0.5f * scale, 1e-3);
  EXPECT_NEAR(std::fabs(v[0].y - 24), scale, 1e-3);

  CBillboard behind(&d, 1.0, 0);
  behind.SetPosition(0, 0, -5);
  EXPECT_EQ(behind.WriteVertices(v), 0u);
  EXPECT_FALSE(behind.Draw());
}

TEST_F(BillboardProjection, FogTravelsInTheSpecularAlpha) {
  LookDownZ();
  LinearFog(5, 15);
  g_D3DXInfo.Begin();
  const BillboardDesc d = Desc(10);
  CBillboard b(&d, 1.0, 0);
  BillboardVertex v[4];
  ASSERT_EQ(b.WriteVertices(v), 4u);
  // Depth 10 between 5 and 15 leaves a factor of 0.5, and 0.5 * 255 truncates to 0x7F.
  EXPECT_EQ(v[0].specular, 0x7F000000u);  // halfway through the fog range
}

TEST_F(BillboardProjection, DrawsOneStripWithItsTexture) {
  LookDownZ();
  g_D3DXInfo.Begin();
  const BillboardDesc d = Desc(10);
  CBillboard b(&d, 1.0, 0);
  D3DTexture* t = Solid(0xFFFFFFFFu);
  b.SetTexture(t);
  CBillboard copy(b);  // copies hold their own reference
  // One reference is the test's own, one is held by b and one by the copy.
  EXPECT_EQ(t->refCount, 3u);
  gfx::RecordedCalls().clear();
  EXPECT_TRUE(b.Draw());
  // Type 5 is a triangle strip, with 2 triangles and 32 bytes per vertex.
  EXPECT_EQ(Calls("DrawPrimitiveUP"), std::vector<std::string>{"DrawPrimitiveUP 5 2 32"});
  EXPECT_EQ(Calls("SetFVF"), std::vector<std::string>{"SetFVF 1c4"});
  t->Release();
}

}  // namespace
