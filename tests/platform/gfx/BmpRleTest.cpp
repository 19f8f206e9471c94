// Palettised BMP pictures, run-length (8-bit and 4-bit) and uncompressed (1, 4 and 8-bit):
// legal streams of every shape decode to the same pixels as the picture stored uncompressed,
// with no log line; hostile streams are refused or cut at the picture's edge with a log line,
// and no read leaves the file's bytes; a picture whose pixels name colours past its palette
// reads alike however it is stored. Direct-colour pictures (16, 24 and 32-bit, plain or bit
// fields, every header) read alike with or without a colour table or a gap before the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/D3DX.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/GfxTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Palette indices, rows top first.
using Indices = std::vector<std::vector<uint8_t>>;

std::vector<std::string> g_log;

void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = (uint8_t)v, b[at + 1] = (uint8_t)(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

struct Header {
  int32_t width = 0, height = 0;  // height as stored
  uint32_t bits = 8, compression = 0;
  uint32_t colours = 0;     // palette entries written
  uint32_t clrUsed = 0;     // biClrUsed as stored
  uint32_t infoSize = 40;   // 40, 108 or 124
  int64_t offsetShift = 0;  // added to the true pixel offset
};

// A BMP file: file header, info header, `colours` palette entries, then `pixels`.
Bytes Bmp(const Header& h, const Bytes& pixels) {
  const size_t paletteAt = 14 + h.infoSize;
  const size_t offset = paletteAt + h.colours * 4;
  Bytes b(offset, 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, (uint32_t)(offset + pixels.size()));
  Put32(b, 10, (uint32_t)(offset + h.offsetShift));
  Put32(b, 14, h.infoSize);
  Put32(b, 18, (uint32_t)h.width);
  Put32(b, 22, (uint32_t)h.height);
  Put16(b, 26, 1);
  Put16(b, 28, h.bits);
  Put32(b, 30, h.compression);
  Put32(b, 34, (uint32_t)pixels.size());
  Put32(b, 46, h.clrUsed);
  if (h.infoSize >= 108) Put32(b, 70, 0x73524742);  // 'sRGB'
  for (uint32_t i = 0; i < h.colours; ++i) {
    // Colour i: blue, green, red spread so that no two entries are alike.
    b[paletteAt + i * 4] = (uint8_t)(i * 37 + 5);
    b[paletteAt + i * 4 + 1] = (uint8_t)(i * 11 + 100);
    b[paletteAt + i * 4 + 2] = (uint8_t)(255 - i * 3);
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// The same picture stored uncompressed, rows bottom-up, padded to four bytes.
Bytes Uncompressed(Header h, const Indices& px) {
  const size_t row = ((size_t)h.width * h.bits + 31) / 32 * 4;
  Bytes pixels(row * px.size(), 0);
  for (size_t y = 0; y < px.size(); ++y) {
    uint8_t* r = pixels.data() + (px.size() - 1 - y) * row;
    for (size_t x = 0; x < px[y].size(); ++x) {
      if (h.bits == 8) r[x] = px[y][x];
      else if (h.bits == 4) r[x / 2] |= (uint8_t)(x % 2 ? px[y][x] : px[y][x] << 4);
      else r[x / 8] |= (uint8_t)((px[y][x] & 1) << (7 - x % 8));
    }
  }
  h.compression = 0;
  h.height = (int32_t)px.size();
  return Bmp(h, pixels);
}

// A run-length encoder as paint programs write one: per row, bottom first, runs of three or
// more alike as counted runs, anything else as absolute runs (one or two pixels as runs of
// one), an end of row after each row but the last, then the end of the picture. Runs are cut
// at 255 pixels.
Bytes Encode(uint32_t bits, const Indices& px) {
  Bytes out;
  for (size_t yy = px.size(); yy-- > 0;) {
    const std::vector<uint8_t>& r = px[yy];
    size_t x = 0;
    auto alike = [&](size_t at) {
      size_t n = 1;
      while (at + n < r.size() && r[at + n] == r[at] && n < 255) ++n;
      return n;
    };
    while (x < r.size()) {
      size_t n = alike(x);
      if (n >= 3) {
        out.push_back((uint8_t)n);
        out.push_back(bits == 8 ? r[x] : (uint8_t)(r[x] << 4 | r[x]));
        x += n;
        continue;
      }
      size_t lit = 0;
      while (x + lit < r.size() && lit < 255 && alike(x + lit) < 3) ++lit;
      if (lit < 3) {
        for (size_t i = 0; i < lit; ++i) {
          out.push_back(1);
          out.push_back(bits == 8 ? r[x + i] : (uint8_t)(r[x + i] << 4));
        }
      } else {
        out.push_back(0);
        out.push_back((uint8_t)lit);
        Bytes v;
        for (size_t i = 0; i < lit; ++i) {
          if (bits == 8) v.push_back(r[x + i]);
          else if (i % 2 == 0) v.push_back((uint8_t)(r[x + i] << 4));
          else v.back() |= r[x + i];
        }
        if (v.size() % 2) v.push_back(0);
        out.insert(out.end(), v.begin(), v.end());
      }
      x += lit;
    }
    if (yy > 0) out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

Indices Picture(uint32_t w, uint32_t h, uint32_t (*index)(uint32_t, uint32_t)) {
  Indices px(h, std::vector<uint8_t>(w));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) px[y][x] = (uint8_t)index(x, y);
  return px;
}

// Runs of several lengths beside single pixels and stretches of noise.
uint32_t Mixed(uint32_t x, uint32_t y) {
  return x < 7 ? (y % 3) : x < 12 ? (x * 7 + y * 5) % 16 : (x / 5 + y) % 4 + 9;
}
uint32_t Flat(uint32_t, uint32_t y) { return y + 1; }
uint32_t Noise(uint32_t x, uint32_t y) { return (x * 13 + y * 7 + x * y) % 16; }

class BmpRle : public gfxtest::DeviceFixture {
 protected:
  void SetUp() override {
    Make(gfx::Backend::Recording, 8, 8);
    g_log.clear();
    m_previous = gfx::SetLogFunction(+[](const char* line) { g_log.emplace_back(line); });
  }
  void TearDown() override {
    gfx::SetLogFunction(m_previous);
    DeviceFixture::TearDown();
  }

  // Decodes from a heap block of exactly the file's size, so that the sanitizer sees any read
  // past it; the info query must agree with the decoder.
  static bool Decode(const Bytes& file, gfx::DecodedImage* out) {
    const Bytes exact(file);
    D3DXIMAGE_INFO info{};
    const bool known = SUCCEEDED(D3DXGetImageInfoFromFileInMemory(exact.data(), (UINT)exact.size(), &info));
    const bool read = gfx::DecodeImage(exact.data(), (UINT)exact.size(), out, false);
    EXPECT_EQ(known, read);
    if (known && read) {
      EXPECT_EQ(info.Width, out->width);
      EXPECT_EQ(info.Height, out->height);
      EXPECT_EQ(info.Format, out->format);
      EXPECT_EQ(info.ImageFileFormat, out->fileFormat);
    }
    return read;
  }
  // The pixels and the image info of the same picture stored uncompressed.
  static void Expect(const char* name, const gfx::DecodedImage& got, const Header& h, const Indices& px) {
    const Bytes plain = Uncompressed(h, px);
    gfx::DecodedImage want;
    ASSERT_TRUE(gfx::DecodeImage(plain.data(), (UINT)plain.size(), &want, false)) << name;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(plain.data(), (UINT)plain.size(), &info), S_OK) << name;
    EXPECT_EQ(got.width, info.Width) << name;
    EXPECT_EQ(got.height, info.Height) << name;
    EXPECT_EQ(got.format, info.Format) << name;
    EXPECT_EQ(got.fileFormat, info.ImageFileFormat) << name;
    ASSERT_EQ(got.argb.size(), want.argb.size()) << name;
    for (size_t i = 0; i < want.argb.size(); ++i)
      if (got.argb[i] != want.argb[i]) {
        ADD_FAILURE() << name << ": pixel (" << i % got.width << ", " << i / got.width << ") is " << std::hex
                      << got.argb[i] << ", not " << want.argb[i];
        break;
      }
  }

  gfx::LogFunction m_previous = nullptr;
};

Header Rle(int32_t w, int32_t h, uint32_t bits, uint32_t colours = 0) {
  Header hd;
  hd.width = w, hd.height = h, hd.bits = bits;
  hd.compression = bits == 8 ? 1 : 2;
  hd.colours = colours ? colours : 1u << bits;
  return hd;
}

struct LegalCase {
  const char* name;
  Header header;
  Bytes stream;
  Indices pixels;  // what the stream draws; the uncompressed twin stores these
};

TEST_F(BmpRle, LegalStreamsDecodeLikeTheUncompressedPicture) {
  Header used3 = Rle(5, 2, 4, 3);
  used3.clrUsed = 3;
  Header v5 = Rle(13, 7, 8);
  v5.infoSize = 124;
  Header v4 = Rle(13, 7, 4);
  v4.infoSize = 108;
  const LegalCase cases[] = {
      // Written by the encoder: counted runs, absolute runs of odd and even length, ends of row.
      {"rle8 mixed, odd width", Rle(13, 7, 8), Encode(8, Picture(13, 7, Mixed)), Picture(13, 7, Mixed)},
      {"rle4 mixed, odd width", Rle(13, 7, 4), Encode(4, Picture(13, 7, Mixed)), Picture(13, 7, Mixed)},
      {"rle8 noise", Rle(9, 4, 8), Encode(8, Picture(9, 4, Noise)), Picture(9, 4, Noise)},
      {"rle4 noise, width 1", Rle(1, 5, 4), Encode(4, Picture(1, 5, Noise)), Picture(1, 5, Noise)},
      {"rle8 rows longer than one run", Rle(300, 3, 8), Encode(8, Picture(300, 3, Flat)),
       Picture(300, 3, Flat)},
      {"rle4 rows longer than one run", Rle(301, 3, 4), Encode(4, Picture(301, 3, Flat)),
       Picture(301, 3, Flat)},
      {"rle8, version 5 header", v5, Encode(8, Picture(13, 7, Mixed)), Picture(13, 7, Mixed)},
      {"rle4, version 4 header", v4, Encode(4, Picture(13, 7, Mixed)), Picture(13, 7, Mixed)},
      // Hand-made: an absolute run of 3 (padded), two colours taking turns in a 4-bit run.
      {"rle8 absolute run of three", Rle(4, 1, 8), {0, 3, 5, 6, 7, 0, 1, 8, 0, 1}, {{5, 6, 7, 8}}},
      {"rle4 colours taking turns", Rle(5, 1, 4), {5, 0x12, 0, 1}, {{1, 2, 1, 2, 1}}},
      // A 4-bit absolute run of 5 pixels: 3 bytes, padded to 4.
      {"rle4 absolute run of five",
       Rle(6, 1, 4),
       {0, 5, 0x12, 0x34, 0x50, 0, 1, 0x66, 0, 1},
       {{1, 2, 3, 4, 5, 6}}},
      // A run of two in the last, odd column: the second pixel falls in the row's padding.
      {"rle4 run into the row padding",
       Rle(3, 2, 4),
       {2, 0x12, 2, 0x34, 0, 0, 3, 0x55, 0, 1},
       {{5, 5, 5}, {1, 2, 3}}},
      // Delta: right 2 and up 1; the pixels skipped keep colour 0.
      {"rle8 delta",
       Rle(5, 3, 8),
       {2, 9, 0, 2, 2, 1, 1, 4, 0, 0, 5, 6, 0, 1},
       {{6, 6, 6, 6, 6}, {0, 0, 0, 0, 4}, {9, 9, 0, 0, 0}}},
      {"rle4 delta to the last row",
       Rle(4, 3, 4),
       {0, 2, 1, 2, 2, 0x77, 0, 1},
       {{0, 7, 7, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      // The end of the picture before its last rows: they keep colour 0.
      {"rle8 early end", Rle(3, 3, 8), {3, 2, 0, 1}, {{0, 0, 0}, {0, 0, 0}, {2, 2, 2}}},
      {"rle8 row ended early", Rle(4, 2, 8), {1, 3, 0, 0, 4, 1, 0, 1}, {{1, 1, 1, 1}, {3, 0, 0, 0}}},
      // Writers that leave out the last end of picture, or the last end of row too.
      {"rle8 no end of picture", Rle(2, 2, 8), {2, 1, 0, 0, 2, 3, 0, 0}, {{3, 3}, {1, 1}}},
      {"rle8 no last end of row", Rle(2, 2, 8), {2, 1, 0, 0, 2, 3}, {{3, 3}, {1, 1}}},
      // A palette of biClrUsed colours.
      {"rle4 three colours",
       used3,
       {5, 0x12, 0, 0, 0, 5, 0x01, 0x21, 0x00, 0, 0, 1},
       {{0, 1, 2, 1, 0}, {1, 2, 1, 2, 1}}},
  };
  for (const LegalCase& c : cases) {
    g_log.clear();
    gfx::DecodedImage got;
    const bool read = Decode(Bmp(c.header, c.stream), &got);
    EXPECT_TRUE(read) << c.name;
    if (read) Expect(c.name, got, c.header, c.pixels);
    EXPECT_TRUE(g_log.empty()) << c.name << ": " << (g_log.empty() ? "" : g_log[0]);
  }
}

// Through the device: a run-length file makes a texture of its picture.
TEST_F(BmpRle, TextureFromARunLengthFile) {
  const Indices px = Picture(13, 7, Mixed);
  const Bytes file = Bmp(Rle(13, 7, 4), Encode(4, px));
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), (UINT)file.size(), 13, 7, 1, 0,
                                                D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                D3DX_DEFAULT, 0, nullptr, nullptr, &t),
            S_OK);
  const Bytes plain = Uncompressed(Rle(13, 7, 4), px);
  gfx::DecodedImage want;
  ASSERT_TRUE(gfx::DecodeImage(plain.data(), (UINT)plain.size(), &want, false));
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), S_OK);
  for (UINT y = 0; y < 7; ++y)
    for (UINT x = 0; x < 13; ++x)
      EXPECT_EQ(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x],
                want.argb[y * 13 + x])
          << x << "," << y;
  t->UnlockRect(0);
  t->Release();
}

