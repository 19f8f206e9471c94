#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BaseFixture.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
#include "framework/base/ZStream.h"
#include "platform/text/Cp932.h"
#include "support/HeapPeak.h"

namespace {

std::string Cp(const std::string& utf8) { return text::Utf8ToCp932(utf8); }

PakSource File(const std::string& name, const std::string& data, uint64_t lastWrite = 1000) {
  PakSource s;
  s.name = name;
  s.data = data;
  s.creation = 10;
  s.lastAccess = 20;
  s.lastWrite = lastWrite;
  return s;
}

PakSource Folder(const std::string& name, std::vector<PakSource> children) {
  PakSource s;
  s.name = name;
  s.isFolder = true;
  s.lastWrite = 5;
  s.children = std::move(children);
  return s;
}

PAKENTRY FileEntry(uint64_t offset, uint64_t size, uint64_t packed, uint64_t lastWrite = 0) {
  PAKENTRY e{};
  e.dataOffset = offset;
  e.size = size;
  e.packedSize = packed;
  e.attributes = FILE_ATTRIBUTE_NORMAL;
  e.lastWrite = lastWrite;
  return e;
}

PAKENTRY FolderEntry(uint64_t children) {
  PAKENTRY e{};
  e.size = children;
  e.attributes = FILE_ATTRIBUTE_DIRECTORY;
  return e;
}

std::string ReadAll(_CPack& pack, const std::string& path) {
  uint32_t size = 0;
  if (!pack.Read(path.c_str(), nullptr, 0, &size)) return "<missing>";
  std::string buf(size, '\0');
  uint32_t got = 0;
  if (!pack.Read(path.c_str(), buf.data(), size, &got)) return "<failed>";
  buf.resize(got);
  return buf;
}

class PackTest : public BaseFixture {
 protected:
  void TearDown() override {
    ClosePackFiles();
    BaseFixture::TearDown();
  }
  // Writes an archive beside the executable; returns its program path (CP932).
  std::string Write(const std::string& name, std::vector<PakSource> root) {
    std::string error;
    EXPECT_TRUE(PakWriteArchive(dir / ("bin/" + name), std::move(root), 6, &error)) << error;
    return Program(dir / ("bin/" + name));
  }
  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(vgtest::WriteFile(dir / ("bin/" + name), bytes));
    return Program(dir / ("bin/" + name));
  }
  std::string Sample() {
    return Write("sample.pak",
                 {Folder("bmp", {File("a.png", "AAAA"), File("B.png", "BB"), File("c.jpg", "C"),
                                 Folder("sub", {File("deep.txt", "deep")})}),
                  File("readme", "read me"), File("big.bin", std::string(200000, 'x') + "end")});
  }
};

}  // namespace

TEST_F(PackTest, LooksUpWithoutCaseAndContinuesWildcardSearches) {
  _CPack pack;
  ASSERT_TRUE(pack.Open(Sample().c_str(), PAK_POLICY_NEWER, nullptr));
  EXPECT_EQ(pack.GetFileCount(), 6u);
  uint64_t total = 0;
  pack.GetTotalSize(&total);
  EXPECT_EQ(total, 4u + 2 + 1 + 4 + 7 + 200003);

  FileInfo info;
  ASSERT_TRUE(pack.Find(&info, "BMP\\A.PNG"));
  EXPECT_EQ(info.path, "a.png");
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(info.creationTime, 10u);
  EXPECT_EQ(info.lastAccessTime, 20u);
  EXPECT_EQ(info.lastWriteTime, 1000u);

  // Byte order of the names: "B.png" (0x42) comes before "a.png" (0x61).
  ASSERT_TRUE(pack.Find(&info, "bmp\\*.png"));
  EXPECT_EQ(info.path, "B.png");
  EXPECT_EQ(info.pattern, "*.png");
  ASSERT_TRUE(pack.Find(&info, nullptr));
  EXPECT_EQ(info.path, "a.png");
  EXPECT_FALSE(pack.Find(&info, nullptr));
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_FILE_NOT_FOUND);

  // "*.*" also finds names without a dot, folders included; a plain name finds itself.
  std::vector<std::string> all;
  for (int found = pack.Find(&info, "*.*"); found; found = pack.Find(&info, nullptr)) all.push_back(info.path);
  EXPECT_EQ(all, (std::vector<std::string>{"big.bin", "bmp", "readme"}));
  ASSERT_TRUE(pack.Find(&info, "README"));
  EXPECT_EQ(info.path, "readme");
  ASSERT_TRUE(pack.Find(&info, "bmp"));
  EXPECT_EQ(info.attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(pack.Find(&info, "Bmp\\SUB\\deep.TXT"));
  EXPECT_TRUE(pack.Find(&info, "bmp/sub/deep.txt"));

  // Folder parts allow no wildcards, and a file is no folder.
  EXPECT_FALSE(pack.Find(&info, "b*\\a.png"));
  EXPECT_FALSE(pack.Find(&info, "readme\\x"));
  EXPECT_FALSE(pack.Find(&info, "bmp\\nothing.png"));
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_FILE_NOT_FOUND);

  // A leading executable folder is dropped, in any letter case.
  const std::string exe = GetExeFolder();
  EXPECT_TRUE(pack.Find(&info, (exe + "bmp\\c.jpg").c_str()));
  EXPECT_TRUE(pack.Find(&info, (text::ToUpperDbcs(exe) + "bmp\\c.jpg").c_str()));
}

