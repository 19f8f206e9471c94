#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "BaseFixture.h"
#include "platform/text/Cp932.h"

using FilePathTest = BaseFixture;

namespace {
std::string Cp(const std::string& utf8) { return text::Utf8ToCp932(utf8); }
}  // namespace

// A folder listing cut short by an error is not the whole folder: a player's file it did not
// reach, asked for in another letter case, is not taken for missing (it could be written anew
// beside itself), and the listing is made again once it can be.
TEST_F(FilePathTest, AFolderListingCutShortByAnErrorIsNotTakenForTheWholeFolder) {
  const std::string save = DocFolder() + "/save";
  for (const char* name : {"a.dat", "save001.dat", "z.dat"})
    ASSERT_TRUE(vgtest::WriteFile(save + "/" + name, "slot"));
  const std::string asked = Program(save) + "\\SAVE001.DAT";
  ListingFailsAt() = "save001.dat";
  SetReadDirFunctionForTest(&ReadDirFailingAt);
  DiskEntry entry;
  int error = 0;
  EXPECT_FALSE(FindOnDisk(asked, &entry, &error));
  EXPECT_EQ(error, EIO) << "not known to be missing";
  FileInfo info;
  uint32_t fromPack = 0;
  int diskError = 0;
  EXPECT_FALSE(FindFile(asked.c_str(), &info, &fromPack, &diskError));
  EXPECT_EQ(diskError, EIO);
  SetReadDirFunctionForTest(nullptr);
  ASSERT_TRUE(FindOnDisk(asked, &entry, &error)) << "the folder, unchanged, is listed again";
  EXPECT_EQ(error, 0);
  EXPECT_EQ(entry.path, save + "/save001.dat");

  // A write is not made beside the player's folder either: the player's "Save", which the
  // listing did not reach, is not taken for missing and made anew as "save".
  const std::string game = DocFolder() + "/game";
  ASSERT_TRUE(vgtest::WriteFile(game + "/Save/save001.dat", "slot"));
  const std::string write = Program(game) + "\\save\\save002.dat";
  ListingFailsAt() = "Save";
  SetReadDirFunctionForTest(&ReadDirFailingAt);
  error = 0;
  DiskPathForWrite(write, true, &error);
  EXPECT_EQ(error, EIO);
  WriteStep failed = WriteStep::kNone;
  EXPECT_EQ(SaveFile(write.c_str(), "new", 3, &failed), 0);
  EXPECT_EQ(failed, WriteStep::kFolder);
  EXPECT_FALSE(vgtest::Exists(game + "/save")) << "no second folder beside the player's";
  SetReadDirFunctionForTest(nullptr);
  ASSERT_EQ(SaveFile(write.c_str(), "new", 3, &failed), 1);
  EXPECT_EQ(vgtest::ReadFile(game + "/Save/save002.dat"), "new");
  EXPECT_FALSE(vgtest::Exists(game + "/save"));
}

TEST_F(FilePathTest, KindsResolveBelowTheirBaseFolder) {
  // The folders as the system spells them, whatever characters they hold.
  const std::string exe = dir / "bin/";
  const std::string docs = dir / "docs" + "\\QuorvaneWorks\\velmor_g_trial\\";
  const std::string tmp = dir / "tmp" + "/";
  struct Case { int kind; const char* arg; int num; std::string want; } cases[] = {
      {1, nullptr, 3, exe + "game03.pak"},
      {6, nullptr, 7, docs + "save\\save007.dat"},
      {2, nullptr, 5, exe + "music\\bgm05a.wav"},
      {4, "readme", 0, exe + "doc\\readme"},
      {11, "start.txt", 0, exe + "script\\start.txt"},
      {11, "start", 0, exe + "script\\start.scb"},
      {5, "velmor_g.log", 0, docs + "velmor_g.log"},
      {0, "*.pak", 0, exe + "*.pak"},
      {9, "a.b\\name", 0, exe + "data\\a.b\\name.dat"},
      {9, "name with.dot x", 0, exe + "data\\name with.dot x.dat"},
  };
  for (const auto& c : cases) {
    char buf[kMaxFilePath];
    if (c.arg) MakeFilePath(buf, c.kind, c.arg);
    else MakeFilePath(buf, c.kind, c.num);
    EXPECT_EQ(std::string(buf), c.want) << "kind " << c.kind;
  }
  char buf[kMaxFilePath];
  EXPECT_EQ(std::string(MakeFilePath(buf, 7, "dir", "x")), tmp + "dir\\x.tmp");
  EXPECT_STREQ(GetFilePath(6, 100), (docs + "save\\save100.dat").c_str());
}

