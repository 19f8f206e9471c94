// Key edges and the modifier mask read the input layer's key state; traces reach the debug
// output only, error lines the log.
#include <gtest/gtest.h>

#include <string>

#include "framework/base/BaseFixture.h"
#include "platform/win/Win.h"
#include "scene3d/KeyEdge.h"

namespace {

class KeyEdgeTest : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    ResetKeyEdgesForTest();
    ReleaseAll();
  }
  void TearDown() override {
    ReleaseAll();
    ResetKeyEdgesForTest();
    BaseFixture::TearDown();
  }
  static void ReleaseAll() {
    for (int vk = 0; vk < 256; ++vk) win::SetKeyDown(vk, false);
  }
};

TEST_F(KeyEdgeTest, PressedReportsEachPressOnce) {
  EXPECT_FALSE(KeyPressedEdge('A'));  // seen up: armed
  win::SetKeyDown('A', true);
  EXPECT_TRUE(KeyPressedEdge('A'));
  EXPECT_FALSE(KeyPressedEdge('A'));  // still the same press
  win::SetKeyDown('A', false);
  EXPECT_FALSE(KeyPressedEdge('A'));
  win::SetKeyDown('A', true);
  EXPECT_TRUE(KeyPressedEdge('A'));
  // Only the low byte of the code counts: 'A' + 0x100 is the same key and the same entry.
  win::SetKeyDown('A', false);
  EXPECT_FALSE(KeyPressedEdge('A' + 0x100));
  win::SetKeyDown('A', true);
  EXPECT_TRUE(KeyPressedEdge('A'));
}

TEST_F(KeyEdgeTest, AKeyHeldBeforeTheFirstCallWaitsForTheNextPress) {
  win::SetKeyDown(VK_SPACE, true);
  EXPECT_FALSE(KeyPressedEdge(VK_SPACE));
  EXPECT_FALSE(KeyPressedEdge(VK_SPACE));
  win::SetKeyDown(VK_SPACE, false);
  EXPECT_FALSE(KeyPressedEdge(VK_SPACE));
  win::SetKeyDown(VK_SPACE, true);
  EXPECT_TRUE(KeyPressedEdge(VK_SPACE));
}

TEST_F(KeyEdgeTest, ReleasedReportsEachReleaseOfASeenPress) {
  EXPECT_FALSE(KeyReleasedEdge(VK_RETURN));  // never seen down
  win::SetKeyDown(VK_RETURN, true);
  EXPECT_FALSE(KeyReleasedEdge(VK_RETURN));
  win::SetKeyDown(VK_RETURN, false);
  EXPECT_TRUE(KeyReleasedEdge(VK_RETURN));
  EXPECT_FALSE(KeyReleasedEdge(VK_RETURN));
  // The two edges keep tables of their own.
  win::SetKeyDown(VK_RETURN, true);
  EXPECT_FALSE(KeyPressedEdge(VK_RETURN));
  EXPECT_FALSE(KeyReleasedEdge(VK_RETURN));
  win::SetKeyDown(VK_RETURN, false);
  EXPECT_TRUE(KeyReleasedEdge(VK_RETURN));
}

TEST_F(KeyEdgeTest, ModifierMaskOfHeldKeysAndButtons) {
  struct Case {
    std::vector<int> held;
    unsigned mask;
  } cases[] = {
      {{}, 0},
      {{VK_CONTROL, VK_RBUTTON}, 10},
      {{VK_LBUTTON}, 1},
      {{VK_LSHIFT}, 4},
      {{VK_RCONTROL, VK_MBUTTON}, 24},
      {{VK_LBUTTON, VK_RBUTTON, VK_SHIFT, VK_CONTROL, VK_MBUTTON, 'Q'}, 31},
  };
  for (const Case& k : cases) {
    ReleaseAll();
    for (int vk : k.held) win::SetKeyDown(vk, true);
    EXPECT_EQ(GetModifierMask(), k.mask);
  }
}

TEST_F(KeyEdgeTest, TracesGoToTheDebugOutputOnlyAndErrorsToTheLog) {
  // The shell creates the empty log (and so the documents folder) before the first line.
  ASSERT_TRUE(SaveFile(GetFilePath(5, "velmor_g.log"), nullptr, 0));
  DebugTrace("trace %d %s", 5, "x");
  ErrorLogf("error %s", "y");
  EXPECT_EQ(Debug(), "trace 5 x\r\nerror y\r\n");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "error y\r\n");
  // Logging off silences the log, not the debug output.
  SetLogEnable(0);
  Debug().clear();
  DebugTrace("quiet %d", 1);
  ErrorLogf("unseen");
  EXPECT_EQ(Debug(), "quiet 1\r\n");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "error y\r\n");
  SetLogEnable(1);
  Debug().clear();
  const std::string longText(5000, 'z');
  DebugTrace("%s", longText.c_str());
  ASSERT_GE(Debug().size(), 2u);
  EXPECT_EQ(Debug().size(), 4095u);  // cut to fit, still ending the line
  EXPECT_EQ(Debug().substr(Debug().size() - 2), "\r\n");
}

}  // namespace
