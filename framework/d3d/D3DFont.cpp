#include "framework/d3d/D3DFont.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/text/Cp932.h"
#include "platform/text/Font.h"
#include "platform/text/FontMatch.h"

GDIPLUS g_Gdiplus;
std::list<D3DFont*> g_FontList;
CCritSec g_FontLock;

namespace {

D3DFontDrawFn g_drawHook = nullptr;

HRESULT DrawGlyphRect(D3DTexture* texture, const RECT* dest, const RECT* src, D3DCOLOR color) {
  if (g_drawHook) return g_drawHook(texture, dest, src, color);
  return texture->DrawRect(dest, src, color);
}

constexpr int kFirstAnsi = 0x20;
constexpr int kLastAnsi = 0x7E;
constexpr int kAnsiCount = kLastAnsi - kFirstAnsi + 1;  // 95
constexpr uint32_t kFreshAge = 32766;
// Success value of DrawAnsiGlyph on a font without an atlas (nothing drawn).
constexpr HRESULT kNoAtlas = 0x01000001;
// What the code page turns an unmappable code into on the way to Unicode ("・").
constexpr char32_t kDefaultChar = U'\u30FB';
// The atlas doubles from 128 while the printable ASCII does not fit; far beyond any
// device's texture limit, a font this large gets no atlas at all.
constexpr int kAtlasLimit = 1 << 16;

// A glyph's coverage as the 16-bit RGB555 bitmap the glyphs are drawn into keeps it (white
// on black, 5 bits a channel), then as A4R4G4B4: the top four bits of blue become alpha.
uint16_t CoverageToTexel(uint8_t coverage) {
  const unsigned blue5 = (coverage * 31u + 127u) / 255u;
  const unsigned a = blue5 >> 1;
  return a ? static_cast<uint16_t>((a << 12) | 0x0FFF) : uint16_t{0};
}

// Copies a coverage canvas into a locked A4R4G4B4 rectangle of the same size.
void CopyCoverage(const text::Canvas& canvas, const D3DLOCKED_RECT& locked) {
  for (int y = 0; y < canvas.height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.pBits) +
                                            static_cast<ptrdiff_t>(y) * locked.Pitch);
    for (int x = 0; x < canvas.width; ++x) row[x] = CoverageToTexel(canvas.at(x, y));
  }
}

// Size of level 0 of a texture (0 x 0 when there is none).
void TextureSize(const D3DTexture* texture, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  if (!texture || !texture->pTexture) return;
  D3DSURFACE_DESC desc{};
  if (SUCCEEDED(texture->pTexture->GetLevelDesc(0, &desc))) {
    *width = desc.Width;
    *height = desc.Height;
  }
}

// One step of a text: what the drawing and the measuring walk over, so that they agree.
struct TextToken {
  // kBackslashAtEnd: a backslash that ends the text. It draws nothing, but the game's
  // layouts have always been measured with one cell for it.
  enum Kind {
    kEnd, kLineBreak, kTag, kRestoreColor, kSingle, kDouble, kSkipped, kBackslashAtEnd
  } kind = kEnd;
  uint32_t value = 0;    // tag value; the byte (kSingle); the code, lead byte low (kDouble)
  uint8_t next = 0;      // kSingle: the byte after it
};

