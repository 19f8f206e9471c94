/*
 * Draws 2D planes from vertex strips and copies offscreen surfaces onto other surfaces. The
 * untransformed vertices stay in vertexCopy; Transform writes them to the vertex buffer, moved by
 * pivot, scale, rotation and position, and Draw calls it again when a dirty flag is set. Code that
 * changes one of those fields must therefore set the matching flag, or the change does not show.
 * Planes enter g_PlaneList when constructed and leave it when destroyed, under g_D3DLock, and the
 * frame functions walk that list under the same lock.
 */
#include "framework/d3d/D3DPlane.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"

std::list<D3DPlane*> g_PlaneList;

static bool HaveDevice() { return g_pD3DApp && g_pD3DApp->pDevice; }

D3DPlane::D3DPlane() {
  CCritSecLock lock(g_D3DLock);
  g_PlaneList.push_back(this);
}

D3DPlane::~D3DPlane() {
  CCritSecLock lock(g_D3DLock);
  ReleaseSurface();
  ReleaseTexture();
  ReleaseVB();
  g_PlaneList.remove(this);
}

// Gives the references left; after 0 the plane is gone and must not be touched.
uint32_t D3DPlane::Release() {
  if (--refCount == 0) {
    delete this;
    return 0;
  }
  return refCount;
}

// As for the other wrappers, a null name clears the slot and answers E_OUTOFMEMORY.
HRESULT D3DPlane::SetName(const char* text) {
  if (!text) {
    name.reset();
    return E_OUTOFMEMORY;
  }
  name = text;
  return S_OK;
}

const char* D3DPlane::GetName(char* buffer) const { return D3D_CopyName(name ? name->c_str() : nullptr, buffer); }

// Drops the system-memory copy too, so RestoreSurface has nothing to work from afterwards.
// CreateSurface also uses it to clean up when only one of its two surfaces was made.
uint32_t D3DPlane::ReleaseSurface() {
  if (pSurface) pSurface->Release();
  if (pSurfaceCopy) pSurfaceCopy->Release();
  pSurface = pSurfaceCopy = nullptr;
  flags &= ~D3DPLANE_SURFACE;
  return 0;
}

// The vertex copy goes with the buffer, so pointers from GetVertices end here.
uint32_t D3DPlane::ReleaseVB() {
  if (pVB) pVB->Release();
  pVB = nullptr;
  vertexCopy = {};
  flags &= ~D3DPLANE_VERTEXBUFFER;
  return 0;
}

uint32_t D3DPlane::ReleaseTexture() {
  if (texture) texture->Release();
  texture = nullptr;
  flags &= ~D3DPLANE_TEXTURE;
  return 0;
}

HRESULT D3DPlane::CreateSurface(uint32_t w, uint32_t h, D3DFORMAT format, D3DPOOL poolIn) {
  if (!HaveDevice()) return E_FAIL;
  ReleaseSurface();
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  HRESULT hr = dev->CreateOffscreenPlainSurface(w, h, format, poolIn, &pSurface, nullptr);
  // Surfaces in the default pool lose their contents when the device is reset, so a twin in system
  // memory keeps the pixels for RestoreSurface.
  if (SUCCEEDED(hr) && poolIn == D3DPOOL_DEFAULT)
    hr = dev->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &pSurfaceCopy, nullptr);
  if (SUCCEEDED(hr)) {
    width = w;
    height = h;
    pool = poolIn;
    flags |= D3DPLANE_SURFACE;
  } else {
    ReleaseSurface();
    D3D_LogError("D3DPlane::CreateSurface", hr);
  }
  return hr;
}

// Surfaces outside the default pool need no restoring. For the others a missing surface is made
// again with the size and format of its copy, and one that still exists is just refilled.
HRESULT D3DPlane::RestoreSurface() {
  if (pool != D3DPOOL_DEFAULT) return S_OK;
  if (!pSurfaceCopy || !HaveDevice()) return E_FAIL;
  D3DSURFACE_DESC d;
  HRESULT hr = pSurfaceCopy->GetDesc(&d);
  if (SUCCEEDED(hr) && !pSurface)
    hr = g_pD3DApp->pDevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, pool, &pSurface, nullptr);
  if (SUCCEEDED(hr)) {
    POINT origin{0, 0};
    hr = g_pD3DApp->pDevice->UpdateSurface(pSurfaceCopy, nullptr, pSurface, &origin);
  }
  if (FAILED(hr)) D3D_LogError("D3DPlane::RestoreSurface", hr);
  return hr;
}

