#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/text/Cp932.h"
#include "platform/text/Font.h"
#include "platform/text/FontMatch.h"
#include "support/TestSupport.h"

namespace {

using namespace std::string_literals;

// CP932 bytes of the game's face names.
const std::string kGothic = text::Utf8ToCp932("ＭＳ ゴシック");
const std::string kPMincho = text::Utf8ToCp932("ＭＳ Ｐ明朝");

LOGFONTA Key(const std::string& face, int height, int weight = FW_NORMAL,
             uint8_t quality = ANTIALIASED_QUALITY) {
  return text::MakeLogFont(face.c_str(), height, weight, SHIFTJIS_CHARSET, quality);
}

std::unique_ptr<text::Font> Make(const LOGFONTA& key, text::Font::SizeRule rule) {
  std::string error;
  auto font = text::Font::Create(key, rule, &error);
  EXPECT_TRUE(font) << error;
  return font;
}

struct Ink {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right/bottom exclusive
  std::set<int> levels;
};

Ink InkOf(const text::Canvas& c) {
  Ink ink;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const uint8_t v = c.at(x, y);
      ink.levels.insert(v);
      if (!v) continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x + 1);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  return ink;
}

TEST(FontMatch, GameFaceNamesMapToInstalledFonts) {
  struct Case {
    std::string face;
    const char* family;
  };
  const Case cases[] = {
      {kGothic, "IPAGothic"},
      {kPMincho, "IPAPMincho"},
      {text::Utf8ToCp932("ＭＳ Ｐゴシック"), "IPAPGothic"},
      {text::Utf8ToCp932("ＭＳ 明朝"), "IPAMincho"},
      {"ms gothic", "IPAGothic"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::MapFaceName(c.face), c.family);
    text::FaceFile file;
    ASSERT_TRUE(text::MatchFace(c.face, false, false, &file));
    EXPECT_EQ(file.family, c.family);
    EXPECT_FALSE(file.path.empty());
    EXPECT_FALSE(file.syntheticBold);
  }
  EXPECT_EQ(text::MapFaceName("Some Face"), "Some Face");
}

TEST(FontMatch, BoldWithoutABoldFaceIsSynthesisedAndUnknownNamesFallBack) {
  text::FaceFile bold;
  ASSERT_TRUE(text::MatchFace(kGothic, true, false, &bold));
  EXPECT_EQ(bold.family, "IPAGothic");
  EXPECT_TRUE(bold.syntheticBold);
  text::FaceFile italic;
  ASSERT_TRUE(text::MatchFace(kGothic, false, true, &italic));
  EXPECT_TRUE(italic.syntheticItalic);

  // Not installed: a face that still draws Japanese.
  auto font = Make(Key("No Such Face 123", -24), text::Font::SizeRule::kEmPixels);
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->HasGlyph(U'あ'));
}

// A face asked for while the fonts' configuration is still being loaded at the start waits for
// that load, which it then uses, rather than loading a second whole configuration beside it.
TEST(FontMatch, AFaceAskedForDuringThePreloadWaitsForIt) {
  static std::atomic<bool> loadMayRun{false};
  loadMayRun = false;
  text::FaceFile face;
  std::atomic<bool> matched{false}, answered{false};
  {
    const text::FontConfigPreload preload(+[] {
      vgtest::WaitUntil([] { return loadMayRun.load(); });
      FcInit();
    });
    std::thread asker([&] {
      matched = text::MatchFace(kPMincho, true, true, &face);
      answered = true;
    });
    EXPECT_TRUE(vgtest::WaitUntil([] { return text::FontPreloadWaitersForTest() == 1; }))
        << "the face was matched without waiting for the preload";
    EXPECT_FALSE(answered);
    loadMayRun = true;
    asker.join();
  }
  EXPECT_TRUE(matched);
  EXPECT_FALSE(face.path.empty());
  EXPECT_EQ(text::FontPreloadWaitersForTest(), 0);
}

