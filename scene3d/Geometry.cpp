/*
 * Computes rotations, closest points, intersections, view helpers and angles, mostly from the
 * arguments alone; only ScreenDirectionOnGround and ScreenPointToRay read the application object.
 * GetRotationAxisAngle lies beneath the matrix and quaternion builders and the reflection, while
 * ClosestPoints and EnterRadius hold the shared arithmetic of the segment tests. The angle
 * functions pass their input through WrapAngle before comparing. Vectors are rows multiplied from
 * the left, so in a matrix product the left factor acts first.
 */
#include "scene3d/Geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "framework/d3d/D3DApplication.h"

namespace {

constexpr float kPi = (float)kGeoPi;
// Lengths below this count as zero when an axis or a perpendicular is chosen.
constexpr float kEpsilon = 1e-6f;

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const D3DXVECTOR3& v) { return std::sqrt(Dot(v, v)); }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

// For a = 1, b = -5, c = 6 the root s is 1, giving lo = 2 and hi = 3. A negative a swaps which one
// is smaller. a must not be 0, which is why SegmentHitsCircleXZ tests its dd first.
float SolveQuadraticf(float* r1, float* r2, float a, float b, float c) {
  const float s = std::sqrt(b * b - 4 * a * c);
  const float lo = (-b - s) / (2 * a), hi = (-b + s) / (2 * a);
  if (r1) *r1 = lo;
  if (r2) *r2 = hi;
  return lo;
}

float ProjectedExtent(const D3DXMATRIX* m, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  const float x = std::max(std::fabs(a->x), std::fabs(b->x)) * m->_11;
  const float y = std::max(std::fabs(a->y), std::fabs(b->y)) * m->_22;
  const float z = m->_34 >= 0 ? std::fabs(a->z) : std::fabs(b->z);
  return std::max(x, y) + z * m->_33;
}

D3DXMATRIX* NormalizeProjection(D3DXMATRIX* out, const D3DXMATRIX* m) {
  if (m->_34 == 0 || m->_34 == 1) {
    *out = *m;
    return out;
  }
  // Scaling the whole matrix scales w along with x, y and z, so projected points stay where they
  // are.
  const float k = 1 / m->_34;
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[i][j] * k;
  *out = r;
  return out;
}

D3DXMATRIX* MatrixPerspectiveFovAspect(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar) {
  // c is the cotangent of half the angle. With aspect 2, _22 is c and _11 is c / 2; with aspect
  // 0.5, _11 is c and _22 is c / 2. Either way the smaller scale goes to the longer side.
  const float c = std::cos(fovY / 2) / std::sin(fovY / 2);
  D3DXMATRIX r;
  if (aspect >= 1) {
    r._11 = c / aspect;
    r._22 = c;
  } else {
    r._11 = c;
    r._22 = c * aspect;
  }
  r._33 = 1 - zNear / zFar;
  r._34 = 1;
  r._43 = -zNear * r._33;
  *out = r;
  return out;
}

D3DXVECTOR3* GetRotationAxisAngle(D3DXVECTOR3* axis, float* angle, const D3DXVECTOR3* from, const D3DXVECTOR3* to) {
  D3DXVECTOR3 ax = Cross(*from, *to);
  // For unit vectors the cross product's length is the sine and the dot product the cosine of the
  // angle between them.
  const float sine = Length(ax), cosine = Dot(*from, *to);
  float a;
  if (sine >= kEpsilon) {
    // The angle of the sine and cosine together: asin of the sine alone loses precision near
    // a right angle and has no value once rounding lifts the sine above 1.
    a = std::atan2(sine, cosine);
  } else {
    // Parallel or opposite: any axis perpendicular to from will do.
    a = cosine < 0 ? kPi : 0;
    // This is perpendicular to from but vanishes when from runs along y. For from = (0, 1, 0) the
    // next line therefore supplies (-1, 0, 0).
    ax = D3DXVECTOR3(from->z, 0, -from->x);
    if (Length(ax) < kEpsilon) ax = D3DXVECTOR3(-from->y, from->x, 0);
  }
  *axis = ax;
  *angle = a;
  return axis;
}

