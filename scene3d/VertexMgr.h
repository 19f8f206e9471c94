// Draw batches of billboards: one manager per id 0-15, itself an effect of that group, that
// ages and updates its billboards and draws them with as few indexed draws as texture, depth
// test and vertex format allow, from one shared staging array and one shared quad index list.
#pragma once
#include <cstdint>

#include "scene3d/Billboard.h"
#include "scene3d/Effect.h"

class CVertexMgr : public CEffect {
 public:
  static constexpr uint32_t kIdCount = 16;
  explicit CVertexMgr(uint32_t id);
  ~CVertexMgr() override;

  CBillboard* Add(CBillboard* billboard, bool lowest);
  // Takes the billboard out (when registered) and deletes it.
  bool Remove(CBillboard* billboard);
  bool Update(double dt) override;
  bool Draw() override;

  void SetBatch(const CBillboard* billboard);
  bool IsNewBatch(const CBillboard* billboard) const;
  void FlushBatch();

  CHandlePool<CBillboard*> m_pool;
  uint32_t m_id;
  // The batch being collected; its texture holds a reference, so a billboard that ends while
  // the batch is open cannot take the texture with it.
  uint32_t m_batchFvf = 0;
  uint32_t m_batchVertexSize = 0;
  uint8_t m_batchDepthTest = 0;
  D3DTexture* m_batchTexture = nullptr;

 private:
  void EndBillboard(CBillboard* billboard);
  void SetBatchTexture(D3DTexture* texture);
};

inline constexpr uint32_t kBatchVertexCapacity = 1024;
inline constexpr uint32_t kBatchVertexBytes = kBatchVertexCapacity * 32;
inline constexpr uint32_t kQuadIndexCount = 1536;

extern CVertexMgr* g_VertexMgrs[CVertexMgr::kIdCount];
extern uint8_t g_BatchVertices[kBatchVertexBytes];
extern uint32_t g_BatchVertexCount;
extern uint16_t g_QuadIndices[kQuadIndexCount];

// For quad q: 4q, 4q+1, 4q+2, 4q+2, 4q+1, 4q+3 (once; the first entry is 0xFFFF until then).
void BuildQuadIndices(uint16_t* indices);

// Hands the billboard to the manager of its id (made on demand); null when it could not be
// attached, in which case the billboard has been deleted (ids from 16 up are refused).
CBillboard* AttachToVertexMgr(CBillboard* billboard, bool lowest);
// The same, then loads the effect texture of the name into the billboard.
CBillboard* AttachToVertexMgr(const char* textureName, CBillboard* billboard, bool lowest);
bool DetachFromVertexMgr(CBillboard* billboard);
