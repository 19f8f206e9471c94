// The geometry functions: rotations between directions (equal, opposite and axis vectors),
// perpendiculars, the ground-plane triangle test (flat triangles), closest points of lines and
// segments (ends, parallel and point input), sphere, circle and cylinder hits (from inside,
// zero length), reflections, projections, angles near 0 and 2 pi, and the pick ray and ground
// direction of the application's camera.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "framework/d3d/D3DFixture.h"
#include "scene3d/Geometry.h"

namespace {

// This is an absolute bound, fit for values near 1. Checks whose results pass through several
// matrices hand in a wider one, 1e-3 or 1e-4.
constexpr float kTol = 1e-5f;
const double kTwoPi = kGeoTwoPi;

// Compares component by component, so a failure shows which coordinate is off. The checks do not
// stop the test, and `what` names the table row, which the line number inside this helper cannot
// tell. A NaN component fails too, since no comparison with NaN holds.
void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, const char* what, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

D3DXVECTOR3 Unit(float x, float y, float z) {
  D3DXVECTOR3 v(x, y, z), n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// The axis is expected unnormalised: for two directions it is their cross product. Equal and
// opposite inputs have a zero cross product, so those rows expect a unit vector perpendicular to
// `from` instead. In the last row the length is 1.00001 squared, about 1.00002, which is 2e-5 away
// from 1 and so outside kTol: an axis scaled to unit length would fail there.
TEST(GeometryTest, RotationAxisAngleOfEqualOppositeAndAxisVectors) {
  struct Case {
    const char* what;
    D3DXVECTOR3 from, to;
    float angle;
    D3DXVECTOR3 axis;
  } cases[] = {
      {"equal", {1, 0, 0}, {1, 0, 0}, 0, {0, 0, -1}},
      {"opposite on x", {1, 0, 0}, {-1, 0, 0}, (float)kGeoPi, {0, 0, -1}},
      {"opposite on y", {0, 1, 0}, {0, -1, 0}, (float)kGeoPi, {-1, 0, 0}},
      {"x to y", {1, 0, 0}, {0, 1, 0}, (float)kGeoPi / 2, {0, 0, 1}},
      {"y to z", {0, 1, 0}, {0, 0, 1}, (float)kGeoPi / 2, {1, 0, 0}},
      // Slightly longer than unit: the sine passes 1 and must not give NaN.
      {"not quite unit", {1.00001f, 0, 0}, {0, 1.00001f, 0}, (float)kGeoPi / 2, {0, 0, 1.00002f}},
  };
  for (const Case& k : cases) {
    D3DXVECTOR3 axis;
    // No row expects -1, so an angle that was never written is noticed.
    float angle = -1;
    EXPECT_EQ(GetRotationAxisAngle(&axis, &angle, &k.from, &k.to), &axis);
    EXPECT_NEAR(angle, k.angle, kTol) << k.what;
    ExpectNear(axis, k.axis, k.what);
  }
}

// Checks the effect of the rotation and not its elements, because opposite directions have many
// valid half turns. The last pair is almost opposite: its cross product is only about 0.0007 long,
// so rounding weighs heavily on the axis, and the tolerance is 1e-3.
TEST(GeometryTest, RotationsBetweenDirectionsTurnOneOntoTheOther) {
  const D3DXVECTOR3 pairs[][2] = {
      {{1, 0, 0}, {1, 0, 0}},
      {{1, 0, 0}, {-1, 0, 0}},
      {{0, 1, 0}, {0, -1, 0}},
      {{0, 0, 1}, {0, 0, -1}},
      {{1, 0, 0}, {0, 0, 1}},
      {Unit(1, 2, 3), Unit(-3, 1, 0.5f)},
      {Unit(1, 1, 0), Unit(-1, -1, 0.001f)},
  };
  for (const auto& p : pairs) {
    D3DXMATRIX m;
    MatrixRotationBetween(&m, &p[0], &p[1]);
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &p[0], &m);
    ExpectNear(turned, p[1], "matrix", 1e-3f);
    D3DXQUATERNION q;
    QuaternionRotationBetween(&q, &p[0], &p[1]);
    // The quaternion is turned into a matrix so that it goes through the same transform as the
    // first half of the loop.
    D3DXMatrixRotationQuaternion(&m, &q);
    D3DXVec3TransformNormal(&turned, &p[0], &m);
    ExpectNear(turned, p[1], "quaternion", 1e-3f);
  }
}

TEST(GeometryTest, AlignAxesTurnsBothAxesOntoTheirTargets) {
  // Both pairs are perpendicular, so a single rotation can satisfy both targets exactly. It
  // carries x to z and y to x, and therefore z to y, which is a turn of 120 degrees. Matching only
  // the first axis would leave the spin around it open, hence the second check.
  const D3DXVECTOR3 axis1(1, 0, 0), axis2(0, 1, 0), target1(0, 0, 1), target2(1, 0, 0);
  D3DXMATRIX m;
  EXPECT_EQ(MatrixAlignAxes(&m, &axis1, &axis2, &target1, &target2), &m);
  D3DXVECTOR3 a, b;
  D3DXVec3TransformNormal(&a, &axis1, &m);
  D3DXVec3TransformNormal(&b, &axis2, &m);
  ExpectNear(a, target1, "axis1 by matrix");
  ExpectNear(b, target2, "axis2 by matrix");
  D3DXQUATERNION q;
  QuaternionAlignAxes(&q, &axis1, &axis2, &target1, &target2);
  D3DXMatrixRotationQuaternion(&m, &q);
  D3DXVec3TransformNormal(&a, &axis1, &m);
  D3DXVec3TransformNormal(&b, &axis2, &m);
  ExpectNear(a, target1, "axis1 by quaternion");
  ExpectNear(b, target2, "axis2 by quaternion");
}

// The normal case takes the part of v perpendicular to n and scales it to length 1: (2, 5, 0)
// without its share along y is (2, 0, 0), which gives (1, 0, 0). When nothing is left of v, a
// fixed axis must come back, never a zero vector or NaN: y for n along x, z for n along y, and y
// again for n along z or for a zero n.
TEST(GeometryTest, PerpendicularUnitVectorFallsBackForParallelAndZeroInput) {
  struct Case {
    const char* what;
    D3DXVECTOR3 n, v, want;
  } cases[] = {
      {"oblique", {0, 1, 0}, {2, 5, 0}, {1, 0, 0}},        {"parallel to x", {1, 0, 0}, {3, 0, 0}, {0, 1, 0}},
      {"parallel to y", {0, 1, 0}, {0, -2, 0}, {0, 0, 1}}, {"zero v", {0, 0, 1}, {0, 0, 0}, {0, 1, 0}},
      {"zero n and v", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}},
  };
  for (const Case& k : cases) {
    D3DXVECTOR3 out;
    PerpendicularUnitVector(&out, &k.n, &k.v);
    ExpectNear(out, k.want, k.what);
  }
}

