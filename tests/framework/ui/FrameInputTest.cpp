// Frame-window input on the recording device with the input object's snapshots set by hand:
// the latch, key repeat, the pad thresholds, clicks, the wheel, the thumb drag, the delayed
// balloon and the mouse moving the focus.
#include <cstring>
#include <filesystem>

#include "framework/base/Registry.h"
#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameFixture.h"
#include "framework/ui/FrameInput.h"
#include "platform/input/InputHeadless.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"

namespace {

constexpr int kEnter = 0x1C, kEscape = 0x01, kBack = 0x0E, kSpace = 0x39, kDown = 0xD0, kPageDown = 0xD1;

class FrameInputTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    win::headless::Install();
    input::headless::Install();
    ResetInputCustomForTest();
    ResetFrameInputForTest();
    ASSERT_EQ(DI_Create(nullptr), S_OK);
    di = g_pDIApp;
    di->keyRepeatDelay = 0.5;
    di->keyRepeatInterval = 0.25;
    di->wheelGranularity = 120;
    Cursor(0, 0);
  }
  void TearDown() override {
    DIApplication::Release(g_pDIApp);
    g_pDIApp = nullptr;
    ResetFrameInputForTest();
    ResetInputCustomForTest();
    FrameFixture::TearDown();
  }
  // The next poll: what was current becomes the previous snapshot; the wheel is spent.
  void Poll() {
    std::memcpy(di->keyStatePrev, di->keyState, sizeof di->keyState);
    di->mouseStatePrev = di->mouseState;
    di->padStatePrev = di->padState;
    di->mouseState.lZ = 0;
  }
  void Key(int code, bool down) { di->keyState[code] = down ? 0x80 : 0; }
  void Button(int b, bool down) { di->mouseState.rgbButtons[b] = down ? 0x80 : 0; }
  static void Cursor(int x, int y) { win::headless::SetCursorPos(x, y); }
  // A focused window of n rows of 20 pixels at (100, 100), 200 wide and h high.
  CFrameWindow* Focused(int n, int h = 60, uint32_t style = 0, const char* name = "w") {
    CFrameWindow* w = Make(name, 100, 100, 200, h, 20, style);
    for (int i = 0; i < n; ++i) AddRow(w, "row");
    FocusFrameWindow(w);
    return w;
  }
  // One frame with nothing held, which releases the latch of the window creation.
  void Settle() {
    Poll();
    UpdateFrameWindows(0.0);
    log.clear();
  }
  void Frame(double dt) {
    UpdateFrameWindows(dt);
    Poll();
  }

  DIApplication* di = nullptr;
};

// Return, and the player's own decide key (Z unless assigned otherwise): held to advance text
// when a list or a choice opens, neither picks its first row.
TEST_F(FrameInputTest, EnterHeldWhenAWindowOpensIsIgnoredUntilReleasedAndNeverRepeats) {
  const int decideKey = static_cast<int>(GetKeyCustom(4));
  ASSERT_EQ(decideKey, 0x2C) << "Z decides unless the player assigned another key";
  for (const int key : {kEnter, decideKey}) {
    SCOPED_TRACE(key == kEnter ? "Return" : "the custom decide key");
    ResetFrameInputForTest();
    Key(key, true);
    CFrameWindow* w = Focused(3);
    ASSERT_EQ(g_FrameInputLatch, 1);
    log.clear();
    for (int i = 0; i < 3; ++i) Frame(0.5);
    EXPECT_TRUE(Messages(kFrameDecide).empty());
    EXPECT_EQ(Messages(kFrameTick).size(), 3u) << "only the held key is held back: the frame goes on";
    EXPECT_EQ(g_FrameInputLatch, 2);
    Key(key, false);
    Frame(0.1);
    EXPECT_EQ(g_FrameInputLatch, 0);
    Key(key, true);
    for (int i = 0; i < 5; ++i) Frame(0.5);
    EXPECT_EQ(Messages(kFrameDecide), (std::vector<std::string>{"w:1:0"}));
    Key(key, false);
    Poll();
    DestroyFrameWindow(w);
  }
}

