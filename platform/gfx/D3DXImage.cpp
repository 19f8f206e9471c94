// Image files from memory: PNG through libpng, JPEG through libjpeg, BMP through a decoder of
// our own, TGA through stb_image. Every decoder is bounded by the given byte count; a damaged
// file fails cleanly.
#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "platform/gfx/GfxInternal.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace gfx {

// Limits on what a picture file may ask for, so a hostile header cannot make us allocate
// gigabytes: no side above 8192 and no more than 32 million pixels.
static constexpr UINT kMaxSide = 8192;
static constexpr uint64_t kMaxPixels = 32ull << 20;
static bool SizeAllowed(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels; }

static bool DecodePng(const uint8_t* data, UINT size, DecodedImage* out, bool infoOnly) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  if (!SizeAllowed(img.width, img.height)) {
    png_image_free(&img);
    return false;
  }
  out->width = img.width;
  out->height = img.height;
  out->fileFormat = D3DXIFF_PNG;
  bool alpha = img.format & PNG_FORMAT_FLAG_ALPHA;
  bool color = img.format & PNG_FORMAT_FLAG_COLOR;
  if (img.format & PNG_FORMAT_FLAG_COLORMAP) out->format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  else if (!color) out->format = alpha ? D3DFMT_A8L8 : D3DFMT_L8;
  else out->format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8;
  if (infoOnly) {
    png_image_free(&img);
    return true;
  }
  img.format = PNG_FORMAT_BGRA;  // little-endian ARGB words
  out->argb.assign((size_t)img.width * img.height, 0);
  bool ok = png_image_finish_read(&img, nullptr, out->argb.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

static void JpegFail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
static void JpegQuiet(j_common_ptr, int) {}

// A progressive picture is read scan by scan, each scan a pass over every block of the
// picture, and a hostile file repeats empty scans by the thousand. Real pictures have a few
// dozen at most: no more than 500 scans, and no more than 2^30 pixels read over all scans.
static constexpr int kMaxJpegScans = 500;
static constexpr uint64_t kMaxJpegScanPixels = 1ull << 30;

struct JpegProgress {
  jpeg_progress_mgr mgr;
  int maxScans;
};

static void JpegCountScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > reinterpret_cast<JpegProgress*>(cinfo->progress)->maxScans) JpegFail(cinfo);
}

static bool DecodeJpeg(const uint8_t* data, UINT size, DecodedImage* out, bool infoOnly) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  // Everything the jump can skip lives outside this frame's locals that change after setjmp.
  std::vector<uint8_t>* row = new std::vector<uint8_t>();
  JpegProgress* progress = new JpegProgress();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete row;
    delete progress;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<uint8_t*>(data), size);
  jpeg_read_header(&cinfo, TRUE);
  bool ok = SizeAllowed(cinfo.image_width, cinfo.image_height);
  if (ok) {
    out->width = cinfo.image_width;
    out->height = cinfo.image_height;
    out->fileFormat = D3DXIFF_JPG;
    out->format = cinfo.num_components == 1 ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
    if (!infoOnly) {
      cinfo.out_color_space = JCS_RGB;
      progress->mgr.progress_monitor = JpegCountScans;
      progress->maxScans =
          (int)std::min<uint64_t>(kMaxJpegScans, kMaxJpegScanPixels / ((uint64_t)out->width * out->height));
      cinfo.progress = &progress->mgr;
      jpeg_start_decompress(&cinfo);
      out->argb.assign((size_t)out->width * out->height, 0);
      row->resize((size_t)cinfo.output_width * cinfo.output_components);
      while (cinfo.output_scanline < cinfo.output_height) {
        UINT y = cinfo.output_scanline;
        JSAMPROW rp = row->data();
        jpeg_read_scanlines(&cinfo, &rp, 1);
        uint32_t* dst = out->argb.data() + (size_t)y * out->width;
        for (UINT x = 0; x < out->width; ++x) {
          const uint8_t* p = row->data() + (size_t)x * 3;
          dst[x] = 0xFF000000u | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
        }
      }
      jpeg_finish_decompress(&cinfo);
    }
  }
  jpeg_destroy_decompress(&cinfo);
  delete row;
  delete progress;
  return ok;
}