struct HostileCase {
  const char* name;
  Bytes file;
  bool refused;
  Indices pixels;      // for a picture cut at its edge: what it shows
  const char* logged;  // part of the log line
};

TEST_F(BmpRle, HostileStreamsAreRefusedOrCutWithALogLine) {
  Header topDown = Rle(2, -2, 8);
  Header used2 = Rle(3, 1, 8, 2);
  used2.clrUsed = 2;
  Header rle8Of4 = Rle(2, 2, 8);
  rle8Of4.bits = 4;
  Header rle4Of8 = Rle(2, 2, 4);
  rle4Of8.bits = 8;
  Header rle24 = Rle(2, 2, 8, 1);
  rle24.bits = 24;
  Header offsetPastEnd = Rle(2, 2, 8);
  offsetPastEnd.offsetShift = 100;
  Header offsetInHeader = Rle(2, 2, 8, 0);
  offsetInHeader.colours = 0;
  offsetInHeader.offsetShift = -8;
  Header noPalette = Rle(2, 2, 8);
  noPalette.colours = 0;
  Header bigUsed = Rle(2, 1, 4, 16);
  bigUsed.clrUsed = 0xFFFFFFFFu;
  const Bytes eob = {0, 1};
  const HostileCase cases[] = {
      {"top-down", Bmp(topDown, {2, 1, 0, 0, 2, 1, 0, 1}), true, {}, "top-down"},
      {"wider than the largest picture", Bmp(Rle(9000, 1, 8), eob), true, {}, "9000 x 1"},
      {"more pixels than allowed", Bmp(Rle(8192, 8192, 8), eob), true, {}, "8192 x 8192"},
      {"negative width", Bmp(Rle(-4, 1, 8), eob), true, {}, "-4 x 1"},
      {"zero height", Bmp(Rle(4, 0, 8), eob), true, {}, "4 x 0"},
      {"rle8 of 4-bit pixels", Bmp(rle8Of4, eob), true, {}, "4 bits"},
      {"rle4 of 8-bit pixels", Bmp(rle4Of8, eob), true, {}, "8 bits"},
      {"run-length 24-bit pixels", Bmp(rle24, eob), true, {}, "24 bits"},
      {"pixels past the end of the file", Bmp(offsetPastEnd, eob), true, {}, "inside the file"},
      {"pixels inside the header",
       Bmp(offsetInHeader, {2, 1, 0, 0, 2, 1, 0, 1}),
       true,
       {},
       "inside the file"},
      {"no palette", Bmp(noPalette, {2, 1, 0, 0, 2, 1, 0, 1}), true, {}, "no palette"},
      {"stream cut in a row", Bmp(Rle(4, 2, 8), {4, 1, 0, 0, 2, 1}), true, {}, "end before"},
      {"stream cut in an absolute run", Bmp(Rle(4, 1, 8), {0, 4, 1, 2}), true, {}, "end before"},
      {"stream cut in a delta", Bmp(Rle(4, 2, 8), {0, 2, 1}), true, {}, "end before"},
      {"empty stream", Bmp(Rle(4, 2, 8), {}), true, {}, "end before"},
      // Cut at the edge: past the row's padding, past the last row, past the palette.
      {"counted run past the row end",
       Bmp(Rle(4, 2, 8), {200, 1, 0, 0, 4, 2, 0, 1}),
       false,
       {{2, 2, 2, 2}, {1, 1, 1, 1}},
       "past the edge"},
      {"absolute run past the row end",
       Bmp(Rle(2, 2, 8), {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 6, 0, 1}),
       false,
       {{6, 6}, {1, 2}},
       "past the edge"},
      {"rle4 run past the row padding",
       Bmp(Rle(3, 1, 4), {0xFF, 0x12, 0, 1}),
       false,
       {{1, 2, 1}},
       "past the edge"},
      {"delta past the last row, then pixels",
       Bmp(Rle(2, 2, 8), {2, 1, 0, 2, 0, 9, 2, 3, 0, 1}),
       false,
       {{0, 0}, {1, 1}},
       "past the edge"},
      {"delta past the row end, then pixels",
       Bmp(Rle(2, 2, 8), {0, 2, 200, 0, 2, 3, 0, 0, 2, 4, 0, 1}),
       false,
       {{4, 4}, {0, 0}},
       "past the edge"},
      {"rows after the last row",
       Bmp(Rle(2, 1, 8), {2, 1, 0, 0, 2, 3, 0, 0, 255, 3}),
       false,
       {{1, 1}},
       "past the edge"},
      {"colour past the palette",
       Bmp(used2, {1, 1, 1, 200, 1, 0, 0, 1}),
       false,
       {{1, 0, 0}},
       "past the 2 of the palette"},
      {"rle4 colour past a palette of biClrUsed 0xFFFFFFFF",
       Bmp(bigUsed, {2, 0x0F, 0, 1}),
       false,
       {{0, 15}},
       nullptr},
  };
  for (const HostileCase& c : cases) {
    g_log.clear();
    gfx::DecodedImage got;
    const bool read = Decode(c.file, &got);
    EXPECT_EQ(read, !c.refused) << c.name;
    if (read) Expect(c.name, got, Rle((int32_t)c.pixels[0].size(), (int32_t)c.pixels.size(), 8), c.pixels);
    if (!c.logged) continue;
    bool found = false;
    for (const std::string& line : g_log) found = found || line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found) << c.name << ": " << (g_log.empty() ? "no log line" : g_log.back());
    EXPECT_LE(g_log.size(), 3u) << c.name;
  }
}

