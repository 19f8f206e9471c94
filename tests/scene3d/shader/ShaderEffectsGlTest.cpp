// Every technique of the sample game's material, alpha-mask and glare effects compiles and
// draws on OpenGL (EGL surfaceless, llvmpipe); the plain material technique shows its decal
// lit by an unlit light.
#include "framework/d3d/D3DFixture.h"
#include "scene3d/shader/ShaderEffects.h"

namespace {

const std::string kShaders = VG_GAME_SHADERS;
constexpr UINT kSize = 16;

struct LitVertex {
  float x, y, z, nx, ny, nz, u, v;
};

class ShaderEffectsGl : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, kSize, kSize, true);  // depth stays off unless a test turns it on
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixOrthoOffCenterLH(&projection, -1, 1, -1, 1, 0, 1);
    g_pD3DApp->SetTransform(D3DTS_WORLD, &identity);
    g_pD3DApp->SetTransform(D3DTS_VIEW, &identity);
    g_pD3DApp->SetTransform(D3DTS_PROJECTION, &projection);
    Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Dev()->SetRenderState(D3DRS_ZENABLE, FALSE);
    decal = Solid(0xFFFF0000u);
  }
  void TearDown() override {
    decal->Release();
    D3DFixture::TearDown();
  }
  // A quad over the whole view, facing the camera; the draw's result.
  HRESULT DrawQuad() {
    const LitVertex quad[4] = {{-1, -1, 0.5f, 0, 0, -1, 0, 1},
                               {-1, 1, 0.5f, 0, 0, -1, 0, 0},
                               {1, -1, 0.5f, 0, 0, -1, 1, 1},
                               {1, 1, 0.5f, 0, 0, -1, 1, 0}};
    Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    return Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex));
  }
  // A white light along the view and a white material: a quad facing the camera shows its
  // decal at full brightness.
  void LightHeadOn() {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0, 0, 1};
    Dev()->SetLight(0, &light);
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    Dev()->SetMaterial(&m);
  }
  // The sample game's effect file where the effects look for it.
  void CopyShader(const std::string& name) {
    ASSERT_TRUE(vgtest::WriteFile(dir / ("bin/shader/" + name), vgtest::ReadFile(kShaders + "/" + name)));
  }
  uint32_t Centre() { return gfxtest::ReadBackBuffer(Dev())[(kSize / 2) * kSize + kSize / 2] | 0xFF000000u; }
  D3DTexture* decal = nullptr;
};

}  // namespace

TEST_F(ShaderEffectsGl, EveryMaterialTechniqueCompilesAndDraws) {
  CMaterialEffect material;
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  LightHeadOn();
  Dev()->LightEnable(0, TRUE);
  Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);
  for (int i = 0; i < CMaterialEffect::kTechniqueCount; ++i) {
    SCOPED_TRACE(CMaterialEffect::kTechniques[i]);
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    ASSERT_EQ(material.SetTechnique(i), S_OK);
    material.SetProjection();
    ASSERT_EQ(material.SetParameters(decal, decal, decal, decal, 0.01f, 0.01f, 0.02f), S_OK);
    EXPECT_EQ(DrawQuad(), S_OK);
    material.End();
    Dev()->EndScene();
    if (i == 0) {
      EXPECT_EQ(Centre(), 0xFFFF0000u) << "the decal under a white unlit light";
    }
  }
}

// The quad lies at view depth 0.5. Every technique's picture is fogged as a fixed-function
// draw is: wholly the fog colour beyond the fog's end, untouched in front of its start, with
// a fog without depth (start = end) a hard edge at the start.
TEST_F(ShaderEffectsGl, MaterialObjectsAreFogged) {
  CMaterialEffect material;
  ASSERT_EQ(material.Create((kShaders + "/Material.fx").c_str()), S_OK) << Debug();
  D3DLIGHT9 light{};  // with lighting off, a white light from anywhere
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Direction = {0, 0, 1};
  Dev()->SetLight(0, &light);
  Dev()->LightEnable(0, TRUE);
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 1, 1, 1};
  Dev()->SetMaterial(&m);
  Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);
  Dev()->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
  D3DTexture* normalMap = Solid(0xFF8080FFu);  // facing straight out: the decal unshaded
  auto draw = [&](int technique) {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    EXPECT_EQ(material.SetTechnique(technique), S_OK);
    material.SetProjection();
    EXPECT_EQ(material.SetParameters(decal, normalMap, decal, decal, 0, 0, 0), S_OK);
    EXPECT_EQ(DrawQuad(), S_OK);
    material.End();
    Dev()->EndScene();
    return Centre();
  };
  struct Case {
    float start, end;
    bool fogged;
  } cases[] = {{0.1f, 0.2f, true}, {0.8f, 0.9f, false}, {0.4f, 0.4f, true}, {0.6f, 0.6f, false}};
  for (int i = 0; i < CMaterialEffect::kTechniqueCount; ++i) {
    SCOPED_TRACE(CMaterialEffect::kTechniques[i]);
    Dev()->SetRenderState(D3DRS_FOGENABLE, FALSE);
    const uint32_t clear = draw(i);
    ASSERT_NE(clear, 0xFF0000FFu) << "the unfogged picture must differ from the fog colour";
    if (i == 0) {
      EXPECT_EQ(clear, 0xFFFF0000u) << "fog off: the decal as it is";
    }
    Dev()->SetRenderState(D3DRS_FOGENABLE, TRUE);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "fog " << c.start << " to " << c.end);
      Dev()->SetRenderState(D3DRS_FOGSTART, FloatToDword(c.start));
      Dev()->SetRenderState(D3DRS_FOGEND, FloatToDword(c.end));
      EXPECT_EQ(draw(i), c.fogged ? 0xFF0000FFu : clear);
    }
  }
  normalMap->Release();
}

