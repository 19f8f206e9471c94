// The shader effect wrappers on the recording device: what each upload puts into the effect's
// parameters (read back from the effect), technique selection, and sharing by path.
#include <algorithm>
#include <cstring>
#include <memory>

#include "framework/d3d/D3DFixture.h"
#include "scene3d/D3DXInfo.h"
#include "scene3d/shader/ShaderEffects.h"

namespace {

const std::string kShaders = VG_GAME_SHADERS;

class ShaderEffectsTest : public D3DFixture {
 protected:
  // Goes to BaseFixture directly and then makes the device itself, to choose the recording
  // backend.
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
    decal = Solid(0xFFFFFFFFu);
  }
  // The material is a member, so its destructor runs after TearDown. It is released by hand here,
  // with the decal, before the base takes the device down.
  void TearDown() override {
    material.Release();
    if (decal) decal->Release();
    D3DFixture::TearDown();
  }
  // Follows the effect pointer unchecked, so it may be used only after a successful Create; the
  // tests assert that first.
  ID3DXEffect* Fx() { return material.effect->pEffect; }
  D3DXVECTOR4 Vector(const char* name) {
    // The odd start value shows up in the checks if the effect leaves a component unwritten.
    D3DXVECTOR4 v(-7, -7, -7, -7);
    EXPECT_EQ(Fx()->GetValue(name, &v, sizeof v), S_OK) << name;
    return v;
  }
  float Float(const char* name) {
    float f = -7;
    EXPECT_EQ(Fx()->GetFloat(name, &f), S_OK) << name;
    return f;
  }
  D3DXMATRIX Matrix(const char* name) {
    D3DXMATRIX m;
    EXPECT_EQ(Fx()->GetValue(name, m.m, sizeof m.m), S_OK) << name;
    return m;
  }
  // A fatal failure here ends just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  void Lights(D3DLIGHT9 out[8]) { ASSERT_EQ(Fx()->GetValue("LightObj", out, 8 * sizeof(D3DLIGHT9)), S_OK); }
  // Compares the whole text, so a technique whose name merely begins the same is not counted.
  int Recorded(const std::string& call) {
    int n = 0;
    for (const std::string& c : gfx::RecordedCalls()) n += c == call;
    return n;
  }
  // A world, view and lights: 0 directional, 1 point, 2 spot, 3 enabled beyond MaxActiveLights.
  void SetScene() {
    // World and view are pure translations, which keeps the expected numbers simple: the object
    // lies at (1, 2, 3), the camera at (0, 0, -10), and world times view moves z by 3 + 10 = 13.
    D3DXMATRIX world, view;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    D3DXMatrixTranslation(&view, 0, 0, 10);
    Dev()->SetTransform(D3DTS_WORLD, &world);
    Dev()->SetTransform(D3DTS_VIEW, &view);
    D3DLIGHT9 l{};
    l.Diffuse = {0.5f, 0.5f, 0.5f, 1}, l.Specular = {1, 1, 1, 1}, l.Ambient = {0.1f, 0.1f, 0.1f, 1};
    // The direction has length 2 to show that it is normalised. Position and Theta mean nothing
    // for a directional light and are set to show that the upload replaces them.
    l.Type = D3DLIGHT_DIRECTIONAL, l.Direction = {0, -2, 0}, l.Position = {5, 5, 5}, l.Theta = 0.3f;
    Dev()->SetLight(0, &l);
    // The same struct is changed from light to light, so fields not set again carry over: the spot
    // light below keeps this position, range and Attenuation1.
    l.Type = D3DLIGHT_POINT, l.Position = {1, 12, 3}, l.Range = 50, l.Attenuation1 = 0.5f;
    Dev()->SetLight(1, &l);
    l.Type = D3DLIGHT_SPOT, l.Direction = {0, 0, 1};
    Dev()->SetLight(2, &l);
    Dev()->SetLight(3, &l);
    for (DWORD i = 0; i < 4; ++i) Dev()->LightEnable(i, TRUE);
    // Three of the four enabled lights may count, which leaves light 3 out.
    g_pD3DApp->caps.MaxActiveLights = 3;
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 0.5f, 0.25f, 1}, m.Specular = {0.2f, 0.3f, 0.4f, 1}, m.Power = 8;
    Dev()->SetMaterial(&m);
    Dev()->SetRenderState(D3DRS_AMBIENT, 0x00FF8000u);
  }
  CMaterialEffect material;
  D3DTexture* decal = nullptr;
};

}  // namespace

