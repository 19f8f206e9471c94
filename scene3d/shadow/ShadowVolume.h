// The stencil shadow volume of one shadow caster for one light of the shadow light table:
// silhouette edge quads and front and back caps in the caster's model space, cached with the
// light (and extrusion) they were built for, each subset classified against the eye plane,
// and drawn into the stencil buffer with increments and decrements.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/D3DX.h"

class CShadowCaster;

// The light type of a volume that must be rebuilt at the next build.
constexpr D3DLIGHTTYPE kShadowVolumeUnbuilt = 0x7FFFFFFF;

class CShadowVolume {
 public:
  struct Sphere {
    D3DXVECTOR3 centre;
    float radius = 0;
  };
  // Subset flag bits: the subset's sphere is (partly) behind / in front of the eye plane.
  enum : uint8_t { kBehindEye = 1, kInFrontOfEye = 2, kStraddlesEye = 3 };

  CShadowVolume();
  ~CShadowVolume() = default;
  CShadowVolume(const CShadowVolume&) = delete;
  CShadowVolume& operator=(const CShadowVolume&) = delete;

  // Brings the volume up to date for the light at that index of the shadow light table.
  // Extrusion is how far back faces move away from the light, at most (twice a subset's height).
  HRESULT Build(uint32_t lightIndex, CShadowCaster* caster, float extrusion);
  // Draws into the stencil buffer under the states of the stencil shadow pass; the caller sets
  // the caster's world transform first. The straddle pass also counts the subsets that cross
  // the eye plane with the depth test off.
  HRESULT Render(BOOL straddlePass);
  HRESULT DrawInFront();
  HRESULT DrawStraddling();

  std::vector<uint8_t> facing;        // per face: 1 = looks away from the light
  std::vector<uint8_t> subsetFlags;   // per subset: 0 never drawn, else kBehindEye | kInFrontOfEye
  std::vector<Sphere> subsetSpheres;  // per subset: bounds of its cap vertices
  std::vector<uint32_t> quadStarts;   // per subset: first vertex of its quad region
  std::vector<uint32_t> capStarts;    // per subset: first vertex of its cap region
  std::vector<uint32_t> quadCounts;   // per subset: vertices of the last rebuild
  std::vector<uint32_t> capCounts;
  std::vector<D3DXVECTOR3> quads;  // two triangles per silhouette edge
  std::vector<D3DXVECTOR3> caps;   // one triangle per face
  uint32_t subsetCount = 0;
  D3DLIGHTTYPE lightType = kShadowVolumeUnbuilt;
  D3DXVECTOR3 lightVector;
  float extrusion;
  alignas(16) D3DXMATRIX view;

 private:
  void Rebuild(CShadowCaster* caster, const D3DXVECTOR3& light, float maxExtrusion);
  void Classify(CShadowCaster* caster);
  // The regions of the subsets whose flags pass `drawn`.
  void DrawRegions(bool (*drawn)(uint8_t flags));
};