D3DXMATRIX* MatrixRotationBetween(D3DXMATRIX* out, const D3DXVECTOR3* from, const D3DXVECTOR3* to) {
  D3DXVECTOR3 axis;
  float angle;
  GetRotationAxisAngle(&axis, &angle, from, to);
  // The axis may go in at any length but zero, since D3DX normalises it.
  return D3DXMatrixRotationAxis(out, &axis, angle);
}

D3DXQUATERNION* QuaternionRotationBetween(D3DXQUATERNION* out, const D3DXVECTOR3* from,
                                          const D3DXVECTOR3* to) {
  D3DXVECTOR3 axis;
  float angle;
  GetRotationAxisAngle(&axis, &angle, from, to);
  return D3DXQuaternionRotationAxis(out, &axis, angle);
}

// The second turn also moves the already placed axis1, unless it turns about target1. The pairs
// should therefore enclose the same angle, for example two perpendicular axes and two
// perpendicular targets.
D3DXMATRIX* MatrixAlignAxes(D3DXMATRIX* out, const D3DXVECTOR3* axis1, const D3DXVECTOR3* axis2,
                            const D3DXVECTOR3* target1, const D3DXVECTOR3* target2) {
  D3DXMATRIX r1, r2;
  MatrixRotationBetween(&r1, axis1, target1);
  D3DXVECTOR3 turned;
  // axis2 has to be carried through the first turn, because the second one starts from where it
  // then points.
  D3DXVec3TransformNormal(&turned, axis2, &r1);
  MatrixRotationBetween(&r2, &turned, target2);
  return D3DXMatrixMultiply(out, &r1, &r2);
}

D3DXQUATERNION* QuaternionAlignAxes(D3DXQUATERNION* out, const D3DXVECTOR3* axis1, const D3DXVECTOR3* axis2,
                                    const D3DXVECTOR3* target1, const D3DXVECTOR3* target2) {
  D3DXQUATERNION q1, q2;
  QuaternionRotationBetween(&q1, axis1, target1);
  D3DXMATRIX m;
  // The matrix serves only to turn axis2; the result is built from the quaternions.
  D3DXMatrixRotationQuaternion(&m, &q1);
  D3DXVECTOR3 turned;
  D3DXVec3TransformNormal(&turned, axis2, &m);
  QuaternionRotationBetween(&q2, &turned, target2);
  // D3DX multiplies quaternions in the order of its matrices: q1 turns first, then q2.
  return D3DXQuaternionMultiply(out, &q1, &q2);
}

D3DXVECTOR3* PerpendicularUnitVector(D3DXVECTOR3* out, const D3DXVECTOR3* n, const D3DXVECTOR3* v) {
  // Subtracts the part of v that runs along n. If nothing remains, the y axis is tried and then
  // the z axis: n = (0, 1, 0) with v = (0, 5, 0) fails twice and ends at (0, 0, 1).
  D3DXVECTOR3 r = *v - *n * Dot(*v, *n);
  if (Length(r) < kEpsilon) r = D3DXVECTOR3(0, 1, 0) - *n * n->y;
  if (Length(r) < kEpsilon) r = D3DXVECTOR3(0, 0, 1) - *n * n->z;
  // Only an n that is not a unit vector gets here; any unit vector is then as good.
  if (Length(r) < kEpsilon) r = D3DXVECTOR3(1, 0, 0);
  *out = r * (1 / Length(r));
  return out;
}

// The length is twice the triangle's area, so a flat triangle gives the zero vector.
D3DXVECTOR3* TriangleNormal(D3DXVECTOR3* out, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1,
                            const D3DXVECTOR3* p2) {
  *out = Cross(*p1 - *p0, *p2 - *p0);
  return out;
}

