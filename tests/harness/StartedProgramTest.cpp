// A program a test starts ends with the test, and so does everything it started: a grandchild
// that never ends, one that left the program's process group as a daemon does, whether the
// program ended by itself, hung until the test's deadline, or the test left early.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

namespace {

// The process id a started program wrote to the file, once it has; 0 after the deadline.
pid_t WrittenPid(const std::string& file) {
  pid_t pid = 0;
  vgtest::WaitUntil([&] {
    pid = std::atoi(vgtest::ReadFile(file).c_str());
    return pid > 0;
  });
  return pid;
}

TEST(StartedProgramTest, NothingAStartedProgramStartsOutlivesTheTest) {
  enum End { kEndsByItself, kDeadline, kTestLeavesEarly };
  struct Case {
    const char* name;
    const char* script;  // run by sh; $0 is the file the grandchild's process id goes to
    End end;
  };
  const Case cases[] = {
      {"the program ends, its grandchild never does", "sleep 1000 & echo $! > \"$0\"", kEndsByItself},
      {"the program and its grandchild hang until the deadline",
       "sleep 1000 & echo $! > \"$0\"; exec sleep 1000", kDeadline},
      {"a copy of the program, forked, never reaches its exec",
       "(while :; do sleep 1; done) & echo $! > \"$0\"; exec sleep 1000", kDeadline},
      {"the grandchild leaves the group and its session, as a daemon does",
       "setsid sh -c 'echo $$ > \"$0\"; exec sleep 1000' \"$0\" & exec sleep 1000", kDeadline},
      {"the daemon's starter ends by itself", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 1000' \"$0\" &",
       kEndsByItself},
      {"an assertion leaves the test before it waits", "sleep 1000 & echo $! > \"$0\"; exec sleep 1000",
       kTestLeavesEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vgtest::TempDir dir;
    const std::string file = dir / "grandchild";
    pid_t grandchild = 0;
    {
      vgtest::Child program = vgtest::Spawn({"/bin/sh", "-c", c.script, file}, vgtest::ThisEnvironment(), "");
      ASSERT_GT(program.pid, 0);
      grandchild = WrittenPid(file);
      ASSERT_GT(grandchild, 0);
      if (c.end == kEndsByItself) {
        EXPECT_TRUE(vgtest::Wait(&program, vgtest::kWaitSeconds));
      } else if (c.end == kDeadline) {
        EXPECT_FALSE(vgtest::Wait(&program, 1));
      }
    }
    const std::string proc = "/proc/" + std::to_string(grandchild);
    EXPECT_TRUE(vgtest::WaitUntil([&] { return !vgtest::Exists(proc); }, 10))
        << "still there: " << vgtest::ReadFile(proc + "/stat");
    if (vgtest::Exists(proc)) kill(grandchild, SIGKILL);
  }
}

}  // namespace