// Only x and z decide, and points on an edge or corner count as inside for either winding. A
// triangle without area on the ground plane contains nothing, not even points lying on it: (1, 0,
// 1) is inside the first triangle at any height, while (1, 0, 0) on the collinear one is not.
TEST(GeometryTest, PointInTriangleIgnoresHeightAndFlatTriangles) {
  const D3DXVECTOR3 a(0, 0, 0), b(4, 0, 0), c(0, 0, 4);
  struct Case {
    const char* what;
    D3DXVECTOR3 p, a, b, c;
    bool inside;
  } cases[] = {
      {"interior", {1, 0, 1}, a, b, c, true},
      {"far above the interior", {1, 1000, 1}, a, b, c, true},
      {"on a corner", {0, 0, 0}, a, b, c, true},
      {"on the long edge", {2, 0, 2}, a, b, c, true},
      {"outside", {3, 0, 3}, a, b, c, false},
      {"behind a corner", {-1, 0, -1}, a, b, c, false},
      {"reversed winding", {1, 0, 1}, a, c, b, true},
      {"collinear corners", {1, 0, 0}, a, b, {8, 0, 0}, false},
      {"one point", {0, 0, 0}, a, a, a, false},
      {"vertical triangle", {0, 0, 0}, a, {0, 5, 0}, {0, 0, 0}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(PointInTriangle(&k.p, &k.a, &k.b, &k.c), k.inside) << k.what;
}

TEST(GeometryTest, TriangleNormalAndReflection) {
  // The normal is (p1 - p0) x (p2 - p0) = (0, 0, 2) x (3, 0, 0) = (0, 6, 0). It keeps its length,
  // twice the triangle's area of 3, so callers that need a unit normal must scale it. Swapping two
  // corners would flip its sign.
  const D3DXVECTOR3 p0(0, 0, 0), p1(0, 0, 2), p2(3, 0, 0);
  D3DXVECTOR3 n;
  TriangleNormal(&n, &p0, &p1, &p2);
  ExpectNear(n, {0, 6, 0}, "normal");

  // Only b and d are set; the plane needs a and c to be zero from construction. Point a at height
  // 3 is 2 above the plane and lands 2 below it, at -1, while b at height 0 is 1 below and lands
  // at 2.
  D3DXPLANE ground;
  ground.b = 1;
  ground.d = -1;  // y = 1
  const D3DXVECTOR3 a(1, 3, 2), b(-2, 0, 5), dir = Unit(1, -1, 0);
  D3DXVECTOR3 outA, outB, outDir;
  ReflectAcrossPlane(&outA, &outB, &outDir, &ground, &a, &b, &dir);
  ExpectNear(outA, {1, -1, 2}, "mirror of a");
  ExpectNear(outB, {-2, 2, 5}, "mirror of b");
  // The direction keeps its length and its angle to the normal.
  EXPECT_NEAR(D3DXVec3Length(&outDir), 1, kTol);
  // This is the plane's normal. Both dot products are the cosine of 135 degrees, about -0.707. A
  // plain mirror image would turn the sign around and give (1, 1, 0) / sqrt 2, so the direction
  // follows another rule than the two points.
  const D3DXVECTOR3 up(0, 1, 0);
  EXPECT_NEAR(D3DXVec3Dot(&outDir, &up), D3DXVec3Dot(&dir, &up), kTol);
  // 135 degrees from the normal, turned through it by twice that: 135 degrees on its far side.
  ExpectNear(outDir, Unit(-1, -1, 0), "direction turned past the normal");

  D3DXPLANE none;  // no normal: nothing moves
  ReflectAcrossPlane(&outA, &outB, &outDir, &none, &a, &b, &dir);
  ExpectNear(outA, a, "zero plane a");
  ExpectNear(outB, b, "zero plane b");
  // Without a normal there is no angle to turn by, so the test asks only for a result that is a
  // number.
  EXPECT_FALSE(std::isnan(outDir.x));
}

TEST(GeometryTest, ClosestPointsOfLinesAndSegments) {
  struct Case {
    const char* what;
    bool segments;
    D3DXVECTOR3 a0, a1, b0, b1;
    bool crossing;
    float s, t;
    D3DXVECTOR3 p1, p2;
  } cases[] = {
      {"skew lines", false, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 1, 2}, true, 0, -1, {0, 0, 0}, {0, 1, 0}},
      {"lines meeting beyond the ends",
       false,
       {0, 0, 0},
       {1, 0, 0},
       {2, -1, 0},
       {3, 1, 0},
       true,
       2.5f,
       0.5f,
       {2.5f, 0, 0},
       {2.5f, 0, 0}},
      // Clamping s to the end moves the nearest point of the other segment too.
      {"segments past an end",
       true,
       {0, 0, 0},
       {1, 0, 0},
       {2, -1, 0},
       {3, 1, 0},
       true,
       1,
       0.2f,
       {1, 0, 0},
       {2.2f, -0.6f, 0}},
      {"crossing segments",
       true,
       {-1, 0, 0},
       {1, 0, 0},
       {0, -1, 1},
       {0, 1, 1},
       true,
       0.5f,
       0.5f,
       {0, 0, 0},
       {0, 0, 1}},
      {"segments apart at both ends",
       true,
       {0, 0, 0},
       {1, 0, 0},
       {3, 1, 0},
       {3, 2, 0},
       true,
       1,
       0,
       {1, 0, 0},
       {3, 1, 0}},
      {"parallel lines",
       false,
       {0, 0, 0},
       {1, 0, 0},
       {5, 1, 0},
       {6, 1, 0},
       false,
       0,
       -5,
       {0, 0, 0},
       {0, 1, 0}},
      {"parallel segments apart",
       true,
       {0, 0, 0},
       {1, 0, 0},
       {2, 1, 0},
       {3, 1, 0},
       false,
       1,
       0,
       {1, 0, 0},
       {2, 1, 0}},
      {"overlapping parallel segments",
       true,
       {0, 0, 0},
       {2, 0, 0},
       {1, 1, 0},
       {3, 1, 0},
       false,
       0.5f,
       0,
       {1, 0, 0},
       {1, 1, 0}},
      {"a point and a segment",
       true,
       {0, 0, 0},
       {0, 0, 0},
       {-1, 1, 0},
       {1, 1, 0},
       false,
       0,
       0.5f,
       {0, 0, 0},
       {0, 1, 0}},
      {"two points", true, {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}, false, 0, 0, {1, 2, 3}, {4, 5, 6}},
  };
  for (const Case& k : cases) {
    D3DXVECTOR3 p1, p2;
    // NaN fails EXPECT_NEAR, so a parameter that a branch forgets to write cannot pass.
    float s = NAN, t = NAN;
    const bool crossing = k.segments ? ClosestPointsOfSegments(&p1, &p2, &s, &t, &k.a0, &k.a1, &k.b0, &k.b1)
                                     : ClosestPointsOfLines(&p1, &p2, &s, &t, &k.a0, &k.a1, &k.b0, &k.b1);
    EXPECT_EQ(crossing, k.crossing) << k.what;
    EXPECT_NEAR(s, k.s, kTol) << k.what;
    EXPECT_NEAR(t, k.t, kTol) << k.what;
    ExpectNear(p1, k.p1, k.what);
    ExpectNear(p2, k.p2, k.what);
  }
}

// The line parameter is free, and the segment parameter is the same value limited to 0..1. For
// (-3, 1, 0) it is (-3 x 2) / 4 = -1.5, which the segment turns into 0 and so into the point a.
TEST(GeometryTest, ClosestPointOnLineAndSegmentEnds) {
  const D3DXVECTOR3 a(0, 0, 0), b(2, 0, 0);
  struct Case {
    D3DXVECTOR3 p;
    float lineT, segT;
    D3DXVECTOR3 segPoint;
  } cases[] = {
      {{1, 5, 0}, 0.5f, 0.5f, {1, 0, 0}},
      {{-3, 1, 0}, -1.5f, 0, {0, 0, 0}},
      {{5, 0, 1}, 2.5f, 1, {2, 0, 0}},
  };
  for (const Case& k : cases) {
    D3DXVECTOR3 out;
    EXPECT_FLOAT_EQ(ClosestPointOnLine(&out, &k.p, &a, &b), k.lineT);
    // The line runs from the origin to x = 2, so the point at parameter T has x = 2T.
    ExpectNear(out, {k.lineT * 2, 0, 0}, "line");
    EXPECT_FLOAT_EQ(ClosestPointOnSegment(&out, &k.p, &a, &b), k.segT);
    ExpectNear(out, k.segPoint, "segment");
  }
  D3DXVECTOR3 out;
  const D3DXVECTOR3 p(3, 3, 3);
  // Dividing by the squared length would be 0 / 0 here, so the parameter must be a plain 0 and not
  // NaN.
  EXPECT_EQ(ClosestPointOnSegment(&out, &p, &b, &b), 0);  // a zero-length segment is its point
  ExpectNear(out, b, "point");
}

// A hit means that the segment enters the shape between its ends. t is the entry point of the
// whole line, and it is written even when that lies off the segment. From x = -2 to 2 the unit
// sphere is entered at x = -1, t = 1/4; starting at the centre the entry lies behind, at -0.5, so
// there is no hit. A tangent counts as a hit, and a zero-length segment reports t = 0.
TEST(GeometryTest, SegmentHitsSphereCircleAndCylinder) {
  const D3DXVECTOR3 origin(0, 0, 0);
  struct SphereCase {
    const char* what;
    D3DXVECTOR3 p0, p1;
    bool hit;
    float t;
  } spheres[] = {
      {"through", {-2, 0, 0}, {2, 0, 0}, true, 0.25f},
      {"from inside", {0, 0, 0}, {2, 0, 0}, false, -0.5f},
      {"stops short", {-4, 0, 0}, {-2, 0, 0}, false, 1.5f},
      {"touching", {-2, 1, 0}, {2, 1, 0}, true, 0.5f},
      {"zero length", {-2, 0, 0}, {-2, 0, 0}, false, 0},
  };
  for (const SphereCase& k : spheres) {
    float t = -99;
    EXPECT_EQ(SegmentHitsSphere(&t, &k.p0, &k.p1, &origin, 1), k.hit) << k.what;
    EXPECT_NEAR(t, k.t, kTol) << k.what;
  }
  float t = -99;
  const D3DXVECTOR3 high0(-2, 2, 0), high1(2, 2, 0);
  // The line passes 2 away from the centre of a sphere of radius 1 and has no entry point, so
  // nothing is asked of t.
  EXPECT_FALSE(SegmentHitsSphere(&t, &high0, &high1, &origin, 1));  // a miss

  // The circle counts only x and z: the segment is high above it.
  D3DXVECTOR3 out;
  const D3DXVECTOR3 c0(-2, 7, 0), c1(2, 9, 0);
  // Seen from above, the entry is at x = -1, a quarter of the way along. The height is
  // interpolated with the same fraction: 7 + 0.25 x 2 = 7.5.
  EXPECT_TRUE(SegmentHitsCircleXZ(&out, &origin, 1, &c0, &c1));
  ExpectNear(out, {-1, 7.5f, 0}, "circle entry");
  const D3DXVECTOR3 inside(0, 0, 0.5f), stand(0, 9, 0.5f);
  EXPECT_FALSE(SegmentHitsCircleXZ(&out, &origin, 1, &inside, &c1));
  EXPECT_FALSE(SegmentHitsCircleXZ(&out, &origin, 1, &inside, &stand));  // vertical: no crossing
  // A vertical segment has no length in x and z, so there is nothing to divide by; the output is
  // its start point.
  ExpectNear(out, inside, "vertical segment");

  // s is the position along the axis, 0 at axisA and 1 at axisB, and a hit needs it in 0..1 as
  // well as t. At height 2 it is (2 + 1) / 2 = 1.5, so that row misses although t is 0.25. The
  // ends are not caps: a segment along the axis passes through them without a hit, and reports t =
  // 0 and the s of its start, (-3 + 1) / 2 = -1.
  const D3DXVECTOR3 axisA(0, -1, 0), axisB(0, 1, 0);
  struct CylinderCase {
    const char* what;
    D3DXVECTOR3 p0, p1;
    bool hit;
    float t, s;
  } cylinders[] = {
      {"across the middle", {-2, 0, 0}, {2, 0, 0}, true, 0.25f, 0.5f},
      {"past the axis end", {-2, 2, 0}, {2, 2, 0}, false, 0.25f, 1.5f},
      {"from inside", {0, 0, 0}, {2, 0, 0}, false, -0.5f, 0.5f},
      {"along the axis", {0.5f, -3, 0}, {0.5f, 3, 0}, false, 0, -1},
  };
  for (const CylinderCase& k : cylinders) {
    float ct = -99, cs = -99;
    EXPECT_EQ(SegmentHitsCylinder(&ct, &cs, &k.p0, &k.p1, &axisA, &axisB, 1), k.hit) << k.what;
    EXPECT_NEAR(ct, k.t, kTol) << k.what;
    EXPECT_NEAR(cs, k.s, kTol) << k.what;
  }
}

// The smaller root is returned and goes to the first output, the larger to the second. Either
// output may be null. Without a real root the result is NaN, so callers have to test for that
// before they compare.
TEST(GeometryTest, QuadraticAndProjectionHelpers) {
  float r1 = 0, r2 = 0;
  EXPECT_FLOAT_EQ(SolveQuadraticf(&r1, &r2, 1, -3, 2), 1);
  EXPECT_FLOAT_EQ(r1, 1);
  EXPECT_FLOAT_EQ(r2, 2);
  EXPECT_FLOAT_EQ(SolveQuadraticf(nullptr, nullptr, 2, 0, -8), -2);
  EXPECT_TRUE(std::isnan(SolveQuadraticf(nullptr, &r2, 1, 0, 1)));

  D3DXMATRIX p;
  // The field of view applies to the shorter side of the picture. At 90 degrees the scale is 1:
  // with aspect 2 it stays on y and x gets 1/2, and with aspect 0.5 it stays on x and y gets 1/2.
  MatrixPerspectiveFovAspect(&p, (float)kGeoPi / 2, 2, 1, 10);
  EXPECT_NEAR(p._11, 0.5f, kTol);
  EXPECT_NEAR(p._22, 1, kTol);
  EXPECT_NEAR(p._33, 0.9f, kTol);
  EXPECT_EQ(p._34, 1);
  EXPECT_NEAR(p._43, -0.9f, kTol);
  EXPECT_EQ(p._44, 0);
  MatrixPerspectiveFovAspect(&p, (float)kGeoPi / 2, 0.5f, 1, 10);
  EXPECT_NEAR(p._11, 1, kTol);
  EXPECT_NEAR(p._22, 0.5f, kTol);

  D3DXMATRIX m = p, n;
  // The whole matrix is divided by _34, which leaves the projected points unchanged because w
  // shrinks by the same factor. An orthographic matrix has 0 there, so it must be copied as it is.
  m._34 = 2;
  NormalizeProjection(&n, &m);
  EXPECT_EQ(n._34, 1);
  EXPECT_FLOAT_EQ(n._11, m._11 / 2);
  EXPECT_FLOAT_EQ(n._43, m._43 / 2);
  m._34 = 0;
  NormalizeProjection(&n, &m);
  EXPECT_EQ(n, m);

  // The extent takes the larger |x| and |y| of both points, so 3 comes from b and 4 from a. The
  // sign of _34 decides whose depth is added, which is why only that element changes between the
  // two checks.
  D3DXMATRIX e;
  e._11 = 2, e._22 = 3, e._33 = 0.5f, e._34 = 1;
  const D3DXVECTOR3 a(1, -4, 2), b(-3, 1, 6);
  EXPECT_FLOAT_EQ(ProjectedExtent(&e, &a, &b), 12 + 1);  // max(3 x 2, 4 x 3) + |a.z| x 0.5
  e._34 = -1;
  EXPECT_FLOAT_EQ(ProjectedExtent(&e, &a, &b), 12 + 3);  // |b.z| instead
}

// Wrapped angles lie in [0, 2 pi). A tiny negative input is the awkward one: -1e-20 + 2 pi rounds
// to 2 pi itself, which is outside the range, so 0 is expected.
TEST(GeometryTest, AnglesNearZeroAndTwoPi) {
  struct WrapCase {
    double in, out;
  } wraps[] = {
      {-0.5, kTwoPi - 0.5}, {0, 0}, {kTwoPi, 0}, {7, 7 - kTwoPi}, {-kTwoPi * 3 - 1, kTwoPi - 1}, {-1e-20, 0},
  };
  for (const WrapCase& k : wraps) EXPECT_NEAR(WrapAngle(k.in), k.out, 1e-9) << k.in;
  // Near 1e18 neighbouring doubles are 128 apart, far more than a full turn, so the exact angle
  // means little and only the range is checked.
  for (double huge : {1e300, -1e300, 1e18, -DBL_MAX}) {
    const double w = WrapAngle(huge);
    EXPECT_GE(w, 0) << huge;
    EXPECT_LT(w, kTwoPi) << huge;
  }
  EXPECT_TRUE(std::isnan(WrapAngle(INFINITY)));
  EXPECT_TRUE(std::isnan(WrapAngle(-INFINITY)));
  EXPECT_TRUE(std::isnan(WrapAngle(NAN)));

  // The delta is signed and goes the short way from the first angle to the second; the distance is
  // its size. From 1 to 5 the direct way of 4 exceeds pi, so the distance is 2 pi - 4, about 2.28.
  EXPECT_NEAR(AngleDelta(0.1, kTwoPi - 0.1), -0.2, 1e-9);
  EXPECT_NEAR(AngleDelta(kTwoPi - 0.1, 0.1), 0.2, 1e-9);
  EXPECT_NEAR(AngleDelta(1, 2), 1, 1e-9);
  EXPECT_NEAR(AngleDistance(0.1, kTwoPi - 0.1), 0.2, 1e-9);
  EXPECT_NEAR(AngleDistance(kTwoPi - 1e-9, 1e-9), 2e-9, 1e-12);
  EXPECT_NEAR(AngleDistance(0, kGeoPi), kGeoPi, 1e-9);
  EXPECT_NEAR(AngleDistance(1, 5), kTwoPi - 4, 1e-9);

  // Angles run from +x towards +z and ignore y. For -z the arc tangent alone gives -pi/2, and the
  // result has to be wrapped to 3 pi/2.
  const D3DXVECTOR3 back(0, 3, -2), left(-1, 0, 0);
  EXPECT_NEAR(AngleOfVectorXZ(&back), 1.5 * kGeoPi, 1e-6);
  EXPECT_NEAR(AngleOfVectorXZ(&left), kGeoPi, 1e-6);
}

// The arc runs upwards from `from` to `to`, through zero when `to` is smaller. The clamped angle
// is counted on from `from`, so it can exceed 2 pi: 0.2 on the arc 5.5 to 0.5 becomes 0.2 + 2 pi.
// An angle outside goes to the nearer end, as 4.5 is 1 away from 5.5 and more than 2 away from
// 0.5. Only a result in 0..1 means that the angle was inside.
TEST(GeometryTest, ClampAngleToArcAcrossZero) {
  struct Case {
    double angle, from, to, clamped;
    bool inside;
  } cases[] = {
      {0.2, 5.5, 0.5, 0.2 + kTwoPi, true}, {2.0, 5.5, 0.5, 0.5 + kTwoPi, false}, {4.5, 5.5, 0.5, 5.5, false},
      {1.0, 0.5, 2.0, 1.0, true},          {3.0, 0.5, 2.0, 2.0, false},          {6.0, 0.5, 2.0, 0.5, false},
  };
  for (const Case& k : cases) {
    double out = -1;
    const double r = ClampAngleToArc(&out, k.angle, k.from, k.to);
    EXPECT_NEAR(out, k.clamped, 1e-9) << k.angle;
    EXPECT_EQ(r >= 0 && r <= 1, k.inside) << k.angle << " gave " << r;
  }
  double out = -1;
  // From and to coincide, so the arc's length cannot serve as a divisor; the angle goes to that
  // one point and the result is 0.
  EXPECT_EQ(ClampAngleToArc(&out, 2, 1, 1), 0);  // an empty arc
  EXPECT_EQ(out, 1);
}

// The tests below write the 64 by 48 size into their viewport, aspect ratio and pixel positions,
// so changing it here means changing them as well.
class GeometryCameraTest : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording, 64, 48);
  }
};

