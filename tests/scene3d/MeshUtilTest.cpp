// Mesh utilities on the recording device: triangle adjacency, bounds with and without a
// transform, in-place transforms, merged meshes' counts, vertices, indices, welding and both
// attribute tables, refusals of 32-bit and oversized input, and the subset functions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "framework/d3d/D3DFixture.h"
#include "framework/d3d/D3DMesh.h"
#include "scene3d/MeshUtil.h"

namespace {

using Faces = std::vector<MeshFace>;
using Adjacency = std::vector<FaceAdjacency>;
constexpr uint32_t X = kNoNeighbour;

TEST(MeshAdjacencyTest, EdgesMatchWhicheverWayFacesRunAlongThem) {
  struct Case {
    const char* what;
    Faces faces;
    Adjacency want;
  } cases[] = {
      {"one face", {{0, 1, 2}}, {{X, X, X}}},
      {"opposite winding", {{0, 1, 2}, {2, 1, 3}}, {{X, 1, X}, {0, X, X}}},
      {"same winding", {{0, 1, 2}, {1, 2, 3}}, {{X, 1, X}, {0, X, X}}},
      {"a fan of three", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {{X, X, 1}, {0, X, 2}, {1, X, X}}},
      // Edge 1-2 is shared by three faces: face 0 takes the first later one; the edge of face 1
      // is then taken, so face 2 hears of neither.
      {"three on one edge", {{0, 1, 2}, {2, 1, 3}, {1, 2, 4}}, {{X, 1, X}, {0, X, X}, {X, X, X}}},
  };
  for (const Case& k : cases) {
    Adjacency got;
    EXPECT_TRUE(BuildTriangleAdjacency(got, k.faces)) << k.what;
    EXPECT_EQ(got, k.want) << k.what;
  }
  Adjacency untouched{{7, 7, 7}};
  EXPECT_FALSE(BuildTriangleAdjacency(untouched, {}));
  EXPECT_EQ(untouched, (Adjacency{{7, 7, 7}}));
}

class MeshUtilTest : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
  void TearDown() override {
    for (ID3DXMesh* m : meshes) m->Release();
    D3DFixture::TearDown();
  }
  // A mesh of the positions and faces, each face with its attribute (0 when not given).
  ID3DXMesh* Mesh(const std::vector<D3DXVECTOR3>& positions, const Faces& faces,
                  const std::vector<DWORD>& attributes = {}, DWORD fvf = D3DFVF_XYZ,
                  DWORD options = D3DXMESH_MANAGED) {
    ID3DXMesh* m = nullptr;
    EXPECT_EQ(D3DXCreateMeshFVF((DWORD)faces.size(), (DWORD)positions.size(), options, fvf, Dev(), &m), S_OK);
    if (!m) return nullptr;
    meshes.push_back(m);
    const DWORD stride = m->GetNumBytesPerVertex();
    void* v = nullptr;
    EXPECT_EQ(m->LockVertexBuffer(0, &v), S_OK);
    for (size_t i = 0; i < positions.size(); ++i) std::memcpy((uint8_t*)v + i * stride, &positions[i].x, 12);
    m->UnlockVertexBuffer();
    void* ib = nullptr;
    EXPECT_EQ(m->LockIndexBuffer(0, &ib), S_OK);
    for (size_t f = 0; f < faces.size(); ++f)
      for (int c = 0; c < 3; ++c) {
        if (options & D3DXMESH_32BIT) ((uint32_t*)ib)[f * 3 + c] = faces[f][c];
        else ((uint16_t*)ib)[f * 3 + c] = faces[f][c];
      }
    m->UnlockIndexBuffer();
    DWORD* attr = nullptr;
    EXPECT_EQ(m->LockAttributeBuffer(0, &attr), S_OK);
    for (size_t f = 0; f < faces.size(); ++f) attr[f] = f < attributes.size() ? attributes[f] : 0;
    m->UnlockAttributeBuffer();
    return m;
  }
  static std::vector<D3DXVECTOR3> Positions(ID3DXMesh* m) {
    std::vector<D3DXVECTOR3> out(m->GetNumVertices());
    void* v = nullptr;
    EXPECT_EQ(m->LockVertexBuffer(D3DLOCK_READONLY, &v), S_OK);
    for (size_t i = 0; i < out.size(); ++i)
      std::memcpy(&out[i].x, (uint8_t*)v + i * m->GetNumBytesPerVertex(), 12);
    m->UnlockVertexBuffer();
    return out;
  }
  static std::vector<uint16_t> Indices(ID3DXMesh* m) {
    std::vector<uint16_t> out(m->GetNumFaces() * 3);
    void* ib = nullptr;
    EXPECT_EQ(m->LockIndexBuffer(D3DLOCK_READONLY, &ib), S_OK);
    if (!out.empty()) std::memcpy(out.data(), ib, out.size() * 2);
    m->UnlockIndexBuffer();
    return out;
  }
  static std::vector<D3DXATTRIBUTERANGE> Table(ID3DXMesh* m) {
    DWORD n = 0;
    EXPECT_EQ(m->GetAttributeTable(nullptr, &n), S_OK);
    std::vector<D3DXATTRIBUTERANGE> t(n);
    if (n) {
      EXPECT_EQ(m->GetAttributeTable(t.data(), &n), S_OK);
    }
    return t;
  }
  static std::vector<DWORD> Attributes(ID3DXMesh* m) {
    DWORD* a = nullptr;
    EXPECT_EQ(m->LockAttributeBuffer(D3DLOCK_READONLY, &a), S_OK);
    std::vector<DWORD> out(a, a + m->GetNumFaces());
    m->UnlockAttributeBuffer();
    return out;
  }
  // A container holding the mesh (one more reference) and the given subset table.
  D3DMesh* Container(ID3DXMesh* mesh, const std::vector<D3DXATTRIBUTERANGE>& table) {
    auto* c = new D3DMesh;
    mesh->AddRef();
    c->MeshData.pMesh = mesh;
    if (!table.empty()) {
      c->attributeTable = new D3DXATTRIBUTERANGE[table.size()];
      std::copy(table.begin(), table.end(), c->attributeTable);
      c->numAttributeGroups = (uint32_t)table.size();
    }
    return c;
  }
  ID3DXMesh* Merge(ID3DXMesh* a, ID3DXMesh* b, float weld = FLT_MAX, DWORD offset = 10) {
    ID3DXMesh* out = nullptr;
    EXPECT_EQ(MergeMeshes(&out, D3DXMESH_MANAGED, weld, a, offset, b), S_OK);
    if (out) meshes.push_back(out);
    return out;
  }

