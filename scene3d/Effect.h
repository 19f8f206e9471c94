// The effect registry: every per-frame 3D effect is a CEffect that registers itself in one
// handle pool, sorted into groups 0-15 that are drawn in a fixed order, each under its own
// device states. The frame functions (ExecEffects and the ones below it) are complete; the
// game's frame step reaches them only through RunEffectFrame (SceneMgr.h), whose switch is
// off, so in the game the particle scene is only pre-warmed.
#pragma once
#include <cstdint>

#include "scene3d/HandlePool.h"

class CEffect {
 public:
  enum : uint32_t { kRegistered = 1, kStarted = 2, kKeepOnEnd = 4 };
  static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
  static constexpr uint32_t kGroupCount = 16;

  // kind 0 leaves the effect unregistered; any other kind registers it at once.
  CEffect(uint32_t group, uint32_t updateMask, uint32_t drawMask, double time, uint32_t kind);
  virtual ~CEffect();
  CEffect(const CEffect&) = delete;
  CEffect& operator=(const CEffect&) = delete;

  // Advances the effect by dt seconds; false when it has ended.
  virtual bool Update(double dt) = 0;
  virtual bool Draw() { return true; }
  virtual int32_t Check(uint32_t) { return 1; }

  // kind 1: the handle freed last, else a new slot; 2: slot 0 (the others move up); 3: always
  // a new slot; 4: group 1 as 2, others as 1; 5: group 1 as 3, others as 1; any other kind
  // holds no handle.
  void Register(uint32_t kind);
  void Unregister();
  void SetGroup(uint32_t group, uint32_t kind);

  uint32_t m_handle = kNoHandle;
  uint32_t m_group;
  uint32_t m_flags = 0;
  uint32_t m_updateMask;
  uint32_t m_drawMask;
  double m_time;
};

extern CHandlePool<CEffect*> g_EffectPool;
extern uint32_t g_EffectGroupCount[CEffect::kGroupCount];
extern uint8_t g_EffectUpdateEnabled, g_EffectDrawEnabled;
extern double g_EffectFrameTime;
extern uint32_t g_EffectCurrentGroup;
extern uint32_t g_EffectUpdateMask, g_EffectDrawMask;

bool UpdateEffect(CEffect* effect);
void DrawEffect(CEffect* effect);
bool UpdateEffects(double dt);
bool DrawEffectGroup(uint32_t group, uint32_t drawMask, bool applyStates);
// The whole effect frame: update by dt (none when 0), then the groups 4, 0, 1, 3, 2, 5 under
// their states; every device state it changes is put back.
bool ExecEffects(double dt, uint32_t drawMask);
void ShutdownEffects();
// Deletes the effect when the pool holds it; anything else is left alone.
void DeleteEffect(CEffect* effect);
bool BeginEffectFrame();
bool EndEffectFrame();
void SetEffectUpdateMask(uint32_t mask);
uint32_t GetEffectUpdateMask();
