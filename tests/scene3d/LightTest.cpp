// The light wrapper: placement on a free device light, radius, attenuation and the spot cone.
#include <cfloat>
#include <cmath>

#include "scene3d/Light.h"
#include "scene3d/Scene3dFixture.h"

namespace {

class LightT : public Scene3dFixture {};

// The search starts at 1, so light 0 is never handed out here. Disable gives the index back, and c
// takes 1 although 2 is still in use by b.
TEST_F(LightT, PlacesItselfOnTheFirstFreeIndexFromOne) {
  CLight a, b;
  EXPECT_TRUE(a.Apply());
  EXPECT_EQ(a.index, 1u);
  EXPECT_TRUE(b.Apply());
  EXPECT_EQ(b.index, 2u);
  a.Disable();
  EXPECT_EQ(a.index, CLight::kNoIndex);
  CLight c;
  EXPECT_TRUE(c.Apply());
  EXPECT_EQ(c.index, 1u) << "a switched-off light is free again";
  BOOL on = FALSE;
  Dev()->GetLightEnable(1, &on);
  EXPECT_TRUE(on);
}

TEST_F(LightT, NoFreeIndexLeavesTheLightUnplaced) {
  const uint32_t max = g_pD3DApp->caps.MaxActiveLights;
  ASSERT_GT(max, 1u);
  // Light 0 stays off, yet the search must not fall back to it. On failure the index output holds
  // the light count, one past the last valid index, while the wrapper itself goes back to
  // kNoIndex.
  for (uint32_t i = 1; i < max; ++i) Dev()->LightEnable(i, TRUE);
  uint32_t index = 0;
  CLight l;
  EXPECT_EQ(AssignDeviceLight(&index, &l), D3DERR_INVALIDCALL);
  EXPECT_EQ(index, max);
  EXPECT_FALSE(l.Apply());
  EXPECT_EQ(l.index, CLight::kNoIndex);
}

TEST(Light, RadiusAttenuationAndSpotCone) {
  CLight l;
  const D3DXVECTOR3 far(100, 0, 0), near(1, 0, 0), origin(0, 0, 0);
  EXPECT_TRUE(l.SetRadius(0, 1));
  EXPECT_EQ(l.Range, 0.0f);
  EXPECT_LT(l.GetAttenuation(&near), 1e-30f);
  EXPECT_TRUE(l.SetRadius(2, 0.5f));
  EXPECT_FLOAT_EQ(l.Range, 2 * 9.86960506439209f);
  EXPECT_FLOAT_EQ(l.Attenuation1, 6.2831854820251465f / 4);
  // At distance 1 the linear and squared terms are just the coefficients, so the divisor is their
  // plain sum.
  EXPECT_FLOAT_EQ(l.GetAttenuation(&near), 1.0f / (1 + l.Attenuation1 + l.Attenuation2));
  l.Attenuation0 = l.Attenuation1 = l.Attenuation2 = -1;  // no positive term: no division by zero
  EXPECT_EQ(l.GetAttenuation(&far), 1.0f);
  // The squared length overflows a float. The expected factor is 0 even though the coefficients
  // are still the negative ones that gave the point at 100 a factor of 1.
  const D3DXVECTOR3 beyond(FLT_MAX, FLT_MAX, 0);
  EXPECT_EQ(l.GetAttenuation(&beyond), 0.0f);
  l.Type = D3DLIGHT_DIRECTIONAL;
  EXPECT_FALSE(l.SetRadius(5, 1));
  EXPECT_EQ(l.GetAttenuation(&far), 1.0f);

  CLight spot;
  spot.Type = D3DLIGHT_SPOT;
  spot.Direction = {1, 0, 0};
  spot.Theta = spot.Phi = (float)(M_PI / 2);  // a hard edge at 45 degrees
  // The first point is about 11 degrees off the axis, the second about 63.
  const D3DXVECTOR3 inside(10, 2, 0), outside(10, 20, 0), behind(-1, 0, 0);
  EXPECT_EQ(spot.GetSpotFactor(&inside), 1.0f);
  EXPECT_EQ(spot.GetSpotFactor(&outside), 0.0f);
  EXPECT_EQ(spot.GetSpotFactor(&behind), 0.0f);
  EXPECT_EQ(spot.GetSpotFactor(&origin), 1.0f) << "at the light's own position";
  // Without a hard core the point at 11 degrees falls into the soft edge: (0.981 - 0.707) / (1 -
  // 0.707) is about 0.93.
  spot.Theta = 0;
  spot.Falloff = 1;
  const float half = spot.GetSpotFactor(&inside);
  EXPECT_GT(half, 0.0f);
  EXPECT_LT(half, 1.0f);

  // The soft edge of a 120 degree cone without a hard core, 45 degrees off its axis:
  // ((cos 45 - cos 60) / (1 - cos 60)) ^ falloff = (sqrt 2 - 1) ^ falloff.
  spot.Phi = (float)(2 * M_PI / 3);
  const D3DXVECTOR3 diagonal(3, 3, 0);
  // The expected factors are about 0.414, 0.172 and 0.644: an exponent above 1 darkens the edge,
  // one below 1 brightens it.
  for (float falloff : {1.0f, 2.0f, 0.5f}) {
    spot.Falloff = falloff;
    EXPECT_NEAR(spot.GetSpotFactor(&diagonal), std::pow(std::sqrt(2.0) - 1, falloff), 1e-5) << falloff;
  }
}

}  // namespace
