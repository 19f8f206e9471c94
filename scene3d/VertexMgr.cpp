/*
 * Keeps the live billboards of each id in a handle pool, ages them and draws them in batches.
 * AttachToVertexMgr finds or makes the manager and Add gives the billboard a slot; Update steps
 * the pool and EndBillboard takes out those that finish. Draw stages vertices in slot order and
 * calls FlushBatch when texture, depth test, format or room forces a new batch. The staging array
 * and its count are shared between managers, so Draw leaves nothing staged when it returns.
 */
#include "scene3d/VertexMgr.h"

#include <new>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "scene3d/EffectLoaders.h"

CVertexMgr* g_VertexMgrs[CVertexMgr::kIdCount] = {};
alignas(16) uint8_t g_BatchVertices[kBatchVertexBytes];
uint32_t g_BatchVertexCount = 0;
uint16_t g_QuadIndices[kQuadIndexCount] = {0xFFFF};

void BuildQuadIndices(uint16_t* ix) {
  // The first entry doubles as the mark for a list not built yet: it starts as 0xFFFF, and quad 0
  // overwrites it with 0.
  if (ix[0] != 0xFFFF) return;
  for (uint32_t q = 0; q < kQuadIndexCount / 6; ++q) {
    const uint16_t b = (uint16_t)(4 * q);
    const uint16_t quad[6] = {
        b, (uint16_t)(b + 1), (uint16_t)(b + 2), (uint16_t)(b + 2), (uint16_t)(b + 1), (uint16_t)(b + 3)};
    for (int i = 0; i < 6; ++i) ix[6 * q + i] = quad[i];
  }
}

CVertexMgr::CVertexMgr(uint32_t id) : CEffect(id, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0, 5), m_id(id) {
  if (id < kIdCount) g_VertexMgrs[id] = this;
  BuildQuadIndices(g_QuadIndices);
}

CVertexMgr::~CVertexMgr() {
  for (uint32_t h = 0; h < m_pool.SlotCount(); ++h) {
    CBillboard* b = m_pool.Get(h);
    if (!b) continue;
    if (b->m_flags & CBillboard::kOwned) b->TakeHandle();  // its owner keeps it
    else delete b;
  }
  // The slot is cleared only while it still points here, so a newer manager of the same id stays
  // registered.
  if (m_id < kIdCount && g_VertexMgrs[m_id] == this) g_VertexMgrs[m_id] = nullptr;
  m_pool.Clear();
  SetBatchTexture(nullptr);
}

CBillboard* CVertexMgr::Add(CBillboard* b, bool lowest) {
  if (b && !(b->m_flags & CBillboard::kRegistered))
    b->SetHandle(lowest ? m_pool.AddAtLowest(b) : m_pool.Add(b));
  return b;
}

bool CVertexMgr::Remove(CBillboard* b) {
  if (!b) return true;
  if (b->m_flags & CBillboard::kRegistered) m_pool.Remove(b->TakeHandle(), nullptr);
  delete b;
  return true;
}

void CVertexMgr::EndBillboard(CBillboard* b) {
  m_pool.Remove(b->TakeHandle(), nullptr);
  if (b->m_flags & CBillboard::kOwned) b->m_flags |= CBillboard::kStarted;
  else delete b;
}

bool CVertexMgr::Update(double dt) {
  for (uint32_t h = 0; h < m_pool.SlotCount(); ++h) {
    CBillboard* b = m_pool.Get(h);
    if (!b) continue;
    double step = dt;
    // The first Update of a new billboard gets a step of 0, so its age starts counting from the
    // call after; a billboard masked out by g_EffectUpdateMask is held at its age the same way.
    if (!(b->m_flags & CBillboard::kStarted) || !(b->m_updateMask & g_EffectUpdateMask)) step = 0.0;
    b->m_age += step;
    if (b->Update(step)) b->m_flags |= CBillboard::kStarted;
    else EndBillboard(b);
  }
  return !m_pool.IsEmpty();
}

void CVertexMgr::SetBatchTexture(D3DTexture* t) {
  // AddRef comes before Release, so setting the texture already held cannot drop its last
  // reference in between.
  if (t) t->AddRef();
  if (m_batchTexture) m_batchTexture->Release();
  m_batchTexture = t;
}

void CVertexMgr::SetBatch(const CBillboard* b) {
  SetBatchTexture(b->m_texture);
  m_batchDepthTest = b->m_depthTest;
  m_batchFvf = b->GetFVF();
  m_batchVertexSize = b->GetVertexSize();
}

bool CVertexMgr::IsNewBatch(const CBillboard* b) const {
  if (b->m_texture != m_batchTexture || b->m_depthTest != m_batchDepthTest) return true;
  return b->GetFVF() != m_batchFvf;
}

