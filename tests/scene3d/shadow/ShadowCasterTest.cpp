// Shadow casters and models made from files and objects: making one again from what it holds,
// skinned containers (the identity as world matrix, geometry recomputed at every update,
// vertices written at the working mesh's own layout) and the subset table a caster fills.
#include <cstring>
#include <vector>

#include "framework/d3d/D3DObject.h"
#include "scene3d/MeshUtil.h"
#include "scene3d/shadow/ShadowCaster.h"
#include "scene3d/shadow/ShadowFixture.h"

namespace {

// Tests that write their own .x text, load it on the recording device and check the casters built
// from it. TearDown releases all D3D objects before the base class empties the shadow light table,
// so a test need only balance the references it takes itself.
class ShadowCasterTest : public ShadowFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
  void TearDown() override {
    D3D_ReleaseAllObjects();
    ShadowFixture::TearDown();
  }
  // Puts the text under the fixture's tmp directory and returns its path. A second call with the
  // same name in one test would replace the first file, so each test picks distinct names. A
  // failed write is reported but does not stop the test.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir / ("tmp/" + name);
    EXPECT_TRUE(vgtest::WriteFile(path, text));
    return path;
  }
};

}  // namespace

// Passing a caster its own container, or a model its own object, is the dangerous case: with a
// single reference held, letting go of the old one before taking the new one would destroy the
// very thing being passed in.
TEST_F(ShadowCasterTest, MadeAgainFromWhatItHoldsKeepsIt) {
  const std::string box = Write("box.x", BoxX({-1, -1, -1}, {1, 1, 1}));
  CShadowCaster caster;
  ASSERT_EQ(caster.Create(box.c_str(), D3DXMESH_MANAGED, 0), S_OK);
  ASSERT_EQ(caster.container->refCount, 1u) << "the caster holds the only reference";
  ASSERT_EQ(caster.Create(caster.container, 0.1f), S_OK);
  EXPECT_EQ(caster.container->refCount, 1u);
  EXPECT_EQ(caster.inset, 0.1f);
  // Corner 6 of the box is (1, 1, 1). Its normal points outward, so an inset of 0.1 pulls x below
  // 1.
  EXPECT_LT(caster.positions[6].x, 1.0f) << "moved inward by the new inset";

  // The mesh sits in a frame here because a model is built from an object's frame tree, while the
  // caster above takes a bare mesh.
  const std::string model =
      Write("model.x", "xof 0303txt 0032\nFrame Root {\n" + BoxMesh({-1, -1, -1}, {1, 1, 1}) + "}\n");
  CShadowModel shadow;
  ASSERT_EQ(shadow.Create(model.c_str(), D3DXMESH_MANAGED, 0), S_OK);
  ASSERT_EQ(shadow.object->refCount, 1u);
  ASSERT_EQ(shadow.Create(shadow.object, 0.1f), S_OK);
  EXPECT_EQ(shadow.object->refCount, 1u);
  // Making the model again replaces its caster list; appending would leave two.
  ASSERT_EQ(shadow.casters.size(), 1u);
  EXPECT_EQ(shadow.casters[0]->inset, 0.1f);
  // Advancing and updating after the second Create shows that the object is still alive and
  // usable, beyond its count being right.
  ASSERT_EQ(shadow.object->Advance(0), S_OK);
  EXPECT_EQ(shadow.Update(), S_OK);
}

namespace {

// The box of ShadowFixture skinned to the bone "Arm", which an animation moves from (0, 1, 0)
// to (4, 1, 0) over one second; the file gives no normals.
// With `colours`, every vertex is opaque white.
std::string SkinnedBoxX(bool colours = false) {
  // BoxMesh ends with the brace that closes the Mesh block. Cutting the text from that last brace
  // leaves the block open, so the colours and skin data land inside it; the skin text further down
  // closes it again.
  std::string mesh = BoxMesh({-1, -1, -1}, {1, 1, 1});
  mesh.erase(mesh.rfind('}'));
  if (colours) {
    mesh += "  MeshVertexColors { 8;";
    // Each entry is index;r;g;b;a;; followed by a comma, and the eighth ends the list with a
    // semicolon instead.
    for (int v = 0; v < 8; ++v) mesh += " " + std::to_string(v) + ";1;1;1;1;;" + (v < 7 ? "," : ";");
    mesh += " }\n";
  }
  // One bone holds all eight vertices at weight 1 with an identity offset matrix, so the box
  // follows the bone rigidly and the expected positions are plain translations.
  mesh +=
      "  XSkinMeshHeader { 1; 1; 1; }\n"
      "  SkinWeights { \"Arm\"; 8; 0,1,2,3,4,5,6,7; 1,1,1,1,1,1,1,1;"
      " 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n}\n";
  // With 4800 ticks a second, the keys at 0 and 4800 lie one second apart. The bone's x is
  // therefore 4 times the time: 2 at half a second, 3 at three quarters.
  return "xof 0303txt 0032\nAnimTicksPerSecond { 4800; }\nFrame Root {\n Frame Arm {\n"
         "  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n" +
         mesh +
         " }\n}\n"
         "AnimationSet walk { Animation { { Arm } AnimationKey { 2; 2; 0;3;0,1,0;;, 4800;3;4,1,0;;; } } }\n";
}

// Reads one three-float element from every vertex, stepping by the mesh's own vertex size. Offset
// 0 gives the positions; offset 12 gives the normals, but only where the format has a normal
// straight after the position.
std::vector<D3DXVECTOR3> Column(ID3DXMesh* mesh, UINT offset) {
  std::vector<D3DXVECTOR3> out(mesh->GetNumVertices());
  void* data = nullptr;
  EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), S_OK);
  for (size_t i = 0; i < out.size(); ++i)
    std::memcpy(&out[i], static_cast<uint8_t*>(data) + i * mesh->GetNumBytesPerVertex() + offset, 12);
  mesh->UnlockVertexBuffer();
  return out;
}

}  // namespace

