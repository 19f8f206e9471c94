// Image loading of the helper library: every decoder, colour keys, source rectangles,
// filters, mip levels, the image-info query, and damaged files.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/GfxTestUtil.h"
#include "support/TestSupport.h"

using namespace gfxtest;

namespace {

// Builds small pictures in memory from a texel function, loads them through the helper library on
// a recording device, and compares the texels read back with the same function, so the expected
// values are computed rather than stored. SetUp must have made the device before Png runs, since
// Png draws into one of its surfaces; Bmp and Tga write their bytes by hand and need no device.
// Png calls within a test share one file in the temporary directory, so each call overwrites the
// last, and the bytes are returned rather than the path. Level is the way back from a texture to a
// plain list of texels.
class GfxImage : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::Recording, 32, 32); }

  // A PNG of the pattern, written through the helper library's own writer.
  std::string Png(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), S_OK);
    D3DLOCKED_RECT lr;
    s->LockRect(&lr, nullptr, 0);
    // Rows are found through Pitch and not w * 4, because a locked row may be longer than its
    // texels.
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
    s->UnlockRect();
    std::string path = dir / "img.png";
    EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), S_OK);
    s->Release();
    return vgtest::ReadFile(path);
  }
  // An uncompressed 24-bit BMP, bottom-up rows.
  static std::string Bmp(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    // Rows are padded to a multiple of four bytes: nine texels take 27 bytes and are stored in 28,
    // four take 12 and need no padding.
    UINT row = (w * 3 + 3) & ~3u;
    std::string b(54 + row * h, '\0');
    // The fields sit at offsets such as 2 and 10 that are not aligned for their type, so they are
    // copied in bytewise. This stores the machine's own byte order, which matches the file on a
    // little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    b[0] = 'B', b[1] = 'M';
    // Fields not set here stay zero from the string's construction, which also marks the pixels as
    // uncompressed. The height is written as a positive number, and that is what tells a reader
    // the rows run bottom-up.
    put32(2, (uint32_t)b.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 24);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        uint32_t c = texel(x, y);
        // The top row is stored last: in a 4x3 picture, texel (0, 0) goes to row 2 of the file, at
        // 54 + 2 * 12 = 78.
        size_t at = 54 + (size_t)(h - 1 - y) * row + x * 3;
        // Alpha is dropped here, so only an opaque texel function such as Pattern can be compared
        // with what is loaded back.
        b[at] = (char)(c & 0xFF), b[at + 1] = (char)((c >> 8) & 0xFF), b[at + 2] = (char)((c >> 16) & 0xFF);
      }
    return b;
  }
  // An uncompressed 32-bit TGA, top-down rows.
  static std::string Tga(UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    std::string b(18 + w * h * 4, '\0');
    b[2] = 2;
    // Width and height take two bytes each, low byte first, so neither may pass 65535.
    b[12] = (char)(w & 0xFF), b[13] = (char)(w >> 8), b[14] = (char)(h & 0xFF), b[15] = (char)(h >> 8);
    b[16] = 32;
    b[17] = 0x28;  // 8 alpha bits, top-left origin
    for (UINT i = 0; i < w * h; ++i) {
      // The index runs along the rows: with w = 4, i = 6 is column 2 of row 1.
      uint32_t c = texel(i % w, i / w);
      std::memcpy(&b[18 + i * 4], &c, 4);  // B, G, R, A
    }
    return b;
  }
  // Copies a level out row by row without the padding of its pitch, so texel (x, y) is at y *
  // Width + x. Texels are read as four bytes, so the level must have a 32-bit format. The list is
  // empty if the lock fails.
  std::vector<uint32_t> Level(IDirect3DTexture9* t, UINT level) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(level, &d);
    D3DLOCKED_RECT lr;
    std::vector<uint32_t> out;
    if (FAILED(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return out;
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) out.push_back(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]);
    t->UnlockRect(level);
    return out;
  }
  // Each channel depends on the position differently, so swapped channels, columns or rows show
  // up: Pattern(1, 1) is 0xFF281E14. Red stays within its byte up to x = 6 and green up to y = 8;
  // larger pictures still get values, but neighbouring channels mix.
  static uint32_t Pattern(UINT x, UINT y) { return 0xFF000000u | (x * 40) << 16 | (y * 30) << 8 | ((x + y) * 10); }
  // Alpha changes from column to column and starts at 15, so a loader that drops it or fills in
  // 255 is caught. WithAlpha(3, 2) is 0xC3005080. Alpha fits its byte up to x = 4.
  static uint32_t WithAlpha(UINT x, UINT y) { return (x * 60 + 15) << 24 | (y * 40) << 8 | 0x80; }
  vgtest::TempDir dir;
};

