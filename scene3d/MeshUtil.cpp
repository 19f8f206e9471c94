/*
 * Measures, transforms and merges meshes by locking their buffers and working on the raw vertex
 * and index data. Locks and temporary mesh references are held by small scope objects, so each
 * early return gives them back. The bounds functions share one scheme: start from an inverted box
 * and fold positions into it. The subset functions are meant to be chained: collect the vertex
 * list of an attribute group, take its centre, then pass both to the end point search.
 */
#include "scene3d/MeshUtil.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DMesh.h"

namespace {

constexpr DWORD kMaxVertices16 = 0xFFFF;  // a 16-bit index mesh holds at most this many

// A locked vertex or index buffer, unlocked when it goes out of scope.
class MeshLock {
 public:
  enum Kind { kVertices, kIndices };
  // The caller must check hr() before using bytes() or indices(), because a failed lock leaves no
  // usable pointer.
  MeshLock(ID3DXMesh* mesh, Kind kind, DWORD flags) : m_mesh(mesh), m_kind(kind) {
    m_hr = kind == kVertices ? mesh->LockVertexBuffer(flags, &m_data) : mesh->LockIndexBuffer(flags, &m_data);
    m_locked = SUCCEEDED(m_hr);
  }
  ~MeshLock() { Unlock(); }
  // A copy would unlock the same buffer a second time.
  MeshLock(const MeshLock&) = delete;
  MeshLock& operator=(const MeshLock&) = delete;
  // Clearing m_locked makes a second call harmless, so the destructor can follow an explicit
  // Unlock.
  void Unlock() {
    if (!m_locked) return;
    if (m_kind == kVertices) m_mesh->UnlockVertexBuffer();
    else m_mesh->UnlockIndexBuffer();
    m_locked = false;
  }
  HRESULT hr() const { return m_hr; }
  uint8_t* bytes() const { return static_cast<uint8_t*>(m_data); }
  uint16_t* indices() const { return static_cast<uint16_t*>(m_data); }