// The colour a palette entry of Bmp() holds, as ARGB.
uint32_t PaletteColour(uint32_t i) {
  return 0xFF000000u | (uint32_t)(uint8_t)(255 - i * 3) << 16 | (uint32_t)(uint8_t)(i * 11 + 100) << 8 |
         (uint8_t)(i * 37 + 5);
}

// The oldest header (12 bytes: 16-bit sizes, 3-byte palette entries), rows bottom-up.
Bytes CoreBmp(uint16_t w, const Indices& px, uint32_t colours, int64_t offsetShift) {
  const size_t paletteAt = 26, offset = paletteAt + colours * 3, row = ((size_t)w * 8 + 31) / 32 * 4;
  Bytes b(offset + row * px.size(), 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, (uint32_t)b.size());
  Put32(b, 10, (uint32_t)(offset + offsetShift));
  Put32(b, 14, 12);
  Put16(b, 18, w);
  Put16(b, 20, (uint32_t)px.size());
  Put16(b, 22, 1);
  Put16(b, 24, 8);
  for (uint32_t i = 0; i < colours; ++i) {
    b[paletteAt + i * 3] = (uint8_t)(i * 37 + 5);
    b[paletteAt + i * 3 + 1] = (uint8_t)(i * 11 + 100);
    b[paletteAt + i * 3 + 2] = (uint8_t)(255 - i * 3);
  }
  for (size_t y = 0; y < px.size(); ++y)
    std::memcpy(b.data() + offset + (px.size() - 1 - y) * row, px[y].data(), px[y].size());
  return b;
}

