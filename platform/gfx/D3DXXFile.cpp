// Loading .x files into meshes and frame hierarchies, and writing hierarchies back.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/D3DXMesh.h"
#include "platform/gfx/D3DXMeshInternal.h"
#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/XModel.h"

namespace {

// Turns .x data in memory into either one merged mesh or a frame tree with an optional animation
// controller, and writes such trees back to disk. Both loaders parse into an xmodel::Model first.
// The mesh loader then folds the frames together with Flatten, while the hierarchy loader has
// HierarchyBuilder create frames and containers through the caller's allocator. The controller is
// made after the frames, because it is given the addresses of their matrices. Saving runs the
// other way, from frames and animation sets to a model, then to text and the requested format. The
// per-thread string holds the reason for a failure and is cleared at the start of each load.
thread_local std::string t_lastLoadError;

// Records the reason and yields the invalid-data code, so a caller can refuse in one return
// statement. Callers that need another code ignore the result and use only the recorded text.
HRESULT Refuse(const std::string& why) {
  t_lastLoadError = why.empty() ? std::string("unreadable .x file") : why;
  return D3DXERR_INVALIDDATA;
}

// D3DXMATERIAL records followed by their texture names, pointing into the same buffer.
ID3DXBuffer* MaterialBuffer(const std::vector<xmodel::Material>& materials) {
  // The first pass sizes the block and the second fills it, so both must agree on the terminator.
  // Two materials, one with the texture "a.dds", need two records plus 6 bytes.
  size_t size = materials.size() * sizeof(D3DXMATERIAL);
  for (const auto& m : materials) size += m.hasTexture ? m.texture.size() + 1 : 0;
  // An empty material list still gets a one-byte buffer, so callers receive a real object to read
  // from and release.
  auto* b = new gfx::MemoryBuffer(std::max<size_t>(size, 1));
  auto* records = static_cast<D3DXMATERIAL*>(b->GetBufferPointer());
  // The names start right after the last record, and the text pointer moves past each terminator.
  // The pointers stored in the records die with the buffer.
  char* text = reinterpret_cast<char*>(records + materials.size());
  for (size_t i = 0; i < materials.size(); ++i) {
    records[i].MatD3D = materials[i].material;
    records[i].pTextureFilename = nullptr;
    if (materials[i].hasTexture && !materials[i].texture.empty()) {
      std::memcpy(text, materials[i].texture.c_str(), materials[i].texture.size() + 1);
      records[i].pTextureFilename = text;
      text += materials[i].texture.size() + 1;
    }
  }
  return b;
}

// Refuses a mesh without faces or vertices before any device object is made. A failure inside
// CreateMesh comes back as a code only, with no text recorded here.
HRESULT MakeMesh(const xmodel::Mesh& m, DWORD options, IDirect3DDevice9* device, ID3DXMesh** out) {
  if (m.attributes.empty() || m.numVertices == 0) return Refuse("mesh " + m.name + " has no triangles");
  return gfx::CreateMesh(device, options, m.fvf, m.vertices, m.numVertices, m.indices, m.attributes, out);
}

// Every mesh of the frame tree, moved into the space of the tree's root, in one mesh.
void Flatten(const xmodel::Frame& f, const D3DXMATRIX& parent, xmodel::Mesh* all, bool* any) {
  // Vectors are rows here, so the frame's own matrix goes on the left and applies before its
  // parent's. Each root starts from identity, which means its own matrix is applied too.
  const D3DXMATRIX world = f.matrix * parent;
  for (const xmodel::Mesh& m : f.meshes) {
    const gfx::FvfLayout from(m.fvf);
    DWORD fvf = all->fvf | m.fvf;
    const gfx::FvfLayout to(fvf);
    // Re-lay what was merged so far when the format grew.
    if (fvf != all->fvf && all->numVertices) {
      // The merged vertices must be read with the stride they were written with, so this has to
      // happen before all->fvf is updated below. Going from position only to position plus normal,
      // the stride grows from 12 to 24 bytes, and 100 merged vertices move from 1200 to 2400
      // bytes.
      const gfx::FvfLayout old(all->fvf);
      std::vector<uint8_t> v((size_t)all->numVertices * to.stride);
      for (DWORD i = 0; i < all->numVertices; ++i)
        gfx::ConvertVertex(old, all->vertices.data() + (size_t)i * old.stride, to,
                           v.data() + (size_t)i * to.stride);
      all->vertices.swap(v);
    }
    all->fvf = fvf;
    // Both bases are taken before this mesh is appended; they shift its numbers past what is
    // already merged. With 4 vertices and 1 material present, index 2 becomes 6 and attribute 0
    // becomes 1.
    const DWORD base = all->numVertices;
    const DWORD materialBase = (DWORD)all->materials.size();
    all->vertices.resize((size_t)(base + m.numVertices) * to.stride);
    for (DWORD i = 0; i < m.numVertices; ++i) {
      uint8_t* o = all->vertices.data() + (size_t)(base + i) * to.stride;
      gfx::ConvertVertex(from, m.vertices.data() + (size_t)i * from.stride, to, o);
      // The position sits at offset 0 of every layout used here. It goes through local vectors
      // because the bytes are untyped storage, and because input and output of the transform stay
      // separate.
      D3DXVECTOR3 p, q;
      std::memcpy(&p, o, 12);
      D3DXVec3TransformCoord(&q, &p, &world);
      std::memcpy(o, &q, 12);
      // Offset 0 belongs to the position, so a zero normal offset means the part is absent. Only
      // normals that came from the source are turned; they ignore translation and are brought back
      // to unit length because the matrix may scale.
      if (to.normal && from.normal) {
        std::memcpy(&p, o + to.normal, 12);
        D3DXVec3TransformNormal(&q, &p, &world);
        D3DXVec3Normalize(&p, &q);
        std::memcpy(o + to.normal, &p, 12);
      }
    }
    all->numVertices += m.numVertices;
    for (DWORD i : m.indices) all->indices.push_back(i + base);
    for (DWORD a : m.attributes) all->attributes.push_back(a + materialBase);
    all->materials.insert(all->materials.end(), m.materials.begin(), m.materials.end());
    all->polygons += m.polygons;
    *any = true;
  }
  for (const xmodel::Frame& c : f.children) Flatten(c, world, all, any);
}

// Creates the frame tree through the caller's allocator, linking each new object into its parent
// as soon as it exists. After a failure, the part already built can therefore be reached from the
// root and destroyed. The allocator must return frames and containers with null links, because
// unused links are not cleared here and later walks follow them.
struct HierarchyBuilder {
  DWORD options;
  IDirect3DDevice9* device;
  ID3DXAllocateHierarchy* alloc;
  ID3DXLoadUserData* userData;
  // Counts every created frame, named or not. It becomes the controller's output capacity, which
  // is enough because registration adds at most one output per frame.
  DWORD frames = 0;

