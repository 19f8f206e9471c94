// The framework's animated model: one .x file loaded as a frame hierarchy with mesh containers,
// an optional animation controller played on two tracks with cross-fades, software skinning,
// a placement in the world, sound events keyed into the animations, and visitors over the
// containers. Objects live in g_ObjectList under g_MeshLock (shared with the mesh registry).
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "framework/d3d/D3DMesh.h"

class D3DObject;
class DSSound;

// One event of an animation set: at `time` (source ticks) an event of `kind` (0 = the sound
// "se%03d" numbered by value) with `value`.
struct AnimationEventRecord {
  uint32_t time;
  uint32_t kind;
  uint32_t value;
};
// The events of one animation set. The sounds made for kind-0 records sit beside the records
// (by record index; null where the sound could not be made): a 32-bit value cannot hold one.
struct AnimationEventBlock {
  uint32_t playbackType = 0;
  uint32_t count = 0;
  std::vector<AnimationEventRecord> records;
  std::vector<DSSound*> sounds;
};
using AnimationEventTable = std::map<std::string, AnimationEventBlock*>;
// Whether an event sound still lives: the sound device deletes every sound when it goes,
// which may happen before the objects holding them are released.
bool D3D_EventSoundAlive(const DSSound* sound);

// Called for events that are not sounds, and for the end key (data null).
using ObjectEventCallback = void (*)(D3DObject* object, const char* animationSet, void* eventData,
                                     uint32_t value);
// Visitor of the mesh containers; nonzero goes on.
using MeshContainerVisitor = BOOL (*)(D3DObject* object, D3DFrame* frame, D3DMesh* container, void* user);

class D3DObjectHandler final : public ID3DXAnimationCallbackHandler {
 public:
  explicit D3DObjectHandler(D3DObject* o) : owner(o) {}
  HRESULT HandleCallback(UINT track, void* data) override;
  D3DObject* owner;
};

class D3DObjLoadUserData final : public ID3DXLoadUserData {
 public:
  explicit D3DObjLoadUserData(D3DObject* o) : owner(o) {}
  HRESULT LoadTopLevelData(ID3DXFileData* data) override;
  HRESULT LoadFrameChildData(D3DXFRAME* frame, ID3DXFileData* data) override;
  HRESULT LoadMeshChildData(D3DXMESHCONTAINER* container, ID3DXFileData* data) override;
  D3DObject* owner;
};

// The file templates of the object's placement and of animation sound events.
extern const xfile::Guid kTidObjectTransform;
extern const xfile::Guid kTidAnimationEvents;

enum : uint32_t {
  kObjectWorldDirty = 0x1,
  kObjectAdvanceOnce = 0x2,
  kObjectFramesDirty = 0x4,
  kObjectEventsAssigned = 0x1000000,
  kObjectEndModeMask = 0xF0000000u,
  kObjectStopAtEnd = 0x10000000u,
};

class D3DObject {
 public:
  D3DObject();
  ~D3DObject();
  D3DObject(const D3DObject&) = delete;
  D3DObject& operator=(const D3DObject&) = delete;

