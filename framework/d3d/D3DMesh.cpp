/*
 * Loads X-file meshes and frame trees, draws them by material subset, fades them through vertex
 * alpha and finds their parts by name. A mesh comes either straight from a file through
 * D3DMesh::Load, or from D3DX calling AllocateHierarchy back while it builds a frame tree. Both
 * routes set NumMaterials first and then call SetMaterials, which fills the per-material arrays
 * that Draw and the destructor index by the same count. For the tree route, LoadMaterialNames has
 * to run before the hierarchy load, because CreateMeshContainer takes its names from the records.
 * Living meshes are listed in g_MeshList under g_MeshLock.
 */
#include "framework/d3d/D3DMesh.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "platform/text/Cp932.h"

// Holds plain pointers without a reference of their own: the constructor adds a mesh and the
// destructor takes it out.
std::list<D3DMesh*> g_MeshList;
CCritSec g_MeshLock;

const char kMeshMaterialNameTemplate[] =
    "xof 0303txt 0032\n"
    "template MeshMaterialName {\n"
    " <DC475F64-B932-4f21-95D2-9254B8D0157D>\n"
    " DWORD nMaterials;\n"
    " array STRING names[nMaterials];\n"
    "}";
// The same GUID as in the template text above, so the two have to be changed together.
const xfile::Guid kTidMeshMaterialName = {
    0xDC475F64, 0xB932, 0x4f21, {0x95, 0xD2, 0x92, 0x54, 0xB8, 0xD0, 0x15, 0x7D}};

namespace {

// Null while there is no application object, so callers test it or pass it on as it is.
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// Offset of the vertex colour in a vertex format, or -1 without one.
int ColorOffset(DWORD fvf) {
  // Adds up the fields that precede the colour: 12 bytes of XYZ position, 12 of normal, 4 of point
  // size. A format with position, normal and diffuse gives 12 + 12 = 24.
  if (!(fvf & D3DFVF_DIFFUSE)) return -1;
  int o = 12;
  if (fvf & D3DFVF_NORMAL) o += 12;
  if (fvf & D3DFVF_PSIZE) o += 4;
  return o;
}

// Sits directly in front of the block handed to the caller, who only ever sees the address of
// data. The alignment puts data 16 bytes into the allocation.
struct UserDataHeader {
  size_t holders;
  alignas(16) unsigned char data[1];
};

// Valid only for pointers that came from D3D_AllocUserData; anything else would make it read a
// count from foreign memory.
UserDataHeader* HeaderOf(void* block) {
  return reinterpret_cast<UserDataHeader*>(static_cast<unsigned char*>(block) -
                                           offsetof(UserDataHeader, data));
}

}  // namespace

// Returns a zeroed block with one holder, or null when memory runs out. A size of 0 still gets one
// byte, so it yields a real block that can be shared and released.
void* D3D_AllocUserData(size_t size) {
  void* raw = ::operator new(offsetof(UserDataHeader, data) + std::max<size_t>(size, 1), std::nothrow);
  if (!raw) return nullptr;
  auto* h = static_cast<UserDataHeader*>(raw);
  h->holders = 1;
  std::memset(h->data, 0, std::max<size_t>(size, 1));
  return h->data;
}
void D3D_ShareUserData(void* block) {
  if (block) ++HeaderOf(block)->holders;
}
// Frees the block when the last holder lets go. Each D3D_ShareUserData needs one matching call
// here, besides the one for the allocation.
void D3D_ReleaseUserData(void* block) {
  if (block && --HeaderOf(block)->holders == 0) ::operator delete(HeaderOf(block));
}

// Ignores case. With suffix set, wanted has to match the end of candidate: for "Bip_Head" and
// "head" the comparison starts at 8 - 4 = 4, at "Head". Testing n <= m first keeps m - n from
// wrapping, and an empty wanted matches any candidate that is not null.
bool D3D_NameMatches(const char* candidate, const char* wanted, bool suffix) {
  if (!candidate || !wanted) return false;
  if (!suffix) return strcasecmp(candidate, wanted) == 0;
  const size_t n = std::strlen(wanted), m = std::strlen(candidate);
  return n <= m && strcasecmp(candidate + (m - n), wanted) == 0;
}