TEST_F(FilePathTest, UnknownKindAndOverlongPathGiveEmptyResult) {
  char buf[kMaxFilePath];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_STREQ(MakeFilePath(buf, 30, "x"), "");
  EXPECT_STREQ(MakeFilePath(buf, -1, "x"), "");
  std::string longName(kMaxFilePath, 'a');
  EXPECT_STREQ(MakeFilePath(buf, 11, longName.c_str()), "");
  EXPECT_STREQ(GetFilePath(11, longName.c_str()), "");
  // The name that just fits is kept.
  const size_t room = kMaxFilePath - 1 - std::strlen(GetFilePath(11, ""));
  std::string fits(room, 'b');
  EXPECT_EQ(std::strlen(GetFilePath(11, fits.c_str())), kMaxFilePath - 1);
}

// An install folder deep below the root: every kind still resolves, and its files are found
// and read.
TEST_F(FilePathTest, AnInstallFolderDeeperThanTheOldWindowsLimitResolves) {
  const std::string deep = dir / std::string(250, 'd') + "/bin/";
  sys::SetExePathOverride(deep + "velmor_g");
  ASSERT_TRUE(vgtest::WriteFile(deep + "script/start.scb", "return 1"));
  const std::string path = GetFilePath(11, "start");
  EXPECT_EQ(path, deep + "script\\start.scb");
  uint32_t size = 0;
  void* data = LoadFile(path.c_str(), &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "return 1");
  FreeFileData(data);
}

