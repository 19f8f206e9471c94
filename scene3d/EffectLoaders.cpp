/*
 * Turns effect names into textures and models through the framework's create calls. GetFilePath
 * makes the path, and a TextureDivisorScope then holds the reduction setting's divisor while the
 * framework works. LoadEffectTexture and both mesh functions first look for an object already
 * loaded and take a reference on it, which the caller then owns. LoadEffectMesh settles which path
 * to use and leaves the reading and naming to LoadMeshFile.
 */
#include "scene3d/EffectLoaders.h"

#include <initializer_list>
#include <string>

#include "app/Accessors.h"
#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DTexture.h"

namespace {
constexpr int kEffectTextureKind = 21;
constexpr int kObjectMeshKind = 26;
constexpr int kEnemyMeshKind = 27;

// The texture divisor of a reduction level for the life of one load; the divisor in force
// before comes back afterwards, also on an early return.
class TextureDivisorScope {
 public:
  // The old divisor must be read in the initialiser, before the body overwrites it.
  explicit TextureDivisorScope(int level) : m_previous(D3D_GetTextureDivisor()) {
    D3D_SetTextureDivisor((uint32_t)ReduceDivisor(level));
  }
  ~TextureDivisorScope() { D3D_SetTextureDivisor(m_previous); }
  // A copy would write the old divisor back when it ended, possibly in the middle of another load.
  TextureDivisorScope(const TextureDivisorScope&) = delete;
  TextureDivisorScope& operator=(const TextureDivisorScope&) = delete;

 private:
  uint32_t m_previous;
};

// Writes *format only on success, so after a failed short read the caller can simply try again
// with another limit.
bool ImageFormat(const char* path, uint32_t limit, D3DFORMAT* format) {
  uint32_t size = 0;
  void* data = LoadFile(path, &size, limit, nullptr);
  if (!data) return false;
  D3DXIMAGE_INFO info{};
  const bool ok = SUCCEEDED(D3DXGetImageInfoFromFileInMemory(data, size, &info)) && info.Format != 0;
  FreeFileData(data);
  if (ok) *format = info.Format;
  return ok;
}

bool IsOneOf(D3DFORMAT f, std::initializer_list<D3DFORMAT> set) {
  for (D3DFORMAT x : set)
    if (x == f) return true;
  return false;
}
}  // namespace

// The back buffer picks one of three families: 24/32-bit, 16-bit, or anything else, 0 included. On
// R5G6B5, for example, an X8R8G8B8 image becomes R5G6B5, while A8R8G8B8 becomes A4R4G4B4 and so
// keeps an alpha channel. Formats not listed, such as DXT1, pass through unchanged in each family.
D3DFORMAT ChooseTextureFormatFor(D3DFORMAT b, D3DFORMAT image) {
  if (IsOneOf(b, {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8})) {
    if (IsOneOf(image, {D3DFMT_A2B10G10R10, D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_A8P8, D3DFMT_P8}))
      return D3DFMT_A8R8G8B8;
    return image;
  }
  if (IsOneOf(b, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4})) {
    if (IsOneOf(image, {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_X8B8G8R8})) return D3DFMT_R5G6B5;
    if (IsOneOf(image, {D3DFMT_A8R8G8B8, D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8, D3DFMT_A2R10G10B10,
                        D3DFMT_A16B16G16R16, D3DFMT_A8P8}))
      return D3DFMT_A4R4G4B4;
    if (image == D3DFMT_P8) return D3DFMT_A1R5G5B5;
    return image;
  }
  if (IsOneOf(image, {D3DFMT_A8P8, D3DFMT_P8})) return D3DFMT_A8R8G8B8;
  return image;
}

D3DFORMAT ChooseTextureFormat(const char* path) {
  if (!path) return 0;
  D3DFORMAT image = 0;
  // The header is almost always in the first 2 KiB; some files keep it further in.
  if (!ImageFormat(path, 2048, &image) && !ImageFormat(path, 0, &image)) return 0;
  // Without an application object the 0 matches neither list, so only palette images are
  // converted.
  const D3DFORMAT backBuffer = g_pD3DApp ? g_pD3DApp->presentParams.BackBufferFormat : 0;
  return ChooseTextureFormatFor(backBuffer, image);
}

