// The shadow-map effect compiled and run on OpenGL (EGL surfaceless, llvmpipe): a box drawn
// into the shadow map from the light, the ground drawn from the camera and then darkened by
// the shadow pass exactly where the box shadows it.
#include "scene3d/shadow/ShadowFixture.h"
#include "scene3d/shadow/ShadowMap.h"

namespace {

const std::string kShaders = VG_GAME_SHADERS;
constexpr UINT kW = 128, kH = 96;
// The box floats between y = 0.5 and 1.5 over ground at y = 0. Along kLight a point at height y
// lands shifted by (0.75y, -0.5y), so the shadow lies within x from -0.125 to 1.625 and z from
// -1.25 to 0.25, partly clear of the box as the camera sees it.
const D3DXVECTOR3 kLo(-0.5f, 0.5f, -0.5f), kHi(0.5f, 1.5f, 0.5f);
const D3DXVECTOR3 kLight(1.5f, -2, -1);
const D3DXVECTOR3 kEye(0, 6, -6), kAt(0, 0, 0.5f);

// Five packed floats, matching D3DFVF_XYZ | D3DFVF_TEX1; both draw helpers pass its size as the
// stride.
struct TexVertex {
  float x, y, z, u, v;
};

// Where a ray from o along d first meets the box, as a parameter; negative when it misses.
float HitBox(const D3DXVECTOR3& o, const D3DXVECTOR3& d) {
  // The interval of the ray inside all three slabs, narrowed axis by axis. Starting at 0 leaves
  // out a box behind the origin. From (0, 3, 0) straight down, the y slab gives 1.5 to 2.5, so the
  // result is 1.5.
  float t0 = 0, t1 = 1e30f;
  const float lo[3] = {kLo.x, kLo.y, kLo.z}, hi[3] = {kHi.x, kHi.y, kHi.z}, po[3] = {o.x, o.y, o.z},
              pd[3] = {d.x, d.y, d.z};
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to the slab cannot be divided by its direction; it misses if it starts
    // outside the slab, and otherwise the slab sets no limit.
    if (std::fabs(pd[a]) < 1e-9f) {
      if (po[a] < lo[a] || po[a] > hi[a]) return -1;
      continue;
    }
    float n = (lo[a] - po[a]) / pd[a], f = (hi[a] - po[a]) / pd[a];
    if (n > f) std::swap(n, f);
    t0 = std::max(t0, n), t1 = std::min(t1, f);
    if (t0 > t1) return -1;
  }
  return t0;
}

// The expected answer, found without the shadow map: a ground point is in shadow if the ray back
// towards the light meets the box. From (0.75, 0, -0.5) the ray is inside the box for parameters
// 0.25 to 0.75, so that point is shadowed.
bool GroundShadowed(float x, float z) { return HitBox({x, 0, z}, kLight * -1.0f) >= 0; }

class ShadowMapGl : public ShadowFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, kW, kH, true);
  }
  void TearDown() override {
    map.Release();
    if (white) white->Release();
    ShadowFixture::TearDown();
  }
  void DrawGround() {
    Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    const TexVertex ground[4] = {{-4, 0, -4, 0, 1}, {-4, 0, 4, 0, 0}, {4, 0, -4, 1, 1}, {4, 0, 4, 1, 0}};
    EXPECT_EQ(Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ground, sizeof(TexVertex)), S_OK);
  }
  // The corner and face order is that of BoxMesh. All vertices share one texture coordinate, which
  // is enough for a plain white texture.
  void DrawBox() {
    Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    const D3DXVECTOR3 c[8] = {{kLo.x, kLo.y, kLo.z}, {kLo.x, kHi.y, kLo.z}, {kHi.x, kHi.y, kLo.z},
                              {kHi.x, kLo.y, kLo.z}, {kLo.x, kLo.y, kHi.z}, {kLo.x, kHi.y, kHi.z},
                              {kHi.x, kHi.y, kHi.z}, {kHi.x, kLo.y, kHi.z}};
    TexVertex v[8];
    for (int i = 0; i < 8; ++i) v[i] = {c[i].x, c[i].y, c[i].z, 0.5f, 0.5f};
    const uint16_t faces[36] = {0, 1, 2, 0, 2, 3, 7, 6, 5, 7, 5, 4, 4, 5, 1, 4, 1, 0,
                                3, 2, 6, 3, 6, 7, 1, 5, 6, 1, 6, 2, 3, 7, 4, 3, 4, 0};
    EXPECT_EQ(Dev()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 8, 12, faces, D3DFMT_INDEX16, v,
                                            sizeof(TexVertex)),
              S_OK);
  }
  CShadowMap map;
  D3DTexture* white = nullptr;
};

}  // namespace

