/*
 * Keeps effects in a handle pool, advances them by the frame time and draws them group by group
 * under saved device states. An effect joins the pool through Register and leaves it on
 * destruction, while a count per group lets empty groups be skipped. ExecEffects is the main path:
 * it opens the frame context, updates, sets the base states, then draws the groups in a fixed
 * order. The current group, the masks and the frame time are globals that UpdateEffect and
 * DrawEffect consult, so they must be set before the slots are walked.
 */
#include "scene3d/Effect.h"

#include <iterator>

#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DUtil.h"
#include "scene3d/D3DXInfo.h"

CHandlePool<CEffect*> g_EffectPool;
// GroupHasEffects relies on these counts, so each counted registration must be matched by one
// removal under the same group.
uint32_t g_EffectGroupCount[CEffect::kGroupCount] = {};
uint8_t g_EffectUpdateEnabled = 1, g_EffectDrawEnabled = 1;
// Nonzero only while UpdateEffects runs, so an update started from the draw pass does not advance
// time.
double g_EffectFrameTime = 0.0;
uint32_t g_EffectCurrentGroup = CEffect::kGroupCount;
uint32_t g_EffectUpdateMask = 0xFFFFFFFFu, g_EffectDrawMask = 0xFFFFFFFFu;

namespace {
void CountGroup(uint32_t group, int delta) {
  if (group < CEffect::kGroupCount) g_EffectGroupCount[group] += delta;
}
IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }
}  // namespace

CEffect::CEffect(uint32_t group, uint32_t updateMask, uint32_t drawMask, double time, uint32_t kind)
    : m_group(group), m_updateMask(updateMask), m_drawMask(drawMask), m_time(time) {
  // Kind 0 leaves the effect outside the pool; it is then neither updated nor drawn by the slot
  // loops.
  if (kind != 0) Register(kind);
}

CEffect::~CEffect() { Unregister(); }

void CEffect::Register(uint32_t kind) {
  // A second registration would put the effect in two slots and count it twice.
  if (m_flags & kRegistered) return;
  m_flags |= kRegistered;
  // Kinds 4 and 5 choose by group: group 1 is placed at the front for 4 and at the end for 5, and
  // other groups use kind 1. The place matters because slots are drawn in ascending order.
  if (kind == 4) kind = m_group == 1 ? 2 : 1;
  if (kind == 5) kind = m_group == 1 ? 3 : 1;
  switch (kind) {
    case 1: m_handle = g_EffectPool.Add(this); break;
    // The callback writes the handle the pool reports back into the effect, so that m_handle still
    // names the right slot when Unregister looks it up.
    case 2: m_handle = g_EffectPool.InsertFront(this, [](CEffect* e, uint32_t h) { e->m_handle = h; }); break;
    case 3: m_handle = g_EffectPool.Append(this); break;
    default: m_handle = kNoHandle; break;
  }
  if (m_handle != kNoHandle) CountGroup(m_group, 1);
}

void CEffect::Unregister() {
  if (!(m_flags & kRegistered)) return;
  m_flags &= ~kRegistered;
  // Registered without a handle (an unknown kind): the pool and the counts never saw it.
  if (m_handle == kNoHandle) return;
  // The slot is checked to hold this very effect before it is removed, and the count drops only
  // when the removal succeeds.
  if (g_EffectPool.Get(m_handle) == this && g_EffectPool.Remove(m_handle, nullptr)) CountGroup(m_group, -1);
}

void CEffect::SetGroup(uint32_t group, uint32_t kind) {
  if (!(m_flags & kRegistered)) {
    m_group = group;
    return;
  }
  // The order is essential: Unregister lowers the count of the old m_group and Register raises
  // that of the new one. Changing the group first would lower the wrong count.
  Unregister();
  m_group = group;
  Register(kind);
}

// A false result means the effect has ended and may already be deleted, so the caller must not
// touch it again.
bool UpdateEffect(CEffect* e) {
  if (!e) return false;
  double step = g_EffectFrameTime;
  // The first update gets a step of 0, so an effect begins at its initial time however long the
  // frame was. An effect masked out is still updated, but its time stands still.
  if (!(e->m_flags & CEffect::kStarted) || !(e->m_updateMask & g_EffectUpdateMask)) step = 0.0;
  e->m_time += step;
  if (e->Update(step)) {
    e->m_flags |= CEffect::kStarted;
    return true;
  }
  // Such an effect only leaves the pool; the object survives and whoever holds it must delete it.
  if (e->m_flags & CEffect::kKeepOnEnd) {
    e->Unregister();
    e->m_flags |= CEffect::kStarted;
  } else {
    delete e;
  }
  return false;
}

void DrawEffect(CEffect* e) {
  if (!e || !(e->m_drawMask & g_EffectDrawMask) || e->m_group != g_EffectCurrentGroup) return;
  // An effect created after the update pass gets its first update here, before it is drawn. If
  // that update ends it, drawing is skipped because the object may be gone.
  if (!(e->m_flags & CEffect::kStarted) && !UpdateEffect(e)) return;
  e->Draw();
}

