// Stencil shadow volumes, casters and the shadow light table on the recording device: closed
// volumes, the build cache, subset classification and the draw calls of the stencil counting.
#include <algorithm>
#include <map>
#include <tuple>

#include "framework/d3d/D3DObject.h"
#include "scene3d/shadow/ShadowCaster.h"
#include "scene3d/shadow/ShadowFixture.h"
#include "scene3d/shadow/ShadowVolume.h"

namespace {

class ShadowVolumeTest : public ShadowFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    // The recording backend keeps the device calls as text lines such as "DrawPrimitiveUP 4 2 12",
    // which Count and the state checks read back.
    SetUpDevice(gfx::Backend::Recording);
  }
  void TearDown() override {
    // The caster goes first, while the device from SetUp still exists. In a test that made no
    // caster the pointer is null and delete does nothing.
    delete caster;
    ShadowFixture::TearDown();
  }
  // A caster over a box from lo to hi, holding the only reference.
  void MakeCaster(D3DXVECTOR3 lo, D3DXVECTOR3 hi, float inset = 0, const std::string& colour0 = "1;1;1;1;",
                  int top = 1) {
    // With top = 1 the two triangles of the upper face go to material 1 and the other ten to
    // material 0. With top = 0 all twelve share material 0.
    D3DMesh* mesh = LoadBox(lo, hi, colour0, "1;1;1;1;", top);
    ASSERT_NE(mesh, nullptr);
    caster = new CShadowCaster();
    ASSERT_EQ(caster->Create(mesh, inset), S_OK);
    // Create has taken its own reference, so giving up this one leaves the mesh to the caster.
    mesh->Release();
  }
  // at() throws for a slot the caster has not grown to. A slot that exists may still hold null,
  // since only the light that was built gets a volume.
  CShadowVolume* Volume(uint32_t index) { return caster->volumes.at(index); }
  // Light 0 of the shadow table, enabled.
  void UseLight(const D3DLIGHT9& light) {
    // A failed ASSERT leaves just this helper and not the test that called it, which is why
    // callers wrap UseLight in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(SetShadowLight(0, &light), S_OK);
    ASSERT_EQ(EnableShadowLight(0, TRUE), S_OK);
  }
  void LookAt(D3DXVECTOR3 eye, D3DXVECTOR3 at) {
    D3DXMATRIX view;
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    g_pD3DApp->SetTransform(D3DTS_VIEW, &view);
  }
  // Every triangle of the volume's quad and cap regions, three corners each.
  static std::vector<D3DXVECTOR3> Triangles(const CShadowVolume& v) {
    // Each subset owns a region that is sized for its worst case, so the vertices in use are the
    // counted ones from its start. Copying the whole lists would bring in unused entries.
    std::vector<D3DXVECTOR3> out;
    for (uint32_t k = 0; k < v.subsetCount; ++k) {
      out.insert(out.end(), v.quads.begin() + v.quadStarts[k],
                 v.quads.begin() + v.quadStarts[k] + v.quadCounts[k]);
      out.insert(out.end(), v.caps.begin() + v.capStarts[k],
                 v.caps.begin() + v.capStarts[k] + v.capCounts[k]);
    }
    return out;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    // The comparison adds 0 or 1 per call. A prefix ending in a space, as in "DrawPrimitiveUP 4 ",
    // keeps a longer number that begins with the same digit from matching.
    for (const std::string& c : gfx::RecordedCalls()) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  CShadowCaster* caster = nullptr;
};

using Key = std::tuple<float, float, float>;
// Keys compare the coordinates exactly, without a tolerance. Two corners that differ in the last
// bit count as different points and show up as an open edge, while 0 and -0 count as equal.
Key K(const D3DXVECTOR3& v) { return {v.x, v.y, v.z}; }

}  // namespace

