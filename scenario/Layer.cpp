/*
 * Keeps the list of named layers and carries out the script calls that create, rename, reorder and
 * remove them. Creating a layer first releases the layers already under that name, then builds the
 * plane and appends an entry that takes over the plane's reference. Removal goes through
 * EraseLayerEntry, because the entry's destructor gives up only the transition effect and the rule
 * picture. Name searches walk the list from the front, so with several matches the order left by
 * SortLayers decides which one is found. The last layer name is kept for later calls that give
 * none, such as _trans.
 */
#include "scenario/Layer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/text/Cp932.h"
#include "scenario/LayerDraw.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScenarioState.h"
#include "scenario/SpriteLayer.h"
#include "script/ScriptBindings.h"

std::list<LayerEntry> g_LayerList;
std::string g_LastLayerName;

namespace {

bool SameName(const std::string& a, const char* b) { return text::CompareNoCase(a, b) == 0; }

// An empty prefix fits every name. The length test comes first, so a name shorter than the prefix
// never matches.
bool BeginsWith(const std::string& name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (name.size() < n) return false;
  return text::CompareNoCase(std::string_view(name).substr(0, n), prefix) == 0;
}

// All layer vertices share this depth. DrawLayers turns the depth test off, so the order of the
// list, not z, decides what covers what.
constexpr float kLayerZ = 0.1f;

// The strip (0, 0)-(x, y) with texture extent (u, v) in the plane colour.
void LayerQuad(D3DPlaneVertex v[4], float x, float y, float u, float vv, D3DCOLOR color) {
  // Strip order: top left, top right, bottom left, bottom right. Swapping two corners would fold
  // the quad.
  v[0] = {0, 0, kLayerZ, 1.0f, color, 0, 0};
  v[1] = {x, 0, kLayerZ, 1.0f, color, u, 0};
  v[2] = {0, y, kLayerZ, 1.0f, color, 0, vv};
  v[3] = {x, y, kLayerZ, 1.0f, color, u, vv};
}

// Managed buffers are restored by Direct3D after a device reset, so the layers need not rebuild
// their vertices.
HRESULT CreateLayerVB(CLayer* layer, const D3DPlaneVertex* v, uint32_t count) {
  return layer->CreateVB(D3DPT_TRIANGLESTRIP, sizeof(D3DPlaneVertex), D3DPLANE_FVF, v, count, 0,
                         D3DPOOL_MANAGED);
}

// The entry takes over the caller's reference to the plane; after this call the caller must not
// release it.
void AppendEntry(int32_t kind, int32_t priority, const char* name, CLayer* plane) {
  g_LayerList.emplace_back(kind, priority, name, plane, nullptr);
  plane->SetName(name);
}

// A "#" copy: the source's picture, placement, colour and layer data, without its effects.
void CopyLayer(CLayer* layer, CLayer* source) {
  layer->SetTexture(source->texture);
  layer->width = source->width;
  layer->height = source->height;
  layer->pivotX = source->pivotX;
  layer->pivotY = source->pivotY;
  layer->posX = source->posX;
  layer->posY = source->posY;
  layer->posZ = 0;
  layer->scaleX = source->scaleX;
  layer->scaleY = source->scaleY;
  layer->rotation = source->rotation;
  layer->color = source->color;
  layer->samplerFilter = source->samplerFilter;
  layer->srcBlend = source->srcBlend;
  layer->destBlend = source->destBlend;
  // Takes over the rest position, repeat factors, shake and scroll in one assignment. The running
  // effects come along with it and are dropped on the next line, so the copy does not fade or move
  // with the source.
  layer->data = source->data;
  layer->data.effects.clear();
}

}  // namespace

// The plane and the sprite are not released here. Erasing from g_LayerList directly would leak
// them; use EraseLayerEntry.
LayerEntry::~LayerEntry() {
  if (transEffect) transEffect->Release();
  if (ruleTexture) ruleTexture->Release();
}

// The first match in list order wins, even over an exact one: with "BG2" ahead of "BG", the text
// "bg" finds "BG2". Null counts as "" and gives the front entry.
LayerEntry* FindLayerEntryByPrefix(const char* text) {
  const char* prefix = text ? text : "";
  for (LayerEntry& e : g_LayerList)
    if (BeginsWith(e.name, prefix)) return &e;
  return nullptr;
}