const char* NextToken(const char* p, TextToken* t) {
  const auto byte = [](const char* q) { return static_cast<uint8_t>(*q); };
  t->value = 0;
  t->next = 0;
  if (*p == '\0') {
    t->kind = TextToken::kEnd;
    return p;
  }
  if (*p == '\n') {
    t->kind = TextToken::kLineBreak;
    return p + 1;
  }
  if (*p == '\r') {
    t->kind = TextToken::kLineBreak;
    return p[1] == '\n' ? p + 2 : p + 1;
  }
  if (*p == '[') {
    ++p;
    if (*p == ']') {
      t->kind = TextToken::kRestoreColor;
      return p + 1;
    }
    uint32_t value = 0;
    while (*p != '\0' && *p != ']') {
      const char c = *p;
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<uint32_t>(c - '0');
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // Letters after 'f' are taken at face value too, as the game's texts expect.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        value = value * 16 + static_cast<uint32_t>(lower - 'a' + 10);
      } else {
        break;
      }
      ++p;
    }
    t->kind = TextToken::kTag;
    t->value = value;
    // The byte that ended the tag is skipped: the ']' or the other character (all of it,
    // so that a double-byte character is never cut in half). Never the terminator.
    return text::CharNext(p);
  }
  if (*p == '\\') {
    ++p;
    // A backslash at the very end escapes nothing: the text ends after it.
    if (*p == '\0') {
      t->kind = TextToken::kBackslashAtEnd;
      return p;
    }
  }
  if (text::IsLeadByte(byte(p))) {
    if (p[1] == '\0') {
      // A lead byte cut off by the end of the text is no character: dropped.
      t->kind = TextToken::kSkipped;
      return p + 1;
    }
    t->kind = TextToken::kDouble;
    t->value = byte(p) | (static_cast<uint32_t>(byte(p + 1)) << 8);
    return p + 2;
  }
  t->kind = TextToken::kSingle;
  t->value = byte(p);
  t->next = byte(p + 1);
  return p + 1;
}

char32_t CodeToUnicode(uint32_t code) {
  const auto lo = static_cast<unsigned char>(code & 0xFF);
  const auto hi = static_cast<unsigned char>((code >> 8) & 0xFF);
  char32_t u = text::IsLeadByte(lo) ? text::CharToUnicode(lo, hi) : text::CharToUnicode(lo);
  return u ? u : kDefaultChar;
}

}  // namespace

// ---- glyph layer start-up ----

bool GDIPLUS::Initialize() {
  CCritSecLock guard(lock);
  if (token != 0) return false;
  // Starting means the font configuration is loaded and at least one face can be found.
  text::FaceFile face;
  if (!text::MatchFace(text::Utf8ToCp932("ＭＳ ゴシック"), false, false, &face) || face.path.empty()) {
    LogPrintf("%s: %s", "GDIPLUS::Initialize", GDIPLUS_GetStatusString(1));
    return false;
  }
  token = 1;
  return true;
}

void GDIPLUS::Shutdown() {
  CCritSecLock guard(lock);
  if (token != 0) token = 0;
}

bool GDIPLUS_Initialize() { return g_Gdiplus.Initialize(); }
void GDIPLUS_Shutdown() { g_Gdiplus.Shutdown(); }

const char* GDIPLUS_GetStatusString(int status) {
  static const char* const kTexts[] = {
      "Ok",                    "Generic Error",       "Invalid Parameter",
      "Out Of Memory",         "Object Busy",         "Insufficient Buffer",
      "Not Implemented",       "Win32 Error",         "Wrong State",
      "Aborted",               "File Not Found",      "Value Overflow",
      "Access Denied",         "Unknown Image Format", "Font Family Not Found",
      "Font Style Not Found",  "Not True Type Font",  "Unsupported Gdiplus Version",
      "Gdiplus Not Initialized", "Property Not Found", "Property Not Supported",
      "Profile Not Found",
  };
  if (status < 0 || status >= static_cast<int>(std::size(kTexts))) return "Unknown Status";
  return kTexts[status];
}

// ---- fonts ----

D3DFont::D3DFont() {
  CCritSecLock guard(g_FontLock);
  g_FontList.push_back(this);
}

D3DFont::~D3DFont() {
  CCritSecLock guard(g_FontLock);
  if (atlasTexture) atlasTexture->Release();
  if (cacheTexture) cacheTexture->Release();
  atlasTexture = cacheTexture = nullptr;
  delete[] glyphRects;
  delete[] cells;
  glyphRects = nullptr;
  cells = nullptr;
  g_FontList.remove(this);
}

