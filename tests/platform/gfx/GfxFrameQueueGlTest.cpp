// On the OpenGL backend a frame that changed in a small part is drawn again in that part
// only; the picture must be the one a whole drawing of the frame gives. A held frame runs
// each draw with the state it was asked with, however often the frame goes back and forth
// between states.
#include <sys/resource.h>

#include <cstdlib>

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

// Lit draws of a held frame under lights that change between them (another colour, the light
// off and on again), with an unlit draw between: each is lit by the lights it was asked with.
TEST_F(GlHeldFrames, EachLitDrawRunsWithItsOwnLights) {
  constexpr uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu, K = 0xFF000000u;
  D3DXMATRIX proj, id;
  D3DXMatrixOrthoOffCenterLH(&proj, 0, 64, 0, 64, 0, 10);
  D3DXMatrixIdentity(&id);
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 1, 1, 1};
  auto light = [&](float r, float g) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {r, g, 0, 1};
    l.Direction = {0, 0, 1};  // onto faces whose normal is -z
    ASSERT_EQ(dev->SetLight(0, &l), S_OK);
  };
  // Cell c: x from 8c, the bottom rows of the picture.
  auto lit = [&](int c) {
    struct V {
      float x, y, z, nx, ny, nz;
    };
    const float l = 8.0f * c;
    V v[4] = {{l, 6, 5, 0, 0, -1}, {l + 6, 6, 5, 0, 0, -1}, {l, 0, 5, 0, 0, -1}, {l + 6, 0, 5, 0, 0, -1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), S_OK);
  };
  auto frame = [&](float marker) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF404040u, 1.0f, 0);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev->SetRenderState(D3DRS_AMBIENT, 0);
    dev->SetTexture(0, nullptr);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev->SetMaterial(&m);
    light(1, 0);
    dev->LightEnable(0, TRUE);
    lit(0);  // red
    light(0, 1);
    lit(1);                   // green
    Quad(16, 58, 22, 64, B);  // unlit
    light(1, 0);
    lit(3);  // red again
    dev->LightEnable(0, FALSE);
    lit(4);  // no light: black
    dev->LightEnable(0, TRUE);
    lit(5);  // red
    Quad(marker, 2, marker + 2, 4, 0xFFFFFFFFu);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  };
  for (const auto& [how, marker] : {std::pair{"drawn", 10.0f}, {"repeated", 10.0f}, {"changed", 20.0f}}) {
    SCOPED_TRACE(how);
    frame(marker);
    const std::vector<uint32_t> got = ReadBackBuffer(dev);
    ASSERT_EQ(got.size(), 64u * 64u);
    const uint32_t want[] = {R, G, B, R, K, R};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(got[61 * 64 + c * 8 + 3], want[c]) << "cell " << c;
  }
}

// Draws that go back and forth between states differing in one thing each (the texture, a
// texture stage, a render state that changes the program, one that does not, a sampler
// state, the texture factor), each a small quad of its own in a 64 x 64 frame.
class GlHeldStates : public GlHeldFrames {
 protected:
  void SetUp() override {
    GlHeldFrames::SetUp();
    // Red, green, and one red on the left half and green on the right.
    red = Texture([](int) { return 0xFFFF0000u; });
    green = Texture([](int) { return 0xFF00FF00u; });
    split = Texture([](int x) { return x < 2 ? 0xFFFF0000u : 0xFF00FF00u; });
  }
  void TearDown() override {
    for (IDirect3DTexture9* t : {red, green, split})
      if (t) t->Release();
    GlHeldFrames::TearDown();
  }
  IDirect3DTexture9* Texture(uint32_t (*texel)(int x)) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x);
    t->UnlockRect(0);
    return t;
  }
  // The cell's quad, showing the texture at u (all four corners alike when u >= 0).
  void Cell(int cell, D3DCOLOR diffuse, float u = -1) {
    const float l = float(cell % 8 * 8), t = float(cell / 8 * 8);
    const float u0 = u >= 0 ? u : 0, u1 = u >= 0 ? u : 1;
    TLVertex v[4] = {{l, t, 0, 1, diffuse, u0, 0},
                     {l + 6, t, 0, 1, diffuse, u1, 0},
                     {l, t + 6, 0, 1, diffuse, u0, 1},
                     {l + 6, t + 6, 0, 1, diffuse, u1, 1}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), S_OK);
  }
  // The frame; `marker` moves a small quad in the last row, so that a frame can change in a
  // small part, and `factor` is the colour of cell 13. Returns the colour each cell must show.
  std::vector<uint32_t> Frame(float marker, uint32_t factor = 0xFFFFFF00u) {
    constexpr uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu, K = 0xFF000000u;
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, K, 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    const auto plain = [&] { dev->SetTexture(0, red); };
    plain();
    Cell(0, 0xFFFFFFFFu);  // red
    dev->SetTexture(0, green);
    Cell(1, 0xFFFFFFFFu);  // the texture alone differs
    plain();
    Cell(2, 0xFFFFFFFFu);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    Cell(3, B);  // a texture stage: the diffuse colour
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Cell(4, 0xFFFFFFFFu);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NEVER);
    Cell(5, 0xFFFFFFFFu);  // a render state of the program: nothing drawn
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    Cell(6, 0xFFFFFFFFu);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Cell(7, 0xFFFFFFFFu);  // a render state outside the program: the clear colour stays
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Cell(8, 0xFFFFFFFFu);
    dev->SetTexture(0, split);
    Cell(9, 0xFFFFFFFFu, 1.125f);  // wrapped: the left half
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Cell(10, 0xFFFFFFFFu, 1.125f);  // clamped: the right edge
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    Cell(11, 0xFFFFFFFFu, 1.125f);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, B);
    Cell(12, 0xFFFFFFFFu);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    Cell(13, 0xFFFFFFFFu);  // the factor alone differs
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, B);
    Cell(14, 0xFFFFFFFFu);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    plain();
    Cell(15, 0xFFFFFFFFu);
    dev->SetTexture(0, nullptr);
    Quad(marker, 60, marker + 2, 62, 0xFFFFFFFFu);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    return {R, G, R, B, R, K, R, K, R, R, G, R, B, factor, B, R};
  }

  IDirect3DTexture9 *red = nullptr, *green = nullptr, *split = nullptr;
};

