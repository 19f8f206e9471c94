// Pixels drawn by the OpenGL backend on a surfaceless EGL context, read back exactly.
#include <cstdio>

#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

class GlDraw : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::OpenGL, 16, 16); }

  // A managed A8R8G8B8 texture filled texel by texel.
  IDirect3DTexture9* MakeTexture(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
    t->UnlockRect(0);
    return t;
  }

  // The same, loaded as a picture file is: written into its level by the helper library, never
  // locked by the game.
  IDirect3DTexture9* LoadTexture(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    IDirect3DSurface9* picture = nullptr;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &picture, nullptr),
              S_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(picture->LockRect(&lr, nullptr, 0), S_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
    picture->UnlockRect();
    IDirect3DSurface9* level = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(0, &level), S_OK);
    EXPECT_EQ(
        D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, picture, nullptr, nullptr, D3DX_FILTER_NONE, 0),
        S_OK);
    level->Release();
    picture->Release();
    return t;
  }

  // Draws the texture as a 4 x 4 quad at (2, 3).
  void Draw(IDirect3DTexture9* tex) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    dev->SetTexture(0, tex);
    Quad(2 - 0.5f, 3 - 0.5f, 6 - 0.5f, 7 - 0.5f, 0xFFFFFFFFu);
    dev->SetTexture(0, nullptr);
  }
  // ... and returns the back buffer (itself a read-back).
  std::vector<uint32_t> DrawTexture(IDirect3DTexture9* tex) {
    Draw(tex);
    return ReadBackBuffer(dev);
  }

  static void Fill(const D3DLOCKED_RECT& lr, UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
  }

  static uint64_t ReadBacks() { return gfx::GetFrameCounts().readBacks; }

  void Quad(float l, float t, float r, float b, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    TLVertex v[4] = {{l, t, 0, 1, c, u0, v0}, {r, t, 0, 1, c, u1, v0}, {l, b, 0, 1, c, u0, v1}, {r, b, 0, 1, c, u1, v1}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), S_OK);
  }

  uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[(size_t)y * 16 + x]; }
};

TEST_F(GlDraw, TexturedQuadCoversExactlyTheDirect3DPixels) {
  IDirect3DTexture9* tex = MakeTexture(4, 4, [](UINT x, UINT y) { return 0xFF000000u | (x * 60 + 10) << 16 | (y * 60 + 10); });
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev->SetTexture(0, tex);
  // The usual 2D quad: corners shifted by half a pixel put texel centres on pixel centres.
  Quad(2 - 0.5f, 3 - 0.5f, 6 - 0.5f, 7 - 0.5f, 0xFFFFFFFFu);
  auto px = ReadBackBuffer(dev);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
      uint32_t want = inside ? 0xFF000000u | ((x - 2) * 60 + 10) << 16 | ((y - 3) * 60 + 10) : 0xFF000000u;
      ASSERT_EQ(At(px, x, y), want) << x << "," << y;
    }
  tex->Release();
}

// Once a loaded texture is on the GPU its CPU copy is let go; reading it (a lock, a reset, the
// device going away while the texture is still held) gives back the texels that were written.
TEST_F(GlDraw, ATextureOnTheGpuLetsItsCpuCopyGoAndReadsBackItsTexels) {
  auto texel = [](UINT x, UINT y) { return 0xFF000000u | (x * 60 + 10) << 16 | (y * 60 + 10) << 8 | 0x33; };
  IDirect3DTexture9* tex = LoadTexture(4, 4, texel);
  const gfx::Image& image = static_cast<gfx::TextureImpl*>(tex)->levels[0]->image;
  auto texelsRead = [&](const char* when) {
    SCOPED_TRACE(when);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), S_OK);
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 4; ++x)
        ASSERT_EQ(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x],
                  texel(x, y))
            << x << "," << y;
    tex->UnlockRect(0);
  };
  auto draw = [&] { EXPECT_EQ(At(DrawTexture(tex), 3, 4), texel(1, 1)); };
  draw();
  EXPECT_TRUE(image.bytes.empty()) << "the CPU copy is kept beside the GPU's";
  texelsRead("after a draw");
  draw();
  D3DPRESENT_PARAMETERS p = Params(16, 16);
  ASSERT_EQ(dev->Reset(&p), S_OK);
  draw();
  texelsRead("after a reset");
  dev->Release();
  dev = nullptr;
  texelsRead("after the device went");
  tex->Release();
}

// A texture the game writes through locks (a movie's picture) keeps its CPU copy beside the
// GPU's, as a managed texture keeps its system-memory copy, so that its next write costs no
// read-back from the GPU. A loaded texture's first write lock reads back only what it may keep:
// a discarding lock of the whole level reads nothing.
TEST_F(GlDraw, ATextureTheGameWritesKeepsItsCpuCopyAndIsNotReadBackAgain) {
  static auto loaded = [](UINT x, UINT y) { return 0xFF000000u | (x * 60 + 10) << 16 | (y * 60 + 10) << 8; };
  static auto written = [](UINT x, UINT y) { return 0xFF000000u | (x * 60 + 10) << 8 | (y * 60 + 10); };
  const struct Case {
    const char* name;
    DWORD flags;
    uint64_t readBacks;            // at the first write
    uint32_t (*at13)(UINT, UINT);  // what texel (1, 3) holds after the first write of row 0 alone
  } cases[] = {
      {"a plain lock keeps the texels it leaves alone", 0, 1, +loaded},
      {"a discarding lock gives them up", D3DLOCK_DISCARD, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* tex = LoadTexture(4, 4, loaded);
    const gfx::Image& image = static_cast<gfx::TextureImpl*>(tex)->levels[0]->image;
    EXPECT_EQ(At(DrawTexture(tex), 3, 4), loaded(1, 1));
    ASSERT_TRUE(image.bytes.empty());
    uint64_t before = ReadBacks();
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, c.flags), S_OK);
    EXPECT_EQ(ReadBacks() - before, c.readBacks);
    for (UINT x = 0; x < 4; ++x) reinterpret_cast<uint32_t*>(lr.pBits)[x] = written(x, 0);
    tex->UnlockRect(0);
    auto px = DrawTexture(tex);
    EXPECT_EQ(At(px, 3, 3), written(1, 0));
    if (c.at13) EXPECT_EQ(At(px, 3, 6), c.at13(1, 3));
    // From now on every write finds the texels in place (each lock runs the draw before it).
    before = ReadBacks();
    for (int frame = 0; frame < 4; ++frame) {
      EXPECT_FALSE(image.bytes.empty()) << "frame " << frame;
      ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
      Fill(lr, 4, 4, frame % 2 ? +loaded : +written);
      tex->UnlockRect(0);
      Draw(tex);
    }
    EXPECT_EQ(ReadBacks(), before);
    EXPECT_EQ(At(ReadBackBuffer(dev), 4, 5), loaded(2, 2));
    tex->Release();
  }
}

