// The helper library's meshes, skins, frame hierarchies and animation, shaped like the D3DX
// calls the game makes. Meshes keep their vertices and indices in device buffers with a CPU
// copy (so locks, skinning and bounds never read back from the GPU); .x files are read by our
// own reader (XFile.h, XModel.h). Skinning is done in software; the animation controller is
// our own: two or more tracks with weights and speeds, keyed transitions, callback keys.
#pragma once
#include <string>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/XFile.h"

enum : DWORD {
  D3DXMESH_32BIT = 0x1,
  D3DXMESH_SYSTEMMEM = 0x110,
  D3DXMESH_MANAGED = 0x220,
};
using D3DXMESHDATATYPE = uint32_t;
enum : D3DXMESHDATATYPE { D3DXMESHTYPE_MESH = 1, D3DXMESHTYPE_PMESH = 2, D3DXMESHTYPE_PATCHMESH = 3 };
enum : DWORD { D3DXF_FILEFORMAT_BINARY = 0, D3DXF_FILEFORMAT_TEXT = 1, D3DXF_FILEFORMAT_COMPRESSED = 2 };

struct D3DXATTRIBUTERANGE {
  DWORD AttribId, FaceStart, FaceCount, VertexStart, VertexCount;
};
struct D3DXMATERIAL {
  D3DMATERIAL9 MatD3D;
  char* pTextureFilename;
};
struct D3DXEFFECTINSTANCE;

class ID3DXMesh : public IGfxUnknown {
 public:
  virtual DWORD GetNumFaces() = 0;
  virtual DWORD GetNumVertices() = 0;
  virtual DWORD GetFVF() = 0;
  virtual DWORD GetNumBytesPerVertex() = 0;
  virtual DWORD GetOptions() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) = 0;
  virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) = 0;
  // Locks hand out the CPU copy; unlocking a writable lock sends it to the device buffer.
  virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;
  virtual HRESULT UnlockIndexBuffer() = 0;
  virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
  virtual HRESULT UnlockAttributeBuffer() = 0;
  // With a null table only the count is answered.
  virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* count) = 0;
  // Replaces the table as given and gives every face of each range that range's attribute
  // (faces outside every range keep theirs). A range past the last face is refused. Writing
  // the indices or attributes later rebuilds the table from the attributes.
  virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD count) = 0;
  virtual HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) = 0;
  virtual HRESULT DrawSubset(DWORD attribId) = 0;
  virtual HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** out) = 0;
};

// A mesh of the given size and vertex format with zeroed contents and one attribute group.
HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                          IDirect3DDevice9* device, ID3DXMesh** out);

class ID3DXSkinInfo : public IGfxUnknown {
 public:
  virtual DWORD GetNumBones() = 0;
  virtual const char* GetBoneName(DWORD bone) = 0;
  virtual HRESULT SetBoneName(DWORD bone, const char* name) = 0;
  virtual D3DXMATRIX* GetBoneOffsetMatrix(DWORD bone) = 0;
  virtual HRESULT SetBoneOffsetMatrix(DWORD bone, const D3DXMATRIX* m) = 0;
  virtual DWORD GetNumBoneInfluences(DWORD bone) = 0;
  virtual HRESULT GetBoneInfluence(DWORD bone, DWORD* vertices, float* weights) = 0;
  virtual HRESULT SetBoneInfluence(DWORD bone, DWORD count, const DWORD* vertices, const float* weights) = 0;
  virtual DWORD GetFVF() = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  // Positions and normals of dst := the weighted sum of the bone transforms applied to src;
  // vertices no bone moves are copied unchanged. Both buffers have the skin's vertex format.
  virtual HRESULT UpdateSkinnedMesh(const D3DXMATRIX* boneTransforms, const D3DXMATRIX* inverseTransposes,
                                    const void* src, void* dst) = 0;
  virtual HRESULT Clone(ID3DXSkinInfo** out) = 0;
};
// Vertex normals of a mesh with D3DFVF_NORMAL: per vertex the normalized sum of the normals
// of its faces, each face's the cross product of its first two edges (so weighted by area).
// With adjacency (three neighbours per face, as GenerateAdjacency gives them), copies of one
// point whose faces meet across an edge are one point and get one normal from all their
// faces; without it (null) each vertex has only its own faces.
HRESULT D3DXComputeNormals(ID3DXMesh* mesh, const DWORD* adjacency);

