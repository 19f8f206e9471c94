// Row-vector, left-handed math in the helper library's conventions: a point p is transformed
// as p * M, and M1 * M2 applies M1 first.
#include <cmath>

#include "platform/gfx/D3DX.h"

D3DXMATRIX::D3DXMATRIX(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
                       float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44) {
  _11 = a11, _12 = a12, _13 = a13, _14 = a14;
  _21 = a21, _22 = a22, _23 = a23, _24 = a24;
  _31 = a31, _32 = a32, _33 = a33, _34 = a34;
  _41 = a41, _42 = a42, _43 = a43, _44 = a44;
}

// Applies this matrix first and o second. The result is returned by value, so callers can chain
// products or write m = m * tmp.
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& o) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &o);
  return r;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// The product is built in a local and copied out at the end, so out may be the same matrix as a or
// b. Writing straight into it would overwrite elements that later sums still read.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

// With row vectors the offset sits in the fourth row, where the point's w of 1 picks it up: x = 1
// with _41 = 5 gives 6. A direction with w = 0 is not moved.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_41 = x, out->_42 = y, out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_11 = x, out->_22 = y, out->_33 = z;
  return out;
}

// The positive sine stands above the diagonal because points are rows. A quarter turn takes +y to
// +z here, +z to +x in the Y version and +x to +y in the Z version.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float a) {
  float c = std::cos(a), s = std::sin(a);
  *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float a) {
  float c = std::cos(a), s = std::sin(a);
  *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float a) {
  float c = std::cos(a), s = std::sin(a);
  *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// Builds the rotation from the normalized axis, so the axis may have any length except zero. For
// the axis (1, 0, 0) the terms reduce to the matrix of D3DXMatrixRotationX.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  *out = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,  //
                    t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,  //
                    t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0,  //
                    0, 0, 0, 1);
  return out;
}

// Expects a unit quaternion and does not normalize it. With (0, 0, 1, 0) _11 is 1 - 2 = -1, a half
// turn, but (0, 0, 2, 0) would give 1 - 8 = -7.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  float x = q->x, y = q->y, z = q->z, w = q->w;
  *out = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,  //
                    2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,  //
                    2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,  //
                    0, 0, 0, 1);
  return out;
}

// Roll about z is applied first, then pitch about x, then yaw about y.
// D3DXQuaternionRotationYawPitchRoll composes in the same order, and the two must stay in step.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
  D3DXMATRIX z, x, y;
  D3DXMatrixRotationZ(&z, roll);
  D3DXMatrixRotationX(&x, pitch);
  D3DXMatrixRotationY(&y, yaw);
  *out = z * x * y;
  return out;
}

// The local result lets a matrix be transposed in place.
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

// Returns null for a matrix it treats as singular, with the determinant set to 0 and out left
// untouched. The input is copied before anything is written, so out may be mat, and determinant
// may be null.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* mat) {
  // Gauss-Jordan elimination with partial pivoting, in double precision.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = mat->m[i][j];
      // The right half starts as the identity. Each row operation that turns the left half into
      // the identity also acts on it, so it ends as the inverse.
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  double det = 1.0;
  for (int c = 0; c < 4; ++c) {
    // Takes the largest remaining entry of the column as pivot, which keeps the division below
    // accurate and copes with a zero on the diagonal.
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (std::fabs(a[p][c]) < 1e-30) {
      if (determinant) *determinant = 0.0f;
      return nullptr;
    }
    if (p != c) {
      for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
      // Swapping two rows negates the determinant.
      det = -det;
    }
    // The determinant is the product of the pivots, so it has to be gathered before the row is
    // scaled to make its pivot 1.
    det *= a[c][c];
    double inv = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      // The factor is saved first because the loop below changes a[r][c] itself when j reaches c.
      double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  if (determinant) *determinant = (float)det;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = (float)a[i][j + 4];
  return out;
}

// The camera's axes become the columns, and the last row moves the eye to the origin. For an eye
// at (0, 0, -5) looking at the origin, z is (0, 0, 1) and _43 is 5, so the origin lands 5 units
// ahead. The up vector must not be parallel to the viewing direction, or the cross product for x
// vanishes.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  D3DXVECTOR3 z, x, y, d = *at - *eye;
  D3DXVec3Normalize(&z, &d);
  D3DXVec3Cross(&x, up, &z);
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &z, &x);
  *out = D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -D3DXVec3Dot(&x, eye), -D3DXVec3Dot(&y, eye),
                    -D3DXVec3Dot(&z, eye), 1);
  return out;
}

// Copies view z into w and maps depth to 0 at zn and 1 at zf after the divide. With zn = 1 and zf
// = 101, z = 101 gives 102.01 - 1.01 = 101, and 101 / 101 = 1. The angle is in radians, and aspect
// is width over height.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf) {
  float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
  *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return out;
}

// Maps the box to -1..1 in x and y and 0..1 in z, leaving w at 1. With l = 0 and r = 800, x = 800
// gives 2 - 1 = 1 and x = 0 gives -1.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