TEST_F(FrameInputTest, AWindowMadeWithoutLatchTakesAHeldKeyAtOnce) {
  g_FrameInputLatch = 0;
  Key(kEnter, true);
  Focused(3, 60, kFrameNoLatch);
  log.clear();
  Frame(0.0);
  EXPECT_EQ(Messages(kFrameDecide), (std::vector<std::string>{"w:1:0"}));
}

TEST_F(FrameInputTest, AHeldKeyMovesOnceThenAfterTheDelayThenEveryInterval) {
  CFrameWindow* w = Focused(20, 400);
  Settle();
  Key(kDown, true);
  std::vector<int> selections;
  for (int i = 0; i < 9; ++i) {
    Frame(0.125);
    selections.push_back(w->selection);
  }
  // Delay 0.5 s, interval 0.25 s, frames of 0.125 s.
  EXPECT_EQ(selections, (std::vector<int>{1, 1, 1, 1, 2, 2, 3, 3, 4}));
}

TEST_F(FrameInputTest, HoldingTheDownArrowButtonRepeatsWithItsOwnMessageFirst) {
  CFrameWindow* w = Focused(10);
  w->skin[4] = Texture(16, 16);
  w->Draw();
  ASSERT_NE(w->downButtonRect.right, 0);
  Settle();
  Cursor(w->downButtonRect.left + 1, w->downButtonRect.top + 1);
  Button(0, true);
  for (int i = 0; i < 5; ++i) Frame(0.125);
  EXPECT_EQ(w->selection, 2);
  std::vector<std::string> moves;
  for (const std::string& m : log)
    if (m.rfind("w:9:", 0) == 0 || m.rfind("w:7:", 0) == 0) moves.push_back(m);
  EXPECT_EQ(moves, (std::vector<std::string>{"w:9:0", "w:7:0", "w:9:1", "w:7:1"}));
}

struct PadCase {
  const char* name;
  int x, y;
  int wantMove;
};

