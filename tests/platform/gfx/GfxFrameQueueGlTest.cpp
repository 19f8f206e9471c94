// On the OpenGL backend a frame that changed in a small part is drawn again in that part
// only; the picture must be the one a whole drawing of the frame gives.
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

class GlHeldFrames : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::OpenGL, 64, 64); }

  void Quad(float l, float t, float r, float b, D3DCOLOR c) {
    ColorVertex v[4] = {{l, t, 0, 1, c}, {r, t, 0, 1, c}, {l, b, 0, 1, c}, {r, b, 0, 1, c}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), S_OK);
  }
  // A page: a background, a translucent window over it, and a small marker at x.
  void Frame(float x) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0);
    dev->SetTexture(0, nullptr);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    Quad(4, 32, 60, 60, 0x80FFFFFFu);
    Quad(x, 40, x + 4, 44, 0xFFFF0000u);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  }
};

TEST_F(GlHeldFrames, APartDrawnAgainGivesTheWholeDrawingsPicture) {
  for (float x : {10.0f, 12.0f, 40.0f}) {
    SCOPED_TRACE(x);
    Frame(x - 2);
    Frame(x);  // the marker moved: drawn again around its two places only
    const std::vector<uint32_t> part = ReadBackBuffer(dev);
    // A write into the back buffer makes the next frame draw whole.
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    dev->ColorFill(bb, nullptr, 0xFF00FF00u);
    bb->Release();
    Frame(x);
    const std::vector<uint32_t> whole = ReadBackBuffer(dev);
    ASSERT_EQ(part.size(), whole.size());
    EXPECT_EQ(part, whole);
    EXPECT_EQ(whole[42 * 64 + (int)x + 1], 0xFFFF0000u) << "the marker is there";
    EXPECT_EQ(whole[42 * 64 + (int)x - 2], part[42 * 64 + (int)x - 2]) << "and not where it was";
    EXPECT_NE(whole[42 * 64 + (int)x - 2], 0xFFFF0000u);
  }
}

}  // namespace
