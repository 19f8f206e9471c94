#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/DiskPath.h"
#include "scenario/ChoiceFuzzEntry.h"
#include "scenario/ChoiceHistory.h"
#include "scenario/ScenarioFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("scenario/corpus/choice-history"));

using Bytes = std::vector<uint8_t>;

Bytes U32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Name(const std::string& s) { return Bytes(s.begin(), s.end() + 1); }
Bytes Exact(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ChoiceHistoryTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    ResetChoiceHistoryForTest();
  }
  void TearDown() override {
    ResetChoiceHistoryForTest();
    ScenarioFixture::TearDown();
  }
  std::string Path() { return GetFilePath(6, 901); }
  Bytes File() { return Exact(vgtest::ReadFile(DiskPathForWrite(Path()))); }
  void PutFile(const Bytes& b) {
    ASSERT_TRUE(SaveFile(Path().c_str(), b.data(), static_cast<uint32_t>(b.size())));
  }
};

TEST_F(ChoiceHistoryTest, PicksAreRecordedOncePerScriptAndCodeAndSurviveARestart) {
  EXPECT_TRUE(RecordChoice("start", 5, 1, true));
  EXPECT_TRUE(vgtest::Exists(DocFolder() + "/save/save901.dat"));
  const Bytes first = Cat({U32s({1}), Name("start"), U32s({6, 0, 0, 0, 0, 0, 1, 1})});
  EXPECT_EQ(File(), first);

  // The same pick again changes nothing; the script name is compared without letter case.
  EXPECT_FALSE(RecordChoice("START", 5, 1, true));
  EXPECT_EQ(File(), first);
  EXPECT_TRUE(RecordChoice("Start", 5, 0, true));
  EXPECT_TRUE(RecordChoice("start", 2, 9, true));
  EXPECT_TRUE(RecordChoice("\x91\xe6\x88\xea", 0, -1, true));  // a CP932 name, a negative value
  EXPECT_FALSE(RecordChoice("other", 1, 3, false)) << "nothing is kept without save";
  const Bytes all = Cat({U32s({2}), Name("start"), U32s({6, 0, 0, 1, 9, 0, 0, 2, 1, 0}),
                         Name("\x91\xe6\x88\xea"), U32s({1, 1, 0xFFFFFFFFu})});
  EXPECT_EQ(File(), all);

  // A new run reads the file before its first pick.
  ResetChoiceHistoryForTest();
  EXPECT_FALSE(RecordChoice("start", 2, 9, true));
  ASSERT_EQ(g_ChoiceHistory.size(), 2u);
  EXPECT_EQ(g_ChoiceHistory[0].lists[5], (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(File(), all);
}

TEST_F(ChoiceHistoryTest, CodesOutsideTheRangeAreRefused) {
  for (const int code : {-1, INT_MIN, kMaxChoiceCode + 1, INT_MAX}) {
    EXPECT_FALSE(RecordChoice("start", code, 1, true)) << code;
    EXPECT_NE(TakeLog().find("is out of range"), std::string::npos);
  }
  EXPECT_FALSE(vgtest::Exists(DocFolder() + "/save/save901.dat"));
  EXPECT_TRUE(RecordChoice("start", kMaxChoiceCode, 1, true));
  ASSERT_EQ(g_ChoiceHistory.size(), 1u);
  EXPECT_EQ(g_ChoiceHistory[0].lists.size(), static_cast<size_t>(kMaxChoiceCode) + 1);
}

// A damaged file keeps its whole records and is rewritten whole at the next pick, after the
// damaged file was set aside beside any copy kept before; a file that cannot be read at all
// is tried again at the next pick.
TEST_F(ChoiceHistoryTest, DamagedAndUnreadableFiles) {
  const Bytes start = Cat({Name("start"), U32s({1, 1, 4})});
  struct Case {
    const char* what;
    Bytes file;
    size_t kept;
  };
  const Case cases[] = {
      {"count without records", U32s({0xFFFFFFFFu}), 0},
      {"second record missing", Cat({U32s({2}), start}), 1},
      {"second record's name without end", Cat({U32s({2}), start, Exact("next")}), 1},
      {"list count past the bytes", Cat({U32s({1}), Name("s"), U32s({0x7FFFFFFF})}), 0},
      {"values past the bytes", Cat({U32s({2}), start, Name("s"), U32s({1, 0x40000000})}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetChoiceHistoryForTest();
    const std::string disk = DiskPathForWrite(Path());
    fs::remove(disk + ".damaged.1");
    ASSERT_TRUE(vgtest::WriteFile(disk + ".damaged", "older"));
    PutFile(c.file);
    TakeLog();
    EXPECT_TRUE(RecordChoice("new", 0, 1, true));
    EXPECT_NE(TakeLog().find("is damaged"), std::string::npos);
    EXPECT_EQ(Exact(vgtest::ReadFile(disk + ".damaged.1")), c.file) << "the damaged file is kept";
    EXPECT_EQ(vgtest::ReadFile(disk + ".damaged"), "older") << "and so is the copy kept before";
    ASSERT_EQ(g_ChoiceHistory.size(), c.kept + 1);
    std::vector<ChoiceRecord> back;
    const Bytes written = File();
    ASSERT_TRUE(ParseChoiceHistory(written.data(), written.size(), &back));
    EXPECT_EQ(back.size(), c.kept + 1);
  }

  // A damaged file the player deleted has nothing left to keep: the next new pick writes the
  // history anew, and so does every pick after it.
  {
    ResetChoiceHistoryForTest();
    PutFile(Cat({U32s({2}), start}));
    EXPECT_FALSE(RecordChoice("start", 0, 4, true)) << "picked before";
    fs::remove(DiskPathForWrite(Path()));
    EXPECT_TRUE(RecordChoice("start", 0, 5, true));
    EXPECT_TRUE(RecordChoice("start", 1, 6, true));
    std::vector<ChoiceRecord> back;
    const Bytes written = File();
    ASSERT_TRUE(ParseChoiceHistory(written.data(), written.size(), &back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].lists, (std::vector<std::vector<int32_t>>{{4, 5}, {6}}));
  }

  ResetChoiceHistoryForTest();
  fs::remove(DiskPathForWrite(Path()));
  fs::create_directories(DiskPathForWrite(Path()));  // found, but no file to read
  EXPECT_FALSE(RecordChoice("start", 0, 1, true));
  EXPECT_FALSE(g_ChoiceHistoryLoaded);
  fs::remove(DiskPathForWrite(Path()));
  EXPECT_FALSE(RecordChoice("start", 0, 1, true)) << "the pick that waited is recorded by now";
  EXPECT_TRUE(g_ChoiceHistoryLoaded);
  std::vector<ChoiceRecord> back;
  const Bytes written = File();
  ASSERT_TRUE(ParseChoiceHistory(written.data(), written.size(), &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].script, "start");
  EXPECT_EQ(back[0].lists, (std::vector<std::vector<int32_t>>{{1}}));
}

// A damaged file stays where it is until the new history replaces it whole: when that write
// fails (here the disk will not sync it), the player's file is still there, and the next pick
// writes its whole records with every pick since.
bool g_failCopyToo = false;
int FailHistorySync(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096] = {};
  const ssize_t n = readlink(link, target, sizeof target - 1);
  const std::string name(target, n > 0 ? static_cast<size_t>(n) : 0);
  if (name.find("save901.dat") != std::string::npos &&
      (g_failCopyToo || name.find(".damaged") == std::string::npos)) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

TEST_F(ChoiceHistoryTest, AFailedWriteOverADamagedFileLeavesItInPlace) {
  const Bytes damaged = Cat({U32s({2}), Name("start"), U32s({1, 1, 4})});  // the second record is missing
  for (const bool copyFails : {false, true}) {
    SCOPED_TRACE(copyFails ? "no copy can be kept either" : "the new history cannot be written");
    ResetChoiceHistoryForTest();
    const std::string disk = DiskPathForWrite(Path());
    fs::remove(disk + ".damaged");
    PutFile(damaged);
    g_failCopyToo = copyFails;
    SetSyncFunctionForTest(&FailHistorySync);
    RecordChoice("start", 1, 5, true);
    SetSyncFunctionForTest(nullptr);
    EXPECT_EQ(File(), damaged) << "the old history is where it was";
    if (copyFails) EXPECT_FALSE(fs::exists(disk + ".damaged"));
    else EXPECT_EQ(Exact(vgtest::ReadFile(disk + ".damaged")), damaged);

    EXPECT_TRUE(RecordChoice("start", 2, 6, true)) << "the disk works again";
    EXPECT_EQ(Exact(vgtest::ReadFile(disk + ".damaged")), damaged);
    ResetChoiceHistoryForTest();
    EXPECT_FALSE(RecordChoice("start", 0, 4, true)) << "the whole records are kept";
    EXPECT_FALSE(RecordChoice("start", 1, 5, true)) << "and the pick whose write failed";
    EXPECT_FALSE(RecordChoice("start", 2, 6, true));
  }
}

// A damaged file is moved aside only when a new pick replaces it: a run that only repeats
// picks it still holds leaves it where it is, so the next run reads the same whole records.
TEST_F(ChoiceHistoryTest, ARunThatOnlyRepeatsPicksKeepsTheWholeRecordsOfADamagedFile) {
  const Bytes damaged = Cat({U32s({2}), Name("start"), U32s({1, 1, 4})});  // the second record is missing
  PutFile(damaged);
  TakeLog();
  EXPECT_FALSE(RecordChoice("start", 0, 4, true)) << "picked in an earlier run";
  EXPECT_NE(TakeLog().find("is damaged; 1 whole records kept"), std::string::npos);
  ResetChoiceHistoryForTest();
  EXPECT_FALSE(RecordChoice("start", 0, 4, true)) << "still known in the next run";
  EXPECT_EQ(File(), damaged);
  EXPECT_TRUE(RecordChoice("start", 1, 5, true));
  EXPECT_EQ(Exact(vgtest::ReadFile(DiskPathForWrite(Path()) + ".damaged")), damaged);
  ResetChoiceHistoryForTest();
  EXPECT_FALSE(RecordChoice("start", 0, 4, true)) << "the whole records are written with the new pick";
  EXPECT_FALSE(RecordChoice("start", 1, 5, true));
}

// Codes above 4095 are a script's to use: a record that stores one is no damage, and the
// records after it survive the next pick.
TEST_F(ChoiceHistoryTest, AHighChoiceCodeKeepsTheRecordsAfterIt) {
  EXPECT_TRUE(RecordChoice("high", 5000, 7, true));
  EXPECT_TRUE(RecordChoice("other", 1, 2, true));
  ResetChoiceHistoryForTest();
  TakeLog();
  EXPECT_TRUE(RecordChoice("third", 0, 3, true)) << "one pick in a new run";
  EXPECT_EQ(TakeLog().find("damaged"), std::string::npos);
  std::vector<ChoiceRecord> back;
  const Bytes written = File();
  ASSERT_TRUE(ParseChoiceHistory(written.data(), written.size(), &back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].script, "high");
  ASSERT_EQ(back[0].lists.size(), 5001u);
  EXPECT_EQ(back[0].lists[5000], (std::vector<int32_t>{7}));
  EXPECT_EQ(back[1].script, "other");
  EXPECT_EQ(back[1].lists[1], (std::vector<int32_t>{2}));
  EXPECT_EQ(back[2].script, "third");
  EXPECT_FALSE(RecordChoice("high", 5000, 7, true)) << "the pick is remembered";
}

TEST_F(ChoiceHistoryTest, CorpusIsReadWholeOrKeepsItsWholeRecords) {
  const auto files = vgtest::ReadCorpus(kCorpus.string());
  ASSERT_GE(files.size(), 10u);
  for (const vgtest::CorpusFile& f : files) {
    ASSERT_TRUE(f.named) << f.name;
    const Bytes b = Exact(f.bytes);  // a heap block of exactly its size
    EXPECT_EQ(ScenarioFuzzChoiceHistory(b.data(), b.size()), f.ok ? 1 : 0) << f.name;
  }
  const Bytes good = Exact(vgtest::ReadFile((kCorpus / "ok-two-records").string()));
  std::vector<ChoiceRecord> read;
  ASSERT_TRUE(ParseChoiceHistory(good.data(), good.size(), &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].lists[1], (std::vector<int32_t>{200, 100, -1}));
  EXPECT_EQ(BuildChoiceHistory(read), good);
  // Every cut of a good file and every byte changed is read within its bytes.
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    ScenarioFuzzChoiceHistory(cut.data(), cut.size());
  }
  for (size_t at = 0; at < good.size(); ++at)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
      Bytes b = good;
      b[at] = v;
      ScenarioFuzzChoiceHistory(b.data(), b.size());
    }
}

}  // namespace
