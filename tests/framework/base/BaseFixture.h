// Points the executable, documents, temporary and settings folders into a private folder.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"
#include "platform/sys/SysPaths.h"
#include "support/TestSupport.h"

// The entry of a folder listing where ReadDirFailingAt makes the listing fail with EIO, as a
// network folder's listing can end half-way (SetReadDirFunctionForTest).
inline std::string& ListingFailsAt() {
  static std::string name;
  return name;
}
inline dirent* ReadDirFailingAt(DIR* d) {
  dirent* e = readdir(d);
  if (e && ListingFailsAt() == e->d_name) {
    errno = EIO;
    return nullptr;
  }
  return e;
}

class BaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetExePathOverride(dir / "bin/velmor_g");
    sys::SetDocumentsDirOverride(dir / "docs");
    sys::SetTempDirOverride(dir / "tmp");
    // The system's temporary folder always exists; tests keep their own files there.
    ASSERT_TRUE(sys::MakeDirs(dir / "tmp"));
    sys::SetConfigDirOverride(dir / "config");
    InitFilePath(g_FilePathTable, "QuorvaneWorks\\velmor_g_trial");
    ResetLogForTest();
    SetDebugOutput(&CaptureDebug);
    Debug().clear();
  }
  void TearDown() override {
    SetDebugOutput(nullptr);
    SetLogEnable(1);
    sys::SetExePathOverride("");
    sys::SetDocumentsDirOverride("");
    sys::SetTempDirOverride("");
    sys::SetConfigDirOverride("");
  }
  static std::string& Debug() {
    static std::string s;
    return s;
  }
  static void CaptureDebug(const char* t) { Debug() += t; }
  std::string DocFolder() const { return dir / "docs/QuorvaneWorks/velmor_g_trial"; }
  // How the program spells a file below one of its folders: the folder as the system
  // spells it, the rest in CP932 (the test folder itself may hold any characters).
  static std::string Program(const std::string& utf8Path) { return ToProgramSpelling(utf8Path); }
  std::string LogFile() const { return DocFolder() + "/velmor_g.log"; }

  vgtest::TempDir dir;
};
