/*
 * Wraps compiled D3DX effects and tracks which one is in use. Effects enter g_EffectList when
 * constructed and leave it when destroyed, which is how a device reset reaches them and how the
 * find functions work. Begin and End keep g_pActiveEffect current, under g_D3DLock, which must be
 * re-entrant because Begin and the destructor call End while holding it.
 */
#include "framework/d3d/D3DEffect.h"

#include <strings.h>

#include <new>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"

std::list<D3DEffect*> g_EffectList;
D3DEffect* g_pActiveEffect = nullptr;

D3DEffect::D3DEffect() {
  CCritSecLock lock(g_D3DLock);
  g_EffectList.push_back(this);
}

D3DEffect::~D3DEffect() {
  CCritSecLock lock(g_D3DLock);
  if (g_pActiveEffect == this) {
    LogPrintf("%s: %s", "D3DEffect::destructor", name ? name : "(no name)");
    // End must come before pEffect is released, because it still calls into it.
    End();
  }
  if (pEffect) pEffect->Release();
  pEffect = nullptr;
  D3D_StrFree(name);
  D3D_StrFree(path);
  g_EffectList.remove(this);
}

uint32_t D3DEffect::Release() {
  if (--refCount == 0) {
    delete this;
    return 0;
  }
  return refCount;
}

HRESULT D3DEffect::SetName(const char* text) { return D3D_ReplaceName(&name, text); }

const char* D3DEffect::GetName(char* buffer) const { return D3D_CopyName(name, buffer); }

// The old effect is dropped before the file is read, so a failed read or compile leaves pEffect
// null. A file that cannot be read returns E_OUTOFMEMORY. An existing name is kept; otherwise the
// file name becomes the name.
HRESULT D3DEffect::Load(const char* file, uint32_t flags, ID3DXEffectPool* pool) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  if (pEffect) pEffect->Release();
  pEffect = nullptr;
  uint32_t size = 0;
  void* bytes = file ? LoadFile(file, &size, 0, nullptr) : nullptr;
  if (!bytes) return E_OUTOFMEMORY;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCreateEffect(g_pD3DApp->pDevice, bytes, size, nullptr, nullptr, flags | D3DXSHADER_SKIPVALIDATION,
                                pool, &pEffect, &errors);
  if (SUCCEEDED(hr)) {
    D3D_StrFree(path);
    path = D3D_StrDup(file);
    if (!path) hr = E_OUTOFMEMORY;
    else if (!name) SetName(D3D_FileNamePart(file));
  } else if (errors) {
    // The compiler's messages are data, never a format.
    LogPrintf("%s", static_cast<const char*>(errors->GetBufferPointer()));
  }
  if (errors) errors->Release();
  FreeFileData(bytes);
  if (FAILED(hr)) {
    if (file) LogPrintf("D3DEffect::Load: %s", file);
    D3D_LogError("D3DEffect::Load", hr);
  }
  return hr;
}

// Ends whichever effect is still active, this one included, before starting. Without a pEffect,
// passes is not written.
HRESULT D3DEffect::Begin(uint32_t* passes, uint32_t flags) {
  CCritSecLock lock(g_D3DLock);
  if (g_pActiveEffect) {
    LogPrintf("%s: %s", "D3DEffect::Begin", g_pActiveEffect->name ? g_pActiveEffect->name : "(no name)");
    g_pActiveEffect->End();
  }
  g_pActiveEffect = this;
  if (!pEffect) return E_FAIL;
  UINT n = 0;
  HRESULT hr = pEffect->Begin(&n, flags);
  if (passes) *passes = n;
  return hr;
}

HRESULT D3DEffect::End() {
  CCritSecLock lock(g_D3DLock);
  if (g_pActiveEffect == this) g_pActiveEffect = nullptr;
  return pEffect ? pEffect->End() : E_FAIL;
}

// Makes a new effect on each call, even for a path already loaded. After a failure *out is null.
HRESULT D3D_CreateEffectFromFile(D3DEffect** out, const char* path, uint32_t flags, ID3DXEffectPool* pool) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  D3DEffect* e = new (std::nothrow) D3DEffect();
  if (!e) return E_OUTOFMEMORY;
  HRESULT hr = e->Load(path, flags, pool);
  if (FAILED(hr)) {
    e->Release();
    return hr;
  }
  *out = e;
  return hr;
}

// Compares without regard to case and returns the oldest match. No reference is added, so the
// caller must not release the result.
static D3DEffect* Find(const char* key, bool byName) {
  if (!key) return nullptr;
  CCritSecLock lock(g_D3DLock);
  for (D3DEffect* e : g_EffectList) {
    const char* mine = byName ? e->name : e->path;
    if (mine && strcasecmp(mine, key) == 0) return e;
  }
  return nullptr;
}

D3DEffect* D3D_FindEffect(const char* path) { return Find(path, false); }
D3DEffect* D3D_FindEffectByName(const char* name) { return Find(name, true); }
D3DEffect* D3D_GetActiveEffect() { return g_pActiveEffect; }
