// Script commands of the system: font and colours, the curtain, branching, random numbers,
// quitting and the save and load commands of the menu.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ScenarioFixture.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Random.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"

namespace {

// Drives the script-callable system functions, some called straight from C++ and some as Lua text,
// and checks the globals, log lines, printed output and window messages they leave behind. Lua()
// starts the script system and runs one chunk in it; TakePrinted() and TakeLog() then hand over
// what the chunk produced. Commands that talk to the main window are tested on a derived fixture
// whose window procedure records the message instead of acting on it. The commands work on global
// state, so a test sets the globals it depends on before the call and TearDown puts the font size
// back.
class SystemCommandsTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    WriteScript("_global", "function reload() end\n");
  }
  void TearDown() override {
    g_FontSize = 24;
    ScenarioFixture::TearDown();
  }
  // Runs Lua text in the scenario's state; the rows are connected as in the game.
  void Lua(const std::string& source) {
    InitScriptSystem();
    // A failed assertion here returns from this helper only, so the calling test goes on. The log
    // is taken only on failure; after a good chunk it is still there for the test to compare.
    ASSERT_TRUE(g_pLuaScript->LoadString(nullptr, source.c_str())) << TakeLog();
  }
};

TEST_F(SystemCommandsTest, FontHeightFollowsTheBaseFontAndAClampedFactor) {
  g_FontSize = 24;  // 1280 x 720
  struct Case {
    float factor;
    int height;
  };
  // At font size 24 a factor of 1 gives 26. Large factors, infinity included, stop at 260, ten
  // times that, while zero and negative ones stop at 2. NAN needs its own row because every
  // ordered comparison with it is false, so a plain clamp would let it through; it counts as
  // factor 1.
  const Case cases[] = {{1.0f, 26}, {2.0f, 52}, {0.5f, 13}, {1e9f, 260},
                        {-5.0f, 2}, {0.0f, 2},  {NAN, 26},  {INFINITY, 260}};
  for (const Case& c : cases) {
    _font(c.factor, false, false, false, false, "", 0, 0, 0);
    EXPECT_EQ(g_TextFontKey.lfHeight, c.height) << c.factor;
  }
}

TEST_F(SystemCommandsTest, FontKeyTakesStyleFaceAndColour) {
  g_FontSize = 24;
  _font(1.0f, true, true, false, true, "", 300, 0x12, -1);
  EXPECT_EQ(g_TextFontKey.lfWeight, 700);
  EXPECT_EQ(g_TextFontKey.lfItalic, 1);
  EXPECT_EQ(g_TextFontKey.lfUnderline, 0);
  EXPECT_EQ(g_TextFontKey.lfStrikeOut, 1);
  EXPECT_EQ(g_TextFontKey.lfCharSet, 128);
  EXPECT_EQ(std::string(g_TextFontKey.lfFaceName), text::Utf8ToCp932("ＭＳ ゴシック"));
  // Each component keeps its low byte under a full alpha: 300 is 0x12C and gives 2C, 0x12 stays,
  // and -1 gives FF.
  EXPECT_EQ(g_TextColor, 0xFF2C12FFu);

  _font(1.0f, false, false, true, false, "IPAGothic", 1, 2, 3);
  EXPECT_EQ(g_TextFontKey.lfWeight, 400);
  EXPECT_EQ(g_TextFontKey.lfUnderline, 1);
  EXPECT_STREQ(g_TextFontKey.lfFaceName, "IPAGothic");
  EXPECT_EQ(g_TextColor, 0xFF010203u);

  // A face longer than the key holds is cut between characters: 15 double-byte characters
  // fill 30 bytes, the 16th does not fit beside the terminator.
  std::string longFace;
  for (int i = 0; i < 20; ++i) longFace += "\x82\xa0";
  _font(1.0f, false, false, false, false, longFace.c_str(), 0, 0, 0);
  EXPECT_EQ(std::string(g_TextFontKey.lfFaceName), longFace.substr(0, 30));

  ReleaseScenarioScreen();
  EXPECT_EQ(g_TextFontKey.lfHeight, 0) << "the screen's release restores the message font";
  EXPECT_EQ(g_TextColor, 0xFFFFFFFFu);
}

