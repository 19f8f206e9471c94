// The frame step and the message loop on a recording device and a fake clock.
#include <algorithm>
#include <cfloat>
#include <functional>

#include "AppFixture.h"
#include "framework/base/Registry.h"
#include "framework/input/InputCustom.h"

namespace apptest {
namespace {

class FrameStepTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenWindow();
  }
  // A scenario that says a script runs, so the top process draws.
  void ScriptRuns() {
    ScenarioServices s{};
    s.IsScriptIdle = [] { return false; };
    InstallScenarioServices(s);
  }
};

const double kOneThirtieth = static_cast<double>(1.0f / 30.0f);

TEST_F(FrameStepTest, StepRunsInItsOrder) {
  ScriptRuns();
  new LoggingProcess("Script");
  g_softCursor = true;
  POINT origin{0, 0};
  ClientToScreen(g_hWnd, &origin);
  win::headless::SetCursorPos(origin.x + 50, origin.y + 60);
  RunFrame(1);
  const std::vector<std::string> want = {
      "Sleep 1",  // the first step sees no time pass
      "TestCooperativeLevel", "Poll 7", "UpdateSprites 0", "UpdatePlanes", "UpdateFrameWindows", "BeginScene",
      "Update Script 2.2250738585072014e-308", "Draw Script", "SetOverlayStates", "DrawPlanes", "DrawSprites 0",
      "DrawFrameWindows", "UpdateCursor", "UpdateCursorAutoMove", "SetAlphaBlendStates",
      "DrawCursor 50 60", "DrawDisguise",
      "EndScene", "Present"};
  EXPECT_EQ(g_calls, want);
}

TEST_F(FrameStepTest, TimeStepsFollowPauseDialogModeAndPaint) {
  auto* p = new LoggingProcess("Script");
  struct Step {
    double advance;
    int doTime;
    int paused;
    int dialog;
    double wantDt;
    bool wantSleep;
  };
  const Step steps[] = {
      {0.0, 1, 0, 0, DBL_MIN, true},  // first step: elapsed 0
      {0.02, 1, 0, 0, 0.02, false},
      {0.0, 1, 0, 0, DBL_MIN, true},  // no time passed: never exactly 0 while running
      {0.5, 1, 1, 0, 0.0, true},      // paused (a paint request): dt 0, sees elapsed 0
      {0.02, 0, 0, 0, 0.0, false},    // paint redraw
      {0.02, 1, 0, 1, 0.0, false},    // dialog mode
  };
  for (const Step& s : steps) {
    g_now += s.advance;
    g_Paused = s.paused;
    g_DialogMode = s.dialog;
    g_calls.clear();
    p->dts.clear();
    RunFrame(s.doTime);
    ASSERT_EQ(p->dts.size(), 1u);
    // 0 and DBL_MIN exactly: any tolerance would take one for the other.
    if (s.wantDt == 0.0 || s.wantDt == DBL_MIN) {
      EXPECT_EQ(p->dts[0], s.wantDt) << s.advance;
    } else {
      EXPECT_NEAR(p->dts[0], s.wantDt, 1e-12) << s.advance;
    }
    EXPECT_EQ(!CallsStartingWith("Sleep").empty(), s.wantSleep) << s.advance;
    // Input is polled only by timed steps.
    EXPECT_EQ(!CallsStartingWith("Poll").empty(), s.doTime == 1);
  }
}

TEST_F(FrameStepTest, FirstStepAfterAPauseCoversThePauseWhenNothingRanMeanwhile) {
  auto* p = new LoggingProcess("Script");
  RunFrame(1);
  g_now += 5.0;  // paused for five seconds; no paint request ran a step
  RunFrame(1);
  EXPECT_NEAR(p->dts.back(), 5.0, 1e-9);
  // An inactive application restarts the clock every step.
  g_AppActive = 0;
  g_now += 3.0;
  RunFrame(1);
  EXPECT_EQ(p->dts.back(), DBL_MIN);
}

