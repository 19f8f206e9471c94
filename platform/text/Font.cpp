#include "platform/text/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/text/Cp932.h"
#include "platform/text/FontMatch.h"

namespace text {
namespace {

// One FreeType library for the process. Creating and destroying faces goes through its
// lock; each face is then used by its own font only.
struct Library {
  FT_Library lib = nullptr;
  std::mutex mutex;
  Library() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
};

// Never destroyed: fonts held in function statics may be destroyed at exit after any
// other static would be.
Library& TheLibrary() {
  static Library* library = new Library();
  return *library;
}

// Slant of a synthetic italic, as FreeType's own oblique transform uses (about 12 degrees).
constexpr FT_Fixed kObliqueShear = 0x0366A;

// What CP932 text turns an unmappable byte into on the way to Unicode ("・").
constexpr char32_t kDefaultChar = U'\u30FB';

bool IsBlank(char32_t c) { return c == U' ' || (c >= 0x09 && c <= 0x0D); }

// Whole pixels that hold a span starting at a and ending at b (outward), ignoring float
// noise below a thousandth of a pixel.
int FloorPx(float v) { return static_cast<int>(std::floor(v + 1e-3f)); }
int CeilPx(float v) { return static_cast<int>(std::ceil(v - 1e-3f)); }

}  // namespace

struct Font::FaceHolder {
  FT_Face face = nullptr;
  ~FaceHolder() {
    if (face) {
      Library& l = TheLibrary();
      std::lock_guard<std::mutex> lock(l.mutex);
      FT_Done_Face(face);
    }
  }
};

std::unique_ptr<Font> Font::Create(const LOGFONTA& key, SizeRule rule, std::string* error) {
  auto fail = [error](const std::string& why) -> std::unique_ptr<Font> {
    if (error) *error = why;
    return nullptr;
  };
  if (rule == SizeRule::kEmPixels && key.lfHeight == 0) return fail("font height 0");

  std::unique_ptr<Font> font(new Font());
  font->bold_ = key.lfWeight > 500;
  font->italic_ = key.lfItalic != 0;
  font->underline_ = key.lfUnderline != 0;
  font->strikeOut_ = key.lfStrikeOut != 0;
  font->antialiased_ = key.lfQuality != NONANTIALIASED_QUALITY;

  FaceFile file;
  if (!MatchFace(FaceName(key), font->bold_, font->italic_, &file) || file.path.empty())
    return fail("no font for face \"" + Cp932ToUtf8(FaceName(key)) + "\"");
  font->path_ = file.path;

  Library& lib = TheLibrary();
  if (!lib.lib) return fail("FreeType could not be started");
  font->face_ = std::make_unique<FaceHolder>();
  {
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (FT_New_Face(lib.lib, file.path.c_str(), file.index, &font->face_->face) != 0) {
      font->face_->face = nullptr;
      return fail("FreeType cannot open " + file.path);
    }
  }
  FT_Face face = font->face_->face;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return fail(file.path + " is not scalable");

  // The face itself says whether it is bold or italic; fontconfig may only have promised
  // to fake it.
  font->syntheticBold_ = font->bold_ && !(face->style_flags & FT_STYLE_FLAG_BOLD);
  font->syntheticItalic_ = font->italic_ && !(face->style_flags & FT_STYLE_FLAG_ITALIC);

  const float upm = static_cast<float>(face->units_per_EM);
  float winAscent = static_cast<float>(face->ascender);
  float winDescent = static_cast<float>(-face->descender);
  float avgWidth = 0;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      winAscent = os2->usWinAscent;
      winDescent = os2->usWinDescent;
    }
    avgWidth = os2->xAvgCharWidth;
  }
  if (winAscent + winDescent <= 0) {
    winAscent = upm * 0.88f;
    winDescent = upm * 0.12f;
  }
  const float cellUnits = winAscent + winDescent;
  // GDI sizes the game's faces by a cell that is one em high. The family drawn in their
  // place keeps its own split of the cell into ascent and descent, but not its taller cell:
  // otherwise a positive height would give a smaller em than the Direct3D fonts draw with,
  // and texts measured here would come out narrower than they are drawn.
  const bool cellIsEm = rule == SizeRule::kGdi && IsGameFace(FaceName(key));
  // Design units that ascent and descent are divided by to give pixels per em.
  const float metricUnits = cellIsEm ? cellUnits : upm;

  float em = 0;
  if (rule == SizeRule::kEmPixels) {
    em = static_cast<float>(std::abs(static_cast<int64_t>(key.lfHeight)));
  } else if (key.lfHeight < 0) {
    em = static_cast<float>(-static_cast<int64_t>(key.lfHeight));
  } else {
    float cell = key.lfHeight > 0 ? static_cast<float>(key.lfHeight) : 16.0f;
    em = cellIsEm ? cell : cell * upm / cellUnits;
  }
  // Far beyond any screen; keeps FreeType's 26.6 arithmetic in range.
  if (em > 4096.0f) return fail("font height too large");
  if (em < 1.0f) em = 1.0f;
  font->em_ = em;
  if (rule == SizeRule::kGdi && key.lfWidth != 0 && avgWidth > 0) {
    float avgPx = avgWidth * em / upm;
    float wanted = static_cast<float>(std::abs(static_cast<int64_t>(key.lfWidth)));
    font->xScale_ = std::clamp(wanted / avgPx, 0.05f, 20.0f);
  }
  if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(std::lround(em * font->xScale_ * 64.0f)),
                       static_cast<FT_F26Dot6>(std::lround(em * 64.0f)), 72, 72) != 0)
    return fail("FreeType cannot size " + file.path);

  font->ascent_ = winAscent * em / metricUnits;
  font->descent_ = winDescent * em / metricUnits;
  if (font->syntheticBold_)
    font->emboldenStrength_ = std::max<long>(64, std::lround(em / 24.0f * 64.0f));
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  float ulPos = face->underline_position, ulThick = face->underline_thickness;
  if (post) {
    ulPos = post->underlinePosition;
    ulThick = post->underlineThickness;
  }
  font->underlinePos_ = -ulPos * em / upm;
  font->underlineThickness_ = std::max(1.0f, ulThick * em / upm);
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    font->strikePos_ = os2->yStrikeoutPosition * em / upm;
    font->strikeThickness_ = std::max(1.0f, os2->yStrikeoutSize * em / upm);
  } else {
    font->strikePos_ = font->ascent_ * 0.3f;
    font->strikeThickness_ = font->underlineThickness_;
  }
  return font;
}

