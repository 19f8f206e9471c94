// Timed layer effects: moves, fades, scaling, rotation, shaking, colour, scrolling, blend
// changes, sounds, sprite animations, priority changes, loops and self-removal. Scripts queue
// them with "_effect" and hand the queue to a layer with kind 0; each frame the layer update
// advances every layer's list. Effects run one after another unless queued to run alongside
// the next; each one eases from the value the layer has when it starts to its target.
#pragma once
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

class CLayer;
class CSpriteLayer;

// A 32-bit effect value read as a float, an integer or an ARGB colour as the kind says.
struct EffectValue {
  uint32_t bits = 0;
  static EffectValue F(float f) { return {std::bit_cast<uint32_t>(f)}; }
  static EffectValue I(int32_t i) { return {static_cast<uint32_t>(i)}; }
  float f() const { return std::bit_cast<float>(bits); }
  int32_t i() const { return static_cast<int32_t>(bits); }
};

enum : uint32_t {
  kFadeActive = 0x1,
  kFadeSequential = 0x2,  // later effects wait for this one
  kFadeFired = 0x4,       // a sound or animation starts once per run, not every frame
};

enum LayerEffectKind : int32_t {
  kEffectCommit = 0,
  kEffectPivot = 1,
  kEffectMoveTo = 2,
  kEffectMoveBy = 3,
  kEffectAlpha = 4,
  kEffectScale = 5,
  kEffectRotate = 6,
  kEffectShake = 8,
  kEffectBlend = 9,
  kEffectRemove = 10,
  kEffectAnimate = 11,
  kEffectLoop = 12,
  kEffectPriority = 13,
  kEffectScroll = 14,
  kEffectSound = 15,
  kEffectColor = 16,
};

struct FadeTimer {
  uint32_t flags = 0;
  int32_t kind = 0;
  EffectValue value1, value2;
  double duration = 0;  // seconds, never negative
  int32_t ease = 0;     // 0 linear; > 0 starts slowly, < 0 starts fast
  std::string text;     // sound name (15) or animation name (11)
  EffectValue start1, start2;
  uint32_t started = 0;
  double elapsed = 0;

  // A positive duration makes the effect sequential; zero or negative runs alongside the
  // next one over |duration|.
  void Init(int32_t kind, float value1, float value2, double duration, int32_t ease);
  void InitInt(int32_t kind, int32_t value1, int32_t value2, double duration, int32_t ease);
  // The eased ratio 0..1 after dt more seconds; a negative dt finishes at once.
  float Step(double dt);
};

extern std::vector<FadeTimer> g_PendingEffects;

// Mode 0 replaces the destination by the source, 1 puts the source first, 2 appends it;
// other modes change nothing. The source is emptied in every case.
void MergeEffectList(int mode, std::vector<FadeTimer>& destination, std::vector<FadeTimer>& source);
void AttachLayerEffects(int mode, std::vector<FadeTimer>& source, CLayer* layer);
void AttachSpriteEffects(int mode, std::vector<FadeTimer>& source, CSpriteLayer* layer);
// Advance a layer's effects by dt seconds: 1 keep the layer, 0 remove it.
int UpdateLayerEffectsA(CLayer* layer, double dt);
int UpdateLayerEffectsB(CSpriteLayer* layer, double dt);

// Script function "_effect".
void _effect(int kind, double p1, double p2, int a, int r, int g, int b, const char* name, double time,
             int ease);

void ResetLayerEffectsForTest();