TEST_F(ShadowCasterTest, SkinnedContainerWithoutNormalsIsSkinnedAtItsOwnLayout) {
  D3DObject* object = nullptr;
  const std::string path = Write("skinned.x", SkinnedBoxX());
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &object, D3DXMESH_MANAGED), S_OK);
  D3DMesh* hand = object->rootFrame->FindMeshContainer("Box", false);
  ASSERT_NE(hand, nullptr);
  ASSERT_NE(hand->pSkinInfo, nullptr);
  // The source must start without normals, or the two meshes would share one layout and the test
  // would prove nothing.
  ASSERT_FALSE(hand->skinSourceMesh->GetFVF() & D3DFVF_NORMAL);
  CShadowModel model;
  ASSERT_EQ(model.Create(object, 0.05f), S_OK);
  // The model keeps its own reference, so the object pointer stays valid for the calls below.
  object->Release();
  ASSERT_EQ(model.casters.size(), 1u);
  CShadowCaster* caster = model.casters[0];
  // The source vertex is 12 bytes (position) and the working vertex is now 24 (position and
  // normal). Skinned output stepped at the source's size would put vertex 1 into the normal of
  // vertex 0.
  ASSERT_TRUE(hand->MeshData.pMesh->GetFVF() & D3DFVF_NORMAL) << "the inset gave it normals";
  ASSERT_EQ(object->SetAnimation(0u, 0.0), S_OK);

  const std::vector<D3DXVECTOR3> source = Column(hand->skinSourceMesh, 0);
  // Advance adds to the current time, so the second turn reaches 0.75 s. Two turns also show that
  // skinning starts from the source mesh each time: starting from the last result would add the
  // movements up.
  for (float x : {2.0f, 3.0f}) {  // the bone at (x, 1, 0): half a second, then a quarter more
    SCOPED_TRACE(x);
    ASSERT_EQ(object->Advance(x == 2.0f ? 0.5 : 0.25), S_OK);
    ASSERT_EQ(model.Update(), S_OK);
    EXPECT_EQ(caster->world, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1))
        << "skinned vertices are already in the world";
    // The vertex goes through the offset matrix first and then the bone's matrix, in row-vector
    // order, so the translation along x is in _41.
    const D3DXMATRIX bone = *hand->pSkinInfo->GetBoneOffsetMatrix(0) * *hand->boneMatrices[0];
    EXPECT_FLOAT_EQ(bone._41, x);
    const std::vector<D3DXVECTOR3> skinned = Column(hand->MeshData.pMesh, 0);
    const std::vector<D3DXVECTOR3> normals = Column(hand->MeshData.pMesh, 12);
    ASSERT_EQ(skinned.size(), source.size());
    ASSERT_EQ(caster->positions.size(), source.size());
    const D3DXVECTOR3 centre(x, 1, 0);
    for (size_t v = 0; v < source.size(); ++v) {
      D3DXVECTOR3 want;
      D3DXVec3TransformCoord(&want, &source[v], &bone);
      EXPECT_NEAR(skinned[v].x, want.x, 1e-5f) << v;
      EXPECT_NEAR(skinned[v].y, want.y, 1e-5f) << v;
      EXPECT_NEAR(skinned[v].z, want.z, 1e-5f) << v;
      // Taken from the centre of the moved box, so the dot product with the normal is positive
      // only if the normal points away from the inside.
      const D3DXVECTOR3 out = skinned[v] - centre;
      EXPECT_NEAR(D3DXVec3Length(&normals[v]), 1.0f, 1e-5f) << v;
      EXPECT_GT(D3DXVec3Dot(&out, &normals[v]), 0.0f) << v << ": normals point outward";
      // The caster's geometry is the skinned vertex moved 0.05 back along its skinned normal,
      // which is why it has to be recomputed at every update.
      const D3DXVECTOR3 inset = skinned[v] - normals[v] * 0.05f;
      EXPECT_NEAR(caster->positions[v].x, inset.x, 1e-5f) << v;
      EXPECT_NEAR(caster->positions[v].y, inset.y, 1e-5f) << v;
      EXPECT_NEAR(caster->positions[v].z, inset.z, 1e-5f) << v;
    }
  }
}

