#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BaseFixture.h"
#include "framework/base/File.h"
#include "platform/text/Cp932.h"
using FileTest = BaseFixture;

TEST_F(FileTest, OpeningForReadingNeverCreatesFolders) {
  const std::string path = Program(dir / "tmp/no/such/folder/file.bin");
  _CFile f;
  EXPECT_FALSE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(vgtest::Exists(dir / "tmp/no"));
  // TRUNCATE_EXISTING cannot create the file either.
  EXPECT_FALSE(f.Open(path.c_str(), GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0));
  EXPECT_FALSE(vgtest::Exists(dir / "tmp/no"));
}

TEST_F(FileTest, CreatingMakesTheFoldersAndWritesReadsSeeks) {
  const std::string path = Program(dir / "tmp/made/here/日本/data.bin");
  {
    _CFile f(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_TRUE(f.IsOpen());
    uint32_t written = 7;
    EXPECT_TRUE(f.Write(nullptr, 10, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(f.Write("0123456789", 10, &written));
    EXPECT_EQ(written, 10u);
  }
  EXPECT_EQ(vgtest::ReadFile(dir / "tmp/made/here/日本/data.bin"), "0123456789");

  _CFile f(path.c_str());
  ASSERT_TRUE(f.IsOpen());
  uint32_t high = 9;
  EXPECT_EQ(f.GetSize(&high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(f.Seek(-3, FILE_END, nullptr));
  EXPECT_EQ(f.Tell(&high), 7u);
  char buf[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(got, 3u);  // the end of the file ends the read
  EXPECT_EQ(std::string(buf, got), "789");
  EXPECT_TRUE(f.Seek(2, FILE_BEGIN, nullptr));
  EXPECT_TRUE(f.Seek(1, FILE_CURRENT, nullptr));
  EXPECT_TRUE(f.Read(buf, 2, &got));
  EXPECT_EQ(std::string(buf, got), "34");
  EXPECT_FALSE(f.Seek(-100, FILE_BEGIN, nullptr));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_NEGATIVE_SEEK);
  // A high part makes a 64-bit distance.
  int32_t hi = 0;
  EXPECT_TRUE(f.Seek(5, FILE_BEGIN, &hi));
  EXPECT_EQ(f.Tell(nullptr), 5u);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Tell(&high), 0xFFFFFFFFu);
}

TEST_F(FileTest, FailedReadsAndWritesSayWhy) {
  const std::string path = Program(dir / "tmp/rw.bin");
  _CFile f(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  ASSERT_TRUE(f.IsOpen());
  char buf[4];
  uint32_t got = 9;
  EXPECT_FALSE(f.Read(buf, sizeof buf, &got));  // opened for writing only
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f.GetLastError(), w32::ERROR_INVALID_HANDLE);
  f.Close();
  ASSERT_TRUE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  EXPECT_TRUE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(f.GetLastError(), 0u);
  f.Close();
  EXPECT_FALSE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_INVALID_HANDLE);
  ASSERT_TRUE(f.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  f.Close();
  EXPECT_FALSE(f.Write("x", 1, &got));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, ExistingNamesMatchWithoutCaseAndFoldersAreRefused) {
  ASSERT_TRUE(vgtest::WriteFile(dir / "tmp/Data/Game.DAT", "abc"));
  _CFile f;
  const std::string lower = Program(dir / "tmp/data\\game.dat");
  ASSERT_TRUE(f.Open(lower.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  char buf[3];
  uint32_t got = 0;
  EXPECT_TRUE(f.Read(buf, 3, &got));
  EXPECT_EQ(std::string(buf, got), "abc");
  EXPECT_FALSE(f.Open(Program(dir / "tmp/Data").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(f.Open(lower.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_FILE_EXISTS);
  EXPECT_FALSE(f.Open(lower.c_str(), GENERIC_READ, 0, 99, 0));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

// A listing cut short before the player's file: an open that may create the file, asked for in
// another letter case, does not make a second one beside it.
TEST_F(FileTest, AnOpenThatMayCreateMakesNoSecondFileWhereTheListingWasCutShort) {
  const std::string folder = dir / "tmp/save";
  ASSERT_TRUE(vgtest::WriteFile(folder + "/save001.dat", "slot"));
  const std::string asked = Program(folder) + "\\SAVE001.DAT";
  struct Case {
    const char* what;
    uint32_t creation;
  } cases[] = {
      {"always created", CREATE_ALWAYS},
      {"opened, or created when missing", OPEN_ALWAYS},
  };
  ListingFailsAt() = "save001.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetReadDirFunctionForTest(&ReadDirFailingAt);
    _CFile f;
    EXPECT_FALSE(f.Open(asked.c_str(), GENERIC_WRITE, 0, c.creation, 0));
    EXPECT_NE(f.GetLastError(), 0u);
    SetReadDirFunctionForTest(nullptr);
    EXPECT_FALSE(vgtest::Exists(folder + "/SAVE001.DAT")) << "no second file beside the player's";
    EXPECT_EQ(vgtest::ReadFile(folder + "/save001.dat"), "slot");
  }
}

TEST_F(FileTest, ASystemPathIsOpenedAsSpelled) {
  // Outside the program's folders, as a tool's command line names a file: "zoë/문서" is no
  // code page 932 text and "Data" differs in case from the name on disk.
  ASSERT_TRUE(vgtest::WriteFile(dir / "zoë/문서/data", "abc"));
  const std::string exact = dir / "zoë/문서/data";
  _CFile f;
  ASSERT_TRUE(f.OpenSystemPath(exact.c_str(), GENERIC_READ, OPEN_EXISTING));
  char buf[3];
  uint32_t got = 0;
  EXPECT_TRUE(f.Read(buf, 3, &got));
  EXPECT_EQ(std::string(buf, got), "abc");
  // The program's own spelling would read the same bytes as code page 932 text.
  EXPECT_FALSE(f.Open(exact.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  EXPECT_FALSE(f.OpenSystemPath((dir / "zoë/문서/Data").c_str(), GENERIC_READ, OPEN_EXISTING));
  EXPECT_EQ(f.GetLastError(), w32::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(f.OpenSystemPath((dir / "zoë/new/file").c_str(), GENERIC_WRITE, CREATE_ALWAYS));
  EXPECT_FALSE(vgtest::Exists(dir / "zoë/new"));
}

TEST_F(FileTest, ProgramTextShowsTheSystemFoldersInTheirOwnBytes) {
  // Folders that code page 932 cannot spell, as a player's home folder may be named.
  const std::string docs = dir / "zoë/문서", temp = dir / "zoë/tmp";
  sys::SetDocumentsDirOverride(docs);
  sys::SetTempDirOverride(temp + "/");
  const std::string nihon = "\x93\xfa\x96\x7b";  // "日本" in code page 932
  struct Case {
    std::string text, utf8;
  } cases[] = {
      {"plain " + nihon, "plain 日本"},
      {"File not found. : " + docs + "\\save\\" + nihon + ".dat\r\n",
       "File not found. : " + docs + "\\save\\日本.dat\r\n"},
      {"  " + docs + ": HDD 1.00 GB\r\n  " + temp + ": HDD (size unknown)\r\n",
       "  " + docs + ": HDD 1.00 GB\r\n  " + temp + ": HDD (size unknown)\r\n"},
      // A stray lead byte does not take the folder's '/' as its second byte.
      {"\x83" + docs, text::Cp932ToUtf8("\x83") + docs},
      {nihon + docs, "日本" + docs},
      // A folder cut short by the log's line limit is no folder: its bytes are converted.
      {docs.substr(0, docs.size() - 2), text::Cp932ToUtf8(docs.substr(0, docs.size() - 2))},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ProgramTextToUtf8(c.text), c.utf8);
  }
}

namespace {

// What each sync of an atomic replace saw: the file or folder behind the descriptor and the
// target's contents at that moment. One call can be made to fail.
struct SyncSeen {
  std::string path, target;
};
std::vector<SyncSeen> g_syncs;
std::string g_syncTarget;
size_t g_failingSync = SIZE_MAX;

int RecordingSync(int fd) {
  std::error_code ec;
  const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  g_syncs.push_back({path, vgtest::ReadFile(g_syncTarget)});
  if (g_syncs.size() - 1 == g_failingSync) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

}  // namespace

TEST_F(FileTest, AnAtomicReplaceSyncsTheFileBeforeItsRenameAndTheFolderAfterIt) {
  const std::string folder = dir / "tmp/save";
  g_syncTarget = folder + "/save001.dat";
  ASSERT_TRUE(vgtest::WriteFile(g_syncTarget, "old"));
  const std::string real = std::filesystem::canonical(folder).string();
  SetSyncFunctionForTest(&RecordingSync);
  struct Restore {
    ~Restore() { SetSyncFunctionForTest(nullptr); }
  } restore;

  g_syncs.clear();
  g_failingSync = SIZE_MAX;
  ASSERT_TRUE(WriteFileAtomic(g_syncTarget, "new", 3));
  ASSERT_EQ(g_syncs.size(), 2u);
  EXPECT_EQ(g_syncs[0].path.rfind(real + "/save001.dat.", 0), 0u)
      << g_syncs[0].path << ": the temporary file";
  EXPECT_EQ(g_syncs[0].target, "old") << "synced before the rename";
  EXPECT_EQ(g_syncs[1].path, real) << "then the folder";
  EXPECT_EQ(g_syncs[1].target, "new") << "after the rename";

  // A failed sync is a failed write. Before the rename the old file stays; after it the new
  // contents are there but not known to be safe. No temporary file is left either way.
  struct Case {
    size_t failing;
    const char* contents;
  } cases[] = {{0, "new"}, {1, "newer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    g_syncs.clear();
    g_failingSync = c.failing;
    EXPECT_FALSE(WriteFileAtomic(g_syncTarget, "newer", 5));
    EXPECT_EQ(g_syncs.size(), c.failing + 1) << "nothing runs after a failed sync";
    EXPECT_EQ(vgtest::ReadFile(g_syncTarget), c.contents);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"save001.dat"});
  }
}