 private:
  ID3DXMesh* m_mesh;
  Kind m_kind;
  void* m_data = nullptr;
  HRESULT m_hr;
  bool m_locked;
};

// Must hold before indices() is used, since that reads the buffer as 16-bit values.
bool Has16BitIndices(ID3DXMesh* mesh) { return !(mesh->GetOptions() & D3DXMESH_32BIT); }

// Copies the three floats out, so the vertex data needs no particular alignment. The offset is
// widened to size_t before the multiplication to keep a large buffer from overflowing 32 bits.
D3DXVECTOR3 PositionAt(const uint8_t* vertices, DWORD stride, DWORD i) {
  D3DXVECTOR3 p;
  std::memcpy(&p.x, vertices + (size_t)i * stride, 12);
  return p;
}

void Fold(D3DXVECTOR3* min, D3DXVECTOR3* max, const D3DXVECTOR3& p) {
  min->x = std::min(min->x, p.x), min->y = std::min(min->y, p.y), min->z = std::min(min->z, p.z);
  max->x = std::max(max->x, p.x), max->y = std::max(max->y, p.y), max->z = std::max(max->z, p.z);
}

// The box starts inside out, so the first folded point becomes both corners. If nothing is folded
// in, it stays inside out, which callers can recognise by min being greater than max.
void EmptyBox(D3DXVECTOR3* min, D3DXVECTOR3* max) {
  *min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  *max = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

// Transforms each vertex before folding it, which gives a tighter box under rotation than
// transforming the corners of the untransformed box would.
HRESULT TransformedBox(ID3DXMesh* mesh, const uint8_t* vertices, const D3DXMATRIX* transform,
                       D3DXVECTOR3* min, D3DXVECTOR3* max) {
  EmptyBox(min, max);
  const DWORD stride = mesh->GetNumBytesPerVertex();
  for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) {
    const D3DXVECTOR3 p = PositionAt(vertices, stride, i);
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &p, transform);
    Fold(min, max, t);
  }
  return S_OK;
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Component(const D3DXVECTOR3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

ID3DXMesh* ContainerMesh(D3DMesh* container) { return container ? container->MeshData.pMesh : nullptr; }

}  // namespace

// Visits each pair of faces once and records a match on both sides. For faces {0,1,2} and {2,1,3},
// edge 1 of the first (1 to 2) meets edge 0 of the second (2 to 1), so adjacency[0][1] = 1 and
// adjacency[1][0] = 0. The cost grows with the square of the face count, apart from the early
// exits for faces whose three edges are filled.
BOOL BuildTriangleAdjacency(std::vector<FaceAdjacency>& adjacency, const std::vector<MeshFace>& faces) {
  const size_t n = faces.size();
  if (n == 0) return FALSE;
  adjacency.assign(n, FaceAdjacency{kNoNeighbour, kNoNeighbour, kNoNeighbour});
  auto complete = [&](size_t f) {
    return adjacency[f][0] != kNoNeighbour && adjacency[f][1] != kNoNeighbour &&
           adjacency[f][2] != kNoNeighbour;
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    if (complete(i)) continue;
    for (size_t j = i + 1; j < n; ++j) {
      for (int e = 0; e < 3; ++e) {
        // The first match is kept: when three faces share an edge, the first two are paired and
        // the third keeps kNoNeighbour there.
        if (adjacency[i][e] != kNoNeighbour) continue;
        const uint16_t a = faces[i][e], b = faces[i][(e + 1) % 3];
        for (int k = 0; k < 3; ++k) {
          const uint16_t c = faces[j][k], d = faces[j][(k + 1) % 3];
          if ((a == c || a == d) && (b == c || b == d)) {
            adjacency[i][e] = (uint32_t)j;
            adjacency[j][k] = (uint32_t)i;
          }
        }
      }
      if (complete(i)) break;
    }
  }
  return TRUE;
}

HRESULT ComputeMeshBoundingBox(ID3DXMesh* mesh, D3DXVECTOR3* min, D3DXVECTOR3* max,
                               const D3DXMATRIX* transform) {
  if (!mesh || !min || !max) return E_FAIL;
  MeshLock vb(mesh, MeshLock::kVertices, D3DLOCK_READONLY);
  if (FAILED(vb.hr())) return vb.hr();
  if (!transform)
    return D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(vb.bytes()), mesh->GetNumVertices(),
                                  mesh->GetNumBytesPerVertex(), min, max);
  return TransformedBox(mesh, vb.bytes(), transform, min, max);
}

HRESULT ComputeMeshBoundingSphere(ID3DXMesh* mesh, D3DXVECTOR3* centre, float* radius,
                                  const D3DXMATRIX* transform) {
  if (!mesh || !centre || !radius) return E_FAIL;
  MeshLock vb(mesh, MeshLock::kVertices, D3DLOCK_READONLY);
  if (FAILED(vb.hr())) return vb.hr();
  if (!transform)
    return D3DXComputeBoundingSphere(reinterpret_cast<const D3DXVECTOR3*>(vb.bytes()), mesh->GetNumVertices(),
                                     mesh->GetNumBytesPerVertex(), centre, radius);
  D3DXVECTOR3 min, max;
  TransformedBox(mesh, vb.bytes(), transform, &min, &max);
  *centre = (min + max) * 0.5f;
  // The sphere reaches the box corners, so it holds every transformed vertex but is seldom the
  // smallest one. A box of 2 by 2 by 1 has diagonal 3 and gives radius 1.5.
  const D3DXVECTOR3 diagonal = max - min;
  *radius = 0.5f * D3DXVec3Length(&diagonal);
  return S_OK;
}

