// Meshes from .x files on the recording device: device buffers with a CPU copy, attribute
// ranges drawn per subset, format conversion, adjacency, software skinning, bounds, and the
// animation controller's tracks, keyed transitions and callback keys.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/D3DXMesh.h"
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

// Two quads side by side: material 0 on the left, 1 on the right.
const char kTwoQuads[] = R"(xof 0303txt 0032
Mesh Pair {
  6; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 2;0;0;, 2;1;0;;
  2; 4;0,1,2,3;, 4;1,4,5,2;;
  MeshMaterialList { 2; 2; 0, 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } }
}
)";

// Fixture for the mesh tests that draw: each test gets its own 64 x 32 recording device, whose
// draws can be read back as text calls and as the raw vertices they fetched.
class MeshTest : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::Recording, 64, 32, true); }
  // Loads a mesh from .x text held in memory. A failed load is reported here but does not stop the
  // test, so callers assert on the pointer before they use it. The caller releases the mesh, and
  // the material buffer too if it asked for one.
  ID3DXMesh* Load(const std::string& text, DWORD* materials = nullptr, ID3DXBuffer** buffer = nullptr) {
    ID3DXMesh* m = nullptr;
    DWORD n = 0;
    EXPECT_EQ(D3DXLoadMeshFromXInMemory(text.data(), (DWORD)text.size(), D3DXMESH_MANAGED, dev, nullptr,
                                        buffer, nullptr, &n, &m),
              S_OK)
        << D3DXGetLastLoadError();
    if (materials) *materials = n;
    return m;
  }
  // Picks out the recorded calls whose text begins with the prefix, in the order they were made.
  // Tests clear the recording just before the draw they look at, or calls from earlier work would
  // be matched too.
  std::vector<std::string> Calls(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : gfx::RecordedCalls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

}  // namespace

// Follows one subset from the attribute table through the recorded draw call down to the vertex
// bytes, so the ranges, the index offset and the buffer contents have to agree.
TEST_F(MeshTest, SubsetsDrawTheirOwnRangesFromDeviceBuffers) {
  ID3DXBuffer* materials = nullptr;
  DWORD n = 0;
  ID3DXMesh* m = Load(kTwoQuads, &n, &materials);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(n, 2u);
  // Green tells the two materials apart: it is 1 in the first and 0 in the second, so this also
  // fixes their order.
  EXPECT_EQ(static_cast<D3DXMATERIAL*>(materials->GetBufferPointer())[1].MatD3D.Diffuse.g, 0.0f);
  materials->Release();
  // A quad is split into two triangles, which makes four faces. The two corners on the common edge
  // are shared by index, so the vertices stay at six.
  EXPECT_EQ(m->GetNumFaces(), 4u);
  EXPECT_EQ(m->GetNumVertices(), 6u);
  D3DXATTRIBUTERANGE table[2];
  DWORD count = 0;
  ASSERT_EQ(m->GetAttributeTable(table, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(table[1].AttribId, 1u);
  EXPECT_EQ(table[1].FaceStart, 2u);
  // The right quad uses vertices 1, 4, 5 and 2. The range runs from the lowest to the highest, 1
  // to 5, so its count is 5 although vertex 3 lies inside it unused.
  EXPECT_EQ(table[1].VertexStart, 1u);
  EXPECT_EQ(table[1].VertexCount, 5u);
  gfx::RecordedCalls().clear();
  ASSERT_EQ(m->DrawSubset(1), S_OK);
  // The numbers are triangle list (4), base vertex 0, lowest vertex 1, vertex count 5, first index
  // 6 and two triangles. The first index is FaceStart times three: 2 * 3 = 6.
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), (std::vector<std::string>{"DrawIndexedPrimitive 4 0 1 5 6 2"}));
  // The right quad's corners as the device read them from its buffers.
  const std::vector<uint8_t>& v = gfx::RecordedVertices();
  // The recording holds one vertex per index drawn, not per vertex in the buffer: two triangles of
  // three corners, at 12 bytes for a bare position.
  ASSERT_EQ(v.size(), 6u * 12u);
  float x;
  // Byte 12 begins the second corner of triangle (1,4,5), which is vertex 4 at x = 2.
  std::memcpy(&x, &v[12], 4);
  EXPECT_EQ(x, 2.0f);
  gfx::RecordedCalls().clear();
  // An attribute that no face carries is not an error: the call succeeds and issues no draw.
  EXPECT_EQ(m->DrawSubset(7), S_OK);
  EXPECT_TRUE(Calls("DrawIndexedPrimitive").empty());
  m->Release();
}