// The same picture with a short palette, stored uncompressed (bottom-up and top-down), as
// RLE8 and as RLE4: every file shows the palette's colours where the pixels name one, colour 0
// where they name one past it, and writes one line saying so. Pixels that begin inside the
// headers are refused with one line. The colours are checked against the palette itself, so
// that colours read from anywhere else cannot pass.
TEST_F(BmpRle, ThePictureStoredEveryWayReadsAlike) {
  struct Stored {
    const char* name;
    Bytes file;
  };
  auto header = [](uint32_t bits, uint32_t compression, uint32_t colours, const Indices& px) {
    Header h;
    h.width = (int32_t)px[0].size(), h.height = (int32_t)px.size();
    h.bits = bits, h.compression = compression, h.colours = colours, h.clrUsed = colours;
    return h;
  };
  auto topDown = [&](uint32_t bits, uint32_t colours, const Indices& px, int64_t shift) {
    const Indices flipped(px.rbegin(), px.rend());
    Bytes file = Uncompressed(header(bits, 0, colours, px), flipped);
    Put32(file, 22, static_cast<uint32_t>(-static_cast<int32_t>(px.size())));
    Put32(file, 10, (uint32_t)(14 + 40 + colours * 4 + shift));
    return file;
  };
  // Every way a picture of `bits`-bit indices can be stored, the pixels moved by `shift`.
  auto everyWay = [&](uint32_t colours, const Indices& px, int64_t shift, bool fitsFourBits) {
    std::vector<Stored> files;
    for (uint32_t bits : {8u, 4u, 1u}) {
      bool fits = bits == 8 || (bits == 4 && fitsFourBits);
      for (const auto& r : px)
        for (uint8_t i : r) fits = fits && (bits != 1 || i < 2);
      if (!fits) continue;
      Header h = header(bits, 0, colours, px);
      h.offsetShift = shift;
      files.push_back({bits == 8   ? "uncompressed 8-bit"
                       : bits == 4 ? "uncompressed 4-bit"
                                   : "uncompressed 1-bit",
                       Uncompressed(h, px)});
      files.push_back({bits == 8   ? "uncompressed 8-bit top-down"
                       : bits == 4 ? "uncompressed 4-bit top-down"
                                   : "uncompressed 1-bit top-down",
                       topDown(bits, colours, px, shift)});
      if (bits == 1) continue;
      Header r = header(bits, bits == 8 ? 1 : 2, colours, px);
      r.offsetShift = shift;
      files.push_back({bits == 8 ? "RLE8" : "RLE4", Bmp(r, Encode(bits, px))});
    }
    files.push_back(
        {"uncompressed 8-bit, 12-byte header", CoreBmp((uint16_t)px[0].size(), px, colours, shift)});
    return files;
  };
  struct Row {
    const char* name;
    uint32_t colours;
    Indices pixels;
    bool fitsFourBits;
  };
  const Row rows[] = {
      {"8-bit indices 200 and 255 with 2 colours", 2, {{0, 1, 200, 255, 1}, {255, 200, 1, 0, 0}}, false},
      {"4-bit indices up to 15 with 3 colours", 3, {{0, 1, 2, 3, 15, 9, 9}, {2, 2, 2, 14, 1, 0, 7}}, true},
      {"1-bit index 1 with 1 colour", 1, {{0, 1, 1, 0, 1, 0, 0, 1, 1}, {1, 1, 1, 0, 0, 0, 0, 0, 1}}, true},
  };
  for (const Row& row : rows) {
    std::vector<uint32_t> want;
    for (const auto& r : row.pixels)
      for (uint8_t i : r) want.push_back(PaletteColour(i < row.colours ? i : 0));
    for (const Stored& s : everyWay(row.colours, row.pixels, 0, row.fitsFourBits)) {
      const std::string name = std::string(row.name) + ", " + s.name;
      g_log.clear();
      gfx::DecodedImage got;
      ASSERT_TRUE(Decode(s.file, &got)) << name;
      EXPECT_EQ(got.format, (D3DFORMAT)D3DFMT_R8G8B8) << name;
      ASSERT_EQ(got.argb.size(), want.size()) << name;
      for (size_t i = 0; i < want.size(); ++i)
        if (got.argb[i] != want[i]) {
          ADD_FAILURE() << name << ": pixel " << i << " is " << std::hex << got.argb[i] << ", not "
                        << want[i];
          break;
        }
      ASSERT_EQ(g_log.size(), 1u) << name;
      const std::string past = "past the " + std::to_string(row.colours) + " of the palette; colour 0";
      EXPECT_NE(g_log[0].find(past), std::string::npos) << name << ": " << g_log[0];
      // Read from a file, the line names it; a file told about already is read quietly.
      g_log.clear();
      {
        gfx::ImageSourceName named("bg\\odd.bmp");
        EXPECT_TRUE(gfx::DecodeImage(s.file.data(), (UINT)s.file.size(), &got, false)) << name;
      }
      ASSERT_EQ(g_log.size(), 1u) << name;
      EXPECT_EQ(g_log[0].rfind("BMP \"bg\\odd.bmp\": ", 0), 0u) << name << ": " << g_log[0];
      g_log.clear();
      {
        gfx::ImageSourceName quiet("bg\\odd.bmp", true);
        EXPECT_TRUE(gfx::DecodeImage(s.file.data(), (UINT)s.file.size(), &got, false)) << name;
      }
      EXPECT_TRUE(g_log.empty()) << name;
    }
    // Pixels that begin inside the info header.
    for (const Stored& s :
         everyWay(row.colours, row.pixels, -(int64_t)(row.colours * 4 + 8), row.fitsFourBits)) {
      const std::string name = std::string(row.name) + ", pixels inside the header, " + s.name;
      g_log.clear();
      gfx::DecodedImage got;
      EXPECT_FALSE(gfx::DecodeImage(s.file.data(), (UINT)s.file.size(), &got, false)) << name;
      ASSERT_EQ(g_log.size(), 1u) << name;
      EXPECT_NE(g_log[0].find("pixels do not lie inside the file"), std::string::npos)
          << name << ": " << g_log[0];
      D3DXIMAGE_INFO info{};
      EXPECT_NE(D3DXGetImageInfoFromFileInMemory(s.file.data(), (UINT)s.file.size(), &info), S_OK) << name;
    }
  }
}

