// Light-space fitting: the clipping helpers, the ray exits, and the fitting property (every
// point of the set lands in the shadow map's clip cube) over many cameras and lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include "scene3d/shadow/LightSpaceFit.h"

namespace {

D3DXMATRIX Camera(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, float fov = 0.8f, float zn = 1,
                  float zf = 50) {
  D3DXMATRIX view, projection, vp;
  const D3DXVECTOR3 up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, fov, 4.0f / 3.0f, zn, zf);
  D3DXMatrixMultiply(&vp, &view, &projection);
  return vp;
}

bool InBox(const D3DXVECTOR3& p, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, float eps) {
  return p.x >= lo.x - eps && p.x <= hi.x + eps && p.y >= lo.y - eps && p.y <= hi.y + eps &&
         p.z >= lo.z - eps && p.z <= hi.z + eps;
}

}  // namespace

TEST(LightSpaceFit, ValuesAreAlikeWithinARelativeEpsilon) {
  const struct {
    double a, b;
    bool alike;
  } cases[] = {{1000.0, 1000.9, true}, {0.5, 0.5011, false}, {0.5, 0.5009, true},
               {-2000, -2001.9, true}, {0, 0.0011, false},   {3, 3, true}};
  for (const auto& c : cases) EXPECT_EQ(ValuesAlike(c.a, c.b, 0.001), c.alike) << c.a << " " << c.b;
  EXPECT_DOUBLE_EQ(RelativeEpsilon(0.5, 0.001), 0.001);
  EXPECT_DOUBLE_EQ(RelativeEpsilon(-3000, 0.001), 3.0);
}

