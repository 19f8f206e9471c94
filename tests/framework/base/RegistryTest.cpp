/*
 * Checks the registry emulation from both ends: values go in through the section helpers,
 * CRegistryKey or hand-written store text, and come back through the helpers, the lower reg::
 * calls or the file itself. Reads have to leave the disk untouched, while writes create the
 * section and replace the store file. The damaged-store tests plant their text before the first
 * registry call and then follow what reaches the debug log. The last group writes from several
 * threads and forked processes at once, and reads back after they have finished.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BaseFixture.h"
#include "framework/base/Registry.h"

namespace {

// Adds what the tests need beside the helpers under test: the store's path, a look at a section's
// existence and a way to plant store text by hand.
class RegistryTest : public BaseFixture {
 protected:
  // The folders below config repeat the company and product parts of the key path, so a change to
  // either name has to be made here as well.
  std::string StoreFile() const { return dir / "config/QuorvaneWorks/velmor_g_trial/registry.ini"; }
  // True when the section key exists in the store (without creating it).
  static bool SectionExists(const char* section) {
    char path[kRegistryPathSize];
    EXPECT_TRUE(MakeRegistryPath(path, sizeof path, section));
    HKEY key = nullptr;
    // Opening with KEY_READ, not creating, is what keeps this check free of side effects; a
    // creating call would make each later answer true. The handle exists only after success, so
    // the early return has nothing to close.
    if (reg::OpenKey(HKEY_CURRENT_USER, path, KEY_READ, &key) != ERROR_SUCCESS) return false;
    reg::CloseKey(key);
    return true;
  }
  // ASSERT_TRUE leaves only this helper when it fails. The calling test is marked as failed but
  // goes on running.
  void WriteStore(const std::string& text) { ASSERT_TRUE(vgtest::WriteFile(StoreFile(), text)); }
};

TEST_F(RegistryTest, KeyPathIsBuiltFromCompanyProductAndSection) {
  char path[kRegistryPathSize];
  ASSERT_TRUE(MakeRegistryPath(path, sizeof path, "main"));
  EXPECT_STREQ(path, "Software\\QuorvaneWorks\\velmor_g_trial\\main");
  // An empty and a null section both stand for the product key, and the result carries no trailing
  // backslash.
  ASSERT_TRUE(MakeRegistryPath(path, sizeof path, ""));
  EXPECT_STREQ(path, "Software\\QuorvaneWorks\\velmor_g_trial");
  ASSERT_TRUE(MakeRegistryPath(path, sizeof path, nullptr));
  EXPECT_STREQ(path, "Software\\QuorvaneWorks\\velmor_g_trial");
  // A path that does not fit must fail and leave an empty string, so neither a cut path nor the
  // product path from the previous call can be used by mistake.
  EXPECT_FALSE(MakeRegistryPath(path, sizeof path, std::string(600, 's').c_str()));
  EXPECT_STREQ(path, "");
}

TEST_F(RegistryTest, ReadingAMissingSectionYieldsZeroAndCreatesNothing) {
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);
  // Both variables start with values the call could not produce by chance. Afterwards they show
  // that a failed read sets the size to 0 but leaves the caller's buffer as it was.
  uint32_t size = 77, value = 5;
  EXPECT_EQ(GetRegistry(g_RegSectionMain, "SafetyQuit", &value, 4, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(value, 5u);
  uint32_t type = 9;
  EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "SafetyQuit", &type), 0u);
  EXPECT_EQ(type, 0u);
  // Not even the company folder may appear, so a read cannot leave an empty store behind.
  EXPECT_FALSE(vgtest::Exists(dir / "config/QuorvaneWorks"));

  // With the store present, reading another section still adds no key.
  ASSERT_EQ(SetRegistryDword(g_RegSectionVoice, "Volume", 3), 1);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);
  EXPECT_FALSE(SectionExists(g_RegSectionMain));
  EXPECT_TRUE(SectionExists(g_RegSectionVoice));
}

TEST_F(RegistryTest, SizeZeroWritesTakeTheSizeFromTheType) {
  // The list ends at the first double zero: 'a', 0, 'b', 0, 0 makes 5 bytes. The 'x' behind it
  // shows that measuring stops there and does not run on to the end of the array.
  static const char kMulti[] = {'a', 0, 'b', 0, 0, 'x', 0, 0};
  static const char kEmptyMulti[] = {0, 0};
  const uint32_t dword = 0x12345678;
  const char bin[3] = {1, 2, 3};
  // The expected sizes include terminators, so "abc" takes 4 bytes and an empty text 1. Binary
  // data has no end mark to measure by, so size 0 stores an empty value even though three bytes
  // are at hand.
  struct Case {
    const char* name;
    uint32_t type;
    const void* data;
    uint32_t expected;
  } cases[] = {
      {"Text", REG_SZ, "abc", 4},
      {"EmptyText", REG_SZ, "", 1},
      {"Number", REG_DWORD, &dword, 4},
      {"Multi", REG_MULTI_SZ, kMulti, 5},
      {"EmptyMulti", REG_MULTI_SZ, kEmptyMulti, 2},
      {"Binary", REG_BINARY, bin, 0},
      {"NoData", REG_BINARY, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetRegistry(g_RegSectionMain, c.name, c.type, c.data, 0), 1);
    uint32_t type = 0;
    EXPECT_EQ(GetRegistrySize(g_RegSectionMain, c.name, &type), c.expected);
    EXPECT_EQ(type, c.type);
    char back[16] = {};
    uint32_t got = 99;
    ASSERT_EQ(GetRegistry(g_RegSectionMain, c.name, back, sizeof back, &got), 1);
    ASSERT_EQ(got, c.expected);
    // The NoData case has a null data pointer, which memcmp must not be given even for a length of
    // 0.
    if (c.expected) {
      EXPECT_EQ(std::memcmp(back, c.data, c.expected), 0);
    }
  }
  // Without data there is nothing to measure a text from.
  EXPECT_EQ(SetRegistry(g_RegSectionMain, "Null", REG_SZ, nullptr, 0), 0);
  // Null data is accepted for binary only together with size 0, as in the NoData case; claiming 4
  // bytes behind a null pointer is refused.
  EXPECT_EQ(SetRegistry(g_RegSectionMain, "Null", REG_BINARY, nullptr, 4), 0);
}

TEST_F(RegistryTest, BufferSizeBoundsEveryRead) {
  std::string block48(48, '\0');
  // The bytes run from 1 to 48, so a shifted copy shows up and none of them equals the canary
  // value 0xEE.
  for (int i = 0; i < 48; ++i) block48[i] = static_cast<char>(i + 1);
  ASSERT_EQ(SetRegistry(g_RegSectionCustom, "Buttons", REG_BINARY, block48.data(), 48), 1);
  const uint16_t twoBytes = 0x0102;
  ASSERT_EQ(SetRegistry(g_RegSectionCustom, "Short", REG_BINARY, &twoBytes, 2), 1);
  ASSERT_EQ(SetRegistry(g_RegSectionCustom, "Eight", REG_BINARY, block48.data(), 8), 1);

  // A failed read reports size 0, not the size it would have needed. A buffer size of 0 counts as
  // a 4-byte variable: the 2-byte value fits, the 8-byte one does not.
  struct Case {
    const char* name;
    uint32_t bufferSize;
    int result;
    uint32_t outSize;
  } cases[] = {
      {"Buttons", 16, 0, 0},  // larger than the buffer: fails
      {"Buttons", 48, 1, 48},
      {"Buttons", 64, 1, 48},
      {"Buttons", 0, 0, 0},  // size-0 reads are for 32-bit variables only
      {"Eight", 0, 0, 0},
      {"Short", 0, 1, 2},
      {"Short", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.bufferSize));
    // The canary behind the buffer must survive every read.
    std::vector<unsigned char> buf(80, 0xEE);
    uint32_t out = 123;
    EXPECT_EQ(GetRegistry(g_RegSectionCustom, c.name, buf.data(), c.bufferSize, &out), c.result);
    EXPECT_EQ(out, c.outSize);
    // With size 0 the call may still write four bytes, so the canary check starts behind those.
    size_t limit = c.bufferSize ? c.bufferSize : 4;
    for (size_t i = limit; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
    if (c.result) {
      // Building a std::string makes this a comparison of text; two plain char pointers would be
      // compared by address.
      EXPECT_EQ(std::memcmp(buf.data(), c.name == std::string("Short")
                                            ? static_cast<const void*>(&twoBytes)
                                            : block48.data(),
                            c.outSize),
                0);
    }
  }
  // A null buffer fails even when the stated size would do, and the size result may be null too.
  EXPECT_EQ(GetRegistry(g_RegSectionCustom, "Buttons", nullptr, 48, nullptr), 0);
}

TEST_F(RegistryTest, DwordRoundTripAndTypeIsNotCompared) {
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1), 1);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 1u);
  // The largest value has to survive as ordinary data, so it cannot serve as an error mark.
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "SafetyQuit", 0xFFFFFFFFu), 1);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0xFFFFFFFFu);
  // Bytes come back whatever type they were written with.
  ASSERT_EQ(SetRegistry(g_RegSectionMain, "Raw", REG_SZ, "ab", 0), 1);
  // "ab" is stored as 0x61, 0x62, 0. Read into a little-endian 32-bit number whose top byte stays
  // 0, that gives 0x00006261.
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Raw"), 0x00006261u);
}

TEST_F(RegistryTest, SectionAndValueNamesIgnoreAsciiCaseOnly) {
  ASSERT_EQ(SetRegistryDword("Main", "ScreenMode", 2), 1);
  EXPECT_EQ(GetRegistryDword("main", "screenmode"), 2u);
  ASSERT_EQ(SetRegistryDword("MAIN", "SCREENMODE", 3), 1);
  EXPECT_EQ(GetRegistryDword("Main", "ScreenMode"), 3u);
  // One key, one value, first spelling kept.
  std::string text = vgtest::ReadFile(StoreFile());
  // The store keeps the spelling of the first write. The later MAIN and SCREENMODE change the
  // value under the old names, so neither spelling may turn up in the text.
  EXPECT_NE(text.find("[Software\\QuorvaneWorks\\velmor_g_trial\\Main]"), std::string::npos);
  EXPECT_EQ(text.find("MAIN"), std::string::npos);
  EXPECT_EQ(text.find("SCREENMODE"), std::string::npos);

  // Double-byte names: trail bytes are never folded, and a trail byte 0x5C is no separator.
  const char* kSection = "\x95\x5C\x8E\xA6";  // a section whose first character ends in '\'
  const char* kUpperTrail = "\x83\x41";       // two different characters whose trail
  const char* kLowerTrail = "\x83\x61";       // bytes differ only in ASCII case
  ASSERT_EQ(SetRegistryDword(kSection, kUpperTrail, 10), 1);
  // Folding byte by byte would turn 0x61 into 0x41 and let this write replace the first one; both
  // reads below would then give 20.
  ASSERT_EQ(SetRegistryDword(kSection, kLowerTrail, 20), 1);
  EXPECT_EQ(GetRegistryDword(kSection, kUpperTrail), 10u);
  EXPECT_EQ(GetRegistryDword(kSection, kLowerTrail), 20u);
  // The lead byte alone is a different section name, so the value is not found under it.
  EXPECT_EQ(GetRegistryDword("\x95", "\x83\x41"), 0u);
}

TEST_F(RegistryTest, EmptySectionUsesTheProductKey) {
  ASSERT_EQ(SetRegistryDword("", "Installed", 7), 1);
  // Written with an empty section and read with a null one: both have to reach the same key.
  EXPECT_EQ(GetRegistryDword(nullptr, "Installed"), 7u);
  HKEY key = nullptr;
  // The lower-level open ignores case in each part of the path as well, not just in the section.
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "software\\quorvaneworks\\VELMOR_G_TRIAL", KEY_READ,
                         &key),
            ERROR_SUCCESS);
  // size goes in as the room available in v and comes back as the size of the value.
  uint32_t v = 0, size = 4, type = 0;
  EXPECT_EQ(reg::QueryValue(key, "installed", &type, &v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(type, REG_DWORD);
  reg::CloseKey(key);
  // A value in the product key is not inherited by the sections below it.
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Installed"), 0u);
}

TEST_F(RegistryTest, DeleteRemovesOneValueAndLeavesTheKey) {
  // The result 0 means that no value was removed; the section key is made all the same.
  EXPECT_EQ(DeleteRegistry(g_RegSectionVoice, "Missing"), 0);
  EXPECT_TRUE(SectionExists(g_RegSectionVoice));  // created by the delete
  ASSERT_EQ(SetRegistry(g_RegSectionVoice, "Alice", REG_SZ, "on", 0), 1);
  ASSERT_EQ(SetRegistry(g_RegSectionVoice, "Bob", REG_SZ, "off", 0), 1);
  EXPECT_EQ(DeleteRegistry(g_RegSectionVoice, "ALICE"), 1);
  EXPECT_EQ(GetRegistrySize(g_RegSectionVoice, "Alice", nullptr), 0u);
  // The neighbour keeps its 4 bytes, "off" and its terminator.
  EXPECT_EQ(GetRegistrySize(g_RegSectionVoice, "Bob", nullptr), 4u);
  EXPECT_EQ(DeleteRegistry(g_RegSectionVoice, "Alice"), 0);
}

TEST_F(RegistryTest, StoreIsPrivateAndReplacedWithoutLeftovers) {
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "A", 1), 1);
  // The second write matters here: it has to replace a store file that already exists.
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "B", 2), 1);
  struct stat st {};
  ASSERT_EQ(stat(StoreFile().c_str(), &st), 0);
  // The mask leaves the permission bits, which must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir / "config/QuorvaneWorks/velmor_g_trial"))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared. The
  // lock file stays beside the store; a temporary file left by the replacement would be a third
  // name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.ini", "registry.lock"}));
}

TEST_F(RegistryTest, DamagedStoreGivesDefaultsALogLineAndIsKeptAside) {
  // The section header lacks its closing bracket. That spoils the whole file, so the well-formed
  // value after it is not used either.
  WriteStore("[Software\\QuorvaneWorks\\velmor_g_trial\\main\nSafetyQuit=dword:00000001\n");
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);
  EXPECT_NE(Debug().find("Registry: cannot read the settings store"), std::string::npos);
  Debug().clear();
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Other"), 0u);
  EXPECT_EQ(Debug(), "");  // the same damaged file is reported once

  // Writing starts a fresh store, and the unreadable text survives under the .damaged name.
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1), 1);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 1u);
  EXPECT_TRUE(vgtest::Exists(StoreFile() + ".damaged"));
}

TEST_F(RegistryTest, BadEntriesAreIgnoredOneByOne) {
  // Unlike a broken header, a bad entry costs only itself. "zz" is not hexadecimal, nine digits
  // exceed 32 bits, and "abc" does not split into whole bytes; 0000002a between them still reads
  // as 42.
  WriteStore(
      "[Software\\QuorvaneWorks\\velmor_g_trial\\main]\n"
      "Broken=dword:zz\n"
      "TooLong=dword:123456789\n"
      "Odd=hex(3):abc\n"
      "Fine=dword:0000002a\n"
      "Big=hex(4):0102030405060708\n");
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Broken"), 0u);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "TooLong"), 0u);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Fine"), 42u);
  // A hand-made 8-byte "number" never overruns a 32-bit variable.
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Big"), 0u);
  EXPECT_NE(Debug().find("Broken"), std::string::npos);
  EXPECT_NE(Debug().find("Odd"), std::string::npos);
  // Writing keeps the good entries.
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "New", 1), 1);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Fine"), 42u);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        // The numbers start at 1 because a missing value reads as 0, and the factor 100 keeps the
        // threads apart: thread 3 ends with 315. The result is not checked here; a lost write
        // shows in the reads after the join.
        SetRegistryDword(g_RegSectionMain, name.c_str(), static_cast<uint32_t>(t * 100 + i + 1));
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 15; ++i) {
      std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(GetRegistryDword(g_RegSectionMain, name.c_str()),
                static_cast<uint32_t>(t * 100 + i + 1))
          << name;
    }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 40;
  // Creates the store before the fork, so both children start from an existing file, and the value
  // shows later whether they kept what was there.
  ASSERT_EQ(SetRegistryDword(g_RegSectionMain, "Before", 1), 1);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Assertions in a child would be recorded in its own copy of the test state and be lost, so
      // failures are counted and handed over as the exit status.
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (!SetRegistryDword(g_RegSectionMain, name.c_str(), static_cast<uint32_t>(i + 1)))
          ++failures;
      }
      // _exit ends the child at once. Returning would run the fixture's teardown and the remaining
      // tests a second time, and exit would run the handlers inherited from the parent.
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  // Both children must have ended before the reads below, or values still to be written would
  // count as lost.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "Before"), 1u);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; ++i) {
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      EXPECT_EQ(GetRegistryDword(g_RegSectionMain, name.c_str()), static_cast<uint32_t>(i + 1))
          << name;
    }
}

TEST_F(RegistryTest, RegistryKeyClassReturnsResultCodes) {
  CRegistryKey key;
  EXPECT_EQ(key.Close(), ERROR_INVALID_HANDLE);
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\QuorvaneWorks\\velmor_g_trial\\tools"),
            ERROR_SUCCESS);
  const uint32_t v = 99;
  EXPECT_EQ(key.SetValue("Count", REG_DWORD, &v, 4), ERROR_SUCCESS);
  // Two bytes are too few for the number. The failed query puts the needed 4 into size, and the
  // second query uses that as its capacity.
  uint32_t back = 0, size = 2, type = 0;
  EXPECT_EQ(key.QueryValue("Count", &type, &back, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(key.QueryValue("Count", &type, &back, &size), ERROR_SUCCESS);
  EXPECT_EQ(back, 99u);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(key.DeleteValue("Count"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("Count"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetRegistryDword("tools", "Count"), 0u);

  CRegistryKey parent;
  ASSERT_EQ(parent.Create(HKEY_CURRENT_USER, "Software\\QuorvaneWorks\\velmor_g_trial"),
            ERROR_SUCCESS);
  // The name is relative to the opened parent. key still holds a handle to the deleted section
  // here, and closing that handle below must succeed once.
  EXPECT_EQ(parent.DeleteKey("tools"), ERROR_SUCCESS);
  EXPECT_EQ(parent.DeleteKey("tools"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SectionExists("tools"));
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  EXPECT_EQ(key.Close(), ERROR_INVALID_HANDLE);
}

}  // namespace
