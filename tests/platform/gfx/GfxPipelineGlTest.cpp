// The emulated fixed-function pipeline on OpenGL: transformed geometry with the row-vector
// matrices and the 0..1 depth range, alpha test, fog, lighting, Present into a window's
// framebuffer, and device reset.
#include <epoxy/gl.h>

#include <cmath>

#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

constexpr UINT W = 32, H = 32;

struct XyzColor {
  float x, y, z;
  D3DCOLOR c;
};

class GlPipe : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::OpenGL, W, H, true); }
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[(size_t)y * W + x]; }
  // An orthographic camera mapping x, y in [0, 32] onto the screen and depth 0..10 onto 0..1,
  // the view the identity, no culling: y grows upwards in world space and downwards on
  // screen, as Direct3D's viewport maps it.
  void OrthoCamera(const D3DXMATRIX* world = nullptr) {
    D3DXMATRIX proj, id;
    D3DXMatrixOrthoOffCenterLH(&proj, 0, (float)W, 0, (float)H, 0, 10);
    D3DXMatrixIdentity(&id);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_WORLD, world ? world : &id);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void FillRect(float l, float t, float r, float b, D3DCOLOR c, float z = 0, D3DCOLOR spec = 0, bool withSpec = false) {
    struct V {
      float x, y, z, rhw;
      D3DCOLOR c, s;
    } v[4] = {{l, t, z, 1, c, spec}, {r, t, z, 1, c, spec}, {l, b, z, 1, c, spec}, {r, b, z, 1, c, spec}};
    if (withSpec) {
      dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), S_OK);
    } else {
      ColorVertex cv[4] = {{l, t, z, 1, c}, {r, t, z, 1, c}, {l, b, z, 1, c}, {r, b, z, 1, c}};
      dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, cv, sizeof(ColorVertex)), S_OK);
    }
  }
};

TEST_F(GlPipe, TransformedGeometryUsesLeftHandedRowVectorMatrices) {
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 8, 0, 0);  // applied first: moves the quad right
  OrthoCamera(&world);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  // World quad x 0..8, y 24..32 (the top rows on screen), z 5.
  XyzColor v[4] = {{0, 32, 5, 0xFFFF0000u}, {8, 32, 5, 0xFFFF0000u}, {0, 24, 5, 0xFFFF0000u}, {8, 24, 5, 0xFFFF0000u}};
  dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(XyzColor)), S_OK);
  auto px = ReadBackBuffer(dev);
  for (int y = 0; y < (int)H; ++y)
    for (int x = 0; x < (int)W; ++x) {
      bool in = x >= 8 && x < 16 && y < 8;
      ASSERT_EQ(At(px, x, y), in ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
    }
}

