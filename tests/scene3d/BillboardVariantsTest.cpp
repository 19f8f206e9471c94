// Billboard variants on the recording device: emitters crossing their intervals, what emitted
// children and clones take from their prototype, the primitive's vertex layout and its corners
// in the world, screen billboards in pixels, triangles projected corner by corner, and all of
// them batched beside plain billboards.
#include <array>
#include <cmath>
#include <cstddef>
#include <typeinfo>

#include "scene3d/BillboardVariants.h"
#include "scene3d/Geometry.h"
#include "scene3d/Scene3dFixture.h"
#include "scene3d/VertexMgr.h"

namespace {

// Helpers shared by the tests below. Managers are looked up by id in g_VertexMgrs, so tests use an
// id of their own where they count what gets registered.
class Variants : public Scene3dFixture {
 protected:
  static BillboardDesc Desc(float x, float y, float z, float w = 1, float h = 1) {
    return BillboardDesc{x, y, z, w, h, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 1, 1};
  }
  // The billboards registered with the manager of the id.
  static std::vector<CBillboard*> Registered(uint32_t id) {
    std::vector<CBillboard*> out;
    // The entry is null while no manager exists for the id, which gives an empty list. Free slots
    // in the pool also read as null and are skipped.
    if (CVertexMgr* m = g_VertexMgrs[id])
      for (uint32_t h = 0; h < m->m_pool.SlotCount(); ++h)
        if (CBillboard* b = m->m_pool.Get(h)) out.push_back(b);
    return out;
  }
  // Steps an emitter as its manager would: the age first, then the update.
  template <class E>
  static std::vector<size_t> EmitsPerStep(E& e, uint32_t id, const std::vector<double>& steps) {
    std::vector<size_t> out;
    for (double dt : steps) {
      // The count before the step is subtracted, so children left from earlier steps or cases do
      // not matter. The managers are not updated here, so no child can end between the two counts.
      const size_t before = Registered(id).size();
      e.m_age += dt;
      EXPECT_TRUE(e.Update(dt));
      out.push_back(Registered(id).size() - before);
    }
    return out;
  }
  // The corner index and the case name go into the message because the callers loop over both.
  void ExpectCorner(const PrimitiveVertex& v, const D3DXVECTOR3& want, const char* what, int i) {
    EXPECT_NEAR(v.x, want.x, 1e-5) << what << " corner " << i;
    EXPECT_NEAR(v.y, want.y, 1e-5) << what << " corner " << i;
    EXPECT_NEAR(v.z, want.z, 1e-5) << what << " corner " << i;
  }
};

// ---- emitters ----

TEST_F(Variants, EmittersEmitOnceInEveryStepThatCrossesAMark) {
  struct Case {
    const char* what;
    double interval;
    std::vector<double> steps;
    std::vector<size_t> emits;
  };
  // With marks every 0.25, steps of 0.1 reach the ages 0.1, 0.2, 0.3, 0.4 and 0.5, so the third
  // step crosses 0.25 and the fifth lands on 0.5. A step over several marks still emits once, and
  // a step of no time does not emit again for a mark already passed.
  const Case cases[] = {
      {"steps of 0.1 over marks of 0.25", 0.25, {0.1, 0.1, 0.1, 0.1, 0.1}, {0, 0, 1, 0, 1}},
      {"one long step over two marks", 0.25, {0.1, 0.6}, {0, 1}},
      {"one step over ten marks", 0.1, {1.05}, {1}},
      {"landing exactly on the marks", 0.5, {0.25, 0.25, 0.25, 0.25}, {0, 1, 0, 1}},
      {"a step of no time", 0.25, {0.3, 0.0, 0.0}, {1, 0, 0}},
      {"interval 0 never emits", 0.0, {0.5, 10.0}, {0, 0}},
  };
  for (const Case& c : cases) {
    const BillboardDesc d = Desc(0, 0, 10);
    // The life of 100 is longer than the steps of any case, so the emitter never ends here. The
    // two kinds of emitter use separate managers, so their children are counted apart.
    CBillboardEmitter e(&d, 100.0, 6, c.interval, 1.0);
    EXPECT_EQ(EmitsPerStep(e, 6, c.steps), c.emits) << c.what;
    CPrimitiveEmitter p(&d, 100.0, 7, false, nullptr, false, c.interval, 1.0);
    EXPECT_EQ(EmitsPerStep(p, 7, c.steps), c.emits) << c.what << " (primitive)";
  }
}

TEST_F(Variants, BadTimingIsLoggedAndNeverEmits) {
  struct Case {
    double interval, childLife;
    const char* line;
  };
  const Case cases[] = {
      {0.0, 1.0, "CBillboardEmitter: emit interval 0, the emitter will not emit"},
      {-0.5, 1.0, "CBillboardEmitter: emit interval -0.5 cannot be kept, the emitter will not emit"},
      {NAN, 1.0, "CBillboardEmitter: emit interval nan cannot be kept, the emitter will not emit"},
      {INFINITY, 1.0, "CBillboardEmitter: emit interval inf cannot be kept, the emitter will not emit"},
      {0.25, 0.0, "CBillboardEmitter: child life 0, children end before they are drawn"},
  };
  for (const Case& c : cases) {
    // Lines logged for an earlier case must not satisfy this one.
    Debug().clear();
    const BillboardDesc d = Desc(0, 0, 10);
    CBillboardEmitter e(&d, 100.0, 2, c.interval, c.childLife);
    EXPECT_TRUE(Logged(c.line)) << c.line;
    // The negated comparison is true for NaN as well as for zero and negative values; infinity
    // needs its own test. The row with a child life of 0 has a good interval and skips this block.
    if (!(c.interval > 0) || std::isinf(c.interval)) {
      // The constructor stores 0 for an interval it cannot keep, which is the value that means no
      // emission.
      EXPECT_EQ(e.m_emit.interval, 0.0) << c.line;
      EXPECT_EQ(EmitsPerStep(e, 2, {0.5, 3.0, 50.0}), (std::vector<size_t>{0, 0, 0})) << c.line;
    }
  }
  // A bad interval written into the field directly does not emit either.
  const BillboardDesc d = Desc(0, 0, 10);
  CBillboardEmitter e(&d, 100.0, 3, 0.25, 1.0);
  // This goes round the constructor's check, so Update has to cope with a negative interval by
  // itself.
  e.m_emit.interval = -0.25;
  EXPECT_EQ(EmitsPerStep(e, 3, {0.3, 0.3}), (std::vector<size_t>{0, 0}));
}

TEST_F(Variants, AnEmitterAtItsEndStopsWithoutEmitting) {
  const BillboardDesc d = Desc(0, 0, 10);
  CBillboardEmitter e(&d, 0.5, 4, 0.25, 1.0);
  // The step from 0 to 0.6 crosses the marks 0.25 and 0.5, yet the age is past the life of 0.5.
  // The end of the life is tested first and wins.
  e.m_age = 0.6;
  EXPECT_FALSE(e.Update(0.6));
  EXPECT_TRUE(Registered(4).empty());
}

TEST_F(Variants, BillboardChildrenStayWhereTheyWereEmitted) {
  BillboardDesc d = Desc(1, 2, 3);
  CBillboardEmitter e(&d, 10.0, 5, 0.5, 2.0);
  D3DTexture* t = Solid(0xFFFFFFFFu);
  e.SetTexture(t);
  // These flags are set on the emitter to show that the child does not inherit kOwned.
  e.m_flags |= CBillboard::kOwned | CBillboard::kStarted;
  e.m_position.curve = &CurveMoveTo;
  e.m_position.ease = &CurveLinear;
  e.m_position.from[0] = 11;  // x from 1 to 11 over the life
  // Three billboards in the manager, the first and then the second taken out again: the child
  // gets the lowest free handle 0, not the handle 1 freed last.
  CBillboard* first = AttachToVertexMgr(new CBillboard(&d, 5, 5), false);
  CBillboard* second = AttachToVertexMgr(new CBillboard(&d, 5, 5), false);
  AttachToVertexMgr(new CBillboard(&d, 5, 5), false);
  DetachFromVertexMgr(first);
  DetachFromVertexMgr(second);

  e.m_age = 5.0;
  // The step runs from 4.4 to 5.0, so it crosses a mark of 0.5. Age 5 of 10 puts the emitter at x
  // = 1 + (11 - 1) * 0.5 = 6.
  ASSERT_TRUE(e.Update(0.6));
  ASSERT_FLOAT_EQ(e.m_cur.x, 6.0f);
  CBillboard* c = g_VertexMgrs[5]->m_pool.Get(0);
  ASSERT_NE(c, nullptr) << "the lowest free handle";
  EXPECT_EQ(g_VertexMgrs[5]->m_pool.Get(1), nullptr);
  // typeid on a dereferenced pointer to a polymorphic class gives the type of the object itself,
  // so a copied emitter would fail here.
  EXPECT_EQ(typeid(*c), typeid(CBillboard)) << "children do not emit";
  EXPECT_EQ(c->m_life, 2.0);
  EXPECT_EQ(e.m_life, 10.0) << "the emitter keeps its own life";
  EXPECT_EQ(c->m_age, 0.0);
  EXPECT_FLOAT_EQ(c->m_cur.x, 6.0f);
  // The child takes the emitter's current position and no position curve. With the curve kept, its
  // own updates would move it away from x = 6.
  EXPECT_EQ(c->m_position.curve, &CurveNone);
  EXPECT_EQ(c->m_flags & CBillboard::kOwned, 0u) << "the manager deletes it";
  EXPECT_TRUE(c->m_flags & CBillboard::kRegistered);
  EXPECT_EQ(c->m_texture, t);
  // The references are the test's, the emitter's and the child's.
  EXPECT_EQ(t->refCount, 3u);
  // Later updates of the child keep it there.
  c->m_age = 1.0;
  EXPECT_TRUE(c->Update(0.1));
  EXPECT_FLOAT_EQ(c->m_cur.x, 6.0f);
  // It ends after its own life, with the emitter still there (the manager's first update
  // only starts it).
  UpdateEffects(0);
  // The child's age goes from 1.0 to 2.5, past its life of 2. The third billboard attached above
  // has a life of 5 and stays, so the manager is still there to be asked for handle 0.
  UpdateEffects(1.5);
  EXPECT_EQ(g_VertexMgrs[5]->m_pool.Get(0), nullptr);
  // Ending the child gives back its texture reference, which leaves the test's and the emitter's.
  EXPECT_EQ(t->refCount, 2u);
  t->Release();
}

TEST_F(Variants, PrimitiveChildrenReplayTheEmittersMotion) {
  const BillboardDesc d = Desc(1, 2, 3);
  const D3DXVECTOR3 axis(1, 0, 0);
  CPrimitiveEmitter e(&d, 10.0, 8, true, &axis, true, 0.5, 2.0);
  e.m_position.curve = &CurveMoveTo;
  e.m_position.from[0] = 9;
  e.m_age = 0.6;
  // The age 0.6 is just past the single mark at 0.5, so exactly one child is expected.
  ASSERT_TRUE(e.Update(0.6));
  const std::vector<CBillboard*> children = Registered(8);
  ASSERT_EQ(children.size(), 1u);
  const CBillboard* c = children[0];
  ASSERT_EQ(typeid(*c), typeid(CPrimitive)) << "children do not emit";
  // The typeid assertion above makes this downcast valid.
  const auto* p = static_cast<const CPrimitive*>(c);
  EXPECT_EQ(p->m_position.curve, &CurveMoveTo);
  EXPECT_EQ(p->m_position.from[0], 9.0f);
  // Unlike a billboard child, a primitive child keeps the emitter's base and curve and starts at
  // age 0, so it runs through the motion from the beginning.
  EXPECT_EQ(p->m_base.x, 1.0f);
  EXPECT_EQ(p->m_age, 0.0);
  EXPECT_EQ(p->m_life, 2.0);
  EXPECT_EQ(p->m_axis, axis);
  EXPECT_TRUE(p->m_normalMode);
  EXPECT_TRUE(p->m_faceCamera);
  EXPECT_EQ(p->GetFVF(), 0x1C2u);
}

TEST_F(Variants, EmittersInTheirManagerEmitWhileItUpdates) {
  LookDownZ();
  const BillboardDesc d = Desc(0, 0, 10);
  // The emitter is allocated and not deleted here, because the manager it is attached to takes it
  // over and deletes it at its end.
  auto* e = new CBillboardEmitter(&d, 1.0, 9, 0.25, 0.6);
  AttachToVertexMgr(e, false);
  size_t most = 0;
  // Twelve updates are enough: the first adds no age and the other eleven make 1.375 s, past the
  // 0.75 + 0.6 = 1.35 s at which the last child is due to end.
  for (int i = 0; i < 12 && g_VertexMgrs[9]; ++i) {
    UpdateEffects(0.125);
    // The update itself can remove the manager when its last billboard ends, so the entry is
    // checked again before it is used.
    if (g_VertexMgrs[9]) most = std::max(most, Registered(9).size());
  }
  // The first update only starts the emitter; it emits at the marks 0.25, 0.5 and 0.75 and ends
  // at 1.0 before the mark there counts. Each child lives 0.6 s, so the first ends as the third
  // comes: the emitter and two children at most.
  EXPECT_EQ(most, 3u);
  EXPECT_EQ(g_VertexMgrs[9], nullptr) << "emitter and children all ended";
}

// ---- clones ----

TEST_F(Variants, ClonesArePlainUnregisteredCopiesWithTheirOwnTexture) {
  ASSERT_TRUE(sys::MakeDirs(dir / "bin/bmp/effect"));
  // The file is put where the effect texture "spark" is looked up. No file is written for
  // "missing", so that lookup finds nothing.
  WritePng("bin/bmp/effect/spark.png", 2, 2, [](UINT, UINT) { return 0xFFFFFFFFu; });
  struct Case {
    const char* what;
    const char* name;
    bool sameTexture, anyTexture;
  };
  const Case cases[] = {
      {"no name: the prototype's texture", nullptr, true, true},
      {"a name: that texture", "spark", false, true},
      {"a missing name: none", "missing", false, false},
  };
  const BillboardDesc d = Desc(1, 2, 3);
  // The prototype is a triangle, so the test also shows that the clone is a plain CBillboard
  // whatever the type of its prototype.
  CTriangle proto(&d, 3.0, 4, false, nullptr);
  D3DTexture* t = Solid(0xFFFFFFFFu);
  proto.SetTexture(t);
  // All three flags are set so that the clone can be seen to drop kRegistered and keep the other
  // two. A clone that claimed to be registered would be in no manager's pool.
  proto.m_flags = CBillboard::kRegistered | CBillboard::kStarted | CBillboard::kOwned;
  proto.m_handle = 7;
  proto.m_age = 2.5;
  proto.SetColor(0x80402010u);
  proto.m_position.curve = &CurveAccelerate;
  for (const Case& c : cases) {
    // The age comes from the argument, 0.5, not from the prototype's 2.5, while the life of 3.0 is
    // copied.
    CBillboard* b = CloneBillboard(&proto, 0.5, c.name);
    ASSERT_NE(b, nullptr) << c.what;
    EXPECT_EQ(typeid(*b), typeid(CBillboard)) << c.what;
    EXPECT_EQ(b->m_flags, (uint32_t)(CBillboard::kStarted | CBillboard::kOwned)) << c.what;
    EXPECT_EQ(b->m_age, 0.5) << c.what;
    EXPECT_EQ(b->m_life, 3.0) << c.what;
    EXPECT_EQ(b->m_managerId, 4u) << c.what;
    EXPECT_EQ(b->m_cur.color, 0x80402010u) << c.what;
    EXPECT_EQ(b->m_position.curve, &CurveAccelerate) << c.what;
    EXPECT_EQ(b->m_texture == t, c.sameTexture) << c.what;
    EXPECT_EQ(b->m_texture != nullptr, c.anyTexture) << c.what;
    // The test and the prototype hold two references. The clone adds a third only when it shares
    // the texture; with a name given it holds the named texture or none.
    EXPECT_EQ(t->refCount, c.sameTexture ? 3u : 2u) << c.what;
    // The clone is in no manager, so the caller deletes it, and the count must fall back to two.
    delete b;
    EXPECT_EQ(t->refCount, 2u) << c.what;
  }
  // A null prototype gives a null clone, for both functions.
  EXPECT_EQ(CloneBillboard(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ClonePrimitive(nullptr, 0, nullptr), nullptr);
  t->Release();
}

TEST_F(Variants, PrimitiveClonesCopyTheirOwnFields) {
  const BillboardDesc d = Desc(1, 2, 3);
  // The axis has length 2 on purpose: the clone must have it as given, not normalised.
  const D3DXVECTOR3 axis(0, 0, 2);
  CPrimitiveEmitter proto(&d, 3.0, 4, true, &axis, true, 0.25, 1.0);
  proto.m_flags = CBillboard::kRegistered;
  CPrimitive* p = ClonePrimitive(&proto, 1.5, nullptr);
  ASSERT_NE(p, nullptr);
  // Cloning a primitive emitter gives a primitive that does not emit, as with the emitted
  // children.
  EXPECT_EQ(typeid(*p), typeid(CPrimitive));
  EXPECT_EQ(p->m_axis, axis);
  EXPECT_TRUE(p->m_normalMode);
  EXPECT_TRUE(p->m_faceCamera);
  // kRegistered was the only flag set on the prototype, so nothing remains.
  EXPECT_EQ(p->m_flags, 0u);
  EXPECT_EQ(p->m_age, 1.5);
  delete p;
}

// ---- primitives ----

TEST(PrimitiveVertexLayout, PositionDiffuseSpecularOneTexturePair) {
  EXPECT_EQ(CPrimitive::kFvf, 0x1C2u);
  EXPECT_EQ(CPrimitive::kFvf & D3DFVF_POSITION_MASK, (uint32_t)D3DFVF_XYZ) << "untransformed";
  EXPECT_EQ(CPrimitive::kFvf & D3DFVF_NORMAL, 0u) << "no normal";
  // The device steps through the vertices by the size that the format implies, so the struct must
  // match it: 12 bytes of position, 4 + 4 of colours and 8 of texture coordinates make 28.
  EXPECT_EQ(GfxFvfVertexSize(CPrimitive::kFvf), sizeof(PrimitiveVertex));
  EXPECT_EQ(sizeof(PrimitiveVertex), 28u);
  EXPECT_EQ(offsetof(PrimitiveVertex, x), 0u);
  EXPECT_EQ(offsetof(PrimitiveVertex, z), 8u);
  EXPECT_EQ(offsetof(PrimitiveVertex, diffuse), 12u);
  EXPECT_EQ(offsetof(PrimitiveVertex, specular), 16u);
  EXPECT_EQ(offsetof(PrimitiveVertex, u), 20u);
  EXPECT_EQ(offsetof(PrimitiveVertex, v), 24u);
  const BillboardDesc d{0, 0, 0, 1, 1, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 1, 1};
  const CPrimitive p(&d, 1, 0, false, nullptr, false);
  EXPECT_EQ(p.GetFVF(), CPrimitive::kFvf);
  EXPECT_EQ(p.GetVertexSize(), 28u);
  const CTriangle t(&d, 1, 0, false, nullptr);
  // Triangles are projected by the processor and use the pretransformed format, which has rhw
  // after the position and so 4 bytes more per vertex.
  EXPECT_EQ(t.GetFVF(), 0x1C4u);
  EXPECT_EQ(t.GetVertexSize(), 32u);
}

TEST_F(Variants, PrimitiveCornersInTheWorld) {
  const float quarter = (float)(M_PI / 2);
  using Quad = std::array<D3DXVECTOR3, 4>;  // top-left, top-right, bottom-left, bottom-right
  const Quad flat = {{{-1, 2, 3.5f}, {3, 2, 3.5f}, {-1, 2, 2.5f}, {3, 2, 2.5f}}};
  const Quad cornered = {{{1, 2, 3}, {5, 2, 3}, {1, 2, 2}, {5, 2, 2}}};
  // A quarter turn about +y sends local (x, z) to (z, -x). The top-left corner (-2, 0.5) becomes
  // (0.5, 2), which at position (1, 2, 3) is (1.5, 2, 5).
  const Quad turned = {{{1.5f, 2, 5}, {1.5f, 2, 1}, {0.5f, 2, 5}, {0.5f, 2, 1}}};
  // Taking the normal from +y to +x sends local +x to -y and leaves z alone, so the corner at x =
  // -2 ends 2 above the position, at y = 4.
  const Quad upright = {{{1, 4, 3.5f}, {1, 0, 3.5f}, {1, 4, 2.5f}, {1, 0, 2.5f}}};
  // The spin comes first and takes the top-left corner to (0.5, 0, 2), then the tilt makes it (0,
  // -0.5, 2), which is (1, 1.5, 5) in the world. The other order would give different corners.
  const Quad spunUpright = {{{1, 1.5f, 5}, {1, 1.5f, 1}, {1, 2.5f, 5}, {1, 2.5f, 1}}};
  struct Case {
    const char* what;
    bool normalMode;
    D3DXVECTOR3 axis;
    float rotation, pivotX, pivotY;
    // A reference to one of the quads above, which outlive the table. Several rows share the same
    // expected quad.
    const Quad& corners;
  };
  // Position (1, 2, 3), half extents 2 by 0.5: x from -2 to 2 and z from -0.5 to 0.5 locally.
  const Case cases[] = {
      {"flat in the x-z plane", false, {0, 1, 0}, 0, 0, 0, flat},
      {"top-left pivot", false, {0, 1, 0}, 0, -1, -1, cornered},
      {"a quarter turn about +y", false, {0, 1, 0}, quarter, 0, 0, turned},
      {"a quarter turn about an unnormalised +y", false, {0, 4, 0}, quarter, 0, 0, turned},
      {"normal +y: as flat", true, {0, 1, 0}, 0, 0, 0, flat},
      {"normal +x: in the y-z plane", true, {1, 0, 0}, 0, 0, 0, upright},
      {"normal +x, spun a quarter about +y first", true, {1, 0, 0}, quarter, 0, 0, spunUpright},
      {"a zero axis turns nothing", false, {0, 0, 0}, quarter, 0, 0, flat},
  };
  for (const Case& c : cases) {
    BillboardDesc d = Desc(1, 2, 3, 2, 0.5f);
    d.rotation = c.rotation;
    d.pivotX = c.pivotX;
    d.pivotY = c.pivotY;
    // With normalMode off the axis is what the quad turns about; with it on the axis is the
    // direction its normal takes. The camera is not used, so none is set up.
    CPrimitive p(&d, 1.0, 0, c.normalMode, &c.axis, false);
    PrimitiveVertex v[4];
    ASSERT_EQ(p.WriteVertices(v), 4u) << c.what;
    for (int i = 0; i < 4; ++i) ExpectCorner(v[i], c.corners[i], c.what, i);
  }
}

TEST_F(Variants, PrimitiveVertexColoursAndTextureCorners) {
  LinearFog(5, 15);  // primitives take none
  g_D3DXInfo.Begin();
  BillboardDesc d = Desc(0, 0, 10);
  d.color = 0x80FF0000u;
  d.left = 0.25f, d.top = 0.5f, d.right = 0.75f, d.bottom = 1.0f;
  struct Case {
    uint32_t managerId;
    D3DCOLOR diffuse;
  };
  // Manager 3 premultiplies the colour and manager 0 does not: red 0xFF at alpha 0x80 becomes
  // 0x80.
  for (const Case c : {Case{0, 0x80FF0000u}, Case{3, 0x80800000u}}) {
    CPrimitive p(&d, 1.0, c.managerId, false, nullptr, false);
    PrimitiveVertex v[4];
    ASSERT_EQ(p.WriteVertices(v), 4u);
    // The corners come in the order top-left, top-right, bottom-left, bottom-right, so u
    // alternates and v changes halfway.
    const float us[4] = {0.25f, 0.75f, 0.25f, 0.75f}, vs[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v[i].diffuse, c.diffuse) << "manager " << c.managerId;
      // Fog is switched on above, yet the specular colour stays 0 because it is not worked out for
      // primitives.
      EXPECT_EQ(v[i].specular, 0u);
      EXPECT_EQ(v[i].u, us[i]);
      EXPECT_EQ(v[i].v, vs[i]);
    }
  }
}

TEST_F(Variants, PrimitivesFacingTheCameraStandAlongTheAxis) {
  LookDownZ();  // the eye at the origin
  struct Case {
    const char* what;
    D3DXVECTOR3 position, axis;
    bool straightBehind;  // the eye straight behind the upright quad, along local -y turned by z
  };
  const Case cases[] = {
      {"upright", {1, 2, 3}, {0, 1, 0}, false},
      {"an unnormalised axis", {1, 2, 3}, {0, 3, 0}, false},
      {"tilted", {1, 2, 3}, {1, 1, 0}, false},
      {"the eye straight behind it", {0, 0, -10}, {0, 1, 0}, true},
  };
  for (const Case& c : cases) {
    const BillboardDesc d = Desc(c.position.x, c.position.y, c.position.z, 2, 0.5f);
    CPrimitive p(&d, 1.0, 0, false, &c.axis, true);
    PrimitiveVertex v[4];
    ASSERT_EQ(p.WriteVertices(v), 4u) << c.what;
    // The eye is at the origin, so the negated position is the vector from the quad to the eye.
    D3DXVECTOR3 axis, toEye = c.position * -1.0f;
    D3DXVec3Normalize(&axis, &c.axis);
    // Removing the part along the axis leaves the direction the quad can really turn to. For
    // position (1, 2, 3) and axis +y, (-1, -2, -3) becomes (-1, 0, -3) before it is normalised.
    D3DXVECTOR3 level = toEye - axis * D3DXVec3Dot(&toEye, &axis);
    D3DXVec3Normalize(&level, &level);
    const D3DXVECTOR3 across(v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z);
    const D3DXVECTOR3 upward(v[0].x - v[2].x, v[0].y - v[2].y, v[0].z - v[2].z);
    // Its top edge points along the axis and its normal (local +y) toward the eye, so local +x
    // runs along (toward the eye) x axis.
    EXPECT_NEAR(D3DXVec3Dot(&upward, &axis), 1.0f, 1e-5) << c.what << ": stands along the axis";
    D3DXVECTOR3 wantAcross;
    D3DXVec3Cross(&wantAcross, &level, &axis);
    // The factor 4 is the full width, twice the half extent of 2.
    EXPECT_NEAR(across.x, 4 * wantAcross.x, 1e-4) << c.what;
    EXPECT_NEAR(across.y, 4 * wantAcross.y, 1e-4) << c.what;
    EXPECT_NEAR(across.z, 4 * wantAcross.z, 1e-4) << c.what;
    // In the excluded case the first turn, z to the axis, leaves local +y pointing exactly away
    // from the eye. The second is then a half turn, for which two opposite directions fix no
    // single axis.
    if (!c.straightBehind) {
      // Where the two turns are well defined they give the same quad.
      const D3DXVECTOR3 z(0, 0, 1), y(0, 1, 0);
      D3DXMATRIX turns;
      MatrixAlignAxes(&turns, &z, &y, &axis, &level);
      // In the row-vector convention of D3DX the first row is where local +x ends up.
      EXPECT_NEAR(turns._11, wantAcross.x, 1e-5) << c.what;
      EXPECT_NEAR(turns._12, wantAcross.y, 1e-5) << c.what;
      EXPECT_NEAR(turns._13, wantAcross.z, 1e-5) << c.what;
    }
    // The first and last vertices are opposite corners, so their midpoint is the quad's centre.
    EXPECT_NEAR((v[0].x + v[3].x) / 2, c.position.x, 1e-5) << c.what << ": centred on the position";
    EXPECT_NEAR((v[0].y + v[3].y) / 2, c.position.y, 1e-5) << c.what;
    EXPECT_NEAR((v[0].z + v[3].z) / 2, c.position.z, 1e-5) << c.what;
  }
  // The eye on the axis: some facing, and finite corners.
  const BillboardDesc below = Desc(0, -5, 0);
  const D3DXVECTOR3 up(0, 1, 0);
  CPrimitive p(&below, 1.0, 0, false, &up, true);
  PrimitiveVertex v[4];
  ASSERT_EQ(p.WriteVertices(v), 4u);
  for (const PrimitiveVertex& q : v)
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
}

// ---- screen billboards ----

TEST_F(Variants, ScreenBillboardsAreSizedInPixels) {
  LookDownZ();
  g_D3DXInfo.Begin();
  const float quarter = (float)(M_PI / 2);
  struct Case {
    const char* what;
    bool project;
    D3DXVECTOR3 position;
    float pivotX, pivotY, rotation;
    // A z below 0 in a row means that only a positive projected depth is checked, not an exact
    // value.
    float left, top, right, bottom, z;
  };
  // Half extents 10 by 4 pixels.
  const Case cases[] = {
      {"at a screen position", false, {100, 50, 0.5f}, 0, 0, 0, 90, 46, 110, 54, 0.5f},
      {"top-left pivot", false, {100, 50, 0.5f}, -1, -1, 0, 100, 50, 120, 58, 0.5f},
      {"bottom-right pivot", false, {100, 50, 0.5f}, 1, 1, 0, 80, 42, 100, 50, 0.5f},
      {"a quarter turn swaps the extents", false, {100, 50, 0}, 0, 0, quarter, 104, 40, 96, 60, 0},
      {"projected: the same pixel size at any depth", true, {0, 0, 10}, 0, 0, 0, 22, 20, 42, 28, -1},
      {"farther away", true, {0, 0, 100}, 0, 0, 0, 22, 20, 42, 28, -1},
  };
  for (const Case& c : cases) {
    BillboardDesc d = Desc(c.position.x, c.position.y, c.position.z, 10, 4);
    d.pivotX = c.pivotX;
    d.pivotY = c.pivotY;
    d.rotation = c.rotation;
    CScreenBillboard b(&d, 1.0, 0, c.project);
    BillboardVertex v[4];
    ASSERT_EQ(b.WriteVertices(v), 4u) << c.what;
    EXPECT_NEAR(v[0].x, c.left, 1e-3) << c.what;
    EXPECT_NEAR(v[0].y, c.top, 1e-3) << c.what;
    EXPECT_NEAR(v[3].x, c.right, 1e-3) << c.what;
    EXPECT_NEAR(v[3].y, c.bottom, 1e-3) << c.what;
    // With rhw at 1 there is no perspective correction, and this holds for the projected rows too.
    for (const BillboardVertex& q : v) EXPECT_EQ(q.rhw, 1.0f) << c.what;
    if (c.z >= 0) EXPECT_EQ(v[0].z, c.z) << c.what;
    else EXPECT_GT(v[0].z, 0.0f) << c.what << ": the projected depth";
  }
  // Projected depths keep their order.
  BillboardDesc nearDesc = Desc(0, 0, 10, 10, 4), farDesc = Desc(0, 0, 100, 10, 4);
  CScreenBillboard nearer(&nearDesc, 1.0, 0, true), farther(&farDesc, 1.0, 0, true);
  BillboardVertex a[4], b[4];
  ASSERT_EQ(nearer.WriteVertices(a), 4u);
  ASSERT_EQ(farther.WriteVertices(b), 4u);
  // The size no longer tells near from far, so the depth test depends on this order.
  EXPECT_LT(a[0].z, b[0].z);
  // Behind the camera a projected one is not drawn; an unprojected one has no camera.
  BillboardDesc behind = Desc(0, 0, -5, 10, 4);
  // Both use the same description; only the project flag differs. Without it z = -5 is not taken
  // as a place behind the eye, so the four vertices are still written.
  CScreenBillboard hidden(&behind, 1.0, 0, true), shown(&behind, 1.0, 0, false);
  EXPECT_EQ(hidden.WriteVertices(a), 0u);
  EXPECT_FALSE(hidden.Draw());
  EXPECT_EQ(shown.WriteVertices(a), 4u);
}

TEST_F(Variants, ScreenBillboardColoursTakeNoFog) {
  LinearFog(5, 15);
  g_D3DXInfo.Begin();
  BillboardDesc d = Desc(10, 10, 0.5f);
  d.color = 0x80FF0000u;
  // The position is already in pixels, so no camera is set up. The two differ only in their
  // manager, 0 or 3, and so in whether the colour is premultiplied.
  CScreenBillboard plain(&d, 1.0, 0, false), premultiplied(&d, 1.0, 3, false);
  BillboardVertex v[4];
  ASSERT_EQ(plain.WriteVertices(v), 4u);
  EXPECT_EQ(v[0].diffuse, 0x80FF0000u);
  EXPECT_EQ(v[0].specular, 0u);
  EXPECT_EQ(v[3].u, 1.0f);
  ASSERT_EQ(premultiplied.WriteVertices(v), 4u);
  EXPECT_EQ(v[0].diffuse, 0x80800000u);
}

// ---- triangles ----

TEST_F(Variants, TriangleCornersAreProjectedOneByOne) {
  LookDownZ();
  g_D3DXInfo.Begin();
  const float s = g_D3DXInfo.projectedScale / 10.0f;  // pixels per unit at depth 10
  const float quarter = (float)(M_PI / 2);
  struct Case {
    const char* what;
    bool normalMode;
    D3DXVECTOR3 axis;
    float rotation;
    float x[3], y[3], rhw[3];
  };
  // Local corners (0, 0, 0), (1, 0, 0) and (0, 1, 0) at (0, 0, 10).
  const Case cases[] = {
      {"unturned", false, {0, 0, 1}, 0, {32, 32 + s, 32}, {24, 24, 24 - s}, {0.1f, 0.1f, 0.1f}},
      {"quarter turn about z",
       false,
       {0, 0, 1},
       quarter,
       {32, 32, 32 - s},
       {24, 24 - s, 24},
       {.1f, .1f, .1f}},
      {"normal -z: +y to the eye", true, {0, 0, -1}, 0, {32, 32 + s, 32}, {24, 24, 24}, {.1f, .1f, 1 / 9.f}},
  };
  for (const Case& c : cases) {
    BillboardDesc d = Desc(0, 0, 10);
    d.rotation = c.rotation;
    CTriangle tri(&d, 1.0, 0, c.normalMode, &c.axis);
    tri.m_local[1] = D3DXVECTOR3(1, 0, 0);
    tri.m_local[2] = D3DXVECTOR3(0, 1, 0);
    BillboardVertex v[4];
    ASSERT_EQ(tri.WriteVertices(v), 4u) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(v[i].x, c.x[i], 1e-3) << c.what << " corner " << i;
      EXPECT_NEAR(v[i].y, c.y[i], 1e-3) << c.what << " corner " << i;
      EXPECT_NEAR(v[i].rhw, c.rhw[i], 1e-6) << c.what << " corner " << i;
    }
    // The repeat lets a triangle fill the same four vertices as a quad. The second triangle made
    // from them has no area and draws nothing.
    EXPECT_EQ(std::memcmp(&v[3], &v[2], sizeof v[2]), 0) << c.what << ": the fourth repeats the third";
  }
}

