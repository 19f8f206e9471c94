// The effect registry on the recording device: handle reuse, registration kinds, masks, the
// group draw order with each group's states, and the device left as it was found.
#include <array>
#include <cstring>

#include "scene3d/Scene3dFixture.h"

namespace {

// An effect that records its updates and, when drawn, its group and the states it sees.
struct Probe : CEffect {
  // The one mask serves as both the update and the draw mask. Constructing a probe registers it
  // under the given kind and deleting it unregisters it, so tests need no separate calls.
  Probe(uint32_t group, std::vector<std::string>* log = nullptr, uint32_t kind = 5, uint32_t mask = 1)
      : CEffect(group, mask, mask, 0.0, kind), log(log) {}
  // Returning false ends the effect. UpdateEffects then deletes it unless kKeepOnEnd is set, so a
  // test must not touch the pointer afterwards.
  bool Update(double dt) override {
    steps.push_back(dt);
    return alive;
  }
  // The states are read back from the device at the moment of drawing, so the log shows both the
  // draw order and what each group set up.
  bool Draw() override {
    if (!log) return true;
    IDirect3DDevice9* d = g_pD3DApp->pDevice;
    DWORD src = 0, dst = 0, cull = 0, zwrite = 0, lighting = 0, colorop = 0;
    d->GetRenderState(D3DRS_SRCBLEND, &src);
    d->GetRenderState(D3DRS_DESTBLEND, &dst);
    d->GetRenderState(D3DRS_CULLMODE, &cull);
    d->GetRenderState(D3DRS_ZWRITEENABLE, &zwrite);
    d->GetRenderState(D3DRS_LIGHTING, &lighting);
    d->GetTextureStageState(0, D3DTSS_COLOROP, &colorop);
    log->push_back(std::to_string(m_group) + ": src " + std::to_string(src) + " dst " + std::to_string(dst) +
                   " cull " + std::to_string(cull) + " zwrite " + std::to_string(zwrite) + " lighting " +
                   std::to_string(lighting) + " colorop " + std::to_string(colorop));
    return true;
  }
  // Borrowed from the test; it must outlive every draw of this probe.
  std::vector<std::string>* log;
  std::vector<double> steps;
  bool alive = true;
};

class EffectRegistry : public Scene3dFixture {};

TEST(HandlePool, ReusesTheHandleFreedLastOrTheLowest) {
  int items[6];
  CHandlePool<int*> pool;
  for (int& i : items) pool.Add(&i);
  // The order of removal matters: Add hands out 1 before 3 because 1 was freed last, and takes the
  // new handle 6 once no freed one is left.
  EXPECT_TRUE(pool.Remove(3, nullptr));
  EXPECT_TRUE(pool.Remove(1, nullptr));
  EXPECT_FALSE(pool.Remove(1, nullptr)) << "a handle is freed once";
  EXPECT_FALSE(pool.Remove(17, nullptr)) << "a handle never issued";
  EXPECT_EQ(pool.Add(&items[0]), 1u);
  EXPECT_EQ(pool.Add(&items[0]), 3u);
  EXPECT_EQ(pool.Add(&items[0]), 6u);

  CHandlePool<int*> lowest;
  for (int& i : items) lowest.Add(&i);
  lowest.Remove(3, nullptr);
  lowest.Remove(1, nullptr);
  EXPECT_EQ(lowest.AddAtLowest(&items[0]), 1u);
  EXPECT_EQ(lowest.AddAtLowest(&items[0]), 3u);
  EXPECT_FALSE(lowest.IsEmpty());
  for (uint32_t h = 0; h < 6; ++h) lowest.Remove(h, nullptr);
  EXPECT_TRUE(lowest.IsEmpty());
}

TEST_F(EffectRegistry, KindFiveAppendsInGroupOneAndReusesElsewhere) {
  std::array<Probe*, 5> e;
  for (auto& p : e) p = new Probe(0);
  delete e[3];
  delete e[1];
  Probe* a = new Probe(0);
  Probe* b = new Probe(0);
  EXPECT_EQ(a->m_handle, 1u);
  EXPECT_EQ(b->m_handle, 3u);
  // Handle 1 is now free, yet group 1 must pass it over and append slot 5. Group 0 is left with 5
  // - 2 + 2 - 1 = 4 effects.
  delete a;
  Probe* g1 = new Probe(1);
  EXPECT_EQ(g1->m_handle, 5u) << "group 1 always takes a new slot";
  EXPECT_EQ(g_EffectGroupCount[0], 4u);
  EXPECT_EQ(g_EffectGroupCount[1], 1u);
  // Changing group frees the effect's handle and registers it again. Both 1 and 5 are free by
  // then, and 5 went last, so the effect gets its own handle back.
  g1->SetGroup(3, 1);
  EXPECT_EQ(g1->m_handle, 5u) << "the handle freed last";
  EXPECT_EQ(g_EffectGroupCount[1], 0u);
  EXPECT_EQ(g_EffectGroupCount[3], 1u);
}

TEST_F(EffectRegistry, FrontInsertionTellsMovedEffectsTheirHandles) {
  Probe* a = new Probe(0, nullptr, 1);
  Probe* b = new Probe(0, nullptr, 1);
  // Kind 2 inserts at slot 0 and shifts a from 0 to 1 and b from 1 to 2. Their m_handle must
  // follow, or deleting a would free the slot that now holds front.
  Probe* front = new Probe(0, nullptr, 2);
  EXPECT_EQ(front->m_handle, 0u);
  EXPECT_EQ(a->m_handle, 1u);
  EXPECT_EQ(b->m_handle, 2u);
  delete a;  // frees its new slot, not the front effect's
  EXPECT_EQ(g_EffectPool.Get(0), front);
  EXPECT_EQ(g_EffectPool.Get(2), b);
}

TEST_F(EffectRegistry, AnUnknownKindHoldsNoHandleAndUnregisteringItTouchesNothing) {
  Probe* other = new Probe(0);
  Probe* odd = new Probe(0, nullptr, 9);
  // The effect counts as registered but is in neither the pool nor the group count, so its
  // destructor must not lower the count or free a slot that belongs to another effect.
  EXPECT_EQ(odd->m_handle, CEffect::kNoHandle);
  EXPECT_TRUE(odd->m_flags & CEffect::kRegistered);
  EXPECT_EQ(g_EffectGroupCount[0], 1u);
  delete odd;
  EXPECT_EQ(g_EffectGroupCount[0], 1u);
  EXPECT_EQ(g_EffectPool.Get(0), other);
  EXPECT_EQ(g_EffectPool.FreeCount(), 0u);
}

TEST_F(EffectRegistry, DeleteEffectFindsEveryRegisteredEffect) {
  std::array<Probe*, 4> e;
  for (auto& p : e) p = new Probe(0);
  delete e[0];
  delete e[1];
  // Two live effects in slots 2 and 3: above "slots minus free handles".
  DeleteEffect(e[3]);
  EXPECT_EQ(g_EffectPool.Get(3), nullptr);
  // This one lives on the stack and kind 0 keeps it out of the pool. DeleteEffect has to look an
  // effect up before deleting it, since deleting a stack object is undefined behaviour.
  Probe stranger(0, nullptr, 0);
  DeleteEffect(&stranger);  // not in the pool: left alone
  DeleteEffect(nullptr);
  EXPECT_EQ(g_EffectGroupCount[0], 1u);
}

TEST_F(EffectRegistry, MaskedEffectsUpdateWithZeroAndEndedOnesAreDeletedOrKept) {
  // Mask 2 shares no bit with the update mask 1, so this effect is still called but its time
  // stands still.
  Probe* masked = new Probe(0, nullptr, 5, 2);
  Probe* live = new Probe(0, nullptr, 5, 1);
  Probe* kept = new Probe(0, nullptr, 5, 1);
  kept->m_flags |= CEffect::kKeepOnEnd;
  SetEffectUpdateMask(1);
  UpdateEffects(0.5);  // the first update of every effect has a step of 0
  UpdateEffects(0.5);
  EXPECT_EQ(masked->steps, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(masked->m_time, 0.0);
  EXPECT_EQ(live->steps, (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(live->m_time, 0.5);
  EXPECT_EQ(g_EffectFrameTime, 0.0);

  // Both effects end in the same update. The live one is deleted, so it is checked through its
  // slot and not its pointer; the kept one stays allocated and is deleted by the test. Only the
  // masked effect still counts in group 0.
  kept->alive = false;
  live->alive = false;
  UpdateEffects(0.5);
  EXPECT_EQ(g_EffectPool.Get(1), nullptr) << "an ended effect is deleted";
  EXPECT_FALSE(kept->m_flags & CEffect::kRegistered) << "a kept effect is only unregistered";
  EXPECT_TRUE(kept->m_flags & CEffect::kStarted);
  EXPECT_EQ(g_EffectGroupCount[0], 1u);
  delete kept;
}

// Every render, stage and sampler state the frame could touch, and the bound objects.
struct DeviceState {
  std::vector<DWORD> values;
  void* texture = nullptr;
  void* indices = nullptr;
  void* stream = nullptr;
  D3DMATRIX world{};
  // Each value starts at 0, so a state the device refuses to report reads the same in both
  // snapshots and cannot cause a false difference.
  static DeviceState Read(IDirect3DDevice9* d) {
    DeviceState s;
    for (uint32_t i = 0; i < D3D_RENDERSTATE_COUNT; ++i) {
      DWORD v = 0;
      d->GetRenderState(i, &v);
      s.values.push_back(v);
    }
    for (DWORD stage = 0; stage < 2; ++stage)
      for (DWORD t = 1; t <= 32; ++t) {
        DWORD v = 0;
        d->GetTextureStageState(stage, t, &v);
        s.values.push_back(v);
      }
    for (DWORD t = 1; t <= 13; ++t) {
      DWORD v = 0;
      d->GetSamplerState(0, t, &v);
      s.values.push_back(v);
    }
    // Direct3D getters add a reference, which is released at once. The pointers are kept only to
    // compare addresses, so the test must hold the objects itself until it has compared.
    IDirect3DBaseTexture9* tex = nullptr;
    d->GetTexture(0, &tex);
    s.texture = tex;
    if (tex) tex->Release();
    IDirect3DIndexBuffer9* ib = nullptr;
    d->GetIndices(&ib);
    s.indices = ib;
    if (ib) ib->Release();
    IDirect3DVertexBuffer9* vb = nullptr;
    UINT offset = 0, stride = 0;
    d->GetStreamSource(0, &vb, &offset, &stride);
    s.stream = vb;
    if (vb) vb->Release();
    d->GetTransform(D3DTS_WORLD, &s.world);
    return s;
  }
};

TEST_F(EffectRegistry, GroupsDrawInTheirOrderUnderTheirStatesAndTheDeviceIsPutBack) {
  IDirect3DDevice9* d = Dev();
  // States unlike anything the frame sets, and objects bound.
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  d->SetRenderState(D3DRS_FOGENABLE, TRUE);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  D3DTexture* bound = Solid(0xFF00FF00u);
  D3D_SetTexture(0, bound);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(64, 0, 0x1C4, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  d->SetStreamSource(0, vb, 0, 32);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  g_pD3DApp->SetTransform(D3DTS_WORLD, &world);
  const DeviceState before = DeviceState::Read(d);

  std::vector<std::string> log;
  // Created in a shuffled order, so the log can match only if groups are drawn in their own order.
  for (uint32_t g : {5u, 2u, 3u, 1u, 0u, 4u}) new Probe(g, &log);
  EXPECT_TRUE(ExecEffects(0.1, 1));
  // The numbers are Direct3D's own enum values: blend 5 and 6 are source alpha and its inverse,
  // cull 3 is counter-clockwise and 1 is none. Blend states carry over between groups, so the draw
  // order also decides how group 5 looks.
  const std::vector<std::string> want = {
      "4: src 5 dst 6 cull 3 zwrite 1 lighting 0 colorop 4",  // lighting off for group 4 alone
      "0: src 5 dst 6 cull 3 zwrite 1 lighting 1 colorop 4",  // the base states
      "1: src 5 dst 6 cull 1 zwrite 0 lighting 1 colorop 4",  // no culling, no z writes
      "3: src 1 dst 4 cull 1 zwrite 0 lighting 0 colorop 4",  // darkened by the source colour
      "2: src 5 dst 2 cull 1 zwrite 0 lighting 0 colorop 5",  // additive, modulate 2x
      "5: src 5 dst 2 cull 1 zwrite 0 lighting 0 colorop 5",  // what group 2 left
  };
  EXPECT_EQ(log, want);
  const DeviceState after = DeviceState::Read(d);
  EXPECT_EQ(after.values, before.values);
  EXPECT_EQ(after.texture, before.texture);
  EXPECT_EQ(after.stream, before.stream);
  EXPECT_EQ(after.indices, before.indices);
  EXPECT_EQ(std::memcmp(&after.world, &before.world, sizeof world), 0);
  vb->Release();
  bound->Release();
}

TEST_F(EffectRegistry, GroupFiveAloneDrawsWithTheBaseBlend) {
  std::vector<std::string> log;
  new Probe(5, &log);
  ExecEffects(0.0, 1);
  // Without group 2 before it, group 5 has destination blend 6 and colour operation 4 in place of
  // 2 and 5. Culling, depth writes and lighting are off in both cases.
  EXPECT_EQ(log, std::vector<std::string>{"5: src 5 dst 6 cull 1 zwrite 0 lighting 0 colorop 4"});
}

TEST_F(EffectRegistry, FrameSwitchesAndMasks) {
  std::vector<std::string> log;
  Probe* p = new Probe(0, &log);
  g_EffectDrawEnabled = 0;
  // This call also gives the effect its starting update, so the later call with a step of 0 has
  // nothing left to start and adds no entry to steps.
  ExecEffects(0.1, 1);
  EXPECT_EQ(p->steps.size(), 1u) << "only the update runs";
  EXPECT_TRUE(log.empty());
  g_EffectDrawEnabled = 1;
  ExecEffects(0.0, 1);
  EXPECT_EQ(p->steps.size(), 1u) << "dt 0 draws without updating";
  EXPECT_EQ(log.size(), 1u);
  ExecEffects(0.0, 2);
  EXPECT_EQ(log.size(), 1u) << "a draw mask sharing no bit draws nothing";
  DrawEffectGroup(0, 1, true);
  EXPECT_EQ(log.back(), "0: src 5 dst 6 cull 3 zwrite 1 lighting 1 colorop 4");
}

TEST_F(EffectRegistry, AnUpdateThatEndsTheLastEffectDrawsNothingAndFreesTheSlots) {
  std::vector<std::string> log;
  Probe* p = new Probe(0, &log);
  // A first frame starts the effect and draws it, which proves that the empty log further down
  // comes from the effect ending and not from a probe that never draws.
  ExecEffects(0.0, 1);
  log.clear();
  p->alive = false;
  gfx::RecordedCalls().clear();
  ExecEffects(0.1, 1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(g_EffectPool.SlotCount(), 0u);
  // With no effect left, the frame stops before it touches a single render state.
  EXPECT_TRUE(Calls("SetRenderState").empty());
}

TEST_F(EffectRegistry, AFreshEffectIsDrawnOnlyWhenItsStartingUpdateSucceeds) {
  std::vector<std::string> log;
  Probe* p = new Probe(0, &log);
  p->alive = false;
  new Probe(0, &log);
  // Even with a step of 0, fresh effects get their starting update. The first probe fails it and
  // is removed before drawing, so only the second one reaches the log.
  ExecEffects(0.0, 1);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(g_EffectGroupCount[0], 1u);
}

}  // namespace