// A surface the plane already has is filled as it is, and format and pool then have no effect;
// otherwise one is made in the size of the picture.
HRESULT D3DPlane::LoadSurface(const char* path, const RECT* src, const RECT* dest, D3DFORMAT format, D3DPOOL poolIn) {
  if (!HaveDevice()) return E_FAIL;
  D3DPictureFileRead read(path);
  uint32_t size = 0;
  void* bytes = path ? LoadFile(path, &size, 0, nullptr) : nullptr;
  HRESULT hr = bytes ? S_OK : E_FAIL;
  // Direct3D 9 does not make offscreen plain surfaces in the managed pool; the default pool with
  // its system copy takes its place.
  if (poolIn == D3DPOOL_MANAGED) poolIn = D3DPOOL_DEFAULT;
  if (SUCCEEDED(hr) && !pSurface) {
    D3DXIMAGE_INFO info;
    hr = D3DXGetImageInfoFromFileInMemory(bytes, size, &info);
    if (SUCCEEDED(hr)) {
      // Format 0 asks for the format of the file.
      if (format == 0) format = info.Format;
      IDirect3D9* d3d = g_pD3DApp->pD3D;
      D3DFORMAT bb = g_pD3DApp->presentParams.BackBufferFormat;
      // Falls back until the adapter accepts a format: A8R8G8B8 goes to A4R4G4B4, then X8R8G8B8,
      // then R5G6B5, after which the loop gives up. Other formats join at X8R8G8B8, so the walk
      // always ends.
      while (FAILED(hr = d3d->CheckDeviceFormat(g_pD3DApp->adapter, D3DDEVTYPE_HAL, bb, 0, D3DRTYPE_SURFACE, format))) {
        if (format == D3DFMT_A8R8G8B8) format = D3DFMT_A4R4G4B4;
        else if (format == D3DFMT_X8R8G8B8) format = D3DFMT_R5G6B5;
        else if (format == D3DFMT_R5G6B5) break;
        else format = D3DFMT_X8R8G8B8;
      }
      if (SUCCEEDED(hr)) hr = CreateSurface(info.Width, info.Height, format, poolIn);
    }
  }
  if (SUCCEEDED(hr)) {
    // With a copy, the picture is decoded there and then uploaded, so both surfaces hold the same
    // pixels and a later restore brings the picture back.
    if (pSurfaceCopy) {
      hr = D3DXLoadSurfaceFromFileInMemory(pSurfaceCopy, palette, dest, bytes, size, src, D3DX_FILTER_NONE, 0, nullptr);
      if (SUCCEEDED(hr)) hr = g_pD3DApp->pDevice->UpdateSurface(pSurfaceCopy, nullptr, pSurface, nullptr);
    } else {
      hr = D3DXLoadSurfaceFromFileInMemory(pSurface, palette, dest, bytes, size, src, D3DX_FILTER_NONE, 0, nullptr);
    }
  }
  if (SUCCEEDED(hr) && !name) SetName(D3D_FileNamePart(path));
  if (bytes) FreeFileData(bytes);
  if (FAILED(hr)) {
    // A failure also drops a surface the plane had before the call.
    ReleaseSurface();
    if (!read.Quiet()) D3D_LogError("D3DPlane::LoadSurface", hr);
  } else {
    read.Loaded();
  }
  return hr;
}