TEST(LightSpaceFit, PlaneCutsPolygonsAndClosesTheBody) {
  const LightClipPlane plane{0, 1, 0, 0.5f};  // y > 0.5 is outside
  D3DXVECTOR3 x;
  EXPECT_FALSE(IntersectPlaneEdge(&x, plane, {0, 0, 0}, {1, 0, 0})) << "parallel edge";
  EXPECT_FALSE(IntersectPlaneEdge(&x, plane, {0, 0, 0}, {0, 0.4f, 0})) << "beyond the segment";
  ASSERT_TRUE(IntersectPlaneEdge(&x, plane, {0, 0, 0}, {0, 1, 0}));
  EXPECT_FLOAT_EQ(x.y, 0.5f);

  LightPolygon out;
  std::vector<D3DXVECTOR3> edge;
  ClipPolygonByPlane({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, plane, &out, &edge);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(edge.size(), 2u);
  EXPECT_EQ(out[0], D3DXVECTOR3(0, 0.5f, 0)) << "begins at the end of the first edge";
  out.clear(), edge.clear();
  ClipPolygonByPlane({{0, 0.5f, 0}, {1, 0.5f, 0}, {1, 0, 0}}, plane, &out, &edge);
  EXPECT_EQ(out.size(), 3u) << "points on the plane are inside";
  out.clear();
  ClipPolygonByPlane({{0, 0, 0}, {1, 0, 0}}, plane, &out, &edge);
  EXPECT_TRUE(out.empty());

  // A unit cube cut in half: five polygons remain and one closes the cut.
  LightBody cube = {
      {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}},
      {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
      {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}};
  ClipObjectByPlane(&cube, plane);
  ASSERT_EQ(cube.size(), 6u);
  ASSERT_EQ(cube.back().size(), 4u);
  for (const D3DXVECTOR3& p : cube.back()) EXPECT_FLOAT_EQ(p.y, 0.5f);
}

TEST(LightSpaceFit, RayLeavesTheBoxOnTheLightSide) {
  const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
  D3DXVECTOR3 x;
  ASSERT_TRUE(IntersectRayBox(&x, {0, 0, 0}, {0, 1, 0}, lo, hi));
  EXPECT_EQ(x, D3DXVECTOR3(0, 1, 0));
  EXPECT_TRUE(IntersectRayBox(&x, {0.5f, 0, 0}, {1, 1, 0}, lo, hi));
  EXPECT_FLOAT_EQ(x.x, 1.0f);
  EXPECT_FLOAT_EQ(x.y, 0.5f);
  EXPECT_FALSE(IntersectRayBox(&x, {2, 0, 0}, {0, 1, 0}, lo, hi)) << "zero x component outside the x slab";
  EXPECT_FALSE(IntersectRayBox(&x, {0, 0, 0}, {0, 0, 0}, lo, hi)) << "no direction";
  double t0 = 0, t1 = DBL_MAX;
  EXPECT_TRUE(ClipRayInterval(0, 0, &t0, &t1));
  EXPECT_FALSE(ClipRayInterval(0, -1, &t0, &t1));
}

TEST(LightSpaceFit, FrustumInsideTheBoxKeepsItsSixQuadrilaterals) {
  std::vector<D3DXVECTOR3> points;
  const D3DXVECTOR3 lo(-100, -100, -100), hi(100, 100, 100);
  CalcLightVolumePoints(&points, Camera({0, 0, -5}, {0, 0, 0}, 0.8f, 1, 20), lo, hi, {0, -1, 0});
  // 24 corners, then one exit per corner towards the light.
  ASSERT_EQ(points.size(), 48u);
  for (size_t i = 24; i < 48; ++i) EXPECT_FLOAT_EQ(points[i].y, 100.0f);
}

TEST(LightSpaceFit, BoxAwayFromTheOriginIsCutOnItsOwnFaces) {
  // A box that does not hold the origin: every point of the set must lie in it.
  std::vector<D3DXVECTOR3> points;
  const D3DXVECTOR3 lo(10, 0, 10), hi(20, 5, 20);
  CalcLightVolumePoints(&points, Camera({15, 3, 5}, {15, 2, 15}), lo, hi, {0.3f, -1, 0.2f});
  ASSERT_FALSE(points.empty());
  for (const D3DXVECTOR3& p : points) EXPECT_TRUE(InBox(p, lo, hi, 1e-3f)) << p.x << " " << p.y << " " << p.z;
}

// The fitting property: light view x light projection maps every point of the set into
// x, y in [-1, 1] and z in [0, 1], for random cameras, lights and boxes, and for the cases
// that fall back to an unwarped fit (light along the view, flat or empty sets).
TEST(LightSpaceFit, EveryPointLandsInTheClipCube) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-1, 1);
  struct Case {
    D3DXVECTOR3 eye, at, light, lo, hi;
  };
  std::vector<Case> cases = {
      {{0, 5, -10}, {0, 0, 0}, {0, 5, -10}, {-20, 0, -20}, {20, 10, 20}},      // light along the view
      {{0, 5, -10}, {0, 0, 0}, {0.3f, -1, 0.1f}, {-20, 0, -20}, {20, 0, 20}},  // flat box
      {{0, 5, -10}, {0, 10, -20}, {0.3f, -1, 0.1f}, {-5, 0, 5}, {5, 1, 10}},   // camera misses the box
      {{0, 2, 0}, {0, 2, 10}, {0, -1, 0.01f}, {-10, 0, -10}, {10, 4, 10}},     // light across the view
  };
  for (int i = 0; i < 200; ++i) {
    Case c;
    c.lo = {u(rng) * 20, u(rng) * 5, u(rng) * 20};
    c.hi = c.lo +
           D3DXVECTOR3(1 + 20 * std::fabs(u(rng)), 1 + 10 * std::fabs(u(rng)), 1 + 20 * std::fabs(u(rng)));
    c.eye = {u(rng) * 15, u(rng) * 8, u(rng) * 15};
    c.at = c.eye + D3DXVECTOR3(u(rng), u(rng) * 0.5f, u(rng));
    c.light = {u(rng), -1.0f + 0.5f * u(rng), u(rng)};
    cases.push_back(c);
  }
  int warped = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    Case c = cases[i];
    SCOPED_TRACE(i);
    const D3DXMATRIX vp = Camera(c.eye, c.at);
    D3DXMATRIX view, projection, full;
    CalcLightMatrices(&view, &projection, &c.lo, &c.hi, c.eye, c.at, vp, c.light);
    EXPECT_TRUE(InBox(c.eye, c.lo, c.hi, 0)) << "the box grows to hold the eye";
    std::vector<D3DXVECTOR3> points;
    D3DXVECTOR3 l;
    D3DXVec3Normalize(&l, &c.light);
    CalcLightVolumePoints(&points, vp, c.lo, c.hi, l);
    D3DXMatrixMultiply(&full, &view, &projection);
    warped += projection._24 != 0;
    for (const D3DXVECTOR3& p : points) {
      D3DXVECTOR4 h;
      D3DXVec3Transform(&h, &p, &full);
      ASSERT_GT(h.w, 0.0f);
      const D3DXVECTOR3 q(h.x / h.w, h.y / h.w, h.z / h.w);
      ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
      EXPECT_TRUE(InBox(q, {-1, -1, 0}, {1, 1, 1}, 1e-3f)) << q.x << " " << q.y << " " << q.z;
    }
  }
  EXPECT_GT(warped, 20) << "most random cases use the warp";
}