HRESULT TransformMeshVertices(ID3DXMesh* mesh, const D3DXMATRIX* transform) {
  if (!mesh || !transform) return E_FAIL;
  MeshLock vb(mesh, MeshLock::kVertices, 0);
  if (FAILED(vb.hr())) return vb.hr();
  const DWORD stride = mesh->GetNumBytesPerVertex();
  for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) {
    // The position is copied out before anything is written back, because each output coordinate
    // depends on all three input coordinates.
    const D3DXVECTOR3 p = PositionAt(vb.bytes(), stride, i);
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &p, transform);
    std::memcpy(vb.bytes() + (size_t)i * stride, &t.x, 12);
  }
  return S_OK;
}

namespace {

// Owns one reference and releases it on any return. It must not be copied, or the same reference
// would be released twice.
struct MeshRef {
  ID3DXMesh* mesh = nullptr;
  ~MeshRef() {
    if (mesh) mesh->Release();
  }
};

// Asks for the count first, then fills a table of that size. An empty result is also normal for a
// mesh without a table, so only *hr tells a failure.
std::vector<D3DXATTRIBUTERANGE> AttributeTable(ID3DXMesh* mesh, HRESULT* hr) {
  DWORD count = 0;
  *hr = mesh->GetAttributeTable(nullptr, &count);
  std::vector<D3DXATTRIBUTERANGE> table(count);
  if (SUCCEEDED(*hr) && count) *hr = mesh->GetAttributeTable(table.data(), &count);
  if (FAILED(*hr)) table.clear();
  return table;
}

}  // namespace