  HRESULT Container(const xmodel::Mesh& m, D3DXMESHCONTAINER** out) {
    ID3DXMesh* mesh = nullptr;
    HRESULT hr = MakeMesh(m, options, device, &mesh);
    if (FAILED(hr)) return hr;
    // One entry per face edge: 12 faces need 36.
    std::vector<DWORD> adjacency(mesh->GetNumFaces() * 3);
    mesh->GenerateAdjacency(0.0f, adjacency.data());
    ID3DXSkinInfo* skin = nullptr;
    // A mesh without bones passes a null skin to the allocator.
    if (!m.bones.empty()) {
      D3DXCreateSkinInfoFVF(m.numVertices, m.fvf, (DWORD)m.bones.size(), &skin);
      for (DWORD b = 0; b < m.bones.size(); ++b) {
        skin->SetBoneName(b, m.bones[b].name.c_str());
        skin->SetBoneOffsetMatrix(b, &m.bones[b].offset);
        skin->SetBoneInfluence(b, (DWORD)m.bones[b].vertices.size(), m.bones[b].vertices.data(),
                               m.bones[b].weights.data());
      }
    }
    // The records and names live only until the release below, so the allocator must copy what it
    // wants to keep. Likewise it must take its own references to the mesh and skin, since the
    // local ones are dropped whether or not the call succeeds.
    ID3DXBuffer* materials = MaterialBuffer(m.materials);
    D3DXMESHDATA data{D3DXMESHTYPE_MESH, mesh};
    hr = alloc->CreateMeshContainer(m.name.empty() ? nullptr : m.name.c_str(), &data,
                                    static_cast<D3DXMATERIAL*>(materials->GetBufferPointer()), nullptr,
                                    (DWORD)m.materials.size(), adjacency.data(), skin, out);
    materials->Release();
    if (skin) skin->Release();
    mesh->Release();
    if (FAILED(hr)) return hr;
    // Success without an object counts as failure, because the caller goes on to follow the
    // container's next link.
    if (!*out) return E_FAIL;
    if (userData)
      for (const xfile::Object* extra : m.extras) {
        ID3DXFileData fd(*extra);
        // A refusal here aborts the whole load. The container is already linked to its frame, so
        // the cleanup of the tree also covers it.
        hr = userData->LoadMeshChildData(*out, &fd);
        if (FAILED(hr)) return hr;
      }
    return S_OK;
  }