TEST_F(PackTest, ReadsWholeAndPartialFiles) {
  _CPack pack;
  ASSERT_TRUE(pack.Open(Sample().c_str(), PAK_POLICY_NEWER, nullptr));
  uint32_t size = 0;
  ASSERT_TRUE(pack.Read("big.bin", nullptr, 0, &size));
  EXPECT_EQ(size, 200003u);
  EXPECT_EQ(ReadAll(pack, "big.bin"), std::string(200000, 'x') + "end");
  EXPECT_EQ(ReadAll(pack, "bmp\\A.png"), "AAAA");

  char small[3];
  uint32_t got = 0;
  ASSERT_TRUE(pack.Read("bmp\\a.png", small, sizeof small, &got));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(small, 3), "AAA");

  EXPECT_FALSE(pack.Read("bmp", small, sizeof small, &got));
  EXPECT_FALSE(pack.Read("none", small, sizeof small, &got));
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_FILE_NOT_FOUND);
}

TEST_F(PackTest, DoubleByteNamesNeverFoldOrSplitTrailBytes) {
  // 表 = 95 5C: the trail byte is a backslash. ア = 83 41, ヂ = 83 61: folding the trail
  // byte would make them one name.
  const std::string omote = Cp("表"), a = Cp("ア"), di = Cp("ヂ");
  _CPack pack;
  ASSERT_TRUE(pack.Open(Write("dbcs.pak", {Folder(omote, {File(a + ".txt", "katakana a"),
                                                         File("Face.PNG", "face")})})
                            .c_str(),
                        PAK_POLICY_NEWER, nullptr));
  FileInfo info;
  ASSERT_TRUE(pack.Find(&info, (omote + "\\face.png").c_str()));
  EXPECT_EQ(info.path, "Face.PNG");
  EXPECT_EQ(ReadAll(pack, omote + "\\" + a + ".TXT"), "katakana a");
  EXPECT_FALSE(pack.Find(&info, (omote + "\\" + di + ".txt").c_str()));
  ASSERT_TRUE(pack.Find(&info, (omote + "\\?.txt").c_str()));  // one character, two bytes
  EXPECT_EQ(info.path, a + ".txt");
  EXPECT_FALSE(pack.Find(&info, (omote + "\\??.txt").c_str()));

  // A leading executable folder is dropped as the system spells it: ".../ア/" is no
  // ".../ヂ/" (E3 82 A2 and E3 83 82 in UTF-8).
  sys::SetExePathOverride(dir / "ア/velmor_g");
  const std::string exe = GetExeFolder();
  ASSERT_NE(exe.find("ア"), std::string::npos);
  EXPECT_EQ(ReadAll(pack, exe + omote + "\\face.png"), "face");
  std::string other = exe;
  other.replace(other.find("ア"), std::string("ア").size(), "ヂ");
  EXPECT_FALSE(pack.Find(&info, (other + omote + "\\face.png").c_str()));
}

