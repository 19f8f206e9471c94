// Glyph drawing and text measuring on FreeType, standing in for the GDI+ text calls
// (MeasureCharacterRanges, MeasureString, DrawString with a pixel em size) and for the GDI
// ones (a font from a LOGFONTA, GetTextExtentPoint32A).
//
// A Font is used by one thread at a time; different fonts may be used on different threads.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/LogFont.h"

namespace text {

// An 8-bit coverage image (0 = empty, 255 = fully covered), rows top to bottom.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Canvas() = default;
  Canvas(int w, int h) : width(w > 0 ? w : 0), height(h > 0 ? h : 0),
                         pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  void Clear() { std::fill(pixels.begin(), pixels.end(), uint8_t{0}); }
  // Coverage of overlapping glyphs combines as alpha does: 1 - (1 - a)(1 - b).
  void Blend(int x, int y, uint8_t coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height || coverage == 0) return;
    uint8_t& p = pixels[static_cast<size_t>(y) * width + x];
    p = static_cast<uint8_t>(p + ((255 - p) * coverage + 127) / 255);
  }
};

struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
};
struct BoxI {
  int x = 0, y = 0, width = 0, height = 0;
};
struct Extent {
  int cx = 0;
  int cy = 0;
};

class Font {
 public:
  // How lfHeight becomes the em size in pixels.
  enum class SizeRule {
    // GDI+ with unit pixel: |lfHeight| is the em size (a negative height is read as the
    // character height it means in GDI). lfWidth plays no part.
    kEmPixels,
    // GDI: a negative height is the em size, a positive one the cell height (ascent plus
    // descent); 0 asks for the default (a 16-pixel cell). The game's own faces keep their
    // one-em cell in the family drawn for them. A nonzero lfWidth stretches the glyphs
    // horizontally so that the average character width becomes lfWidth.
    kGdi,
  };

  // Null when the height is 0 under kEmPixels, when no font file can be found or when
  // FreeType cannot open it; *error (optional) says why.
  static std::unique_ptr<Font> Create(const LOGFONTA& key, SizeRule rule,
                                      std::string* error = nullptr);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& path() const { return path_; }
  bool antialiased() const { return antialiased_; }
  bool bold() const { return bold_; }
  bool syntheticBold() const { return syntheticBold_; }
  bool italic() const { return italic_; }
  float emSize() const { return em_; }
  // Cell ascent and descent in pixels (from the face's Windows metrics, as GDI reads them).
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  float cellHeight() const { return ascent_ + descent_; }
  // The blank GDI+ leaves on each side of a measured or drawn string: 1/6 em.
  float padding() const { return em_ / 6.0f; }

  bool HasGlyph(char32_t c) const;
  // Advance of one character as GDI+ lays it out: the unscaled design advance at the em
  // size, rounded to whole pixels when drawing without antialiasing (grid fitting).
  float Advance(char32_t c) const;

  // --- GDI+-shaped ---
  // MeasureCharacterRanges of a one-character string laid out at (0, 0): the character's
  // box {padding, 0, advance, cell height} in whole pixels (outward), or nothing when the
  // range is empty (a blank, or a code point of 0).
  std::optional<BoxI> MeasureCharacterRange(char32_t c) const;
  // MeasureString from the origin: the text's advances plus the padding on both sides, a
  // line's cell height high; trailing blanks are not measured.
  RectF MeasureString(std::u32string_view s) const;
  // DrawString at a point: the layout box's top-left corner at (x, y), the first pen
  // position padding() further right, the baseline ascent() lower. Draws into canvas;
  // false when a glyph could not be rendered.
  bool DrawString(Canvas& canvas, float x, float y, std::u32string_view s) const;

  // Draws one glyph with its pen position at (penX, baselineY). False when the glyph
  // cannot be loaded or rendered.
  bool DrawGlyph(Canvas& canvas, float penX, float baselineY, char32_t c) const;

  // --- GDI-shaped ---
  // GetTextExtentPoint32A on a memory DC with this font selected: the sum of the integer
  // advances of the CP932 text (a synthetic bold adds one pixel per character, as GDI
  // does) and the cell height; a lead byte at the very end counts as one character.
  Extent TextExtent(std::string_view cp932) const;
  int CellHeightGdi() const;

 private:
  Font() = default;
  unsigned GlyphIndex(char32_t c) const;

  struct FaceHolder;
  std::unique_ptr<FaceHolder> face_;
  std::string path_;
  float em_ = 0;
  float ascent_ = 0;
  float descent_ = 0;
  float xScale_ = 1.0f;  // horizontal stretch (GDI lfWidth)
  bool antialiased_ = true;
  bool bold_ = false;
  bool syntheticBold_ = false;
  bool italic_ = false;
  bool syntheticItalic_ = false;
  bool underline_ = false;
  bool strikeOut_ = false;
  long emboldenStrength_ = 0;  // 26.6 pixels
  float underlinePos_ = 0, underlineThickness_ = 1;
  float strikePos_ = 0, strikeThickness_ = 1;
};

// GetTextExtentPoint32A of CP932 text in a font made from key (GDI sizes). False when
// no font can be made from the key.
bool GetTextExtent(const LOGFONTA& key, std::string_view cp932, Extent* out);
// The same with GDI's arguments: the first `count` bytes of text (a negative count or a
// null text measure nothing). The font stands in for the device context the text would be
// measured on.
bool GetTextExtentPoint32A(const LOGFONTA& key, const char* text, int count, SIZE* out);

}  // namespace text
