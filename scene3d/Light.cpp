/*
 * Keeps a Direct3D light in step with the device and works out its strength at a point. Apply
 * claims a free device index on its first call and reuses it afterwards, until Disable or a
 * failure gives it up. The attenuation and spot factor come from the light's own fields, without
 * asking the device.
 */
#include "scene3d/Light.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "framework/d3d/D3DApplication.h"

namespace {
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }
// The largest light range Direct3D accepts.
const float kMaxRange = std::sqrt(FLT_MAX);
}  // namespace

CLight::CLight() : D3DLIGHT9{} {
  Type = D3DLIGHT_POINT;
  Falloff = 1.0f;
  Attenuation0 = Attenuation1 = Attenuation2 = FLT_MAX;
}

bool CLight::Apply() {
  HRESULT hr = index == kNoIndex ? AssignDeviceLight(&index, this) : SetDeviceLight(index, this);
  // The search stores an index even when all are taken, so a failure is turned back into kNoIndex
  // and the next Apply searches again.
  if (FAILED(hr)) index = kNoIndex;
  return index != kNoIndex;
}

void CLight::Disable() {
  if (index == kNoIndex) return;
  SetDeviceLight(index, nullptr);
  index = kNoIndex;
}

bool CLight::SetRadius(float r, float k) {
  if (Type == D3DLIGHT_DIRECTIONAL) return false;
  if (r == 0.0f) {
    Range = 0;
    Attenuation0 = Attenuation1 = Attenuation2 = FLT_MAX;
    return true;
  }
  Range = r * 9.86960506439209f;
  Attenuation0 = 1.0f;
  // With r = 2 and k = 0.5, Range is 19.74, Attenuation1 is 6.283 / 4 = 1.571 and Attenuation2 is
  // 0.785.
  Attenuation1 = 6.2831854820251465f / (r * r);
  Attenuation2 = Attenuation1 * k;
  return true;
}

float CLight::GetAttenuation(const D3DXVECTOR3* p) const {
  if (Type == D3DLIGHT_DIRECTIONAL) return 1.0f;
  const D3DXVECTOR3 v(p->x - Position.x, p->y - Position.y, p->z - Position.z);
  const float d = D3DXVec3Length(&v);
  // Written as a negated test so that a NaN distance also gives 0.
  if (!(d <= kMaxRange)) return 0.0f;
  const float a0 = std::max(Attenuation0, 0.0f), a1 = std::max(Attenuation1, 0.0f),
              a2 = std::max(Attenuation2, 0.0f);
  const float denominator = a0 + a1 * d + a2 * d * d;
  // No positive term: nothing attenuates the light (and no division by zero).
  if (!(denominator > 0.0f)) return 1.0f;
  return 1.0f / denominator;
}

float CLight::GetSpotFactor(const D3DXVECTOR3* p) const {
  if (Type != D3DLIGHT_SPOT) return 1.0f;
  const D3DXVECTOR3 v(p->x - Position.x, p->y - Position.y, p->z - Position.z);
  const float d = D3DXVec3Length(&v);
  if (!(d <= kMaxRange)) return 0.0f;
  // At the light's own position every direction is inside the cone.
  if (d == 0.0f) return 1.0f;
  D3DXVECTOR3 dir(Direction.x, Direction.y, Direction.z), n;
  if (D3DXVec3Length(&dir) == 0.0f) return 0.0f;
  D3DXVec3Normalize(&n, &dir);
  const D3DXVECTOR3 u = v * (1.0f / d);
  const float rho = D3DXVec3Dot(&u, &n);
  const float phi = std::clamp(Phi, 0.0f, 3.1415927f);
  // Holding theta at or below phi keeps cosTheta at or above cosPhi. When the two are equal, the
  // tests below return first and the division by zero is not reached.
  const float theta = std::clamp(Theta, 0.0f, phi);
  const float cosPhi = std::cos(phi / 2), cosTheta = std::cos(theta / 2);
  if (rho <= cosPhi) return 0.0f;
  if (rho > cosTheta) return 1.0f;
  // With rho 0.75 between cosPhi 0.5 and cosTheta 1, the result is 0.5 to the power Falloff.
  return std::pow((rho - cosPhi) / (cosTheta - cosPhi), Falloff);
}

HRESULT SetDeviceLight(uint32_t index, const D3DLIGHT9* light) {
  IDirect3DDevice9* d = Device();
  if (!d) return E_FAIL;
  if (!light) return d->LightEnable(index, FALSE);
  HRESULT hr = d->SetLight(index, light);
  if (FAILED(hr)) return hr;
  return d->LightEnable(index, TRUE);
}

HRESULT AssignDeviceLight(uint32_t* index, const D3DLIGHT9* light) {
  IDirect3DDevice9* d = Device();
  if (!d || !index) return E_FAIL;
  const uint32_t max = g_pD3DApp->caps.MaxActiveLights;
  // Index 0 is not handed out: with MaxActiveLights 8 the search covers 1 to 7.
  uint32_t i = 1;
  for (; i < max; ++i) {
    BOOL on = FALSE;
    if (d->GetLightEnable(i, &on) == D3DERR_INVALIDCALL || !on) break;
  }
  *index = i;
  if (i >= max) return D3DERR_INVALIDCALL;
  return SetDeviceLight(i, light);
}
