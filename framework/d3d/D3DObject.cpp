/*
 * Loads .x models as animated objects, advances and draws them, and keeps the registry of live
 * ones. LoadObject builds the frames and the controller and points each bone at a frame's combined
 * matrix. Advance poses the frames, rebuilds the world matrix and pushes both down the tree, so it
 * has to run before Render, which skins and draws with the matrices last computed. Queries and
 * bulk changes share one container walk with small visitors, whose FALSE ends it. g_MeshLock
 * guards the registry, and a walk counter delays destruction while callbacks may release objects.
 */
#include "framework/d3d/D3DObject.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/sound/DSSound.h"

// Holds plain pointers without a reference: the constructor adds the object, and the destructor or
// a Release during a walk takes it out, under g_MeshLock.
std::list<D3DObject*> g_ObjectList;

namespace {

// Null while there is no application; LoadObject then fails with D3DERR_INVALIDCALL instead of
// calling the loader.
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// The bone table of software skinning, shared by every object and grown as needed.
CCritSec& SkinLock() {
  static CCritSec lock;
  return lock;
}
// The contents belong to whoever holds SkinLock: each skinned mesh overwrites the entries from 0
// up, so nothing may be kept from one mesh to the next.
std::vector<D3DXMATRIX>& SkinTable() {
  static std::vector<D3DXMATRIX> table;
  return table;
}

// Containers in walk order: each frame's chain, then its sibling subtree, then its child
// subtree. The sibling chain is walked in a loop (a file may hold very many siblings); the
// child subtrees then follow, the last sibling's first.
BOOL Walk(D3DObject* o, D3DFrame* first, MeshContainerVisitor visit, void* user) {
  // For siblings A and B with children a and b the order is A, B, b, a. A FALSE from the visitor
  // is passed up through every level, so nothing more is visited after it.
  std::vector<D3DFrame*> chain;
  for (D3DFrame* f = first; f; f = static_cast<D3DFrame*>(f->pFrameSibling)) {
    chain.push_back(f);
    for (D3DXMESHCONTAINER* c = f->pMeshContainer; c; c = c->pNextMeshContainer)
      if (!visit(o, f, static_cast<D3DMesh*>(c), user)) return FALSE;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->pFrameFirstChild && !Walk(o, static_cast<D3DFrame*>((*it)->pFrameFirstChild), visit, user))
      return FALSE;
  return TRUE;
}

// While objects are advanced or drawn, event callbacks may release objects (their own
// among them, from inside its controller's AdvanceTime): an object whose count reaches zero
// then leaves the registry at once and is destroyed when the outermost walk ends.
int g_objectWalkDepth = 0;
// Objects here have count 0 and are already out of g_ObjectList, so this list is what still leads
// to them until the outermost walk deletes them.
std::vector<D3DObject*> g_objectsToDestroy;
bool g_releaseAllAfterWalk = false;

// Walks nest: D3D_AdvanceObjects brings the depth to 1, Advance to 2 and UpdateAnimation to 3.
// Only the guard that returns it to 0 destroys, when no member function of a walked object is
// still running under a guard.
class ObjectWalk {
 public:
  ObjectWalk() { ++g_objectWalkDepth; }
  ~ObjectWalk() {
    if (--g_objectWalkDepth > 0) return;
    // Destruction calls no event callback, so nothing is added meanwhile; a release of
    // everything asked for during the walk follows.
    std::vector<D3DObject*> done;
    // The shared list is emptied before the deletes, so the loop runs over a local copy that
    // nothing else can change.
    done.swap(g_objectsToDestroy);
    for (D3DObject* o : done) delete o;
    if (g_releaseAllAfterWalk) {
      // Cleared before the call; the depth is 0 by now, so D3D_ReleaseAllObjects does the work at
      // once instead of setting the flag again.
      g_releaseAllAfterWalk = false;
      D3D_ReleaseAllObjects();
    }
  }
  ObjectWalk(const ObjectWalk&) = delete;
  ObjectWalk& operator=(const ObjectWalk&) = delete;
};

// Skinning for a working mesh whose vertex layout is not the skin's (the shadow caster gives
// a mesh without normals a clone with them): the skin writes its own layout into a scratch
// copy, whose positions, and normals where both layouts have them, go to the working mesh at
// its own stride. Called under the skinning lock.
HRESULT SkinIntoLayout(ID3DXSkinInfo* skin, const D3DXMATRIX* table, ID3DXMesh* source, const void* src,
                       ID3DXMesh* working, void* dst) {
  // Static to save an allocation per mesh and frame; that is why the caller must hold the skinning
  // lock.
  static std::vector<uint8_t> scratch;
  const DWORD skinFvf = skin->GetFVF(), workingFvf = working->GetFVF();
  const UINT from = GfxFvfVertexSize(skinFvf), to = working->GetNumBytesPerVertex();
  const DWORD count = source->GetNumVertices();
  // 12 bytes are the three floats of a position, which both layouts must have room for. The
  // working mesh needs at least as many vertices as the source, because the loop below writes one
  // for each source vertex.
  if (from < 12 || from > source->GetNumBytesPerVertex() || to < 12 || working->GetNumVertices() < count)
    return E_FAIL;
  // Starting from the source vertices gives every scratch byte a defined value, even where the
  // skin writes nothing.
  scratch.assign(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + (size_t)count * from);
  const HRESULT hr = skin->UpdateSkinnedMesh(table, nullptr, src, scratch.data());
  if (FAILED(hr)) return hr;
  const bool normals = (skinFvf & D3DFVF_NORMAL) && (workingFvf & D3DFVF_NORMAL);
  // In an FVF vertex the normal comes straight after the position part, so the size of that part
  // is its offset. With plain D3DFVF_XYZ this is 12, the normal fills bytes 12 to 23, and the
  // vertex must be at least 24 bytes long.
  const UINT fromNormal = GfxFvfVertexSize(skinFvf & D3DFVF_POSITION_MASK);
  const UINT toNormal = GfxFvfVertexSize(workingFvf & D3DFVF_POSITION_MASK);
  auto* out = static_cast<uint8_t*>(dst);
  for (DWORD v = 0; v < count; ++v) {
    const uint8_t* in = scratch.data() + (size_t)v * from;
    std::memcpy(out + (size_t)v * to, in, 12);
    if (normals && fromNormal + 12 <= from && toNormal + 12 <= to)
      std::memcpy(out + (size_t)v * to + toNormal, in + fromNormal, 12);
  }
  return S_OK;
}

// Loops over siblings and recurses into children, while root stays the same so that each bone name
// is searched in the whole hierarchy, not just below the mesh.
HRESULT SetupBones(D3DFrame* root, D3DFrame* f) {
  for (; f; f = static_cast<D3DFrame*>(f->pFrameSibling)) {
    for (D3DXMESHCONTAINER* c = f->pMeshContainer; c; c = c->pNextMeshContainer) {
      auto* m = static_cast<D3DMesh*>(c);
      if (!m->pSkinInfo) continue;
      const DWORD n = m->pSkinInfo->GetNumBones();
      // Dropping the old table first lets the setup be run again on the same hierarchy.
      delete[] m->boneMatrices;
      // At least one entry is allocated, so a skin with no bones still gets a non-null table;
      // UpdateSkinnedMesh takes a null one as a failure.
      m->boneMatrices = new (std::nothrow) D3DXMATRIX*[std::max<DWORD>(n, 1)]();
      if (!m->boneMatrices) return E_OUTOFMEMORY;
      for (DWORD b = 0; b < n; ++b) {
        auto* bone = static_cast<D3DFrame*>(D3DXFrameFind(root, m->pSkinInfo->GetBoneName(b)));
        if (!bone) {
          // Exporters write skins naming bones they left out of the hierarchy: such a bone
          // follows the frame that holds the mesh instead of failing the whole model.
          LogPrintf("D3D_SetupBoneMatrices: no frame for bone %s", m->pSkinInfo->GetBoneName(b));
          bone = f;
        }
        // The address is stored, not the matrix: UpdateFrameMatrices rewrites it in place and
        // skinning sees the new pose with no further setup. The pointers hold only as long as
        // those frames exist.
        m->boneMatrices[b] = &bone->CombinedTransformationMatrix;
      }
    }
    HRESULT hr = SetupBones(root, static_cast<D3DFrame*>(f->pFrameFirstChild));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT D3D_SetupBoneMatrices(D3DFrame* root) { return SetupBones(root, root); }

// The object enters the registry before it is loaded, so D3D_FindObject and the registry walks can
// meet one that has no root frame, name or controller yet.
D3DObject::D3DObject() {
  D3DXMatrixIdentity(&baseMatrix);
  D3DXMatrixIdentity(&worldMatrix);
  CCritSecLock lock(g_MeshLock);
  g_ObjectList.push_back(this);
}

// Holds g_MeshLock throughout. D3D_ReleaseAllObjects gets here with the lock already taken, so the
// lock must allow the same thread to enter it again.
D3DObject::~D3DObject() {
  CCritSecLock lock(g_MeshLock);
  if (rootFrame) {
    AllocateHierarchy alloc;
    rootFrame->Release(&alloc);
    rootFrame = nullptr;
  }
  if (animController) animController->Release();
  D3D_StrFree(path);
  D3D_StrFree(name);
  FreeAnimationSetNames();
  if (eventTable) {
    for (auto& [set, block] : *eventTable) {
      // The object gives back its references on the event sounds.
      for (DSSound* s : block->sounds)
        if (D3D_EventSoundAlive(s)) s->Release();
      delete block;
    }
    delete eventTable;
  }
  delete callbackHandler;
  D3D_ReleaseUserData(userData);
  // Release may have removed the object already during a walk; removing a value that is not in the
  // list does nothing.
  g_ObjectList.remove(this);
}

// A count already at 0 (lowered by hand) still ends the object, so that the registry
// walks that release until their list is empty always finish.
uint32_t D3DObject::Release() {
  if (refCount <= 1) {
    // The zero is also the mark by which D3D_AdvanceObjects and D3D_RenderObjects skip an object
    // that is still in their snapshot.
    refCount = 0;
    if (g_objectWalkDepth > 0) {
      CCritSecLock lock(g_MeshLock);
      g_ObjectList.remove(this);
      // A further Release during the same walk comes through here again with the count at 0;
      // without the search the object would be queued, and deleted, twice.
      if (std::find(g_objectsToDestroy.begin(), g_objectsToDestroy.end(), this) == g_objectsToDestroy.end())
        g_objectsToDestroy.push_back(this);
      return 0;
    }
    delete this;
    return 0;
  }
  return --refCount;
}

HRESULT D3DObject::SetName(const char* text) { return D3D_ReplaceName(&name, text); }
const char* D3DObject::GetName(char* buffer) const { return D3D_CopyName(name, buffer); }
const char* D3DObject::GetPath(char* buffer) const { return D3D_CopyName(path, buffer); }

// Relies on numAnimationSets still being the count the array was made with, so the names must be
// freed before that number changes. Leaves the pointer null, so a second call does nothing.
void D3DObject::FreeAnimationSetNames() {
  if (animationSetNames)
    for (uint32_t i = 0; i < numAnimationSets; ++i) D3D_StrFree(animationSetNames[i]);
  delete[] animationSetNames;
  animationSetNames = nullptr;
}

void D3DObject::CopyAnimationSetNames() {
  FreeAnimationSetNames();
  // The entries start as null, so a set that cannot be fetched leaves a gap that FindAnimation
  // skips. If the allocation fails there are no names at all, and each lookup by name gives -1.
  animationSetNames = new (std::nothrow) char*[std::max<uint32_t>(numAnimationSets, 1)]();
  if (!animationSetNames) return;
  for (uint32_t i = 0; i < numAnimationSets; ++i) {
    ID3DXAnimationSet* s = nullptr;
    if (SUCCEEDED(animController->GetAnimationSet(i, &s))) {
      animationSetNames[i] = D3D_StrDup(s->GetName());
      s->Release();
    }
  }
}

HRESULT D3D_CreateObjectFromFile(const char* path, D3DObject** out, uint32_t options) {
  return D3D_CreateAndLoad(path, out, options);
}

// Events are assigned after the whole hierarchy is loaded, and only for objects with a controller.
// A failure there fails the load, and D3D_CreateAndLoad then releases the object.
HRESULT D3DObject::Load(const char* file, uint32_t options) {
  HRESULT hr = LoadObject(file, options);
  if (SUCCEEDED(hr) && animController) hr = AssignEvent();
  if (FAILED(hr)) return D3D_LogError("D3DObject::Load", hr);
  return hr;
}

HRESULT D3DObject::LoadObject(const char* file, uint32_t options) {
  AllocateHierarchy alloc;
  alloc.owner = this;
  D3DObjLoadUserData reader(this);
  uint32_t size = 0;
  void* bytes = file ? LoadFile(file, &size, 0, nullptr) : nullptr;
  if (!bytes) return D3D_LogError("D3DObject::LoadObject", E_FAIL);
  D3D_ReplaceName(&path, file);
  // Has to run before the loader: it fills the allocator's name records from the same bytes, and
  // the loader creates the meshes through that allocator.
  alloc.LoadMaterialNames(bytes, size);
  D3DXFRAME* root = nullptr;
  HRESULT hr = Device() ? D3DXLoadMeshHierarchyFromXInMemory(bytes, size, options, Device(), &alloc, &reader,
                                                             &root, &animController)
                        : D3DERR_INVALIDCALL;
  // Stored before the later steps are tried, so that the destructor frees the frames if one of
  // them fails.
  rootFrame = static_cast<D3DFrame*>(root);
  if (SUCCEEDED(hr)) hr = D3D_SetupBoneMatrices(rootFrame);
  // The file name is only a fallback; a name already set is kept. The animation set names below
  // follow the same rule.
  if (SUCCEEDED(hr) && !name) SetName(D3D_FileNamePart(file));
  if (SUCCEEDED(hr) && animController && !animationSetNames) {
    numAnimationSets = animController->GetNumAnimationSets();
    CopyAnimationSetNames();
  }
  // Both the name scan and the loader read from this buffer, so it is freed only now, on success
  // and failure alike.
  FreeFileData(bytes);
  if (FAILED(hr)) {
    if (!D3DXGetLastLoadError().empty()) LogPrintf("%s: %s", file, D3DXGetLastLoadError().c_str());
    return D3D_LogError("D3DObject::LoadObject", hr);
  }
  return hr;
}

HRESULT D3DObject::Save(const char* file, uint32_t format) {
  HRESULT hr = D3DXSaveMeshHierarchyToFileA(file, format, rootFrame, animController, nullptr);
  if (FAILED(hr)) return D3D_LogError("D3DObject::Save", hr);
  return hr;
}

// Matrices act on row vectors, so the frame's own transform comes first and the parent's second: a
// frame moved by 1 under a parent moved by 5 ends at 6. Siblings share the parent matrix; children
// get the one just computed.
void D3DObject::UpdateFrameMatrices(D3DFrame* f, const D3DXMATRIX& parent) {
  for (; f; f = static_cast<D3DFrame*>(f->pFrameSibling)) {
    f->CombinedTransformationMatrix = f->TransformationMatrix * parent;
    UpdateFrameMatrices(static_cast<D3DFrame*>(f->pFrameFirstChild), f->CombinedTransformationMatrix);
  }
}

// The order matters: the controller writes the frames' local matrices, the world matrix follows,
// and one pass then combines them. Each of the first two steps marks the frames dirty, so an
// object that neither moved nor animated skips the pass.
HRESULT D3DObject::Advance(double dt) {
  ObjectWalk walk;  // an event callback may release this object
  // The flag forces one step even at dt 0, so that a newly set animation or a reset time shows its
  // pose while time stands still.
  if (animController && (dt > 0 || (flags & kObjectAdvanceOnce))) {
    UpdateAnimation(dt);
    flags = (flags & ~kObjectAdvanceOnce) | kObjectFramesDirty;
  }
  if (flags & kObjectWorldDirty) {
    D3DXMATRIX s, ry, rx, rz, t;
    D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
    D3DXMatrixRotationY(&ry, rotation.y);
    D3DXMatrixRotationX(&rx, rotation.x);
    D3DXMatrixRotationZ(&rz, rotation.z);
    D3DXMatrixTranslation(&t, position.x, position.y, position.z);
    // Read left to right: base, scale, turns about Y, X and Z, then translation. The position is
    // therefore not scaled: a point at x = 1 with scale 2 and position 10 lands at 12, not 22.
    worldMatrix = baseMatrix * s * ry * rx * rz * t;
    flags = (flags & ~kObjectWorldDirty) | kObjectFramesDirty;
  }
  if (flags & kObjectFramesDirty) {
    UpdateFrameMatrices(rootFrame, worldMatrix);
    flags &= ~kObjectFramesDirty;
  }
  return S_OK;
}

HRESULT D3DObject::UpdateAnimation(double dt) {
  if (!animController) return S_OK;
  // A callback may release this object inside AdvanceTime; the guard keeps it alive until the
  // result has been handled, also when the call does not come from Advance.
  ObjectWalk walk;
  animationTime += dt;
  HRESULT hr = animController->AdvanceTime(dt, callbackHandler);
  if (FAILED(hr)) return D3D_LogError("D3DObject::UpdateAnimation", hr);
  return hr;
}

// Two tracks take turns: the new set goes on the idle track n while c is stopped or faded out. The
// members change only after every controller call has succeeded, so after a failure currentTrack
// still names the old track.
HRESULT D3DObject::SetAnimation(uint32_t index, double transition) {
  HRESULT hr = animController ? S_OK : E_FAIL;
  const uint32_t c = currentTrack, n = 1 - c;
  double period = 0;
  if (SUCCEEDED(hr)) {
    // Track events are keyed in the controller's global time, not in the time of a track or in
    // animationTime.
    const double t0 = animController->GetTime();
    ID3DXAnimationSet* set = nullptr;
    hr = animController->GetAnimationSet(index, &set);
    if (SUCCEEDED(hr)) {
      hr = animController->SetTrackAnimationSet(n, set);
      period = set->GetPeriod();
      set->Release();
    }
    // Events left from an earlier fade must go. A 0.5 s fade at time 10.0 keys track 0 to be
    // disabled at 10.5; switching back at 10.2 makes track 0 the new one, and the old event would
    // turn it off 0.3 s later.
    if (SUCCEEDED(hr)) hr = animController->UnkeyAllTrackEvents(c);
    if (SUCCEEDED(hr)) hr = animController->UnkeyAllTrackEvents(n);
    if (SUCCEEDED(hr) && transition == 0.0) {
      // One call after the other; the first failure ends the switch, what was set stays.
      if (SUCCEEDED(hr)) hr = animController->SetTrackEnable(c, FALSE);
      if (SUCCEEDED(hr)) hr = animController->SetTrackSpeed(c, 0);
      if (SUCCEEDED(hr)) hr = animController->SetTrackWeight(c, 0);
      if (SUCCEEDED(hr)) hr = animController->SetTrackEnable(n, TRUE);
      if (SUCCEEDED(hr)) hr = animController->SetTrackPosition(n, 0);
      if (SUCCEEDED(hr)) hr = animController->SetTrackSpeed(n, 1);
      if (SUCCEEDED(hr)) hr = animController->SetTrackWeight(n, 1);
    } else if (SUCCEEDED(hr)) {
      // The Key calls return a handle, 0 on failure, instead of an HRESULT; this turns a 0 into
      // E_FAIL so that the chain stops as in the other branch.
      auto key = [&](D3DXEVENTHANDLE h) {
        if (SUCCEEDED(hr) && h == 0) hr = E_FAIL;
      };
      // With t0 = 10 and a transition of 0.5, the old track's speed and weight fall to 0 between
      // 10.0 and 10.5 and it is disabled at 10.5. The new track is enabled at once from position 0
      // and rises to 1 over the same span.
      key(animController->KeyTrackEnable(c, FALSE, t0 + transition));
      if (SUCCEEDED(hr)) key(animController->KeyTrackSpeed(c, 0, t0, transition, D3DXTRANSITION_LINEAR));
      if (SUCCEEDED(hr)) key(animController->KeyTrackWeight(c, 0, t0, transition, D3DXTRANSITION_LINEAR));
      if (SUCCEEDED(hr)) hr = animController->SetTrackEnable(n, TRUE);
      if (SUCCEEDED(hr)) hr = animController->SetTrackPosition(n, 0);
      if (SUCCEEDED(hr)) key(animController->KeyTrackSpeed(n, 1, t0, transition, D3DXTRANSITION_LINEAR));
      if (SUCCEEDED(hr)) key(animController->KeyTrackWeight(n, 1, t0, transition, D3DXTRANSITION_LINEAR));
    }
  }
  if (FAILED(hr)) {
    LogPrintf("%s: %s \"%s:%d\"", "D3DObject::SetAnimation", DXGetErrorName(hr), name ? name : "(no name)",
              (int)index);
    return hr;
  }
  currentAnimation = (int32_t)index;
  currentPeriod = period;
  animationTime = 0;
  // The old track counts as off from now on, even while it is still fading out.
  trackEnabled[c] = 0;
  trackEnabled[n] = 1;
  currentTrack = n;
  flags |= kObjectAdvanceOnce;
  return hr;
}

// A null name picks set 0. An unknown name fails before the controller is touched.
HRESULT D3DObject::SetAnimation(const char* setName, double transition) {
  const int32_t index = setName ? FindAnimation(setName) : 0;
  HRESULT hr = index < 0 ? E_FAIL : SetAnimation((uint32_t)index, transition);
  if (FAILED(hr))
    LogPrintf("%s: %s \"%s:%s\"", "D3DObject::SetAnimation", DXGetErrorName(hr), name ? name : "(no name)",
              setName ? setName : "(NULL)");
  return hr;
}

// Only disables the current track. The animation index, period and time stay, so
// GetAnimationPosition goes on reporting the last position.
HRESULT D3DObject::ResetAnimation() {
  HRESULT hr = animController ? animController->SetTrackEnable(currentTrack, FALSE) : E_FAIL;
  if (FAILED(hr)) return D3D_LogError("D3DObject::ResetAnimation", hr);
  trackEnabled[currentTrack] = 0;
  return hr;
}

bool D3DObject::IsAnimationPlaying() const { return animController && trackEnabled[currentTrack]; }

int32_t D3DObject::FindAnimation(const char* setName) const {
  if (!animationSetNames || !setName) return -1;
  for (uint32_t i = 0; i < numAnimationSets; ++i)
    if (animationSetNames[i] && strcasecmp(animationSetNames[i], setName) == 0) return (int32_t)i;
  return -1;
}

// A negative index asks for the period of the current animation. -1.0 means that there is no
// controller or no such set.
double D3DObject::GetAnimationPeriod(int32_t index) {
  if (index < 0) return currentPeriod;
  ID3DXAnimationSet* s = nullptr;
  if (!animController || FAILED(animController->GetAnimationSet((uint32_t)index, &s))) return -1.0;
  const double p = s->GetPeriod();
  s->Release();
  return p;
}

// Both a null name and one that is not found arrive as -1, and so give the current animation's
// period.
double D3DObject::GetAnimationPeriod(const char* setName) {
  return GetAnimationPeriod(setName ? FindAnimation(setName) : -1);
}

double D3DObject::GetAnimationPosition() const {
  // Wraps the running time into one period: 5 s into a 2 s animation gives 1. Before an animation
  // is set, or with a period of 0, the time is returned as it is.
  if (currentAnimation >= 0 && currentPeriod > 0) return std::fmod(animationTime, currentPeriod);
  return animationTime;
}

HRESULT D3DObject::ResetTime() {
  animationTime = 0;
  flags |= kObjectAdvanceOnce;
  return animController ? animController->ResetTime() : E_FAIL;
}

namespace {

// The walk reports only TRUE or FALSE, so the HRESULT of the container that stopped it travels
// back in here.
struct RenderState {
  int32_t value;
  HRESULT hr;
};

// Skinning must come before Draw, which would otherwise show the vertices of the previous pose.
// The first failure ends the drawing of the whole object.
BOOL RenderVisitor(D3DObject* o, D3DFrame* f, D3DMesh* m, void* user) {
  auto* s = static_cast<RenderState*>(user);
  s->hr = o->SetWorldTransform(f, m);
  if (SUCCEEDED(s->hr)) s->hr = o->UpdateSkinnedMesh(m);
  if (SUCCEEDED(s->hr)) s->hr = m->Draw(s->value);
  return SUCCEEDED(s->hr);
}

}  // namespace

HRESULT D3DObject::Render(int32_t value) {
  RenderState s{value, rootFrame ? S_OK : E_FAIL};
  if (rootFrame) EnumMeshContainers(RenderVisitor, &s);
  if (FAILED(s.hr)) return D3D_LogError("D3DObject::Render", s.hr);
  return s.hr;
}

// Skinned vertices are already in world space, because their bone matrices include the object's
// world matrix; the frame's matrix on top would move them twice.
HRESULT D3DObject::SetWorldTransform(D3DFrame* frame, D3DMesh* container) {
  if (!g_pD3DApp) return S_OK;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  g_pD3DApp->SetTransform(D3DTS_WORLD,
                          container->pSkinInfo ? &identity : &frame->CombinedTransformationMatrix);
  return S_OK;
}

// Each call skins from skinSourceMesh, which is only read, into the mesh that is drawn, so poses
// replace each other instead of adding up.
HRESULT D3DObject::UpdateSkinnedMesh(D3DMesh* m) {
  ID3DXSkinInfo* skin = m->pSkinInfo;
  if (!skin) return S_OK;
  if (!m->skinSourceMesh || !m->MeshData.pMesh || !m->boneMatrices) return E_FAIL;
  CCritSecLock lock(SkinLock());
  std::vector<D3DXMATRIX>& table = SkinTable();
  const DWORD n = skin->GetNumBones();
  // The table only grows; entries past n are left from larger skins and are not used.
  if (table.size() < n) table.resize(n);
  // The offset matrix takes a vertex from mesh space into the bone's space; the bone's combined
  // matrix then takes it to the world.
  for (DWORD i = 0; i < n; ++i) table[i] = *skin->GetBoneOffsetMatrix(i) * *m->boneMatrices[i];
  ID3DXMesh* working = m->MeshData.pMesh;
  const DWORD skinFvf = skin->GetFVF(), workingFvf = working->GetFVF();
  const bool sameLayout = skinFvf == workingFvf;
  void* src = nullptr;
  void* dst = nullptr;
  HRESULT hr = m->skinSourceMesh->LockVertexBuffer(D3DLOCK_READONLY, &src);
  if (SUCCEEDED(hr)) {
    hr = working->LockVertexBuffer(0, &dst);
    if (SUCCEEDED(hr)) {
      hr = sameLayout ? skin->UpdateSkinnedMesh(table.data(), nullptr, src, dst)
                      : SkinIntoLayout(skin, table.data(), m->skinSourceMesh, src, working, dst);
      working->UnlockVertexBuffer();
    }
    m->skinSourceMesh->UnlockVertexBuffer();
  }
  // Normals the skin does not carry are made anew from the skinned positions.
  if (SUCCEEDED(hr) && !sameLayout && (workingFvf & D3DFVF_NORMAL) && !(skinFvf & D3DFVF_NORMAL))
    hr = D3DXComputeNormals(working, m->pAdjacency);
  return hr;
}

BOOL D3DObject::EnumMeshContainers(MeshContainerVisitor visitor, void* user) {
  // No hierarchy counts as a completed walk, so the setters below return S_OK on an object with
  // nothing loaded. Render tests for this case itself.
  if (!rootFrame || !visitor) return TRUE;
  return Walk(this, rootFrame, visitor, user);
}

namespace {

struct MaterialSearch {
  const char* name;
  std::vector<D3DMesh*>* list;
  int32_t result = -1;
};

// Without a list the first match ends the walk and result is its index. With a list every
// container is visited and result is the answer of the last one, so the list tells which meshes
// matched.
BOOL FindMaterialVisitor(D3DObject*, D3DFrame*, D3DMesh* m, void* user) {
  auto* s = static_cast<MaterialSearch*>(user);
  s->result = m->FindMaterial(s->name);
  if (s->result < 0) return TRUE;
  if (!s->list) return FALSE;
  s->list->push_back(m);
  return TRUE;
}

struct ValueChange {
  bool all;
  uint32_t index;
  uint32_t value;
};

// A failure ends the walk, and the containers visited before it keep the new value.
BOOL MaterialValueVisitor(D3DObject*, D3DFrame*, D3DMesh* m, void* user) {
  auto* c = static_cast<ValueChange*>(user);
  return SUCCEEDED(c->all ? m->SetAllMaterialValues(c->value) : m->SetMaterialValue(c->index, c->value));
}

BOOL AlphaVisitor(D3DObject*, D3DFrame*, D3DMesh* m, void* user) {
  return SUCCEEDED(m->SetAlpha(*static_cast<int32_t*>(user)));
}

struct BoxFold {
  D3DXVECTOR3* min;
  D3DXVECTOR3* max;
};

// Joins the boxes axis by axis: 0 to 2 and 1 to 5 become 0 to 5. No frame matrix is applied, so
// each box counts in its mesh's own coordinates.
BOOL BoxVisitor(D3DObject*, D3DFrame*, D3DMesh* m, void* user) {
  auto* b = static_cast<BoxFold*>(user);
  D3DXVECTOR3 lo, hi;
  if (FAILED(m->ComputeBoundingBox(&lo, &hi))) return FALSE;
  b->min->x = std::min(b->min->x, lo.x), b->min->y = std::min(b->min->y, lo.y),
  b->min->z = std::min(b->min->z, lo.z);
  b->max->x = std::max(b->max->x, hi.x), b->max->y = std::max(b->max->y, hi.y),
  b->max->z = std::max(b->max->z, hi.z);
  return TRUE;
}

// FALSE on the first skin ends the walk early; IsSkinned reads that as its yes.
BOOL SkinVisitor(D3DObject*, D3DFrame*, D3DMesh* m, void*) { return m->pSkinInfo == nullptr; }

}  // namespace

int32_t D3DObject::FindMaterial(const char* materialName, std::vector<D3DMesh*>* list) {
  if (list) list->clear();
  MaterialSearch s{materialName, list};
  EnumMeshContainers(FindMaterialVisitor, &s);
  return s.result;
}

HRESULT D3DObject::SetMaterialValue(int32_t index, uint32_t value) {
  if (index == -1) return E_OUTOFMEMORY;
  // Any other index, negative ones too, is a material index: no container has it.
  ValueChange c{false, (uint32_t)index, value};
  return EnumMeshContainers(MaterialValueVisitor, &c) ? S_OK : E_FAIL;
}

HRESULT D3DObject::SetAllMaterialValues(uint32_t value) {
  ValueChange c{true, 0, value};
  return EnumMeshContainers(MaterialValueVisitor, &c) ? S_OK : E_FAIL;
}

HRESULT D3DObject::SetAlpha(int32_t a) { return EnumMeshContainers(AlphaVisitor, &a) ? S_OK : E_FAIL; }

HRESULT D3DObject::GetBoundingBox(D3DXVECTOR3* min, D3DXVECTOR3* max) {
  if (!min || !max) return E_FAIL;
  *min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  *max = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  // The inverted start values make the first box replace them entirely. With no container to visit
  // they are returned unchanged, together with S_OK.
  BoxFold b{min, max};
  return EnumMeshContainers(BoxVisitor, &b) ? S_OK : E_FAIL;
}

// The sphere goes around the bounding box: its centre is the middle and its radius half the
// diagonal. A box from (0,0,0) to (2,4,4) has a diagonal of 6, so the centre is (1,2,2) and the
// radius 3. Either output may be null.
HRESULT D3DObject::GetBoundingSphere(D3DXVECTOR3* centre, float* radius) {
  D3DXVECTOR3 lo, hi;
  HRESULT hr = GetBoundingBox(&lo, &hi);
  if (FAILED(hr)) return hr;
  if (centre) *centre = (lo + hi) * 0.5f;
  D3DXVECTOR3 d = hi - lo;
  if (radius) *radius = D3DXVec3Length(&d) * 0.5f;
  return hr;
}

bool D3DObject::IsSkinned() const {
  // The cast only serves the non-const walk; SkinVisitor changes nothing.
  return rootFrame && !const_cast<D3DObject*>(this)->EnumMeshContainers(SkinVisitor, nullptr);
}

// ---- registry ----
D3DObject* D3D_FindObject(const char* name) {
  if (!name) return nullptr;
  // The lock covers the search only, and the count is not raised: the pointer returned is not a
  // reference of the caller's own.
  CCritSecLock lock(g_MeshLock);
  for (D3DObject* o : g_ObjectList)
    if (o->name && strcasecmp(o->name, name) == 0) return o;
  return nullptr;
}

// Each pass takes one reference from the front object, so a count of 3 takes three passes before
// its destructor removes it. Objects go first, since their frames give up their containers on the
// way; the second loop ends the meshes that remain.
void D3D_ReleaseAllObjects() {
  CCritSecLock lock(g_MeshLock);
  if (g_objectWalkDepth > 0) {
    // The objects being walked, and their containers, must outlive the walk.
    g_releaseAllAfterWalk = true;
    return;
  }
  while (!g_ObjectList.empty()) g_ObjectList.front()->Release();
  while (!g_MeshList.empty()) g_MeshList.front()->Release();
}

HRESULT D3D_AdvanceObjects(double dt) {
  CCritSecLock lock(g_MeshLock);
  // Declared after the lock and so destroyed before it: the delayed deletes still run under
  // g_MeshLock. The loop uses a copy of the list because a release in a callback removes entries
  // from the real one; objects created meanwhile wait for the next call.
  ObjectWalk walk;
  // An object released during the walk stays in the snapshot until the walk ends: it is
  // skipped, not advanced.
  for (D3DObject* o : std::vector<D3DObject*>(g_ObjectList.begin(), g_ObjectList.end()))
    if (o->refCount) o->Advance(dt);
  return S_OK;
}

HRESULT D3D_RenderObjects(int32_t value) {
  CCritSecLock lock(g_MeshLock);
  ObjectWalk walk;
  // The result of each Render is dropped, so an object that fails does not keep the others from
  // being drawn.
  for (D3DObject* o : std::vector<D3DObject*>(g_ObjectList.begin(), g_ObjectList.end()))
    if (o->refCount) o->Render(value);
  return S_OK;
}

void D3D_DumpFrameTree(std::string* prefix, const D3DFrame* frame) {
  // Siblings in a loop: a file may hold a long chain of them; only the nesting recurses.
  for (; frame; frame = static_cast<const D3DFrame*>(frame->pFrameSibling)) {
    LogPrintf("%s|-%s", prefix->c_str(), frame->Name ? frame->Name : "(no name)");
    if (frame->pFrameFirstChild) {
      // Each level adds exactly two characters, which the resize below takes off again. The bar is
      // drawn only when a sibling follows, to lead the eye down to it.
      prefix->append(frame->pFrameSibling ? "| " : "  ");
      D3D_DumpFrameTree(prefix, static_cast<const D3DFrame*>(frame->pFrameFirstChild));
      prefix->resize(prefix->size() - 2);
    }
  }
}

void D3D_DumpMeshesAndObjects(uint32_t flags) {
  CCritSecLock lock(g_MeshLock);
  const std::string rule(91, '-');
  // 0x10 lists the meshes; 0x20 or 0x40 lists the objects, and 0x40 adds the frame tree of each.
  if (flags & 0x10) {
    LogPrintf("\r\nMesh Count: %d", (int)g_MeshList.size());
    if (!g_MeshList.empty()) {
      LogPrintf("Ptr        Ref   Type       Faces   Vertices   Material   Option       Name");
      LogPrintf("%s", rule.c_str());
      for (const D3DMesh* m : g_MeshList) {
        ID3DXMesh* x = m->MeshData.pMesh;
        // Only the low 32 bits of the address are printed, to fit the column. A container without
        // a mesh shows zeros.
        LogPrintf("%08x   %3d   %-5s   %8d   %8d   %8d   0x%08x   %s", (unsigned)(uintptr_t)m,
                  (int)m->refCount, D3D_GetMeshTypeName(m->MeshData.Type), x ? (int)x->GetNumFaces() : 0,
                  x ? (int)x->GetNumVertices() : 0, (int)m->NumMaterials, x ? (unsigned)x->GetOptions() : 0u,
                  m->Name ? m->Name : "(no name)");
      }
    }
  }
  if (flags & 0x60) {
    LogPrintf("\r\nFrame Count: %d", (int)g_ObjectList.size());
    if (!g_ObjectList.empty()) {
      LogPrintf("Ptr        Ref   Name                         AnimCtrl");
      LogPrintf("%s", rule.c_str());
      for (const D3DObject* o : g_ObjectList) {
        if (o->animController)
          LogPrintf("%08x   %3d   %-26s   %8d", (unsigned)(uintptr_t)o, (int)o->refCount,
                    o->name ? o->name : "(no name)", (int)o->animController->GetNumAnimationSets());
        else
          LogPrintf("%08x   %3d   %-26s   ", (unsigned)(uintptr_t)o, (int)o->refCount,
                    o->name ? o->name : "(no name)");
        if ((flags & 0x40) && o->rootFrame) {
          // 17 is the width of the pointer and count columns with their gaps (8 + 3 + 3 + 3), so
          // the tree starts under the name.
          std::string prefix(17, ' ');
          D3D_DumpFrameTree(&prefix, o->rootFrame);
        }
      }
    }
  }
}
