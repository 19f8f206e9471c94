// The back view without a device: which records fill the rows, how keys, wheel, pad and
// arrows move the view and the selection, when it opens and closes, what a row's voice
// replay plays, and the backlog dump with the view open.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/StartupSettings.h"
#include "platform/audio/AudioTest.h"
#include "scenario/ScenarioEntry.h"
#include "scenario/ScenarioFixture.h"
#include "scenario/StateDump.h"

namespace {

class BackViewTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    ComputeScreenScale(1280, 720);
    g_AdvEffectEnable = 0;  // no fades: the view comes and goes at once
  }
  void TearDown() override {
    g_AdvEffectEnable = 1;
    ScenarioFixture::TearDown();
  }
  // n records "page 0".. "page n-1", each with an empty voice entry (as choices leave them).
  static void AddRecords(int n, const char* voice = "") {
    for (int i = 0; i < n; ++i)
      GetMessageLog().Record(("page " + std::to_string(i)).c_str(), "Aya", false, voice, false, "", false);
  }
  static const BackView& View() { return *GetMessageLog().View(); }
  static std::array<int, 4> Rows() {
    return {View().rows[0], View().rows[1], View().rows[2], View().rows[3]};
  }
  // The scenario waits for the player with its window shown: the view may be opened by input.
  static void WaitingPage() {
    new CScriptProcess();
    g_PageWait = 1;
    g_MsgShown = 1;
  }
  // One frame of the view's input with the mouse at (x, y); by default in the scroll-bar strip,
  // where it points at no row.
  static bool Input(int x = 1270, int y = 0) {
    bool used = false;
    BackViewInput(x, y, 1.0 / 60, &used);
    return used;
  }
  static void WheelNotch(int wheel) {
    input::headless::MoveMouse(0, 0, wheel);
    Poll();
  }
  static void Release(int dik) {
    input::headless::SetKey(dik, false);
    Poll();
  }
};

TEST_F(BackViewTest, RowsShowFourRecordsAndFewerSitAtTheBottom) {
  struct Case {
    int records;
    bool oldest;
    std::array<int, 4> rows;
    int selected;
    int position;
  };
  const Case cases[] = {
      {0, false, {-1, -1, -1, -1}, -1, 0}, {1, false, {-1, -1, -1, 0}, 3, 0},
      {2, false, {-1, -1, 0, 1}, 3, 0},    {2, true, {-1, -1, 0, 1}, 2, 0},
      {4, false, {0, 1, 2, 3}, 3, 0},      {7, false, {3, 4, 5, 6}, 3, 3},
      {7, true, {0, 1, 2, 3}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << (c.oldest ? " oldest" : " newest"));
    ResetMessageLogForTest();
    AddRecords(c.records);
    OpenBackView(c.oldest);
    ASSERT_TRUE(IsBackViewOpen());
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(View().selectedRow, c.selected);
    EXPECT_EQ(View().position, c.position);
    // Rows are a quarter of the visual area each; the scroll-bar strip at the right is no row.
    for (int row = 0; row < 4; ++row) {
      const int y = row * 180 + 90;
      EXPECT_EQ(GetMessageLog().HitBackViewRow(600, y), c.rows[row] >= 0 ? row : -1) << row;
      EXPECT_EQ(GetMessageLog().HitBackViewRow(1280 - 33, y), -1);
    }
    EXPECT_EQ(GetMessageLog().HitBackViewRow(600, 720), -1);
    EXPECT_EQ(GetMessageLog().HitBackViewRow(-1, 90), -1);
    CloseBackView();
    EXPECT_FALSE(IsBackViewOpen());
    EXPECT_EQ(GetMessageLog().HitBackViewRow(600, 630), -1) << "nothing is hit once closed";
  }
}