const char* D3D_GetMeshTypeName(uint32_t type) {
  switch (type) {
    case D3DXMESHTYPE_MESH: return "Mesh";
    case D3DXMESHTYPE_PMESH: return "PMesh";
    case D3DXMESHTYPE_PATCHMESH: return "Patch";
    default: return "Unknown";
  }
}

// The base is value-initialised, so its pointers and counts start at zero and a mesh that is
// dropped before loading can be destroyed.
D3DMesh::D3DMesh() : D3DXMESHCONTAINER{} {
  CCritSecLock lock(g_MeshLock);
  g_MeshList.push_back(this);
}

D3DMesh::~D3DMesh() {
  CCritSecLock lock(g_MeshLock);
  if (MeshData.pMesh) MeshData.pMesh->Release();
  if (skinSourceMesh) skinSourceMesh->Release();
  if (pSkinInfo) pSkinInfo->Release();
  // Each array is tested by itself because SetMaterials can fail with only some of them allocated
  // while NumMaterials is already set.
  for (uint32_t i = 0; i < NumMaterials; ++i) {
    if (textures && textures[i]) textures[i]->Release();
    if (extraTextures && extraTextures[i]) extraTextures[i]->Release();
    if (materialNames) D3D_StrFree(materialNames[i]);
    if (pMaterials) D3D_StrFree(pMaterials[i].pTextureFilename);
  }
  delete[] textures;
  delete[] extraTextures;
  delete[] materialNames;
  delete[] pMaterials;
  delete[] materialValues;
  delete[] pAdjacency;
  delete[] attributeTable;
  delete[] boneMatrices;
  D3D_ReleaseUserData(userData);
  D3D_StrFree(path);
  D3D_StrFree(Name);
  g_MeshList.remove(this);
}

// A count already at 0 (lowered by hand) still ends the object, so that the registry
// walks that release until their list is empty always finish.
uint32_t D3DMesh::Release() {
  if (refCount <= 1) {
    refCount = 0;
    delete this;
    return 0;
  }
  return --refCount;
}

HRESULT D3D_CreateMeshFromFile(const char* path, D3DMesh** out, uint32_t options) {
  return D3D_CreateAndLoad(path, out, options);
}

// Reads the whole file into memory and lets D3DX parse it there. After a failure the object keeps
// whatever was already set, and its destructor frees that.
HRESULT D3DMesh::Load(const char* file, uint32_t options) {
  uint32_t size = 0;
  void* bytes = file ? LoadFile(file, &size, 0, nullptr) : nullptr;
  if (!bytes) return E_FAIL;
  // Has to precede SetMaterials, which is called without a base path below and then looks for
  // textures in the directory of path.
  D3D_ReplaceName(&path, file);
  ID3DXBuffer* materials = nullptr;
  DWORD count = 0;
  HRESULT hr = Device() ? D3DXLoadMeshFromXInMemory(bytes, size, options, Device(), nullptr, &materials,
                                                    nullptr, &count, &MeshData.pMesh)
                        : D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr)) {
    MeshData.Type = D3DXMESHTYPE_MESH;
    if (materials) {
      // SetMaterials sizes its arrays by NumMaterials, so the count goes in first.
      NumMaterials = count;
      hr = SetMaterials(nullptr, static_cast<D3DXMATERIAL*>(materials->GetBufferPointer()));
    }
  }
  // The buffer can go now: SetMaterials copied the materials and kept no pointer to the file names
  // inside it.
  if (materials) materials->Release();
  // A name set before loading is kept; otherwise the file name without its directory serves.
  if (SUCCEEDED(hr) && !Name) SetName(D3D_FileNamePart(file));
  FreeFileData(bytes);
  if (FAILED(hr)) {
    if (!D3DXGetLastLoadError().empty()) LogPrintf("%s: %s", file, D3DXGetLastLoadError().c_str());
    return D3D_LogError("D3DMesh::Load", hr);
  }
  return hr;
}