uint32_t D3DFont::Release() {
  if (refCount > 0) --refCount;
  if (refCount == 0) {
    delete this;
    return 0;
  }
  return refCount;
}

int D3DFont::EmPixels() const {
  const int64_t h = std::llabs(static_cast<int64_t>(logFont.lfHeight));
  return static_cast<int>(std::min<int64_t>(h, 1 << 20));
}

uint32_t D3DFont::CacheSize() const {
  uint32_t w, h;
  TextureSize(cacheTexture, &w, &h);
  return w;
}

bool D3DFont::GlyphBox(uint8_t byte, RECT* box) const {
  if (!glyphs_) return false;
  const char32_t u = text::CharToUnicode(byte);
  if (auto r = glyphs_->MeasureCharacterRange(u)) {
    *box = {r->x, r->y, r->width, r->height};
    return true;
  }
  // An empty range (a blank): the string's measure from the origin instead.
  const text::RectF m = glyphs_->MeasureString(std::u32string_view(&u, u ? 1 : 0));
  *box = {static_cast<LONG>(m.x), static_cast<LONG>(m.y), static_cast<LONG>(m.width + 0.5f),
          static_cast<LONG>(m.height + 0.5f)};
  return true;
}

HRESULT D3DFont::LayoutAnsiAtlas(int width, int height, text::Canvas* canvas) {
  const int spacing = width / 40 + 2;
  int x = 0, y = 0;
  for (int code = kFirstAnsi; code <= kLastAnsi; ++code) {
    RECT box;  // {X, Y, width, height}
    if (!GlyphBox(static_cast<uint8_t>(code), &box)) return E_FAIL;
    const int bw = box.right, bh = box.bottom;
    lineHeight = std::max<uint32_t>(lineHeight, static_cast<uint32_t>(std::max(bh, 0)));
    int next = x + spacing + bw;
    if (next > width) {
      y += static_cast<int>(lineHeight);
      x = 0;
      next = spacing + bw;
    }
    if (y + static_cast<int>(lineHeight) > height || next > width) return D3DERR_MOREDATA;
    // The glyph is drawn one texel right of the row position, net of the blank that the
    // glyph layer puts before it; a row position that cannot hold that blank moves on.
    const int dx = x + 1 - box.left;
    const int dy = y - box.top;
    if (canvas) {
      const char32_t u = text::CharToUnicode(static_cast<uint8_t>(code));
      if (!glyphs_->DrawString(*canvas, static_cast<float>(std::max(dx, 0)),
                               static_cast<float>(std::max(dy, 0)), std::u32string_view(&u, 1)))
        return E_FAIL;
    }
    if (dx < 0) x -= dx;
    if (dy < 0) y -= dy;
    if (x + bw > width || y + bh > height) return D3DERR_MOREDATA;
    if (canvas) glyphRects[code - kFirstAnsi] = {x, y, x + bw, y + bh};
    x = next;
  }
  return S_OK;
}

HRESULT D3DFont::BuildAtlas(int size) {
  D3DTexture* texture = nullptr;
  HRESULT hr = D3D_CreateTexture(&texture, static_cast<uint32_t>(size), static_cast<uint32_t>(size), 0,
                                 D3DFMT_A4R4G4B4, D3DPOOL_MANAGED);
  if (FAILED(hr) || !texture) return FAILED(hr) ? hr : E_FAIL;
  // The glyphs are laid out for size x size texels; a texture made smaller cannot take them.
  uint32_t made, madeHeight;
  TextureSize(texture, &made, &madeHeight);
  if (made < static_cast<uint32_t>(size) || madeHeight < static_cast<uint32_t>(size)) {
    texture->Release();
    return D3DERR_INVALIDCALL;
  }
  char name[96];
  std::snprintf(name, sizeof(name), "ANSI:%s(%d)", text::FaceName(logFont).c_str(),
                static_cast<int>(logFont.lfHeight));
  texture->SetName(name);

  text::Canvas canvas(size, size);
  hr = LayoutAnsiAtlas(size, size, &canvas);
  if (SUCCEEDED(hr)) {
    D3DLOCKED_RECT locked{};
    hr = texture->pTexture ? texture->pTexture->LockRect(0, &locked, nullptr, 0) : E_FAIL;
    if (SUCCEEDED(hr)) {
      CopyCoverage(canvas, locked);
      texture->pTexture->UnlockRect(0);
    }
  }
  if (FAILED(hr)) {
    texture->Release();
    return hr;
  }
  atlasTexture = texture;
  return S_OK;
}