// One file with what the info query must report about it and the function its texels came from.
struct DecoderCase {
  const char* name;
  std::string bytes;
  D3DFORMAT format;
  D3DXIMAGE_FILEFORMAT file;
  uint32_t (*texel)(UINT, UINT);
};

// The pictures are 4x3 and not square, so exchanged sides fail the size checks. The 24-bit BMP is
// reported as R8G8B8 but loaded as A8R8G8B8, so its alpha must be filled with 255, as Pattern
// expects.
TEST_F(GfxImage, EveryDecoderGivesTheSamePixels) {
  const DecoderCase cases[] = {
      {"png", Png(4, 3, WithAlpha), D3DFMT_A8R8G8B8, D3DXIFF_PNG, WithAlpha},
      {"bmp", Bmp(4, 3, Pattern), D3DFMT_R8G8B8, D3DXIFF_BMP, Pattern},
      {"tga", Tga(4, 3, WithAlpha), D3DFMT_A8R8G8B8, D3DXIFF_TGA, WithAlpha},
  };
  for (const DecoderCase& c : cases) {
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.bytes.data(), (UINT)c.bytes.size(), &info), S_OK) << c.name;
    EXPECT_EQ(info.Width, 4u);
    EXPECT_EQ(info.Height, 3u);
    EXPECT_EQ(info.Format, c.format) << c.name;
    EXPECT_EQ(info.ImageFileFormat, c.file);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, c.bytes.data(), (UINT)c.bytes.size(), 4, 3, 1, 0,
                                                  D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &t),
              S_OK);
    auto px = Level(t, 0);
    for (UINT i = 0; i < 12; ++i) EXPECT_EQ(px[i], c.texel(i % 4, i / 4)) << c.name << " " << i;
    t->Release();
  }
}

// A flat-coloured JPEG made with libjpeg (RGB, or greyscale with one component), baseline or
// progressive.
static std::string Jpeg(UINT w, UINT h, uint32_t rgb, bool grey, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler has to be in place before the compressor is created, since creation may
  // already report through it. The standard handler ends the process on a fatal error, so no
  // return codes are checked below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the output and replaces the buffer as it grows; out and size are final
  // only after jpeg_finish_compress, and the buffer is then the caller's to free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from in_color_space, so that must be set first; quality and
  // progressive mode change the defaults and must come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  for (UINT x = 0; x < w; ++x) {
    row[x * 3] = (unsigned char)(rgb >> 16), row[x * 3 + 1] = (unsigned char)(rgb >> 8), row[x * 3 + 2] = (unsigned char)rgb;
    // Grey samples are packed one to a byte over the colour values. Going upwards this is not
    // undone: column x writes bytes 3x to 3x + 2 and then byte x, and later columns write colour
    // only beyond it. Only the first w bytes are then read.
    if (grey) row[x] = (unsigned char)rgb;
  }
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The bytes are copied before the free; destroying the compressor does not release this buffer.
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

TEST_F(GfxImage, JpegDecodesToOpaqueColour) {
  struct Case {
    bool grey;
    uint32_t rgb;
    D3DFORMAT format;
    uint32_t want;
  } cases[] = {{false, 0xC04020, D3DFMT_X8R8G8B8, 0xFFC04020u}, {true, 0x80, D3DFMT_L8, 0xFF808080u}};
  for (const Case& k : cases) {
    std::string jpg = Jpeg(8, 8, k.rgb, k.grey);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(jpg.data(), (UINT)jpg.size(), &info), S_OK);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.Format, k.format);
    EXPECT_EQ(info.ImageFileFormat, (D3DXIMAGE_FILEFORMAT)D3DXIFF_JPG);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, jpg.data(), (UINT)jpg.size(), 8, 8, 1, 0, D3DFMT_X8R8G8B8,
                                                  D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
              S_OK);
    // Texel 27 is (3, 3), inside the 8x8 block. The top byte of an X8R8G8B8 texel carries no
    // meaning, so it is set before printing and left out of the comparison. JPEG is lossy even at
    // quality 100, hence the tolerance of 3 per channel.
    uint32_t c = Level(t, 0)[27] | 0xFF000000u;
    for (int sh : {0, 8, 16}) EXPECT_LE(std::abs((int)((c >> sh) & 0xFF) - (int)((k.want >> sh) & 0xFF)), 3) << std::hex << c;
    t->Release();
  }
}

