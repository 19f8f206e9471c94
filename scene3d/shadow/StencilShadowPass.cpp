/*
 * Saves the device state, switches it to counting volumes in the stencil buffer, draws the mask
 * and restores the state. The saved values live in file-wide variables, so one pass exists at a
 * time, and g_Pass.open tells DrawShadowMask and EndShadowVolumePass whether those values are
 * valid. Volumes drawn in between leave a count per pixel, which the mask then tests against 1.
 * Nothing here clears the stencil buffer, so the count starts from what the caller left in it.
 */
#include "scene3d/shadow/StencilShadowPass.h"

#include <iterator>

#include "app/ScreenMode.h"
#include "framework/d3d/D3DApplication.h"

std::vector<uint32_t> g_StencilShadowStates;
alignas(16) D3DXMATRIX g_StencilShadowWorld;

namespace {

constexpr D3DRENDERSTATETYPE kSavedStates[] = {D3DRS_ZWRITEENABLE,     D3DRS_STENCILENABLE,
                                               D3DRS_SHADEMODE,        D3DRS_STENCILFUNC,
                                               D3DRS_STENCILZFAIL,     D3DRS_STENCILFAIL,
                                               D3DRS_STENCILREF,       D3DRS_STENCILMASK,
                                               D3DRS_STENCILWRITEMASK, D3DRS_STENCILPASS,
                                               D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
                                               D3DRS_DESTBLEND,        D3DRS_TWOSIDEDSTENCILMODE,
                                               D3DRS_CULLMODE,         D3DRS_FOGENABLE,
                                               D3DRS_SPECULARENABLE,   D3DRS_LIGHTING,
                                               D3DRS_COLORWRITEENABLE, D3DRS_ZENABLE,
                                               D3DRS_ALPHATESTENABLE};
static_assert(std::size(kSavedStates) == 21);
// Indices into kSavedStates and so into g_StencilShadowStates. Reordering the list means changing
// these numbers too: the assertion above checks only its length.
enum Slot { kShadeMode = 2, kAlphaBlend = 10, kSrcBlend = 11, kDestBlend = 12, kColorWrite = 18 };

// The counter-clockwise stencil states the two-sided set-up changes; put back at the end too.
constexpr D3DRENDERSTATETYPE kCcwStates[] = {D3DRS_CCW_STENCILFUNC, D3DRS_CCW_STENCILZFAIL,
                                             D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILPASS};

struct PassState {
  bool open = false;
  uint32_t ccw[std::size(kCcwStates)] = {};
  DWORD fvf = 0;
  IDirect3DBaseTexture9* texture = nullptr;  // stage 0, held with a reference
};
PassState g_Pass;

IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// Laid out as D3DFVF_XYZRHW | D3DFVF_DIFFUSE demands: four floats, then the colour.
struct MaskVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

}  // namespace