void D3DFont::MeasureAnsiGlyphs() {
  for (int code = kFirstAnsi; code <= kLastAnsi; ++code) {
    RECT box;
    RECT& r = glyphRects[code - kFirstAnsi];
    if (GlyphBox(static_cast<uint8_t>(code), &box) && box.right >= 0 && box.bottom >= 0)
      r = {0, 0, box.right, box.bottom};
    else
      r = {0, 0, 0, 0};
  }
}

HRESULT D3DFont::BuildCellCache(const LOGFONTA& key, uint32_t cacheSize) {
  const int em = EmPixels();
  const int64_t width = std::llabs(static_cast<int64_t>(key.lfWidth));
  cellWidth = width ? static_cast<int32_t>(std::min<int64_t>(2 * width, 1 << 20)) : em;
  int tallest = 0;
  if (!atlasTexture && glyphRects) {
    for (int i = 0; i < kAnsiCount; ++i)
      tallest = std::max(tallest, static_cast<int>(glyphRects[i].bottom - glyphRects[i].top));
  }
  cellHeight = std::max(em, tallest);
  if (key.lfWeight == FW_BOLD) cellWidth += 1;
  if (key.lfItalic && glyphs_) {
    const char32_t ideographicSpace = U'\u3000';
    cellWidth += static_cast<int32_t>(glyphs_->MeasureString(std::u32string_view(&ideographicSpace, 1)).width / 4.0);
  }

  // A cell larger than the cache asked for: the cache grows to the power of two that holds
  // one cell, within the device's limit, rather than having no cell at all.
  uint32_t side = cacheSize;
  const auto need = static_cast<uint32_t>(std::max(cellWidth, cellHeight));
  if (need > side) {
    uint32_t grown = 1;
    while (grown < need && grown < (1u << 30)) grown <<= 1;
    const uint32_t limit = g_pD3DApp ? std::min(g_pD3DApp->caps.MaxTextureWidth, g_pD3DApp->caps.MaxTextureHeight) : 0;
    if (limit == 0 || grown > limit) {
      LogPrintf("D3DFont::Create: a %dx%d cell does not fit in a texture", static_cast<int>(cellWidth),
                static_cast<int>(cellHeight));
      return D3DERR_INVALIDCALL;
    }
    requestedCacheSize = cacheSize;
    side = grown;
  }

  D3DTexture* texture = nullptr;
  HRESULT hr = D3D_CreateTexture(&texture, side, side, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED);
  if (FAILED(hr) || !texture) return FAILED(hr) ? hr : E_FAIL;
  char name[112];
  std::snprintf(name, sizeof(name), "SJIS:%s( %d, %d )", text::FaceName(key).c_str(),
                static_cast<int>(key.lfWidth), static_cast<int>(key.lfHeight));
  texture->SetName(name);
  cacheTexture = texture;

  // Cells only where the texture really has texels, should it have been made smaller.
  uint32_t madeWidth, madeHeight;
  TextureSize(texture, &madeWidth, &madeHeight);
  const uint32_t count = (std::min(side, madeWidth) / static_cast<uint32_t>(cellWidth)) *
                         (std::min(side, madeHeight) / static_cast<uint32_t>(cellHeight));
  if (count == 0) {
    LogPrintf("D3DFont::Create: the cell texture holds no %dx%d cell", static_cast<int>(cellWidth),
              static_cast<int>(cellHeight));
    return D3DERR_INVALIDCALL;
  }
  cells = new (std::nothrow) GlyphCell[count]();
  if (!cells) return E_OUTOFMEMORY;
  cellCount = count;
  lineHeight = std::max<uint32_t>(lineHeight, static_cast<uint32_t>(cellHeight));
  return S_OK;
}

