#include "scene3d/BillboardVariants.h"

#include <cmath>
#include <new>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "scene3d/D3DXInfo.h"
#include "scene3d/EffectLoaders.h"
#include "scene3d/Geometry.h"
#include "scene3d/VertexMgr.h"

namespace {
const D3DXVECTOR3 kUp(0, 1, 0);

bool IsZero(const D3DXVECTOR3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The turn by the angle about the axis; none about a zero axis, which has no direction.
D3DXQUATERNION AxisRotation(const D3DXVECTOR3& axis, float angle) {
  D3DXQUATERNION q(0, 0, 0, 1);
  if (!IsZero(axis)) D3DXQuaternionRotationAxis(&q, &axis, angle);
  return q;
}

// Where a triangle's or primitive's local geometry goes: turned by the rotation about the
// axis, or in normal mode spun about +y and then with +y turned onto the axis; then moved to
// the position.
D3DXMATRIX LocalMatrix(const BillboardDesc& cur, bool normalMode, const D3DXVECTOR3& axis) {
  const D3DXVECTOR3 p(cur.x, cur.y, cur.z);
  D3DXMATRIX m;
  if (cur.rotation == 0.0f && !normalMode) return *D3DXMatrixTranslation(&m, p.x, p.y, p.z);
  D3DXQUATERNION q;
  if (!normalMode) {
    q = AxisRotation(axis, cur.rotation);
  } else {
    D3DXQUATERNION onto;
    QuaternionRotationBetween(&onto, &kUp, &axis);
    if (cur.rotation == 0.0f) {
      q = onto;
    } else {
      const D3DXQUATERNION spin = AxisRotation(kUp, cur.rotation);
      D3DXQuaternionMultiply(&q, &spin, &onto);
    }
  }
  return *D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, &q, &p);
}

D3DCOLOR ManagerColor(uint32_t managerId, D3DCOLOR c) { return managerId == 3 ? PremultiplyAlpha(c) : c; }

// Behind the camera, or on the eye's plane where nothing can be projected.
bool Unprojectable(const D3DXVECTOR4& clip) { return clip.z < 0.0f || !(clip.w > 0.0f); }
}  // namespace

// ---- triangle ----

CTriangle::CTriangle(const BillboardDesc* desc, double life, uint32_t managerId, bool normalMode,
                     const D3DXVECTOR3* axis)
    : CBillboard(desc, life, managerId), m_normalMode(normalMode), m_axis(axis ? *axis : kUp) {}

uint32_t CTriangle::WriteVertices(void* out) {
  const CD3DXInfo& info = g_D3DXInfo;
  D3DXMATRIX m = LocalMatrix(m_cur, m_normalMode, m_axis);
  D3DXMatrixMultiply(&m, &m, &info.viewProjection);
  D3DXVECTOR4 clip[3];
  for (int i = 0; i < 3; ++i) {
    D3DXVec3Transform(&clip[i], &m_local[i], &m);
    if (Unprojectable(clip[i])) return 0;
  }
  const uint32_t alpha = m_cur.color >> 24;
  auto* v = static_cast<BillboardVertex*>(out);
  for (int i = 0; i < 3; ++i) {
    float sx, sy, sz, rhw;
    info.ToScreen(clip[i], &sx, &sy, &sz, &rhw);
    const D3DCOLOR own = m_colors[i];
    const D3DCOLOR color = ManagerColor(m_managerId, ((own >> 24) * alpha / 255) << 24 | (own & 0x00FFFFFFu));
    const D3DCOLOR specular = info.fog.enabled ? info.fog.ApplyToSpecular(0, clip[i].w) : 0;
    v[i] = BillboardVertex{
        sx, sy, sz, rhw, color, specular, m_cur.left + m_uvOffset[i][0], m_cur.top + m_uvOffset[i][1]};
  }
  v[3] = v[2];
  return 4;
}

bool CTriangle::Draw() {
  BillboardVertex v[4];
  if (WriteVertices(v) == 0) return false;
  return DrawVertices(v, D3DPT_TRIANGLELIST, 1);
}

// ---- primitive ----