// Without an attribute table the vertex list succeeds but comes back empty, so callers cannot tell
// a missing table from an empty subset by the result code. Creating a caster fills the table on
// the container itself, where later calls find it.
TEST_F(ShadowCasterTest, CasterFillsTheContainersSubsetTable) {
  D3DMesh* box = LoadBox({-1, -1, -1}, {1, 1, 1});
  ASSERT_NE(box, nullptr);
  std::vector<uint16_t> top;
  ASSERT_EQ(GetSubsetVertexList(box, 1, top), S_OK);
  EXPECT_TRUE(top.empty()) << "no table yet";
  CShadowCaster caster;
  ASSERT_EQ(caster.Create(box, 0), S_OK);
  box->Release();
  ASSERT_NE(box->attributeTable, nullptr);
  ASSERT_EQ(GetSubsetVertexList(box, 1, top), S_OK);
  // The top faces are 1,5,6 and 1,6,2; each shared corner is listed once, in rising order.
  EXPECT_EQ(top, (std::vector<uint16_t>{1, 2, 5, 6})) << "the four corners of the top face";
  D3DXVECTOR3 lo, hi;
  // The box of the subset is flat: all four corners have y = 1.
  ASSERT_EQ(ComputeSubsetBoundingBox(box, 1, top, &lo, &hi), S_OK);
  EXPECT_EQ(lo, D3DXVECTOR3(-1, 1, -1));
  EXPECT_EQ(hi, D3DXVECTOR3(1, 1, 1));
}

// The source vertex is position and colour (16 bytes), the working vertex position, normal and
// colour (28 bytes). The colour moves from offset 12 to 24, so new alpha written at the source's
// offset would overwrite a normal.
TEST_F(ShadowCasterTest, SkinnedContainerGivenNormalsTakesNewAlphaAtItsLayout) {
  D3DObject* object = nullptr;
  const std::string path = Write("coloured.x", SkinnedBoxX(true));
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &object, D3DXMESH_MANAGED), S_OK);
  D3DMesh* hand = object->rootFrame->FindMeshContainer("Box", false);
  ASSERT_NE(hand, nullptr);
  ASSERT_EQ(hand->skinSourceMesh->GetFVF(), (DWORD)(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  CShadowModel model;
  ASSERT_EQ(model.Create(object, 0.05f), S_OK);
  object->Release();
  ASSERT_EQ(hand->MeshData.pMesh->GetFVF(), (DWORD)(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE));
  ASSERT_EQ(object->SetAnimation(0u, 0.0), S_OK);
  ASSERT_EQ(object->Advance(0.5), S_OK);
  ASSERT_EQ(object->SetAlpha(64), S_OK);
  ASSERT_EQ(model.Update(), S_OK);
  ID3DXMesh* working = hand->MeshData.pMesh;
  uint8_t* data = nullptr;
  ASSERT_EQ(working->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&data)), S_OK);
  for (DWORD v = 0; v < working->GetNumVertices(); ++v) {
    uint32_t colour;
    float x;
    // 24 is 12 bytes of position plus 12 of normal.
    std::memcpy(&colour, data + v * working->GetNumBytesPerVertex() + 24, 4);
    std::memcpy(&x, data + v * working->GetNumBytesPerVertex(), 4);
    // Alpha 64 is 0x40; the white from the file stays in the other three channels.
    EXPECT_EQ(colour, 0x40FFFFFFu) << v;
    EXPECT_TRUE(x == 1.0f || x == 3.0f) << v << ": the bone at (2, 1, 0)";
  }
  working->UnlockVertexBuffer();
}

TEST_F(ShadowCasterTest, AWalkThatFailsPartWayKeepsTheCastersMade) {
  const std::string path = Write("two.x", "xof 0303txt 0032\nFrame Root {\n" + BoxMesh({0, 0, 0}, {1, 1, 1}) +
                                              " Frame Child {\n" + BoxMesh({0, 0, 0}, {1, 2, 1}) + " } }\n");
  D3DObject* object = nullptr;
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &object, D3DXMESH_MANAGED), S_OK);
  D3DMesh* first = static_cast<D3DMesh*>(object->rootFrame->pMeshContainer);
  D3DMesh* second = static_cast<D3DMesh*>(object->rootFrame->pFrameFirstChild->pMeshContainer);
  ASSERT_TRUE(first && second);
  ID3DXMesh* kept = second->MeshData.pMesh;
  // The root's mesh is visited before the child's, so the first caster is already made when this
  // one fails. The pointer is put back after Create so that the container owns its mesh again when
  // it is released.
  second->MeshData.pMesh = nullptr;  // its caster cannot be made
  CShadowModel model;
  EXPECT_EQ(model.Create(object, 0), E_FAIL);
  second->MeshData.pMesh = kept;
  ASSERT_EQ(model.casters.size(), 1u);
  EXPECT_EQ(model.casters[0]->container, first);
  EXPECT_EQ(model.casters[0]->FaceCount(), 12u) << "its geometry is there";
  // The model holds on to the object even though Create returned E_FAIL, and the caster made from
  // it stays usable.
  EXPECT_EQ(model.object, object);
  object->Release();
}