// Setting a table also rewrites the per-face attributes, so the two views of the same subsets are
// checked against each other.
TEST_F(MeshTest, SetAttributeTableSetsRangesAndFaceAttributes) {
  ID3DXMesh* m = Load(kTwoQuads);
  ASSERT_NE(m, nullptr);
  // Fields are attribute, first face, face count, first vertex and vertex count. Faces 0 to 2
  // become attribute 4 and face 3 becomes 9, which gives the 4, 4, 4, 9 read back below.
  const D3DXATTRIBUTERANGE table[] = {{4, 0, 3, 0, 6}, {9, 3, 1, 0, 6}};
  ASSERT_EQ(m->SetAttributeTable(table, 2), S_OK);
  D3DXATTRIBUTERANGE got[2];
  DWORD count = 0;
  ASSERT_EQ(m->GetAttributeTable(got, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(got[1].AttribId, 9u);
  EXPECT_EQ(got[1].VertexCount, 6u);  // kept as given
  DWORD* attributes = nullptr;
  ASSERT_EQ(m->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), S_OK);
  EXPECT_EQ(std::vector<DWORD>(attributes, attributes + 4), (std::vector<DWORD>{4, 4, 4, 9}));
  m->UnlockAttributeBuffer();
  // A range past the last face is refused and changes nothing.
  const D3DXATTRIBUTERANGE past[] = {{1, 3, 2, 0, 6}};
  EXPECT_EQ(m->SetAttributeTable(past, 1), D3DERR_INVALIDCALL);
  // In 32 bits 1 + 0xFFFFFFFF wraps to 0, which would pass a plain check of the sum against the
  // four faces. The range has to be refused all the same.
  const D3DXATTRIBUTERANGE wrap[] = {{1, 1, 0xFFFFFFFFu, 0, 6}};
  EXPECT_EQ(m->SetAttributeTable(wrap, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(m->SetAttributeTable(nullptr, 1), D3DERR_INVALIDCALL);
  // With a null table the call reports just the count. It is still 2, so the three refused calls
  // left the earlier table in place.
  ASSERT_EQ(m->GetAttributeTable(nullptr, &count), S_OK);
  EXPECT_EQ(count, 2u);
  m->Release();
}

TEST_F(MeshTest, CloneAddsWhiteColoursAndWritesReachTheDevice) {
  ID3DXMesh* m = Load(kTwoQuads);
  ASSERT_NE(m, nullptr);
  ID3DXMesh* c = nullptr;
  // The source has positions only, so the clone must fill in the colour itself: 12 bytes of
  // position and 4 of colour make the 16 checked next.
  ASSERT_EQ(m->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_DIFFUSE, dev, &c), S_OK);
  EXPECT_EQ(c->GetNumBytesPerVertex(), 16u);
  uint8_t* v = nullptr;
  ASSERT_EQ(c->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), S_OK);
  DWORD colour;
  std::memcpy(&colour, v + 12, 4);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  const DWORD red = 0x80FF0000u;
  // The colour sits behind the position, at byte 12 of each 16-byte vertex. Unlocking comes before
  // the draw, as that ends the write and lets the device see it.
  for (int i = 0; i < 6; ++i) std::memcpy(v + i * 16 + 12, &red, 4);
  c->UnlockVertexBuffer();
  gfx::RecordedCalls().clear();
  c->DrawSubset(0);
  // Reads the colour of the first vertex drawn, from what the device fetched and not from the
  // mesh's CPU copy.
  std::memcpy(&colour, gfx::RecordedVertices().data() + 12, 4);
  EXPECT_EQ(colour, red);
  c->Release();
  m->Release();
}

TEST_F(MeshTest, ComputedNormalsFollowTheWindingAndReachTheDevice) {
  ID3DXMesh* m = Load(kTwoQuads);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(D3DXComputeNormals(m, nullptr), D3DERR_INVALIDCALL);  // no normal in the format
  ID3DXMesh* n = nullptr;
  // The clone makes room for a normal behind each position, 24 bytes a vertex, and
  // D3DXComputeNormals then fills it.
  ASSERT_EQ(m->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, dev, &n), S_OK);
  ASSERT_EQ(D3DXComputeNormals(n, nullptr), S_OK);
  gfx::RecordedCalls().clear();
  n->DrawSubset(0);
  const std::vector<uint8_t>& v = gfx::RecordedVertices();
  ASSERT_EQ(v.size(), 6u * 24u);
  for (size_t i = 0; i < 6; ++i) {
    float normal[3];
    std::memcpy(normal, &v[i * 24 + 12], 12);
    EXPECT_EQ(normal[2], 1.0f) << i;  // (0,1,2) counter-clockwise seen from +z in these axes
    EXPECT_EQ(normal[0], 0.0f) << i;
  }
  n->Release();
  m->Release();
}