TEST_F(GlPipe, DepthRunsFromZeroToOneAndTheTestUsesIt) {
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  FillRect(0, 0, 16, 16, 0xFF00FF00u, 0.25f);
  FillRect(8, 8, 24, 24, 0xFFFF0000u, 0.75f);  // behind the green where they overlap
  FillRect(20, 20, 32, 32, 0xFF0000FFu, 0.0f);
  auto px = ReadBackBuffer(dev);
  EXPECT_EQ(At(px, 10, 10), 0xFF00FF00u);
  EXPECT_EQ(At(px, 18, 18), 0xFFFF0000u);
  EXPECT_EQ(At(px, 22, 22), 0xFF0000FFu);
  // A cleared depth of 0.5 hides what lies at 0.75 and shows what lies at 0.25.
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
  FillRect(0, 0, 4, 4, 0xFFFFFFFFu, 0.75f);
  FillRect(4, 0, 8, 4, 0xFFFFFFFFu, 0.25f);
  px = ReadBackBuffer(dev);
  EXPECT_EQ(At(px, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(At(px, 5, 1), 0xFFFFFFFFu);
}

TEST_F(GlPipe, AlphaTestComparesTheEightBitAlpha) {
  struct Case {
    DWORD func, ref;
    uint32_t alpha;
    bool drawn;
  } cases[] = {{D3DCMP_GREATEREQUAL, 128, 128, true}, {D3DCMP_GREATEREQUAL, 128, 127, false},
               {D3DCMP_GREATER, 128, 128, false},      {D3DCMP_LESS, 10, 9, true},
               {D3DCMP_EQUAL, 77, 77, true},           {D3DCMP_NOTEQUAL, 77, 77, false},
               {D3DCMP_NEVER, 0, 255, false},          {D3DCMP_ALWAYS, 255, 0, true},
               {D3DCMP_GREATEREQUAL, 256, 255, false}};  // a reference above 255 lets nothing through
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  for (const Case& c : cases) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    dev->SetRenderState(D3DRS_ALPHAREF, c.ref);
    dev->SetTexture(0, nullptr);
    FillRect(0, 0, 8, 8, c.alpha << 24 | 0x00FFFFFFu);
    EXPECT_EQ(At(ReadBackBuffer(dev), 2, 2) & 0xFFFFFF, c.drawn ? 0xFFFFFFu : 0u) << c.func << " " << c.ref;
  }
}

TEST_F(GlPipe, VertexFogBlendsTowardsTheFogColour) {
  dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  // Pre-transformed: the fog factor is the specular alpha.
  FillRect(0, 0, 8, 8, 0xFFFF0000u, 0, 0x40000000u, true);
  auto px = ReadBackBuffer(dev);
  uint32_t c = At(px, 3, 3);
  EXPECT_NEAR((int)((c >> 16) & 0xFF), 64, 2);   // red x 0.25
  EXPECT_NEAR((int)(c & 0xFF), 191, 2);          // fog blue x 0.75
  // Linear vertex fog on transformed vertices: start 0, end 10, at depth 5 half the colour.
  OrthoCamera();
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  dev->SetRenderState(D3DRS_FOGSTART, FloatToDword(0.0f));
  dev->SetRenderState(D3DRS_FOGEND, FloatToDword(10.0f));
  XyzColor v[4] = {{0, 32, 5, 0xFFFF0000u}, {32, 32, 5, 0xFFFF0000u}, {0, 0, 5, 0xFFFF0000u}, {32, 0, 5, 0xFFFF0000u}};
  dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(XyzColor)), S_OK);
  c = At(ReadBackBuffer(dev), 16, 16);
  EXPECT_NEAR((int)((c >> 16) & 0xFF), 128, 2);
  EXPECT_NEAR((int)(c & 0xFF), 128, 2);
}

TEST_F(GlPipe, ADirectionalLightShadesByTheNormal) {
  struct V {
    float x, y, z, nx, ny, nz;
  };
  OrthoCamera();
  D3DMATERIAL9 m{};
  m.Diffuse = {1, 1, 1, 1};
  m.Ambient = {1, 1, 1, 1};
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020u);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {0.5f, 0.5f, 0.5f, 1};
  l.Direction = {0, 0, 1};  // shining along +z, onto faces whose normal is -z
  dev->SetLight(0, &l);
  dev->LightEnable(0, TRUE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  V v[4] = {{0, 32, 5, 0, 0, -1}, {32, 32, 5, 0, 0, -1}, {0, 0, 5, 0, 0, -1}, {32, 0, 5, 0, 0, -1}};
  dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), S_OK);
  uint32_t c = At(ReadBackBuffer(dev), 10, 10);
  EXPECT_NEAR((int)(c & 0xFF), 0x20 + 128, 2);  // ambient + half-strength light
  BOOL on = FALSE;
  dev->GetLightEnable(0, &on);
  EXPECT_NE(on, FALSE);
}

