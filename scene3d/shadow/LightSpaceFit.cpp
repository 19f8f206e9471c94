/*
 * Fits a directional light's view and projection to the part of a box that the camera sees.
 * CalcLightMatrices grows the box to hold the eye, has CalcLightVolumePoints clip the view volume
 * to it and stretch the result towards the light, then measures those points in light space.
 * Clipping works on a body of polygons: a plane cuts each polygon, and the cut edges are joined
 * into a new face before the next plane follows. The projection is warped along the view
 * direction, or left plain orthographic where the warp cannot be used.
 */
#include "scene3d/shadow/LightSpaceFit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "framework/d3d/D3DApplication.h"

namespace {

bool Outside(const LightClipPlane& p, const D3DXVECTOR3& v) {
  // The normal points away from the kept side, and a point on the plane counts as inside: with
  // normal (1, 0, 0) and d = 5, x = 6 is outside and x = 5 is not.
  return p.nx * v.x + p.ny * v.y + p.nz * v.z - p.d > 0;
}

struct Bounds {
  D3DXVECTOR3 min, max;
};

// Component-wise bounds of the points transformed by m (with w divide), from the first point.
Bounds Measure(const std::vector<D3DXVECTOR3>& points, const D3DXMATRIX& m) {
  // Stays unset for an empty list, so callers must pass at least one point.
  Bounds b;
  for (size_t i = 0; i < points.size(); ++i) {
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &points[i], &m);
    if (i == 0) {
      b.min = b.max = t;
      continue;
    }
    b.min = {std::min(b.min.x, t.x), std::min(b.min.y, t.y), std::min(b.min.z, t.z)};
    b.max = {std::max(b.max.x, t.x), std::max(b.max.y, t.y), std::max(b.max.z, t.z)};
  }
  return b;
}

// An orthographic projection of the bounds; an extent of no size is widened a little so that
// the matrix stays finite (the points then land in the middle of that axis).
D3DXMATRIX OrthoOf(Bounds b) {
  auto widen = [](float& lo, float& hi) {
    if (hi - lo > 1e-6f * std::max(1.0f, std::fabs(hi))) return;
    // For lo = hi = 200 the pad is 0.2, and the range becomes 199.8 to 200.2.
    const float pad = 1e-3f * std::max(1.0f, std::fabs(hi));
    lo -= pad, hi += pad;
  };
  widen(b.min.x, b.max.x);
  widen(b.min.y, b.max.y);
  widen(b.min.z, b.max.z);
  D3DXMATRIX m;
  D3DXMatrixOrthoOffCenterLH(&m, b.min.x, b.max.x, b.min.y, b.max.y, b.min.z, b.max.z);
  return m;
}

std::vector<D3DXVECTOR3> BoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
  std::vector<D3DXVECTOR3> c;
  for (int i = 0; i < 8; ++i) c.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
  return c;
}

}  // namespace

void CalcLightVolumePoints(std::vector<D3DXVECTOR3>* out, const D3DXVECTOR3& boxMin,
                           const D3DXVECTOR3& boxMax, const D3DXVECTOR3& lightDir) {
  D3DXMATRIX vp;
  D3DXMatrixIdentity(&vp);
  if (g_pD3DApp) D3DXMatrixMultiply(&vp, &g_pD3DApp->matView, &g_pD3DApp->matProjection);
  CalcLightVolumePoints(out, vp, boxMin, boxMax, lightDir);
}