TEST_F(Variants, TriangleColoursOffsetsFogAndTheCamera) {
  LookDownZ();
  LinearFog(5, 15);
  g_D3DXInfo.Begin();
  BillboardDesc d = Desc(0, 0, 10);
  d.color = 0x80FFFFFFu;
  d.left = 0.5f, d.top = 0.25f;
  CTriangle tri(&d, 1.0, 3, false, nullptr);
  tri.m_local[1] = D3DXVECTOR3(1, 0, 0);
  // This corner lies at depth 10 + 5 = 15, the end of the fog range, while the first two stay at
  // 10. Fog is thus worked out for each corner.
  tri.m_local[2] = D3DXVECTOR3(0, 0, 5);
  tri.m_colors[0] = 0xFF00FF00u;
  tri.m_colors[1] = 0x80FF0000u;
  tri.m_colors[2] = 0x00FFFFFFu;
  tri.m_uvOffset[1][0] = 0.25f;
  tri.m_uvOffset[2][1] = 0.5f;
  BillboardVertex v[4];
  ASSERT_EQ(tri.WriteVertices(v), 4u);
  // Alpha = own alpha x the billboard's alpha / 255, then premultiplied (manager 3).
  EXPECT_EQ(v[0].diffuse, PremultiplyAlpha(0x8000FF00u));
  // Both alphas are 0x80: 128 * 128 / 255 = 64.25, which truncates to 0x40.
  EXPECT_EQ(v[1].diffuse, PremultiplyAlpha(0x40FF0000u));
  EXPECT_EQ(v[2].diffuse, 0u);
  EXPECT_EQ(v[0].u, 0.5f);
  EXPECT_EQ(v[0].v, 0.25f);
  // The corner's offset is added to the billboard's left and top: u is 0.5 + 0.25 and, for the
  // third corner, v is 0.25 + 0.5.
  EXPECT_EQ(v[1].u, 0.75f);
  EXPECT_EQ(v[2].v, 0.75f);
  EXPECT_EQ(v[0].specular, 0x7F000000u) << "fog halfway at depth 10";
  EXPECT_EQ(v[2].specular, 0u) << "all fog at depth 15";

  // One corner behind the eye: nothing is drawn.
  tri.m_local[2] = D3DXVECTOR3(0, 0, -20);
  EXPECT_EQ(tri.WriteVertices(v), 0u);
  gfx::RecordedCalls().clear();
  EXPECT_FALSE(tri.Draw());
  EXPECT_TRUE(Calls("DrawPrimitiveUP").empty());
}