TEST(PackWildcardTest, MatchesLikeTheFindFunctions) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.png", "a.png", true},    {"*.png", "a.PNG", true},   {"*.png", "a.png.bak", false},
      {"a?c", "abc", true},        {"a?c", "ac", false},       {"?", "", false},
      {"*", "", true},             {"", "", true},             {"", "a", false},
      {"*.*", "readme.", true},    {"**a", "bca", true},       {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXcYYb", false}, {"*a*", "bbb", false},      {"A*", "abc", true},
      {"\x83\x41", "\x83\x61", false}, {"\x83?", "\x83\x41", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  // Patterns that a naive recursive matcher takes exponential time on.
  const std::string name(20000, 'a');
  EXPECT_FALSE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
}

TEST_F(PackTest, DuplicatePoliciesDecideWhichFileStays) {
  const std::string older = Write("older.pak", {Folder("bmp", {File("a.png", "old", 100)})});
  const std::string newer = Write("newer.pak", {Folder("bmp", {File("a.png", "new", 200)})});
  const std::string same = Write("same.pak", {Folder("bmp", {File("a.png", "tie", 100)})});
  struct Case {
    int policy;
    std::string first, second;
    const char* want;
  } cases[] = {
      {PAK_POLICY_NEWER, older, newer, "new"},   {PAK_POLICY_NEWER, newer, older, "new"},
      {PAK_POLICY_NEWER, older, same, "old"},    {PAK_POLICY_NEWER, same, older, "tie"},
      {PAK_POLICY_REPLACE, newer, older, "old"}, {PAK_POLICY_REPLACE, older, same, "tie"},
      {PAK_POLICY_KEEP, older, newer, "old"},    {PAK_POLICY_KEEP, same, older, "tie"},
  };
  for (const Case& c : cases) {
    _CPack pack;
    ASSERT_TRUE(pack.Open(c.first.c_str(), c.policy, nullptr));
    ASSERT_TRUE(pack.Open(c.second.c_str(), c.policy, nullptr));
    EXPECT_EQ(ReadAll(pack, "bmp\\a.png"), c.want) << c.policy;
    // Counted once, with the size of the file that stayed.
    uint64_t total = 0;
    pack.GetTotalSize(&total);
    EXPECT_EQ(pack.GetFileCount(), 1u);
    EXPECT_EQ(total, std::strlen(c.want));
  }
  // Names that differ only in case are two entries; a lookup finds the first in byte order,
  // and a folder part looks past a file of the same name for the folder.
  _CPack pack;
  ASSERT_TRUE(pack.Open(Write("case.pak", {File("readme.txt", "lower"), File("Readme.txt", "upper"),
                                           File("DATA", "file"), Folder("data", {File("x.txt", "inside")})})
                            .c_str(),
                        0, nullptr));
  EXPECT_EQ(pack.GetFileCount(), 4u);
  EXPECT_EQ(ReadAll(pack, "README.TXT"), "upper");
  EXPECT_EQ(ReadAll(pack, "data\\x.txt"), "inside");
}

TEST_F(PackTest, FolderEntriesTakeTheirChildCount) {
  std::string dir, data;
  const std::string packed = PakRawDeflate("x");
  data = packed;
  PakAppendEntry(dir, FolderEntry(3), "folder");
  PakAppendEntry(dir, FileEntry(0, 1, packed.size()), "one");
  PakAppendEntry(dir, FolderEntry(1), "two");
  PakAppendEntry(dir, FileEntry(0, 1, packed.size()), "inner");
  PakAppendEntry(dir, FileEntry(0, 1, packed.size()), "three");
  PakAppendEntry(dir, FileEntry(0, 1, packed.size()), "sibling");
  PakAppendEntry(dir, FileEntry(0, 1, packed.size()), "");  // an empty name
  PakAppendEntry(dir, FileEntry(0, 0, 0), "nothing stored");
  _CPack pack;
  ASSERT_TRUE(pack.Open(WriteBytes("count.pak", PakMakeImage(4, dir, data)).c_str(), 0, nullptr));
  FileInfo info;
  for (const char* path : {"folder\\one", "folder\\two\\inner", "folder\\three", "sibling"})
    EXPECT_TRUE(pack.Find(&info, path)) << path;
  EXPECT_FALSE(pack.Find(&info, "folder\\sibling"));
  EXPECT_TRUE(pack.Find(&info, "*"));
  EXPECT_EQ(info.path, "");
  EXPECT_EQ(pack.GetFileCount(), 6u);
  EXPECT_EQ(ReadAll(pack, "nothing stored"), "");
}

TEST_F(PackTest, BadHeadersAreRefusedAndStillSignal) {
  const std::string good = PakMakeImage(0, "", "");
  std::string flagged = good;
  flagged[10] = 1;
  std::string magic = good;
  magic[2] = 'X';
  std::string unterminated = good;
  unterminated[3] = 'X';
  for (const std::string& bytes : {flagged, magic, unterminated}) {
    _CPack pack;
    CPackEvent event;
    EXPECT_FALSE(pack.Open(WriteBytes("bad.pak", bytes).c_str(), 0, &event));
    EXPECT_EQ(pack.GetLastError(), w32::ERROR_BAD_FORMAT);
    EXPECT_TRUE(event.IsSet());
  }
  _CPack pack;
  CPackEvent event;
  EXPECT_TRUE(pack.Open(WriteBytes("empty.pak", good).c_str(), 0, &event));
  event.Wait();
  EXPECT_EQ(pack.GetFileCount(), 0u);
  EXPECT_EQ(pack.GetMountedCount(), 1u);

  // A directory that reads but does not hold together is found by the mount thread: the
  // archive merges nothing, the failure is logged and the event still comes.
  std::string dir;
  PakAppendEntry(dir, FolderEntry(5), "folder");
  PakAppendEntry(dir, FileEntry(0, 0, 0), "only one child");
  CPackEvent late;
  Debug().clear();
  EXPECT_TRUE(pack.Open(WriteBytes("late.pak", PakMakeImage(1, dir, "")).c_str(), 0, &late));
  late.Wait();
  EXPECT_EQ(pack.GetMountedCount(), 1u);
  EXPECT_EQ(pack.GetFileCount(), 0u);
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_BAD_FORMAT);
  EXPECT_NE(Debug().find("late.pak : bad directory"), std::string::npos);
  FileInfo info;
  EXPECT_FALSE(pack.Find(&info, "folder"));
}

TEST_F(PackTest, MissingArchiveFailsWithoutCreatingFolders) {
  _CPack pack;
  CPackEvent event;
  EXPECT_FALSE(pack.Open(Program(dir / "bin/nowhere/x.pak").c_str(), 0, &event));
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(event.IsSet());
  EXPECT_FALSE(vgtest::Exists(dir / "bin/nowhere"));
  EXPECT_NE(Debug().find("_CPack::Open: "), std::string::npos);
}

// A file of the game folder replaced by a named pipe after the folder was read: the writer
// says so instead of waiting for something to write into the pipe.
TEST_F(PackTest, TheWriterRefusesAPipeInsteadOfWaitingForItsWriter) {
  const std::string pipe = dir / "tmp/pipe.png";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  PakSource source;
  source.name = "pipe.png";
  source.diskPath = pipe;
  bool written = true;
  std::string error;
  EXPECT_TRUE(vgtest::ReturnsWithoutAWriter(
      pipe, [&] { written = PakWriteArchive(dir / "bin/pipe.pak", {source}, 6, &error); }));
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "cannot open " + pipe + ": not a regular file");
}

