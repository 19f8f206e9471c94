// The effect loaders: the format chosen for the back buffer, the second whole-file read of
// the header, sharing by path, and the texture divisor set for each load and put back.
#include "app/Accessors.h"
#include "app/StartupSettings.h"
#include "framework/d3d/D3DObject.h"
#include "scene3d/EffectLoaders.h"
#include "scene3d/Scene3dFixture.h"

namespace {

// Runs the effect loaders on small files written under the fixture's directory and checks the
// format, size, sharing and result of each load. The format choice is first tested as a plain
// table, without files. The other tests write a picture or model, load it by bare name or program
// path, and read the object that comes back. Successful loads hand out counted references, and the
// divisor, reduction levels and g_ObjectList are globals shared by the loads, so tests check or
// reset them.
TEST(EffectTextureFormat, ChosenForTheBackBuffer) {
  struct Case {
    D3DFORMAT backBuffer, image, want;
  };
  // With a 16-bit back buffer, a picture without alpha takes the back buffer's format, one with
  // full alpha takes A4R4G4B4 and a palette picture takes A1R5G5B5. The 10-bit back buffer is
  // treated like the 32-bit ones, and L8 stays as it is.
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8},
      {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8},
      {D3DFMT_A8R8G8B8, D3DFMT_P8, D3DFMT_A8R8G8B8},
      {D3DFMT_X8R8G8B8, D3DFMT_A16B16G16R16, D3DFMT_A8R8G8B8},
      {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5},
      {D3DFMT_R5G6B5, D3DFMT_R8G8B8, D3DFMT_R5G6B5},
      {D3DFMT_X1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
      {D3DFMT_R5G6B5, D3DFMT_P8, D3DFMT_A1R5G5B5},
      {D3DFMT_R5G6B5, D3DFMT_L8, D3DFMT_L8},
      {D3DFMT_A2R10G10B10, D3DFMT_A8P8, D3DFMT_A8R8G8B8},
      {D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseTextureFormatFor(c.backBuffer, c.image), c.want) << c.backBuffer << " " << c.image;
}

class EffectLoadersT : public Scene3dFixture {
 protected:
  std::string EffectPng(const std::string& name, UINT w, UINT h) {
    EXPECT_TRUE(sys::MakeDirs(dir / "bin/bmp/effect"));
    return WritePng("bin/bmp/effect/" + name + ".png", w, h, [](UINT, UINT) { return 0x80FFFFFFu; });
  }
};

TEST_F(EffectLoadersT, TexturesAreSharedByPathUnlessAFormatIsAsked) {
  EffectPng("ball_02", 8, 8);
  D3DTexture *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_TRUE(LoadEffectTexture(&a, "ball_02", 0, 0, 0, D3DPOOL_MANAGED, 1));
  ASSERT_TRUE(LoadEffectTexture(&b, "ball_02", 0, 0, 0, D3DPOOL_MANAGED, 1));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2u);
  ASSERT_TRUE(LoadEffectTexture(&c, "ball_02", 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 1));
  EXPECT_NE(c, a);
  // A failed load also clears the caller's pointer, so c no longer holds the texture from the load
  // above.
  EXPECT_FALSE(LoadEffectTexture(&c, "missing", 0, 0, 0, D3DPOOL_MANAGED, 1));
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(LoadEffectTexture(&c, nullptr, 0, 0, 0, D3DPOOL_MANAGED, 1));
  a->Release();
  b->Release();
}

TEST_F(EffectLoadersT, TheDivisorHoldsOnlyForTheLoad) {
  EffectPng("big", 16, 16);
  D3D_SetTextureDivisor(1);
  D3DTexture* t = nullptr;
  ASSERT_TRUE(LoadEffectTextureAutoFormat(&t, "big", 1, 0, 0, D3DPOOL_MANAGED, 1));
  EXPECT_EQ(t->format, (D3DFORMAT)D3DFMT_A8R8G8B8) << "a 32-bit back buffer keeps a 32-bit picture";
  const uint32_t reduced = t->imageWidth;
  EXPECT_EQ(reduced, 16u / (uint32_t)ReduceDivisor(GetCharReduce()));
  EXPECT_EQ(D3D_GetTextureDivisor(), 1u);
  // A value other than 1 tells a divisor that was put back from one that was merely reset to 1.
  D3D_SetTextureDivisor(4);
  D3DTexture* u = nullptr;
  EXPECT_FALSE(LoadEffectTexture(&u, "missing", 1, 0, 0, D3DPOOL_MANAGED, 1));
  EXPECT_EQ(D3D_GetTextureDivisor(), 4u) << "put back after a failed load too";
  D3D_SetTextureDivisor(1);
  t->Release();
}

