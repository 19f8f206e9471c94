// Light-space fitting of the shadow map: the camera frustum cut down to the scene box, plus
// where rays from it towards the light leave the box, is the point set the shadow map must
// cover; the light's view and a perspective-warped orthographic projection are fitted to it.
#pragma once
#include <vector>

#include "platform/gfx/D3DX.h"

using LightPolygon = std::vector<D3DXVECTOR3>;
using LightBody = std::vector<LightPolygon>;
using LightEdgeList = std::vector<std::vector<D3DXVECTOR3>>;

// Normal, then distance: p is outside when n.p - d > 0 (not the D3DXPLANE sign convention).
struct LightClipPlane {
  float nx, ny, nz, d;
};

// The point set for the camera of g_pD3DApp (its cached view and projection).
void CalcLightVolumePoints(std::vector<D3DXVECTOR3>* out, const D3DXVECTOR3& boxMin,
                           const D3DXVECTOR3& boxMax, const D3DXVECTOR3& lightDir);
// The same for a given camera view x projection.
void CalcLightVolumePoints(std::vector<D3DXVECTOR3>* out, const D3DXMATRIX& viewProjection,
                           const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& lightDir);
void ClipObjectByPlane(LightBody* body, const LightClipPlane& plane);
void ClipPolygonByPlane(const LightPolygon& polygon, const LightClipPlane& plane, LightPolygon* out,
                        std::vector<D3DXVECTOR3>* edgePoints);
bool IntersectPlaneEdge(D3DXVECTOR3* out, const LightClipPlane& plane, const D3DXVECTOR3& a,
                        const D3DXVECTOR3& b);
void AppendClosingPolygon(LightBody* body, LightEdgeList* edges);
int FindEdgeWithPoint(LightEdgeList* edges, const D3DXVECTOR3& p);
int FindPointInPolygon(const std::vector<D3DXVECTOR3>& polygon, const D3DXVECTOR3& p);
bool PointsAlike(const D3DXVECTOR3& a, const D3DXVECTOR3& b, double eps);
bool ValuesAlike(double a, double b, double eps);
double RelativeEpsilon(double a, double eps);
bool IntersectRayBox(D3DXVECTOR3* out, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                     const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax);
bool ClipRayInterval(double p, double q, double* t0, double* t1);

// The light's view and projection for a camera at eye looking at `at` (view x projection
// given) and a light shining along lightDir; the box grows to hold the eye. Every point of
// the set then maps into x, y in [-1, 1] and z in [0, 1]. An empty set, a light along the
// view and a flat set fall back to an unwarped orthographic fit.
void CalcLightMatrices(D3DXMATRIX* lightView, D3DXMATRIX* lightProjection, D3DXVECTOR3* boxMin,
                       D3DXVECTOR3* boxMax, const D3DXVECTOR3& eye, const D3DXVECTOR3& at,
                       const D3DXMATRIX& viewProjection, const D3DXVECTOR3& lightDir);