  std::vector<ID3DXMesh*> meshes;
};

void ExpectVec(const D3DXVECTOR3& got, const D3DXVECTOR3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

const std::vector<D3DXVECTOR3> kQuad = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
const Faces kQuadFaces = {{0, 1, 2}, {0, 2, 3}};

TEST_F(MeshUtilTest, BoundsWithAndWithoutATransform) {
  ID3DXMesh* m = Mesh({{-1, 0, 0}, {3, 2, 0}, {1, 0, 4}}, {{0, 1, 2}}, {}, D3DFVF_XYZ | D3DFVF_NORMAL);
  D3DXVECTOR3 lo, hi;
  ASSERT_EQ(ComputeMeshBoundingBox(m, &lo, &hi, nullptr), S_OK);
  ExpectVec(lo, {-1, 0, 0}, "min");
  ExpectVec(hi, {3, 2, 4}, "max");
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 10, 0, 0);
  D3DXMATRIX s;
  D3DXMatrixScaling(&s, 2, 1, 1);
  const D3DXMATRIX st = s * t;
  ASSERT_EQ(ComputeMeshBoundingBox(m, &lo, &hi, &st), S_OK);
  ExpectVec(lo, {8, 0, 0}, "moved min");
  ExpectVec(hi, {16, 2, 4}, "moved max");

  D3DXVECTOR3 c;
  float r = 0;
  ASSERT_EQ(ComputeMeshBoundingSphere(m, &c, &r, &t), S_OK);
  ExpectVec(c, {11, 1, 2}, "box centre");
  EXPECT_NEAR(r, 0.5f * std::sqrt(16.0f + 4 + 16), 1e-5f);
  ASSERT_EQ(ComputeMeshBoundingSphere(m, &c, &r, nullptr), S_OK);
  EXPECT_GT(r, 0);

  ASSERT_EQ(TransformMeshVertices(m, &t), S_OK);
  const std::vector<D3DXVECTOR3> p = Positions(m);
  ExpectVec(p[0], {9, 0, 0}, "moved vertex");
  ExpectVec(p[2], {11, 0, 4}, "moved vertex");
}

