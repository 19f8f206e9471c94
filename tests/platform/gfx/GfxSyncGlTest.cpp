// How the CPU and GPU copies of a picture are kept in step on the OpenGL backend: a write reads
// back only the pixels it keeps, an upload sends only what was written (in every format and
// level, however many writes came before it), and a render target drawn into while it is
// locked keeps the drawing.
#include <cstring>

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

  // A level's pixels as the GPU holds them, rows of width x bytes-per-pixel, top first,
  // fetched past the CPU copy (which is left as it was) once the drawing held so far ran.
  std::vector<uint8_t> GpuHolds(IDirect3DTexture9* t, UINT level) {
    ReadBackBuffer(dev);
    gfx::SurfaceImpl* s = static_cast<gfx::TextureImpl*>(t)->levels[level].get();
    gfx::Image& img = s->image;
    const std::vector<uint8_t> cpu = img.bytes;
    img.bytes.assign((size_t)img.pitch * img.height, 0);
    static_cast<gfx::DeviceImpl*>(dev)->Backend()->Download(s);
    const size_t row = (size_t)img.width * gfx::GetFormatInfo(img.format).bytesPerPixel;
    std::vector<uint8_t> held(row * img.height);
    for (UINT y = 0; y < img.height; ++y)
      std::memcpy(held.data() + y * row, img.bytes.data() + y * img.pitch, row);
    img.bytes = cpu;
    return held;
  }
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

// One texel of `format` at (x, y), different for every texel and for each salt; float values
// stay finite and between 0 and 1, so they come back bit for bit.
void Texel(D3DFORMAT format, UINT x, UINT y, uint32_t salt, uint8_t* out) {
  const uint32_t n = x * 7 + y * 131 + salt * 977;
  switch (format) {
    case D3DFMT_R5G6B5: {
      const uint16_t v = (uint16_t)(n * 2654435761u >> 16);
      std::memcpy(out, &v, 2);
      return;
    }
    case D3DFMT_R16F: {  // half floats from 0.125 up to 0.25
      const uint16_t v = (uint16_t)(0x3000 + n % 0x400);
      std::memcpy(out, &v, 2);
      return;
    }
    case D3DFMT_A32B32G32R32F:
      for (uint32_t c = 0; c < 4; ++c) {
        const float v = (float)((n + c * 61) % 1024) / 1024.0f;
        std::memcpy(out + c * 4, &v, 4);
      }
      return;
    default: {
      const uint32_t v = n * 2654435761u;
      std::memcpy(out, &v, 4);
      return;
    }
  }
}

struct SyncCase {
  const char* name;
  D3DFORMAT format;
  UINT width, height, levels, level;  // the level written
  bool filledByD3dx;                  // else through a lock (which keeps the CPU copy)
  std::vector<RECT> writes;           // locked one after the other; an empty one locks the whole level
  bool readOnly;                      // one read-only lock of the whole level instead
};