// Works on clones, so the two source meshes are not changed. The order matters: copy vertices and
// indices, rebase second's indices, weld, release the locks, then set the table. *merged is
// written only at the end, after everything has succeeded.
HRESULT MergeMeshes(ID3DXMesh** merged, DWORD options, float weldDistance, ID3DXMesh* first,
                    DWORD attributeOffset, ID3DXMesh* second) {
  if (!merged || !first || !second || !g_pD3DApp || !g_pD3DApp->pDevice) return E_FAIL;
  if (!Has16BitIndices(first) || !Has16BitIndices(second) || (options & D3DXMESH_32BIT)) {
    LogPrintf("MergeMeshes: meshes with 32-bit indices cannot be merged");
    return E_FAIL;
  }
  IDirect3DDevice9* device = g_pD3DApp->pDevice;
  // Cloning both meshes to the combined format gives them one vertex layout, so their vertices can
  // be copied as plain bytes with a single stride.
  const DWORD fvf = first->GetFVF() | second->GetFVF();
  MeshRef a, b, out;
  HRESULT hr = first->CloneMeshFVF(first->GetOptions(), fvf, device, &a.mesh);
  if (FAILED(hr)) return hr;
  hr = second->CloneMeshFVF(second->GetOptions(), fvf, device, &b.mesh);
  if (FAILED(hr)) return hr;
  const DWORD fa = a.mesh->GetNumFaces(), va = a.mesh->GetNumVertices();
  const DWORD fb = b.mesh->GetNumFaces(), vb = b.mesh->GetNumVertices();
  // Testing va first keeps the subtraction from wrapping below zero. With va = 40000, second may
  // have up to 25535 vertices.
  if (va > kMaxVertices16 || vb > kMaxVertices16 - va) {
    LogPrintf("MergeMeshes: %u and %u vertices do not fit 16-bit indices", (unsigned)va, (unsigned)vb);
    return E_FAIL;
  }
  hr = D3DXCreateMeshFVF(fa + fb, va + vb, options, fvf, device, &out.mesh);
  if (FAILED(hr)) return hr;
  if (!Has16BitIndices(out.mesh)) return E_FAIL;

  const std::vector<D3DXATTRIBUTERANGE> tableA = AttributeTable(a.mesh, &hr);
  if (FAILED(hr)) return hr;
  std::vector<D3DXATTRIBUTERANGE> table = tableA, tableB = AttributeTable(b.mesh, &hr);
  if (FAILED(hr)) return hr;
  for (D3DXATTRIBUTERANGE r : tableB) {
    r.AttribId += attributeOffset;
    r.FaceStart += fa;
    // Welding can make second's faces use vertices of first, which lie below va, so the range has
    // to span the whole vertex buffer.
    r.VertexStart = 0;
    r.VertexCount = va + vb;
    table.push_back(r);
  }

  {
    MeshLock vbA(a.mesh, MeshLock::kVertices, D3DLOCK_READONLY);
    if (FAILED(vbA.hr())) return vbA.hr();
    MeshLock vbB(b.mesh, MeshLock::kVertices, D3DLOCK_READONLY);
    if (FAILED(vbB.hr())) return vbB.hr();
    MeshLock vbOut(out.mesh, MeshLock::kVertices, 0);
    if (FAILED(vbOut.hr())) return vbOut.hr();
    MeshLock ibA(a.mesh, MeshLock::kIndices, D3DLOCK_READONLY);
    if (FAILED(ibA.hr())) return ibA.hr();
    MeshLock ibB(b.mesh, MeshLock::kIndices, D3DLOCK_READONLY);
    if (FAILED(ibB.hr())) return ibB.hr();
    MeshLock ibOut(out.mesh, MeshLock::kIndices, 0);
    if (FAILED(ibOut.hr())) return ibOut.hr();

    const DWORD stride = out.mesh->GetNumBytesPerVertex();
    // An empty mesh may hand out no buffer at all, so empty copies are skipped.
    if (va) std::memcpy(vbOut.bytes(), vbA.bytes(), (size_t)va * stride);
    if (vb) std::memcpy(vbOut.bytes() + (size_t)va * stride, vbB.bytes(), (size_t)vb * stride);
    uint16_t* indices = ibOut.indices();
    // A face takes 6 bytes, three 16-bit indices; the pointer offset on the next line counts
    // indices instead, hence fa * 3.
    if (fa) std::memcpy(indices, ibA.indices(), (size_t)fa * 6);
    if (fb) std::memcpy(indices + (size_t)fa * 3, ibB.indices(), (size_t)fb * 6);
    // Second's vertices now start at va, so with va = 100 its index 5 becomes 105. This must come
    // before the weld, which looks for indices by their merged number.
    for (size_t i = (size_t)fa * 3; i < (size_t)(fa + fb) * 3; ++i) indices[i] = (uint16_t)(indices[i] + va);

    if (weldDistance != FLT_MAX) {
      // Comparing squared lengths avoids a square root per pair. A distance equal to weldDistance
      // still welds, and a weldDistance of 0 joins coinciding vertices.
      const float limit = weldDistance * weldDistance;
      uint8_t* v = vbOut.bytes();
      for (DWORD i = 0; i < va; ++i) {
        for (DWORD j = va; j < va + vb; ++j) {
          // Both positions are read again for each pair because an earlier weld may have moved
          // them. After vertices at x = 0 and x = 1 are joined at 0.5, the next candidate is
          // measured from 0.5.
          const D3DXVECTOR3 pi = PositionAt(v, stride, i), pj = PositionAt(v, stride, j);
          const D3DXVECTOR3 d = pj - pi;
          if (Dot(d, d) > limit) continue;
          const D3DXVECTOR3 mid = (pj + pi) * 0.5f;
          std::memcpy(v + (size_t)i * stride, &mid.x, 12);
          std::memcpy(v + (size_t)j * stride, &mid.x, 12);
          // Faces that used j now use i. Vertex j stays in the buffer without a face, so the
          // vertex count remains va + vb. This scan over all indices runs once per welded pair.
          for (size_t k = 0; k < (size_t)(fa + fb) * 3; ++k)
            if (indices[k] == j) indices[k] = (uint16_t)i;
        }
      }
    }
  }
  // Set after the indices are written, since writing indices rebuilds a mesh's table.
  if (!table.empty()) {
    hr = out.mesh->SetAttributeTable(table.data(), (DWORD)table.size());
    if (FAILED(hr)) return hr;
  }
  *merged = out.mesh;
  // The caller now owns the reference; clearing the pointer stops MeshRef from releasing it.
  out.mesh = nullptr;
  return S_OK;
}