// A framebuffer standing in for the window's, bound while it lives; afterwards Present goes
// to the default framebuffer again.
struct WindowFramebuffer {
  GLuint tex = 0, fbo = 0;
  WindowFramebuffer(int w, int h) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  }
  WindowFramebuffer(const WindowFramebuffer&) = delete;
  WindowFramebuffer& operator=(const WindowFramebuffer&) = delete;
  ~WindowFramebuffer() {
    gfx::SetPresentTarget(0, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
};

TEST_F(GlPipe, PresentCopiesTheBackBufferIntoTheWindowsFramebufferBottomUp) {
  WindowFramebuffer window(W, H);
  const GLuint fbo = window.fbo;
  gfx::SetPresentTarget(fbo, W, H);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  FillRect(0, 0, (float)W, 4, 0xFFFF0000u);  // the top four rows red
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  std::vector<uint32_t> px(W * H);
  glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  EXPECT_EQ(px[(H - 1) * W + 5], 0xFFFF0000u);  // GL's last row is the top of the picture
  EXPECT_EQ(px[5], 0xFF000000u);
}

// A frame that changed in a small part is copied into the window in that part only; the
// window then holds the whole new picture.
TEST_F(GlPipe, AFrameChangedInAPartIsCopiedInThatPart) {
  WindowFramebuffer window(W, H);
  gfx::SetPresentTarget(window.fbo, W, H);
  auto frame = [&](float x) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0);
    FillRect(x, 2, x + 2, 4, 0xFFFF0000u);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  };
  frame(2);
  RECT r = gfx::LastPresentedRect();
  EXPECT_EQ(r.right - r.left, (int32_t)W);
  EXPECT_EQ(r.bottom - r.top, (int32_t)H);
  frame(6);
  r = gfx::LastPresentedRect();
  EXPECT_LT((r.right - r.left) * (r.bottom - r.top), (int32_t)(W * H / 2)) << "a part";
  std::vector<uint32_t> px;
  ASSERT_TRUE(gfx::ReadPresentedPixels(RECT{0, 0, (int32_t)W, (int32_t)H}, &px));
  for (UINT y = 0; y < H; ++y)
    for (UINT x = 0; x < W; ++x) {
      const bool red = x >= 6 && x < 8 && y >= 2 && y < 4;
      ASSERT_EQ(px[y * W + x], red ? 0xFFFF0000u : 0xFF00FF00u) << x << ", " << y;
    }
}

// Scaled into a larger window, a small change is copied around where it lands, and the
// window then holds what a whole copy of the same frame gives, filtered edges and all.
TEST_F(GlPipe, AScaledFrameChangedInAPartMatchesAWholeCopy) {
  constexpr int TW = 3 * W, TH = 3 * H / 2;  // the picture scaled by 1.5, bars either side
  WindowFramebuffer window(TW, TH);
  const gfx::PresentRect picture{W / 4, 0, 3 * W / 2, 3 * H / 2};
  gfx::SetPresentTarget(window.fbo, TW, TH, picture);
  auto frame = [&](float x) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0);
    FillRect(x, 3, x + 3, 7, 0xFFFF0000u);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  };
  frame(2);
  frame(9);
  const RECT r = gfx::LastPresentedRect();
  EXPECT_LT((r.right - r.left) * (r.bottom - r.top), TW * TH / 4) << "a part";
  std::vector<uint32_t> part, whole;
  ASSERT_TRUE(gfx::ReadPresentedPixels(RECT{0, 0, TW, TH}, &part));
  gfx::WindowPictureLost();  // the same frame again, copied whole
  frame(9);
  ASSERT_TRUE(gfx::ReadPresentedPixels(RECT{0, 0, TW, TH}, &whole));
  ASSERT_EQ(part.size(), whole.size());
  for (int y = 0; y < TH; ++y)
    for (int x = 0; x < TW; ++x)
      ASSERT_EQ(part[(size_t)y * TW + x], whole[(size_t)y * TW + x]) << x << ", " << y;
}

