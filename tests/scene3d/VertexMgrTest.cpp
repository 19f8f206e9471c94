// Vertex batches: one manager per id, batches broken by texture, 256 quads per draw, owned
// billboards and managers that end with their last billboard.
#include "scene3d/Scene3dFixture.h"
#include "scene3d/VertexMgr.h"

namespace {

class VertexMgrT : public Scene3dFixture {
 protected:
  // The billboard comes from new. Once attached it belongs to its manager unless kOwned is set, so
  // most tests keep no pointer to it.
  CBillboard* Make(uint32_t id, float z = 10, double life = 5) {
    const BillboardDesc d{0, 0, z, 1, 1, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 1, 1};
    return new CBillboard(&d, life, id);
  }
  std::vector<std::string> Draws() { return Calls("DrawIndexedPrimitiveUP"); }
};

TEST_F(VertexMgrT, OneManagerPerIdAndIdsFromSixteenRefused) {
  ASSERT_NE(AttachToVertexMgr(Make(2), false), nullptr);
  ASSERT_NE(AttachToVertexMgr(Make(5), false), nullptr);
  ASSERT_NE(AttachToVertexMgr(Make(2), false), nullptr);
  ASSERT_NE(g_VertexMgrs[2], nullptr);
  ASSERT_NE(g_VertexMgrs[5], nullptr);
  EXPECT_EQ(g_VertexMgrs[2]->m_group, 2u);
  EXPECT_EQ(g_VertexMgrs[5]->m_group, 5u);
  EXPECT_EQ(g_VertexMgrs[2]->m_pool.SlotCount(), 2u);
  // The count stands at 1 with two billboards attached: the manager is counted, not its
  // billboards.
  EXPECT_EQ(g_EffectGroupCount[2], 1u);
  EXPECT_EQ(AttachToVertexMgr(Make(16), false), nullptr);
  EXPECT_TRUE(Logged("AttachToVertexMgr: manager id 16 out of range"));
  EXPECT_TRUE(DetachFromVertexMgr(Make(40)));  // no manager: only deleted
}

TEST_F(VertexMgrT, ThreeHundredBillboardsOfOneTextureDrawInTwoCalls) {
  LookDownZ();
  D3DTexture* t = Solid(0xFFFFFFFFu);
  for (int i = 0; i < 300; ++i) AttachToVertexMgr(Make(0), false)->SetTexture(t);
  // Drops the calls made by the setup, so what follows counts the draws of ExecEffects alone.
  gfx::RecordedCalls().clear();
  ExecEffects(0.0, 0xFFFFFFFFu);
  // 256 quads fill the first call with 256 * 4 = 1024 vertices and 512 triangles. The other 44
  // give 176 and 88. The leading 4 is D3DPT_TRIANGLELIST.
  EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexedPrimitiveUP 4 1024 512",
                                               "DrawIndexedPrimitiveUP 4 176 88"}));
  t->Release();
}

TEST_F(VertexMgrT, AlternatingTexturesBreakEveryBatchAndTexturesStayReferenced) {
  LookDownZ();
  D3DTexture* a = Solid(0xFFFF0000u);
  D3DTexture* b = Solid(0xFF0000FFu);
  // The order is a, b, a, b, so no two neighbours can share a batch and four quads need four
  // draws.
  for (int i = 0; i < 4; ++i) AttachToVertexMgr(Make(1), false)->SetTexture(i % 2 ? b : a);
  // One reference of the test and one for each of the two billboards that use it.
  EXPECT_EQ(a->refCount, 3u);
  gfx::RecordedCalls().clear();
  ExecEffects(0.0, 0xFFFFFFFFu);
  EXPECT_EQ(Draws().size(), 4u);
  EXPECT_EQ(a->refCount, 3u) << "the batch gave its reference back";
  a->Release();
  b->Release();
}

TEST_F(VertexMgrT, EndedBillboardsAreDeletedOrLeftToTheirOwnerAndTheManagerEnds) {
  // A life of 0.5 is over after the two steps of 0.3 that follow the starting one.
  CBillboard* owned = Make(4, 10, 0.5);
  owned->m_flags |= CBillboard::kOwned;
  AttachToVertexMgr(owned, false);
  AttachToVertexMgr(Make(4, 10, 0.5), false);
  UpdateEffects(0.3);  // starting updates
  UpdateEffects(0.3);
  UpdateEffects(0.3);
  EXPECT_FALSE(owned->m_flags & CBillboard::kRegistered);
  EXPECT_TRUE(owned->m_flags & CBillboard::kStarted);
  EXPECT_EQ(g_VertexMgrs[4], nullptr) << "its last billboard ended: the manager is gone";
  EXPECT_EQ(g_EffectGroupCount[4], 0u);
  // The manager let go of it without deleting it, so the test must.
  delete owned;
  // The next attach of the id makes a new manager.
  AttachToVertexMgr(Make(4), true);
  EXPECT_NE(g_VertexMgrs[4], nullptr);
}

TEST_F(VertexMgrT, QuadIndicesAndBehindTheCamera) {
  LookDownZ();
  AttachToVertexMgr(Make(0, -10), false);
  gfx::RecordedCalls().clear();
  ExecEffects(0.0, 0xFFFFFFFFu);
  EXPECT_TRUE(Draws().empty());
  // Quad n uses vertices 4n to 4n+3 as two triangles that share the edge 1-2.
  const uint16_t want[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(g_QuadIndices[i], want[i]);
  // 256 quads take 1536 indices; the last is 255 * 4 + 3 = 1023.
  EXPECT_EQ(g_QuadIndices[1535], 1023);
}

}  // namespace
