// The scenario screen's layer list: named background pictures, colour fields, stand pictures,
// sprite layers and screen captures, drawn back to front by priority. The list owns one
// entry per layer; the entry holds one reference to each of its picture, sprite, transition
// effect and rule picture.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "framework/d3d/D3DPlane.h"
#include "scenario/LayerEffects.h"

class D3DEffect;
class D3DTexture;

// What the "#" copy of a layer takes over as a whole.
struct LayerData {
  std::vector<FadeTimer> effects;
  float sizeX = 1.0f, sizeY = 1.0f;  // repeat factors of a picture layer
  float shakeX = 0, shakeY = 0;      // shake amplitude in pixels
  float homeX = 0, homeY = 0;        // rest position that shaking returns to
  double shakeTimer = 0;
  float scrollU = 0, scrollV = 0;  // texture units per second
};

class CLayer : public D3DPlane {
 public:
  LayerData data;
  int32_t standPos = 0;  // stand place, 1 once a script moved it with a move effect
};

enum LayerKind : int32_t { kLayerPicture = 0, kLayerStand = 1, kLayerSprite = 2 };

struct LayerEntry {
  LayerEntry() = default;
  LayerEntry(int32_t kind, int32_t priority, std::string name, CLayer* plane, CSpriteLayer* sprite)
      : kind(kind), priority(priority), name(std::move(name)), plane(plane), sprite(sprite) {}
  // Releases the transition effect and the rule picture; the plane and the sprite are given
  // up by ReleaseLayerEntry before an entry leaves the list.
  ~LayerEntry();
  LayerEntry(const LayerEntry&) = delete;
  LayerEntry& operator=(const LayerEntry&) = delete;

  int32_t kind = kLayerPicture;
  int32_t priority = 0;
  std::string name;
  CLayer* plane = nullptr;
  CSpriteLayer* sprite = nullptr;
  D3DEffect* transEffect = nullptr;
  D3DXHANDLE transTechnique = nullptr;
  D3DTexture* ruleTexture = nullptr;
  float transValue = 0;
};

extern std::list<LayerEntry> g_LayerList;
extern std::string g_LastLayerName;

inline constexpr const char* kDefaultLayerName = "BG";
inline constexpr int kPictureFileKind = 19;

// The first entry whose name begins with text (letter case ignored); "" matches the first.
LayerEntry* FindLayerEntryByPrefix(const char* text);
// The first entry named name (letter case ignored), and its plane or sprite; the search
// stops there even when that entry has none of the kind asked for.
LayerEntry* FindLayerEntry(const char* name);
CLayer* FindLayerPlane(const char* name);
CSpriteLayer* FindLayerSprite(const char* name);
// The entry holding this plane or sprite.
LayerEntry* FindEntryOfPlane(const CLayer* plane);
LayerEntry* FindEntryOfSprite(const CSpriteLayer* sprite);

// Null releases every layer; "*NAME" every layer not named NAME; otherwise the layers of
// that name.
void ReleaseLayers(const char* name);
// Gives up the entry's plane, sprite, transition effect and rule picture and removes it.
void EraseLayerEntry(std::list<LayerEntry>::iterator it);
void EraseLayerEntry(LayerEntry* entry);
// Stable: lower priority first; at equal priority a picture further right goes first.
void SortLayers();

HRESULT CreateLayer(uint32_t color, const char* name, int32_t priority, uint32_t width, uint32_t height);
HRESULT CreateImageLayer(const char* file, int32_t kind, const char* name, int32_t priority, float sizeX,
                         float sizeY);

// Script functions.
void _layer(const char* file, const char* name, int a, int r, int g, int b, int priority, double width,
            double height);
void _clear(const char* name);
void _priority(const char* name, int priority);
void _rename(const char* name, const char* newName);
// The message window's frame sprite and back picture names; the window builds them anew.
void _frame(const char* frameName, const char* backName);

// What the scenario process asks of the layers: an image or sprite layer of the name and the
// number of effects running on it; whether an image layer of the name exists; drawing a
// picture file into an image layer's texture.
bool FindLayerEffects(const char* name, int* effectCount);
bool HasImageLayer(const char* name);
const char* GetLastLayerName();
void DrawPictureIntoLayer(const char* layer, const char* path, int x, int y);

// Releases every layer and puts the layer globals back.
void ResetLayersForTest();
