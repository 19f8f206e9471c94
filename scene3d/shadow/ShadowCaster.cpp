/*
 * Turns D3DX meshes into arrays of positions, corners, face normals and subset heights, and passes
 * build and render requests on to one volume per light. Creating a caster takes a reference to the
 * container and runs UpdateGeometry, which needs the adjacency before it can add normals, and both
 * before ReadGeometry fills the arrays. Reading marks existing volumes as unbuilt, so BuildVolumes
 * belongs between a geometry update and the next Render. A model forwards the same calls to its
 * casters, and its Update first brings their world matrices and skinned positions in line with the
 * object.
 */
#include "scene3d/shadow/ShadowCaster.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DMesh.h"
#include "framework/d3d/D3DObject.h"
#include "scene3d/shadow/ShadowLights.h"
#include "scene3d/shadow/ShadowVolume.h"

namespace {

// An index beyond the light table counts as off: the getter writes FALSE for it, so its result
// needs no test here.
bool LightEnabled(uint32_t index) {
  BOOL enabled = FALSE;
  GetShadowLightEnabled(index, &enabled);
  return enabled != FALSE;
}

// Replaces the container's mesh by a clone with vertex normals; false when the clone fails.
bool AddNormals(D3DMesh* container, const std::vector<uint32_t>& adjacency) {
  ID3DXMesh* mesh = container->MeshData.pMesh;
  ID3DXMesh* clone = nullptr;
  IDirect3DDevice9* device = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  // Only D3DFVF_NORMAL is added, so the index width and the other vertex parts stay as they were.
  // The old mesh is released after the clone exists; a failure leaves the container as it was.
  if (FAILED(mesh->CloneMeshFVF(mesh->GetOptions(), mesh->GetFVF() | D3DFVF_NORMAL, device, &clone)) ||
      !clone)
    return false;
  mesh->Release();
  container->MeshData.pMesh = clone;
  // The adjacency still fits, because cloning keeps the faces and their order.
  D3DXComputeNormals(clone, adjacency.data());
  return true;
}

}  // namespace

// ---- CShadowCaster ----

CShadowCaster::CShadowCaster() {
  D3DXMatrixIdentity(&world);
  D3DXMatrixIdentity(&inverseWorld);
}

CShadowCaster::~CShadowCaster() {
  if (container) container->Release();
  for (CShadowVolume* v : volumes) delete v;
}

// The next container reuses the volumes left here; its ReadGeometry marks them as unbuilt.
void CShadowCaster::Reset() {
  if (container) container->Release();
  container = nullptr;
  adjacency.clear();
  positions.clear();
  faceNormals.clear();
  faceIndices.clear();
  inset = 0;
  D3DXMatrixIdentity(&world);
  D3DXMatrixIdentity(&inverseWorld);
}

HRESULT CShadowCaster::Create(const char* fileName, uint32_t meshOptions, float insetDistance) {
  D3DMesh* mesh = nullptr;
  HRESULT hr = D3D_CreateMeshFromFile(fileName, &mesh, meshOptions);
  if (FAILED(hr)) return hr;
  // The inner Create takes its own reference, so the Release below gives up only the loader's. If
  // reading the geometry fails, the container nevertheless stays set.
  hr = Create(mesh, insetDistance);
  mesh->Release();
  return hr;
}

HRESULT CShadowCaster::Create(D3DMesh* mesh, float insetDistance) {
  // The new reference is taken before the old one goes: the container may be the one held,
  // and this caster its only holder.
  if (mesh) ++mesh->refCount;
  Reset();
  // Tested after the reset, so passing null empties the caster as well as failing.
  if (!mesh) return E_FAIL;
  container = mesh;
  inset = insetDistance;
  return UpdateGeometry();
}

HRESULT CShadowCaster::UpdateGeometry() {
  if (!container || !container->MeshData.pMesh) return E_FAIL;
  ID3DXMesh* mesh = container->MeshData.pMesh;
  uint32_t faces = mesh->GetNumFaces();
  // Kept while the mesh keeps its faces; a mesh of another size gets its own.
  if (adjacency.size() != (size_t)faces * 3) {
    // 0xFFFFFFFF means no neighbour across that edge. With an epsilon of 0, only vertices at the
    // same position are joined.
    adjacency.assign((size_t)faces * 3, 0xFFFFFFFFu);
    if (HRESULT hr = mesh->GenerateAdjacency(0.0f, adjacency.data()); FAILED(hr)) {
      // An empty table fails the size test above, so the next update tries again instead of using
      // half-filled adjacency.
      adjacency.clear();
      return hr;
    }
  }
  // Needs the adjacency from above. AddNormals releases the mesh it replaces, so the local pointer
  // must be fetched again; if cloning fails, the old mesh is used and ReadGeometry applies no
  // inset.
  if (inset != 0 && !(mesh->GetFVF() & D3DFVF_NORMAL) && AddNormals(container, adjacency))
    mesh = container->MeshData.pMesh;
  if (HRESULT hr = FillSubsetTable(); FAILED(hr)) return hr;
  return ReadGeometry();
}

