// Fonts on the recording device: textures are CPU images, and glyph rectangles are
// recorded as they are handed to the texture. D3DFontGlTest.cpp reads real pixels back.
#include "framework/d3d/D3DFont.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/d3d/D3DFixture.h"
#include "platform/text/Cp932.h"
#include "platform/text/Font.h"

namespace {

using namespace std::string_literals;

const std::string kGothic = text::Utf8ToCp932("ＭＳ ゴシック");
const std::string kPMincho = text::Utf8ToCp932("ＭＳ Ｐ明朝");
// "漢", "字", "日", "本" in CP932.
const std::string kKan = "\x8A\xBF"s, kJi = "\x8E\x9A"s, kNichi = "\x93\xFA"s, kHon = "\x96\x7B"s;

LOGFONTA Key(int height, int weight = FW_NORMAL, uint8_t charSet = SHIFTJIS_CHARSET,
             const std::string& face = kGothic, uint8_t quality = ANTIALIASED_QUALITY) {
  return text::MakeLogFont(face.c_str(), height, weight, charSet, quality);
}

uint32_t Code(const std::string& dbcs) {
  return static_cast<uint8_t>(dbcs[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(dbcs[1])) << 8);
}

// ---- recorded glyph rectangles ----
struct Drawn {
  D3DTexture* texture;
  RECT dest;
  RECT src;
  D3DCOLOR color;
};
std::vector<Drawn> g_drawn;
HRESULT g_drawResult = S_OK;

HRESULT RecordGlyph(D3DTexture* texture, const RECT* dest, const RECT* src, D3DCOLOR color) {
  g_drawn.push_back({texture, *dest, *src, color});
  return g_drawResult;
}

class FontTest : public D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    g_drawn.clear();
    g_drawResult = S_OK;
    SetUpDevice(gfx::Backend::Recording, 800, 600);
    D3DFont_SetDrawHook(RecordGlyph);
  }
  void TearDown() override {
    D3DFont_SetDrawHook(nullptr);
    D3D_ReleaseAllFonts();
    D3DFixture::TearDown();
  }

  D3DFont* Make(const LOGFONTA& key, uint32_t cacheSize = 256, uint32_t flags = 0) {
    D3DFont* font = nullptr;
    HRESULT hr = D3D_CreateFont(&font, &key, cacheSize, flags);
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(font, nullptr);
    return font;
  }

  // Columns of a rectangle of level 0 that carry ink: first and one past the last
  // (relative to the rectangle; {-1, -1} when blank).
  static std::pair<int, int> InkColumns(D3DTexture* texture, const RECT& r) {
    D3DLOCKED_RECT locked{};
    std::pair<int, int> cols{-1, -1};
    if (FAILED(texture->pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return cols;
    for (LONG y = r.top; y < r.bottom; ++y) {
      auto* row = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
      for (LONG x = r.left; x < r.right; ++x) {
        if (!(row[x] >> 12)) continue;
        const int c = static_cast<int>(x - r.left);
        if (cols.first < 0 || c < cols.first) cols.first = c;
        cols.second = std::max(cols.second, c + 1);
      }
    }
    texture->pTexture->UnlockRect(0);
    return cols;
  }

  // Texels of level 0 of a texture inside a rectangle that carry any alpha.
  static int InkIn(D3DTexture* texture, const RECT& r) {
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return -1;
    int ink = 0;
    for (LONG y = r.top; y < r.bottom; ++y) {
      auto* row = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
      for (LONG x = r.left; x < r.right; ++x) {
        const uint16_t t = row[x];
        EXPECT_TRUE(t == 0 || (t & 0x0FFF) == 0x0FFF) << "white texels only";
        if (t >> 12) ++ink;
      }
    }
    texture->pTexture->UnlockRect(0);
    return ink;
  }
};

// ---- creation ----

TEST_F(FontTest, CellGeometryFollowsTheKey) {
  struct Case {
    const char* name;
    LOGFONTA key;
    int cellWidth, cellHeight;
    int abWidth;  // "AB": two half-width advances, half a cell each, rounded up
  };
  LOGFONTA narrow = Key(20);
  narrow.lfWidth = 8;
  LOGFONTA italic = Key(24);
  italic.lfItalic = 1;
  // Italic: a quarter of the measured ideographic space, which is an em plus the layer's
  // blank on both sides: (24 + 8) / 4.
  const Case cases[] = {
      {"default width is the height", Key(24), 24, 24, 24},
      {"weight 700 adds a pixel", Key(24, FW_BOLD), 25, 24, 26},
      {"weight 600 only makes it bold", Key(24, 600), 24, 24, 24},
      {"explicit width: two per cell", narrow, 16, 20, 16},
      {"italic widens by a quarter", italic, 24 + 8, 24, 32},
      {"negative height means the same size", Key(-24), 24, 24, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DFont* font = Make(c.key);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->cellWidth, c.cellWidth);
    EXPECT_EQ(font->cellHeight, c.cellHeight);
    EXPECT_EQ(font->cellCount, static_cast<uint32_t>((256 / c.cellWidth) * (256 / c.cellHeight)));
    EXPECT_GE(font->lineHeight, static_cast<uint32_t>(c.cellHeight));
    EXPECT_NE(font->atlasTexture, nullptr);
    ASSERT_NE(font->cacheTexture, nullptr);
    EXPECT_EQ(font->CacheSize(), 256u);
    EXPECT_EQ(font->logFont.lfWidth, c.key.lfWidth ? c.key.lfWidth : c.key.lfHeight / 2);
    EXPECT_EQ(font->renderingHint, 4);
    EXPECT_EQ(font->GetTextExtent("AB").cx, c.abWidth);
    font->Release();
  }
}

TEST_F(FontTest, TexturesAreNamedAfterTheKeyAndMonoQualityIsNoted) {
  D3DFont* font = Make(Key(24, FW_NORMAL, SHIFTJIS_CHARSET, kGothic, NONANTIALIASED_QUALITY));
  ASSERT_TRUE(font);
  char name[256];
  EXPECT_EQ(std::string(font->atlasTexture->GetName(name)), "ANSI:" + kGothic + "(24)");
  EXPECT_EQ(std::string(font->cacheTexture->GetName(name)), "SJIS:" + kGothic + "( 0, 24 )");
  EXPECT_EQ(font->renderingHint, 1);
}

TEST_F(FontTest, AtlasHoldsEveryPrintableAsciiGlyphApart) {
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font && font->atlasTexture);
  // The space's box is the line height: the layer's line of 24 * 2203 / 2048, rounded.
  const RECT space = font->glyphRects[0];
  EXPECT_EQ(space.bottom - space.top, 26);
  EXPECT_EQ(InkIn(font->atlasTexture, space), 0);
  for (int c = 0x21; c <= 0x7E; ++c) {
    SCOPED_TRACE(c);
    const RECT r = font->glyphRects[c - 0x20];
    EXPECT_EQ(r.right - r.left, 12);  // half an em, fixed pitch
    EXPECT_GT(InkIn(font->atlasTexture, r), 0);
    for (int d = c + 1; d <= 0x7E; ++d) {
      const RECT o = font->glyphRects[d - 0x20];
      const bool overlap = r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom;
      EXPECT_FALSE(overlap) << d;
    }
  }
}

