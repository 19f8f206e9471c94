#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text/Cp932.h"

namespace {

using namespace std::string_literals;

struct RoundTrip {
  const char* name;
  std::string cp932;
  std::string utf8;
};

class Cp932RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Cp932RoundTrip, ConvertsBothWaysExactly) {
  const RoundTrip& c = GetParam();
  std::string utf8, back;
  ASSERT_TRUE(text::Cp932ToUtf8(c.cp932, utf8));
  EXPECT_EQ(utf8, c.utf8);
  ASSERT_TRUE(text::Utf8ToCp932(utf8, back));
  EXPECT_EQ(back, c.cp932);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp932RoundTrip,
    ::testing::Values(
        // Windows maps 0x8160 to the full-width tilde, not to the wave dash of JIS.
        RoundTrip{"WaveDashIsFullwidthTilde", "\x81\x60"s, "\xEF\xBD\x9E"s},
        // Trail bytes equal to '\\' must not split the character.
        RoundTrip{"TrailBackslashHyou", "\x95\x5C"s, "表"s},
        RoundTrip{"TrailBackslashSo", "\x83\x5C"s, "ソ"s},
        RoundTrip{"BackslashStaysBackslash", "a\\b"s, "a\\b"s},
        RoundTrip{"TildeStaysTilde", "~"s, "~"s},
        RoundTrip{"HalfWidthKatakana", "\xB1\xDD"s, "ｱﾝ"s},
        RoundTrip{"NecSpecialCircledOne", "\x87\x40"s, "①"s},
        RoundTrip{"IbmExtensionSmallRomanOne", "\xFA\x40"s, "ⅰ"s},
        RoundTrip{"MixedLine", "ABC\x82\xA0\x82\xA2[FF0000]\x95\x5C\\n"s, "ABCあい[FF0000]表\\n"s},
        RoundTrip{"Empty", ""s, ""s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cp932, StrictConversionRejectsBrokenBytesAndLossyReplacesThem) {
  std::string out;
  EXPECT_FALSE(text::Cp932ToUtf8("a\x81"s, out));        // lead byte without its trail
  EXPECT_FALSE(text::Cp932ToUtf8("\x81\x20"s, out));     // invalid trail
  EXPECT_EQ(text::Cp932ToUtf8("a\x81\x20z"s), "a? z");   // only the bad lead is replaced
  EXPECT_FALSE(text::Utf8ToCp932("\xF0\x9F\x98\x80"s, out));  // no CP932 code for it
  EXPECT_EQ(text::Utf8ToCp932("x\xF0\x9F\x98\x80y"s), "x?y");
  // A sequence cut short takes no character after it along.
  EXPECT_EQ(text::Utf8ToCp932("\xE3\x81" "a\xE3" "b\xE3\x81"s), "?a?b?");
  EXPECT_EQ(text::Utf8ToCp932("\x80\x80z"s), "??z");  // stray continuation bytes
}

TEST(Cp932, LeadAndTrailByteRanges) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    EXPECT_EQ(text::IsLeadByte(c), lead) << b;
    EXPECT_EQ(text::IsTrailByte(c), trail) << b;
  }
}

TEST(Cp932, StepsOverCharactersWithoutSplittingThem) {
  const std::string s = "a\x95\x5C" "b\x82";  // a, 表, b, a lead byte cut off at the end
  EXPECT_EQ(text::NextCharPos(s, 0), 1u);
  EXPECT_EQ(text::NextCharPos(s, 1), 3u);
  EXPECT_EQ(text::NextCharPos(s, 3), 4u);
  EXPECT_EQ(text::NextCharPos(s, 4), 5u);
  EXPECT_EQ(text::NextCharPos(s, 5), 5u);
  EXPECT_EQ(text::PrevCharPos(s, 3), 1u);
  EXPECT_EQ(text::PrevCharPos(s, 1), 0u);
  EXPECT_EQ(text::PrevCharPos(s, 0), 0u);
  EXPECT_TRUE(text::IsTrailAt(s, 2));
  EXPECT_FALSE(text::IsTrailAt(s, 1));
  EXPECT_FALSE(text::IsTrailAt(s, 4));
  EXPECT_EQ(text::CharCount(s), 4u);

  const char* p = s.c_str();
  p = text::CharNext(p);
  EXPECT_EQ(p - s.c_str(), 1);
  p = text::CharNext(p);
  EXPECT_EQ(p - s.c_str(), 3);
  p = text::CharNext(text::CharNext(p));
  EXPECT_EQ(p - s.c_str(), 5);  // the last lead byte is a character of its own
  EXPECT_EQ(text::CharNext(p), p);  // stays on the terminator
}

