/*
 * Animates a textured quad and turns it into four screen-space vertices. Update reads m_age, which
 * it does not advance, and runs the channel curves from m_base into m_cur; WriteVertices then
 * projects m_cur and passes the result to WriteQuad, and Draw submits it through DrawVertices.
 * Curves start again from the base on each update, so no error builds up from frame to frame.
 * Colours travel as packed ARGB and are unpacked to floats only while a colour curve runs. The
 * texture reference is held from SetTexture or a copy until replacement or destruction.
 */
#include "scene3d/Billboard.h"

#include <cmath>

#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "scene3d/D3DXInfo.h"

// ---- colours ----

ColorF& ColorF::operator+=(float s) {
  r += s, g += s, b += s, a += s;
  return *this;
}
ColorF& ColorF::operator-=(float s) {
  r -= s, g -= s, b -= s, a -= s;
  return *this;
}
ColorF& ColorF::operator*=(float s) {
  r *= s, g *= s, b *= s, a *= s;
  return *this;
}
ColorF& ColorF::operator/=(float s) {
  r /= s, g /= s, b /= s, a /= s;
  return *this;
}
ColorF operator+(float s, const ColorF& c) { return ColorF(c) += s; }
ColorF operator-(float s, const ColorF& c) { return ColorF(c) -= s; }
ColorF operator*(float s, const ColorF& c) { return ColorF(c) *= s; }
ColorF operator/(float s, const ColorF& c) { return ColorF(c) /= s; }

namespace {
// The low 8 bits of v x 255 truncated toward zero: values outside 0..1 wrap, as the
// channels are not clamped; what no integer holds (NaN, huge values) gives 0.
uint32_t WrappedByte(float v) {
  // 1.5 gives 382, which wraps to 126; -0.1 gives -25, which wraps to 231.
  const double t = (double)v * 255.0;
  if (!(std::fabs(t) < 9.2e18)) return 0;
  return (uint32_t)((int64_t)t & 0xFF);
}
ColorF ToColorF(D3DCOLOR c) {
  const float k = 1.0f / 255.0f;
  return ColorF{((c >> 16) & 0xFF) * k, ((c >> 8) & 0xFF) * k, (c & 0xFF) * k, (c >> 24) * k};
}
// A null easing is linear.
float Ease(EaseFunc e, double t) { return e ? e(t) : (float)t; }
// age / life; a billboard without a life is at its end.
double Ratio(double age, double life) { return life > 0.0 ? age / life : 1.0; }
}  // namespace

D3DCOLOR ColorToD3DCOLOR(const ColorF* c) {
  return (WrappedByte(c->a) << 24) | (WrappedByte(c->r) << 16) | (WrappedByte(c->g) << 8) | WrappedByte(c->b);
}