bool LoadEffectTexture(D3DTexture** out, const char* name, uint32_t flags, uint32_t usage, D3DFORMAT format,
                       D3DPOOL pool, uint32_t filter) {
  if (!out) return false;
  *out = nullptr;
  if (!name) return false;
  const std::string path = GetFilePath(kEffectTextureKind, name);
  // The lookup is made only when the caller leaves the format open and bit 0 of flags is clear;
  // otherwise a new texture is always created.
  if (format == 0 && !(flags & 1)) {
    if (D3DTexture* t = D3D_FindTexture(path.c_str(), flags, format, filter)) {
      t->AddRef();
      *out = t;
      return true;
    }
  }
  TextureDivisorScope divisor(GetFieldReduce());
  return SUCCEEDED(D3D_CreateTextureFromFile(path.c_str(), out, flags, usage, format, pool, filter, 0));
}

bool LoadEffectTextureAutoFormat(D3DTexture** out, const char* name, uint32_t flags, uint32_t usage,
                                 D3DFORMAT format, D3DPOOL pool, uint32_t filter) {
  if (!out) return false;
  *out = nullptr;
  if (!name) return false;
  const std::string path = GetFilePath(kEffectTextureKind, name);
  // A file whose header can't be read yields 0 here, and the load still goes ahead with that.
  // Unlike LoadEffectTexture, the divisor comes from GetCharReduce and no loaded texture is looked
  // up.
  if (format == 0) format = ChooseTextureFormat(path.c_str());
  TextureDivisorScope divisor(GetCharReduce());
  return SUCCEEDED(D3D_CreateTextureFromFile(path.c_str(), out, flags, usage, format, pool, filter, 0));
}

HRESULT LoadTextureFile(const char* path, D3DTexture** out, uint32_t flags, uint32_t usage, D3DFORMAT format,
                        D3DPOOL pool, uint32_t filter) {
  TextureDivisorScope divisor(GetFieldReduce());
  return D3D_CreateTextureFromFile(path, out, flags, usage, format, pool, filter, 0);
}

bool CreateEffectTexture(D3DTexture** out, uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format,
                         D3DPOOL pool) {
  TextureDivisorScope divisor(GetFieldReduce());
  return SUCCEEDED(D3D_CreateTexture(out, width, height, usage, format, pool));
}

HRESULT LoadMeshFile(const char* path, D3DObject** out, const char* cacheName, uint32_t options) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (cacheName) {
    if (D3DObject* o = D3D_FindObject(cacheName)) {
      ++o->refCount;
      *out = o;
      // 1 still passes SUCCEEDED, so LoadEffectMesh treats a hit like a fresh load.
      return 1;
    }
  }
  HRESULT hr;
  {
    TextureDivisorScope divisor(GetFieldReduce());
    hr = D3D_CreateObjectFromFile(path, out, options);
  }
  // The name is given only once an object exists; a later call with the same cacheName can then
  // find it.
  if (SUCCEEDED(hr) && *out && cacheName) (*out)->SetName(cacheName);
  return hr;
}

bool LoadEffectMesh(D3DObject** out, const char* name, const char* cacheName, uint32_t options) {
  if (!out) return false;
  *out = nullptr;
  if (!name) return false;
  // Looking here first spares a hit the path building and the file search.
  if (cacheName) {
    if (D3DObject* o = D3D_FindObject(cacheName)) {
      ++o->refCount;
      *out = o;
      return true;
    }
  }
  std::string path = GetFilePath(kObjectMeshKind, name);
  // Only the first kind is probed. If the file is under neither kind, the failure shows up in
  // LoadMeshFile.
  if (!FindFile(path.c_str(), nullptr, nullptr)) path = GetFilePath(kEnemyMeshKind, name);
  return SUCCEEDED(LoadMeshFile(path.c_str(), out, cacheName, options));
}
