#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  setenv("HOME", (dir / "other").c_str(), 1);
  EXPECT_EQ(sys::DocumentsDir(), dir / "other/Dokumenty");
  WriteUserDirs("$HOME/");  // the home folder itself means "not set"
  EXPECT_EQ(sys::DocumentsDir(), dir / "other/Documents");
  std::remove((dir / "config/user-dirs.dirs").c_str());
  EXPECT_EQ(sys::DocumentsDir(), dir / "other/Documents");
  sys::SetDocumentsDirOverride(dir / "chosen/");
  EXPECT_EQ(sys::DocumentsDir(), dir / "chosen");
  sys::SetDocumentsDirOverride("");
}
