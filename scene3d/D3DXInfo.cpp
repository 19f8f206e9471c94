/*
 * Gathers what effects need to build vertices for one frame: fog settings, viewport mapping,
 * camera vectors and the view-projection matrix, plus an optional copy of the render target. Begin
 * takes the snapshot and opens the frame, and CopyTarget works only between Begin and End, at most
 * once per Begin. The target texture is shared by reference count, with GetTarget and
 * ReleaseTarget as the matching pair. The surface copies try the device's own stretch first and
 * fall back to simpler means. The projection helpers read the application's matrices directly, so
 * they do not depend on Begin.
 */
#include "scene3d/D3DXInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/ScreenMode.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"

CD3DXInfo g_D3DXInfo;
CD3DXInfo* g_pD3DXInfo = nullptr;

namespace {
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// Direct3D passes the float fog states as raw DWORD bits. They are copied byte for byte, since a
// numeric cast would change the value.
float FloatOf(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
}  // namespace

// ---- fog ----

bool CFogState::Capture() {
  // Cleared first, so that each early return below leaves fog reported as off.
  enabled = false;
  mode = 0;
  IDirect3DDevice9* d = Device();
  if (!d) return false;
  DWORD v = 0;
  if (FAILED(d->GetRenderState(D3DRS_FOGENABLE, &v)) || v == 0) return false;
  DWORD range = 0;
  if (FAILED(d->GetRenderState(D3DRS_RANGEFOGENABLE, &range))) return false;
  // Range fog is computed per vertex, so its mode is in the vertex state; otherwise the table
  // state is read.
  modeState = range == 1 ? D3DRS_FOGVERTEXMODE : D3DRS_FOGTABLEMODE;
  if (FAILED(d->GetRenderState(modeState, &mode))) return false;
  if (mode == D3DFOG_EXP || mode == D3DFOG_EXP2) {
    if (FAILED(d->GetRenderState(D3DRS_FOGDENSITY, &v))) return false;
    densityOrStart = FloatOf(v);
  } else if (mode == D3DFOG_LINEAR) {
    DWORD e = 0;
    if (FAILED(d->GetRenderState(D3DRS_FOGSTART, &v)) || FAILED(d->GetRenderState(D3DRS_FOGEND, &e)))
      return false;
    densityOrStart = FloatOf(v);
    end = FloatOf(e);
  }
  if (FAILED(d->GetRenderState(D3DRS_FOGCOLOR, &v))) return false;
  color = v;
  enabled = true;
  return true;
}

// The factor is 1 for no fog and 0 for full fog. In linear mode with start 10 and end 30, depth 15
// gives (30 - 15) / 20 = 0.75, stored as alpha 191 (0.75 * 255, truncated).
DWORD CFogState::ApplyToSpecular(DWORD specular, float depth) const {
  const float e = 2.7182819843292236f;
  float f;
  switch (mode) {
    case D3DFOG_EXP: f = 1.0f / std::pow(e, densityOrStart * depth); break;
    case D3DFOG_EXP2: f = 1.0f / std::pow(e, std::pow(densityOrStart * depth, 2.0f)); break;
    case D3DFOG_LINEAR:
      // A range of no length is a hard edge at the start, not a division by zero.
      if (end == densityOrStart) f = depth <= densityOrStart ? 1.0f : 0.0f;
      else f = (end - depth) / (end - densityOrStart);
      break;
    default: return specular;
  }
  if (!(f > 0.0f)) f = 0.0f;  // NaN from an overflowing exponent counts as full fog
  if (f > 1.0f) f = 1.0f;
  return ((DWORD)(f * 255.0f) << 24) | (specular & 0x00FFFFFFu);
}

// ---- frame context ----

CD3DXInfo::CD3DXInfo() { g_pD3DXInfo = this; }
CD3DXInfo::~CD3DXInfo() { g_pD3DXInfo = nullptr; }

// Calling it again without End is allowed: the snapshot is retaken, and clearing targetCopied lets
// CopyTarget copy once more.
bool CD3DXInfo::Begin() {
  fog.Capture();
  if (g_pD3DApp) {
    const D3DVIEWPORT9& v = g_pD3DApp->viewport;
    halfWidth = (float)v.Width * 0.5f;
    halfHeight = (float)v.Height * 0.5f;
    // The + 1 moves clip space's -1..1 to 0..2, and X / halfWidth adds the viewport's origin. With
    // X 100 and Width 800 the ratio is 1.25, so the clip centre lands at 1.25 * 400 = 500, the
    // middle of 100..900.
    xOffsetRatio = halfWidth != 0.0f ? (float)v.X / halfWidth + 1.0f : 1.0f;
    yOffsetRatio = halfHeight != 0.0f ? (float)v.Y / halfHeight + 1.0f : 1.0f;
  }
  UpdateCamera();
  begun = true;
  targetCopied = false;
  return true;
}

bool CD3DXInfo::End() {
  if (!begun) return false;
  begun = false;
  targetCopied = false;
  return true;
}

// Yaw is 0 when looking along +z and grows towards +x; pitch is positive when looking down,
// because dir.y is negated.
void CD3DXInfo::UpdateCamera() {
  if (!g_pD3DApp) return;
  const D3DApplication& app = *g_pD3DApp;
  D3DXVECTOR3 dir = app.at - app.eye;
  distance = std::sqrt(D3DXVec3Dot(&dir, &dir));
  roll = 0;
  if (distance > 0.0f) {
    yaw = std::atan2(dir.x, dir.z);
    // Rounding can push the quotient just past 1, where asin would return NaN.
    pitch = std::asin(std::clamp(-dir.y / distance, -1.0f, 1.0f));
    direction = dir * (1.0f / distance);
  } else {
    // Eye on the look-at point: no direction to speak of; look along +z.
    yaw = pitch = 0;
    direction = D3DXVECTOR3(0, 0, 1);
  }
  const D3DXVECTOR3& u = app.up;
  const D3DXVECTOR3& d = direction;
  side = D3DXVECTOR3(u.y * d.z - u.z * d.y, u.z * d.x - u.x * d.z, u.x * d.y - u.y * d.x);
  projectedScale = GetProjectedScale(nullptr, nullptr);
  D3DXMatrixMultiply(&viewProjection, &app.matView, &app.matProjection);
}

bool CD3DXInfo::CopyTarget() {
  if (!begun) return false;
  // The flag is set before the copy is tried, so further calls in the same frame return here
  // whatever the first copy's result was.
  if (targetCopied) return true;
  if (!target) return false;
  targetCopied = true;
  return StretchCopySurface(nullptr, nullptr, target, nullptr, D3DTEXF_NONE);
}

// The target member holds no reference of its own: the first caller receives the reference made by
// creation, later callers an added one. Each caller must give its own back through ReleaseTarget.
D3DTexture* CD3DXInfo::GetTarget() {
  if (target) {
    target->AddRef();
    return target;
  }
  IDirect3DDevice9* d = Device();
  if (!d) return nullptr;
  IDirect3DSurface9* rt = nullptr;
  if (FAILED(d->GetRenderTarget(0, &rt)) || !rt) return nullptr;
  D3DSURFACE_DESC desc{};
  HRESULT hr = rt->GetDesc(&desc);
  rt->Release();
  if (FAILED(hr)) return nullptr;
  D3DTexture* t = nullptr;
  // Render-target usage is required because StretchCopySurface binds this texture as the device's
  // target, and Direct3D 9 permits that usage only in the default pool.
  if (FAILED(D3D_CreateTexture(&t, desc.Width, desc.Height, D3DUSAGE_RENDERTARGET,
                               g_pD3DApp->presentParams.BackBufferFormat, D3DPOOL_DEFAULT)) ||
      !t) {
    LogPrintf("CD3DXInfo::GetTarget: CreateTexture: error");
    return nullptr;
  }
  t->SetName("EffectRnderTarget");
  t->imageWidth = (uint32_t)g_ScreenWidth;
  t->imageHeight = (uint32_t)g_ScreenHeight;
  target = t;
  // Within a frame this fills the new texture at once. Outside Begin and End it does nothing, and
  // the texture waits for a later CopyTarget.
  CopyTarget();
  return t;
}

void CD3DXInfo::ReleaseTarget(D3DTexture* texture) {
  if (!texture || texture != target) return;
  // When the last reference goes, the pointer must be cleared too, so that the next GetTarget
  // makes a new texture instead of using a destroyed one.
  if (target->Release() == 0) target = nullptr;
}

void CD3DXInfo::ReleaseTarget() {
  while (target && target->Release() != 0) {
  }
  target = nullptr;
}

// Clip y points up and screen y down, hence the subtraction. With yOffsetRatio 1 and halfHeight
// 300, y/w of 1 maps to 0 and -1 maps to 600.
void CD3DXInfo::ToScreen(const D3DXVECTOR4& c, float* sx, float* sy, float* sz, float* rhw) const {
  *rhw = 1.0f / c.w;
  *sx = (c.x * *rhw + xOffsetRatio) * halfWidth;
  *sy = (yOffsetRatio - c.y * *rhw) * halfHeight;
  *sz = c.z * *rhw;
}

int GetScreenWidth() { return g_ScreenWidth; }
int GetScreenHeight() { return g_ScreenHeight; }

// ---- surface copies ----

namespace {
// Level 0 of the texture, or the render target (one reference either way).
IDirect3DSurface9* SurfaceOf(D3DTexture* texture, IDirect3DSurface9* renderTarget) {
  if (!texture) {
    renderTarget->AddRef();
    return renderTarget;
  }
  IDirect3DSurface9* s = nullptr;
  if (!texture->pTexture || FAILED(texture->pTexture->GetSurfaceLevel(0, &s))) return nullptr;
  return s;
}

RECT WholeRect(const D3DSURFACE_DESC& d) { return RECT{0, 0, (int32_t)d.Width, (int32_t)d.Height}; }
}  // namespace

bool StretchCopySurface(D3DTexture* source, const RECT* sourceRect, D3DTexture* dest, const RECT* destRect,
                        D3DTEXTUREFILTERTYPE filter) {
  IDirect3DDevice9* d = Device();
  if (!d) return false;
  IDirect3DSurface9* saved = nullptr;
  if (FAILED(d->GetRenderTarget(0, &saved)) || !saved) return false;
  IDirect3DSurface9* src = SurfaceOf(source, saved);
  // Skipped when the source failed, so no reference is taken that would then go unused.
  IDirect3DSurface9* dst = src ? SurfaceOf(dest, saved) : nullptr;
  bool copied = false;
  if (src && dst) {
    // Changing the render target resets the viewport: the one in use comes back with it.
    D3DVIEWPORT9 viewport{};
    const bool haveViewport = SUCCEEDED(d->GetViewport(&viewport));
    if (SUCCEEDED(d->SetRenderTarget(0, dst))) {
      copied = SUCCEEDED(d->StretchRect(src, sourceRect, dst, destRect, filter));
      // The fallback does not scale: only the top-left corner of destRect is passed on, and the
      // size comes from the source rectangle.
      if (!copied) {
        POINT at{destRect ? destRect->left : 0, destRect ? destRect->top : 0};
        copied = DXBitBlt(dst, &at, src, sourceRect);
      }
      d->SetRenderTarget(0, saved);
      if (haveViewport) d->SetViewport(&viewport);
    }
  }
  // GetRenderTarget and SurfaceOf each handed over one reference, so all three are released
  // separately even when two of them are the same surface.
  if (dst) dst->Release();
  if (src) src->Release();
  saved->Release();
  return copied;
}

bool ClipBltRects(const D3DSURFACE_DESC& dest, int* x, int* y, RECT* rect, const RECT* requested) {
  const int w = (int)dest.Width, h = (int)dest.Height;
  // If a request starting at -10 was cut to start at 0, x moves right by 10, which keeps the
  // remaining pixels where they would have landed.
  if (requested) {
    *x += rect->left - requested->left;
    *y += rect->top - requested->top;
    if (*x >= w || *y >= h) return false;
  }
  if (*x < 0) {
    rect->left -= *x;
    *x = 0;
  }
  if (*y < 0) {
    rect->top -= *y;
    *y = 0;
  }
  // At x 600 in a destination 640 wide, a rectangle 0..100 is cut to 0..40. A position past the
  // edge yields a right side below the left, which the final test rejects.
  if (*x + (rect->right - rect->left) > w) rect->right = w - *x + rect->left;
  if (*y + (rect->bottom - rect->top) > h) rect->bottom = h - *y + rect->top;
  return rect->right > rect->left && rect->bottom > rect->top;
}

bool DXBitBlt(IDirect3DSurface9* dest, const POINT* destPoint, IDirect3DSurface9* source,
              const RECT* sourceRect) {
  if (!dest || !source) return false;
  D3DSURFACE_DESC sd{}, dd{};
  if (FAILED(source->GetDesc(&sd))) return false;
  RECT r = WholeRect(sd);
  if (sourceRect) {
    r.left = std::max(r.left, sourceRect->left);
    r.top = std::max(r.top, sourceRect->top);
    r.right = std::min(r.right, sourceRect->right);
    r.bottom = std::min(r.bottom, sourceRect->bottom);
    // A rectangle wholly outside the source leaves nothing to copy, which counts as success.
    if (r.right <= r.left || r.bottom <= r.top) return true;
  }
  if (FAILED(dest->GetDesc(&dd))) return false;
  int x = destPoint ? destPoint->x : 0, y = destPoint ? destPoint->y : 0;
  if (!ClipBltRects(dd, &x, &y, &r, sourceRect)) return true;
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The framebuffer blit first; surfaces it cannot take (locked or CPU-only ones) are copied
  // row by row, which needs one format on both sides.
  IDirect3DDevice9* dev = Device();
  RECT dr{x, y, x + w, y + h};
  if (dev && source != dest && SUCCEEDED(dev->StretchRect(source, &r, dest, &dr, D3DTEXF_NONE))) return true;
  D3DLOCKED_RECT dl{}, sl{};
  if (FAILED(dest->LockRect(&dl, &dr, 0))) {
    LogPrintf("DXBitBlt: error 1");
    return false;
  }
  // The destination is already locked here, so a failure must unlock it before returning.
  if (FAILED(source->LockRect(&sl, &r, D3DLOCK_READONLY))) {
    LogPrintf("DXBitBlt: error 2");
    dest->UnlockRect();
    return false;
  }
  bool ok = sd.Format == dd.Format;
  if (ok) {
    uint32_t bits = 0;
    D3D_GetFormatName(sd.Format, &bits);
    // A format whose reported size is under 8 bits per pixel gives a row of 0 bytes and is refused
    // below.
    const size_t rowBytes = (size_t)w * (bits / 8);
    ok = rowBytes > 0;
    // Each surface advances by its own pitch, which may be larger than the bytes copied per row.
    for (int row = 0; ok && row < h; ++row)
      std::memmove(static_cast<uint8_t*>(dl.pBits) + (size_t)row * dl.Pitch,
                   static_cast<const uint8_t*>(sl.pBits) + (size_t)row * sl.Pitch, rowBytes);
  }
  if (!ok) LogPrintf("DXBitBlt: error 3");
  source->UnlockRect();
  dest->UnlockRect();
  return ok;
}

// ---- projection ----

float GetProjectedScale(const D3DXMATRIX* projection, const D3DVIEWPORT9* viewport) {
  if (!g_pD3DApp && (!projection || !viewport)) return 0.0f;
  const D3DXMATRIX& P = projection ? *projection : g_pD3DApp->matProjection;
  const D3DVIEWPORT9& v = viewport ? *viewport : g_pD3DApp->viewport;
  const float half = (float)v.Width * 0.5f;
  // An orthographic projection (no w from z) scales every depth alike.
  if (P._34 == 0.0f) return half * P._11;
  // Projects x for the point (1, 1, 1 / _34, 1) and divides by its w. For a plain perspective
  // matrix this reduces to _11: a width of 800 and _11 of 1.5 give 600 pixels per unit.
  const float a = P._31 / P._34 + P._11 + P._21 + P._41;
  const float b = P._34 / P._34 + P._14 + P._24 + P._44;
  return b != 0.0f ? half * (a / b) : 0.0f;
}

// Multiplies the view-space point by the projection's fourth column alone. That is the view z for
// a usual left-handed perspective matrix and 1 for an orthographic one.
float GetViewDepth(const D3DXVECTOR3* point) {
  if (!g_pD3DApp || !point) return 0.0f;
  D3DXVECTOR4 v;
  D3DXVec3Transform(&v, point, &g_pD3DApp->matView);
  const D3DXMATRIX& P = g_pD3DApp->matProjection;
  return v.x * P._14 + v.y * P._24 + v.z * P._34 + P._44;
}

float GetInvViewDepth(const D3DXVECTOR3* point) {
  const float d = GetViewDepth(point);
  return d != 0.0f ? 1.0f / d : 0.0f;
}

float ViewDepthToZ(float depth) {
  if (!g_pD3DApp) return 0.0f;
  const D3DXMATRIX& P = g_pD3DApp->matProjection;
  if (P._34 == 0.0f) return depth * P._33 + P._43;  // orthographic: w is 1
  if (depth == 0.0f) return 0.0f;
  // With near 1, far 101 and _34 of 1, _33 is 1.01 and _43 is -1.01, so depth 1 gives 0 and depth
  // 101 gives 1.
  return (depth * P._33 + P._43) / (depth * P._34);
}
