// Sprite layers and the inner-voice texts. A sprite layer is an animated sprite placed on the
// scenario screen as a layer; the inner-voice texts are picture layers named "@N" holding a
// rendered line, which "_SelectMindVoice" turns into links for the player to pick.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scenario/LayerEffects.h"

class ISprite;

// The layer owns its sprite instance; the sprite list advances its animation with the frame
// step and the layer drawing draws it in layer order.
class CSpriteLayer {
 public:
  CSpriteLayer();
  ~CSpriteLayer();
  CSpriteLayer(const CSpriteLayer&) = delete;
  CSpriteLayer& operator=(const CSpriteLayer&) = delete;

  ISprite* sprite = nullptr;
  std::string name;
  std::vector<FadeTimer> effects;
  float shakeX = 0, shakeY = 0;
  float homeX = 0, homeY = 0;  // rest position, taken when made and when a shake starts
  double shakeTimer = 0;
};

void DestroySpriteLayer(CSpriteLayer* layer);
// A sprite layer of a sprite file (or "#NAME": a copy of that sprite layer), appended to the
// layer list; null when the sprite cannot be had.
CSpriteLayer* CreateSpriteLayer(const char* file, const char* name, int32_t priority);

extern uint32_t g_SpriteLayerCount;
inline constexpr int32_t kMindVoicePriority = 198;
inline constexpr int32_t kScriptSpritePriority = 110;

// Script functions.
void _sprite(const char* file, const char* name, double x, double y, const char* animation, bool loop);
void _SetMindVoice(int slot, const char* text);
void _SelectMindVoice();

void ResetSpriteLayersForTest();