TEST_F(FrameInputTest, ThePadNeedsNinetyPercentOfItsRangeAndReadsOneAxis) {
  input::headless::AttachPad([] {
    input::PadDesc p;
    p.joystickId = 0;
    p.guid[0] = 0x11;
    p.name = "pad";
    p.devType = 0x15 | (2u << 8);  // a game pad
    p.axes = 2;
    p.buttons = 12;
    return p;
  }());
  ASSERT_EQ(di->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
  ASSERT_NE(di->pPad, nullptr);
  di->padRangeMax = 1000;
  const PadCase cases[] = {
      {"50 % down: nothing", 0, 500, 0},
      {"95 % down: down", 0, 950, 1},
      {"95 % up: up", 0, -950, -1},
      {"a stronger sideways push drops the vertical one", 960, 950, 0},
      {"sideways inside the dead zone does not", 400, 950, 1},
  };
  for (const PadCase& c : cases) {
    CFrameWindow* w = Focused(5);
    w->selection = 2;
    di->padState.lX = 0;
    di->padState.lY = 0;
    Settle();
    di->padState.lX = c.x;
    di->padState.lY = c.y;
    Frame(0.0);
    EXPECT_EQ(w->selection, 2 + c.wantMove) << c.name;
    DestroyAllFrameWindows();
    ResetFrameInputForTest();
  }
}

TEST_F(FrameInputTest, ClicksDecideCancelOrReportAClickBeside) {
  CFrameWindow* w = Focused(3, 60, kFrameModal);
  w->selection = 1;
  Settle();
  Cursor(5, 5);  // outside the window
  Button(0, true);
  Frame(0.0);
  EXPECT_EQ(Messages(kFrameDecide), (std::vector<std::string>{"w:1:-1"}));
  Button(0, false);
  Frame(0.0);
  log.clear();
  Cursor(150, 125);  // on the selected row
  Button(0, true);
  Frame(0.0);
  EXPECT_EQ(Messages(kFrameDecide), (std::vector<std::string>{"w:1:1"}));
  Button(0, false);
  Frame(0.0);
  log.clear();
  Button(1, true);
  Frame(0.0);
  EXPECT_EQ(Messages(kFrameCancel), (std::vector<std::string>{"w:2:1"}));
}

TEST_F(FrameInputTest, AnOwnerClosingTheWindowOnAClickBesideEndsTheFrame) {
  Focused(3, 60, kFrameModal);
  Settle();
  answer = [](CFrameWindow* w, int message, intptr_t param) {
    if (message == kFrameDecide && param == -1) return DestroyFrameWindow(w) ? 1 : 0;
    return 0;
  };
  Cursor(5, 5);
  Button(0, true);
  Frame(0.0);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_TRUE(Messages(kFrameTick).empty());
}

TEST_F(FrameInputTest, AClickBesideANonModalWindowDoesNothing) {
  Focused(3);
  Settle();
  Cursor(5, 5);
  Button(0, true);
  Frame(0.0);
  EXPECT_TRUE(Messages(kFrameDecide).empty());
}

struct KeyCase {
  const char* name;
  int key;
  int wantMessage, wantSelection;
};

TEST_F(FrameInputTest, KeysBecomeTheirMessages) {
  const KeyCase cases[] = {
      {"Escape cancels", kEscape, kFrameCancel, 0}, {"Backspace cancels", kBack, kFrameCancel, 0},
      {"Space cancels", kSpace, kFrameCancel, 0},   {"page down moves a page", kPageDown, kFramePageDown, 3},
      {"down moves one", kDown, kFrameDown, 1},
  };
  for (const KeyCase& c : cases) {
    CFrameWindow* w = Focused(8);
    Settle();
    Key(c.key, true);
    Frame(0.0);
    Key(c.key, false);
    EXPECT_EQ(Messages(c.wantMessage),
              (std::vector<std::string>{"w:" + std::to_string(c.wantMessage) + ":0"}))
        << c.name;
    EXPECT_EQ(w->selection, c.wantSelection) << c.name;
    DestroyAllFrameWindows();
    ResetFrameInputForTest();
  }
}

TEST_F(FrameInputTest, OneWheelNotchScrollsAndMovesOneRow) {
  CFrameWindow* w = Focused(10);
  Settle();
  di->mouseState.lZ = -120;
  Frame(0.0);
  EXPECT_EQ(Messages(kFrameWheel), (std::vector<std::string>{"w:10:1"}));
  EXPECT_EQ(w->selection, 1);
  EXPECT_EQ(w->scrollOffset, 20);
  // An owner that takes the wheel itself suppresses both.
  answer = [](CFrameWindow*, int message, intptr_t) { return message == kFrameWheel ? 1 : 0; };
  di->mouseState.lZ = -120;
  Frame(0.0);
  EXPECT_EQ(w->selection, 1);
  EXPECT_EQ(w->scrollOffset, 20);
}

TEST_F(FrameInputTest, AWindowOfAutomaticHeightNeverScrolls) {
  CFrameWindow* w = Make("w", 100, 100, 200, kFrameAuto, 20);
  for (int i = 0; i < 5; ++i) AddRow(w, "row");
  FocusFrameWindow(w);
  Settle();
  w->scrollOffset = 40;
  Frame(0.0);
  EXPECT_EQ(w->scrollOffset, 0);
}

TEST_F(FrameInputTest, DraggingTheThumbScrollsInRowStepsAndPullsTheSelection) {
  for (bool pixels : {false, true}) {
    // 10 rows of 20 in 60 pixels: a range of 140; the thumb is 8 high with 4-pixel caps.
    CFrameWindow* w = Focused(10, 60, pixels ? kFramePixelScroll : 0);
    w->skin[4] = Texture(16, 16);
    w->Draw();
    ASSERT_EQ(w->thumbRect.top, 96);
    ASSERT_EQ(w->thumbRect.bottom, 112);
    Settle();
    Cursor(w->thumbRect.left + 2, 101);
    Button(0, true);
    Frame(0.0);
    EXPECT_EQ(g_FrameDragPart, 3);
    // Half of the free track (60 - 16 = 44): offset 70, snapped to 80 without pixel scrolling.
    Cursor(w->thumbRect.left + 2, 100 + 5 + 22);
    Frame(0.0);
    EXPECT_EQ(w->scrollOffset, pixels ? 70 : 80) << pixels;
    EXPECT_EQ(w->selection, 4) << pixels;
    Button(0, false);
    Frame(0.0);
    EXPECT_EQ(g_FrameDragPart, 0);
    DestroyAllFrameWindows();
    ResetFrameInputForTest();
  }
}

HWND g_fullWindow = nullptr;
HWND FullWindow() { return g_fullWindow; }

// A pop-up game window at the screen's corner (its client area reads as the screen), made the
// frame windows' main window.
void MakeGameWindow(FrameHost* host, int width, int height) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "game_window";
  RegisterClassA(&wc);
  g_fullWindow = CreateWindowExA(0, "game_window", "Game", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(g_fullWindow, nullptr);
  host->window = &FullWindow;
  SetFrameHost(*host);
}

// The game window made the cursor's window too, and everything put back however a test ends:
// later tests must not glide or warp into this window.
struct CursorInGameWindow {
  CursorInGameWindow() { SetCursorHost(CursorHost{nullptr, nullptr, nullptr, &FullWindow, nullptr}); }
  ~CursorInGameWindow() {
    SetCursorAutoMoveTarget(-1, -1);
    SetCursorHost(CursorHost{});
    DestroyAllFrameWindows();
    ResetFrameInputForTest();
    DestroyWindow(g_fullWindow);
    g_fullWindow = nullptr;
    win::ResetForTest();
  }
};

TEST_F(FrameInputTest, InFullScreenTheMouseIsReadInThePicturesPixels) {
  // Full screen: a 1920 x 1080 window showing the 1280 x 720 picture at 1.5 times its size.
  ASSERT_NO_FATAL_FAILURE(MakeGameWindow(&host, 1920, 1080));
  SetWindowPictureSize(g_fullWindow, 1280, 720);
  g_pD3DApp->presentParams.Windowed = FALSE;
  // The pointer put where the picture shows a point.
  auto at = [](int x, int y) {
    POINT c = PictureToClient(g_fullWindow, POINT{x, y});
    ClientToScreen(g_fullWindow, &c);
    Cursor(c.x, c.y);
  };

  // The middle of a row of the window at (100, 100): 10 rows of 20, 220 high.
  for (int row : {0, 3, 7}) {
    SCOPED_TRACE(row);
    CFrameWindow* w = Focused(10, 220, kFrameMoveCursor);
    ASSERT_EQ(w->clientRect.top, 100);
    at(150, 100 + 20 * row + 10);
    FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
    EXPECT_EQ(w->selection, row);
    // The glide to the selected row keeps to the pointer's column of the picture.
    SetCursorAutoMoveTarget(-1, -1);
    w->Draw();
    EXPECT_EQ(g_CursorTargetX, 150);
    EXPECT_EQ(g_CursorTargetY, 100 + 20 * (row + 1) - 8);
    DestroyAllFrameWindows();
  }

  // The thumb dragged half way down its track, as in the window.
  CFrameWindow* w = Focused(10, 60);
  w->skin[4] = Texture(16, 16);
  w->Draw();
  ASSERT_EQ(w->thumbRect.top, 96);
  Settle();
  at(w->thumbRect.left + 2, 101);
  Button(0, true);
  Frame(0.0);
  EXPECT_EQ(g_FrameDragPart, 3);
  at(w->thumbRect.left + 2, 100 + 5 + 22);
  Frame(0.0);
  EXPECT_EQ(w->scrollOffset, 80);
  EXPECT_EQ(w->selection, 4);
  Button(0, false);
  Frame(0.0);
  SetCursorAutoMoveTarget(-1, -1);
  g_pD3DApp->presentParams.Windowed = TRUE;
  DestroyWindow(g_fullWindow);
  g_fullWindow = nullptr;
  win::ResetForTest();
}

TEST_F(FrameInputTest, TheGlideToTheChosenRowCrossesOtherRowsWithoutChoosingThem) {
  // The window's own size, then full screen on a laptop's screen (the picture shown a little
  // larger) and on one smaller than the picture, where a pixel put reads back a pixel off.
  struct Screen {
    int w, h;
  };
  for (const Screen sc : {Screen{1280, 720}, Screen{1366, 768}, Screen{1024, 768}}) {
    SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h));
    ASSERT_NO_FATAL_FAILURE(MakeGameWindow(&host, sc.w, sc.h));
    SetWindowPictureSize(g_fullWindow, 1280, 720);
    CursorInGameWindow cursorWindow;
    g_CursorPosX = g_CursorPosY = -1.0;
    auto pointer = [] {
      POINT p{0, 0};
      GetClientCursorPos(g_fullWindow, &p);
      return p;
    };

    // Rows of 20 from y 100; the pointer rests above the window when Down picks row 1.
    CFrameWindow* w = Focused(3, 60, kFrameMoveCursor);
    ASSERT_TRUE(SetClientCursorPos(g_fullWindow, POINT{150, 40}));
    UpdateCursorAutoMove(0.0);
    Settle();
    Key(kDown, true);
    Frame(0.0);
    Key(kDown, false);
    ASSERT_EQ(w->selection, 1);
    // Each glide step reports its motion, as the window does; the pointer passes row 0.
    bool crossedRowZero = false;
    POINT target{-1, -1};
    for (int i = 0; i < 60; ++i) {
      w->Draw();  // the selected row sets the glide's target
      if (i == 0) target = POINT{g_CursorTargetX, g_CursorTargetY};
      UpdateCursorAutoMove(0.0);
      const POINT p = pointer();
      crossedRowZero |= p.y >= 100 && p.y < 120;
      FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
      ASSERT_EQ(w->selection, 1) << "step " << i << " at y " << p.y;
    }
    EXPECT_TRUE(crossedRowZero);
    const POINT arrived = pointer();
    // Where the picture is shown larger every pixel is reached; smaller, the nearest one.
    EXPECT_EQ(target.y, 132);
    EXPECT_NEAR(arrived.y, target.y, sc.w < 1280 ? 1 : 0) << "the pointer arrived on the chosen row";
    EXPECT_NEAR(arrived.x, target.x, sc.w < 1280 ? 1 : 0);

    // The player's own move still chooses the row under the pointer.
    ASSERT_TRUE(SetClientCursorPos(g_fullWindow, POINT{150, 110}));
    FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
    EXPECT_EQ(w->selection, 0);
  }
}