TEST_F(PackTest, TruncatedAndLyingArchivesFailCleanly) {
  // Every proper prefix of a valid archive is refused.
  const std::string whole = PakMakeImage(0, "", "");
  {
    std::string dir;
    const std::string packed = PakRawDeflate("file data");
    PakAppendEntry(dir, FolderEntry(1), "f");
    PakAppendEntry(dir, FileEntry(0, 9, packed.size()), "x");
    const std::string image = PakMakeImage(1, dir, packed);
    for (size_t n = 0; n < image.size(); ++n) {
      _CPack pack;
      EXPECT_FALSE(pack.Open(WriteBytes("cut.pak", image.substr(0, n)).c_str(), 0, nullptr)) << n;
    }
    _CPack pack;
    ASSERT_TRUE(pack.Open(WriteBytes("cut.pak", image).c_str(), 0, nullptr));
    EXPECT_EQ(ReadAll(pack, "f\\x"), "file data");
  }

  const std::string packed = PakRawDeflate("abc");
  auto one = [&](const PAKENTRY& e, const std::string& name = "x") {
    std::string d;
    PakAppendEntry(d, e, name);
    return d;
  };
  struct Case {
    const char* what;
    std::string image;
  };
  std::vector<Case> cases;
  cases.push_back({"child count far beyond the directory", PakMakeImage(1, one(FolderEntry(0xFFFFFFFF)), "")});
  cases.push_back({"root count beyond the directory", PakMakeImage(5, one(FileEntry(0, 3, packed.size())), packed)});
  cases.push_back({"name without terminator", PakMakeImage(1, one(FileEntry(0, 3, packed.size())).substr(0, 53), packed)});
  cases.push_back({"entry cut short", PakMakeImage(1, one(FileEntry(0, 3, packed.size())).substr(0, 40), packed)});
  cases.push_back({"data offset past the end", PakMakeImage(1, one(FileEntry(1, 3, packed.size())), packed)});
  cases.push_back({"offset that wraps around", PakMakeImage(1, one(FileEntry(~0ull - 1, 3, 4)), packed)});
  cases.push_back({"size of 4 GB", PakMakeImage(1, one(FileEntry(0, 1ull << 32, packed.size())), packed)});
  cases.push_back({"size beyond any deflate ratio", PakMakeImage(1, one(FileEntry(0, 0xF0000000u, packed.size())), packed)});
  {
    std::string deep;
    for (int i = 0; i < 1000; ++i) PakAppendEntry(deep, FolderEntry(1), "d");
    PakAppendEntry(deep, FileEntry(0, 0, 0), "x");
    cases.push_back({"folders nested 1000 deep", PakMakeImage(1, deep, "")});
  }
  auto patch = [](std::string s, size_t at, uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
    return s;
  };
  const std::string base = PakMakeImage(1, one(FileEntry(0, 3, packed.size())), packed);
  cases.push_back({"directory size larger than its stream", patch(base, 16 + 12, 200)});
  cases.push_back({"directory size smaller than its stream", patch(base, 16 + 12, 20)});
  cases.push_back({"directory packed size past the end", patch(base, 16 + 16, 100000)});
  cases.push_back({"info size past the end", patch(base, 16, 0x7FFFFFFF)});
  cases.push_back({"directory size beyond any ratio", patch(base, 16 + 12, 0xFFFFFFFF)});
  {
    std::string s = base;
    s[4] = char(0xFF);
    s[5] = char(0xFF);
    cases.push_back({"header size past the end", s});
  }
  {
    std::string s = base;
    s[16 + 24] = char(0xFF);  // a block of the reserved type
    cases.push_back({"damaged directory stream", s});
  }
  for (const Case& c : cases) {
    _CPack pack;
    Debug().clear();
    EXPECT_FALSE(pack.Open(WriteBytes("hostile.pak", c.image).c_str(), 0, nullptr)) << c.what;
    EXPECT_EQ(pack.GetLastError(), w32::ERROR_BAD_FORMAT) << c.what;
    EXPECT_NE(Debug().find("_CPack::Open: "), std::string::npos) << c.what;
    EXPECT_EQ(pack.GetFileCount(), 0u) << c.what;
  }
}

TEST_F(PackTest, OnlyTheLowWordsOfChildCountsAndPackedSizesCount) {
  // Writers may leave anything in the high words: a folder of 2^32 + 1 children holds one,
  // and a packed size is read by its low word alone.
  const std::string packed = PakRawDeflate("abc");
  std::string d;
  PakAppendEntry(d, FolderEntry((1ull << 32) + 1), "f");
  PakAppendEntry(d, FileEntry(0, 3, (0xABCDull << 32) | packed.size()), "x");
  PakAppendEntry(d, FileEntry(0, 3, packed.size()), "sibling");
  PakAppendEntry(d, FileEntry(0, 3, 1ull << 32), "nothing stored");  // low word 0
  _CPack pack;
  ASSERT_TRUE(pack.Open(WriteBytes("high.pak", PakMakeImage(3, d, packed)).c_str(), 0, nullptr))
      << pack.GetLastFailure();
  EXPECT_EQ(pack.GetFileCount(), 3u);
  EXPECT_EQ(ReadAll(pack, "f\\x"), "abc");
  EXPECT_EQ(ReadAll(pack, "sibling"), "abc");
  FileInfo info;
  EXPECT_FALSE(pack.Find(&info, "f\\sibling"));
  // No stored bytes cannot make three: refused when read, as any damaged data is.
  EXPECT_EQ(ReadAll(pack, "nothing stored"), "<failed>");
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_BAD_FORMAT);
}