static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// stb_image reads zeros past the end of a short file; a picture whose pixels cannot all be
// there is refused instead of being shown half black (and a few bytes claiming the largest
// picture do not cost a whole decode). What its loader refuses beyond its info call is
// refused here too, so that the info query never accepts a picture the decoder refuses: a
// colour-mapped picture without map entries, or whose map runs past the end of the file (the
// loader skips the index of the first entry as that many bytes before the map).
static bool WholeTga(const uint8_t* p, UINT size, int w, int h) {
  const bool mapped = p[1] == 1;
  const uint64_t entries = (uint64_t)(p[5] | p[6] << 8);
  if (mapped && entries == 0) return false;
  const uint64_t mapBytes = entries * ((p[7] + 7) / 8);
  const uint64_t pixelSize = (p[16] + 7) / 8;
  const uint64_t pixels = (uint64_t)w * h;
  const uint64_t start = 18 + p[0] + (mapped ? (uint64_t)(p[3] | p[4] << 8) : 0) + mapBytes;
  if (p[2] == 1 || p[2] == 2 || p[2] == 3) return start + pixels * pixelSize <= size;
  // Run-length: a packet covers at most 128 pixels with a count byte and at least one value.
  return start + (pixels + 127) / 128 * (1 + pixelSize) <= size;
}