// Every cut of a legal file is refused with a log line, or, when only the last end of row or
// of picture is cut off, decodes to the whole picture.
TEST_F(BmpRle, EveryCutOfALegalFileIsRefusedOrWhole) {
  for (uint32_t bits : {8u, 4u}) {
    const Indices px = Picture(13, 7, Mixed);
    const Header h = Rle(13, 7, bits);
    const Bytes file = Bmp(h, Encode(bits, px));
    const Bytes plain = Uncompressed(h, px);
    gfx::DecodedImage want;
    ASSERT_TRUE(gfx::DecodeImage(plain.data(), (UINT)plain.size(), &want, false));
    for (size_t n = 0; n < file.size(); ++n) {
      g_log.clear();
      const Bytes cut(file.begin(), file.begin() + (long)n);
      gfx::DecodedImage got;
      if (Decode(cut, &got)) {
        EXPECT_EQ(got.argb, want.argb) << bits << " cut to " << n;
      } else if (n >= 54) {
        EXPECT_FALSE(g_log.empty()) << bits << " cut to " << n;
      }
    }
  }
}

// ---- direct-colour pictures ----

// The test picture's colour at (x, y), as ARGB.
uint32_t DirectColour(uint32_t x, uint32_t y) {
  const uint32_t r = (x * 60 + 10) & 255, g = (y * 100 + 20) & 255, b = (x * y * 37 + 5) & 255,
                 a = 255 - x * 40;
  return a << 24 | r << 16 | g << 8 | b;
}