// The JPEG with `extra` more copies of its first scan's header before its end: empty scans,
// each of which the decoder runs over every block of the picture.
static std::string WithEmptyScans(const std::string& jpg, int extra) {
  const size_t at = jpg.find("\xFF\xDA");
  if (at == std::string::npos || jpg.size() < at + 4) return jpg;
  // The length is stored high byte first and counts its own two bytes but not the two of the
  // marker. A scan of one component states 8, so 10 bytes are copied.
  const size_t length = size_t((unsigned char)jpg[at + 2]) << 8 | (unsigned char)jpg[at + 3];
  const std::string header = jpg.substr(at, 2 + length);
  std::string scans;
  for (int i = 0; i < extra; ++i) scans += header;
  // The last two bytes are the end marker, so the copies go in front of it; after it they would
  // not be part of the picture.
  return jpg.substr(0, jpg.size() - 2) + scans + jpg.substr(jpg.size() - 2);
}

// The work grows with scans times blocks. 480 scans over the 64 blocks of a 64x64 picture are
// accepted, while 300 scans over the 65536 blocks of a 2048x2048 one are refused, so a limit on
// the number of scans alone would not pass.
TEST_F(GfxImage, AJpegWithThousandsOfEmptyScansIsRefused) {
  struct Case {
    const char* name;
    UINT side;
    int extra;
    bool read;
  };
  const Case cases[] = {
      {"progressive", 64, 0, true},
      {"480 more scans", 64, 480, true},
      {"3000 more scans", 64, 3000, false},
      {"a large picture with 300 more scans", 2048, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpg = WithEmptyScans(Jpeg(c.side, c.side, 0x60, true, true), c.extra);
    // Decoded on a thread of its own, so that a hang is reported rather than waited out.
    struct Run {
      std::mutex m;
      std::condition_variable cv;
      bool done = false, read = false;
      gfx::DecodedImage image;
    };
    // The thread is detached and may outlive a test that gave up waiting, so both sides share
    // ownership of the result and the thread has its own copy of the file.
    auto run = std::make_shared<Run>();
    std::thread([run, jpg] {
      gfx::DecodedImage d;
      // Decoding happens before the mutex is taken. wait_for must take the mutex again to return,
      // even on a timeout, so a hang while holding it would hang the test too.
      const bool read = gfx::DecodeImage(jpg.data(), (UINT)jpg.size(), &d, false);
      std::lock_guard<std::mutex> g(run->m);
      run->image = std::move(d);
      run->read = read;
      run->done = true;
      run->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(run->m);
    // The predicate covers a decode that finished before the wait began, as well as wake-ups
    // without a cause.
    ASSERT_TRUE(run->cv.wait_for(lk, std::chrono::seconds(60), [&] { return run->done; }))
        << "still decoding";
    EXPECT_EQ(run->read, c.read);
    // A refused picture must leave no texels behind; an accepted one of side 64 has 4096.
    EXPECT_EQ(run->image.argb.size(), c.read ? size_t(c.side) * c.side : 0u);
    // The picture's size is read without its scans.
    D3DXIMAGE_INFO info{};
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(jpg.data(), (UINT)jpg.size(), &info), S_OK);
    EXPECT_EQ(info.Width, c.side);
  }
}

TEST_F(GfxImage, ColourKeySourceRectangleAndFilters) {
  // A checkerboard of green and magenta: (0, 0) is green and must survive, (1, 0) is magenta, the
  // colour key passed below.
  std::string png = Png(4, 4, [](UINT x, UINT y) { return (x + y) % 2 ? 0xFFFF00FFu : 0xFF00FF00u; });
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, png.data(), (UINT)png.size(), 4, 4, 1, 0, D3DFMT_A8R8G8B8,
                                                D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0xFFFF00FFu, nullptr,
                                                nullptr, &t),
            S_OK);
  auto px = Level(t, 0);
  EXPECT_EQ(px[0], 0xFF00FF00u);
  EXPECT_EQ(px[1], 0u);  // keyed pixels become transparent black
  t->Release();
  // Loading a source rectangle into a destination rectangle, unscaled and point-scaled.
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  IDirect3DSurface9* s = nullptr;
  t->GetSurfaceLevel(0, &s);
  std::string pat = Png(4, 4, Pattern);
  // Right and bottom are exclusive, so the source is the 2x2 texels from (1, 1) to (2, 2), landing
  // on (4, 4) to (5, 5). Texel (3, 3), just outside, must keep its zero.
  RECT src{1, 1, 3, 3}, dst{4, 4, 6, 6};
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, &dst, pat.data(), (UINT)pat.size(), &src, D3DX_FILTER_NONE, 0,
                                            nullptr),
            S_OK);
  px = Level(t, 0);
  EXPECT_EQ(px[4 * 8 + 4], Pattern(1, 1));
  EXPECT_EQ(px[5 * 8 + 5], Pattern(2, 2));
  EXPECT_EQ(px[3 * 8 + 3], 0u);
  RECT big{0, 0, 8, 8};
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, &big, pat.data(), (UINT)pat.size(), nullptr, D3DX_FILTER_POINT,
                                            0, nullptr),
            S_OK);
  // Going from 4x4 to 8x8, each source texel covers a 2x2 square, so (3, 2) comes from (1, 1) and
  // (7, 7) from (3, 3).
  px = Level(t, 0);
  EXPECT_EQ(px[7 * 8 + 7], Pattern(3, 3));
  EXPECT_EQ(px[2 * 8 + 3], Pattern(1, 1));
  // Rectangles outside their image are refused, for a file and for a surface source alike
  // (a destination of two billion pixels square used to be walked pixel by pixel).
  struct Bad {
    const char* what;
    RECT src, dst;
  } bad[] = {{"source past the right", {2, 2, 9, 3}, {0, 0, 8, 8}},
             {"destination past the right", {0, 0, 4, 4}, {4, 4, 9, 6}},
             {"destination left of the surface", {0, 0, 4, 4}, {-1, 0, 2, 2}},
             {"huge destination", {0, 0, 4, 4}, {0, 0, INT32_MAX, INT32_MAX}},
             {"empty destination", {0, 0, 4, 4}, {3, 3, 3, 5}}};
  IDirect3DSurface9* other = nullptr;
  // It has the same 4x4 size as the file, so one table of rectangles serves both calls. It is
  // never filled, since no copy from it may succeed.
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &other, nullptr), S_OK);
  for (const Bad& b : bad) {
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, &b.dst, pat.data(), (UINT)pat.size(), &b.src,
                                              D3DX_FILTER_NONE, 0, nullptr),
              D3DERR_INVALIDCALL)
        << b.what;
    // Point filtering allows source and destination to differ in size, as the 8x8 load above
    // shows, so a mere difference in size does not explain a refusal here.
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(s, nullptr, &b.dst, other, nullptr, &b.src, D3DX_FILTER_POINT, 0),
              D3DERR_INVALIDCALL)
        << b.what;
  }
  other->Release();
  s->Release();
  t->Release();
}