void ReflectAcrossPlane(D3DXVECTOR3* outA, D3DXVECTOR3* outB, D3DXVECTOR3* outDir, const D3DXPLANE* plane,
                        const D3DXVECTOR3* pointA, const D3DXVECTOR3* pointB, const D3DXVECTOR3* direction) {
  const D3DXVECTOR3 n(plane->a, plane->b, plane->c);
  auto mirror = [&](const D3DXVECTOR3& p) {
    // The line from p to p - n meets the plane at p - k n; without a normal there is no meeting.
    const float nn = Dot(n, n);
    // Dividing by nn lets the plane's normal have any length, but a zero one has to leave first.
    if (nn == 0) return p;
    const float k = (Dot(n, p) + plane->d) / nn;
    const D3DXVECTOR3 f = p - n * k;
    // f is the foot of the perpendicular and lies midway between p and its image. For the plane y
    // = 2 (normal (0, 1, 0), d = -2) and p = (0, 5, 0), k is 3, f is (0, 2, 0) and the image (0,
    // -1, 0).
    return f * 2 - p;
  };
  const D3DXVECTOR3 a = mirror(*pointA), b = mirror(*pointB);
  D3DXVECTOR3 axis;
  float angle;
  GetRotationAxisAngle(&axis, &angle, direction, &n);
  D3DXMATRIX r;
  // Twice the angle carries the direction past the normal to the same slant on its other side: (1,
  // 1, 0) with normal (0, 1, 0) becomes (-1, 1, 0).
  D3DXMatrixRotationAxis(&r, &axis, 2 * angle);
  D3DXVECTOR3 dir;
  D3DXVec3TransformCoord(&dir, direction, &r);
  *outA = a;
  *outB = b;
  *outDir = dir;
}

bool PointInTriangle(const D3DXVECTOR3* point, const D3DXVECTOR3* a, const D3DXVECTOR3* b,
                     const D3DXVECTOR3* c) {
  const float e1x = b->x - a->x, e1z = b->z - a->z, e2x = c->x - a->x, e2z = c->z - a->z;
  const float px = point->x - a->x, pz = point->z - a->z;
  // Solves point - a = u e1 + v e2 on the ground. den changes sign with the winding and so do the
  // numerators, so either winding works. For a = (0, 0), b = (4, 0), c = (0, 4) and the point (1,
  // 1), den is 16 and u and v are both 0.25. Points on an edge count as inside.
  const float den = e1x * e2z - e2x * e1z;
  if (den == 0) return false;
  const float u = (px * e2z - e2x * pz) / den;
  const float v = (px * e1z - e1x * pz) / -den;
  return u >= 0 && v >= 0 && u + v <= 1;
}

namespace {

// The closest pair of two lines or segments. Parallel (or point) input takes s = 0 and the
// projection of a0, then for segments the projection back of the clamped point.
bool ClosestPoints(D3DXVECTOR3* p1, D3DXVECTOR3* p2, float* sOut, float* tOut, const D3DXVECTOR3& a0,
                   const D3DXVECTOR3& a1, const D3DXVECTOR3& b0, const D3DXVECTOR3& b1, bool segments) {
  const D3DXVECTOR3 d1 = a1 - a0, d2 = b1 - b0, w = a0 - b0;
  const float e = Dot(d1, w), f = Dot(d2, w), A = Dot(d1, d1), B = Dot(d1, d2), C = Dot(d2, d2);
  // Zero when the directions are parallel or one of them has no length. A nonzero den therefore
  // also means that A and C are nonzero, and the divisions in the first branch rely on that.
  const float den = A * C - B * B;
  float s, t;
  bool crossing = std::fabs(den) > FLT_MIN;
  if (crossing) {
    // With a running from (0, 0, 0) to (4, 0, 0) and b from (1, 1, -1) to (1, 1, 1), e = -4, f =
    // 2, A = 16, B = 0, C = 4. That gives s = 16 / 64 = 0.25 and t = 0.5, the pair (1, 0, 0) and
    // (1, 1, 0).
    s = (f * B - e * C) / den;
    if (segments) {
      s = Clamp01(s);
      // t for the clamped s; when it has to be clamped, s is solved again for that end.
      t = (B * s + f) / C;
      if (t < 0 || t > 1) {
        t = Clamp01(t);
        s = Clamp01((t * B - e) / A);
      }
    } else {
      t = (f * A - e * B) / den;
    }
  } else {
    s = 0;
    t = C > 0 ? f / C : 0;
    if (segments) {
      // For collinear segments with x from 0 to 2 and from 5 to 9, t is -1.25 and clamps to 0; s
      // is then 2.5 and clamps to 1, giving the facing ends 2 and 5.
      t = Clamp01(t);
      if (A > 0) s = Clamp01((t * B - e) / A);
    }
  }
  *p1 = a0 + d1 * s;
  *p2 = b0 + d2 * t;
  if (sOut) *sOut = s;
  if (tOut) *tOut = t;
  return crossing;
}

}  // namespace

