/*
 * Creates, shares, reloads and draws device textures. Creating from a file loads its bytes and
 * hands them to the in-memory overload, which settles on a format the adapter accepts and shrinks
 * the picture by g_TextureDivisor. D3D_CreateTextureFromFile first looks in g_TextureList, under
 * g_D3DLock, for a texture it can share. Backup copies level 0 into system memory, and Restore
 * makes the texture again from the stored parameters and copies the texels back. DrawAt, DrawRect
 * and DrawQuad each feed the next and end in DrawPrimitive.
 */
#include "framework/d3d/D3DTexture.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DUtil.h"

std::list<D3DTexture*> g_TextureList;

char* D3D_StrDup(const char* text) {
  if (!text) return nullptr;
  // The extra byte is the terminator, so "abc" takes 4.
  size_t n = std::strlen(text) + 1;
  char* p = new (std::nothrow) char[n];
  if (p) std::memcpy(p, text, n);
  return p;
}

// The array form matches the new[] in D3D_StrDup, and a null pointer is harmless.
void D3D_StrFree(char* text) { delete[] text; }

static bool HaveDevice() { return g_pD3DApp && g_pD3DApp->pDevice; }

D3DTexture::D3DTexture() {
  CCritSecLock lock(g_D3DLock);
  g_TextureList.push_back(this);
}

D3DTexture::~D3DTexture() {
  CCritSecLock lock(g_D3DLock);
  if (pTexture) pTexture->Release();
  if (pBackup) pBackup->Release();
  D3D_StrFree(path);
  D3D_StrFree(name);
  g_TextureList.remove(this);
}

uint32_t D3DTexture::Release() {
  // Textures found by path can have several holders, so only the last Release destroys the object;
  // the others get the remaining count.
  if (--refCount == 0) {
    delete this;
    return 0;
  }
  return refCount;
}

HRESULT D3DTexture::SetName(const char* text) { return D3D_ReplaceName(&name, text); }

const char* D3DTexture::GetName(char* buffer) const { return D3D_CopyName(name, buffer); }

HRESULT D3DTexture::Create(uint32_t width, uint32_t height, uint32_t usageIn, D3DFORMAT formatIn, D3DPOOL poolIn) {
  if (!HaveDevice()) return E_FAIL;
  if (pTexture) {
    pTexture->Release();
    pTexture = nullptr;
  }
  // Marks a texture made without a picture; Matches passes over these when bit 0 of its flags is
  // set. Loading a picture into it later does not clear the mark.
  blank = 1;
  // A texture of no texels cannot be made; the helper library would quietly make 256 x 256.
  if (width == 0 || height == 0) return D3D_LogError("D3DTexture::Create", D3DERR_INVALIDCALL);
  // Here format 0 means the back buffer's format, while the overload for images takes the
  // picture's own.
  if (formatIn == 0) formatIn = g_pD3DApp->presentParams.BackBufferFormat;
  HRESULT hr = D3DXCreateTexture(g_pD3DApp->pDevice, width, height, 1, usageIn, formatIn, poolIn, &pTexture);
  if (FAILED(hr)) return D3D_LogError("D3DTexture::Create", hr);
  D3DSURFACE_DESC d;
  // D3DX may adjust the size and format to what the device can do, so the real values are read
  // back. If 100 x 100 is asked for and 128 x 128 is made, texWidth becomes 128 and imageWidth
  // stays 100.
  pTexture->GetLevelDesc(0, &d);
  texWidth = d.Width;
  texHeight = d.Height;
  imageWidth = srcWidth = width;
  imageHeight = srcHeight = height;
  usage = usageIn;
  format = d.Format;
  pool = poolIn;
  return hr;
}