TEST_F(GlPipe, APictureRectangleLetterboxesThePresentAndReadsBackTopFirst) {
  constexpr int TW = 2 * W, TH = H;  // twice as wide: bars of W / 2 either side
  WindowFramebuffer window(TW, TH);
  glClearColor(1.f, 1.f, 1.f, 1.f);  // whatever the window held before: the bars clear it
  glClear(GL_COLOR_BUFFER_BIT);
  gfx::SetPresentTarget(window.fbo, TW, TH, gfx::PresentRect{W / 2, 0, W, H});
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
  FillRect(0, 0, (float)W, 4, 0xFFFF0000u);  // the top four rows red
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);

  std::vector<uint32_t> px;
  ASSERT_TRUE(gfx::ReadPresentedPixels(RECT{0, 0, TW, TH}, &px));
  ASSERT_EQ(px.size(), (size_t)TW * TH);
  auto at = [&](int x, int y) { return px[(size_t)y * TW + x]; };
  struct Row {
    int x, y;
    uint32_t argb;
  };
  for (Row r :
       {Row{0, 0, 0xFF000000u}, Row{W / 2 - 1, TH - 1, 0xFF000000u}, Row{W / 2 + W, 0, 0xFF000000u},
        Row{TW - 1, TH - 1, 0xFF000000u}, Row{W / 2, 0, 0xFFFF0000u}, Row{W / 2 + W - 1, 3, 0xFFFF0000u},
        Row{W / 2, 4, 0xFF00FF00u}, Row{W / 2 + W - 1, TH - 1, 0xFF00FF00u}})
    EXPECT_EQ(at(r.x, r.y), r.argb) << r.x << ", " << r.y;

  // A part of the target, rows top first: two red rows, then green.
  ASSERT_TRUE(gfx::ReadPresentedPixels(RECT{W, 2, W + 3, 6}, &px));
  ASSERT_EQ(px.size(), 12u);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[5], 0xFFFF0000u);
  EXPECT_EQ(px[6], 0xFF00FF00u);
  EXPECT_EQ(px[11], 0xFF00FF00u);
  // Nothing is read outside the target.
  EXPECT_FALSE(gfx::ReadPresentedPixels(RECT{TW - 2, 0, TW + 1, 1}, &px));
  EXPECT_FALSE(gfx::ReadPresentedPixels(RECT{0, 0, 0, 1}, &px));
}

TEST_F(GlPipe, ResetNeedsDefaultPoolObjectsGoneAndRebuildsTheSwapChain) {
  IDirect3DTexture9* rt = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr), S_OK);
  D3DPRESENT_PARAMETERS p = Params(48, 24, true);
  EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL);
  rt->Release();
  IDirect3DSurface9* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL);  // the back buffer is still held
  bb->Release();
  ASSERT_EQ(dev->Reset(&p), S_OK);
  D3DVIEWPORT9 vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 48u);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
  auto px = ReadBackBuffer(dev);
  ASSERT_EQ(px.size(), 48u * 24u);
  EXPECT_EQ(px[47 + 23 * 48], 0xFF00FF00u);
}