Font::~Font() = default;

unsigned Font::GlyphIndex(char32_t c) const {
  return c == 0 ? 0u : FT_Get_Char_Index(face_->face, c);
}

bool Font::HasGlyph(char32_t c) const { return GlyphIndex(c) != 0; }

float Font::Advance(char32_t c) const {
  FT_Fixed adv = 0;
  if (FT_Get_Advance(face_->face, GlyphIndex(c), FT_LOAD_NO_SCALE, &adv) != 0) return 0;
  float px = static_cast<float>(adv) * em_ * xScale_ / static_cast<float>(face_->face->units_per_EM);
  return antialiased_ ? px : std::round(px);
}

std::optional<BoxI> Font::MeasureCharacterRange(char32_t c) const {
  if (c == 0 || IsBlank(c)) return std::nullopt;
  float left = padding();
  float right = left + Advance(c);
  BoxI box;
  box.x = FloorPx(left);
  box.y = 0;
  box.width = std::max(0, CeilPx(right) - box.x);
  box.height = static_cast<int>(std::lround(cellHeight()));  // as the string measure rounds it
  if (box.width == 0) return std::nullopt;
  return box;
}

RectF Font::MeasureString(std::u32string_view s) const {
  RectF r;
  if (s.empty()) return r;
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  float w = 0;
  for (size_t i = 0; i < n; ++i) w += Advance(s[i]);
  r.width = w + 2.0f * padding();
  r.height = cellHeight();
  return r;
}