// Each pointer except out may be null, which drops that step or puts its centre at the origin.
// Every factor is multiplied on the right, so the steps take effect in the order they are written.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* sc, const D3DXQUATERNION* sr,
                                     const D3DXVECTOR3* s, const D3DXVECTOR3* rc, const D3DXQUATERNION* r,
                                     const D3DXVECTOR3* t) {
  // M = Msc^-1 * Msr^-1 * Ms * Msr * Msc * Mrc^-1 * Mr * Mrc * Mt
  D3DXMATRIX m, tmp;
  D3DXMatrixIdentity(&m);
  D3DXVECTOR3 zero;
  const D3DXVECTOR3* scv = sc ? sc : &zero;
  D3DXMatrixTranslation(&tmp, -scv->x, -scv->y, -scv->z);
  m = m * tmp;
  if (sr) {
    // Negating the vector part inverts a unit quaternion. Turning back, scaling and turning
    // forward again scales along axes rotated by sr.
    D3DXQUATERNION inv(-sr->x, -sr->y, -sr->z, sr->w);
    D3DXMatrixRotationQuaternion(&tmp, &inv);
    m = m * tmp;
  }
  if (s) {
    D3DXMatrixScaling(&tmp, s->x, s->y, s->z);
    m = m * tmp;
  }
  if (sr) {
    D3DXMatrixRotationQuaternion(&tmp, sr);
    m = m * tmp;
  }
  D3DXMatrixTranslation(&tmp, scv->x, scv->y, scv->z);
  m = m * tmp;
  const D3DXVECTOR3* rcv = rc ? rc : &zero;
  D3DXMatrixTranslation(&tmp, -rcv->x, -rcv->y, -rcv->z);
  m = m * tmp;
  if (r) {
    D3DXMatrixRotationQuaternion(&tmp, r);
    m = m * tmp;
  }
  D3DXMatrixTranslation(&tmp, rcv->x, rcv->y, rcv->z);
  m = m * tmp;
  if (t) {
    D3DXMatrixTranslation(&tmp, t->x, t->y, t->z);
    m = m * tmp;
  }
  *out = m;
  return out;
}

float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  return out;
}

// A zero vector stays zero instead of being divided by its length. The length is taken before out
// is written, so a vector can be normalized in place, as D3DXMatrixLookAtLH does.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  float l = D3DXVec3Length(v);
  *out = l > 0 ? D3DXVECTOR3(v->x / l, v->y / l, v->z / l) : D3DXVECTOR3(0, 0, 0);
  return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  r.x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41;
  r.y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42;
  r.z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43;
  r.w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44;
  *out = r;
  return out;
}

D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 in(v->x, v->y, 0, 1);
  return D3DXVec4Transform(out, &in, m);
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 in(v->x, v->y, v->z, 1);
  return D3DXVec4Transform(out, &in, m);
}

// Treats v as a point with w = 1 and divides by the resulting w, which a projection needs. When
// that w is 0 the coordinates are returned undivided.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  float w = r.w != 0 ? r.w : 1.0f;
  *out = D3DXVECTOR3(r.x / w, r.y / w, r.z / w);
  return out;
}

// Uses only the upper 3x3 part, so translation has no effect. The result is not normalized.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR3(v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  return out;
}

// Null matrices count as identity, and without a viewport the result stays in projected
// coordinates.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp,
                             const D3DXMATRIX* proj, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) m = m * *world;
  if (view) m = m * *view;
  if (proj) m = m * *proj;
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, v, &m);
  if (vp) {
    p.x = vp->X + (1 + p.x) * vp->Width / 2;
    // Screen y grows downwards, hence the minus sign: with Y = 0 and Height = 600, a projected y
    // of 0.5 becomes 0.5 * 600 / 2 = 150.
    p.y = vp->Y + (1 - p.y) * vp->Height / 2;
    p.z = vp->MinZ + p.z * (vp->MaxZ - vp->MinZ);
  }
  *out = p;
  return out;
}

// Uses half the angle, because a rotation applies its quaternion twice. The axis needs no
// particular length but must not be zero.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  float s = std::sin(angle / 2);
  *out = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(angle / 2));
  return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  // The helper library's order: the result rotates by a, then by b.
  D3DXQUATERNION r(b->w * a->x + b->x * a->w + b->y * a->z - b->z * a->y,
                   b->w * a->y - b->x * a->z + b->y * a->w + b->z * a->x,
                   b->w * a->z + b->x * a->y - b->y * a->x + b->z * a->w,
                   b->w * a->w - b->x * a->x - b->y * a->y - b->z * a->z);
  *out = r;
  return out;
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
  D3DXQUATERNION qz, qx, qy, t;
  D3DXVECTOR3 ax(1, 0, 0), ay(0, 1, 0), az(0, 0, 1);
  D3DXQuaternionRotationAxis(&qz, &az, roll);
  D3DXQuaternionRotationAxis(&qx, &ax, pitch);
  D3DXQuaternionRotationAxis(&qy, &ay, yaw);
  D3DXQuaternionMultiply(&t, &qz, &qx);
  return D3DXQuaternionMultiply(out, &t, &qy);
}

// A zero quaternion gives zero, not the identity rotation.
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  float l = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
  *out = l > 0 ? D3DXQUATERNION(q->x / l, q->y / l, q->z / l, q->w / l) : D3DXQUATERNION(0, 0, 0, 0);
  return out;
}

// Blends at a constant turning rate, from a at t = 0 towards b at t = 1. Both inputs should be
// unit quaternions, since their dot product is taken as the cosine of the angle between them.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t) {
  float d = a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
  float s = 1;
  // A quaternion and its negative are the same rotation. Flipping b's weight when the dot product
  // is negative takes the shorter way round.
  if (d < 0) {
    d = -d;
    s = -1;
  }
  float k0, k1;
  // Nearly equal rotations are blended linearly, because sin(th) is close to zero there and the
  // division below would lose its accuracy.
  if (d > 0.9999f) {
    k0 = 1 - t;
    k1 = t;
  } else {
    float th = std::acos(d), sn = std::sin(th);
    k0 = std::sin((1 - t) * th) / sn;
    k1 = std::sin(t * th) / sn;
  }
  k1 *= s;
  *out = D3DXQUATERNION(k0 * a->x + k1 * b->x, k0 * a->y + k1 * b->y, k0 * a->z + k1 * b->z, k0 * a->w + k1 * b->w);
  return out;
}
