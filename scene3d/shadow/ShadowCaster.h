// Shadow casters: a mesh container (CShadowCaster) or an animated object with one caster per
// mesh container (CShadowModel) whose model-space geometry feeds the stencil shadow volumes,
// one volume per light index of the shadow light table.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/D3DX.h"

struct D3DMesh;
struct D3DFrame;
class D3DObject;
class CShadowVolume;

// Volume slots a caster keeps: light indices from here on are refused.
constexpr uint32_t kMaxShadowVolumes = 4096;
// Builds or renders the volumes of every enabled light.
constexpr uint32_t kAllShadowLights = 0xFFFFFFFFu;

class CShadowCaster {
 public:
  CShadowCaster();
  ~CShadowCaster();
  CShadowCaster(const CShadowCaster&) = delete;
  CShadowCaster& operator=(const CShadowCaster&) = delete;

  // Back to empty; face subsets, subset counts and heights and the volumes stay.
  void Reset();
  HRESULT Create(const char* fileName, uint32_t meshOptions, float inset);
  // Holds one reference to the container; positions move inward along the vertex normals by
  // the inset (a mesh without normals is replaced in the container by a clone with them).
  HRESULT Create(D3DMesh* container, float inset);
  HRESULT UpdateGeometry();
  HRESULT SetWorldMatrix(const D3DXMATRIX* world);
  HRESULT BuildVolumes(uint32_t lightIndex, float extrusion);
  HRESULT Render(uint32_t lightIndex, BOOL straddlePass);

  uint32_t FaceCount() const { return (uint32_t)faceSubsets.size(); }
  // The vertex indices of face f's three corners (bounded by the positions).
  const uint32_t* Corners(uint32_t f) const { return &faceIndices[(size_t)f * 3]; }

  D3DMesh* container = nullptr;
  std::vector<uint32_t> adjacency;  // 3 per face: the neighbour across edge e (corner e to e + 1)
  std::vector<D3DXVECTOR3> positions;
  std::vector<D3DXVECTOR3> faceNormals;  // cross(P0 - P1, P1 - P2), not normalised
  std::vector<uint32_t> faceSubsets;
  std::vector<uint32_t> subsetFaceCounts;  // per material
  std::vector<float> subsetHeights;        // per material: extent along model-space y
  float inset = 0;
  alignas(16) D3DXMATRIX world;
  alignas(16) D3DXMATRIX inverseWorld;
  std::vector<CShadowVolume*> volumes;  // by light index; a slot may be null
  std::vector<uint32_t> faceIndices;    // 3 per face, read with the geometry

 private:
  HRESULT FillSubsetTable();
  HRESULT ReadGeometry();
  CShadowVolume* VolumeSlot(uint32_t lightIndex);
};

class CShadowModel {
 public:
  CShadowModel() = default;
  ~CShadowModel();
  CShadowModel(const CShadowModel&) = delete;
  CShadowModel& operator=(const CShadowModel&) = delete;

  void Clear();
  HRESULT Create(const char* fileName, uint32_t meshOptions, float inset);
  HRESULT Create(D3DObject* object, float inset);
  HRESULT UpdateGeometry();
  // World matrices (and skinned geometry) as the object's animation last left them.
  HRESULT Update();
  HRESULT BuildVolumes(uint32_t lightIndex, float extrusion);
  HRESULT Render(uint32_t lightIndex, BOOL straddlePass);

  static BOOL AddMeshContainer(D3DObject* object, D3DFrame* frame, D3DMesh* container, void* context);
  static BOOL UpdateMeshContainer(D3DObject* object, D3DFrame* frame, D3DMesh* container, void* casters);

  D3DObject* object = nullptr;
  std::vector<CShadowCaster*> casters;
};