static bool DecodeTga(const uint8_t* data, UINT size, DecodedImage* out, bool infoOnly) {
  int w = 0, h = 0, comp = 0;
  if (size > 0x7FFFFFFF || !stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return false;
  if (w <= 0 || h <= 0 || !SizeAllowed((uint64_t)w, (uint64_t)h)) return false;
  if (!WholeTga(data, size, w, h)) return false;
  out->width = (UINT)w;
  out->height = (UINT)h;
  out->fileFormat = D3DXIFF_TGA;
  out->format = comp == 4 ? D3DFMT_A8R8G8B8 : comp == 3 ? D3DFMT_R8G8B8 : comp == 2 ? D3DFMT_A8L8 : D3DFMT_L8;
  if (infoOnly) return true;
  stbi_uc* px = stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4);
  if (!px) return false;
  out->argb.resize((size_t)w * h);
  for (size_t i = 0; i < out->argb.size(); ++i) {
    const stbi_uc* p = px + i * 4;
    out->argb[i] = ((uint32_t)p[3] << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
  }
  stbi_image_free(px);
  return true;
}

static uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// The file a picture is being read from, for the decoders' lines; empty for a picture that
// came from memory alone.
thread_local std::string t_pictureName;
thread_local bool t_pictureQuiet = false;

ImageSourceName::ImageSourceName(const char* name, bool quiet)
    : nameBefore_(std::move(t_pictureName)), quietBefore_(t_pictureQuiet) {
  t_pictureName = name ? name : "";
  t_pictureQuiet = quiet;
}
ImageSourceName::~ImageSourceName() {
  t_pictureName = std::move(nameBefore_);
  t_pictureQuiet = quietBefore_;
}

// One line about a BMP file, naming the file when it is known.
static void BmpLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void BmpLine(const char* format, ...) {
  if (t_pictureQuiet) return;
  char text[400];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (t_pictureName.empty()) LogLine("BMP: %s", text);
  else LogLine("BMP \"%s\": %s", t_pictureName.c_str(), text);
}

// Palettised BMP pixels: stored whole (1, 4 or 8 bits a pixel, rows padded to four bytes) or
// run-length (8 or 4 bits), which stb_image does not read. Both kinds come here, so that the
// same picture stored either way reads alike, whatever its palette holds.
//
// The run-length stream is a list of two-byte codes: a count and a colour (for 4-bit, two
// colours taking turns), or 0 and an escape: 0 ends the row, 1 the picture, 2 moves the pen
// right and up by the next two bytes, 3-255 is that many colours following, padded to an even
// byte count. Rows go bottom-up, and what the stream leaves out keeps colour 0, as other readers
// show it. A run past its row's end (its padding to four bytes aside, which some writers fill)
// or past the picture is cut there, with a log line; a stream that ends before the picture does
// is refused. The info pass reads the stream too, so that it refuses what the decoder refuses.
//
// A colour past the palette is drawn in colour 0, with a log line; pixels that begin inside
// the headers, or a palette of no colour, are refused.
static constexpr uint32_t kBmpWhole = 0, kBmpRle8 = 1, kBmpRle4 = 2;
static constexpr uint32_t kBmpCoreHeader = 12;  // the oldest header: 16-bit sizes, 3-byte colours

// Whether DecodeBmpPalettised reads this file (the rest goes to DecodeBmpDirect).
static bool BmpPalettised(const uint8_t* p, UINT size) {
  if (size < 26) return false;
  const uint32_t headerSize = Le32(p + 14);
  if (headerSize == kBmpCoreHeader) {
    const uint32_t bits = Le16(p + 24);
    return bits == 1 || bits == 4 || bits == 8;
  }
  if (size < 54 || headerSize < 40) return false;
  const uint32_t compression = Le32(p + 30), bits = Le16(p + 28);
  return compression == kBmpRle8 || compression == kBmpRle4 ||
         (compression == kBmpWhole && (bits == 1 || bits == 4 || bits == 8));
}

static bool DecodeBmpPalettised(const uint8_t* p, UINT size, DecodedImage* out, bool infoOnly) {
  const uint32_t offset = Le32(p + 10), headerSize = Le32(p + 14);
  const bool core = headerSize == kBmpCoreHeader;
  const uint32_t compression = core ? kBmpWhole : Le32(p + 30);
  const int32_t w = core ? (int32_t)Le16(p + 18) : (int32_t)Le32(p + 18);
  const int32_t storedH = core ? (int16_t)Le16(p + 20) : (int32_t)Le32(p + 22);
  const uint32_t bits = core ? Le16(p + 24) : Le16(p + 28), used = core ? 0 : Le32(p + 46);
  const uint32_t entry = core ? 3 : 4;
  const bool rle = compression != kBmpWhole;
  const char* kind = rle ? "run-length" : "uncompressed";
  if (rle && bits != (compression == kBmpRle8 ? 8u : 4u)) {
    BmpLine("run-length pixels of %u bits cannot be read.", bits);
    return false;
  }
  // The format has no top-down run-length pictures; whole rows may go either way.
  if (rle && storedH < 0) {
    BmpLine("a run-length picture stored top-down cannot be read.");
    return false;
  }
  const bool topDown = storedH < 0;
  const int64_t h = topDown ? -(int64_t)storedH : storedH;
  if (w <= 0 || !SizeAllowed((uint64_t)w, (uint64_t)h)) {
    BmpLine("a %s picture of %d x %lld pixels is not read.", kind, w, (long long)h);
    return false;
  }
  const uint64_t width = (uint64_t)w, height = (uint64_t)h;
  const uint64_t stride = (width * bits + 31) / 32 * 4;  // bytes of a whole row
  const uint64_t paletteAt = 14ull + headerSize;
  if (offset > size || offset < paletteAt || (!rle && offset + stride * height > size)) {
    BmpLine("the %s pixels do not lie inside the file.", kind);
    return false;
  }
  // The palette holds biClrUsed colours, all of them when 0, as far as the pixels leave room.
  const uint32_t colours =
      (uint32_t)std::min<uint64_t>({used ? used : 1u << bits, 1u << bits, (offset - paletteAt) / entry});
  if (colours == 0) {
    BmpLine("a %s picture has no palette.", kind);
    return false;
  }
  uint32_t palette[256];
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* c = p + paletteAt + i * entry;
    palette[i] = 0xFF000000u | (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | c[0];
  }

  const uint64_t padded = stride * 8 / bits;  // pixels a row holds with its padding
  uint32_t* px = nullptr;
  if (!infoOnly) {
    out->argb.assign(width * height, palette[0]);
    px = out->argb.data();
  }
  bool outside = false, pastPalette = false, ended = false;
  auto colour = [&](uint32_t c) {
    if (c >= colours) pastPalette = true, c = 0;
    return palette[c];
  };
  if (!rle) {
    for (uint64_t y = 0; px && y < height; ++y) {
      const uint8_t* src = p + offset + stride * (topDown ? y : height - 1 - y);
      uint32_t* row = px + y * width;
      for (uint64_t x = 0; x < width; ++x) {
        const uint64_t bit = x * bits;
        row[x] = colour((src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
      }
    }
  } else {
    uint64_t x = 0, y = 0;  // the pen; y counts rows from the bottom
    // Draws `count` pixels at the pen, the i-th in colour colourAt(i); false past the last row.
    auto run = [&](uint64_t count, auto colourAt) {
      if (y >= height) {
        outside = true;
        return false;
      }
      if (px) {
        uint32_t* row = px + (height - 1 - y) * width;
        const uint64_t inside = x < width ? std::min(count, width - x) : 0;
        for (uint64_t i = 0; i < inside; ++i) row[x + i] = colour(colourAt(i));
      }
      if (x + count > padded) outside = true;
      x += count;
      return true;
    };
    const uint8_t* s = p + offset;
    const uint8_t* const end = p + size;
    while (end - s >= 2) {
      const uint8_t count = s[0], code = s[1];
      s += 2;
      if (count > 0) {
        const bool drawn = run(count, [&](uint64_t i) -> uint32_t {
          return bits == 8 ? code : i & 1 ? code & 15 : code >> 4;
        });
        if (!drawn) break;
      } else if (code == 0) {
        x = 0, ++y;
      } else if (code == 1) {
        ended = true;
        break;
      } else if (code == 2) {
        if (end - s < 2) break;
        x += s[0], y += s[1];
        s += 2;
      } else {
        const size_t bytes = bits == 8 ? code : (code + 1u) / 2;
        if ((size_t)(end - s) < bytes) break;
        const uint8_t* v = s;
        const bool drawn = run(code, [&](uint64_t i) -> uint32_t {
          return bits == 8 ? v[i] : i & 1 ? v[i / 2] & 15 : v[i / 2] >> 4;
        });
        if (!drawn) break;
        s += std::min<size_t>((bytes + 1) & ~(size_t)1, (size_t)(end - s));
      }
    }
    // Some writers leave out the last end of row or of picture: the stream may stop where the
    // picture does.
    if (!ended && y < height && !(y == height - 1 && x >= width)) {
      BmpLine("the run-length pixels end before the picture does.");
      std::vector<uint32_t>().swap(out->argb);
      return false;
    }
  }
  if (!infoOnly && outside)
    BmpLine("run-length pixels past the edge of the %d x %lld picture were left out.", w, (long long)h);
  if (!infoOnly && pastPalette)
    BmpLine("%s pixels name colours past the %u of the palette; colour 0 was drawn instead.",
            rle ? "run-length" : "uncompressed", colours);
  out->width = (UINT)w;
  out->height = (UINT)h;
  out->fileFormat = D3DXIFF_BMP;
  // What stb_image reports for a palettised picture: palette colours read as RGB.
  out->format = D3DFMT_R8G8B8;
  return true;
}

// Direct-colour BMP pixels: 16, 24 or 32 bits a pixel, rows padded to four bytes, bottom-up or
// top-down. Each channel is read through its mask: the fixed layouts of uncompressed pixels
// (5-5-5 for 16 bits, 8-8-8 and an alpha byte for 32), or the masks of a bit-field file, which
// follow a 40-byte header (three, or four with alpha) and lie inside the larger headers. The
// pixel offset alone says where the rows begin: what lies between the headers and the pixels
// (a colour table some writers add for old displays, or a few bytes of gap) is skipped.
//
// A channel of fewer than 8 bits is widened by repeating its bits, so that its largest value
// is 255. 32-bit pixels whose alpha is 0 everywhere come from writers that leave the fourth
// byte unused: they are shown opaque.
static constexpr uint32_t kBmpBitfields = 3, kBmpAlphaBitfields = 6;

namespace {
struct BmpChannel {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  uint8_t widened[256] = {};  // for bits <= 8: the 8-bit value of each stored value

  explicit BmpChannel(uint32_t m) : mask(m) {
    if (!m) return;
    shift = __builtin_ctz(m);
    bits = 32 - __builtin_clz(m) - shift;
    if (bits > 8) return;
    for (uint32_t v = 0; v < (1u << bits); ++v) {
      uint32_t w = 0;
      int have = 0;
      while (have < 8) w = w << bits | v, have += bits;
      widened[v] = (uint8_t)(w >> (have - 8));
    }
  }
  uint32_t Read(uint32_t px) const {
    const uint32_t v = (px & mask) >> shift;
    return bits > 8 ? (v >> (bits - 8)) & 0xFF : widened[v];
  }
};
}  // namespace

static bool DecodeBmpDirect(const uint8_t* p, UINT size, DecodedImage* out, bool infoOnly) {
  if (size < 26) {
    BmpLine("the file ends inside its header.");
    return false;
  }
  const uint32_t offset = Le32(p + 10), headerSize = Le32(p + 14);
  const bool core = headerSize == kBmpCoreHeader;
  if (!core && headerSize < 40) {
    BmpLine("a header of %u bytes cannot be read.", headerSize);
    return false;
  }
  if ((uint64_t)14 + headerSize > size) {
    BmpLine("the file ends inside its header.");
    return false;
  }
  const uint32_t compression = core ? kBmpWhole : Le32(p + 30);
  const uint32_t bits = core ? Le16(p + 24) : Le16(p + 28);
  const bool fields = compression == kBmpBitfields || compression == kBmpAlphaBitfields;
  if ((bits != 16 && bits != 24 && bits != 32) || (compression != kBmpWhole && !fields) ||
      (fields && bits == 24)) {
    BmpLine("%u-bit pixels of compression %u cannot be read.", bits, compression);
    return false;
  }
  const int32_t w = core ? (int32_t)Le16(p + 18) : (int32_t)Le32(p + 18);
  const int32_t storedH = core ? (int16_t)Le16(p + 20) : (int32_t)Le32(p + 22);
  const bool topDown = storedH < 0;
  const int64_t h = topDown ? -(int64_t)storedH : storedH;
  if (w <= 0 || !SizeAllowed((uint64_t)w, (uint64_t)h)) {
    BmpLine("a %u-bit picture of %d x %lld pixels is not read.", bits, w, (long long)h);
    return false;
  }

  uint32_t r = 0, g = 0, b = 0, a = 0;
  uint64_t pixelsFrom = 14ull + headerSize;  // the first byte the pixels may use
  if (!fields) {
    if (bits == 16) r = 0x7C00, g = 0x03E0, b = 0x001F;
    else r = 0xFF0000, g = 0x00FF00, b = 0x0000FF, a = bits == 32 ? 0xFF000000u : 0;
  } else if (headerSize == 40) {
    // The masks follow the header: three, four for alpha bit fields.
    pixelsFrom += compression == kBmpAlphaBitfields ? 16 : 12;
    if (pixelsFrom > size) {
      BmpLine("the file ends inside its colour masks.");
      return false;
    }
    r = Le32(p + 54), g = Le32(p + 58), b = Le32(p + 62);
    // Plain bit fields have no alpha: a word after their three masks is a gap before the
    // pixels, whatever it holds, and the picture is opaque as other viewers show it.
    if (compression == kBmpAlphaBitfields) a = Le32(p + 66);
  } else if (headerSize >= 52 && headerSize != 64) {
    // The larger headers hold the masks (64 bytes is the other system's header, without them).
    r = Le32(p + 54), g = Le32(p + 58), b = Le32(p + 62);
    if (headerSize >= 56) a = Le32(p + 66);
  } else {
    BmpLine("bit-field pixels with a header of %u bytes cannot be read.", headerSize);
    return false;
  }
  if (bits == 16) r &= 0xFFFF, g &= 0xFFFF, b &= 0xFFFF, a &= 0xFFFF;
  if ((r | g | b) == 0 || (r & g) || (r & b) || (g & b) || (a & (r | g | b))) {
    BmpLine("the colour masks %08x %08x %08x %08x cannot be read.", r, g, b, a);
    return false;
  }
  const uint64_t width = (uint64_t)w, height = (uint64_t)h;
  const uint64_t stride = (width * bits + 31) / 32 * 4;
  if (offset < pixelsFrom || offset > size || stride * height > size - offset) {
    BmpLine("the uncompressed pixels do not lie inside the file.");
    return false;
  }
  out->width = (UINT)w;
  out->height = (UINT)h;
  out->fileFormat = D3DXIFF_BMP;
  out->format = a ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8;
  if (infoOnly) return true;

  const BmpChannel cr(r), cg(g), cb(b), ca(a);
  out->argb.assign(width * height, 0);
  const uint32_t bytes = bits / 8;
  uint32_t alphaSeen = 0;
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = p + offset + stride * (topDown ? y : height - 1 - y);
    uint32_t* row = out->argb.data() + y * width;
    for (uint64_t x = 0; x < width; ++x, src += bytes) {
      const uint32_t px = bytes == 2   ? Le16(src)
                          : bytes == 3 ? (uint32_t)(src[0] | src[1] << 8 | src[2] << 16)
                                       : Le32(src);
      const uint32_t alpha = a ? ca.Read(px) : 0xFF;
      alphaSeen |= alpha;
      row[x] = alpha << 24 | cr.Read(px) << 16 | cg.Read(px) << 8 | cb.Read(px);
    }
  }
  if (a && alphaSeen == 0)
    for (uint32_t& px : out->argb) px |= 0xFF000000u;
  return true;
}

bool DecodeImage(const void* data, UINT size, DecodedImage* out, bool infoOnly) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size < 4) return false;
  *out = DecodedImage();
  if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(p, size, out, infoOnly);
  if (p[0] == 0xFF && p[1] == 0xD8) return DecodeJpeg(p, size, out, infoOnly);
  if (p[0] == 'B' && p[1] == 'M') {
    if (BmpPalettised(p, size)) return DecodeBmpPalettised(p, size, out, infoOnly);
    return DecodeBmpDirect(p, size, out, infoOnly);
  }
  // TGA has no signature: accept the image types stb_image reads.
  if (size >= 18 && (p[2] == 1 || p[2] == 2 || p[2] == 3 || p[2] == 9 || p[2] == 10 || p[2] == 11))
    return DecodeTga(p, size, out, infoOnly);
  return false;
}