TEST_F(FrameStepTest, SpaceWhilePausedRunsOneStepOfAThirtiethAndPausesAgain) {
  auto* p = new LoggingProcess("Script");
  RunFrame(1);
  Send(WM_KEYDOWN, VK_PAUSE);
  EXPECT_EQ(g_Paused, 1);
  g_now += 1.0;
  Send(WM_KEYDOWN, VK_SPACE);
  EXPECT_EQ(g_Paused, 0);
  EXPECT_EQ(g_StepFrame, 1);
  RunFrame(1);
  EXPECT_EQ(p->dts.back(), kOneThirtieth);
  EXPECT_EQ(g_Paused, 1);
  EXPECT_EQ(g_StepFrame, 0);
  // SPACE while running does nothing; Pause clears a pending single step.
  Send(WM_KEYDOWN, VK_PAUSE);
  EXPECT_EQ(g_Paused, 0);
  Send(WM_KEYDOWN, VK_SPACE);
  EXPECT_EQ(g_StepFrame, 0);
  g_Paused = 1;
  Send(WM_KEYDOWN, VK_SPACE);
  Send(WM_KEYDOWN, VK_PAUSE);
  EXPECT_EQ(g_StepFrame, 0);
  // Nothing unpauses the game while disguised.
  g_Paused = 1;
  g_disguised = true;
  Send(WM_KEYDOWN, VK_SPACE);
  Send(WM_KEYDOWN, VK_PAUSE);
  EXPECT_EQ(g_Paused, 1);
  EXPECT_EQ(g_StepFrame, 0);
}

TEST_F(FrameStepTest, DisguiseKeepsStepsPaused) {
  auto* p = new LoggingProcess("Script");
  g_disguised = true;
  RunFrame(1);
  EXPECT_EQ(g_Paused, 1);
  EXPECT_EQ(p->dts.back(), 0.0);
}

TEST_F(FrameStepTest, AButtonTableStoredMeanwhileIsSeenWithinATenthOfASecond) {
  ResetInputCustomForTest();
  RunFrame(1);
  EXPECT_EQ(GetKeyCustom(4), g_KeyCustomDefault[4]);
  // The key-configuration program stores a table while the game runs.
  uint8_t bytes[4 * kInputSlots] = {};
  bytes[4 * 4] = 28;
  ASSERT_TRUE(SetRegistry(g_RegSectionCustom, "KeyCustom", 3 /* REG_BINARY */, bytes, sizeof bytes));
  for (int i = 0; i < 9; ++i) {
    g_now += 0.01;
    RunFrame(1);
    ASSERT_EQ(GetKeyCustom(4), g_KeyCustomDefault[4]) << "the store is looked at again on step " << i;
  }
  g_now += 0.02;
  RunFrame(1);
  EXPECT_EQ(GetKeyCustom(4), 28u);
  ResetInputCustomForTest();
}

TEST_F(FrameStepTest, SystemMenuIsUpdatedFirstWithTheProcessSecondFromTheTop) {
  // Stack, bottom first: A, SystemMenu, B, C.
  auto* a = new LoggingProcess("A");
  auto* s = new LoggingProcess("SystemMenu", 1);
  auto* b = new LoggingProcess("B");
  auto* c = new LoggingProcess("C");
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Update "), (std::vector<std::string>{"Update SystemMenu 2.2250738585072014e-308",
                                                                    "Update B 2.2250738585072014e-308"}));
  // SystemMenu says no: only it updates. An inactive SystemMenu still updates.
  s->result = 0;
  s->active = false;
  g_calls.clear();
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Update ").size(), 1u);
  // SystemMenu on top: the process below the top is the one below it.
  s->result = 1;
  BringProcessToTop("SystemMenu");
  c->active = false;
  g_calls.clear();
  g_now += 0.02;
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Update ").size(), 1u);  // C (below the top) is inactive
  c->active = true;
  g_calls.clear();
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Update ")[1].substr(0, 8), "Update C");
  (void)a;
  (void)b;
}

TEST_F(FrameStepTest, APushDuringUpdateGivesTheNewTopAnUpdateOfZeroBeforeItDraws) {
  ScriptRuns();
  auto* base = new LoggingProcess("Script");
  int pushes = 0;
  base->onUpdate = [&] {
    if (pushes++ == 0) {
      auto* q = new LoggingProcess("Staffroll");
      q->onUpdate = [] {
        static bool once = false;
        if (!once) {
          once = true;
          new LoggingProcess("SystemMenu", 0);  // a chain: pushed by the new top
        }
      };
    }
  };
  g_now += 0.05;
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Update "),
            (std::vector<std::string>{"Update Script 2.2250738585072014e-308", "Update Staffroll 0", "Update SystemMenu 0"}));
  EXPECT_EQ(CallsStartingWith("Draw "), (std::vector<std::string>{"Draw SystemMenu"}));
}