HRESULT D3DPlane::CreateVB(D3DPRIMITIVETYPE type, uint32_t, uint32_t fvfIn, const void* vertices, uint32_t count,
                           uint32_t usage, D3DPOOL poolIn) {
  // The old vertices go first, so the new ones must not point into this plane's vertexCopy, and a
  // refused call leaves the plane without a buffer. The stride argument is ignored, as the one
  // accepted format fixes it.
  ReleaseVB();
  if (fvfIn != D3DPLANE_FVF) {
    LogPrintf("%s: invalid fvf format.", "D3DPlane::CreateVB");
    return D3D_LogError("D3DPlane::CreateVB", E_INVALIDARG);
  }
  if (!HaveDevice()) return E_FAIL;
  // The buffer's length is 32 bits: a count whose bytes do not fit would make it short.
  if (!vertices || count == 0 || count > UINT32_MAX / sizeof(D3DPlaneVertex))
    return D3D_LogError("D3DPlane::CreateVB", E_INVALIDARG);
  try {
    const auto* first = static_cast<const D3DPlaneVertex*>(vertices);
    vertexCopy.assign(first, first + count);
  } catch (const std::bad_alloc&) {
    return D3D_LogError("D3DPlane::CreateVB", E_OUTOFMEMORY);
  }
  vertexStride = sizeof(D3DPlaneVertex);
  HRESULT hr = g_pD3DApp->pDevice->CreateVertexBuffer(count * sizeof(D3DPlaneVertex), usage, fvfIn, poolIn, &pVB, nullptr);
  if (FAILED(hr)) {
    vertexCopy = {};
    return D3D_LogError("D3DPlane::CreateVB", hr);
  }
  primitiveType = type;
  fvf = fvfIn;
  vertexCount = count;
  flags |= D3DPLANE_VERTEXBUFFER;
  // The new buffer has no defined contents yet; this fills it. It comes last because Transform
  // needs pVB, the copy and vertexCount.
  return Transform(TRUE);
}

// Corners in strip order: top left, top right, bottom left, bottom right, which makes two
// triangles.
static void RectQuad(D3DPlaneVertex v[4], float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
  v[0] = {x0, y0, 0, 1, 0xFFFFFFFFu, u0, v0};
  v[1] = {x1, y0, 0, 1, 0xFFFFFFFFu, u1, v0};
  v[2] = {x0, y1, 0, 1, 0xFFFFFFFFu, u0, v1};
  v[3] = {x1, y1, 0, 1, 0xFFFFFFFFu, u1, v1};
}

// The rectangle gives texels and positions alike, so the quad keeps its offset from the origin.
// For {64, 0, 128, 32} on a 256 by 256 texture, u runs from 0.25 to 0.5 and v from 0 to 0.125, and
// x from 63.5 to 127.5, or from 64 to 128 with D3DPLANE_EXACT_PIXELS.
HRESULT D3DPlane::CreateVBFromRect(const RECT* rect, uint32_t usage, D3DPOOL poolIn) {
  if (!texture || !texture->texWidth || !texture->texHeight) return D3D_LogError("D3DPlane::CreateVB", E_INVALIDARG);
  RECT r = rect ? *rect : RECT{0, 0, (int32_t)texture->texWidth, (int32_t)texture->texHeight};
  float tw = (float)texture->texWidth, th = (float)texture->texHeight;
  float off = (flags & D3DPLANE_EXACT_PIXELS) ? 0.0f : -0.5f;
  D3DPlaneVertex v[4];
  RectQuad(v, r.left + off, r.top + off, r.right + off, r.bottom + off, r.left / tw, r.top / th, r.right / tw,
           r.bottom / th);
  return CreateVB(D3DPT_TRIANGLESTRIP, sizeof(D3DPlaneVertex), D3DPLANE_FVF, v, 4, usage, poolIn);
}

// Returns 0 on success and 1 without a buffer. Edits made through the pointer reach the screen
// only after UpdateVertices.
uint32_t D3DPlane::GetVertices(D3DPlaneVertex** vertices, uint32_t* count) {
  if (!(flags & D3DPLANE_VERTEXBUFFER)) return 1;
  if (vertices) *vertices = vertexCopy.data();
  if (count) *count = vertexCount;
  return 0;
}

uint32_t D3DPlane::UpdateVertices() {
  if (!(flags & D3DPLANE_VERTEXBUFFER)) return 1;
  // With all dirty bits set, the alpha of the plane's colour replaces the alpha of the edited
  // vertices, while their RGB stays.
  flags |= D3DPLANE_DIRTY_ALL;
  Transform(TRUE);
  return 0;
}

