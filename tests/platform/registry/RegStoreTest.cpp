#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/RegStore.h"
#include "platform/sys/SysPaths.h"
#include "support/TestSupport.h"

namespace {

class RegStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetConfigDirOverride(dir.path());
    reg::SetDiagnosticSink(&Capture);
    Diagnostics().clear();
  }
  void TearDown() override {
    reg::SetDiagnosticSink(nullptr);
    sys::SetConfigDirOverride("");
  }
  static std::string& Diagnostics() {
    static std::string s;
    return s;
  }
  static void Capture(const char* text) { Diagnostics() += std::string(text) + "\n"; }

  vgtest::TempDir dir;
};

TEST_F(RegStoreTest, StoreLivesInTheProductFolderOfTheSettingsFolder) {
  EXPECT_EQ(reg::StorePath(), dir / "QuorvaneWorks/velmor_g_trial/registry.ini");
  EXPECT_EQ(reg::LockPath(), dir / "QuorvaneWorks/velmor_g_trial/registry.lock");
}

TEST_F(RegStoreTest, OpenFindsOnlyExistingKeysCreateMakesThem) {
  HKEY key = nullptr;
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software\\A", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_FALSE(vgtest::Exists(reg::StorePath()));

  uint32_t disposition = 0;
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A\\B", KEY_WRITE, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, 1u);
  reg::CloseKey(key);
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "software\\a\\b", KEY_WRITE, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, 2u);
  reg::CloseKey(key);

  // Parents exist with their children; a sub-key opens relative to its parent.
  HKEY parent = nullptr, child = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software\\A", KEY_READ, &parent), ERROR_SUCCESS);
  ASSERT_EQ(reg::OpenKey(parent, "b", KEY_READ, &child), ERROR_SUCCESS);
  const uint32_t v = 5;
  EXPECT_EQ(reg::SetValue(child, "V", REG_DWORD, &v, 4), ERROR_SUCCESS);
  uint32_t got = 0, size = 4;
  HKEY direct = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software\\A\\B", KEY_READ, &direct), ERROR_SUCCESS);
  EXPECT_EQ(reg::QueryValue(direct, "v", nullptr, &got, &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 5u);
  // A value set on the parent stays there and the sub-key's stays on the sub-key.
  const uint32_t w = 7;
  EXPECT_EQ(reg::SetValue(parent, "W", REG_DWORD, &w, 4), ERROR_SUCCESS);
  EXPECT_EQ(reg::QueryValue(parent, "W", nullptr, &got, &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(reg::QueryValue(direct, "W", nullptr, &got, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::QueryValue(parent, "V", nullptr, &got, &size), ERROR_FILE_NOT_FOUND);
  for (HKEY k : {parent, child, direct}) EXPECT_EQ(reg::CloseKey(k), ERROR_SUCCESS);
}

TEST_F(RegStoreTest, BadHandlesAndArgumentsAreRefused) {
  HKEY key = nullptr;
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));  // another root
  uint32_t size = 4, v = 0;
  EXPECT_EQ(reg::OpenKey(bogus, "Software", KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::QueryValue(bogus, "x", nullptr, &v, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg::SetValue(nullptr, "x", REG_DWORD, &v, 4), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg::CloseKey(bogus), ERROR_INVALID_HANDLE);

  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key), ERROR_SUCCESS);
  EXPECT_EQ(reg::SetValue(key, "x", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::SetValue(key, "x", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(reg::QueryValue(key, "x", nullptr, &v, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::SetValue(HKEY_CURRENT_USER, "x", REG_DWORD, &v, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg::CloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(reg::CloseKey(key), ERROR_INVALID_HANDLE);  // already closed
  EXPECT_EQ(reg::QueryValue(key, "x", nullptr, &v, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegStoreTest, DeleteKeyRefusesKeysWithChildren) {
  HKEY key = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A\\B", KEY_WRITE, &key), ERROR_SUCCESS);
  reg::CloseKey(key);
  EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "Software\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "Software\\A\\C"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, ""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "SOFTWARE\\a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegStoreTest, QueryReportsSizeTypeAndShortBuffers) {
  HKEY key = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key), ERROR_SUCCESS);
  const char data[] = "abcdef";
  ASSERT_EQ(reg::SetValue(key, "", REG_SZ, data, 7), ERROR_SUCCESS);  // the default value
  uint32_t type = 0, size = 0;
  EXPECT_EQ(reg::QueryValue(key, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 7u);
  char buf[8] = "zzzzzzz";
  size = 3;
  EXPECT_EQ(reg::QueryValue(key, "", nullptr, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(buf, "zzzzzzz");
  size = 8;
  EXPECT_EQ(reg::QueryValue(key, "", nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "abcdef");
  EXPECT_EQ(reg::QueryValue(key, "missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::DeleteValue(key, "missing"), ERROR_FILE_NOT_FOUND);
  reg::CloseKey(key);
}

// Reads are answered from the last parse while the file is unchanged; a file another program
// rewrote in place, or removed, is read again.
TEST_F(RegStoreTest, AStoreChangedByAnotherProgramIsReadAgain) {
  ASSERT_TRUE(vgtest::WriteFile(reg::StorePath(), "[Software\\A]\nX=dword:00000001\n"));
  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software\\A", KEY_READ, &key), ERROR_SUCCESS);
  auto read = [&](const char* name, uint32_t* value) {
    uint32_t size = sizeof *value;
    return reg::QueryValue(key, name, nullptr, value, &size);
  };
  uint32_t v = 0;
  EXPECT_EQ(read("X", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(read("X", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  {
    std::ofstream f(reg::StorePath(), std::ios::binary | std::ios::trunc);
    f << "[Software\\A]\nX=dword:00000002\nY=dword:00000003\n";
  }
  EXPECT_EQ(read("X", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(read("Y", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);
  std::filesystem::remove(reg::StorePath());
  EXPECT_EQ(read("X", &v), ERROR_FILE_NOT_FOUND);
  reg::CloseKey(key);
}

// A settings page writes every setting it shows when it closes, changed or not, and each write
// replaced the store and synced it twice on the main thread. A value written as the store
// already holds it leaves the file as it is (the same file, not a replacement); a new value, a
// new type or a new name replaces it.
TEST_F(RegStoreTest, AValueWrittenAsTheStoreHoldsItLeavesTheFileAsItIs) {
  HKEY key = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key, nullptr), ERROR_SUCCESS);
  const uint32_t five = 5, six = 6;
  ASSERT_EQ(reg::SetValue(key, "V", REG_DWORD, &five, 4), ERROR_SUCCESS);
  auto file = [] {
    struct stat st {};
    return stat(reg::StorePath().c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const struct Case {
    const char* what;
    const char* name;
    uint32_t type;
    const uint32_t* value;
    bool replaced;
  } cases[] = {
      {"the same value", "V", REG_DWORD, &five, false},
      {"the same value under the name in other case", "v", REG_DWORD, &five, false},
      {"another value", "V", REG_DWORD, &six, true},
      {"the same bytes as another type", "V", REG_BINARY, &six, true},
      {"a new name", "W", REG_DWORD, &six, true},
      {"the new name's value again", "W", REG_DWORD, &six, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ino_t before = file();
    ASSERT_NE(before, ino_t{0});
    ASSERT_EQ(reg::SetValue(key, c.name, c.type, c.value, 4), ERROR_SUCCESS);
    EXPECT_EQ(file() != before, c.replaced);
    uint32_t got = 0, size = 4, type = 0;
    ASSERT_EQ(reg::QueryValue(key, c.name, &type, &got, &size), ERROR_SUCCESS);
    EXPECT_EQ(got, *c.value);
    EXPECT_EQ(type, c.type);
  }
  reg::CloseKey(key);
}

TEST_F(RegStoreTest, OversizedStoreCountsAsDamaged) {
  ASSERT_TRUE(vgtest::WriteFile(reg::StorePath(),
                                "[Software\\A]\nX=hex(3):" +
                                    std::string(reg::kMaxStoreSize, '0') + "\n"));
  HKEY key = nullptr;
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software\\A", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(Diagnostics().find("too large"), std::string::npos);
}

TEST_F(RegStoreTest, AWriteThatWouldOutgrowTheStoreIsRefusedAndEarlierValuesStay) {
  // Seven of the largest values fill most of the store; an eighth would pass its limit.
  const std::string hex(2 * static_cast<size_t>(reg::kMaxValueSize), '5');
  std::string file = "[Software\\A]\n";
  for (int i = 0; i < 7; ++i) file += "V" + std::to_string(i) + "=hex(3):" + hex + "\n";
  ASSERT_LT(file.size(), reg::kMaxStoreSize);
  ASSERT_TRUE(vgtest::WriteFile(reg::StorePath(), file));
  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key), ERROR_SUCCESS);
  const std::string big(reg::kMaxValueSize, '\x55');
  EXPECT_EQ(reg::SetValue(key, "V7", REG_BINARY, big.data(), reg::kMaxValueSize), ERROR_CANTWRITE);
  EXPECT_NE(Diagnostics().find("too large"), std::string::npos);
  uint32_t size = 0;
  EXPECT_EQ(reg::QueryValue(key, "V0", nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, reg::kMaxValueSize);
  reg::CloseKey(key);
}

}  // namespace

namespace {

TEST_F(RegStoreTest, UnreadableStoreIsSetAsideOnTheNextWrite) {
  // A folder where the store file should be: it opens but cannot be read.
  std::filesystem::create_directories(reg::StorePath());
  HKEY key = nullptr;
  EXPECT_EQ(reg::OpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(Diagnostics().find("cannot read the settings store"), std::string::npos);
  ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key), ERROR_SUCCESS);
  const uint32_t v = 1;
  EXPECT_EQ(reg::SetValue(key, "V", REG_DWORD, &v, 4), ERROR_SUCCESS);
  reg::CloseKey(key);
  EXPECT_TRUE(std::filesystem::is_directory(reg::StorePath() + ".damaged"));
  EXPECT_TRUE(std::filesystem::is_regular_file(reg::StorePath()));
}

TEST_F(RegStoreTest, EveryDamagedStoreIsKeptBesideTheCopiesKeptBefore) {
  // Three runs in turn find the store damaged; each write keeps the file it found.
  const std::string damaged[] = {"[Software\\A\nV=dword:1\n", "[first", "[second"};
  for (const std::string& bytes : damaged) {
    ASSERT_TRUE(vgtest::WriteFile(reg::StorePath(), bytes));
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  EXPECT_EQ(vgtest::ReadFile(reg::StorePath() + ".damaged"), damaged[0]);
  EXPECT_EQ(vgtest::ReadFile(reg::StorePath() + ".damaged.1"), damaged[1]);
  EXPECT_EQ(vgtest::ReadFile(reg::StorePath() + ".damaged.2"), damaged[2]);
  EXPECT_NE(Diagnostics().find("kept as " + reg::StorePath() + ".damaged.2"), std::string::npos);
}

// A store that cannot be read for a while (a file or folder of the wrong mode, an I/O error)
// may well hold every setting: reads fall back to the defaults meanwhile, but a write neither
// sets it aside nor replaces it, so the next start still has every setting.
TEST_F(RegStoreTest, AStoreThatCannotBeReadForAWhileIsNeitherSetAsideNorWrittenOver) {
  const std::string folder = reg::StorePath().substr(0, reg::StorePath().rfind('/'));
  const struct {
    const char* what;
    std::string locked;
  } cases[] = {
      {"the file of mode 000", reg::StorePath()},
      {"its folder of mode 000", folder},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every setting of an earlier run; the file is new, so nothing read before stands for it.
    const std::string valueName = "Kept" + std::to_string(run++);
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "Software\\A", KEY_WRITE, &key), ERROR_SUCCESS);
    const uint32_t kept = 7, changed = 8;
    ASSERT_EQ(reg::SetValue(key, valueName.c_str(), REG_DWORD, &kept, 4), ERROR_SUCCESS);
    const std::string before = vgtest::ReadFile(reg::StorePath());
    ASSERT_NE(before.find(valueName), std::string::npos);
    Diagnostics().clear();
    {
      struct stat st {};
      ASSERT_EQ(stat(c.locked.c_str(), &st), 0);
      ASSERT_EQ(chmod(c.locked.c_str(), 0), 0);
      {
        vgtest::ModesApply modes;  // root, as the tests may run, would read it all the same
        ASSERT_TRUE(modes.ok());
        uint32_t size = 4, value = 0;
        EXPECT_EQ(reg::QueryValue(key, valueName.c_str(), nullptr, &value, &size), ERROR_FILE_NOT_FOUND)
            << "the default meanwhile";
        EXPECT_NE(reg::SetValue(key, "Changed", REG_DWORD, &changed, 4), ERROR_SUCCESS);
      }
      chmod(c.locked.c_str(), st.st_mode & 07777);  // gone when it was set aside
    }
    EXPECT_NE(Diagnostics().find("cannot read the settings store"), std::string::npos) << Diagnostics();
    EXPECT_EQ(vgtest::ReadFile(reg::StorePath()), before) << "not written over";
    EXPECT_FALSE(vgtest::Exists(reg::StorePath() + ".damaged")) << "nor set aside";

    // Readable again: the change is made beside every earlier setting.
    EXPECT_EQ(reg::SetValue(key, "Changed", REG_DWORD, &changed, 4), ERROR_SUCCESS);
    uint32_t size = 4, value = 0;
    EXPECT_EQ(reg::QueryValue(key, valueName.c_str(), nullptr, &value, &size), ERROR_SUCCESS);
    EXPECT_EQ(value, kept);
    reg::CloseKey(key);
  }
}

}  // namespace