bool ClosestPointsOfLines(D3DXVECTOR3* p1, D3DXVECTOR3* p2, float* s, float* t, const D3DXVECTOR3* a0,
                          const D3DXVECTOR3* a1, const D3DXVECTOR3* b0, const D3DXVECTOR3* b1) {
  return ClosestPoints(p1, p2, s, t, *a0, *a1, *b0, *b1, false);
}

bool ClosestPointsOfSegments(D3DXVECTOR3* p1, D3DXVECTOR3* p2, float* s, float* t, const D3DXVECTOR3* a0,
                             const D3DXVECTOR3* a1, const D3DXVECTOR3* b0, const D3DXVECTOR3* b1) {
  return ClosestPoints(p1, p2, s, t, *a0, *a1, *b0, *b1, true);
}

float ClosestPointOnLine(D3DXVECTOR3* out, const D3DXVECTOR3* point, const D3DXVECTOR3* a,
                         const D3DXVECTOR3* b) {
  const D3DXVECTOR3 d = *b - *a;
  const float dd = Dot(d, d);
  // t is left unclamped; SegmentHitsCylinder needs to see positions beyond the axis ends.
  const float t = dd > 0 ? Dot(*point - *a, d) / dd : 0;
  *out = *a + d * t;
  return t;
}

float ClosestPointOnSegment(D3DXVECTOR3* out, const D3DXVECTOR3* point, const D3DXVECTOR3* a,
                            const D3DXVECTOR3* b) {
  D3DXVECTOR3 unused;
  // The point is rebuilt from the clamped t, so the one found on the endless line is dropped.
  const float t = Clamp01(ClosestPointOnLine(&unused, point, a, b));
  *out = *a + (*b - *a) * t;
  return t;
}

bool SegmentHitsCircleXZ(D3DXVECTOR3* out, const D3DXVECTOR3* centre, float radiusSq, const D3DXVECTOR3* a,
                         const D3DXVECTOR3* b) {
  const float px = a->x - centre->x, pz = a->z - centre->z;
  const float dx = b->x - a->x, dz = b->z - a->z;
  const float dd = dx * dx + dz * dz;
  // A segment standing still on the ground enters nothing.
  if (dd == 0) {
    *out = *a;
    return false;
  }
  const float t =
      SolveQuadraticf(nullptr, nullptr, dd, 2 * (dx * px + dz * pz), px * px + pz * pz - radiusSq);
  // A miss gives a NaN root, which would pass through the clamp, so out becomes a; the final
  // comparisons are then false. For a hit, x from -3 to 1 past a unit circle at the origin gives t
  // = (24 - 8) / 32 = 0.5 and x = -1.
  const float tc = std::isnan(t) ? 0 : Clamp01(t);
  *out = *a + (*b - *a) * tc;
  return t >= 0 && t <= 1;
}

namespace {

// The smaller root t of |u + t v|^2 = radiusSq, with whether it lies in [0, 1]; false with
// t = 0 when v is zero.
bool EnterRadius(float* t, const D3DXVECTOR3& u, const D3DXVECTOR3& v, float radiusSq) {
  const float A = Dot(v, v), B = 2 * Dot(u, v), C = Dot(u, u) - radiusSq;
  if (A == 0) {
    *t = 0;
    return false;
  }
  // On a miss D is negative and *t becomes NaN, so callers must check the result before using t.
  const float D = B * B - 4 * A * C;
  *t = (-B - std::sqrt(D)) / (2 * A);
  return D >= 0 && *t >= 0 && *t <= 1;
}

}  // namespace

