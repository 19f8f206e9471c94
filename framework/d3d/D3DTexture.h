// The framework's texture: a reference-counted device texture with its creation parameters,
// source path and name, a system-memory backup that carries default-pool textures through a
// device reset, and screen-space quad drawing. Every texture lives in g_TextureList.
#pragma once
#include <cstdint>
#include <list>

#include "platform/gfx/D3DX.h"

class D3DTexture {
 public:
  D3DTexture();
  ~D3DTexture();
  D3DTexture(const D3DTexture&) = delete;
  D3DTexture& operator=(const D3DTexture&) = delete;

  uint32_t AddRef() { return ++refCount; }
  uint32_t Release();
  HRESULT SetName(const char* name);
  const char* GetName(char* buffer) const;

  // Blank texture of one level.
  HRESULT Create(uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format, D3DPOOL pool);
  // From an image file held in memory; format 0 = the image's own.
  HRESULT Create(const void* bytes, uint32_t size, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                 uint32_t filter, D3DCOLOR colorKey);
  // From a file through the file layer (disk or pack archives).
  HRESULT Create(const char* path, uint32_t usage, D3DFORMAT format, D3DPOOL pool, uint32_t filter,
                 D3DCOLOR colorKey);
  HRESULT Backup(IDirect3DTexture9** out);
  HRESULT Restore(IDirect3DTexture9* source);
  HRESULT Load(const char* path, const RECT* dest, const RECT* src, uint32_t filter, D3DCOLOR colorKey);
  HRESULT Load(const void* bytes, uint32_t size, const RECT* dest, const RECT* src, uint32_t filter,
               D3DCOLOR colorKey);
  HRESULT LoadAt(const char* path, int x, int y);
  HRESULT LoadAt(const void* bytes, uint32_t size, int x, int y);
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t fvf, uint32_t primitiveCount, const void* vertices,
                        uint32_t stride);
  // dest = (left, top, right, bottom) in pixels; src in texels or null for the whole texture.
  HRESULT DrawQuad(const float* dest, const float* src, D3DCOLOR color);
  HRESULT DrawRect(const RECT* dest, const RECT* src, D3DCOLOR color);
  HRESULT DrawAt(int x, int y, const RECT* src, D3DCOLOR color);
  HRESULT ColorFill(const RECT* rect, D3DCOLOR color);

  uint32_t refCount = 1;
  uint32_t blank = 0;
  char* path = nullptr;
  char* name = nullptr;
  IDirect3DTexture9* pTexture = nullptr;
  IDirect3DTexture9* pBackup = nullptr;
  uint32_t usage = 0;
  D3DFORMAT format = 0;
  D3DPOOL pool = 0;
  uint32_t filter = 0;
  uint32_t texWidth = 0, texHeight = 0;
  uint32_t imageWidth = 0, imageHeight = 0;
  uint32_t srcWidth = 0, srcHeight = 0;
  // Colour key the image was loaded with: texels of that colour became transparent, so a
  // request with another key must not be handed this texture.
  D3DCOLOR colorKey = 0;
};

extern std::list<D3DTexture*> g_TextureList;

// Heap copy of a string (new[]), null for null; freed with D3D_StrFree.
char* D3D_StrDup(const char* text);
void D3D_StrFree(char* text);

HRESULT D3D_CreateTexture(D3DTexture** out, uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format,
                          D3DPOOL pool);
// Bit 0 of flags: never share (always make a new texture). A shared texture matches the path,
// format, filter and colour key asked for.
HRESULT D3D_CreateTextureFromFile(const char* path, D3DTexture** out, uint32_t flags, uint32_t usage,
                                  D3DFORMAT format, D3DPOOL pool, uint32_t filter, D3DCOLOR colorKey);
HRESULT D3D_CreateTextureFromMemory(const void* bytes, uint32_t size, D3DTexture** out, uint32_t flags,
                                    uint32_t usage, D3DFORMAT format, D3DPOOL pool, uint32_t filter,
                                    D3DCOLOR colorKey);
D3DTexture* D3D_FindTexture(const char* path, uint32_t flags, D3DFORMAT format, uint32_t filter);
D3DTexture* D3D_FindTextureByName(const char* name, uint32_t flags, D3DFORMAT format, uint32_t filter);