TEST_F(ShadowVolumeTest, LightTableGrowsOnSetAndReportsBeyondIt) {
  // Both outputs start unlike the defaults, TRUE and a point light, so the checks show that a
  // failed read still writes FALSE and a directional light along +z.
  BOOL enabled = TRUE;
  D3DLIGHT9 l = Point(1, 2, 3);
  EXPECT_EQ(GetShadowLightEnabled(0, &enabled), E_FAIL);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(GetShadowLight(0, &l), E_FAIL);
  EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(l.Direction.z, 1.0f);
  l = Point(1, 2, 3);
  // Setting index 2 in an empty table makes three entries. Entries 0 and 1 are filled with the
  // default directional light, and setting a light does not enable it, not even entry 2.
  ASSERT_EQ(SetShadowLight(2, &l), S_OK);
  ASSERT_EQ(g_ShadowLights.size(), 3u);
  for (const ShadowLightEntry& e : g_ShadowLights) EXPECT_FALSE(e.enabled);
  D3DLIGHT9 first;
  EXPECT_EQ(GetShadowLight(0, &first), S_OK);
  EXPECT_EQ(first.Type, D3DLIGHT_DIRECTIONAL);
  // Emptied again so that growth through EnableShadowLight is seen by itself: index 5 makes six
  // entries, with the first five disabled.
  g_ShadowLights.clear();
  ASSERT_EQ(EnableShadowLight(5, TRUE), S_OK);
  ASSERT_EQ(g_ShadowLights.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(GetShadowLightEnabled(i, &enabled), S_OK);
    EXPECT_EQ(enabled, i == 5 ? TRUE : FALSE) << i;
  }
  // A wild index is refused instead of growing the table to it.
  EXPECT_EQ(EnableShadowLight(0xFFFFFFF0u, TRUE), E_INVALIDARG);
  // The limit itself is already refused, so usable indices lie below kMaxShadowLights.
  EXPECT_EQ(SetShadowLight(kMaxShadowLights, &l), E_INVALIDARG);
  EXPECT_EQ(g_ShadowLights.size(), 6u);
}

// Every edge of the volume is shared by exactly two triangles that walk it in opposite
// directions: the volume is closed, whatever the light.
TEST_F(ShadowVolumeTest, BoxGivesAClosedVolumeUnderEveryLight) {
  // The quad count is the number of edges between lit and unlit faces. For "corner on" three lit
  // faces meet at a corner and share three edges: 3 * 4 - 2 * 3 = 6. "Point beside" has z = 0.5,
  // in the plane of the +z face. Its count of 6 instead of 4 shows that a face seen edge-on goes
  // with the lit ones: +x and +z give 4 + 4 - 2.
  const struct {
    const char* name;
    D3DLIGHT9 light;
    uint32_t silhouetteQuads;  // quads (6 vertices each) of the silhouette
  } cases[] = {
      {"straight down", Directional(0, -1, 0), 4}, {"slanted", Directional(1, -2, 0), 6},
      {"corner on", Directional(1, -1, 1), 6},     {"point above", Point(0.2f, 5, 0.1f), 4},
      {"point beside", Point(6, 0.5f, 0.5f), 6},
  };
  // One material for all faces: a subset of its own would make the top flat, and a flat
  // subset is not extruded at all.
  MakeCaster({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, 0, "1;1;1;1;", 0);
  // Six faces of two triangles give 12. The second material still has its slot, with no faces and
  // height 0.
  EXPECT_EQ(caster->subsetFaceCounts, (std::vector<uint32_t>{12, 0}));
  EXPECT_EQ(caster->subsetHeights, (std::vector<float>{1, 0}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(UseLight(c.light));
    ASSERT_EQ(caster->BuildVolumes(0, 1.5f), S_OK);
    const CShadowVolume& v = *Volume(0);
    uint32_t caps = 0, quads = 0;
    for (uint32_t k = 0; k < v.subsetCount; ++k) caps += v.capCounts[k], quads += v.quadCounts[k];
    // Each of the 12 triangles gives one cap triangle of three corners, whether it faces the light
    // or not, so the cap count is the same for every light.
    EXPECT_EQ(caps, 12u * 3);
    EXPECT_EQ(quads, c.silhouetteQuads * 6);
    std::map<std::pair<Key, Key>, int> directed;
    const std::vector<D3DXVECTOR3> t = Triangles(v);
    // The corners come in threes, and the modulo closes each triangle: e = 0, 1, 2 gives the edges
    // 0-1, 1-2 and 2-0.
    for (size_t i = 0; i < t.size(); i += 3)
      for (int e = 0; e < 3; ++e) ++directed[{K(t[i + e]), K(t[i + (e + 1) % 3])}];
    for (const auto& [edge, n] : directed) {
      EXPECT_EQ(n, 1) << "edge walked twice the same way: (" << std::get<0>(edge.first) << " "
                      << std::get<1>(edge.first) << " " << std::get<2>(edge.first) << ") to ("
                      << std::get<0>(edge.second) << " " << std::get<1>(edge.second) << " "
                      << std::get<2>(edge.second) << ")";
      auto back = directed.find({edge.second, edge.first});
      EXPECT_TRUE(back != directed.end() && back->second == 1) << "edge used once";
    }
  }
}

TEST_F(ShadowVolumeTest, OpenEdgesCountAsLit) {
  // A single upward quad lit from below: both faces look away, and its four open edges
  // still get their side quads, so the volume stays closed.
  const std::string path = dir / "tmp/quad.x";
  // The two triangles share the diagonal 0-2 and face the same way, so that edge gets no side quad
  // and the four outer edges remain. One material serves both faces, which puts everything in
  // subset 0.
  ASSERT_TRUE(vgtest::WriteFile(
      path,
      "xof 0303txt 0032\nMesh Q { 4; 0;0;0;, 0;0;1;, 1;0;1;, 1;0;0;; 2; 3;0,1,2;, 3;0,2,3;;\n"
      " MeshMaterialList { 1; 2; 0,0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }\n"));
  D3DMesh* mesh = nullptr;
  ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &mesh, D3DXMESH_MANAGED), S_OK);
  caster = new CShadowCaster();
  ASSERT_EQ(caster->Create(mesh, 0), S_OK);
  mesh->Release();
  // This must follow Create, which measures a height of 0 for the flat quad. With height 1 the
  // bound is 2, so the extrusion of 1 below is used in full.
  caster->subsetHeights[0] = 1;  // a flat subset would not be extruded at all
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(0, 1, 0)));
  ASSERT_EQ(caster->BuildVolumes(0, 1), S_OK);
  EXPECT_EQ(Volume(0)->quadCounts[0], 4u * 6);
}