TEST_F(PackTest, EntryFieldsAreReadFromTheirOffsets) {
  // An archive laid out byte by byte here, with stored (uncompressed) deflate blocks, so
  // that neither our writer nor zlib decides where a field lies.
  auto put = [](std::string& s, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto stored = [&](const std::string& data) {  // one final stored block
    std::string b(5, '\0');
    b[0] = 1;
    put(b, 1, data.size(), 2);
    put(b, 3, ~data.size() & 0xFFFF, 2);
    return b + data;
  };
  const std::string content = "field test";
  const std::string data = stored(content);
  std::string entry(52, '\0');
  put(entry, 0, 0, 8);                      // data offset
  put(entry, 8, content.size(), 8);         // size
  put(entry, 16, data.size(), 8);           // packed size
  put(entry, 24, 0x21, 4);                  // attributes: archive | read-only
  put(entry, 28, 0x0102030405060708, 8);    // creation
  put(entry, 36, 0x1112131415161718, 8);    // last access
  put(entry, 44, 0x2122232425262728, 8);    // last write
  const std::string directory = stored(entry + "t.txt" + std::string(1, '\0'));
  std::string image(16 + 24, '\0');
  image.replace(0, 3, "PAK");
  put(image, 4, 16, 2);                                   // header size
  put(image, 16, 24, 4);                                  // info size
  put(image, 16 + 8, 1, 4);                               // root count
  put(image, 16 + 12, entry.size() + 6, 4);               // directory size
  put(image, 16 + 16, directory.size(), 4);               // stored directory size
  image += directory + data;

  _CPack pack;
  ASSERT_TRUE(pack.Open(WriteBytes("fields.pak", image).c_str(), 0, nullptr)) << pack.GetLastFailure();
  FileInfo info;
  ASSERT_TRUE(pack.Find(&info, "T.TXT"));
  EXPECT_EQ(info.path, "t.txt");
  EXPECT_EQ(info.size, content.size());
  EXPECT_EQ(info.attributes, 0x21u);
  EXPECT_EQ(info.creationTime, 0x0102030405060708u);
  EXPECT_EQ(info.lastAccessTime, 0x1112131415161718u);
  EXPECT_EQ(info.lastWriteTime, 0x2122232425262728u);
  EXPECT_EQ(ReadAll(pack, "t.txt"), content);
}

TEST_F(PackTest, HeadersCannotAskForHugeBuffers) {
  // Within the deflate ratio a few megabytes may claim gigabytes; no such claim is given
  // the memory it asks for. The data is noise: what matters is that nothing tries.
  const std::string noise(2200000, '\xFF');
  const std::string packed = PakRawDeflate("abc");
  std::string d;
  PakAppendEntry(d, FileEntry(0, 3, packed.size()), "x");
  std::string image = PakMakeImage(1, d, packed);
  // A directory of 100 MB from about 110 kB of stored stream.
  image.replace(16 + 12, 4, std::string("\x00\x00\x40\x06", 4));
  image.replace(16 + 16, 4, std::string("\xB0\xAD\x01\x00", 4));
  image += noise;
  _CPack pack;
  std::optional<size_t> largest = vgtest::LargestAllocationDuring([&] {
    EXPECT_FALSE(pack.Open(WriteBytes("bigdir.pak", image).c_str(), 0, nullptr));
  });
  EXPECT_EQ(pack.GetLastError(), w32::ERROR_BAD_FORMAT);
  EXPECT_EQ(pack.GetLastFailure(), "directory too large");
  if (largest) {
    EXPECT_LT(*largest, size_t(PAK_MAX_DIRECTORY_SIZE));
  }

  // A file of 2 GB from 2.2 MB: it mounts (its size fits the ratio), but is not loaded.
  std::string big;
  PakAppendEntry(big, FileEntry(0, 0x7FFFFFFF, noise.size()), "big.bin");
  PakAppendEntry(big, FileEntry(noise.size(), 3, packed.size()), "small.txt");
  ASSERT_TRUE(g_Pack.Open(WriteBytes("bigfile.pak", PakMakeImage(2, big, noise + packed)).c_str(), 0, nullptr));
  Debug().clear();
  largest = vgtest::LargestAllocationDuring([&] {
    uint32_t size = 7;
    EXPECT_EQ(LoadFile("big.bin", &size, 0, nullptr), nullptr);
    EXPECT_EQ(size, 0u);
  });
  EXPECT_NE(Debug().find("LoadFile: packed file too large to unpack : big.bin\r\n"), std::string::npos);
  if (largest) {
    EXPECT_LT(*largest, size_t(Z_MAX_UNPACKED_ALLOCATION));
  }
  uint32_t size = 0;
  void* small = LoadFile("small.txt", &size, 0, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(small), size), "abc");
  FreeFileData(small);
}