bool UpdateEffects(double dt) {
  g_EffectFrameTime = dt;
  // Read once, so slots added past this count during the loop wait for the next pass. Each slot is
  // fetched afresh because an update can delete effects.
  const uint32_t n = g_EffectPool.SlotCount();
  for (uint32_t h = 0; h < n; ++h)
    if (CEffect* e = g_EffectPool.Get(h)) UpdateEffect(e);
  g_EffectFrameTime = 0.0;
  return true;
}

namespace {
void DrawSlots() {
  const uint32_t n = g_EffectPool.SlotCount();
  for (uint32_t h = 0; h < n; ++h)
    if (CEffect* e = g_EffectPool.Get(h)) DrawEffect(e);
}

void DrawGroupInFrame(uint32_t group) {
  g_EffectCurrentGroup = group;
  DrawSlots();
}

bool GroupHasEffects(uint32_t group) {
  return group < CEffect::kGroupCount && g_EffectGroupCount[group] != 0;
}

// The lighting-type states the late groups draw without.
struct NoLighting {
  NoLighting() {
    specular.Set(D3DRS_SPECULARENABLE, FALSE);
    fog.Set(D3DRS_FOGENABLE, FALSE);
    lighting.Set(D3DRS_LIGHTING, FALSE);
  }
  // Declaration order: lighting is put back first.
  CRenderStateSaver specular, fog, lighting;
};
}  // namespace