TEST_F(ShaderEffectsTest, TechniqueOutsideTheEightIsRefused) {
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  // Create leaves technique 2 selected; the refused indices below must not change that.
  EXPECT_EQ(material.technique, 2);
  gfx::RecordedCalls().clear();
  for (int bad : {8, -1, 1000}) EXPECT_EQ(material.SetTechnique(bad), E_FAIL) << bad;
  EXPECT_EQ(material.technique, 2);
  EXPECT_EQ(Recorded("Effect::Begin NormalMap"), 0);
  for (int i = 0; i < CMaterialEffect::kTechniqueCount; ++i) {
    // SetTechnique itself begins the effect, so each success needs the End below before the next
    // one. The count of 1 holds because the record was cleared before the loop.
    ASSERT_EQ(material.SetTechnique(i), S_OK);
    EXPECT_EQ(Recorded(std::string("Effect::Begin ") + CMaterialEffect::kTechniques[i]), 1);
    EXPECT_EQ(material.technique, i);
    material.End();
  }
  CMaterialEffect none;
  EXPECT_EQ(none.Create(nullptr), E_INVALIDARG) << "the material effect has no default file";
}

TEST_F(ShaderEffectsTest, MaterialUploadsTheFixedFunctionState) {
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  SetScene();
  Dev()->SetRenderState(D3DRS_LIGHTING, TRUE);
  Dev()->SetRenderState(D3DRS_FOGENABLE, TRUE);
  const float start = 10, end = 110;
  DWORD bits;
  // Render states are DWORDs; a float travels as its bit pattern, not as a converted number.
  std::memcpy(&bits, &start, 4);
  Dev()->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &end, 4);
  Dev()->SetRenderState(D3DRS_FOGEND, bits);
  D3DXMATRIX scroll;
  D3DXMatrixTranslation(&scroll, 0.25f, 0, 0);
  Dev()->SetTransform(D3DTS_TEXTURE0 + 1, &scroll);
  // The value 2 turns on a two-coordinate transform for stage 1. Stage 0 gets the same matrix
  // without the flag, so "mTex0" must stay the identity while "mTex1" is the scroll.
  Dev()->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 2);
  Dev()->SetTransform(D3DTS_TEXTURE0, &scroll);  // stage 0 keeps its transform off
  ASSERT_EQ(material.SetTechnique(3), S_OK);
  ASSERT_EQ(material.SetParameters(decal, nullptr, nullptr, nullptr, 0.1f, 0.2f, 0.5f), S_OK);

  EXPECT_FLOAT_EQ(Matrix("mWV")._43, 13.0f);
  const D3DXVECTOR4 eye = Vector("vEyePos");  // the camera at (0, 0, -10) seen from the object
  // The camera (0, 0, -10) minus the object's place (1, 2, 3) gives (-1, -2, -13).
  EXPECT_FLOAT_EQ(eye.x, -1);
  EXPECT_FLOAT_EQ(eye.y, -2);
  EXPECT_FLOAT_EQ(eye.z, -13);
  const D3DXVECTOR4 ambient = Vector("AmbientColor");
  EXPECT_FLOAT_EQ(ambient.x, 1.0f);
  // The ambient render state 0x00FF8000 splits into red 255, green 128 and blue 0, each divided by
  // 255.
  EXPECT_FLOAT_EQ(ambient.y, 128 / 255.0f);
  EXPECT_FLOAT_EQ(ambient.z, 0.0f);

  D3DLIGHT9 l[8];
  ASSERT_NO_FATAL_FAILURE(Lights(l));
  EXPECT_EQ(l[0].Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_FLOAT_EQ(l[0].Direction.y, -1.0f) << "normalised";
  // A directional light arrives without its position (5, 5, 5). With lighting on, Theta is 1 and
  // Phi is 0 whatever the light held; with lighting off the two are the other way round.
  EXPECT_EQ(l[0].Position.x, 0.0f);
  EXPECT_EQ(l[0].Theta, 1.0f);
  EXPECT_EQ(l[0].Phi, 0.0f);
  EXPECT_EQ(l[0].Diffuse.r, 0.5f);
  EXPECT_EQ(l[1].Type, D3DLIGHT_POINT);
  // World height 12 minus the object's 2.
  EXPECT_FLOAT_EQ(l[1].Position.y, 10.0f) << "object space";
  // The range of 50 set on the device is not passed on; the effect gets 1.
  EXPECT_EQ(l[1].Range, 1.0f);
  EXPECT_EQ(l[1].Attenuation1, 0.5f);
  EXPECT_EQ(l[2].Type, D3DLIGHT_SPOT);
  // The spot light carried Attenuation1 = 0.5 on the device, but its falloff is sent as constant:
  // 1, 0. The point light above keeps its 0.5.
  EXPECT_EQ(l[2].Attenuation1, 0.0f);
  EXPECT_EQ(l[2].Attenuation0, 1.0f);
  // Light 3 is enabled but over the limit, 4 to 7 were not set up. Their slots are still written,
  // with black and a constant attenuation of 1.
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(l[i].Type, D3DLIGHT_FORCE_DWORD) << i << ": disabled or beyond MaxActiveLights";
    EXPECT_EQ(l[i].Diffuse.r, 0.0f);
    EXPECT_EQ(l[i].Attenuation0, 1.0f);
  }
  D3DMATERIAL9 m{};
  ASSERT_EQ(Fx()->GetValue("Material", &m, sizeof m), S_OK);
  EXPECT_EQ(m.Diffuse.g, 0.5f);
  EXPECT_EQ(m.Power, 8.0f);
  EXPECT_FLOAT_EQ(Vector("LightSpecular").y, 0.3f);
  EXPECT_EQ(Float("Power"), 8.0f);
  const D3DXVECTOR4 fog = Vector("vFog");
  // Linear fog as offset and slope: 110 / (110 - 10) = 1.1 and -1 / 100 = -0.01. The factor 1.1 -
  // 0.01 * z is then 1 at depth 10 and 0 at depth 110.
  EXPECT_FLOAT_EQ(fog.x, 1.1f);
  EXPECT_FLOAT_EQ(fog.y, -0.01f);
  EXPECT_EQ(Matrix("mTex0"), D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(Matrix("mTex1"), scroll);
  EXPECT_EQ(Float("HeightScale"), 0.5f);
  BOOL reflect = TRUE;
  ASSERT_EQ(Fx()->GetValue("ReflectEnable", &reflect, sizeof reflect), S_OK);
  EXPECT_FALSE(reflect);
  EXPECT_EQ(Float("Aspect"), 1.0f) << "not uploaded without a reflection map";
  material.End();
}