TEST_F(FontTest, TheGlyphLayersBlankIsTakenBackSoGlyphsSitInTheirBoxes) {
  // The layer draws a string one sixth of an em right of the point it is given; the atlas
  // and the cells compensate, so a symmetric glyph comes out centred in its box rather
  // than shifted right (or cut off on the left).
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font);
  const auto h = InkColumns(font->atlasTexture, font->glyphRects['H' - 0x20]);
  ASSERT_GE(h.first, 0);
  const int hLeft = h.first, hRight = 12 - h.second;
  EXPECT_GE(hLeft, 1);  // one texel right of the rectangle's left edge
  EXPECT_LE(std::abs(hLeft - 1 - hRight), 2) << hLeft << " " << hRight;

  ASSERT_EQ(font->Draw(0, 0, text::Utf8ToCp932("口").c_str(), nullptr, true), S_OK);
  const int cell = font->FindCell(Code(text::Utf8ToCp932("口")));
  ASSERT_GE(cell, 0);
  const auto k = InkColumns(font->cacheTexture, font->cells[cell].rect);
  ASSERT_GE(k.first, 0);
  const int kLeft = k.first, kRight = font->cellWidth - k.second;
  EXPECT_LE(std::abs(kLeft - kRight), 2) << kLeft << " " << kRight;
  EXPECT_LT(kLeft, 4);
}

