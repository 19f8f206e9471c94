// staffroll: lists write data files the runtime reads record by record, dump prints them back
// in the same words, and what the game could not use is reported and not written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu/StaffRollFile.h"
#include "platform/text/Cp932.h"
#include "support/TestSupport.h"

namespace {

using Result = vgtest::ToolResult;

// A new fixture, and so an empty dir, is made for each test. The shell splits what Run is given,
// hence the single quotes around paths in the calls.
class StaffrollTool : public ::testing::Test {
 protected:
  Result Run(const std::string& args) { return vgtest::RunTool(STAFFROLL_EXE, args, dir); }
  std::string Path(const std::string& name) { return dir / name; }
  vgtest::TempDir dir;
};

TEST_F(StaffrollTool, AListWritesRecordsThatDumpBackInTheSameWords) {
  // Seventeen statements, one record each. The record form names the command by number, so it can
  // hold what the other statements refuse, such as the letter X, a letter given as 0x8F or none at
  // all.
  const std::string list =
      "origin 1500\n"
      "duration 60000\n"
      "gap 120\n"
      "line 0 C スタッフ\n"
      "line 3 L \n"
      "line 4 R  two spaces\n"
      "picture C staff\\logo\n"
      "picture L a\n"
      "picture R b\n"
      "fixed C card 500\n"
      "fixed L card2 0\n"
      "fixed R card3 -1\n"
      "unfix card 250\n"
      "record 7 -3 X odd text\n"
      "record 10 0 none\n"
      "record 12 5 0x8F\n"
      "end 360\n";
  // The tool gets a copy with a comment, an empty line, CRLF ends and extra spaces around the gap
  // statement. The list itself stays tidy, because the dump is compared with it later.
  vgtest::WriteFile(
      Path("roll.txt"),
      "# the ending\r\n\r\n" + std::string(list).replace(list.find("gap 120\n"), 8, "  gap   120\r\n"));
  Result r = Run("'" + Path("roll.txt") + "' '" + Path("roll.dat") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = vgtest::ReadFile(Path("roll.dat"));
  // The comment and the empty line yield no records, so the size is 17 * 265 = 4505 bytes.
  ASSERT_EQ(bytes.size(), 17 * kStaffRecordSize);
  // The fourth record: command 10, value 0, letter 'C', the text in code page 932.
  const std::string fourth = bytes.substr(3 * kStaffRecordSize, kStaffRecordSize);
  // Four bytes of command, four of value, then the letter at offset 8. The length 9 is spelled out
  // because the zero bytes would otherwise end the string early.
  EXPECT_EQ(fourth.substr(0, 9), std::string("\x0a\0\0\0\0\0\0\0C", 9));
  // Four katakana take two bytes each in code page 932, so 8 bytes of text and the terminator make
  // the 9 compared here.
  EXPECT_EQ(fourth.substr(9, 9), text::Utf8ToCp932("スタッフ") + '\0');
  EXPECT_EQ(fourth.find_first_not_of('\0', 9 + 8), std::string::npos) << "the rest of the field is zero";
  // The origin's value, little-endian.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\xdc\x05\0\0", 4));

  r = Run("dump '" + Path("roll.dat") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // An empty text loses the space before it, and no letter is said by leaving it out; the
  // rest reads back as written.
  std::string want = list;
  want.replace(want.find("line 3 L \n"), 10, "line 3 L\n");
  want.replace(want.find("record 10 0 none\n"), 17, "record 10 0\n");
  EXPECT_EQ(r.out, want);
}

// list is the whole input; error is a fragment to be found in the message, so the message may say
// more.
struct Refusal {
  const char* list;
  const char* error;
};

TEST_F(StaffrollTool, WhatTheGameCouldNotUseIsReportedAndNotWritten) {
  // One byte over the limit and exactly at it, for the two checks after the loop.
  const std::string longText(256, 'a');
  const std::string longest(255, 'a');
  // The unfix cases show that the tool tracks which pictures are fixed: in "fixed a, unfix a,
  // unfix a" the second line releases the name, so the third finds nothing to release. The
  // duration of 99999999999 does not fit the four-byte value and is refused in the same words as
  // "ten".
  const Refusal cases[] = {
      {"line 5 C text\n", "line 1: line: font must be 0 to 4"},
      {"line 0 X text\n", "line 1: line: alignment must be C, L or R"},
      {"picture Q logo\n", "line 1: picture: alignment must be C, L or R"},
      {"picture C\n", "line 1: no picture name"},
      {"fixed C logo\n", "line 1: fixed: needs the fade-in time in ms"},
      {"gap ten\n", "line 1: gap: needs a whole number"},
      {"gap 10 20\n", "line 1: gap: unexpected words at the end"},
      {"duration 99999999999\n", "line 1: duration: needs a whole number"},
      {"scroll 1\n", "line 1: unknown statement scroll"},
      {"end 10\nline 0 C late\n", "line 2: nothing may follow end"},
      {"fixed C a 10\nunfix b 10\n", "line 2: unfix b: no fixed picture of that name before it"},
      {"fixed C a 10\nunfix a 10\nunfix a 10\n", "line 3: unfix a: no fixed picture"},
      {"line 0 C 😀\n", "line 1: text that code page 932 cannot spell"},
      {"record 10 0 CC\n", "line 1: record: letter must be one character, 0xHH or none"},
      {"# only a comment\n", "no records: the game refuses an empty file"},
  };
  for (const Refusal& c : cases) {
    vgtest::WriteFile(Path("in.txt"), c.list);
    // Without this a file left by an earlier case would make the last check fail for the wrong
    // case.
    std::filesystem::remove(Path("out.dat"));
    const Result r = Run("'" + Path("in.txt") + "' '" + Path("out.dat") + "'");
    EXPECT_EQ(r.status, 1) << c.list;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.list << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.dat"))) << c.list;
  }
  // The field holds 255 bytes of text and its terminator.
  vgtest::WriteFile(Path("in.txt"), "line 0 C " + longText + "\n");
  Result r = Run("'" + Path("in.txt") + "' '" + Path("out.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("text longer than 255 bytes"), std::string::npos) << r.err;
  vgtest::WriteFile(Path("in.txt"), "line 0 C " + longest + "\n");
  r = Run("'" + Path("in.txt") + "' '" + Path("out.dat") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vgtest::ReadFile(Path("out.dat")).size(), kStaffRecordSize);
}

TEST_F(StaffrollTool, DumpOfADamagedFileSaysWhy) {
  // One byte short of a single 265-byte record.
  vgtest::WriteFile(Path("bad.dat"), std::string(264, '\0'));
  Result r = Run("dump '" + Path("bad.dat") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("264 bytes is not a whole number of 265-byte records"), std::string::npos) << r.err;
  // A text that fills its field without a terminator is read up to the field's end.
  std::string full = WriteStaffRecords({StaffRecord{10, 0, 'C', ""}});
  // The text field runs from offset 9 to the record's end, 9 + 256 = 265, so the letters fill it
  // and leave no room for a terminator.
  full.replace(9, 256, std::string(256, 'z'));
  vgtest::WriteFile(Path("full.dat"), full);
  r = Run("dump '" + Path("full.dat") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // Printed in the record form although command 10 with letter C is otherwise a line statement:
  // 256 bytes are more than the 255 that line accepts.
  EXPECT_EQ(r.out, "record 10 0 C " + std::string(256, 'z') + "\n");
  EXPECT_EQ(Run("").status, 2);
  EXPECT_EQ(Run("dump '" + Path("missing.dat") + "'").status, 1);
}

TEST_F(StaffrollTool, TheSampleGamesStaffRollIsWritten) {
  for (const auto& entry : std::filesystem::directory_iterator(GAME_DATA_DIR)) {
    if (entry.path().extension() != ".staff") continue;
    const Result r = Run("'" + entry.path().string() + "' '" + Path("out.dat") + "'");
    EXPECT_EQ(r.status, 0) << entry.path() << r.err;
    const std::string bytes = vgtest::ReadFile(Path("out.dat"));
    std::vector<StaffRecord> records;
    // An ASSERT, because records.back() below needs a successful read that gave at least one
    // record.
    ASSERT_TRUE(ReadStaffRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &records));
    // The tool also accepts a list without an end statement, so a successful run alone does not
    // show that the roll finishes with one.
    EXPECT_EQ(records.back().command, kStaffEnd) << entry.path();
  }
}

}  // namespace
