// Free geometry functions of the 3D unit on the helper library's vectors, matrices and
// quaternions: a quadratic solver, projection helpers, rotations that turn one direction into
// another, closest points and intersection tests of points, lines, segments, spheres and
// cylinders, a triangle test on the ground plane (XZ, y up), a reflection in a plane, the
// screen-to-ground direction, the pick ray through a screen point and angles on the circle.
// Degenerate input (zero-length segments or axes, flat triangles, non-finite angles) gives a
// defined result, never a division by zero or an endless loop.
#pragma once
#include "platform/gfx/D3DX.h"
#include "platform/text/LogFont.h"
#include "platform/win/WinTypes.h"

// Single-precision pi and 2 pi, as the angle functions compare against them.
constexpr double kGeoPi = 3.1415927410125732;
constexpr double kGeoTwoPi = 6.2831854820251465;

// r1 = (-b - sqrt(D)) / 2a (the smaller root for a > 0), r2 = (-b + sqrt(D)) / 2a; each output is
// written only when given; returns r1. A negative discriminant gives NaN roots.
float SolveQuadraticf(float* r1, float* r2, float a, float b, float c);

float ProjectedExtent(const D3DXMATRIX* m, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
// m scaled so that _34 becomes 1 (a copy when _34 is 0 or 1).
D3DXMATRIX* NormalizeProjection(D3DXMATRIX* out, const D3DXMATRIX* m);
// A left-handed perspective whose field of view fovY applies to the longer screen side.
D3DXMATRIX* MatrixPerspectiveFovAspect(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar);

// The axis (not normalised) and angle that turn the unit vector from into to. Equal vectors
// give angle 0; opposite ones pi around an axis perpendicular to them.
D3DXVECTOR3* GetRotationAxisAngle(D3DXVECTOR3* axis, float* angle, const D3DXVECTOR3* from,
                                  const D3DXVECTOR3* to);
D3DXMATRIX* MatrixRotationBetween(D3DXMATRIX* out, const D3DXVECTOR3* from, const D3DXVECTOR3* to);
// Turns axis1 onto target1, then the turned axis2 onto target2.
D3DXMATRIX* MatrixAlignAxes(D3DXMATRIX* out, const D3DXVECTOR3* axis1, const D3DXVECTOR3* axis2,
                            const D3DXVECTOR3* target1, const D3DXVECTOR3* target2);
D3DXQUATERNION* QuaternionRotationBetween(D3DXQUATERNION* out, const D3DXVECTOR3* from,
                                          const D3DXVECTOR3* to);
D3DXQUATERNION* QuaternionAlignAxes(D3DXQUATERNION* out, const D3DXVECTOR3* axis1, const D3DXVECTOR3* axis2,
                                    const D3DXVECTOR3* target1, const D3DXVECTOR3* target2);
// A unit vector perpendicular to the unit vector n, as near to v as possible.
D3DXVECTOR3* PerpendicularUnitVector(D3DXVECTOR3* out, const D3DXVECTOR3* n, const D3DXVECTOR3* v);
// (p1 - p0) x (p2 - p0), not normalised.
D3DXVECTOR3* TriangleNormal(D3DXVECTOR3* out, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1,
                            const D3DXVECTOR3* p2);
// The mirror images of two points in the plane, and the direction turned past the plane's
// normal by the angle it makes with it. A plane with a zero normal leaves the points as they are.
void ReflectAcrossPlane(D3DXVECTOR3* outA, D3DXVECTOR3* outB, D3DXVECTOR3* outDir, const D3DXPLANE* plane,
                        const D3DXVECTOR3* pointA, const D3DXVECTOR3* pointB, const D3DXVECTOR3* direction);
// Whether the point lies in the triangle seen from above (y ignored); a flat triangle holds nothing.
bool PointInTriangle(const D3DXVECTOR3* point, const D3DXVECTOR3* a, const D3DXVECTOR3* b,
                     const D3DXVECTOR3* c);

// Closest points p1 = a0 + s (a1 - a0) and p2 = b0 + t (b1 - b0) of two lines; false when the
// lines are parallel (or one is a point), and then one closest pair is still given: s = 0 with
// a0's projection on the other line.
bool ClosestPointsOfLines(D3DXVECTOR3* p1, D3DXVECTOR3* p2, float* s, float* t, const D3DXVECTOR3* a0,
                          const D3DXVECTOR3* a1, const D3DXVECTOR3* b0, const D3DXVECTOR3* b1);
// The same for segments: s and t lie in [0, 1], each recomputed for the other's clamped value
// so that the pair really is closest. False for parallel segments.
bool ClosestPointsOfSegments(D3DXVECTOR3* p1, D3DXVECTOR3* p2, float* s, float* t, const D3DXVECTOR3* a0,
                             const D3DXVECTOR3* a1, const D3DXVECTOR3* b0, const D3DXVECTOR3* b1);
// Projection of the point on the line a-b; returns t (0 with a for a zero-length line).
float ClosestPointOnLine(D3DXVECTOR3* out, const D3DXVECTOR3* point, const D3DXVECTOR3* a,
                         const D3DXVECTOR3* b);
// The same with t clamped to [0, 1].
float ClosestPointOnSegment(D3DXVECTOR3* out, const D3DXVECTOR3* point, const D3DXVECTOR3* a,
                            const D3DXVECTOR3* b);
// Where the segment a-b enters the vertical cylinder of squared radius radiusSq around the
// centre (only x and z count); out is that point (clamped to the segment).
bool SegmentHitsCircleXZ(D3DXVECTOR3* out, const D3DXVECTOR3* centre, float radiusSq, const D3DXVECTOR3* a,
                         const D3DXVECTOR3* b);
// Where the segment p0-p1 enters the sphere: t of the entry is stored; a segment starting
// inside gets a negative t and false.
bool SegmentHitsSphere(float* t, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1, const D3DXVECTOR3* centre,
                       float radiusSq);
// Where the segment p0-p1 enters the cylinder around the segment axisA-axisB: t along the
// segment, s along the axis.
bool SegmentHitsCylinder(float* t, float* s, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1,
                         const D3DXVECTOR3* axisA, const D3DXVECTOR3* axisB, float radiusSq);
// The world direction on the ground in which the screen point lies as seen from the world point
// (the application's camera and viewport).
D3DXVECTOR3* ScreenDirectionOnGround(D3DXVECTOR3* out, const D3DXVECTOR3* worldPoint,
                                     const POINT* screenPoint);
// The pick ray through the screen point (direction not normalised); always true.
bool ScreenPointToRay(D3DXVECTOR3* origin, D3DXVECTOR3* direction, int x, int y, const RECT* source,
                      const RECT* destination, const SIZE* size);

// The angle in [0, 2 pi); a non-finite angle gives NaN.
double WrapAngle(double angle);
double AngleOfVectorXZ(const D3DXVECTOR3* v);
// The unsigned shortest distance between two angles, in [0, pi].
double AngleDistance(double a, double b);
// The signed short way from a to b.
double AngleDelta(double a, double b);
// *out = the angle clamped to the arc that runs counter-clockwise from `from` to `to`; returns
// where the angle lies on the arc (0 at its start, 1 at its end, outside [0, 1] off the arc).
double ClampAngleToArc(double* out, double angle, double from, double to);
