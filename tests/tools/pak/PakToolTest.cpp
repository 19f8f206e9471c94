/*
 * Runs the pak program through the shell and judges it from outside, by exit status, captured
 * output and the files it leaves. Archives come either from the tool's own create command, whose
 * result is then listed, extracted or damaged, or from the PackBuilder helpers, which can put
 * names into an archive that no source folder could supply. The status asserted is 0 for success,
 * 1 for a job that was refused and 2 for an unknown command. The tests share no files, since each
 * makes its own TempDir, but the steps within a test build on each other and must keep their
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "framework/base/PackBuilder.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Result = vgtest::ToolResult;
const auto& Quote = vgtest::ShellQuote;

// args reaches the shell as it stands, so callers pass each path through Quote. The captured
// output lands in files of dir itself, which is why the trees to be packed are subfolders of it.
Result Pak(const vgtest::TempDir& dir, const std::string& args) {
  return vgtest::RunTool(PAK_EXE, args, dir);
}

// The ASSERT leaves only this helper when it fails; the calling test records the failure and goes
// on.
void SetTimes(const std::string& path, int64_t atimeSec, int64_t mtimeSec, long nsec) {
  timespec ts[2] = {{atimeSec, nsec}, {mtimeSec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// Every file and folder below root: relative path -> contents ("<dir>" for folders).
std::vector<std::pair<std::string, std::string>> Tree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    items.emplace_back(rel, e.is_directory() ? "<dir>" : vgtest::ReadFile(e.path().string()));
  }
  // Directory iteration has no fixed order, so two equal trees compare equal only once sorted.
  std::sort(items.begin(), items.end());
  return items;
}

// Counts newline characters, so a message without a final newline gives 0 and fails a check for 1.
int OneLine(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(PakToolTest, RoundTripIsByteExactAndKeepsTimes) {
  vgtest::TempDir dir;
  const std::string src = dir / "src";
  std::mt19937 rng(42);
  std::string big(24 << 20, '\0');
  // Blocks of 4096 bytes alternate: the first repeats "abcdefg" and packs well, the next is random
  // and hardly packs at all. The fixed seed gives the same 24 MiB on each run.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (i / 4096) % 2 ? char(rng()) : char('a' + i % 7);
  ASSERT_TRUE(vgtest::WriteFile(src + "/readme", "plain name without a dot\n"));
  // In code page 932 both 表 and ソ end in byte 0x5C, the code of the backslash, so splitting names
  // at that byte without regard to double-byte characters would cut them apart.
  ASSERT_TRUE(vgtest::WriteFile(src + "/bmp/表/ソース.png", "trail bytes 5C in both names"));
  ASSERT_TRUE(vgtest::WriteFile(src + "/bmp/Face.PNG", "face"));
  ASSERT_TRUE(vgtest::WriteFile(src + "/日本語/深い/フォルダ/空.txt", ""));
  ASSERT_TRUE(vgtest::WriteFile(src + "/data/empty.dat", ""));
  ASSERT_TRUE(vgtest::WriteFile(src + "/data/big.bin", big));
  fs::create_directories(src + "/empty folder");
  SetTimes(src + "/readme", 1000000000, 1234567890, 123456700);
  SetTimes(src + "/data/big.bin", 1500000000, 1600000000, 500);

  const std::string pak = dir / "out/game.pak";
  Result r = Pak(dir, "create " + Quote(pak) + " " + Quote(src));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = Pak(dir, "list " + Quote(pak));
  ASSERT_EQ(r.status, 0) << r.err;
  // Each line is the unpacked size in bytes, a tab and the path. A folder has size 0 and a
  // trailing slash and comes directly before its contents; an empty folder is listed too.
  const std::vector<std::string> wanted = {
      "0\tbmp/",
      "4\tbmp/Face.PNG",
      "0\tbmp/表/",
      "28\tbmp/表/ソース.png",
      "0\tdata/",
      std::to_string(big.size()) + "\tdata/big.bin",
      "0\tdata/empty.dat",
      "0\tempty folder/",
      "25\treadme",
      "0\t日本語/",
      "0\t日本語/深い/",
      "0\t日本語/深い/フォルダ/",
      "0\t日本語/深い/フォルダ/空.txt",
  };
  std::string expect;
  for (const std::string& line : wanted) expect += line + "\n";
  EXPECT_EQ(r.out, expect);

  const std::string dst = dir / "dst";
  r = Pak(dir, "extract " + Quote(pak) + " " + Quote(dst));
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both trees on a mismatch, the 24 MiB
  // of big.bin included.
  EXPECT_TRUE(Tree(src) == Tree(dst));
  // Two of these are folders with something in them. Creating an entry updates the folder's
  // modification time, so the times match only if extraction sets them after the contents are
  // written.
  for (const char* f : {"/readme", "/data/big.bin", "/bmp/表", "/日本語/深い"}) {
    struct stat a, b;
    ASSERT_EQ(stat((src + f).c_str(), &a), 0);
    ASSERT_EQ(stat((dst + f).c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << f;
    EXPECT_EQ(a.st_mtim.tv_nsec / 100, b.st_mtim.tv_nsec / 100) << f;  // FILETIME keeps 100 ns
  }

  // An archive written into the folder it packs leaves its earlier self out.
  const std::string inside = dst + "/self.pak";
  // The first run puts self.pak into the folder; only the second finds an earlier one there to
  // leave out.
  ASSERT_EQ(Pak(dir, "create " + Quote(inside) + " " + Quote(dst)).status, 0);
  ASSERT_EQ(Pak(dir, "create " + Quote(inside) + " " + Quote(dst)).status, 0);
  EXPECT_EQ(Pak(dir, "list " + Quote(inside)).out, expect);
  // The next step packs dst under another name, and self.pak would then be an ordinary file to
  // include.
  fs::remove(inside);

  // Packing the unpacked tree again gives the same archive.
  const std::string again = dir / "again.pak";
  ASSERT_EQ(Pak(dir, "create " + Quote(again) + " " + Quote(dst)).status, 0);
  EXPECT_EQ(Pak(dir, "list " + Quote(again)).out, expect);
}

TEST(PakToolTest, CommandLinePathsAreUsedAsTheSystemSpellsThem) {
  // Only the names inside an archive are code page 932; "zoë" and "문서" have no code there.
  vgtest::TempDir dir;
  const std::string folder = dir / "zoë/문서";
  ASSERT_TRUE(vgtest::WriteFile(folder + "/src/表/ë.txt", "x"));
  ASSERT_TRUE(vgtest::WriteFile(folder + "/src/表/a.txt", "text"));
  const std::string pak = folder + "/데이터.pak";
  Result r = Pak(dir, "create " + Quote(pak) + " " + Quote(folder + "/src"));
  // The refusal is for ë.txt, a name that would go into the archive. The ë in the folder's own
  // path is no obstacle, as the same command shows once that file is gone.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ë.txt"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::remove(folder + "/src/表/ë.txt"));

  ASSERT_EQ(Pak(dir, "create " + Quote(pak) + " " + Quote(folder + "/src")).status, 0);
  r = Pak(dir, "list " + Quote(pak));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\t表/\n4\t表/a.txt\n");
  r = Pak(dir, "extract " + Quote(pak) + " " + Quote(folder + "/out"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Tree(folder + "/src") == Tree(folder + "/out"));
}

TEST(PakToolTest, BadArchivesGiveOneClearError) {
  vgtest::TempDir dir;
  ASSERT_TRUE(vgtest::WriteFile(dir / "src/a/b.txt", std::string(5000, 'b')));
  const std::string good = dir / "good.pak";
  ASSERT_EQ(Pak(dir, "create " + Quote(good) + " " + Quote(dir / "src")).status, 0);
  const std::string bytes = vgtest::ReadFile(good);

  std::string damagedData = bytes;
  // XOR with a nonzero value is sure to change a byte. Both bytes are near the end, in the packed
  // data, so the directory still reads.
  damagedData[damagedData.size() - 5] ^= 0x5A;
  damagedData[damagedData.size() - 15] ^= 0x5A;
  struct Case {
    const char* what;
    std::string bytes;
    const char* command;
  } cases[] = {
      {"truncated", bytes.substr(0, bytes.size() - 1), "list"},
      {"truncated", bytes.substr(0, bytes.size() / 2), "extract"},
      {"header only", bytes.substr(0, 16), "list"},
      {"not an archive", "just some text, long enough to be read as a header", "list"},
      {"empty file", "", "extract"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(vgtest::WriteFile(dir / "bad.pak", c.bytes));
    const std::string target = std::strcmp(c.command, "extract") == 0 ? " " + Quote(dir / "x") : "";
    Result r = Pak(dir, std::string(c.command) + " " + Quote(dir / "bad.pak") + target);
    EXPECT_EQ(r.status, 1) << c.what;
    // Standard output stays empty, so no part of a listing comes out ahead of the error.
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(OneLine(r.err), 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("pak: ", 0), 0u) << c.what;
  }
  // The extract cases among these fail before the target folder is made.
  EXPECT_FALSE(vgtest::Exists(dir / "x"));

  Result r = Pak(dir, "list " + Quote(dir / "missing.pak"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(OneLine(r.err), 1);

  // A directory that reads but data that does not inflate fails on extract.
  ASSERT_TRUE(vgtest::WriteFile(dir / "data.pak", damagedData));
  r = Pak(dir, "extract " + Quote(dir / "data.pak") + " " + Quote(dir / "y"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(OneLine(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;

  EXPECT_EQ(Pak(dir, "frobnicate").status, 2);
}

TEST(PakToolTest, NamesThatCannotBeFilesAreRefused) {
  vgtest::TempDir dir;
  // Names that would climb out of the target folder or cannot be one file name.
  for (const char* name : {"..", ".", "", "a/b", "a\\b"}) {
    std::string d;
    const std::string packed = PakRawDeflate("evil");
    PAKENTRY e{};
    // The sizes match the data, 4 bytes for "evil", so the name is the only thing left to refuse.
    e.size = 4;
    e.packedSize = packed.size();
    e.attributes = 0x80;
    PakAppendEntry(d, e, name);
    ASSERT_TRUE(vgtest::WriteFile(dir / "evil.pak", PakMakeImage(1, d, packed)));
    Result r = Pak(dir, "extract " + Quote(dir / "evil.pak") + " " + Quote(dir / "out/inner"));
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(OneLine(r.err), 1) << name;
    EXPECT_FALSE(vgtest::Exists(dir / "out/evil")) << name;
  }
  {
    // Two spellings of one character ("\u2160" in its NEC and IBM places): as files on disk
    // they would be one name, and the second would replace the first.
    std::string d;
    const std::string packed = PakRawDeflate("one");
    PAKENTRY e{};
    e.size = 3;
    e.packedSize = packed.size();
    e.attributes = 0x80;
    PakAppendEntry(d, e, "\x87\x54");
    PakAppendEntry(d, e, "\xFA\x4A");
    // Both entries are copies of the same e and refer to the same packed data; only their names
    // differ.
    ASSERT_TRUE(vgtest::WriteFile(dir / "twice.pak", PakMakeImage(2, d, packed)));
    Result r = Pak(dir, "extract " + Quote(dir / "twice.pak") + " " + Quote(dir / "twice"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(OneLine(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("two entries would both be written as"), std::string::npos) << r.err;
  }
  // A link back up the tree would never end.
  fs::create_directories(dir / "looped/a");
  // The link's target is relative to the folder holding it, so looped/a/up is looped itself, and
  // following it would give a/up/a/up without end.
  fs::create_directory_symlink("..", dir / "looped/a/up");
  Result loop = Pak(dir, "create " + Quote(dir / "l.pak") + " " + Quote(dir / "looped"));
  EXPECT_EQ(loop.status, 1);
  EXPECT_NE(loop.err.find("leads back"), std::string::npos) << loop.err;

  // A source name that code page 932 cannot hold.
  ASSERT_TRUE(vgtest::WriteFile(dir / "src/emoji😀.txt", "x"));
  Result r = Pak(dir, "create " + Quote(dir / "e.pak") + " " + Quote(dir / "src"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(OneLine(r.err), 1);
  // A refused create leaves no archive behind, not even a partial one.
  EXPECT_FALSE(vgtest::Exists(dir / "e.pak"));
}
