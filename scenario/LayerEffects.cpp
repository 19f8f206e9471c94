/*
 * Turns script calls into timed effects and plays them on picture and sprite layers. "_effect"
 * converts its parameters into a FadeTimer queued in g_PendingEffects; a commit call merges that
 * queue into one layer's own list and runs the list at once with a step of 0. Later updates go
 * through UpdateLayerEffectsA or UpdateLayerEffectsB, where RunEffects steps the timers, has the
 * target capture start values and writes the blended values back. PlaneTarget and SpriteTarget
 * hold what differs between the two layer kinds. Shake offsets and scrolling are worked out after
 * the list from values left on the layer, so they go on once their effect has ended.
 */
#include "scenario/LayerEffects.h"

#include <algorithm>
#include <cmath>

#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Random.h"
#include "framework/sound/DSSound.h"
#include "framework/ui/Sprite.h"
#include "platform/audio/DSound.h"
#include "scenario/Layer.h"
#include "scenario/ScenarioState.h"
#include "scenario/SpriteLayer.h"
#include "script/ScriptBindings.h"

std::vector<FadeTimer> g_PendingEffects;

namespace {

constexpr double kShakeStep = 1.0 / 60.0;
constexpr int kSoundFileKind = 13;
// Shake offsets are drawn from an int range: amplitudes beyond this many pixels are clamped.
constexpr float kMaxShake = 100000.0f;

float Lerp(float start, float target, float ratio) { return start + (target - start) * ratio; }

// NaN is caught first because std::clamp would let it through, and ShakeOffsets converts the
// amplitude to an integer. At the limit, the picture layers' unit of 100 gives 10,000,000, which
// still fits an int32_t.
float ClampShake(float v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -kMaxShake, kMaxShake);
}

// The change is cut towards the start value: from 255 to 0 at ratio 0.5 it is -127.5, cut to -127,
// giving 128. The clamp keeps a target outside 0..255 from spilling out of the alpha byte.
int32_t ApplyAlpha(int32_t start, int32_t target, float ratio) {
  const double a = start + std::trunc((static_cast<double>(target) - start) * ratio);
  return static_cast<int32_t>(std::clamp(a, 0.0, 255.0));
}

// The channels are blended one by one as signed numbers so that a falling channel cannot borrow
// from its neighbour: 200 to 100 at ratio 0.25 gives 175.
uint32_t ApplyColor(uint32_t start, uint32_t target, float ratio) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int s = (start >> shift) & 255, t = (target >> shift) & 255;
    out |= static_cast<uint32_t>(static_cast<int>(std::trunc(s + (t - s) * ratio)) & 255) << shift;
  }
  return out;
}

void PlayEffectSound(const FadeTimer& e) {
  // The effect counts volume up to 10000 for full, while DirectSound takes an attenuation from
  // -10000 to 0: 8000 becomes -2000.
  const int32_t volume = std::clamp(e.value1.i() - 10000, -10000, 0);
  const std::string path = GetFilePath(kSoundFileKind, e.text.c_str());
  DS_PlaySound(path.c_str(), volume, nullptr, DSBCAPS_CTRLVOLUME, 1.0f);
}

// Shake offset: a random whole number below |amplitude| x scale, divided back, with a
// random sign; dy's sign is drawn first.
void ShakeOffsets(float shakeX, float shakeY, float unit, float* dx, float* dy) {
  // Picture layers pass unit 100, so an amplitude of 2.5 draws from Random(250) and moves in
  // hundredths of a pixel; sprites pass 1 and move by whole pixels.
  const float x = Random(static_cast<int32_t>(std::fabs(shakeX) * unit)) / unit;
  const float y = Random(static_cast<int32_t>(std::fabs(shakeY) * unit)) / unit;
  *dy = Random(2) ? y : -y;
  *dx = Random(2) ? x : -x;
}

