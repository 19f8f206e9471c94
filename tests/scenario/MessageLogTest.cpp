/*
 * Checks the backlog through its two ways in: text, face and voices gathered into a current record
 * that MessageLogPushRecord stores or drops, and complete records added while that page is still
 * filling. The last two tests read the textual dumps of the backlog and of the running game. Dumps
 * go to the log, and TakeLog() hands back what has gathered there and empties it, so the tests
 * call it once beforehand to discard earlier output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario/ScenarioFixture.h"
#include "scenario/StateDump.h"

namespace {

class MessageLogTest : public ScenarioFixture {
 protected:
  static std::vector<std::string> Lines(const LogRecord& r) { return r.lines; }
};

TEST_F(MessageLogTest, PagesThatHoldNothingAreDroppedUnlessKept) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    const char* voice;  // null: none
    // The switch rescues a page whose lines are blank, but not one without any line. A voice is
    // enough by itself, with or without the switch.
    bool keep;
    bool recorded;
  };
  // Blank covers ASCII white space and the double-byte space 81 40. The test for it has to step by
  // whole characters: in 82 40 the second byte has the same value as in that space, yet the page
  // counts as text.
  const Case cases[] = {
      {"text", {"Hello"}, nullptr, false, true},
      {"no lines", {}, nullptr, false, false},
      {"blanks", {" \t", "\r\n", "\x81\x40\x81\x40"}, nullptr, false, false},
      {"blank then text", {" ", "a"}, nullptr, false, true},
      {"a trail byte 0x40 is not a space", {"\x82\x40"}, nullptr, false, true},
      {"voice only", {" "}, "v001", false, true},
      {"kept by the switch", {" "}, nullptr, true, true},
      // The scenario pushes every frame its window shows: the frames after the page's own
      // push hold nothing at all, and never become records of their own.
      {"nothing at all, even with the switch", {}, nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one global log, so it is emptied each time and the count can be compared
    // with 0 or 1.
    ResetMessageLogForTest();
    g_KeepEmptyRecords = c.keep;
    for (const char* line : c.lines) MessageLogAddText("Name", line);
    if (c.voice) MessageLogAddVoice(c.voice);
    MessageLogPushRecord();
    EXPECT_EQ(MessageLogRecordCount(), c.recorded ? 1 : 0);
    EXPECT_TRUE(GetMessageLog().Current().lines.empty()) << "the current record is cleared either way";
    EXPECT_TRUE(GetMessageLog().Current().name.empty());
  }
  // The switch is global too and would otherwise stay on for later tests, since the last case sets
  // it.
  g_KeepEmptyRecords = 0;
}

TEST_F(MessageLogTest, ACompleteRecordLeavesThePageBeingFilled) {
  LOGFONTA font = text::MakeLogFont("x", 22);
  GetMessageLog().SetFont(font);
  MessageLogAddText("Aya", "first line");
  MessageLogSetFaceName("aya_smile");
  MessageLogAddVoice("aya001");
  // The flag after each of name, voice and face chooses the source: false takes the argument, true
  // takes the value of the page being filled. Hence the first record is named "Choice", while the
  // second ignores "Other", "v" and "f" and carries Aya's details.
  GetMessageLog().Record("picked", "Choice", false, "", false, "", false);
  GetMessageLog().Record("kept", "Other", true, "v", true, "f", true);
  MessageLogRecord("plain", nullptr, nullptr, nullptr);
  const auto& records = GetMessageLog().Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "Choice");
  // An empty voice argument still gives one entry, an empty string, rather than an empty list.
  EXPECT_EQ(records[0].voices, std::vector<std::string>{""});
  EXPECT_EQ(Lines(records[0]), std::vector<std::string>{"picked"});
  EXPECT_TRUE(text::SameKey(records[0].font, font));
  EXPECT_EQ(records[1].name, "Aya");
  EXPECT_EQ(records[1].face, "aya_smile");
  EXPECT_EQ(records[1].voices, std::vector<std::string>{"aya001"});
  // Null arguments become empty strings.
  EXPECT_EQ(records[2].name, "");
  const LogRecord& current = GetMessageLog().Current();
  EXPECT_EQ(current.name, "Aya");
  EXPECT_EQ(Lines(current), std::vector<std::string>{"first line"});
  EXPECT_EQ(current.voices, std::vector<std::string>{"aya001"});

  // The game reset empties the backlog.
  ResetGame();
  EXPECT_EQ(MessageLogRecordCount(), 0);
  EXPECT_TRUE(GetMessageLog().Current().lines.empty());
}

TEST_F(MessageLogTest, TheDumpShowsTheNewestRecord) {
  TakeLog();
  DumpMessageLog();
  EXPECT_EQ(TakeLog(), "<none>\r\n");
  MessageLogAddText("Old", "old");
  MessageLogPushRecord();
  // The percent signs must come out as typed, which shows that the line is not used as a printf
  // format. Both calls belong to one record, and the dump sets the second line nine columns in,
  // under the first.
  MessageLogAddText("Aya", "line one %s%n");
  MessageLogAddText("Aya", "line two");
  MessageLogSetFaceName("face");
  MessageLogAddVoice("v1");
  MessageLogAddVoice("v2");
  MessageLogPushRecord();
  DumpMessageLog();
  EXPECT_EQ(TakeLog(),
            " name  : Aya\r\n face  : face\r\n voice : v1\r\n voice : v2\r\n msg   : line one %s%n\r\n"
            "         line two\r\n");
}

TEST_F(MessageLogTest, TheStateDumpPairsEachScriptProcessWithItsFrame) {
  WriteScript("_global", "function reload() end\n");
  WriteScript("start", R"(
function _start_jump_(l) end
function _start_loop_(l) if l == "top" then return "c", "sub", "inner" end end
)");
  WriteScript("sub", "function _sub_jump_(l) end\nfunction _sub_loop_(l) end\n");
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 0), 1);
  // One frame runs start's loop function with label "top"; its return value calls "sub" at
  // "inner", which puts a second Script process above the first.
  Step(1.0 / 60);
  ASSERT_EQ(ProcessNames(), "Script Script ");
  // A process without a script frame. It counts in ProcessStack (3) but not in ScriptStack (2), so
  // the dump must not use up a frame for it, or the scripts below would be shown with the wrong
  // names.
  new CProcess("SystemMenu");
  g_CurrentGameData = SaveData{};
  std::strcpy(g_CurrentGameData.header.title, "Chapter");
  std::strcpy(g_CurrentGameData.header.filename, "start");
  std::strcpy(g_CurrentGameData.header.label, "top");
  TakeLog();
  DumpDebugInfo();
  const std::string sep = "--------------------------------------------\r\n";
  const std::string head = "\r\nAutoSave: Chapter\r\n" + sep +
                           "size    : 136\r\nversion : 1\r\nfilename: start\r\nlabel   : top\r\n\r\n"
                           "ProcessStack: 3\r\nScriptStack: 2\r\n" +
                           sep;
  // Newest process first, with two more spaces of indentation per older one.
  const std::string stack =
      "|- SystemMenu\r\n  |- Script \"sub\" [inner]\r\n    |- Script \"start\" [top]\r\n";
  EXPECT_EQ(TakeLog(), head + stack + "\r\nScreenInfo\r\n" + sep + "<none>\r\n\r\n");

  // The focused window's rows are printed as they are, never as formats.
  CFrameWindow* w = FocusedWindow(" 100% %s%n ");
  ASSERT_NE(w, nullptr);
  TakeLog();  // no device here: the row's font is not made
  EXPECT_EQ(GetFrameWindowItemCount(w), 1);
  EXPECT_EQ(GetFrameWindowItemCount(nullptr), 0);
  DumpDebugInfo();
  // The window adds a <select> part but leaves the process list as it was. The spaces at both ends
  // of its row are kept.
  EXPECT_EQ(TakeLog(),
            head + stack + "\r\nScreenInfo\r\n" + sep + "<none>\r\n<select>\r\n 100% %s%n \r\n\r\n");
}

}  // namespace