// ---- drawing ----

TEST_F(Variants, EachDrawsItsOwnPrimitivesAlone) {
  LookDownZ();
  g_D3DXInfo.Begin();
  const BillboardDesc d = Desc(0, 0, 10);
  D3DTexture* t = Solid(0xFFFFFFFFu);
  CTriangle tri(&d, 1.0, 0, false, nullptr);
  tri.m_local[1] = D3DXVECTOR3(1, 0, 0);
  tri.m_local[2] = D3DXVECTOR3(0, 1, 0);
  CPrimitive prim(&d, 1.0, 0, false, nullptr, false);
  CScreenBillboard screen(&d, 1.0, 0, false);
  // Drawing goes through the base pointer, so each row checks the type, count, stride and format
  // that the derived class supplies.
  struct Case {
    CBillboard* b;
    const char* draw;
    const char* fvf;
  };
  // Alone, a triangle is a list (type 4) with 1 triangle and the others are strips (type 5) with
  // 2. The strides 32 and 28 belong to the pretransformed and the world-space format.
  for (const Case& c : {Case{&tri, "DrawPrimitiveUP 4 1 32", "SetFVF 1c4"},
                        Case{&prim, "DrawPrimitiveUP 5 2 28", "SetFVF 1c2"},
                        Case{&screen, "DrawPrimitiveUP 5 2 32", "SetFVF 1c4"}}) {
    c.b->SetTexture(t);
    // Setting the texture and the previous row's draw may have recorded calls, and only this draw
    // is to be compared.
    gfx::RecordedCalls().clear();
    EXPECT_TRUE(c.b->Draw()) << c.draw;
    EXPECT_EQ(Calls("DrawPrimitiveUP"), std::vector<std::string>{c.draw});
    EXPECT_EQ(Calls("SetFVF"), std::vector<std::string>{c.fvf});
  }
  t->Release();
}

