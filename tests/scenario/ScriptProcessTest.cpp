/*
 * Runs small Lua scripts through the scenario process one frame at a time and checks what each
 * frame leaves in the process stack, the shared globals, the captured print output and the log. A
 * test usually starts a script with ExecScript, sets wait, page or link globals by hand, then
 * calls Step or hands a window message to the top process. Keys and pads arrive by the headless
 * input poll, while link selections are mostly driven by HandleMessage. Tests that place the
 * pointer or look at sent keys need MakeMainWindow first. Printed text and log lines pile up until
 * taken, so a test empties them before the step it wants to judge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Accessors.h"
#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/movie/DSMovie9.h"
#include "menu/SaveFixture.h"
#include "platform/movie/TestClip.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "scenario/MessageLayout.h"
#include "scenario/ScenarioFixture.h"
#include "scenario/ScenarioInput.h"

namespace {

namespace hl = input::headless;

// The keys sent to the main window: (virtual key, lParam).
std::vector<std::pair<UINT, LPARAM>> g_sentKeys;
// The lParam is kept beside the key because the pad test tells a fresh push from a repeat by it.
// Messages of every kind still go on to DefWindowProcA, whose answers window creation and
// destruction rely on.
LRESULT MainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KEYDOWN) g_sentKeys.emplace_back(static_cast<UINT>(wParam), lParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The counter lives in the Lua state, not in the script variables, so its number shows whether the
// state is new. "reload 1" after a reset or restart means a fresh state; "reload 2" would mean the
// old one had run the global script again.
const char* const kGlobal = R"(
function reload()
  reloads = (reloads or 0) + 1
  print("reload " .. reloads)
end
)";

// Runs from "top" through a call, a goto, a timed wait and a jump to a restart request.
const char* const kStart = R"(
function _start_jump_(label) print("start jump " .. label) end
function _start_loop_(label)
  print("start loop " .. label)
  if label == "top" then
    if GetVar("called") == 0 then
      SetVar("called", 1)
      return "c", "sub", "top"
    end
    return "e", "", "waiting"
  elseif label == "waiting" then
    if GetVar("waited") == 0 then
      SetVar("waited", 1)
      _wait("", 0.5)
      return
    end
    return "j", nil, "restartme"
  elseif label == "restartme" then
    _FromStartScript()
    print("restart asked")
    return
  end
end
)";

// Returns "r" on its first loop call, so a call into it is over within the step that made it and
// the caller's jump function runs again in that same step.
const char* const kSub = R"(
function _sub_jump_(label) print("sub jump " .. label) end
function _sub_loop_(label) print("sub loop " .. label) return "r" end
)";

// Puts three scripts on disk for each test and adds an optional main window and pad. Tests may
// overwrite a script by writing the same name again, and Clean() in the middle of a test leaves
// the script files in place.
class ScriptProcessTest : public ScenarioFixture {
 protected:
  // The base set-up goes first: it resets the globals and makes the input object that AttachPad
  // and Push work on. The scripts must be there before Start, which loads "start" by its path.
  void SetUp() override {
    ScenarioFixture::SetUp();
    WriteScript("_global", kGlobal);
    WriteScript("start", kStart);
    WriteScript("sub", kSub);
  }
  // A full-screen-shaped main window whose client area is the screen, so pointer positions
  // read the same in both.
  void MakeMainWindow() {
    // The headless window layer has to be in place before the class is registered and the window
    // made, since both calls go through it.
    win::headless::Install();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &MainWindowProc;
    wc.lpszClassName = "scenario_main";
    RegisterClassA(&wc);
    // WS_POPUP has no border or caption, so with its corner at (0, 0) the client point (100, 100)
    // is also the screen point (100, 100). The link tests compare the two directly.
    g_hWnd = CreateWindowExA(0, "scenario_main", "Main", WS_POPUP, 0, 0, 1280, 720, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(g_hWnd, nullptr);
    // The list is global to the file and outlives a test, so keys an earlier window received are
    // dropped here.
    g_sentKeys.clear();
  }
  // The window goes before the base tear-down resets the scenario. Ctrl is let go because its
  // state belongs to the window layer, not to the fixture: left down, it would make a later test
  // skip its pages.
  void TearDown() override {
    if (g_hWnd) DestroyWindow(g_hWnd);
    g_hWnd = nullptr;
    win::SetKeyDown(VK_CONTROL, false);
    ScenarioFixture::TearDown();
  }
  // A pad on the input object (its axes run -1000..1000, its button 0 is pad entry 4).
  int AttachPad() {
    input::PadDesc d;
    d.name = "Pad";
    d.devType = 0x15 | (2u << 8);
    d.axes = 2;
    d.buttons = 12;
    const int h = hl::AttachPad(d);
    // EXPECT and not ASSERT, because gtest's ASSERT macros can stand only in functions that return
    // void and this one returns the pad's handle.
    EXPECT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
    return h;
  }
  // Takes the raw axis value, as in -32768 for fully up, not the -1000..1000 the input object
  // reports. It polls at once, so the next Step sees the change as a new push; Step polls again
  // after its update, so the step after that sees the direction as held.
  static void PadY(int handle, int y) {
    hl::SetPadAxis(handle, 1, y);
    Poll();
  }
  // The last argument 1 makes ExecScript report a failure to the debug output, so a start that
  // goes wrong leaves a line saying which script it was.
  bool Start(const char* label = "top") {
    return ExecScript(GetFilePath(11, "start"), label, 1) == 1;
  }
};

// Follows one script through each way of leaving a label: "c" calls, "r" returns, "e" and "j" go
// to another label. The variables "called" and "waited" are set before the script leaves, so the
// second visit to a label takes the other branch instead of looping for ever.
TEST_F(ScriptProcessTest, AScenarioRunsFromTheGlobalScriptThroughLabelsToARestart) {
  ASSERT_TRUE(Start());
  // Starting runs the global script and the label's jump function only. The loop function has its
  // first call in the next Step.
  EXPECT_EQ(TakePrinted(), "reload 1\nstart jump top\n");
  EXPECT_EQ(ProcessNames(), "Script ");

  Step(1.0 / 60);
  EXPECT_EQ(TakePrinted(),
            "start loop top\nsub jump top\nsub loop top\n"  // call and return in one step
            "start jump top\nstart loop top\n"              // the caller re-entered
            "start jump waiting\nstart loop waiting\n");    // goto, then the wait begins
  EXPECT_EQ(ProcessNames(), "Script ") << "one process per frame, the released ones gone";
  // The script asked for 0.5 s, kept as 500 ms. The two steps of 0.25 s below take it to 250 and
  // then to 0, and the step that reaches 0 also runs the script.
  EXPECT_EQ(g_WaitTime, 500u);

  Step(0.25);
  EXPECT_EQ(TakePrinted(), "") << "the wait holds the script";
  EXPECT_EQ(g_WaitTime, 250u);

  Step(0.25);
  EXPECT_EQ(TakePrinted(),
            "start loop waiting\nstart jump restartme\nstart loop restartme\nrestart asked\n"
            "reload 1\nstart jump restart\n");  // the restart ran after the Lua function
  EXPECT_FALSE(g_RestartRequested);
  EXPECT_EQ(GetVar("called"), 0) << "the reset emptied the variables";
  EXPECT_EQ(ProcessNames(), "Script ");
  ASSERT_NE(g_pLuaScript, nullptr);
  EXPECT_STREQ(GetCurrentScriptLabel(), "restart");

  // No branch of the start script matches "restart", so its loop prints one line and returns
  // nothing. Other tests start at this label to have a process that stays quiet while they set the
  // globals themselves.
  Step(1.0 / 60);
  EXPECT_EQ(TakePrinted(), "start loop restart\n");
  EXPECT_EQ(g_ScriptErrorCount, 0u);
}

// The reset must not tear down the Lua state under the function that asked for it. The script
// therefore still reads its variable after _QuitGame returns, and the reset is carried out once
// the Lua call has ended.
TEST_F(ScriptProcessTest, AResetCalledWhileLuaRunsWaitsForTheEndOfTheUpdate) {
  ConnectScenarioFunctions();
  // A function that resets the game at once, as a menu command might.
  ASSERT_TRUE(ConnectScriptFunction("_QuitGame", [](const ScriptArg*, ScriptResult*) {
    ResetGame();
  }));
  WriteScript("resetter", R"(
function _resetter_jump_(label) end
function _resetter_loop_(label)
  _QuitGame(false)
  print("still running " .. GetVar("kept"))
end
)");
  ASSERT_EQ(ExecScript(GetFilePath(11, "resetter"), "top", 0), 1);
  // InitScriptSystem connects the scenario rows again; put the test's row back.
  ASSERT_TRUE(ConnectScriptFunction("_QuitGame", [](const ScriptArg*, ScriptResult*) {
    ResetGame();
  }));
  SetVar("kept", 5);
  TakePrinted();
  TakeLog();
  Step(1.0 / 60);
  // The 5 shows that the variables were still there after the reset was asked for. "reload 1"
  // comes after it, from the new state built at the end of the update.
  EXPECT_EQ(TakePrinted(), "still running 5\nreload 1\n");
  EXPECT_NE(TakeLog().find("ResetGame: requested while a script runs"), std::string::npos);
  EXPECT_EQ(ProcessNames(), "") << "a reset releases every process";
  EXPECT_TRUE(IsScriptIdle());
  EXPECT_NE(g_pLuaScript, nullptr) << "and leaves a fresh script system";
}

TEST_F(ScriptProcessTest, ARestartAskedForWithAResetInOneStepStillRestarts) {
  ConnectScenarioFunctions();
  // Kept in a variable and connected only after ExecScript, because starting the script system
  // connects the scenario's own functions again and would replace it.
  const ScriptFunctionImpl reset = [](const ScriptArg*, ScriptResult*) { ResetGame(); };
  WriteScript("resetter", R"(
function _resetter_jump_(label) end
function _resetter_loop_(label)
  _QuitGame(false)
  _FromStartScript()
end
)");
  ASSERT_EQ(ExecScript(GetFilePath(11, "resetter"), "top", 0), 1);
  ASSERT_TRUE(ConnectScriptFunction("_QuitGame", reset));
  TakePrinted();
  Step(1.0 / 60);
  // Two fresh states are built in one step, the first for the reset and the second for the
  // restart, so the counter reads 1 both times. The last line would be absent if the reset had
  // dropped the restart request.
  EXPECT_EQ(TakePrinted(), "reload 1\nreload 1\nstart jump restart\n");
  EXPECT_FALSE(g_RestartRequested);
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_STREQ(GetCurrentScriptLabel(), "restart");
}

TEST_F(ScriptProcessTest, ALoadAskedForByAScriptHappensAfterIt) {
  // Every slot number reaches the save unit, a negative one too (it names the auto-save).
  for (const int slot : {3, 0, -1}) {
    SCOPED_TRACE(slot);
    WriteScript("loader", R"(
function _loader_jump_(label) end
function _loader_loop_(label)
  _LoadGameData()" + std::to_string(slot) + R"(, true)
  print("asked")
end
)");
    WriteScript("after", "function _after_jump_(l) end\nfunction _after_loop_(l) end\n");
    // Gives each slot number a fresh start; the two scripts written above stay on disk.
    Clean();
    // Slot -1 is looked for in file 100. The marker is the file number plus 10, so the three
    // rounds expect 13, 10 and 110, and a load from the wrong file shows at once.
    const int file = slot < 0 ? 100 : slot;
    ASSERT_TRUE(savetest::WriteSlot(file, savetest::MakeSave("T", "after", "go",
                                                             savetest::Vars({{"marker", file + 10}}))));
    ASSERT_EQ(ExecScript(GetFilePath(11, "loader"), "top", 0), 1);
    TakePrinted();
    Step(1.0 / 60);
    // The script went on to its end; then the load reset the game (a fresh global script).
    EXPECT_EQ(TakePrinted(), "asked\nreload 1\n");
    EXPECT_STREQ(GetCurrentScriptName(), "after");
    EXPECT_STREQ(GetCurrentScriptLabel(), "go");
    EXPECT_EQ(GetVar("marker"), file + 10);
    EXPECT_FALSE(g_LoadRequested);
  }
}

TEST_F(ScriptProcessTest, APoppedFrameReleasesTheTopmostScriptProcess) {
  ASSERT_TRUE(Start());
  ASSERT_NE(dynamic_cast<CScriptProcess*>(FindProcess("Script")), nullptr);
  // The pointer is not kept: a process puts itself on the stack when it is made and stays there
  // until it is released. The stack now reads "Script SystemMenu " from bottom to top.
  new CProcess("SystemMenu");
  ASSERT_TRUE(g_pLuaScript->JumpScript("other"));
  // The old frame's process went from under the menu; the new frame's process is on top.
  EXPECT_EQ(ProcessNames(), "SystemMenu Script ");
  // Resuming a caller is refused while another process is on top.
  CProcess* menu = new CProcess("SystemMenu");
  // Resume is answered with 0 while the menu made above covers the scenario process, and with 1 as
  // soon as that menu is released. The script frame itself is the same in both calls.
  EXPECT_EQ(OnScriptEvent(g_pLuaScript, kScriptEventResume, 0, 0), 0);
  menu->Release();
  EXPECT_EQ(OnScriptEvent(g_pLuaScript, kScriptEventResume, 0, 0), 1);
}

TEST_F(ScriptProcessTest, ExecScriptReportsAFailureToTheDebugOutput) {
  EXPECT_EQ(ExecScript(GetFilePath(11, "missing"), "top", 1), 0);
  EXPECT_NE(TakePrinted().find("script:ExecScript:" + std::string(GetFilePath(11, "missing"))),
            std::string::npos);
  EXPECT_EQ(ExecScript(GetFilePath(11, "missing"), "top", 0), 0);
  EXPECT_EQ(TakePrinted(), "");
}

TEST_F(ScriptProcessTest, WaitsCountDownByWholeMilliseconds) {
  ASSERT_TRUE(Start("waiting"));
  // Set by hand so that the script goes straight on to its restart when it next runs. Until then
  // the count is changed only by the steps, which makes every hold below visible as an unchanged
  // number.
  SetVar("waited", 1);
  g_WaitTime = 3;
  Step(0);
  EXPECT_EQ(g_WaitTime, 3u) << "a 0 s step counts nothing";
  Step(std::nan(""));
  EXPECT_EQ(g_WaitTime, 3u) << "a step that is not a number counts nothing";
  // 0.0004 s is 0.4 ms, which cut to whole milliseconds would be 0 and could hold a script for
  // ever at a very high frame rate. It counts as 1, so 3 becomes 2.
  Step(0.0004);
  EXPECT_EQ(g_WaitTime, 2u) << "a step below 1 ms counts 1 ms";
  // The link needs a layer on the screen. A selection the player has no way to end is closed as a
  // cancel, and would then not hold the wait.
  AddPictureLink("@1", 1, 100, 100, 20);
  g_LinkMode = 1;
  g_LinkWaitCount = 1;
  Step(1.0);
  EXPECT_EQ(g_WaitTime, 2u) << "a pending link selection holds the wait";
  g_LinkMode = 0;
  g_LinkWaitCount = 0;
  g_CurtainTime = 0.5;
  Step(0.1);
  EXPECT_EQ(g_WaitTime, 2u) << "the curtain holds the wait";
  EXPECT_NEAR(g_CurtainTime, 0.4, 1e-9);
  g_CurtainTime = 0;
  CFrameWindow* open = CreateFrameWindow(0, 0, 100, 40, 20, nullptr, 0, 0);
  ASSERT_NE(open, nullptr);
  Step(1.0);
  EXPECT_EQ(g_WaitTime, 2u) << "a shown frame window holds the wait";
  // Hiding is enough to let the count go on; the window is not destroyed. It must be hidden before
  // the inactive case, or two causes would hold the wait at once.
  open->style |= kFrameHidden;
  g_AppActive = 0;
  Step(1.0);
  EXPECT_EQ(g_WaitTime, 2u) << "nothing runs while the window is inactive";
  g_AppActive = 1;
  TakePrinted();
  // The remaining 2 ms are used up exactly, and the script runs in this same step, not in the next
  // one.
  Step(0.002);
  EXPECT_EQ(g_WaitTime, 0u);
  EXPECT_EQ(TakePrinted(), "start loop waiting\nstart jump restartme\nstart loop restartme\n"
                           "restart asked\nreload 1\nstart jump restart\n");
}

TEST_F(ScriptProcessTest, APageWaitsForAnAdvanceAndAHiddenWindowIsShownFirst) {
  ASSERT_TRUE(Start("restart"));
  // Stands for a finished page whose message window the player has hidden. The first press is
  // spent on showing the window, so the page cannot be turned unseen.
  g_PageWait = 1;
  g_PageLine = 2;
  g_MsgShown = 0;
  TakePrinted();
  Push(dik::kReturn);
  Step(0.01);
  EXPECT_EQ(g_MsgShown, 1) << "the first press shows the window";
  EXPECT_EQ(g_PageWait, 1);
  EXPECT_EQ(TakePrinted(), "");

  // Return is still down, but Step polled after its last update, so the input object now reports
  // the key as held. Push lets the key go before pressing it again, which is what makes the next
  // press count.
  Step(0.01);
  EXPECT_EQ(g_PageWait, 1) << "a key held down is no new press";
  Push(dik::kReturn);
  Step(0.01);
  EXPECT_EQ(g_PageWait, 0);
  EXPECT_EQ(g_PageLine, -1);
  EXPECT_EQ(g_MsgShown, 0);
  EXPECT_EQ(TakePrinted(), "start loop restart\n") << "the consumed page lets the script run";
}

TEST_F(ScriptProcessTest, ThePadsDownDirectionAdvancesOncePerPush) {
  ASSERT_TRUE(Start("restart"));
  const int pad = AttachPad();
  struct Case {
    const char* what;
    int padY;
    bool advances;
  };
  // The rows run in order on one pad and each starts from the direction the row before left. Only
  // a change from released to down counts, so the two held rows must leave their new page waiting.
  const Case cases[] = {
      {"released", 0, false},       {"pushed down", 32767, true},
      {"held down", 32767, false},  {"still held down", 32767, false},
      {"released again", 0, false}, {"pushed down again", 32767, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_PageWait = 1;  // a new page waits each step
    // The window is marked as shown in each round, because otherwise the push would be spent on
    // bringing it back and the page would not turn.
    g_MsgShown = 1;
    PadY(pad, c.padY);
    Step(0.01);
    EXPECT_EQ(g_PageWait == 0, c.advances);
  }
}

TEST_F(ScriptProcessTest, TheBackViewTakesThePagesInputWhileItIsOpen) {
  ASSERT_TRUE(Start("restart"));
  const int pad = AttachPad();
  for (int i = 0; i < 6; ++i) MessageLogRecord("older page", "", "", "");
  g_PageWait = 1;
  g_PageLine = 1;
  g_MsgShown = 1;
  // Moves the wheel without moving the pointer, and polls at once so that the next Step sees the
  // notch.
  auto wheel = [](int notch) {
    input::headless::MoveMouse(0, 0, notch);
    Poll();
  };

  // The Up arrow opens the view over the waiting page and hides the window.
  Push(dik::kUp);
  Step(0.01);
  ASSERT_TRUE(IsBackViewOpen());
  EXPECT_EQ(g_MsgShown, 0);
  // Up is let go so that only the pad and the wheel move the view from here on.
  input::headless::SetKey(dik::kUp, false);
  Step(0.3);  // the input lock of the opening runs out

  // While it is open, Return does not turn the page; the pad moves the selection, the wheel
  // scrolls.
  const BackView& view = *GetMessageLog().View();
  // Position 2 and selected row 3 add up to 5, the index of the last of the six records made
  // above, so the view opens at the newest page.
  EXPECT_EQ(view.selectedRow, 3);
  EXPECT_EQ(view.position, 2);
  Push(dik::kReturn);
  Step(0.01);
  EXPECT_EQ(g_PageWait, 1);
  PadY(pad, -32767);
  Step(0.01);
  // The stick is centred before the next step, so the wheel's effect on the position is not mixed
  // with another move of the selection.
  PadY(pad, 0);
  EXPECT_EQ(view.selectedRow, 2);
  wheel(120);
  Step(0.01);
  EXPECT_EQ(view.position, 1);
  EXPECT_TRUE(IsBackViewOpen());

  // Escape closes it and brings the window back; a wheel-down right after does not turn the
  // page, one half a second later does.
  Push(dik::kEscape);
  Step(0.01);
  EXPECT_FALSE(IsBackViewOpen());
  EXPECT_EQ(g_MsgShown, 1);
  EXPECT_EQ(g_PageWait, 1);
  // Together the steps place the two wheel turns on either side of the lock: the first comes 0.3 s
  // after the closing and is ignored, the second about 0.6 s after it and turns the page.
  Step(0.3);  // the closing's input lock
  wheel(-120);
  Step(0.01);
  EXPECT_EQ(g_PageWait, 1) << "the wheel is locked";
  Step(0.3);
  wheel(-120);
  Step(0.01);
  EXPECT_EQ(g_PageWait, 0) << "the lock has run out";
}

TEST_F(ScriptProcessTest, SkippingConsumesPagesAndAutoModeWaitsItsInterval) {
  ASSERT_TRUE(Start("restart"));
  TakePrinted();
  g_PageWait = 1;
  g_MsgShown = 1;
  // Ctrl is read from the window layer's key state and not from the polled input, so no Poll is
  // needed for the step to see it.
  win::SetKeyDown(VK_CONTROL, true);
  Step(0.01);
  EXPECT_EQ(g_Skipping, 1);
  EXPECT_EQ(g_PageWait, 0);
  EXPECT_EQ(TakePrinted(), "start loop restart\n");
  win::SetKeyDown(VK_CONTROL, false);
  Step(0.01);
  EXPECT_EQ(g_Skipping, 0) << "Ctrl skips only while held";

  TakePrinted();
  g_AutoMode = 1;
  g_PageWait = 1;
  g_MsgAutoInterval = 1000;
  // Auto mode takes the page away but puts the interval in its place: 1000 ms remain and the
  // script prints nothing yet. Skipping, above, let the script run in the same step.
  Step(0.01);
  EXPECT_EQ(g_PageWait, 0);
  EXPECT_EQ(g_WaitTime, 1000u);
  EXPECT_EQ(TakePrinted(), "");
  g_AutoMode = 0;
}

TEST_F(ScriptProcessTest, SkipKeysActOnlyWhileHeldOrInThePollTheyWentDown) {
  ASSERT_TRUE(Start("restart"));
  // Static so that the lambdas in the table can use it without a capture; a lambda that captures
  // does not convert to the plain function pointer the table holds.
  static int pad;
  pad = AttachPad();
  struct Case {
    const char* what;
    void (*press)();
    int skipping;
  };
  // The rows run in order and leave their keys as they are. Key entry 6 counts only in the poll it
  // goes down in, while pad entry 6, which is button 2 since button 0 is entry 4, counts for as
  // long as it is held.
  const Case cases[] = {
      {"Ctrl held", [] { win::SetKeyDown(VK_CONTROL, true); }, 1},
      {"Ctrl released", [] { win::SetKeyDown(VK_CONTROL, false); }, 0},
      {"key entry 6 pushed", [] { Push(dik::kC); }, 1},
      {"key entry 6 still down, not pushed", [] {}, 0},
      {"pad entry 6 held",
       [] {
         hl::SetPadButton(pad, 2, true);
         Poll();
       },
       1},
      {"pad entry 6 still held", [] {}, 1},
      {"pad entry 6 released",
       [] {
         hl::SetPadButton(pad, 2, false);
         Poll();
       },
       0},
      {"skip mode", [] { g_SkipMode = 1; }, 1},
      {"skip lock wins", [] { g_SkipLock = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.press();
    Step(0.01);
    EXPECT_EQ(g_Skipping, c.skipping);
  }
  // The row before the last switched skip mode on and nothing switched it off by hand, so the 0
  // comes from the lock.
  EXPECT_EQ(g_SkipMode, 0) << "the skip lock also ends skip mode";
}

TEST_F(ScriptProcessTest, ThePadMovesAlongLinksWithAFirstDelayAndThenRepeats) {
  MakeMainWindow();
  // The repeat delays come from the desktop's key repeat.
  hl::SetKeyRepeat(0.5, 0.1);
  // The keyboard was already made in the fixture's set-up. It is set again so that the delays
  // given just above are the ones in use.
  g_pDIApp->SetKeyboardDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  ASSERT_TRUE(Start("restart"));
  AddPictureLink("@1", 1, 10, 10, 10);
  const int pad = AttachPad();
  PadY(pad, -32768);  // held up
  Step(0.01);
  Step(0.3);
  Step(0.3);  // the first delay (0.5 s) is over
  Step(0.05);
  Step(0.06);  // the repeat interval (0.1 s) is over
  // The first step sends the push at once with 0x4001. After 0.3 + 0.3 = 0.6 s the 0.5 s delay is
  // over and the first repeat goes out with 1; 0.05 s more sends nothing, and 0.05 + 0.06 = 0.11 s
  // passes the 0.1 s interval for the second.
  const std::vector<std::pair<UINT, LPARAM>> want = {
      {VK_UP, 0x4001}, {VK_UP, 1}, {VK_UP, 1}};
  EXPECT_EQ(g_sentKeys, want);
  // Axis and button are changed before one shared poll, so the step sees the stick released and
  // the button pushed together.
  hl::SetPadAxis(pad, 1, 0);
  hl::SetPadButton(pad, 0, true);  // pad entry 4: decide
  Poll();
  Step(0.01);
  EXPECT_EQ(g_sentKeys.back(), (std::pair<UINT, LPARAM>{VK_RETURN, 0x4001}));
}

TEST_F(ScriptProcessTest, ACancelInputAtAPageEndJumpsToTheCancelLabel) {
  WriteScript("canc", R"(
function _canc_jump_(label)
  print("jump " .. label)
  if label == "bad" then error("no such label") end
  if label == "top" then _SetCancelLabel("cancelled") end
end
function _canc_loop_(label) end
)");
  ASSERT_EQ(ExecScript(GetFilePath(11, "canc"), "top", 0), 1);
  EXPECT_EQ(TakePrinted(), "reload 1\njump top\n");
  ASSERT_TRUE(SetCancelLabel("cancelled"));

  Push(dik::kEscape);
  Step(0.01);
  EXPECT_EQ(TakePrinted(), "") << "without a page wait Escape does nothing";
  EXPECT_TRUE(PlayedSystemSounds().empty());

  // The same key now has a page to leave. The jump works, so the page wait is cleared and the
  // sound is se002.
  g_PageWait = 1;
  Push(dik::kEscape);
  Step(0.01);
  EXPECT_EQ(TakePrinted(), "jump cancelled\n");
  EXPECT_EQ(PlayedSystemSounds(), (std::vector<std::string>{"se002"}));
  EXPECT_EQ(g_PageWait, 0);

  // The script's jump function raises an error for this label. The failed jump gives se003 and
  // keeps the page waiting, so the player is not left without a page; Backspace is used here to
  // show that it cancels as Escape does.
  ASSERT_TRUE(SetCancelLabel("bad"));
  g_PageWait = 1;
  Push(dik::kBack);
  Step(0.01);
  EXPECT_EQ(PlayedSystemSounds(), (std::vector<std::string>{"se002", "se003"}));
  EXPECT_EQ(g_PageWait, 1) << "a failed jump leaves the page wait";
}

TEST_F(ScriptProcessTest, LinkSelectionsEndByKeysAndTheWaitCountStaysAtZeroOrAbove) {
  MakeMainWindow();
  ASSERT_TRUE(Start("restart"));
  CProcess* p = FindProcess(nullptr);
  AddPictureLink("@11", 11, 100, 100, 20);
  CLayer* second = AddPictureLink("@22", 22, 300, 100, 20);
  g_LinkMode = 1;
  g_LinkCancelAllowed = true;
  // Nothing is being waited for, so a cancel that simply counted down would go below zero. The
  // count must stay at 0 while the selection still ends with code -1.
  g_LinkWaitCount = 0;
  EXPECT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, VK_ESCAPE, 0), 0);
  EXPECT_EQ(g_LinkWaitCount, 0);
  EXPECT_EQ(GetVar("Code"), -1);
  EXPECT_EQ(g_LinkMode, 0);
  EXPECT_EQ(LinkCount(), 2) << "a cancel keeps the links";

  g_LinkMode = 1;
  g_LinkWaitCount = 1;
  // The second link covers 280..320 by 80..120, so (290, 90) is inside it, away from its centre.
  // The links are the two left over from the cancelled selection.
  win::headless::SetCursorPos(290, 90);
  EXPECT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  EXPECT_EQ(g_LinkCursor, 1);
  EXPECT_EQ(second->data.shakeX, kLinkHoverShake) << "the pointed-at link trembles";
  EXPECT_EQ(GetCursorType(), 2);
  EXPECT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, VK_LEFT, 0), 0);
  EXPECT_EQ(g_LinkCursor, 0);
  EXPECT_EQ(second->data.shakeX, kLinkRestShake);
  POINT pt;
  GetCursorPos(&pt);
  EXPECT_EQ(pt.x, 100) << "the pointer is put on the link";
  EXPECT_EQ(pt.y, 100);
  EXPECT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, VK_RETURN, 0), 0);
  EXPECT_EQ(GetVar("Code"), 11);
  EXPECT_EQ(g_LinkWaitCount, 0);
  EXPECT_EQ(LinkCount(), 0) << "a choice removes the links";
  EXPECT_EQ(PlayedSystemSounds(), (std::vector<std::string>{"se002", "se004", "se001"}));
  EXPECT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, 'A', 0), 1) << "other keys go on";
  // The selection is over and its links are gone. A late click is still swallowed, but must not
  // count the wait down a second time.
  EXPECT_EQ(p->HandleMessage(nullptr, WM_LBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(g_LinkWaitCount, 0);
}

TEST_F(ScriptProcessTest, AKeyboardPickSurvivesItsLinkSlidingAwayUntilTheMouseMoves) {
  MakeMainWindow();
  ASSERT_TRUE(Start("restart"));
  CProcess* p = FindProcess(nullptr);
  // A link still sliding in: the pointer goes where it is when Down is pressed, then the
  // link moves on before the warp's motion arrives.
  CLayer* sliding = AddPictureLink("@7", 7, 200, 100, 20);
  g_LinkMode = 1;
  g_LinkWaitCount = 1;
  win::headless::SetCursorPos(200, 10);
  ASSERT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, VK_DOWN, 0), 0);
  ASSERT_EQ(g_LinkCursor, 0);
  // The key put the pointer at (200, 100). The link now covers 380..420 in height, so a plain hit
  // test at the pointer would find nothing and lose the pick.
  sliding->posY = 400;
  EXPECT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  EXPECT_EQ(g_LinkCursor, 0) << "the warp's own motion keeps the keyboard's pick";
  EXPECT_EQ(sliding->data.shakeX, kLinkHoverShake);
  EXPECT_EQ(GetCursorType(), 2);

  // The player's own mouse move goes by what is under the pointer, as before.
  win::headless::SetCursorPos(201, 100);
  EXPECT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  EXPECT_EQ(g_LinkCursor, -1);
  EXPECT_EQ(sliding->data.shakeX, kLinkRestShake);
  // Back on the spot the keyboard chose, the pick is not made up again: nothing is there.
  win::headless::SetCursorPos(200, 100);
  EXPECT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  EXPECT_EQ(g_LinkCursor, -1);

  // Picked again by the keyboard and moved once more, Return takes it.
  ASSERT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, VK_DOWN, 0), 0);
  ASSERT_EQ(g_LinkCursor, 0);
  sliding->posY = 600;
  EXPECT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  EXPECT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, VK_RETURN, 0), 0);
  EXPECT_EQ(GetVar("Code"), 7);
  EXPECT_EQ(g_LinkWaitCount, 0);
}

TEST_F(ScriptProcessTest, ReturnOrAClickTakesTheOnlyLinkShownOfASelectionWithoutCancel) {
  MakeMainWindow();
  ASSERT_TRUE(Start("restart"));
  CProcess* p = FindProcess(nullptr);
  // The pointer rests in a corner, on no link, as after a key pressed with the mouse let go.
  struct Case {
    const char* name;
    UINT msg;
    WPARAM key;
    bool goneFirst;  // a link made before it whose layer has been released
    bool second;     // a second link shown beside it: nothing tells which one the player means
  };
  const Case cases[] = {
      {"Return", WM_KEYDOWN, VK_RETURN, false, false},
      {"a click beside it", WM_LBUTTONDOWN, 0, false, false},
      {"Return with a link left whose layer is gone", WM_KEYDOWN, VK_RETURN, true, false},
      {"Return with two links shown", WM_KEYDOWN, VK_RETURN, false, true},
      {"a click beside two links shown", WM_LBUTTONDOWN, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Links and layers are kept in separate lists, so both are emptied; otherwise a layer from the
    // row before would still be there under the same name.
    ResetLinksForTest();
    ResetLayersForTest();
    if (c.goneFirst) AddLink(LinkEntry{"@9", 9, {}});
    AddPictureLink("@0", 4, 640, 432, 40);
    if (c.second) AddPictureLink("@1", 5, 900, 432, 41);
    // A value no outcome can give: the links' codes are 4 and 5 and a cancel gives -1. Finding -7
    // afterwards means that nothing was chosen at all.
    SetVar("Code", -7);
    g_LinkMode = 1;
    g_LinkCancelAllowed = false;
    g_LinkWaitCount = 1;
    g_LinkCursor = -1;
    // The first link covers 600..680 by 392..472 and the second starts at 859, so this corner is
    // on neither. The mouse move that follows confirms that no link is under the pointer before
    // the key or click comes.
    win::headless::SetCursorPos(2, 718);
    ASSERT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
    ASSERT_EQ(g_LinkCursor, -1);
    EXPECT_EQ(p->HandleMessage(nullptr, c.msg, c.key, 0), 0);
    if (c.second) {
      EXPECT_EQ(GetVar("Code"), -7) << "no link taken";
      EXPECT_EQ(g_LinkWaitCount, 1) << "the selection still waits";
      continue;
    }
    EXPECT_EQ(GetVar("Code"), 4);
    EXPECT_EQ(g_LinkWaitCount, 0) << "the scenario goes on";
    EXPECT_EQ(g_LinkMode, 0);
    EXPECT_EQ(LinkCount(), 0);
  }
}

TEST_F(ScriptProcessTest, PlayMovieOpensItsFileInTheGameWindowOnceWithTheScenarioCallbackAndTheMusicVolume) {
  MakeMainWindow();
  MovieHost host;
  host.gameWindow = [] { return g_hWnd; };
  Movie_SetHost(host);
  // Saved and put back at the end, as is the movie host, so that neither carries over into later
  // tests.
  const int savedVolume = g_MusicVolume;

  EXPECT_FALSE(_playmovie("op")) << "no file";
  EXPECT_FALSE(Movie_IsPlaying());
  movietest::ClipSpec spec;
  spec.frames.assign(10, 0x808080);
  // Where a game keeps its movies: "movie\op.avi" beside the program.
  const std::string file = DiskPathForWrite(GetFilePath(0, "movie\\op.avi"), true);
  ASSERT_TRUE(movietest::WriteClip(file, spec));
  // The file exists by now, so the refusal comes from the skip switch and not from a missing
  // movie.
  g_MovieSkip = 1;
  EXPECT_FALSE(_playmovie("op"));
  EXPECT_FALSE(Movie_IsPlaying());
  g_MovieSkip = 0;

  g_MusicVolume = 8500;
  // Both are switched on to show that opening a movie ends skipping.
  g_SkipMode = g_Skipping = 1;
  ASSERT_TRUE(_playmovie("op"));
  EXPECT_TRUE(Movie_IsPlaying());
  ASSERT_NE(g_pMovie, nullptr);
  EXPECT_EQ(g_pMovie->hOwner, g_hWnd);
  EXPECT_EQ(g_pMovie->callback, &OnMovieEvent);
  EXPECT_FALSE(g_pMovie->loop);
  long volume = 0;
  EXPECT_TRUE(Movie_GetVolume(&volume));
  EXPECT_EQ(volume, -800);  // (92 - 100) hundred
  EXPECT_EQ(g_SkipMode, 0);
  EXPECT_EQ(g_Skipping, 0);
  EXPECT_EQ(GetCursorType(), 0);

  // The scenario's own callback closes the movie at its end or when it cannot go on.
  for (long code : {movie::EC_COMPLETE, movie::EC_ERRORABORT}) {
    ASSERT_TRUE(_playmovie("op"));
    EXPECT_EQ(OnMovieEvent(2), 0);  // any other event changes nothing
    EXPECT_TRUE(Movie_IsPlaying());
    EXPECT_EQ(OnMovieEvent(code), 0);
    EXPECT_FALSE(Movie_IsPlaying());
    EXPECT_EQ(g_pMovie, nullptr);
  }
  Movie_SetHost(MovieHost{});
  g_MusicVolume = savedVolume;
}

std::vector<int> g_dialogModes;

TEST_F(ScriptProcessTest, ARightClickDuringAMovieClosesItAndCancelsTheLinkSelection) {
  MakeMainWindow();
  ASSERT_TRUE(Start("restart"));
  g_Shell.SetDialogMode = [](int enter) { g_dialogModes.push_back(enter); };
  // A player that plays (no file is needed to close it).
  Movie_Close();
  // Movie_Close comes first so that no earlier player is lost when the pointer is overwritten. The
  // new one belongs to the movie unit: the right click closes it and leaves the pointer null.
  g_pMovie = new DSMovie9();
  g_pMovie->playing = TRUE;
  ASSERT_TRUE(Movie_IsPlaying());
  g_dialogModes.clear();
  AddPictureLink("@5", 5, 5, 5, 5);
  g_LinkMode = 1;
  g_LinkCancelAllowed = true;
  g_LinkWaitCount = 1;
  CProcess* p = FindProcess(nullptr);
  win::headless::SetCursorPos(50, 0);  // off the link
  EXPECT_EQ(p->HandleMessage(nullptr, WM_MOUSEMOVE, 0, 0), 0);
  EXPECT_EQ(GetCursorType(), 0) << "no cursor over a movie";
  // One click does both jobs. It closes the movie, with dialog mode entered and left once, and
  // ends the selection as a cancel with code -1 and the wait count taken from 1 to 0.
  EXPECT_EQ(p->HandleMessage(nullptr, WM_RBUTTONDOWN, 0, 0), 0);
  EXPECT_FALSE(Movie_IsPlaying());
  EXPECT_EQ(g_pMovie, nullptr);
  EXPECT_EQ(g_dialogModes, (std::vector<int>{1, 0}));
  EXPECT_EQ(g_LinkMode, 0);
  EXPECT_EQ(g_LinkWaitCount, 0);
  EXPECT_EQ(GetVar("Code"), -1);
}

TEST_F(ScriptProcessTest, ALinkSelectionThePlayerCannotEndEndsAsACancelWithTheCauseInTheLog) {
  struct Case {
    const char* name;
    const char* before;  // Lua run in the step that starts the selection
    const char* cause;   // in the log line
  };
  const char* const kNoLink = "no link was made (no \"_setlink\" sprite layer or inner voice exists)";
  const Case cases[] = {
      {"inner voices of emptied slots only", "_SetMindVoice(1, '') _SelectMindVoice()", kNoLink},
      {"every link on a sprite that did not load",
       "_sprite('nosuch', 'STAR', 0.5, 0.3, '', true) _setlink('STAR', 7, 'A', 'B', '', '', '') "
       "_startlink(false, 'STAR')",
       kNoLink},
      {"a link left from before whose layer is gone", "_startlink(false, '')", "no link has a layer (@9)"},
      {"an inner voice made after the start in the same step", "_startlink(false, '') _SetMindVoice(2, '')",
       "\"_SetMindVoice\" switched the selection off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    if (std::string(c.name).find("left from before") != std::string::npos)
      AddLink(LinkEntry{"@9", 9, {}});  // its layer was released
    // The jump function only builds the coroutine; the loop resumes it once a call. Its first run
    // starts the selection and yields, and the line after the yield prints Code. Code begins as 5,
    // so the -1 that is printed can come only from the cancel.
    WriteScript("start", std::string("local co\n"
                                     "function _start_jump_(label)\n"
                                     "  co = coroutine.create(function()\n"
                                     "    SetVar('Code', 5)\n    ") +
                             c.before +
                             "\n"
                             "    coroutine.yield()\n"
                             "    print('went on with ' .. GetVar('Code'))\n"
                             "    while true do coroutine.yield() end\n"
                             "  end)\n"
                             "end\n"
                             "function _start_loop_(label) coroutine.resume(co) return nil end\n");
    ASSERT_TRUE(Start());
    TakeLog();
    TakePrinted();
    // Stops at the first printed line and gives up after ten frames, so a selection that stays
    // stuck fails the test instead of hanging it. The wrapper is needed because an ASSERT inside
    // Step leaves only Step.
    for (int i = 0; i < 10 && Printed().empty(); ++i) ASSERT_NO_FATAL_FAILURE(Step(1.0 / 60));
    EXPECT_EQ(TakePrinted(), "went on with -1\n") << "the script goes on with a cancel";
    EXPECT_EQ(g_LinkWaitCount, 0);
    EXPECT_EQ(g_LinkMode, 0);
    const std::string log = TakeLog();
    EXPECT_NE(log.find("The link selection cannot be ended by the player: " + std::string(c.cause) +
                       "; it ends as a cancel.\r\n"),
              std::string::npos)
        << log;
  }
  // A selection with a link on the screen, or with a cancel, is left to the player.
  Clean();
  AddPictureLink("@1", 1, 100, 100, 20);
  g_LinkMode = 1;
  g_LinkWaitCount = 1;
  EXPECT_FALSE(EndDeadLinkSelection());
  // With the links gone only the permission to cancel is left, and that is enough: the player can
  // still end the selection, so it is not closed for them.
  ResetLinksForTest();
  g_LinkCancelAllowed = true;
  EXPECT_FALSE(EndDeadLinkSelection());
  EXPECT_EQ(g_LinkWaitCount, 1);
}

TEST_F(ScriptProcessTest, OverTheWholePictureThePointerIsInsideOnAFullScreenOfAnySize) {
  MakeMainWindow();
  SetWindowPictureSize(g_hWnd, 1280, 720);
  struct Case {
    int w, h;
  };
  // Smaller and larger screens than the picture: its right and bottom are inside on both.
  for (const Case& c : {Case{1024, 768}, Case{800, 600}, Case{1366, 768}, Case{1920, 1080}}) {
    // Only the window changes size; the picture stays 1280 by 720. On a window 800 wide the
    // picture point x = 1100 has to be scaled to fit, and one window pixel spans at least 1.6
    // picture pixels, which is why the way back may be off by 1.
    SetWindowPos(g_hWnd, nullptr, 0, 0, c.w, c.h, 0);
    for (const POINT pt : {POINT{0, 0}, POINT{640, 360}, POINT{1100, 700}, POINT{1279, 719}}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(pt.x) + "," +
                   std::to_string(pt.y));
      ASSERT_TRUE(SetClientCursorPos(g_hWnd, pt));
      int x = -1, y = -1;
      bool inside = false;
      GetClientCursor(&x, &y, &inside);
      EXPECT_TRUE(inside);
      EXPECT_NEAR(x, pt.x, 1);
      EXPECT_NEAR(y, pt.y, 1);
    }
  }
  // A window that shows the picture at its own size: beside it is outside.
  SetWindowLongPtrA(g_hWnd, GWL_STYLE, static_cast<LONG_PTR>(WS_CAPTION | WS_SYSMENU));
  SetWindowPos(g_hWnd, nullptr, 0, 0, 1280, 720, SWP_FRAMECHANGED);
  POINT beside{1290, 100};
  // With a caption the client area no longer begins at the screen's corner, so the point has to be
  // converted before the pointer is set.
  ClientToScreen(g_hWnd, &beside);
  win::headless::SetCursorPos(beside.x, beside.y);
  int x = 0, y = 0;
  // Starts as the opposite of what is expected, so a call that leaves it untouched fails the
  // check.
  bool inside = true;
  GetClientCursor(&x, &y, &inside);
  EXPECT_FALSE(inside);
}

TEST_F(ScriptProcessTest, AKeyWhoseDirectionHoldsNoLinkPicksTheLinkNearestThePointer) {
  MakeMainWindow();
  ASSERT_TRUE(Start("restart"));
  CProcess* p = FindProcess(nullptr);
  // Three links at different distances from each pointer below; none lies in the key's
  // direction, and each case's nearest is another one.
  const POINT links[] = {{600, 600}, {300, 200}, {900, 450}};
  struct Case {
    POINT pointer;
    UINT vk;
    int nearest;
  };
  // For the last row, nothing lies above (640, 100). In a straight line link 1 is about 354 away,
  // link 2 about 436 and link 0 about 502, so link 1 is picked.
  const Case cases[] = {
      {{640, 700}, VK_DOWN, 0},
      {{1200, 300}, VK_RIGHT, 2},
      {{100, 150}, VK_LEFT, 1},
      {{640, 100}, VK_UP, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pointer.x) + "," + std::to_string(c.pointer.y) + " key " +
                 std::to_string(c.vk));
    ResetLinksForTest();
    ResetLayersForTest();
    for (int i = 0; i < 3; ++i)
      AddPictureLink(("@" + std::to_string(i)).c_str(), i, static_cast<float>(links[i].x),
                     static_cast<float>(links[i].y), 20);
    g_LinkMode = 1;
    g_LinkWaitCount = 1;
    // No link is current, so the search starts from the pointer's position.
    g_LinkCursor = -1;
    win::headless::SetCursorPos(c.pointer.x, c.pointer.y);
    EXPECT_EQ(p->HandleMessage(nullptr, WM_KEYDOWN, c.vk, 0), 0);
    EXPECT_EQ(g_LinkCursor, c.nearest);
    POINT pt{};
    GetCursorPos(&pt);
    EXPECT_EQ(pt.x, links[c.nearest].x) << "the pointer is put on the link";
    EXPECT_EQ(pt.y, links[c.nearest].y);
  }
}

// A link's score is its distance along the key's direction plus 1.4 times its distance to the
// side, cut to a whole number, and the lowest score wins. Links that do not lie in the direction
// are left out, and -1 means that none is left.
TEST(LinkNavigation, PicksTheNearestLinkWithTheSideDistanceWeighted) {
  const LinkPoint links[] = {{0, 100, 100}, {1, 200, 100}, {2, 150, 40}, {3, 150, 160},
                             {4, 100, 0},   {5, 50, 100}};
  struct Case {
    int current;
    int x, y;
    UINT vk;
    int expect;
  };
  const Case cases[] = {
      {0, 100, 100, VK_RIGHT, 1},  // 100 + 0 beats 2: 50 + 1.4*60
      {0, 100, 100, VK_UP, 4},     // 100 + 0 beats 2: 60 + trunc(1.4 * 50) = 130
      {0, 100, 100, VK_DOWN, 3},
      {0, 100, 100, VK_LEFT, 5},
      {5, 50, 100, VK_LEFT, -1},  // nothing further left
      {-1, 150, 100, VK_UP, 2},
      {-1, 125, 40, VK_RIGHT, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PickLinkInDirection(links, 6, c.current, c.x, c.y, c.vk), c.expect)
        << c.current << " " << c.vk;
  // Equal scores keep the earlier link.
  const LinkPoint tie[] = {{0, 0, 0}, {1, 10, -10}, {2, 10, 10}};
  // Links 1 and 2 both score 10 + 14 = 24, so the order in the array decides.
  EXPECT_EQ(PickLinkInDirection(tie, 3, 0, 0, 0, VK_RIGHT), 1);
}

TEST_F(ScriptProcessTest, TimedWaitsOfTheWaitFunction) {
  EXPECT_EQ(_wait("", 1.2345), 0);
  // 1.2345 s is 1234.5 ms, and the half is cut off, not rounded up.
  EXPECT_EQ(g_WaitTime, 1234u);
  g_AdvEffectEnable = 0;
  EXPECT_EQ(_wait("", 2), 0);
  EXPECT_EQ(g_WaitTime, 0u);
  g_AdvEffectEnable = 1;
  g_Skipping = 1;
  EXPECT_EQ(_wait("", 2), 0);
  // While skipping, 2 s shrink to 1 ms, which the next step that counts at all uses up.
  EXPECT_EQ(g_WaitTime, 1u);
  g_Skipping = 0;
  EXPECT_EQ(_wait("", -1), 0);
  EXPECT_EQ(g_WaitTime, 0u);
  EXPECT_EQ(_wait("", 1e12), 0);
  EXPECT_EQ(g_WaitTime, 0xFFFFFFFFu) << "a huge wait saturates";
  // A value set beforehand shows that a wait on a missing layer leaves the running count alone
  // instead of clearing it.
  g_WaitTime = 7;
  EXPECT_EQ(_wait("nolayer", 1), 0) << "a missing layer";
  EXPECT_EQ(g_WaitTime, 7u);
  g_MsgShown = 1;
  _wait("", 0);
  EXPECT_EQ(g_MsgShown, 0) << "the message window is hidden at once";
}

TEST_F(ScriptProcessTest, PatchWithoutALayerOrBeyondTheLimitLeavesNoMarker) {
  const std::string marker = DocFolder() + "/LimitDifferenceCGCheck.dat";
  g_LimitDifferenceCG = 1;
  // No layer "bg" has been made, and the second call names none, so neither has anything to patch.
  _patch("cg01", "bg", 512, 0);
  EXPECT_FALSE(vgtest::Exists(marker));
  g_LimitDifferenceCG = 0;
  _patch("cg01", "", 0, 0);
  EXPECT_FALSE(vgtest::Exists(marker));
}

TEST_F(ScriptProcessTest, AScriptThatIncludesItselfFailsWithoutCrashing) {
  WriteScript("selfinc", "depth = (depth or 0) + 1\n_include('selfinc')\n");
  // LoadScript is called on the script object directly here, without ExecScript, so the system has
  // to be started by hand first.
  InitScriptSystem();
  TakeLog();
  EXPECT_FALSE(g_pLuaScript->LoadScript(GetFilePath(11, "selfinc")));
  const std::string log = TakeLog();
  // Lua ends the nesting at its C-call limit with an error of its own.
  EXPECT_NE(log.find("ERROR : "), std::string::npos) << log.substr(0, 2000);
  ScriptValueList r;
  // Run in the same Lua state as the failed load. A good include still returns true, so the error
  // unwound the nesting completely.
  ASSERT_TRUE(g_pLuaScript->LoadString(nullptr, "return _include('sub')", &r, 1));
  EXPECT_TRUE(r.GetBool(0)) << "the state is still usable";

  TakeLog();
  ScriptValueList none;
  // The Lua text itself runs without an error, so LoadString succeeds; the refusal shows only in
  // the returned false and the log line.
  ASSERT_TRUE(g_pLuaScript->LoadString(nullptr, "return _include(nil)", &none, 1));
  EXPECT_FALSE(none.GetBool(0));
  EXPECT_EQ(TakeLog(), "error: _include: no script name\r\n");
}

TEST_F(ScriptProcessTest, CancelLabelNeedsAScenarioProcess) {
  EXPECT_FALSE(SetCancelLabel("x"));
  // The name alone would match. The label is refused because the process is not of the scenario
  // class, which shows that the type is checked before it is used.
  new CProcess("Script");  // a process of that name that is not a scenario process
  EXPECT_FALSE(SetCancelLabel("x"));
}

TEST_F(ScriptProcessTest, ResetWithNothingStartedLeavesAFreshSystem) {
  new CProcess("Other");
  SetVar("gone", 1);
  g_PageWait = 1;
  // Each global is moved off its starting value before the reset, so the checks below cannot pass
  // by chance.
  g_SaveEnable = 0;
  ASSERT_NE(CreateFrameWindow(0, 0, 100, 40, 20, nullptr, 0, 0), nullptr);
  ResetGame();
  EXPECT_EQ(GetProcessCount(), 0u);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_NE(g_pLuaScript, nullptr);
  EXPECT_TRUE(IsScriptIdle());
  EXPECT_EQ(g_ScriptVars.count("gone"), 0u);
  EXPECT_EQ(g_PageWait, 0);
  EXPECT_EQ(g_SaveEnable, 1);
  EXPECT_EQ(TakePrinted(), "reload 1\n");
  ShutdownScriptSystem();
  EXPECT_EQ(g_pLuaScript, nullptr);
}

}  // namespace

TEST_F(ScriptProcessTest, LoginParametersReachTheScripts) {
  // The parameters are global and the fixture's clean-up does not name them, so the test empties
  // them before and after itself.
  ResetLoginParamsForTest();
  LoginParams().emplace_back("nickname", "velmor");
  ASSERT_TRUE(InitScriptSystem());
  TakeLog();
  ScriptValueList r;
  // The name was stored as "nickname" and is asked for as "NickName", so the look-up must ignore
  // case. A name that was never given comes back as nil, not as an empty string.
  ASSERT_TRUE(g_pLuaScript->LoadString(
      "", "return _GetLoginParam('NickName'), _GetLoginParam('absent')", &r, 2));
  EXPECT_STREQ(r.GetString(0), "velmor");
  EXPECT_TRUE(r.IsNil(1));
  EXPECT_EQ(TakeLog(), "") << "the function is connected";
  ResetLoginParamsForTest();
}
