/*
 * Places character pictures on the screen and photographs the screen or a layer into picture
 * layers. _stand works out the fade time and hands over to LoadStandLayer, which moves a picture
 * already shown, swaps it, fades a new one in or clears a place. A swap relies on FadeStandLayers:
 * the old state is drawn and copied to the FADE layer, and only then may the old picture be
 * released. That snapshot and _capture both go through CaptureInto.
 */
#include "scenario/StandLayers.h"

#include <cctype>
#include <cmath>
#include <new>
#include <string>

#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "scenario/Layer.h"
#include "scenario/LayerDraw.h"

// Indexed by place number. LoadStandLayer never reads row 1, because place 1 means the spot of the
// picture being replaced and falls back to place 3. Row 9 lies one full visual width left of the
// area: with an area from 0 to 1280 its x is -1280.
const StandPlace kStandPlaces[kStandPlaceCount] = {
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0.5f, 1.2f, 1.25f, 120},
    {0.5f, 1.0f, 1.0f, 110},
    {0.25f, 1.0f, 1.0f, 108},
    {0.75f, 1.0f, 1.0f, 109},
    {0.5f, 0.87f, 0.75f, 100},
    {0.2f, 0.87f, 0.75f, 98},
    {0.8f, 0.87f, 0.75f, 100},
    {-1.0f, 0, 0, 0},
};

namespace {

constexpr float kDefaultStandFade = 0.3f;

bool IsStandName(const std::string& name) {
  return name.size() >= 2 && (name[0] == 's' || name[0] == 'S') && name[1] == '_';
}

void PlaceTarget(int place, float* x, float* y) {
  const RECT& vr = g_VisualRect;
  *x = vr.left + kStandPlaces[place].x * (vr.right - vr.left);
  *y = vr.top + kStandPlaces[place].y * (vr.bottom - vr.top);
}

// Copies a surface onto a new layer; *made is the new entry.
HRESULT CaptureInto(const char* name, const char* source, int32_t priority, float scale, LayerEntry** made) {
  *made = nullptr;
  IDirect3DDevice9* dev = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  if (!dev) return D3DERR_INVALIDCALL;
  if (!(scale > 0) || !std::isfinite(scale)) return E_INVALIDARG;
  // The source is taken before any layer is released, so a layer can be captured onto its
  // own name. Without a source the layers of the name still go, as for the "#" copies of
  // _layer and _sprite: the name then shows nothing.
  IDirect3DSurface9* from = nullptr;
  D3DTexture* sourceTexture = nullptr;
  HRESULT hr = S_OK;
  if (source) {
    CLayer* plane = FindLayerPlane(source);
    if (!plane || !plane->texture || !plane->texture->pTexture) {
      ReleaseLayers(name);
      // 1 is a success code to SUCCEEDED, so a caller that needs the layer has to compare with
      // S_OK.
      return 1;
    }
    sourceTexture = plane->texture;
    // Holds the texture while ReleaseLayers may destroy the layer it came from; released after the
    // copy.
    sourceTexture->AddRef();
    hr = sourceTexture->pTexture->GetSurfaceLevel(0, &from);
  } else {
    hr = dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &from);
  }
  ReleaseLayers(name);
  const char* layerName = name ? name : kDefaultLayerName;
  CLayer* layer = nullptr;
  IDirect3DSurface9* to = nullptr;
  D3DSURFACE_DESC desc{};
  if (SUCCEEDED(hr)) hr = from->GetDesc(&desc);
  const uint32_t w = static_cast<uint32_t>(std::min(desc.Width * static_cast<double>(scale), 65536.0));
  const uint32_t h = static_cast<uint32_t>(std::min(desc.Height * static_cast<double>(scale), 65536.0));
  if (SUCCEEDED(hr)) {
    layer = new (std::nothrow) CLayer();
    if (!layer) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr))
    hr = layer->CreateTexture(w, h, D3DUSAGE_RENDERTARGET, g_pD3DApp->presentParams.BackBufferFormat,
                              D3DPOOL_DEFAULT);
  if (SUCCEEDED(hr)) hr = layer->texture->pTexture->GetSurfaceLevel(0, &to);
  if (SUCCEEDED(hr)) {
    // The device only stretches between default-pool surfaces; a picture layer's texture is
    // managed, so its copy goes through D3DX rather than failing and leaving no layer.
    if (desc.Pool == D3DPOOL_DEFAULT)
      hr = dev->StretchRect(from, nullptr, to, nullptr, scale == 1.0f ? D3DTEXF_POINT : D3DTEXF_LINEAR);
    else
      hr = D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr,
                                      scale == 1.0f ? D3DX_FILTER_POINT : D3DX_FILTER_LINEAR, 0);
  }
  if (from) from->Release();
  if (to) to->Release();
  if (sourceTexture) sourceTexture->Release();
  if (FAILED(hr)) {
    if (layer) layer->Release();
    return hr;
  }
  // The entry is added only after the copy worked, so a failure leaves no half-made layer in the
  // list.
  g_LayerList.emplace_back(kLayerPicture, priority, layerName, layer, nullptr);
  layer->width = w;
  layer->height = h;
  layer->SetName(layerName);
  layer->texture->SetName(layerName);
  layer->pivotX = w * 0.5f;
  layer->pivotY = h * 0.5f;
  const RECT& vr = g_VisualRect;
  layer->posX = layer->data.homeX = static_cast<float>((vr.left + vr.right) / 2);
  layer->posY = layer->data.homeY = static_cast<float>((vr.top + vr.bottom) / 2);
  layer->flags |= D3DPLANE_DIRTY_POSITION;
  *made = &g_LayerList.back();
  return hr;
}