HRESULT D3DXCreateSkinInfoFVF(DWORD numVertices, DWORD fvf, DWORD numBones, ID3DXSkinInfo** out);

// ---- frames ----
struct D3DXMESHDATA {
  D3DXMESHDATATYPE Type;
  ID3DXMesh* pMesh;
};
struct D3DXMESHCONTAINER {
  char* Name;
  D3DXMESHDATA MeshData;
  D3DXMATERIAL* pMaterials;
  D3DXEFFECTINSTANCE* pEffects;
  DWORD NumMaterials;
  DWORD* pAdjacency;
  ID3DXSkinInfo* pSkinInfo;
  D3DXMESHCONTAINER* pNextMeshContainer;
};
struct D3DXFRAME {
  char* Name;
  D3DXMATRIX TransformationMatrix;
  D3DXMESHCONTAINER* pMeshContainer;
  D3DXFRAME* pFrameSibling;
  D3DXFRAME* pFrameFirstChild;
};

class ID3DXAllocateHierarchy {
 public:
  virtual HRESULT CreateFrame(const char* name, D3DXFRAME** out) = 0;
  virtual HRESULT CreateMeshContainer(const char* name, const D3DXMESHDATA* meshData,
                                      const D3DXMATERIAL* materials, const D3DXEFFECTINSTANCE* effects,
                                      DWORD numMaterials, const DWORD* adjacency, ID3DXSkinInfo* skin,
                                      D3DXMESHCONTAINER** out) = 0;
  virtual HRESULT DestroyFrame(D3DXFRAME* frame) = 0;
  virtual HRESULT DestroyMeshContainer(D3DXMESHCONTAINER* container) = 0;

 protected:
  ~ID3DXAllocateHierarchy() = default;
};

// One data object of the file being loaded, handed to the user-data reader.
class ID3DXFileData {
 public:
  explicit ID3DXFileData(const xfile::Object& object) : object_(object.Resolved()) {}
  HRESULT GetType(xfile::Guid* type) const;
  const char* GetName() const { return object_.name.c_str(); }
  HRESULT Lock(size_t* size, const void** data) const;
  HRESULT Unlock() const { return S_OK; }
  size_t GetChildren() const { return object_.children.size(); }
  const xfile::Object& Object() const { return object_; }

 private:
  const xfile::Object& object_;
};

class ID3DXLoadUserData {
 public:
  virtual HRESULT LoadTopLevelData(ID3DXFileData* data) = 0;
  virtual HRESULT LoadFrameChildData(D3DXFRAME* frame, ID3DXFileData* data) = 0;
  virtual HRESULT LoadMeshChildData(D3DXMESHCONTAINER* container, ID3DXFileData* data) = 0;

 protected:
  ~ID3DXLoadUserData() = default;
};

// ---- animation ----
using D3DXPLAYBACK_TYPE = uint32_t;
enum : D3DXPLAYBACK_TYPE { D3DXPLAY_LOOP = 0, D3DXPLAY_ONCE = 1, D3DXPLAY_PINGPONG = 2 };
using D3DXTRANSITION_TYPE = uint32_t;
enum : D3DXTRANSITION_TYPE { D3DXTRANSITION_LINEAR = 0, D3DXTRANSITION_EASEINEASEOUT = 1 };
using D3DXEVENTHANDLE = DWORD;