// The container's subset table, which only skinned containers get when they are built: the
// subset functions of MeshUtil.h read it.
HRESULT CShadowCaster::FillSubsetTable() {
  if (container->attributeTable) return S_OK;
  ID3DXMesh* mesh = container->MeshData.pMesh;
  DWORD count = 0;
  // The first call only asks for the count. A mesh without an attribute table reports 0, which is
  // a success that leaves the container without one.
  HRESULT hr = mesh->GetAttributeTable(nullptr, &count);
  if (FAILED(hr) || count == 0) return hr;
  auto* table = new (std::nothrow) D3DXATTRIBUTERANGE[count];
  if (!table) return E_OUTOFMEMORY;
  if (FAILED(hr = mesh->GetAttributeTable(table, &count))) {
    delete[] table;
    return hr;
  }
  // The container holds the array from here on; the caster never deletes it.
  container->attributeTable = table;
  container->numAttributeGroups = count;
  return S_OK;
}

HRESULT CShadowCaster::ReadGeometry() {
  ID3DXMesh* mesh = container->MeshData.pMesh;
  const uint32_t faces = mesh->GetNumFaces();
  const uint32_t vertexCount = mesh->GetNumVertices();
  const uint32_t stride = mesh->GetNumBytesPerVertex();
  const DWORD fvf = mesh->GetFVF();
  void* vertexData = nullptr;
  void* indexData = nullptr;
  DWORD* attributes = nullptr;
  // Three locks are taken in turn, and a failing one undoes those before it. Past the third, both
  // branches must reach the unlocks at the end, so nothing in between may return early.
  HRESULT hr = mesh->LockVertexBuffer(D3DLOCK_READONLY, &vertexData);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = mesh->LockIndexBuffer(D3DLOCK_READONLY, &indexData))) {
    mesh->UnlockVertexBuffer();
    return hr;
  }
  if (FAILED(hr = mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes))) {
    mesh->UnlockIndexBuffer();
    mesh->UnlockVertexBuffer();
    return hr;
  }
  // A position is three floats, 12 bytes. A mesh with no faces passes even without vertices and
  // yields empty face arrays.
  if (faces && (!vertexCount || stride < 12)) {
    LogPrintf("CShadowCaster::UpdateGeometry: %u faces without vertices", faces);
    hr = E_FAIL;
  } else {
    const auto* bytes = static_cast<const uint8_t*>(vertexData);
    positions.resize(vertexCount);
    // The normal follows the position part of the vertex.
    const bool withNormals = inset != 0 && (fvf & D3DFVF_NORMAL);
    // With D3DFVF_XYZ the normal starts at byte 12, so the vertex must have at least 24 bytes for
    // the test in the loop to accept it.
    const UINT normalOffset = GfxFvfVertexSize(fvf & D3DFVF_POSITION_MASK);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const uint8_t* vertex = bytes + (size_t)v * stride;
      std::memcpy(&positions[v], vertex, 12);
      if (withNormals && normalOffset + 12 <= stride) {
        D3DXVECTOR3 n;
        std::memcpy(&n, vertex + normalOffset, 12);
        // Works from the mesh's own position each time, so repeated updates do not add up the
        // inset. Position (0, 2, 0) with normal (0, 1, 0) and inset 0.1 becomes (0, 1.9, 0).
        positions[v] = positions[v] - n * inset;
      }
    }

    // Corners through the index buffer; an index beyond the vertices becomes vertex 0.
    faceIndices.resize((size_t)faces * 3);
    // The option decides the index width; reading 16-bit indices as 32-bit would run past the
    // locked buffer.
    const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
    for (size_t i = 0; i < faceIndices.size(); ++i) {
      const uint32_t index =
          wide ? static_cast<const uint32_t*>(indexData)[i] : static_cast<const uint16_t*>(indexData)[i];
      faceIndices[i] = index < vertexCount ? index : 0;
    }

    // Subsets are read every time, so a container that got another mesh is described anew.
    const uint32_t materials = container->NumMaterials;
    faceSubsets.assign(attributes, attributes + faces);
    subsetFaceCounts.assign(materials, 0);
    // Starting at the opposite extremes lets the first corner of a subset replace both values.
    std::vector<float> top(materials, -FLT_MAX), bottom(materials, FLT_MAX);
    for (uint32_t f = 0; f < faces; ++f) {
      const uint32_t s = faceSubsets[f];
      if (s >= materials) continue;  // no material, no region: such faces cast nothing
      ++subsetFaceCounts[s];
      for (int c = 0; c < 3; ++c) {
        const float y = positions[Corners(f)[c]].y;
        top[s] = std::max(top[s], y);
        bottom[s] = std::min(bottom[s], y);
      }
    }
    subsetHeights.resize(materials);
    // Corners between y = -1 and y = 3 give a height of 4. A material without faces still has its
    // starting extremes, whose difference is negative, and gets 0.
    for (uint32_t s = 0; s < materials; ++s)
      subsetHeights[s] = top[s] - bottom[s] >= 0 ? top[s] - bottom[s] : 0;

    faceNormals.resize(faces);
    for (uint32_t f = 0; f < faces; ++f) {
      const uint32_t* c = Corners(f);
      // P0 (0, 0, 0), P1 (1, 0, 0), P2 (0, 1, 0) give a = (-1, 0, 0), b = (1, -1, 0) and the
      // normal (0, 0, 1). Its length is twice the face's area, so a face collapsed to a line or
      // point gets a zero vector.
      const D3DXVECTOR3 a = positions[c[0]] - positions[c[1]], b = positions[c[1]] - positions[c[2]];
      D3DXVec3Cross(&faceNormals[f], &a, &b);
    }
    // These volumes were built from the previous positions and must not pass for current.
    for (CShadowVolume* v : volumes)
      if (v) v->lightType = kShadowVolumeUnbuilt;
    hr = S_OK;
  }
  mesh->UnlockAttributeBuffer();
  mesh->UnlockIndexBuffer();
  mesh->UnlockVertexBuffer();
  return hr;
}

