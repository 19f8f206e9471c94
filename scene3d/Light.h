// One device light with the light index it occupies: placed on a free index, switched off,
// range and attenuation from a radius, and its attenuation and spot-cone factor at a point
// worked out on the processor.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

class CLight : public D3DLIGHT9 {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  CLight();
  // Sends the light to the device; true when it holds a device index afterwards.
  bool Apply();
  void Disable();
  // Range and attenuation from a radius; false (unchanged) for a directional light.
  bool SetRadius(float radius, float k);
  float GetAttenuation(const D3DXVECTOR3* point) const;
  float GetSpotFactor(const D3DXVECTOR3* point) const;

  uint32_t index = kNoIndex;
};

// With a light: SetLight and LightEnable TRUE; without: LightEnable FALSE.
HRESULT SetDeviceLight(uint32_t index, const D3DLIGHT9* light);
// Places the light on the first index from 1 whose light is off or was never set; the index
// is stored in *index (MaxActiveLights and D3DERR_INVALIDCALL when every one is taken).
HRESULT AssignDeviceLight(uint32_t* index, const D3DLIGHT9* light);
