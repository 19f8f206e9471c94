/*
 * Builds, caches and draws the stencil volume of one caster for one light. Build takes the light
 * into the caster's model space and compares it with the cached one: a changed light, extrusion or
 * subset count runs Rebuild and then Classify, a changed world x view runs Classify alone. Rebuild
 * fills the vertex regions and bounding spheres, from which Classify derives the flags that the
 * draws of Render filter by. Build therefore has to come before Render, and Render relies on the
 * states set by BeginShadowVolumePass.
 */
#include "scene3d/shadow/ShadowVolume.h"

#include <algorithm>
#include <cfloat>

#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DMesh.h"
#include "platform/gfx/D3DXMesh.h"
#include "scene3d/shadow/ShadowCaster.h"
#include "scene3d/shadow/ShadowLights.h"

namespace {

constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;

// A material of pure blue diffuse colour casts no shadow.
bool CastsNoShadow(const D3DMesh* container, uint32_t subset) {
  if (!container->pMaterials || subset >= container->NumMaterials) return false;
  const D3DCOLORVALUE& d = container->pMaterials[subset].MatD3D.Diffuse;
  return d.r == 0.0f && d.g == 0.0f && d.b == 1.0f;
}

}  // namespace

// The unbuilt light type matches neither light type that Build accepts, so the first build
// rebuilds whatever these values are.
CShadowVolume::CShadowVolume() : lightVector(FLT_MAX, FLT_MAX, FLT_MAX), extrusion(FLT_MAX) {
  D3DXMatrixIdentity(&view);
}

HRESULT CShadowVolume::Build(uint32_t lightIndex, CShadowCaster* caster, float maxExtrusion) {
  if (!caster || !caster->container || !caster->container->MeshData.pMesh) return E_FAIL;
  // A failed geometry update leaves the caster's per-face lists of different meshes.
  const size_t faces = caster->faceSubsets.size();
  if (caster->faceNormals.size() != faces || caster->faceIndices.size() != faces * 3 ||
      caster->adjacency.size() != faces * 3)
    return E_FAIL;
  BOOL enabled = FALSE;
  GetShadowLightEnabled(lightIndex, &enabled);
  if (!enabled) return S_OK;
  D3DLIGHT9 light;
  GetShadowLight(lightIndex, &light);
  D3DXVECTOR3 l;
  const D3DXVECTOR3 position(light.Position.x, light.Position.y, light.Position.z);
  const D3DXVECTOR3 direction(light.Direction.x, light.Direction.y, light.Direction.z);
  // A position goes through the inverse world with its translation, a direction without it.
  if (light.Type == D3DLIGHT_POINT) D3DXVec3TransformCoord(&l, &position, &caster->inverseWorld);
  else if (light.Type == D3DLIGHT_DIRECTIONAL) D3DXVec3TransformNormal(&l, &direction, &caster->inverseWorld);
  else return E_FAIL;

  // The eye plane is tested in the caster's model space: subsets are classified with
  // world x view, so a caster moved under a still light is classified anew too.
  D3DXMATRIX deviceView, modelView;
  D3DXMatrixIdentity(&deviceView);
  if (g_pD3DApp) g_pD3DApp->GetTransform(D3DTS_VIEW, &deviceView);
  D3DXMatrixMultiply(&modelView, &caster->world, &deviceView);

  // Vertex positions are not compared: after a geometry change that keeps the subset count,
  // lightType must be set to kShadowVolumeUnbuilt, or the old volume is kept.
  const bool sameLight = lightType == light.Type && lightVector == l && extrusion == maxExtrusion &&
                         subsetCount == caster->subsetFaceCounts.size();
  if (sameLight && modelView == view) return S_OK;
  view = modelView;
  if (!sameLight) {
    lightType = light.Type;
    lightVector = l;
    extrusion = maxExtrusion;
    Rebuild(caster, l, maxExtrusion);
  }
  Classify(caster);
  return S_OK;
}