// Keeps the matrix and its inverse in step; a null argument leaves both unchanged.
HRESULT CShadowCaster::SetWorldMatrix(const D3DXMATRIX* m) {
  if (!m) return E_INVALIDARG;
  world = *m;
  // A singular world has no inverse: the light is then taken as it is.
  if (!D3DXMatrixInverse(&inverseWorld, nullptr, &world)) D3DXMatrixIdentity(&inverseWorld);
  return S_OK;
}

// Fills the slot on first use. The caller must already have sized the vector beyond lightIndex;
// null means the allocation failed, and a later call tries again.
CShadowVolume* CShadowCaster::VolumeSlot(uint32_t lightIndex) {
  CShadowVolume*& slot = volumes[lightIndex];
  if (!slot) slot = new (std::nothrow) CShadowVolume();
  return slot;
}

HRESULT CShadowCaster::BuildVolumes(uint32_t lightIndex, float extrusion) {
  if (!container) return E_FAIL;
  // Has to come before the range check, which would refuse this value. The loop covers the slots
  // present so far, skips disabled lights and does not report single build failures.
  if (lightIndex == kAllShadowLights) {
    for (uint32_t i = 0; i < volumes.size(); ++i)
      if (LightEnabled(i))
        if (CShadowVolume* v = VolumeSlot(i)) v->Build(i, this, extrusion);
    return S_OK;
  }
  if (lightIndex >= kMaxShadowVolumes) {
    LogPrintf("CShadowCaster::BuildVolumes: light index %u is beyond %u", lightIndex, kMaxShadowVolumes);
    return E_INVALIDARG;
  }
  if (lightIndex >= volumes.size()) {
    // The slot is made before the light is tested, so naming an index registers it even while its
    // light is off. Index 5 on an empty vector gives six slots, of which 0 to 4 stay null until
    // needed.
    volumes.resize((size_t)lightIndex + 1, nullptr);
    if (!VolumeSlot(lightIndex)) return E_FAIL;
  }
  if (!LightEnabled(lightIndex)) return S_OK;
  CShadowVolume* v = VolumeSlot(lightIndex);
  return v ? v->Build(lightIndex, this, extrusion) : E_FAIL;
}

HRESULT CShadowCaster::Render(uint32_t lightIndex, BOOL straddlePass) {
  if (!container || !g_pD3DApp) return E_FAIL;
  // Volumes come from model-space positions, so the world matrix must be set before they are
  // drawn.
  g_pD3DApp->SetTransform(D3DTS_WORLD, &world);
  if (lightIndex == kAllShadowLights) {
    for (uint32_t i = 0; i < volumes.size(); ++i)
      if (volumes[i] && LightEnabled(i)) volumes[i]->Render(straddlePass);
    return S_OK;
  }
  // A light that was never named to BuildVolumes is an error here, while a disabled light with a
  // volume succeeds without drawing.
  if (lightIndex >= volumes.size() || !volumes[lightIndex]) return E_FAIL;
  if (!LightEnabled(lightIndex)) return S_OK;
  return volumes[lightIndex]->Render(straddlePass);
}

