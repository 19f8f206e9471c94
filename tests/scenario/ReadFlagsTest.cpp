// Read flags: marking pages, the file round trip, damaged files, and skip mode stopping at
// unread text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "scenario/ScenarioFixture.h"
#include "scenario/ScenarioFuzzEntry.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = fs::path(vgtest::FixturePath("scenario/corpus/read-flags"));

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

TEST_F(ReadFlagsTest, DamagedFilesAreRefusedAndKeepTheEntriesBeforeTheDamage) {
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
      {"more entries than the file holds", Bytes({2, 0, 0, 0, 'x', 0, 0, 0, 0, 0}), false, 1},
      {"a name without its end", Bytes({1, 0, 0, 0, 'x', 'y'}), false, 0},
      {"a length past the end", Bytes({1, 0, 0, 0, 'x', 0, 9, 0, 0, 0, 1}), false, 0},
      {"cut inside the second entry", Bytes({2, 0, 0, 0, 'x', 0, 1, 0, 0, 0, 7, 'y', 0, 2, 0, 0, 0, 1}),
       false, 1},
      {"a huge length", Bytes({1, 0, 0, 0, 'x', 0, 0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
      {"a huge count", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
  };
  for (const Case& c : cases) {
    ReadFlags f;
    f.entries.push_back({"old", {1}});
    EXPECT_EQ(f.Parse(c.file.data(), c.file.size()), c.ok) << c.name;
    EXPECT_EQ(f.entries.size(), c.entries) << c.name;
  }
  // The fuzzer's corpus: ok-* files are read whole, bad-* are not, none read past their bytes.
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
}

// What could lose the player's read history for good: a damaged file, a page too large for
// the file to hold, two entries whose names differ only in letter case, a failed write.
TEST_F(ReadFlagsTest, ADamagedFileIsLoggedKeptAsideAndTheRunStartsEmpty) {
  const std::string disk = DiskPathForWrite(FlagsFile());
  const std::string bad = std::string("\x05\0\0\0", 4);
  // An older damaged copy is not overwritten either.
  ASSERT_TRUE(vgtest::WriteFile(disk + ".damaged", "older"));
  ASSERT_TRUE(vgtest::WriteFile(disk, bad));
  TakeLog();
  EXPECT_TRUE(g_ReadFlags.MarkRead("a", 0)) << "nothing is read yet";
  EXPECT_TRUE(g_ReadFlagsLoaded);
  EXPECT_NE(TakeLog().find("read flags: "), std::string::npos) << "the damage is logged";
  EXPECT_EQ(vgtest::ReadFile(disk + ".damaged.1"), bad) << "the damaged file is kept";
  EXPECT_EQ(vgtest::ReadFile(disk + ".damaged"), "older");
  EXPECT_FALSE(g_ReadFlags.MarkRead("a", 0));
  EXPECT_TRUE(g_ReadFlags.MarkRead("a", 1));
  ASSERT_TRUE(g_ReadFlags.Save());
  ResetReadFlagsForTest();
  EXPECT_FALSE(g_ReadFlags.MarkRead("a", 1)) << "the new file is read in the next run";
}

std::vector<uint8_t> Entry(const std::string& name, const std::vector<uint8_t>& bits, uint32_t length) {
  std::vector<uint8_t> out(name.begin(), name.end());
  out.push_back(0);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

// A file that cannot be read says nothing about any page, so none counts as read and the
// file is left alone until it can be read; a damaged file keeps every page it still holds.
TEST_F(ReadFlagsTest, AFileThatCannotBeReadWholeNeverMakesAPageReadNorLosesTheGoodOnes) {
  enum class Put { kFolder, kFile, kLocked };
  struct Case {
    const char* name;
    Put put;
    std::vector<std::vector<uint8_t>> entries;  // after the count
    uint32_t count;
    std::vector<std::pair<const char*, int>> read, unread;
    const char* logged;
  };
  const std::vector<uint8_t> huge(kReadFlagsMaxBytes + 1, 0xFF);
  const Case cases[] = {
      {"a folder at the path", Put::kFolder, {}, 0, {}, {{"a", 0}, {"b", 1}}, "cannot be read"},
      {"a file this user may not read",
       Put::kLocked,
       {Entry("a", {0x01}, 1)},
       1,
       {},
       {{"a", 0}},
       "cannot be read"},
      {"good, oversized, good",
       Put::kFile,
       {Entry("a", {0x01}, 1), Entry("big", huge, static_cast<uint32_t>(huge.size())), Entry("c", {0x02}, 1)},
       3,
       {{"a", 0}, {"c", 1}},
       {{"big", 0}, {"a", 1}},
       "2 whole entries kept"},
      {"two good, cut inside the third",
       Put::kFile,
       {Entry("a", {0x01}, 1), Entry("b", {0x02}, 1), Entry("c", {0x04, 0x04}, 4)},
       3,
       {{"a", 0}, {"b", 1}},
       {{"c", 2}, {"b", 0}},
       "2 whole entries kept"},
  };
  const std::string disk = DiskPathForWrite(FlagsFile(), true);
  for (const Case& c : cases) {
    ResetReadFlagsForTest();
    fs::remove_all(fs::path(disk).parent_path());
    fs::create_directories(fs::path(disk).parent_path());
    std::string image;
    if (c.put == Put::kFolder) {
      fs::create_directories(disk);
    } else {
      for (int i = 0; i < 4; ++i) image.push_back(static_cast<char>(c.count >> (8 * i)));
      for (const auto& e : c.entries) image.append(e.begin(), e.end());
      ASSERT_TRUE(vgtest::WriteFile(disk, image)) << c.name;
    }
    // Root, as the tests may run, would read the locked file all the same.
    std::optional<vgtest::ModesApply> modes;
    if (c.put == Put::kLocked) {
      ASSERT_EQ(chmod(disk.c_str(), 0), 0);
      modes.emplace();
      ASSERT_TRUE(modes->ok()) << c.name;
    }
    TakeLog();
    for (const auto& [script, page] : c.read)
      EXPECT_FALSE(g_ReadFlags.MarkRead(script, page)) << c.name << ": " << script << page;
    for (const auto& [script, page] : c.unread) {
      g_MsgSkipUnseen = 0;
      g_SkipMode = 1;
      EXPECT_TRUE(g_ReadFlags.MarkRead(script, page)) << c.name << ": " << script << page;
      EXPECT_EQ(g_SkipMode, 0) << c.name << ": skip mode stops at " << script << page;
    }
    const std::string log = TakeLog();
    const size_t first = log.find(c.logged);
    EXPECT_NE(first, std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(log.find("read flags:", log.find("read flags:") + 1), std::string::npos)
        << c.name << ": logged once\n"
        << log;
    SaveReadFlagsIfChanged();
    for (const auto& e : fs::directory_iterator(fs::path(disk).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".damaged"), std::string::npos)
          << c.name << ": nothing usable is lost, so nothing is set aside";
    if (c.put == Put::kLocked) {
      chmod(disk.c_str(), 0600);
      EXPECT_EQ(vgtest::ReadFile(disk), image) << c.name << ": never written over";
    } else if (c.put == Put::kFolder) {
      EXPECT_TRUE(fs::is_directory(disk)) << c.name << ": never written over";
      EXPECT_FALSE(g_ReadFlagsLoaded) << c.name;
      // Once it can be read, it is, and the pages marked meanwhile are added.
      fs::remove(disk);
      EXPECT_TRUE(g_ReadFlags.MarkRead("c", 2)) << c.name;
      EXPECT_TRUE(g_ReadFlagsLoaded) << c.name;
      EXPECT_FALSE(g_ReadFlags.MarkRead("a", 0)) << c.name << ": marked while it could not be read";
    } else {
      // The good pages survive the rewrite into the next run.
      ResetReadFlagsForTest();
      for (const auto& [script, page] : c.read)
        EXPECT_FALSE(g_ReadFlags.MarkRead(script, page)) << c.name << " again: " << script << page;
    }
  }
}

// Entries are looked through one by one at every page, so a file may hold no more than a
// game could have scripts: one written full is read whole, one claiming more (a few bytes
// each, ten million in a 50 MB file) keeps the first ones, and a script past the bound is
// not remembered.
TEST_F(ReadFlagsTest, TheEntriesAreBoundedAndAFileWrittenFullIsReadWhole) {
  ReadFlags full;
  for (size_t i = 0; i < kReadFlagsMaxEntries; ++i)
    full.entries.push_back(ReadFlagEntry{"s" + std::to_string(i), {0x01}});
  const std::vector<uint8_t> legal = full.Serialize();
  auto withCount = [](std::vector<uint8_t> image, size_t count) {
    for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(count >> (8 * i));
    return image;
  };
  std::vector<uint8_t> oneMore = legal;
  for (const uint8_t b : Entry("x", {0x01}, 1)) oneMore.push_back(b);
  oneMore = withCount(oneMore, kReadFlagsMaxEntries + 1);
  // Two million nameless entries without pages: five bytes each.
  std::vector<uint8_t> tiny(4 + 5 * (size_t{2} << 20), 0);
  tiny = withCount(tiny, size_t{2} << 20);
  const struct {
    const char* what;
    const std::vector<uint8_t>* image;
    bool whole;
  } cases[] = {
      {"as many as are remembered", &legal, true},
      {"one more", &oneMore, false},
      {"millions of tiny entries", &tiny, false},
  };
  for (const auto& c : cases) {
    ReadFlags f;
    EXPECT_EQ(f.Parse(c.image->data(), c.image->size()), c.whole) << c.what;
    EXPECT_EQ(f.entries.size(), kReadFlagsMaxEntries) << c.what;
  }

  // Through the file: the last entry that fits is found, the one past the bound is not kept.
  const std::string disk = DiskPathForWrite(FlagsFile(), true);
  ASSERT_TRUE(vgtest::WriteFile(disk, std::string(oneMore.begin(), oneMore.end())));
  TakeLog();
  EXPECT_FALSE(g_ReadFlags.MarkRead("s65535", 0));
  EXPECT_NE(TakeLog().find("is damaged; 65536 whole entries kept"), std::string::npos);
  g_SkipMode = 1;
  EXPECT_TRUE(g_ReadFlags.MarkRead("x", 0)) << "not remembered, so unread";
  EXPECT_EQ(g_SkipMode, 0);
  EXPECT_NE(TakeLog().find("read flags: the pages of x cannot be remembered"), std::string::npos);
  EXPECT_EQ(g_ReadFlags.entries.size(), kReadFlagsMaxEntries);
  EXPECT_FALSE(g_ReadFlags.Save()) << "nothing new to write";
}

TEST_F(ReadFlagsTest, APageTooLargeForTheFileIsRefusedAndTheFileStaysReadable) {
  ReadFlags& f = g_ReadFlags;
  ASSERT_TRUE(f.MarkRead("a", 3));
  TakeLog();
  g_SkipMode = 1;
  for (int page : {1 << 27, 0x7FFFFFFF}) {
    EXPECT_TRUE(f.MarkRead("a", page)) << page << ": it cannot be remembered, so it counts as unread";
    EXPECT_EQ(g_SkipMode, 0) << page;
    EXPECT_NE(TakeLog().find("read flags: page " + std::to_string(page)), std::string::npos) << page;
  }
  EXPECT_EQ(f.entries[0].bits.size(), 1u) << "no entry grew";
  EXPECT_TRUE(f.MarkRead("a", (1 << 27) - 1)) << "the largest page the file holds";
  ASSERT_TRUE(f.Save());
  ResetReadFlagsForTest();
  EXPECT_FALSE(f.MarkRead("a", 3)) << "the next run reads the file";
  EXPECT_FALSE(f.MarkRead("a", (1 << 27) - 1));
}

TEST_F(ReadFlagsTest, MarkingAndCheckingAgreeOnWhichEntryANameMeans) {
  // A file may hold the same name in two letter cases; both calls take the first.
  ReadFlags& f = g_ReadFlags;
  g_ReadFlagsLoaded = true;
  f.entries = {{"Scene", {0x01}}, {"scene", {0x00}}};
  EXPECT_TRUE(f.IsRead("SCENE", 0));
  EXPECT_FALSE(f.MarkRead("scene", 0)) << "read, as IsRead says";
  EXPECT_FALSE(f.IsRead("scene", 1));
  EXPECT_TRUE(f.MarkRead("scene", 1));
  EXPECT_TRUE(f.IsRead("scene", 1)) << "the mark lands where IsRead looks";
}

int g_syncs = 0;
int FolderSyncFails(int fd) {
  ++g_syncs;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

TEST_F(ReadFlagsTest, AFailedWriteKeepsTheMarkUntilAWriteSucceedsAndIsLoggedOnce) {
  ReadFlags& f = g_ReadFlags;
  ASSERT_TRUE(f.MarkRead("a", 5));
  // A folder where the file belongs: no write can replace it.
  const std::string disk = DiskPathForWrite(FlagsFile(), true);
  std::filesystem::create_directories(disk);
  TakeLog();
  EXPECT_FALSE(f.Save());
  EXPECT_TRUE(f.changed) << "the page still waits to be written";
  for (int frame = 0; frame < 3; ++frame) SaveReadFlagsIfChanged();
  const std::string log = TakeLog();
  EXPECT_NE(log.find("read flags: cannot write"), std::string::npos) << log;
  EXPECT_EQ(log.find("read flags:", log.find("read flags:") + 1), std::string::npos) << "logged once\n"
                                                                                     << log;
  std::filesystem::remove(disk);
  EXPECT_TRUE(f.Save()) << "written once it can be";
  ResetReadFlagsForTest();
  EXPECT_FALSE(f.MarkRead("a", 5));
}

// The folder cannot be synced after the rename: the new file is in place, so the pages count
// as written and the next frames do not write them again.
TEST_F(ReadFlagsTest, AFolderThatCannotBeSyncedStillCountsTheFileAsWritten) {
  struct Restore {
    ~Restore() { SetSyncFunctionForTest(nullptr); }
  } restore;
  ReadFlags& f = g_ReadFlags;
  ASSERT_TRUE(f.MarkRead("a", 5));
  SetSyncFunctionForTest(&FolderSyncFails);
  EXPECT_TRUE(f.Save());
  EXPECT_FALSE(f.changed);
  g_syncs = 0;
  for (int frame = 0; frame < 3; ++frame) SaveReadFlagsIfChanged();
  EXPECT_EQ(g_syncs, 0) << "nothing is written again";
  SetSyncFunctionForTest(nullptr);
  ResetReadFlagsForTest();
  EXPECT_FALSE(f.MarkRead("a", 5)) << "the file holds the page";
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

namespace {

// A documents folder that cannot be read for a while (its mode 000, a network home gone
// stale) says nothing about the player's files in it: they are not taken for missing, so a
// page marked or a choice picked meanwhile replaces neither of them, and once the folder can
// be read again the new marks and picks are added to what they held.
TEST_F(ReadFlagsTest, AFolderThatCannotBeReadForAWhileCostsNoReadPagesNorPicks) {
  ResetChoiceHistoryForTest();
  ASSERT_TRUE(g_ReadFlags.MarkRead("old", 3));
  ASSERT_TRUE(g_ReadFlags.Save());
  ASSERT_TRUE(RecordChoice("old", 2, 7, true));
  const std::string flagsDisk = DiskPathForWrite(FlagsFile());
  const std::string historyDisk = DiskPathForWrite(GetFilePath(6, kChoiceHistoryNumber));
  const std::string flags = vgtest::ReadFile(flagsDisk), history = vgtest::ReadFile(historyDisk);
  ASSERT_FALSE(flags.empty());
  ASSERT_FALSE(history.empty());
  ResetReadFlagsForTest();
  ResetChoiceHistoryForTest();
  TakeLog();
  {
    ModeFor locked(sys::DocumentsDir(), 0);
    ASSERT_TRUE(locked.ok());
    vgtest::ModesApply modes;  // root, as the tests may run, would read it all the same
    ASSERT_TRUE(modes.ok());
    struct stat st {};
    ASSERT_NE(stat(flagsDisk.c_str(), &st), 0) << "the folder cannot be searched";
    ASSERT_EQ(errno, EACCES);
    g_SkipMode = 1;
    EXPECT_TRUE(g_ReadFlags.MarkRead("new", 1)) << "nothing is known: the page counts as unread";
    EXPECT_EQ(g_SkipMode, 0);
    SaveReadFlagsIfChanged();
    EXPECT_FALSE(g_ReadFlagsLoaded) << "tried again at the next page";
    RecordChoice("new", 0, 1, true);
    EXPECT_FALSE(g_ChoiceHistoryLoaded) << "tried again at the next pick";
  }
  const std::string log = TakeLog();
  EXPECT_NE(log.find("read flags: " + FlagsFile() + " cannot be read"), std::string::npos) << log;
  EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
  EXPECT_EQ(vgtest::ReadFile(flagsDisk), flags) << "the read flags are not written over";
  EXPECT_EQ(vgtest::ReadFile(historyDisk), history) << "nor is the choice history";

  // Readable again: the files are read at the next page and pick, and the page marked and the
  // pick made meanwhile are added to what they held.
  EXPECT_TRUE(g_ReadFlags.MarkRead("later", 2));
  EXPECT_TRUE(g_ReadFlagsLoaded);
  ASSERT_TRUE(g_ReadFlags.Save());
  EXPECT_FALSE(RecordChoice("new", 0, 1, true)) << "the pick that waited is known by now";
  EXPECT_TRUE(g_ChoiceHistoryLoaded);
  ResetReadFlagsForTest();
  ResetChoiceHistoryForTest();
  EXPECT_FALSE(g_ReadFlags.MarkRead("old", 3)) << "the old page is still read";
  EXPECT_FALSE(g_ReadFlags.MarkRead("new", 1)) << "the page marked while the file could not be read";
  EXPECT_FALSE(g_ReadFlags.MarkRead("later", 2));
  EXPECT_FALSE(RecordChoice("old", 2, 7, true)) << "the old pick is still known";
  EXPECT_FALSE(RecordChoice("new", 0, 1, true)) << "the pick made while the file could not be read";
  ResetChoiceHistoryForTest();
}

}  // namespace