void CalcLightVolumePoints(std::vector<D3DXVECTOR3>* out, const D3DXMATRIX& viewProjection,
                           const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax,
                           const D3DXVECTOR3& lightDir) {
  if (!out) return;
  out->clear();
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection)) return;
  // Corners of the view volume in Direct3D clip space, where depth runs from 0 to 1; the inverse
  // takes them back to world space.
  D3DXVECTOR3 c[8] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
                      {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  for (D3DXVECTOR3& corner : c) D3DXVec3TransformCoord(&corner, &corner, &inverse);
  LightBody body = {{c[0], c[1], c[2], c[3]}, {c[7], c[6], c[5], c[4]}, {c[0], c[3], c[7], c[4]},
                    {c[1], c[5], c[6], c[2]}, {c[4], c[5], c[1], c[0]}, {c[6], c[7], c[3], c[2]}};
  // The box's six faces with the box inside, wherever the box lies.
  const LightClipPlane planes[6] = {{0, -1, 0, -boxMin.y}, {0, 1, 0, boxMax.y}, {-1, 0, 0, -boxMin.x},
                                    {1, 0, 0, boxMax.x},   {0, 0, 1, boxMax.z}, {0, 0, -1, -boxMin.z}};
  for (const LightClipPlane& p : planes) ClipObjectByPlane(&body, p);
  for (const LightPolygon& polygon : body) out->insert(out->end(), polygon.begin(), polygon.end());
  // Fixed before the loop, which appends to the same list; reading the size anew each time would
  // stretch the added points as well.
  const size_t n = out->size();
  const D3DXVECTOR3 towardsLight = lightDir * -1.0f;
  for (size_t i = 0; i < n; ++i) {
    D3DXVECTOR3 exit;
    // With the exit point included, the volume also covers what lies in the box between the point
    // and the light.
    if (IntersectRayBox(&exit, (*out)[i], towardsLight, boxMin, boxMax)) out->push_back(exit);
  }
}

void ClipObjectByPlane(LightBody* body, const LightClipPlane& plane) {
  const LightBody copy = std::move(*body);
  body->clear();
  LightEdgeList edges;
  for (const LightPolygon& polygon : copy) {
    body->emplace_back();
    edges.emplace_back();
    ClipPolygonByPlane(polygon, plane, &body->back(), &edges.back());
    if (body->back().empty()) {
      body->pop_back();
      edges.pop_back();
    }
  }
  AppendClosingPolygon(body, &edges);
}

void ClipPolygonByPlane(const LightPolygon& polygon, const LightClipPlane& plane, LightPolygon* out,
                        std::vector<D3DXVECTOR3>* edgePoints) {
  const size_t count = polygon.size();
  if (count < 3) return;
  std::vector<bool> outside(count);
  for (size_t i = 0; i < count; ++i) outside[i] = Outside(plane, polygon[i]);
  for (size_t i = 0; i < count; ++i) {
    const size_t j = (i + 1) % count;
    D3DXVECTOR3 x;
    // A square with x from 0 to 10, kept up to x = 5, loses its two far corners and gains two
    // points at x = 5; those two form the cut edge.
    if (outside[i] && outside[j]) continue;
    if (outside[i] != outside[j] && IntersectPlaneEdge(&x, plane, polygon[i], polygon[j])) {
      out->push_back(x);
      edgePoints->push_back(x);
    }
    if (!outside[j]) out->push_back(polygon[j]);
  }
}

bool IntersectPlaneEdge(D3DXVECTOR3* out, const LightClipPlane& plane, const D3DXVECTOR3& a,
                        const D3DXVECTOR3& b) {
  const D3DXVECTOR3 n(plane.nx, plane.ny, plane.nz), d = b - a;
  const float den = D3DXVec3Dot(&n, &d);
  if (den == 0) return false;
  // Solves n . (a + d * t) = plane.d: for the plane x = 5 and an edge from x = 0 to x = 10, t is 5
  // / 10 = 0.5.
  const float t = (plane.d - D3DXVec3Dot(&n, &a)) / den;
  if (t < 0 || t > 1) return false;
  *out = a + d * t;
  return true;
}