TEST_F(ShadowVolumeTest, BuildIsCachedByLightExtrusionAndView) {
  MakeCaster({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(1, -2, 0)));
  LookAt({0, 0, -5}, {0, 0, 0});
  ASSERT_EQ(caster->BuildVolumes(0, 1.5f), S_OK);
  // The reference is held across all the builds below, which relies on BuildVolumes reusing the
  // volume in slot 0 instead of replacing it.
  CShadowVolume& v = *Volume(0);
  EXPECT_EQ(v.subsetFlags,
            (std::vector<uint8_t>{CShadowVolume::kInFrontOfEye, CShadowVolume::kInFrontOfEye}));
  // A mark in the lists shows whether a later build rebuilt them.
  const D3DXVECTOR3 mark(99, 99, 99);
  // Entry 0 lies in the region of subset 0, which has side quads under the lights used here, so a
  // rebuild must write over it.
  v.quads[0] = mark;

  ASSERT_EQ(caster->BuildVolumes(0, 1.5f), S_OK);
  EXPECT_EQ(v.quads[0], mark) << "same light, extrusion and view: nothing is rebuilt";

  // The eye moves into the box: only the classification changes.
  LookAt({0, 0.5f, 0.2f}, {0, 0.5f, 5});
  ASSERT_EQ(caster->BuildVolumes(0, 1.5f), S_OK);
  EXPECT_EQ(v.quads[0], mark);
  // The eye stands at z = 0.2 looking along +z and the box reaches from z = -0.5 to 0.5, so part
  // of it lies on either side of the eye plane.
  EXPECT_EQ(v.subsetFlags[0], CShadowVolume::kStraddlesEye);

  // Both 1.5 and 1.0 are below the bound of twice the height, 2, so the two volumes really differ
  // in length.
  ASSERT_EQ(caster->BuildVolumes(0, 1.0f), S_OK);
  EXPECT_NE(v.quads[0], mark) << "another extrusion rebuilds";

  v.quads[0] = mark;
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(-1, -2, 0)));
  ASSERT_EQ(caster->BuildVolumes(0, 1.0f), S_OK);
  EXPECT_NE(v.quads[0], mark) << "another light rebuilds";

  v.quads[0] = mark;
  ASSERT_EQ(caster->UpdateGeometry(), S_OK);
  // UpdateGeometry drops the cached state instead of rebuilding. The next BuildVolumes does the
  // work, although its light and extrusion are the same as before.
  EXPECT_EQ(v.lightType, kShadowVolumeUnbuilt);
  ASSERT_EQ(caster->BuildVolumes(0, 1.0f), S_OK);
  EXPECT_NE(v.quads[0], mark) << "new geometry rebuilds";

  // A translation under a directional light keeps the model-space light: no rebuild, but the
  // subsets are classified where the caster now stands (behind the eye).
  v.quads[0] = mark;
  D3DXMATRIX world;
  // The box now spans z = -20.5 to -19.5, wholly behind the eye at z = 0.2. A point light would
  // have moved in model space here, but a direction is not changed by a translation.
  D3DXMatrixTranslation(&world, 0, 0, -20);
  caster->SetWorldMatrix(&world);
  ASSERT_EQ(caster->BuildVolumes(0, 1.0f), S_OK);
  EXPECT_EQ(v.quads[0], mark);
  EXPECT_EQ(v.subsetFlags[0], CShadowVolume::kBehindEye);
}

