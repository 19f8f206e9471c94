/*
 * Checks which documents folder is reported as the user's settings change, and which name a file
 * gets when it is moved out of the way. The fixture points HOME and the configuration folder into
 * a temporary directory, so the answers come from what a test writes there and not from the real
 * user's settings. Both are process-wide, so TearDown puts them back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/SysPaths.h"
#include "support/TestSupport.h"

namespace {

class SysPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    savedHome = home ? home : "";
    setenv("HOME", (dir / "home").c_str(), 1);
    sys::SetConfigDirOverride(dir / "config");
  }
  void TearDown() override {
    sys::SetConfigDirOverride("");
    setenv("HOME", savedHome.c_str(), 1);
  }
  void WriteUserDirs(const std::string& value) {
    ASSERT_TRUE(vgtest::WriteFile(dir / "config/user-dirs.dirs",
                                  "# written by a test\nXDG_DOCUMENTS_DIR=\"" + value + "\"\n"));
  }

  // Made anew with the fixture for each test, so a test starts without a user-dirs.dirs.
  vgtest::TempDir dir;
  std::string savedHome;
};

}  // namespace

TEST_F(SysPathsTest, DocumentsFolderFollowsEveryChangeOfTheSettings) {
  // Asked for with every path, it must still see a settings file that changes, appears or
  // goes away, and a home folder that moves.
  EXPECT_EQ(sys::DocumentsDir(), dir / "home/Documents");
  WriteUserDirs("$HOME/Dokumente");
  EXPECT_EQ(sys::DocumentsDir(), dir / "home/Dokumente");
  EXPECT_EQ(sys::DocumentsDir(), dir / "home/Dokumente");
  WriteUserDirs("$HOME/Документы");
  EXPECT_EQ(sys::DocumentsDir(), dir / "home/Документы");
  WriteUserDirs("$HOME/Dokumenty");
  EXPECT_EQ(sys::DocumentsDir(), dir / "home/Dokumenty");
  // Only HOME moves here; the file still says $HOME/Dokumenty, so the variable has to be expanded
  // with its present value.
  setenv("HOME", (dir / "other").c_str(), 1);
  EXPECT_EQ(sys::DocumentsDir(), dir / "other/Dokumenty");
  WriteUserDirs("$HOME/");  // the home folder itself means "not set"
  EXPECT_EQ(sys::DocumentsDir(), dir / "other/Documents");
  std::remove((dir / "config/user-dirs.dirs").c_str());
  EXPECT_EQ(sys::DocumentsDir(), dir / "other/Documents");
  // The trailing slash is dropped from the answer.
  sys::SetDocumentsDirOverride(dir / "chosen/");
  EXPECT_EQ(sys::DocumentsDir(), dir / "chosen");
  sys::SetDocumentsDirOverride("");
}

TEST_F(SysPathsTest, AFileSetAsideNeverReplacesACopyKeptBefore) {
  const std::string file = dir / "store.ini";
  struct Case {
    const char* name;
    std::vector<std::string> keptBefore;  // suffixes of copies already there
    std::string expected;
  } cases[] = {
      {"first copy", {}, ".damaged"},
      {"one older copy", {".damaged"}, ".damaged.1"},
      {"two older copies", {".damaged", ".damaged.1"}, ".damaged.2"},
      {"a gap is filled, nothing replaced", {".damaged", ".damaged.2"}, ".damaged.1"},
  };
  for (const Case& c : cases) {
    // A folder of its own for each case, so copies left by one do not shift the number expected in
    // the next.
    vgtest::TempDir here;
    const std::string path = here / "store.ini";
    // Each older copy holds its own suffix, as "older.damaged.1", so an overwritten or renamed one
    // shows up below.
    for (const std::string& s : c.keptBefore) ASSERT_TRUE(vgtest::WriteFile(path + s, "older" + s));
    ASSERT_TRUE(vgtest::WriteFile(path, "bad"));
    std::string aside;
    ASSERT_TRUE(sys::SetFileAside(path, ".damaged", &aside)) << c.name;
    EXPECT_EQ(aside, path + c.expected) << c.name;
    EXPECT_EQ(vgtest::ReadFile(aside), "bad") << c.name;
    EXPECT_FALSE(vgtest::Exists(path)) << c.name;
    for (const std::string& s : c.keptBefore) EXPECT_EQ(vgtest::ReadFile(path + s), "older" + s) << c.name;
  }
  // Nothing was written at this path: the call fails and leaves the caller's string as it was.
  std::string aside = "unchanged";
  EXPECT_FALSE(sys::SetFileAside(file, ".damaged", &aside)) << "no file to move";
  EXPECT_EQ(aside, "unchanged");
}