TEST_F(FontTest, WithoutAnAtlasAsciiIsMeasuredAndGoesThroughTheCells) {
  // Flag bit 0 on a Shift-JIS font: half a cell per character.
  D3DFont* sjis = Make(Key(24), 256, 1);
  ASSERT_TRUE(sjis);
  EXPECT_EQ(sjis->atlasTexture, nullptr);
  ASSERT_NE(sjis->cacheTexture, nullptr);
  EXPECT_EQ(sjis->glyphRects['A' - 0x20].left, 0);
  EXPECT_EQ(sjis->glyphRects['A' - 0x20].right, 12);
  EXPECT_EQ(sjis->cellHeight, 26);  // the tallest measured box
  ASSERT_EQ(sjis->Draw(10, 20, "AB", nullptr, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 2u);
  EXPECT_EQ(g_drawn[0].texture, sjis->cacheTexture);
  EXPECT_EQ(g_drawn[0].dest.left, 10);
  EXPECT_EQ(g_drawn[1].dest.left, 10 + (24 + 1) / 2);
  // Single bytes are keyed by themselves and the byte after them.
  EXPECT_EQ(sjis->cells[0].code, static_cast<uint32_t>('A' | 'B' << 8));
  EXPECT_EQ(sjis->cells[1].code, static_cast<uint32_t>('B'));

  // A font of another character set without an atlas: advances by the measured boxes.
  D3DFont* ansi = Make(Key(24, FW_NORMAL, ANSI_CHARSET, kPMincho), 256, 1);
  ASSERT_TRUE(ansi && ansi->cacheTexture);
  g_drawn.clear();
  ASSERT_EQ(ansi->Draw(0, 0, "iW", nullptr, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 2u);
  const RECT i = ansi->glyphRects['i' - 0x20];
  EXPECT_EQ(g_drawn[1].dest.left, i.right - i.left);
  EXPECT_EQ(ansi->GetTextExtent("iW").cx,
            (i.right - i.left) + ansi->glyphRects['W' - 0x20].right - ansi->glyphRects['W' - 0x20].left);
}

TEST_F(FontTest, AFontOfAnotherCharacterSetHasNoCellCache) {
  D3DFont* font = Make(Key(24, FW_NORMAL, ANSI_CHARSET));
  ASSERT_TRUE(font);
  EXPECT_NE(font->atlasTexture, nullptr);
  EXPECT_EQ(font->cacheTexture, nullptr);
  // Double-byte characters are not drawn (no cells to draw them from).
  ASSERT_EQ(font->Draw(0, 0, (kKan + "A").c_str(), nullptr, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(g_drawn[0].texture, font->atlasTexture);
  EXPECT_EQ(font->DrawAnsiGlyph(0, 0, 'A', 0xFFFFFFFF, nullptr), S_OK);
}

TEST_F(FontTest, AtlasTooLargeForTheDeviceFallsBackToTheCells) {
  g_pD3DApp->caps.MaxTextureWidth = g_pD3DApp->caps.MaxTextureHeight = 64;
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->atlasTexture, nullptr);
  EXPECT_NE(font->cacheTexture, nullptr);
  EXPECT_EQ(font->DrawAnsiGlyph(0, 0, 'A', 0xFFFFFFFF, nullptr), 0x01000001);
}

TEST_F(FontTest, ATextureMadeSmallerThanAskedHoldsFewerCells) {
  gfx::Recording().maxTextureSize = 128;  // the device makes 256 x 256 as 128 x 128
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font && font->cacheTexture);
  EXPECT_EQ(font->CacheSize(), 128u);
  // The 256 x 256 atlas came out smaller too, so there is none; ASCII is measured, and the
  // tallest box makes the cells 26 high: 5 x 4 cells.
  EXPECT_EQ(font->atlasTexture, nullptr);
  EXPECT_EQ(font->cellHeight, 26);
  EXPECT_EQ(font->cellCount, 20u);
  // More characters than cells: every one is drawn, from inside the texture.
  std::string many;
  for (int i = 0; i < 30; ++i) many += std::string{'\x88', static_cast<char>(0x9F + i)};
  ASSERT_EQ(font->Draw(0, 0, many.c_str(), nullptr, true), S_OK);
  EXPECT_EQ(g_drawn.size(), 30u);
  for (const Drawn& d : g_drawn) {
    EXPECT_LE(d.src.right, 128);
    EXPECT_LE(d.src.bottom, 128);
  }
}

// ---- the registry ----

TEST_F(FontTest, FontsAreSharedByTheirKey) {
  LOGFONTA wide = Key(24);
  wide.lfWidth = 12;
  D3DFont* a = Make(wide);
  D3DFont* b = Make(wide, 256, 1);  // flags take no part
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2u);
  D3DFont* other = Make(wide, 128);  // another cache size
  EXPECT_NE(other, a);

  // A key with width 0 is stored with half the height: the next request makes a new font.
  D3DFont* c = Make(Key(24));
  D3DFont* d = Make(Key(24));
  EXPECT_NE(c, d);
  EXPECT_EQ(c->refCount, 1u);
  EXPECT_EQ(d->refCount, 1u);

  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(g_FontList.size(), 4u);
  D3D_ReleaseAllFonts();  // whatever their counts
  EXPECT_TRUE(g_FontList.empty());
}

TEST_F(FontTest, AFailedCreationIsHandedOutOnceAndNeverShared) {
  struct Case {
    const char* name;
    LOGFONTA key;
    uint32_t cacheSize;
    HRESULT hr;
  };
  const Case cases[] = {
      {"zero height", Key(0), 256, D3DERR_INVALIDCALL},
      {"height beyond any font", Key(INT32_MIN), 256, E_FAIL},
      {"no cache", Key(24), 0, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Debug().clear();
    D3DFont* first = nullptr;
    EXPECT_EQ(D3D_CreateFont(&first, &c.key, c.cacheSize, 0), c.hr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Logged("D3DFont::Create: "s + DXGetErrorName(c.hr)));
    EXPECT_EQ(first->cacheTexture, nullptr);
    // It draws and measures nothing, and does not crash doing so.
    EXPECT_EQ(first->Draw(0, 0, ("A" + kKan + "\n" + kJi).c_str(), nullptr, true), S_OK);
    EXPECT_TRUE(g_drawn.empty());
    const SIZE none = first->GetTextExtent(("A" + kKan).c_str());
    EXPECT_EQ(none.cx, 0);
    EXPECT_EQ(none.cy, 0);
    D3DFont* second = nullptr;
    EXPECT_EQ(D3D_CreateFont(&second, &c.key, c.cacheSize, 0), c.hr);
    EXPECT_NE(second, first);
    first->Release();
    second->Release();
  }
}

TEST_F(FontTest, CreateFontChecksItsArguments) {
  const LOGFONTA key = Key(24);
  EXPECT_EQ(D3D_CreateFont(nullptr, &key, 256, 0), E_POINTER);
  D3DFont* font = reinterpret_cast<D3DFont*>(1);
  EXPECT_EQ(D3D_CreateFont(&font, nullptr, 256, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(font, nullptr);
  EXPECT_TRUE(g_FontList.empty());
  EXPECT_EQ(D3D_CreateFont(&font, &key, 256, 0), S_OK);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Draw(0, 0, nullptr, nullptr, true), S_OK);
  EXPECT_EQ(font->GetTextExtent(nullptr).cx, 0);
}

TEST_F(FontTest, ACellLargerThanTheCacheGrowsTheCache) {
  D3DFont* big = Make(Key(300));
  ASSERT_TRUE(big && big->cacheTexture);
  EXPECT_EQ(big->CacheSize(), 512u);
  EXPECT_EQ(big->cellCount, 1u);
  // One cell is recycled for every character: each is drawn from its own rendering.
  ASSERT_EQ(big->Draw(0, 0, (kKan + kJi + kKan).c_str(), nullptr, true), S_OK);
  EXPECT_EQ(g_drawn.size(), 3u);
  EXPECT_EQ(big->cells[0].code, Code(kKan));
  // Shared with requests for the size asked for.
  D3DFont* again = Make(Key(300));
  EXPECT_NE(again, big);  // width 0: never shared, as for every such key
  LOGFONTA keyed = Key(300);
  keyed.lfWidth = 150;
  D3DFont* w1 = Make(keyed);
  D3DFont* w2 = Make(keyed);
  EXPECT_EQ(w1, w2);

  // Beyond what the device can hold: a clean failure.
  g_pD3DApp->caps.MaxTextureWidth = g_pD3DApp->caps.MaxTextureHeight = 256;
  LOGFONTA huge = Key(290);
  D3DFont* font = nullptr;
  EXPECT_EQ(D3D_CreateFont(&font, &huge, 256, 0), D3DERR_INVALIDCALL);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->cellCount, 0u);
  g_drawn.clear();
  EXPECT_EQ(font->Draw(0, 0, kKan.c_str(), nullptr, true), S_OK);
  EXPECT_TRUE(g_drawn.empty());
}

// ---- tags, escapes, line breaks ----

struct TagCase {
  const char* name;
  std::string text;
  bool colorTags;
  D3DCOLOR fontColor;
  std::string glyphs;              // the single-byte characters expected to be drawn
  std::vector<D3DCOLOR> colors;    // their colours
  int cellsMeasuredBeyond = 0;     // whole cells the extent holds beyond the glyphs' advances
};

class FontTagTest : public FontTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(FontTagTest, DrawsTheExpectedGlyphsInTheExpectedColours) {
  const TagCase& c = GetParam();
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font);
  font->color = c.fontColor;
  ASSERT_EQ(font->Draw(0, 0, c.text.c_str(), nullptr, c.colorTags), S_OK);
  ASSERT_EQ(g_drawn.size(), c.glyphs.size());
  for (size_t i = 0; i < g_drawn.size(); ++i) {
    SCOPED_TRACE(i);
    const RECT want = font->glyphRects[static_cast<uint8_t>(c.glyphs[i]) - 0x20];
    EXPECT_EQ(g_drawn[i].src.left, want.left);
    EXPECT_EQ(g_drawn[i].src.top, want.top);
    EXPECT_EQ(g_drawn[i].color, c.colors[i]);
    EXPECT_EQ(g_drawn[i].dest.left, static_cast<LONG>(i) * 12);  // one half cell each
  }
  // Measuring walks the same way.
  EXPECT_EQ(font->GetTextExtent(c.text.c_str()).cx,
            static_cast<LONG>(c.glyphs.size()) * 12 + c.cellsMeasuredBeyond * font->cellWidth);
}

constexpr D3DCOLOR W = 0xFFFFFFFF;
INSTANTIATE_TEST_SUITE_P(
    Table, FontTagTest,
    ::testing::Values(
        TagCase{"Rgb", "a[FF0000]b", true, W, "ab", {W, 0xFFFF0000}},
        TagCase{"RgbKeepsTheFontAlpha", "[00FF00]a", true, 0x80FFFFFF, "a", {0x8000FF00}},
        TagCase{"ArgbBelowOpaqueKeepsTheFontAlpha", "[80FF0000]a", true, 0x40FFFFFF, "a", {0x40FF0000}},
        TagCase{"OpaqueBlack", "[FF000000]a", true, W, "a", {0xFF000000}},
        TagCase{"EmptyTagRestores", "[FF0000]a[]b", true, W, "ab", {0xFFFF0000, W}},
        TagCase{"ZeroRestores", "[FF0000]a[0]b[000000]c", true, W, "abc", {0xFFFF0000, W, W}},
        TagCase{"LowerCaseHex", "[ff00ff]a", true, W, "a", {0xFFFF00FF}},
        TagCase{"LettersBeyondF", "[zz]a", true, W, "a", {0xFF000253}},
        TagCase{"BlankEndsTheTag", "[12 34]", true, W, "34]", {0xFF000012, 0xFF000012, 0xFF000012}},
        TagCase{"TagsOffStillConsumed", "[FF0000]a[]b", false, W, "ab", {W, W}},
        TagCase{"UnterminatedTagAtTheEnd", "a[FF00", true, W, "a", {W}},
        TagCase{"EscapedBracket", "\\[a", true, W, "[a", {W, W}},
        TagCase{"EscapedBackslash", "\\\\", true, W, "\\", {W}},
        TagCase{"BackslashAtTheEnd", "a\\", true, W, "a", {W}, 1},
        TagCase{"TagEndedByADoubleByteCharacter", "[12\x82\xA0" "a", true, W, "a", {0xFF000012}},
        TagCase{"LeadByteAtTheEnd", "a\x82", true, W, "a", {W}},
        TagCase{"TagEndedByALeadByteAtTheEnd", "a[12\x82", true, W, "a", {W}},
        TagCase{"EscapedLeadByteAtTheEnd", "a\\\x82", true, W, "a", {W}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontTest, LineBreaksMoveDownByTheSpaceBoxAndEmptyLinesMeasureNothing) {
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font);
  const int lineH = font->glyphRects[0].bottom - font->glyphRects[0].top;
  struct Case {
    const char* name;
    std::string text;
    int linesDown;   // where B is drawn
    int extentLines;
  };
  const Case cases[] = {
      {"LF", "A\nB", 1, 2},       {"CR LF", "A\r\nB", 1, 2},  {"lone CR", "A\rB", 1, 2},
      {"LF LF", "A\n\nB", 2, 2},  {"CR CR", "A\r\rB", 2, 2},  {"LF CR LF", "A\n\r\nB", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_drawn.clear();
    ASSERT_EQ(font->Draw(5, 7, c.text.c_str(), nullptr, true), S_OK);
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[1].dest.left, 5);
    EXPECT_EQ(g_drawn[1].dest.top, 7 + c.linesDown * lineH);
    const SIZE e = font->GetTextExtent(c.text.c_str());
    EXPECT_EQ(e.cx, 12);
    EXPECT_EQ(e.cy, c.extentLines * lineH);
  }
}

TEST_F(FontTest, ABackslashEndingTheTextDrawsNothingButMeasuresOneCell) {
  // Layouts made for the game count one cell for it, so the measure keeps doing so.
  D3DFont* fonts[] = {Make(Key(24)), Make(Key(20, FW_BOLD)), Make(Key(22), 256, 1)};
  for (D3DFont* font : fonts) {
    ASSERT_TRUE(font);
    SCOPED_TRACE(font->cellWidth);
    ASSERT_GT(font->cellWidth, 0);
    const LONG lineH = font->glyphRects[0].bottom - font->glyphRects[0].top;
    for (const std::string& text : {std::string("Ab"), "Ab" + kKan, std::string("")}) {
      const SIZE plain = font->GetTextExtent(text.c_str());
      const SIZE ended = font->GetTextExtent((text + "\\").c_str());
      EXPECT_EQ(ended.cx, plain.cx + font->cellWidth) << text;
      EXPECT_EQ(ended.cy, lineH) << text;  // the line holds something
      g_drawn.clear();
      ASSERT_EQ(font->Draw(0, 0, (text + "\\").c_str(), nullptr, true), S_OK);
      const size_t drawn = g_drawn.size();
      g_drawn.clear();
      ASSERT_EQ(font->Draw(0, 0, text.c_str(), nullptr, true), S_OK);
      EXPECT_EQ(drawn, g_drawn.size()) << text;
    }
    // On the last of several lines it widens that line only.
    EXPECT_EQ(font->GetTextExtent("\nAb\\").cx, font->GetTextExtent("Ab").cx + font->cellWidth);
    EXPECT_EQ(font->GetTextExtent("\nAb\\").cy, lineH);
  }
}

TEST_F(FontTest, MeasuringAgreesWithDrawing) {
  D3DFont* fonts[] = {Make(Key(24)), Make(Key(24, FW_BOLD)), Make(Key(20, FW_NORMAL, ANSI_CHARSET, kPMincho), 256, 1),
                      Make(Key(22), 256, 1)};
  // Single lines: a marker drawn after the text lands where the text's extent ends.
  const std::string lines[] = {
      "Ab" + kKan + kJi,
      kNichi + "[FF0000]" + kHon + "[]x",
      "a\\[b\\\\c [12 34]",
      "\xB1\xB2 half-width kana",
      "tab\tand del\x7F",
      "",
  };
  for (D3DFont* font : fonts) {
    ASSERT_TRUE(font);
    const LONG lineH = font->glyphRects[0].bottom - font->glyphRects[0].top;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      g_drawn.clear();
      ASSERT_EQ(font->Draw(30, 40, (line + "|").c_str(), nullptr, true), S_OK);
      ASSERT_FALSE(g_drawn.empty());
      const SIZE e = font->GetTextExtent(line.c_str());
      EXPECT_EQ(g_drawn.back().dest.left, 30 + e.cx);
      EXPECT_EQ(e.cy, line.empty() ? 0 : lineH);
      // Every glyph lies in the measured box. (A bold glyph's rectangle may reach one pixel
      // past its half-cell pen advance; without an atlas a single-byte glyph comes from a
      // whole cell, whose right half is empty: the GL tests check the ink.)
      for (size_t i = 0; i + 1 < g_drawn.size(); ++i) {
        EXPECT_GE(g_drawn[i].dest.left, 30);
        if (font->atlasTexture) {
          EXPECT_LE(g_drawn[i].dest.right, 30 + e.cx + 1);
        }
        EXPECT_GE(g_drawn[i].dest.top, 40);
        EXPECT_LE(g_drawn[i].dest.bottom, 40 + e.cy);
      }
    }
    // Several lines: the widest line, and one line height for each line holding anything.
    const std::string text = lines[0] + "\n" + lines[1] + "\r\n\n" + lines[3];
    const SIZE all = font->GetTextExtent(text.c_str());
    LONG widest = 0;
    for (int i : {0, 1, 3}) widest = std::max(widest, font->GetTextExtent(lines[i].c_str()).cx);
    EXPECT_EQ(all.cx, widest);
    EXPECT_EQ(all.cy, 3 * lineH);
  }
}

TEST_F(FontTest, ArbitraryBytesAreWalkedSafelyAndMeasuredAsDrawn) {
  // Texts made of the bytes that steer the walk: tags, escapes, breaks, lead and trail
  // bytes. Each is an exactly sized heap copy, so a read past its end is caught.
  D3DFont* fonts[] = {Make(Key(24)), Make(Key(20, FW_NORMAL, SHIFTJIS_CHARSET, kGothic), 64, 1)};
  const char alphabet[] = {'[', ']', '\\', '\r', '\n', 'F', 'f', '0', '9', 'z', ' ', 'A', '\x82', '\xA0',
                           '\x95', '\x5C', '\xE0', '\xFC', '\x40', '\xB1', '\x7F', '\x09', '\xFF'};
  int checked = 0;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 1500; ++round) {
    const size_t len = next() % 24;
    std::unique_ptr<char[]> t(new char[len + 1]);
    for (size_t i = 0; i < len; ++i) t[i] = alphabet[next() % sizeof(alphabet)];
    t[len] = '\0';
    for (D3DFont* font : fonts) {
      ASSERT_TRUE(font);
      g_drawn.clear();
      ASSERT_EQ(font->Draw(0, 0, t.get(), nullptr, true), S_OK);
      const SIZE e = font->GetTextExtent(t.get());
      EXPECT_GE(e.cx, 0);
      EXPECT_GE(e.cy, 0);
      // Without line breaks (and with nothing left open at the end), a marker drawn after
      // the text lands at the text's measured width.
      bool oneLine = true;
      for (size_t i = 0; i < len; ++i) oneLine = oneLine && t[i] != '\r' && t[i] != '\n';
      if (!oneLine) continue;
      // A backslash or a lead byte at the end would take the marker's first byte along.
      if (len > 0 && (t[len - 1] == '\\' || text::IsLeadByte(static_cast<uint8_t>(t[len - 1])))) continue;
      std::string marked(t.get());
      marked += "\\|";  // escaped, so an open tag or a lead byte before it cannot take it
      g_drawn.clear();
      ASSERT_EQ(font->Draw(0, 0, marked.c_str(), nullptr, true), S_OK);
      if (marked.find('[') != std::string::npos) continue;  // an open tag may swallow it
      ASSERT_FALSE(g_drawn.empty()) << marked;
      std::string hex;
      for (char c : marked) hex += std::to_string(static_cast<uint8_t>(c)) + " ";
      EXPECT_EQ(g_drawn.back().dest.left, e.cx) << hex;
      ++checked;
    }
  }
  EXPECT_GT(checked, 500);
}

