/*
 * Advances and paints the layer list. UpdateLayers sorts it, runs the effects, erases the layers
 * whose update returns 0 and refreshes the live capture layer. DrawLayers clears the back buffer,
 * sets the common render state, draws the entries in order and ends with the curtain bars. _trans
 * prepares what the drawing reads: an entry with a rule picture goes through a pixel shader effect
 * when it has one, otherwise through an alpha test. The drawing helpers use the device unchecked
 * and rely on DrawLayers having tested it.
 */
#include "scenario/LayerDraw.h"

#include <algorithm>
#include <cmath>

#include "app/Accessors.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/ui/Sprite.h"
#include "scenario/Layer.h"
#include "scenario/ScenarioState.h"
#include "scenario/SpriteLayer.h"

std::string g_LiveCaptureName;
// Zero or less switches the live capture off. Uses the same time unit as the dt given to
// UpdateLayers.
double g_LiveCaptureInterval = 0;
double g_LiveCaptureTimer = 0;

namespace {

IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

void SetViewport(IDirect3DDevice9* dev, DWORD x, DWORD y, DWORD w, DWORD h) {
  D3DVIEWPORT9 vp{x, y, w, h, 0.0f, 1.0f};
  dev->SetViewport(&vp);
}

// The colour clear, with the depth too when the back buffer has one.
void ClearTarget(IDirect3DDevice9* dev, D3DCOLOR color) {
  // Asking Direct3D to clear a depth buffer that does not exist makes the whole call fail, colour
  // included, hence the test.
  const bool depth = g_pD3DApp->presentParams.EnableAutoDepthStencil;
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | (depth ? uint32_t{D3DCLEAR_ZBUFFER} : uint32_t{0}), color, 0.0f, 0);
  if (depth) dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
}

// A process other than the scenario's own and the system menu draws the whole screen
// itself; a hidden one lets the layers show.
bool OtherProcessDraws() {
  // The topmost process that is neither of the two named ones decides alone; those below it are
  // not looked at. On true the caller skips the visual area's viewport and the background clear.
  for (uint32_t i = 0; i < GetProcessCount(); ++i) {
    CProcess* p = GetProcessFromTop(i);
    if (p->name == kProcessScript || p->name == kProcessSystemMenu) continue;
    if (!p->visible) return false;
    p->Draw();
    return true;
  }
  return false;
}

D3DCOLOR ObjectColor(const LayerEntry& e) {
  if (e.plane) return e.plane->color;
  if (e.sprite && e.sprite->sprite) return e.sprite->sprite->color;
  return 0;
}

void SetObjectColor(LayerEntry& e, D3DCOLOR color) {
  if (e.plane) {
    e.plane->color = color;
    // The colour is written straight to the field, so the plane must be told by hand that it
    // changed.
    e.plane->flags |= D3DPLANE_DIRTY_COLOR;
  } else if (e.sprite && e.sprite->sprite) {
    e.sprite->sprite->color = color;
  }
}

// DrawWithAlphaTest passes false for setBlend because it has set its own blend factors.
void DrawObject(LayerEntry& e, bool setBlend) {
  if (e.plane) e.plane->Draw(setBlend);
  else if (e.sprite && e.sprite->sprite) e.sprite->sprite->Draw(setBlend);
}

void DrawWithEffect(LayerEntry& e) {
  ID3DXEffect* fx = e.transEffect->pEffect;
  fx->SetTechnique(e.transTechnique);
  e.transEffect->Begin(nullptr, 0);
  fx->BeginPass(0);
  // Set after BeginPass, so it reaches the shader only through CommitChanges, which must come
  // before the draw.
  fx->SetFloat(kTransitionParameter, e.transValue);
  fx->CommitChanges();
  D3D_SetTexture(1, e.ruleTexture);
  DrawObject(e, true);
  fx->EndPass();
  e.transEffect->End();
  // Takes the rule off stage 1 so that it is not left bound for the layers that follow.
  D3D_SetTexture(1, nullptr);
}

