// The shadow map renderer on the recording device: the float format chain, the targets, the
// saved and restored states, the depth pass's target switch and the uploads of each pass.
#include "scene3d/shadow/ShadowFixture.h"
#include "scene3d/shadow/ShadowMap.h"

namespace {

const std::string kShaders = VG_GAME_SHADERS;

// Each test drives the map's passes on the recording device, then reads back either the recorded
// calls or the effect's parameters. The map is released before the base tear-down.
class ShadowMapTest : public ShadowFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording, 64, 48, true);
  }
  void TearDown() override {
    map.Release();
    ShadowFixture::TearDown();
  }
  // Makes the map usable, with a width that differs from its height so that mixing them up shows.
  // The eye (0, 5, -10) lies inside the scene box, so Begin leaves the box as set. Its ASSERTs
  // only leave this method, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Ready() {
    ASSERT_EQ(map.CreateTargets(128, 64, D3DFMT_R32F, D3DFMT_D24S8), S_OK);
    ASSERT_EQ(map.LoadEffect((kShaders + "/ShadowMap.fx").c_str()), S_OK);
    const D3DXVECTOR3 eye(0, 5, -10), at(0, 0, 0), up(0, 1, 0);
    D3D_SetLookAt(&eye, &at, &up);
    D3D_SetPerspective(0.8f, 4.0f / 3.0f, 1, 100);
    map.SetLight(Directional(0.3f, -1, 0.2f));
    map.SetSceneBox({-20, 0, -20}, {20, 5, 20});
  }
  ID3DXEffect* Fx() { return map.effect->pEffect; }
  D3DXMATRIX Matrix(const char* name) {
    D3DXMATRIX m;
    EXPECT_EQ(Fx()->GetValue(name, m.m, sizeof m.m), S_OK) << name;
    return m;
  }
  // Starts at -1, which no test expects, so a failed read cannot look like a right value.
  float Float(const char* name) {
    float f = -1;
    EXPECT_EQ(Fx()->GetFloat(name, &f), S_OK) << name;
    return f;
  }
  // The render states set since the calls were last cleared, in call order, as "state value". The
  // prefix cut off is 15 characters, so "SetRenderState 28 1" becomes "28 1".
  std::vector<std::string> StatesSet() {
    std::vector<std::string> out;
    for (const std::string& c : gfx::RecordedCalls())
      if (c.rfind("SetRenderState ", 0) == 0) out.push_back(c.substr(15));
    return out;
  }
  int Recorded(const std::string& call) {
    int n = 0;
    for (const std::string& c : gfx::RecordedCalls()) n += c == call;
    return n;
  }
  CShadowMap map;
};

}  // namespace