TEST_F(FilePathTest, FallbackKindIsUsedWhenTheFileExistsNowhere) {
  const std::string exe = dir / "bin/";  // as the system spells it
  struct Case {
    int kind;
    const char* folder;
    const char* first;     // the kind's own extension
    const char* fallback;  // the fallback kind's, in the same folder
  } cases[] = {
      {13, "sound", "ogg", "wav"},
      {15, "voice", "ogg", "wav"},
      {17, "shader", "fxo", "fx"},
      {19, "bmp", "png", "jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string base = exe + c.folder + "\\f001.";
    EXPECT_EQ(std::string(GetFilePath(c.kind, "f001")), base + c.fallback);
    ASSERT_TRUE(vgtest::WriteFile(dir / ("bin/" + std::string(c.folder) + "/f001." + c.first), "x"));
    EXPECT_EQ(std::string(GetFilePath(c.kind, "f001")), base + c.first);
  }
}

TEST_F(FilePathTest, FindFileMatchesWithoutCaseAndThroughDoubleByteNames) {
  // 表 is 0x95 0x5C in CP932: its trail byte is a backslash and must not split the name.
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/Bmp/表/Face.PNG", "png!"));
  FileInfo info;
  uint32_t fromPack = 7;
  const std::string rel = "bmp\\" + Cp("表") + "\\face.png";
  ASSERT_TRUE(FindFile(rel.c_str(), &info, &fromPack));
  EXPECT_EQ(fromPack, 0u);
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(info.path, Program(dir / "bin/Bmp/表/Face.PNG"));

  uint32_t size = 0;
  void* data = LoadFile(GetFilePath(19, (Cp("表") + "\\FACE").c_str()), &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "png!");
  FreeFileData(data);

  EXPECT_FALSE(FindFile("bmp\\nothing.png", &info, &fromPack));
  EXPECT_EQ(fromPack, 1u);
}

TEST_F(FilePathTest, LoadFileLimitsMissingFilesAndCallerBuffers) {
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/data/t.dat", "0123456789"));
  uint32_t size = 0;
  void* data = LoadFile("data\\t.dat", &size, 4, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "0123");
  FreeFileData(data);

  char mine[6] = {};
  EXPECT_EQ(LoadFile("data\\t.dat", &size, sizeof mine, mine), mine);
  EXPECT_EQ(std::string(mine, size), "012345");
  EXPECT_EQ(LoadFile("data\\t.dat", &size, 0, mine), nullptr);

  EXPECT_EQ(LoadFile("data\\none.dat", &size, 0, nullptr), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(Debug().find("File not found. : data\\none.dat\r\n"), std::string::npos);

  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/data/empty.dat", ""));
  data = LoadFile("data\\empty.dat", &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  FreeFileData(data);
}

// Every file that is found but cannot be read says why in the log, and the quiet form hands
// the same reason to a caller that logs it itself.
TEST_F(FilePathTest, LoadFileLogsWhyAFileCannotBeRead) {
  vgtest::ModesApply modes;  // root, as the tests may run, would read the locked ones all the same
  ASSERT_TRUE(modes.ok());
  ASSERT_TRUE(sys::MakeDirs(dir / "bin/data/folder.dat"));
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/data/locked.dat", "secret"));
  ASSERT_EQ(chmod((dir / "bin/data/locked.dat").c_str(), 0), 0);
  // A folder that may not be searched: whether a file is in it cannot be known.
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/data/shut/inside.dat", "secret"));
  ASSERT_EQ(chmod((dir / "bin/data/shut").c_str(), 0), 0);
  // A named pipe at a game path, as an unpacked archive may leave one: waiting for a writer
  // would hang the game.
  const std::string pipe = dir / "bin/data/pipe.dat";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string logged;
    bool refused;  // the system refuses this process the file
  } cases[] = {
      {"data\\none.dat", "File not found. : data\\none.dat", true},
      {"data\\folder.dat", "LoadFile: a folder stands where the file belongs : data\\folder.dat", true},
      {"data\\locked.dat", "LoadFile: cannot open (Permission denied) : data\\locked.dat", true},
      {"data\\shut\\inside.dat",
       "LoadFile: cannot look for the file (Permission denied) : data\\shut\\inside.dat", true},
      // A write-only attribute of the kernel: found, sized, never opened for reading.
      {"/sys/bus/pci/rescan", "LoadFile: cannot open (", access("/sys/bus/pci/rescan", F_OK) == 0},
      {"data\\pipe.dat", "LoadFile: not a regular file : data\\pipe.dat", true},
  };
  const bool returned = vgtest::ReturnsWithoutAWriter(pipe, [&] {
    for (const auto& c : cases) {
      if (!c.refused) {
        std::printf("note: %s can be read here, its row is left out\n", c.path.c_str());
        continue;
      }
      Debug().clear();
      uint32_t size = 7;
      EXPECT_EQ(LoadFile(c.path.c_str(), &size, 0, nullptr), nullptr) << c.path;
      EXPECT_EQ(size, 0u) << c.path;
      EXPECT_EQ(Debug().find(c.logged), 0u) << c.path << ": " << Debug();
      Debug().clear();
      std::string problem;
      EXPECT_EQ(LoadFileQuietly(c.path.c_str(), &size, &problem), nullptr) << c.path;
      EXPECT_EQ(problem.find(c.logged), 0u) << c.path << ": " << problem;
      EXPECT_EQ(Debug(), "") << c.path;
    }
  });
  EXPECT_TRUE(returned) << "a load waited for a writer of the named pipe";
  chmod((dir / "bin/data/shut").c_str(), 0700);
}

TEST_F(FilePathTest, FilesOf4GBOrMoreLoadOnlyUpToALimit) {
  // A sparse file 10 bytes past 4 GB: its size must not be taken modulo 2^32.
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/data/huge.dat", ""));
  std::filesystem::resize_file(dir / "bin/data/huge.dat", (1ull << 32) + 10);
  uint32_t size = 7;
  EXPECT_EQ(LoadFile("data\\huge.dat", &size, 0, nullptr), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(Debug().find("LoadFile: file of 4 GB or more : data\\huge.dat\r\n"), std::string::npos);
  void* data = LoadFile("data\\huge.dat", &size, 16, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), std::string(16, '\0'));
  FreeFileData(data);
}

TEST_F(FilePathTest, SaveFileCreatesFoldersAndReplacesWholeFiles) {
  const char* logPath = GetFilePath(5, "velmor_g.log");
  ASSERT_TRUE(SaveFile(logPath, nullptr, 0));
  EXPECT_TRUE(vgtest::Exists(LogFile()));
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "");

  std::string save = GetFilePath(6, 1);
  ASSERT_TRUE(SaveFile(save.c_str(), "long old contents", 17));
  ASSERT_TRUE(SaveFile(save.c_str(), "new", 3));
  EXPECT_EQ(vgtest::ReadFile(DocFolder() + "/save/save001.dat"), "new");
  // Saving with other letter case replaces the existing file, no second file appears.
  std::string upper = save;
  upper.replace(upper.size() - 11, 11, "SAVE001.DAT");
  ASSERT_TRUE(SaveFile(upper.c_str(), "case", 4));
  EXPECT_EQ(vgtest::ReadFile(DocFolder() + "/save/save001.dat"), "case");
  EXPECT_FALSE(vgtest::Exists(DocFolder() + "/save/SAVE001.DAT"));
}

TEST_F(FilePathTest, FailedSaveReportsFailureAndLeavesNoTemporaryFile) {
  // The target is a folder: the rename cannot replace it.
  ASSERT_TRUE(vgtest::WriteFile(DocFolder() + "/save/save002.dat/inner", "x"));
  EXPECT_FALSE(SaveFile(GetFilePath(6, 2), "data", 4));
  // The parent is a file: no folder can be made.
  ASSERT_TRUE(vgtest::WriteFile(DocFolder() + "/edit", "file"));
  EXPECT_FALSE(SaveFile(GetFilePath(8, "memo.txt"), "data", 4));
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(DocFolder() + "/save")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(FilePathTest, FoldersCodePage932CannotSpellHoldTheGamesFiles) {
  // Every folder of the system holds characters that code page 932 has no code for, and
  // beside the documents folder lies another whose name such a copy could not tell apart
  // from it ("??" both). Files go to and come from exactly the folders the system named.
  const std::string root = dir / "zoë";
  sys::SetExePathOverride(root + "/게임/velmor_g");
  sys::SetDocumentsDirOverride(root + "/문서");
  sys::SetTempDirOverride(root + "/임시");
  ASSERT_TRUE(vgtest::WriteFile(root + "/사진/photo.jpg", "not ours"));
  ASSERT_TRUE(vgtest::WriteFile(root + "/게임/data/start.dat", "from the game folder"));
  const std::string docs = root + "/문서/QuorvaneWorks/velmor_g_trial";

  const std::string save = "a saved game " + std::string(300, 's');
  ASSERT_TRUE(SaveFileZ(GetFilePath(6, 1), save.data(), uint32_t(save.size()), -1));
  ASSERT_TRUE(SaveFile(GetFilePath(5, "velmor_g.log"), nullptr, 0));
  ASSERT_TRUE(SaveFile(GetFilePath(7, "work", "part"), "temp", 4));
  EXPECT_TRUE(vgtest::Exists(docs + "/save/save001.dat"));
  EXPECT_TRUE(vgtest::Exists(docs + "/velmor_g.log"));
  EXPECT_EQ(vgtest::ReadFile(root + "/임시/work/part.tmp"), "temp");
  EXPECT_FALSE(vgtest::Exists(root + "/사진/QuorvaneWorks"));

  uint32_t size = 0;
  void* back = LoadFileZ(GetFilePath(6, 1), &size);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(back), size), save);
  FreeFileData(back);

  struct Case {
    const char* what;
    std::string path;
    std::string content;
  } cases[] = {
      {"beside the executable", GetFilePath(9, "START"), "from the game folder"},
      {"relative to the executable", "data\\start.dat", "from the game folder"},
      {"in the temporary folder", GetFilePath(7, "WORK", "Part"), "temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileInfo info;
    ASSERT_TRUE(FindFile(c.path.c_str(), &info, nullptr));
    void* data = LoadFile(c.path.c_str(), &size, 0, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), c.content);
    FreeFileData(data);
    // What was found can be opened again by the path it was reported under.
    data = LoadFile(info.path.c_str(), &size, 0, nullptr);
    ASSERT_NE(data, nullptr);
    FreeFileData(data);
  }

  // A name the game spells with '?' is no stand-in for a character it cannot spell.
  ASSERT_TRUE(vgtest::WriteFile(root + "/게임/data/zoë.dat", "x"));
  ASSERT_TRUE(vgtest::WriteFile(root + "/게임/그림/a.png", "x"));
  EXPECT_FALSE(FindFile("data\\zo?.dat", nullptr, nullptr));
  EXPECT_FALSE(FindFile("??\\a.png", nullptr, nullptr));
}
