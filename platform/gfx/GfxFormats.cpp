// Pixel formats, result-code names and the CPU image copies of the device layer.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/gfx/GfxInternal.h"

// Looks up names for result codes, describes pixel formats, converts pixels to and from 32-bit
// ARGB, and does fills and copies on images held in CPU memory. ARGB is the common middle form: a
// copy between unlike formats reads a source pixel into ARGB, then packs it for the destination,
// so a format needs one read case and one write case rather than a converter per pair. Bytes per
// pixel come from a single table, where 0 means an unknown format and makes fills and copies
// return early. Images also track which part the CPU has written, for a later upload. Two plain
// calculations sit at the end: vertex counts for primitives and vertex sizes for FVF codes.
const char* DXGetErrorName(HRESULT hr) {
  struct Row {
    HRESULT hr;
    const char* name;
  };
  static const Row rows[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_ABORT, "E_ABORT"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT"},
      {D3DERR_UNSUPPORTEDCOLOROPERATION, "D3DERR_UNSUPPORTEDCOLOROPERATION"},
      {D3DERR_UNSUPPORTEDCOLORARG, "D3DERR_UNSUPPORTEDCOLORARG"},
      {D3DERR_UNSUPPORTEDALPHAOPERATION, "D3DERR_UNSUPPORTEDALPHAOPERATION"},
      {D3DERR_UNSUPPORTEDALPHAARG, "D3DERR_UNSUPPORTEDALPHAARG"},
      {D3DERR_TOOMANYOPERATIONS, "D3DERR_TOOMANYOPERATIONS"},
      {D3DERR_CONFLICTINGTEXTUREFILTER, "D3DERR_CONFLICTINGTEXTUREFILTER"},
      {D3DERR_UNSUPPORTEDFACTORVALUE, "D3DERR_UNSUPPORTEDFACTORVALUE"},
      {D3DERR_CONFLICTINGRENDERSTATE, "D3DERR_CONFLICTINGRENDERSTATE"},
      {D3DERR_UNSUPPORTEDTEXTUREFILTER, "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
      {D3DERR_CONFLICTINGTEXTUREPALETTE, "D3DERR_CONFLICTINGTEXTUREPALETTE"},
      {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR"},
      {D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
      {D3DERR_MOREDATA, "D3DERR_MOREDATA"},
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
      {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {D3DERR_DRIVERINVALIDCALL, "D3DERR_DRIVERINVALIDCALL"},
      {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING"},
      {D3DOK_NOAUTOGEN, "D3DOK_NOAUTOGEN"},
      {D3DXERR_CANNOTMODIFYINDEXBUFFER, "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
      {D3DXERR_INVALIDMESH, "D3DXERR_INVALIDMESH"},
      {D3DXERR_CANNOTATTRSORT, "D3DXERR_CANNOTATTRSORT"},
      {D3DXERR_SKINNINGNOTSUPPORTED, "D3DXERR_SKINNINGNOTSUPPORTED"},
      {D3DXERR_TOOMANYINFLUENCES, "D3DXERR_TOOMANYINFLUENCES"},
      {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
      {D3DXERR_LOADEDMESHASNODATA, "D3DXERR_LOADEDMESHASNODATA"},
      {D3DXERR_DUPLICATENAMEDFRAGMENT, "D3DXERR_DUPLICATENAMEDFRAGMENT"},
      {D3DXERR_CANNOTREMOVELASTITEM, "D3DXERR_CANNOTREMOVELASTITEM"},
  };
  // A linear search is enough for a table this short. The returned pointer is to a string literal,
  // so callers can keep it and must not free it.
  for (const Row& r : rows)
    if (r.hr == hr) return r.name;
  return "Unknown";
}

namespace gfx {

// The first value is the bytes per pixel, which the row, fill and copy code multiplies by x to
// find a pixel. A format added here also needs cases in ReadArgb and WriteArgb before its colours
// can be converted.
FormatInfo GetFormatInfo(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
      return {4, true, false, false};
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8:
      return {4, false, false, false};
    case D3DFMT_R8G8B8:
      return {3, false, false, false};
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_X4R4G4B4:
      return {2, false, false, false};
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
      return {2, true, false, false};
    case D3DFMT_A8:
      return {1, true, false, false};
    case D3DFMT_L8:
      return {1, false, false, false};
    case D3DFMT_R16F:
      return {2, false, false, true};
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
      return {4, false, false, true};
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
      return {8, true, false, true};
    case D3DFMT_A32B32G32R32F:
      return {16, true, false, true};
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      return {2, false, true, false};
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D32:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8:
    case D3DFMT_D32F_LOCKABLE:
      return {4, false, true, false};
    // A size of 0 is the sign of an unsupported format; FillRectCpu and CopyRectCpu test for it
    // before touching memory.
    default:
      return {0, false, false, false};
  }
}

// Scales a channel of the given bit width to 0..255, rounding to nearest by adding half the
// divisor. For 5 bits, 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255, so full intensity
// stays full.
static inline uint32_t Expand(uint32_t v, int bits) {
  if (bits == 8) return v;
  // A width of 0 would make max 0 and divide by zero below.
  if (bits == 0) return 0;
  uint32_t max = (1u << bits) - 1;
  return (v * 255 + max / 2) / max;
}
// The reverse of Expand, also rounded to nearest: 132 at 5 bits gives (132 * 31 + 127) / 255 = 16,
// the value Expand started from. Thus a 5- or 6-bit channel survives a read and write back
// unchanged.
static inline uint32_t Quant(uint32_t v, int bits) {
  uint32_t max = (1u << bits) - 1;
  return (v * max + 127) / 255;
}

// Inlined into the row loops below, where the format is a constant.
[[gnu::always_inline]] static inline uint32_t ReadArgb(D3DFORMAT f, const uint8_t* p) {
  uint32_t v;
  switch (f) {
    case D3DFMT_A8R8G8B8:
      std::memcpy(&v, p, 4);
      return v;
    case D3DFMT_X8R8G8B8:
      std::memcpy(&v, p, 4);
      // The X byte holds no meaningful alpha, so the pixel is made opaque whatever is stored
      // there.
      return v | 0xFF000000u;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      std::memcpy(&v, p, 4);
      // Red and blue trade places while alpha and green stay put: 0x11223344 becomes 0x11443322.
      v = (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
      return f == D3DFMT_X8B8G8R8 ? (v | 0xFF000000u) : v;
    case D3DFMT_R8G8B8:
      // The bytes lie in memory as blue, green, red, so the last one is the highest colour channel
      // in ARGB.
      return 0xFF000000u | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    case D3DFMT_R5G6B5: {
      uint32_t s = p[0] | (p[1] << 8);
      return 0xFF000000u | (Expand(s >> 11, 5) << 16) | (Expand((s >> 5) & 63, 6) << 8) | Expand(s & 31, 5);
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint32_t s = p[0] | (p[1] << 8);
      // A single alpha bit can only mean 0 or 255; the X variant ignores the bit and reads as
      // opaque.
      uint32_t a = (f == D3DFMT_X1R5G5B5 || (s & 0x8000)) ? 0xFF : 0;
      return (a << 24) | (Expand((s >> 10) & 31, 5) << 16) | (Expand((s >> 5) & 31, 5) << 8) | Expand(s & 31, 5);
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      uint32_t s = p[0] | (p[1] << 8);
      // Multiplying by 17 repeats a 4-bit value in both halves of the byte: 8 becomes 0x88 and 15
      // becomes 0xFF.
      uint32_t a = f == D3DFMT_X4R4G4B4 ? 0xFF : (s >> 12) * 17;
      return (a << 24) | (((s >> 8) & 15) * 17 << 16) | (((s >> 4) & 15) * 17 << 8) | ((s & 15) * 17);
    }
    case D3DFMT_A8:
      return (uint32_t)p[0] << 24;
    case D3DFMT_L8:
      // The multiplication copies the luminance into red, green and blue: 0x80 becomes 0x808080.
      return 0xFF000000u | p[0] * 0x010101u;
    case D3DFMT_A8L8:
      return ((uint32_t)p[1] << 24) | p[0] * 0x010101u;
    case D3DFMT_R32F: {
      float x;
      std::memcpy(&x, p, 4);
      // Values outside 0..1 are clamped before the cast, since converting an out-of-range float to
      // an integer is undefined. A stored 0.5 reads as 128.
      uint32_t r = (uint32_t)std::clamp(x * 255.0f + 0.5f, 0.0f, 255.0f);
      return 0xFF000000u | (r << 16);
    }
    default:
      return 0;
  }
}

// Packs an ARGB colour into the pixel at p, the counterpart of ReadArgb. The 16-bit formats build
// their value in s and break to the shared store at the end; the other cases write their own bytes
// and return, so s is set whenever that store is reached.
[[gnu::always_inline]] static inline void WriteArgb(D3DFORMAT f, uint8_t* p, uint32_t c) {
  uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  uint16_t s;
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      std::memcpy(p, &c, 4);
      return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      p[0] = (uint8_t)r, p[1] = (uint8_t)g, p[2] = (uint8_t)b, p[3] = (uint8_t)a;
      return;
    case D3DFMT_R8G8B8:
      p[0] = (uint8_t)b, p[1] = (uint8_t)g, p[2] = (uint8_t)r;
      return;
    case D3DFMT_R5G6B5:
      s = (uint16_t)((Quant(r, 5) << 11) | (Quant(g, 6) << 5) | Quant(b, 5));
      break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      // Alpha is cut at the midpoint: 127 clears the bit and 128 sets it.
      s = (uint16_t)(((a >= 128 ? 1u : 0u) << 15) | (Quant(r, 5) << 10) | (Quant(g, 5) << 5) | Quant(b, 5));
      // The unused bit is set, so the stored pixel is also opaque to a reader that treats the bit
      // as alpha.
      if (f == D3DFMT_X1R5G5B5) s |= 0x8000;
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      s = (uint16_t)((Quant(a, 4) << 12) | (Quant(r, 4) << 8) | (Quant(g, 4) << 4) | Quant(b, 4));
      if (f == D3DFMT_X4R4G4B4) s |= 0xF000;
      break;
    case D3DFMT_A8:
      p[0] = (uint8_t)a;
      return;
    case D3DFMT_L8:
      // The weights add up to 256, so the shift by 8 keeps white at 255; pure green gives 255 *
      // 150 >> 8 = 149.
      p[0] = (uint8_t)((r * 77 + g * 150 + b * 29) >> 8);
      return;
    case D3DFMT_A8L8:
      p[0] = (uint8_t)((r * 77 + g * 150 + b * 29) >> 8);
      p[1] = (uint8_t)a;
      return;
    case D3DFMT_R32F: {
      float x = r / 255.0f;
      std::memcpy(p, &x, 4);
      return;
    }
    default:
      return;
  }
  // The low byte goes first, the order in which ReadArgb puts the two bytes together again.
  p[0] = (uint8_t)(s & 0xFF);
  p[1] = (uint8_t)(s >> 8);
}

uint32_t ReadPixelArgb(D3DFORMAT f, const uint8_t* p) { return ReadArgb(f, p); }
void WritePixelArgb(D3DFORMAT f, uint8_t* p, uint32_t c) { WriteArgb(f, p, c); }

// Rows convert with the format's case chosen once per row: a whole picture of a 16-bit format
// (the layers' render targets) goes through here when it is sent to the GPU or read back.
// Calls run with the format as a compile-time constant for the formats whose rows are
// converted often (the conversion of each pixel then folds to its own code), else as a value.
template <class Run>
static void WithRowFormat(D3DFORMAT f, Run run) {
  // Each constant has its own type, so run is instantiated separately for it and the switch inside
  // the pixel conversion can fold away. The constant converts implicitly to D3DFORMAT, which lets
  // the same lambda accept the plain value in the default case.
  switch (f) {
    case D3DFMT_R5G6B5: return run(std::integral_constant<D3DFORMAT, D3DFMT_R5G6B5>{});
    case D3DFMT_X1R5G5B5: return run(std::integral_constant<D3DFORMAT, D3DFMT_X1R5G5B5>{});
    case D3DFMT_A1R5G5B5: return run(std::integral_constant<D3DFORMAT, D3DFMT_A1R5G5B5>{});
    case D3DFMT_A4R4G4B4: return run(std::integral_constant<D3DFORMAT, D3DFMT_A4R4G4B4>{});
    case D3DFMT_R8G8B8: return run(std::integral_constant<D3DFORMAT, D3DFMT_R8G8B8>{});
    default: return run(f);
  }
}

// Converts n pixels starting at p, so out must have room for n values. Row padding is the caller's
// concern: a picture is converted by stepping p by the image's pitch between calls.
void ReadRowArgb(D3DFORMAT f, const uint8_t* p, UINT n, uint32_t* out) {
  const UINT bpp = GetFormatInfo(f).bytesPerPixel;
  WithRowFormat(f, [&](auto format) {
    for (UINT i = 0; i < n; ++i) out[i] = ReadArgb(format, p + (size_t)i * bpp);
  });
}

// Writes exactly n pixels and leaves any padding after them untouched.
void WriteRowArgb(D3DFORMAT f, uint8_t* p, UINT n, const uint32_t* in) {
  const UINT bpp = GetFormatInfo(f).bytesPerPixel;
  WithRowFormat(f, [&](auto format) {
    for (UINT i = 0; i < n; ++i) WriteArgb(format, p + (size_t)i * bpp, in[i]);
  });
}

void Image::Allocate(UINT w, UINT h, D3DFORMAT f) {
  width = w;
  height = h;
  format = f;
  UINT bpp = GetFormatInfo(f).bytesPerPixel;
  // Rows are rounded up to a multiple of 4 bytes: three R8G8B8 pixels take 9 bytes but get a pitch
  // of 12. Code that walks rows must therefore use pitch, not width times bytes per pixel.
  pitch = ((w * bpp) + 3u) & ~3u;
  bytes.assign((size_t)pitch * h, 0);
  // Cleared first so that CpuWrote starts a new record instead of adding to the one for the old
  // contents.
  cpuNewer = false;
  CpuWrote();
  gpuNewer = false;
}

// Records that the CPU copy has changed, either in one rectangle or, for null, everywhere. Several
// writes are kept as one bounding box: {0,0,10,10} followed by {50,20,60,30} gives {0,0,60,30},
// which also covers pixels nobody wrote.
void Image::CpuWrote(const RECT* written) {
  // Kept inside the image, so that an upload never reaches past it.
  RECT clipped;
  const RECT* rect = nullptr;
  if (written) {
    clipped = RECT{std::clamp<int32_t>(written->left, 0, (int32_t)width),
                   std::clamp<int32_t>(written->top, 0, (int32_t)height),
                   std::clamp<int32_t>(written->right, 0, (int32_t)width),
                   std::clamp<int32_t>(written->bottom, 0, (int32_t)height)};
    rect = &clipped;
  }
  // No earlier write is pending, so whatever the rectangle fields still hold is stale and is
  // replaced rather than merged.
  if (!cpuNewer) {
    cpuWrittenAll = !rect;
    if (rect) cpuWritten = *rect;
  } else if (!cpuWrittenAll) {
    // Once the whole image is marked, smaller writes add nothing; a whole write likewise overrides
    // the box gathered so far.
    if (!rect) {
      cpuWrittenAll = true;
    } else {
      cpuWritten.left = std::min(cpuWritten.left, rect->left);
      cpuWritten.top = std::min(cpuWritten.top, rect->top);
      cpuWritten.right = std::max(cpuWritten.right, rect->right);
      cpuWritten.bottom = std::max(cpuWritten.bottom, rect->bottom);
    }
  }
  cpuNewer = true;
}

// Cuts r to the image in place and returns false when nothing is left. Right and bottom are
// exclusive, so equal edges mean empty.
static bool ClipRect(const Image& img, RECT& r) {
  r.left = std::max<int32_t>(r.left, 0);
  r.top = std::max<int32_t>(r.top, 0);
  r.right = std::min<int32_t>(r.right, (int32_t)img.width);
  r.bottom = std::min<int32_t>(r.bottom, (int32_t)img.height);
  return r.left < r.right && r.top < r.bottom;
}

void FillRectCpu(Image& img, const RECT& rect, D3DCOLOR color) {
  RECT r = rect;
  if (!ClipRect(img, r)) return;
  UINT bpp = GetFormatInfo(img.format).bytesPerPixel;
  if (bpp == 0) return;
  // Sixteen bytes is the largest pixel in the format table, A32B32G32R32F.
  uint8_t px[16] = {};
  // The colour is packed once and its bytes are then copied to the pixels, which avoids a
  // conversion for each. CpuWrote is not called here, so marking the change is up to the caller.
  WritePixelArgb(img.format, px, color);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* row = img.bytes.data() + (size_t)y * img.pitch;
    for (int32_t x = r.left; x < r.right; ++x) std::memcpy(row + (size_t)x * bpp, px, bpp);
  }
}

// Reads one texel as ARGB with bilinear filtering at (u, v) in source pixel units.
static uint32_t SampleLinear(const Image& s, const RECT& sr, float fx, float fy) {
  // Texel centres lie at half units, so a sample at 2.5 must land exactly on texel 2 with no share
  // of its neighbour.
  float x = fx - 0.5f, y = fy - 0.5f;
  // floor rather than a cast, because x can be negative: -0.25 must give texel -1 with weight
  // 0.75, whereas truncation would give texel 0 with weight -0.25.
  int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
  float ax = x - x0, ay = y - y0;
  UINT bpp = GetFormatInfo(s.format).bytesPerPixel;
  auto at = [&](int xx, int yy) {
    // Neighbours are held inside the source rectangle, so pixels next to it in a shared picture do
    // not bleed into the edges.
    xx = std::clamp<int>(xx, sr.left, sr.right - 1);
    yy = std::clamp<int>(yy, sr.top, sr.bottom - 1);
    return ReadPixelArgb(s.format, s.bytes.data() + (size_t)yy * s.pitch + (size_t)xx * bpp);
  };
  uint32_t c00 = at(x0, y0), c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
  uint32_t out = 0;
  // The four channels, alpha included, are blended separately: first along x in both rows, then
  // between the rows. Halfway between 0 and 255 gives 127.5, which the added 0.5 turns into 128.
  for (int sh = 0; sh < 32; sh += 8) {
    float a = (float)((c00 >> sh) & 0xFF) * (1 - ax) + (float)((c10 >> sh) & 0xFF) * ax;
    float b = (float)((c01 >> sh) & 0xFF) * (1 - ax) + (float)((c11 >> sh) & 0xFF) * ax;
    uint32_t v = (uint32_t)std::clamp(a * (1 - ay) + b * ay + 0.5f, 0.0f, 255.0f);
    out |= v << sh;
  }
  return out;
}

void CopyRectCpu(const Image& src, const RECT& srcRect, Image& dst, const RECT& dstRect, DWORD filter,
                 D3DCOLOR colorKey, bool useKey) {
  int32_t dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
  int32_t sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  // Empty or reversed rectangles copy nothing; this also keeps dw and dh from being zero in the
  // divisions below.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  UINT sb = GetFormatInfo(src.format).bytesPerPixel, db = GetFormatInfo(dst.format).bytesPerPixel;
  if (sb == 0 || db == 0) return;
  bool sameSize = dw == sw && dh == sh;
  // Bytes can be moved unconverted only if neither scaling, format nor colour key would alter a
  // pixel.
  bool raw = sameSize && src.format == dst.format && !useKey;
  bool linear = !sameSize && (filter & 0xFF) >= 3;  // D3DX linear, triangle and box
  if (raw) {
    // The same format at the same size: the rows' parts that lie inside both images, whole.
    const int32_t x0 = std::max({0, -dstRect.left, -srcRect.left});
    // x0 and x1 are offsets within the rectangles, so one pair trims both sides alike. With a
    // destination 100 wide, a left edge of 90 and dw of 20, x1 is at most 10; a left edge of -5
    // makes x0 at least 5.
    const int32_t x1 = std::min({dw, (int32_t)dst.width - dstRect.left, (int32_t)src.width - srcRect.left});
    if (x1 <= x0) return;
    for (int32_t y = 0; y < dh; ++y) {
      const int32_t dy = dstRect.top + y, sy = srcRect.top + y;
      if (dy < 0 || dy >= (int32_t)dst.height || sy < 0 || sy >= (int32_t)src.height) continue;
      std::memcpy(dst.bytes.data() + (size_t)dy * dst.pitch + (size_t)(dstRect.left + x0) * db,
                  src.bytes.data() + (size_t)sy * src.pitch + (size_t)(srcRect.left + x0) * sb,
                  (size_t)(x1 - x0) * db);
    }
    return;
  }
  for (int32_t y = 0; y < dh; ++y) {
    int32_t dy = dstRect.top + y;
    if (dy < 0 || dy >= (int32_t)dst.height) continue;
    for (int32_t x = 0; x < dw; ++x) {
      int32_t dx = dstRect.left + x;
      if (dx < 0 || dx >= (int32_t)dst.width) continue;
      // Nearest-pixel scaling: 2 source pixels stretched over 4 are picked as 0, 0, 1, 1. The
      // product is taken in 64 bits so that large sizes cannot overflow it.
      int32_t sx = srcRect.left + (int32_t)(((int64_t)x * sw) / dw);
      int32_t sy = srcRect.top + (int32_t)(((int64_t)y * sh) / dh);
      // Where the source has no pixel the destination keeps what it had.
      if (sx < 0 || sy < 0 || sx >= (int32_t)src.width || sy >= (int32_t)src.height) continue;
      uint8_t* d = dst.bytes.data() + (size_t)dy * dst.pitch + (size_t)dx * db;
      const uint8_t* s = src.bytes.data() + (size_t)sy * src.pitch + (size_t)sx * sb;
      if (raw) {
        std::memcpy(d, s, db);
        continue;
      }
      uint32_t c;
      if (linear) {
        // The centre of the destination pixel is mapped, not its corner: going from 2 to 4 pixels,
        // x = 0 samples at 0.25.
        float fx = srcRect.left + (x + 0.5f) * sw / (float)dw;
        float fy = srcRect.top + (y + 0.5f) * sh / (float)dh;
        c = SampleLinear(src, srcRect, fx, fy);
      } else {
        c = ReadPixelArgb(src.format, s);
      }
      // The test comes after filtering, so it sees the blended colour. Formats without alpha read
      // with 0xFF there, and a key meant for them needs 0xFF in its top byte to match.
      if (useKey && c == colorKey) c = 0;  // the key matches the pixel's ARGB exactly
      WritePixelArgb(dst.format, d, c);
    }
  }
}

UINT VerticesForPrimitives(D3DPRIMITIVETYPE type, UINT count) {
  // At the limit a triangle list still fits in 32 bits: 0x3FFFFFFF * 3 = 3221225469.
  if (count == 0 || count > 0x3FFFFFFF) return 0;  // nothing to draw, or a count that overflows
  switch (type) {
    case D3DPT_POINTLIST:
      return count;
    case D3DPT_LINELIST:
      return count * 2;
    case D3DPT_LINESTRIP:
      return count + 1;
    case D3DPT_TRIANGLELIST:
      return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      // The first triangle takes three vertices and each further one adds a single vertex, so 4
      // triangles need 6.
      return count + 2;
    default:
      return 0;
  }
}

}  // namespace gfx

// Adds up the bytes of one vertex from its FVF code, or returns 0 for a layout it does not handle.
// A pre-transformed position with a diffuse colour and one default texture coordinate set is 16 +
// 4 + 8 = 28.
UINT GfxFvfVertexSize(DWORD fvf) {
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
      size = 16;
      break;
    default:
      return 0;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  UINT tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The size codes are two bits per set from bit 16 up, so the eighth set uses bits 30 and 31 and
  // a ninth would shift past the end of the word.
  if (tex > 8) return 0;
  for (UINT i = 0; i < tex; ++i) {
    UINT code = (fvf >> (16 + i * 2)) & 3;
    // The codes are not in order of size: 0 means two floats, 1 three, 2 four and 3 just one. A
    // set with no code bits is therefore the usual pair of coordinates.
    static const UINT floats[4] = {2, 3, 4, 1};
    size += floats[code] * 4;
  }
  return size;
}