TEST_F(MeshUtilTest, MergedMeshHasBothMeshesCountsAndAttributeTables) {
  ID3DXMesh* a = Mesh(kQuad, kQuadFaces, {0, 1});
  ID3DXMesh* b = Mesh({{5, 0, 0}, {6, 0, 0}, {6, 1, 0}}, {{0, 1, 2}}, {2}, D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ID3DXMesh* m = Merge(a, b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetNumFaces(), 3u);
  EXPECT_EQ(m->GetNumVertices(), 7u);
  EXPECT_EQ(m->GetFVF(), (DWORD)(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  EXPECT_EQ(Indices(m), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
  const std::vector<D3DXVECTOR3> p = Positions(m);
  ExpectVec(p[1], {2, 0, 0}, "first's vertex");
  ExpectVec(p[6], {6, 1, 0}, "second's vertex");
  const std::vector<D3DXATTRIBUTERANGE> t = Table(m);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].AttribId, 0u);
  EXPECT_EQ(t[1].AttribId, 1u);
  EXPECT_EQ(t[1].FaceStart, 1u);
  EXPECT_EQ(t[2].AttribId, 12u);  // 2 + the offset
  EXPECT_EQ(t[2].FaceStart, 2u);
  EXPECT_EQ(t[2].FaceCount, 1u);
  EXPECT_EQ(t[2].VertexStart, 0u);
  EXPECT_EQ(t[2].VertexCount, 7u);
  EXPECT_EQ(Attributes(m), (std::vector<DWORD>{0, 1, 12}));
}

TEST_F(MeshUtilTest, WeldingJoinsCloseVerticesOfTheTwoMeshes) {
  // b's first two corners lie on a's edge 1-2 (one exactly, one 0.1 off).
  ID3DXMesh* a = Mesh(kQuad, kQuadFaces);
  ID3DXMesh* b = Mesh({{2, 0, 0}, {2.1f, 0, 2}, {4, 0, 1}}, {{0, 2, 1}});
  struct Case {
    float weld;
    std::vector<uint16_t> indices;
    D3DXVECTOR3 corner2;
  } cases[] = {
      {FLT_MAX, {0, 1, 2, 0, 2, 3, 4, 6, 5}, {2, 0, 2}},
      {0, {0, 1, 2, 0, 2, 3, 1, 6, 5}, {2, 0, 2}},
      {0.2f, {0, 1, 2, 0, 2, 3, 1, 6, 2}, {2.05f, 0, 2}},
  };
  for (const Case& k : cases) {
    ID3DXMesh* m = Merge(a, b, k.weld);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Indices(m), k.indices) << k.weld;
    ExpectVec(Positions(m)[2], k.corner2, "welded corner");
    EXPECT_EQ(m->GetNumVertices(), 7u);
  }
}

TEST_F(MeshUtilTest, MergeRefusesThirtyTwoBitAndOversizedInput) {
  ID3DXMesh* a = Mesh(kQuad, kQuadFaces);
  ID3DXMesh* wide = Mesh(kQuad, kQuadFaces, {}, D3DFVF_XYZ, D3DXMESH_MANAGED | D3DXMESH_32BIT);
  ID3DXMesh* out = a;  // must stay untouched
  EXPECT_EQ(MergeMeshes(&out, D3DXMESH_MANAGED, FLT_MAX, a, 0, wide), E_FAIL);
  EXPECT_EQ(MergeMeshes(&out, D3DXMESH_MANAGED | D3DXMESH_32BIT, FLT_MAX, a, 0, a), E_FAIL);
  EXPECT_EQ(out, a);
  EXPECT_NE(Debug().find("MergeMeshes: meshes with 32-bit indices cannot be merged"), std::string::npos);

  // 40000 + 40000 vertices do not fit 16-bit indices.
  ID3DXMesh* big = Mesh(std::vector<D3DXVECTOR3>(40000), {{0, 1, 2}});
  EXPECT_EQ(MergeMeshes(&out, D3DXMESH_MANAGED, FLT_MAX, big, 0, big), E_FAIL);
  EXPECT_EQ(out, a);
  EXPECT_NE(Debug().find("MergeMeshes: 40000 and 40000 vertices do not fit 16-bit indices"),
            std::string::npos);
  // Right at the limit it still works.
  ID3DXMesh* rest = Mesh(std::vector<D3DXVECTOR3>(65535 - 40000), {{0, 1, 2}});
  ID3DXMesh* m = Merge(big, rest);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetNumVertices(), 65535u);
  EXPECT_EQ(Indices(m).back(), 40002);
}