HRESULT D3DFont::Create(const LOGFONTA* key, uint32_t cacheSize, uint32_t flags) {
  auto finish = [this](HRESULT hr) {
    createResult = hr;
    if (FAILED(hr)) D3D_LogError("D3DFont::Create", hr);
    return hr;
  };
  if (!key) return finish(D3DERR_INVALIDCALL);
  renderingHint = key->lfQuality == NONANTIALIASED_QUALITY ? 1 : 4;
  logFont = *key;
  if (logFont.lfWidth == 0) logFont.lfWidth = logFont.lfHeight / 2;
  // A zero height leaves no glyph and no cell to draw into.
  if (key->lfHeight == 0) {
    LogPrintf("D3DFont::Create: font \"%s\" has height 0", text::Cp932ToUtf8(text::FaceName(*key)).c_str());
    return finish(D3DERR_INVALIDCALL);
  }
  if (cacheSize == 0) return finish(D3DERR_INVALIDCALL);

  std::string why;
  glyphs_ = text::Font::Create(*key, text::Font::SizeRule::kEmPixels, &why);
  if (!glyphs_) {
    LogPrintf("D3DFont::Create: %s", why.c_str());
    return finish(E_FAIL);
  }

  // Measure how large the ASCII atlas must be.
  int size = 128;
  HRESULT hr;
  while ((hr = LayoutAnsiAtlas(size, size, nullptr)) == D3DERR_MOREDATA) {
    if (size >= kAtlasLimit) break;
    size *= 2;
  }
  if (FAILED(hr) && hr != D3DERR_MOREDATA) return finish(hr);
  const bool fits = hr == S_OK;

  glyphRects = new (std::nothrow) RECT[kAnsiCount]();
  if (!glyphRects) return finish(E_OUTOFMEMORY);

  const bool tooLarge = !fits || !g_pD3DApp || static_cast<uint32_t>(size) > g_pD3DApp->caps.MaxTextureWidth ||
                        static_cast<uint32_t>(size) > g_pD3DApp->caps.MaxTextureHeight;
  if (!tooLarge && !(flags & 1)) BuildAtlas(size);  // any failure just means no atlas
  if (!atlasTexture) MeasureAnsiGlyphs();

  hr = S_OK;
  if (logFont.lfCharSet == SHIFTJIS_CHARSET || !atlasTexture) hr = BuildCellCache(*key, cacheSize);
  return finish(hr);
}

void D3DFont_SetDrawHook(D3DFontDrawFn fn) { g_drawHook = fn; }

bool ClipGlyphRect(RECT* src, RECT* dest, const RECT* clip) {
  if (!clip) return true;
  if (dest->left >= clip->right || dest->top >= clip->bottom || dest->right <= clip->left ||
      dest->bottom <= clip->top)
    return false;
  if (dest->left < clip->left) {
    src->left += clip->left - dest->left;
    dest->left = clip->left;
  }
  if (dest->top < clip->top) {
    src->top += clip->top - dest->top;
    dest->top = clip->top;
  }
  if (dest->right > clip->right) {
    src->right -= dest->right - clip->right;
    dest->right = clip->right;
  }
  if (dest->bottom > clip->bottom) {
    src->bottom -= dest->bottom - clip->bottom;
    dest->bottom = clip->bottom;
  }
  return true;
}

