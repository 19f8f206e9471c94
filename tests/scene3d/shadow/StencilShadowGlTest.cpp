// A box over the ground under a slanted light, drawn on OpenGL (EGL surfaceless, llvmpipe):
// its shadow volume counts in the stencil buffer, and the mask colours exactly the ground
// the box shadows, with two-sided and with one-sided stencil.
#include "scene3d/shadow/ShadowCaster.h"
#include "scene3d/shadow/ShadowFixture.h"
#include "scene3d/shadow/StencilShadowPass.h"

namespace {

constexpr UINT kSize = 64;
constexpr float kHalf = 2.0f;  // the view shows x and z in [-2, 2]
const D3DXVECTOR3 kLo(-0.5f, 0.25f, -0.5f), kHi(0.5f, 1.25f, 0.5f);
const D3DXVECTOR3 kLight(1, -2, 0);
constexpr uint32_t kGround = 0xFFFFFFFFu, kBox = 0xFF00FF00u, kShadow = 0xFFFF0000u;

struct ColourVertex {
  float x, y, z;
  D3DCOLOR colour;
};

// Whether the ground point (x, 0, z) sees the box between itself and the light.
bool Shadowed(float x, float z) {
  if (std::fabs(z) > 0.5f) return false;
  // Towards the light the point climbs 2 for every 1 it moves back along x.
  for (float y = kLo.y; y <= kHi.y; y += 0.001f)
    if (std::fabs(x - y / 2) <= 0.5f) return true;
  return false;
}
bool UnderBox(float x, float z) { return std::fabs(x) <= 0.5f && std::fabs(z) <= 0.5f; }
uint32_t Expected(float x, float z) { return UnderBox(x, z) ? kBox : Shadowed(x, z) ? kShadow : kGround; }

class StencilShadowGl : public ShadowFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, kSize, kSize, true);
  }
  void TearDown() override {
    delete caster;
    ShadowFixture::TearDown();
  }
  // Looking straight down on the ground with an orthographic camera.
  void Camera() {
    D3DXMATRIX view, projection, identity;
    const D3DXVECTOR3 eye(0, 10, 0), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixOrthoOffCenterLH(&projection, -kHalf, kHalf, -kHalf, kHalf, 1, 20);
    D3DXMatrixIdentity(&identity);
    g_pD3DApp->SetTransform(D3DTS_VIEW, &view);
    g_pD3DApp->SetTransform(D3DTS_PROJECTION, &projection);
    g_pD3DApp->SetTransform(D3DTS_WORLD, &identity);
  }
  void DrawScene() {
    Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);
    Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Dev()->SetRenderState(D3DRS_ZENABLE, TRUE);
    Dev()->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    Dev()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Dev()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    const ColourVertex ground[4] = {
        {-3, 0, -3, kGround}, {-3, 0, 3, kGround}, {3, 0, -3, kGround}, {3, 0, 3, kGround}};
    ASSERT_EQ(Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ground, sizeof(ColourVertex)), S_OK);
    const ColourVertex top[4] = {{kLo.x, kHi.y, kLo.z, kBox},
                                 {kLo.x, kHi.y, kHi.z, kBox},
                                 {kHi.x, kHi.y, kLo.z, kBox},
                                 {kHi.x, kHi.y, kHi.z, kBox}};
    ASSERT_EQ(Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, top, sizeof(ColourVertex)), S_OK);
  }
  CShadowCaster* caster = nullptr;
};

}  // namespace

TEST_F(StencilShadowGl, StencilCountsExactlyTheBoxShadow) {
  D3DMesh* mesh = LoadBox(kLo, kHi);
  ASSERT_NE(mesh, nullptr);
  caster = new CShadowCaster();
  // Pulled in a little, so the volume's front cap lies behind the box's own lit faces.
  ASSERT_EQ(caster->Create(mesh, 0.02f), S_OK);
  mesh->Release();
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Direction = {kLight.x, kLight.y, kLight.z};
  ASSERT_EQ(SetShadowLight(0, &light), S_OK);
  ASSERT_EQ(EnableShadowLight(0, TRUE), S_OK);
  const D3DCAPS9 caps = g_pD3DApp->caps;
  for (bool twoSided : {true, false}) {
    SCOPED_TRACE(twoSided ? "two-sided" : "one-sided");
    g_pD3DApp->caps.StencilCaps =
        twoSided ? caps.StencilCaps : (caps.StencilCaps & ~(DWORD)D3DSTENCILCAPS_TWOSIDED);
    Camera();
    ASSERT_EQ(
        Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0),
        S_OK);
    Dev()->BeginScene();
    ASSERT_NO_FATAL_FAILURE(DrawScene());
    ASSERT_EQ(caster->BuildVolumes(0, 10.0f), S_OK);
    ASSERT_EQ(BeginShadowVolumePass(), S_OK);
    ASSERT_EQ(caster->Render(0, FALSE), S_OK);
    ASSERT_EQ(DrawShadowMask(kShadow), S_OK);
    ASSERT_EQ(EndShadowVolumePass(), S_OK);
    Dev()->EndScene();
    const std::vector<uint32_t> pixels = gfxtest::ReadBackBuffer(Dev());
    ASSERT_EQ(pixels.size(), (size_t)kSize * kSize);
    int shadowed = 0, checked = 0;
    const float unit = 2 * kHalf / kSize, margin = 1.5f * unit;
    for (UINT r = 0; r < kSize; ++r)
      for (UINT c = 0; c < kSize; ++c) {
        const float x = (c + 0.5f) * unit - kHalf, z = kHalf - (r + 0.5f) * unit;
        const uint32_t want = Expected(x, z);
        // Pixels next to an edge of the shadow or the box may go either way.
        if (Expected(x - margin, z) != want || Expected(x + margin, z) != want ||
            Expected(x, z - margin) != want || Expected(x, z + margin) != want)
          continue;
        ++checked;
        shadowed += want == kShadow;
        EXPECT_EQ(pixels[r * kSize + c] | 0xFF000000u, want)
            << "pixel " << c << "," << r << " at " << x << "," << z;
      }
    EXPECT_GT(shadowed, 40);
    EXPECT_GT(checked, (int)(kSize * kSize * 3 / 4));
  }
}