TEST_F(ShadowMapTest, ColourFormatFallsBackThroughTheFloatFormats) {
  // A refused format falls to the next wider or narrower float format: four half floats to four
  // floats, then two, then one. A request outside the float formats goes to R16F and then R32F.
  // When R32F is refused as well, creation fails and neither target is left behind.
  const struct {
    const char* name;
    D3DFORMAT requested;
    std::vector<D3DFORMAT> refused;
    D3DFORMAT chosen;  // 0: no format, the creation fails
  } cases[] = {
      {"accepted", D3DFMT_A16B16G16R16F, {}, D3DFMT_A16B16G16R16F},
      {"four channels down to one",
       D3DFMT_A16B16G16R16F,
       {D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_G32R32F},
       D3DFMT_R32F},
      {"two channels", D3DFMT_G16R16F, {D3DFMT_G16R16F}, D3DFMT_G32R32F},
      {"not a float format", D3DFMT_A8R8G8B8, {D3DFMT_A8R8G8B8}, D3DFMT_R16F},
      {"not a float format, no half floats", D3DFMT_A8R8G8B8, {D3DFMT_A8R8G8B8, D3DFMT_R16F}, D3DFMT_R32F},
      {"nothing", D3DFMT_R16F, {D3DFMT_R16F, D3DFMT_R32F}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal list belongs to the recording device, so it must be emptied before each case.
    gfx::Recording().rejectedFormats.clear();
    for (D3DFORMAT f : c.refused) gfx::Recording().rejectedFormats.push_back({f, 0});
    CShadowMap m;
    const HRESULT hr = m.CreateTargets(64, 32, c.requested, D3DFMT_D24S8);
    if (!c.chosen) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(m.shadowMap, nullptr);
      EXPECT_EQ(m.depthSurface, nullptr);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    D3DSURFACE_DESC d{};
    ASSERT_EQ(m.shadowMap->pTexture->GetLevelDesc(0, &d), S_OK);
    EXPECT_EQ(d.Format, c.chosen);
    EXPECT_EQ(d.Usage & D3DUSAGE_RENDERTARGET, (DWORD)D3DUSAGE_RENDERTARGET);
    char name[64];
    EXPECT_STREQ(m.shadowMap->GetName(name), "SHADOWMAP");
    EXPECT_STREQ(m.depthSurface->GetName(name), "SHADOWDEPTH");
  }
}

TEST_F(ShadowMapTest, BeginAndEndPutTheElevenStatesBack) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  gfx::RecordedCalls().clear();
  map.End();
  EXPECT_TRUE(StatesSet().empty()) << "End without Begin changes nothing";
  // These values differ from what the passes set, so a state that is not put back shows up in the
  // comparison.
  Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  Dev()->SetRenderState(D3DRS_SRCBLEND, 9);
  Dev()->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  Dev()->SetRenderState(D3DRS_FOGENABLE, TRUE);
  std::vector<std::string> before;
  // The order is part of the check: End must write the states back in this sequence, because the
  // recorded list is compared as a whole.
  for (D3DRENDERSTATETYPE s : {D3DRS_FOGENABLE, D3DRS_SPECULARENABLE, D3DRS_LIGHTING, D3DRS_DITHERENABLE,
                               D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE,
                               D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_CULLMODE}) {
    DWORD v = 0;
    Dev()->GetRenderState(s, &v);
    before.push_back(std::to_string(s) + " " + std::to_string(v));
  }
  EXPECT_EQ(before[0], "28 1");
  EXPECT_EQ(before[8], "19 9");
  ASSERT_EQ(map.Begin(), S_OK);
  EXPECT_EQ(map.boxMin.z, -20.0f);
  // The passes overwrite the saved states, so End has something to restore.
  ASSERT_EQ(map.BeginDepthPass(), S_OK);
  ASSERT_EQ(map.EndDepthPass(), S_OK);
  ASSERT_EQ(map.BeginShadowPass(), S_OK);
  map.EndShadowPass();
  // Cleared here so that only the writes made by End are compared.
  gfx::RecordedCalls().clear();
  map.End();
  EXPECT_EQ(StatesSet(), before);
  EXPECT_EQ(Recorded("Effect::End"), 1);

  // The eye outside the box: the box grows to hold it and stays grown.
  const D3DXVECTOR3 eye(0, 30, -40), at(0, 0, 0), up(0, 1, 0);
  D3D_SetLookAt(&eye, &at, &up);
  // The box was y 0 to 5 and z from -20; holding the eye at (0, 30, -40) moves these to 30 and
  // -40. End does not shrink it again.
  ASSERT_EQ(map.Begin(), S_OK);
  map.End();
  EXPECT_EQ(map.boxMax.y, 30.0f);
  EXPECT_EQ(map.boxMin.z, -40.0f);
}

TEST_F(ShadowMapTest, DepthPassDrawsIntoTheMapAndGivesTheTargetBack) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  EXPECT_EQ(map.EndDepthPass(), E_FAIL) << "no depth pass is open";
  ASSERT_EQ(map.Begin(), S_OK);
  D3DVIEWPORT9 before{};
  Dev()->GetViewport(&before);
  IDirect3DSurface9* target = nullptr;
  Dev()->GetRenderTarget(0, &target);
  gfx::RecordedCalls().clear();
  ASSERT_EQ(map.BeginDepthPass(), S_OK);
  D3DVIEWPORT9 inside{};
  Dev()->GetViewport(&inside);
  EXPECT_EQ(inside.Width, 128u);
  EXPECT_EQ(inside.Height, 64u);
  IDirect3DSurface9* level = nullptr;
  // The surface of the texture's top level is fetched to compare by pointer: the device must be
  // drawing into the map itself.
  map.shadowMap->pTexture->GetSurfaceLevel(0, &level);
  IDirect3DSurface9* current = nullptr;
  Dev()->GetRenderTarget(0, &current);
  EXPECT_EQ(current, level);
  // Flags 3 clear colour and depth together. The white clear puts 1 in the red channel, so texels
  // that no caster covers read as farthest away.
  EXPECT_EQ(Recorded("Clear 0 3 00ffffff"), 1);
  // Fog, specular, lighting and dithering go off and the depth test on. Unlike the shadow pass,
  // depth writes are on (14 1), and the blend is source alpha over inverse source alpha (5, 6).
  EXPECT_EQ(StatesSet(), (std::vector<std::string>{"28 0", "29 0", "137 0", "26 0", "7 1", "14 1", "15 0",
                                                   "27 1", "19 5", "20 6"}));
  EXPECT_EQ(Matrix("mP"), map.lightProjection);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  Dev()->SetTransform(D3DTS_WORLD, &world);
  map.SetDepthPassObject(nullptr);
  // Row-vector order: world first, then the light's view and projection. The small tolerance
  // allows for rounding when the products are grouped differently.
  const D3DXMATRIX wvp = Matrix("mWVP"), want = world * map.lightView * map.lightProjection;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(wvp.m[i / 4][i % 4], want.m[i / 4][i % 4], 1e-4f) << i;

  // A second begin first closes the open pass.
  ASSERT_EQ(map.BeginDepthPass(), S_OK);
  ASSERT_EQ(map.EndDepthPass(), S_OK);
  // Begins do not nest: one End was enough after two begins.
  EXPECT_EQ(map.EndDepthPass(), E_FAIL);
  D3DVIEWPORT9 after{};
  Dev()->GetViewport(&after);
  EXPECT_EQ(after.Width, before.Width);
  EXPECT_EQ(after.Height, before.Height);
  IDirect3DSurface9* back = nullptr;
  Dev()->GetRenderTarget(0, &back);
  // Had the second begin saved the target while the map was still bound, the map's own surface
  // would come back here instead of the original.
  EXPECT_EQ(back, target);
  // Each Get call above added a reference to the surface it returned.
  for (IDirect3DSurface9* s : {target, level, current, back}) s->Release();
  map.End();
}