TEST_F(ShadowVolumeTest, ExtrusionIsBoundedByTwiceTheSubsetHeight) {
  // The drop is the smaller of the extrusion and twice the height: 0.5 against 2 gives 0.5, 5
  // against 2 gives 2, and 5 against 0 gives 0.
  const struct { float height, extrusion, expectedDrop; } cases[] = {{1, 0.5f, 0.5f}, {1, 5, 2}, {0, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " " << c.extrusion);
    // The pointer is cleared at once, so that if MakeCaster fails before making a new caster,
    // TearDown does not delete the old one twice.
    delete caster;
    caster = nullptr;
    MakeCaster({0, 0, 0}, {1, c.height, 1});
    ASSERT_NO_FATAL_FAILURE(UseLight(Directional(0, -1, 0)));
    ASSERT_EQ(caster->BuildVolumes(0, c.extrusion), S_OK);
    const CShadowVolume& v = *Volume(0);
    // The box stands on y = 0 and the light points straight down, so the lowest cap vertex lies at
    // minus the drop. The start value is above every vertex.
    float lowest = 1e9f;
    for (uint32_t i = 0; i < v.capCounts[0]; ++i) lowest = std::min(lowest, v.caps[v.capStarts[0] + i].y);
    EXPECT_FLOAT_EQ(lowest, -c.expectedDrop);
  }
}

TEST_F(ShadowVolumeTest, PureBlueMaterialIsNeverDrawn) {
  MakeCaster({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, 0, "0;0;1;1;");
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(0, -1, 0)));
  LookAt({0, 0, -5}, {0, 0, 0});
  ASSERT_EQ(caster->BuildVolumes(0, 1), S_OK);
  EXPECT_EQ(Volume(0)->subsetFlags[0], 0u);
  EXPECT_NE(Volume(0)->subsetFlags[1], 0u);
  // Cleared after the build, so the counts below cover the calls of Render alone.
  gfx::RecordedCalls().clear();
  ASSERT_EQ(caster->Render(0, TRUE), S_OK);
  // Only the top (material 1): its two cap triangles, no quads (the silhouette is in material 0).
  EXPECT_EQ(Count("DrawPrimitiveUP 4 2 12"), 1);
  // The total is 1 as well, so the blue subset adds no draw of another size. Asking for the
  // straddle pass adds none either, because the top lies wholly in front of the eye.
  EXPECT_EQ(Count("DrawPrimitiveUP"), 1);
}