TEST(Font, HeightRules) {
  using R = text::Font::SizeRule;
  std::string error;
  EXPECT_FALSE(text::Font::Create(Key(kGothic, 0), R::kEmPixels, &error));
  EXPECT_FALSE(error.empty());

  auto em24 = Make(Key(kGothic, 24), R::kEmPixels);
  auto neg24 = Make(Key(kGothic, -24), R::kEmPixels);
  ASSERT_TRUE(em24 && neg24);
  EXPECT_FLOAT_EQ(em24->emSize(), 24.0f);
  EXPECT_FLOAT_EQ(neg24->emSize(), 24.0f);
  // IPAGothic's cell (Windows ascent + descent) is 2203 of 2048 units.
  EXPECT_NEAR(em24->cellHeight(), 24.0f * 2203 / 2048, 0.01);
  EXPECT_NEAR(em24->ascent(), 24.0f * 1802 / 2048, 0.01);

  auto gdiNeg = Make(Key(kGothic, -24), R::kGdi);
  auto gdiPos = Make(Key(kGothic, 26), R::kGdi);
  auto gdiZero = Make(Key(kGothic, 0), R::kGdi);
  ASSERT_TRUE(gdiNeg && gdiPos && gdiZero);
  EXPECT_FLOAT_EQ(gdiNeg->emSize(), 24.0f);       // negative: character height
  EXPECT_NEAR(gdiPos->cellHeight(), 26.0f, 0.01);  // positive: cell height
  EXPECT_EQ(gdiPos->CellHeightGdi(), 26);
  EXPECT_EQ(gdiZero->CellHeightGdi(), 16);
  // The game's faces have a one-em cell, so the family drawn for them is sized to the same
  // em by either sign, its ascent and descent squeezed into it in their own proportion.
  EXPECT_FLOAT_EQ(gdiPos->emSize(), 26.0f);
  EXPECT_NEAR(gdiPos->ascent(), 26.0f * 1802 / 2203, 0.01);
  EXPECT_NEAR(gdiNeg->cellHeight(), 24.0f, 0.01);
  // Named by its own family, IPAGothic keeps its taller cell: a positive height is a smaller em.
  auto ownPos = Make(Key("IPAGothic", 26), R::kGdi);
  ASSERT_TRUE(ownPos);
  EXPECT_NEAR(ownPos->cellHeight(), 26.0f, 0.01);
  EXPECT_NEAR(ownPos->emSize(), 26.0f * 2048 / 2203, 0.01);
}

TEST(Font, TextExtentAddsIntegerAdvancesLikeGdi) {
  struct Case {
    const char* name;
    std::string text;
    int weight;
    int cx;
  };
  // IPAGothic at a 24-pixel em: half-width characters 12, full-width 24.
  const Case cases[] = {
      {"ascii", "abc", FW_NORMAL, 36},
      {"kana", "\x82\xA0\x82\xA2", FW_NORMAL, 48},
      {"mixed with tag bytes", "a\x82\xA0[]", FW_NORMAL, 60},
      {"trail backslash", "\x95\x5C", FW_NORMAL, 24},
      // An unmappable byte measures as the default character "・".
      {"cut-off lead byte", "a\x82", FW_NORMAL, 12 + 24},
      {"empty", "", FW_NORMAL, 0},
      {"synthetic bold adds a pixel a character", "ab\x82\xA0", FW_BOLD, 12 + 12 + 24 + 3},
  };
  for (const Case& c : cases) {
    text::Extent e;
    ASSERT_TRUE(text::GetTextExtent(Key(kGothic, -24, c.weight), c.text, &e)) << c.name;
    EXPECT_EQ(e.cx, c.cx) << c.name;
    EXPECT_EQ(e.cy, 24) << c.name;  // the game's gothic: a cell one em high
  }
  // A proportional face: 'i' is narrower than 'W'; lfWidth squeezes the text.
  text::Extent i, w, squeezed;
  ASSERT_TRUE(text::GetTextExtent(Key(kPMincho, -24), "iiii", &i));
  ASSERT_TRUE(text::GetTextExtent(Key(kPMincho, -24), "WWWW", &w));
  EXPECT_LT(i.cx * 2, w.cx);
  LOGFONTA narrow = Key(kGothic, -24);
  narrow.lfWidth = 6;
  ASSERT_TRUE(text::GetTextExtent(narrow, "abcd", &squeezed));
  EXPECT_LT(squeezed.cx, 48);
  EXPECT_GT(squeezed.cx, 0);
}

TEST(Font, GetTextExtentPoint32AMeasuresTheFirstCountBytes) {
  const LOGFONTA key = Key(kGothic, -24);
  const char* s = "ab\x82\xA0z";
  SIZE size{-1, -1};
  ASSERT_TRUE(text::GetTextExtentPoint32A(key, s, 4, &size));
  EXPECT_EQ(size.cx, 48);
  EXPECT_EQ(size.cy, 24);
  ASSERT_TRUE(text::GetTextExtentPoint32A(key, s, 5, &size));
  EXPECT_EQ(size.cx, 60);
  // A count that ends on a lead byte: that byte is one character of its own (the code
  // page's default, "・" = 0x81 0x45), and nothing after the count is read.
  const std::unique_ptr<char[]> cut(new char[3]{'a', 'b', '\x82'});
  SIZE dot{-1, -1};
  ASSERT_TRUE(text::GetTextExtentPoint32A(key, "\x81\x45", 2, &dot));
  ASSERT_TRUE(text::GetTextExtentPoint32A(key, cut.get(), 3, &size));
  EXPECT_EQ(size.cx, 24 + dot.cx);
  ASSERT_TRUE(text::GetTextExtentPoint32A(key, s, -3, &size));
  EXPECT_EQ(size.cx, 0);
  ASSERT_TRUE(text::GetTextExtentPoint32A(key, nullptr, 3, &size));
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 24);
}