HRESULT D3DTexture::Create(const void* bytes, uint32_t size, uint32_t usageIn, D3DFORMAT formatIn, D3DPOOL poolIn,
                           uint32_t filterIn, D3DCOLOR colorKey) {
  if (!HaveDevice()) return E_FAIL;
  D3DXIMAGE_INFO info;
  // Only the header is needed at this point: its format and size decide what to ask the device
  // for.
  HRESULT hr = D3DXGetImageInfoFromFileInMemory(bytes, size, &info);
  if (FAILED(hr)) return D3D_LogError("D3DTexture::Create(memory)", hr);
  if (formatIn == 0) formatIn = info.Format;
  IDirect3D9* d3d = g_pD3DApp->pD3D;
  D3DFORMAT bb = g_pD3DApp->presentParams.BackBufferFormat;
  // Each refusal moves to a plainer format until the adapter accepts one. A8R8G8B8 goes to
  // A4R4G4B4, then X8R8G8B8, then R5G6B5; DXT1 goes straight to X8R8G8B8. All chains end at
  // R5G6B5, whose refusal is the error, so the loop cannot run for ever.
  while (FAILED(hr = d3d->CheckDeviceFormat(g_pD3DApp->adapter, D3DDEVTYPE_HAL, bb, 0, D3DRTYPE_TEXTURE, formatIn))) {
    if (formatIn == D3DFMT_A8R8G8B8) formatIn = D3DFMT_A4R4G4B4;
    else if (formatIn == D3DFMT_X8R8G8B8) formatIn = D3DFMT_R5G6B5;
    else if (formatIn == D3DFMT_R5G6B5) return D3D_LogError("D3DTexture::Create(memory)", hr);
    else formatIn = D3DFMT_X8R8G8B8;
  }
  // An image smaller than the divisor would ask for a texture of no texels.
  uint32_t width = std::max(1u, info.Width / g_TextureDivisor);
  // With a divisor of 4, a 640 x 2 picture asks for 160 x 1, since 2 / 4 is 0 and is raised to 1.
  uint32_t height = std::max(1u, info.Height / g_TextureDivisor);
  // A picture being shrunk needs its texels blended, so the caller's filter is replaced, and the
  // replacement is what the filter field records.
  if (g_TextureDivisor > 1) filterIn = D3DX_FILTER_LINEAR;
  // This is meant for new objects; a texture already held is let go rather than leaked.
  if (pTexture) {
    pTexture->Release();
    pTexture = nullptr;
  }
  hr = D3DXCreateTextureFromFileInMemoryEx(g_pD3DApp->pDevice, bytes, size, width, height, D3DX_DEFAULT, usageIn, formatIn,
                                           poolIn, filterIn, D3DX_DEFAULT, colorKey, nullptr, nullptr, &pTexture);
  if (FAILED(hr)) return D3D_LogError("D3DTexture::Create(memory)", hr);
  D3DSURFACE_DESC d;
  pTexture->GetLevelDesc(0, &d);
  texWidth = d.Width;
  texHeight = d.Height;
  // The part of the texture taken to hold the picture, never wider than the texture. A picture 100
  // wide in a texture 128 wide gives 100; with a divisor of 2 and a texture 64 wide, min(64,
  // max(100, 50)) gives 64.
  imageWidth = std::min(texWidth, std::max(info.Width, width));
  imageHeight = std::min(texHeight, std::max(info.Height, height));
  srcWidth = info.Width;
  srcHeight = info.Height;
  usage = usageIn;
  // This is the format after any fallback, and it is the one Matches compares a request with.
  format = formatIn;
  pool = poolIn;
  filter = filterIn;
  this->colorKey = colorKey;
  return hr;
}