// The set removes the duplicates that come from faces sharing vertices. It is cleared first, so it
// is empty after a failure, and also on success when no range has the id.
HRESULT CollectSubsetVertices(D3DMesh* container, DWORD attribId, std::set<uint16_t>& vertices) {
  vertices.clear();
  ID3DXMesh* mesh = ContainerMesh(container);
  if (!mesh || !Has16BitIndices(mesh)) return E_FAIL;
  MeshLock ib(mesh, MeshLock::kIndices, D3DLOCK_READONLY);
  if (FAILED(ib.hr())) return ib.hr();
  const DWORD faces = mesh->GetNumFaces();
  for (DWORD r = 0; container->attributeTable && r < container->numAttributeGroups; ++r) {
    const D3DXATTRIBUTERANGE& range = container->attributeTable[r];
    // Skipping ranges that start past the last face also keeps the subtraction below from
    // wrapping.
    if (range.AttribId != attribId || range.FaceStart >= faces) continue;
    // With 100 faces, a range starting at 90 with 20 faces is cut to 10 and ends at 100.
    const DWORD end = range.FaceStart + std::min(range.FaceCount, faces - range.FaceStart);
    for (size_t i = (size_t)range.FaceStart * 3; i < (size_t)end * 3; ++i) vertices.insert(ib.indices()[i]);
  }
  return S_OK;
}

HRESULT GetSubsetVertexList(D3DMesh* container, DWORD attribId, std::vector<uint16_t>& vertices) {
  vertices.clear();
  std::set<uint16_t> set;
  const HRESULT hr = CollectSubsetVertices(container, attribId, set);
  if (FAILED(hr)) return hr;
  vertices.assign(set.begin(), set.end());
  return hr;
}

// The box depends on the list alone; the attribute id is not used. The corners are reset before
// any check, so a failure leaves the inside-out box.
HRESULT ComputeSubsetBoundingBox(D3DMesh* container, DWORD, const std::vector<uint16_t>& vertices,
                                 D3DXVECTOR3* min, D3DXVECTOR3* max) {
  EmptyBox(min, max);
  ID3DXMesh* mesh = ContainerMesh(container);
  if (!mesh) return E_FAIL;
  MeshLock vb(mesh, MeshLock::kVertices, D3DLOCK_READONLY);
  if (FAILED(vb.hr())) return vb.hr();
  const DWORD stride = mesh->GetNumBytesPerVertex(), count = mesh->GetNumVertices();
  for (uint16_t i : vertices)
    if (i < count) Fold(min, max, PositionAt(vb.bytes(), stride, i));
  return S_OK;
}

HRESULT ComputeSubsetCenter(D3DMesh* container, DWORD attribId, const std::vector<uint16_t>& vertices,
                            D3DXVECTOR3* centre) {
  *centre = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 min, max;
  const HRESULT hr = ComputeSubsetBoundingBox(container, attribId, vertices, &min, &max);
  // For an empty list FLT_MAX and -FLT_MAX cancel, so the centre comes out as the origin with a
  // success code.
  if (SUCCEEDED(hr)) *centre = (min + max) * 0.5f;
  return hr;
}

