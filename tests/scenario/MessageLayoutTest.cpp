// The line layout of the message window, drawn through a recording callback: indentation,
// kinsoku hanging and wrapping, ruby, global words, escapes, replaced characters, and the
// bounds that keep a line moving on whatever the font and the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/StartupSettings.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DPlane.h"
#include "platform/audio/AudioTest.h"
#include "platform/text/Cp932.h"
#include "scenario/ScenarioFixture.h"

namespace {

// Checks how message text becomes lines by handing the layout code Record() as its draw callback
// and comparing what lands in g_drawn. The fixture's Lines() starts a page by setting g_PageLine
// to -1, calls LayoutMessageLine until the text is used up, and returns the body strings without
// the ruby. Other tests call the layout directly to look at x, y, colour, the byte position or the
// auto wait. Because g_drawn and the message settings are globals, a test that reads positions or
// counts has to start from an emptied list.
struct Drawn {
  int x, y;
  D3DFont* font;
  D3DCOLOR color;
  std::string text;
};
std::vector<Drawn> g_drawn;
void Record(int x, int y, D3DFont* font, D3DCOLOR color, const char* text) {
  g_drawn.push_back({x, y, font, color, text});
}

std::string J(const char* utf8) { return text::Utf8ToCp932(utf8); }
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class MessageLayoutTest : public ScenarioFixture {
 protected:
  // The settings are reset before the anchors are computed, so the numbers in the tests (26-pixel
  // cells, 36-pixel lines) rest on the default font size. g_drawn outlives a test and has to be
  // emptied here.
  void SetUp() override {
    ScenarioFixture::SetUp();
    ResetStartupSettingsForTest();  // font size 24: C = 26, 34 cells a line
    g_drawn.clear();
    ComputeDefaultAnchors();
  }
  void TearDown() override {
    ResetStartupSettingsForTest();
    ScenarioFixture::TearDown();
  }
  // The body lines a text is laid out into (ruby characters left out).
  std::vector<std::string> Lines(const std::string& t, bool* ok = nullptr) {
    // Starts a fresh page: position is a byte offset into t that the layout moves forward, and
    // g_PageLine of -1 makes the next line the first. g_drawn stays filled after the return, so a
    // caller can still read coordinates, as the face test does with g_drawn[0].x.
    g_drawn.clear();
    g_PageLine = -1;
    size_t position = 0;
    bool clear = false;
    bool all = true;
    int guard = 0;
    // Ends when the whole text is consumed. If position stops moving, guard reaches 1000 and the
    // expectation below fails instead of the test hanging. The layout call stands left of && so
    // that it still runs after an earlier line returned false; the other way round, position would
    // freeze at the first replaced character.
    while (position < t.size() && ++guard < 1000)
      all = LayoutMessageLine(nullptr, nullptr, t, &position, &clear, false, &Record) && all;
    EXPECT_LT(guard, 1000) << "the layout stopped moving on";
    if (ok) *ok = all;
    std::vector<std::string> out;
    // Lines stand on the line grid (C/2 below the text point, 36 pixels apart); ruby above it.
    const int base = 13 + g_MsgTextPoint.y - MessageTextTop();
    // A body line lies a multiple of 36 below base. Ruby lies 9 pixels above its line (+1 - 10),
    // so its offsets are -9, 27, 63 and so on, which leave a remainder and are skipped.
    for (const Drawn& d : g_drawn)
      if ((d.y - base) % 36 == 0) out.push_back(d.text);
    return out;
  }
};

TEST_F(MessageLayoutTest, LinesBreakWithIndentationHangingAndEscapes) {
  const std::string a = J("あ"), sp = J("　");
  // A full line here is 33 cells: the indent or opening bracket plus 32 characters. The 34th cell
  // is left for a full stop to hang in. So 40 characters split into 32 and 8, and a two-cell ruby
  // base after 31 characters (32 cells with the indent) would need 34 and moves down with its
  // reading. A carriage return followed by a line feed, escaped or raw, makes one break, with no
  // empty line between.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain text is indented", J("あいう"), {sp + J("あいう")}},
      {"an opening bracket starts flush", J("「あいう」"), {J("「あいう」")}},
      {"a quotation's continuation lines are indented",
       J("「") + Repeat(a, 40),
       {J("「") + Repeat(a, 32), sp + Repeat(a, 8)}},
      {"other text is indented on every line", Repeat(a, 40), {sp + Repeat(a, 32), sp + Repeat(a, 8)}},
      {"a full stop hangs at the end of a full line",
       Repeat(a, 32) + J("。い"),
       {sp + Repeat(a, 32) + J("。"), sp + J("い")}},
      {"a full stop before a closing bracket wraps with it",
       Repeat(a, 32) + J("。」"),
       {sp + Repeat(a, 32), sp + J("。」")}},
      {"backslash n", J("あ") + "\\n" + J("い"), {sp + J("あ"), sp + J("い")}},
      {"backslash r backslash n", J("あ") + "\\r\\n" + J("い"), {sp + J("あ"), sp + J("い")}},
      {"backslash r", J("あ") + "\\r" + J("い"), {sp + J("あ"), sp + J("い")}},
      {"CR LF", J("あ") + "\r\n" + J("い"), {sp + J("あ"), sp + J("い")}},
      {"a lone LF", J("あ") + "\n" + J("い"), {sp + J("あ"), sp + J("い")}},
      {"a 0x5C trail byte before n is no escape", "\x83\x5Cn" + J("い"), {sp + "\x83\x5Cn" + J("い")}},
      {"a ruby group that does not fit moves whole",
       Repeat(a, 31) + J("{漢字/かんじ}"),
       {sp + Repeat(a, 31), sp + J("漢字")}},
      {"ruby that fits stays on the line", J("{漢字/かんじ}です"), {sp + J("漢字です")}},
  };
  for (const Case& c : cases) {
    // ok starts false so that the check below passes only if Lines() wrote a result. Breaking,
    // hanging and wrapping are not replacements and must leave it true.
    bool ok = false;
    EXPECT_EQ(Lines(c.text, &ok), c.lines) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
}

TEST_F(MessageLayoutTest, ReplacedCharactersAreSpacesAndReportFalse) {
  const std::string sp = J("　");
  // The literals are split after \xB1 and \x7F because a following b would be read as one more hex
  // digit of the escape. Where a byte is replaced, the space keeps the neighbours apart. The lone
  // lead byte is different: nothing is drawn for it, yet position must still pass it or Lines()
  // would run into its guard.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    bool ok;
  } cases[] = {
      {"tab", "a\tb", {sp + "a b"}, false},
      {"half-width katakana",
       "a\xB1"
       "b",
       {sp + "a b"},
       false},
      {"DEL",
       "a\x7F"
       "b",
       {sp + "a b"},
       false},
      {"a lone lead byte at the end stops there", J("あ") + "\x82", {sp + J("あ")}, false},
      {"printable ASCII", "Hello!", {sp + "Hello!"}, true},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(Lines(c.text, &ok), c.lines) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST_F(MessageLayoutTest, RubyIsSpreadOverItsBaseOrCentredAboveIt) {
  // C = 26: base cells 26 pixels, ruby font R = 10.
  const int x0 = g_MsgTextPoint.x - 26;
  // In the spread formula d is the byte offset of a ruby character: 0, 2 and 4 give 52*1/6 = 8,
  // 52*3/6 = 26 and 52*5/6 = 43 with integer division, less half a ruby cell. In the centred case
  // four characters of 10 pixels overhang a 26-pixel base by 7 on the left (13 - 20), then advance
  // 10 at a time.
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> xs;  // draw x of each ruby character
  } cases[] = {
      // W = 26 (the indent), B = 52, three ruby characters of six bytes: x + W + B(d+1)/6 - 5.
      {"spread over a longer base",
       J("{漢字/かんじ}"),
       {x0 + 26 + 8 - 5, x0 + 26 + 26 - 5, x0 + 26 + 43 - 5}},
      // B = 26, Q = 40: x + W + 13 - 20 + 5d + 5 - 5.
      {"centred over a shorter base",
       J("{字/あいうえ}"),
       {x0 + 26 - 7, x0 + 26 - 7 + 10, x0 + 26 - 7 + 20, x0 + 26 - 7 + 30}},
  };
  for (const Case& c : cases) {
    Lines(c.text);
    std::vector<int> xs;
    // The indent and base arrive as one string in a single draw call, while ruby arrives one
    // character per call. Whatever is not the base string is therefore ruby.
    for (const Drawn& d : g_drawn)
      if (d.text != J("　") + J("漢字") && d.text != J("　") + J("字")) {
        xs.push_back(d.x);
        EXPECT_EQ(d.y, 13 + (g_MsgTextPoint.y - MessageTextTop()) + 1 - 10) << c.name;
      }
    EXPECT_EQ(xs, c.xs) << c.name;
  }
  g_MsgUseRuby = 0;
  Lines(J("{漢字/かんじ}"));
  ASSERT_EQ(g_drawn.size(), 1u) << "only the base is drawn without ruby";
  EXPECT_EQ(g_drawn[0].text, J("　漢字"));
}

TEST_F(MessageLayoutTest, AFaceShortensTheLineAndMovesItRight) {
  const std::string a = J("あ"), sp = J("　");
  const int plainX = g_MsgTextPoint.x - 26;
  Lines(Repeat(a, 40));
  ASSERT_FALSE(g_drawn.empty());
  EXPECT_EQ(g_drawn[0].x, plainX);
  g_MsgFacePlane = new D3DPlane();  // released by the window's reset
  // The face takes six cells: 28 remain, of which the indent and 26 characters fill 27 and the
  // last stays free for hanging. The start moves right by the same six cells, 156 pixels, so the
  // right edge stays put.
  EXPECT_EQ(Lines(Repeat(a, 40)), (std::vector<std::string>{sp + Repeat(a, 26), sp + Repeat(a, 14)}));
  EXPECT_EQ(g_drawn[0].x, plainX + 6 * 26);
  OpenBackView();
  EXPECT_EQ(LineCells(nullptr), 34) << "the back view's rows are not shortened";
}

TEST_F(MessageLayoutTest, GlobalWordsAreInsertedAndMoveToTheNextLineWhenTheyDoNotFit) {
  SetVar("Code", 12345);
  SetVar("Result", 1234567890);
  const std::string a = J("あ"), sp = J("　");
  EXPECT_EQ(Lines("#1" + J("さん")), (std::vector<std::string>{sp + "12345" + J("さん")}));
  // Ten digits take five cells. After the indent and 30 characters that would make 36, so the
  // number goes down undivided.
  EXPECT_EQ(Lines(Repeat(a, 30) + "#0"), (std::vector<std::string>{sp + Repeat(a, 30), sp + "1234567890"}));
  EXPECT_EQ(Lines("#2" + a), (std::vector<std::string>{sp + a})) << "a word that does not exist adds nothing";
}

TEST_F(MessageLayoutTest, EveryLineMovesOnWhateverTheCellWidth) {
  D3DFont font;  // never created: only its cell width is read
  const std::string t = J("あい{漢字漢字/かんじ}う") + "ab";
  // Zero would break a plain division by the cell width, and 1 << 20 is far wider than the line,
  // so the cell count has to be kept at one or more.
  for (int width : {0, 1, 26, 26 * 34, 1 << 20}) {
    font.cellWidth = width;
    size_t position = 0;
    int lines = 0;
    while (position < t.size() && lines < 100) {
      std::string out;
      const size_t before = position;
      LayoutLine(&Record, t, 0, 0, &position, &out, 0xFFFFFFFFu, true, &font);
      EXPECT_GT(position, before) << "cell width " << width;
      ++lines;
    }
    EXPECT_LT(lines, 100) << "cell width " << width;
  }
  font.cellWidth = 26 * 34;  // one cell a line: one character or group each
  EXPECT_EQ(LineCells(&font), 1);
  size_t position = 0;
  std::string out;
  LayoutLine(&Record, t, 0, 0, &position, &out, 0xFFFFFFFFu, true, &font);
  EXPECT_EQ(out, J("あ"));
  // Byte offset 4, where the opening brace of the ruby group stands.
  position = std::string(J("あい")).size();
  out.clear();
  LayoutLine(&Record, t, 0, 0, &position, &out, 0xFFFFFFFFu, true, &font);
  EXPECT_EQ(out, J("漢字漢字")) << "a ruby base longer than the line still goes somewhere";
}

TEST_F(MessageLayoutTest, PagesOfManyLinesLongNamesAndTheAutoWaitStayInBounds) {
  // More than ten lines: each further line is placed below the last, nothing written past
  // the ten stored heights.
  g_drawn.clear();
  // Every piece ends in a break, so the text also shows that a trailing break adds no sixteenth
  // line.
  const std::string t = Repeat(J("あ") + "\\n", 15);
  size_t position = 0;
  bool clear = true;
  g_PageLine = -1;
  while (position < t.size()) LayoutMessageLine(nullptr, nullptr, t, &position, &clear, false, &Record);
  EXPECT_EQ(g_PageLine, 15);
  ASSERT_EQ(g_drawn.size(), 15u);
  for (size_t i = 1; i < g_drawn.size(); ++i) EXPECT_EQ(g_drawn[i].y - g_drawn[i - 1].y, 36) << i;

  // A long name is cut on a character boundary.
  _name(Repeat(J("名"), 40).c_str());
  // 31 double-byte characters are 62 bytes; a cut at an odd byte would leave half a character at
  // the end.
  EXPECT_EQ(std::string(g_SpeakerName), Repeat(J("名"), 31));
  _name("*");
  EXPECT_STREQ(g_SpeakerName, "");
  SetVar("Code", 77);
  // Global words are expanded in names too, by the same number as in body text.
  _name("#1");
  EXPECT_EQ(std::string(g_SpeakerName), "77");

  // The auto wait: bytes x unit / 2 per line; a voiceless page may skip at once.
  g_PageLine = -1;
  position = 0;
  clear = true;
  LayoutMessageLine(nullptr, nullptr, "abcd", &position, &clear, false, &Record);
  // The two-byte indent counts with the four letters: 6 bytes, so three units on top of the
  // interval.
  EXPECT_EQ(g_AutoWaitMs, static_cast<uint32_t>(g_MsgAutoInterval + (2 + 4) * g_MsgAutoUnit / 2));
  g_MsgAutoNoVoiceToSkip = 1;
  position = 0;
  LayoutMessageLine(nullptr, nullptr, "abcd", &position, &clear, false, &Record);
  EXPECT_EQ(g_AutoWaitMs, 1u);
  g_VoicePlayed = 1;
  // An empty text is passed with a null position, so the layout must not read through the pointer
  // in this case.
  LayoutMessageLine(nullptr, nullptr, "", nullptr, &clear, false, &Record);
  EXPECT_EQ(g_AutoWaitMs, 1u) << "an empty text adds nothing";
}

TEST_F(MessageLayoutTest, TheNameLineIsDrawnInItsColourAndConsumesNothing) {
  g_PageLine = -1;
  size_t position = 0;
  bool clear = true;
  EXPECT_TRUE(LayoutMessageLine(nullptr, J("アリス").c_str(), {}, &position, &clear, true, &Record));
  ASSERT_EQ(g_drawn.size(), 1u);
  EXPECT_EQ(g_drawn[0].text, J("アリス")) << "no indent";
  EXPECT_EQ(g_drawn[0].color, 0xFF7FF4FFu);
  EXPECT_EQ(g_drawn[0].x, g_MsgNamePoint.x);
  // Recorded y values are relative, as body lines have MessageTextTop() subtracted; the name
  // stands at the very top.
  EXPECT_EQ(g_drawn[0].y, 0);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(g_PageLine, 0) << "the name is not a line of the page";
}

TEST_F(MessageLayoutTest, ScriptRowsFillTheRecordAndTheVoice) {
  ConnectScenarioFunctions();
  InitScriptSystem();
  // The samples all hold 5, so the first sample played identifies this file.
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/voice/v001.wav",
                                vgtest::MakeWav(1, 22050, 16, vgtest::Samples16(std::vector<int16_t>(64, 5)))));
  audio::test::ResetControls();
  WriteScript("t", "function _t_exist_(l) return true end\n"
                   "function _t_jump_(l) _name('Al') _playvoice('v001') _RecordLog('x', 'n', 'v', 'f') end\n");
  ASSERT_TRUE(g_pLuaScript->LoadScript(GetFilePath(11, "t")));
  ASSERT_TRUE(g_pLuaScript->CallFunction("_t_jump_"));
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(audio::test::Plays()[0].firstSample, 5) << "v001 plays";
  EXPECT_TRUE(HasVoices());
  ASSERT_EQ(MessageLogRecordCount(), 1);
  EXPECT_EQ(GetMessageLog().Records().back().name, "n");
  EXPECT_EQ(GetMessageLog().Records().back().face, "f");
  // _RecordLog stores a finished record beside the page, so its 'v' must not join the voices that
  // _playvoice collected.
  EXPECT_EQ(GetMessageLog().Current().voices, std::vector<std::string>{"v001"}) << "the page keeps filling";
  EXPECT_STREQ(g_SpeakerName, "Al");
}

}  // namespace