LayerEntry* FindLayerEntry(const char* name) {
  if (!name) return nullptr;
  for (LayerEntry& e : g_LayerList)
    if (SameName(e.name, name)) return &e;
  return nullptr;
}

CLayer* FindLayerPlane(const char* name) {
  LayerEntry* e = FindLayerEntry(name);
  return e ? e->plane : nullptr;
}

CSpriteLayer* FindLayerSprite(const char* name) {
  LayerEntry* e = FindLayerEntry(name);
  return e ? e->sprite : nullptr;
}

LayerEntry* FindEntryOfPlane(const CLayer* plane) {
  // Sprite entries hold a null plane, so without this test a null argument would match the first
  // of them.
  if (!plane) return nullptr;
  for (LayerEntry& e : g_LayerList)
    if (e.plane == plane) return &e;
  return nullptr;
}

LayerEntry* FindEntryOfSprite(const CSpriteLayer* sprite) {
  if (!sprite) return nullptr;
  for (LayerEntry& e : g_LayerList)
    if (e.sprite == sprite) return &e;
  return nullptr;
}

// Plane and sprite go first; erasing then runs the destructor, which releases the effect and the
// rule picture. Pointers and iterators to this entry are dead afterwards, those to other entries
// stay valid.
void EraseLayerEntry(std::list<LayerEntry>::iterator it) {
  if (it->plane) it->plane->Release();
  it->plane = nullptr;
  DestroySpriteLayer(it->sprite);
  it->sprite = nullptr;
  g_LayerList.erase(it);
}

// Compares addresses, not names, so entries that share a name are told apart. A pointer that is
// not in the list changes nothing.
void EraseLayerEntry(LayerEntry* entry) {
  for (auto it = g_LayerList.begin(); it != g_LayerList.end(); ++it) {
    if (&*it == entry) {
      EraseLayerEntry(it);
      return;
    }
  }
}

void ReleaseLayers(const char* name) {
  // "*BG" keeps the entries named BG. A lone "*" compares against the empty name and so releases
  // every entry that has a name.
  const bool except = name && name[0] == '*';
  for (auto it = g_LayerList.begin(); it != g_LayerList.end();) {
    const bool match = !name || SameName(it->name, name) || (except && !SameName(it->name, name + 1));
    // Taken before the erase, which invalidates the current iterator.
    auto next = std::next(it);
    if (match) EraseLayerEntry(it);
    it = next;
  }
}

void SortLayers() {
  // std::list::sort is a stable merge sort.
  g_LayerList.sort([](const LayerEntry& a, const LayerEntry& b) {
    // Entries are drawn in list order, so the later one covers the earlier. Of two pictures at
    // priority 1 with posX 900 and 300, the one at 900 is drawn first and the one at 300 lies over
    // it.
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.plane && b.plane) return a.plane->posX > b.plane->posX;
    return false;
  });
}

HRESULT CreateLayer(uint32_t color, const char* name, int32_t priority, uint32_t width, uint32_t height) {
  CLayer* layer = new (std::nothrow) CLayer();
  if (!layer) return E_OUTOFMEMORY;
  const char* layerName = name ? name : kDefaultLayerName;
  // Happens before the new plane has its vertices: if that step fails, the name is left without a
  // layer.
  ReleaseLayers(layerName);
  // Design pixels to screen pixels: a width of 1280 at a scale of 1.5 gives 1920.
  const float w = static_cast<float>(width * g_ScreenScale), h = static_cast<float>(height * g_ScreenScale);
  layer->color = color;
  layer->flags |= D3DPLANE_DIRTY_COLOR;
  D3DPlaneVertex v[4];
  LayerQuad(v, w, h, 1.0f, 1.0f, color);
  const HRESULT hr = CreateLayerVB(layer, v, 4);
  // The plane is not in the list yet, so its one reference has to be dropped here.
  if (FAILED(hr)) {
    layer->Release();
    return hr;
  }
  AppendEntry(kLayerPicture, priority, layerName, layer);
  // Home too, so a shake returns the field where it was put.
  layer->posX = layer->data.homeX = static_cast<float>(g_VisualRect.left);
  layer->posY = layer->data.homeY = static_cast<float>(g_VisualRect.top);
  layer->flags |= D3DPLANE_DIRTY_POSITION;
  return hr;
}