void AppendClosingPolygon(LightBody* body, LightEdgeList* edges) {
  if (edges->size() < 3) return;
  while (!edges->empty() && edges->back().size() != 2) edges->pop_back();
  if (edges->size() < 3) return;
  // Chains the cut edges end to end. With AB, BC and CA in the list, q starts as C, A, then gains
  // B and C, and the repeated C is dropped at the end.
  LightPolygon q(edges->back().begin(), edges->back().end());
  edges->pop_back();
  while (!edges->empty()) {
    const int k = FindEdgeWithPoint(edges, q.back());
    if (k >= 0) q.push_back(edges->back()[(size_t)(k + 1) % 2]);
    edges->pop_back();
  }
  q.pop_back();  // it repeats the first
  body->push_back(std::move(q));
}

int FindEdgeWithPoint(LightEdgeList* edges, const D3DXVECTOR3& p) {
  for (size_t i = edges->size(); i-- > 0;) {
    if ((*edges)[i].size() != 2) continue;
    const int j = FindPointInPolygon((*edges)[i], p);
    if (j < 0) continue;
    std::swap((*edges)[i], edges->back());
    return j;
  }
  return -1;
}

int FindPointInPolygon(const std::vector<D3DXVECTOR3>& polygon, const D3DXVECTOR3& p) {
  for (size_t i = 0; i < polygon.size(); ++i)
    if (PointsAlike(polygon[i], p, 0.001)) return (int)i;
  return -1;
}

bool PointsAlike(const D3DXVECTOR3& a, const D3DXVECTOR3& b, double eps) {
  return ValuesAlike(a.x, b.x, eps) && ValuesAlike(a.y, b.y, eps) && ValuesAlike(a.z, b.z, eps);
}

bool ValuesAlike(double a, double b, double eps) {
  if (a == b) return true;
  // The margin grows with a but not below eps: with 0.001, a = 2000 accepts 1998 to 2002, while a
  // = 0.5 accepts 0.499 to 0.501.
  const double r = RelativeEpsilon(a, eps);
  return a - r <= b && b <= a + r;
}

double RelativeEpsilon(double a, double eps) {
  const double r = std::fabs(a * eps);
  return r > eps ? r : eps;
}

bool IntersectRayBox(D3DXVECTOR3* out, const D3DXVECTOR3& o, const D3DXVECTOR3& v, const D3DXVECTOR3& lo,
                     const D3DXVECTOR3& hi) {
  // Each box side narrows the stretch t0 to t1 of the ray. From x = 4 along +x in a box from 0 to
  // 10, the low side leaves t0 at 0 and the high side sets t1 to 6, so the exit is x = 10.
  double t0 = 0.0, t1 = DBL_MAX;
  if (!ClipRayInterval(-v.z, o.z - lo.z, &t0, &t1) || !ClipRayInterval(v.z, hi.z - o.z, &t0, &t1) ||
      !ClipRayInterval(-v.y, o.y - lo.y, &t0, &t1) || !ClipRayInterval(v.y, hi.y - o.y, &t0, &t1) ||
      !ClipRayInterval(-v.x, o.x - lo.x, &t0, &t1) || !ClipRayInterval(v.x, hi.x - o.x, &t0, &t1))
    return false;
  // A ray of no direction never leaves the box.
  if (t1 == DBL_MAX) return false;
  if (t1 >= 0) *out = o + v * (float)t1;
  else if (t0 >= 0) *out = o + v * (float)t0;
  else return false;
  return true;
}

bool ClipRayInterval(double p, double q, double* t0, double* t1) {
  // With p < 0 the ray heads in through this side and t0 may rise; with p > 0 it heads out and t1
  // may fall. At p = 0 it runs parallel, and q tells whether it lies inside.
  if (p < 0) {
    const double r = q / p;
    if (r > *t1) return false;
    if (r > *t0) *t0 = r;
    return true;
  }
  if (p > 0) {
    const double r = q / p;
    if (r < *t0) return false;
    if (r < *t1) *t1 = r;
    return true;
  }
  return q >= 0;
}