// The requests the scenario carries out after the update passes (a return to title, a load
// asked for from a menu) replace processes; a new top is updated with dt 0 before it draws.
std::function<void()> g_requests;

TEST_F(FrameStepTest, AProcessPushedByTheRequestsIsUpdatedWithZeroBeforeItsFirstDraw) {
  struct Case {
    const char* what;
    std::vector<const char*> stack;  // bottom first
    // What the requests do: drop every process first, then push these (none: nothing).
    bool dropAll;
    std::vector<const char*> push;
    std::vector<std::string> wantAfter;  // updates and draws once the requests ran
  };
  const Case cases[] = {
      {"return to title from the system menu",
       {"Script", "SystemMenu"},
       true,
       {"Script"},
       {"Update Script 0", "Draw Script"}},
      {"load from a script's own menu: a new top of the same name",
       {"Script"},
       true,
       {"Script"},
       {"Update Script 0", "Draw Script"}},
      {"a pushed process that pushes one more",
       {"Script"},
       false,
       {"Staffroll"},
       {"Update Staffroll 0", "Update Chained 0", "Draw Chained"}},
      {"no request", {"Script"}, false, {}, {"Draw Script"}},
  };
  ScriptRuns();
  ScenarioServices s{};
  s.RunPendingRequests = [] {
    if (g_requests) g_requests();
  };
  InstallScenarioServices(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearProcesses();
    for (const char* name : c.stack) new LoggingProcess(name);
    bool once = true;
    g_requests = [&] {
      if (!once) return;
      once = false;
      Call("Requests");
      if (c.dropAll) ClearProcesses();
      for (const char* name : c.push) {
        auto* p = new LoggingProcess(name);
        if (std::string(name) == "Staffroll") {
          p->onUpdate = [p] {
            if (p->dts.size() == 1) new LoggingProcess("Chained");
          };
        }
      }
    };
    g_calls.clear();
    g_now += 0.05;
    RunFrame(1);
    const auto at = std::find(g_calls.begin(), g_calls.end(), "Requests");
    ASSERT_NE(at, g_calls.end());
    std::vector<std::string> after;
    for (auto it = at; it != g_calls.end(); ++it)
      if (it->rfind("Update ", 0) == 0 || it->rfind("Draw ", 0) == 0) after.push_back(*it);
    EXPECT_EQ(after, c.wantAfter);
  }
  g_requests = nullptr;
}

// A script that opens a modal dialog runs the dialog's loop inside the step's update; a paint
// of the game window handled there neither updates the running script again nor draws into
// the open frame. Once the step is over, a paint redraws as before.
TEST_F(FrameStepTest, APaintHandledWhileAStepRunsRunsNoStepOfItsOwn) {
  ScriptRuns();
  auto* script = new LoggingProcess("Script");
  int paints = 0;  // one paint while the dialog is up
  script->onUpdate = [&] {
    if (paints++ == 0) Send(WM_PAINT);
  };
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Update ").size(), 1u);
  EXPECT_EQ(CallsStartingWith("BeginScene").size(), 1u);
  EXPECT_EQ(CallsStartingWith("Present").size(), 1u);

  script->onUpdate = nullptr;
  g_calls.clear();
  Send(WM_PAINT);
  EXPECT_EQ(CallsStartingWith("Update ").size(), 1u);
  EXPECT_EQ(CallsStartingWith("Present").size(), 1u);
}

TEST_F(FrameStepTest, ATopThatNeverSettlesEndsAfterTheBoundWithALogLine) {
  auto* base = new LoggingProcess("P0");
  int n = 0;
  std::function<void()> push = [&] {
    auto* q = new LoggingProcess(("P" + std::to_string(++n)).c_str());
    q->onUpdate = push;
  };
  base->onUpdate = push;
  RunFrame(1);
  EXPECT_EQ(static_cast<int>(CallsStartingWith("Update ").size()), kMaxUpdatePasses);
  EXPECT_EQ(CallsStartingWith("Present").size(), 1u);
}

TEST_F(FrameStepTest, NoScriptClearsBlackInsteadOfDrawingButOverlaysStillDraw) {
  new LoggingProcess("Script");
  RunFrame(1);
  EXPECT_EQ(CallsStartingWith("Clear"), (std::vector<std::string>{"Clear FF000000"}));
  EXPECT_TRUE(CallsStartingWith("Draw ").empty());
  EXPECT_EQ(CallsStartingWith("DrawPlanes").size(), 1u);
  EXPECT_EQ(CallsStartingWith("DrawFrameWindows").size(), 1u);
  // With a script running, an invisible top is not drawn.
  ScriptRuns();
  FindProcess(nullptr)->visible = false;
  g_calls.clear();
  RunFrame(1);
  EXPECT_TRUE(CallsStartingWith("Clear").empty());
  EXPECT_TRUE(CallsStartingWith("Draw ").empty());
}