TEST_F(GeometryCameraTest, PickRayThroughAScreenPointProjectsBackToIt) {
  const D3DXVECTOR3 eye(1, 4, -10), at(0, 0, 0), up(0, 1, 0);
  ASSERT_EQ(D3D_SetLookAt(&eye, &at, &up), S_OK);
  ASSERT_EQ(D3D_SetPerspective(0.8f, 64.0f / 48, 1, 100), S_OK);
  D3DXMATRIX view, projection;
  ASSERT_EQ(g_pD3DApp->GetTransform(D3DTS_VIEW, &view), S_OK);
  ASSERT_EQ(g_pD3DApp->GetTransform(D3DTS_PROJECTION, &projection), S_OK);
  D3DVIEWPORT9 vp{0, 0, 64, 48, 0, 1};
  const POINT points[] = {{32, 24}, {0, 0}, {63, 47}, {10, 40}};
  for (const POINT& pt : points) {
    D3DXVECTOR3 origin, dir;
    EXPECT_TRUE(ScreenPointToRay(&origin, &dir, pt.x, pt.y, nullptr, nullptr, nullptr));
    ExpectNear(origin, eye, "origin", 1e-4f);
    // Every point on a ray from the eye lands on the same pixel, so the distance of 20 is free as
    // long as the point is in front of the camera.
    const D3DXVECTOR3 far = origin + dir * 20;
    D3DXVECTOR3 screen;
    D3DXVec3Project(&screen, &far, &vp, &projection, &view, nullptr);
    EXPECT_NEAR(screen.x, (float)pt.x, 1e-2f) << pt.x << "," << pt.y;
    EXPECT_NEAR(screen.y, (float)pt.y, 1e-2f) << pt.x << "," << pt.y;
  }
  // A half-size destination picture placed at (8, 4): its offset is scaled into the back buffer.
  const SIZE half{32, 24};
  const RECT src{0, 0, 64, 48}, dst{8, 4, 40, 28};
  D3DXVECTOR3 o1, d1, o2, d2;
  // The picture is shrunk by 64 / 32 = 2, so the offset (8, 4) counts as (16, 8) in the back
  // buffer. Added to (10, 14) this gives (26, 22), the pixel of the plain call.
  ScreenPointToRay(&o1, &d1, 10, 14, &src, &dst, &half);
  ScreenPointToRay(&o2, &d2, 26, 22, nullptr, nullptr, nullptr);
  ExpectNear(d1, d2, "offset destination", 1e-4f);
  ExpectNear(o1, o2, "offset destination origin", 1e-4f);
}