HRESULT D3DTexture::Create(const char* file, uint32_t usageIn, D3DFORMAT formatIn, D3DPOOL poolIn, uint32_t filterIn,
                           D3DCOLOR colorKey) {
  const gfx::ImageSourceName source(file);  // the picture layer's lines name the file
  uint32_t size = 0;
  void* bytes = file ? LoadFile(file, &size, 0, nullptr) : nullptr;
  if (!bytes) {
    if (file) LogPrintf("D3DTexture::Create(file): %s", file);
    return D3D_LogError("D3DTexture::Create(file)", E_FAIL);
  }
  // The old texture is let go only after the file has been read, so a missing file leaves it in
  // place.
  if (pTexture) {
    pTexture->Release();
    pTexture = nullptr;
  }
  HRESULT hr;
  // The old path is freed before the copy is made, so file must not point at this object's own
  // path.
  D3D_StrFree(path);
  path = D3D_StrDup(file);
  if (!path) {
    hr = D3D_LogError("D3DTexture::Create(file)", E_OUTOFMEMORY);
  } else {
    hr = Create(bytes, size, usageIn, formatIn, poolIn, filterIn, colorKey);
    // A name set earlier wins; otherwise the texture is called after its file, without the
    // folders.
    if (SUCCEEDED(hr) && !name) SetName(D3D_FileNamePart(file));
    // The picture's own refusal says why; this line says which file it was.
    if (FAILED(hr)) LogPrintf("D3DTexture::Create(file): %s", file);
  }
  // Reached on success and failure alike, because the bytes from LoadFile belong to this method.
  FreeFileData(bytes);
  return hr;
}

HRESULT D3DTexture::Backup(IDirect3DTexture9** out) {
  if (!HaveDevice()) return E_FAIL;
  // With out given, the copy is a new texture that the caller must release. With null it goes to
  // pBackup, which the destructor releases.
  IDirect3DTexture9** target = out ? out : &pBackup;
  if (out) *out = nullptr;
  HRESULT hr = pTexture ? S_OK : D3DERR_INVALIDCALL;
  // A backup made earlier is used again and only its texels are overwritten. System memory is
  // chosen because it outlives a device reset.
  if (SUCCEEDED(hr) && !*target)
    hr = D3DXCreateTexture(g_pD3DApp->pDevice, texWidth, texHeight, 1, 0, format, D3DPOOL_SYSTEMMEM, target);
  IDirect3DSurface9 *src = nullptr, *dst = nullptr;
  // Each step runs only if the one before succeeded, so the first error is the one returned and
  // the releases below cover whatever was obtained.
  if (SUCCEEDED(hr)) hr = pTexture->GetSurfaceLevel(0, &src);
  if (SUCCEEDED(hr)) hr = (*target)->GetSurfaceLevel(0, &dst);
  if (SUCCEEDED(hr)) hr = D3DXLoadSurfaceFromSurface(dst, nullptr, nullptr, src, nullptr, nullptr, D3DX_FILTER_NONE, 0);
  if (src) src->Release();
  if (dst) dst->Release();
  if (FAILED(hr)) {
    D3D_LogError("D3DTexture::Backup", hr);
    LogPrintf("%s", name ? name : "no name");
  }
  return hr;
}

HRESULT D3DTexture::Restore(IDirect3DTexture9* source) {
  if (!HaveDevice()) return E_FAIL;
  HRESULT hr = S_OK;
  // After a reset the device texture is gone and is rebuilt from the stored size, usage, format
  // and pool. One still held is kept and only refilled.
  if (!pTexture) {
    hr = D3DXCreateTexture(g_pD3DApp->pDevice, texWidth, texHeight, 1, usage, format, pool, &pTexture);
    if (FAILED(hr)) return D3D_LogError("D3DTexture::Restore", hr);
  }
  // A source passed in takes precedence over the object's own backup.
  IDirect3DTexture9* from = source ? source : pBackup;
  if (from) {
    IDirect3DSurface9 *src = nullptr, *dst = nullptr;
    hr = from->GetSurfaceLevel(0, &src);
    if (SUCCEEDED(hr)) hr = pTexture->GetSurfaceLevel(0, &dst);
    if (SUCCEEDED(hr)) hr = D3DXLoadSurfaceFromSurface(dst, nullptr, nullptr, src, nullptr, nullptr, D3DX_FILTER_NONE, 0);
    if (src) src->Release();
    if (dst) dst->Release();
  } else {
    // With nothing to copy from, the texture is filled with opaque black: alpha FF and no colour.
    ColorFill(nullptr, 0xFF000000u);
  }
  if (FAILED(hr)) D3D_LogError("D3DTexture::Restore", hr);
  return hr;
}