int D3DFont::PickCell() const {
  // The cell a fill takes: the first whose age runs out with this fill (age 0 or 1 before
  // the ages are lowered), else the one filled longest ago (smallest age, first of equals).
  uint32_t index = 0;
  for (uint32_t i = 0; i < cellCount; ++i) {
    if (cells[i].age <= 1) return static_cast<int>(i);
    if (cells[i].age < cells[index].age) index = i;
  }
  return static_cast<int>(index);
}

int D3DFont::FindCell(uint32_t code) const {
  if (!cells) return -1;
  for (uint32_t i = 0; i < cellCount; ++i) {
    const GlyphCell& c = cells[i];
    if (c.code == code && c.rect.right > c.rect.left) return static_cast<int>(i);
  }
  return -1;
}

int D3DFont::CacheGlyph(uint32_t code) {
  if (!cacheTexture || !cacheTexture->pTexture || !cells || cellCount == 0 || !glyphs_ || cellWidth <= 0 ||
      cellHeight <= 0)
    return -1;
  const int index = PickCell();
  uint32_t texWidth, texHeight;
  TextureSize(cacheTexture, &texWidth, &texHeight);
  const uint32_t columns = texWidth / static_cast<uint32_t>(cellWidth);
  if (columns == 0) return -1;
  const auto at = static_cast<uint32_t>(index);
  const LONG x = static_cast<LONG>((at % columns) * static_cast<uint32_t>(cellWidth));
  const LONG y = static_cast<LONG>((at / columns) * static_cast<uint32_t>(cellHeight));
  if (static_cast<uint32_t>(y + cellHeight) > texHeight) return -1;

  // The glyph's pen at the cell's left edge: the layer's own blank before it is taken back.
  const char32_t u = CodeToUnicode(code);
  text::Canvas canvas(cellWidth, cellHeight);
  if (!glyphs_->DrawString(canvas, -glyphs_->padding(), 0.0f, std::u32string_view(&u, 1))) {
    if (!fillFailureLogged_) LogPrintf("D3DFont::CacheGlyph: U+%04X cannot be rendered", static_cast<unsigned>(u));
    fillFailureLogged_ = true;
    return -1;
  }

  const RECT rect = {x, y, x + cellWidth, y + cellHeight};
  D3DLOCKED_RECT locked{};
  const HRESULT hr = cacheTexture->pTexture->LockRect(0, &locked, &rect, 0);
  if (FAILED(hr)) {
    // Once per font: a text drawn every frame would repeat it every frame.
    if (!fillFailureLogged_) D3D_LogError("D3DFont::CacheGlyph", hr);
    fillFailureLogged_ = true;
    return -1;
  }
  CopyCoverage(canvas, locked);
  cacheTexture->pTexture->UnlockRect(0);

  // Only a fill that succeeded counts: a failed one leaves every cell as it was.
  for (uint32_t i = 0; i < cellCount; ++i)
    if (cells[i].age > 0) --cells[i].age;
  GlyphCell& cell = cells[index];
  cell.rect = rect;
  cell.age = kFreshAge;
  cell.code = code;
  return index;
}

HRESULT D3DFont::DrawCachedGlyph(int x, int y, uint32_t code, D3DCOLOR tint, const RECT* clip) {
  // A font without a cell cache (its creation failed) draws nothing for these characters.
  if (!cacheTexture || !cells) return S_OK;
  int index = FindCell(code);
  if (index < 0) index = CacheGlyph(code);
  if (index < 0) return S_OK;  // could not be rendered: nothing rather than another glyph
  RECT src = cells[index].rect;
  RECT dest = {x, y, x + (src.right - src.left), y + (src.bottom - src.top)};
  if (!ClipGlyphRect(&src, &dest, clip)) return S_OK;
  return DrawGlyphRect(cacheTexture, &dest, &src, tint);
}

