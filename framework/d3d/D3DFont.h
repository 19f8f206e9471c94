// Text on the device. A font renders its glyphs once into textures and then draws text as
// tinted rectangles copied out of them: printable ASCII goes into one atlas made with the
// font, double-byte characters are rendered on first use into the cells of a second
// texture, the cell cache, which recycles the cell filled longest ago. Fonts are shared
// through a registry keyed by the 60-byte LOGFONTA and counted by reference.
//
// Text is CP932 and may carry colour tags: [RRGGBB] and [AARRGGBB] in hexadecimal, and []
// for the font's own colour; a backslash takes the next character literally; CR, LF and
// CR LF break the line.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "framework/base/CritSec.h"
#include "platform/gfx/D3D9Types.h"
#include "platform/text/LogFont.h"

class D3DTexture;
namespace text {
class Font;
struct Canvas;
}

// The glyph layer's start-up: glyph rendering is started once before the first font is
// made and shut down after the last one is gone.
class GDIPLUS {
 public:
  GDIPLUS() = default;
  ~GDIPLUS() { Shutdown(); }
  // True when this call started it; false when it was already started (nothing logged) or
  // when it cannot start (logged).
  bool Initialize();
  void Shutdown();

  uintptr_t token = 0;  // 0 while not started
  CCritSec lock;        // guards token
};
extern GDIPLUS g_Gdiplus;
bool GDIPLUS_Initialize();
void GDIPLUS_Shutdown();
// Text of a glyph-layer status code ("Ok", "Generic Error", ...; "Unknown Status" else).
const char* GDIPLUS_GetStatusString(int status);

// One cell of the double-byte cache.
struct GlyphCell {
  uint32_t age;   // 0 = free; a newly filled cell gets 32766, every later fill lowers it by 1
  uint32_t code;  // 16-bit key of the character held (lead byte low), zero-extended
  RECT rect;      // the cell's texels in the cache texture
};
static_assert(sizeof(GlyphCell) == 24);

class D3DFont {
 public:
  D3DFont();
  ~D3DFont();
  D3DFont(const D3DFont&) = delete;
  D3DFont& operator=(const D3DFont&) = delete;

  // Lowers the count; destroys the font at 0. Returns what is left.
  uint32_t Release();
  // Builds the textures and tables; called by D3D_CreateFont only.
  HRESULT Create(const LOGFONTA* key, uint32_t cacheSize, uint32_t flags);
  // Draws text with its top-left at (x, y), clipped to clip or, for null, to render
  // target 0. Sets no render state: the caller sets blending and point sampling.
  HRESULT Draw(int x, int y, const char* text, const RECT* clip, bool colorTags);
  // Width of the widest line and the height of the lines that hold characters.
  SIZE GetTextExtent(const char* text);

  // Steps of the above, public for the layout code that shares them.
  // Places printable ASCII in a width x height atlas, drawing it into canvas when one is
  // given (then filling glyphRects); D3DERR_MOREDATA when it does not fit.
  HRESULT LayoutAnsiAtlas(int width, int height, text::Canvas* canvas);
  // Renders code into the cell filled longest ago (or one whose age ran out) and returns
  // its index; -1 when it could not be rendered, and then no cell changes, so a stale glyph
  // is never drawn for the new code.
  int CacheGlyph(uint32_t code);
  // The cell CacheGlyph would take next; the cell holding code, or -1.
  int PickCell() const;
  int FindCell(uint32_t code) const;
  // Fills the cells for the characters of a text that are missing, ahead of drawing it.
  void PrefillCells(const char* text);
  HRESULT DrawCachedGlyph(int x, int y, uint32_t code, D3DCOLOR color, const RECT* clip);
  HRESULT DrawAnsiGlyph(int x, int y, uint8_t byte, D3DCOLOR color, const RECT* clip);
  // Pen advance of the character whose first byte is `byte` (double: a double-byte one).
  int CharAdvance(uint8_t byte, bool doubleByte) const;
  // Side of the cache texture (0 without one).
  uint32_t CacheSize() const;

  uint32_t refCount = 1;
  D3DTexture* atlasTexture = nullptr;
  D3DTexture* cacheTexture = nullptr;
  LOGFONTA logFont{};
  D3DCOLOR color = 0xFFFFFFFF;
  uint32_t lineHeight = 0;
  int32_t renderingHint = 4;  // 1: one bit per pixel, grid fitted; 4: antialiased
  RECT* glyphRects = nullptr;  // [95], codes 0x20..0x7E
  int32_t cellWidth = 0;
  int32_t cellHeight = 0;
  uint32_t cellCount = 0;
  GlyphCell* cells = nullptr;

  // Result of Create: a font whose creation failed is never handed out again by the
  // registry, though the caller that made it holds it until it releases it.
  HRESULT createResult = E_FAIL;
  // The cache side asked for, when the cells did not fit in it and the cache was made
  // larger; 0 otherwise. Such a font is shared with requests for the size asked for.
  uint32_t requestedCacheSize = 0;

 private:
  HRESULT BuildAtlas(int size);
  void MeasureAnsiGlyphs();
  HRESULT BuildCellCache(const LOGFONTA& key, uint32_t cacheSize);
  bool GlyphBox(uint8_t byte, RECT* box) const;
  int EmPixels() const;

  std::unique_ptr<text::Font> glyphs_;
  bool fillFailureLogged_ = false;
};

// Moves every side of dest that lies beyond clip onto it, and the same side of src by the
// same amount. False when nothing of dest is inside clip.
bool ClipGlyphRect(RECT* src, RECT* dest, const RECT* clip);

// Where glyph rectangles go: the texture's DrawRect unless a test records them instead.
using D3DFontDrawFn = HRESULT (*)(D3DTexture* texture, const RECT* dest, const RECT* src, D3DCOLOR color);
// null restores the texture's own drawing.
void D3DFont_SetDrawHook(D3DFontDrawFn fn);

extern std::list<D3DFont*> g_FontList;
extern CCritSec g_FontLock;

// Shared font for key with a cell cache of cacheSize texels a side. flags bit 0: build no
// ASCII atlas. *out receives the font (one reference) even when its creation fails, with
// the failure; null only with E_OUTOFMEMORY or bad arguments.
HRESULT D3D_CreateFont(D3DFont** out, const LOGFONTA* key, uint32_t cacheSize, uint32_t flags);
// Destroys every font, whatever its count.
void D3D_ReleaseAllFonts();
