#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "BaseFixture.h"
#include "platform/text/Cp932.h"

using FilePathTest = BaseFixture;

namespace {
std::string Cp(const std::string& utf8) { return text::Utf8ToCp932(utf8); }
}  // namespace

TEST_F(FilePathTest, KindsResolveBelowTheirBaseFolder) {
  const std::string exe = text::Utf8ToCp932(dir / "bin/");
  const std::string docs = text::Utf8ToCp932(dir / "docs") + "\\QuorvaneWorks\\velmor_g_trial\\";
  const std::string tmp = text::Utf8ToCp932(dir / "tmp") + "/";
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
    char buf[MAX_PATH];
    if (c.arg) MakeFilePath(buf, c.kind, c.arg);
    else MakeFilePath(buf, c.kind, c.num);
    EXPECT_EQ(std::string(buf), c.want) << "kind " << c.kind;
  }
  char buf[MAX_PATH];
  EXPECT_EQ(std::string(MakeFilePath(buf, 7, "dir", "x")), tmp + "dir\\x.tmp");
  EXPECT_STREQ(GetFilePath(6, 100), (docs + "save\\save100.dat").c_str());
}

TEST_F(FilePathTest, UnknownKindAndOverlongPathGiveEmptyResult) {
  char buf[MAX_PATH];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_STREQ(MakeFilePath(buf, 30, "x"), "");
  EXPECT_STREQ(MakeFilePath(buf, -1, "x"), "");
  std::string longName(300, 'a');
  EXPECT_STREQ(MakeFilePath(buf, 11, longName.c_str()), "");
  EXPECT_STREQ(GetFilePath(11, longName.c_str()), "");
  // The name that just fits is kept.
  const size_t room = MAX_PATH - 1 - std::strlen(GetFilePath(11, "")) ;
  std::string fits(room, 'b');
  EXPECT_EQ(std::strlen(GetFilePath(11, fits.c_str())), MAX_PATH - 1);
}

TEST_F(FilePathTest, FallbackKindIsUsedWhenTheFileExistsNowhere) {
  const std::string exe = text::Utf8ToCp932(dir / "bin/");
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
  EXPECT_EQ(text::Cp932ToUtf8(info.path), dir / "bin/Bmp/表/Face.PNG");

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