TEST_F(ShaderEffectsGl, AlphaMaskAndGlareCompileAndDraw) {
  ASSERT_NO_FATAL_FAILURE(CopyShader("AlphaMask.fx"));
  ASSERT_NO_FATAL_FAILURE(CopyShader("Glare.fx"));
  LightHeadOn();

  CAlphaMaskEffect mask;
  ASSERT_EQ(mask.Create(nullptr), S_OK) << Debug();
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  Dev()->BeginScene();
  mask.Begin();
  mask.SetTransform(decal);
  EXPECT_EQ(DrawQuad(), S_OK);
  mask.End();
  Dev()->EndScene();
  EXPECT_EQ(Centre(), 0xFFFF0000u) << "the decal lit head-on";

  Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);  // vertices without colours draw white
  CGlareEffect glare;
  ASSERT_EQ(glare.Create(nullptr), S_OK) << Debug();
  D3DTexture* blue = Solid(0xFF0000FFu);
  Dev()->BeginScene();
  glare.Begin();
  glare.SetTexture(blue);
  EXPECT_EQ(DrawQuad(), S_OK);
  glare.End();
  Dev()->EndScene();
  blue->Release();
  EXPECT_EQ(Centre(), 0xFFFF00FFu) << "the glare adds to what is drawn";
}

// The alpha mask cuts its objects out where the decal's alpha is not above 8: there the object
// writes neither colour nor depth, so a quad drawn behind it afterwards shows; elsewhere the
// decal is blended over the target by its alpha and hides what lies behind.
TEST_F(ShaderEffectsGl, TheAlphaMaskLeavesItsTransparentTexelsOut) {
  ASSERT_NO_FATAL_FAILURE(CopyShader("AlphaMask.fx"));
  LightHeadOn();
  CAlphaMaskEffect mask;
  ASSERT_EQ(mask.Create(nullptr), S_OK) << Debug();
  Dev()->SetRenderState(D3DRS_ZENABLE, TRUE);
  struct Behind {
    float x, y, z;
    D3DCOLOR diffuse;
  } behind[4] = {{-1, -1, 0.75f, 0xFF00FF00u},
                 {-1, 1, 0.75f, 0xFF00FF00u},
                 {1, -1, 0.75f, 0xFF00FF00u},
                 {1, 1, 0.75f, 0xFF00FF00u}};
  for (uint32_t alpha : {0x00u, 0x08u, 0x09u, 0x80u, 0xFFu}) {
    SCOPED_TRACE(testing::Message() << "texel alpha " << alpha);
    D3DTexture* texel = Solid(alpha << 24 | 0x00FF0000u);
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    Dev()->SetRenderState(D3DRS_LIGHTING, TRUE);
    Dev()->BeginScene();
    mask.Begin();
    mask.SetTransform(texel);
    EXPECT_EQ(DrawQuad(), S_OK);
    mask.End();
    Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);
    Dev()->SetTexture(0, nullptr);
    Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, behind, sizeof(Behind)), S_OK);
    Dev()->EndScene();
    texel->Release();
    const uint32_t c = Centre();
    if (alpha <= 8) {
      EXPECT_EQ(c, 0xFF00FF00u) << "cut out: the quad behind shows";
    } else {
      EXPECT_EQ(c & 0x00FFFFu, 0u) << "the quad behind is hidden";
      EXPECT_NEAR((int)(c >> 16 & 0xFF), (int)alpha, 1) << "the red decal blended by its alpha over black";
    }
  }
}