// A value of -1 draws every material; any other value draws only those whose material value equals
// it. SetMaterials gives 1 to materials whose texture name starts with '@' and 0 to the rest, so
// two calls with 0 and 1 can draw the groups apart. The first failing device call ends the loop.
HRESULT D3DMesh::Draw(int32_t value) {
  IDirect3DDevice9* d = Device();
  HRESULT hr = S_OK;
  if (!d || !MeshData.pMesh) hr = D3DERR_INVALIDCALL;
  const bool skinned = pSkinInfo != nullptr;
  // A skinned mesh goes by its attribute table, where AttribId is both the subset and the material
  // index: entries with ids 0 and 2 draw subsets 0 and 2. Other meshes have one subset per
  // material.
  const uint32_t subsets = skinned ? numAttributeGroups : NumMaterials;
  for (uint32_t i = 0; SUCCEEDED(hr) && i < subsets; ++i) {
    const uint32_t m = skinned ? attributeTable[i].AttribId : i;
    if (m >= NumMaterials) continue;
    if (value != -1 && materialValues && materialValues[m] != (uint32_t)value) continue;
    if (pMaterials) hr = d->SetMaterial(&pMaterials[m].MatD3D);
    if (SUCCEEDED(hr)) hr = D3D_SetTexture(0, textures ? textures[m] : nullptr);
    if (SUCCEEDED(hr)) hr = MeshData.pMesh->DrawSubset(m);
  }
  if (FAILED(hr)) return D3D_LogError("D3DMesh::Draw", hr);
  return hr;
}

HRESULT D3DMesh::SetName(const char* name) { return D3D_ReplaceName(&Name, name); }
const char* D3DMesh::GetName(char* buffer) const { return D3D_CopyName(Name, buffer); }
const char* D3DMesh::GetPath(char* buffer) const { return D3D_CopyName(path, buffer); }

// Starts with this container and follows the chain of next containers; the first match wins.
D3DMesh* D3DMesh::FindMeshContainer(const char* name, bool suffix) {
  for (D3DMesh* m = this; m; m = static_cast<D3DMesh*>(m->pNextMeshContainer))
    if (D3D_NameMatches(m->Name, name, suffix)) return m;
  return nullptr;
}

// Returns the index of the first match, ignoring case, or -1. Materials without a name are passed
// over.
int32_t D3DMesh::FindMaterial(const char* name) const {
  if (!materialNames || !name) return -1;
  for (uint32_t i = 0; i < NumMaterials; ++i)
    if (materialNames[i] && strcasecmp(materialNames[i], name) == 0) return (int32_t)i;
  return -1;
}

// A missing value table and an index out of range both give E_OUTOFMEMORY, and nothing is written.
HRESULT D3DMesh::SetMaterialValue(uint32_t index, uint32_t value) {
  if (!materialValues || index >= NumMaterials) return E_OUTOFMEMORY;
  materialValues[index] = value;
  return S_OK;
}

HRESULT D3DMesh::SetAllMaterialValues(uint32_t value) {
  if (!materialValues) return E_OUTOFMEMORY;
  std::fill(materialValues, materialValues + NumMaterials, value);
  return S_OK;
}

