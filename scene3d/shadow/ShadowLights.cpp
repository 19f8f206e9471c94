/*
 * Keeps the shadow lights in one global vector: both setters extend it through GrowTo, while the
 * getters never extend it.
 */
#include "scene3d/shadow/ShadowLights.h"

#include "framework/base/Log.h"

std::vector<ShadowLightEntry> g_ShadowLights;

// Fields not set here are zero through the value initialisation.
const D3DLIGHT9 g_DefaultShadowLight = [] {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Direction.z = 1.0f;
  return l;
}();

namespace {

// False (with a log line) for an index the table will not grow to.
bool GrowTo(uint32_t index, const char* caller) {
  if (index >= kMaxShadowLights) {
    LogPrintf("%s: light index %u is beyond %u", caller, index, kMaxShadowLights);
    return false;
  }
  // The table never shrinks. Index 2 on an empty table adds entries 0, 1 and 2, all disabled.
  if (g_ShadowLights.size() <= index) g_ShadowLights.resize((size_t)index + 1, {g_DefaultShadowLight, FALSE});
  return true;
}

}  // namespace

HRESULT SetShadowLight(uint32_t index, const D3DLIGHT9* light) {
  if (!light) return E_INVALIDARG;
  if (!GrowTo(index, "SetShadowLight")) return E_INVALIDARG;
  // Leaves the enabled flag alone, so an active light can be changed in place.
  g_ShadowLights[index].light = *light;
  return S_OK;
}

HRESULT GetShadowLight(uint32_t index, D3DLIGHT9* out) {
  const bool inside = index < g_ShadowLights.size();
  // The output may be null when only the result matters.
  if (out) *out = inside ? g_ShadowLights[index].light : g_DefaultShadowLight;
  return inside ? S_OK : E_FAIL;
}

HRESULT EnableShadowLight(uint32_t index, BOOL enable) {
  if (!GrowTo(index, "EnableShadowLight")) return E_INVALIDARG;
  g_ShadowLights[index].enabled = enable;
  return S_OK;
}

HRESULT GetShadowLightEnabled(uint32_t index, BOOL* out) {
  const bool inside = index < g_ShadowLights.size();
  if (out) *out = inside ? g_ShadowLights[index].enabled : FALSE;
  return inside ? S_OK : E_FAIL;
}