struct D3DXKEY_VECTOR3 {
  float Time;
  D3DXVECTOR3 Value;
};
struct D3DXKEY_QUATERNION {
  float Time;
  D3DXQUATERNION Value;
};
struct D3DXKEY_CALLBACK {
  float Time;
  void* pCallbackData;
};
struct D3DXTRACK_DESC {
  DWORD Priority;
  float Weight;
  float Speed;
  double Position;
  BOOL Enable;
};

class ID3DXAnimationCallbackHandler {
 public:
  virtual HRESULT HandleCallback(UINT track, void* callbackData) = 0;

 protected:
  ~ID3DXAnimationCallbackHandler() = default;
};

// A keyframed animation set: per animated frame its scale, rotation and translation keys, and
// callback keys, all in source ticks.
class ID3DXKeyframedAnimationSet : public IGfxUnknown {
 public:
  virtual const char* GetName() = 0;
  virtual double GetPeriod() = 0;  // seconds
  virtual double GetPeriodicPosition(double position) = 0;
  virtual UINT GetNumAnimations() = 0;
  virtual HRESULT GetAnimationNameByIndex(UINT index, const char** name) = 0;
  virtual HRESULT GetSRT(double periodicPosition, UINT animation, D3DXVECTOR3* scale,
                         D3DXQUATERNION* rotation, D3DXVECTOR3* translation) = 0;
  virtual D3DXPLAYBACK_TYPE GetPlaybackType() = 0;
  virtual double GetSourceTicksPerSecond() = 0;
  virtual UINT GetNumScaleKeys(UINT animation) = 0;
  virtual HRESULT GetScaleKeys(UINT animation, D3DXKEY_VECTOR3* keys) = 0;
  virtual UINT GetNumRotationKeys(UINT animation) = 0;
  virtual HRESULT GetRotationKeys(UINT animation, D3DXKEY_QUATERNION* keys) = 0;
  virtual UINT GetNumTranslationKeys(UINT animation) = 0;
  virtual HRESULT GetTranslationKeys(UINT animation, D3DXKEY_VECTOR3* keys) = 0;
  virtual UINT GetNumCallbackKeys() = 0;
  virtual HRESULT GetCallbackKeys(D3DXKEY_CALLBACK* keys) = 0;
  virtual HRESULT RegisterAnimationSRTKeys(const char* name, UINT numScale, UINT numRotation,
                                           UINT numTranslation, const D3DXKEY_VECTOR3* scale,
                                           const D3DXKEY_QUATERNION* rotation,
                                           const D3DXKEY_VECTOR3* translation, DWORD* index) = 0;
};
using ID3DXAnimationSet = ID3DXKeyframedAnimationSet;

HRESULT D3DXCreateKeyframedAnimationSet(const char* name, double ticksPerSecond, D3DXPLAYBACK_TYPE playback,
                                        UINT numAnimations, UINT numCallbackKeys,
                                        const D3DXKEY_CALLBACK* callbackKeys,
                                        ID3DXKeyframedAnimationSet** out);