HRESULT CreateImageLayer(const char* file, int32_t kind, const char* name, int32_t priority, float sizeX,
                         float sizeY) {
  const char* layerName = name ? name : kDefaultLayerName;
  const std::string path = file ? file : "";
  // The source of a "#" copy is found before the layers of the new name are released, so a
  // layer can be copied onto its own name. Without a source the layers of the name still go,
  // as for a sprite layer: the name then shows nothing.
  CLayer* source = nullptr;
  if (!path.empty() && path[0] == '#') {
    // Looks for a plane only: a name whose first entry is a sprite layer counts as having no
    // source. That case returns S_OK, so the caller cannot tell it from a finished copy.
    source = FindLayerPlane(path.c_str() + 1);
    if (!source) {
      ReleaseLayers(layerName);
      return S_OK;
    }
    // Keeps the source alive through ReleaseLayers below, which drops the list's reference when
    // source and target share a name. Each later path has to release it again.
    source->AddRef();
  }
  CLayer* layer = new (std::nothrow) CLayer();
  if (!layer) {
    if (source) source->Release();
    return E_OUTOFMEMORY;
  }
  ReleaseLayers(layerName);
  HRESULT hr = S_OK;
  if (source) {
    CopyLayer(layer, source);
    D3DPlaneVertex* v = nullptr;
    uint32_t count = 0;
    if (source->GetVertices(&v, &count) == 0) {
      // The source's own vertices are reused, so the copy keeps its size and texture extent
      // without working them out again.
      const std::vector<D3DPlaneVertex> copy(v, v + count);
      hr = CreateLayerVB(layer, copy.data(), count);
    } else {
      hr = D3DERR_INVALIDCALL;
    }
    source->Release();
  } else {
    const std::string full = GetFilePath(kPictureFileKind, path.c_str());
    hr = layer->LoadTexture(full.c_str(), 0, 0, 0, D3DPOOL_MANAGED);
    if (SUCCEEDED(hr)) {
      const uint32_t w = layer->width, h = layer->height;
      // A stand picture up to 720 high pivots on its bottom edge. A taller one pivots half the
      // excess higher: a height of 900 gives 900 - 90 = 810. Both formulas give 720 at 720.
      if (kind == kLayerStand) {
        layer->pivotX = w * 0.5f;
        layer->pivotY = h < 720 ? static_cast<float>(h) : static_cast<float>(h - (h - 720) / 2);
      } else {
        layer->pivotX = w * 0.5f;
        layer->pivotY = h * 0.5f;
      }
      // Half the size plus the corner of the visual area, so a centred pivot puts the unscaled
      // image's top left on that corner. The half is cut to whole pixels: a width of 1281 gives
      // 640.
      layer->posX = layer->data.homeX = static_cast<float>(static_cast<int>(w / 2) + g_VisualRect.left);
      layer->posY = layer->data.homeY = static_cast<float>(static_cast<int>(h / 2) + g_VisualRect.top);
      // The factors stretch the quad and the texture extent alike: factor 2 on an image 640 wide
      // gives 1280 and shows it twice across where the texture repeats. Stand pictures skip the
      // screen scale here.
      float x = sizeX * w, y = sizeY * h;
      if (kind != kLayerStand) {
        x = static_cast<float>(x * g_ScreenScale);
        y = static_cast<float>(y * g_ScreenScale);
      }
      // The rule and the picture follow the image, not the padded texture.
      const float u = sizeX * w / layer->texture->texWidth, vv = sizeY * h / layer->texture->texHeight;
      D3DPlaneVertex v[4];
      LayerQuad(v, x, y, u, vv, layer->color);
      hr = CreateLayerVB(layer, v, 4);
      layer->data.sizeX = sizeX;
      layer->data.sizeY = sizeY;
    }
  }
  // Failures of both branches end here. The old layers of the name are already gone and the new
  // plane is not listed, so the name shows nothing.
  if (FAILED(hr)) {
    layer->Release();
    return hr;
  }
  // The whole colour: layers are one colour, so nothing per vertex is lost.
  layer->flags |= D3DPLANE_DIRTY_POSITION | D3DPLANE_DIRTY_COLOR;
  AppendEntry(kind, priority, layerName, layer);
  return hr;
}

