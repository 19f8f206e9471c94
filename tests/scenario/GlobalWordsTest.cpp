// The words #0 ("Result") and #1 ("Code") of message texts and the list of watched variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScenarioFixture.h"
#include "platform/text/Cp932.h"
#include "scenario/GlobalWords.h"

namespace {

using GlobalWordsTest = ScenarioFixture;

// Runs message texts, single word numbers and small variable files through the scenario's text
// functions and compares the strings and log lines that come back. Expansion reads the script
// variables behind the words, so the tests set them first or leave them unset to see the default.
// List parsing uses no variables: it works on a byte range given by pointer and length.
TEST_F(GlobalWordsTest, ExpandsTheWordsOfResultAndCode) {
  SetVar("Result", 2);
  SetVar("Code", 7);
  const std::string dbcs = "\x82\xa0";  // one double-byte character
  struct Case {
    std::string text;
    std::string expanded;
    std::string log;
  };
  // The digits after # are read as one number: #12 asks for word 12, not for word 1 followed by a
  // 2. A number without a word expands to nothing and logs a line, and one too large for an int is
  // held at 2147483647.
  const std::vector<Case> cases = {
      {"a#0b", "a2b", ""},
      {"#1#0", "72", ""},
      {"#x", "2x", ""},  // no digits: word 0, the letter stays
      {"#" + dbcs, "2" + dbcs, ""},
      {"[#12]", "[]", "GetGlobalWord: error. no(12)\r\n"},
      {"#99999999999999", "", "GetGlobalWord: error. no(2147483647)\r\n"},
      {"no words", "no words", ""},
      {"#", "2", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    TakeLog();
    EXPECT_EQ(ExpandGlobalWords(c.text.c_str()), c.expanded) << c.text;
    EXPECT_EQ(TakeLog(), c.log) << c.text;
  }
  EXPECT_STREQ(ExpandGlobalWords(nullptr), "");
  // Longer than any fixed buffer would hold.
  const std::string longText(10000, 'a');
  EXPECT_EQ(ExpandGlobalWords((longText + "#1").c_str()), longText + "7");
}

TEST_F(GlobalWordsTest, WordsReadTheVariablesAndCreateThem) {
  EXPECT_STREQ(GetGlobalWord(0), "0");
  EXPECT_EQ(g_ScriptVars.count("Result"), 1u) << "a missing variable is created with 0";
  SetVar("Code", -5);
  EXPECT_STREQ(GetGlobalWord(1), "-5");
  TakeLog();
  EXPECT_STREQ(GetGlobalWord(2), "");
  EXPECT_EQ(TakeLog(), "GetGlobalWord: error. no(2)\r\n");
}

TEST_F(GlobalWordsTest, TheVariableListStartsAtTheMarkerAndEndsAtEnd) {
  const std::string marker = text::Utf8ToCp932("グローバル変数インデックス");
  const std::string file = "Flag_0 // before the marker\r\n" + marker +
                           "\r\n"
                           "// a comment line\r\n"
                           "Flag_1 // first flag\r\n"
                           "_hidden\r\n"
                           "9skip // not a name\r\n"
                           "Count=3 /// /  three\n"
                           "Score\t// a tab ends the line, so this is a comment line\r\n"
                           "end\r\n"
                           "After // not listed\r\n";
  const std::vector<WatchedVariable> list = ParseVariableList(file.data(), file.size());
  std::vector<std::pair<std::string, std::string>> got;
  for (const WatchedVariable& v : list) got.emplace_back(v.name, v.comment);
  // A name stops at the first character that cannot belong to it, so Count=3 gives Count, and a
  // comment loses its leading slashes and blanks, which leaves three.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Flag_1", "first flag"}, {"_hidden", ""}, {"Count", "three"}, {"Score", ""}}));

  const std::string noMarker = "Flag_1 // first flag\r\nend\r\n";
  EXPECT_TRUE(ParseVariableList(noMarker.data(), noMarker.size()).empty());
  EXPECT_TRUE(ParseVariableList(nullptr, 0).empty());
  // The marker as the very last bytes, and a name cut by the end of the data.
  const std::string cut = marker + "\nName";
  ASSERT_EQ(ParseVariableList(cut.data(), cut.size()).size(), 1u);
  // Two bytes less leave Na of Name: parsing stops at the given size, though more bytes follow in
  // memory.
  EXPECT_EQ(ParseVariableList(cut.data(), cut.size() - 2)[0].name, "Na");
}

}  // namespace
