// Second, independently placed and animated instances of a loaded object: frames and
// containers are deep copies, textures and event sounds are shared by reference.
#include <cstring>
#include <new>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/sound/DSSound.h"

namespace {

// Null while there is no application object, so callers must check the result before using it.
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// A mesh D3DX refuses to clone leaves the copy without it rather than failing the copy.
ID3DXMesh* CloneMesh(ID3DXMesh* m) {
  // The copy keeps the source's options and vertex format. The result is null for a null source, a
  // missing device or a refused clone, and callers can't tell these apart.
  ID3DXMesh* out = nullptr;
  if (m && Device() && FAILED(m->CloneMeshFVF(m->GetOptions(), m->GetFVF(), Device(), &out))) out = nullptr;
  return out;
}

// Element-wise copy, so pointers inside the elements still refer to the source's data until the
// caller replaces them. Null means either no source array or no memory.
template <typename T>
T* CopyArray(const T* from, uint32_t n) {
  if (!from) return nullptr;
  T* to = new (std::nothrow) T[n];
  if (to) std::copy(from, from + n, to);
  return to;
}

}  // namespace

D3DMesh* D3DMesh::Clone(uint32_t shareUserData) {
  // The chain is copied in a loop; a failure destroys what this call made.
  D3DMesh* head = nullptr;
  D3DMesh* last = nullptr;
  for (D3DMesh* src = this; src; src = static_cast<D3DMesh*>(src->pNextMeshContainer)) {
    // Each new container is linked before it is filled, so the cleanup below finds a half-built
    // one through head.
    auto* m = new (std::nothrow) D3DMesh();
    if (!m) break;
    if (last) last->pNextMeshContainer = m;
    else head = m;
    last = m;
    bool ok = true;
    if (src->Name) m->Name = D3D_StrDup(src->Name);
    if (src->path) m->path = D3D_StrDup(src->path);
    if (src->MeshData.pMesh) {
      m->MeshData.Type = src->MeshData.Type;
      m->MeshData.pMesh = CloneMesh(src->MeshData.pMesh);
    }
    m->skinSourceMesh = CloneMesh(src->skinSourceMesh);
    if (src->pSkinInfo) src->pSkinInfo->Clone(&m->pSkinInfo);
    const uint32_t n = m->NumMaterials = src->NumMaterials;
    if (n) {
      if (src->materialNames) {
        m->materialNames = new (std::nothrow) char*[n]();
        for (uint32_t i = 0; m->materialNames && i < n; ++i)
          m->materialNames[i] = D3D_StrDup(src->materialNames[i]);
      }
      m->pMaterials = CopyArray(src->pMaterials, n);
      // The array copy brought over the source's string pointers. Each is replaced by a duplicate
      // so the two containers don't hold the same string.
      for (uint32_t i = 0; m->pMaterials && i < n; ++i)
        m->pMaterials[i].pTextureFilename = D3D_StrDup(src->pMaterials[i].pTextureFilename);
      // Both texture arrays get the same treatment: the pointer array is new, the textures are
      // shared, and each non-null entry takes one more reference for this container.
      D3DTexture** const* from[2] = {&src->textures, &src->extraTextures};
      D3DTexture*** to[2] = {&m->textures, &m->extraTextures};
      for (int k = 0; k < 2; ++k) {
        *to[k] = CopyArray(*from[k], n);
        for (uint32_t i = 0; *to[k] && i < n; ++i)
          if ((*to[k])[i]) (*to[k])[i]->AddRef();
      }
      m->materialValues = CopyArray(src->materialValues, n);
    }
    // Adjacency holds three entries per face, so a 12-face mesh copies 36. Running out of memory
    // here fails the clone, unlike for the name or material arrays.
    if (src->pAdjacency && src->MeshData.pMesh) {
      m->pAdjacency = CopyArray(src->pAdjacency, src->MeshData.pMesh->GetNumFaces() * 3);
      ok = m->pAdjacency != nullptr;
    }
    // The first call only asks for the number of groups, the second fills the table. A container
    // whose mesh was refused skips this and still counts as copied.
    if (ok && m->MeshData.pMesh) {
      DWORD groups = 0;
      ok = SUCCEEDED(m->MeshData.pMesh->GetAttributeTable(nullptr, &groups));
      if (ok) {
        m->attributeTable = new (std::nothrow) D3DXATTRIBUTERANGE[std::max<DWORD>(groups, 1)];
        ok = m->attributeTable && SUCCEEDED(m->MeshData.pMesh->GetAttributeTable(m->attributeTable, &groups));
        m->numAttributeGroups = ok ? groups : 0;
      }
    }
    m->alpha = src->alpha;
    m->capturedColors = src->capturedColors;
    // Both containers point at the same block, so it is registered as shared instead of being
    // copied.
    if (shareUserData) {
      m->userData = src->userData;
      D3D_ShareUserData(m->userData);
      m->userValue = src->userValue;
    }
    if (!ok) break;
    // The only successful exit, at the end of the chain. Every break leads to the cleanup instead.
    if (!src->pNextMeshContainer) return head;
  }
  // Failed: the new containers release whatever they hold.
  while (head) {
    // The link is read first because the container may be gone after Release.
    D3DMesh* next = static_cast<D3DMesh*>(head->pNextMeshContainer);
    head->Release();
    head = next;
  }
  return nullptr;
}