TEST_F(GfxImage, AFullMipChainIsBuiltFromLevelZero) {
  std::string bmp = Bmp(8, 4, [](UINT, UINT) { return 0xFF808080u; });
  IDirect3DTexture9* t = nullptr;
  // D3DX_DEFAULT levels ask for the whole chain, and format 0 takes the format from the file. The
  // picture is one flat grey, so averaging leaves every level the same colour.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, bmp.data(), (UINT)bmp.size(), 8, 4, D3DX_DEFAULT, 0, 0,
                                                D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &t),
            S_OK);
  EXPECT_EQ(t->GetLevelCount(), 4u);  // 8x4, 4x2, 2x1, 1x1
  D3DSURFACE_DESC d;
  t->GetLevelDesc(3, &d);
  EXPECT_EQ(d.Width, 1u);
  // Three halvings would take the height of 4 to zero; a side is held at 1 while the other goes on
  // shrinking.
  EXPECT_EQ(d.Height, 1u);
  EXPECT_EQ(d.Format, (D3DFORMAT)D3DFMT_X8R8G8B8);  // a 24-bit image is stored as X8R8G8B8
  EXPECT_EQ(Level(t, 3)[0] & 0xFFFFFF, 0x808080u);
  t->Release();
}

TEST_F(GfxImage, DamagedFilesFailCleanly) {
  std::string png = Png(16, 16, Pattern);
  std::string bmp = Bmp(16, 16, Pattern);
  std::string tga = Tga(16, 16, Pattern);
  // The cuts fall at different stages: 40 bytes of PNG hold its whole header but no picture, 60 of
  // BMP and 30 of TGA end a few bytes into the pixels. The JPEG start holds a zero byte, so its
  // length is given explicitly.
  std::vector<std::string> bad = {
      "", "\x89PNG", png.substr(0, png.size() / 2), png.substr(0, 40), bmp.substr(0, 60), tga.substr(0, 30),
      std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), std::string(200, 'x'),
  };
  // A PNG whose header claims an enormous picture.
  std::string huge = png;
  // This is the highest byte of the width, stored high byte first, so 16 becomes 0x7F000010, over
  // two billion.
  huge[16] = 0x7F;
  bad.push_back(huge);
  for (const std::string& b : bad) {
    D3DXIMAGE_INFO info;
    IDirect3DTexture9* t = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(dev, b.data(), (UINT)b.size(), 0, 0, 1, 0, 0, D3DPOOL_MANAGED,
                                                     D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &t);
    // Sizes of 0 above take the picture's own, so the refusal has to come from the file and not
    // from a mismatch with a requested size.
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << b.size();
    EXPECT_EQ(t, nullptr);
    if (t) t->Release();
    (void)D3DXGetImageInfoFromFileInMemory(b.data(), (UINT)b.size(), &info);
  }
}