HRESULT D3DFont::DrawAnsiGlyph(int x, int y, uint8_t byte, D3DCOLOR tint, const RECT* clip) {
  if (!atlasTexture) return kNoAtlas;
  if (byte < kFirstAnsi || byte > kLastAnsi || !glyphRects) return S_OK;
  RECT src = glyphRects[byte - kFirstAnsi];
  RECT dest = {x, y, x + (src.right - src.left), y + (src.bottom - src.top)};
  if (!ClipGlyphRect(&src, &dest, clip)) return S_OK;
  return DrawGlyphRect(atlasTexture, &dest, &src, tint);
}

int D3DFont::CharAdvance(uint8_t byte, bool doubleByte) const {
  if (doubleByte) return cellWidth;
  if (logFont.lfCharSet == SHIFTJIS_CHARSET) return (cellWidth + 1) / 2;
  if (byte >= kFirstAnsi && byte <= kLastAnsi && glyphRects) {
    const RECT& r = glyphRects[byte - kFirstAnsi];
    return r.right - r.left;
  }
  return 0;
}

namespace {

int SpaceHeight(const D3DFont& font) {
  return font.glyphRects ? font.glyphRects[0].bottom - font.glyphRects[0].top : 0;
}

// The cell-cache key of a character that is drawn from the cells, or 0 for one that is
// not: double-byte characters of a Shift-JIS font; single bytes the atlas does not hold
// (all of them without an atlas), keyed by themselves and the byte after them as the cache
// has always keyed them. Control bytes draw nothing, and a font of another character set
// draws no byte outside printable ASCII.
uint32_t CellKey(const D3DFont& font, const TextToken& t) {
  const bool sjis = font.logFont.lfCharSet == SHIFTJIS_CHARSET;
  if (t.kind == TextToken::kDouble) return sjis ? t.value : 0;
  if (t.kind != TextToken::kSingle) return 0;
  const auto b = static_cast<uint8_t>(t.value);
  if (b < kFirstAnsi || b == 0x7F) return 0;
  if (b <= kLastAnsi && font.atlasTexture) return 0;
  if (b > kLastAnsi && !sjis) return 0;
  return t.value | (static_cast<uint32_t>(t.next) << 8);
}

// Whether a character of text starting before `end` is drawn from the cell keyed `code`.
bool KeyBefore(const D3DFont& font, const char* text, const char* end, uint32_t code) {
  TextToken t;
  for (const char* p = text; p < end;) {
    p = NextToken(p, &t);
    if (t.kind == TextToken::kEnd) break;
    if (CellKey(font, t) == code) return true;
  }
  return false;
}

}  // namespace

void D3DFont::PrefillCells(const char* textPtr) {
  // Renders the text's missing characters before any is drawn, so the cache texture is
  // uploaded once for the text rather than once for every new character. The fills come in
  // the order drawing would make them, so the cells end up as drawing alone would leave
  // them; the walk stops before a fill would take the cell of a character met earlier in
  // this text (drawing alone would have drawn that one before losing it) or when a fill
  // fails, and drawing does the rest one character at a time. The text before is looked at
  // again only when a fill would take a cell in use, so a text already in the cells costs
  // one walk and no allocation.
  if (!cacheTexture || !cells || cellCount == 0) return;
  TextToken t;
  const char* at = textPtr;
  for (const char* next = NextToken(at, &t); t.kind != TextToken::kEnd; at = next, next = NextToken(at, &t)) {
    const uint32_t key = CellKey(*this, t);
    if (!key || FindCell(key) >= 0) continue;
    const GlyphCell& victim = cells[PickCell()];
    if (victim.rect.right > victim.rect.left && KeyBefore(*this, textPtr, at, victim.code)) return;
    if (CacheGlyph(key) < 0) return;
  }
}