HRESULT BeginShadowVolumePass() {
  IDirect3DDevice9* dev = Device();
  if (!dev) return E_FAIL;
  // Closing an open pass first keeps its states from being saved as the caller's, and releases the
  // texture reference it holds.
  if (g_Pass.open) EndShadowVolumePass();
  g_StencilShadowStates.resize(std::size(kSavedStates), 0);
  for (size_t i = 0; i < std::size(kSavedStates); ++i) {
    DWORD v = 0;
    dev->GetRenderState(kSavedStates[i], &v);
    g_StencilShadowStates[i] = v;
  }
  for (size_t i = 0; i < std::size(kCcwStates); ++i) {
    DWORD v = 0;
    dev->GetRenderState(kCcwStates[i], &v);
    g_Pass.ccw[i] = v;
  }
  dev->GetFVF(&g_Pass.fvf);
  // GetTexture adds a reference, which EndShadowVolumePass gives back.
  dev->GetTexture(0, &g_Pass.texture);
  g_Pass.open = true;

  // The volumes pass the stencil test everywhere and change the count only where the depth test
  // passes too. They write neither colour nor depth, so they stay invisible and do not hide one
  // another.
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {{D3DRS_FOGENABLE, FALSE},
                                                         {D3DRS_SPECULARENABLE, FALSE},
                                                         {D3DRS_LIGHTING, FALSE},
                                                         {D3DRS_ZENABLE, TRUE},
                                                         {D3DRS_ZWRITEENABLE, FALSE},
                                                         {D3DRS_STENCILENABLE, TRUE},
                                                         {D3DRS_SHADEMODE, D3DSHADE_FLAT},
                                                         {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
                                                         {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
                                                         {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
                                                         {D3DRS_STENCILREF, 1},
                                                         {D3DRS_STENCILMASK, 0xFFFFFFFFu},
                                                         {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu},
                                                         {D3DRS_STENCILPASS, D3DSTENCILOP_INCR},
                                                         {D3DRS_COLORWRITEENABLE, 0},
                                                         {D3DRS_ALPHATESTENABLE, FALSE},
                                                         {D3DRS_ALPHABLENDENABLE, FALSE},
                                                         {D3DRS_SRCBLEND, D3DBLEND_ZERO},
                                                         {D3DRS_DESTBLEND, D3DBLEND_ONE}};
  for (const auto& [state, value] : states) dev->SetRenderState(state, value);
  // One draw then counts both windings, so neither may be culled. Without this capability
  // CShadowVolume::Render sets the cull mode itself and draws once per winding.
  if (g_pD3DApp->caps.StencilCaps & D3DSTENCILCAPS_TWOSIDED) {
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    dev->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  // Casters drawn during the pass set their own world transform, so the caller's is kept for the
  // end.
  g_pD3DApp->GetTransform(D3DTS_WORLD, &g_StencilShadowWorld);
  D3D_SetTexture(0, nullptr);
  return S_OK;
}

HRESULT DrawShadowMask(D3DCOLOR colour) {
  IDirect3DDevice9* dev = Device();
  if (!dev || !g_Pass.open) return E_FAIL;
  // With the depth test off, the stencil test alone chooses the pixels, however near the scene is
  // there.
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
      {D3DRS_ZENABLE, FALSE},        {D3DRS_ZWRITEENABLE, FALSE},   {D3DRS_STENCILENABLE, TRUE},
      {D3DRS_FOGENABLE, FALSE},      {D3DRS_SPECULARENABLE, FALSE}, {D3DRS_LIGHTING, FALSE},
      {D3DRS_CULLMODE, D3DCULL_NONE}};
  for (const auto& [state, value] : states) dev->SetRenderState(state, value);
  // The quad is shaded, written and blended as the caller had set up before the pass.
  for (int slot : {kShadeMode, kColorWrite, kAlphaBlend, kSrcBlend, kDestBlend})
    dev->SetRenderState(kSavedStates[slot], g_StencilShadowStates[slot]);
  // With a single set of stencil states the test below holds for either winding; in two-sided mode
  // the counter-clockwise side would still use D3DCMP_ALWAYS.
  dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
  dev->SetRenderState(D3DRS_STENCILREF, 1);
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);  // 1 <= stencil: the shadowed pixels
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  const float w = (float)g_ScreenWidth, h = (float)g_ScreenHeight;
  // Pretransformed vertices in pixels, as a strip: for a screen of 800 x 600 they are (0,600),
  // (0,0), (800,600) and (800,0).
  const MaskVertex quad[4] = {
      {0, h, 0, 1, colour}, {0, 0, 0, 1, colour}, {w, h, 0, 1, colour}, {w, 0, 0, 1, colour}};
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  return dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(MaskVertex));
}

HRESULT EndShadowVolumePass() {
  IDirect3DDevice9* dev = Device();
  if (!dev || !g_Pass.open) return E_FAIL;
  // The states changed by the mask and by CShadowVolume::Render are all in these two lists, so the
  // result is the same with or without a mask. A state newly changed in the pass has to be added
  // to a list.
  for (size_t i = 0; i < std::size(kSavedStates); ++i)
    dev->SetRenderState(kSavedStates[i], g_StencilShadowStates[i]);
  for (size_t i = 0; i < std::size(kCcwStates); ++i) dev->SetRenderState(kCcwStates[i], g_Pass.ccw[i]);
  dev->SetFVF(g_Pass.fvf);
  // The device takes its own reference when the texture is set, so the one held here is released
  // only afterwards.
  dev->SetTexture(0, g_Pass.texture);
  if (g_Pass.texture) g_Pass.texture->Release();
  g_Pass.texture = nullptr;
  g_Pass.open = false;
  g_pD3DApp->SetTransform(D3DTS_WORLD, &g_StencilShadowWorld);
  return S_OK;
}
