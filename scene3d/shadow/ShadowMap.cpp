/*
 * Draws a scene's depth from the light into a texture and then uses it to darken the camera's
 * picture, through the passes of one effect technique. The effect and targets must exist first;
 * Begin then saves render states and fits the light matrices, the depth pass fills the texture,
 * the shadow pass reads it, and End restores the states. Each pass start stores its own view and
 * projection in the members, from which the per-object calls build their matrices. Saved states
 * and surfaces are globals, so brackets of different maps must not overlap.
 */
#include "scene3d/shadow/ShadowMap.h"

#include <iterator>

#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DSurface.h"
#include "framework/d3d/D3DTexture.h"
#include "scene3d/shader/FixedFunctionState.h"
#include "scene3d/shadow/LightSpaceFit.h"

// Values in the order of kSavedStates, written by Begin and put back by End.
std::vector<uint32_t> g_ShadowMapStates;

namespace {

constexpr const char kTechnique[] = "RenderShadowScene";

// Must contain each state that the two tables below set, or End would leave it changed.
// D3DRS_CULLMODE is saved too, although neither table sets it.
constexpr D3DRENDERSTATETYPE kSavedStates[] = {
    D3DRS_FOGENABLE, D3DRS_SPECULARENABLE, D3DRS_LIGHTING,        D3DRS_DITHERENABLE,
    D3DRS_ZENABLE,   D3DRS_ZWRITEENABLE,   D3DRS_ALPHATESTENABLE, D3DRS_ALPHABLENDENABLE,
    D3DRS_SRCBLEND,  D3DRS_DESTBLEND,      D3DRS_CULLMODE};

using StateValue = std::pair<D3DRENDERSTATETYPE, DWORD>;
// Blending stays on, so an output with alpha 0 keeps the value already in the map and one with
// alpha 1 replaces it.
constexpr StateValue kDepthPassStates[] = {{D3DRS_FOGENABLE, FALSE},
                                           {D3DRS_SPECULARENABLE, FALSE},
                                           {D3DRS_LIGHTING, FALSE},
                                           {D3DRS_DITHERENABLE, FALSE},
                                           {D3DRS_ZENABLE, TRUE},
                                           {D3DRS_ZWRITEENABLE, TRUE},
                                           {D3DRS_ALPHATESTENABLE, FALSE},
                                           {D3DRS_ALPHABLENDENABLE, TRUE},
                                           {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                           {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}};
// The shadow pass multiplies the colour already drawn by its output.
constexpr StateValue kShadowPassStates[] = {
    {D3DRS_FOGENABLE, FALSE},        {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_LIGHTING, FALSE},         {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ZENABLE, TRUE},           {D3DRS_ZWRITEENABLE, FALSE},
    {D3DRS_ALPHATESTENABLE, FALSE},  {D3DRS_ALPHABLENDENABLE, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ZERO}, {D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR}};

// Shared by every shadow map: one frame bracket and one depth pass at a time.
bool g_ShadowMapBegun = false;
IDirect3DSurface9* g_ShadowSavedTarget = nullptr;
// Non-null exactly while a depth pass is open; EndDepthPass tests this pointer, not the target.
IDirect3DSurface9* g_ShadowSavedDepth = nullptr;
D3DVIEWPORT9 g_ShadowSavedViewport{};

IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

// Uses the device without a test, so callers check it first.
void SetStates(const StateValue* states, size_t count) {
  for (size_t i = 0; i < count; ++i) Device()->SetRenderState(states[i].first, states[i].second);
}

// The format to try after a refused one; 0 when there is none.
D3DFORMAT NextShadowFormat(D3DFORMAT refused) {
  // Each path ends at R32F, so the search terminates: A16B16G16R16F is followed by A32B32G32R32F,
  // G32R32F, R32F and then 0. A format not listed starts over at R16F.
  switch (refused) {
    case D3DFMT_R16F: return D3DFMT_R32F;
    case D3DFMT_G16R16F: return D3DFMT_G32R32F;
    case D3DFMT_A16B16G16R16F: return D3DFMT_A32B32G32R32F;
    case D3DFMT_R32F: return 0;
    case D3DFMT_G32R32F: return D3DFMT_R32F;
    case D3DFMT_A32B32G32R32F: return D3DFMT_G32R32F;
    default: return D3DFMT_R16F;
  }
}

}  // namespace

CShadowMap::CShadowMap() {
  for (D3DXMATRIX* m : {&lightProjection, &lightView, &view, &projection, &viewProjection})
    D3DXMatrixIdentity(m);
}

CShadowMap::~CShadowMap() { Release(); }

void CShadowMap::Release() {
  if (shadowMap) shadowMap->Release();
  if (depthSurface) depthSurface->Release();
  if (effect) effect->Release();
  if (extra) extra->Release();
  shadowMap = nullptr;
  depthSurface = nullptr;
  effect = nullptr;
  extra = nullptr;
}

ID3DXEffect* CShadowMap::Fx() const { return effect ? effect->pEffect : nullptr; }

HRESULT CShadowMap::LoadEffect(const char* path) {
  // The old effect goes first, so after a failed load the map has none and the pass starts return
  // E_FAIL.
  if (effect) effect->Release();
  effect = nullptr;
  if (!path) path = GetFilePath(17, "ShadowMap");
  if (!path) return E_FAIL;
  return D3D_CreateEffectFromFile(&effect, path, D3DXFX_NOT_CLONEABLE, nullptr);
}

HRESULT CShadowMap::CreateTargets(uint32_t width, uint32_t height, D3DFORMAT colourFormat,
                                  D3DFORMAT depthFormat) {
  if (!g_pD3DApp || !g_pD3DApp->pD3D) return E_FAIL;
  D3DFORMAT format = colourFormat;
  // Runs before the old targets are released: if no format is accepted, they remain in place and
  // the last refusal is returned.
  while (true) {
    const HRESULT hr = g_pD3DApp->pD3D->CheckDeviceFormat(g_pD3DApp->adapter, D3DDEVTYPE_HAL,
                                                          g_pD3DApp->presentParams.BackBufferFormat,
                                                          D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format);
    if (SUCCEEDED(hr)) break;
    format = NextShadowFormat(format);
    if (!format) return hr;
  }
  if (shadowMap) shadowMap->Release();
  shadowMap = nullptr;
  HRESULT hr = D3D_CreateTexture(&shadowMap, width, height, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT);
  if (FAILED(hr)) return hr;
  shadowMap->SetName("SHADOWMAP");
  // The shadow pass hands this width to the effect as TexSize; the height is not kept.
  requestedWidth = width;
  if (depthSurface) depthSurface->Release();
  depthSurface = nullptr;
  // Same size as the colour target, since Direct3D 9 wants a depth buffer no smaller than the
  // render target it is used with.
  hr = D3D_CreateDepthStencilSurface(width, height, depthFormat, D3DMULTISAMPLE_NONE, 0, TRUE, &depthSurface,
                                     nullptr);
  if (FAILED(hr)) return hr;
  depthSurface->SetName("SHADOWDEPTH");
  return hr;
}

HRESULT CShadowMap::Begin() {
  IDirect3DDevice9* dev = Device();
  if (!dev || !Fx()) return E_FAIL;
  g_ShadowMapStates.resize(std::size(kSavedStates), 0);
  for (size_t i = 0; i < std::size(kSavedStates); ++i) {
    // A state that cannot be read is saved as 0.
    DWORD v = 0;
    dev->GetRenderState(kSavedStates[i], &v);
    g_ShadowMapStates[i] = v;
  }
  // Set before the effect starts, so End restores the states even if starting it fails.
  g_ShadowMapBegun = true;
  Fx()->SetTechnique(kTechnique);
  D3DXMATRIX camera;
  D3DXMatrixMultiply(&camera, &g_pD3DApp->matView, &g_pD3DApp->matProjection);
  const D3DXVECTOR3 direction(light.Direction.x, light.Direction.y, light.Direction.z);
  // Fitted once for both passes, because the shadow lookup must use the matrices the depth was
  // drawn with. The box goes in by pointer and keeps any growth until it is set again.
  CalcLightMatrices(&lightView, &lightProjection, &boxMin, &boxMax, g_pD3DApp->eye, g_pD3DApp->at, camera,
                    direction);
  return effect->Begin(nullptr, 0);
}

void CShadowMap::End() {
  IDirect3DDevice9* dev = Device();
  if (!dev || !g_ShadowMapBegun) return;  // nothing was saved
  for (size_t i = 0; i < std::size(kSavedStates) && i < g_ShadowMapStates.size(); ++i)
    dev->SetRenderState(kSavedStates[i], g_ShadowMapStates[i]);
  g_ShadowMapBegun = false;
  if (effect) effect->End();
}

// Opens the technique without saving states or refitting the light; the matrices of the last Begin
// stay in force. Close it with EndEffect, since End does nothing without Begin.
HRESULT CShadowMap::BeginEffect() {
  if (!Fx()) return E_FAIL;
  Fx()->SetTechnique(kTechnique);
  return effect->Begin(nullptr, 0);
}

void CShadowMap::EndEffect() {
  if (effect) effect->End();
}

HRESULT CShadowMap::BeginDepthPass() {
  IDirect3DDevice9* dev = Device();
  // The pass needs both targets: a failed surface creation leaves the map without one.
  if (!dev || !shadowMap || !shadowMap->pTexture || !depthSurface || !depthSurface->pSurface || !Fx())
    return E_FAIL;
  // Closes a depth pass left open. Otherwise the shadow map itself would be saved as the target to
  // return to, and the references held would be lost.
  EndDepthPass();
  // Saved before the target changes, because SetRenderTarget resets the viewport.
  dev->GetViewport(&g_ShadowSavedViewport);
  HRESULT hr = dev->GetRenderTarget(0, &g_ShadowSavedTarget);
  if (FAILED(hr)) {
    g_ShadowSavedTarget = nullptr;
    return hr;
  }
  // The pass needs a bound depth surface to return to; without one, the target reference just
  // taken is given back.
  if (FAILED(hr = dev->GetDepthStencilSurface(&g_ShadowSavedDepth))) {
    if (g_ShadowSavedTarget) g_ShadowSavedTarget->Release();
    g_ShadowSavedTarget = nullptr;
    g_ShadowSavedDepth = nullptr;
    return hr;
  }
  D3D_SetRenderTarget(shadowMap);
  dev->SetDepthStencilSurface(depthSurface->pSurface);
  D3DSURFACE_DESC desc{};
  shadowMap->pTexture->GetLevelDesc(0, &desc);
  // Takes the texture's actual size rather than the requested one, and is set after the target for
  // the same reason the old viewport was saved before it.
  const D3DVIEWPORT9 viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  g_pD3DApp->SetViewport(&viewport);
  // Red, green and blue clear to 1.0 with alpha 0, and depth to 1.0, the far end of the light's z
  // range.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00FFFFFFu, 1.0f, 0);
  SetStates(kDepthPassStates, std::size(kDepthPassStates));
  projection = lightProjection;
  Fx()->SetMatrix("mP", &projection);
  view = lightView;
  // With the light's matrices as the current ones, SetDepthPassObject needs no separate light
  // matrix. OnMatricesChanged runs once all three agree.
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  OnMatricesChanged();
  return Fx()->BeginPass(0);
}

HRESULT CShadowMap::EndDepthPass() {
  IDirect3DDevice9* dev = Device();
  if (!dev || !g_ShadowSavedDepth) return E_FAIL;
  // The target comes before the viewport, which setting it would reset. The references from
  // BeginDepthPass are released only after both surfaces are bound again.
  dev->SetRenderTarget(0, g_ShadowSavedTarget);
  dev->SetDepthStencilSurface(g_ShadowSavedDepth);
  g_pD3DApp->SetViewport(&g_ShadowSavedViewport);
  if (g_ShadowSavedTarget) g_ShadowSavedTarget->Release();
  g_ShadowSavedDepth->Release();
  g_ShadowSavedTarget = nullptr;
  g_ShadowSavedDepth = nullptr;
  // The surfaces are restored even if the effect has gone in the meantime; only the result then
  // says E_FAIL.
  return Fx() ? Fx()->EndPass() : E_FAIL;
}

HRESULT CShadowMap::BeginShadowPass() {
  if (!Device() || !shadowMap || !Fx()) return E_FAIL;
  SetStates(kShadowPassStates, std::size(kShadowPassStates));
  Fx()->SetTexture("ShadowTex", shadowMap->pTexture);
  Fx()->SetFloat("TexSize", (float)requestedWidth);
  // Read from the device, so the camera's view and projection must be set there before this pass
  // starts.
  view = DeviceTransform(D3DTS_VIEW);
  D3DXMATRIX lightViewProjection;
  D3DXMatrixMultiply(&lightViewProjection, &lightView, &lightProjection);
  // Holds no world matrix yet; SetShadowPassObject replaces it with one that includes the
  // object's.
  Fx()->SetMatrix("mLVP", &lightViewProjection);
  projection = DeviceTransform(D3DTS_PROJECTION);
  Fx()->SetMatrix("mP", &projection);
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  OnMatricesChanged();
  Fx()->SetFloat("Bias", depthBias);
  return Fx()->BeginPass(1);
}

// Sets no render states, so those of the preceding pass stay in force.
HRESULT CShadowMap::BeginCameraPass() {
  if (!Device() || !Fx()) return E_FAIL;
  view = DeviceTransform(D3DTS_VIEW);
  projection = DeviceTransform(D3DTS_PROJECTION);
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  Fx()->SetMatrix("mP", &projection);
  return Fx()->BeginPass(2);
}

int CShadowMap::SetMatrices(bool projected, bool withLight) {
  if (!Device() || !Fx()) return 0;
  // The object's world transform must be on the device before this call. Vectors are rows, so
  // world comes first in each product.
  const D3DXMATRIX world = DeviceTransform(D3DTS_WORLD);
  D3DXMATRIX m;
  if (withLight) {
    D3DXMATRIX worldLightView;
    D3DXMatrixMultiply(&worldLightView, &world, &lightView);
    D3DXMatrixMultiply(&m, &worldLightView, &lightProjection);
    Fx()->SetMatrix("mLVP", &m);
  }
  // Projected objects get the full product in mWVP; the others get only world x view in mWV, with
  // the projection left in mP by the pass start.
  D3DXMatrixMultiply(&m, &world, projected ? &viewProjection : &view);
  Fx()->SetMatrix(projected ? "mWVP" : "mWV", &m);
  m = DeviceTextureTransform(0);
  Fx()->SetMatrix("mTex0", &m);
  return 0;
}

void CShadowMap::UploadObject(D3DTexture* texture, bool projected, bool withLight) {
  if (!Fx()) return;
  // A null texture clears the slot, so the previous object's texture does not carry over.
  Fx()->SetTexture("SceneTex", texture ? texture->pTexture : nullptr);
  SetMatrices(projected, withLight);
}

void CShadowMap::SetDepthPassObject(D3DTexture* texture) {
  UploadObject(texture, true, false);
  // Parameters changed inside an open pass reach the device only through CommitChanges, so it must
  // precede the draw call.
  if (Fx()) Fx()->CommitChanges();
}

void CShadowMap::SetShadowPassObject(D3DTexture* texture, float shade) {
  UploadObject(texture, false, true);
  if (!Fx()) return;
  // Shade 0.5 at strength 0.8 gives 0.6, and shade 0 gives 1. Nothing is clamped: a product above
  // 1 turns the value negative.
  Fx()->SetFloat("LightAmbient", 1.0f - shade * shadowStrength);
  Fx()->CommitChanges();
}

void CShadowMap::SetCameraPassObject(D3DTexture* texture) {
  UploadObject(texture, false, false);
  if (Fx()) Fx()->CommitChanges();
}

// Ends only the effect pass; the shadow pass's render states last until End.
void CShadowMap::EndShadowPass() {
  if (Fx()) Fx()->EndPass();
}

void CShadowMap::EndCameraPass() {
  if (Fx()) Fx()->EndPass();
}