TEST_F(SystemCommandsTest, BackgroundColourKeepsTheLowByteOfEachComponent) {
  _setbgcolor(300, 0, 0);
  EXPECT_EQ(g_BackgroundColor, 0xFF2C0000u);
  // The same masking through Lua: 259 is 0x103, so blue becomes 03.
  Lua("_setbgcolor(1, 2, 259)");
  EXPECT_EQ(g_BackgroundColor, 0xFF010203u);
}

TEST_F(SystemCommandsTest, RandomStaysInItsRange) {
  struct Case {
    int a, b;
    std::set<int> values;
  };
  // The bounds are inclusive and may come in either order, so (3, 1) gives 1 to 3. Equal bounds
  // mean something else: (5, 5) draws from 0 to 4, and both (1, 1) and (0, 0) can only give 0. The
  // last row sits at the top of int, where adding one to the upper bound would overflow.
  const Case cases[] = {
      {3, 1, {1, 2, 3}}, {5, 5, {0, 1, 2, 3, 4}}, {0, 0, {0}},
      {1, 1, {0}},       {-3, -1, {-3, -2, -1}},  {INT_MAX, INT_MAX - 1, {INT_MAX - 1, INT_MAX}},
  };
  // A fixed state makes the draws repeat from run to run, so the demand that every value of a
  // range turns up within 400 draws cannot fail by chance.
  g_Random.SetState(123456789, 362436069, 521288629, 88675123);
  for (const Case& c : cases) {
    std::set<int> seen;
    for (int i = 0; i < 400; ++i) seen.insert(_random(c.a, c.b));
    EXPECT_EQ(seen, c.values) << c.a << " " << c.b;
  }
  // The widest span needs 33 bits; every result is an int between the bounds.
  for (int i = 0; i < 100; ++i) {
    const int v = _random(INT_MIN, INT_MAX);
    EXPECT_TRUE(v >= INT_MIN && v <= INT_MAX);
  }
  std::set<int> seen;
  // Two values at the very bottom of int: both must turn up, so the offset added to the lower
  // bound may not wrap.
  for (int i = 0; i < 200; ++i) seen.insert(_random(INT_MIN, INT_MIN + 1));
  EXPECT_EQ(seen, (std::set<int>{INT_MIN, INT_MIN + 1}));
  Lua("r = _random(7, 9) print(r >= 7 and r <= 9)");
  EXPECT_EQ(TakePrinted(), "true\n");
}

TEST_F(SystemCommandsTest, CurtainMovesOnlyWithABorderButAlwaysEndsSkipping) {
  struct Case {
    RECT visual;
    bool lowCancel;
    double seconds;
    double time;
    int on;
    int skipping;
  };
  // The screen is 1280 x 720, and a visual rectangle whose left or top is not 0 stands for bars at
  // the sides or above and below. Without bars the time and the on flag stay untouched, yet
  // skipping still ends; only the low-cancel flag keeps it.
  const Case cases[] = {
      {{0, 0, 1280, 720}, false, 2.0, 0.0, 0, 0},    // 16:9: nothing moves
      {{0, 60, 1280, 780}, false, 2.0, 2.0, 1, 0},   // bars above and below
      {{80, 0, 1360, 720}, false, -1.0, 0.5, 1, 0},  // a negative time is the default
      {{0, 60, 1280, 780}, true, 0.25, 0.25, 1, 1},  // skipping kept
  };
  // Static because the hook is a lambda without captures and can only reach the current case's
  // rectangle through storage that outlives the call.
  static RECT s_visual;
  ShellHooks h{};
  h.VisualRect = [] { return s_visual; };
  InstallShellHooks(h);
  for (const Case& c : cases) {
    s_visual = c.visual;
    g_CurtainTime = 0;
    g_CurtainOn = 0;
    // Both flags start set, so the zeros expected below can only come from _curtain.
    g_SkipMode = g_Skipping = 1;
    g_MsgSkipLowCancel = c.lowCancel ? 1 : 0;
    _curtain(true, c.seconds);
    EXPECT_DOUBLE_EQ(g_CurtainTime, c.time) << c.visual.top;
    EXPECT_EQ(g_CurtainOn, c.on);
    EXPECT_EQ(g_Skipping, c.skipping);
    EXPECT_EQ(g_SkipMode, c.skipping);
  }
}