TEST_F(FrameStepTest, DeviceTestAndResetPaths) {
  struct Case {
    HRESULT cooperative;
    int pending;
    HRESULT reset;
    bool wantReset;
    bool wantScene;
    int pendingAfter;
  };
  const Case cases[] = {
      {kDeviceLost, 0, 0, false, false, 0},
      {kDeviceLost, 1, 0, false, false, 1},
      {static_cast<HRESULT>(0x88760869u), 0, 0, true, true, 0},  // not reset
      {static_cast<HRESULT>(0x88760869u), 0, static_cast<HRESULT>(0x8876086Cu), true, false, 0},
      {0, 1, static_cast<HRESULT>(0x8876086Cu), true, false, 1},
      {0, 1, 0, true, true, 0},
  };
  for (const Case& c : cases) {
    device.cooperative = c.cooperative;
    device.resetResult = c.reset;
    g_ResetPending = c.pending;
    g_calls.clear();
    const double before = g_LastFrameTime;
    g_now += 0.1;
    RunFrame(1);
    EXPECT_EQ(!CallsStartingWith("Reset").empty(), c.wantReset);
    EXPECT_EQ(!CallsStartingWith("BeginScene").empty(), c.wantScene);
    EXPECT_EQ(g_ResetPending, c.pendingAfter);
    if (c.wantReset && c.wantScene) {
      EXPECT_EQ(CallsStartingWith("SetCursorType"), (std::vector<std::string>{"SetCursorType 4"}));
    }
    // The time was taken even by a step that drew nothing.
    EXPECT_GT(g_LastFrameTime, before);
  }
}

TEST_F(FrameStepTest, PresentInternalErrorResetsOtherFailuresAreIgnored) {
  device.presentResult = kDriverInternalError;
  RunFrame(1);
  EXPECT_EQ(g_calls.back(), "Reset");
  device.presentResult = static_cast<HRESULT>(0x88760868u);
  g_calls.clear();
  RunFrame(1);
  EXPECT_EQ(g_calls.back(), "Present");
}

TEST_F(FrameStepTest, NothingIsDrawnWithoutDeviceMinimisedHiddenOrDuringAMovie) {
  SetFrameDevice(nullptr);
  RunFrame(1);
  SetFrameDevice(&device);
  ShowWindow(g_hWnd, SW_SHOWMINIMIZED);
  RunFrame(1);
  ShowWindow(g_hWnd, SW_RESTORE);
  ShowWindow(g_hWnd, SW_HIDE);
  RunFrame(1);
  ShowWindow(g_hWnd, SW_SHOW);
  g_moviePlaying = true;
  RunFrame(1);
  EXPECT_TRUE(CallsStartingWith("TestCooperativeLevel").empty());
  // A movie started during the update: the scene ends without a present.
  g_moviePlaying = false;
  auto* p = new LoggingProcess("Script");
  p->onUpdate = [] { g_moviePlaying = true; };
  g_calls.clear();
  RunFrame(1);
  EXPECT_EQ(g_calls.back(), "SetCursorType 4");  // dialog mode in and out
  EXPECT_EQ(CallsStartingWith("EndScene").size(), 1u);
  EXPECT_TRUE(CallsStartingWith("Present").empty());
  EXPECT_TRUE(CallsStartingWith("SetOverlayStates").empty());
  EXPECT_EQ(g_DialogMode, 0);
}

