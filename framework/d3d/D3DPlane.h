// The framework's 2D display object: a reference-counted quad (or short strip of
// pre-transformed vertices) with position, pivot, scale, rotation and colour, drawn from a
// texture through its own vertex buffer, or holding an offscreen surface. Every plane lives
// in g_PlaneList, whose order is the update and draw order.
#pragma once
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/D3DX.h"

class D3DTexture;
class D3DPlane;

// The vertex buffer holds this struct as it stands, so the order of the fields must match
// D3DPLANE_FVF: 16 bytes of position with rhw, 4 of colour and 8 of texture coordinates make 28.
struct D3DPlaneVertex {
  float x = 0, y = 0, z = 0, rhw = 1.0f;
  D3DCOLOR color = 0xFFFFFFFFu;
  float u = 0, v = 0;
};
static_assert(sizeof(D3DPlaneVertex) == 28, "vertex of format 0x144");

using D3DPlaneUpdateProc = BOOL (*)(D3DPlane* plane, double seconds, uint32_t userValue);

// The low bits follow what the plane holds, the dirty bits tell Transform what to rewrite, and the
// rest steer the frame functions and the half-pixel offset.
enum : uint32_t {
  D3DPLANE_TEXTURE = 0x1,
  D3DPLANE_SURFACE = 0x2,
  D3DPLANE_VERTEXBUFFER = 0x4,
  // To be set after a change to position, pivot, scale or rotation.
  D3DPLANE_DIRTY_POSITION = 0x10000,
  D3DPLANE_DIRTY_COLOR = 0x20000,
  D3DPLANE_DIRTY_ALPHA = 0x40000,
  // Belongs to D3D_UpdatePlanes, which uses it to run each callback once per pass.
  D3DPLANE_UPDATE_MARK = 0x80000,
  D3DPLANE_AUTODRAW = 0x100000,
  D3DPLANE_EXACT_PIXELS = 0x200000,
  D3DPLANE_DIRTY_ALL = D3DPLANE_DIRTY_POSITION | D3DPLANE_DIRTY_COLOR | D3DPLANE_DIRTY_ALPHA,
};
// CreateVB accepts no other format.
constexpr uint32_t D3DPLANE_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class D3DPlane {
 public:
  D3DPlane();
  virtual ~D3DPlane();
  // A copy would share the raw interface pointers and release them a second time.
  D3DPlane(const D3DPlane&) = delete;
  D3DPlane& operator=(const D3DPlane&) = delete;

  // A plain increment, not an atomic one, so threads that share a plane need a lock of their own.
  uint32_t AddRef() { return ++refCount; }
  uint32_t Release();
  HRESULT SetName(const char* name);
  const char* GetName(char* buffer) const;
  uint32_t ReleaseSurface();
  uint32_t ReleaseVB();
  uint32_t ReleaseTexture();
  HRESULT CreateSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool);
  HRESULT RestoreSurface();
  HRESULT LoadSurface(const char* path, const RECT* src, const RECT* dest, D3DFORMAT format, D3DPOOL pool);
  HRESULT CreateVB(D3DPRIMITIVETYPE type, uint32_t stride, uint32_t fvf, const void* vertices, uint32_t count,
                   uint32_t usage, D3DPOOL pool);
  HRESULT CreateVBFromRect(const RECT* rect, uint32_t usage, D3DPOOL pool);
  uint32_t GetVertices(D3DPlaneVertex** vertices, uint32_t* count);
  uint32_t UpdateVertices();
  HRESULT Transform(BOOL all);
  uint32_t SetTexture(D3DTexture* texture);
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format, D3DPOOL pool);
  HRESULT LoadTexture(const char* path, uint32_t flags, uint32_t usage, D3DFORMAT format, D3DPOOL pool);
  HRESULT Draw(bool setBlend);
  HRESULT Update(double seconds);
  HRESULT BltToSurface(IDirect3DSurface9* dest, const RECT* destRect, const RECT* srcRect,
                       D3DTEXTUREFILTERTYPE filter);
  HRESULT BltToSurfaceAt(IDirect3DSurface9* dest, int x, int y, const RECT* src);
  HRESULT BltToPlane(D3DPlane* dest, const RECT* destRect, const RECT* srcRect, D3DTEXTUREFILTERTYPE filter);

  // The creator owns the first reference.
  uint32_t refCount = 1;
  uint32_t flags = 0;
  std::optional<std::string> name;  // none until one is set or taken from a file
  IDirect3DSurface9* pSurface = nullptr;
  // System-memory twin of a default-pool surface, null for other pools.
  IDirect3DSurface9* pSurfaceCopy = nullptr;
  // Handed to the picture loader by LoadSurface, for images with a palette.
  PALETTEENTRY palette[256] = {};
  D3DPRIMITIVETYPE primitiveType = 1;
  uint32_t vertexStride = 0;
  uint32_t fvf = 0;
  // The plane's own copy of the untransformed vertices; GetVertices hands it out for editing.
  std::vector<D3DPlaneVertex> vertexCopy;
  IDirect3DVertexBuffer9* pVB = nullptr;
  uint32_t vertexCount = 0;
  // A counted reference, given back by ReleaseTexture.
  D3DTexture* texture = nullptr;
  D3DPOOL pool = 0;
  D3DPlaneUpdateProc updateCallback = nullptr;
  uint32_t updateUserValue = 0;
  // Where the pivot lands on the screen, in pixels; posZ becomes the depth of all vertices.
  float posX = 0, posY = 0, posZ = 0;
  // Size of the surface or loaded picture, not of a larger texture around it; Transform does not
  // use it.
  uint32_t width = 0, height = 0;
  // In the coordinates of the untransformed vertices, the point that scaling and rotation leave in
  // place.
  float pivotX = 0, pivotY = 0;
  // Negative values mirror the plane.
  float scaleX = 1.0f, scaleY = 1.0f;
  // In radians, about the pivot.
  float rotation = 0;
  // Reaches the vertices only through the colour and alpha dirty bits.
  D3DCOLOR color = 0xFFFFFFFFu;
  D3DTEXTUREFILTERTYPE samplerFilter = 0;
  // Used only when Draw is called with setBlend.
  D3DBLEND srcBlend = D3DBLEND_SRCALPHA, destBlend = D3DBLEND_INVSRCALPHA;
};

extern std::list<D3DPlane*> g_PlaneList;

HRESULT D3D_CreatePlaneWithTexture(uint32_t width, uint32_t height, D3DPlane** out, uint32_t usage, D3DFORMAT format,
                                   D3DPOOL pool);
HRESULT D3D_CreatePlaneWithVB(D3DPRIMITIVETYPE type, uint32_t stride, uint32_t fvf, const void* vertices,
                              uint32_t count, D3DPlane** out, uint32_t usage, D3DPOOL pool);
HRESULT D3D_CreatePlaneFromVertices(const D3DPlaneVertex* vertices, uint32_t count, D3DPlane** out, uint32_t usage,
                                    D3DPOOL pool);
HRESULT D3D_CreatePlaneFromFile(const char* path, D3DPlane** out, BOOL asTexture, uint32_t flags, uint32_t usage,
                                D3DFORMAT format, D3DPOOL pool);
HRESULT D3D_CreatePlaneFromTexture(D3DTexture* texture, D3DPlane** out, const RECT* rect, uint32_t usage, D3DPOOL pool);
HRESULT D3D_CreatePlaneWithSurface(uint32_t width, uint32_t height, D3DPlane** out, D3DFORMAT format, D3DPOOL pool);
void D3D_UpdatePlanes(double seconds);
void D3D_DrawPlanes(bool setBlend);