// What an effect list does to a picture layer.
struct PlaneTarget {
  CLayer* l;
  // Set when position, pivot, scale or rotation changed; UpdateLayerEffectsA turns it into
  // D3DPLANE_DIRTY_POSITION once the list has run.
  bool geometry = false;
  // A timed move passes through fractional positions, so the update picks linear filtering while
  // one is running.
  bool movedTimed = false;

  void Capture(FadeTimer& e) {
    switch (e.kind) {
      case kEffectPivot: e.start1 = EffectValue::F(l->pivotX), e.start2 = EffectValue::F(l->pivotY); break;
      case kEffectMoveTo:
      case kEffectMoveBy: e.start1 = EffectValue::F(l->posX), e.start2 = EffectValue::F(l->posY); break;
      case kEffectScale: e.start1 = EffectValue::F(l->scaleX), e.start2 = EffectValue::F(l->scaleY); break;
      // Rotation effects count in degrees but the layer holds radians; Apply converts back with
      // the inverse factor.
      case kEffectRotate: e.start1 = EffectValue::F(l->rotation * 57.295776f); break;
      case kEffectShake:
        e.start1 = EffectValue::F(l->data.shakeX), e.start2 = EffectValue::F(l->data.shakeY);
        break;
      case kEffectScroll:
        e.start1 = EffectValue::F(l->data.scrollU), e.start2 = EffectValue::F(l->data.scrollV);
        break;
      default: break;
    }
  }
  // The entry of this very layer, not another one whose name shares a prefix.
  LayerEntry* Entry() const { return FindEntryOfPlane(l); }
  // Marks the colour dirty on each call, even when the caller only reads, because the returned
  // reference may be written through.
  D3DCOLOR& Color() {
    l->flags |= D3DPLANE_DIRTY_COLOR;
    return l->color;
  }
  // Home moves along with the position, so a shake running at the same time swings around the new
  // place instead of pulling the picture back.
  void MoveTo(float x, float y) {
    l->posX = l->data.homeX = x;
    l->posY = l->data.homeY = y;
    l->posZ = 0;
    geometry = true;
  }
  void Apply(FadeTimer& e, float ratio) {
    const float t1 = e.value1.f(), t2 = e.value2.f(), s1 = e.start1.f(), s2 = e.start2.f();
    switch (e.kind) {
      case kEffectPivot:
        // For an instant change s1 and s2 are the pivot captured just before, so t1 - s1 is how
        // far the pivot moves: from 0 to 640 also shifts posX by 640.
        l->pivotX = Lerp(s1, t1, ratio);
        l->pivotY = Lerp(s2, t2, ratio);
        // An instant pivot change keeps the picture where it is on the screen.
        if (e.duration == 0) MoveTo(l->posX + (t1 - s1), l->posY + (t2 - s2));
        geometry = true;
        break;
      case kEffectMoveTo:
      case kEffectMoveBy:
        if (e.kind == kEffectMoveTo) MoveTo(Lerp(s1, t1, ratio), Lerp(s2, t2, ratio));
        else MoveTo(s1 + t1 * ratio, s2 + t2 * ratio);
        if (e.duration > 0) movedTimed = true;
        break;
      case kEffectScale:
        l->scaleX = Lerp(s1, t1, ratio);
        l->scaleY = Lerp(s2, t2, ratio);
        geometry = true;
        break;
      case kEffectRotate:
        l->rotation = Lerp(s1, t1, ratio) * 0.017453292f;
        geometry = true;
        break;
      case kEffectShake:
        l->data.shakeX = ClampShake(Lerp(s1, t1, ratio));
        l->data.shakeY = ClampShake(Lerp(s2, t2, ratio));
        // With both amplitudes at 0 no further offset is drawn, so the picture has to go home here
        // or it would stay at its last offset.
        if (l->data.shakeX == 0 && l->data.shakeY == 0) {
          l->posX = l->data.homeX;
          l->posY = l->data.homeY;
          l->posZ = 0;
          geometry = true;
        }
        break;
      case kEffectBlend: SetBlend(e.value1.i()); break;
      case kEffectScroll:
        l->data.scrollU = Lerp(s1, t1, ratio);
        l->data.scrollV = Lerp(s2, t2, ratio);
        break;
      default: break;
    }
  }
  // Mode 0 overwrites, 1 blends by alpha, 2 adds light, 3 darkens by the source colour and 4 by
  // the destination's own colour. Other modes leave the layer's blending as it was.
  void SetBlend(int32_t mode) {
    static const D3DBLEND kPairs[5][2] = {{D3DBLEND_ONE, D3DBLEND_ZERO},
                                          {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                                          {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                                          {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
                                          {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR}};
    if (mode < 0 || mode > 4) return;
    l->srcBlend = kPairs[mode][0];
    l->destBlend = kPairs[mode][1];
  }
};

// What an effect list does to a sprite layer.
struct SpriteTarget {
  CSpriteLayer* l;
  // Dereferenced without a check by the methods below; UpdateLayerEffectsB returns before building
  // a target when the layer has no sprite.
  ISprite* s() const { return l->sprite; }

  void Capture(FadeTimer& e) {
    switch (e.kind) {
      case kEffectMoveTo:
      case kEffectMoveBy:
        e.start1 = EffectValue::F(s()->position[0]), e.start2 = EffectValue::F(s()->position[1]);
        break;
      case kEffectScale:
        e.start1 = EffectValue::F(s()->scale[0]), e.start2 = EffectValue::F(s()->scale[1]);
        break;
      case kEffectShake:
        e.start1 = EffectValue::F(l->shakeX), e.start2 = EffectValue::F(l->shakeY);
        // Home is where the sprite rests; a shake that changes a running one keeps it, or
        // stopping a shake would leave the sprite at its last offset.
        if (l->shakeX == 0 && l->shakeY == 0) {
          l->homeX = s()->position[0];
          l->homeY = s()->position[1];
        }
        break;
      default: break;
    }
  }
  LayerEntry* Entry() const { return FindEntryOfSprite(l); }
  D3DCOLOR& Color() { return s()->color; }
  void MoveTo(float x, float y) {
    s()->position[0] = l->homeX = x;
    s()->position[1] = l->homeY = y;
  }
  void Apply(FadeTimer& e, float ratio) {
    const float t1 = e.value1.f(), t2 = e.value2.f(), s1 = e.start1.f(), s2 = e.start2.f();
    switch (e.kind) {
      case kEffectMoveTo: MoveTo(Lerp(s1, t1, ratio), Lerp(s2, t2, ratio)); break;
      case kEffectMoveBy: MoveTo(s1 + t1 * ratio, s2 + t2 * ratio); break;
      case kEffectScale: {
        // The captured start already contains the screen scale, so only the target is multiplied:
        // a target of 2 at screen scale 1.5 ends at 3.
        const float scale = static_cast<float>(g_ScreenScale);
        s()->scale[0] = Lerp(s1, t1 * scale, ratio);
        s()->scale[1] = Lerp(s2, t2 * scale, ratio);
        s()->scale[2] = 1.0f;
        break;
      }
      case kEffectShake:
        l->shakeX = ClampShake(Lerp(s1, t1, ratio));
        l->shakeY = ClampShake(Lerp(s2, t2, ratio));
        if (l->shakeX == 0 && l->shakeY == 0) {
          s()->position[0] = l->homeX;
          s()->position[1] = l->homeY;
        }
        break;
      case kEffectBlend: s()->blendMode = e.value1.i(); break;
      case kEffectAnimate:
        // The fired flag keeps the animation from restarting on each update while a timed effect
        // is active; a loop clears the flag so that it plays again.
        if (!(e.flags & kFadeFired)) s()->Play(e.text.c_str(), e.value1.i() != 0 ? 25 : 9, 0);
        e.flags |= kFadeFired;
        break;
      default: break;
    }
  }
};

// What every kind of layer does the same way: alpha, colour, priority and sound.
template <typename Target>
bool ApplyCommon(Target& target, FadeTimer& e, float ratio) {
  // False means the kind is not shared, and RunEffects then hands the effect to the target's own
  // Apply.
  switch (e.kind) {
    case kEffectAlpha: {
      D3DCOLOR& color = target.Color();
      color = (color & 0x00FFFFFFu) | static_cast<uint32_t>(ApplyAlpha(e.start1.i(), e.value1.i(), ratio)) << 24;
      return true;
    }
    case kEffectColor: target.Color() = ApplyColor(e.start1.bits, e.value1.bits, ratio); return true;
    case kEffectPriority:
      if (LayerEntry* entry = target.Entry()) entry->priority = e.value1.i();
      return true;
    case kEffectSound:
      if (!(e.flags & kFadeFired)) PlayEffectSound(e);
      e.flags |= kFadeFired;
      return true;
    default: return false;
  }
}

// Runs the list: 0 remove the layer, 1 go on with shake and filter, 2 a loop restarted the
// list (the update ends at once).
template <typename Target>
int RunEffects(Target& target, std::vector<FadeTimer>& effects, double dt) {
  bool anyActive = false;
  for (FadeTimer& e : effects) {
    const float ratio = e.Step(dt);
    if (!(e.flags & kFadeActive)) continue;
    // The flag is dropped before the value is applied, so this last pass still writes the exact
    // target, and the checks below no longer hold back the effects that follow.
    if (ratio == 1.0f) e.flags &= ~kFadeActive;
    // The start value is taken again as long as the effect stands at ratio 0, so it reflects what
    // earlier effects left behind. The test of started covers an effect finished by skipping or a
    // negative step before it ever began.
    if (e.duration == 0 || ratio == 0 || !e.started) {
      if (e.kind == kEffectAlpha) e.start1 = EffectValue::I(static_cast<int32_t>(target.Color() >> 24));
      else if (e.kind == kEffectColor) e.start1 = EffectValue{target.Color()};
      else target.Capture(e);
    }
    // Acts as soon as the list reaches it, whatever its own duration; only a sequential effect
    // before it can delay it.
    if (e.kind == kEffectRemove) return 0;
    if (e.kind == kEffectLoop) {
      // The whole list is armed again, this entry included, and outside skipping Step(0) rewinds
      // the timed effects so that they capture new start values. Returning instead of going round
      // again here keeps a list of instant effects from looping endlessly within one update.
      for (FadeTimer& f : effects) {
        f.flags = (f.flags | kFadeActive) & ~kFadeFired;
        f.Step(0);
      }
      return 2;
    }
    if (!ApplyCommon(target, e, ratio)) target.Apply(e, ratio);
    if (e.flags & kFadeActive) {
      anyActive = true;
      // Later effects are not even stepped while this one runs. In the update where it reaches
      // ratio 1 it is no longer active, so the next effect begins in that same pass.
      if (e.flags & kFadeSequential) break;
    }
  }
  if (!anyActive) effects.clear();
  return 1;
}

// Shake timer step; true when a new offset is due.
bool ShakeDue(double* timer, double dt, float shakeX, float shakeY) {
  *timer += dt;
  // Decided before the timer is reduced, so a long frame gives one new offset and not several:
  // 0.04 s is due once and leaves about 0.0067 s on the timer.
  const bool due = (shakeX != 0 || shakeY != 0) && *timer >= kShakeStep;
  // After a long stall this avoids a long run of subtractions in the loop below.
  if (*timer > 1.0) *timer = std::fmod(*timer, kShakeStep);
  while (*timer > kShakeStep) *timer -= kShakeStep;
  return due;
}

// Every u (or v) is brought back near 0 once the whole strip has passed one repeat.
void WrapCoordinate(D3DPlaneVertex* v, uint32_t count, float D3DPlaneVertex::*c) {
  // Needs at least one vertex; the caller checks the count.
  float lo = v[0].*c, hi = v[0].*c;
  for (uint32_t i = 1; i < count; ++i) lo = std::min(lo, v[i].*c), hi = std::max(hi, v[i].*c);
  float shift = 0;
  // One whole number is taken off all vertices, which keeps their spacing and, with a repeating
  // texture, the picture: u from 1.2 to 2.2 becomes 0.2 to 1.2. Left to grow, the coordinates
  // would in time be too large for a float to register small steps.
  if (hi < -1) shift = std::trunc(hi);
  else if (lo > 1) shift = std::trunc(lo);
  if (shift != 0)
    for (uint32_t i = 0; i < count; ++i) v[i].*c -= shift;
}

}  // namespace

void FadeTimer::Init(int32_t k, float v1, float v2, double d, int32_t e) {
  *this = FadeTimer{};
  kind = k;
  value1 = EffectValue::F(v1);
  value2 = EffectValue::F(v2);
  ease = e;
  if (d > 0) {
    flags = kFadeActive | kFadeSequential;
    duration = d;
  } else {
    flags = kFadeActive;
    // NaN fails the test above and lands here, where it becomes an instant effect.
    duration = std::isnan(d) ? 0 : -d;
  }
  Step(0);
}

void FadeTimer::InitInt(int32_t k, int32_t v1, int32_t v2, double d, int32_t e) {
  // The integers are stored after Init because passing them through its float parameters would
  // store float bit patterns, which i() would misread.
  Init(k, 0, 0, d, e);
  value1 = EffectValue::I(v1);
  value2 = EffectValue::I(v2);
}

// A step of 0 rewinds a timed effect, and the first positive step only marks the start and returns
// 0, so time from before the effect began is not counted.
float FadeTimer::Step(double dt) {
  if (duration == 0) return 1.0f;
  if (g_Skipping) return 1.0f;
  if (!(dt >= 0)) return 1.0f;  // negative (and NaN) steps finish at once
  if (dt == 0) {
    started = 0;
    return 0.0f;
  }
  if (!started) {
    started = 1;
    elapsed = 0;
    return 0.0f;
  }
  // Capping at the duration lets the comparison below hit equality exactly, which is what ends the
  // effect.
  elapsed = std::min(elapsed + dt, duration);
  if (elapsed == duration) return 1.0f;
  const float t = static_cast<float>(elapsed / duration);
  if (ease == 0) return t;
  // The curve runs from 0 to 1 for any k except 1, and k cannot be 1 because ease is not 0 here.
  // At t = 0.5, ease 1 gives k = 0.5 and a ratio of about 0.33; ease -1 gives k = 2 and about
  // 0.67.
  const float k = ease > 0 ? 1.0f / (static_cast<float>(ease) + 1.0f) : 1.0f - static_cast<float>(ease);
  return 1.0f - (k / (1.0f + t * (k - 1.0f)) - 1.0f) / (k - 1.0f);
}

void MergeEffectList(int mode, std::vector<FadeTimer>& destination, std::vector<FadeTimer>& source) {
  switch (mode) {
    case 0: destination = source; break;
    case 1: destination.insert(destination.begin(), source.begin(), source.end()); break;
    case 2: destination.insert(destination.end(), source.begin(), source.end()); break;
    default: break;
  }
  source.clear();
}

void AttachLayerEffects(int mode, std::vector<FadeTimer>& source, CLayer* layer) {
  MergeEffectList(mode, layer->data.effects, source);
  // The merged list is searched, so a move that was already there counts too. standPos is set here
  // but not taken back.
  for (const FadeTimer& e : layer->data.effects)
    if (e.kind == kEffectMoveTo || e.kind == kEffectMoveBy) layer->standPos = 1;
}

void AttachSpriteEffects(int mode, std::vector<FadeTimer>& source, CSpriteLayer* layer) {
  MergeEffectList(mode, layer->effects, source);
}

int UpdateLayerEffectsA(CLayer* layer, double dt) {
  PlaneTarget target{layer};
  const int run = RunEffects(target, layer->data.effects, dt);
  if (run == 0) return 0;
  if (run == 2) {
    // A restart skips shake, scrolling and the filter for this update, but moves made earlier in
    // the pass must still reach the vertices.
    if (target.geometry) layer->flags |= D3DPLANE_DIRTY_POSITION;
    return 1;
  }
  LayerData& d = layer->data;
  if (ShakeDue(&d.shakeTimer, dt, d.shakeX, d.shakeY)) {
    float dx = 0, dy = 0;
    ShakeOffsets(d.shakeX, d.shakeY, 100.0f, &dx, &dy);
    layer->posX = d.homeX + dx;
    layer->posY = d.homeY + dy;
    layer->posZ = 0;
    target.geometry = true;
  }
  bool scrolled = false;
  D3DPlaneVertex* v = nullptr;
  uint32_t count = 0;
  // The scroll values are speeds in texture widths and heights per second: 0.5 shifts the picture
  // by half its texture each second until another effect changes them.
  if ((d.scrollU != 0 || d.scrollV != 0) && layer->GetVertices(&v, &count) == 0 && count > 0) {
    for (uint32_t i = 0; i < count; ++i) {
      v[i].u += static_cast<float>(d.scrollU * dt);
      v[i].v += static_cast<float>(d.scrollV * dt);
      v[i].color = layer->color;  // the layer is one colour; keep the one effects gave it
    }
    WrapCoordinate(v, count, &D3DPlaneVertex::u);
    WrapCoordinate(v, count, &D3DPlaneVertex::v);
    layer->UpdateVertices();
    scrolled = true;
  }
  // Point filtering keeps the picture sharp while texels and pixels match one to one; scaling,
  // rotating, scrolling or a timed move breaks that match.
  const bool linear = g_ScreenScale != 1.0 || layer->scaleX != 1.0f || layer->scaleY != 1.0f ||
                      layer->rotation != 0 || scrolled || target.movedTimed;
  layer->samplerFilter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  if (target.geometry) layer->flags |= D3DPLANE_DIRTY_POSITION;
  return 1;
}

int UpdateLayerEffectsB(CSpriteLayer* layer, double dt) {
  // Without a sprite the layer is kept and its effects wait, not advanced.
  if (!layer->sprite) return 1;
  SpriteTarget target{layer};
  const int run = RunEffects(target, layer->effects, dt);
  if (run != 1) return run == 0 ? 0 : 1;
  ISprite* s = layer->sprite;
  if (ShakeDue(&layer->shakeTimer, dt, layer->shakeX, layer->shakeY)) {
    float dx = 0, dy = 0;
    ShakeOffsets(layer->shakeX, layer->shakeY, 1.0f, &dx, &dy);
    s->position[0] = layer->homeX + dx;
    s->position[1] = layer->homeY + dy;
  }
  const bool linear = g_ScreenScale != 1.0 || s->scale[0] != 1.0f || s->scale[1] != 1.0f;
  s->textureFilter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  return 1;
}

void _effect(int kind, double p1, double p2, int a, int r, int g, int b, const char* name, double time,
             int ease) {
  // With advanced effects off, or with an infinite or NaN time, the effect becomes instant.
  if (!g_AdvEffectEnable || !std::isfinite(time)) time = 0;
  if (kind == kEffectCommit) {
    const std::string layerName = name && *name ? name : g_LastLayerName;
    // The range is tested before the cast, so NaN and values below 1 give 0, 2.7 gives 2, and 3 or
    // more gives 3, which merges nothing although the queue is still emptied.
    const int mode = p1 >= 1 ? (p1 >= 3 ? 3 : static_cast<int>(p1)) : 0;
    if (LayerEntry* e = FindLayerEntryByPrefix(layerName.c_str())) {
      int keep = 1;
      if (e->plane) {
        AttachLayerEffects(mode, g_PendingEffects, e->plane);
        // The step of 0 applies instant effects before the script goes on, and a remove effect
        // reached in it takes the layer away right here.
        keep = UpdateLayerEffectsA(e->plane, 0);
      } else if (e->sprite) {
        AttachSpriteEffects(mode, g_PendingEffects, e->sprite);
        keep = UpdateLayerEffectsB(e->sprite, 0);
      }
      // The entry found is the one removed, even when its name only begins with layerName.
      if (!keep) EraseLayerEntry(e);
    }
    g_PendingEffects.clear();
    return;
  }
  const bool adv = g_AdvEffectEnable != 0;
  const double s = g_ScreenScale;
  const RECT& vr = g_VisualRect;
  auto f = [](double v) { return EffectValue::F(SaturateToFloat(v)); };
  auto i = [](double v) { return EffectValue::I(SaturateToInt(v)); };
  FadeTimer e;
  e.kind = kind;
  switch (kind) {
    case kEffectPivot:
      if (!adv) p1 = p2 = 0.5;
      // Positions and distances come as fractions of a 1280 x 720 screen: 0.5 at screen scale 1.5
      // is 960 pixels across. With advanced effects off, the parameters are replaced by centred or
      // neutral ones.
      e.value1 = f(p1 * 1280 * s), e.value2 = f(p2 * 720 * s);
      break;
    case kEffectMoveTo:
      if (!adv) p1 = p2 = 0.5;
      e.value1 = f(vr.left + p1 * 1280 * s), e.value2 = f(vr.top + p2 * 720 * s);
      break;
    case kEffectMoveBy:
    case kEffectShake:
      if (!adv) p1 = p2 = 0;
      // A shake amplitude is given in pixels, not as a fraction of the screen, so only the screen
      // scale applies.
      e.value1 = f(p1 * (kind == kEffectShake ? 1 : 1280) * s);
      e.value2 = f(p2 * (kind == kEffectShake ? 1 : 720) * s);
      break;
    case kEffectScale:
      if (!adv) p1 = p2 = 1;
      e.value1 = f(p1), e.value2 = f(p2);
      break;
    case kEffectScroll: e.value1 = f(p1), e.value2 = f(p2); break;
    case kEffectAlpha: e.value1 = i(p1 * 255); break;
    case kEffectRotate: e.value1 = f(p1 * 360); break;
    case kEffectBlend:
    case kEffectPriority: e.value1 = i(p1); break;
    case kEffectAnimate:
      e.value1 = i(p1);
      e.text = name ? name : "";
      break;
    case kEffectSound: {
      // Multiplied in 64 bits because a saturated volume times g_SoundVolume can exceed an int:
      // 8000 at a g_SoundVolume of 50 gives 4000.
      const long long volume = static_cast<long long>(SaturateToInt(p1)) * g_SoundVolume / 100;
      e.value1 = EffectValue::I(static_cast<int32_t>(std::clamp<long long>(volume, INT32_MIN, INT32_MAX)));
      e.text = name ? name : "";
      break;
    }
    case kEffectColor:
      e.value1 = EffectValue{(static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r & 255) << 16) |
                             (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255)};
      break;
    default: break;  // 7, 10, 12 carry no values; unknown kinds do nothing
  }
  // The value 1000 is special for both time and ease: the time becomes 0, and the ease stays at
  // its linear default. A time of -2 runs for 2 seconds without holding back the next effect.
  e.duration = time == 1000 ? 0 : time;
  if (e.duration > 0) e.flags |= kFadeSequential;
  else e.duration = -e.duration;
  if (ease != 1000) e.ease = ease;
  e.flags |= kFadeActive;
  g_PendingEffects.push_back(e);
}

void ResetLayerEffectsForTest() { g_PendingEffects.clear(); }
