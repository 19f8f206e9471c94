// The scenario inside the shell's frame step and main window, as the game runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/ScenarioServices.h"
#include "framework/base/FilePath.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioEntry.h"
#include "scenario/SampleGameScripts.h"
#include "scenario/ScenarioFixture.h"
#include "support/NullFrameDevice.h"

namespace {

// Drives the scenario through the shell's main window and frame step, on a clock that moves only
// when the test moves it. SetUp resets the shared globals, puts g_now behind the shell's clock and
// writes the sample scripts before the window is made. Frame then advances the time and runs one
// step. The device counts screen clears, which tells a running scenario from an ended one.
double g_now = 0;

class CountingDevice : public vgtest::NullFrameDevice {
 public:
  void ClearTarget(uint32_t) override { ++clears; }
  int clears = 0;
};

class ShellIntegrationTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    win::headless::Install();
    win::ResetForTest();
    ResetScenarioServicesForTest();
    ResetFrameStepForTest();
    ResetMainWindowForTest();
    g_now = 100.0;
    g_Shell.CurrentTimeSec = [] { return g_now; };
    // Sleeping is a no-op, so waits requested through this hook cost no real time.
    g_Shell.SleepMs = [](unsigned) {};
    SetFrameDevice(&device);
    ASSERT_TRUE(vgtest::WriteSampleGameScripts([this](const std::string& name, const std::string& source) {
      WriteScript(name, source);
    }));
    ASSERT_NE(CreateMainWindow(), nullptr);
  }
  void TearDown() override {
    g_Scenario.ResetGame();
    g_Scenario.ShutdownScriptSystem();
    // The device is a member of the fixture, so the shell's pointer to it is taken away before the
    // fixture is destroyed.
    SetFrameDevice(nullptr);
    ResetMainWindowForTest();
    win::ResetForTest();
    ResetScenarioServicesForTest();
    ResetFrameStepForTest();
    ScenarioFixture::TearDown();
  }
  void Frame() {
    g_now += 1.0 / 60;
    RunFrame(1);
  }
  CountingDevice device;
};

TEST_F(ShellIntegrationTest, TheShellStartsTheScenarioAndItsFrameStepRunsTheScripts) {
  InstallScenario();
  EXPECT_TRUE(g_Scenario.IsScriptIdle());
  g_Scenario.InitVar(1);
  EXPECT_EQ(g_Scenario.ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  EXPECT_FALSE(g_Scenario.IsScriptIdle());
  // Every page waits for the player: Return turns it, through the prologue into the evening
  // scene.
  for (int i = 0; i < 5; ++i) {
    Frame();
    input::headless::SetKey(dik::kReturn, true);
    // Return is down for this frame and up again for the next, so each round is a fresh press.
    // Five rounds are ten frames, 1/6 s of game time.
    Frame();
    input::headless::SetKey(dik::kReturn, false);
  }
  EXPECT_EQ(g_ScriptErrorCount, 0u) << TakeLog();
  EXPECT_EQ(text::Cp932ToUtf8(GetCurrentScriptName()), "夕暮れ");
  EXPECT_EQ(device.clears, 0) << "a running scenario draws its process instead";

  // Shutdown: a reset, then the host goes; the frame step then only clears the screen.
  EXPECT_EQ(g_Scenario.ResetGame(), 1);
  g_Scenario.ShutdownScriptSystem();
  EXPECT_TRUE(g_Scenario.IsScriptIdle());
  Frame();
  // The count was 0 while the scenario ran, so this one frame accounts for the whole clear.
  EXPECT_EQ(device.clears, 1);
}

}  // namespace