CPrimitive::CPrimitive(const BillboardDesc* desc, double life, uint32_t managerId, bool normalMode,
                       const D3DXVECTOR3* axis, bool faceCamera)
    : CBillboard(desc, life, managerId),
      m_axis(axis ? *axis : kUp),
      m_normalMode(normalMode),
      m_faceCamera(faceCamera) {}

uint32_t CPrimitive::WriteVertices(void* out) {
  const float w = m_cur.width, h = m_cur.height, px = m_cur.pivotX, py = m_cur.pivotY;
  const float left = -(1 + px) * w, right = (1 - px) * w, top = (1 + py) * h, bottom = -(1 - py) * h;
  const D3DXVECTOR3 corners[4] = {{left, 0, top}, {right, 0, top}, {left, 0, bottom}, {right, 0, bottom}};
  D3DXMATRIX m;
  if (m_faceCamera) {
    const D3DXVECTOR3 p(m_cur.x, m_cur.y, m_cur.z);
    D3DXVECTOR3 eye(0, 0, 0);
    D3D_GetLookAt(&eye, nullptr, nullptr);
    D3DXVECTOR3 toEye = eye - p, axis = kUp, d;
    D3DXVec3Normalize(&toEye, &toEye);
    if (!IsZero(m_axis)) D3DXVec3Normalize(&axis, &m_axis);
    // An eye on the axis itself leaves any facing as good as another.
    PerpendicularUnitVector(&d, &axis, &toEye);
    // Local z along the axis, the normal (local y) toward the eye and x = y cross z, with the
    // position: what turning +z onto the axis and then +y onto d gives, built as a basis because
    // the second turn is a half turn about an arbitrary axis when the eye is straight behind
    // the quad, which would stand it on its head.
    D3DXVECTOR3 across;
    D3DXVec3Cross(&across, &d, &axis);
    D3DXMatrixIdentity(&m);
    m._11 = across.x, m._12 = across.y, m._13 = across.z;
    m._21 = d.x, m._22 = d.y, m._23 = d.z;
    m._31 = axis.x, m._32 = axis.y, m._33 = axis.z;
    m._41 = p.x, m._42 = p.y, m._43 = p.z;
  } else {
    m = LocalMatrix(m_cur, m_normalMode, m_axis);
  }
  const D3DCOLOR color = ManagerColor(m_managerId, m_cur.color);
  const float us[4] = {m_cur.left, m_cur.right, m_cur.left, m_cur.right};
  const float vs[4] = {m_cur.top, m_cur.top, m_cur.bottom, m_cur.bottom};
  auto* v = static_cast<PrimitiveVertex*>(out);
  for (int i = 0; i < 4; ++i) {
    D3DXVECTOR3 q;
    D3DXVec3TransformCoord(&q, &corners[i], &m);
    v[i] = PrimitiveVertex{q.x, q.y, q.z, color, 0, us[i], vs[i]};
  }
  return 4;
}

bool CPrimitive::Draw() {
  PrimitiveVertex v[4];
  if (WriteVertices(v) == 0) return false;
  return DrawVertices(v, D3DPT_TRIANGLESTRIP, 2);
}

// ---- screen billboard ----

uint32_t CScreenBillboard::WriteVertices(void* out) {
  float sx = m_cur.x, sy = m_cur.y, sz = m_cur.z;
  if (m_project) {
    const D3DXVECTOR3 p(m_cur.x, m_cur.y, m_cur.z);
    D3DXVECTOR4 c;
    D3DXVec3Transform(&c, &p, &g_D3DXInfo.viewProjection);
    if (Unprojectable(c)) return 0;
    float rhw;
    g_D3DXInfo.ToScreen(c, &sx, &sy, &sz, &rhw);
  }
  return WriteQuad(out, sx, sy, sz, 1.0f, m_cur.width, m_cur.height, ManagerColor(m_managerId, m_cur.color),
                   0);
}

// ---- clones ----