bool SegmentHitsSphere(float* t, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1, const D3DXVECTOR3* centre,
                       float radiusSq) {
  return EnterRadius(t, *p0 - *centre, *p1 - *p0, radiusSq);
}

bool SegmentHitsCylinder(float* t, float* s, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1,
                         const D3DXVECTOR3* axisA, const D3DXVECTOR3* axisB, float radiusSq) {
  D3DXVECTOR3 q0, q1;
  const float s0 = ClosestPointOnLine(&q0, p0, axisA, axisB);
  const float s1 = ClosestPointOnLine(&q1, p1, axisA, axisB);
  // Each end's offset from its foot on the axis is perpendicular to the axis and changes linearly
  // with t, which reduces the cylinder to the sphere's equation. A segment parallel to the axis
  // has no such change and reports no hit.
  const bool hit = EnterRadius(t, *p0 - q0, (*p1 - *p0) - (q1 - q0), radiusSq);
  *s = s0 + *t * (s1 - s0);
  // Only the curved wall counts: a segment that comes within the radius beyond an axis end is no
  // hit, even if it later passes through the end face.
  return hit && *s >= 0 && *s <= 1;
}

D3DXVECTOR3* ScreenDirectionOnGround(D3DXVECTOR3* out, const D3DXVECTOR3* worldPoint,
                                     const POINT* screenPoint) {
  if (!g_pD3DApp) {
    *out = D3DXVECTOR3(0, 0, 0);
    return out;
  }
  D3DVIEWPORT9 vp{};
  // The stored viewport stands in when there is no device or it can't report one.
  if (!g_pD3DApp->pDevice || FAILED(g_pD3DApp->pDevice->GetViewport(&vp))) vp = g_pD3DApp->viewport;
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixIdentity(&projection);
  g_pD3DApp->GetTransform(D3DTS_VIEW, &view);
  g_pD3DApp->GetTransform(D3DTS_PROJECTION, &projection);
  D3DXVECTOR3 projected;
  D3DXVec3Project(&projected, worldPoint, &vp, &projection, &view, nullptr);
  // Screen y grows downwards, so the y difference is reversed to make up the screen +z.
  D3DXVECTOR3 v((float)screenPoint->x - projected.x, 0, projected.y - (float)screenPoint->y);
  D3DXVec3Normalize(&v, &v);
  // _11 and _31 are the x and z of the camera's right axis in the world. The turn by -yaw maps
  // screen right onto that axis's ground direction.
  const float yaw = std::atan2(view._31, view._11);
  D3DXMATRIX turn;
  D3DXMatrixRotationY(&turn, -yaw);
  D3DXVec3TransformCoord(out, &v, &turn);
  return out;
}

bool ScreenPointToRay(D3DXVECTOR3* origin, D3DXVECTOR3* direction, int x, int y, const RECT* source,
                      const RECT* destination, const SIZE* size) {
  const D3DApplication* app = g_pD3DApp;
  const LONG bw = app ? (LONG)app->presentParams.BackBufferWidth : 0;
  const LONG bh = app ? (LONG)app->presentParams.BackBufferHeight : 0;
  double W = size ? size->cx : bw, H = size ? size->cy : bh;
  const RECT src = source ? *source : RECT{0, 0, bw, bh};
  const RECT dst = destination ? *destination : RECT{0, 0, (LONG)W, (LONG)H};
  const double dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  // The source-to-destination ratio scales the screen size and the destination's offset, while x
  // and y themselves are not scaled. An empty destination uses 1 in place of a division by zero.
  const double sx = dw != 0 ? (src.right - src.left) / dw : 1;
  const double sy = dh != 0 ? (src.bottom - src.top) / dh : 1;
  x += (int)std::trunc(dst.left * sx);
  y += (int)std::trunc(dst.top * sy);
  W = std::trunc(W * sx);
  H = std::trunc(H * sy);
  D3DXMATRIX world, view, projection;
  D3DXMatrixIdentity(&world);
  D3DXMatrixIdentity(&view);
  D3DXMatrixIdentity(&projection);
  if (app) {
    world = app->matWorld;
    view = app->matView;
    projection = app->matProjection;
  }
  // An empty screen or a projection without scale has no ray through it: the ray then runs
  // along the camera's view axis from its position.
  const float vx = W > 0 && projection._11 != 0 ? (float)((2 * x / W - 1) / projection._11) : 0;
  // Maps pixels to -1..1 and divides by the projection scale; y is negated because it grows
  // downwards. Across a width of 800, x = 400 gives vx = 0 and x = 600 gives 0.5 / _11.
  const float vy = H > 0 && projection._22 != 0 ? (float)(-(2 * y / H - 1) / projection._22) : 0;
  // Inverting world times view puts the ray in the space the world matrix maps from, not in world
  // space unless that matrix is identity. If the product can't be inverted, the view alone is
  // used. The direction is (vx, vy, 1) through the inverse's upper rows, and the origin is its
  // last row.
  const D3DXMATRIX wv = world * view;
  D3DXMATRIX m;
  // A world matrix never set is all zero; the device then draws with identity.
  if (!D3DXMatrixInverse(&m, nullptr, &wv) && !D3DXMatrixInverse(&m, nullptr, &view)) D3DXMatrixIdentity(&m);
  *direction = D3DXVECTOR3(vx * m._11 + vy * m._21 + m._31, vx * m._12 + vy * m._22 + m._32,
                           vx * m._13 + vy * m._23 + m._33);
  *origin = D3DXVECTOR3(m._41, m._42, m._43);
  return true;
}