// A managed texture made and drawn (so the GPU holds it), then written through locks before
// one draw: the GPU holds exactly what was written, beside the old texels, in every format,
// odd width and level; the upload sends the smallest rectangle round what was written, and a
// read-only lock sends nothing.
TEST_F(GlSync, EveryFormatAndLevelUploadsWhatItsLocksWrote) {
  const RECT whole{0, 0, 0, 0};
  const SyncCase cases[] = {
      {"R5G6B5, odd width", D3DFMT_R5G6B5, 13, 7, 1, 0, false, {{3, 2, 8, 5}}, false},
      {"R16F, odd width", D3DFMT_R16F, 13, 7, 1, 0, false, {{1, 1, 12, 6}}, false},
      {"A32B32G32R32F, odd width", D3DFMT_A32B32G32R32F, 9, 5, 1, 0, false, {{0, 2, 7, 5}}, false},
      {"level 1 of a mip chain", D3DFMT_A8R8G8B8, 64, 32, 3, 1, false, {{5, 6, 20, 13}}, false},
      {"level 1 of a chain of odd widths", D3DFMT_R5G6B5, 27, 9, 2, 1, false, {{2, 1, 11, 3}}, false},
      {"two locks before one draw",
       D3DFMT_A8R8G8B8,
       64,
       32,
       1,
       0,
       true,
       {{2, 2, 10, 10}, {30, 20, 40, 28}},
       false},
      {"two locks, the right one first",
       D3DFMT_R5G6B5,
       33,
       17,
       1,
       0,
       false,
       {{25, 1, 31, 4}, {0, 9, 5, 16}},
       false},
      {"a whole lock after a partial one", D3DFMT_A8R8G8B8, 64, 32, 1, 0, true, {{4, 4, 8, 8}, whole}, false},
      {"a read-only lock", D3DFMT_A8R8G8B8, 64, 32, 1, 0, true, {}, true},
      {"a read-only lock of a kept copy", D3DFMT_R16F, 13, 7, 1, 0, false, {}, true},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &t, nullptr),
              S_OK);
    const UINT bpp = gfx::GetFormatInfo(c.format).bytesPerPixel;
    // What each level should hold, rows of width x bpp bytes.
    std::vector<std::vector<uint8_t>> want(c.levels);
    auto lockAndWrite = [&](UINT level, const RECT* r, uint32_t salt) {
      D3DSURFACE_DESC d;
      ASSERT_EQ(t->GetLevelDesc(level, &d), S_OK);
      const RECT at = r ? *r : RECT{0, 0, (int32_t)d.Width, (int32_t)d.Height};
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, r, 0), S_OK);
      for (int32_t y = at.top; y < at.bottom; ++y)
        for (int32_t x = at.left; x < at.right; ++x) {
          uint8_t* p =
              static_cast<uint8_t*>(lr.pBits) + (size_t)(y - at.top) * lr.Pitch + (size_t)(x - at.left) * bpp;
          Texel(c.format, (UINT)x, (UINT)y, salt, p);
          std::memcpy(want[level].data() + ((size_t)y * d.Width + (size_t)x) * bpp, p, bpp);
        }
      ASSERT_EQ(t->UnlockRect(level), S_OK);
    };
    for (UINT l = 0; l < c.levels; ++l) {
      D3DSURFACE_DESC d;
      ASSERT_EQ(t->GetLevelDesc(l, &d), S_OK);
      want[l].assign((size_t)d.Width * d.Height * bpp, 0);
      if (!c.filledByD3dx) {
        lockAndWrite(l, nullptr, 1);
        continue;
      }
      ASSERT_EQ(l, 0u);
      WriteD3dx(t, RECT{0, 0, (int32_t)d.Width, (int32_t)d.Height}, kOld);
      for (size_t i = 0; i < want[l].size(); i += 4) std::memcpy(want[l].data() + i, &kOld, 4);
    }
    Draw(t);
    ASSERT_EQ(GpuHolds(t, c.level), want[c.level]) << "before the writes";

    D3DSURFACE_DESC d;
    ASSERT_EQ(t->GetLevelDesc(c.level, &d), S_OK);
    uint64_t area = 0;
    if (c.readOnly) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(c.level, &lr, nullptr, D3DLOCK_READONLY), S_OK);
      EXPECT_EQ(std::memcmp(lr.pBits, want[c.level].data(), (size_t)d.Width * bpp), 0)
          << "the first row reads back";
      ASSERT_EQ(t->UnlockRect(c.level), S_OK);
    } else {
      RECT box{(int32_t)d.Width, (int32_t)d.Height, 0, 0};
      for (const RECT& w : c.writes) {
        const bool all = w.right == 0;
        const RECT r = all ? RECT{0, 0, (int32_t)d.Width, (int32_t)d.Height} : w;
        lockAndWrite(c.level, all ? nullptr : &w, 2);
        box = RECT{std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                   std::max(box.bottom, r.bottom)};
      }
      area = (uint64_t)(box.right - box.left) * (box.bottom - box.top);
    }
    const gfx::FrameCounts before = Counts();
    Draw(t);
    const std::vector<uint8_t> held = GpuHolds(t, c.level);
    EXPECT_EQ(Counts().uploadedTexels - before.uploadedTexels, area);
    ASSERT_EQ(held.size(), want[c.level].size());
    for (size_t i = 0; i < held.size(); i += bpp)
      if (std::memcmp(held.data() + i, want[c.level].data() + i, bpp) != 0) {
        ADD_FAILURE() << "texel " << i / bpp % d.Width << "," << i / bpp / d.Width << " of level " << c.level
                      << " differs on the GPU";
        break;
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