TEST_F(MeshUtilTest, SubsetVerticesBoxCentreAndEnds) {
  // Faces 0-1 in subset 5, face 2 in subset 6; the table's last range runs past the faces.
  ID3DXMesh* m = Mesh({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {9, 9, 9}, {-8, 1, 1}},
                      {{0, 1, 2}, {0, 2, 3}, {4, 5, 4}});
  D3DMesh* c = Container(m, {{5, 0, 2, 0, 4}, {6, 2, 1, 4, 2}, {6, 2, 50, 0, 0}});
  std::set<uint16_t> set;
  EXPECT_EQ(CollectSubsetVertices(c, 6, set), S_OK);
  EXPECT_EQ(set, (std::set<uint16_t>{4, 5}));
  std::vector<uint16_t> list;
  EXPECT_EQ(GetSubsetVertexList(c, 5, list), S_OK);
  EXPECT_EQ(list, (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(GetSubsetVertexList(c, 7, list), S_OK);
  EXPECT_TRUE(list.empty());

  D3DXVECTOR3 lo, hi, centre;
  EXPECT_EQ(ComputeSubsetBoundingBox(c, 5, {0, 1, 2, 3}, &lo, &hi), S_OK);
  ExpectVec(lo, {0, 0, 0}, "subset min");
  ExpectVec(hi, {4, 2, 0}, "subset max");
  EXPECT_EQ(ComputeSubsetCenter(c, 5, {0, 1, 2, 3}, &centre), S_OK);
  ExpectVec(centre, {2, 1, 0}, "subset centre");
  // Indices past the mesh's vertices are skipped.
  EXPECT_EQ(ComputeSubsetBoundingBox(c, 5, {1, 300}, &lo, &hi), S_OK);
  ExpectVec(hi, {4, 0, 0}, "one vertex");
  // An empty list keeps the extremes, and its centre comes from them.
  EXPECT_EQ(ComputeSubsetBoundingBox(c, 5, {}, &lo, &hi), S_OK);
  EXPECT_EQ(lo, D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(hi, D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
  EXPECT_EQ(ComputeSubsetCenter(c, 5, {}, &centre), S_OK);
  ExpectVec(centre, {0, 0, 0}, "empty centre");

  // A bar along x: the ends reach its extremes, the radii its half height.
  D3DXVECTOR3 ends[2];
  float radii[2] = {-1, -1};
  centre = D3DXVECTOR3(2, 1, 0);
  EXPECT_EQ(ComputeSubsetEndPoints(c, 5, {0, 1, 2, 3}, &centre, ends, radii), S_OK);
  ExpectVec(ends[0], {0, 1, 0}, "negative end");
  ExpectVec(ends[1], {4, 1, 0}, "positive end");
  EXPECT_NEAR(radii[0], 1, 1e-5f);
  EXPECT_NEAR(radii[1], 1, 1e-5f);
  // Nothing listed: both ends stay at the centre.
  EXPECT_EQ(ComputeSubsetEndPoints(c, 5, {}, &centre, ends, radii), S_OK);
  ExpectVec(ends[0], centre, "empty negative end");
  ExpectVec(ends[1], centre, "empty positive end");
  EXPECT_EQ(radii[0], 0);
  c->Release();

  // Each side picks its own axis. Negative side: y and z tie (25 each) above x (nothing), and
  // the tie goes to the higher axis, z. Positive side: the mean along y (47.7) beats z (45.4)
  // and x (27.1). Each end reaches the extreme offset along its own axis.
  ID3DXMesh* sides = Mesh({{0, -5, 0}, {0, 0, -5}, {10, 0, 0}, {10, 2, 0}}, {{0, 1, 2}, {0, 2, 3}});
  D3DMesh* s = Container(sides, {{0, 0, 2, 0, 4}});
  centre = D3DXVECTOR3(0, 0, 0);
  EXPECT_EQ(ComputeSubsetEndPoints(s, 0, {0, 1, 2, 3}, &centre, ends, radii), S_OK);
  ExpectVec(ends[0], {0, 0, -5}, "negative end along z");
  ExpectVec(ends[1], {20, 2, -5}, "positive end along y: the mean (20, 2, -5) / 3 scaled to y 2");
  EXPECT_NEAR(radii[0], 0, 1e-5f);
  EXPECT_NEAR(radii[1], 3.4566234f, 1e-4f) << "(0, 0, -5) lies farthest off the positive end's line";
  s->Release();

  // A container whose table is still empty has no subset vertices.
  D3DMesh* bare = Container(m, {});
  EXPECT_EQ(CollectSubsetVertices(bare, 0, set), S_OK);
  EXPECT_TRUE(set.empty());
  bare->Release();
}

}  // namespace
