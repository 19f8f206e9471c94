// A reference-counted render target, depth-stencil or offscreen surface that remembers how
// it was made, so that a device reset can make it again. Kept in g_SurfaceList.
#pragma once
#include <cstdint>
#include <list>

#include "platform/gfx/D3DX.h"

class D3DSurface {
 public:
  D3DSurface();
  ~D3DSurface();
  // Copies are ruled out because two objects would then release the same device surface and free
  // the same name.
  D3DSurface(const D3DSurface&) = delete;
  D3DSurface& operator=(const D3DSurface&) = delete;

  uint32_t Release();
  HRESULT SetName(const char* name);
  // Returns the object's own string, or null if it has none; a buffer, when given, needs room for
  // the name and its terminator.
  const char* GetName(char* buffer) const;
  HRESULT CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                             uint32_t quality, BOOL lockable, HANDLE* shared);
  HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                    uint32_t quality, BOOL discard, HANDLE* shared);
  HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                      HANDLE* shared);
  HRESULT Restore();

  // Starts at 1, the reference that belongs to whoever made the object.
  uint32_t refCount = 1;
  char* name = nullptr;
  IDirect3DSurface9* pSurface = nullptr;
  // Filled after each successful creation and kept when pSurface goes, since Restore needs it
  // then.
  D3DSURFACE_DESC desc{};
  // The value given to CreateRenderTarget, or -1 when the surface is of another kind.
  BOOL lockable = -1;
  // The value given to CreateDepthStencilSurface, or -1. With both marks at -1, Restore makes an
  // offscreen plain surface.
  BOOL discard = -1;
};

// Holds plain pointers without a reference; an entry lasts as long as its object.
extern std::list<D3DSurface*> g_SurfaceList;

HRESULT D3D_CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                               uint32_t quality, BOOL lockable, D3DSurface** out, HANDLE* shared);
HRESULT D3D_CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                      uint32_t quality, BOOL discard, D3DSurface** out, HANDLE* shared);
HRESULT D3D_CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                        D3DSurface** out, HANDLE* shared);