TEST(Font, GdiplusMeasuringKeepsItsPadding) {
  auto font = Make(Key(kGothic, 24), text::Font::SizeRule::kEmPixels);
  ASSERT_TRUE(font);
  EXPECT_FLOAT_EQ(font->padding(), 4.0f);
  auto a = font->MeasureCharacterRange(U'A');
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, 4);
  EXPECT_EQ(a->y, 0);
  EXPECT_EQ(a->width, 12);
  EXPECT_EQ(a->height, 26);
  auto kanji = font->MeasureCharacterRange(U'漢');
  ASSERT_TRUE(kanji);
  EXPECT_EQ(kanji->width, 24);
  EXPECT_FALSE(font->MeasureCharacterRange(U' '));
  EXPECT_FALSE(font->MeasureCharacterRange(0));

  text::RectF space = font->MeasureString(U" ");
  EXPECT_FLOAT_EQ(space.width, 8.0f);  // the trailing blank is not measured: padding only
  text::RectF ab = font->MeasureString(U"ab ");
  EXPECT_FLOAT_EQ(ab.width, 24.0f + 8.0f);
  EXPECT_NEAR(ab.height, font->cellHeight(), 1e-4);
  EXPECT_FLOAT_EQ(font->MeasureString(U"").width, 0.0f);
}

TEST(Font, DrawStringPutsInkInsideTheMeasuredBox) {
  for (uint8_t quality : {ANTIALIASED_QUALITY, NONANTIALIASED_QUALITY}) {
    SCOPED_TRACE(quality);
    auto font = Make(Key(kGothic, 24, FW_NORMAL, quality), text::Font::SizeRule::kEmPixels);
    ASSERT_TRUE(font);
    text::Canvas canvas(80, 40);
    font->DrawString(canvas, 10, 5, U"漢あ");
    Ink ink = InkOf(canvas);
    ASSERT_GT(ink.count, 50);
    // Box: from x + padding, two full-width advances, one cell high.
    EXPECT_GE(ink.left, 10 + 4);
    EXPECT_LE(ink.right, 10 + 4 + 48);
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.bottom, 5 + 26);
    if (quality == NONANTIALIASED_QUALITY) {
      EXPECT_EQ(ink.levels, (std::set<int>{0, 255}));
    } else {
      EXPECT_GT(ink.levels.size(), 8u);  // edges carry partial coverage
    }
  }
}

TEST(Font, StylesChangeTheInk) {
  using R = text::Font::SizeRule;
  auto regular = Make(Key(kGothic, 24), R::kEmPixels);
  auto bold = Make(Key(kGothic, 24, FW_BOLD), R::kEmPixels);
  LOGFONTA ul = Key(kGothic, 24);
  ul.lfUnderline = 1;
  auto underline = Make(ul, R::kEmPixels);
  LOGFONTA it = Key(kGothic, 24);
  it.lfItalic = 1;
  auto italic = Make(it, R::kEmPixels);
  ASSERT_TRUE(regular && bold && underline && italic);
  EXPECT_TRUE(bold->syntheticBold());

  auto inkOf = [](const text::Font& f, std::u32string_view s) {
    text::Canvas c(80, 40);
    f.DrawString(c, 0, 0, s);
    return InkOf(c);
  };
  const Ink r = inkOf(*regular, U"l");
  EXPECT_GT(inkOf(*bold, U"l").count, r.count * 5 / 4);
  // An underline is a band below the baseline across the text.
  const Ink u = inkOf(*underline, U"..");
  EXPECT_GT(u.bottom, static_cast<int>(regular->ascent()));
  EXPECT_GE(u.right - u.left, 20);
  // Slanted: the top of an 'l' moves right of its foot.
  text::Canvas c(80, 40);
  italic->DrawString(c, 0, 0, U"l");
  const Ink i = InkOf(c);
  auto rowLeft = [&](int y) {
    for (int x = 0; x < c.width; ++x)
      if (c.at(x, y)) return x;
    return -1;
  };
  EXPECT_GT(rowLeft(i.top + 1), rowLeft(i.bottom - 2));
}

TEST(Font, AdvancesAreWholePixelsOnlyWithoutAntialiasing) {
  using R = text::Font::SizeRule;
  auto aa = Make(Key(kPMincho, 20), R::kEmPixels);
  auto mono = Make(Key(kPMincho, 20, FW_NORMAL, NONANTIALIASED_QUALITY), R::kEmPixels);
  ASSERT_TRUE(aa && mono);
  EXPECT_TRUE(aa->antialiased());
  EXPECT_FALSE(mono->antialiased());
  bool fractional = false;
  for (char32_t c : U"ilmWfj1") {
    if (!c) break;
    const float a = aa->Advance(c), m = mono->Advance(c);
    EXPECT_FLOAT_EQ(m, std::round(a)) << static_cast<int>(c);
    if (a != std::round(a)) fractional = true;
  }
  EXPECT_TRUE(fractional);
}

TEST(Font, GlyphsAreMissingFromAFaceWithoutThem) {
  auto font = Make(Key(kGothic, 16), text::Font::SizeRule::kEmPixels);
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->HasGlyph(U'表'));
  EXPECT_TRUE(font->HasGlyph(U'\uFF5E'));
  EXPECT_FALSE(font->HasGlyph(U'\U0001F600'));
  EXPECT_FALSE(font->HasGlyph(0));
}

}  // namespace