TEST_F(GfxImage, PowerOfTwoDevicesGetPowerOfTwoTextures) {
  // The device from SetUp has to go first, so that the new one is created under the limits set
  // below. The test framework calls TearDown again after the body, this time for the new d3d and
  // dev.
  TearDown();
  gfx::ResetRecording();
  gfx::Recording().pow2Only = true;
  gfx::Recording().squareOnly = true;
  gfx::SetBackend(gfx::Backend::Recording);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = Params(16, 16);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &p, &dev), S_OK);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(dev->CreateTexture(300, 200, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  // The device itself refuses 300x200, but the helper adjusts it: the sides round up to 512 and
  // 256, and the square rule then takes the larger.
  ASSERT_EQ(D3DXCreateTexture(dev, 300, 200, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), S_OK);
  D3DSURFACE_DESC d;
  t->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 512u);
  EXPECT_EQ(d.Height, 512u);
  t->Release();
  // Sizes are kept within the largest texture (here 3000, not itself a power of two), also
  // when rounding up would pass it or overflow.
  gfx::Recording().maxTextureSize = 3000;
  struct Case {
    // 2048 is the largest power of two within 3000. Rounding 2500 up would give 4096, and rounding
    // 0x80000001 up would need 2^32, which does not fit in a UINT.
    UINT w, h, want;
  } cases[] = {{2500, 16, 2048}, {0x80000001u, 5, 2048}, {0xFFFFFFFEu, 0xFFFFFFFEu, 2048}, {3000, 3000, 2048}};
  for (const Case& c : cases) {
    t = nullptr;
    ASSERT_EQ(D3DXCreateTexture(dev, c.w, c.h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), S_OK) << c.w;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, c.want) << c.w;
    EXPECT_EQ(d.Height, c.want) << c.w;
    t->Release();
  }
}

}  // namespace