namespace {
// Makes the copy its own: not registered, at the age, with the named texture in place of the
// prototype's (the copy constructor took a reference on that one).
template <class T>
T* FinishClone(T* c, double age, const char* textureName) {
  if (!c) {
    LogPrintf("CloneBillboard: out of memory");
    return nullptr;
  }
  c->m_flags &= ~CBillboard::kRegistered;
  if (textureName) {
    D3DTexture* t = nullptr;
    LoadEffectTexture(&t, textureName, 0, 0, 0, D3DPOOL_MANAGED, 1);
    c->SetTexture(t);
    if (t) t->Release();  // the clone holds its own reference now
  }
  c->m_age = age;
  return c;
}
}  // namespace

CBillboard* CloneBillboard(const CBillboard* prototype, double age, const char* textureName) {
  if (!prototype) return nullptr;
  return FinishClone(new (std::nothrow) CBillboard(*prototype), age, textureName);
}

CPrimitive* ClonePrimitive(const CPrimitive* prototype, double age, const char* textureName) {
  if (!prototype) return nullptr;
  return FinishClone(new (std::nothrow) CPrimitive(*prototype), age, textureName);
}

// ---- emitters ----

void EmitTiming::Set(const char* owner, double newInterval, double newChildLife) {
  interval = newInterval;
  childLife = newChildLife;
  if (!(interval >= 0.0) || std::isinf(interval)) {
    LogPrintf("%s: emit interval %g cannot be kept, the emitter will not emit", owner, interval);
    interval = 0.0;
  } else if (interval == 0.0) {
    LogPrintf("%s: emit interval 0, the emitter will not emit", owner);
  }
  if (!(childLife > 0.0))
    LogPrintf("%s: child life %g, children end before they are drawn", owner, childLife);
}

bool EmitTiming::Crossed(double age, double dt) const {
  // A bad interval written past Set still never emits.
  if (!(interval > 0.0) || std::isinf(interval)) return false;
  const double n = std::trunc(age / interval) - std::trunc((age - dt) / interval);
  return n != 0.0 && !std::isnan(n);
}

namespace {
// A clone of the emitter that lives the child life and is left to its batch manager.
template <class T>
T* CloneChild(T* emitter, double childLife, T* (*clone)(const T*, double, const char*)) {
  const double life = emitter->m_life;
  emitter->m_life = childLife;
  T* c = clone(emitter, 0.0, nullptr);
  emitter->m_life = life;
  if (c) c->m_flags &= ~CBillboard::kOwned;
  return c;
}
}  // namespace

CBillboardEmitter::CBillboardEmitter(const BillboardDesc* desc, double life, uint32_t managerId,
                                     double interval, double childLife)
    : CBillboard(desc, life, managerId) {
  m_emit.Set("CBillboardEmitter", interval, childLife);
}

bool CBillboardEmitter::Update(double dt) {
  if (!CBillboard::Update(dt)) return false;
  return m_emit.Crossed(m_age, dt) ? Emit() : true;
}

bool CBillboardEmitter::Emit() {
  CBillboard* c = CloneChild<CBillboard>(this, m_emit.childLife, &CloneBillboard);
  if (c && AttachToVertexMgr(c, true)) {
    // It stays where it was emitted.
    c->m_cur.x = m_cur.x;
    c->m_cur.y = m_cur.y;
    c->m_cur.z = m_cur.z;
    c->m_position.curve = &CurveNone;
  }
  return true;
}

CPrimitiveEmitter::CPrimitiveEmitter(const BillboardDesc* desc, double life, uint32_t managerId,
                                     bool normalMode, const D3DXVECTOR3* axis, bool faceCamera,
                                     double interval, double childLife)
    : CPrimitive(desc, life, managerId, normalMode, axis, faceCamera) {
  m_emit.Set("CPrimitiveEmitter", interval, childLife);
}

bool CPrimitiveEmitter::Update(double dt) {
  if (!CPrimitive::Update(dt)) return false;
  return m_emit.Crossed(m_age, dt) ? Emit() : true;
}

bool CPrimitiveEmitter::Emit() {
  // The child keeps the copied position and position curve: it replays the emitter's motion.
  if (CPrimitive* c = CloneChild<CPrimitive>(this, m_emit.childLife, &ClonePrimitive))
    AttachToVertexMgr(c, true);
  return true;
}