// Without pixel shaders: the rule picture's alpha times the layer's alpha is tested against
// a reference that falls as the layer's own alpha rises, so the parts where the rule is
// brightest appear first.
void DrawWithAlphaTest(IDirect3DDevice9* dev, LayerEntry& e, D3DCOLOR color) {
  const int alpha = static_cast<int>(color >> 24);
  // Alpha 64 gives (1 - 64 / 255) * 256, cut to 191: only pixels with a combined alpha of 191 or
  // more appear. At 255 the reference is 0 and the whole picture shows.
  const DWORD ref = static_cast<DWORD>((1.0 - alpha / 255.0) * 256.0);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHAREF, ref);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // Pixels that pass replace what is behind them completely, so the edge of the transition is
  // hard, not blended.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  // The plane's vertices carry one pair of texture coordinates, so stage 1 has to share set 0. The
  // stage passes the colour through and multiplies only the alpha by the rule's.
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  // The fade is already in the reference value. Left in the colour as well, it would count twice
  // and hold pixels back. The real colour is put back after the draw.
  SetObjectColor(e, color | 0xFF000000u);
  D3D_SetTexture(1, e.ruleTexture);
  DrawObject(e, false);
  // Stage 1 must be disabled again, or later layers would still have their alpha multiplied there.
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  SetObjectColor(e, color);
  D3D_SetTexture(1, nullptr);
}

void DrawCurtain() {
  if (g_CurtainTime == 0 && g_CurtainOn == 0) return;
  // With the curtain off, a time of 0.25 gives 0.5 and 0 gives nothing; with it on the value is
  // reversed, so time 0 gives full bars.
  float f = static_cast<float>(2.0 * g_CurtainTime);
  if (g_CurtainOn) f = 1.0f - f;
  const float clamped = std::clamp(f, 0.0f, 1.0f);
  const D3DCOLOR color = static_cast<D3DCOLOR>(clamped * 255.0f) << 24;
  // The bars reach full width at f = 0.5 while their alpha goes on rising to f = 1. At f = 0.25 a
  // left margin of 160 has a bar 80 wide with alpha 63.
  const float m = std::min(2.0f * f, 1.0f);
  IDirect3DDevice9* dev = Device();
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  const float sw = static_cast<float>(g_ScreenWidth), sh = static_cast<float>(g_ScreenHeight);
  const RECT& vr = g_VisualRect;
  // Bars go either left and right or above and below, never both. A visual area that starts at the
  // screen's corner gets none.
  if (vr.left > 0) {
    const float a[4] = {0, 0, m * vr.left, sh};
    // Grows inwards from the screen edge: width 1600, right edge 1440 and m = 0.5 start the bar at
    // 1520.
    const float b[4] = {sw - m * (sw - vr.right), 0, sw, sh};
    D3D_ColorFill(a, color);
    D3D_ColorFill(b, color);
  } else if (vr.top > 0) {
    const float a[4] = {0, 0, sw, m * vr.top};
    const float b[4] = {0, sh - m * (sh - vr.bottom), sw, sh};
    D3D_ColorFill(a, color);
    D3D_ColorFill(b, color);
  }
}

}  // namespace

void UpdateLayers(double dt) {
  SortLayers();
  for (auto it = g_LayerList.begin(); it != g_LayerList.end();) {
    // Taken first, because the entry may be erased below.
    auto next = std::next(it);
    // An entry with neither plane nor sprite has nothing to update and stays.
    int keep = 1;
    if (it->plane) keep = UpdateLayerEffectsA(it->plane, dt);
    else if (it->sprite) keep = UpdateLayerEffectsB(it->sprite, dt);
    if (!keep) EraseLayerEntry(it);
    it = next;
  }
  if (g_LiveCaptureInterval > 0) {
    CLayer* layer = FindLayerPlane(g_LiveCaptureName.c_str());
    g_LiveCaptureTimer += dt;
    if (!layer) {
      // The layer is gone, so the capture stops until the interval is set again.
      g_LiveCaptureInterval = 0;
    } else if (g_LiveCaptureTimer >= g_LiveCaptureInterval) {
      // Keeps the remainder so the rhythm does not drift, and makes one copy however many
      // intervals have passed: interval 0.5 with the timer at 1.25 leaves 0.25.
      g_LiveCaptureTimer = std::fmod(g_LiveCaptureTimer, g_LiveCaptureInterval);
      CopyBackBufferToLayer(layer, D3DTEXF_LINEAR);
    }
  }
}

// Scales the whole back buffer into the texture's top level. StretchRect needs a render target in
// the default pool there; for another texture its error code is returned.
HRESULT CopyBackBufferToLayer(CLayer* layer, D3DTEXTUREFILTERTYPE filter) {
  IDirect3DDevice9* dev = Device();
  if (!dev || !layer || !layer->texture || !layer->texture->pTexture) return D3DERR_INVALIDCALL;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* target = nullptr;
  HRESULT hr = dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  if (SUCCEEDED(hr)) hr = layer->texture->pTexture->GetSurfaceLevel(0, &target);
  if (SUCCEEDED(hr)) hr = dev->StretchRect(back, nullptr, target, nullptr, filter);
  // Both getters add a reference. It is dropped on failure too, as a back buffer still referenced
  // would block a device reset.
  if (back) back->Release();
  if (target) target->Release();
  return hr;
}

