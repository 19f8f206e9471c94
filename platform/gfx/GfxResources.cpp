// Surfaces, textures and vertex buffers of the device layer.
#include <algorithm>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

// What every resource does on Release and GetDevice (a resource whose device went first
// has none to give).
template <class T>
static ULONG Unref(T* resource) {
  ULONG n = --resource->refs;
  if (n == 0) delete resource;
  return n;
}

static HRESULT DeviceOf(DeviceImpl* device, IDirect3DDevice9** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return S_OK;
}

// ---- surfaces ----
SurfaceImpl::SurfaceImpl(DeviceImpl* d, SurfaceKind k, UINT w, UINT h, D3DFORMAT f, D3DPOOL p, DWORD u,
                         TextureImpl* c, UINT l)
    : device(d), kind(k), pool(p), usage(u), container(c), level(l) {
  image.Allocate(w, h, f);
  contents.generation = contents.serial = NextContentSerial();
  if (!c && d) d->Track(this);
}

SurfaceImpl::~SurfaceImpl() {
  if (device && !container) device->Using(contents);
  if (device) {
    device->Backend()->ForgetSurface(this);
    if (!container) device->Untrack(this);
  }
}

ULONG SurfaceImpl::AddRef() {
  if (container) return container->AddRef();
  return ++refs;
}

ULONG SurfaceImpl::Release() { return container ? container->Release() : Unref(this); }

HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** out) { return DeviceOf(device, out); }

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = image.format;
  d->Type = D3DRTYPE_SURFACE;
  d->Usage = usage;
  d->Pool = pool;
  d->MultiSampleType = 0;
  d->MultiSampleQuality = 0;
  d->Width = image.width;
  d->Height = image.height;
  return S_OK;
}

HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  if (!out || locked) return D3DERR_INVALIDCALL;
  FormatInfo fi = GetFormatInfo(image.format);
  if (fi.bytesPerPixel == 0 || fi.isDepth) return D3DERR_INVALIDCALL;
  // Default-pool textures that are not dynamic, and render targets made without the
  // lockable flag, cannot be locked.
  if (container && pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  if (kind == SurfaceKind::RenderTarget && !lockable) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, (int32_t)image.width, (int32_t)image.height};
  if (!RectInside(r, image)) return D3DERR_INVALIDCALL;
  const bool writes = !(flags & D3DLOCK_READONLY);
  if (device && writes) device->Writing(this);
  // A texture the game writes into keeps its CPU copy from then on, as a managed texture
  // keeps its system-memory copy: its next write finds the pixels in place, with no read-back.
  if (container && writes) container->written = true;
  // A discarding lock of the whole level gives up the old pixels: none are read back.
  const bool whole =
      r.left == 0 && r.top == 0 && r.right == (int32_t)image.width && r.bottom == (int32_t)image.height;
  if (device && writes && whole && (flags & D3DLOCK_DISCARD)) device->Discarding(this);
  else if (device) device->EnsureCpu(this);
  out->Pitch = (int32_t)image.pitch;
  out->pBits = image.bytes.data() + (size_t)r.top * image.pitch + (size_t)r.left * fi.bytesPerPixel;
  locked = true;
  lockWrites = writes;
  if (writes) image.CpuWrote(&r);
  lockedRect = r;
  return S_OK;
}

HRESULT SurfaceImpl::UnlockRect() {
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  // Drawing while the lock was held took the pixels as they were then: what was written
  // since goes to the GPU too. Drawing into this surface while it was held (a lockable render
  // target) made the GPU copy newer as well; the two cannot be merged, and the drawing wins:
  // what the CPU wrote into the locked rectangle after it is lost, as it was left undefined.
  if (lockWrites && !image.cpuNewer && !image.gpuNewer) {
    if (device) device->Writing(this);
    image.CpuWrote(&lockedRect);
  }
  lockWrites = false;
  return S_OK;
}

