/*
 * Checks how version facts travel from a binary version block to the program: the fixed part
 * becomes a packed version code, and the strings become a description and an about line. Answers
 * are cached, so a test that swaps in its own block has to clear the cache first if something was
 * already asked. Absence counts as an answer for the fixed part, while empty texts are looked up
 * again. The later tests feed incomplete, reordered and truncated blocks through the same path,
 * then ask for the text from several threads.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BaseFixture.h"
#include "VersionRecord.h"
#include "framework/base/Version.h"
#include "platform/text/Cp932.h"

namespace {

// Both the block source and the cache outlive a test, so the fixture clears the cache before and
// after each one and removes the source at the end.
class VersionTest : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    ResetVersionCacheForTest();
  }
  void TearDown() override {
    // The source goes first: clearing the cache while a test's block is still installed would let
    // a later query fill it from that block again.
    SetVersionBlockSource(nullptr);
    ResetVersionCacheForTest();
    BaseFixture::TearDown();
  }
  // The executable reports `resource` from now on.
  static void UseResource(const VersionResource& resource) {
    // Swapping the source does not touch the cache. A test that has already asked for a version
    // must call ResetVersionCacheForTest itself to see the new block.
    std::vector<uint8_t> block = BuildVersionBlock(resource);
    // The lambda keeps its own copy of the block, because it is called long after this function's
    // local has gone.
    SetVersionBlockSource([block](const std::string&, std::vector<uint8_t>& out) {
      out = block;
      return true;
    });
  }
  // A source that returns false stands for an executable without version information.
  static void UseNoBlock() {
    SetVersionBlockSource([](const std::string&, std::vector<uint8_t>&) { return false; });
  }
};

// The escapes fix the exact bytes, so the comparison does not depend on the encoding of the source
// file.
const std::string kDescription = "Velmor G \x91\xcc\x8c\xb1\x94\xc5";

TEST_F(VersionTest, BuiltInRecordComesFromTheProjectVersion) {
  EXPECT_EQ(VG_VERSION_MAJOR, 0);
  EXPECT_EQ(VG_VERSION_MINOR, 3);
  EXPECT_EQ(VG_VERSION_PATCH, 0);
  const VS_FIXEDFILEINFO* info = GetFixedFileInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
  // The major number sits in the high word and the minor in the low word: 0 << 16 | 3.
  EXPECT_EQ(info->dwProductVersionMS, 0x00000003u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00000000u);
  // 3 * 10 + 0 = 30, which is 0x1E in the low byte, under a major number of 0.
  EXPECT_EQ(GetVersionCode(), 0x001Eu);
  EXPECT_EQ(GetFileDescription(), kDescription);
  EXPECT_EQ(std::string(GetAboutText(true)), kDescription + " Ver.0.03 \r\nCopyright QuorvaneWorks");
  // Built once: the second call's argument has no effect.
  EXPECT_EQ(std::string(GetAboutText(false)), kDescription + " Ver.0.03 \r\nCopyright QuorvaneWorks");

  std::vector<uint8_t> block;
  ASSERT_TRUE(LoadVersionBlock(GetExePath(), block));
  const void* p = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(VerQueryValue(block, "\\VarFileInfo\\Translation", &p, &len));
  // One translation is two little-endian 16-bit words, language then code page. Printed as hex
  // they form the table name 041104B0 used in the string query below.
  ASSERT_EQ(len, 4u);
  const uint8_t* pair = static_cast<const uint8_t*>(p);
  EXPECT_EQ(pair[0] | pair[1] << 8, 0x0411);
  EXPECT_EQ(pair[2] | pair[3] << 8, 0x04B0);
  ASSERT_TRUE(VerQueryValue(block, "\\StringFileInfo\\041104B0\\LegalCopyright", &p, &len));
  EXPECT_STREQ(static_cast<const char*>(p), "QuorvaneWorks");
  // The length counts the terminating zero: 13 characters and 1.
  EXPECT_EQ(len, 14u);
  // Another file has no version block.
  EXPECT_FALSE(LoadVersionBlock("/bin/sh", block));
  VS_FIXEDFILEINFO rec;
  EXPECT_FALSE(ReadFixedFileInfo(&rec, "/bin/sh"));
}

TEST_F(VersionTest, ExePathKeepsItsFolderInTheSystemsOwnBytes) {
  // The folder as the system spells it, also where code page 932 has no code for it ("zoë",
  // "문서"): the start-up log's "Path:" line shows it as it is.
  for (const std::string& folder : {dir / "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0", dir / "zoë/문서"}) {
    SCOPED_TRACE(folder);
    sys::SetExePathOverride(folder + "/velmor_g");
    ResetVersionCacheForTest();
    EXPECT_EQ(std::string(GetExePath()), folder + "/velmor_g");
    // A character lost in a conversion to the code page would show up as a question mark.
    EXPECT_EQ(std::string(GetExePath()).find('?'), std::string::npos);
    EXPECT_EQ(GetVersionCode(), 0x001Eu);  // the block still belongs to this executable
  }
}

// The code is major << 8 | (minor * 10 + third), with each half held at 255. So 1.2.3 gives 0x0117
// (23 is 0x17), 0.25.4 gives 254, 0.25.5 reaches 255, and 0.30.0 would be 300 but stays at 0xFF
// instead of spilling into the major byte. Major 300 is likewise held at 0xFF.
TEST_F(VersionTest, VersionCodeFromProductVersion) {
  struct Case {
    uint16_t major, minor, third;
    uint32_t code;
  } cases[] = {
      {1, 2, 3, 0x0117}, {0, 3, 0, 0x001E}, {0, 30, 0, 0x00FF}, {0, 30, 9, 0x00FF},
      {0, 25, 4, 0x00FE}, {0, 25, 5, 0x00FF}, {300, 1, 0, 0xFF0A}, {2, 0, 0, 0x0200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." +
                 std::to_string(c.third));
    ResetVersionCacheForTest();
    UseResource(MakeVersionResource(c.major, c.minor, c.third, 77));
    EXPECT_EQ(GetVersionCode(), c.code);
  }
}

// The third number becomes a letter, 1 as 'a' to 26 as 'z'; 0 becomes a space and 40, past the
// alphabet, a question mark. After it comes either a line break or one more space, which is why
// "0.03  " ends in two.
TEST_F(VersionTest, AboutLineCarriesTheRevisionLetterAndSeparator) {
  struct Case {
    uint16_t major, minor, third;
    bool lineBreak;
    std::string version;
  } cases[] = {
      {0, 3, 1, true, "Ver.0.03a\r\n"}, {0, 3, 0, true, "Ver.0.03 \r\n"},
      {0, 3, 0, false, "Ver.0.03  "},   {1, 12, 2, false, "Ver.1.12b "},
      {2, 5, 26, true, "Ver.2.05z\r\n"}, {2, 5, 40, true, "Ver.2.05?\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ResetVersionCacheForTest();
    UseResource(MakeVersionResource(c.major, c.minor, c.third, 0));
    EXPECT_EQ(std::string(GetAboutText(c.lineBreak)),
              kDescription + " " + c.version + "Copyright QuorvaneWorks");
  }
}

// A description too long for the about line is cut between characters: the half of a
// double-byte character would swallow the byte that follows it wherever the text goes.
TEST_F(VersionTest, ALongAboutLineIsCutBetweenCharacters) {
  struct Case {
    const char* lead;
    size_t kept;
  } cases[] = {
      {"", 1022},   // the 1023rd byte would be the first half of a character
      {"x", 1023},  // the cut falls between two characters
  };
  std::string a;
  for (int i = 0; i < 600; ++i) a += "\x82\xA0";  // "あ"
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    ResetVersionCacheForTest();
    VersionResource r = MakeVersionResource(0, 3, 0, 0);
    const std::string description = c.lead + a;
    for (auto& t : r.texts)
      if (t.name == "FileDescription") t.value = description;
    UseResource(r);
    const std::string about = GetAboutText(true);
    EXPECT_EQ(about.size(), c.kept);
    EXPECT_EQ(about, description.substr(0, c.kept));
  }
}

TEST_F(VersionTest, WithoutVersionBlockEverythingFallsBackAndTextsAreRetried) {
  UseNoBlock();
  EXPECT_EQ(GetFixedFileInfo(), nullptr);
  // 0x0100, version 1.0, is the answer when there is no fixed information.
  EXPECT_EQ(GetVersionCode(), 0x0100u);
  EXPECT_STREQ(GetFileDescription(), "");
  EXPECT_STREQ(GetAboutText(true), "");
  // Once a block can be read, the texts fill in; the absent fixed information stays so.
  UseResource(MakeVersionResource(0, 3, 0, 0));
  EXPECT_EQ(GetFileDescription(), kDescription);
  EXPECT_NE(std::string(GetAboutText(true)).find("Ver.0.03"), std::string::npos);
  EXPECT_EQ(GetFixedFileInfo(), nullptr);
  EXPECT_EQ(GetVersionCode(), 0x0100u);
}

TEST_F(VersionTest, BlockWithoutFixedInformationStillGivesTexts) {
  VersionResource r = MakeVersionResource(1, 2, 3, 4);
  r.hasFixedInfo = false;
  UseResource(r);
  std::vector<uint8_t> block;
  // Starts non-null, so the null expected below must have been written by the query. Its success
  // means that the block was loaded, not that fixed information was found.
  const VS_FIXEDFILEINFO* info = &r.fixed;
  EXPECT_TRUE(QueryFixedFileInfo(GetExePath(), block, &info));
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(GetFixedFileInfo(), nullptr);
  EXPECT_EQ(std::string(GetAboutText(false)), kDescription + " Ver.0.00  Copyright QuorvaneWorks");
}

TEST_F(VersionTest, LastTranslationWithATextWins) {
  VersionResource r = MakeVersionResource(0, 3, 0, 0);
  r.translations = {{0x0409, 0x04B0}, {0x0411, 0x04B0}, {0x0407, 0x04E4}};
  r.texts = {
      {0x0409, 0x04B0, "FileDescription", "English"},
      {0x0409, 0x04B0, "LegalCopyright", "Holder A"},
      {0x0411, 0x04B0, "FileDescription", "Japanese"},
      {0x0407, 0x04E4, "LegalCopyright", "Holder C"},
      {0x0C0A, 0x04B0, "FileDescription", "not listed"},
  };
  UseResource(r);
  EXPECT_STREQ(GetFileDescription(), "Japanese");
  EXPECT_STREQ(GetAboutText(false), "Japanese Ver.0.03  Copyright Holder C");
}

TEST_F(VersionTest, DamagedBlocksAreRefusedWithoutOverrun) {
  const std::vector<uint8_t> full = BuildVersionBlock(MakeVersionResource(1, 2, 3, 4));
  const char* queries[] = {"\\", "\\VarFileInfo\\Translation",
                           "\\StringFileInfo\\041104b0\\FileDescription",
                           "\\StringFileInfo\\041104b0\\ProductVersion"};
  for (size_t cut = 0; cut < full.size(); ++cut) {
    // A copy of exactly `cut` bytes, so any read past it is caught.
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    part.shrink_to_fit();
    for (const char* q : queries) {
      const void* p = nullptr;
      uint32_t len = 0;
      // A truncated block may still answer a query whose data lies before the cut. What counts is
      // that the returned range stays inside the bytes that are there.
      if (VerQueryValue(part, q, &p, &len)) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        ASSERT_GE(b, part.data());
        ASSERT_LE(b + len, part.data() + part.size()) << q << " cut " << cut;
      }
    }
  }
  const void* p = nullptr;
  uint32_t len = 0;
  std::vector<uint8_t> wrongMagic = full;
  wrongMagic[0] = 'X';
  EXPECT_FALSE(VerQueryValue(wrongMagic, "\\", &p, &len));
  // Refused in turn: a table name of four digits instead of eight, a path that stops at a table,
  // and a string that does not exist. Names match in either case, as the last query shows.
  EXPECT_FALSE(VerQueryValue(full, "\\StringFileInfo\\0411\\FileDescription", &p, &len));
  EXPECT_FALSE(VerQueryValue(full, "\\StringFileInfo\\041104b0", &p, &len));
  EXPECT_FALSE(VerQueryValue(full, "\\StringFileInfo\\041104b0\\Missing", &p, &len));
  EXPECT_TRUE(VerQueryValue(full, "\\stringfileinfo\\041104B0\\filedescription", &p, &len));
}

TEST_F(VersionTest, ThreadsSeeOneAboutText) {
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so the vector needs no lock. The flag alternates, yet one
  // text must serve all of them.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = GetAboutText(i % 2); });
  for (auto& t : threads) t.join();
  // Compares pointers, not contents: a second copy of the same text would fail.
  for (const char* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(std::string(seen[0]).find("Ver.0.03"), std::string::npos);
}

}  // namespace