class ID3DXAnimationController : public IGfxUnknown {
 public:
  virtual UINT GetMaxNumAnimationOutputs() = 0;
  virtual UINT GetMaxNumAnimationSets() = 0;
  virtual UINT GetMaxNumTracks() = 0;
  virtual UINT GetMaxNumEvents() = 0;
  // The matrix receives the blended transform of the frame named `name`.
  virtual HRESULT RegisterAnimationOutput(const char* name, D3DXMATRIX* matrix, D3DXVECTOR3* scale,
                                          D3DXQUATERNION* rotation, D3DXVECTOR3* translation) = 0;
  virtual HRESULT RegisterAnimationSet(ID3DXAnimationSet* set) = 0;
  virtual HRESULT UnregisterAnimationSet(ID3DXAnimationSet* set) = 0;
  virtual UINT GetNumAnimationSets() = 0;
  virtual HRESULT GetAnimationSet(UINT index, ID3DXAnimationSet** set) = 0;
  virtual HRESULT GetAnimationSetByName(const char* name, ID3DXAnimationSet** set) = 0;
  // Moves global time by dt: runs track events due, advances the enabled tracks, reports
  // every callback key passed to the handler and writes the blended outputs.
  virtual HRESULT AdvanceTime(double dt, ID3DXAnimationCallbackHandler* handler) = 0;
  virtual HRESULT ResetTime() = 0;
  virtual double GetTime() = 0;
  virtual HRESULT SetTrackAnimationSet(UINT track, ID3DXAnimationSet* set) = 0;
  virtual HRESULT GetTrackAnimationSet(UINT track, ID3DXAnimationSet** set) = 0;
  virtual HRESULT SetTrackSpeed(UINT track, float speed) = 0;
  virtual HRESULT SetTrackWeight(UINT track, float weight) = 0;
  virtual HRESULT SetTrackPosition(UINT track, double position) = 0;
  virtual HRESULT SetTrackEnable(UINT track, BOOL enable) = 0;
  virtual HRESULT GetTrackDesc(UINT track, D3DXTRACK_DESC* desc) = 0;
  virtual HRESULT UnkeyAllTrackEvents(UINT track) = 0;
  // Keyed changes in global time; 0 when the event cannot be made.
  virtual D3DXEVENTHANDLE KeyTrackSpeed(UINT track, float speed, double start, double duration,
                                        D3DXTRANSITION_TYPE transition) = 0;
  virtual D3DXEVENTHANDLE KeyTrackWeight(UINT track, float weight, double start, double duration,
                                         D3DXTRANSITION_TYPE transition) = 0;
  virtual D3DXEVENTHANDLE KeyTrackEnable(UINT track, BOOL enable, double start) = 0;
  virtual HRESULT CloneAnimationController(UINT maxOutputs, UINT maxSets, UINT maxTracks, UINT maxEvents,
                                           ID3DXAnimationController** out) = 0;
};
HRESULT D3DXCreateAnimationController(UINT maxOutputs, UINT maxSets, UINT maxTracks, UINT maxEvents,
                                      ID3DXAnimationController** out);

// ---- .x files ----
// The whole file as one mesh: every mesh of the file with its frame transforms applied.
HRESULT D3DXLoadMeshFromXInMemory(const void* data, DWORD size, DWORD options, IDirect3DDevice9* device,
                                  ID3DXBuffer** adjacency, ID3DXBuffer** materials, ID3DXBuffer** effects,
                                  DWORD* numMaterials, ID3DXMesh** mesh);
HRESULT D3DXLoadMeshHierarchyFromXInMemory(const void* data, DWORD size, DWORD options,
                                           IDirect3DDevice9* device, ID3DXAllocateHierarchy* alloc,
                                           ID3DXLoadUserData* userData, D3DXFRAME** root,
                                           ID3DXAnimationController** controller);
// Why the last load on this thread refused its file (empty after a success).
const std::string& D3DXGetLastLoadError();
HRESULT D3DXFrameDestroy(D3DXFRAME* root, ID3DXAllocateHierarchy* alloc);
D3DXFRAME* D3DXFrameFind(const D3DXFRAME* root, const char* name);
HRESULT D3DXFrameRegisterNamedMatrices(D3DXFRAME* root, ID3DXAnimationController* controller);
// Writes the hierarchy, its meshes, materials, skins and the controller's animation sets in
// the form the format flags ask: binary (0) or text (1), compressed with 2.
HRESULT D3DXSaveMeshHierarchyToFileA(const char* path, DWORD format, const D3DXFRAME* root,
                                     ID3DXAnimationController* controller, void* userDataSaver);

HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* min,
                               D3DXVECTOR3* max);
HRESULT D3DXComputeBoundingSphere(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* centre,
                                  float* radius);
// Scale, rotation and translation of an affine matrix without shear; fails for a singular one.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* scale, D3DXQUATERNION* rotation, D3DXVECTOR3* translation,
                            const D3DXMATRIX* m);
