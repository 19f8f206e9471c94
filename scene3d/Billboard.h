// The particle primitive: a textured quad that always faces the screen, projected on the
// processor into four pre-transformed vertices. Every value has a base and a current value
// and an animation channel whose curve writes the current value from the age and life.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

class D3DTexture;

struct BillboardDesc {
  float x, y, z;                   // world position
  float width, height;             // half extents in world units
  float pivotX, pivotY;            // 0,0 centred; -1,-1 the position is the top-left corner
  float rotation;                  // radians in the screen plane
  D3DCOLOR color;                  // ARGB
  float left, top, right, bottom;  // texture rectangle
};

struct ColorF {
  float r, g, b, a;
  ColorF& operator+=(float s);
  ColorF& operator-=(float s);
  ColorF& operator*=(float s);
  ColorF& operator/=(float s);
};
ColorF operator+(float s, const ColorF& c);
ColorF operator-(float s, const ColorF& c);  // the colour minus s
ColorF operator*(float s, const ColorF& c);
ColorF operator/(float s, const ColorF& c);  // the colour divided by s

using EaseFunc = float (*)(double);
// (out, base, age, life, easing, from, to) -> out; every value is a run of floats of the
// channel's size.
using CurveFunc = float* (*)(float* out, const float* base, double age, double life, EaseFunc ease,
                             const float* from, const float* to);

// Writes nothing: the current value keeps what it holds.
float* CurveNone(float* out, const float*, double, double, EaseFunc, const float*, const float*);
// The identity easing.
float CurveLinear(double t);
// One float: fades in over r < from, holds, fades out from r >= to (r = age / life).
float* CurveFadeInOut(float* out, const float* base, double age, double life, EaseFunc ease,
                      const float* from, const float* to);
// Three floats: base + from t + to t^2 / 2 with t = easing(age).
float* CurveAccelerate(float* out, const float* base, double age, double life, EaseFunc ease,
                       const float* from, const float* to);
// Three floats: from base toward `from` by easing(r).
float* CurveMoveTo(float* out, const float* base, double age, double life, EaseFunc ease, const float* from,
                   const float* to);
// Three floats: as CurveMoveTo, swaying with to = (omega, amplitude, heading).
float* CurveMoveToWobble(float* out, const float* base, double age, double life, EaseFunc ease,
                         const float* from, const float* to);

D3DCOLOR ColorToD3DCOLOR(const ColorF* c);
D3DCOLOR PremultiplyAlpha(D3DCOLOR c);

// FVF 0x1C4: XYZRHW, diffuse, specular (its alpha carries the fog factor), one texture pair.
struct BillboardVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse, specular;
  float u, v;
};
static_assert(sizeof(BillboardVertex) == 32);

template <int N>
struct BillboardChannel {
  CurveFunc curve = &CurveNone;
  EaseFunc ease = nullptr;
  float from[N] = {};
  float to[N] = {};
};

class CBillboard {
 public:
  enum : uint32_t { kRegistered = 1, kStarted = 2, kOwned = 4 };
  static constexpr uint32_t kFvf = 0x1C4;

  CBillboard(const BillboardDesc* desc, double life, uint32_t managerId);
  // Copies share the texture; each copy holds its own reference.
  CBillboard(const CBillboard& o);
  CBillboard& operator=(const CBillboard& o);
  virtual ~CBillboard();

  virtual bool Update(double dt);
  virtual bool Draw();
  // Four vertices (top-left, top-right, bottom-left, bottom-right), or 0 behind the camera.
  virtual uint32_t WriteVertices(void* out);
  virtual uint32_t GetFVF() const { return kFvf; }
  virtual uint32_t GetVertexSize() const { return sizeof(BillboardVertex); }

  void SetDesc(const BillboardDesc* desc);
  void SetPosition(float x, float y, float z);
  void SetSize(float w, float h);
  void SetPivot(float x, float y);
  void SetRotation(float r);
  void SetTexRect(float l, float t, float r, float b);
  void SetColor(D3DCOLOR c);
  void SetLife(double life) { m_life = life; }
  // Takes one reference on the texture (null clears it).
  void SetTexture(D3DTexture* texture);

  // The vertex batch manager's registration (VertexMgr.cpp).
  void SetHandle(uint32_t handle) {
    m_handle = handle;
    m_flags |= kRegistered;
  }
  uint32_t TakeHandle() {
    m_flags &= ~kRegistered;
    return m_handle;
  }
  CBillboard* Attach(bool lowest);
  void Unregister();

  // The four vertices of a quad of half extents hw, hh (pixels) around the screen point,
  // placed by the pivot, turned by the rotation, with the texture rectangle's corners.
  uint32_t WriteQuad(void* out, float sx, float sy, float sz, float rhw, float hw, float hh, D3DCOLOR color,
                     D3DCOLOR specular) const;
  // One DrawPrimitiveUP of the vertices in this billboard's format and texture; false
  // without a device.
  bool DrawVertices(const void* vertices, D3DPRIMITIVETYPE type, UINT primitives) const;

  uint32_t m_handle = 0xFFFFFFFFu;
  uint32_t m_managerId;
  BillboardDesc m_base;
  double m_life;
  float m_baseAlpha;
  uint32_t m_flags = 0;
  uint32_t m_updateMask = 1, m_drawMask = 1;
  double m_age = 0.0;
  D3DTexture* m_texture = nullptr;
  uint8_t m_depthTest = 1;
  BillboardDesc m_cur;
  BillboardChannel<3> m_position;
  BillboardChannel<2> m_size;
  BillboardChannel<2> m_pivot;
  BillboardChannel<1> m_rotation;
  BillboardChannel<4> m_color;
  BillboardChannel<1> m_alpha;
  BillboardChannel<4> m_texRect;
};