namespace {

// Damaged copies of good files: bytes flipped, cut short or stretched, with a fixed seed.
// Every one must load or fail with a clean error; the sanitizers watch the reads.
TEST_F(GfxImage, MutatedFilesNeverCrashTheDecoders) {
  std::vector<std::string> seeds = {Png(9, 7, WithAlpha), Bmp(9, 7, Pattern), Tga(9, 7, WithAlpha),
                                    Jpeg(9, 7, 0x336699, false)};
  // The state must not start at zero, because shifts and exclusive-ors of zero give zero for ever.
  uint32_t rng = 12345;
  auto next = [&]() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  int loaded = 0, refused = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      std::string b = seed;
      int edits = 1 + (int)(next() % 6);
      for (int e = 0; e < edits; ++e) {
        // The string never becomes empty, which would make this a division by zero: a cut keeps at
        // least the byte at the chosen place, and the other edits keep or add length.
        size_t at = next() % b.size();
        switch (next() % 4) {
          case 0: b[at] = (char)next(); break;
          case 1: b.resize(at + 1); break;
          case 2: b.insert(at, 1 + next() % 64, (char)next()); break;
          default: b[at] ^= (char)(1u << (next() % 8)); break;
        }
      }
      IDirect3DTexture9* t = nullptr;
      HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(dev, b.data(), (UINT)b.size(), 0, 0, 1, 0, 0, D3DPOOL_MANAGED,
                                                       D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &t);
      if (SUCCEEDED(hr)) {
        ++loaded;
        t->Release();
      } else {
        ++refused;
        // Only these two codes count as a clean refusal; any other failure stops the test.
        ASSERT_TRUE(hr == D3DXERR_INVALIDDATA || hr == D3DERR_INVALIDCALL) << std::hex << hr;
      }
    }
  }
  EXPECT_GT(refused, 0);
  // Four seeds of 300 rounds make 1200 loads, so this fails if the loops are cut down until little
  // is tested.
  EXPECT_GT(loaded + refused, 1000);
}

// Every kind of state value is read by its name (or as a number) and set by the pass; End
// puts the device's own values back.
TEST_F(GfxImage, EffectPassesSetTheirStatesByNameAndEndPutsThemBack) {
  const std::string text = R"(technique t { pass p {
  SrcBlend = INVSRCALPHA; CullMode = NONE; ZFunc = GREATER; BlendOp = MAX; FillMode = WIREFRAME;
  AlphaBlendEnable = TRUE; AlphaRef = 0x40; Sampler1.AddressU = MIRROR; Sampler1.MinFilter = LINEAR; } })";
  ID3DXEffect* fx = nullptr;
  ASSERT_EQ(D3DXCreateEffect(dev, text.data(), (UINT)text.size(), nullptr, nullptr, 0, nullptr, &fx, nullptr), S_OK);
  struct State {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } states[] = {{D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_CULLMODE, D3DCULL_NONE},
                {D3DRS_ZFUNC, D3DCMP_GREATER},          {D3DRS_BLENDOP, D3DBLENDOP_MAX},
                {D3DRS_FILLMODE, D3DFILL_WIREFRAME},    {D3DRS_ALPHABLENDENABLE, TRUE},
                {D3DRS_ALPHAREF, 0x40}};
  struct Sampler {
    D3DSAMPLERSTATETYPE type;
    DWORD value;
  } samplers[] = {{D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR}, {D3DSAMP_MINFILTER, D3DTEXF_LINEAR}};
  // The values are read before Begin, so they are the device's own and not those of the effect.
  // They are kept in the order of states, and the last loop pairs them by index.
  std::vector<DWORD> before;
  for (const State& st : states) {
    DWORD v = 0;
    dev->GetRenderState(st.state, &v);
    before.push_back(v);
  }
  UINT passes = 0;
  ASSERT_EQ(fx->Begin(&passes, 0), S_OK);
  ASSERT_EQ(fx->BeginPass(0), S_OK);
  DWORD v = 0;
  for (const State& st : states) {
    dev->GetRenderState(st.state, &v);
    EXPECT_EQ(v, st.value) << "state " << st.state;
  }
  for (const Sampler& sm : samplers) {
    // Sampler1 in the text means sampler 1 on the device, so that index is asked for.
    dev->GetSamplerState(1, sm.type, &v);
    EXPECT_EQ(v, sm.value) << "sampler state " << sm.type;
  }
  fx->EndPass();
  fx->End();
  for (size_t i = 0; i < before.size(); ++i) {
    dev->GetRenderState(states[i].state, &v);
    EXPECT_EQ(v, before[i]) << "state " << states[i].state;
  }
  // Nothing has set this sampler state before the effect, so the value to come back is the
  // device's default, WRAP.
  dev->GetSamplerState(1, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, (DWORD)D3DTADDRESS_WRAP);
  fx->Release();
}