// The decoded pixels move into an image; the decoder's copy goes at once, so that a large
// picture is not held twice while it is written into its texture.
static Image ImageFromDecoded(DecodedImage& d) {
  Image img;
  img.Allocate(d.width, d.height, D3DFMT_A8R8G8B8);
  std::memcpy(img.bytes.data(), d.argb.data(), d.argb.size() * 4);
  std::vector<uint32_t>().swap(d.argb);
  return img;
}

static SurfaceImpl* Impl(IDirect3DSurface9* s) { return static_cast<SurfaceImpl*>(s); }

static void WriteInto(SurfaceImpl* dst, const Image& src, const RECT& sr, const RECT& dr, DWORD filter,
                      D3DCOLOR key) {
  RECT s = sr, d = dr;
  if ((filter & 0xFF) == D3DX_FILTER_NONE) {
    // No scaling: the overlap of the two rectangles is copied one to one.
    int32_t w = std::min(s.right - s.left, d.right - d.left), h = std::min(s.bottom - s.top, d.bottom - d.top);
    s.right = s.left + w, s.bottom = s.top + h;
    d.right = d.left + w, d.bottom = d.top + h;
  }
  if (dst->device) {
    dst->device->Writing(dst);
    // A write over the whole image (a colour key too writes every pixel) needs none of the old
    // pixels: a picture the GPU holds is not read back only to be written over.
    const Image& img = dst->image;
    if (d.left == 0 && d.top == 0 && d.right == (int32_t)img.width && d.bottom == (int32_t)img.height)
      dst->device->Discarding(dst);
    else dst->device->EnsureCpu(dst);
  }
  CopyRectCpu(src, s, dst->image, d, filter & 0xFF, key, key != 0);
  dst->image.CpuWrote(&d);
  dst->image.gpuNewer = false;
}