TEST_F(ShaderEffectsTest, LightingOffSendsUnlitLights) {
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  SetScene();
  Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);
  Dev()->SetRenderState(D3DRS_FOGENABLE, FALSE);
  ASSERT_EQ(material.SetTechnique(0), S_OK);
  // The height scale of 0.5 differs from the effect's own 0.02, so the check at the end can tell
  // whether it was uploaded.
  ASSERT_EQ(material.SetParameters(decal, nullptr, nullptr, nullptr, 0, 0, 0.5f), S_OK);
  D3DLIGHT9 l[8];
  ASSERT_NO_FATAL_FAILURE(Lights(l));
  for (int i = 0; i < 3; ++i) {
    // The scene's lights have diffuse 0.5, specular 1 and ambient 0.1; white without specular or
    // ambient replaces them, so the values cannot come from the device.
    EXPECT_EQ(l[i].Diffuse.r, 1.0f) << i;
    EXPECT_EQ(l[i].Specular.g, 0.0f) << i;
    EXPECT_EQ(l[i].Ambient.b, 0.0f) << i;
  }
  EXPECT_EQ(l[0].Theta, 0.0f);
  EXPECT_EQ(l[0].Phi, 1.0f);
  const D3DXVECTOR4 zero(0, 0, 0, 0);
  for (const char* name : {"AmbientColor", "LightSpecular", "vFog"}) {
    const D3DXVECTOR4 v = Vector(name);
    EXPECT_TRUE(v.x == zero.x && v.y == zero.y && v.z == zero.z && v.w == zero.w) << name;
  }
  EXPECT_EQ(Float("Power"), 0.0f);
  EXPECT_EQ(Float("HeightScale"), 0.02f) << "technique 0 stops after the texture transforms";
  material.End();
}