// The removing entry comes second, after the fade to alpha 0; LeavingForGood recognises a
// departing layer by it.
std::vector<FadeTimer> FadeOutAndRemove(float fade) {
  std::vector<FadeTimer> list(2);
  list[0].InitInt(kEffectAlpha, 0, 0, fade, 0);
  list[1].InitInt(kEffectRemove, 0, 0, 0, 0);
  return list;
}

// A stand fading out to its removal is as good as gone: showing it again makes it anew, or
// the fade would remove what the script has just shown.
bool LeavingForGood(const CLayer* layer) {
  for (const FadeTimer& e : layer->data.effects)
    if (e.kind == kEffectRemove) return true;
  return false;
}

}  // namespace

HRESULT CreateCaptureLayer(const char* name, const char* source, int32_t priority, float scale) {
  LayerEntry* made = nullptr;
  return CaptureInto(name, source, priority, scale, &made);
}

// The layers are drawn first because the snapshot is read from the back buffer. A FADE layer still
// fading is drawn too before CaptureInto releases it, so a quick second change starts from what
// was on screen.
int FadeStandLayers(float fade) {
  if (fade == 0) return 1;
  DrawLayers(1.0f);
  LayerEntry* made = nullptr;
  if (CaptureInto(kFadeLayerName, nullptr, 0, 1.0f, &made) != S_OK || !made) return 0;
  made->priority = kFadeLayerPriority;
  std::vector<FadeTimer> list = FadeOutAndRemove(fade);
  AttachLayerEffects(0, list, made->plane);
  return 1;
}