TEST_F(SystemCommandsTest, BranchChecksItsIndexAndSkipsEmptyLabels) {
  const char* labels[16] = {};
  // Valid indices are 0 to 15. The nearest values on either side are refused before the table is
  // read, each with one log line ending in the rejected index.
  _branch(16, labels);
  _branch(-1, labels);
  EXPECT_EQ(TakeLog(), "Branch(16): error no. (16)\r\nBranch(16): error no. (-1)\r\n");
  labels[2] = "";
  _branch(2, labels);  // empty, and no script runs for any other
  _branch(3, labels);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(SystemCommandsTest, ABranchInsideTheLoopFunctionLandsOnTheNewLabel) {
  // The index counts from 0, so 1 selects the second label, "there". The loop function then still
  // returns its own jump request, which must not send the script anywhere but the new label.
  WriteScript("start", R"(
function _start_jump_(label) print("jump " .. label) end
function _start_loop_(label)
  print("loop " .. label)
  if label == "top" then
    _branch(1, "", "there", "", "", "", "", "", "", "", "", "", "", "", "", "", "")
    return "j", nil, ""
  end
end
)");
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  // Drops what starting the script printed, so the comparison below covers exactly one step. The
  // new label's loop function already runs within that step.
  TakePrinted();
  Step(1.0 / 60);
  EXPECT_EQ(TakePrinted(), "loop top\njump there\njump there\nloop there\n");
  EXPECT_EQ(ProcessNames(), "Script ") << "the branched frame's process replaced the old one";
  EXPECT_STREQ(GetCurrentScriptLabel(), "there");
  EXPECT_EQ(g_ScriptErrorCount, 0u);
}

UINT g_lastMessage = 0;
WPARAM g_lastWParam = 0;
// Answers the recorded messages itself. Passed on to DefWindowProcA, WM_CLOSE would destroy the
// window that the following cases still need.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE || msg == WM_APP_QUIT || msg == WM_COMMAND) {
    g_lastMessage = msg;
    g_lastWParam = wParam;
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class MainWindowCommandsTest : public SystemCommandsTest {
 protected:
  void SetUp() override {
    SystemCommandsTest::SetUp();
    win::headless::Install();
    win::ResetForTest();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = "commands_window";
    ASSERT_NE(RegisterClassA(&wc), 0);
    g_hWnd = CreateWindowExA(0, "commands_window", "Game", WS_CAPTION, 0, 0, 320, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(g_hWnd, nullptr);
  }
  void TearDown() override {
    // Cleared before the window layer is reset, so that the rest of the teardown cannot use the
    // old handle.
    g_hWnd = nullptr;
    win::ResetForTest();
    SystemCommandsTest::TearDown();
  }
  // The message the main window received after the script call, or 0.
  std::pair<UINT, WPARAM> Delivered() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // If nothing was queued these keep their former values, so the caller has to zero both before
    // the script call.
    return {g_lastMessage, g_lastWParam};
  }
};

TEST_F(MainWindowCommandsTest, QuitAndMenuCommandsArePostedToTheMainWindow) {
  struct Case {
    const char* lua;
    UINT message;
    WPARAM wParam;
    const char* log;
  };
  // A save posts 40400 plus the slot, so slot 99 gives 40499 and 100 is refused. Loading also
  // accepts slot 100, which is posted as 40300. A refused slot leaves an error in the log and
  // posts nothing.
  const Case cases[] = {
      {"_QuitGame(true)", WM_APP_QUIT, 0, ""},  // the quit question's own "yes"
      {"_QuitGame(false)", WM_CLOSE, 0, ""},
      // A save into a player's slot asked by the script is told in the log.
      {"_SaveGameFile(0)", WM_COMMAND, 40400, "_SaveGameFile: save of slot 0 requested by the script\r\n"},
      {"_SaveGameFile(99)", WM_COMMAND, 40499, "_SaveGameFile: save of slot 99 requested by the script\r\n"},
      {"_SaveGameFile(100)", 0, 0, "error: _SaveGameFile: no save slot 100\r\n"},
      {"_LoadGameFile(100)", WM_COMMAND, 40300, ""},
      {"_LoadGameFile(101)", 0, 0, "error: _LoadGameFile: no save slot 101\r\n"},
      {"_LoadGameFile(-1)", 0, 0, "error: _LoadGameFile: no save slot -1\r\n"},
  };
  for (const Case& c : cases) {
    // Runs an empty chunk first, so that anything logged by starting the script system is thrown
    // away before the log of the real command is compared.
    Lua("");
    TakeLog();
    g_lastMessage = 0;
    g_lastWParam = 0;
    Lua(c.lua);
    EXPECT_EQ(g_lastMessage, 0u) << c.lua << ": nothing happens inside the script call";
    EXPECT_EQ(Delivered(), (std::pair<UINT, WPARAM>{c.message, c.wParam})) << c.lua;
    EXPECT_EQ(TakeLog(), c.log) << c.lua;
  }
}

TEST_F(SystemCommandsTest, QueriesAnswerFromTheShellAndTheSettings) {
  // Written below bin/script while the script asks for script\here.scb: the path is taken relative
  // to bin, with a backslash. The doubled escaping further down serves C++ first and Lua second.
  ASSERT_TRUE(vgtest::WriteFile(dir / "bin/script/here.scb", "x"));
  g_Skipping = 0;
  g_AdvEffectEnable = 1;
  g_HSceneSkip = 0;
  Lua("print(_ClientWidth(), _ClientHeight(), _ClientWidthBase(), _ClientHeightBase(),"
      " _VisualWidth(), _VisualHeight(), _IsEffectSkip(), _IsHSceneSkip(),"
      " _IsExist('script\\\\here.scb'), _IsExist('script\\\\gone.scb'), _IsExist(nil))");
  EXPECT_EQ(TakePrinted(), "1280\t720\t1280\t720\t1280\t720\tfalse\tfalse\ttrue\tfalse\tfalse\n");
  // _IsEffectSkip reports the opposite of this flag, while _IsHSceneSkip reports its own flag
  // directly.
  g_AdvEffectEnable = 0;
  g_HSceneSkip = 1;
  Lua("print(_IsEffectSkip(), _IsHSceneSkip())");
  EXPECT_EQ(TakePrinted(), "true\ttrue\n");
  Lua("_setregistry('ScriptValue', 42) print(_getregistry('ScriptValue'), _getregistry('none'))");
  EXPECT_EQ(TakePrinted(), "42\t0\n");
  Lua("_SetMenuPos(0.25, 0.75) _SetMemory('x')");
  EXPECT_FLOAT_EQ(g_MenuPosX, 0.25f);
  EXPECT_FLOAT_EQ(g_MenuPosY, 0.75f);
  Lua("v = _GetVersion() print(v > 0 and v <= 0xFFFF)");
  EXPECT_EQ(TakePrinted(), "true\n");
  // The log has not been emptied since the test began, so this one check covers all the commands
  // called above.
  EXPECT_EQ(TakeLog().find("not connected"), std::string::npos);
}

}  // namespace