// Scales the alpha of the captured original colours, not of the current ones, so repeated calls
// don't build up. An original alpha of 128 with a request of 128 gives 128 * 128 / 255 = 64, and a
// later request of 255 brings back 128. A skinned mesh is changed in its source, from which
// skinning starts. Without a mesh only the clamped value is stored.
HRESULT D3DMesh::SetAlpha(int32_t request) {
  ID3DXMesh* source = (pSkinInfo && skinSourceMesh) ? skinSourceMesh : MeshData.pMesh;
  const int32_t a = std::clamp(request, 0, 255);
  if (!source) {
    alpha = a;
    return S_OK;
  }
  int offset = ColorOffset(source->GetFVF());
  if (offset < 0) {
    // No colour yet: clone with an opaque white one.
    const DWORD fvf = source->GetFVF() | D3DFVF_DIFFUSE;
    ID3DXMesh* clone = nullptr;
    HRESULT hr = source->CloneMeshFVF(source->GetOptions(), fvf, Device(), &clone);
    if (FAILED(hr)) return hr;
    if (pSkinInfo && skinSourceMesh) {
      // Both clones are made before either old mesh is released, so a failure leaves the source
      // and the working copy as they were.
      ID3DXMesh* working = nullptr;
      hr = MeshData.pMesh
               ? MeshData.pMesh->CloneMeshFVF(MeshData.pMesh->GetOptions(), fvf, Device(), &working)
               : S_OK;
      if (FAILED(hr)) {
        clone->Release();
        return hr;
      }
      skinSourceMesh->Release();
      skinSourceMesh = clone;
      // The skin info has to describe the same vertex layout as the meshes it is used with.
      pSkinInfo->SetFVF(fvf);
      if (working) {
        MeshData.pMesh->Release();
        MeshData.pMesh = working;
      }
    } else {
      if (MeshData.pMesh) MeshData.pMesh->Release();
      MeshData.pMesh = clone;
    }
    source = clone;
    // The offset was -1 for the old format. The captured colours are set to white here, so the
    // buffer need not be read for them below.
    offset = ColorOffset(fvf);
    capturedColors.assign(source->GetNumVertices(), 0xFFFFFFFFu);
  }
  // Comes after the clone, so a mesh without colours gets its colour channel even when the alpha
  // stays the same.
  if (alpha == request) {
    alpha = a;
    return S_OK;
  }
  const DWORD stride = source->GetNumBytesPerVertex();
  const DWORD n = source->GetNumVertices();
  uint8_t* v = nullptr;
  HRESULT hr = source->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
  if (FAILED(hr)) return hr;
  // The originals are read once, before the first write. On later calls the size matches and the
  // buffer, which then holds scaled alphas, is not read again.
  if (capturedColors.size() != n) {
    capturedColors.resize(n);
    for (DWORD i = 0; i < n; ++i) std::memcpy(&capturedColors[i], v + (size_t)i * stride + offset, 4);
  }
  for (DWORD i = 0; i < n; ++i) {
    const uint32_t c = capturedColors[i];
    const uint32_t out = ((c >> 24) * (uint32_t)a / 255u) << 24 | (c & 0x00FFFFFFu);
    std::memcpy(v + (size_t)i * stride + offset, &out, 4);
  }
  source->UnlockVertexBuffer();
  alpha = a;
  // The skinned working copy takes the new colours at once, not only at the next skinning.
  // Its layout may differ from the source's (a shadow caster gives it normals).
  const int workingOffset = MeshData.pMesh ? ColorOffset(MeshData.pMesh->GetFVF()) : -1;
  if (source != MeshData.pMesh && workingOffset >= 0) {
    const DWORD workingStride = MeshData.pMesh->GetNumBytesPerVertex();
    uint8_t* w = nullptr;
    if (SUCCEEDED(MeshData.pMesh->LockVertexBuffer(0, reinterpret_cast<void**>(&w)))) {
      // Both meshes number their vertices alike, so the captured colours apply by index; the
      // second bound keeps the loop inside a shorter working copy. If its buffer can't be locked
      // the call still succeeds, as the source is already updated.
      for (DWORD i = 0; i < n && i < MeshData.pMesh->GetNumVertices(); ++i) {
        const uint32_t c = capturedColors[i];
        const uint32_t out = ((c >> 24) * (uint32_t)a / 255u) << 24 | (c & 0x00FFFFFFu);
        std::memcpy(w + (size_t)i * workingStride + workingOffset, &out, 4);
      }
      MeshData.pMesh->UnlockVertexBuffer();
    }
  }
  return S_OK;
}