TEST_F(BackViewTest, AnEmptyLogAndAZeroHeightScreenNeverDivideByZero) {
  OpenBackView(false);
  EXPECT_FALSE(GetMessageLog().MoveUp(0));
  EXPECT_FALSE(GetMessageLog().MoveUp(2));
  EXPECT_FALSE(GetMessageLog().ReplayVoice(3));
  EXPECT_FALSE(GetMessageLog().ScrollBackView(5));
  // A wheel-down on an empty view closes it: there is nothing below.
  WheelNotch(-120);
  EXPECT_TRUE(Input());
  EXPECT_FALSE(IsBackViewOpen());

  g_VisualRect = RECT{0, 0, 1280, 3};  // rows of zero height
  AddRecords(1);
  OpenBackView(false);
  EXPECT_EQ(GetMessageLog().HitBackViewRow(10, 1), -1);
  EXPECT_EQ(GetMessageLog().HitBackViewRow(10, 0), -1);
  ComputeScreenScale(1280, 720);
}

TEST_F(BackViewTest, MovesGoByRowKeyWheelPageAndEnd) {
  AddRecords(10);
  OpenBackView(false);
  ForgetPlayedSystemSounds();
  struct Step {
    const char* what;
    bool down;
    int kind;
    bool result;
    int position, selected;
    bool open;
  };
  const Step steps[] = {
      {"key up moves the selection first", false, 0, true, 6, 2, true},
      {"and again", false, 0, true, 6, 1, true},
      {"to the top row", false, 0, true, 6, 0, true},
      {"then the view scrolls", false, 0, true, 5, 0, true},
      {"the wheel scrolls first", true, 1, true, 6, 0, true},
      {"the wheel at the newest moves the selection", true, 1, true, 6, 1, true},
      {"a page up", false, 2, true, 3, 1, true},
      {"a page up stops at the oldest", false, 2, true, 0, 1, true},
      {"at the oldest a page moves the selection up to three rows", false, 2, true, 0, 0, true},
      {"nothing above the oldest", false, 0, false, 0, 0, true},
      {"the wheel at the oldest does not scroll", false, 1, false, 0, 0, true},
      {"key down moves the selection", true, 0, true, 0, 1, true},
      {"to the newest", true, 3, true, 6, 3, true},
      {"to the oldest", false, 3, true, 0, 0, true},
      {"a page down", true, 2, true, 3, 0, true},
      {"End again", true, 3, true, 6, 3, true},
      {"the wheel past the newest closes the view", true, 1, false, 6, 3, false},
  };
  int moves = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const bool result = s.down ? GetMessageLog().MoveDown(s.kind) : GetMessageLog().MoveUp(s.kind);
    EXPECT_EQ(result, s.result);
    moves += result;
    EXPECT_EQ(View().position, s.position);
    EXPECT_EQ(View().selectedRow, s.selected);
    EXPECT_EQ(IsBackViewOpen(), s.open);
  }
  EXPECT_EQ(PlayedSystemSounds(), std::vector<std::string>(static_cast<size_t>(moves), "se004"));
}

