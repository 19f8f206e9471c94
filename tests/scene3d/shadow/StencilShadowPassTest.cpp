// The stencil shadow pass on the recording device: what Begin sets, that End puts every
// changed state back, the mask quad, and calls outside a pass.
#include "app/ScreenMode.h"
#include "scene3d/shadow/ShadowFixture.h"
#include "scene3d/shadow/StencilShadowPass.h"

namespace {

// Every state the pass may touch, with values unlike what it sets.
const std::pair<D3DRENDERSTATETYPE, DWORD> kCallerStates[] = {{D3DRS_ZWRITEENABLE, TRUE},
                                                              {D3DRS_STENCILENABLE, FALSE},
                                                              {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
                                                              {D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL},
                                                              {D3DRS_STENCILZFAIL, D3DSTENCILOP_ZERO},
                                                              {D3DRS_STENCILFAIL, D3DSTENCILOP_ZERO},
                                                              {D3DRS_STENCILREF, 9},
                                                              {D3DRS_STENCILMASK, 0xF0},
                                                              {D3DRS_STENCILWRITEMASK, 0x0F},
                                                              {D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE},
                                                              {D3DRS_ALPHABLENDENABLE, TRUE},
                                                              {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                                              {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                                              {D3DRS_TWOSIDEDSTENCILMODE, FALSE},
                                                              {D3DRS_CULLMODE, D3DCULL_CW},
                                                              {D3DRS_FOGENABLE, TRUE},
                                                              {D3DRS_SPECULARENABLE, TRUE},
                                                              {D3DRS_LIGHTING, TRUE},
                                                              {D3DRS_COLORWRITEENABLE, 0xF},
                                                              {D3DRS_ZENABLE, FALSE},
                                                              {D3DRS_ALPHATESTENABLE, TRUE},
                                                              {D3DRS_CCW_STENCILFUNC, D3DCMP_NEVER},
                                                              {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_ZERO},
                                                              {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_ZERO},
                                                              {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_ZERO}};

// Every test starts from a caller's set-up that differs from what the pass needs, so a state that
// End forgets to restore is visible.
class StencilShadowPassTest : public ShadowFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    // Width and height differ, so a mask quad that mixed them up would fail its corner checks.
    SetUpDevice(gfx::Backend::Recording, 64, 48, true);
    for (const auto& [state, value] : kCallerStates) Dev()->SetRenderState(state, value);
    texture = Solid(0xFF808080u);
    // A bound texture lets the tests see both that Begin unbinds it and that End binds the same
    // one again.
    Dev()->SetTexture(0, texture->pTexture);
    D3DXMatrixTranslation(&world, 1, 2, 3);
    Dev()->SetTransform(D3DTS_WORLD, &world);
    Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  }
  void TearDown() override {
    // Some tests leave their pass open, and it is closed here before the texture is released. With
    // no pass open, the call fails without touching the device.
    EndShadowVolumePass();
    texture->Release();
    ShadowFixture::TearDown();
  }
  DWORD State(D3DRENDERSTATETYPE s) {
    // Starts at 0 so that a failed read gives a defined value.
    DWORD v = 0;
    Dev()->GetRenderState(s, &v);
    return v;
  }
  D3DTexture* texture = nullptr;
  D3DXMATRIX world;
};

}  // namespace

TEST_F(StencilShadowPassTest, EndPutsBackEveryStateThePassChanged) {
  ASSERT_EQ(BeginShadowVolumePass(), S_OK);
  EXPECT_EQ(State(D3DRS_STENCILENABLE), (DWORD)TRUE);
  // With colour and depth writes off, the volumes can change nothing but the stencil buffer.
  EXPECT_EQ(State(D3DRS_COLORWRITEENABLE), 0u);
  EXPECT_EQ(State(D3DRS_ZWRITEENABLE), (DWORD)FALSE);
  EXPECT_EQ(State(D3DRS_ZENABLE), (DWORD)TRUE);
  EXPECT_EQ(State(D3DRS_TWOSIDEDSTENCILMODE), (DWORD)TRUE) << "the device offers two-sided stencil";
  EXPECT_EQ(State(D3DRS_CCW_STENCILPASS), (DWORD)D3DSTENCILOP_DECR);
  // Two-sided stencil counts both facings in one draw, so neither may be culled.
  EXPECT_EQ(State(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE);
  IDirect3DBaseTexture9* t = nullptr;
  Dev()->GetTexture(0, &t);
  EXPECT_EQ(t, nullptr);
  // Slot 18 is also the place of the colour write mask in kCallerStates, counting from 0. The
  // value saved is the caller's 0xF, not the 0 that Begin sets.
  ASSERT_EQ(g_StencilShadowStates.size(), 21u);
  EXPECT_EQ(g_StencilShadowStates[18], 0xFu) << "slot 18 holds the colour write mask";

  // What the volumes change between Begin and End.
  Dev()->SetFVF(D3DFVF_XYZ);
  // The world matrix and vertex format are set to values the caller did not have, and the mask
  // then adds its own changes. End has to undo all of this, not just what Begin set.
  D3DXMATRIX other;
  D3DXMatrixIdentity(&other);
  Dev()->SetTransform(D3DTS_WORLD, &other);
  ASSERT_EQ(DrawShadowMask(0x80000000u), S_OK);
  ASSERT_EQ(EndShadowVolumePass(), S_OK);
  for (const auto& [state, value] : kCallerStates) EXPECT_EQ(State(state), value) << "state " << state;
  Dev()->GetTexture(0, &t);
  EXPECT_EQ(t, texture->pTexture);
  // GetTexture adds a reference for the reader, which has to be given back.
  if (t) t->Release();
  DWORD fvf = 0;
  Dev()->GetFVF(&fvf);
  EXPECT_EQ(fvf, (DWORD)(D3DFVF_XYZ | D3DFVF_TEX1));
  D3DXMATRIX w;
  g_pD3DApp->GetTransform(D3DTS_WORLD, &w);
  EXPECT_EQ(w, world);
}

TEST_F(StencilShadowPassTest, OneSidedStencilLeavesTheCullModeToTheVolumes) {
  // Set before Begin, which chooses the stencil mode from these caps. Bit 0x100, the two-sided
  // one, is missing.
  g_pD3DApp->caps.StencilCaps = 0xFF;
  ASSERT_EQ(BeginShadowVolumePass(), S_OK);
  EXPECT_EQ(State(D3DRS_TWOSIDEDSTENCILMODE), (DWORD)FALSE);
  // The cull mode and the counter-clockwise function still have the values from kCallerStates, so
  // Begin has left them alone.
  EXPECT_EQ(State(D3DRS_CULLMODE), (DWORD)D3DCULL_CW);
  EXPECT_EQ(State(D3DRS_CCW_STENCILFUNC), (DWORD)D3DCMP_NEVER);
}

TEST_F(StencilShadowPassTest, MaskCoversTheBackBufferWhereTheCountIsOneOrMore) {
  ASSERT_EQ(BeginShadowVolumePass(), S_OK);
  // The calls of Begin are dropped, leaving those of the mask.
  gfx::RecordedCalls().clear();
  ASSERT_EQ(DrawShadowMask(0x40FF0000u), S_OK);
  // Direct3D compares the reference with the stencil value, so 1 <= count passes wherever the
  // count is at least 1 and fails at 0.
  EXPECT_EQ(State(D3DRS_STENCILFUNC), (DWORD)D3DCMP_LESSEQUAL);
  EXPECT_EQ(State(D3DRS_STENCILREF), 1u);
  EXPECT_EQ(State(D3DRS_STENCILPASS), (DWORD)D3DSTENCILOP_KEEP);
  // The quad must cover the screen whatever depth the scene has left there.
  EXPECT_EQ(State(D3DRS_ZENABLE), (DWORD)FALSE);
  EXPECT_EQ(State(D3DRS_TWOSIDEDSTENCILMODE), (DWORD)FALSE);
  // Blended and written as the caller had it before the pass.
  EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), (DWORD)TRUE);
  EXPECT_EQ(State(D3DRS_COLORWRITEENABLE), 0xFu);
  EXPECT_EQ(State(D3DRS_SHADEMODE), (DWORD)D3DSHADE_GOURAUD);
  // Primitive type 5 is a triangle strip. Its 2 triangles use 4 vertices of 20 bytes, four floats
  // and a colour, which makes the 80 bytes checked below.
  EXPECT_EQ(gfx::RecordedCalls().back(), "DrawPrimitiveUP 5 2 20");
  const std::vector<uint8_t>& v = gfx::RecordedVertices();
  ASSERT_EQ(v.size(), 80u);
  struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
  } quad[4];
  std::memcpy(quad, v.data(), sizeof quad);
  const float w = (float)g_ScreenWidth, h = (float)g_ScreenHeight;
  // Strip order: bottom left, top left, bottom right, top right. The positions are already in
  // pixels, with rhw 1, so no transform applies to them.
  const float corners[4][2] = {{0, h}, {0, 0}, {w, h}, {w, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(quad[i].x, corners[i][0]);
    EXPECT_EQ(quad[i].y, corners[i][1]);
    EXPECT_EQ(quad[i].z, 0.0f);
    EXPECT_EQ(quad[i].rhw, 1.0f);
    EXPECT_EQ(quad[i].colour, 0x40FF0000u);
  }
}

TEST_F(StencilShadowPassTest, MaskAndEndOutsideAPassDoNothing) {
  gfx::RecordedCalls().clear();
  EXPECT_EQ(DrawShadowMask(0xFF000000u), E_FAIL);
  EXPECT_EQ(EndShadowVolumePass(), E_FAIL);
  EXPECT_TRUE(gfx::RecordedCalls().empty());
  ASSERT_EQ(BeginShadowVolumePass(), S_OK);
  ASSERT_EQ(EndShadowVolumePass(), S_OK);
  gfx::RecordedCalls().clear();
  // The first End has used up the saved states. Restoring them again would overwrite whatever the
  // caller has set since, so the second call must fail and send nothing to the device.
  EXPECT_EQ(EndShadowVolumePass(), E_FAIL) << "a second End";
  EXPECT_TRUE(gfx::RecordedCalls().empty());
}