// For a box, b points to the maximum corner; for a sphere it points to the float radius and a
// receives the centre. Each vertex must begin with its position. The caller passes MeshData.pMesh,
// which for a skinned mesh is the working copy and not the source.
static HRESULT Bounds(ID3DXMesh* mesh, D3DXVECTOR3* a, void* b, bool box) {
  if (!mesh) return D3DERR_INVALIDCALL;
  void* v = nullptr;
  HRESULT hr = mesh->LockVertexBuffer(D3DLOCK_READONLY, &v);
  if (FAILED(hr)) return hr;
  const auto* first = static_cast<const D3DXVECTOR3*>(v);
  hr = box ? D3DXComputeBoundingBox(first, mesh->GetNumVertices(), mesh->GetNumBytesPerVertex(), a,
                                    static_cast<D3DXVECTOR3*>(b))
           : D3DXComputeBoundingSphere(first, mesh->GetNumVertices(), mesh->GetNumBytesPerVertex(), a,
                                       static_cast<float*>(b));
  mesh->UnlockVertexBuffer();
  return hr;
}

HRESULT D3DMesh::ComputeBoundingBox(D3DXVECTOR3* min, D3DXVECTOR3* max) {
  return Bounds(MeshData.pMesh, min, max, true);
}
HRESULT D3DMesh::ComputeBoundingSphere(D3DXVECTOR3* centre, float* radius) {
  return Bounds(MeshData.pMesh, centre, radius, false);
}

// Needs NumMaterials set and at least that many entries in materials. It overwrites the array
// pointers without freeing them, so it is for a mesh that has none yet. Arrays start zeroed, so an
// entry skipped below has no name and no texture.
HRESULT D3DMesh::SetMaterials(const char* basePath, const D3DXMATERIAL* materials) {
  const uint32_t n = NumMaterials;
  pMaterials = new (std::nothrow) D3DXMATERIAL[n]();
  materialNames = new (std::nothrow) char*[n]();
  textures = new (std::nothrow) D3DTexture*[n]();
  materialValues = new (std::nothrow) uint32_t[n]();
  if (!pMaterials || !materialNames || !textures || !materialValues) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < n; ++i) {
    materialValues[i] = 0;
    pMaterials[i] = materials[i];
    // The string belongs to the caller's buffer. Left in place, the destructor would free it as if
    // it were the mesh's own.
    pMaterials[i].pTextureFilename = nullptr;
    pMaterials[i].MatD3D.Ambient = pMaterials[i].MatD3D.Diffuse;
    if (!materials[i].pTextureFilename) continue;
    // name#label.ext: texture name.ext, material label; the "#" search skips trail bytes.
    std::string file = D3D_FileNamePart(materials[i].pTextureFilename);
    std::string texture = file;
    size_t hash = std::string::npos;
    for (size_t k = 0; k < file.size(); k += text::CharLength(file, k))
      if (file[k] == '#') {
        hash = k;
        break;
      }
    if (hash != std::string::npos) {
      // For "body#skin.bmp" the rest is "skin.bmp", the label "skin" and the texture "body.bmp".
      // For "#skin.bmp" the hash is at 0, so the material gets its label but no texture.
      std::string rest = file.substr(hash + 1);
      const size_t dot = rest.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : rest.substr(dot);
      const std::string label = dot == std::string::npos ? rest : rest.substr(0, dot);
      if (!label.empty()) materialNames[i] = D3D_StrDup(label.c_str());
      texture = hash == 0 ? std::string() : file.substr(0, hash) + ext;
    }
    if (texture.empty()) continue;
    const char* base = basePath ? basePath : path;
    // Keeps the directory part of base and appends the texture name: "data/a.x" and "body.bmp"
    // give "data/body.bmp".
    std::string full = base ? std::string(base, D3D_FileNamePart(base) - base) + texture : texture;
    D3DTexture* t = nullptr;
    // A texture that fails to load does not fail the mesh: its entry stays null and Draw sets no
    // texture for that material. An object may come back along with the failure, and its reference
    // is given up here.
    if (SUCCEEDED(
            D3D_CreateTextureFromFile(full.c_str(), &t, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0))) {
      textures[i] = t;
      if (texture[0] == '@') materialValues[i] = 1;
    } else if (t) {
      t->Release();
    }
  }
  return S_OK;
}