HRESULT D3DTexture::Load(const char* file, const RECT* dest, const RECT* src, uint32_t filterIn, D3DCOLOR colorKey) {
  const gfx::ImageSourceName source(file);
  uint32_t size = 0;
  void* bytes = file ? LoadFile(file, &size, 0, nullptr) : nullptr;
  if (!bytes) return D3D_LogError("D3DTexture::Load", E_FAIL);
  HRESULT hr = Load(bytes, size, dest, src, filterIn, colorKey);
  FreeFileData(bytes);
  return hr;
}

HRESULT D3DTexture::Load(const void* bytes, uint32_t size, const RECT* dest, const RECT* src, uint32_t filterIn,
                         D3DCOLOR colorKey) {
  if (!HaveDevice()) return E_FAIL;
  // Loading replaces texels in a texture that already exists; the recorded size, path, format and
  // colour key stay as they were.
  if (!pTexture) return D3D_LogError("D3DTexture::Load", D3DERR_INVALIDCALL);
  IDirect3DSurface9* s = nullptr;
  HRESULT hr = pTexture->GetSurfaceLevel(0, &s);
  if (SUCCEEDED(hr)) hr = D3DXLoadSurfaceFromFileInMemory(s, nullptr, dest, bytes, size, src, filterIn, colorKey, nullptr);
  // GetSurfaceLevel added a reference, and keeping it would hold the texture alive beyond its own
  // Release.
  if (s) s->Release();
  if (FAILED(hr)) D3D_LogError("D3DTexture::Load", hr);
  return hr;
}

HRESULT D3DTexture::LoadAt(const char* file, int x, int y) {
  const gfx::ImageSourceName source(file);
  uint32_t size = 0;
  void* bytes = file ? LoadFile(file, &size, 0, nullptr) : nullptr;
  if (!bytes) return E_FAIL;
  HRESULT hr = LoadAt(bytes, size, x, y);
  FreeFileData(bytes);
  return hr;
}

HRESULT D3DTexture::LoadAt(const void* bytes, uint32_t size, int x, int y) {
  D3DXIMAGE_INFO info;
  HRESULT hr = D3DXGetImageInfoFromFileInMemory(bytes, size, &info);
  if (FAILED(hr)) return D3D_LogError("D3DTexture::Load", hr);
  // In 64 bits: a place near the end of the int range must not wrap round into the texture.
  const int64_t right = (int64_t)x + info.Width, bottom = (int64_t)y + info.Height;
  // RECT holds 32-bit values. With x at 2147483600 and a picture 100 wide, right is 2147483700,
  // past the limit of 2147483647, and the load is refused.
  if (right > INT32_MAX || bottom > INT32_MAX) return D3D_LogError("D3DTexture::Load", D3DERR_INVALIDCALL);
  RECT dest{x, y, (int32_t)right, (int32_t)bottom};
  // The destination has exactly the picture's size, so nothing is scaled and no filter is needed.
  // A colour key of 0 turns keying off.
  return Load(bytes, size, &dest, nullptr, D3DX_FILTER_NONE, 0);
}

HRESULT D3DTexture::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t fvf, uint32_t count, const void* vertices,
                                  uint32_t stride) {
  if (!HaveDevice()) return E_FAIL;
  // The texture stays bound to stage 0 and the vertex format stays set after the draw. The caller
  // must see that fvf and stride describe the vertices it passes.
  HRESULT hr = D3D_SetTexture(g_pD3DApp, 0, this);
  if (SUCCEEDED(hr)) hr = g_pD3DApp->pDevice->SetFVF(fvf);
  if (SUCCEEDED(hr)) hr = g_pD3DApp->pDevice->DrawPrimitiveUP(type, count, vertices, stride);
  if (FAILED(hr)) D3D_LogError("D3DTexture::DrawPrimitive", hr);
  return hr;
}