TEST_F(MeshTest, ComputedNormalsJoinSplitCopiesWhereTheAdjacencyJoinsTheirFaces) {
  // Two quads folded along x = 1, each with its own copies of the fold's two corners
  // (1 and 2 on the left, 5 and 4 on the right): the left faces +z, the right -x.
  const char kFold[] = R"(xof 0303txt 0032
Mesh Fold {
  8; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 1;0;0;, 1;1;0;, 1;1;1;, 1;0;1;;
  4; 3;0,1,2;, 3;0,2,3;, 3;5,4,7;, 3;5,7,6;;
}
)";
  ID3DXMesh* m = Load(kFold);
  ASSERT_NE(m, nullptr);
  ID3DXMesh* n = nullptr;
  ASSERT_EQ(m->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, dev, &n), S_OK);
  // Three entries for each of the four faces, one per edge. The tolerance of 0 below joins corners
  // at exactly equal positions, which holds for the copies 1 and 4, and 2 and 5.
  std::vector<DWORD> adj(12);
  ASSERT_EQ(n->GenerateAdjacency(0.0f, adj.data()), S_OK);
  // Recomputes the normals of the one shared mesh and returns a copy of them. Each call overwrites
  // the last result, so the copy is taken under the lock before the next case runs.
  auto normals = [&](const DWORD* adjacency) {
    EXPECT_EQ(D3DXComputeNormals(n, adjacency), S_OK);
    std::vector<D3DXVECTOR3> out(8);
    void* v = nullptr;
    EXPECT_EQ(n->LockVertexBuffer(D3DLOCK_READONLY, &v), S_OK);
    for (int i = 0; i < 8; ++i) std::memcpy(&out[i], static_cast<uint8_t*>(v) + i * 24 + 12, 12);
    n->UnlockVertexBuffer();
    return out;
  };
  auto near = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
  };
  // At both fold corners the two sides weigh the same: one triangle each at (1,0,0), two each at
  // (1,1,0), all of equal size. The sum (-1,0,1) normalised gives sqrt(0.5) for x and z.
  const float h = std::sqrt(0.5f);
  const D3DXVECTOR3 left(0, 0, 1), right(-1, 0, 0), fold(-h, 0, h);
  struct Case {
    const char* how;
    const DWORD* adjacency;
    D3DXVECTOR3 want[8];
  } cases[] = {
      {"joined", adj.data(), {left, fold, fold, left, fold, fold, right, right}},
      {"no adjacency: each copy on its own", nullptr, {left, left, left, left, right, right, right, right}},
  };
  for (const Case& c : cases) {
    const std::vector<D3DXVECTOR3> got = normals(c.adjacency);
    for (int i = 0; i < 8; ++i)
      EXPECT_TRUE(near(got[i], c.want[i]))
          << c.how << ": vertex " << i << " (" << got[i].x << " " << got[i].y << " " << got[i].z << ")";
  }
  n->Release();
  m->Release();
}