// A channel of `bits` bits shown in 8: its bits repeated, so that all ones is 255.
uint32_t Widen(uint32_t v, uint32_t bits) {
  uint32_t w = 0, have = 0;
  while (have < 8) w = w << bits | v, have += bits;
  return (w >> (have - 8)) & 255;
}

struct Direct {
  const char* name;
  uint32_t bits, compression;
  uint32_t masks[4];       // red, green, blue, alpha
  uint32_t header = 40;    // 12, 40, 56, 108 or 124
  uint32_t maskCount = 0;  // masks written after a 40-byte header
  bool topDown = false;
  bool zeroAlpha = false;  // 32-bit pixels whose fourth byte is 0 everywhere
};

// The file of the test picture (w x h) stored as `d` says, with `table` colour-table entries
// (biClrUsed) and `gap` bytes between them and the pixels.
Bytes DirectBmp(const Direct& d, uint32_t w, uint32_t h, uint32_t table, uint32_t gap) {
  const uint32_t maskBytes = d.header == 40 ? d.maskCount * 4 : 0;
  const size_t offset = 14 + d.header + maskBytes + table * 4 + gap;
  const size_t stride = ((size_t)w * d.bits + 31) / 32 * 4;
  Bytes b(offset + stride * h, 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, (uint32_t)b.size());
  Put32(b, 10, (uint32_t)offset);
  Put32(b, 14, d.header);
  if (d.header == 12) {
    Put16(b, 18, w), Put16(b, 20, h), Put16(b, 22, 1), Put16(b, 24, d.bits);
  } else {
    Put32(b, 18, w);
    Put32(b, 22, d.topDown ? (uint32_t) - (int32_t)h : h);
    Put16(b, 26, 1);
    Put16(b, 28, d.bits);
    Put32(b, 30, d.compression);
    Put32(b, 34, (uint32_t)(stride * h));
    Put32(b, 46, table);
    if (d.header >= 56 || maskBytes)
      for (uint32_t i = 0; i < (d.header >= 56 ? 4 : d.maskCount); ++i) Put32(b, 54 + i * 4, d.masks[i]);
  }
  for (uint32_t i = 0; i < table; ++i) Put32(b, 14 + d.header + maskBytes + i * 4, 0x00A0B0C0u + i);
  for (size_t i = 0; i < gap; ++i) b[offset - gap + i] = 0xEE;  // whatever a writer leaves there
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = b.data() + offset + stride * (d.topDown ? y : h - 1 - y);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = DirectColour(x, y);
      uint32_t v = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const uint32_t m = d.masks[ch];
        if (!m) continue;
        const uint32_t shift = __builtin_ctz(m), width = 32 - __builtin_clz(m) - shift;
        const uint32_t value = ch == 3 && d.zeroAlpha ? 0 : (c >> (ch == 3 ? 24 : 16 - ch * 8)) & 255;
        v |= (value >> (8 - std::min(width, 8u))) << shift;
      }
      for (uint32_t i = 0; i < d.bits / 8; ++i) row[x * d.bits / 8 + i] = (uint8_t)(v >> (8 * i));
    }
  }
  return b;
}