TEST_F(PackTest, DamagedFileDataIsReportedOnRead) {
  const std::string data = std::string(5000, 'd') + "tail";
  const std::string packed = PakRawDeflate(data);
  const std::string longer = PakRawDeflate(data + "more");
  const std::string damaged(40, char(0xFF));  // a block of the reserved type
  std::string dir;
  size_t at = 0;
  auto add = [&](const char* name, uint64_t size, const std::string& stream, uint64_t packedSize) {
    PakAppendEntry(dir, FileEntry(at, size, packedSize), name);
    at += stream.size();
  };
  add("damaged", data.size(), damaged, damaged.size());
  add("longer", data.size(), longer, longer.size());
  add("shorter", data.size() + 10, packed, packed.size());
  add("cut", data.size(), packed, packed.size() / 2);
  _CPack pack;
  ASSERT_TRUE(pack.Open(WriteBytes("data.pak", PakMakeImage(4, dir, damaged + longer + packed + packed)).c_str(), 0, nullptr));
  Debug().clear();
  for (const char* name : {"damaged", "longer", "shorter", "cut"}) {
    EXPECT_EQ(ReadAll(pack, name), "<failed>") << name;
    EXPECT_EQ(pack.GetLastError(), w32::ERROR_BAD_FORMAT) << name;
  }
  EXPECT_NE(Debug().find("_CPack::Read: damaged"), std::string::npos);
  // A partial read of a stream that runs on is still fine: it needs only its bytes.
  char buf[100];
  uint32_t got = 0;
  EXPECT_TRUE(pack.Read("longer", buf, sizeof buf, &got));
  EXPECT_EQ(got, 100u);
}

TEST_F(PackTest, MountsEveryArchiveBesideTheExecutableAndSkipsBadOnes) {
  Write("a.pak", {Folder("bmp", {File("a.png", "from a")}), File("only_a.txt", "A")});
  WriteBytes("b.pak", std::string("PAK\0garbage that ends early", 28));
  std::string badDir;
  PakAppendEntry(badDir, FolderEntry(5), "bmp");  // five children promised, none there
  WriteBytes("bb.pak", PakMakeImage(1, badDir, ""));
  Write("C.PAK", {Folder("bmp", {File("c.png", "from c")})});
  vgtest::WriteFile(dir / "bin/notes.txt", "not an archive");
  EXPECT_EQ(MountPackFiles(GetFilePath(0, "*.pak"), PAK_POLICY_NEWER), 0);  // b.pak failed
  // An archive whose name code page 932 cannot hold is reported, not silently left out.
  Write("e\xF0\x9F\x98\x80.pak", {File("only_e.txt", "E")});
  ClosePackFiles();
  Debug().clear();
  EXPECT_EQ(MountPackFiles(GetFilePath(0, "*.pak"), PAK_POLICY_NEWER), 0);
  EXPECT_NE(Debug().find(".pak : the name cannot be written in code page 932\r\n"), std::string::npos) << Debug();
  ASSERT_TRUE(vgtest::WaitUntil([] { return IsPackMounted(); }));
  EXPECT_EQ(g_Pack.GetMountedCount(), 2u);
  EXPECT_NE(Debug().find("b.pak : "), std::string::npos);
  EXPECT_NE(Debug().find("bb.pak : bad directory"), std::string::npos);

  // The file services now look in the packs after the disk.
  FileInfo info;
  uint32_t fromPack = 7;
  ASSERT_TRUE(FindFile("bmp\\C.png", &info, &fromPack));
  EXPECT_EQ(fromPack, 1u);
  EXPECT_EQ(info.path, "c.png");
  uint32_t size = 0;
  void* data = LoadFile(GetFilePath(19, "a"), &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "from a");
  FreeFileData(data);
  data = LoadFile("only_a.txt", &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  FreeFileData(data);
  // A file on disk comes first.
  vgtest::WriteFile(dir / "bin/bmp/a.png", "from disk");
  data = LoadFile(GetFilePath(19, "a"), &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "from disk");
  FreeFileData(data);
  // A kind with a fallback sees pack files.
  Write("d.pak", {Folder("sound", {File("se001.ogg", "ogg")})});
  ASSERT_TRUE(g_Pack.Open(Program(dir / "bin/d.pak").c_str(), 0, nullptr));
  EXPECT_TRUE(std::string(GetFilePath(13, "se001")).ends_with("sound\\se001.ogg"));

  ClosePackFiles();
  EXPECT_FALSE(FindFile("bmp\\c.png", &info, &fromPack));
}

TEST_F(PackTest, OpeningIntoTheGlobalPackServesTheFileServices) {
  ClosePackFiles();
  EXPECT_FALSE(FindFile("script\\start.scb", nullptr, nullptr));
  ASSERT_TRUE(g_Pack.Open(Write("s.pak", {Folder("script", {File("start.scb", "-- lua")})}).c_str(), 0, nullptr));
  uint32_t size = 0;
  void* data = LoadFile(GetFilePath(11, "START"), &size, 0, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "-- lua");
  FreeFileData(data);
  // A limit reads only the front of the file.
  data = LoadFile(GetFilePath(11, "start"), &size, 3, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(data), size), "-- ");
  FreeFileData(data);
}

TEST_F(PackTest, NoArchivesMeansMountedAtOnce) {
  MountPackFiles(GetFilePath(0, "*.pak"), PAK_POLICY_NEWER);
  EXPECT_TRUE(IsPackMounted());
}