TEST_F(FrameInputTest, MotionReadLateDoesNotTurnTheGamesOwnMoveIntoAChoice) {
  ASSERT_NO_FATAL_FAILURE(MakeGameWindow(&host, 1280, 720));
  CursorInGameWindow cursorWindow;
  // Rows of 20 from y 100 (row 0 at 100, row 2 at 140); row 1 is chosen. A step either puts
  // the pointer (the game) or reports a motion with the pointer where the window then reads it.
  struct Step {
    bool put;
    POINT at;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int wantSelection;
  };
  const Case cases[] = {
      {"a glide step's motion read after the next step was put",
       {{true, {150, 104}}, {true, {150, 112}}, {false, {150, 104}}, {false, {150, 112}}},
       1},
      {"a motion from before the warp elsewhere, then the warp's own",
       {{true, {150, 110}}, {false, {150, 40}}, {false, {150, 110}}},
       1},
      {"the player's move after the warp's motion chooses",
       {{true, {150, 110}}, {false, {150, 110}}, {false, {150, 145}}},
       2},
      {"the player back on the put point chooses it",
       {{true, {150, 110}}, {false, {150, 110}}, {false, {150, 145}}, {false, {150, 110}}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFrameWindow* w = Focused(3, 60);
    w->selection = 1;
    for (const Step& st : c.steps) {
      if (st.put) {
        SetCursorClientPos(st.at.x, st.at.y);
      } else {
        Cursor(st.at.x, st.at.y);
        FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
      }
    }
    EXPECT_EQ(w->selection, c.wantSelection);
    DestroyAllFrameWindows();
    ResetFrameInputForTest();
  }
}

TEST_F(FrameInputTest, AThumbWithoutRoomToMoveDoesNotDivide) {
  CFrameWindow* w = Focused(10, 60);
  Settle();
  w->thumbRect = w->outerRect;  // as tall as the window: no track at all
  w->scrollOffset = 40;
  Cursor(w->thumbRect.left + 1, w->thumbRect.top + 1);
  Button(0, true);
  Frame(0.0);
  EXPECT_EQ(g_FrameDragPart, 3);
  EXPECT_EQ(w->scrollOffset, 40);
}

TEST_F(FrameInputTest, TheBalloonOpensAfterTheDelayAndClosesWhenTheSelectionMoves) {
  std::filesystem::create_directories(dir / "bin/bmp");
  WritePng("bin/bmp/baloon.png", 32, 32, [](UINT, UINT) { return 0xFFFFFFFFu; });
  CFrameWindow* w = Make("w", 100, 300, 200, 60, 20);
  AddRow(w, "row", 0, "a tip");
  AddRow(w, "row", 0, "another");
  FocusFrameWindow(w);
  ASSERT_EQ(g_BalloonDelay, 500);
  Frame(0.25);
  EXPECT_EQ(g_ItemBalloon, nullptr);
  Frame(0.25);
  ASSERT_NE(g_ItemBalloon, nullptr);
  EXPECT_STREQ(g_ItemBalloon->text, "a tip");
  EXPECT_EQ(g_ItemBalloon->anchor.x, 200);
  EXPECT_EQ(g_ItemBalloon->anchor.y, 300);
  w->MoveSelection(1);
  EXPECT_EQ(g_ItemBalloon, nullptr);
  EXPECT_EQ(g_BalloonDelay, 500);
  // Switched off, an open balloon closes at the next frame.
  g_BalloonDelay = 0;
  Frame(0.0);
  ASSERT_NE(g_ItemBalloon, nullptr);
  // The second row's bubble stands on the window too, not over the first row.
  EXPECT_STREQ(g_ItemBalloon->text, "another");
  EXPECT_EQ(g_ItemBalloon->anchor.y, w->outerRect.top);
  EXPECT_LT(g_ItemBalloon->bounds.bottom, w->clientRect.top + 20) << "the first row shows";
  balloonEnable = 0;
  Frame(0.0);
  EXPECT_EQ(g_ItemBalloon, nullptr);
}

TEST_F(FrameInputTest, TheTickComesLastAndMayDestroyTheWindow) {
  Focused(3);
  answer = [](CFrameWindow* w, int message, intptr_t) {
    if (message == kFrameTick) {
      EXPECT_GT(w->tickTime, 0.0);
      return DestroyFrameWindow(w) ? 1 : 0;
    }
    return 0;
  };
  Poll();
  UpdateFrameWindows(0.5);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_EQ(Messages(kFrameTick), (std::vector<std::string>{"w:14:0"}));
}

TEST_F(FrameInputTest, MovingTheMouseIntoAnotherWindowMovesTheFocusAndTheSelection) {
  CFrameWindow* a = Focused(3, 60, 0, "a");
  CFrameWindow* b = Make("b", 100, 300, 200, 60, 20);
  for (int i = 0; i < 3; ++i) AddRow(b, "row");
  log.clear();
  Cursor(150, 345);  // row 2 of b
  FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"b:3:" + std::to_string(150 | (345 << 16)), "a:11:-1", "a:11:-1",
                                           "b:11:2", "b:11:2"}));
  EXPECT_EQ(g_FocusedFrameWindow, b);
  // Inside the focused window a row change is told once.
  log.clear();
  Cursor(150, 325);
  FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
  EXPECT_EQ(Messages(kFrameSelect), (std::vector<std::string>{"b:11:1"}));
  // A modal focused window keeps the mouse.
  b->style |= kFrameModal;
  log.clear();
  Cursor(150, 125);
  FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a:3:" + std::to_string(150 | (125 << 16))}));
  EXPECT_EQ(g_FocusedFrameWindow, b);
  (void)a;
}