TEST_F(MeshTest, AdjacencyJoinsFacesAcrossSplitCopies) {
  // The shared edge 1-2 joins the two quads' fans; outer edges have no neighbour.
  ID3DXMesh* m = Load(kTwoQuads);
  ASSERT_NE(m, nullptr);
  // Entry 3 * face + edge names the neighbour across the edge from that corner to the next, so
  // four faces need twelve entries.
  std::vector<DWORD> adj(12);
  ASSERT_EQ(m->GenerateAdjacency(0.0f, adj.data()), S_OK);
  // Fans: (0,1,2) (0,2,3) on the left, (1,4,5) (1,5,2) on the right.
  EXPECT_EQ(adj[0], 0xFFFFFFFFu);  // 0-1: outer
  EXPECT_EQ(adj[1], 3u);           // 1-2: the right quad's second triangle (1,5,2)
  EXPECT_EQ(adj[2], 1u);           // 2-0: the left quad's other triangle
  // Three edges are inner ones, the two diagonals and 1-2, and each is listed from both its faces.
  // That takes 6 of the 12 entries and leaves 6 outer ones.
  int outer = 0;
  for (DWORD a : adj) outer += a == 0xFFFFFFFFu;
  EXPECT_EQ(outer, 6);
  m->Release();
}

TEST_F(MeshTest, SkinningBlendsBoneTransformsAndLeavesUnboundVerticesAlone) {
  ID3DXSkinInfo* skin = nullptr;
  ASSERT_EQ(D3DXCreateSkinInfoFVF(3, D3DFVF_XYZ | D3DFVF_NORMAL, 2, &skin), S_OK);
  // Vertex and weight arrays run in parallel. Vertex 0 follows bone 0 fully, vertex 1 is split
  // half and half between both bones, and vertex 2 has no bone.
  const DWORD v0[] = {0, 1}, v1[] = {1};
  const float w0[] = {1.0f, 0.5f}, w1[] = {0.5f};
  skin->SetBoneInfluence(0, 2, v0, w0);
  skin->SetBoneInfluence(1, 1, v1, w1);
  const DWORD past[] = {3};
  // The skin has vertices 0 to 2, so 3 is refused. Bone 1 must keep its earlier influence, because
  // the blend of vertex 1 below depends on it.
  EXPECT_EQ(skin->SetBoneInfluence(1, 1, past, w1), D3DERR_INVALIDCALL);
  D3DXMATRIX bones[2];
  D3DXMatrixTranslation(&bones[0], 10, 0, 0);
  D3DXMatrixTranslation(&bones[1], 0, 20, 0);
  const float src[3][6] = {{1, 1, 1, 0, 0, 1}, {2, 2, 2, 0, 0, 1}, {3, 3, 3, 0, 1, 0}};
  // Starts at zero, so the values expected of the unbound vertex 2 must have been written by the
  // call.
  float dst[3][6] = {};
  ASSERT_EQ(skin->UpdateSkinnedMesh(bones, nullptr, src, dst), S_OK);
  EXPECT_EQ(dst[0][0], 11.0f);
  EXPECT_EQ(dst[1][0], 7.0f);  // half of (12,2,2) and half of (2,22,2)
  EXPECT_EQ(dst[1][1], 12.0f);
  EXPECT_EQ(dst[2][2], 3.0f);  // no bone: as it was
  EXPECT_EQ(dst[2][4], 1.0f);
  EXPECT_EQ(dst[0][5], 1.0f);  // normals are moved by rotation only
  ID3DXSkinInfo* copy = nullptr;
  ASSERT_EQ(skin->Clone(&copy), S_OK);
  EXPECT_EQ(copy->GetNumBoneInfluences(0), 2u);
  skin->Release();
  copy->Release();
}