void _layer(const char* file, const char* nameIn, int a, int r, int g, int b, int priority, double width,
            double height) {
  const std::string name = nameIn && *nameIn ? nameIn : kDefaultLayerName;
  const int defaultPriority = nameIn && *nameIn ? 1 : 0;
  // A negative priority asks for the default: 0 for the unnamed background, 1 for a named layer,
  // which therefore lies over it.
  if (priority < 0) priority = defaultPriority;
  if (file && *file) {
    // A lone "#" copies the default layer and "#NAME" the layer NAME; other names are looked up
    // below "visual".
    const std::string path = file[0] == '#'
                                 ? (file[1] ? std::string(file) : std::string("#") + kDefaultLayerName)
                                 : std::string("visual\\") + file;
    // For a picture, width and height are repeat factors, not pixels. Negative values and NaN fail
    // the comparison and give 1.
    const float sx = width >= 0 ? SaturateToFloat(width) : 1.0f;
    const float sy = height >= 0 ? SaturateToFloat(height) : 1.0f;
    CreateImageLayer(path.c_str(), kLayerPicture, name.c_str(), priority, sx, sy);
  } else {
    // Design pixels, truncated; a size beyond the texture range is refused by the device.
    auto pixels = [](double v, uint32_t fallback) -> uint32_t {
      // NaN passes the comparison with 0, so it is tested by name; converting it or a huge value
      // to an integer would be undefined. A width of -1 gives 1280.
      if (v < 0 || std::isnan(v)) return fallback;
      return v >= 65536.0 ? 65536u : static_cast<uint32_t>(v);
    };
    // The shift drops the higher bits of a, so it needs no mask. Values 255, 255, 0, 128 give
    // 0xFFFF0080.
    const uint32_t color = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r & 255) << 16) |
                           (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
    CreateLayer(color, name.c_str(), priority, pixels(width, 1280), pixels(height, 720));
  }
  // Set whether or not the layer could be created, since the results above are not looked at.
  g_LastLayerName = name;
}

void _clear(const char* name) {
  if (!name || !*name) {
    // Only a clear without a name resets the background colour; "*NAME" leaves it alone.
    g_BackgroundColor = 0xFF000000u;
    ReleaseLayers(nullptr);
  } else {
    ReleaseLayers(name);
  }
}

void _priority(const char* name, int priority) {
  LayerEntry* e = FindLayerEntryByPrefix(name);
  if (!e) return;
  // A negative value leaves the priority as it is, yet the name is still remembered, as given and
  // not as the entry's full name. The list is put in order by the next SortLayers.
  if (priority >= 0) e->priority = priority;
  g_LastLayerName = name ? name : "";
}

void _rename(const char* name, const char* newName) {
  LayerEntry* e = FindLayerEntryByPrefix(name);
  if (!e) return;
  // Other entries that already have the new name are not released; exact searches then find
  // whichever comes first.
  e->name = newName ? newName : "";
  g_LastLayerName = e->name;
}

void _frame(const char* frameName, const char* backName) { ChangeMessageFrame(frameName, backName); }

bool FindLayerEffects(const char* name, int* effectCount) {
  if (effectCount) *effectCount = 0;
  LayerEntry* e = FindLayerEntry(name);
  if (!e || (!e->plane && !e->sprite)) return false;
  const std::vector<FadeTimer>& effects = e->plane ? e->plane->data.effects : e->sprite->effects;
  if (effectCount) *effectCount = static_cast<int>(effects.size());
  return true;
}

bool HasImageLayer(const char* name) { return FindLayerPlane(name) != nullptr; }

const char* GetLastLayerName() { return g_LastLayerName.c_str(); }

void DrawPictureIntoLayer(const char* layer, const char* path, int x, int y) {
  CLayer* plane = FindLayerPlane(layer);
  if (!plane || !plane->texture) return;
  // Frees the video memory held by managed resources; Direct3D uploads them again when they are
  // next used.
  if (g_pD3DApp && g_pD3DApp->pDevice) g_pD3DApp->pDevice->EvictManagedResources();
  plane->texture->LoadAt(path, x, y);
}

void ResetLayersForTest() {
  ReleaseLayers(nullptr);
  g_LastLayerName.clear();
  ResetLayerEffectsForTest();
  ResetLayerDrawForTest();
}