// ---- clipping ----

TEST(ClipGlyphRect, MovesTheSidesBeyondTheClip) {
  struct Case {
    RECT dest, clip;
    bool visible;
    RECT wantDest, wantSrc;
  };
  const RECT src = {100, 200, 110, 220};
  const Case cases[] = {
      {{0, 0, 10, 20}, {0, 0, 50, 50}, true, {0, 0, 10, 20}, src},
      {{-3, 0, 7, 20}, {0, 0, 50, 50}, true, {0, 0, 7, 20}, {103, 200, 110, 220}},
      {{45, 40, 55, 60}, {0, 0, 50, 50}, true, {45, 40, 50, 50}, {100, 200, 105, 210}},
      {{50, 0, 60, 20}, {0, 0, 50, 50}, false, {}, {}},
      {{-10, 0, 0, 20}, {0, 0, 50, 50}, false, {}, {}},
      {{0, 50, 10, 70}, {0, 0, 50, 50}, false, {}, {}},
      {{0, -20, 10, 0}, {0, 0, 50, 50}, false, {}, {}},
  };
  for (const Case& c : cases) {
    RECT s = src, d = c.dest;
    ASSERT_EQ(ClipGlyphRect(&s, &d, &c.clip), c.visible);
    if (!c.visible) continue;
    EXPECT_EQ(std::memcmp(&d, &c.wantDest, sizeof(RECT)), 0);
    EXPECT_EQ(std::memcmp(&s, &c.wantSrc, sizeof(RECT)), 0);
  }
}