// Plain bit fields after a 40-byte header have three masks: a fourth word there is no alpha
// mask, whatever it holds.
bool HasAlpha(const Direct& d) { return d.masks[3] && !(d.header == 40 && d.compression == 3); }

// What the picture shows once stored as `d`: each channel cut to its mask's bits and widened
// again; no alpha (or alpha 0 everywhere) shows opaque.
uint32_t DirectShown(const Direct& d, uint32_t x, uint32_t y) {
  const uint32_t c = DirectColour(x, y);
  uint32_t out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const uint32_t m = d.masks[ch], at = ch == 3 ? 24 : 16 - ch * 8;
    uint32_t v = 255;
    if (m && !(ch == 3 && (d.zeroAlpha || !HasAlpha(d)))) {
      const uint32_t width = std::min<uint32_t>(32 - __builtin_clz(m) - __builtin_ctz(m), 8u);
      v = Widen(((c >> at) & 255) >> (8 - width), width);
    }
    out |= v << at;
  }
  return out;
}

// Every direct-colour layout, stored plain, with a colour table, and with a gap of 2 or 4
// bytes before the pixels: each twin decodes to the same pixels (those the layout holds), the
// info query agrees with the decoder, and nothing is logged.
TEST_F(BmpRle, DirectColourPicturesReadAlikeWithATableOrAGapBeforeThePixels) {
  const uint32_t k555[4] = {0x7C00, 0x03E0, 0x001F, 0}, k565[4] = {0xF800, 0x07E0, 0x001F, 0};
  const uint32_t k888[4] = {0xFF0000, 0xFF00, 0xFF, 0}, k8888[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
  const uint32_t k4444[4] = {0x0F00, 0x00F0, 0x000F, 0xF000},
                 kBgra[4] = {0xFF00, 0xFF0000, 0xFF000000u, 0xFF};
  auto row = [](const char* name, uint32_t bits, uint32_t compression, const uint32_t* m) {
    Direct d{name, bits, compression, {m[0], m[1], m[2], m[3]}};
    return d;
  };
  std::vector<Direct> rows = {
      row("24-bit", 24, 0, k888),
      row("32-bit with alpha", 32, 0, k8888),
      row("16-bit 5-5-5", 16, 0, k555),
      row("16-bit bit fields 5-6-5", 16, 3, k565),
      row("32-bit bit fields, three masks", 32, 3, k888),
      row("32-bit bit fields, a fourth word after the three masks", 32, 3, kBgra),
      row("32-bit alpha bit fields", 32, 6, k8888),
      row("16-bit 4-4-4-4 in a 124-byte header", 16, 3, k4444),
      row("32-bit in a 124-byte header", 32, 0, k8888),
      row("32-bit bit fields in a 56-byte header", 32, 3, kBgra),
      row("32-bit bit fields in a 108-byte header", 32, 3, k8888),
      row("24-bit in a 12-byte header", 24, 0, k888),
      row("24-bit top-down", 24, 0, k888),
      row("32-bit, fourth byte unused", 32, 0, k8888),
  };
  rows[3].maskCount = 3;
  rows[4].maskCount = 3;
  rows[5].maskCount = 4;
  rows[6].maskCount = 4;
  rows[7].header = 124;
  rows[8].header = 124;
  rows[9].header = 56;
  rows[10].header = 108;
  rows[11].header = 12;
  rows[12].topDown = true;
  rows[13].zeroAlpha = true;
  const struct {
    const char* name;
    uint32_t table, gap;
  } ways[] = {{"plain", 0, 0},
              {"colour table of 2", 2, 0},
              {"gap of 2", 0, 2},
              {"gap of 4", 0, 4},
              {"colour table and gap", 3, 2}};
  for (const Direct& d : rows) {
    const bool alpha = HasAlpha(d);
    for (uint32_t w : {5u, 8u}) {
      for (const auto& way : ways) {
        if (d.header == 12 && way.table) continue;  // its table has 3-byte entries
        const std::string name = std::string(d.name) + ", " + way.name + ", width " + std::to_string(w);
        g_log.clear();
        gfx::DecodedImage got;
        const bool read = Decode(DirectBmp(d, w, 3, way.table, way.gap), &got);
        EXPECT_TRUE(read) << name;
        EXPECT_TRUE(g_log.empty()) << name << ": " << (g_log.empty() ? "" : g_log[0]);
        if (!read) continue;
        EXPECT_EQ(got.width, w) << name;
        EXPECT_EQ(got.height, 3u) << name;
        EXPECT_EQ(got.format, alpha ? (D3DFORMAT)D3DFMT_A8R8G8B8 : (D3DFORMAT)D3DFMT_R8G8B8) << name;
        ASSERT_EQ(got.argb.size(), (size_t)w * 3) << name;
        for (uint32_t i = 0; i < got.argb.size(); ++i)
          if (got.argb[i] != DirectShown(d, i % w, i / w)) {
            ADD_FAILURE() << name << ": pixel (" << i % w << ", " << i / w << ") is " << std::hex
                          << got.argb[i] << ", not " << DirectShown(d, i % w, i / w);
            break;
          }
      }
    }
  }
}

// Direct-colour files that cannot be shown are refused with one line, by the info query too.
TEST_F(BmpRle, HostileDirectColourPicturesAreRefusedWithALine) {
  const Direct rgb{"", 24, 0, {0xFF0000, 0xFF00, 0xFF, 0}};
  Direct fields24 = rgb;
  fields24.compression = 3, fields24.maskCount = 3;
  Direct overlapping{"", 16, 3, {0xF800, 0x0FE0, 0x001F, 0}};
  overlapping.maskCount = 3;
  Direct noColour{"", 32, 3, {0, 0, 0, 0xFF000000u}};
  noColour.header = 124;
  Direct jpeg = rgb;
  jpeg.compression = 4;
  Direct fields = {"", 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}};
  fields.maskCount = 3;
  Bytes inMasks = DirectBmp(fields, 2, 2, 0, 0);
  Put32(inMasks, 10, 14 + 40 + 8);  // the pixels would begin inside the masks
  Bytes cutMasks = DirectBmp(fields, 2, 2, 0, 0);
  cutMasks.resize(14 + 40 + 6);
  Bytes cutRows = DirectBmp(rgb, 5, 3, 0, 0);
  cutRows.pop_back();
  Bytes header64 = DirectBmp(Direct{"", 32, 0, {0xFF0000, 0xFF00, 0xFF, 0}}, 2, 2, 0, 0);
  header64.insert(header64.begin() + 54, 24, 0);
  Put32(header64, 10, 14 + 64), Put32(header64, 14, 64), Put32(header64, 30, 3);
  Bytes huge = DirectBmp(rgb, 2, 2, 0, 0);
  Put32(huge, 18, 9000);
  const struct {
    const char* name;
    Bytes file;
    const char* logged;
  } cases[] = {
      {"24-bit bit fields", DirectBmp(fields24, 2, 2, 0, 0), "24-bit pixels of compression 3"},
      {"overlapping masks", DirectBmp(overlapping, 2, 2, 0, 0), "colour masks"},
      {"no colour mask", DirectBmp(noColour, 2, 2, 0, 0), "colour masks"},
      {"JPEG inside", DirectBmp(jpeg, 2, 2, 0, 0), "compression 4"},
      {"pixels inside the masks", inMasks, "do not lie inside the file"},
      {"masks cut off", cutMasks, "inside its colour masks"},
      {"rows cut short", cutRows, "do not lie inside the file"},
      {"bit fields in a 64-byte header", header64, "header of 64 bytes"},
      {"wider than the largest picture", huge, "9000 x 2"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    gfx::DecodedImage got;
    EXPECT_FALSE(Decode(c.file, &got)) << c.name;
    ASSERT_FALSE(g_log.empty()) << c.name;
    EXPECT_LE(g_log.size(), 2u) << c.name;
    EXPECT_NE(g_log.back().find(c.logged), std::string::npos) << c.name << ": " << g_log.back();
  }
}

}  // namespace