TEST_F(MeshTest, BoundsAndDecompositionAnswerWhatWasBuilt) {
  const D3DXVECTOR3 points[] = {{-1, 2, 0}, {3, -4, 5}, {0, 0, -6}};
  D3DXVECTOR3 lo, hi;
  // The extremes are taken per axis: the low corner (-1,-4,-6) takes one coordinate from each of
  // the three points.
  ASSERT_EQ(D3DXComputeBoundingBox(points, 3, sizeof(D3DXVECTOR3), &lo, &hi), S_OK);
  EXPECT_EQ(lo, D3DXVECTOR3(-1, -4, -6));
  EXPECT_EQ(hi, D3DXVECTOR3(3, 2, 5));
  // Scale, unit rotation axis, angle and translation. The 3.0 radian case is close to a half turn,
  // where the quaternion's w is just cos(1.5), about 0.07.
  struct Case {
    D3DXVECTOR3 s, axis;
    float angle;
    D3DXVECTOR3 t;
  } cases[] = {{{2, 3, 4}, {0, 1, 0}, 1.2f, {5, 6, 7}},
               {{1, 1, 1}, {1, 0, 0}, 3.0f, {0, 0, -1}},
               {{0.5f, 2, 1}, {0.6f, 0, 0.8f}, -2.5f, {1, 2, 3}}};
  for (const Case& c : cases) {
    D3DXMATRIX ms, mr, mt, m;
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &c.axis, c.angle);
    D3DXMatrixScaling(&ms, c.s.x, c.s.y, c.s.z);
    D3DXMatrixRotationQuaternion(&mr, &q);
    D3DXMatrixTranslation(&mt, c.t.x, c.t.y, c.t.z);
    // Vectors are rows, so the left factor acts first: scale, then rotate, then move. The parts
    // are put together again in this same order below.
    m = ms * mr * mt;
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    ASSERT_EQ(D3DXMatrixDecompose(&s, &r, &t, &m), S_OK);
    D3DXMATRIX back, br;
    D3DXMatrixScaling(&ms, s.x, s.y, s.z);
    D3DXMatrixRotationQuaternion(&br, &r);
    D3DXMatrixTranslation(&mt, t.x, t.y, t.z);
    // The rebuilt matrix is compared instead of the parts, since a quaternion and its negative
    // stand for the same rotation.
    back = ms * br * mt;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.m[i / 4][i % 4], m.m[i / 4][i % 4], 1e-4f) << c.angle;
  }
}

namespace {

// Notes each callback's track and data pointer in order. The pointer is stored and compared but
// not followed.
struct Recorder final : public ID3DXAnimationCallbackHandler {
  HRESULT HandleCallback(UINT track, void* data) override {
    calls.push_back({track, data});
    return S_OK;
  }
  std::vector<std::pair<UINT, void*>> calls;
};

// A set of 4800 ticks per second whose one animation runs 0..1 s.
ID3DXKeyframedAnimationSet* MakeSet(const char* name, D3DXPLAYBACK_TYPE playback,
                                    std::vector<D3DXKEY_CALLBACK> keys, float x) {
  ID3DXKeyframedAnimationSet* s = nullptr;
  D3DXCreateKeyframedAnimationSet(name, 4800, playback, 1, (UINT)keys.size(), keys.data(), &s);
  // Key times are in ticks: 4800 at 4800 per second is 1 s, over which x goes from 0 to the given
  // value. The caller releases the set.
  const D3DXKEY_VECTOR3 t[] = {{0, {0, 0, 0}}, {4800, {x, 0, 0}}};
  s->RegisterAnimationSRTKeys("Bone", 0, 0, 2, nullptr, nullptr, t, nullptr);
  return s;
}

}  // namespace