// Works on offsets from the centre in two passes. The first splits them by sign on each axis,
// averages each side and picks an axis for the negative and for the positive end. The second
// measures how far the vertices of each side spread around the chosen end.
HRESULT ComputeSubsetEndPoints(D3DMesh* container, DWORD, const std::vector<uint16_t>& vertices,
                               const D3DXVECTOR3* centre, D3DXVECTOR3 ends[2], float radii[2]) {
  ID3DXMesh* mesh = ContainerMesh(container);
  if (!mesh) return E_FAIL;
  MeshLock vb(mesh, MeshLock::kVertices, D3DLOCK_READONLY);
  if (FAILED(vb.hr())) return vb.hr();
  const DWORD stride = mesh->GetNumBytesPerVertex(), count = mesh->GetNumVertices();
  std::vector<D3DXVECTOR3> offsets;
  offsets.reserve(vertices.size());
  for (uint16_t i : vertices)
    if (i < count) offsets.push_back(PositionAt(vb.bytes(), stride, i) - *centre);

  D3DXVECTOR3 negative[3], positive[3];
  int negativeCount[3] = {}, positiveCount[3] = {};
  float smallest[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, largest[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const D3DXVECTOR3& d : offsets)
    for (int a = 0; a < 3; ++a) {
      const float c = Component(d, a);
      // The whole offset is summed, not just this component, so the mean is a direction that may
      // lean away from the axis. An offset of exactly 0 counts as positive.
      if (c < 0) negative[a] = negative[a] + d, ++negativeCount[a];
      else positive[a] = positive[a] + d, ++positiveCount[a];
      smallest[a] = std::min(smallest[a], c);
      largest[a] = std::max(largest[a], c);
    }
  for (int a = 0; a < 3; ++a) {
    if (negativeCount[a]) negative[a] = negative[a] * (1.0f / negativeCount[a]);
    if (positiveCount[a]) positive[a] = positive[a] * (1.0f / positiveCount[a]);
  }
  // The axis whose mean is longest; ties go to the higher axis.
  auto longest = [](const D3DXVECTOR3 means[3]) {
    const float l0 = Dot(means[0], means[0]), l1 = Dot(means[1], means[1]), l2 = Dot(means[2], means[2]);
    if (l0 <= l1) return l1 <= l2 ? 2 : 1;
    return l0 <= l2 ? 2 : 0;
  };
  const int aN = longest(negative), aP = longest(positive);
  // A side without vertices has a zero mean: its end stays at the centre.
  auto reach = [](const D3DXVECTOR3& mean, int axis, float extreme) {
    // Stretches the mean until its component on the axis equals the extreme. Mean (-2, 1, 0) on
    // axis 0 with extreme -6 is scaled by 3 to (-6, 3, 0). The test for 0 avoids dividing by it.
    const float c = Component(mean, axis);
    return c != 0 ? mean * std::fabs(extreme / c) : D3DXVECTOR3(0, 0, 0);
  };
  const D3DXVECTOR3 end0 = reach(negative[aN], aN, smallest[aN]), end1 = reach(positive[aP], aP, largest[aP]);
  D3DXVECTOR3 dir0, dir1;
  D3DXVec3Normalize(&dir0, &end0);
  D3DXVec3Normalize(&dir1, &end1);
  float r0 = 0, r1 = 0;
  auto widen = [](float* r, const D3DXVECTOR3& d, const D3DXVECTOR3& end, const D3DXVECTOR3& dir) {
    const D3DXVECTOR3 q = d - end;
    D3DXVECTOR3 qn;
    D3DXVec3Normalize(&qn, &q);
    // The squared distance from the end is weighted by the angle to the end's direction: a vertex
    // straight along it adds nothing, one at right angles counts in full. At length 2 and 60
    // degrees, w is 0.5 * 4 = 2.
    const float w = (1 - std::fabs(Dot(dir, qn))) * Dot(q, q);
    if (w > *r) *r = w;
  };
  // Uses the same sign split as the first pass. The two ends may have different axes, so one
  // vertex can widen both or neither.
  for (const D3DXVECTOR3& d : offsets) {
    if (Component(d, aN) < 0) widen(&r0, d, end0, dir0);
    if (Component(d, aP) >= 0) widen(&r1, d, end1, dir1);
  }
  // The ends were offsets until here; adding the centre returns them to mesh coordinates.
  ends[0] = end0 + *centre;
  ends[1] = end1 + *centre;
  // r0 and r1 hold squared lengths, so the root is taken once, after the largest is known.
  radii[0] = std::sqrt(r0);
  radii[1] = std::sqrt(r1);
  return S_OK;
}