// A change of screen mode resets the device with the window flag turned over and nothing
// else: the back buffer and the depth buffer keep their size and formats, so the reset keeps
// them instead of making them anew, and the frame after it sends no cleared buffer to the GPU.
// A reset to another size or format still makes them anew. Either way the device comes back
// with its default states and the back buffer as its target.
TEST_F(GlPipe, AResetThatKeepsTheBuffersShapeKeepsTheBuffers) {
  const struct Case {
    const char* name;
    UINT w, h;
    D3DFORMAT depth;
    BOOL windowed;
    bool kept;
  } cases[] = {
      {"the window flag alone", W, H, D3DFMT_D24S8, FALSE, true},
      {"and back", W, H, D3DFMT_D24S8, TRUE, true},
      {"another size", W * 2, H, D3DFMT_D24S8, TRUE, false},
      {"another depth format", W * 2, H, D3DFMT_D16, TRUE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), S_OK);
    const IDirect3DSurface9* before = bb;
    bb->Release();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    D3DPRESENT_PARAMETERS p = Params(c.w, c.h, true);
    p.AutoDepthStencilFormat = c.depth;
    p.Windowed = c.windowed;
    const uint64_t uploaded = gfx::GetFrameCounts().uploadedTexels;
    ASSERT_EQ(dev->Reset(&p), S_OK);
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), S_OK);
    if (c.kept) {
      EXPECT_EQ(bb, before);
    }
    bb->Release();
    DWORD z = 0;
    dev->GetRenderState(D3DRS_ZENABLE, &z);
    EXPECT_EQ(z, (DWORD)D3DZB_TRUE);
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, c.w);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    if (c.kept) {
      EXPECT_EQ(gfx::GetFrameCounts().uploadedTexels, uploaded) << "the kept buffers were sent again";
    }
    auto px = ReadBackBuffer(dev);
    ASSERT_EQ(px.size(), (size_t)c.w * c.h);
    EXPECT_EQ(px[(size_t)c.w * c.h - 1], 0xFF00FF00u);
  }
}

}  // namespace

namespace {

TEST_F(GlPipe, AnotherUserOfTheContextBetweenFramesDoesNotConfuseTheDevice) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, 0);
  *static_cast<uint32_t*>(lr.pBits) = 0xFF00FF00u;
  t->UnlockRect(0);
  dev->SetTexture(0, t);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  TLVertex q[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {31.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                   {-0.5f, 31.5f, 0, 1, 0xFFFFFFFFu, 0, 1}, {31.5f, 31.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  dev->BeginScene();
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TLVertex)), S_OK);
  dev->EndScene();
  // A toolkit compositing the window: other program, texture, buffers, blending and masks.
  GLuint other;
  glGenTextures(1, &other);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, other);
  glUseProgram(0);
  glBindVertexArray(0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ZERO);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glBindSampler(0, 0);
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TLVertex)), S_OK);
  dev->EndScene();
  EXPECT_EQ(At(ReadBackBuffer(dev), 7, 7), 0xFF00FF00u);
  glDeleteTextures(1, &other);
  t->Release();
}

}  // namespace

namespace {

TEST_F(GlPipe, IndexedDrawsFromBuffersCoverTheirPixels) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(8 * sizeof(ColorVertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), S_OK);
  ColorVertex* v = nullptr;
  vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  // Two quads; the second (vertices 4..7) covers x 8..16, y 4..12.
  const float q[2][4] = {{0, 0, 4, 4}, {8, 4, 16, 12}};
  for (int k = 0; k < 2; ++k) {
    v[k * 4 + 0] = {q[k][0], q[k][1], 0, 1, 0xFFFF0000u};
    v[k * 4 + 1] = {q[k][2], q[k][1], 0, 1, 0xFFFF0000u};
    v[k * 4 + 2] = {q[k][0], q[k][3], 0, 1, 0xFFFF0000u};
    v[k * 4 + 3] = {q[k][2], q[k][3], 0, 1, 0xFFFF0000u};
  }
  vb->Unlock();
  uint32_t* ix = nullptr;
  ib->Lock(0, 0, reinterpret_cast<void**>(&ix), 0);
  const uint32_t order[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(ix, order, sizeof order);
  ib->Unlock();
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev->SetTexture(0, nullptr);
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  dev->SetStreamSource(0, vb, 0, sizeof(ColorVertex));
  dev->SetIndices(ib);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), S_OK);
  auto px = ReadBackBuffer(dev);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      bool in = x >= 8 && x < 16 && y >= 4 && y < 12;
      ASSERT_EQ(At(px, x, y), in ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
    }
  dev->SetIndices(nullptr);
  dev->SetStreamSource(0, nullptr, 0, 0);
  ib->Release();
  vb->Release();
}

}  // namespace