TEST_F(GlHeldStates, EachDrawRunsWithItsOwnStateAsTheFrameGoesBackAndForth) {
  const struct {
    const char* how;
    float marker;
    uint32_t factor;
    bool fill;
  } frames[] = {
      {"drawn whole", 10, 0xFFFFFF00u, false},
      {"drawn again in a part", 20, 0xFFFFFF00u, false},
      {"repeated", 20, 0xFFFFFF00u, false},
      {"a state alone changed: drawn again in a part", 20, 0xFF00FFFFu, false},
      {"drawn whole after a write into the back buffer", 30, 0xFF00FFFFu, true},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.how);
    if (f.fill) {
      IDirect3DSurface9* bb = nullptr;
      dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
      dev->ColorFill(bb, nullptr, 0xFF808080u);
      bb->Release();
    }
    const std::vector<uint32_t> want = Frame(f.marker, f.factor);
    const std::vector<uint32_t> got = ReadBackBuffer(dev);
    ASSERT_EQ(got.size(), 64u * 64u);
    for (size_t cell = 0; cell < want.size(); ++cell)
      EXPECT_EQ(got[(cell / 8 * 8 + 3) * 64 + cell % 8 * 8 + 3], want[cell]) << "cell " << cell;
  }
}

// The game drawing on at 1080p under a window that covers its picture (the boss key's notepad)
// ends scene after scene with no Present. Leaving that window must not hand the driver every
// scene drawn meanwhile: the driver's memory for them grew the game by hundreds of megabytes
// at once, kept for good. The picture then shown is the last scene's.
TEST(GlUnshownScenes, ScenesUnderACoveringWindowLeaveTheDriversMemoryAsItWas) {
  gfx::SetBackend(gfx::Backend::OpenGL);
  auto egl = std::make_unique<gfx::EglContext>();
  ASSERT_TRUE(egl->ok()) << egl->error();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS p = Params(1920, 1080);
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev), S_OK);
  // A page: a background over the whole picture and forty small translucent pieces, each in a
  // state of its own (the glyphs of a message window, the sprites).
  auto scene = [&](int n) {
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | (D3DCOLOR)n, 1.0f, 0);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    auto quad = [&](float l, float t, float r, float b, D3DCOLOR c) {
      ColorVertex v[4] = {{l, t, 0, 1, c}, {r, t, 0, 1, c}, {l, b, 0, 1, c}, {r, b, 0, 1, c}};
      dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
    };
    quad(0, 0, 1920, 1080, 0x40204060u);
    for (int i = 0; i < 40; ++i) {
      dev->SetRenderState(D3DRS_TEXTUREFACTOR, (DWORD)(n * 40 + i));
      const float x = 40.0f * i, y = 700.0f + (float)(n % 200);
      quad(x, y, x + 32, y + 32, 0x80FFFFFFu);
    }
    dev->EndScene();
  };
  scene(0);
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  constexpr int kScenes = 1500;
  for (int n = 1; n <= kScenes; ++n) scene(n);
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  const std::vector<uint32_t> shown = ReadBackBuffer(dev);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const long grewMiB = (after.ru_maxrss - before.ru_maxrss) / 1024;
  EXPECT_LT(grewMiB, 48) << "the process's peak grew by " << grewMiB << " MiB";
  ASSERT_EQ(shown.size(), 1920u * 1080u);
  // The background over the last scene's clear (blue 0xDC), and its pieces at y 800.
  auto near = [](uint32_t got, uint32_t want) {
    for (int sh : {0, 8, 16})
      if (std::abs((int)((got >> sh) & 255) - (int)((want >> sh) & 255)) > 2) return false;
    return true;
  };
  EXPECT_TRUE(near(shown[0], 0x000814BDu)) << std::hex << shown[0];
  EXPECT_TRUE(near(shown[810 * 1920 + 10], 0x00848ADEu)) << std::hex << shown[810 * 1920 + 10];
  EXPECT_TRUE(near(shown[834 * 1920 + 10], 0x000814BDu)) << std::hex << shown[834 * 1920 + 10];
  dev->Release();
  d3d->Release();
  egl.reset();
}

}  // namespace
