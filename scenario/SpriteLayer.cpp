/*
 * Puts two kinds of layer on the scenario's layer list: sprites loaded from a file or cloned from
 * another layer, and lines of text rendered into textures. Sprites are placed by fractions of a
 * 1280 by 720 picture. Text lines are named "@" plus their slot number, and the selection step
 * walks the list for those names and turns each into a link.
 */
#include "scenario/SpriteLayer.h"

#include <cstdio>
#include <cstring>

#include "app/StartupSettings.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/ui/Sprite.h"
#include "platform/text/Cp932.h"
#include "scenario/Layer.h"
#include "scenario/LinkEntry.h"
#include "scenario/ScenarioState.h"

uint32_t g_SpriteLayerCount = 0;

namespace {

// "ＭＳ Ｐ明朝" in code page 932.
constexpr const char kMindVoiceFace[] = "\x82\x6C\x82\x72 \x82\x6F\x96\xBE\x92\xA9";
constexpr uint8_t kShiftJisCharset = 128;
constexpr uint8_t kAntialiasedQuality = 4;

std::string MindVoiceName(int slot) {
  char name[16];
  std::snprintf(name, sizeof name, "@%d", slot);
  return name;
}

// Draws the text white on black into the layer's own render-target texture; false when the
// texture cannot be made.
bool RenderMindVoice(CLayer* layer, D3DFont* font, const char* text, uint32_t w, uint32_t h) {
  HRESULT hr = layer->CreateTexture(w, h, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT);
  if (FAILED(hr))
    hr = layer->CreateTexture(w, h, D3DUSAGE_RENDERTARGET, g_pD3DApp->presentParams.BackBufferFormat,
                              D3DPOOL_DEFAULT);
  if (FAILED(hr)) return false;
  layer->width = w;
  layer->height = h;
  // The render target stays on this texture when the function returns; _SetMindVoice saves the old
  // target beforehand and puts it back.
  D3D_SetRenderTarget(layer->texture);
  layer->texture->ColorFill(nullptr, 0);
  {
    // The glyphs are coverage in their alpha: blended over the black fill.
    D3DRenderStateGuard blend(D3DRS_ALPHABLENDENABLE, TRUE);
    D3DRenderStateGuard src(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    D3DRenderStateGuard dst(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    font->color = 0xFFFFFFFFu;
    font->Draw(0, 0, text, nullptr, false);
  }
  return true;
}

}  // namespace

CSpriteLayer::CSpriteLayer() = default;
CSpriteLayer::~CSpriteLayer() { ISprite::Destroy(sprite); }

void DestroySpriteLayer(CSpriteLayer* layer) { delete layer; }

CSpriteLayer* CreateSpriteLayer(const char* file, const char* name, int32_t priority) {
  const std::string path = file ? file : "";
  const bool copy = !path.empty() && path[0] == '#';
  // A "#" source is cloned before the layers of the new name go, so a sprite layer can be
  // copied onto its own name.
  ISprite* made = nullptr;
  if (copy) {
    CSpriteLayer* source = FindLayerSprite(path.c_str() + 1);
    if (source && source->sprite) made = source->sprite->Clone();
  }
  ReleaseLayers(name);
  if (!copy) made = ISprite::Create(path.c_str());
  // By now the layers of that name are gone, so a failed load or a "#" source without a sprite
  // leaves the name empty.
  if (!made) return nullptr;
  auto* layer = new CSpriteLayer();
  layer->sprite = made;
  const float scale = static_cast<float>(g_ScreenScale);
  made->scale[0] = made->scale[1] = scale;
  made->scale[2] = 1.0f;
  made->textureFilter = g_ScreenScale == 1.0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  layer->name = name ? name : "";
  layer->homeX = made->position[0];
  layer->homeY = made->position[1];
  g_LayerList.emplace_back(kLayerSprite, priority, layer->name, nullptr, layer);
  return layer;
}

void _sprite(const char* file, const char* nameIn, double x, double y, const char* animation, bool loop) {
  const std::string upper = text::ToUpperDbcs(file ? file : "");
  std::string name = nameIn ? nameIn : "";
  if (name.empty()) {
    char automatic[16];
    // Counts from sp0000 and advances even when the sprite cannot be made. The longest result,
    // sp4294967295, still fits the 16 bytes.
    std::snprintf(automatic, sizeof automatic, "sp%04u", g_SpriteLayerCount++);
    name = automatic;
  }
  if (CSpriteLayer* layer = CreateSpriteLayer(upper.c_str(), name.c_str(), kScriptSpritePriority)) {
    ISprite* s = layer->sprite;
    // Replaces the home position taken from the sprite itself. With x = 0.5 and a screen scale of
    // 1.5, the sprite lands 960 pixels right of the visual area's left edge.
    s->position[0] = layer->homeX = static_cast<float>(g_VisualRect.left + x * 1280 * g_ScreenScale);
    s->position[1] = layer->homeY = static_cast<float>(g_VisualRect.top + y * 720 * g_ScreenScale);
    if (animation && *animation) s->Play(animation, loop ? 24 : 8, 0);
  }
  g_LastLayerName = name;
}

void _SetMindVoice(int slot, const char* text) {
  const std::string name = MindVoiceName(slot);
  IDirect3DDevice9* dev = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  SwitchOffLinkSelection("_SetMindVoice");
  if (!dev) return;
  // An empty line empties its slot: there is nothing to render.
  if (!text || !*text) {
    ReleaseLayers(name.c_str());
    return;
  }
  // GetRenderTarget adds a reference to the surface, which is released at the end once the target
  // is restored.
  IDirect3DSurface9* remembered = nullptr;
  dev->GetRenderTarget(0, &remembered);
  LOGFONTA key{};
  key.lfHeight = 3 * g_FontSize;
  key.lfWeight = 700;
  key.lfCharSet = kShiftJisCharset;
  key.lfQuality = kAntialiasedQuality;
  std::strncpy(key.lfFaceName, kMindVoiceFace, sizeof key.lfFaceName - 1);
  D3DFont* font = nullptr;
  if (SUCCEEDED(D3D_CreateFont(&font, &key, 256, 0)) && font) {
    const SIZE extent = font->GetTextExtent(text);
    CLayer* layer = nullptr;
    // Text that measures to nothing gets no layer, and both branches below are then passed over.
    if (extent.cx > 0 && extent.cy > 0 &&
        SUCCEEDED(CreateLayer(0xFFFFFFFFu, name.c_str(), kMindVoicePriority, extent.cx, extent.cy)))
      layer = FindLayerPlane(name.c_str());
    if (layer && RenderMindVoice(layer, font, text, extent.cx, extent.cy)) {
      layer->pivotX = extent.cx * 0.5f;
      layer->pivotY = extent.cy * 0.5f;
      layer->data.shakeX = layer->data.shakeY = kLinkRestShake;
      layer->flags |= D3DPLANE_DIRTY_POSITION;
      g_LastLayerName = name;
    } else if (layer) {
      ReleaseLayers(name.c_str());  // no text texture: no half-made layer stays
    }
  }
  if (font) font->Release();
  dev->SetRenderTarget(0, remembered);
  if (remembered) remembered->Release();
}

void _SelectMindVoice() {
  for (const LayerEntry& e : g_LayerList) {
    if (e.name.empty() || e.name[0] != '@') continue;
    int code = 0;
    // Reads the slot back from the name: "@12" gives 12, a bare "@" gives 0. The bound stops the
    // loop before int can overflow: 99999999 may take one more digit, reaching at most 999999999.
    for (size_t i = 1; i < e.name.size() && e.name[i] >= '0' && e.name[i] <= '9' && code < 100000000; ++i)
      code = code * 10 + (e.name[i] - '0');
    AddLink(LinkEntry{e.name, code, {}});
  }
  // Runs even when no "@" layer was found and no link was added.
  _startlink(false, "");
}

void ResetSpriteLayersForTest() { g_SpriteLayerCount = 0; }