CLayer* LoadStandLayer(const char* nameIn, int place, float fade, int ease) {
  if (place < 0 || place >= kStandPlaceCount) {
    LogPrintf("error: _stand: no stand place %d", place);
    return nullptr;
  }
  if (!g_AdvEffectEnable) fade = 0;
  const std::string name = nameIn ? nameIn : "";
  LayerEntry* occupant = nullptr;
  if (!name.empty()) {
    for (LayerEntry& e : g_LayerList) {
      if (!e.plane || !IsStandName(e.name) || LeavingForGood(e.plane)) continue;
      // i becomes the length of the common beginning, compared with case. For "s_aoi01" against a
      // shown "s_aoi02" it is 6, and the differing '1' is no letter, so place 1 treats both as one
      // character. Against "s_ren01" it is 2 and the 'a' is a letter: another character.
      size_t i = 0;
      while (i < name.size() && i < e.name.size() && name[i] == e.name[i]) ++i;
      if (i == name.size()) {
        // This picture is shown already: it stays, or moves to the new place.
        CLayer* layer = e.plane;
        if (place == 1 || place == layer->standPos) return layer;
        if (!layer->data.effects.empty()) UpdateLayerEffectsA(layer, -1);
        float x = 0, y = 0;
        PlaceTarget(place, &x, &y);
        const float scale = static_cast<float>(kStandPlaces[place].scale * g_ScreenScale);
        std::vector<FadeTimer> list(2);
        list[0].Init(kEffectMoveTo, x, y, -fade, ease);
        list[1].Init(kEffectScale, scale, scale, fade, ease);
        AttachLayerEffects(0, list, layer);
        // Place and priority change at once, while the effects carry the picture there, so the
        // next call already finds it at the new place.
        layer->standPos = place;
        e.priority = kStandPlaces[place].priority;
        return layer;
      }
      const unsigned char differing = static_cast<unsigned char>(name[i]);
      if (place == 1 && !std::isalpha(differing)) {
        occupant = &e;
        break;
      }
    }
  }
  // A character not yet on screen has no spot to inherit, so place 1 becomes the centre place 3,
  // and whoever stands there is replaced.
  if (place == 1 && !occupant) place = 3;
  if (!occupant) {
    // Only stand pictures hold a place: ordinary layers keep standPos 0.
    for (LayerEntry& e : g_LayerList) {
      if (e.plane && e.kind == kLayerStand && e.plane->standPos == place) {
        occupant = &e;
        break;
      }
    }
  }
  float x = 0, y = 0, scale = 0;
  int32_t priority = 0;
  int standPos = place;
  // The new picture inherits position, scale and priority. The real place number is taken over
  // too, so 1 itself is not stored.
  if (place == 1 && occupant) {
    x = occupant->plane->posX;
    y = occupant->plane->posY;
    scale = occupant->plane->scaleX;
    priority = occupant->priority;
    standPos = occupant->plane->standPos;
  } else {
    PlaceTarget(place, &x, &y);
    scale = static_cast<float>(kStandPlaces[place].scale * g_ScreenScale);
    priority = kStandPlaces[place].priority;
  }
  std::vector<FadeTimer> prepared;
  if (occupant) {
    if (!name.empty()) {
      // The name is copied because ReleaseLayers destroys the entry that owns the string. The
      // snapshot has to come before the release, or it would no longer show the old picture.
      const std::string old = occupant->name;
      FadeStandLayers(fade);
      ReleaseLayers(old.c_str());
    } else {
      if (fade > 0) {
        std::vector<FadeTimer> list = FadeOutAndRemove(fade);
        AttachLayerEffects(0, list, occupant->plane);
      } else {
        EraseLayerEntry(occupant);
      }
      return nullptr;
    }
  } else {
    if (name.empty()) return nullptr;
    if (fade > 0) {
      // An empty place has nothing to cross-fade from, so the new picture itself starts at alpha 0
      // and rises to 255 over the fade time.
      prepared.resize(2);
      prepared[0].InitInt(kEffectAlpha, 0, 0, 0, 0);
      prepared[1].InitInt(kEffectAlpha, 255, 0, fade, 0);
    }
  }
  const std::string path = "stand\\" + name;
  if (FAILED(CreateImageLayer(path.c_str(), kLayerStand, name.c_str(), priority, 1.0f, 1.0f))) return nullptr;
  LayerEntry& made = g_LayerList.back();
  CLayer* layer = made.plane;
  if (!layer || made.name != name) return nullptr;
  layer->posX = layer->data.homeX = x;
  layer->posY = layer->data.homeY = y;
  layer->posZ = 0;
  layer->scaleX = layer->scaleY = scale;
  layer->standPos = standPos;
  layer->flags |= D3DPLANE_DIRTY_POSITION;
  if (!prepared.empty()) AttachLayerEffects(0, prepared, layer);
  return layer;
}

// A negative time asks for the default of 0.3. Disabled effects, skipping and a time that is not
// finite all give 0, an immediate change.
void _stand(const char* name, int place, double time, int ease) {
  float fade = 0;
  if (g_AdvEffectEnable) fade = time < 0 ? kDefaultStandFade : static_cast<float>(time);
  if (g_Skipping || !std::isfinite(fade)) fade = 0;
  if ((!name || !*name) && place == 1) {
    FadeStandLayers(fade);
    // The snapshot is a kLayerPicture entry, so this loop leaves it in place to fade. The next
    // position is taken first because erasing ends the iterator's life.
    for (auto it = g_LayerList.begin(); it != g_LayerList.end();) {
      auto next = std::next(it);
      if (it->kind == kLayerStand) EraseLayerEntry(it);
      it = next;
    }
    return;
  }
  LoadStandLayer(name, place, fade, ease);
  g_LastLayerName = name ? name : "";
}

void _capture(const char* nameIn, const char* sourceIn, int priority, double scale, double interval) {
  const char* name = nameIn && *nameIn ? nameIn : nullptr;
  const char* source = sourceIn && *sourceIn ? sourceIn : nullptr;
  if (priority < 0) priority = 1;
  DrawLayers(1.0f);
  CreateCaptureLayer(name, source, priority, static_cast<float>(scale));
  g_LastLayerName = name ? name : kDefaultLayerName;
  // An interval of 0 or less makes a still picture and leaves the live capture settings as they
  // were.
  if (interval > 0) {
    g_LiveCaptureName = g_LastLayerName;
    g_LiveCaptureInterval = interval;
    g_LiveCaptureTimer = 0;
  }
}