// Each matrix acts after those before it: pivot to the origin, mirror, scale, turn, move. With
// pivot (16, 16), scale 2, no rotation and position (100, 50), the vertex (0, 0) goes to (-32,
// -32) and ends at (67.5, 17.5).
HRESULT D3DPlane::Transform(BOOL all) {
  if (!pVB || vertexCopy.empty()) return D3D_LogError("D3DPlane::Transform", D3DERR_INVALIDCALL);
  const float pi = 3.1415927f;
  D3DXMATRIX m, t;
  D3DXMatrixTranslation(&m, -pivotX, -pivotY, 0);
  // A negative scale becomes a half turn about the other axis, which mirrors the flat quad; the
  // scaling below then takes the absolute value.
  if (scaleX < 0) m = m * *D3DXMatrixRotationY(&t, pi);
  if (scaleY < 0) m = m * *D3DXMatrixRotationX(&t, pi);
  m = m * *D3DXMatrixScaling(&t, std::fabs(scaleX), std::fabs(scaleY), 1);
  m = m * *D3DXMatrixRotationZ(&t, rotation);
  // Direct3D 9 puts pixel centres on whole coordinates, so half a pixel is taken off to line
  // texels up with pixels.
  m = m * *D3DXMatrixTranslation(&t, posX - 0.5f, posY - 0.5f, posZ);
  void* data = nullptr;
  HRESULT hr = pVB->Lock(0, 0, &data, 0);
  // The dirty flags survive a failed lock, so the next Draw tries again.
  if (FAILED(hr)) return D3D_LogError("D3DPlane::Transform", hr);
  auto* d = static_cast<D3DPlaneVertex*>(data);
  bool position = all || (flags & D3DPLANE_DIRTY_POSITION);
  for (uint32_t i = 0; i < vertexCount; ++i) {
    const D3DPlaneVertex& s = vertexCopy[i];
    if (all) {
      d[i].rhw = s.rhw;
      d[i].color = s.color;
      d[i].u = s.u;
      d[i].v = s.v;
    }
    if (position) {
      D3DXVECTOR2 p(s.x, s.y);
      D3DXVECTOR4 r;
      // Only x and y go in, with z taken as 0, so the depth comes from posZ and not from the
      // vertex.
      D3DXVec2Transform(&r, &p, &m);
      d[i].x = r.x;
      d[i].y = r.y;
      d[i].z = r.z;
    }
    // This overwrites the whole colour, alpha included. With the alpha flag set, plane colour
    // 0x80FF0000 and vertex colour 0xFF00FF00 give 0x8000FF00.
    if (flags & D3DPLANE_DIRTY_COLOR) d[i].color = color;
    // The alpha step comes after the colour one and takes the RGB from the plane's own copy,
    // so UpdateVertices (which sets both) keeps per-vertex colours such as gradients.
    if (flags & D3DPLANE_DIRTY_ALPHA) d[i].color = (color & 0xFF000000u) | (s.color & 0x00FFFFFFu);
  }
  pVB->Unlock();
  flags &= ~D3DPLANE_DIRTY_ALL;
  return S_OK;
}

// The new texture is referenced before the old one is released, so setting the same texture again
// cannot destroy it. The vertices keep their texture coordinates.
uint32_t D3DPlane::SetTexture(D3DTexture* t) {
  ReleaseSurface();
  if (t) {
    t->AddRef();
    flags |= D3DPLANE_TEXTURE;
    if (texture) texture->Release();
    texture = t;
  } else {
    ReleaseTexture();
  }
  return 0;
}