TEST_F(BackViewTest, InputOpensScrollsAndClosesTheView) {
  AddRecords(6);
  WaitingPage();
  struct Case {
    const char* what;
    int key;         // pushed this frame (0: none)
    int wheel;       // notch this frame
    bool openFirst;  // the view is open before the frame
    bool open;       // after it
    int position;    // when open after
    bool used;
    std::vector<std::string> sounds;
  };
  const Case cases[] = {
      {"Up opens at the newest", dik::kUp, 0, false, true, 2, false, {"se001"}},
      {"Home opens at the oldest", dik::kHome, 0, false, true, 0, false, {"se001"}},
      {"the wheel away opens", 0, 120, false, true, 2, false, {"se001"}},
      {"Down does not open", dik::kDown, 0, false, false, 0, false, {}},
      {"the wheel away scrolls", 0, 120, true, true, 1, false, {"se004"}},
      {"Page Up", dik::kPrior, 0, true, true, 0, false, {"se004"}},
      {"Home", dik::kHome, 0, true, true, 0, false, {"se004"}},
      {"Escape closes", dik::kEscape, 0, true, false, 0, true, {"se002"}},
      {"Backspace closes", dik::kBack, 0, true, false, 0, true, {"se002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseBackView();
    if (c.openFirst) OpenBackView(false);
    g_WheelLockTime = 0;
    ForgetPlayedSystemSounds();
    if (c.key) Push(c.key);
    if (c.wheel) WheelNotch(c.wheel);
    EXPECT_EQ(Input(), c.used);
    EXPECT_EQ(IsBackViewOpen(), c.open);
    if (c.open) {
      EXPECT_EQ(View().position, c.position);
    }
    EXPECT_EQ(PlayedSystemSounds(), c.sounds);
    if (!c.open && c.openFirst) {
      EXPECT_EQ(g_WheelLockTime, 0.5) << "the page does not turn at once";
    }
    if (c.key) Release(c.key);
    Input();  // a frame without the key: the next push acts at once
  }

  // No opening while the page does not wait, the window is hidden, the log is locked, the
  // input was used, or a system-menu dialog is up.
  struct Refusal {
    const char* what;
    int* flag;
    int value;
  };
  const Refusal refusals[] = {
      {"no page wait", &g_PageWait, 0}, {"window hidden", &g_MsgShown, 0}, {"log locked", &g_LogLock, 1}};
  CloseBackView();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const int keep = *r.flag;
    *r.flag = r.value;
    Push(dik::kUp);
    Input();
    EXPECT_FALSE(IsBackViewOpen());
    *r.flag = keep;
    Release(dik::kUp);
  }
  Push(dik::kUp);
  bool used = true;
  BackViewInput(0, 0, 1.0 / 60, &used);
  EXPECT_FALSE(IsBackViewOpen()) << "input already used";
}

TEST_F(BackViewTest, AHeldKeyRepeatsAfterTheDelay) {
  AddRecords(12);
  WaitingPage();
  g_pDIApp->keyRepeatDelay = 0.5;
  g_pDIApp->keyRepeatInterval = 0.1;
  OpenBackView(true);
  ASSERT_EQ(View().selectedRow, 0);
  Push(dik::kDown);
  Input();
  EXPECT_EQ(View().selectedRow, 1) << "the push acts at once";
  Poll();
  bool moved = false;
  for (int i = 0; i < 5; ++i) {  // 5/60 s: still within the delay
    Input();
    Poll();
  }
  moved = View().selectedRow != 1;
  EXPECT_FALSE(moved);
  for (int i = 0; i < 30; ++i) {
    Input();
    Poll();
  }
  EXPECT_GT(View().selectedRow, 1) << "held past the delay, it repeats";
  Release(dik::kDown);
}

TEST_F(BackViewTest, ClickingARowSelectsItAndReplaysItsVoices) {
  for (const char* name : {"ma001", "mb001"})
    ASSERT_TRUE(
        vgtest::WriteFile(dir / ("bin/voice/" + std::string(name) + ".wav"),
                          vgtest::MakeWav(1, 22050, 16, vgtest::Samples16(std::vector<int16_t>(64, 77)))));
  MessageLogAddText("Aya", "spoken");
  MessageLogAddVoice("ma001");
  MessageLogAddVoice("");
  MessageLogAddVoice("mb001");
  MessageLogPushRecord();
  AddRecords(1);  // a silent row below it
  WaitingPage();
  OpenBackView(false);
  ASSERT_EQ(Rows(), (std::array<int, 4>{-1, -1, 0, 1}));
  EXPECT_TRUE(GetMessageLog().HasAudibleVoice(2));
  EXPECT_FALSE(GetMessageLog().HasAudibleVoice(3));
  g_InputLockTime = 0;

  // Pointing at row 2 selects it; a click replays its two voices on the sound device.
  ForgetPlayedSystemSounds();
  EXPECT_FALSE(Input(600, 2 * 180 + 50));
  EXPECT_EQ(View().selectedRow, 2);
  input::headless::SetMouseButton(0, true);
  Poll();
  EXPECT_TRUE(Input(600, 2 * 180 + 50));
  std::vector<int> firsts;
  for (const auto& p : audio::test::Plays()) firsts.push_back(p.firstSample);
  EXPECT_EQ(firsts, (std::vector<int>{4, 77, 77})) << "se004, then both voices";
  input::headless::SetMouseButton(0, false);
  Poll();

  // Return replays the selected row too; a silent row plays nothing.
  struct Case {
    int row;
    bool volumeOn;
    size_t plays;
  };
  for (const Case& c : {Case{2, true, 2}, Case{3, true, 0}, Case{2, false, 0}}) {
    SCOPED_TRACE(c.row);
    g_VoiceVolume = c.volumeOn ? 10000 : 0;
    while (View().selectedRow < c.row) GetMessageLog().MoveDown(0);
    while (View().selectedRow > c.row) GetMessageLog().MoveUp(0);
    ASSERT_EQ(View().selectedRow, c.row);
    EXPECT_EQ(GetMessageLog().HasAudibleVoice(c.row), c.plays > 0);
    ForgetPlayedSystemSounds();
    Push(dik::kReturn);
    EXPECT_TRUE(Input(600, 2 * 180 + 50));
    EXPECT_EQ(audio::test::Plays().size(), c.plays);
    Release(dik::kReturn);
  }
  g_VoiceVolume = 10000;
}

TEST_F(BackViewTest, OpeningHidesTheWindowAndFocusedFramesAndClosingBringsThemBack) {
  AddRecords(3);
  g_MsgShown = 1;
  ShowModeIndicator(true);
  g_AutoMode = 1;
  CFrameWindow* w = FocusedWindow("row");
  ASSERT_NE(w, nullptr);
  OpenBackView(false);
  EXPECT_EQ(g_MsgShown, 0);
  EXPECT_EQ(g_ModeIndicatorFlags & kIndicatorVisible, 0u);
  EXPECT_EQ(g_AutoMode, 0) << "auto mode ends";
  EXPECT_NE(w->style & kFrameHidden, 0u);
  EXPECT_EQ(g_FocusedFrameWindow, nullptr);
  EXPECT_DOUBLE_EQ(g_InputLockTime, 0.2);
  // Nothing enters the backlog while it is shown.
  MessageLogAddText("x", "y");
  MessageLogPushRecord();
  EXPECT_EQ(MessageLogRecordCount(), 3);

  g_InputLockTime = 0;
  CloseBackView();
  EXPECT_EQ(g_MsgShown, 1);
  EXPECT_NE(g_ModeIndicatorFlags & kIndicatorVisible, 0u);
  EXPECT_EQ(w->style & kFrameHidden, 0u);
  EXPECT_EQ(g_FocusedFrameWindow, w);
  EXPECT_DOUBLE_EQ(g_InputLockTime, 0.2);

  // A window destroyed while the view is open is simply gone when it closes.
  OpenBackView(false);
  DestroyFrameWindow(w);
  CloseBackView();
  EXPECT_EQ(g_FocusedFrameWindow, nullptr);
}

// What the executable's test hook plays by: the open view is answered as such, and the page
// only once the keys count again after the view closed.
TEST_F(BackViewTest, TheScenarioAwaitsTheViewThenThePageOnceKeysCountAgain) {
  InstallScenario();
  AddRecords(2);
  WaitingPage();
  EXPECT_EQ(g_Scenario.AwaitedInput(), kAwaitPage);
  OpenBackView(false);
  EXPECT_EQ(g_Scenario.AwaitedInput(), kAwaitBackView);
  g_InputLockTime = 0;
  EXPECT_EQ(g_Scenario.AwaitedInput(), kAwaitBackView);
  CloseBackView();
  EXPECT_EQ(g_Scenario.AwaitedInput(), kAwaitNothing) << "keys are ignored for a moment";
  g_InputLockTime = 0;
  EXPECT_EQ(g_Scenario.AwaitedInput(), kAwaitPage);
  g_PageWait = 0;
  EXPECT_EQ(g_Scenario.AwaitedInput(), kAwaitNothing);
}

TEST_F(BackViewTest, TheDumpShowsTheRowsOfAnOpenView) {
  AddRecords(5);
  OpenBackView(false);
  TakeLog();
  DumpMessageLog();
  std::string want;
  for (int row = 0; row < 4; ++row)
    want += "<back " + std::to_string(row) + ">\r\n name  : Aya\r\n voice : \r\n msg   : page " +
            std::to_string(row + 1) + "\r\n";
  const std::string newest = " name  : Aya\r\n voice : \r\n msg   : page 4\r\n";
  EXPECT_EQ(TakeLog(), want + "<new>\r\n" + newest);
  CloseBackView();
  DumpMessageLog();
  EXPECT_EQ(TakeLog(), newest);
}

}  // namespace