HRESULT D3DFont::Draw(int x, int y, const char* textPtr, const RECT* clip, bool colorTags) {
  if (!textPtr) return S_OK;
  RECT targetClip;
  if (!clip) {
    HRESULT hr = D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    if (g_pD3DApp && g_pD3DApp->pDevice) {
      IDirect3DSurface9* target = nullptr;
      hr = g_pD3DApp->pDevice->GetRenderTarget(0, &target);
      if (SUCCEEDED(hr) && target) {
        hr = target->GetDesc(&desc);
        target->Release();
      } else if (SUCCEEDED(hr)) {
        hr = D3DERR_NOTFOUND;
      }
    }
    if (FAILED(hr)) return D3D_LogError("D3DFont::Draw", hr);
    if (x > static_cast<int>(desc.Width) || y > static_cast<int>(desc.Height)) return S_OK;
    targetClip = {0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    clip = &targetClip;
  }

  int penX = x, penY = y;
  D3DCOLOR current = color;
  HRESULT hr = S_OK;
  PrefillCells(textPtr);
  TextToken t;
  const char* p = textPtr;
  while (SUCCEEDED(hr)) {
    p = NextToken(p, &t);
    if (t.kind == TextToken::kEnd) break;
    switch (t.kind) {
      case TextToken::kLineBreak:
        penX = x;
        penY += SpaceHeight(*this);
        break;
      case TextToken::kRestoreColor:
        current = color;
        break;
      case TextToken::kTag:
        if (colorTags && t.value != 0)
          current = t.value >= 0xFF000000u ? t.value : (color & 0xFF000000u) | (t.value & 0x00FFFFFFu);
        else
          current = color;
        break;
      case TextToken::kSingle: {
        const auto b = static_cast<uint8_t>(t.value);
        if (const uint32_t key = CellKey(*this, t)) {
          hr = DrawCachedGlyph(penX, penY, key, current, clip);
        } else if (b >= kFirstAnsi && b <= kLastAnsi && atlasTexture) {
          hr = DrawAnsiGlyph(penX, penY, b, current, clip);
        }
        penX += CharAdvance(b, false);
        break;
      }
      case TextToken::kDouble:
        if (const uint32_t key = CellKey(*this, t)) hr = DrawCachedGlyph(penX, penY, key, current, clip);
        penX += CharAdvance(0, true);
        break;
      default:
        break;
    }
  }
  if (FAILED(hr)) D3D_LogError("D3DFont::Draw", hr);
  return hr;
}

SIZE D3DFont::GetTextExtent(const char* textPtr) {
  SIZE size{0, 0};
  if (!textPtr) return size;
  int line = 0;
  bool any = false;
  auto endLine = [&] {
    size.cx = std::max(size.cx, line);
    if (any) size.cy += SpaceHeight(*this);
    line = 0;
    any = false;
  };
  TextToken t;
  const char* p = textPtr;
  for (;;) {
    p = NextToken(p, &t);
    if (t.kind == TextToken::kEnd) break;
    if (t.kind == TextToken::kLineBreak) {
      endLine();
    } else if (t.kind == TextToken::kSingle || t.kind == TextToken::kDouble) {
      line += CharAdvance(static_cast<uint8_t>(t.value), t.kind == TextToken::kDouble);
      any = true;
    } else if (t.kind == TextToken::kBackslashAtEnd) {
      line += cellWidth;
      any = true;
    }
  }
  endLine();
  return size;
}

HRESULT D3D_CreateFont(D3DFont** out, const LOGFONTA* key, uint32_t cacheSize, uint32_t flags) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!key) return D3DERR_INVALIDCALL;
  CCritSecLock guard(g_FontLock);
  for (D3DFont* font : g_FontList) {
    if (FAILED(font->createResult) || !text::SameKey(font->logFont, *key)) continue;
    if (font->cacheTexture && font->CacheSize() != cacheSize && font->requestedCacheSize != cacheSize) continue;
    ++font->refCount;
    *out = font;
    return S_OK;
  }
  auto* font = new (std::nothrow) D3DFont();
  if (!font) return E_OUTOFMEMORY;
  *out = font;
  return font->Create(key, cacheSize, flags);
}

void D3D_ReleaseAllFonts() {
  CCritSecLock guard(g_FontLock);
  while (!g_FontList.empty()) g_FontList.front()->Release();
}
