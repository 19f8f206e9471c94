// The effect loaders: the format chosen for the back buffer, the second whole-file read of
// the header, sharing by path, and the texture divisor set for each load and put back.
#include "app/Accessors.h"
#include "scene3d/EffectLoaders.h"
#include "scene3d/Scene3dFixture.h"

namespace {

TEST(EffectTextureFormat, ChosenForTheBackBuffer) {
  struct Case {
    D3DFORMAT backBuffer, image, want;
  };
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
  D3D_SetTextureDivisor(4);
  D3DTexture* u = nullptr;
  EXPECT_FALSE(LoadEffectTexture(&u, "missing", 1, 0, 0, D3DPOOL_MANAGED, 1));
  EXPECT_EQ(D3D_GetTextureDivisor(), 4u) << "put back after a failed load too";
  D3D_SetTextureDivisor(1);
  t->Release();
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