void CVertexMgr::FlushBatch() {
  const uint32_t n = g_BatchVertexCount;
  // Reset before the device check, so without a device the staged vertices are dropped instead of
  // piling up.
  g_BatchVertexCount = 0;
  IDirect3DDevice9* d = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  if (!d || n == 0) return;
  d->SetFVF(m_batchFvf);
  D3D_SetTexture(0, m_batchTexture);
  d->SetRenderState(D3DRS_ZENABLE, m_batchDepthTest ? 1 : 0);
  // Four vertices make two triangles, hence n / 2: 12 vertices are 3 quads, 6 triangles and 18
  // indices.
  d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n, n / 2, g_QuadIndices, D3DFMT_INDEX16, g_BatchVertices,
                            m_batchVertexSize);
}

bool CVertexMgr::Draw() {
  if (m_pool.IsEmpty()) return false;
  {
    CSamplerStateSaver addressU, addressV;
    CRenderStateSaver zEnable, lighting;
    addressU.Set(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    addressV.Set(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    zEnable.Set(D3DRS_ZENABLE, FALSE);
    lighting.Set(D3DRS_LIGHTING, FALSE);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    if (g_pD3DApp) g_pD3DApp->SetTransform(D3DTS_WORLD, &identity);
    g_BatchVertexCount = 0;

    uint32_t h = 0;
    for (; h < m_pool.SlotCount(); ++h) {
      const CBillboard* b = m_pool.Get(h);
      if (b && (b->m_drawMask & g_EffectDrawMask)) break;
    }
    // Opens the batch on the first visible billboard, so m_batchVertexSize is set before the room
    // test in the loop uses it.
    if (h < m_pool.SlotCount()) SetBatch(m_pool.Get(h));
    for (; h < m_pool.SlotCount(); ++h) {
      CBillboard* b = m_pool.Get(h);
      if (!b || !(b->m_drawMask & g_EffectDrawMask)) continue;
      // A billboard attached since the last Update gets a zero step before its vertices are
      // written. kStarted stays unset, so the next Update still steps it by 0.
      if (!(b->m_flags & CBillboard::kStarted) && !b->Update(0.0)) {
        EndBillboard(b);
        continue;
      }
      const uint32_t size = b->GetVertexSize();
      // Room is kept for four more vertices: at 32 bytes each, 1020 staged still leave space (1024
      // * 32 = 32768), 1024 do not.
      const bool full = g_BatchVertexCount >= kBatchVertexCapacity ||
                        (uint64_t)(g_BatchVertexCount + 4) * m_batchVertexSize > kBatchVertexBytes;
      if (IsNewBatch(b) || full) {
        if (g_BatchVertexCount) FlushBatch();
        SetBatch(b);
      }
      // A vertex larger than the staging array's slots cannot be staged.
      if (size > kBatchVertexBytes / kBatchVertexCapacity) continue;
      g_BatchVertexCount +=
          b->WriteVertices(g_BatchVertices + (size_t)g_BatchVertexCount * m_batchVertexSize);
    }
    if (g_BatchVertexCount) FlushBatch();
    SetBatchTexture(nullptr);
  }
  return !m_pool.IsEmpty();
}

CBillboard* AttachToVertexMgr(CBillboard* b, bool lowest) {
  if (!b) return nullptr;
  if (b->m_managerId >= CVertexMgr::kIdCount) {
    LogPrintf("AttachToVertexMgr: manager id %u out of range", b->m_managerId);
    delete b;
    return nullptr;
  }
  CVertexMgr* m = g_VertexMgrs[b->m_managerId];
  // The constructor enters the new manager in g_VertexMgrs, where later calls with this id find
  // it.
  if (!m) m = new (std::nothrow) CVertexMgr(b->m_managerId);
  if (!m) {
    delete b;
    return nullptr;
  }
  return m->Add(b, lowest);
}

CBillboard* AttachToVertexMgr(const char* textureName, CBillboard* b, bool lowest) {
  b = AttachToVertexMgr(b, lowest);
  if (!b) return nullptr;
  D3DTexture* t = nullptr;
  LoadEffectTexture(&t, textureName, 0, 0, 0, D3DPOOL_MANAGED, 1);
  b->SetTexture(t);
  if (t) t->Release();  // the billboard holds its own reference now
  return b;
}

bool DetachFromVertexMgr(CBillboard* b) {
  if (!b) return true;
  CVertexMgr* m = b->m_managerId < CVertexMgr::kIdCount ? g_VertexMgrs[b->m_managerId] : nullptr;
  if (!m) {
    delete b;
    return true;
  }
  return m->Remove(b);
}

CBillboard* CBillboard::Attach(bool lowest) { return AttachToVertexMgr(this, lowest); }

// Leaves the pool without being deleted, unlike CVertexMgr::Remove; without a manager or a slot
// nothing happens.
void CBillboard::Unregister() {
  CVertexMgr* m = m_managerId < CVertexMgr::kIdCount ? g_VertexMgrs[m_managerId] : nullptr;
  if (m && (m_flags & kRegistered)) m->m_pool.Remove(TakeHandle(), nullptr);
}