// ---- CShadowModel ----

namespace {

// Carried through the enumeration's void pointer to AddMeshContainer; it lives on the stack of
// Create for just that call.
struct AddContext {
  std::vector<CShadowCaster*>* casters;
  float inset;
};

// Runs op on each caster in order, stopping at the first failure; E_FAIL without casters.
template <typename Op>
HRESULT EachCaster(const std::vector<CShadowCaster*>& casters, Op op) {
  if (casters.empty()) return E_FAIL;
  for (CShadowCaster* c : casters)
    if (HRESULT hr = op(c); FAILED(hr)) return hr;
  return S_OK;
}

}  // namespace

CShadowModel::~CShadowModel() { Clear(); }

// Deletes the casters, which gives back their container references, and then drops the model's own
// reference to the object.
void CShadowModel::Clear() {
  for (CShadowCaster*& c : casters) {
    delete c;
    c = nullptr;
  }
  casters.clear();
  if (object) object->Release();
  object = nullptr;
}

HRESULT CShadowModel::Create(const char* fileName, uint32_t meshOptions, float inset) {
  D3DObject* created = nullptr;
  HRESULT hr = D3D_CreateObjectFromFile(fileName, &created, meshOptions);
  if (FAILED(hr)) return hr;
  hr = Create(created, inset);
  created->Release();
  return hr;
}

HRESULT CShadowModel::Create(D3DObject* o, float inset) {
  // As for a caster: the object may be the one held, by this model alone.
  if (o) ++o->refCount;
  Clear();
  if (!o) return E_FAIL;
  object = o;
  AddContext context{&casters, inset};
  // Casters added before a failure stay in the list, and the object stays held, until the next
  // Clear.
  if (!object->EnumMeshContainers(&CShadowModel::AddMeshContainer, &context)) return E_FAIL;
  // The casters read their geometry when they were added; this call also turns an object without
  // mesh containers into E_FAIL, as the list is then empty.
  return UpdateGeometry();
}

BOOL CShadowModel::AddMeshContainer(D3DObject*, D3DFrame*, D3DMesh* container, void* user) {
  auto* context = static_cast<AddContext*>(user);
  auto* caster = new (std::nothrow) CShadowCaster();
  if (!caster) return FALSE;
  // A caster enters the list only once its geometry has been read, so a failed one is deleted here
  // and nowhere else.
  if (FAILED(caster->Create(container, context->inset))) {
    delete caster;
    return FALSE;
  }
  context->casters->push_back(caster);
  return TRUE;
}

HRESULT CShadowModel::UpdateGeometry() {
  return EachCaster(casters, [](CShadowCaster* c) { return c->UpdateGeometry(); });
}

HRESULT CShadowModel::Update() {
  if (!object) return E_FAIL;
  return object->EnumMeshContainers(&CShadowModel::UpdateMeshContainer, &casters) ? S_OK : E_FAIL;
}

BOOL CShadowModel::UpdateMeshContainer(D3DObject* object, D3DFrame* frame, D3DMesh* container, void* user) {
  for (CShadowCaster* caster : *static_cast<std::vector<CShadowCaster*>*>(user)) {
    // A container without a caster is passed over and still returns TRUE. The search goes on after
    // a match, so several casters on one container are all updated.
    if (caster->container != container) continue;
    // The world matrix is read back from the application below, so this call must come first. It
    // also means Update leaves the application's world transform changed.
    if (FAILED(object->SetWorldTransform(frame, container))) return FALSE;
    if (FAILED(object->UpdateSkinnedMesh(container))) return FALSE;
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (g_pD3DApp) g_pD3DApp->GetTransform(D3DTS_WORLD, &world);
    caster->SetWorldMatrix(&world);
    // Skinned vertices have moved.
    if (container->pSkinInfo) caster->UpdateGeometry();
  }
  return TRUE;
}

// Stops at the first caster that fails, leaving the later ones with the volumes they had.
HRESULT CShadowModel::BuildVolumes(uint32_t lightIndex, float extrusion) {
  return EachCaster(casters, [&](CShadowCaster* c) { return c->BuildVolumes(lightIndex, extrusion); });
}

// For a single light, a caster without a slot for it ends the loop with E_FAIL, so build that
// light for the whole model first.
HRESULT CShadowModel::Render(uint32_t lightIndex, BOOL straddlePass) {
  return EachCaster(casters, [&](CShadowCaster* c) { return c->Render(lightIndex, straddlePass); });
}