namespace {
// The order of the fields is fixed by the vertex format used in DrawQuad: position with rhw, then
// diffuse colour, then one pair of texture coordinates, 28 bytes in all.
struct QuadVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
}  // namespace

HRESULT D3DTexture::DrawQuad(const float* d, const float* s, D3DCOLOR color) {
  if (!d) return E_INVALIDARG;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  // Without a source, or with a texture size of zero, the coordinates stay at 0 to 1 and cover the
  // whole texture, which also avoids dividing by zero.
  if (s && texWidth && texHeight) {
    // Texels become fractions of the real texture size: a left edge of 32 in a texture 128 wide
    // gives 0.25.
    u0 = s[0] / (float)texWidth;
    v0 = s[1] / (float)texHeight;
    u1 = s[2] / (float)texWidth;
    v1 = s[3] / (float)texHeight;
  }
  // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves half a pixel to line
  // texels up with pixels; 0 to 64 becomes -0.5 to 63.5. The corners run top left, top right,
  // bottom left, bottom right, as a strip of two triangles needs.
  QuadVertex v[4] = {{d[0] - 0.5f, d[1] - 0.5f, 0, 1, color, u0, v0},
                     {d[2] - 0.5f, d[1] - 0.5f, 0, 1, color, u1, v0},
                     {d[0] - 0.5f, d[3] - 0.5f, 0, 1, color, u0, v1},
                     {d[2] - 0.5f, d[3] - 0.5f, 0, 1, color, u1, v1}};
  return DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 2, v, sizeof(QuadVertex));
}

HRESULT D3DTexture::DrawRect(const RECT* dest, const RECT* src, D3DCOLOR color) {
  if (!dest) return E_INVALIDARG;
  float d[4] = {(float)dest->left, (float)dest->top, (float)dest->right, (float)dest->bottom};
  // The default source is the picture's area rather than the texture's, so columns and rows beyond
  // imageWidth and imageHeight are not drawn.
  RECT whole{0, 0, (int32_t)imageWidth, (int32_t)imageHeight};
  const RECT* r = src ? src : &whole;
  float s[4] = {(float)r->left, (float)r->top, (float)r->right, (float)r->bottom};
  return DrawQuad(d, s, color);
}

HRESULT D3DTexture::DrawAt(int x, int y, const RECT* src, D3DCOLOR color) {
  RECT whole{0, 0, (int32_t)imageWidth, (int32_t)imageHeight};
  const RECT* r = src ? src : &whole;
  // The destination takes the source's size, so the picture is drawn unscaled: x = 10 with a
  // source from 32 to 96 covers 10 to 74.
  RECT dest{x, y, x + (r->right - r->left), y + (r->bottom - r->top)};
  return DrawRect(&dest, r, color);
}

HRESULT D3DTexture::ColorFill(const RECT* rect, D3DCOLOR color) {
  if (!HaveDevice()) return E_FAIL;
  if (!pTexture) return D3D_LogError("D3DTexture::ColorFill", D3DERR_INVALIDCALL);
  RECT r{0, 0, (int32_t)texWidth, (int32_t)texHeight};
  if (rect) {
    r = *rect;
    // The rectangle is cut to the texture, since the device expects one inside the surface. On a
    // texture 256 wide, -5 to 300 becomes 0 to 256.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, (int32_t)texWidth);
    r.bottom = std::min(r.bottom, (int32_t)texHeight);
  }
  IDirect3DSurface9* s = nullptr;
  HRESULT hr = pTexture->GetSurfaceLevel(0, &s);
  if (SUCCEEDED(hr)) hr = g_pD3DApp->pDevice->ColorFill(s, &r, color);
  if (s) s->Release();
  if (FAILED(hr)) D3D_LogError("D3DTexture::ColorFill", hr);
  return hr;
}