TEST_F(FrameStepTest, SoftwareCursorIsNotDrawnInDialogModeOrLeftOfTheClientArea) {
  g_softCursor = true;
  RECT r;
  GetWindowRect(g_hWnd, &r);
  win::headless::SetCursorPos(r.left - 1, r.top + 100);
  RunFrame(1);
  EXPECT_TRUE(CallsStartingWith("DrawCursor").empty());
  win::headless::SetCursorPos(r.left + 5, r.top + 100);
  g_DialogMode = 1;
  RunFrame(1);
  EXPECT_TRUE(CallsStartingWith("DrawCursor").empty());
  g_DialogMode = 0;
  // Full screen: the window covers the 1920 x 1080 screen and shows the 1280 x 720 back buffer
  // scaled into it; the cursor is drawn where the pointer is in the back buffer.
  device.windowed = false;
  SetMenu(g_hWnd, nullptr);
  SetWindowLongPtrA(g_hWnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_SYSMENU));
  SetWindowPos(g_hWnd, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER);
  struct Case {
    POINT screen;
    const char* drawn;
  };
  for (const Case& c : {Case{{960, 540}, "DrawCursor 640 360"}, Case{{1919, 1079}, "DrawCursor 1279 719"}}) {
    win::headless::SetCursorPos(c.screen.x, c.screen.y);
    g_calls.clear();
    RunFrame(1);
    EXPECT_EQ(CallsStartingWith("DrawCursor"), (std::vector<std::string>{c.drawn}));
  }
}

TEST_F(FrameStepTest, FpsTextCountsFramesPerWindowAndDrawsShadowThenGreen) {
  char text[260];
  FormatFpsText(text, sizeof text, 61, 1.0167, 1280, 720, true, 60, "X8R8G8B8", "D24S8");
  EXPECT_STREQ(text, "FPS=60.00\r\n1280x720(Win:60Hz)\r\nX8R8G8B8(D24S8)");
  FormatFpsText(text, sizeof text, 1, 0.0, 1024, 768, false, 75, "R5G6B5", "D16");
  EXPECT_STREQ(text, "FPS=1.00\r\n1024x768(Full:75Hz)\r\nR5G6B5(D16)");

  g_ShowFps = 1;
  RunFrame(1);  // window starts; shows frames / 1.0 with the initial count
  EXPECT_EQ(CallsStartingWith("EnsureFpsFont"), (std::vector<std::string>{"EnsureFpsFont 13"}));
  auto fps = CallsStartingWith("Fps ");
  ASSERT_EQ(fps.size(), 2u);
  EXPECT_EQ(fps[0], "Fps 2 2 FF000000 FPS=1.00\r\n1280x720(Win:60Hz)\r\nX8R8G8B8(D24S8)");
  EXPECT_EQ(fps[1].substr(0, 18), "Fps 0 0 FF00FF00 F");
  for (int i = 0; i < 59; ++i) {
    g_now += 0.0166;
    RunFrame(1);
  }
  g_now += 1.0167 - 59 * 0.0166;
  RunFrame(1);  // closes the window: 61 frames in 1.0167 s
  g_calls.clear();
  RunFrame(1);
  fps = CallsStartingWith("Fps ");
  ASSERT_EQ(fps.size(), 2u);
  EXPECT_EQ(fps[1].substr(0, 26), "Fps 0 0 FF00FF00 FPS=60.00");
  g_ShowFps = 0;
  g_calls.clear();
  RunFrame(1);
  EXPECT_TRUE(CallsStartingWith("Fps").empty());
}

TEST_F(FrameStepTest, LoopRunsStepsWhileNotPausedAndEndsOnQuit) {
  auto* p = new LoggingProcess("Script");
  p->onUpdate = [p] {
    g_now += 0.01;
    if (p->dts.size() == 3) PostQuitMessage(4);
  };
  EXPECT_EQ(RunMessageLoop(nullptr), 4);
  EXPECT_EQ(p->dts.size(), 3u);
  // Paused: the loop only handles messages.
  g_Paused = 1;
  p->dts.clear();
  p->messages.clear();
  PostMessageA(g_hWnd, WM_USER + 50, 0, 0);
  PostQuitMessage(0);
  EXPECT_EQ(RunMessageLoop(nullptr), 0);
  EXPECT_TRUE(p->dts.empty());
  EXPECT_EQ(p->messages.size(), 0u);  // paused: the top process sees nothing either
}

TEST_F(FrameStepTest, LoopRunsNoStepsWhileAMoviePlays) {
  auto* p = new LoggingProcess("Script");
  g_moviePlaying = true;
  PostMessageA(g_hWnd, WM_KEYDOWN, VK_F1, 0);  // the boss key closes the movie
  PostQuitMessage(0);
  win::SetKeyDown(VK_F1, true);
  HACCEL acc = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(104));
  EXPECT_EQ(RunMessageLoop(acc), 0);
  win::SetKeyDown(VK_F1, false);
  EXPECT_EQ(CallsStartingWith("Movie_Close").size(), 1u);
  EXPECT_TRUE(p->dts.empty());
}

}  // namespace
}  // namespace apptest