TEST_F(EffectLoadersT, EachLoaderDividesByItsOwnReductionLevel) {
  const std::string path = EffectPng("big", 16, 16);
  // The two levels differ so that the width shows which one a loader used: level 1 halves 16 to 8,
  // level 2 quarters it to 4. All three textures are alive together, so the second loader must not
  // be given the first one's texture.
  g_FieldReduce = 1;
  g_CharReduce = 2;
  struct Case {
    const char* loader;
    D3DTexture* texture;
    uint32_t width;
  } cases[] = {{"LoadEffectTexture", nullptr, 8},
               {"LoadEffectTextureAutoFormat", nullptr, 4},
               {"LoadTextureFile", nullptr, 8}};
  ASSERT_TRUE(LoadEffectTexture(&cases[0].texture, "big", 1, 0, 0, D3DPOOL_MANAGED, 1));
  ASSERT_TRUE(LoadEffectTextureAutoFormat(&cases[1].texture, "big", 1, 0, 0, D3DPOOL_MANAGED, 1));
  ASSERT_EQ(LoadTextureFile(Program(path).c_str(), &cases[2].texture, 1, 0, 0, D3DPOOL_MANAGED, 1), S_OK);
  for (const Case& c : cases) {
    ASSERT_NE(c.texture, nullptr) << c.loader;
    EXPECT_EQ(c.texture->imageWidth, c.width) << c.loader;
    c.texture->Release();
  }
  EXPECT_EQ(D3D_GetTextureDivisor(), 1u);
  ResetStartupSettingsForTest();
}

TEST_F(EffectLoadersT, ModelsComeFromTheObjectFolderFirstAndFromTheCacheByName) {
  // The smallest model text that loads: a header and one empty frame, whose name shows which of
  // the two folders the file came from.
  auto model = [](const char* frame) { return std::string("xof 0303txt 0032\nFrame ") + frame + " { }\n"; };
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/mesh/obj/both.x", model("FromObj")));
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/mesh/enemy/both.x", model("FromEnemy")));
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/mesh/enemy/enemy_only.x", model("EnemyOnly")));
  D3DObject *both = nullptr, *enemy = nullptr, *cached = nullptr;
  ASSERT_TRUE(LoadEffectMesh(&both, "both", "hero", D3DXMESH_MANAGED));
  EXPECT_STREQ(both->rootFrame->Name, "FromObj");
  EXPECT_STREQ(both->GetName(nullptr), "hero");
  ASSERT_TRUE(LoadEffectMesh(&enemy, "enemy_only", nullptr, D3DXMESH_MANAGED));
  EXPECT_STREQ(enemy->rootFrame->Name, "EnemyOnly");
  // A cached model is found by its name, whatever file is asked for.
  ASSERT_TRUE(LoadEffectMesh(&cached, "enemy_only", "HERO", D3DXMESH_MANAGED));
  // The file enemy_only.x exists, yet the cache name wins, and HERO matches hero without regard to
  // case.
  EXPECT_EQ(cached, both);
  EXPECT_EQ(both->refCount, 2u);
  D3DObject* again = nullptr;
  // A cache hit returns 1 and needs no file at all, so the bad path does no harm.
  EXPECT_EQ(LoadMeshFile("no such file", &again, "hero", D3DXMESH_MANAGED), 1);
  EXPECT_EQ(again, both);
  EXPECT_EQ(g_ObjectList.size(), 2u);
  // One release for each successful load: three for the shared model and one for the other. The
  // last release of a model takes it off g_ObjectList.
  for (D3DObject* o : {both, both, both, enemy}) o->Release();
  EXPECT_TRUE(g_ObjectList.empty());
}

TEST_F(EffectLoadersT, FormatOfAPictureAndMissingFiles) {
  const std::string path = EffectPng("plain", 4, 4);
  EXPECT_EQ(ChooseTextureFormat(Program(path).c_str()), (D3DFORMAT)D3DFMT_A8R8G8B8);
  EXPECT_EQ(ChooseTextureFormat(Program(std::string(dir / "bin/none.png")).c_str()), 0u);
  D3DObject* o = nullptr;
  EXPECT_FALSE(LoadEffectMesh(&o, "nothing", "cache", 0));
  EXPECT_EQ(o, nullptr);
}

}  // namespace