void CShadowVolume::Rebuild(CShadowCaster* caster, const D3DXVECTOR3& l, float maxExtrusion) {
  const uint32_t faces = caster->FaceCount();
  subsetCount = (uint32_t)caster->subsetFaceCounts.size();
  // The worst case per face is 3 edges x 2 triangles x 3 vertices = 18. The lists only grow, so
  // the counts, not the sizes, tell how much is in use.
  if (quads.size() < (size_t)faces * 18) quads.resize((size_t)faces * 18);
  if (caps.size() < (size_t)faces * 3) caps.resize((size_t)faces * 3);
  if (facing.size() < faces) facing.resize(faces, 0);
  const bool point = lightType == D3DLIGHT_POINT;

  for (uint32_t f = 0; f < faces; ++f) {
    const D3DXVECTOR3& n = caster->faceNormals[f];
    float s;
    if (point) {
      const D3DXVECTOR3 toFace = caster->positions[caster->Corners(f)[0]] - l;
      s = D3DXVec3Dot(&toFace, &n);
    } else {
      s = D3DXVec3Dot(&l, &n);
    }
    // A positive product means that the normal points along the light's path: light direction
    // (0,-1,0) on normal (0,1,0) gives -1, a lit face. An edge-on face gives 0 and counts as lit.
    facing[f] = s > 0 ? 1 : 0;
  }

  // Each subset owns a fixed region of each list, sized for its faces; recomputed with every
  // rebuild, so a caster whose mesh changed gets regions that fit it.
  quadStarts.assign(subsetCount, 0);
  capStarts.assign(subsetCount, 0);
  // Subsets of 2 and 3 faces get quad regions starting at 0 and 36 and cap regions starting at 0
  // and 6.
  uint32_t before = 0;
  for (uint32_t k = 0; k < subsetCount; ++k) {
    quadStarts[k] = 18 * before;
    capStarts[k] = 3 * before;
    before += caster->subsetFaceCounts[k];
  }
  quadCounts.assign(subsetCount, 0);
  capCounts.assign(subsetCount, 0);

  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t a = caster->faceSubsets[f];
    if (a >= subsetCount) continue;  // a subset without a material has no region
    const uint32_t* corner = caster->Corners(f);
    const D3DXVECTOR3 p[3] = {caster->positions[corner[0]], caster->positions[corner[1]],
                              caster->positions[corner[2]]};
    D3DXVECTOR3* cap = &caps[capStarts[a] + capCounts[a]];
    capCounts[a] += 3;
    // Lit faces stay in place as the front cap; faces looking away are moved out below as the back
    // cap.
    if (!facing[f]) {
      std::copy(p, p + 3, cap);
      continue;
    }
    const float e = std::min(maxExtrusion, 2.0f * caster->subsetHeights[a]);
    D3DXVECTOR3 ex[3];
    for (int i = 0; i < 3; ++i) {
      // From a point light each vertex moves along its own ray, so the volume widens; from a
      // directional light all move in parallel.
      if (point) {
        D3DXVECTOR3 away = p[i] - l, unit;
        D3DXVec3Normalize(&unit, &away);
        ex[i] = p[i] + unit * e;
      } else {
        ex[i] = p[i] + l * e;
      }
      cap[i] = ex[i];
    }
    for (int i = 0; i < 3; ++i) {
      const uint32_t neighbour = caster->adjacency[(size_t)f * 3 + i];
      // An open edge (no neighbour) counts as lit, so the volume is still closed there.
      const bool litNeighbour = neighbour == kNoNeighbour || neighbour >= faces || !facing[neighbour];
      // Only the face looking away emits the quad, so an edge shared with a lit face is walled
      // once, from p at the near end to ex at the far end.
      if (!litNeighbour) continue;
      const int j = (i + 1) % 3;
      D3DXVECTOR3* q = &quads[quadStarts[a] + quadCounts[a]];
      q[0] = p[i], q[1] = p[j], q[2] = ex[i], q[3] = p[j], q[4] = ex[j], q[5] = ex[i];
      quadCounts[a] += 6;
    }
  }

  subsetSpheres.assign(subsetCount, Sphere{});
  for (uint32_t k = 0; k < subsetCount; ++k)
    if (capCounts[k])
      D3DXComputeBoundingSphere(&caps[capStarts[k]], capCounts[k], sizeof(D3DXVECTOR3),
                                &subsetSpheres[k].centre, &subsetSpheres[k].radius);
}