TEST_F(ShadowMapTest, PassesNeedTheirTargets) {
  EXPECT_EQ(map.BeginDepthPass(), E_FAIL);
  EXPECT_EQ(map.BeginShadowPass(), E_FAIL);
  ASSERT_NO_FATAL_FAILURE(Ready());
  // The surface creation failed: the map stays without a depth surface.
  gfx::Recording().failCreateFormats.push_back(D3DFMT_D16);
  EXPECT_TRUE(FAILED(map.CreateTargets(64, 64, D3DFMT_R32F, D3DFMT_D16)));
  EXPECT_NE(map.shadowMap, nullptr);
  EXPECT_EQ(map.depthSurface, nullptr);
  ASSERT_EQ(map.Begin(), S_OK);
  EXPECT_EQ(map.BeginDepthPass(), E_FAIL);
  map.End();
}

TEST_F(ShadowMapTest, ShadowAndCameraPassUploads) {
  ASSERT_NO_FATAL_FAILURE(Ready());
  ASSERT_EQ(map.Begin(), S_OK);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  Dev()->SetTransform(D3DTS_WORLD, &world);
  gfx::RecordedCalls().clear();
  ASSERT_EQ(map.BeginShadowPass(), S_OK);
  // Source blend 1 (zero) and destination blend 3 (source colour) multiply the screen by the
  // shader's output, so a result of 1 changes nothing. Depth writes are off (14 0) because the
  // camera pass has already laid the depth down.
  EXPECT_EQ(StatesSet(), (std::vector<std::string>{"28 0", "29 0", "137 0", "26 0", "7 1", "14 0", "15 0",
                                                   "27 1", "19 1", "20 3"}));
  // The width of the 128 by 64 map, not its height.
  EXPECT_EQ(Float("TexSize"), 128.0f);
  EXPECT_EQ(Float("Bias"), 0.01f);
  // Before an object is set, the light matrix has no world part; SetShadowPassObject puts the
  // world transform in front, as checked below.
  EXPECT_EQ(Matrix("mLVP"), map.lightView * map.lightProjection);
  EXPECT_EQ(Matrix("mP"), g_pD3DApp->matProjection);
  // The ambient is 1 - 0.7 * shade: no shade leaves the ground as it is, 0.5 gives 0.65 and full
  // shade 0.3.
  const struct { float shade, ambient; } shades[] = {{0, 1.0f}, {1, 1.0f - 0.7f}, {0.5f, 1.0f - 0.35f}};
  for (const auto& s : shades) {
    map.SetShadowPassObject(nullptr, s.shade);
    EXPECT_FLOAT_EQ(Float("LightAmbient"), s.ambient);
  }
  EXPECT_EQ(Matrix("mLVP"), world * map.lightView * map.lightProjection);
  EXPECT_EQ(Matrix("mWV"), world * g_pD3DApp->matView);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(Matrix("mTex0"), identity);
  map.EndShadowPass();

  D3DXMATRIX scroll;
  D3DXMatrixTranslation(&scroll, 0.5f, 0, 0);
  Dev()->SetTransform(D3DTS_TEXTURE0, &scroll);
  // The flag value 2 turns on a two-coordinate texture transform for stage 0. With it on, the
  // camera pass hands the stage's matrix to the effect, where the identity stood before.
  Dev()->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 2);
  ASSERT_EQ(map.BeginCameraPass(), S_OK);
  D3DTexture* t = Solid(0xFF00FF00u);
  map.SetCameraPassObject(t);
  EXPECT_EQ(Matrix("mTex0"), scroll);
  map.EndCameraPass();
  t->Release();
  map.End();
}