TEST_F(FrameInputTest, DestroyingTheMainWindowDestroysEveryFrameWindowAndTheDefaultSkin) {
  g_DefaultFrameSkin[0] = Texture(8, 8);
  Focused(3);
  Make("v", 0, 0, 10, 10, 10);
  FrameWindowMsgHook(nullptr, 0x0002, 0, 0);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_EQ(g_DefaultFrameSkin[0], nullptr);
  EXPECT_EQ(Messages(kFrameDestroy).size(), 2u);
}

TEST_F(FrameInputTest, NextAndPreviousWindowsWrapAroundTheList) {
  EXPECT_EQ(NextFrameWindow(nullptr), nullptr);
  CFrameWindow* a = Make("a", 0, 0, 10, 10, 10);
  CFrameWindow* b = Make("b", 0, 0, 10, 10, 10, kFrameHidden);
  EXPECT_EQ(NextFrameWindow(a), b);
  EXPECT_EQ(NextFrameWindow(b), a);
  EXPECT_EQ(PrevFrameWindow(a), b);
  EXPECT_EQ(PrevFrameWindow(nullptr), b);
  EXPECT_EQ(NextFrameWindow(nullptr), a);
  EXPECT_EQ(CountFrameWindowsWithoutStyle(kFrameHidden), 1);
  EXPECT_FALSE(FocusFrameWindow(nullptr));
  EXPECT_TRUE(UnfocusFrameWindow(a));
}