TEST_F(ShadowMapGl, ShadowPassDarkensExactlyTheShadowedGround) {
  ASSERT_EQ(map.LoadEffect((kShaders + "/ShadowMap.fx").c_str()), S_OK) << Debug();
  ASSERT_EQ(map.CreateTargets(512, 512, D3DFMT_R32F, D3DFMT_D24S8), S_OK);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Direction = {kLight.x, kLight.y, kLight.z};
  map.SetLight(light);
  // Holds the whole ground and the box, whose top is at 1.5.
  map.SetSceneBox({-4, 0, -4}, {4, 2, 4});
  const D3DXVECTOR3 up(0, 1, 0);
  ASSERT_EQ(D3D_SetLookAt(&kEye, &kAt, &up), S_OK);
  ASSERT_EQ(D3D_SetPerspective(1.0f, (float)kW / kH, 1, 30), S_OK);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  g_pD3DApp->SetTransform(D3DTS_WORLD, &identity);
  white = Solid(0xFFFFFFFFu);
  // With culling off, the winding of the ground strip and of the box faces does not matter.
  Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

  ASSERT_EQ(Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), S_OK);
  Dev()->BeginScene();
  // The order matters: the depth pass fills the map from the light, the camera pass draws colour
  // and depth, and the shadow pass then darkens what is already on the screen.
  ASSERT_EQ(map.Begin(), S_OK);
  ASSERT_EQ(map.BeginDepthPass(), S_OK);
  map.SetDepthPassObject(nullptr);
  ASSERT_NO_FATAL_FAILURE(DrawBox());
  ASSERT_EQ(map.EndDepthPass(), S_OK);
  ASSERT_EQ(map.BeginCameraPass(), S_OK);
  map.SetCameraPassObject(white);
  ASSERT_NO_FATAL_FAILURE(DrawGround());
  ASSERT_NO_FATAL_FAILURE(DrawBox());
  map.EndCameraPass();
  ASSERT_EQ(map.BeginShadowPass(), S_OK);
  // Full shade leaves a light of 1 - 0.7 = 0.3, and 0.3 of white 255 is about 77, the value
  // checked below.
  map.SetShadowPassObject(nullptr, 1.0f);
  ASSERT_NO_FATAL_FAILURE(DrawGround());
  map.EndShadowPass();
  map.End();
  Dev()->EndScene();

  const std::vector<uint32_t> pixels = gfxtest::ReadBackBuffer(Dev());
  ASSERT_EQ(pixels.size(), (size_t)kW * kH);
  D3DXMATRIX vp, inverse;
  D3DXMatrixMultiply(&vp, &g_pD3DApp->matView, &g_pD3DApp->matProjection);
  ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &vp), nullptr);
  // The ground point seen through a point of the screen (pixels), or false where the box
  // hides the ground or the ray misses it.
  auto groundAt = [&](float px, float py, D3DXVECTOR3* g) {
    // Pixels become clip-space coordinates with y turned over, as rows count downward: (64, 48)
    // maps to (0, 0). Depth 0 is the near plane and 1 the far plane.
    const D3DXVECTOR3 ndcNear(px / kW * 2 - 1, 1 - py / kH * 2, 0), ndcFar(ndcNear.x, ndcNear.y, 1);
    D3DXVECTOR3 a, b;
    D3DXVec3TransformCoord(&a, &ndcNear, &inverse);
    D3DXVec3TransformCoord(&b, &ndcFar, &inverse);
    const D3DXVECTOR3 d = b - a;
    // A ray that does not go down never reaches the ground, and this also keeps the division below
    // from zero.
    if (d.y >= 0) return false;
    const float t = -a.y / d.y;
    *g = a + d * t;
    const float boxT = HitBox(a, d);
    // Stays half a unit inside the ground's edge at 4, and rejects points where the ray enters the
    // box before the ground.
    return std::fabs(g->x) < 3.5f && std::fabs(g->z) < 3.5f && !(boxT >= 0 && boxT <= t + 1e-3f);
  };
  int dark = 0, bright = 0;
  const float margin = 0.15f;
  for (UINT r = 0; r < kH; ++r)
    for (UINT c = 0; c < kW; ++c) {
      D3DXVECTOR3 g, near;
      // Pixels at the box's outline may show either.
      bool ground = groundAt(c + 0.5f, r + 0.5f, &g);
      // The four diagonal neighbours must see the ground too; their hit points are not used.
      for (float dx : {-1.0f, 1.0f})
        for (float dy : {-1.0f, 1.0f}) ground &= groundAt(c + 0.5f + dx, r + 0.5f + dy, &near);
      if (!ground) continue;
      const bool shadowed = GroundShadowed(g.x, g.z);
      // Points within the margin of the shadow's edge are skipped, since the map's texels and
      // filtering blur the exact border there.
      bool stable = true;
      for (float dx : {-margin, margin})
        for (float dz : {-margin, margin}) stable &= GroundShadowed(g.x + dx, g.z + dz) == shadowed;
      if (!stable) continue;
      const int red = (pixels[r * kW + c] >> 16) & 0xFF;
      if (shadowed) {
        ++dark;
        EXPECT_NEAR(red, 77, 12) << "shadowed ground at pixel " << c << "," << r;
      } else {
        ++bright;
        EXPECT_GE(red, 250) << "lit ground at pixel " << c << "," << r;
      }
    }
  // Without these counts the test could pass by skipping every pixel.
  EXPECT_GT(dark, 100);
  EXPECT_GT(bright, 1000);
}