HRESULT D3DPlane::CreateTexture(uint32_t w, uint32_t h, uint32_t usage, D3DFORMAT format, D3DPOOL poolIn) {
  ReleaseTexture();
  ReleaseVB();
  HRESULT hr = D3D_CreateTexture(&texture, w, h, usage, format, poolIn);
  if (FAILED(hr)) return D3D_LogError("D3DPlane::CreateTexture", hr);
  // The texture can be larger than asked for: 100 by 50 inside 128 by 64 gives 0.78125 for both u
  // and v, so the unused border is not drawn.
  float u = (float)w / (float)texture->texWidth, v = (float)h / (float)texture->texHeight;
  D3DPlaneVertex q[4];
  RectQuad(q, 0, 0, (float)w, (float)h, 0, 0, u, v);
  // The corners lie on whole coordinates, and the flag makes a later CreateVBFromRect build its
  // corners the same way.
  flags |= D3DPLANE_EXACT_PIXELS;
  hr = CreateVB(D3DPT_TRIANGLESTRIP, sizeof(D3DPlaneVertex), D3DPLANE_FVF, q, 4, 0, D3DPOOL_SYSTEMMEM);
  if (FAILED(hr)) D3D_LogError("D3DPlane::CreateTexture", hr);
  return hr;
}

HRESULT D3DPlane::LoadTexture(const char* path, uint32_t shareFlags, uint32_t usage, D3DFORMAT format, D3DPOOL poolIn) {
  ReleaseTexture();
  ReleaseVB();
  HRESULT hr = D3D_CreateTextureFromFile(path, &texture, shareFlags, usage, format, poolIn, D3DX_FILTER_NONE, 0);
  if (FAILED(hr)) return D3D_LogError("D3DPlane::LoadTexture", hr);
  if (!name) SetName(D3D_FileNamePart(path));
  // The quad has the size of the picture, while u and v leave out the part of the texture the
  // picture does not fill.
  float iw = (float)texture->imageWidth, ih = (float)texture->imageHeight;
  float u = iw / (float)texture->texWidth, v = ih / (float)texture->texHeight;
  D3DPlaneVertex q[4];
  RectQuad(q, -0.5f, -0.5f, iw - 0.5f, ih - 0.5f, 0, 0, u, v);
  hr = CreateVB(D3DPT_TRIANGLESTRIP, sizeof(D3DPlaneVertex), D3DPLANE_FVF, q, 4, 0, D3DPOOL_SYSTEMMEM);
  if (FAILED(hr)) return D3D_LogError("D3DPlane::LoadTexture", hr);
  width = texture->imageWidth;
  height = texture->imageHeight;
  pool = poolIn;
  return hr;
}

HRESULT D3DPlane::Draw(bool setBlend) {
  if (!HaveDevice()) return E_FAIL;
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  // A strip of fewer than three vertices has no primitive to draw.
  if (!pVB || vertexCount < 3) return D3D_LogError("D3DPlane::Draw", D3DERR_INVALIDCALL);
  HRESULT hr = S_OK;
  // FALSE rewrites only what the dirty bits name; the other vertex fields stay in the buffer from
  // the last full pass.
  if (flags & D3DPLANE_DIRTY_ALL) hr = Transform(FALSE);
  // Filter 0 leaves the device's present filter in force.
  if (SUCCEEDED(hr) && samplerFilter) {
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, samplerFilter);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, samplerFilter);
  }
  if (SUCCEEDED(hr) && setBlend) {
    dev->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    dev->SetRenderState(D3DRS_DESTBLEND, destBlend);
  }
  if (SUCCEEDED(hr)) hr = dev->SetStreamSource(0, pVB, 0, vertexStride);
  if (SUCCEEDED(hr)) hr = dev->SetFVF(fvf);
  if (SUCCEEDED(hr)) hr = D3D_SetTexture(g_pD3DApp, 0, texture);
  // A strip of n vertices has n - 2 triangles: four vertices give two.
  if (SUCCEEDED(hr)) hr = dev->DrawPrimitive(primitiveType, 0, vertexCount - 2);
  if (FAILED(hr)) D3D_LogError("D3DPlane::Draw", hr);
  return hr;
}

HRESULT D3DPlane::Update(double seconds) {
  if (!updateCallback) return S_OK;
  // The callback may release the plane, so no member is used after it. A zero answer is reported
  // as a failure.
  if (!updateCallback(this, seconds, updateUserValue)) return D3D_LogError("D3DPlane::Update", E_FAIL);
  return S_OK;
}