// Replaces all names at once and only when there is exactly one per material; otherwise it returns
// an error and the old names stay. Empty names become null, which FindMaterial skips.
HRESULT D3DMesh::SetMaterialNames(const std::vector<std::string>& names) {
  if (names.empty() || names.size() != NumMaterials) return E_OUTOFMEMORY;
  char** table = new (std::nothrow) char*[NumMaterials]();
  if (materialNames)
    for (uint32_t i = 0; i < NumMaterials; ++i) D3D_StrFree(materialNames[i]);
  delete[] materialNames;
  materialNames = table;
  if (!table) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < NumMaterials; ++i)
    table[i] = names[i].empty() ? nullptr : D3D_StrDup(names[i].c_str());
  return S_OK;
}

// ---- frames ----
D3DFrame::D3DFrame() : D3DXFRAME{} {
  // The base starts zeroed, and a zero matrix would collapse everything under the frame to a
  // point.
  D3DXMatrixIdentity(&TransformationMatrix);
  D3DXMatrixIdentity(&CombinedTransformationMatrix);
}

// At 0 the frame and the hierarchy below it are destroyed, this object included, so the count to
// return is kept in a local. A count already at 0 is left alone.
uint32_t D3DFrame::Release(ID3DXAllocateHierarchy* alloc) {
  if (refCount == 0) return 0;
  const uint32_t n = --refCount;
  if (n == 0) {
    if (alloc) D3DXFrameDestroy(this, alloc);
    else {
      // Without an allocator the tree is taken apart as AllocateHierarchy would.
      AllocateHierarchy a;
      D3DXFrameDestroy(this, &a);
    }
  }
  return n;
}

HRESULT D3DFrame::SetName(const char* name) { return D3D_ReplaceName(&Name, name); }
const char* D3DFrame::GetName(char* buffer) const { return D3D_CopyName(Name, buffer); }

// The frame, its sibling subtree, then its child subtree; siblings are taken in a loop.
template <typename Hit>
static auto SearchFrames(D3DFrame* first, Hit hit) -> decltype(hit(first)) {
  // With siblings A, B and C the order is A, B, C, then the children of C, of B and of A.
  // Recursion goes only as deep as the tree has levels, however long a row of siblings is. The
  // callable returns a pointer, and the first one that is not null ends the search.
  std::vector<D3DFrame*> chain;
  for (D3DFrame* f = first; f; f = static_cast<D3DFrame*>(f->pFrameSibling)) {
    if (auto r = hit(f)) return r;
    chain.push_back(f);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->pFrameFirstChild)
      if (auto r = SearchFrames(static_cast<D3DFrame*>((*it)->pFrameFirstChild), hit)) return r;
  return nullptr;
}

D3DFrame* D3DFrame::Find(const char* name, bool suffix) {
  return SearchFrames(this,
                      [&](D3DFrame* f) { return D3D_NameMatches(f->Name, name, suffix) ? f : nullptr; });
}

D3DMesh* D3DFrame::FindMeshContainer(const char* name, bool suffix) {
  // Each frame passes the search on to its whole chain of mesh containers.
  return SearchFrames(this, [&](D3DFrame* f) -> D3DMesh* {
    return f->pMeshContainer ? static_cast<D3DMesh*>(f->pMeshContainer)->FindMeshContainer(name, suffix)
                             : nullptr;
  });
}

// ---- the allocator ----
HRESULT AllocateHierarchy::CreateFrame(const char* name, D3DXFRAME** out) {
  *out = nullptr;
  auto* f = new (std::nothrow) D3DFrame();
  if (!f) return E_OUTOFMEMORY;
  if (name) f->Name = D3D_StrDup(name);
  *out = f;
  return S_OK;
}