TEST_F(ShadowVolumeTest, RenderCountsFrontAndBackFacesByStencilMode) {
  MakeCaster({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(0, -1, 0)));
  LookAt({0, 0.5f, 0}, {0, 0.5f, 5});  // the eye inside: subsets straddle
  ASSERT_EQ(caster->BuildVolumes(0, 1), S_OK);
  // State 55 is D3DRS_STENCILPASS, 188 its counter-clockwise twin, 22 the cull mode and 7 the
  // depth test; operation 7 increments and 8 decrements. The straddle pass repeats the draws with
  // the depth test off and the operations swapped. Where a face passed the depth test the two
  // passes cancel, which leaves the count of the faces that failed it, and that count holds with
  // the eye inside the volume.
  const struct {
    const char* name;
    bool twoSided;
    BOOL straddle;
    std::vector<std::string> states;  // the render states set, in order
    // Straight down, the silhouette belongs to subset 0, which leaves three regions with vertices:
    // its quads and the caps of both subsets. One-sided stencil draws them once per cull mode, 3 *
    // 2 = 6, and the straddle pass doubles that to 12.
    int draws;                        // subset regions drawn (quads and caps of both subsets)
  } cases[] = {
      {"two-sided", true, FALSE, {"55 7", "188 8"}, 3},
      {"two-sided straddle", true, TRUE, {"55 7", "188 8", "7 0", "55 8", "188 7", "7 1"}, 6},
      {"one-sided", false, FALSE, {"22 3", "55 7", "22 2", "55 8"}, 6},
      {"one-sided straddle",
       false,
       TRUE,
       {"22 3", "55 7", "22 2", "55 8", "7 0", "22 3", "55 8", "22 2", "55 7", "7 1"},
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two masks differ in bit 0x100, D3DSTENCILCAPS_TWOSIDED, which selects between one draw
    // for both facings and one draw for each.
    g_pD3DApp->caps.StencilCaps = c.twoSided ? 0x1FF : 0xFF;
    gfx::RecordedCalls().clear();
    ASSERT_EQ(Volume(0)->Render(c.straddle), S_OK);
    std::vector<std::string> states;
    // The prefix with its space is 15 characters long, so "SetRenderState 55 7" is kept as "55 7".
    for (const std::string& call : gfx::RecordedCalls())
      if (call.rfind("SetRenderState ", 0) == 0) states.push_back(call.substr(15));
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(Count("DrawPrimitiveUP 4 "), c.draws);
  }
}

TEST_F(ShadowVolumeTest, CasterSlotsFollowTheLightIndex) {
  MakeCaster({0, 0, 0}, {1, 1, 1});
  // The light table is still empty, so there is no light to visit: the call succeeds and makes no
  // slot.
  EXPECT_EQ(caster->BuildVolumes(kAllShadowLights, 1), S_OK);
  EXPECT_TRUE(caster->volumes.empty());
  ASSERT_EQ(caster->BuildVolumes(3, 1), S_OK);  // light 3 is not even in the table
  // The slots grow to the index plus one, 3 + 1 = 4, and just the requested slot gets a volume.
  ASSERT_EQ(caster->volumes.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(caster->volumes[i] != nullptr, i == 3) << i;
  EXPECT_EQ(Volume(3)->lightType, kShadowVolumeUnbuilt);
  // A volume that exists but whose light is off is a normal case and succeeds. A slot without a
  // volume is an error, inside the slots or beyond them.
  EXPECT_EQ(caster->Render(3, FALSE), S_OK) << "a disabled light renders nothing";
  EXPECT_EQ(caster->Render(1, FALSE), E_FAIL) << "an empty slot";
  EXPECT_EQ(caster->Render(7, FALSE), E_FAIL) << "beyond the slots";
  EXPECT_EQ(caster->BuildVolumes(0xFFFFFFF0u, 1), E_INVALIDARG);
  EXPECT_EQ(caster->volumes.size(), 4u);

  // Enabling light 1 creates it with the default directional light, so the build over all lights
  // finds one that is enabled and fills slot 1.
  ASSERT_EQ(EnableShadowLight(1, TRUE), S_OK);
  ASSERT_EQ(caster->BuildVolumes(kAllShadowLights, 1), S_OK);
  ASSERT_NE(caster->volumes[1], nullptr);
  EXPECT_EQ(Volume(1)->lightType, D3DLIGHT_DIRECTIONAL);

  // A caster without a mesh refuses every call, since Create has not run.
  CShadowCaster empty;
  EXPECT_EQ(empty.BuildVolumes(0, 1), E_FAIL);
  EXPECT_EQ(empty.Render(0, FALSE), E_FAIL);
  EXPECT_EQ(empty.UpdateGeometry(), E_FAIL);
}

TEST_F(ShadowVolumeTest, InsetMovesPositionsInwardAndAddsNormals) {
  D3DMesh* mesh = LoadBox({-1, -1, -1}, {1, 1, 1});
  ASSERT_NE(mesh, nullptr);
  // The loaded mesh must lack normals, or the check below would not show that Create adds them.
  ASSERT_FALSE(mesh->MeshData.pMesh->GetFVF() & D3DFVF_NORMAL);
  caster = new CShadowCaster();
  ASSERT_EQ(caster->Create(mesh, 0), S_OK);
  EXPECT_FLOAT_EQ(caster->positions[6].x, 1.0f) << "no inset: the vertices as they are";
  // Kept to compare addresses; it adds no reference of its own.
  ID3DXMesh* before = mesh->MeshData.pMesh;
  ASSERT_EQ(caster->Create(mesh, 0.1f), S_OK);
  mesh->Release();
  EXPECT_NE(caster->container->MeshData.pMesh, before);
  EXPECT_TRUE(caster->container->MeshData.pMesh->GetFVF() & D3DFVF_NORMAL);
  // Each position is its vertex moved by the inset against the computed normal.
  ID3DXMesh* clone = caster->container->MeshData.pMesh;
  const DWORD stride = clone->GetNumBytesPerVertex();
  void* data = nullptr;
  ASSERT_EQ(clone->LockVertexBuffer(D3DLOCK_READONLY, &data), S_OK);
  for (DWORD i = 0; i < clone->GetNumVertices(); ++i) {
    D3DXVECTOR3 p, n;
    // In this vertex format the position fills bytes 0 to 11 and the normal follows at byte 12.
    // The copy also avoids reading floats through a byte pointer.
    std::memcpy(&p, static_cast<uint8_t*>(data) + i * stride, 12);
    std::memcpy(&n, static_cast<uint8_t*>(data) + i * stride + 12, 12);
    // The box is centred on the origin, so an outward normal at a corner points the same general
    // way as the corner's own position.
    EXPECT_GT(D3DXVec3Dot(&p, &n), 0.0f) << "normals point outward";
    const D3DXVECTOR3 want = p - n * 0.1f;
    EXPECT_NEAR(caster->positions[i].x, want.x, 1e-6f);
    EXPECT_NEAR(caster->positions[i].y, want.y, 1e-6f);
    EXPECT_NEAR(caster->positions[i].z, want.z, 1e-6f);
  }
  clone->UnlockVertexBuffer();
  // Top and bottom each move in by 0.1 times the y part of the normal, which is below 1 at a
  // corner, so the height stays between 2 - 0.2 and 2. A normal of (1, 1, 1) / sqrt(3) gives about
  // 2 - 2 * 0.058 = 1.88.
  EXPECT_LT(caster->subsetHeights[0], 2.0f);
  EXPECT_GT(caster->subsetHeights[0], 1.8f);
  EXPECT_EQ(caster->subsetFaceCounts, (std::vector<uint32_t>{10, 2}));
}

// A cube of 24 vertices (each face its own four, as a model split along its UV seams has them)
// and no normals: with an inset, the three copies of each corner must move together, or the
// volume opens along every edge of the cube.
TEST_F(ShadowVolumeTest, SplitCopiesOfACornerStayTogetherUnderAnInset) {
  const D3DXVECTOR3 c[8] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                            {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
  // -z, +z, -x, +x, +y, -y, clockwise seen from outside.
  const int quads[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {4, 5, 1, 0},
                           {3, 2, 6, 7}, {1, 5, 6, 2}, {3, 7, 4, 0}};
  std::string x = "xof 0303txt 0032\nMesh Cube { 24;";
  for (int q = 0; q < 6; ++q)
    for (int i = 0; i < 4; ++i) {
      const D3DXVECTOR3& p = c[quads[q][i]];
      // The coordinates are all 1 or -1, so the cast to int loses nothing. Vertex 23 is the last
      // and closes the list with a semicolon where the others have a comma.
      x += " " + std::to_string((int)p.x) + ";" + std::to_string((int)p.y) + ";" + std::to_string((int)p.z) +
           ";" + (q * 4 + i < 23 ? "," : ";");
    }
  x += " 12;";
  for (int q = 0; q < 6; ++q) {
    const int b = q * 4;
    // Each face becomes the triangles b, b+1, b+2 and b, b+2, b+3, which keep the winding of its
    // four corners.
    x += " 3;" + std::to_string(b) + "," + std::to_string(b + 1) + "," + std::to_string(b + 2) + ";, 3;" +
         std::to_string(b) + "," + std::to_string(b + 2) + "," + std::to_string(b + 3) + ";" +
         (q < 5 ? "," : ";");
  }
  x += "\n MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }\n";
  const std::string path = dir / "tmp/cube24.x";
  ASSERT_TRUE(vgtest::WriteFile(path, x));
  D3DMesh* mesh = nullptr;
  ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &mesh, D3DXMESH_MANAGED), S_OK);
  // If loading had merged the copies into 8 vertices, or the file had brought normals, the rest of
  // the test would prove nothing.
  ASSERT_EQ(mesh->MeshData.pMesh->GetNumVertices(), 24u);
  ASSERT_FALSE(mesh->MeshData.pMesh->GetFVF() & D3DFVF_NORMAL);
  caster = new CShadowCaster();
  ASSERT_EQ(caster->Create(mesh, 0.1f), S_OK);
  mesh->Release();
  ASSERT_EQ(caster->positions.size(), 24u);
  // The copies of each corner of the cube: the same place after the inset, inside the cube.
  for (int corner = 0; corner < 8; ++corner) {
    std::vector<D3DXVECTOR3> copies;
    for (int q = 0; q < 6; ++q)
      for (int i = 0; i < 4; ++i)
        if (quads[q][i] == corner) copies.push_back(caster->positions[q * 4 + i]);
    ASSERT_EQ(copies.size(), 3u);
    for (const D3DXVECTOR3& p : copies) {
      // Equality is exact on purpose. The volume's edges are matched by exact position below, so
      // even a rounding difference between two copies would open it.
      EXPECT_EQ(K(p), K(copies[0])) << "corner " << corner;
      EXPECT_LT(D3DXVec3Length(&p), D3DXVec3Length(&c[corner])) << "corner " << corner;
    }
  }
  // Closed: every edge of the volume is walked once each way.
  for (const D3DLIGHT9& light : {Directional(1, -2, 0.5f), Point(3, 4, 2)}) {
    ASSERT_NO_FATAL_FAILURE(UseLight(light));
    ASSERT_EQ(caster->BuildVolumes(0, 5), S_OK);
    std::map<std::pair<Key, Key>, int> directed;
    const std::vector<D3DXVECTOR3> t = Triangles(*Volume(0));
    // An empty volume has no open edge either and would pass the check below.
    ASSERT_FALSE(t.empty());
    for (size_t i = 0; i < t.size(); i += 3)
      for (int e = 0; e < 3; ++e) ++directed[{K(t[i + e]), K(t[i + (e + 1) % 3])}];
    int open = 0;
    for (const auto& [edge, n] : directed) {
      auto back = directed.find({edge.second, edge.first});
      // The test for a missing reverse edge comes before back->second is read, because the end
      // iterator must not be dereferenced.
      open += n != 1 || back == directed.end() || back->second != 1;
    }
    EXPECT_EQ(open, 0) << "light type " << light.Type;
  }
}

TEST_F(ShadowVolumeTest, ModelHasOneCasterPerContainerAtItsFrame) {
  CShadowModel empty;
  EXPECT_EQ(empty.UpdateGeometry(), E_FAIL);
  EXPECT_EQ(empty.Update(), E_FAIL);
  EXPECT_EQ(empty.BuildVolumes(0, 1), E_FAIL);
  EXPECT_EQ(empty.Render(0, FALSE), E_FAIL);

  const std::string path = dir / "tmp/model.x";
  // Root is moved by 2 along x and Child by a further 3 along y. The child's place in the world is
  // therefore (2, 3), not (0, 3).
  ASSERT_TRUE(vgtest::WriteFile(
      path, "xof 0303txt 0032\nFrame Root { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1;; }\n" +
                BoxMesh({0, 0, 0}, {1, 1, 1}) +
                " Frame Child { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,3,0,1;; }\n" +
                BoxMesh({0, 0, 0}, {1, 2, 1}) + " } }\n"));
  CShadowModel model;
  ASSERT_EQ(model.Create(path.c_str(), D3DXMESH_MANAGED, 0), S_OK);
  ASSERT_EQ(model.casters.size(), 2u);
  EXPECT_EQ(model.object->refCount, 1u) << "the model holds the only reference";
  ASSERT_EQ(model.object->Advance(0), S_OK);
  ASSERT_EQ(model.Update(), S_OK);
  // Sorted before comparing, so the test does not depend on the order in which the model lists its
  // casters.
  std::vector<std::pair<float, float>> places;
  for (CShadowCaster* c : model.casters) places.push_back({c->world._41, c->world._42});
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<std::pair<float, float>>{{2, 0}, {2, 3}}));
  for (CShadowCaster* c : model.casters) EXPECT_FLOAT_EQ(c->inverseWorld._41, -2.0f);

  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(0, -1, 0)));
  ASSERT_EQ(model.BuildVolumes(0, 1), S_OK);
  for (CShadowCaster* c : model.casters) ASSERT_NE(c->volumes.at(0), nullptr);
  gfx::RecordedCalls().clear();
  ASSERT_EQ(model.Render(0, FALSE), S_OK);
  // 256 is D3DTS_WORLD. Two casters give exactly two world transforms.
  EXPECT_EQ(Count("SetTransform 256"), 2) << "each caster draws at its own place";
  EXPECT_GT(Count("DrawPrimitiveUP 4 "), 2);
  model.Clear();
  EXPECT_TRUE(model.casters.empty());
  EXPECT_EQ(model.object, nullptr);
}

