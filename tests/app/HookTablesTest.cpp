// Both hook tables are installed the same way: the named entries replace what was there, the
// entries left null keep it, and a reset puts the defaults back.
#include <gtest/gtest.h>

#include "app/HookTable.h"
#include "app/ScenarioServices.h"
#include "app/ShellHooks.h"

namespace {

class HookTablesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetShellHooksForTest();
    ResetScenarioServicesForTest();
  }
};

TEST_F(HookTablesTest, StandInsSetEveryEntry) {
  EXPECT_TRUE(HookTableIsFull(g_Shell));
  EXPECT_TRUE(HookTableIsFull(g_Scenario));
  ShellHooks emptyShell{};
  ScenarioServices emptyScenario{};
  EXPECT_FALSE(HookTableIsFull(emptyShell));
  EXPECT_FALSE(HookTableIsFull(emptyScenario));
  // An install of nothing keeps every entry.
  InstallShellHooks(emptyShell);
  InstallScenarioServices(emptyScenario);
  EXPECT_TRUE(HookTableIsFull(g_Shell));
  EXPECT_TRUE(HookTableIsFull(g_Scenario));
}

TEST_F(HookTablesTest, ShellInstallReplacesOnlyTheNamedEntries) {
  ShellHooks h{};
  h.IsDisguised = [] { return true; };
  h.ScreenWidth = [] { return 800; };
  h.WebAddress = [](int) { return "https://example.invalid/"; };
  InstallShellHooks(h);
  EXPECT_STREQ(g_Shell.WebAddress(41020), "https://example.invalid/");  // the last entry too
  EXPECT_TRUE(g_Shell.IsDisguised());
  EXPECT_EQ(g_Shell.ScreenWidth(), 800);
  // Left null: the defaults stay.
  EXPECT_EQ(g_Shell.ScreenHeight(), 720);
  EXPECT_EQ(g_Shell.DisguiseShowCommand(5), 5);
  EXPECT_FALSE(g_Shell.EnsureFpsFont(16));

  // A second install of other entries keeps the first one's.
  ShellHooks more{};
  more.ScreenHeight = [] { return 600; };
  InstallShellHooks(more);
  EXPECT_EQ(g_Shell.ScreenWidth(), 800);
  EXPECT_EQ(g_Shell.ScreenHeight(), 600);

  ResetShellHooksForTest();
  EXPECT_FALSE(g_Shell.IsDisguised());
  EXPECT_EQ(g_Shell.ScreenWidth(), 1280);
}

TEST_F(HookTablesTest, ScenarioInstallReplacesOnlyTheNamedEntries) {
  ScenarioServices s{};
  s.IsScriptIdle = [] { return false; };
  s.InitVar = [](int) { return 7; };
  InstallScenarioServices(s);
  EXPECT_FALSE(g_Scenario.IsScriptIdle());
  EXPECT_EQ(g_Scenario.InitVar(0), 7);
  s.VoiceCharTable = [] {
    static const VoiceCharRow kOne{1, 2, 0, 0, "a", "b", "c"};
    return &kOne;
  };
  InstallScenarioServices(s);
  EXPECT_EQ(g_Scenario.VoiceCharTable()->nameButtonId, 1u);  // the last entry too
  EXPECT_EQ(g_Scenario.ExecScript("start.lua", "main", 0), 0);
  EXPECT_FALSE(g_Scenario.CanOpenSystemMenu());

  ResetScenarioServicesForTest();
  EXPECT_EQ(g_Scenario.VoiceCharTable()->nameButtonId, 0u);
  EXPECT_TRUE(g_Scenario.IsScriptIdle());
  EXPECT_EQ(g_Scenario.InitVar(0), 0);
}

}  // namespace
