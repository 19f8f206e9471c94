// The shadow light table: the lights that cast stencil shadows, addressed by light index.
// A light casts shadows only once it is enabled; setting it alone is not enough.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/D3DX.h"

struct ShadowLightEntry {
  D3DLIGHT9 light;
  BOOL enabled;
};

extern std::vector<ShadowLightEntry> g_ShadowLights;
// Directional, shining along +z; what new entries hold and what an index beyond the table reads.
extern const D3DLIGHT9 g_DefaultShadowLight;
// Entries the table may grow to: a wild index gets a clean failure, not a huge allocation.
constexpr uint32_t kMaxShadowLights = 4096;

// Grows the table to index + 1 entries (default light, disabled) and stores the light.
HRESULT SetShadowLight(uint32_t index, const D3DLIGHT9* light);
// Beyond the table: the default light and E_FAIL.
HRESULT GetShadowLight(uint32_t index, D3DLIGHT9* out);
HRESULT EnableShadowLight(uint32_t index, BOOL enable);
// Beyond the table: FALSE and E_FAIL.
HRESULT GetShadowLightEnabled(uint32_t index, BOOL* out);