TEST(Cp932, CutsOnCharacterBoundaries) {
  struct Case {
    std::string s;
    size_t max;
    size_t want;
  };
  const Case cases[] = {
      {"\x82\xA0\x82\xA2\x82\xA4"s, 3, 2},  // never half of "い"
      {"\x82\xA0\x82\xA2\x82\xA4"s, 4, 4},
      {"a\x82\xA0"s, 2, 1},
      {"a\x82\xA0"s, 3, 3},
      {"a\x82\xA0"s, 99, 3},
      {"abc"s, 0, 0},
      {"\x95\x5C\\"s, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::CutLength(c.s, c.max), c.want) << c.s << " " << c.max;
    EXPECT_EQ(text::CutToLength(c.s, c.max).size(), c.want);
  }
}

TEST(Cp932, FindsSeparatorsButNeverTrailBytes) {
  const std::string path = "save\\\x95\x5C\\\x83\x5C.dat"s;  // save\表\ソ.dat
  EXPECT_EQ(text::FindChar(path, '\\'), 4u);
  EXPECT_EQ(text::FindChar(path, '\\', 5), 7u);
  EXPECT_EQ(text::FindChar(path, '\\', 6), 7u);  // starting on a trail byte
  EXPECT_EQ(text::FindLastChar(path, '\\'), 7u);
  EXPECT_EQ(text::FindChar("\x95\x5C"s, '\\'), std::string_view::npos);
  EXPECT_EQ(text::FindLastChar("\x83\x5C"s, '\\'), std::string_view::npos);
}

TEST(Cp932, CaseFoldingNeverTouchesTrailBytes) {
  // "ア" is 0x83 0x41: its trail byte is 'A'. "Ａ" (0x82 0x60) is full-width and stays.
  EXPECT_EQ(text::ToLowerDbcs("AB\x83\x41Z\x82\x60"s), "ab\x83\x41z\x82\x60"s);
  EXPECT_EQ(text::ToUpperDbcs("ab\x83\x61z"s), "AB\x83\x61Z"s);
  EXPECT_EQ(text::CompareNoCase("SAVE\\\x83\x41.DAT"s, "save\\\x83\x41.dat"s), 0);
  EXPECT_NE(text::CompareNoCase("\x83\x41"s, "\x83\x61"s), 0);
}

TEST(Cp932, CodePointTableAgreesWithIconvForEveryCode) {
  int checked = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!text::IsLeadByte(static_cast<unsigned char>(lead))) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (!text::IsTrailByte(static_cast<unsigned char>(trail))) continue;
      const std::string two{static_cast<char>(lead), static_cast<char>(trail)};
      std::string utf8;
      const bool mapped = text::Cp932ToUtf8(two, utf8);
      const char32_t u = text::CharToUnicode(static_cast<unsigned char>(lead),
                                             static_cast<unsigned char>(trail));
      if (!mapped) {
        EXPECT_EQ(u, 0u) << std::hex << lead << trail;
        continue;
      }
      std::u32string decoded = text::Cp932ToUtf32(two);
      ASSERT_EQ(decoded.size(), 1u);
      EXPECT_EQ(decoded[0], u);
      EXPECT_NE(u, 0u);
      ++checked;
    }
  }
  EXPECT_GT(checked, 7000);
  EXPECT_EQ(text::CharToUnicode(0x81, 0x60), U'\uFF5E');
  EXPECT_EQ(text::CharToUnicode('\\'), U'\\');
  EXPECT_EQ(text::CharToUnicode(0xB1), U'\uFF71');
  EXPECT_EQ(text::CharToUnicode(0x82, 0x20), 0u);  // invalid trail
}

TEST(Cp932, DecodesStringsCharacterByCharacter) {
  size_t n = 0;
  EXPECT_EQ(text::DecodeChar("\x82\xA0x"s, 0, &n), U'あ');
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(text::DecodeChar("\x82\xA0x"s, 2, &n), U'x');
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(text::DecodeChar("x\x82"s, 1, &n), 0u);  // cut-off lead byte
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(text::Cp932ToUtf32("a\x95\x5C\x82"s), U"a表\uFFFD");
}

// What goes to a terminal is in the user's locale: a UTF-8 terminal shows the Japanese, one
// that cannot gets '?' for it, and ASCII (and a CP932 terminal's text) passes unchanged.
TEST(Cp932, TextForATerminalIsInTheUsersLocale) {
  const char* saved = std::getenv("LC_ALL");
  const std::string before = saved ? saved : "";
  const std::string line = "Error: \x83\x5C\x83\x74\x83\x67 \\ ok\r\n";  // "ソフト" with a 0x5C trail byte
  const struct {
    const char* locale;
    std::string expected;
  } rows[] = {
      {"C.UTF-8", "Error: \u30bd\u30d5\u30c8 \\ ok\r\n"},
      {"C", "Error: ??? \\ ok\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locale);
    setenv("LC_ALL", row.locale, 1);
    EXPECT_EQ(text::Cp932ToLocale(line), row.expected);
    EXPECT_EQ(text::Cp932ToLocale("plain ascii\r\n"), "plain ascii\r\n");
  }
  if (saved) setenv("LC_ALL", before.c_str(), 1);
  else unsetenv("LC_ALL");
}

}  // namespace
