// Effects that draw objects set up for the fixed-function pipeline: each wrapper uploads the
// device's transforms, lights, material, ambient colour, fog and texture transforms to its
// effect by parameter name. Per frame: the begin operation, then per object its world
// transform on the device, the object upload and the caller's draw, then End.
//
// Wrappers made from the same path share one effect; each holds one reference, given back
// by Release or the destructor.
#pragma once
#include <cstdint>

#include "platform/gfx/D3DX.h"

class D3DEffect;
class D3DTexture;

class CShaderEffect {
 public:
  CShaderEffect() = default;
  ~CShaderEffect() { Release(); }
  CShaderEffect(const CShaderEffect&) = delete;
  CShaderEffect& operator=(const CShaderEffect&) = delete;

  void Release();
  // Ends the pass and the effect.
  void End();

  D3DEffect* effect = nullptr;

 protected:
  // Null path: the shader file named by defaultName (none: E_INVALIDARG).
  HRESULT CreateFrom(const char* path, const char* defaultName);
  // Selects the technique, begins the effect and its pass 0.
  void BeginTechnique(const char* technique);
  ID3DXEffect* Fx() const;
};

class CMaterialEffect : public CShaderEffect {
 public:
  static constexpr int kTechniqueCount = 8;
  static const char* const kTechniques[kTechniqueCount];

  HRESULT Create(const char* path) { return CreateFrom(path, nullptr); }
  // E_FAIL, changing nothing, for an index outside 0 to 7.
  HRESULT SetTechnique(int index);
  int SetProjection();
  // The decal may not be null; the other maps may.
  HRESULT SetParameters(D3DTexture* decal, D3DTexture* normalMap, D3DTexture* reflectionMap,
                        D3DTexture* underMap, float waterWave, float underWave, float heightScale);
  // The viewport the reflection map was drawn with; "Aspect" is its height / width.
  void SetReflectionViewport(const D3DVIEWPORT9& viewport) { reflectionViewport = viewport; }
  float Aspect() const;

  int technique = 2;  // "NormalMap"
  D3DVIEWPORT9 reflectionViewport{};
};

class CAlphaMaskEffect : public CShaderEffect {
 public:
  HRESULT Create(const char* path) { return CreateFrom(path, "AlphaMask"); }
  // Lit by device light 0 and the material.
  int Begin();
  void SetTransform(D3DTexture* decal);
};

class CGlareEffect : public CShaderEffect {
 public:
  HRESULT Create(const char* path) { return CreateFrom(path, "Glare"); }
  void Begin();
  void SetTexture(D3DTexture* decal);
};
