// The process stack.
#include <gtest/gtest.h>

#include "app/Process.h"

namespace {

// Shared by all tests in the file, so SetUp has to zero it before a test counts destructor runs.
int g_destroyed = 0;

class Counted : public CProcess {
 public:
  explicit Counted(const char* name) : CProcess(name) {}
  ~Counted() override { ++g_destroyed; }
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // clear drops only the pointers and runs no destructor, so the zeroing that follows starts
    // from a clean count.
    g_ProcessStack.clear();
    g_destroyed = 0;
  }
  // Deletes from the top down; the loop ends only because destroying a process also takes it off
  // the stack.
  void TearDown() override {
    while (CProcess* p = FindProcess(nullptr)) delete p;
  }
  // Lists bottom to top, the reverse of the index that GetProcessFromTop takes.
  static std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (CProcess* p : g_ProcessStack) out.push_back(p->name);
    return out;
  }
};

TEST_F(ProcessTest, EmptyStackAnswersNothing) {
  EXPECT_EQ(FindProcess(nullptr), nullptr);
  EXPECT_EQ(FindProcess("Script"), nullptr);
  EXPECT_EQ(GetProcessFromTop(0), nullptr);
  EXPECT_FALSE(IsTopProcess("Script"));
  EXPECT_EQ(GetProcessCount(), 0u);
  EXPECT_EQ(BringProcessToTop("Script"), nullptr);
}

TEST_F(ProcessTest, ConstructedProcessIsTheTopAndWalksFromTheTop) {
  auto* a = new Counted("Script");
  EXPECT_EQ(FindProcess(nullptr), a);
  EXPECT_EQ(a->refCount, 1u);
  EXPECT_TRUE(a->active);
  EXPECT_TRUE(a->visible);
  auto* b = new Counted("SystemMenu");
  EXPECT_TRUE(IsTopProcess("SystemMenu"));
  EXPECT_FALSE(IsTopProcess("systemmenu"));  // names compare exactly
  EXPECT_EQ(FindProcess("systemmenu"), nullptr);
  EXPECT_EQ(GetProcessCount(), 2u);
  EXPECT_EQ(GetProcessFromTop(0), b);
  EXPECT_EQ(GetProcessFromTop(1), a);
  EXPECT_EQ(GetProcessFromTop(2), nullptr);  // n equal to the count
  EXPECT_EQ(BringProcessToTop("SystemMenu"), b);  // already the top: unchanged
  EXPECT_EQ(Names(), (std::vector<std::string>{"Script", "SystemMenu"}));
  EXPECT_EQ(BringProcessToTop("Script"), a);
  EXPECT_EQ(Names(), (std::vector<std::string>{"SystemMenu", "Script"}));
}

TEST_F(ProcessTest, SameNamesAndRemovalTakeExactlyThePointerGiven) {
  auto* lower = new Counted("Script");
  auto* mid = new Counted("Staffroll");
  auto* upper = new Counted("Script");
  EXPECT_EQ(FindProcess("Script"), upper);
  EXPECT_TRUE(RemoveProcess(lower));
  EXPECT_FALSE(RemoveProcess(lower));
  // With lower gone the stack is mid, upper, so index 1 from the top is mid.
  EXPECT_EQ(GetProcessFromTop(1), mid);
  // Goes back on top, not into its old place: mid, upper, lower.
  PushProcess(lower);
  // Destroying one from the middle keeps the others' order.
  delete mid;
  EXPECT_EQ(GetProcessCount(), 2u);
  EXPECT_EQ(GetProcessFromTop(0), lower);
  EXPECT_EQ(GetProcessFromTop(1), upper);
}

TEST_F(ProcessTest, ReleaseDeletesAtZeroAndAResetLoopEmptiesTheStack) {
  auto* a = new Counted("Script");
  // Set by hand from the initial 1, so a needs three releases before it is deleted.
  a->refCount = 3;  // two more holders
  new Counted("Script");
  new Counted("SystemMenu");
  EXPECT_EQ(a->Release(), 2u);
  EXPECT_EQ(g_destroyed, 0);
  // The game reset's loop: lower the top's count until the stack is empty.
  int guard = 0;
  while (GetProcessCount() && guard++ < 100) FindProcess(nullptr)->Release();
  // Four passes are enough: one each for SystemMenu and the second Script, then two for a. The
  // guard turns a stack that never empties into a failure instead of a hang.
  EXPECT_EQ(GetProcessCount(), 0u);
  EXPECT_EQ(g_destroyed, 3);
}

}  // namespace