  HRESULT Frame(const xmodel::Frame& f, D3DXFRAME** out) {
    *out = nullptr;
    HRESULT hr = alloc->CreateFrame(f.name.empty() ? nullptr : f.name.c_str(), out);
    if (FAILED(hr)) return hr;
    if (!*out) return E_FAIL;
    ++frames;
    D3DXFRAME* frame = *out;
    frame->TransformationMatrix = f.matrix;
    // Points at the link to fill next rather than at the last container, so the first and later
    // containers need no separate cases and file order is kept. Children are chained the same way
    // below.
    D3DXMESHCONTAINER** tail = &frame->pMeshContainer;
    for (const xmodel::Mesh& m : f.meshes) {
      if (m.attributes.empty()) continue;  // a mesh without faces draws nothing: no container
      hr = Container(m, tail);
      if (FAILED(hr)) return hr;
      tail = &(*tail)->pNextMeshContainer;
    }
    if (userData)
      for (const xfile::Object* extra : f.extras) {
        ID3DXFileData fd(*extra);
        userData->LoadFrameChildData(frame, &fd);
      }
    D3DXFRAME** child = &frame->pFrameFirstChild;
    for (const xmodel::Frame& c : f.children) {
      hr = Frame(c, child);
      if (FAILED(hr)) return hr;
      child = &(*child)->pFrameSibling;
    }
    return S_OK;
  }
};

// Builds a controller with room for the model's sets, two tracks and 30 events. On failure the
// half-built controller is released and the caller's pointer is null again.
HRESULT MakeController(const xmodel::Model& model, DWORD outputs, ID3DXAnimationController** out) {
  HRESULT hr = D3DXCreateAnimationController(outputs, (UINT)model.sets.size(), 2, 30, out);
  if (FAILED(hr)) return hr;
  for (const xmodel::AnimationSet& s : model.sets) {
    ID3DXKeyframedAnimationSet* set = nullptr;
    hr = D3DXCreateKeyframedAnimationSet(s.name.c_str(), model.ticksPerSecond, D3DXPLAY_LOOP,
                                         (UINT)s.animations.size(), 0, nullptr, &set);
    if (FAILED(hr)) break;
    for (const xmodel::Animation& a : s.animations)
      set->RegisterAnimationSRTKeys(a.frame.c_str(), (UINT)a.scale.size(), (UINT)a.rotation.size(),
                                    (UINT)a.translation.size(), a.scale.data(), a.rotation.data(),
                                    a.translation.data(), nullptr);
    hr = (*out)->RegisterAnimationSet(set);
    // Registration leaves the controller with its own reference, so the local one is dropped on
    // success and failure alike.
    set->Release();
    if (FAILED(hr)) break;
  }
  // Puts the first set on track 0 and enables it, so a freshly loaded controller has something to
  // play once time advances.
  if (SUCCEEDED(hr) && !model.sets.empty()) {
    ID3DXAnimationSet* first = nullptr;
    (*out)->GetAnimationSet(0, &first);
    (*out)->SetTrackAnimationSet(0, first);
    (*out)->SetTrackEnable(0, TRUE);
    first->Release();
  }
  if (FAILED(hr)) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

// ---- writing ----
void ReadContainer(const D3DXMESHCONTAINER* c, xmodel::Mesh* out) {
  out->name = c->Name ? c->Name : "";
  ID3DXMesh* m = c->MeshData.pMesh;
  if (m) {
    const gfx::FvfLayout l(m->GetFVF());
    out->fvf = m->GetFVF();
    out->numVertices = m->GetNumVertices();
    void* v = nullptr;
    // A zero stride marks a format whose vertex size is unknown here, so its vertices are not
    // copied.
    if (l.stride && SUCCEEDED(m->LockVertexBuffer(D3DLOCK_READONLY, &v))) {
      out->vertices.assign(static_cast<uint8_t*>(v),
                           static_cast<uint8_t*>(v) + (size_t)out->numVertices * l.stride);
      m->UnlockVertexBuffer();
    }
    const DWORD faces = m->GetNumFaces();
    void* ib = nullptr;
    if (SUCCEEDED(m->LockIndexBuffer(D3DLOCK_READONLY, &ib))) {
      // The mesh's options decide the index width. Both widths are widened to 32 bits in the
      // model, so 2 faces give 6 DWORDs either way.
      const bool wide = (m->GetOptions() & D3DXMESH_32BIT) != 0;
      for (DWORD i = 0; i < faces * 3; ++i)
        out->indices.push_back(wide ? static_cast<uint32_t*>(ib)[i] : static_cast<uint16_t*>(ib)[i]);
      m->UnlockIndexBuffer();
    }
    DWORD* attr = nullptr;
    if (SUCCEEDED(m->LockAttributeBuffer(D3DLOCK_READONLY, &attr))) {
      // There is one attribute per face. If this lock fails the list stays empty, and ReadFrame
      // then leaves the mesh out.
      out->attributes.assign(attr, attr + faces);
      m->UnlockAttributeBuffer();
    }
    out->polygons = faces;
  }
  for (DWORD i = 0; i < c->NumMaterials && c->pMaterials; ++i) {
    xmodel::Material mat;
    mat.material = c->pMaterials[i].MatD3D;
    if (c->pMaterials[i].pTextureFilename) {
      mat.texture = c->pMaterials[i].pTextureFilename;
      mat.hasTexture = true;
    }
    out->materials.push_back(mat);
  }
  if (ID3DXSkinInfo* s = c->pSkinInfo) {
    for (DWORD b = 0; b < s->GetNumBones(); ++b) {
      xmodel::Bone bone;
      bone.name = s->GetBoneName(b) ? s->GetBoneName(b) : "";
      bone.offset = *s->GetBoneOffsetMatrix(b);
      const DWORD n = s->GetNumBoneInfluences(b);
      bone.vertices.resize(n);
      bone.weights.resize(n);
      // Both arrays are sized to the influence count first, as the call fills them in place; a
      // bone that moves no vertices is still kept.
      if (n) s->GetBoneInfluence(b, bone.vertices.data(), bone.weights.data());
      out->bones.push_back(std::move(bone));
    }
  }
}

void ReadFrame(const D3DXFRAME* f, xmodel::Frame* out) {
  out->name = f->Name ? f->Name : "";
  out->matrix = f->TransformationMatrix;
  for (const D3DXMESHCONTAINER* c = f->pMeshContainer; c; c = c->pNextMeshContainer) {
    xmodel::Mesh m;
    ReadContainer(c, &m);
    if (!m.attributes.empty()) out->meshes.push_back(std::move(m));
  }
  for (const D3DXFRAME* c = f->pFrameFirstChild; c; c = c->pFrameSibling) {
    // The child is added first and filled in place. The reference stays valid because the
    // recursion grows only the child's own lists, not this one.
    out->children.emplace_back();
    ReadFrame(c, &out->children.back());
  }
}

}  // namespace

// The reference is to the calling thread's own string, so its text changes with that thread's next
// load. Copy it to keep it.
const std::string& D3DXGetLastLoadError() { return t_lastLoadError; }

HRESULT ID3DXFileData::GetType(xfile::Guid* type) const {
  if (!type) return D3DERR_INVALIDCALL;
  *type = object_.guid;
  return S_OK;
}

// Hands out a pointer into the object's own storage, good only while that object lives. A callback
// that wants the bytes later has to copy them.
HRESULT ID3DXFileData::Lock(size_t* size, const void** data) const {
  if (!size || !data) return D3DERR_INVALIDCALL;
  *size = object_.data.size();
  *data = object_.data.data();
  return S_OK;
}

// Merges all meshes of the file into one and returns the combined material list, whose order
// matches the mesh's attribute numbers. Adjacency, materials and their count are optional outputs;
// effects, when asked for, is set to null.
HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice9* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effects,
                                  DWORD* numMaterials, ID3DXMesh** mesh) {
  t_lastLoadError.clear();
  if (!data || !device || !mesh) return D3DERR_INVALIDCALL;
  *mesh = nullptr;
  if (effects) *effects = nullptr;
  xmodel::Model model;
  std::string error;
  if (!xmodel::Load(static_cast<const uint8_t*>(data), size, &model, &error)) return Refuse(error);
  xmodel::Mesh all;
  // Starts from the bare position format, so the merged layout takes on further parts as the
  // meshes bring them.
  all.fvf = D3DFVF_XYZ;
  bool any = false;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (const xmodel::Frame& f : model.roots) Flatten(f, identity, &all, &any);
  // This catches a file with no mesh at all. One whose meshes have no faces passes here and is
  // refused in MakeMesh with D3DXERR_INVALIDDATA instead.
  if (!any) {
    Refuse("the file holds no mesh");
    return D3DXERR_LOADEDMESHASNODATA;
  }
  HRESULT hr = MakeMesh(all, options, device, mesh);
  if (FAILED(hr)) return hr;
  if (materials) *materials = MaterialBuffer(all.materials);
  if (numMaterials) *numMaterials = (DWORD)all.materials.size();
  if (adjacency) {
    *adjacency = new gfx::MemoryBuffer((size_t)(*mesh)->GetNumFaces() * 3 * sizeof(DWORD));
    (*mesh)->GenerateAdjacency(0.0f, static_cast<DWORD*>((*adjacency)->GetBufferPointer()));
  }
  return S_OK;
}

