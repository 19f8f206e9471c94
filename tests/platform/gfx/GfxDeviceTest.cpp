// The device's state tracker, resources and copies on the recording backend.
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

class RecDevice : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::Recording, 64, 32, true); }
};

TEST_F(RecDevice, DefaultStatesAreDirect3DNines) {
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } cases[] = {{D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_CULLMODE, D3DCULL_CCW},   {D3DRS_SRCBLEND, D3DBLEND_ONE},
               {D3DRS_DESTBLEND, D3DBLEND_ZERO},   {D3DRS_LIGHTING, TRUE},          {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
               {D3DRS_COLORWRITEENABLE, 0xF},      {D3DRS_FOGEND, FloatToDword(1.0f)}, {D3DRS_ALPHABLENDENABLE, FALSE}};
  for (const Case& c : cases) {
    DWORD v = 12345;
    ASSERT_EQ(dev->GetRenderState(c.state, &v), S_OK);
    EXPECT_EQ(v, c.value) << "state " << c.state;
  }
  DWORD op = 0;
  dev->GetTextureStageState(0, D3DTSS_COLOROP, &op);
  EXPECT_EQ(op, (DWORD)D3DTOP_MODULATE);
  dev->GetTextureStageState(1, D3DTSS_COLOROP, &op);
  EXPECT_EQ(op, (DWORD)D3DTOP_DISABLE);
  dev->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &op);
  EXPECT_EQ(op, 3u);
  dev->GetSamplerState(2, D3DSAMP_ADDRESSU, &op);
  EXPECT_EQ(op, (DWORD)D3DTADDRESS_WRAP);
  D3DVIEWPORT9 vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 64u);
  EXPECT_EQ(vp.Height, 32u);
}

TEST_F(RecDevice, EveryGetAnswersWhatWasSet) {
  dev->SetRenderState(D3DRS_ALPHAREF, 77);
  dev->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_ADD);
  dev->SetSamplerState(5, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  D3DMATRIX m{};
  m._11 = 2;
  m._44 = 3;
  dev->SetTransform(D3DTS_WORLD, &m);
  DWORD v;
  dev->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 77u);
  dev->GetTextureStageState(2, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, (DWORD)D3DTOP_ADD);
  dev->GetSamplerState(5, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, (DWORD)D3DTEXF_LINEAR);
  D3DMATRIX out;
  dev->GetTransform(D3DTS_WORLD, &out);
  EXPECT_EQ(out._11, 2.0f);
  EXPECT_EQ(out._44, 3.0f);
  EXPECT_EQ(dev->SetRenderState(D3D_RENDERSTATE_COUNT, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTextureStageState(D3D_MAX_STAGES, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTransform(77, &m), D3DERR_INVALIDCALL);
}

}  // namespace