HRESULT D3DPlane::BltToSurface(IDirect3DSurface9* dest, const RECT* destRect, const RECT* srcRect,
                               D3DTEXTUREFILTERTYPE filter) {
  if (!HaveDevice()) return E_FAIL;
  if (!pSurface) return D3D_LogError("D3DPlane::BltToSurface", D3DERR_INVALIDCALL);
  RECT d{}, s{};
  if (destRect) {
    // Clipping has to shift both rectangles, so a destination without a source is refused. Without
    // a destination the whole target is filled.
    if (!srcRect) return D3D_LogError("D3DPlane::BltToSurface", E_INVALIDARG);
    d = *destRect;
    s = *srcRect;
    const D3DPRESENT_PARAMETERS& pp = g_pD3DApp->presentParams;
    // What the back buffer's edge cuts off is cut off the source too, before d is changed: a left
    // of -10 moves the source's left edge 10 pixels to the right and becomes 0.
    if (d.left < 0) s.left -= d.left, d.left = 0;
    if (d.top < 0) s.top -= d.top, d.top = 0;
    if (d.right > (int32_t)pp.BackBufferWidth) s.right -= d.right - (int32_t)pp.BackBufferWidth, d.right = (int32_t)pp.BackBufferWidth;
    if (d.bottom > (int32_t)pp.BackBufferHeight)
      s.bottom -= d.bottom - (int32_t)pp.BackBufferHeight, d.bottom = (int32_t)pp.BackBufferHeight;
  }
  IDirect3DSurface9* target = dest;
  HRESULT hr = S_OK;
  if (!target) hr = g_pD3DApp->pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
  if (SUCCEEDED(hr))
    hr = g_pD3DApp->pDevice->StretchRect(pSurface, destRect ? &s : srcRect, target, destRect ? &d : nullptr, filter);
  // GetBackBuffer added a reference, which is given back here; a surface passed in belongs to the
  // caller.
  if (!dest && target) target->Release();
  if (FAILED(hr)) D3D_LogError("D3DPlane::BltToSurface", hr);
  return hr;
}

HRESULT D3DPlane::BltToSurfaceAt(IDirect3DSurface9* dest, int x, int y, const RECT* src) {
  if (!pSurface) return D3D_LogError("D3DPlane::BltToSurface", D3DERR_INVALIDCALL);
  RECT s;
  if (src) {
    s = *src;
  } else {
    D3DSURFACE_DESC d;
    pSurface->GetDesc(&d);
    s = RECT{0, 0, (int32_t)d.Width, (int32_t)d.Height};
  }
  // The destination takes the size of the source, so pixels are copied one to one.
  RECT d{x, y, x + (s.right - s.left), y + (s.bottom - s.top)};
  return BltToSurface(dest, &d, &s, D3DTEXF_NONE);
}

HRESULT D3DPlane::BltToPlane(D3DPlane* dest, const RECT* destRect, const RECT* srcRect, D3DTEXTUREFILTERTYPE filter) {
  if (!pSurface || !dest || !dest->pSurface) return D3D_LogError("D3DPlane::BltToPlane", D3DERR_INVALIDCALL);
  // Only the target's pSurface is written. Its system copy keeps the older pixels, and
  // RestoreSurface brings those back.
  return BltToSurface(dest->pSurface, destRect, srcRect, filter);
}

// When the step fails, the plane still stands in *out and the caller has to release it, whatever
// the result says.
template <typename Step>
static HRESULT MakePlane(D3DPlane** out, Step step) {
  if (!out) return E_INVALIDARG;
  *out = new (std::nothrow) D3DPlane();
  if (!*out) return E_OUTOFMEMORY;
  return step(*out);
}

HRESULT D3D_CreatePlaneWithTexture(uint32_t w, uint32_t h, D3DPlane** out, uint32_t usage, D3DFORMAT format,
                                   D3DPOOL pool) {
  return MakePlane(out, [&](D3DPlane* p) { return p->CreateTexture(w, h, usage, format, pool); });
}

HRESULT D3D_CreatePlaneWithVB(D3DPRIMITIVETYPE type, uint32_t stride, uint32_t fvf, const void* vertices,
                              uint32_t count, D3DPlane** out, uint32_t usage, D3DPOOL pool) {
  return MakePlane(out, [&](D3DPlane* p) { return p->CreateVB(type, stride, fvf, vertices, count, usage, pool); });
}