HRESULT D3DXLoadMeshHierarchyFromXInMemory(const void* data, DWORD size, DWORD options,
                                           IDirect3DDevice9* device, ID3DXAllocateHierarchy* alloc,
                                           ID3DXLoadUserData* userData, D3DXFRAME** root,
                                           ID3DXAnimationController** controller) {
  t_lastLoadError.clear();
  if (!data || !device || !alloc || !root) return D3DERR_INVALIDCALL;
  *root = nullptr;
  if (controller) *controller = nullptr;
  xmodel::Model model;
  std::string error;
  if (!xmodel::Load(static_cast<const uint8_t*>(data), size, &model, &error)) return Refuse(error);
  if (model.roots.empty()) {
    Refuse("the file holds no frame and no mesh");
    return D3DXERR_LOADEDMESHASNODATA;
  }
  // Top-level data reaches the callback before any frame is created. The wrapper is a local of the
  // loop and must not be kept.
  if (userData)
    for (const xfile::Object* o : model.topLevelExtras) {
      ID3DXFileData fd(*o);
      userData->LoadTopLevelData(&fd);
    }
  HierarchyBuilder b{options, device, alloc, userData};
  D3DXFRAME** tail = root;
  HRESULT hr = S_OK;
  for (const xmodel::Frame& f : model.roots) {
    hr = b.Frame(f, tail);
    if (FAILED(hr)) break;
    tail = &(*tail)->pFrameSibling;
  }
  // A file without animation sets loads successfully with a null controller, so callers must check
  // the pointer as well as the result.
  if (SUCCEEDED(hr) && controller && !model.sets.empty()) {
    hr = MakeController(model, b.frames, controller);
    if (SUCCEEDED(hr)) hr = D3DXFrameRegisterNamedMatrices(*root, *controller);
  }
  if (FAILED(hr)) {
    // Keeps a more exact reason if one was recorded, and otherwise supplies a general one for
    // failures that came back as codes only.
    if (t_lastLoadError.empty()) t_lastLoadError = "the hierarchy could not be built";
    // The controller goes first because it may hold addresses of matrices inside the frames
    // destroyed next. A null root is fine there, as the loop simply does not run.
    if (controller && *controller) (*controller)->Release();
    if (controller) *controller = nullptr;
    D3DXFrameDestroy(*root, alloc);
    *root = nullptr;
  }
  return hr;
}

