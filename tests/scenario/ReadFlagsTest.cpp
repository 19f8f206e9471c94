// Read flags: marking pages, the file round trip, damaged files, and skip mode stopping at
// unread text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/FilePath.h"
#include "scenario/ScenarioFixture.h"
#include "scenario/ScenarioFuzzEntry.h"

namespace {

namespace fs = std::filesystem;
const fs::path kCorpus =
    fs::path(__FILE__).parent_path().parent_path() / "fixtures/scenario/corpus/read-flags";

std::string FlagsFile() { return GetFilePath(6, 900); }

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

class ReadFlagsTest : public ScenarioFixture {};

TEST_F(ReadFlagsTest, PagesAreMarkedOnceAndShareBytesByEights) {
  ReadFlags& f = g_ReadFlags;
  EXPECT_TRUE(f.MarkRead("scene01", 0));
  EXPECT_FALSE(f.MarkRead("scene01", 0)) << "read the second time";
  for (int page = 1; page < 8; ++page) EXPECT_TRUE(f.MarkRead("scene01", page)) << page;
  ASSERT_EQ(f.entries.size(), 1u);
  EXPECT_EQ(f.entries[0].bits, Bytes({0xFF}));
  EXPECT_TRUE(f.MarkRead("scene01", 8));
  EXPECT_EQ(f.entries[0].bits, Bytes({0xFF, 0x01}));
  EXPECT_FALSE(f.MarkRead("script\\SCENE01.scb", 3)) << "folder, extension and case name the same entry";
  EXPECT_EQ(f.entries.size(), 1u);
  EXPECT_FALSE(f.MarkRead("scene01", -1));
  EXPECT_FALSE(f.pageUnread);
  EXPECT_TRUE(f.MarkRead("other", 20));
  EXPECT_EQ(f.entries[1].bits, Bytes({0, 0, 0x10}));
}

TEST_F(ReadFlagsTest, TheFileRoundTripsAndIsWrittenOnlyWhenSomethingChanged) {
  ReadFlags& f = g_ReadFlags;
  EXPECT_FALSE(f.Save()) << "nothing marked";
  f.MarkRead("a", 1);
  f.MarkRead("bb", 9);
  ASSERT_TRUE(f.Save());
  EXPECT_FALSE(f.Save()) << "written: nothing left to write";
  uint32_t size = 0;
  void* data = LoadFile(FlagsFile().c_str(), &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  const std::vector<uint8_t> file(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  FreeFileData(data);
  EXPECT_EQ(file, Bytes({2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 0x02, 'b', 'b', 0, 2, 0, 0, 0, 0, 0x02}));

  // A new run reads the file lazily on the first check.
  ResetReadFlagsForTest();
  EXPECT_FALSE(f.MarkRead("bb", 9));
  EXPECT_TRUE(f.MarkRead("a", 2));
  EXPECT_FALSE(f.MarkRead("A", 1));

  // A reset forgets the unread mark but keeps the marks that still need writing.
  ClearUnreadMark();
  EXPECT_FALSE(f.pageUnread);
  EXPECT_TRUE(f.changed);
  SaveReadFlagsIfChanged();
  ResetReadFlagsForTest();
  EXPECT_FALSE(f.MarkRead("a", 2));
}

TEST_F(ReadFlagsTest, DamagedFilesAreRefusedAndLeaveNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool ok;
    size_t entries;
  } cases[] = {
      {"empty", {}, true, 0},
      {"count 0", Bytes({0, 0, 0, 0}), true, 0},
      {"one entry", Bytes({1, 0, 0, 0, 'x', 0, 1, 0, 0, 0, 7}), true, 1},
      {"an entry without bytes", Bytes({1, 0, 0, 0, 'x', 0, 0, 0, 0, 0}), true, 1},
      {"count cut short", Bytes({1, 0}), false, 0},
      {"more entries than the file holds", Bytes({2, 0, 0, 0, 'x', 0, 0, 0, 0, 0}), false, 0},
      {"a name without its end", Bytes({1, 0, 0, 0, 'x', 'y'}), false, 0},
      {"a length past the end", Bytes({1, 0, 0, 0, 'x', 0, 9, 0, 0, 0, 1}), false, 0},
      {"a huge length", Bytes({1, 0, 0, 0, 'x', 0, 0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
      {"a huge count", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
  };
  for (const Case& c : cases) {
    ReadFlags f;
    f.entries.push_back({"old", {1}});
    EXPECT_EQ(f.Parse(c.file.data(), c.file.size()), c.ok) << c.name;
    EXPECT_EQ(f.entries.size(), c.entries) << c.name;
  }
  // The fuzzer's corpus: ok-* files are read, bad-* refused, none read past their bytes.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  for (const fs::path& p : files) {
    const std::string name = p.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    const std::string bytes = vgtest::ReadFile(p.string());
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    EXPECT_EQ(ScenarioFuzzReadFlags(exact.data(), exact.size()), ok ? 1 : 0) << name;
  }
  // Every cut of a good file is read or refused cleanly.
  const std::vector<uint8_t> good = Bytes({2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 0x02, 'b', 0, 2, 0, 0, 0, 1, 2});
  for (size_t n = 0; n <= good.size(); ++n) ScenarioFuzzReadFlags(good.data(), n);

  // A damaged file on disk: every check fails until it can be read.
  const std::vector<uint8_t> bad = Bytes({5, 0, 0, 0});
  ASSERT_TRUE(SaveFile(FlagsFile().c_str(), bad.data(), static_cast<uint32_t>(bad.size())));
  EXPECT_FALSE(g_ReadFlags.MarkRead("a", 0));
  EXPECT_FALSE(g_ReadFlagsLoaded);
  const std::vector<uint8_t> fixed = Bytes({0, 0, 0, 0});
  ASSERT_TRUE(SaveFile(FlagsFile().c_str(), fixed.data(), static_cast<uint32_t>(fixed.size())));
  EXPECT_TRUE(g_ReadFlags.MarkRead("a", 0));
}

TEST_F(ReadFlagsTest, SkipModeStopsAtUnreadTextUnlessThePlayerAllowsIt) {
  struct Case {
    const char* name;
    bool readBefore;
    int skipUnseen;
    int skipAfter;
  } cases[] = {
      {"unread text ends skip mode", false, 0, 0},
      {"read text keeps it", true, 0, 1},
      {"MsgSkipUnseen keeps it at unread text", false, 1, 1},
  };
  for (const Case& c : cases) {
    ResetReadFlagsForTest();
    if (c.readBefore) g_ReadFlags.MarkRead(GetCurrentScriptName(), 4);
    g_MsgSkipUnseen = c.skipUnseen;
    g_SkipMode = 1;
    _page(4, -1, true);
    EXPECT_EQ(g_SkipMode, c.skipAfter) << c.name;
    // Skip mode cannot be switched on at the page either.
    g_SkipMode = 0;
    ToggleSkipMode();
    EXPECT_EQ(g_SkipMode, c.skipAfter) << c.name;
  }
  g_MsgSkipUnseen = 0;
  g_SkipMode = 1;
  _page(-1, -1, true);
  EXPECT_EQ(g_SkipMode, 1) << "a negative page number is not checked";
}

}  // namespace