D3DFrame* D3DFrame::Clone(uint32_t shareUserData) {
  D3DFrame* head = nullptr;
  D3DFrame* last = nullptr;
  bool ok = true;
  // Siblings are walked in a loop and children by recursion, so the stack grows with the depth of
  // the tree, not with its width.
  for (D3DFrame* src = this; src && ok; src = static_cast<D3DFrame*>(src->pFrameSibling)) {
    auto* f = new (std::nothrow) D3DFrame();
    if (!f) {
      ok = false;
      break;
    }
    if (last) last->pFrameSibling = f;
    else head = f;
    last = f;
    if (src->Name) f->Name = D3D_StrDup(src->Name);
    f->TransformationMatrix = src->TransformationMatrix;
    f->CombinedTransformationMatrix = src->CombinedTransformationMatrix;
    if (src->pMeshContainer) {
      // Clone of a chain gives null only on failure, so null here stops the copying.
      f->pMeshContainer = static_cast<D3DMesh*>(src->pMeshContainer)->Clone(shareUserData);
      ok = f->pMeshContainer != nullptr;
    }
    if (ok && src->pFrameFirstChild) {
      f->pFrameFirstChild = static_cast<D3DFrame*>(src->pFrameFirstChild)->Clone(shareUserData);
      ok = f->pFrameFirstChild != nullptr;
    }
  }
  if (!ok && head) {
    // Everything copied so far goes at once instead of lingering in the registry.
    AllocateHierarchy alloc;
    // A nested call that failed has already destroyed its own part and returned null, so the
    // parent's child link is empty and nothing is destroyed twice.
    D3DXFrameDestroy(head, &alloc);
    head = nullptr;
  }
  return head;
}

D3DObject* D3DObject::Duplicate(uint32_t shareUserData) {
  auto* copy = new (std::nothrow) D3DObject();
  if (!copy) return nullptr;
  // Stays a failure unless a frame tree is copied, so an object without a root frame can't be
  // duplicated.
  HRESULT hr = E_FAIL;
  copy->flags = flags;
  if (name) copy->name = D3D_StrDup(name);
  if (path) copy->path = D3D_StrDup(path);
  if (rootFrame) {
    copy->rootFrame = rootFrame->Clone(shareUserData);
    // Container clones carry no bone table. It can only be built once the whole tree exists,
    // because bones may sit in any frame.
    hr = copy->rootFrame ? D3D_SetupBoneMatrices(copy->rootFrame) : E_FAIL;
  }
  if (SUCCEEDED(hr) && animController) {
    hr = animController->CloneAnimationController(
        animController->GetMaxNumAnimationOutputs(), animController->GetMaxNumAnimationSets(),
        animController->GetMaxNumTracks(), animController->GetMaxNumEvents(), &copy->animController);
    // The cloned controller must write into the copy's frames, so its outputs are bound again by
    // frame name.
    if (SUCCEEDED(hr)) hr = D3DXFrameRegisterNamedMatrices(copy->rootFrame, copy->animController);
  }
  if (SUCCEEDED(hr)) {
    copy->animationTime = animationTime;
    copy->currentTrack = currentTrack;
    copy->numAnimationSets = numAnimationSets;
    if (animationSetNames) {
      copy->animationSetNames = new (std::nothrow) char*[std::max<uint32_t>(numAnimationSets, 1)]();
      for (uint32_t i = 0; copy->animationSetNames && i < numAnimationSets; ++i)
        copy->animationSetNames[i] = D3D_StrDup(animationSetNames[i]);
    }
    if (copy->animController) {
      // The copy starts with nothing playing: all tracks are off, matching the zeroed
      // trackEnabled, and the current animation and period are not taken over.
      for (UINT t = 0; t < copy->animController->GetMaxNumTracks(); ++t)
        copy->animController->SetTrackEnable(t, FALSE);
    }
    copy->trackEnabled[0] = copy->trackEnabled[1] = 0;
    copy->position = position;
    copy->scale = scale;
    copy->rotation = rotation;
    if (eventTable) {
      copy->eventTable = new AnimationEventTable();
      for (const auto& [setName, block] : *eventTable) {
        auto* b = new AnimationEventBlock(*block);
        // The block copy duplicated only the pointers. Living sounds gain a reference, and dead
        // ones become null in place, so indices still match the records.
        for (DSSound*& s : b->sounds) {
          if (D3D_EventSoundAlive(s)) ++s->refCount;
          else s = nullptr;
        }
        copy->eventTable->emplace(setName, b);
      }
      // The cloned sets still point at the source's records: key them to the copy's own, so
      // the copy keeps working once the source is gone.
      if (copy->animController) D3D_RekeyAnimationSets(copy->animController, copy->eventTable);
    }
    // A new handler is needed because its owner decides which object receives the callbacks.
    if (callbackHandler) copy->callbackHandler = new D3DObjectHandler(copy);
    copy->eventCallback = eventCallback;
    copy->eventCallbackValue = eventCallbackValue;
    copy->baseMatrix = baseMatrix;
    copy->worldMatrix = worldMatrix;
    if (shareUserData) {
      copy->userData = userData;
      D3D_ShareUserData(userData);
      copy->userValue = userValue;
    }
  }
  if (FAILED(hr)) {
    D3D_LogError("D3DObject::Duplicate", hr);
    // Failure can only come from the frames or the controller, before events and user data are
    // attached.
    copy->Release();
    return nullptr;
  }
  return copy;
}