HRESULT D3DXFrameDestroy(D3DXFRAME* root, ID3DXAllocateHierarchy* alloc) {
  if (!alloc) return D3DERR_INVALIDCALL;
  // Iterative over siblings so a long sibling chain cannot exhaust the stack.
  while (root) {
    // The links are read before the objects holding them are given back to the allocator.
    // Recursion goes only into children, so stack use follows the depth of the tree.
    D3DXFRAME* next = root->pFrameSibling;
    if (root->pFrameFirstChild) D3DXFrameDestroy(root->pFrameFirstChild, alloc);
    for (D3DXMESHCONTAINER* c = root->pMeshContainer; c;) {
      D3DXMESHCONTAINER* n = c->pNextMeshContainer;
      alloc->DestroyMeshContainer(c);
      c = n;
    }
    alloc->DestroyFrame(root);
    root = next;
  }
  return S_OK;
}

// Searches depth first: a frame, then its whole subtree, then its next sibling, so the first match
// in that order wins. A null name finds the first unnamed frame.
D3DXFRAME* D3DXFrameFind(const D3DXFRAME* root, const char* name) {
  for (const D3DXFRAME* f = root; f; f = f->pFrameSibling) {
    if ((name == nullptr && f->Name == nullptr) || (name && f->Name && std::strcmp(name, f->Name) == 0))
      return const_cast<D3DXFRAME*>(f);
    if (D3DXFRAME* c = D3DXFrameFind(f->pFrameFirstChild, name)) return c;
  }
  return nullptr;
}