// Called back by D3DX for each mesh of a hierarchy. It accepts plain meshes whose layout can be
// written as a vertex format, since cloning and the colour offset depend on one. The new container
// takes its own references to the mesh and the skin.
HRESULT AllocateHierarchy::CreateMeshContainer(const char* name, const D3DXMESHDATA* meshData,
                                               const D3DXMATERIAL* materials, const D3DXEFFECTINSTANCE*,
                                               DWORD count, const DWORD* adjacency, ID3DXSkinInfo* skin,
                                               D3DXMESHCONTAINER** out) {
  *out = nullptr;
  if (!meshData || meshData->Type != D3DXMESHTYPE_MESH || !meshData->pMesh || meshData->pMesh->GetFVF() == 0)
    return D3D_LogError("AllocateHierarchy::CreateMeshContainer", E_FAIL);
  auto* m = new (std::nothrow) D3DMesh();
  if (!m) return D3D_LogError("AllocateHierarchy::CreateMeshContainer", E_OUTOFMEMORY);
  HRESULT hr = S_OK;
  if (name) m->SetName(name);
  m->NumMaterials = count;
  hr = m->SetMaterials(owner ? owner->GetPath(nullptr) : nullptr, materials);
  if (SUCCEEDED(hr) && !records.empty()) {
    // Record 0 is the fallback for a mesh whose name is in no record; among equal names the first
    // record wins. These names replace the labels SetMaterials took from the texture names, but if
    // the counts differ the labels stay.
    const MaterialNameRecord* r = &records[0];
    for (const MaterialNameRecord& c : records)
      if (name && strcasecmp(c.meshName.c_str(), name) == 0) {
        r = &c;
        break;
      }
    m->SetMaterialNames(r->names);
  }
  ID3DXMesh* mesh = meshData->pMesh;
  if (SUCCEEDED(hr)) {
    // Three neighbours per face, one for each edge. Without adjacency from the loader every edge
    // is marked 0xFFFFFFFF, meaning no neighbour.
    const DWORD n = mesh->GetNumFaces() * 3;
    m->pAdjacency = new (std::nothrow) DWORD[n];
    if (!m->pAdjacency) hr = E_OUTOFMEMORY;
    else if (adjacency) std::memcpy(m->pAdjacency, adjacency, n * sizeof(DWORD));
    else std::fill(m->pAdjacency, m->pAdjacency + n, 0xFFFFFFFFu);
  }
  if (SUCCEEDED(hr)) {
    m->MeshData = *meshData;
    mesh->AddRef();
  }
  if (SUCCEEDED(hr) && skin) {
    m->pSkinInfo = skin;
    skin->AddRef();
    // The loaded mesh is kept as the unchanging source and a clone becomes the working copy. Until
    // the clone exists both pointers name the same mesh, each with its own reference, so the
    // destructor's two releases balance even if cloning fails.
    m->skinSourceMesh = mesh;
    mesh->AddRef();
    ID3DXMesh* working = nullptr;
    hr = mesh->CloneMeshFVF(D3DXMESH_MANAGED, mesh->GetFVF(), Device(), &working);
    if (SUCCEEDED(hr)) {
      m->MeshData.pMesh->Release();
      m->MeshData.pMesh = working;
      DWORD groups = 0;
      // The first call only asks for the number of groups and the second fills the table. The
      // count is stored last, so Draw never walks a table that was not filled.
      hr = working->GetAttributeTable(nullptr, &groups);
      if (SUCCEEDED(hr)) {
        m->attributeTable = new (std::nothrow) D3DXATTRIBUTERANGE[std::max<DWORD>(groups, 1)];
        if (!m->attributeTable) hr = E_OUTOFMEMORY;
        else if (SUCCEEDED(hr = working->GetAttributeTable(m->attributeTable, &groups)))
          m->numAttributeGroups = groups;
      }
    }
  }
  if (FAILED(hr)) {
    D3D_LogError("AllocateHierarchy::CreateMeshContainer", hr);
    // Releases the container, whose destructor frees the parts set so far.
    DestroyMeshContainer(m);
    return hr;
  }
  *out = m;
  return S_OK;
}

HRESULT AllocateHierarchy::DestroyFrame(D3DXFRAME* frame) {
  if (!frame) return S_OK;
  D3D_StrFree(frame->Name);
  // Cleared so that no pointer to freed memory is left when the destructor runs.
  frame->Name = nullptr;
  delete static_cast<D3DFrame*>(frame);
  return S_OK;
}