TEST(AnimationController, CallbackKeysFireOnEveryPassAtTheirTime) {
  int marker = 0;
  ID3DXAnimationController* c = nullptr;
  ASSERT_EQ(D3DXCreateAnimationController(1, 1, 2, 30, &c), S_OK);
  ID3DXKeyframedAnimationSet* s = MakeSet("walk", D3DXPLAY_LOOP, {{2400, &marker}}, 1);
  c->RegisterAnimationSet(s);
  c->SetTrackAnimationSet(0, s);
  c->SetTrackEnable(0, TRUE);
  Recorder r;
  std::vector<double> firedAt;
  double now = 0;
  // A step of 1/8 s is exact in binary, so the summed times can be compared for equality. The key
  // at 2400 ticks is due at 0.5 s, and the step that ends there must fire it.
  for (int step = 0; step < 24; ++step) {  // 3 s in steps of 1/8 s
    const size_t before = r.calls.size();
    c->AdvanceTime(0.125, &r);
    now += 0.125;
    if (r.calls.size() > before) firedAt.push_back(now);
  }
  EXPECT_EQ(firedAt, (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(r.calls[0].second, &marker);
  // A play-once set fires only in its first pass.
  ID3DXKeyframedAnimationSet* once = MakeSet("once", D3DXPLAY_ONCE, {{2400, &marker}}, 1);
  c->SetTrackAnimationSet(1, once);
  // The looping track is switched off so that its key cannot add to the calls counted in r1.
  c->SetTrackEnable(0, FALSE);
  c->SetTrackEnable(1, TRUE);
  Recorder r1;
  for (int step = 0; step < 24; ++step) c->AdvanceTime(0.125, &r1);
  // Three seconds would give three calls from a looping set. The controller's clock already stood
  // at 3 s, so the one call also shows that the track runs on its own position.
  EXPECT_EQ(r1.calls.size(), 1u);
  once->Release();
  s->Release();
  c->Release();
}

TEST(AnimationController, KeyedCrossFadeMovesWeightsLinearlyAndBlendsOutputs) {
  ID3DXAnimationController* c = nullptr;
  ASSERT_EQ(D3DXCreateAnimationController(1, 2, 2, 30, &c), S_OK);
  // a holds x = 0 all the time, b holds x = 8.
  ID3DXKeyframedAnimationSet* a = MakeSet("a", D3DXPLAY_LOOP, {}, 0);
  ID3DXKeyframedAnimationSet* held = nullptr;
  D3DXCreateKeyframedAnimationSet("b", 4800, D3DXPLAY_LOOP, 1, 0, nullptr, &held);
  // Both keys have the same value, so the output depends on the weights alone and not on the
  // position in the set.
  const D3DXKEY_VECTOR3 t[] = {{0, {8, 0, 0}}, {4800, {8, 0, 0}}};
  held->RegisterAnimationSRTKeys("Bone", 0, 0, 2, nullptr, nullptr, t, nullptr);
  c->RegisterAnimationSet(a);
  c->RegisterAnimationSet(held);
  D3DXMATRIX out;
  // The controller writes its result into this matrix on every advance, so it must stay alive as
  // long as the controller is advanced.
  c->RegisterAnimationOutput("Bone", &out, nullptr, nullptr, nullptr);
  c->SetTrackAnimationSet(0, a);
  c->SetTrackAnimationSet(1, held);
  c->SetTrackEnable(0, TRUE);
  // Arguments are track, target weight, start time and duration. The ramp begins at the track's
  // present weight, here 1, and a nonzero handle means the event was accepted.
  ASSERT_NE(c->KeyTrackWeight(0, 0, 0, 0.5, D3DXTRANSITION_LINEAR), 0u);
  ASSERT_NE(c->KeyTrackEnable(0, FALSE, 0.5), 0u);
  c->SetTrackEnable(1, TRUE);
  // The fade-in has to start from 0, so the weight is set before its ramp is keyed.
  c->SetTrackWeight(1, 0);
  ASSERT_NE(c->KeyTrackWeight(1, 1, 0, 0.5, D3DXTRANSITION_LINEAR), 0u);
  // After 0.125 of 0.5 s a quarter of the fade is done: weights 0.75 and 0.25, so x = 0.75 * 0 +
  // 0.25 * 8 = 2. At 0.5 s track 0 is disabled and x is 8.
  struct Step {
    double dt;
    float w0, w1, x;
    BOOL enabled0;
  } steps[] = {
      {0.125, 0.75f, 0.25f, 2.0f, TRUE}, {0.125, 0.5f, 0.5f, 4.0f, TRUE}, {0.25, 0.0f, 1.0f, 8.0f, FALSE}};
  for (const Step& s : steps) {
    c->AdvanceTime(s.dt, nullptr);
    D3DXTRACK_DESC d0, d1;
    c->GetTrackDesc(0, &d0);
    c->GetTrackDesc(1, &d1);
    EXPECT_NEAR(d0.Weight, s.w0, 1e-6) << c->GetTime();
    EXPECT_NEAR(d1.Weight, s.w1, 1e-6) << c->GetTime();
    EXPECT_EQ(d0.Enable, s.enabled0) << c->GetTime();
    // With row vectors the translation is in the fourth row, so _41 is the blended x.
    EXPECT_NEAR(out._41, s.x, 1e-5) << c->GetTime();
  }
  EXPECT_EQ(c->KeyTrackSpeed(5, 1, 0, 1, D3DXTRANSITION_LINEAR), 0u);  // no such track: no event
  ID3DXAnimationController* clone = nullptr;
  // The clone takes over both sets and the current time, 0.5 s after the three steps.
  ASSERT_EQ(c->CloneAnimationController(1, 2, 2, 30, &clone), S_OK);
  EXPECT_EQ(clone->GetNumAnimationSets(), 2u);
  EXPECT_DOUBLE_EQ(clone->GetTime(), c->GetTime());
  clone->Release();
  held->Release();
  a->Release();
  c->Release();
}