// One worked case of the warp: the light view's eye moves back against its up axis by n - 10,
// with n from the near distance 10, the angle between light and view and the depth of the
// point set along up; the projection is the warp along y (a perspective: _24 1, _44 0).
TEST(LightSpaceFit, WarpMovesTheLightsEyeBackByNMinusTheNearDistance) {
  const D3DXVECTOR3 eye(0, 5, -10), at(0, 0, 0), light(0.3f, -1, 0.5f);
  D3DXVECTOR3 lo(-20, -1, -20), hi(20, 10, 20);
  const D3DXMATRIX vp = Camera(eye, at);
  D3DXMATRIX view, projection;
  CalcLightMatrices(&view, &projection, &lo, &hi, eye, at, vp, light);

  D3DXVECTOR3 v, l, left, up, raw;
  const D3DXVECTOR3 look = at - eye;
  D3DXVec3Normalize(&v, &look);
  D3DXVec3Normalize(&l, &light);
  D3DXVec3Cross(&left, &l, &v);
  D3DXVec3Cross(&raw, &left, &l);
  D3DXVec3Normalize(&up, &raw);
  D3DXMATRIX flat;
  D3DXVECTOR3 target = eye + l;
  D3DXMatrixLookAtLH(&flat, &eye, &target, &up);
  std::vector<D3DXVECTOR3> points;
  CalcLightVolumePoints(&points, vp, lo, hi, l);
  ASSERT_FALSE(points.empty());
  float bottom = FLT_MAX, top = -FLT_MAX;
  for (const D3DXVECTOR3& p : points) {
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &p, &flat);
    bottom = std::min(bottom, t.y), top = std::max(top, t.y);
  }
  const double cosGamma = D3DXVec3Dot(&l, &v), sinGamma = std::sqrt(1 - cosGamma * cosGamma);
  const double d = top - bottom, zn = 10 / sinGamma, zf = zn + d * sinGamma;
  const double n = (zn + std::sqrt(zf * zn)) / sinGamma;
  ASSERT_GT(n, 10.0);
  const D3DXVECTOR3 q = eye - up * (float)(n - 10);  // back against up, below the camera's eye
  EXPECT_LT(q.y, eye.y);
  D3DXMATRIX want;
  target = q + l;
  D3DXMatrixLookAtLH(&want, &q, &target, &up);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(view.m[i / 4][i % 4], want.m[i / 4][i % 4],
                1e-3f * std::max(1.0f, std::fabs(want.m[i / 4][i % 4])))
        << i;
  EXPECT_EQ(projection._24, 1.0f);
  EXPECT_EQ(projection._44, 0.0f);
}