// One window of 8 rows of 20 in 100 pixels (a page of 5 rows) at (100, 100), row 0 not
// selectable, the selection at `from`. The player's keys: slot 0 (up) is Q, 1 (down) W,
// 4 (decide) Z and 5 (cancel) X; the pad's slots 4 and 5 are its buttons 0 and 1 by default.
constexpr int kQ = 0x10, kW = 0x11, kZ = 0x2C, kX = 0x2D, kUp = 0xC8, kPageUp = 0xC9;

struct InputCase {
  const char* name;
  std::vector<int> keys;        // held
  std::vector<int> padButtons;  // pressed on this frame
  int arrow;                    // 1: click the up arrow, 2: the down arrow
  POINT hover;                  // {0, 0}: no mouse move
  int wheel;                    // lZ, with a wheel of no granularity (a mouse without one)
  uint32_t style;
  int from;
  int answered;  // the message the owner answers nonzero; -1 none
  std::vector<std::string> want;
  int wantSelection;
};

TEST_F(FrameInputTest, KeysPadArrowsAndTheMouseMeetTheOwnersAnswers) {
  uint8_t table[48] = {};
  const uint32_t keys[12] = {kQ, kW, 203, 205, kZ, kX, 46, 47, 57, 0, 0, 0};
  for (int i = 0; i < 12; ++i)
    for (int b = 0; b < 4; ++b) table[4 * i + b] = static_cast<uint8_t>(keys[i] >> (8 * b));
  ASSERT_TRUE(SetRegistry(g_RegSectionCustom, "KeyCustom", 3 /* REG_BINARY */, table, sizeof table));
  input::PadDesc pad;
  pad.joystickId = 0;
  pad.guid[0] = 0x11;
  pad.name = "pad";
  pad.devType = 0x15 | (2u << 8);
  pad.axes = 2;
  pad.buttons = 12;
  input::headless::AttachPad(pad);
  ASSERT_EQ(di->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
  ASSERT_NE(di->pPad, nullptr);
  di->padRangeMax = 1000;
  // clang-format off
  const InputCase cases[] = {
      {"the player's decide key", {kZ}, {}, 0, {}, 0, 0, 2, -1, {"w:1:2"}, 2},
      {"the player's cancel key overrides the decide key", {kZ, kX}, {}, 0, {}, 0, 0, 2, -1, {"w:2:2"}, 2},
      {"the player's decide key overrides a key of the table", {kEscape, kZ}, {}, 0, {}, 0, 0, 2, -1, {"w:1:2"}, 2},
      {"the player's up key overrides decide and cancel", {kZ, kX, kQ}, {}, 0, {}, 0, 0, 2, -1,
       {"w:6:2", "w:11:1"}, 1},
      {"the player's down key overrides the up key", {kQ, kW}, {}, 0, {}, 0, 0, 2, -1, {"w:7:2", "w:11:3"}, 3},
      {"pad button of slot 4 decides", {}, {0}, 0, {}, 0, 0, 2, -1, {"w:1:2"}, 2},
      {"pad button of slot 5 cancels, over slot 4", {}, {0, 1}, 0, {}, 0, 0, 2, -1, {"w:2:2"}, 2},
      {"pad button of slot 5 overrides a held key", {kZ}, {1}, 0, {}, 0, 0, 2, -1, {"w:2:2"}, 2},
      {"page up moves a page", {kPageUp}, {}, 0, {}, 0, 0, 7, -1, {"w:4:7", "w:11:2"}, 2},
      {"page up answered: no move", {kPageUp}, {}, 0, {}, 0, 0, 7, kFramePageUp, {"w:4:7"}, 7},
      {"page down answered: no move", {kPageDown}, {}, 0, {}, 0, 0, 2, kFramePageDown, {"w:5:2"}, 2},
      {"up answered: no move", {kUp}, {}, 0, {}, 0, 0, 2, kFrameUp, {"w:6:2"}, 2},
      {"down answered: no move", {kDown}, {}, 0, {}, 0, 0, 2, kFrameDown, {"w:7:2"}, 2},
      {"the up arrow sends 8 before 6", {}, {}, 1, {}, 0, 0, 7, -1, {"w:8:7", "w:6:7", "w:11:6"}, 6},
      {"the up arrow answered: neither 6 nor a move", {}, {}, 1, {}, 0, 0, 7, kFrameUpArrow, {"w:8:7"}, 7},
      {"the down arrow answered: neither 7 nor a move", {}, {}, 2, {}, 0, 0, 2, kFrameDownArrow, {"w:9:2"}, 2},
      {"a mouse without a wheel scrolls nothing", {}, {}, 0, {}, -120, 0, 2, -1, {}, 2},
      {"hovering a row selects it", {}, {}, 0, {150, 165}, 0, 0, 2, -1, {"w:11:3"}, 3},
      {"hovering an unselectable row changes nothing", {}, {}, 0, {150, 105}, 0, 0, 2, -1, {}, 2},
      {"hovering a window of style 0x2 selects nothing", {}, {}, 0, {150, 165}, 0, kFrameNoSelection, 2, -1, {}, 2},
  };
  // clang-format on
  for (const InputCase& c : cases) {
    CFrameWindow* w = Make("w", 100, 100, 200, 100, 20, c.style);
    AddRow(w, "row", kItemUnselectable);
    for (int i = 1; i < 8; ++i) AddRow(w, "row");
    FocusFrameWindow(w);
    w->selection = c.from;
    w->scrollOffset = std::max(0, (c.from + 1) * 20 - 100);
    w->skin[4] = Texture(16, 16);
    w->Draw();
    Settle();
    answer = [&c](CFrameWindow*, int message, intptr_t) { return message == c.answered ? 1 : 0; };
    for (int k : c.keys) Key(k, true);
    for (int b : c.padButtons) di->padState.rgbButtons[b] = 0x80;
    if (c.arrow) {
      const RECT& r = c.arrow == 1 ? w->upButtonRect : w->downButtonRect;
      ASSERT_NE(r.right, 0) << c.name;
      Cursor(r.left + 1, r.top + 1);
      Button(0, true);
    }
    if (c.wheel) {
      di->wheelGranularity = 0;
      di->mouseState.lZ = c.wheel;
    }
    if (c.hover.x) {
      Cursor(c.hover.x, c.hover.y);
      FrameWindowMsgHook(nullptr, 0x0200, 0, 0);
    } else {
      Frame(0.0);
    }
    std::vector<std::string> got;
    for (const std::string& m : log) {
      const int message = std::stoi(m.substr(m.find(':') + 1));
      if (message == kFrameDecide || message == kFrameCancel ||
          (message >= kFramePageUp && message <= kFrameWheel) || message == kFrameSelect)
        got.push_back(m);
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(w->selection, c.wantSelection) << c.name;
    answer = nullptr;
    for (int k : c.keys) Key(k, false);
    for (int b : c.padButtons) di->padState.rgbButtons[b] = 0;
    Button(0, false);
    di->wheelGranularity = 120;
    di->mouseState.lZ = 0;
    Poll();
    DestroyAllFrameWindows();
    ResetFrameInputForTest();
    log.clear();
  }
}

}  // namespace