// Draws one group on its own, with its own Begin and End. With applyStates false the caller's
// device states are used as they are. The mask stays in g_EffectDrawMask afterwards.
bool DrawEffectGroup(uint32_t group, uint32_t mask, bool applyStates) {
  if (!GroupHasEffects(group) || g_EffectPool.IsEmpty()) return true;
  g_D3DXInfo.Begin();
  D3DXMATRIX world;
  const bool haveWorld = g_pD3DApp && SUCCEEDED(g_pD3DApp->GetTransform(D3DTS_WORLD, &world));
  g_EffectCurrentGroup = group;
  g_EffectDrawMask = mask;
  {
    CRenderStateSaver rs[6];
    CTextureStageStateSaver tss;
    if (applyStates) {
      if (group == 0) {
        // With a reference of 8 and GREATEREQUAL, a pixel of alpha 7 is dropped and one of alpha 8
        // is drawn.
        rs[0].Set(D3DRS_ALPHAREF, 8);
        rs[1].Set(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        rs[2].Set(D3DRS_ALPHATESTENABLE, TRUE);
        rs[3].Set(D3DRS_ALPHABLENDENABLE, TRUE);
        rs[4].Set(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rs[5].Set(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      } else if (group == 2) {
        tss.Set(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
      } else if (group == 4) {
        rs[0].Set(D3DRS_SPECULARENABLE, FALSE);
        rs[1].Set(D3DRS_FOGENABLE, FALSE);
        rs[2].Set(D3DRS_LIGHTING, FALSE);
      }
    }
    DrawSlots();
  }
  if (haveWorld) g_pD3DApp->SetTransform(D3DTS_WORLD, &world);
  g_D3DXInfo.End();
  return true;
}

bool ExecEffects(double dt, uint32_t mask) {
  if (g_EffectPool.IsEmpty()) return true;
  // A dt of 0 skips the update but still draws, so a paused scene keeps its effects on screen.
  if (g_EffectUpdateEnabled && dt != 0.0) {
    // Begin comes before the update so that effects already read this frame's camera and viewport.
    g_D3DXInfo.Begin();
    UpdateEffects(dt);
    if (!g_EffectDrawEnabled) {
      g_D3DXInfo.End();
      return true;
    }
  } else {
    if (!g_EffectDrawEnabled) return true;
    g_D3DXInfo.Begin();
  }
  // The update may have ended the last effect; leaving here avoids saving and setting all the
  // states below for nothing.
  if (g_EffectPool.IsEmpty()) {
    g_EffectPool.Clear();
    g_D3DXInfo.End();
    return true;
  }
  IDirect3DDevice9* d = Device();
  // Effects may set the world transform (the batch managers draw in world space = identity).
  D3DXMATRIX world;
  const bool haveWorld = g_pD3DApp && SUCCEEDED(g_pD3DApp->GetTransform(D3DTS_WORLD, &world));
  {
    CTextureSaver texture;
    CIndicesSaver indices;
    CStreamSourceSaver stream;
    texture.Set(0, nullptr);
    indices.Set(nullptr);
    stream.Set(0, nullptr, 0, 0);

    struct SamplerRow {
      D3DSAMPLERSTATETYPE type;
      DWORD value;
    };
    static constexpr SamplerRow kSampler[] = {{D3DSAMP_BORDERCOLOR, 0},
                                              {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
                                              {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
                                              {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP}};
    CSamplerStateSaver samplers[std::size(kSampler)];
    for (size_t i = 0; i < std::size(kSampler); ++i) samplers[i].Set(0, kSampler[i].type, kSampler[i].value);

    struct StageRow {
      DWORD stage;
      D3DTEXTURESTAGESTATETYPE type;
      DWORD value;
    };
    static constexpr StageRow kStage[] = {{0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
                                          {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                                          {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
                                          {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
                                          {0, D3DTSS_COLOROP, D3DTOP_MODULATE},
                                          {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
                                          {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
                                          {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
                                          {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};
    // One saver per table row, sized from the table, so a row added to kStage gets its own saver.
    CTextureStageStateSaver stages[std::size(kStage)];
    for (size_t i = 0; i < std::size(kStage); ++i)
      stages[i].Set(kStage[i].stage, kStage[i].type, kStage[i].value);

    struct RenderRow {
      D3DRENDERSTATETYPE state;
      DWORD value;
    };
    static constexpr RenderRow kRender[] = {{D3DRS_CULLMODE, D3DCULL_CCW},
                                            {D3DRS_FILLMODE, D3DFILL_SOLID},
                                            {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
                                            {D3DRS_DITHERENABLE, FALSE},
                                            {D3DRS_CLIPPING, TRUE},
                                            {D3DRS_COLORVERTEX, TRUE},
                                            {D3DRS_ZENABLE, TRUE},
                                            {D3DRS_ZWRITEENABLE, TRUE},
                                            {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                                            {D3DRS_ALPHATESTENABLE, FALSE},
                                            {D3DRS_ALPHAREF, 0},
                                            {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
                                            {D3DRS_BLENDOP, D3DBLENDOP_ADD},
                                            {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
                                            {D3DRS_ALPHABLENDENABLE, TRUE},
                                            {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                            {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}};
    CRenderStateSaver renders[std::size(kRender)];
    for (size_t i = 0; i < std::size(kRender); ++i) renders[i].Set(kRender[i].state, kRender[i].value);

    // Done before any group draws, so a target that already exists and was not yet copied this
    // frame receives the scene without the groups below.
    g_D3DXInfo.CopyTarget();
    g_EffectDrawMask = mask;

    if (GroupHasEffects(4)) {
      // Scoped to this block so that specular, fog and lighting are back for groups 0 and 1.
      NoLighting group4;
      DrawGroupInFrame(4);
    }
    if (GroupHasEffects(0)) DrawGroupInFrame(0);
    // The base savers hold these states' old values: plain sets are put back with them.
    if (d) {
      d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      // From here on, effects are still tested against the depth buffer but no longer write to it,
      // so they do not hide one another.
      d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    }
    if (GroupHasEffects(1)) DrawGroupInFrame(1);
    // Lives to the end of the enclosing block, so it covers groups 3, 2 and 5.
    NoLighting late;
    if (GroupHasEffects(3)) {
      if (d) {
        // Darkens the picture: the result is destination * (1 - source), so a source of 0.25 over
        // 0.8 leaves 0.6.
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
      }
      DrawGroupInFrame(3);
    }
    if (GroupHasEffects(2)) {
      if (d) {
        // Brightens the picture: texture times diffuse is doubled, scaled by alpha and added.
        // Texture 0.5 and diffuse 0.5 give 0.5; at alpha 0.5 over 0.4 the result is 0.65.
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      }
      DrawGroupInFrame(2);
    }
    // Sets no states of its own, so its blending is whatever the last group drawn before it left
    // in place.
    if (GroupHasEffects(5)) DrawGroupInFrame(5);
    g_D3DXInfo.End();
  }
  if (haveWorld) g_pD3DApp->SetTransform(D3DTS_WORLD, &world);
  return true;
}

void ShutdownEffects() {
  g_EffectUpdateEnabled = 1;
  g_EffectDrawEnabled = 1;
  const uint32_t n = g_EffectPool.SlotCount();
  // Each destructor unregisters its effect and empties the slot. Effects that have left the pool
  // are not reached here and stay with their holder.
  for (uint32_t h = 0; h < n; ++h)
    if (CEffect* e = g_EffectPool.Get(h)) delete e;
  g_EffectPool.Clear();
  // Comes after the deletions, so that effects being destroyed can still give back their
  // references to a live target.
  g_D3DXInfo.ReleaseTarget();
}

// A pointer the pool does not hold is ignored, so an effect that was never registered, or has
// since left the pool, is not deleted here.
void DeleteEffect(CEffect* e) {
  // Every slot is looked at: a live effect can sit above the count of live effects.
  if (e && g_EffectPool.Contains(e)) delete e;
}

bool BeginEffectFrame() {
  g_D3DXInfo.Begin();
  return true;
}
bool EndEffectFrame() {
  g_D3DXInfo.End();
  return true;
}
void SetEffectUpdateMask(uint32_t mask) { g_EffectUpdateMask = mask; }
uint32_t GetEffectUpdateMask() { return g_EffectUpdateMask; }
