/*
 * Makes Direct3D 9 surfaces through the global application's device and can make them again once
 * the device surface is gone. The three D3D_Create functions pass a step to MakeSurface, which
 * builds the D3DSurface and runs the matching member on it. That member stores the device surface,
 * its description and the marks lockable and discard, and Restore reads those to choose which
 * device call to repeat. The constructor and destructor keep g_SurfaceList in step with the living
 * objects under g_D3DLock, the lock D3D_DumpResources holds while it walks the list.
 */
#include "framework/d3d/D3DSurface.h"

#include <new>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"

std::list<D3DSurface*> g_SurfaceList;

D3DSurface::D3DSurface() {
  CCritSecLock lock(g_D3DLock);
  g_SurfaceList.push_back(this);
  desc = D3DSURFACE_DESC{};
}

D3DSurface::~D3DSurface() {
  CCritSecLock lock(g_D3DLock);
  if (pSurface) pSurface->Release();
  pSurface = nullptr;
  D3D_StrFree(name);
  // The entry has to go before the memory does, or the next walk of the list would follow a
  // dangling pointer.
  g_SurfaceList.remove(this);
}

uint32_t D3DSurface::Release() {
  // A new object starts at 1, so one call from its creator destroys it. No member may be read
  // after the delete, hence the literal 0.
  if (--refCount == 0) {
    delete this;
    return 0;
  }
  return refCount;
}

HRESULT D3DSurface::SetName(const char* text) { return D3D_ReplaceName(&name, text); }

const char* D3DSurface::GetName(char* buffer) const { return D3D_CopyName(name, buffer); }

static IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

HRESULT D3DSurface::CreateRenderTarget(uint32_t w, uint32_t h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, uint32_t quality,
                                       BOOL lockableIn, HANDLE* shared) {
  if (!Device()) return E_FAIL;
  // The old surface goes first, so after a failed call the object holds none.
  if (pSurface) pSurface->Release();
  pSurface = nullptr;
  HRESULT hr = Device()->CreateRenderTarget(w, h, format, ms, quality, lockableIn, &pSurface, shared);
  if (FAILED(hr)) return D3D_LogError("D3DSurface::CreateRenderTarget", hr);
  // Restore works from this description, so it is read back as soon as the surface exists.
  pSurface->GetDesc(&desc);
  lockable = lockableIn;
  // Exactly one mark is set per kind: a render target has lockable 0 or 1 and discard -1.
  discard = -1;
  return hr;
}

HRESULT D3DSurface::CreateDepthStencilSurface(uint32_t w, uint32_t h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                              uint32_t quality, BOOL discardIn, HANDLE* shared) {
  if (!Device()) return E_FAIL;
  if (pSurface) pSurface->Release();
  pSurface = nullptr;
  HRESULT hr = Device()->CreateDepthStencilSurface(w, h, format, ms, quality, discardIn, &pSurface, shared);
  if (FAILED(hr)) return D3D_LogError("D3DSurface::CreateDepthStencilSurface", hr);
  pSurface->GetDesc(&desc);
  discard = discardIn;
  lockable = -1;
  return hr;
}

HRESULT D3DSurface::CreateOffscreenPlainSurface(uint32_t w, uint32_t h, D3DFORMAT format, D3DPOOL pool, HANDLE* shared) {
  if (!Device()) return E_FAIL;
  if (pSurface) pSurface->Release();
  pSurface = nullptr;
  HRESULT hr = Device()->CreateOffscreenPlainSurface(w, h, format, pool, &pSurface, shared);
  if (FAILED(hr)) return D3D_LogError("D3DSurface::CreateOffscreenPlainSurface", hr);
  pSurface->GetDesc(&desc);
  lockable = discard = -1;
  return hr;
}

HRESULT D3DSurface::Restore() {
  // A surface still held is left alone, so the caller must release pSurface and null it before a
  // new one is made.
  if (pSurface) return S_OK;
  if (!Device()) return E_FAIL;
  HRESULT hr;
  // The test is against -1, not for truth: a render target that cannot be locked has lockable 0
  // and still belongs here. Only the surface is made again, not its contents.
  if (lockable != -1)
    hr = Device()->CreateRenderTarget(desc.Width, desc.Height, desc.Format, desc.MultiSampleType, desc.MultiSampleQuality,
                                      lockable, &pSurface, nullptr);
  else if (discard == -1)
    hr = Device()->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, desc.Pool, &pSurface, nullptr);
  else
    hr = Device()->CreateDepthStencilSurface(desc.Width, desc.Height, desc.Format, desc.MultiSampleType,
                                             desc.MultiSampleQuality, discard, &pSurface, nullptr);
  if (FAILED(hr)) D3D_LogError("D3DSurface::Restore", hr);
  return hr;
}

template <typename Step>
static HRESULT MakeSurface(D3DSurface** out, Step step) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  D3DSurface* s = new (std::nothrow) D3DSurface();
  if (!s) return E_OUTOFMEMORY;
  HRESULT hr = step(s);
  // The count drops from 1 to 0, which deletes the object and leaves the caller's pointer null.
  if (FAILED(hr)) s->Release();
  else *out = s;
  return hr;
}

HRESULT D3D_CreateRenderTarget(uint32_t w, uint32_t h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, uint32_t quality,
                               BOOL lockable, D3DSurface** out, HANDLE* shared) {
  return MakeSurface(out, [&](D3DSurface* s) { return s->CreateRenderTarget(w, h, format, ms, quality, lockable, shared); });
}

HRESULT D3D_CreateDepthStencilSurface(uint32_t w, uint32_t h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                      uint32_t quality, BOOL discard, D3DSurface** out, HANDLE* shared) {
  return MakeSurface(out,
                     [&](D3DSurface* s) { return s->CreateDepthStencilSurface(w, h, format, ms, quality, discard, shared); });
}

HRESULT D3D_CreateOffscreenPlainSurface(uint32_t w, uint32_t h, D3DFORMAT format, D3DPOOL pool, D3DSurface** out,
                                        HANDLE* shared) {
  return MakeSurface(out, [&](D3DSurface* s) { return s->CreateOffscreenPlainSurface(w, h, format, pool, shared); });
}