TEST_F(ShadowVolumeTest, SubsetsAndIndicesOutOfRangeAreBounded) {
  MakeCaster({0, 0, 0}, {1, 1, 1});
  ID3DXMesh* mesh = caster->container->MeshData.pMesh;
  DWORD* attributes = nullptr;
  ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), S_OK);
  // The mesh has materials 0 and 1. The face keeps its corners but belongs to neither subset,
  // which leaves 12 - 1 = 11 faces counted.
  attributes[0] = 7;  // no such material
  mesh->UnlockAttributeBuffer();
  void* indices = nullptr;
  ASSERT_EQ(mesh->LockIndexBuffer(0, &indices), S_OK);
  // Index 4 is corner 1 of face 1, the one Corners(1)[1] reads below. The box has 8 vertices, so
  // UpdateGeometry must bring the value under 8 before anything uses it to look up a position.
  static_cast<uint16_t*>(indices)[4] = 60000;  // no such vertex
  mesh->UnlockIndexBuffer();
  ASSERT_EQ(caster->UpdateGeometry(), S_OK);
  EXPECT_EQ(caster->subsetFaceCounts[0] + caster->subsetFaceCounts[1], 11u) << "the face without a material";
  EXPECT_LT(caster->Corners(1)[1], 8u);
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(1, -2, 0.5f)));
  ASSERT_EQ(caster->BuildVolumes(0, 1), S_OK);
  ASSERT_EQ(caster->Render(0, TRUE), S_OK);

  // Only point and directional lights cast volumes.
  D3DLIGHT9 spot = Point(0, 5, 0);
  spot.Type = D3DLIGHT_SPOT;
  ASSERT_NO_FATAL_FAILURE(UseLight(spot));
  // The light type is refused before the volume is touched, so the last good build stays in place.
  EXPECT_EQ(caster->BuildVolumes(0, 1), E_FAIL);
  EXPECT_EQ(Volume(0)->lightType, D3DLIGHT_DIRECTIONAL) << "nothing changed";
}