void DrawLayers(float factor) {
  IDirect3DDevice9* dev = Device();
  if (!dev) return;
  const D3DPRESENT_PARAMETERS& pp = g_pD3DApp->presentParams;
  SetViewport(dev, 0, 0, pp.BackBufferWidth, pp.BackBufferHeight);
  // Clear is limited to the current viewport. This one runs at full size and blackens the margins;
  // the one below fills only the visual area with the background colour.
  ClearTarget(dev, 0xFF000000u);
  if (!OtherProcessDraws()) {
    const RECT& vr = g_VisualRect;
    // Cuts to whole pixels, and stops at 0 because a negative number does not fit a DWORD. Factor
    // 0.5 turns 161 into 80.
    auto scaled = [factor](double v) { return static_cast<DWORD>(std::max(0.0, std::trunc(factor * v))); };
    SetViewport(dev, scaled(vr.left), scaled(vr.top), scaled(vr.right - vr.left), scaled(vr.bottom - vr.top));
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, g_BackgroundColor, 0.0f, 0);
  }
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  D3D_SetModulateStage(dev);
  // Sorted again, since layers may have been added or given another priority after the last
  // update.
  SortLayers();
  for (LayerEntry& e : g_LayerList) {
    const D3DCOLOR color = ObjectColor(e);
    // A picture drawn at another scale than its own filters its edge texels with their
    // neighbours: wrapped, a stand picture's top row takes in its bottom row, a faint line
    // across the top of the figure. Only a scrolling picture needs its texture repeated.
    const bool repeats = !e.plane || e.plane->data.scrollU != 0 || e.plane->data.scrollV != 0;
    const DWORD address = repeats ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
    // The rule picture is tested first: without one the entry is drawn plainly, even if it still
    // holds an effect.
    if (!e.ruleTexture) DrawObject(e, true);
    else if (e.transEffect && e.transTechnique) DrawWithEffect(e);
    else DrawWithAlphaTest(dev, e, color);
  }
  DrawCurtain();
}

void _trans(const char* nameIn, const char* rule, float time) {
  // Without a name the last named layer is meant. The search goes by prefix, so an empty last name
  // gives the front entry.
  const std::string name = nameIn && *nameIn ? nameIn : g_LastLayerName;
  LayerEntry* e = FindLayerEntryByPrefix(name.c_str());
  if (!e) return;
  const bool hasRule = rule && *rule;
  // A rule with time 0, or without pixel shader 2.0, gets no effect and is drawn by the alpha
  // test, which follows the layer's own alpha.
  if (hasRule && time > 0 && CanUsePixelShader20()) {
    if (!e->transEffect) {
      const std::string path = GetFilePath(kShaderFileKind, kTransitionEffectName);
      e->transEffect = D3D_FindEffect(path.c_str());
      // The effect is shared between entries. One found already loaded is counted by hand, so that
      // each entry owns a reference for its later Release.
      if (e->transEffect) ++e->transEffect->refCount;
      else D3D_CreateEffectFromFile(&e->transEffect, path.c_str(), 0x800, nullptr);
    }
    if (e->transEffect) e->transTechnique = e->transEffect->pEffect->GetTechniqueByName(kTransitionTechnique);
  } else if (e->transEffect) {
    e->transEffect->Release();
    e->transEffect = nullptr;
    e->transTechnique = nullptr;
  }
  // The old rule goes in any case, so a call without a rule returns the layer to plain drawing.
  if (e->ruleTexture) e->ruleTexture->Release();
  e->ruleTexture = nullptr;
  if (hasRule) {
    const std::string name = std::string("trans\\") + rule;
    const std::string path = GetFilePath(kPictureFileKind, name.c_str());
    D3D_CreateTextureFromFile(path.c_str(), &e->ruleTexture, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0);
  }
  e->transValue = time >= 0 ? time : 0.0f;  // NaN too
}

void ResetLayerDrawForTest() {
  g_LiveCaptureName.clear();
  g_LiveCaptureInterval = 0;
  g_LiveCaptureTimer = 0;
}