TEST_F(PackTest, ParallelMountsMergeEverythingAndReadsStayCorrect) {
  constexpr int kArchives = 8;
  std::vector<std::string> paths;
  for (int i = 0; i < kArchives; ++i) {
    std::vector<PakSource> files;
    for (int j = 0; j < 50; ++j) files.push_back(File("f" + std::to_string(i) + "_" + std::to_string(j), std::string(100 + j, char('a' + i))));
    paths.push_back(Write("p" + std::to_string(i) + ".pak",
                          {Folder("data", std::move(files)), File("shared.txt", "v" + std::to_string(i), 100 + i)}));
  }
  _CPack pack;
  std::vector<CPackEvent> events(kArchives);
  for (int i = 0; i < kArchives; ++i) ASSERT_TRUE(pack.Open(paths[i].c_str(), PAK_POLICY_NEWER, &events[i]));
  for (CPackEvent& e : events) e.Wait();
  EXPECT_EQ(pack.GetFileCount(), kArchives * 50u + 1);
  EXPECT_EQ(ReadAll(pack, "shared.txt"), "v7");

  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int k = 0; k < 100; ++k) {
        const int i = (t + k) % kArchives, j = k % 50;
        if (ReadAll(pack, "data\\F" + std::to_string(i) + "_" + std::to_string(j)) != std::string(100 + j, char('a' + i)))
          ++wrong;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);

  pack.Close();
  FileInfo info;
  EXPECT_FALSE(pack.Find(&info, "shared.txt"));
  EXPECT_EQ(pack.GetFileCount(), 0u);
}

TEST_F(PackTest, StreamedReadsOfLongMatchesAcrossChunkEnds) {
  // Runs of one byte inflate from long back-references; when the output chunk fills in
  // the middle of the last one, zlib may already hold all of the input while output is
  // still owed. Sizes around each chunk end cover every cut of that last match.
  std::vector<PakSource> files;
  std::vector<std::string> want;
  for (uint32_t base : {65536u, 131072u}) {
    for (uint32_t extra = 1; extra <= 300; extra += 7) {
      const std::string data(base + extra, char('a' + extra % 26));
      files.push_back(File("f" + std::to_string(base + extra), data));
    }
  }
  std::sort(files.begin(), files.end(), [](const PakSource& a, const PakSource& b) { return a.name < b.name; });
  _CPack pack;
  ASSERT_TRUE(pack.Open(Write("runs.pak", files).c_str(), PAK_POLICY_NEWER, nullptr));
  std::vector<std::pair<std::string, PakEntryRef>> refs;
  pack.Walk([&](const std::vector<std::string>&, const std::string& name, const PakEntryRef& ref) {
    refs.emplace_back(name, ref);
  });
  ASSERT_EQ(refs.size(), files.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    std::string got;
    EXPECT_TRUE(pack.ReadEntry(refs[i].second, [&](const void* p, size_t n) {
      got.append(static_cast<const char*>(p), n);
      return true;
    })) << refs[i].first;
    EXPECT_EQ(got, files[i].data) << refs[i].first;
  }
}

namespace {

// Bytes that deflate cannot shrink (it stores them), text that it can, or both in turns.
std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return out;
}

std::string Text(size_t n) {
  std::string out;
  for (uint32_t line = 0; out.size() < n; ++line)
    out += "line " + std::to_string(line * 7919 % 100003) + " of the text\n";
  out.resize(n);
  return out;
}

std::string Mixed(size_t n) {
  std::string out;
  for (uint32_t i = 0; out.size() < n; ++i) out += i % 2 ? Noise(300000, i) : Text(200000);
  out.resize(n);
  return out;
}

}  // namespace