// The direction is measured on the ground from `at`, which the camera shows at the centre pixel
// (32, 24). Each point leaves the centre along one screen axis only, so the answer is a pure world
// axis. Screen y grows downwards, hence (32, 2) points away from the camera. The camera looks down
// at 45 degrees and half its field of view is about 23, so all four rays still reach the ground.
TEST_F(GeometryCameraTest, ScreenDirectionOnGroundFollowsTheCamera) {
  const D3DXVECTOR3 eye(0, 10, -10), at(0, 0, 0), up(0, 1, 0);
  ASSERT_EQ(D3D_SetLookAt(&eye, &at, &up), S_OK);
  ASSERT_EQ(D3D_SetPerspective(0.8f, 64.0f / 48, 1, 100), S_OK);
  struct Case {
    POINT pt;
    D3DXVECTOR3 want;
  } cases[] = {{{60, 24}, {1, 0, 0}}, {{2, 24}, {-1, 0, 0}}, {{32, 2}, {0, 0, 1}}, {{32, 46}, {0, 0, -1}}};
  for (const Case& k : cases) {
    D3DXVECTOR3 out;
    ScreenDirectionOnGround(&out, &at, &k.pt);
    ExpectNear(out, k.want, "looking north", 1e-3f);
  }
  // Turned to look along +x, screen right is world -z.
  const D3DXVECTOR3 eye2(-10, 10, 0);
  ASSERT_EQ(D3D_SetLookAt(&eye2, &at, &up), S_OK);
  D3DXVECTOR3 out;
  const POINT right{60, 24};
  ScreenDirectionOnGround(&out, &at, &right);
  ExpectNear(out, {0, 0, -1}, "looking east", 1e-3f);
}

}  // namespace