TEST_F(ShadowVolumeTest, AnotherMeshGetsItsOwnSubsetsAndRegions) {
  MakeCaster({0, 0, 0}, {1, 1, 1});
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(1, -2, 0.5f)));
  ASSERT_EQ(caster->BuildVolumes(0, 1), S_OK);
  // Subset 0 has 10 faces of three cap corners, so subset 1 starts at 30.
  EXPECT_EQ(Volume(0)->capStarts, (std::vector<uint32_t>{0, 30}));
  D3DMesh* other = LoadBox({0, 0, 0}, {1, 1, 1}, "1;1;1;1;", "1;1;1;1;", 0);
  ASSERT_EQ(caster->Create(other, 0), S_OK);
  other->Release();
  EXPECT_EQ(caster->subsetFaceCounts, (std::vector<uint32_t>{12, 0}));
  ASSERT_EQ(caster->BuildVolumes(0, 1), S_OK);
  const CShadowVolume& v = *Volume(0);
  EXPECT_EQ(v.capStarts, (std::vector<uint32_t>{0, 36}));
  // Room is kept for three side quads of six vertices per face, 18 each, so 12 faces take 216.
  // Subset 1 is empty and starts where the list ends.
  EXPECT_EQ(v.quadStarts, (std::vector<uint32_t>{0, 18 * 12}));
  EXPECT_EQ(v.capCounts, (std::vector<uint32_t>{36, 0}));
}

TEST_F(ShadowVolumeTest, CasterWithPerFaceListsOfDifferentMeshesBuildsNothing) {
  MakeCaster({0, 0, 0}, {1, 1, 1});
  ASSERT_NO_FATAL_FAILURE(UseLight(Directional(0, -1, 0)));
  // What an update that failed after making the adjacency of a smaller mesh leaves.
  caster->adjacency.resize(6);
  // Adjacency holds three entries per face, 36 for this box, so 6 entries fit two faces. The build
  // must notice the mismatch instead of reading past the list.
  EXPECT_EQ(caster->BuildVolumes(0, 1), E_FAIL);
  // UpdateGeometry makes all the per-face lists again from the mesh, after which they agree.
  ASSERT_EQ(caster->UpdateGeometry(), S_OK);
  EXPECT_EQ(caster->BuildVolumes(0, 1), S_OK);
}