void CShadowVolume::Classify(CShadowCaster* caster) {
  subsetFlags.assign(subsetCount, 0);
  for (uint32_t k = 0; k < subsetCount && k < subsetSpheres.size(); ++k) {
    // The flag stays 0, which fails both draw filters.
    if (CastsNoShadow(caster->container, k)) continue;
    D3DXVECTOR3 c;
    D3DXVec3TransformCoord(&c, &subsetSpheres[k].centre, &view);
    const float r = subsetSpheres[k].radius;
    // The near and far ends of the sphere each set one bit: depth 5 with radius 2 gives
    // kInFrontOfEye, depth 1 gives both bits, and depth -5 gives kBehindEye alone, which neither
    // draw accepts.
    subsetFlags[k] =
        (uint8_t)((c.z - r >= 0 ? kInFrontOfEye : kBehindEye) | (c.z + r >= 0 ? kInFrontOfEye : kBehindEye));
  }
}

HRESULT CShadowVolume::Render(BOOL straddlePass) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  if (g_pD3DApp->caps.StencilCaps & D3DSTENCILCAPS_TWOSIDED) {
    // Set anew on each call, because the straddle pass of an earlier call leaves them swapped.
    // Where the depth test passes, a clockwise face adds 1 and a counter-clockwise one takes 1
    // away, so a surface between the two keeps 1.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    dev->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    DrawInFront();
    if (straddlePass) {
      // DrawInFront has already counted the straddling subsets. Counting them again without the
      // depth test and with swapped signs leaves only the faces hidden by the scene. With the eye
      // inside the volume, a surface beyond the back face goes from -1 to 0, one before it from 0
      // to 1. The -1 works because INCR and DECR wrap around instead of clamping.
      dev->SetRenderState(D3DRS_ZENABLE, FALSE);
      dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
      dev->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_INCR);
      DrawStraddling();
      dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    }
    return S_OK;
  }
  // Without two-sided stencil the same counts take one draw per winding, with the cull mode
  // choosing the winding.
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  DrawInFront();
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
  DrawInFront();
  if (straddlePass) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
    DrawStraddling();
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    DrawStraddling();
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  }
  return S_OK;
}

void CShadowVolume::DrawRegions(bool (*drawn)(uint8_t flags)) {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return;
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  dev->SetFVF(D3DFVF_XYZ);
  const uint32_t subsets = std::min<uint32_t>(subsetCount, (uint32_t)subsetFlags.size());
  // Quads of all subsets before caps of any.
  if (!quads.empty())
    for (uint32_t k = 0; k < subsets; ++k)
      if (drawn(subsetFlags[k]) && quadCounts[k])
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, quadCounts[k] / 3, &quads[quadStarts[k]],
                             sizeof(D3DXVECTOR3));
  if (!caps.empty())
    for (uint32_t k = 0; k < subsets; ++k)
      if (drawn(subsetFlags[k]) && capCounts[k])
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, capCounts[k] / 3, &caps[capStarts[k]], sizeof(D3DXVECTOR3));
}

HRESULT CShadowVolume::DrawInFront() {
  DrawRegions([](uint8_t flags) { return (flags & kInFrontOfEye) != 0; });
  return S_OK;
}

HRESULT CShadowVolume::DrawStraddling() {
  DrawRegions([](uint8_t flags) { return flags == kStraddlesEye; });
  return S_OK;
}