bool Font::DrawGlyph(Canvas& canvas, float penX, float baselineY, char32_t c) const {
  FT_Face face = face_->face;
  FT_Int32 flags = antialiased_ ? (FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) : FT_LOAD_TARGET_MONO;
  if (FT_Load_Glyph(face, GlyphIndex(c), flags) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  int originX, originY;
  if (antialiased_) {
    originX = static_cast<int>(std::floor(penX));
    originY = static_cast<int>(std::floor(baselineY));
  } else {
    originX = static_cast<int>(std::lround(penX));
    originY = static_cast<int>(std::lround(baselineY));
  }
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline* outline = &slot->outline;
    if (emboldenStrength_ > 0) FT_Outline_EmboldenXY(outline, emboldenStrength_, 0);
    if (syntheticItalic_) {
      FT_Matrix shear = {0x10000, kObliqueShear, 0, 0x10000};
      FT_Outline_Transform(outline, &shear);
    }
    if (antialiased_) {
      FT_Pos dx = std::lround((penX - static_cast<float>(originX)) * 64.0f);
      FT_Pos dy = -std::lround((baselineY - static_cast<float>(originY)) * 64.0f);
      if (dx || dy) FT_Outline_Translate(outline, dx, dy);
    }
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(slot, antialiased_ ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return false;
  const FT_Bitmap& bm = slot->bitmap;
  const int x0 = originX + slot->bitmap_left;
  const int y0 = originY - slot->bitmap_top;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
    const int y = y0 + static_cast<int>(row);
    if (y < 0 || y >= canvas.height) continue;
    for (unsigned col = 0; col < bm.width; ++col) {
      uint8_t cov;
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        cov = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
      } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        cov = bm.num_grays == 256 ? src[col]
                                  : static_cast<uint8_t>(src[col] * 255 / std::max(1, bm.num_grays - 1));
      } else {
        return false;
      }
      canvas.Blend(x0 + static_cast<int>(col), y, cov);
    }
  }
  return true;
}

bool Font::DrawString(Canvas& canvas, float x, float y, std::u32string_view s) const {
  float pen = x + padding();
  const float baseline = y + ascent_;
  bool ok = true;
  for (char32_t c : s) {
    if (!IsBlank(c) && !DrawGlyph(canvas, pen, baseline, c)) ok = false;
    pen += Advance(c);
  }
  auto fillBand = [&](float top, float thickness) {
    int y0 = static_cast<int>(std::lround(top));
    int h = std::max(1, static_cast<int>(std::lround(thickness)));
    int xa = static_cast<int>(std::lround(x + padding()));
    int xb = static_cast<int>(std::lround(pen));
    for (int yy = y0; yy < y0 + h; ++yy)
      for (int xx = xa; xx < xb; ++xx) canvas.Blend(xx, yy, 255);
  };
  if (underline_) fillBand(baseline + underlinePos_, underlineThickness_);
  if (strikeOut_) fillBand(baseline - strikePos_, strikeThickness_);
  return ok;
}

int Font::CellHeightGdi() const {
  return static_cast<int>(std::lround(ascent_)) + static_cast<int>(std::lround(descent_));
}

Extent Font::TextExtent(std::string_view cp932) const {
  Extent e;
  e.cy = CellHeightGdi();
  const float scale = em_ * xScale_ / static_cast<float>(face_->face->units_per_EM);
  for (size_t i = 0; i < cp932.size();) {
    size_t n = 0;
    char32_t c = DecodeChar(cp932, i, &n);
    // A byte without a mapping becomes the code page's default character.
    if (c == 0) c = kDefaultChar;
    FT_Fixed adv = 0;
    FT_Get_Advance(face_->face, GlyphIndex(c), FT_LOAD_NO_SCALE, &adv);
    e.cx += static_cast<int>(std::lround(static_cast<float>(adv) * scale));
    if (syntheticBold_) e.cx += 1;
    i += n;
  }
  return e;
}

bool GetTextExtent(const LOGFONTA& key, std::string_view cp932, Extent* out) {
  // Opening a face costs a few hundred microseconds; the few keys that measure text (the
  // frame and balloon fonts) keep theirs open. Most recently used first.
  struct Entry {
    LOGFONTA key;
    std::unique_ptr<Font> font;
  };
  static std::mutex mutex;
  static std::vector<Entry> recent;
  constexpr size_t kKept = 8;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = std::find_if(recent.begin(), recent.end(), [&](const Entry& e) { return SameKey(e.key, key); });
  if (it == recent.end()) {
    std::unique_ptr<Font> font = Font::Create(key, Font::SizeRule::kGdi);
    if (!font) return false;
    if (recent.size() >= kKept) recent.pop_back();
    recent.insert(recent.begin(), Entry{key, std::move(font)});
  } else if (it != recent.begin()) {
    std::rotate(recent.begin(), it, it + 1);
  }
  *out = recent.front().font->TextExtent(cp932);
  return true;
}

bool GetTextExtentPoint32A(const LOGFONTA& key, const char* text, int count, SIZE* out) {
  Extent e;
  std::string_view s;
  if (text && count > 0) s = std::string_view(text, static_cast<size_t>(count));
  if (!GetTextExtent(key, s, &e)) return false;
  out->cx = e.cx;
  out->cy = e.cy;
  return true;
}

}  // namespace text