void CalcLightMatrices(D3DXMATRIX* lightView, D3DXMATRIX* lightProjection, D3DXVECTOR3* boxMin,
                       D3DXVECTOR3* boxMax, const D3DXVECTOR3& eye, const D3DXVECTOR3& at,
                       const D3DXMATRIX& viewProjection, const D3DXVECTOR3& lightDir) {
  D3DXVECTOR3 v, l;
  const D3DXVECTOR3 look = at - eye;
  D3DXVec3Normalize(&v, &look);
  D3DXVec3Normalize(&l, &lightDir);
  *boxMin = {std::min(boxMin->x, eye.x), std::min(boxMin->y, eye.y), std::min(boxMin->z, eye.z)};
  *boxMax = {std::max(boxMax->x, eye.x), std::max(boxMax->y, eye.y), std::max(boxMax->z, eye.z)};
  std::vector<D3DXVECTOR3> points;
  CalcLightVolumePoints(&points, viewProjection, *boxMin, *boxMax, l);

  D3DXVECTOR3 left, upRaw, up;
  D3DXVec3Cross(&left, &l, &v);
  const bool parallel = D3DXVec3Length(&left) < 1e-6f;
  if (parallel) {
    // Looking along the light: any up across the light will do.
    const D3DXVECTOR3 axis = std::fabs(l.y) < 0.9f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(1, 0, 0);
    D3DXVec3Cross(&left, &l, &axis);
  }
  // Unless the two are parallel, this is v without its part along l, so the light's y axis follows
  // the camera's look; the warp below relies on that.
  D3DXVec3Cross(&upRaw, &left, &l);
  D3DXVec3Normalize(&up, &upRaw);
  D3DXVECTOR3 target = eye + l;
  D3DXMatrixLookAtLH(lightView, &eye, &target, &up);

  // Without points (the camera misses the box) the whole box is covered.
  if (points.empty()) points = BoxCorners(*boxMin, *boxMax);
  const Bounds flatBounds = Measure(points, *lightView);
  auto unwarped = [&] { *lightProjection = OrthoOf(flatBounds); };

  const float cosGamma = D3DXVec3Dot(&l, &v);
  // Rounding can push cosGamma just past 1; the max keeps the root from a negative argument.
  const double sinGamma = std::sqrt(std::max(0.0, 1.0 - (double)cosGamma * cosGamma));
  const double nearDistance = 10.0;
  const double depth = std::fabs((double)flatBounds.max.y - flatBounds.min.y);
  if (parallel || sinGamma < 1e-4 || depth < 1e-6) return unwarped();
  // With the light at right angles to the view and a depth of 30, zn = 10, zf = 40, n = 10 + 20 =
  // 30 and f = 60.
  const double zn = nearDistance / sinGamma;
  const double zf = zn + depth * sinGamma;
  const double n = (zn + std::sqrt(zf * zn)) / sinGamma;
  const double f = n + depth;

  const D3DXVECTOR3 eyeQ = eye + up * (float)-(n - nearDistance);
  target = eyeQ + l;
  D3DXMATRIX warpedView;
  D3DXMatrixLookAtLH(&warpedView, &eyeQ, &target, &up);
  D3DXMATRIX w;
  D3DXMatrixIdentity(&w);
  // For n = 30 and f = 60 these are 3 and -120; after the divide by y, y = 30 lands on -1 and y =
  // 60 on 1.
  w._22 = (float)((f + n) / (f - n));
  w._42 = (float)(-2 * f * n / (f - n));
  w._24 = 1;
  w._44 = 0;
  // The warp divides by the distance along up from the moved eye: a point at or behind that
  // eye would fold over, so such a set is fitted without the warp.
  for (const D3DXVECTOR3& p : points) {
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &p, &warpedView);
    if (t.y <= 1e-3f * (float)n) return unwarped();
  }
  D3DXMATRIX viewWarp;
  D3DXMatrixMultiply(&viewWarp, &warpedView, &w);
  const Bounds b = Measure(points, viewWarp);
  *lightView = warpedView;
  const D3DXMATRIX ortho = OrthoOf(b);
  // The warp goes into the projection, so lightView stays a plain view matrix.
  D3DXMatrixMultiply(lightProjection, &w, &ortho);
}