TEST_F(ShaderEffectsTest, ReflectionMapBringsAspectAndWave) {
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  D3DTexture* mirror = Solid(0xFF0000FFu);
  ASSERT_EQ(material.SetTechnique(4), S_OK);
  ASSERT_EQ(material.SetParameters(decal, nullptr, mirror, nullptr, 0.3f, 0, 0), S_OK);
  EXPECT_EQ(Float("Aspect"), 1.0f) << "no viewport given";
  // Width 640 and height 480 give the aspect 480 / 640 = 0.75. It reaches the effect with the next
  // SetParameters, so the viewport has to be set before that call.
  material.SetReflectionViewport({0, 0, 640, 480, 0, 1});
  ASSERT_EQ(material.SetParameters(decal, nullptr, mirror, nullptr, 0.3f, 0, 0), S_OK);
  EXPECT_EQ(Float("Aspect"), 0.75f);
  EXPECT_EQ(Float("WaterWave"), 0.3f);
  BOOL reflect = FALSE;
  ASSERT_EQ(Fx()->GetValue("ReflectEnable", &reflect, sizeof reflect), S_OK);
  EXPECT_TRUE(reflect);
  material.End();
  mirror->Release();
}

TEST_F(ShaderEffectsTest, AlphaMaskSendsLightTimesMaterial) {
  // Create with a null path loads the default file below the test's folder, so the copy must be in
  // place first.
  ASSERT_TRUE(
      vgtest::WriteFile(dir / "bin/shader/AlphaMask.fx", vgtest::ReadFile(kShaders + "/AlphaMask.fx")));
  CAlphaMaskEffect mask;
  ASSERT_EQ(mask.Create(nullptr), S_OK);
  SetScene();
  D3DLIGHT9 l{};
  // Copies the point light into slot 0, the one the mask's values are checked against, with a
  // negative attenuation to test the lower limit.
  Dev()->GetLight(1, &l);
  l.Attenuation0 = -1;
  Dev()->SetLight(0, &l);
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 0.5f, 0.25f, 0.75f}, m.Ambient = {1, 1, 0.5f, 1}, m.Specular = {0.2f, 0.3f, 0.4f, 1},
  m.Power = 8;
  Dev()->SetMaterial(&m);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1, 1, 1, 100);
  Dev()->SetTransform(D3DTS_PROJECTION, &projection);
  gfx::RecordedCalls().clear();
  // Begin starts the technique and its pass and uploads light, material and projection; these are
  // read back before SetTransform is called.
  EXPECT_EQ(mask.Begin(), 0);
  EXPECT_EQ(Recorded("Effect::Begin AlphaMask"), 1);
  EXPECT_EQ(Recorded("Effect::BeginPass 0"), 1);
  ID3DXEffect* fx = mask.effect->pEffect;
  auto vec = [&](const char* name) {
    D3DXVECTOR4 v;
    EXPECT_EQ(fx->GetValue(name, &v, sizeof v), S_OK);
    return v;
  };
  int type = 0;
  ASSERT_EQ(fx->GetValue("LightType", &type, sizeof type), S_OK);
  EXPECT_EQ(type, D3DLIGHT_POINT);
  EXPECT_FLOAT_EQ(vec("vLightPos").y, 10.0f);
  EXPECT_FLOAT_EQ(vec("vLightPos").w, 1.0f);
  EXPECT_EQ(vec("LightAtt").x, 0.0f) << "a negative attenuation becomes 0";
  EXPECT_EQ(vec("LightAtt").y, 0.5f);
  // The fourth component carries the light's range, here unchanged, unlike in the material effect.
  EXPECT_EQ(vec("LightAtt").w, 50.0f);
  // Colours are multiplied on the CPU: material blue 0.25 times light 0.5 is 0.125. Alpha is 0.75
  // * 1, and ambient blue below is 0.5 * 0.1 = 0.05.
  EXPECT_FLOAT_EQ(vec("LightDiffuse").z, 0.25f * 0.5f);
  EXPECT_EQ(vec("LightDiffuse").w, 0.75f);
  EXPECT_FLOAT_EQ(vec("LightAmbient").z, 0.5f * 0.1f);
  EXPECT_FLOAT_EQ(vec("AmbientColor").y, 128 / 255.0f);
  EXPECT_FLOAT_EQ(vec("AmbientColor").z, 0.0f);
  D3DXMATRIX p;
  ASSERT_EQ(fx->GetValue("mP", p.m, sizeof p.m), S_OK);
  EXPECT_EQ(p, projection);
  mask.SetTransform(decal);
  D3DXMATRIX wv;
  ASSERT_EQ(fx->GetValue("mWV", wv.m, sizeof wv.m), S_OK);
  // World z 3 plus view z 10, for the object drawn next.
  EXPECT_FLOAT_EQ(wv._43, 13.0f);
  mask.End();
  EXPECT_EQ(Recorded("Effect::End"), 1);
}

