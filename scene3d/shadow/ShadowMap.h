// Shadows drawn with a shadow map: a float render-target texture "SHADOWMAP" with its depth
// surface "SHADOWDEPTH", and the effect "ShadowMap" whose technique "RenderShadowScene" has a
// depth pass (casters drawn from the light), a shadow pass (the scene drawn again, darkening
// what the map shows in shadow by a multiplicative blend) and a camera pass.
//
// A frame: Begin, then each pass's begin, per object its world transform on the device, the
// pass's object operation and the caller's draw, the pass's end, and End last. The depth pass
// comes before the shadow pass, which samples what it drew.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/D3DX.h"

class D3DTexture;
class D3DSurface;
class D3DEffect;

// The 11 render states Begin saves and End puts back.
extern std::vector<uint32_t> g_ShadowMapStates;

class CShadowMap {
 public:
  CShadowMap();
  ~CShadowMap();
  CShadowMap(const CShadowMap&) = delete;
  CShadowMap& operator=(const CShadowMap&) = delete;

  void Release();
  // Null: the shadow-map effect of the shader folder. Every shadow map loads its own instance.
  HRESULT LoadEffect(const char* path);
  // The colour format falls back through the float formats the device offers as render targets.
  HRESULT CreateTargets(uint32_t width, uint32_t height, D3DFORMAT colourFormat, D3DFORMAT depthFormat);

  HRESULT Begin();
  void End();
  HRESULT BeginEffect();
  void EndEffect();

  HRESULT BeginDepthPass();
  void SetDepthPassObject(D3DTexture* texture);
  HRESULT EndDepthPass();
  HRESULT BeginShadowPass();
  // shade 0 leaves the object lit; 1 darkens it by the full shadow strength.
  void SetShadowPassObject(D3DTexture* texture, float shade);
  void EndShadowPass();
  HRESULT BeginCameraPass();
  void SetCameraPassObject(D3DTexture* texture);
  void EndCameraPass();

  int SetMatrices(bool projected, bool withLight);
  int OnMatricesChanged() { return 0; }

  void SetLight(const D3DLIGHT9& l) { light = l; }
  void SetSceneBox(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) { boxMin = lo, boxMax = hi; }

  D3DTexture* shadowMap = nullptr;
  D3DSurface* depthSurface = nullptr;
  D3DEffect* effect = nullptr;
  IGfxUnknown* extra = nullptr;  // owned; nothing here creates it
  float shadowStrength = 0.7f;
  float depthBias = 0.01f;
  D3DLIGHT9 light{};
  D3DXVECTOR3 boxMin, boxMax;  // the scene's bounds in world space; Begin grows them by the eye
  uint32_t requestedWidth = 0;
  alignas(16) D3DXMATRIX lightProjection;
  alignas(16) D3DXMATRIX lightView;
  alignas(16) D3DXMATRIX view;
  alignas(16) D3DXMATRIX projection;
  alignas(16) D3DXMATRIX viewProjection;

 private:
  ID3DXEffect* Fx() const;
  void UploadObject(D3DTexture* texture, bool projected, bool withLight);
};