TEST_F(GfxImage, MutatedEffectsNeverCrashTheCompiler) {
  const std::string seed = R"(float a = 1; float4 v = {1,2,3,4}; texture t; bool b = true; int i = 3;
technique x { pass p { AlphaBlendEnable = TRUE; SrcBlend = SRCALPHA; PixelShader = glsl { void main() { o_color = vec4(1.0); } }; } }
technique y { pass q { CullMode = NONE; ZFunc = LESSEQUAL; } })";
  uint32_t rng = 777;
  auto next = [&]() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  // The pieces are mostly characters the grammar depends on, so edits tend to break structure
  // rather than names. The index leaves out the terminating zero of the array.
  const char pieces[] = "{};=,/*\"glsl technique pass 0x1 -";
  for (int round = 0; round < 2000; ++round) {
    std::string b = seed;
    int edits = 1 + (int)(next() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % b.size();
      if (next() % 2) b[at] = pieces[next() % (sizeof pieces - 1)];
      else b.erase(at, next() % 8);
      // Keeps the modulus above from being zero. Four edits of at most seven characters cannot use
      // up the present seed, so this matters only if the seed or those numbers change.
      if (b.empty()) b = "x";
    }
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* err = nullptr;
    HRESULT hr = D3DXCreateEffect(dev, b.data(), (UINT)b.size(), nullptr, nullptr, 0, nullptr, &fx, &err);
    if (SUCCEEDED(hr)) {
      UINT passes = 0;
      fx->Begin(&passes, 0);
      // No technique is chosen, so these are the passes of the one the effect starts with.
      for (UINT p = 0; p < passes; ++p) {
        fx->BeginPass(p);
        fx->EndPass();
      }
      fx->End();
      fx->Release();
    } else {
      ASSERT_NE(err, nullptr);
      // More than one byte means more than a bare terminator, so a refusal must come with an
      // actual message.
      ASSERT_GT(err->GetBufferSize(), 1u);
      err->Release();
    }
  }
}

}  // namespace

// Float arrays take whole records through SetValue (cut to their size) and give them back;
// glsl blocks declared by name join the code of the passes that name them.
TEST_F(GfxImage, EffectArraysAndSharedBlocks) {
  const std::string text = R"(float4 Records[2];
float Plain = 1;
glsl Shared { void main() { o_color = vec4(1.0); } };
technique a { pass p { PixelShader = Shared; } }
technique b { pass p { PixelShader = glsl { const int Mode = 1; } + Shared; } })";
  ID3DXEffect* fx = nullptr;
  ID3DXBuffer* err = nullptr;
  ASSERT_EQ(D3DXCreateEffect(dev, text.data(), (UINT)text.size(), nullptr, nullptr, 0, nullptr, &fx, &err),
            S_OK)
      << (err ? static_cast<const char*>(err->GetBufferPointer()) : "");
  // Two float4 records hold 8 floats, while 10 are offered and asked for. The last two of out keep
  // their zeros, and as in[8] is 8.5, a write past the array's end would show.
  float in[10], out[10] = {};
  for (int i = 0; i < 10; ++i) in[i] = (float)i + 0.5f;
  ASSERT_EQ(fx->SetValue("Records", in, sizeof in), S_OK);
  ASSERT_EQ(fx->GetValue("Records", out, sizeof out), S_OK);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]) << i;
  EXPECT_EQ(out[8], 0.0f) << "beyond the array's 8 floats";
  // Setters for a single value are refused on an array, even SetVector, whose four floats would
  // fill one record.
  EXPECT_EQ(fx->SetFloat("Records", 1), D3DERR_INVALIDCALL);
  const D3DXVECTOR4 v(1, 2, 3, 4);
  EXPECT_EQ(fx->SetVector("Records", &v), D3DERR_INVALIDCALL);
  EXPECT_EQ(fx->SetTechnique("b"), S_OK);
  fx->Release();

  // In order: an array of no elements, an array with initial values, an array of textures, a pass
  // naming a block that is not declared, and two blocks of one name.
  const char* bad[] = {
      "float4 A[0]; technique t { pass p { } }", "float4 A[2] = {1, 2}; technique t { pass p { } }",
      "texture T[2]; technique t { pass p { } }", "technique t { pass p { PixelShader = Missing; } }",
      "glsl S { } glsl S { } technique t { pass p { } }"};
  for (const char* t : bad) {
    ID3DXEffect* e = nullptr;
    ID3DXBuffer* why = nullptr;
    EXPECT_EQ(D3DXCreateEffect(dev, t, (UINT)strlen(t), nullptr, nullptr, 0, nullptr, &e, &why),
              D3DXERR_INVALIDDATA)
        << t;
    if (why) why->Release();
    if (e) e->Release();
  }
}