TEST_F(FontTest, ANullClipIsTheRenderTarget) {
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->Draw(801, 0, "A", nullptr, true), S_OK);
  EXPECT_TRUE(g_drawn.empty());
  EXPECT_EQ(font->Draw(800, 0, "A", nullptr, true), S_OK);  // proceeds, nothing visible
  EXPECT_TRUE(g_drawn.empty());
  EXPECT_EQ(font->Draw(795, 590, "A", nullptr, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(g_drawn[0].dest.right, 800);
  EXPECT_EQ(g_drawn[0].dest.bottom, 600);
  const RECT a = font->glyphRects['A' - 0x20];
  EXPECT_EQ(g_drawn[0].src.right - g_drawn[0].src.left, 5);
  EXPECT_EQ(g_drawn[0].src.left, a.left);
  const RECT clip = {0, 0, 100, 100};
  g_drawn.clear();
  EXPECT_EQ(font->Draw(90, 0, "AB", &clip, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 1u);  // B starts at 102
}

TEST_F(FontTest, DrawingStopsAtTheFirstFailingGlyph) {
  D3DFont* font = Make(Key(24));
  ASSERT_TRUE(font);
  g_drawResult = D3DERR_INVALIDCALL;
  EXPECT_EQ(font->Draw(0, 0, "ABC", nullptr, true), D3DERR_INVALIDCALL);
  EXPECT_EQ(g_drawn.size(), 1u);
  EXPECT_TRUE(Logged("D3DFont::Draw: D3DERR_INVALIDCALL"));
}

// ---- the cell cache ----

TEST_F(FontTest, CellsAreFilledInOrderAndTheOldestIsReplaced) {
  // 64 / 24 = 2 columns and 2 rows: four cells.
  D3DFont* font = Make(Key(24), 64);
  ASSERT_TRUE(font);
  ASSERT_EQ(font->cellCount, 4u);
  const std::string k[] = {"\x82\xA0"s, "\x82\xA2"s, "\x82\xA4"s, "\x82\xA6"s, "\x82\xA8"s, "\x82\xA9"s};
  ASSERT_EQ(font->Draw(0, 0, (k[0] + k[1] + k[2] + k[3]).c_str(), nullptr, true), S_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(font->cells[i].code, Code(k[i]));
    EXPECT_EQ(font->cells[i].age, 32766u - (3 - i));
    EXPECT_EQ(font->cells[i].rect.left, (i % 2) * 24);
    EXPECT_EQ(font->cells[i].rect.top, (i / 2) * 24);
    EXPECT_GT(InkIn(font->cacheTexture, font->cells[i].rect), 0);
  }
  // A hit changes no age; the next fill takes the cell filled longest ago.
  ASSERT_EQ(font->Draw(0, 0, (k[0] + k[4]).c_str(), nullptr, true), S_OK);
  EXPECT_EQ(font->cells[0].code, Code(k[4]));
  ASSERT_EQ(font->Draw(0, 0, k[5].c_str(), nullptr, true), S_OK);
  EXPECT_EQ(font->cells[1].code, Code(k[5]));
  EXPECT_EQ(font->cells[2].code, Code(k[2]));

  // A cell whose age has run out counts as free again, the lowest such index first.
  font->cells[3].age = 1;
  font->cells[2].age = 1;
  EXPECT_EQ(font->CacheGlyph(Code(k[0])), 2);
  EXPECT_EQ(font->cells[3].age, 0u);
  EXPECT_EQ(font->CacheGlyph(Code(k[1])), 3);

  // A drawn glyph copies its cell's rectangle to the pen.
  g_drawn.clear();
  ASSERT_EQ(font->Draw(50, 60, k[1].c_str(), nullptr, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(g_drawn[0].texture, font->cacheTexture);
  EXPECT_EQ(g_drawn[0].src.left, font->cells[3].rect.left);
  EXPECT_EQ(g_drawn[0].dest.left, 50);
  EXPECT_EQ(g_drawn[0].dest.top, 60);
  EXPECT_EQ(g_drawn[0].dest.right - g_drawn[0].dest.left, 24);
}

TEST_F(FontTest, ATextLongerThanTheCacheDrawsAsItsCharactersOneByOneWould) {
  // Four cells, six distinct characters and two that come back after they were pushed out:
  // filling ahead of the drawing must stop before it takes a cell still to be drawn from.
  D3DFont* font = Make(Key(24), 64);
  ASSERT_TRUE(font);
  ASSERT_EQ(font->cellCount, 4u);
  const std::string k[] = {"\x82\xA0"s, "\x82\xA2"s, "\x82\xA4"s, "\x82\xA6"s, "\x82\xA8"s, "\x82\xA9"s};
  const std::string order[] = {k[0], k[1], k[2], k[3], k[4], k[5], k[0], k[1]};
  std::string text;
  for (const std::string& c : order) text += c;

  ASSERT_EQ(font->Draw(0, 0, text.c_str(), nullptr, true), S_OK);
  const std::vector<Drawn> whole = g_drawn;
  const std::vector<GlyphCell> wholeCells(font->cells, font->cells + font->cellCount);

  for (uint32_t i = 0; i < font->cellCount; ++i) font->cells[i] = GlyphCell{};
  g_drawn.clear();
  for (size_t i = 0; i < std::size(order); ++i)
    ASSERT_EQ(font->Draw(static_cast<int>(i) * font->cellWidth, 0, order[i].c_str(), nullptr, true), S_OK);

  ASSERT_EQ(whole.size(), g_drawn.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(whole[i].src.left, g_drawn[i].src.left);
    EXPECT_EQ(whole[i].src.top, g_drawn[i].src.top);
    EXPECT_EQ(whole[i].dest.left, g_drawn[i].dest.left);
  }
  for (uint32_t i = 0; i < font->cellCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wholeCells[i].code, font->cells[i].code);
    EXPECT_EQ(wholeCells[i].age, font->cells[i].age);
  }
  EXPECT_EQ(font->cells[0].code, Code(k[4]));  // the first fill after the cache was full
}

TEST_F(FontTest, AFailedFillDrawsNothingRatherThanAStaleGlyph) {
  D3DFont* font = Make(Key(24), 24);  // one cell
  ASSERT_TRUE(font);
  ASSERT_EQ(font->cellCount, 1u);
  ASSERT_EQ(font->Draw(0, 0, kKan.c_str(), nullptr, true), S_OK);
  ASSERT_EQ(g_drawn.size(), 1u);
  // While the cache texture cannot be locked, another character cannot be rendered.
  D3DLOCKED_RECT held{};
  ASSERT_EQ(font->cacheTexture->pTexture->LockRect(0, &held, nullptr, 0), S_OK);
  g_drawn.clear();
  EXPECT_EQ(font->Draw(0, 0, kJi.c_str(), nullptr, true), S_OK);
  EXPECT_TRUE(g_drawn.empty());
  EXPECT_EQ(font->cells[0].code, Code(kKan));  // the cell still holds what it held
  EXPECT_EQ(font->cells[0].age, 32766u);
  EXPECT_TRUE(Logged("D3DFont::CacheGlyph: D3DERR_INVALIDCALL")) << Debug();
  font->cacheTexture->pTexture->UnlockRect(0);
  EXPECT_EQ(font->Draw(0, 0, kJi.c_str(), nullptr, true), S_OK);
  EXPECT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(font->cells[0].code, Code(kJi));
}

// ---- start-up of the glyph layer ----

TEST(Gdiplus, StartsOnceAndNamesItsStatusCodes) {
  GDIPLUS g;
  EXPECT_TRUE(g.Initialize());
  EXPECT_NE(g.token, 0u);
  EXPECT_FALSE(g.Initialize());
  g.Shutdown();
  EXPECT_EQ(g.token, 0u);
  g.Shutdown();
  EXPECT_TRUE(g.Initialize());

  const std::pair<int, const char*> texts[] = {
      {0, "Ok"}, {1, "Generic Error"}, {14, "Font Family Not Found"}, {18, "Gdiplus Not Initialized"},
      {21, "Profile Not Found"}, {22, "Unknown Status"}, {-1, "Unknown Status"}};
  for (const auto& [status, want] : texts) EXPECT_STREQ(GDIPLUS_GetStatusString(status), want);
}

}  // namespace
