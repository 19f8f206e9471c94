// A test row that needs a process of its own: what a process does only once (its first call
// into a library opened when first called, say) runs in a new process of the same test
// program, with only the current test selected and the row named in its environment.
//
//   if (const char* row = vgtest::FreshProcessRow()) { ...the row, with its assertions...; return; }
//   EXPECT_TRUE(vgtest::RunInFreshProcess("row").passed);
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/LazyLibrary.h"
#include "support/TestSupport.h"

namespace vgtest {

// The variable naming the row in the new process; only the tests read it.
inline constexpr const char* kFreshProcessRow = "VG_TEST_FRESH_PROCESS_ROW";

// The row this process was started for; null in a test run started as usual.
inline const char* FreshProcessRow() { return std::getenv(kFreshProcessRow); }

struct FreshProcessResult {
  bool passed = false;  // it ended by itself, exited 0, and ran the one test
  std::string output;   // its standard output and error
};

// Runs the current test again in a new process of this program, with `row` named in its
// environment, and waits for it (killed after kWaitSeconds).
inline FreshProcessResult RunInFreshProcess(const std::string& row) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  FreshProcessResult result;
  if (!test) return result;
  TempDir dir;
  const std::string out = dir / "output.txt";
  std::vector<std::string> vars;
  for (const std::string& v : ThisEnvironment())
    if (v.rfind(std::string(kFreshProcessRow) + "=", 0) != 0) vars.push_back(v);
  vars.push_back(std::string(kFreshProcessRow) + "=" + row);
  Child child =
      Spawn({"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            vars, out);
  if (child.pid < 0) return result;
  const bool ended = Wait(&child, kWaitSeconds);
  const int status = child.status;
  result.output = ReadFile(out);
  result.passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  result.output.find("[  PASSED  ] 1 test.") != std::string::npos;
  return result;
}

// While alive, the library `soname` (opened when first called) cannot be opened, its file
// missing, and the lines the libraries log are collected; in a fresh process, before the first
// call into the library.
class MissingLibrary {
 public:
  explicit MissingLibrary(const char* soname) : m_soname(soname) {
    Lines().clear();
    sys::SetLazyLibraryFileForTest(soname, "libvg-missing.so.0");
    sys::SetLazyLibraryLogFunction([](const char* line) { Lines().emplace_back(line); });
  }
  ~MissingLibrary() {
    sys::SetLazyLibraryLogFunction(nullptr);
    sys::SetLazyLibraryFileForTest(m_soname, nullptr);
  }
  MissingLibrary(const MissingLibrary&) = delete;
  MissingLibrary& operator=(const MissingLibrary&) = delete;
  // Whether exactly one line was logged, and it says that the missing file cannot be loaded.
  static ::testing::AssertionResult OneLineSaysItCannotBeLoaded() {
    const std::vector<std::string>& lines = Lines();
    if (lines.size() == 1 && lines[0].rfind("Cannot load libvg-missing.so.0: ", 0) == 0)
      return ::testing::AssertionSuccess();
    return Listed(::testing::AssertionFailure());
  }
  // Whether no line was logged: no library was asked for.
  static ::testing::AssertionResult NothingLogged() {
    return Lines().empty() ? ::testing::AssertionSuccess() : Listed(::testing::AssertionFailure());
  }

 private:
  static ::testing::AssertionResult Listed(::testing::AssertionResult failure) {
    failure << Lines().size() << " lines:";
    for (const std::string& line : Lines()) failure << "\n  " << line;
    return failure;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  const char* m_soname;
};

}  // namespace vgtest