  uint32_t Release();
  HRESULT SetName(const char* name);
  const char* GetName(char* buffer) const;
  const char* GetPath(char* buffer) const;
  HRESULT Load(const char* path, uint32_t options);
  HRESULT LoadObject(const char* path, uint32_t options);
  HRESULT Save(const char* path, uint32_t format);
  HRESULT Advance(double dt);
  HRESULT UpdateAnimation(double dt);
  HRESULT SetAnimation(uint32_t index, double transition);
  HRESULT SetAnimation(const char* name, double transition);
  HRESULT ResetAnimation();
  bool IsAnimationPlaying() const;
  int32_t FindAnimation(const char* name) const;
  double GetAnimationPeriod(int32_t index);
  double GetAnimationPeriod(const char* name);
  double GetAnimationPosition() const;
  HRESULT ResetTime();
  HRESULT Render(int32_t value);
  HRESULT SetWorldTransform(D3DFrame* frame, D3DMesh* container);
  HRESULT UpdateSkinnedMesh(D3DMesh* container);
  BOOL EnumMeshContainers(MeshContainerVisitor visitor, void* user);
  int32_t FindMaterial(const char* name, std::vector<D3DMesh*>* list);
  HRESULT SetMaterialValue(int32_t index, uint32_t value);
  HRESULT SetAllMaterialValues(uint32_t value);
  HRESULT SetAlpha(int32_t alpha);
  HRESULT GetBoundingBox(D3DXVECTOR3* min, D3DXVECTOR3* max);
  HRESULT GetBoundingSphere(D3DXVECTOR3* centre, float* radius);
  bool IsSkinned() const;
  // Placement: each setter marks the world matrix for rebuilding.
  void SetPosition(const D3DXVECTOR3& p) { position = p, flags |= kObjectWorldDirty; }
  void SetScale(const D3DXVECTOR3& s) { scale = s, flags |= kObjectWorldDirty; }
  void SetRotation(const D3DXVECTOR3& r) { rotation = r, flags |= kObjectWorldDirty; }

  // Events (D3DObjectEvents.cpp).
  HRESULT AddAnimationEvents(const char* name, const void* data, size_t size);
  HRESULT AssignEvent();
  void OnAnimationCallback(uint32_t track, void* data);
  // Duplication (D3DObjectDuplicate.cpp).
  D3DObject* Duplicate(uint32_t shareUserData);

  uint32_t refCount = 1;
  uint32_t flags = kObjectAdvanceOnce | kObjectFramesDirty;
  char* name = nullptr;
  char* path = nullptr;
  ID3DXAnimationController* animController = nullptr;
  double animationTime = 0;
  uint32_t currentTrack = 0;
  uint32_t numAnimationSets = 0;
  char** animationSetNames = nullptr;
  uint32_t trackEnabled[2] = {0, 0};
  D3DXVECTOR3 position{0, 0, 0};
  D3DXVECTOR3 scale{1, 1, 1};
  D3DXVECTOR3 rotation{0, 0, 0};
  AnimationEventTable* eventTable = nullptr;
  D3DObjectHandler* callbackHandler = nullptr;
  ObjectEventCallback eventCallback = nullptr;
  uint32_t eventCallbackValue = 0;
  int32_t currentAnimation = -1;
  double currentPeriod = 0;
  D3DFrame* rootFrame = nullptr;
  alignas(16) D3DXMATRIX baseMatrix;
  alignas(16) D3DXMATRIX worldMatrix;
  void* userData = nullptr;  // D3D_AllocUserData block
  uint32_t userValue = 0;

 private:
  void FreeAnimationSetNames();
  void CopyAnimationSetNames();
  void UpdateFrameMatrices(D3DFrame* frame, const D3DXMATRIX& parent);
};

extern std::list<D3DObject*> g_ObjectList;

HRESULT D3D_CreateObjectFromFile(const char* path, D3DObject** out, uint32_t options);
D3DObject* D3D_FindObject(const char* name);
void D3D_ReleaseAllObjects();
HRESULT D3D_AdvanceObjects(double dt);
HRESULT D3D_RenderObjects(int32_t value);
void D3D_DumpMeshesAndObjects(uint32_t flags);
void D3D_DumpFrameTree(std::string* prefix, const D3DFrame* frame);
// Points every skinned container's bone table at the combined matrices of its bones' frames.
HRESULT D3D_SetupBoneMatrices(D3DFrame* root);
// Rebuild every animation set of the controller with one callback key per event of its
// block in the table and an end key just before the end of its period.
HRESULT D3D_CompressAnimationSets(ID3DXAnimationController* controller, AnimationEventTable* table);
HRESULT D3D_RekeyAnimationSets(ID3DXAnimationController* controller, AnimationEventTable* table);