// Gives the controller the address of each named frame's matrix, so advancing the animation writes
// straight into the tree. The frames must therefore outlive any use of the controller. Unnamed
// frames are skipped but their children are still visited, and a null root succeeds, which ends
// the recursion at the leaves.
HRESULT D3DXFrameRegisterNamedMatrices(D3DXFRAME* root, ID3DXAnimationController* controller) {
  if (!controller) return D3DERR_INVALIDCALL;
  for (D3DXFRAME* f = root; f; f = f->pFrameSibling) {
    if (f->Name) {
      HRESULT hr =
          controller->RegisterAnimationOutput(f->Name, &f->TransformationMatrix, nullptr, nullptr, nullptr);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = D3DXFrameRegisterNamedMatrices(f->pFrameFirstChild, controller);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Rebuilds a model from the frames, including the root's siblings, and from the controller's sets
// if one is given. The whole output is prepared in memory before the file is opened, so a failed
// conversion leaves an existing file untouched.
HRESULT D3DXSaveMeshHierarchyToFileA(const char* path, DWORD format, const D3DXFRAME* root,
                                     ID3DXAnimationController* controller, void*) {
  if (!path || !root) return D3DERR_INVALIDCALL;
  xmodel::Model model;
  for (const D3DXFRAME* f = root; f; f = f->pFrameSibling) {
    model.roots.emplace_back();
    ReadFrame(f, &model.roots.back());
  }
  if (controller) {
    for (UINT i = 0; i < controller->GetNumAnimationSets(); ++i) {
      ID3DXAnimationSet* s = nullptr;
      if (FAILED(controller->GetAnimationSet(i, &s))) continue;
      model.ticksPerSecond = (DWORD)s->GetSourceTicksPerSecond();
      xmodel::AnimationSet set;
      set.name = s->GetName();
      for (UINT a = 0; a < s->GetNumAnimations(); ++a) {
        xmodel::Animation anim;
        const char* name = nullptr;
        s->GetAnimationNameByIndex(a, &name);
        anim.frame = name ? name : "";
        // Each array is sized from its own key count before the getters fill it, since the three
        // kinds of key can differ in number.
        anim.scale.resize(s->GetNumScaleKeys(a));
        anim.rotation.resize(s->GetNumRotationKeys(a));
        anim.translation.resize(s->GetNumTranslationKeys(a));
        s->GetScaleKeys(a, anim.scale.data());
        s->GetRotationKeys(a, anim.rotation.data());
        s->GetTranslationKeys(a, anim.translation.data());
        set.animations.push_back(std::move(anim));
      }
      model.sets.push_back(std::move(set));
      s->Release();
    }
  }
  std::string text, error;
  // The model is always written as text first. Without the text bit the conversion is asked for
  // binary, and the compressed bit is passed on separately, so the two combine freely.
  if (!xfile::ConvertText(xmodel::WriteText(model), !(format & D3DXF_FILEFORMAT_TEXT),
                          (format & D3DXF_FILEFORMAT_COMPRESSED) != 0, &text, &error)) {
    t_lastLoadError = error;
    return E_FAIL;
  }
  FILE* f = std::fopen(path, "wb");
  if (!f) return E_FAIL;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close comes first in the condition so that it runs even after a short write. Its result
  // matters too, because buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok ? S_OK : E_FAIL;
}