HRESULT D3D_CreatePlaneFromVertices(const D3DPlaneVertex* vertices, uint32_t count, D3DPlane** out, uint32_t usage,
                                    D3DPOOL pool) {
  return D3D_CreatePlaneWithVB(D3DPT_TRIANGLESTRIP, 28, D3DPLANE_FVF, vertices, count, out, usage, pool);
}

// The flags and usage arguments matter only when the file is loaded as a texture.
HRESULT D3D_CreatePlaneFromFile(const char* path, D3DPlane** out, BOOL asTexture, uint32_t flags, uint32_t usage,
                                D3DFORMAT format, D3DPOOL pool) {
  return MakePlane(out, [&](D3DPlane* p) {
    return asTexture ? p->LoadTexture(path, flags, usage, format, pool) : p->LoadSurface(path, nullptr, nullptr, format, pool);
  });
}

HRESULT D3D_CreatePlaneFromTexture(D3DTexture* texture, D3DPlane** out, const RECT* rect, uint32_t usage, D3DPOOL pool) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!texture || !texture->texWidth || !texture->texHeight) return E_INVALIDARG;
  RECT r = rect ? *rect : RECT{0, 0, (int32_t)texture->texWidth, (int32_t)texture->texHeight};
  float tw = (float)texture->texWidth, th = (float)texture->texHeight;
  float w = (float)(r.right - r.left), h = (float)(r.bottom - r.top);
  D3DPlaneVertex v[4];
  // Unlike in CreateVBFromRect, the quad starts at the origin: {32, 0, 64, 32} of a 128 by 128
  // texture covers x from -0.5 to 31.5 with u from 0.25 to 0.5.
  RectQuad(v, -0.5f, -0.5f, w - 0.5f, h - 0.5f, r.left / tw, r.top / th, r.right / tw, r.bottom / th);
  HRESULT hr = D3D_CreatePlaneFromVertices(v, 4, out, usage, pool);
  // The plane takes its own reference, so the caller keeps theirs. This runs even if the buffer
  // failed, as the plane exists then too.
  if (*out) (*out)->SetTexture(texture);
  return hr;
}

HRESULT D3D_CreatePlaneWithSurface(uint32_t w, uint32_t h, D3DPlane** out, D3DFORMAT format, D3DPOOL pool) {
  return MakePlane(out, [&](D3DPlane* p) { return p->CreateSurface(w, h, format, pool); });
}

void D3D_UpdatePlanes(double seconds) {
  // The lock is held while callbacks run, and creating or destroying a plane takes it again, so it
  // has to allow re-entry by its own thread.
  CCritSecLock lock(g_D3DLock);
  for (D3DPlane* p : g_PlaneList)
    if (p->updateCallback) p->flags |= D3DPLANE_UPDATE_MARK;
  // Search from the front each time: callbacks may create, release or reorder planes, so no
  // iterator survives a call. Each plane marked at the start runs once; new planes wait.
  while (true) {
    D3DPlane* next = nullptr;
    for (D3DPlane* p : g_PlaneList)
      if (p->flags & D3DPLANE_UPDATE_MARK) {
        next = p;
        break;
      }
    if (!next) break;
    // Cleared before the call: the plane may be gone afterwards, and a mark left standing would
    // run it again without end.
    next->flags &= ~D3DPLANE_UPDATE_MARK;
    next->Update(seconds);
  }
}

void D3D_DrawPlanes(bool setBlend) {
  CCritSecLock lock(g_D3DLock);
  if (!HaveDevice()) return;
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Blending for planes drawn without their own modes; with setBlend each Draw sets its plane's
  // pair.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  std::vector<D3DPlane*> drawn;
  for (D3DPlane* p : g_PlaneList)
    if (p->flags & D3DPLANE_AUTODRAW) drawn.push_back(p);
  // A plane that fails to draw does not hold up the ones after it.
  for (D3DPlane* p : drawn) p->Draw(setBlend);
}
