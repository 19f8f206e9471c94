// A reference-counted effect compiled from a shader file (file kinds 17/18: "shader\%s",
// ".fxo" then ".fx"), kept in g_EffectList. At most one effect is active at a time.
#pragma once
#include <cstdint>
#include <list>

#include "platform/gfx/D3DX.h"

class D3DEffect {
 public:
  D3DEffect();
  ~D3DEffect();
  D3DEffect(const D3DEffect&) = delete;
  D3DEffect& operator=(const D3DEffect&) = delete;

  uint32_t Release();
  HRESULT SetName(const char* name);
  const char* GetName(char* buffer) const;
  HRESULT Load(const char* path, uint32_t flags, ID3DXEffectPool* pool);
  HRESULT Begin(uint32_t* passes, uint32_t flags);
  HRESULT End();

  uint32_t refCount = 1;
  char* path = nullptr;
  char* name = nullptr;
  ID3DXEffect* pEffect = nullptr;
};

extern std::list<D3DEffect*> g_EffectList;
extern D3DEffect* g_pActiveEffect;

HRESULT D3D_CreateEffectFromFile(D3DEffect** out, const char* path, uint32_t flags, ID3DXEffectPool* pool);
D3DEffect* D3D_FindEffect(const char* path);
D3DEffect* D3D_FindEffectByName(const char* name);
D3DEffect* D3D_GetActiveEffect();
