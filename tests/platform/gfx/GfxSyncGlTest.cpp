// How the CPU and GPU copies of a picture are kept in step on the OpenGL backend: a write reads
// back only the pixels it keeps, an upload sends only what was written, and a render target
// drawn into while it is locked keeps the drawing.
#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

constexpr UINT kSide = 256;
constexpr uint32_t kOld = 0xFF2040C0u, kNew = 0xFF30D050u;

class GlSync : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::OpenGL, kSide, kSide); }

  // A system-memory picture of one colour, w x h.
  IDirect3DSurface9* Picture(UINT w, UINT h, uint32_t argb) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), S_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(s->LockRect(&lr, nullptr, 0), S_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = argb;
    s->UnlockRect();
    return s;
  }
  // Writes a picture of one colour into `dest` of the texture's level as the helper library
  // does (a picture file loaded into it).
  void WriteD3dx(IDirect3DTexture9* t, const RECT& dest, uint32_t argb) {
    IDirect3DSurface9* p = Picture((UINT)(dest.right - dest.left), (UINT)(dest.bottom - dest.top), argb);
    IDirect3DSurface9* level = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(0, &level), S_OK);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(level, nullptr, &dest, p, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              S_OK);
    level->Release();
    p->Release();
  }
  // Writes a rectangle through a lock, as the glyph cache draws a glyph.
  static void WriteLocked(IDirect3DTexture9* t, const RECT& r, uint32_t argb) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, &r, 0), S_OK);
    for (int32_t y = 0; y < r.bottom - r.top; ++y)
      for (int32_t x = 0; x < r.right - r.left; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = argb;
    t->UnlockRect(0);
  }
  // Draws the texture over the whole back buffer, texel for pixel.
  void Draw(IDirect3DBaseTexture9* t) {
    struct V {
      float x, y, z, rhw;
      D3DCOLOR c;
      float u, v;
    };
    const float e = kSide - 0.5f;
    V v[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
              {e, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
              {-0.5f, e, 0, 1, 0xFFFFFFFFu, 0, 1},
              {e, e, 0, 1, 0xFFFFFFFFu, 1, 1}};
    dev->SetTexture(0, t);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), S_OK);
    dev->SetTexture(0, nullptr);
  }
  static gfx::FrameCounts Counts() { return gfx::GetFrameCounts(); }
};

struct WriteCase {
  const char* name;
  bool locked;         // through a lock (a glyph) rather than the helper library (a picture file)
  RECT written;        // the rectangle written in the new colour
  uint64_t readBacks;  // of the level the GPU holds, before the write
};

// A managed texture loaded and drawn (its picture now on the GPU alone) is written again: a
// write over all of it reads nothing back; the next draw sends the GPU only what was written,
// and shows the old texels beside the new.
TEST_F(GlSync, AWriteReadsBackOnlyWhatItKeepsAndUploadsOnlyWhatItWrote) {
  const WriteCase cases[] = {
      {"picture over the whole level", false, {0, 0, 256, 256}, 0},
      {"picture over its top half", false, {0, 0, 256, 128}, 1},
      {"glyph of 16 x 16", true, {16, 32, 32, 48}, 1},
      {"glyph at the far corner", true, {250, 251, 256, 256}, 1},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(kSide, kSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    WriteD3dx(t, RECT{0, 0, (int32_t)kSide, (int32_t)kSide}, kOld);
    Draw(t);
    ReadBackBuffer(dev);  // the drawing runs
    ASSERT_TRUE(static_cast<gfx::TextureImpl*>(t)->levels[0]->image.bytes.empty())
        << "the GPU holds the picture";

    const gfx::FrameCounts before = Counts();
    if (c.locked) WriteLocked(t, c.written, kNew);
    else WriteD3dx(t, c.written, kNew);
    EXPECT_EQ(Counts().readBacks - before.readBacks, c.readBacks);
    const gfx::FrameCounts drawn = Counts();
    Draw(t);
    const std::vector<uint32_t> px = ReadBackBuffer(dev);
    const uint64_t area = (uint64_t)(c.written.right - c.written.left) * (c.written.bottom - c.written.top);
    EXPECT_EQ(Counts().uploadedTexels - drawn.uploadedTexels, area);
    ASSERT_EQ(px.size(), (size_t)kSide * kSide);
    for (UINT y = 0; y < kSide; ++y)
      for (UINT x = 0; x < kSide; ++x) {
        const bool inside = (int32_t)x >= c.written.left && (int32_t)x < c.written.right &&
                            (int32_t)y >= c.written.top && (int32_t)y < c.written.bottom;
        if (px[(size_t)y * kSide + x] != (inside ? kNew : kOld)) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << px[(size_t)y * kSide + x];
          y = kSide;
          break;
        }
      }
    t->Release();
  }
}

// A lockable render target written through a lock, drawn into before the unlock: the drawing
// is the picture from then on, wherever it is used next.
TEST_F(GlSync, ARenderTargetDrawnIntoWhileLockedKeepsTheDrawing) {
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(
      dev->CreateRenderTarget(kSide, kSide, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr),
      S_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), S_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(rt->LockRect(&lr, nullptr, 0), S_OK);
  for (UINT y = 0; y < kSide; ++y)
    for (UINT x = 0; x < kSide; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = kOld;
  ASSERT_EQ(dev->SetRenderTarget(0, rt), S_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kNew, 1.0f, 0), S_OK);
  ASSERT_EQ(dev->SetRenderTarget(0, bb), S_OK);
  // A direct operation runs the held drawing, the clear of the locked target among it.
  ASSERT_EQ(dev->ColorFill(bb, nullptr, 0xFF000000u), S_OK);
  ASSERT_TRUE(static_cast<gfx::SurfaceImpl*>(rt)->image.gpuNewer) << "the clear ran during the lock";
  ASSERT_EQ(rt->UnlockRect(), S_OK);
  const gfx::Image& img = static_cast<gfx::SurfaceImpl*>(rt)->image;
  EXPECT_FALSE(img.cpuNewer && img.gpuNewer) << "one copy is the picture";
  ASSERT_EQ(dev->StretchRect(rt, nullptr, bb, nullptr, D3DTEXF_NONE), S_OK);
  const std::vector<uint32_t> px = ReadBackBuffer(dev);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[0], kNew);
  EXPECT_EQ(px[(size_t)kSide * kSide - 1], kNew);
  bb->Release();
  rt->Release();
}

}  // namespace