// A reader of one entry gives the file's bytes at any offset, forwards and back, whatever the
// archive did with them: stored blocks read where they lie, compressed ones inflated from the
// nearest point kept; it holds little however long the file.
TEST_F(PackTest, AnEntryReaderGivesTheFileAtAnyOffset) {
  struct Case {
    const char* what;
    int level;
    std::string data;
    int64_t mostHeld;  // bytes the reads may hold at most
  };
  const Case cases[] = {
      {"stored blocks only", 0, Noise(24u << 20, 1), 64 << 10},
      {"compressed text", 9, Text(3u << 20), 1 << 20},
      {"stored and compressed blocks in turns", 6, Mixed(24u << 20), 1 << 20},
      {"a short file", 6, "short", 1 << 20},
      {"an empty file", 6, "", 1 << 20},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "reader" + std::to_string(n++) + ".pak";
    std::string error;
    ASSERT_TRUE(
        PakWriteArchive(dir / ("bin/" + name), {Folder("bgm", {File("track.ogg", c.data)})}, c.level, &error))
        << error;
    _CPack pack;
    ASSERT_TRUE(pack.Open(Program(dir / ("bin/" + name)).c_str(), PAK_POLICY_NEWER, nullptr));
    EXPECT_EQ(pack.OpenReader("bgm\\none.ogg"), nullptr);
    EXPECT_EQ(pack.GetLastError(), w32::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(pack.OpenReader("bgm"), nullptr);
    std::unique_ptr<PakEntryReader> reader = pack.OpenReader("BGM\\track.ogg");
    ASSERT_NE(reader, nullptr);
    // The reader has a handle of its own: the pack may close meanwhile.
    pack.Close();
    EXPECT_EQ(reader->Size(), c.data.size());
    std::mt19937 random(7);
    std::string piece;
    piece.reserve(150000);
    const bool measured = vgtest::HeapPeak::Available();
    vgtest::HeapPeak::Reset();
    auto check = [&](uint64_t offset, uint32_t bytes) {
      piece.resize(bytes);
      const uint32_t got = reader->ReadAt(offset, piece.data(), bytes);
      const uint64_t expected =
          std::min<uint64_t>(bytes, c.data.size() - std::min<uint64_t>(offset, c.data.size()));
      EXPECT_FALSE(reader->Failed());
      if (got != expected) return ::testing::AssertionFailure() << "read " << got << " at " << offset;
      if (std::memcmp(piece.data(), c.data.data() + std::min<uint64_t>(offset, c.data.size()), got) != 0)
        return ::testing::AssertionFailure() << "other bytes at " << offset;
      return ::testing::AssertionSuccess();
    };
    // Through the file in pieces of every size, then back and forth, then past its end.
    for (uint64_t at = 0; at < c.data.size();) {
      const uint32_t bytes = 1 + random() % 150000;
      ASSERT_TRUE(check(at, bytes));
      at += bytes;
    }
    for (int i = 0; i < 60; ++i) {
      const uint64_t at = c.data.empty() ? 0 : random() % c.data.size();
      ASSERT_TRUE(check(at, 1 + random() % 100000));
      ASSERT_TRUE(check(at >= 70000 ? at - 70000 : 0, 70000));  // a step back, as a page walk makes
    }
    ASSERT_TRUE(check(c.data.size() >= 10 ? c.data.size() - 10 : 0, 100));
    ASSERT_TRUE(check(c.data.size(), 100));
    ASSERT_TRUE(check(c.data.size() + 5, 100));
    if (measured) EXPECT_LT(vgtest::HeapPeak::Peak(), c.mostHeld + 200000) << "bytes held";
  }
}

// Damaged data ends the file where it breaks off (never a read error, never other bytes); an
// archive cut short after it was mounted gives what it still holds.
TEST_F(PackTest, AnEntryReaderEndsDamagedDataWhereItBreaksOff) {
  const std::string data = Mixed(400000);
  const std::string deflated = PakRawDeflate(data, 6);
  const std::string stored = PakRawDeflate(data, 0);
  // The second stored block's length no longer matches its check.
  std::string badStored = stored;
  badStored[5 + (uint8_t(stored[1]) | uint8_t(stored[2]) << 8) + 3] ^= 0x55;
  const std::string badDeflated(40, char(0xFF));  // a block of the reserved type
  std::string directory, area;
  struct Case {
    const char* name;
    std::string stream;
    uint64_t size, packedSize;
    bool whole;  // every byte comes
  };
  const Case cases[] = {
      {"deflated", deflated, data.size(), deflated.size(), true},
      {"stored", stored, data.size(), stored.size(), true},
      {"stored, a damaged block", badStored, data.size(), badStored.size(), false},
      {"deflated, damaged", badDeflated, 1000, badDeflated.size(), false},
      {"deflated, longer than its entry", deflated, data.size() - 1000, deflated.size(), true},
      {"deflated, shorter than its entry", deflated, data.size() + 1000, deflated.size(), false},
      {"stored, shorter than its entry", stored, data.size() + 1000, stored.size(), false},
      {"deflated, cut", deflated, data.size(), deflated.size() / 2, false},
      {"stored, cut", stored, data.size(), stored.size() / 2, false},
  };
  for (const Case& c : cases) {
    PakAppendEntry(directory, FileEntry(area.size(), c.size, c.packedSize), c.name);
    area += c.stream;
  }
  const std::string path = WriteBytes("damaged.pak", PakMakeImage(std::size(cases), directory, area));
  _CPack pack;
  ASSERT_TRUE(pack.Open(path.c_str(), 0, nullptr));
  std::vector<std::unique_ptr<PakEntryReader>> readers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PakEntryReader> reader = pack.OpenReader(c.name);
    ASSERT_NE(reader, nullptr);
    std::string got(c.size, '\0');
    uint64_t at = 0;
    while (at < c.size) {
      const uint32_t n = reader->ReadAt(at, got.data() + at, 50000);
      EXPECT_FALSE(reader->Failed());
      if (n == 0) break;
      at += n;
    }
    EXPECT_EQ(at == c.size, c.whole) << at;
    const uint64_t same = std::min<uint64_t>(at, data.size());
    EXPECT_EQ(got.compare(0, same, data, 0, same), 0);
    // Once broken off, always: a read from before gives up to there, none past it.
    char byte = 0;
    EXPECT_EQ(reader->ReadAt(at, &byte, 1), 0u);
    if (at > 0) EXPECT_EQ(reader->ReadAt(at - 1, &byte, 1), 1u);
    if (c.whole) readers.push_back(pack.OpenReader(c.name));
  }
  // The archive cut short after its mount: each file gives what is still there.
  std::filesystem::resize_file(dir / "bin/damaged.pak", std::filesystem::file_size(dir / "bin/damaged.pak") -
                                                            area.size() + area.size() / 3);
  for (auto& reader : readers) {
    std::string got(reader->Size(), '\0');
    uint64_t at = 0;
    while (const uint32_t n = reader->ReadAt(at, got.data() + at, 50000)) at += n;
    EXPECT_FALSE(reader->Failed());
    EXPECT_EQ(
        got.compare(0, std::min<uint64_t>(at, data.size()), data, 0, std::min<uint64_t>(at, data.size())), 0);
  }
}
