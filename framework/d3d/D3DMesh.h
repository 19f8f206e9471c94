// The framework's .x geometry: D3DMesh, a reference-counted mesh container with materials,
// textures, per-material names and values and an optional skin; D3DFrame, the frame record of a
// loaded hierarchy; and AllocateHierarchy, through which the loader builds both while an
// animated object (D3DObject.h) is loaded. Every mesh lives in g_MeshList under g_MeshLock,
// which the object registry shares.
#pragma once
#include <cstdint>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "framework/base/CritSec.h"
#include "platform/gfx/D3DXMesh.h"

class D3DTexture;
class D3DObject;

struct D3DMesh : public D3DXMESHCONTAINER {
  D3DMesh();
  ~D3DMesh();
  D3DMesh(const D3DMesh&) = delete;
  D3DMesh& operator=(const D3DMesh&) = delete;

  uint32_t Release();
  HRESULT Load(const char* path, uint32_t options);
  // value -1 draws every material, else only the materials of that value.
  HRESULT Draw(int32_t value);
  HRESULT SetName(const char* name);
  const char* GetName(char* buffer) const;
  const char* GetPath(char* buffer) const;
  // First container of this chain whose name matches (suffix: the name ends the container's).
  D3DMesh* FindMeshContainer(const char* name, bool suffix);
  int32_t FindMaterial(const char* name) const;
  HRESULT SetMaterialValue(uint32_t index, uint32_t value);
  HRESULT SetAllMaterialValues(uint32_t value);
  // Scales the alpha of every vertex colour from the colours captured at the first scaling,
  // adding an opaque white colour to meshes without one.
  HRESULT SetAlpha(int32_t alpha);
  HRESULT ComputeBoundingBox(D3DXVECTOR3* min, D3DXVECTOR3* max);
  HRESULT ComputeBoundingSphere(D3DXVECTOR3* centre, float* radius);
  HRESULT SetMaterials(const char* basePath, const D3DXMATERIAL* materials);
  HRESULT SetMaterialNames(const std::vector<std::string>& names);
  // Copies this container and every one after it; null on failure.
  D3DMesh* Clone(uint32_t shareUserData);

  uint32_t refCount = 1;
  char* path = nullptr;
  int32_t alpha = 255;
  std::vector<uint32_t> capturedColors;
  char** materialNames = nullptr;
  D3DTexture** textures = nullptr;
  D3DTexture** extraTextures = nullptr;
  uint32_t* materialValues = nullptr;
  // Heap block the mesh owns; a clone made with shareUserData holds it too, so it is kept
  // with a count of holders and freed by the last.
  void* userData = nullptr;
  uint32_t userValue = 0;
  ID3DXMesh* skinSourceMesh = nullptr;
  uint32_t numAttributeGroups = 0;
  D3DXATTRIBUTERANGE* attributeTable = nullptr;
  D3DXMATRIX** boneMatrices = nullptr;
};

struct D3DFrame : public D3DXFRAME {
  D3DFrame();
  D3DFrame(const D3DFrame&) = delete;
  D3DFrame& operator=(const D3DFrame&) = delete;

  // At zero the whole subtree is destroyed through the allocator.
  uint32_t Release(ID3DXAllocateHierarchy* alloc);
  HRESULT SetName(const char* name);
  const char* GetName(char* buffer) const;
  // The frame, then its sibling subtree, then its child subtree.
  D3DFrame* Find(const char* name, bool suffix);
  D3DMesh* FindMeshContainer(const char* name, bool suffix);
  D3DFrame* Clone(uint32_t shareUserData);

  uint32_t refCount = 1;
  alignas(16) D3DXMATRIX CombinedTransformationMatrix;
};

// The material names of one mesh as the file's Material objects give them.
struct MaterialNameRecord {
  std::string meshName;
  std::vector<std::string> names;
};

class AllocateHierarchy final : public ID3DXAllocateHierarchy {
 public:
  HRESULT CreateFrame(const char* name, D3DXFRAME** out) override;
  HRESULT CreateMeshContainer(const char* name, const D3DXMESHDATA* meshData, const D3DXMATERIAL* materials,
                              const D3DXEFFECTINSTANCE* effects, DWORD numMaterials, const DWORD* adjacency,
                              ID3DXSkinInfo* skin, D3DXMESHCONTAINER** out) override;
  HRESULT DestroyFrame(D3DXFRAME* frame) override;
  HRESULT DestroyMeshContainer(D3DXMESHCONTAINER* container) override;
  // The pre-scan: the names of the Material objects per mesh (the first record is the file's
  // own, for materials written before any mesh).
  HRESULT LoadMaterialNames(const void* bytes, uint32_t size);

  std::vector<MaterialNameRecord> records;
  D3DObject* owner = nullptr;
};

// The template of the per-mesh material names the loader reads as a mesh's child.
extern const char kMeshMaterialNameTemplate[];
extern const xfile::Guid kTidMeshMaterialName;

extern std::list<D3DMesh*> g_MeshList;
extern CCritSec g_MeshLock;

// User data of meshes and objects: zeroed heap blocks with a count of holders, so a copy
// made with shareUserData can hold the same block; the last release frees it.
void* D3D_AllocUserData(size_t size);
void D3D_ShareUserData(void* block);
void D3D_ReleaseUserData(void* block);

// A new T loaded from the file; on failure it is released and *out is null.
template <typename T>
HRESULT D3D_CreateAndLoad(const char* path, T** out, uint32_t options) {
  if (!out) return E_FAIL;
  *out = new (std::nothrow) T();
  if (!*out) return E_OUTOFMEMORY;
  const HRESULT hr = (*out)->Load(path, options);
  if (FAILED(hr)) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

HRESULT D3D_CreateMeshFromFile(const char* path, D3DMesh** out, uint32_t options);
const char* D3D_GetMeshTypeName(uint32_t type);
// Case-insensitive name match; suffix mode matches the end of the candidate.
bool D3D_NameMatches(const char* candidate, const char* wanted, bool suffix);