double WrapAngle(double angle) {
  if (!std::isfinite(angle)) return NAN;
  double r = std::fmod(angle, kGeoTwoPi);
  // fmod keeps the sign of its input, so -1 comes back as -1 and becomes about 5.283 here.
  if (r < 0) r += kGeoTwoPi;
  // A tiny negative angle rounds up to 2 pi itself, which is 0 on the circle.
  if (r >= kGeoTwoPi) r = 0;
  return r;
}

// Measured from +x towards +z.
double AngleOfVectorXZ(const D3DXVECTOR3* v) { return WrapAngle(std::atan2(v->z, v->x)); }

double AngleDistance(double a, double b) {
  a = WrapAngle(a);
  b = WrapAngle(b);
  // Lifting b makes the difference a forward turn: 6 to 0.5 becomes 6 to 6.783, a distance of
  // 0.783.
  if (b < a) b += kGeoTwoPi;
  const double d = b - a;
  return d <= kGeoPi ? d : kGeoTwoPi - d;
}

double AngleDelta(double a, double b) {
  const double d = WrapAngle(b) - WrapAngle(a);
  // From 6 to 0.5 the plain difference is -5.5, and a full turn added gives 0.783. A difference of
  // exactly pi comes out as -pi, and -pi as pi.
  if (std::fabs(d) >= kGeoPi) return d >= 0 ? d - kGeoTwoPi : d + kGeoTwoPi;
  return d;
}

double ClampAngleToArc(double* out, double angle, double from, double to) {
  double x = WrapAngle(angle), a = WrapAngle(from), b = WrapAngle(to);
  // An arc across angle 0 is unrolled past 2 pi, and *out can then exceed 2 pi. From 6 to 1, b
  // becomes 7.283; the angle 0.5 becomes 6.783 and lies at 0.61 of the arc.
  if (b < a) {
    if (x < b) x += kGeoTwoPi;
    b += kGeoTwoPi;
  }
  if (x < a || x > b) {
    // Off the arc, x is moved by a full turn where needed so that the clamp reaches the end nearer
    // on the circle. For the arc 1 to 2 and angle 6 the start is nearer, so x becomes -0.283, *out
    // is 1 and the result -1.283.
    const bool nearerEnd = AngleDistance(x, b) <= AngleDistance(x, a);
    if (nearerEnd && std::fabs(a - x) < std::fabs(b - x)) x += kGeoTwoPi;
    else if (!nearerEnd && std::fabs(b - x) < std::fabs(a - x)) x -= kGeoTwoPi;
  }
  *out = std::clamp(x, a, b);
  // An arc without length has no scale to measure on, so its position is 0.
  return b != a ? (x - a) / (b - a) : 0;
}