static void BuildMips(TextureImpl* t) {
  for (size_t i = 1; i < t->levels.size(); ++i) {
    Image& a = t->levels[i - 1]->image;
    Image& b = t->levels[i]->image;
    if (t->device) t->device->Writing(t->levels[i].get());
    CopyRectCpu(a, RECT{0, 0, (int32_t)a.width, (int32_t)a.height}, b, RECT{0, 0, (int32_t)b.width, (int32_t)b.height},
                D3DX_FILTER_LINEAR, 0, false);
    b.CpuWrote();
  }
}

}  // namespace gfx

using namespace gfx;

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info) {
  DecodedImage d;
  if (!DecodeImage(data, size, &d, true)) return D3DXERR_INVALIDDATA;
  if (info) *info = D3DXIMAGE_INFO{d.width, d.height, 1, 1, d.format, D3DRTYPE_TEXTURE, d.fileFormat};
  return S_OK;
}

// Sizes and format a texture can really have on this device.
static HRESULT CheckRequirements(IDirect3DDevice9* device, UINT* w, UINT* h, D3DFORMAT* format, DWORD usage) {
  D3DCAPS9 caps;
  HRESULT hr = device->GetDeviceCaps(&caps);
  if (FAILED(hr)) return hr;
  if (*w == 0 || *w == D3DX_DEFAULT) *w = 256;
  if (*h == 0 || *h == D3DX_DEFAULT) *h = 256;
  // Clamped to the largest size first, so that rounding up to a power of two cannot run past
  // 2^31; rounding up must not pass the largest size either.
  const bool pow2 = caps.TextureCaps & D3DPTEXTURECAPS_POW2;
  auto fit = [pow2](UINT v, UINT max) {
    uint64_t n = std::min(v, max);
    if (pow2) {
      uint64_t p = 1;
      while (p < n) p <<= 1;
      n = p > max ? p >> 1 : p;
    }
    return (UINT)n;
  };
  *w = fit(*w, caps.MaxTextureWidth);
  *h = fit(*h, caps.MaxTextureHeight);
  if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) *w = *h = std::max(*w, *h);
  // An unsupported format becomes the nearest 32-bit one, as the helper library does.
  IDirect3D9* d3d = static_cast<DeviceImpl*>(device)->D3D();
  DWORD rtUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
  if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, rtUsage, D3DRTYPE_TEXTURE, *format))) {
    D3DFORMAT alt = GetFormatInfo(*format).hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, rtUsage, D3DRTYPE_TEXTURE, alt)))
      return D3DERR_NOTAVAILABLE;
    *format = alt;
  }
  return S_OK;
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT w, UINT h, UINT mips, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** out) {
  if (!device || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  HRESULT hr = CheckRequirements(device, &w, &h, &format, usage);
  if (FAILED(hr)) return hr;
  return device->CreateTexture(w, h, mips == D3DX_DEFAULT ? 0 : mips, usage, format, pool, out, nullptr);
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT w, UINT h,
                                            UINT mips, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                            DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                            IDirect3DTexture9** out) {
  if (!device || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  DecodedImage d;
  if (!DecodeImage(data, size, &d, false)) return D3DXERR_INVALIDDATA;
  if (info) *info = D3DXIMAGE_INFO{d.width, d.height, 1, 1, d.format, D3DRTYPE_TEXTURE, d.fileFormat};
  if (w == 0 || w == D3DX_DEFAULT) w = d.width;
  if (h == 0 || h == D3DX_DEFAULT) h = d.height;
  if (format == D3DFMT_UNKNOWN) format = d.format;
  HRESULT hr = CheckRequirements(device, &w, &h, &format, usage);
  if (FAILED(hr)) return hr;
  const Image src = ImageFromDecoded(d);
  IDirect3DTexture9* tex = nullptr;
  hr = device->CreateTexture(w, h, mips == D3DX_DEFAULT ? 0 : mips, usage, format, pool, &tex, nullptr);
  if (FAILED(hr)) return hr;
  auto* t = static_cast<TextureImpl*>(tex);
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE;
  WriteInto(t->levels[0].get(), src, RECT{0, 0, (int32_t)d.width, (int32_t)d.height}, RECT{0, 0, (int32_t)w, (int32_t)h},
            filter, colorKey);
  (void)mipFilter;
  BuildMips(t);
  *out = tex;
  return S_OK;
}

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest, const PALETTEENTRY*, const RECT* destRect,
                                        const void* data, UINT size, const RECT* srcRect, DWORD filter,
                                        D3DCOLOR colorKey, D3DXIMAGE_INFO* info) {
  if (!dest) return D3DERR_INVALIDCALL;
  DecodedImage d;
  if (!DecodeImage(data, size, &d, false)) return D3DXERR_INVALIDDATA;
  if (info) *info = D3DXIMAGE_INFO{d.width, d.height, 1, 1, d.format, D3DRTYPE_TEXTURE, d.fileFormat};
  SurfaceImpl* s = Impl(dest);
  RECT sr = srcRect ? *srcRect : RECT{0, 0, (int32_t)d.width, (int32_t)d.height};
  RECT dr = destRect ? *destRect : RECT{0, 0, (int32_t)s->image.width, (int32_t)s->image.height};
  // Both rectangles lie within their images: a destination larger than the surface would
  // only be walked pixel by pixel to no effect.
  if (!RectInside(sr, d.width, d.height) || !RectInside(dr, s->image)) return D3DERR_INVALIDCALL;
  if (GetFormatInfo(s->image.format).bytesPerPixel == 0 || GetFormatInfo(s->image.format).isDepth)
    return D3DERR_INVALIDCALL;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE;
  Image src = ImageFromDecoded(d);
  WriteInto(s, src, sr, dr, filter, colorKey);
  return S_OK;
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const PALETTEENTRY*, const RECT* destRect,
                                   IDirect3DSurface9* src, const PALETTEENTRY*, const RECT* srcRect, DWORD filter,
                                   D3DCOLOR colorKey) {
  if (!dest || !src) return D3DERR_INVALIDCALL;
  SurfaceImpl* d = Impl(dest);
  SurfaceImpl* s = Impl(src);
  if (GetFormatInfo(s->image.format).isDepth || GetFormatInfo(d->image.format).isDepth) return D3DERR_INVALIDCALL;
  if (s->device) s->device->EnsureCpu(s);
  RECT sr = srcRect ? *srcRect : RECT{0, 0, (int32_t)s->image.width, (int32_t)s->image.height};
  RECT dr = destRect ? *destRect : RECT{0, 0, (int32_t)d->image.width, (int32_t)d->image.height};
  if (!RectInside(sr, s->image) || !RectInside(dr, d->image)) return D3DERR_INVALIDCALL;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE;
  if (s == d) {
    Image copy = s->image;
    WriteInto(d, copy, sr, dr, filter, colorKey);
  } else {
    WriteInto(d, s->image, sr, dr, filter, colorKey);
  }
  return S_OK;
}

namespace {

// The ARGB pixels of a surface's rectangle, rows top first.
HRESULT ReadSurfaceArgb(IDirect3DSurface9* src, const RECT* srcRect, std::vector<uint32_t>* px, UINT* w,
                        UINT* h) {
  if (!src) return D3DERR_INVALIDCALL;
  gfx::SurfaceImpl* s = gfx::Impl(src);
  if (s->device) s->device->EnsureCpu(s);
  RECT r = srcRect ? *srcRect : RECT{0, 0, (int32_t)s->image.width, (int32_t)s->image.height};
  if (!gfx::RectInside(r, s->image)) return D3DERR_INVALIDCALL;
  *w = (UINT)(r.right - r.left);
  *h = (UINT)(r.bottom - r.top);
  UINT bpp = gfx::GetFormatInfo(s->image.format).bytesPerPixel;
  if (bpp == 0) return D3DERR_INVALIDCALL;
  px->assign((size_t)*w * *h, 0);
  for (UINT y = 0; y < *h; ++y)
    for (UINT x = 0; x < *w; ++x)
      (*px)[(size_t)y * *w + x] = gfx::ReadPixelArgb(
          s->image.format, s->image.bytes.data() + (size_t)(r.top + y) * s->image.pitch + (r.left + x) * bpp);
  return S_OK;
}

png_image PngHeader(UINT w, UINT h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_BGRA;
  return img;
}

void PutLe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

// A BMP file: the 14-byte file header, the 40-byte info header, 24-bit rows bottom-up, each
// padded to four bytes.
std::vector<uint8_t> EncodeBmp(const std::vector<uint32_t>& px, UINT w, UINT h) {
  const size_t stride = ((size_t)w * 3 + 3) & ~(size_t)3;
  const size_t offset = 14 + 40, size = offset + stride * h;
  std::vector<uint8_t> b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe(b, 2, (uint32_t)size, 4);
  PutLe(b, 10, (uint32_t)offset, 4);
  PutLe(b, 14, 40, 4);
  PutLe(b, 18, w, 4);
  PutLe(b, 22, h, 4);
  PutLe(b, 26, 1, 2);
  PutLe(b, 28, 24, 2);
  PutLe(b, 34, (uint32_t)(stride * h), 4);
  PutLe(b, 38, 2835, 4);  // 72 dots per inch
  PutLe(b, 42, 2835, 4);
  for (UINT y = 0; y < h; ++y) {
    uint8_t* row = b.data() + offset + stride * (h - 1 - y);
    for (UINT x = 0; x < w; ++x) {
      const uint32_t c = px[(size_t)y * w + x];
      row[x * 3] = (uint8_t)c;
      row[x * 3 + 1] = (uint8_t)(c >> 8);
      row[x * 3 + 2] = (uint8_t)(c >> 16);
    }
  }
  return b;
}

}  // namespace

HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* src,
                               const PALETTEENTRY*, const RECT* srcRect) {
  if (!path || format != D3DXIFF_PNG) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  if (HRESULT hr = ReadSurfaceArgb(src, srcRect, &px, &w, &h); FAILED(hr)) return hr;
  png_image img = PngHeader(w, h);
  return png_image_write_to_file(&img, path, 0, px.data(), 0, nullptr) ? S_OK : E_FAIL;
}

HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** out, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* src,
                                      const PALETTEENTRY*, const RECT* srcRect) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (format != D3DXIFF_BMP && format != D3DXIFF_PNG) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  if (HRESULT hr = ReadSurfaceArgb(src, srcRect, &px, &w, &h); FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  if (format == D3DXIFF_BMP) {
    bytes = EncodeBmp(px, w, h);
  } else {
    png_image img = PngHeader(w, h);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) return E_FAIL;
    bytes.resize(size);
    if (!png_image_write_to_memory(&img, bytes.data(), &size, 0, px.data(), 0, nullptr)) return E_FAIL;
    bytes.resize(size);
  }
  auto* b = new gfx::MemoryBuffer(bytes.size());
  std::memcpy(b->GetBufferPointer(), bytes.data(), bytes.size());
  *out = b;
  return S_OK;
}

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = new gfx::MemoryBuffer(size);
  return S_OK;
}