HRESULT AllocateHierarchy::DestroyMeshContainer(D3DXMESHCONTAINER* container) {
  // Only lowers the count, so a mesh that others still hold outlives its frame tree.
  if (container) static_cast<D3DMesh*>(container)->Release();
  return S_OK;
}

namespace {

// Depth first, in file order, over an explicit stack. A data reference may name any object,
// an enclosing one too (a mesh whose material list names the mesh): an object still open on
// the current path is skipped, so such a file ends, while a list named by two meshes gives
// its names to both. A leave marker on the stack closes an object once its children are done.
// References can also fan out (a list naming another list twice, and so on), which would
// multiply the walk: past kMaxScanSteps the scan gives up. A material is a leaf and is counted
// wherever it is named.
constexpr size_t kMaxScanSteps = 1u << 18;

// Needs one record in the list already, since materials met before the first mesh go into it.
// Returns false when the step limit is passed, and records then hold only part of the names.
bool ScanDataObjects(const xfile::Document& doc, std::vector<MaterialNameRecord>* records) {
  struct Step {
    const xfile::Object* object;
    bool leave;
  };
  std::vector<Step> stack;
  // Pushed in reverse, so that the first object of the file is popped first.
  for (auto it = doc.objects.rbegin(); it != doc.objects.rend(); ++it) stack.push_back({it->get(), false});
  std::unordered_set<const xfile::Object*> open;
  size_t steps = 0;
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.leave) {
      open.erase(step.object);
      continue;
    }
    // Leave markers are handled above and don't count as steps.
    if (++steps > kMaxScanSteps) return false;
    const xfile::Object& ref = *step.object;
    const xfile::Object& o = ref.Resolved();
    if (o.guid == xfile::kTidMaterial) {
      std::vector<std::string>& names = records->back().names;
      names.push_back(o.name);
      const size_t n = names.size();
      // A nameless material takes the name of the file's material at the same position.
      if (o.name.empty() && (*records)[0].names.size() >= n && records->size() > 1)
        names.back() = (*records)[0].names[n - 1];
      continue;
    }
    // A frame written as a reference is no frame of the hierarchy: the loader skips it too.
    if (o.guid == xfile::kTidFrame && ref.isReference) continue;
    if (!(o.guid == xfile::kTidMesh) && !(o.guid == xfile::kTidFrame) &&
        !(o.guid == xfile::kTidMeshMaterialList))
      continue;
    if (!open.insert(&o).second) continue;
    // From here on materials go into this mesh's record, until another mesh opens a new one.
    if (o.guid == xfile::kTidMesh) records->push_back({o.name, {}});
    // The marker lies under the children on the stack, so it is popped only after all of them are
    // done.
    stack.push_back({&o, true});
    for (auto it = o.children.rbegin(); it != o.children.rend(); ++it) stack.push_back({it->get(), false});
  }
  return true;
}

}  // namespace

// Expects records to be empty: the entry pushed below has to be record 0, which both the scan and
// CreateMeshContainer treat as the fallback. If parsing fails no record is added, and meshes keep
// the labels from their texture names.
HRESULT AllocateHierarchy::LoadMaterialNames(const void* bytes, uint32_t size) {
  std::string error;
  // Has to come before Parse, so that the parser knows the template when it meets such data.
  xfile::RegisterTemplates(kMeshMaterialNameTemplate, &error);
  xfile::Document doc;
  if (!xfile::Parse(static_cast<const uint8_t*>(bytes), size, &doc, &error)) {
    LogPrintf("AllocateHierarchy::LoadMaterialNames: %s", error.c_str());
    return D3D_LogError("AllocateHierarchy::LoadMaterialNames", D3DXERR_INVALIDDATA);
  }
  records.push_back({"", {}});
  if (!ScanDataObjects(doc, &records)) {
    LogPrintf("AllocateHierarchy::LoadMaterialNames: references name the same objects too often");
    // Drops the partial result, so that no mesh gets names from an unfinished scan.
    records.clear();
    return D3D_LogError("AllocateHierarchy::LoadMaterialNames", D3DXERR_INVALIDDATA);
  }
  return S_OK;
}