HRESULT D3D_CreateTexture(D3DTexture** out, uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format,
                          D3DPOOL pool) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  D3DTexture* t = new (std::nothrow) D3DTexture();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = t->Create(width, height, usage, format, pool);
  // The only reference is dropped, which deletes the half-made object; on success that reference
  // passes to the caller.
  if (FAILED(hr)) t->Release();
  else *out = t;
  return hr;
}

static bool Matches(D3DTexture* t, const char* key, bool byName, uint32_t flags, D3DFORMAT format, uint32_t filter) {
  if ((flags & 1) && t->blank) return false;
  const char* mine = byName ? t->name : t->path;
  // Case is ignored but the spelling must otherwise agree, so the same file written with the other
  // kind of slash is not found. A texture without a path or name never matches.
  if (!mine || strcasecmp(mine, key) != 0) return false;
  // Format 0 and D3DX_FILTER_NONE each accept whatever the texture has.
  if (format != 0 && format != t->format) return false;
  if (filter != D3DX_FILTER_NONE && filter != t->filter) return false;
  return true;
}

static D3DTexture* Find(const char* key, bool byName, uint32_t flags, D3DFORMAT format, uint32_t filter) {
  if (!key) return nullptr;
  // The lock covers the search only. The texture comes back without an added reference, so a
  // caller that means to keep it must call AddRef.
  CCritSecLock lock(g_D3DLock);
  for (D3DTexture* t : g_TextureList)
    if (Matches(t, key, byName, flags, format, filter)) return t;
  return nullptr;
}

D3DTexture* D3D_FindTexture(const char* path, uint32_t flags, D3DFORMAT format, uint32_t filter) {
  return Find(path, false, flags, format, filter);
}

D3DTexture* D3D_FindTextureByName(const char* name, uint32_t flags, D3DFORMAT format, uint32_t filter) {
  return Find(name, true, flags, format, filter);
}

HRESULT D3D_CreateTextureFromFile(const char* path, D3DTexture** out, uint32_t flags, uint32_t usage, D3DFORMAT format,
                                  D3DPOOL pool, uint32_t filter, D3DCOLOR colorKey) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!HaveDevice()) return E_FAIL;
  if (!(flags & 1) && path) {
    // As D3D_FindTexture with flags 1, and the colour key must be the same too.
    CCritSecLock lock(g_D3DLock);
    // New textures join the end of the list, so of several matches the oldest is shared.
    for (D3DTexture* t : g_TextureList)
      if (Matches(t, path, false, 1, format, filter) && t->colorKey == colorKey) {
        // The caller owns this reference and ends it with Release, just as for a new texture.
        t->AddRef();
        *out = t;
        return S_OK;
      }
  }
  D3DTexture* t = new (std::nothrow) D3DTexture();
  if (!t) return E_OUTOFMEMORY;
  // A null path skips the search above and fails here, because Create has no file to load.
  HRESULT hr = t->Create(path, usage, format, pool, filter, colorKey);
  if (FAILED(hr)) {
    t->Release();
    return hr;
  }
  *out = t;
  return hr;
}

// The flags have no name because they are not used: bytes carry no path to share by, so each
// successful call makes a new texture.
HRESULT D3D_CreateTextureFromMemory(const void* bytes, uint32_t size, D3DTexture** out, uint32_t, uint32_t usage,
                                    D3DFORMAT format, D3DPOOL pool, uint32_t filter, D3DCOLOR colorKey) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  D3DTexture* t = new (std::nothrow) D3DTexture();
  if (!t) return E_OUTOFMEMORY;
  HRESULT hr = t->Create(bytes, size, usage, format, pool, filter, colorKey);
  if (FAILED(hr)) t->Release();
  else *out = t;
  return hr;
}