TEST_F(Variants, BatchedBesidePlainBillboards) {
  LookDownZ();
  const BillboardDesc d = Desc(0, 0, 10);
  AttachToVertexMgr(new CBillboard(&d, 5, 0), false);
  auto* tri = new CTriangle(&d, 5, 0, false, nullptr);
  // The third corner is not set, so the triangle may have no area. It still takes its four
  // vertices and two triangles in the batch.
  tri->m_local[1] = D3DXVECTOR3(1, 0, 0);
  AttachToVertexMgr(tri, false);
  AttachToVertexMgr(new CScreenBillboard(&d, 5, 0, false), false);
  // The primitives come last, so the vertex format changes only once. A change of format ends the
  // batch, since one indexed draw has a single format and stride.
  AttachToVertexMgr(new CPrimitive(&d, 5, 0, false, nullptr, false), false);
  AttachToVertexMgr(new CPrimitive(&d, 5, 0, false, nullptr, false), false);
  gfx::RecordedCalls().clear();
  ExecEffects(0.0, 0xFFFFFFFFu);
  // Billboard, triangle and screen billboard share a format; the primitives start a batch.
  EXPECT_EQ(Calls("DrawIndexedPrimitiveUP"),
            (std::vector<std::string>{"DrawIndexedPrimitiveUP 4 12 6", "DrawIndexedPrimitiveUP 4 8 4"}));
  EXPECT_EQ(Calls("SetFVF"), (std::vector<std::string>{"SetFVF 1c4", "SetFVF 1c2"}));
}

}  // namespace