// A level the game holds locked keeps its pixels while the texture is drawn, and what the game
// writes after that draw, before it unlocks, is drawn next.
TEST_F(GlDraw, ALockedLevelDrawnBeforeItsUnlockKeepsItsPixelsAndLaterWrites) {
  static auto red = [](UINT, UINT) { return 0xFFFF0000u; };
  static auto blue = [](UINT, UINT) { return 0xFF0000FFu; };
  {
    SCOPED_TRACE("read-only lock of a loaded texture not yet on the GPU");
    IDirect3DTexture9* tex = LoadTexture(4, 4, red);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(At(DrawTexture(tex), 3, 4), red(0, 0));
    for (UINT y = 0; y < 4; ++y)
      EXPECT_EQ(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[y],
                red(0, 0));
    tex->UnlockRect(0);
    tex->Release();
  }
  {
    SCOPED_TRACE("write lock drawn half-way through its writes");
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), S_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), S_OK);
    Fill(lr, 4, 4, red);
    EXPECT_EQ(At(DrawTexture(tex), 3, 4), red(0, 0));
    Fill(lr, 4, 4, blue);
    tex->UnlockRect(0);
    EXPECT_EQ(At(DrawTexture(tex), 3, 4), blue(0, 0));
    tex->Release();
  }
}

TEST_F(GlDraw, UntexturedRectangleOnWholePixelsFollowsTheTopLeftRule) {
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev->SetTexture(0, nullptr);
  ColorVertex v[4] = {{2, 3, 0, 1, 0xFF00FF00u}, {6, 3, 0, 1, 0xFF00FF00u}, {2, 7, 0, 1, 0xFF00FF00u}, {6, 7, 0, 1, 0xFF00FF00u}};
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), S_OK);
  auto px = ReadBackBuffer(dev);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
      ASSERT_EQ(At(px, x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    }
}

TEST_F(GlDraw, AScreenClockwiseQuadIsCulledOnlyByClockwiseCulling) {
  const struct {
    DWORD cull;
    bool drawn;
  } cases[] = {{D3DCULL_CW, false}, {D3DCULL_CCW, true}, {D3DCULL_NONE, true}};
  // Top left, top right, bottom left: clockwise on the y-down screen.
  const ColorVertex v[4] = {{2, 3, 0, 1, 0xFF00FF00u}, {6, 3, 0, 1, 0xFF00FF00u}, {2, 7, 0, 1, 0xFF00FF00u},
                            {6, 7, 0, 1, 0xFF00FF00u}};
  dev->SetTexture(0, nullptr);
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cull);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    dev->SetRenderState(D3DRS_CULLMODE, c.cull);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), S_OK);
    auto px = ReadBackBuffer(dev);
    EXPECT_EQ(At(px, 3, 4), c.drawn ? 0xFF00FF00u : 0xFF000000u);
    EXPECT_EQ(At(px, 5, 6), c.drawn ? 0xFF00FF00u : 0xFF000000u);
  }
}

TEST_F(GlDraw, TheScissorRectangleClipsAndMaySpanTheWholeIntRange) {
  struct Case {
    RECT scissor;
    int left, right;  // the columns drawn on row 8
  } cases[] = {{{4, 0, 10, 16}, 4, 10},
               {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 16},
               {{12, 0, 3, 16}, 0, 0},  // right edge left of the left one: nothing
               {{INT32_MAX, 0, INT32_MIN, 16}, 0, 0}};
  auto fill = [&](D3DCOLOR colour) {
    ColorVertex v[4] = {{0, 0, 0, 1, colour}, {16, 0, 0, 1, colour}, {0, 16, 0, 1, colour}, {16, 16, 0, 1, colour}};
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), S_OK);
  };
  dev->SetTexture(0, nullptr);
  dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  const RECT whole{0, 0, 16, 16};
  for (const Case& c : cases) {
    // Red through the whole target, then green through the case's rectangle: a new rectangle
    // takes effect with nothing else changed in between.
    ASSERT_EQ(dev->SetScissorRect(&whole), S_OK);
    fill(0xFFFF0000u);
    ASSERT_EQ(dev->SetScissorRect(&c.scissor), S_OK);
    fill(0xFF00FF00u);
    auto px = ReadBackBuffer(dev);
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(At(px, x, 8), x >= c.left && x < c.right ? 0xFF00FF00u : 0xFFFF0000u) << c.left << " " << x;
  }
  dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
}

}  // namespace