D3DCOLOR PremultiplyAlpha(D3DCOLOR c) {
  const uint32_t a = c >> 24;
  // Division truncates: 0x80FF8040 has alpha 128, so red 255 becomes 128, green 128 becomes 64 and
  // blue 64 becomes 32, giving 0x80804020.
  const uint32_t r = ((c >> 16) & 0xFF) * a / 255, g = ((c >> 8) & 0xFF) * a / 255, b = (c & 0xFF) * a / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// ---- curves ----

float* CurveNone(float* out, const float*, double, double, EaseFunc, const float*, const float*) {
  return out;
}

float CurveLinear(double t) { return (float)t; }

// With from 0.2 and to 0.8, r = 0.1 eases 0.5 on the way in and r = 0.9 eases 0.5 on the way out.
// The hold uses the easing's value at 1, so an easing that does not end at 1 scales the plateau
// too.
float* CurveFadeInOut(float* out, const float* base, double age, double life, EaseFunc ease,
                      const float* from, const float* to) {
  const double r = Ratio(age, life);
  const float a = from[0], b = to[0];
  float e;
  // A start of 0 or less skips the fade-in, which also keeps the division away from zero.
  if (a > 0.0f && r < a) e = Ease(ease, (float)r / a);
  else if (r < b) e = Ease(ease, 1.0);
  else if (b < 1.0f) e = Ease(ease, (1.0 - r) / (1.0 - b));
  else e = Ease(ease, 0.0);  // a fade-out ending at the life's end has nothing left to show
  out[0] = e * base[0];
  return out;
}

float* CurveAccelerate(float* out, const float* base, double age, double, EaseFunc ease, const float* from,
                       const float* to) {
  // The easing gets the age itself, not its share of the life, so motion does not stretch with a
  // longer life. Base 0, from 2, to 4 at t = 3 gives 0 + 6 + 18 = 24.
  const float t = Ease(ease, age);
  for (int i = 0; i < 3; ++i) out[i] = base[i] + from[i] * t + to[i] * t * t * 0.5f;
  return out;
}

float* CurveMoveTo(float* out, const float* base, double age, double life, EaseFunc ease, const float* from,
                   const float*) {
  const float e = Ease(ease, Ratio(age, life));
  for (int i = 0; i < 3; ++i) out[i] = base[i] + e * (from[i] - base[i]);
  return out;
}

float* CurveMoveToWobble(float* out, const float* base, double age, double life, EaseFunc ease,
                         const float* from, const float* to) {
  const float e = Ease(ease, Ratio(age, life));
  // The phase follows the raw age while the travel follows the eased ratio. At age 0 the cosine is
  // 1, so the path starts a full amplitude away from the base along the heading.
  const float p = to[0] * (float)age, amplitude = to[1], heading = to[2];
  out[0] = base[0] + e * (from[0] - base[0]) + amplitude * std::cos(heading) * std::cos(p);
  out[1] = base[1] + e * (from[1] - base[1]) + amplitude * std::sin(p);
  out[2] = base[2] + e * (from[2] - base[2]) + amplitude * std::sin(heading) * std::cos(p);
  return out;
}

// ---- billboard ----

CBillboard::CBillboard(const BillboardDesc* desc, double life, uint32_t managerId)
    : m_managerId(managerId),
      m_base(*desc),
      m_life(life),
      m_baseAlpha((desc->color >> 24) / 255.0f),
      m_cur(*desc) {}

// The assignment releases the old texture, so this relies on m_texture's null default initializer.
CBillboard::CBillboard(const CBillboard& o) { *this = o; }

CBillboard& CBillboard::operator=(const CBillboard& o) {
  if (this == &o) return *this;
  // Taking the new reference before dropping the old keeps a texture alive that both objects
  // share. The members below are copied by hand, so a new one must be added here; the handle and
  // kRegistered come along too, and FinishClone clears that flag.
  if (o.m_texture) o.m_texture->AddRef();
  if (m_texture) m_texture->Release();
  m_handle = o.m_handle;
  m_managerId = o.m_managerId;
  m_base = o.m_base;
  m_life = o.m_life;
  m_baseAlpha = o.m_baseAlpha;
  m_flags = o.m_flags;
  m_updateMask = o.m_updateMask;
  m_drawMask = o.m_drawMask;
  m_age = o.m_age;
  m_texture = o.m_texture;
  m_depthTest = o.m_depthTest;
  m_cur = o.m_cur;
  m_position = o.m_position;
  m_size = o.m_size;
  m_pivot = o.m_pivot;
  m_rotation = o.m_rotation;
  m_color = o.m_color;
  m_alpha = o.m_alpha;
  m_texRect = o.m_texRect;
  return *this;
}

CBillboard::~CBillboard() {
  if (m_texture) m_texture->Release();
}

void CBillboard::SetTexture(D3DTexture* texture) {
  // AddRef comes first so that setting the texture already held cannot free it.
  if (texture) texture->AddRef();
  if (m_texture) m_texture->Release();
  m_texture = texture;
}

// Changes the base only: m_cur follows when a curve next writes it, and a channel on CurveNone
// keeps its current value. The setters below write both.
void CBillboard::SetDesc(const BillboardDesc* desc) {
  m_base = *desc;
  m_baseAlpha = (desc->color >> 24) / 255.0f;
}
void CBillboard::SetPosition(float x, float y, float z) {
  m_base.x = m_cur.x = x;
  m_base.y = m_cur.y = y;
  m_base.z = m_cur.z = z;
}
void CBillboard::SetSize(float w, float h) {
  m_base.width = m_cur.width = w;
  m_base.height = m_cur.height = h;
}
void CBillboard::SetPivot(float x, float y) {
  m_base.pivotX = m_cur.pivotX = x;
  m_base.pivotY = m_cur.pivotY = y;
}
void CBillboard::SetRotation(float r) { m_base.rotation = m_cur.rotation = r; }
void CBillboard::SetTexRect(float l, float t, float r, float b) {
  m_base.left = m_cur.left = l;
  m_base.top = m_cur.top = t;
  m_base.right = m_cur.right = r;
  m_base.bottom = m_cur.bottom = b;
}
void CBillboard::SetColor(D3DCOLOR c) {
  m_base.color = m_cur.color = c;
  m_baseAlpha = (c >> 24) / 255.0f;
}

bool CBillboard::Update(double) {
  if (m_age >= m_life) return false;
  const double age = m_age, life = m_life;
  // Curves see a run of floats from the first field on, so the field order in BillboardDesc
  // matters.
  m_position.curve(&m_cur.x, &m_base.x, age, life, m_position.ease, m_position.from, m_position.to);
  m_size.curve(&m_cur.width, &m_base.width, age, life, m_size.ease, m_size.from, m_size.to);
  m_pivot.curve(&m_cur.pivotX, &m_base.pivotX, age, life, m_pivot.ease, m_pivot.from, m_pivot.to);
  m_rotation.curve(&m_cur.rotation, &m_base.rotation, age, life, m_rotation.ease, m_rotation.from,
                   m_rotation.to);
  // Skipped for CurveNone, since packing the untouched base would overwrite the current colour.
  if (m_color.curve != &CurveNone) {
    const ColorF base = ToColorF(m_base.color);
    ColorF out = base;
    m_color.curve(&out.r, &base.r, age, life, m_color.ease, m_color.from, m_color.to);
    m_cur.color = ColorToD3DCOLOR(&out);
  }
  // Runs after the colour channel, so its alpha replaces the one that channel wrote.
  if (m_alpha.curve != &CurveNone) {
    float alpha = m_baseAlpha;
    m_alpha.curve(&alpha, &m_baseAlpha, age, life, m_alpha.ease, m_alpha.from, m_alpha.to);
    m_cur.color = (WrappedByte(alpha) << 24) | (m_cur.color & 0x00FFFFFFu);
  }
  m_texRect.curve(&m_cur.left, &m_base.left, age, life, m_texRect.ease, m_texRect.from, m_texRect.to);
  return true;
}

uint32_t CBillboard::WriteVertices(void* out) {
  const CD3DXInfo& info = g_D3DXInfo;
  D3DXVECTOR3 p(m_cur.x, m_cur.y, m_cur.z);
  D3DXVECTOR4 c;
  D3DXVec3Transform(&c, &p, &info.viewProjection);
  // Behind the camera, or on the eye's plane where nothing can be projected.
  if (c.z < 0.0f || !(c.w > 0.0f)) return 0;
  const D3DCOLOR color = m_managerId == 3 ? PremultiplyAlpha(m_cur.color) : m_cur.color;
  // Pre-transformed vertices bypass the device's vertex fog, so the factor is worked out here from
  // clip w.
  const D3DCOLOR specular = info.fog.enabled ? info.fog.ApplyToSpecular(0, c.w) : 0;
  float sx, sy, sz, rhw;
  info.ToScreen(c, &sx, &sy, &sz, &rhw);
  // Needs the rhw that ToScreen has just filled in; it shrinks the quad with distance.
  const float hw = m_cur.width * info.projectedScale * rhw, hh = m_cur.height * info.projectedScale * rhw;
  return WriteQuad(out, sx, sy, sz, rhw, hw, hh, color, specular);
}

uint32_t CBillboard::WriteQuad(void* out, float sx, float sy, float sz, float rhw, float hw, float hh,
                               D3DCOLOR color, D3DCOLOR specular) const {
  const float px = m_cur.pivotX, py = m_cur.pivotY;
  // With hw 10 a pivot of 0 spans -10 to 10, and a pivot of 0.5 spans -15 to 5.
  float ox[4] = {-(1 + px) * hw, (1 - px) * hw, -(1 + px) * hw, (1 - px) * hw};
  float oy[4] = {-(1 + py) * hh, -(1 + py) * hh, (1 - py) * hh, (1 - py) * hh};
  // The pivot is already in the offsets, so the quad turns about the screen point, not its own
  // centre.
  if (m_cur.rotation != 0.0f) {
    const float cs = std::cos(m_cur.rotation), sn = std::sin(m_cur.rotation);
    for (int i = 0; i < 4; ++i) {
      const float x = ox[i], y = oy[i];
      ox[i] = x * cs - y * sn;
      oy[i] = x * sn + y * cs;
    }
  }
  const float us[4] = {m_cur.left, m_cur.right, m_cur.left, m_cur.right};
  const float vs[4] = {m_cur.top, m_cur.top, m_cur.bottom, m_cur.bottom};
  auto* v = static_cast<BillboardVertex*>(out);
  for (int i = 0; i < 4; ++i)
    v[i] = BillboardVertex{sx + ox[i], sy + oy[i], sz, rhw, color, specular, us[i], vs[i]};
  return 4;
}

// The buffer fits BillboardVertex only; a class with another vertex format needs its own Draw, as
// CPrimitive has.
bool CBillboard::Draw() {
  BillboardVertex v[4];
  if (WriteVertices(v) == 0) return false;
  return DrawVertices(v, D3DPT_TRIANGLESTRIP, 2);
}

bool CBillboard::DrawVertices(const void* vertices, D3DPRIMITIVETYPE type, UINT primitives) const {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return false;
  IDirect3DDevice9* d = g_pD3DApp->pDevice;
  // Format and stride come from virtual functions, which must both describe the layout of the
  // vertices passed in.
  d->SetFVF(GetFVF());
  D3D_SetTexture(0, m_texture);
  d->DrawPrimitiveUP(type, primitives, vertices, GetVertexSize());
  return true;
}