TEST_F(ShaderEffectsTest, WrappersShareEffectsByPath) {
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/shader/Glare.fx", vgtest::ReadFile(kShaders + "/Glare.fx")));
  // Held by pointer so that it can be destroyed in mid-test while the second wrapper still uses
  // the shared effect.
  auto first = std::make_unique<CGlareEffect>();
  CGlareEffect second;
  ASSERT_EQ(first->Create(nullptr), S_OK);
  ASSERT_EQ(second.Create(nullptr), S_OK);
  ASSERT_NE(first->effect, nullptr);
  EXPECT_EQ(first->effect, second.effect);
  EXPECT_EQ(second.effect->refCount, 2u);
  first.reset();  // the destructor gives its reference back
  // The entry outlives the first wrapper because the second holds a reference; its Release below
  // drops the last one and empties the list.
  ASSERT_EQ(g_EffectList.size(), 1u);
  EXPECT_EQ(second.effect->refCount, 1u);
  gfx::RecordedCalls().clear();
  second.Begin();
  EXPECT_EQ(Recorded("Effect::Begin Glare"), 1);
  second.SetTexture(decal);
  second.End();
  second.Release();
  EXPECT_TRUE(g_EffectList.empty());
  EXPECT_TRUE(FAILED(second.Create((dir / "tmp/missing.fx").c_str())));
  // A failed Create must leave no effect behind, also in a wrapper used before.
  EXPECT_EQ(second.effect, nullptr);
}

TEST_F(ShaderEffectsTest, FogOfTheMaterialFollowsTheBillboardsRule) {
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  // The factor Material.fx's vertex code makes of "vFog" at view depth z.
  auto shaderFactor = [](const D3DXVECTOR4& f, float z) {
    // For fog from 10 to 110 and z = 60 this is 1.1 - 0.6 = 0.5, halfway through the fog.
    if (f.y != 0) return std::clamp(f.x + z * f.y, 0.0f, 1.0f);
    // Without a slope, z marks a hard edge at x: for start = end = 50 the factor is 1 at 50 and 0
    // at 51. An all-zero vector means fog off and gives 1.
    return f.z != 0 ? (z <= f.x ? 1.0f : 0.0f) : 1.0f;
  };
  struct Case {
    float start, end;
    // When start equals end the slope would divide by zero, so the edge form is expected. In the
    // last row the 1 in z is all that tells fog at depth 0 from no fog.
    D3DXVECTOR4 vFog;
  } cases[] = {{10, 110, {1.1f, -0.01f, 0, 0}}, {50, 50, {50, 0, 1, 0}}, {0, 0, {0, 0, 1, 0}}};
  Dev()->SetRenderState(D3DRS_FOGENABLE, TRUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    DWORD bits;
    std::memcpy(&bits, &c.start, 4);
    Dev()->SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &c.end, 4);
    Dev()->SetRenderState(D3DRS_FOGEND, bits);
    ASSERT_EQ(material.SetTechnique(0), S_OK);
    ASSERT_EQ(material.SetParameters(decal, nullptr, nullptr, nullptr, 0, 0, 0), S_OK);
    const D3DXVECTOR4 fog = Vector("vFog");
    EXPECT_FLOAT_EQ(fog.x, c.vFog.x);
    EXPECT_FLOAT_EQ(fog.y, c.vFog.y);
    EXPECT_EQ(fog.z, c.vFog.z);
    // The billboards work their fog out on the CPU and put the factor into the alpha of the
    // specular colour. Both ways must agree to within one step of 255, or objects and billboards
    // at one depth would fog differently.
    CFogState billboards;
    billboards.enabled = true;
    billboards.mode = D3DFOG_LINEAR;
    billboards.densityOrStart = c.start;
    billboards.end = c.end;
    // Depths on and around both ends catch a missing clamp as well as an edge on the wrong side.
    for (float z : {c.start - 1, c.start, c.start + 1, c.end, c.end + 1})
      EXPECT_NEAR(shaderFactor(fog, z) * 255.0f, (float)(billboards.ApplyToSpecular(0, z) >> 24), 1.0f) << z;
    material.End();
  }
}