// ---- textures ----
TextureImpl::TextureImpl(DeviceImpl* d, UINT w, UINT h, UINT count, DWORD u, D3DFORMAT f, D3DPOOL p)
    : device(d), usage(u), format(f), pool(p) {
  contents.generation = contents.serial = NextContentSerial();
  for (UINT i = 0; i < count; ++i) {
    levels.push_back(std::make_unique<SurfaceImpl>(d, SurfaceKind::TextureLevel, w, h, f, p, u, this, i));
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  if (d) d->Track(this);
}

TextureImpl::~TextureImpl() {
  if (device) device->Using(contents);
  if (device) {
    device->Backend()->ForgetTexture(this);
    device->Untrack(this);
  }
  levels.clear();
}

ULONG TextureImpl::AddRef() { return ++refs; }
ULONG TextureImpl::Release() { return Unref(this); }

HRESULT TextureImpl::GetDevice(IDirect3DDevice9** out) { return DeviceOf(device, out); }

HRESULT TextureImpl::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->GetDesc(desc);
}

HRESULT TextureImpl::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  AddRef();
  *out = levels[level].get();
  return S_OK;
}

HRESULT TextureImpl::LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->LockRect(out, rect, flags);
}

HRESULT TextureImpl::UnlockRect(UINT level) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->UnlockRect();
}

// ---- vertex buffers ----
VertexBufferImpl::VertexBufferImpl(DeviceImpl* d, UINT length, DWORD u, DWORD f, D3DPOOL p)
    : device(d), usage(u), fvf(f), pool(p), bytes(length, 0) {
  if (d) d->Track(this);
}

VertexBufferImpl::~VertexBufferImpl() {
  if (device) device->Using(queued);
  if (device) {
    device->Backend()->ForgetBuffer(this);
    device->Untrack(this);
  }
}

ULONG VertexBufferImpl::AddRef() { return ++refs; }
ULONG VertexBufferImpl::Release() { return Unref(this); }

HRESULT VertexBufferImpl::GetDevice(IDirect3DDevice9** out) { return DeviceOf(device, out); }

HRESULT VertexBufferImpl::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  if (offset > bytes.size() || (size && size > bytes.size() - offset)) return D3DERR_INVALIDCALL;
  // Held drawing reads these bytes: it runs before they change.
  if (device && !(flags & D3DLOCK_READONLY)) device->Using(queued);
  *data = bytes.data() + offset;
  if (!(flags & D3DLOCK_READONLY)) dirty = true;
  return S_OK;
}

HRESULT VertexBufferImpl::Unlock() { return S_OK; }

HRESULT VertexBufferImpl::GetDesc(D3DVERTEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = D3DFMT_VERTEXDATA;
  d->Type = D3DRTYPE_VERTEXBUFFER;
  d->Usage = usage;
  d->Pool = pool;
  d->Size = (UINT)bytes.size();
  d->FVF = fvf;
  return S_OK;
}

// ---- index buffers ----
IndexBufferImpl::IndexBufferImpl(DeviceImpl* d, UINT length, DWORD u, D3DFORMAT f, D3DPOOL p)
    : device(d), usage(u), format(f), pool(p), bytes(length, 0) {
  if (d) d->Track(this);
}

IndexBufferImpl::~IndexBufferImpl() {
  if (device) device->Using(queued);
  if (device) device->Untrack(this);
}

ULONG IndexBufferImpl::AddRef() { return ++refs; }
ULONG IndexBufferImpl::Release() { return Unref(this); }

HRESULT IndexBufferImpl::GetDevice(IDirect3DDevice9** out) { return DeviceOf(device, out); }

HRESULT IndexBufferImpl::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  if (offset > bytes.size() || (size && size > bytes.size() - offset)) return D3DERR_INVALIDCALL;
  if (device && !(flags & D3DLOCK_READONLY)) device->Using(queued);
  *data = bytes.data() + offset;
  return S_OK;
}

HRESULT IndexBufferImpl::Unlock() { return S_OK; }

HRESULT IndexBufferImpl::GetDesc(D3DINDEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = D3DINDEXBUFFER_DESC{format, D3DRTYPE_INDEXBUFFER, usage, pool, (UINT)bytes.size()};
  return S_OK;
}

}  // namespace gfx
