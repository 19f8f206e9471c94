// The system menu: entering and leaving with nesting, darkened frame windows given back
// exactly, listeners, the message box, the main menu, the questions and the return to title
// carried out at the safe point.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ScreenMode.h"
#include "framework/base/FilePath.h"
#include "framework/ui/Balloon.h"
#include "framework/ui/FrameInput.h"
#include "framework/ui/Sprite.h"
#include "menu/SystemMenu.h"
#include "platform/input/InputHeadless.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"
#include "scenario/MessageWindowFixture.h"
#include "scenario/ScenarioFixture.h"

namespace {

// Opens, nests and closes the in-game system menu and its message boxes, and checks that the
// scenario's windows, sprites, balloons, input and scripts come back as they should. A test opens
// a dialog, feeds it a frame message through Send or a key through the polled input, and then
// reads the shared globals: the dialog list, the nesting level, the focused window and the sounds
// played. Answers travel from a box to the dialog waiting for its serial, which Waiter stands in
// for. Actions that cannot run inside a dialog's callback are posted as window messages or kept as
// requests, so those tests take the message from the queue or run the requests themselves. Tables
// of cases reset the menu state between rows because it is global.
class SystemMenuTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    win::headless::Install();
    // Some tests switch this global to and fro, so the value found here is put back in TearDown.
    savedWindowed = g_PresentParams.Windowed;
  }
  void TearDown() override {
    if (g_hWnd) DestroyWindow(g_hWnd);
    g_hWnd = nullptr;
    g_PresentParams.Windowed = savedWindowed;
    ScenarioFixture::TearDown();
  }
  // The main window whose messages the menu drops and posts.
  static void MakeMainWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "system_menu_main";
    // The result is not checked: when an earlier test has registered the class already, this call
    // fails and the window below is created from that identical class.
    RegisterClassA(&wc);
    g_hWnd = CreateWindowExA(0, "system_menu_main", "Main", WS_POPUP, 0, 0, 1280, 720, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(g_hWnd, nullptr);
  }
  BOOL savedWindowed = TRUE;
  // A window of the scenario (not a dialog) with two white rows.
  static CFrameWindow* ScenarioWindow(uint32_t style = 0) {
    CFrameWindow* w = CreateFrameWindow(0, 0, 100, 100, 18, nullptr, 0, style);
    for (const char* text : {"a", "b"}) {
      FrameItem item;
      item.text = const_cast<char*>(text);
      item.color = 0xFFFFFFFFu;
      w->AddItem(&item);
    }
    return w;
  }
  static std::vector<uint32_t> Colours(const CFrameWindow* w) {
    std::vector<uint32_t> c;
    for (const FrameItem* i : w->items) c.push_back(i->color);
    return c;
  }
  // Sends a frame message the way the frame layer does: inside a walk, so that a window
  // destroyed by its own callback is freed only afterwards.
  static int Send(CFrameWindow* w, int message, intptr_t param) {
    FrameWalk walk;
    return w->Notify(message, param);
  }
  // Needs a non-empty list, and gives null when the newest dialog is not a message box.
  static POPMESSAGE* NewestBox() { return dynamic_cast<POPMESSAGE*>(g_SysMenuList.back()); }
  // Looks a row up by its value instead of its position, since registered extra rows go to the
  // front and shift the built-in ones. Gives -1 when no row has the value.
  static int RowOf(CFrameWindow* w, uint32_t userData) {
    for (int i = 0; i < w->ItemCount(); ++i)
      if (w->items[static_cast<size_t>(i)]->userData == userData) return i;
    return -1;
  }
  // Every name is followed by a space, so expected strings end in one. The record is only read
  // here; a test that compares case by case has to call ForgetPlayedSystemSounds in between.
  static std::string Sounds() {
    std::string s;
    for (const std::string& n : PlayedSystemSounds()) s += n + " ";
    return s;
  }
  // The poll belongs to the key change: a press or release is recognised as the difference between
  // two polls, so two changes without a poll between them would be lost.
  static void Hold(int key, bool down) {
    input::headless::SetKey(key, down);
    Poll();
  }
  static int CountProcesses(const char* name) {
    int n = 0;
    for (CProcess* p : g_ProcessStack) n += p->name == name;
    return n;
  }
  // The message box's answer, caught by a dialog that waits for it.
  struct Waiter : SYSTEMMENU {
    Waiter() : SYSTEMMENU(kMenuKindNone) {}
    // Takes only the answer of the box whose serial OpenPopMessage stored in child. Returning
    // false tells the caller that this dialog was not waiting for it.
    bool OnChildResult(uint32_t result, uint32_t serial) override {
      if (serial != child) return false;
      answers.push_back(result);
      return true;
    }
    uint32_t child = 0;
    std::vector<uint32_t> answers;
  };
};

// ---- mode, nesting, frame windows -------------------------------------------------------------

TEST_F(SystemMenuTest, NestedDialogsDarkenOnceAndGiveTheLookBackExactly) {
  CFrameWindow* selectable = ScenarioWindow();
  CFrameWindow* noSelection = ScenarioWindow(kFrameNoSelection);
  // A half-transparent colour with odd components shows the exact arithmetic: FF, 01 and 03 halve
  // to 7F, 00 and 01 while alpha 80 stays, giving 0x807F0001.
  selectable->items[1]->color = 0x80FF0103u;

  ASSERT_TRUE(OpenSystemMenu());
  EXPECT_EQ(g_SysMenuLevel, 1);
  EXPECT_EQ(CountProcesses(kProcessSystemMenu), 1);
  EXPECT_EQ(Colours(selectable), (std::vector<uint32_t>{0xFF7F7F7Fu, 0x807F0001u}))
      << "halved, alpha kept, low bits dropped";
  EXPECT_EQ(Colours(noSelection), (std::vector<uint32_t>{0xFF7F7F7Fu, 0xFF7F7F7Fu}));
  EXPECT_TRUE(selectable->style & kFrameNoSelection);
  EXPECT_TRUE(IsSystemMenuActive());
  // The scenario's windows are in the picture taken as the menu opened, and only there; the
  // menu's back covers that picture.
  EXPECT_TRUE(selectable->style & kFrameHidden);
  EXPECT_TRUE(noSelection->style & kFrameHidden);
  ASSERT_NE(g_MainMenu, nullptr);
  EXPECT_TRUE(g_MainMenu->frame->opaqueBack);
  EXPECT_FALSE(selectable->opaqueBack);

  uint32_t serial = 0;
  // The second dialog raises the level but must not darken the scenario again. Another halving
  // would turn 7F into 3F, and saving the colours anew would record the dark ones as the
  // originals.
  ASSERT_TRUE(OpenPopMessage(&serial, "x", nullptr, MB_OKCANCEL, kMenuKindNone));
  EXPECT_EQ(g_SysMenuLevel, 2);
  EXPECT_EQ(CountProcesses(kProcessSystemMenu), 1) << "no second process";
  EXPECT_EQ(Colours(selectable), (std::vector<uint32_t>{0xFF7F7F7Fu, 0x807F0001u})) << "darkened only once";
  EXPECT_EQ(GetFocusedFrameWindow(), NewestBox()->frame);
  EXPECT_TRUE(g_MainMenu->frame->style & kFrameNoSelection) << "the menu below is inactive";

  // Cancelling the box takes away one level only. The scenario's windows stay dark and hidden
  // until the last level is left.
  Send(NewestBox()->frame, kFrameCancel, 0);
  EXPECT_EQ(g_SysMenuLevel, 1);
  ASSERT_NE(g_MainMenu, nullptr) << "the main menu stays open";
  EXPECT_EQ(GetFocusedFrameWindow(), g_MainMenu->frame) << "and is active again";
  EXPECT_FALSE(g_MainMenu->frame->style & kFrameNoSelection);

  EXPECT_TRUE(CloseSystemMenu(0));
  EXPECT_EQ(g_SysMenuLevel, 0);
  EXPECT_EQ(CountProcesses(kProcessSystemMenu), 0);
  // The look has to come from saved colours, since halving loses the low bits: doubling 0x807F0001
  // would give 0x80FE0002 and not 0x80FF0103.
  EXPECT_EQ(Colours(selectable), (std::vector<uint32_t>{0xFFFFFFFFu, 0x80FF0103u}));
  EXPECT_EQ(Colours(noSelection), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_FALSE(selectable->style & kFrameNoSelection);
  EXPECT_TRUE(noSelection->style & kFrameNoSelection) << "a window without selection keeps it";
  EXPECT_FALSE(selectable->style & kFrameHidden) << "shown again";
  EXPECT_FALSE(noSelection->style & kFrameHidden);
  EXPECT_FALSE(IsSystemMenuActive());
}

TEST_F(SystemMenuTest, SpritesAndBalloonsAreHiddenAndGivenBackAsTheyWere) {
  auto visible = std::make_unique<ISprite>();
  auto hidden = std::make_unique<ISprite>();
  // A plain pointer, because this sprite is deleted halfway through the test while the menu still
  // holds a record of it.
  auto gone = new ISprite();
  visible->flags = 0x1 | 0x8 | 0x100;  // visible, playing, and a bit of its own
  hidden->flags = 0x100;
  gone->flags = 0x1;
  auto shownBalloon = std::make_unique<CBalloon>();
  auto hiddenBalloon = std::make_unique<CBalloon>();
  // Balloons use the opposite sense to sprites: this bit set means hidden. One that had it before
  // the menu opened must keep it afterwards.
  hiddenBalloon->flags = 0x4;

  ASSERT_TRUE(OpenSystemMenu());
  // Only the visible and playing bits are cleared. Bit 0x100 must survive both the opening and the
  // closing.
  EXPECT_EQ(visible->flags, 0x100u);
  EXPECT_EQ(hidden->flags, 0x100u);
  EXPECT_EQ(shownBalloon->flags & 0x4, 0x4u);
  delete gone;  // destroyed while the menu is open: skipped at the end
  auto made = std::make_unique<ISprite>();
  made->flags = 0x1;

  CloseSystemMenu(0);
  EXPECT_EQ(visible->flags, 0x1u | 0x8u | 0x100u) << "visible again and its animation resumes";
  EXPECT_EQ(hidden->flags, 0x100u) << "an invisible sprite stays invisible";
  EXPECT_EQ(shownBalloon->flags & 0x4, 0u);
  EXPECT_EQ(hiddenBalloon->flags & 0x4, 0x4u);
  EXPECT_EQ(made->flags, 0x1u) << "one made while the menu was open is left alone";
}

TEST_F(SystemMenuTest, AnObjectMadeAtAnOldOnesAddressIsNotTakenForIt) {
  // A new object at a freed address is what a changed serial at the same address looks like.
  auto sprite = std::make_unique<ISprite>();
  sprite->flags = 0x1;
  CFrameWindow* window = ScenarioWindow();
  ASSERT_TRUE(OpenSystemMenu());
  // The records made on opening name an object by address and serial together. With the serial
  // changed the address still matches, so only the serial check keeps the old state from being
  // written into the object.
  sprite->serial += 1000;
  window->serial += 1000;
  // Neither the original white nor the darkened grey, so any write made by the restore would show.
  window->items[0]->color = 0xFF102030u;
  CloseSystemMenu(0);
  EXPECT_EQ(sprite->flags, 0u) << "not made visible by the old sprite's record";
  EXPECT_EQ(window->items[0]->color, 0xFF102030u) << "not given the old window's colours";
  // The flag was set when the menu opened and stays, because the whole record is passed over, not
  // just its colours.
  EXPECT_TRUE(window->style & kFrameNoSelection);
}

TEST_F(SystemMenuTest, TheFocusedDialogIsActiveAndDeadEntriesAreDropped) {
  OpenSystemMenu();
  CFrameWindow* a = ScenarioWindow();
  CFrameWindow* b = ScenarioWindow();
  AddMenuFrame(a);
  AddMenuFrame(b);
  // These two calls leave no window focused, which is the case where the choice of the active
  // dialog falls back on the order of adding.
  FocusFrameWindow(nullptr);
  UnfocusFrameWindow(GetFocusedFrameWindow());
  UpdateMenuFrameStates();
  EXPECT_EQ(Colours(b), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}))
      << "no focus: the last added is active";
  EXPECT_EQ(Colours(a), (std::vector<uint32_t>{0xFF7F7F7Fu, 0xFF7F7F7Fu}));
  // The box below the active one is not drawn: its rows would show through the one above.
  EXPECT_TRUE(a->style & kFrameHidden);
  EXPECT_FALSE(b->style & kFrameHidden);

  FocusFrameWindow(a);
  UpdateMenuFrameStates();
  EXPECT_EQ(Colours(a), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu})) << "the focused one is active";
  EXPECT_EQ(Colours(b), (std::vector<uint32_t>{0xFF7F7F7Fu, 0xFF7F7F7Fu}));
  EXPECT_FALSE(a->style & kFrameHidden) << "shown again when it is active";
  EXPECT_TRUE(b->style & kFrameHidden);

  // Compared as a difference because the list may also hold the main menu's own frame. Both
  // windows die before a single update, so one pass has to remove several entries.
  const size_t listed = g_MenuFrames.size();
  DestroyFrameWindow(a);
  DestroyFrameWindow(b);
  UpdateMenuFrameStates();
  EXPECT_EQ(g_MenuFrames.size(), listed - 2) << "every dead entry goes, not only the last";
}

TEST_F(SystemMenuTest, ASurplusLeaveRunsOnEmptyState) {
  // A leave without a matching enter must not take the level below 0, or the next menu to open
  // would not be counted as the first.
  LeaveSystemMenu(nullptr);
  EXPECT_EQ(g_SysMenuLevel, 0);
  EXPECT_EQ(CountProcesses(kProcessSystemMenu), 0);
}

// ---- listeners and extra items -------------------------------------------------------------------

std::vector<std::string> g_heard;
// Writes one line per call: the user value, open or close, the word forced when the second flag is
// set, and the item. "1 close 9" means that user 1 was told of a closing through row 9.
void Heard(bool opening, bool closing, uint32_t user, uint32_t item) {
  g_heard.push_back(std::to_string(user) + (opening ? " open" : " close") + (closing ? " forced" : "") + " " +
                    std::to_string(item));
}
void AddsAnother(bool opening, bool closing, uint32_t user, uint32_t item) {
  Heard(opening, closing, user, item);
  AddSystemMenuListener(&Heard, 99);
}
void RemovesItself(bool opening, bool closing, uint32_t user, uint32_t item) {
  Heard(opening, closing, user, item);
  RemoveSystemMenuListener(&RemovesItself, user);
}
void RemovesUser1(bool opening, bool closing, uint32_t user, uint32_t item) {
  Heard(opening, closing, user, item);
  RemoveSystemMenuListener(&Heard, 1);
}

// A listener added during the opening goes to the end of the list, so the closing, which runs
// backwards, calls 99 first. User 1 then adds another 99 during the closing, which that
// notification does not call either. A listener removed during the opening is missing from both
// the rest of that walk and the closing.
TEST_F(SystemMenuTest, ListenersAreCalledOncePerNotificationWhileTheListChanges) {
  struct Case {
    const char* name;
    std::vector<std::pair<SysMenuListener, uint32_t>> listeners;
    std::vector<std::string> wantOpen, wantClose;
  } cases[] = {
      {"plain, opening front to back and closing back to front",
       {{&Heard, 1}, {&Heard, 2}},
       {"1 open 0", "2 open 0"},
       {"2 close 0", "1 close 0"}},
      {"one added during the call is not called by that notification",
       {{&AddsAnother, 1}, {&Heard, 2}},
       {"1 open 0", "2 open 0"},
       {"99 close 0", "2 close 0", "1 close 0"}},
      {"one that removes itself is called once and then never",
       {{&RemovesItself, 1}, {&Heard, 2}},
       {"1 open 0", "2 open 0"},
       {"2 close 0"}},
      {"one removed by an earlier listener is not called",
       {{&RemovesUser1, 5}, {&Heard, 1}, {&Heard, 2}},
       {"5 open 0", "2 open 0"},
       {"2 close 0", "5 close 0"}},
  };
  for (const Case& c : cases) {
    ResetSystemMenuForTest();
    for (const auto& [f, u] : c.listeners) AddSystemMenuListener(f, u);
    g_heard.clear();
    ASSERT_TRUE(OpenSystemMenu()) << c.name;
    EXPECT_EQ(g_heard, c.wantOpen) << c.name;
    g_heard.clear();
    CloseSystemMenu(0);
    EXPECT_EQ(g_heard, c.wantClose) << c.name;
  }
  // Function and user value together name a registration, so a known function with an unknown user
  // removes nothing and reports false.
  EXPECT_FALSE(RemoveSystemMenuListener(&Heard, 12345));
}

TEST_F(SystemMenuTest, ARegisteredRowClosesTheMenuAndHandsItsIdToTheListeners) {
  const int id = AddSystemMenuItem("extra");
  // Ids count up from 9, clear of the values 1 to 6 that the built-in rows carry. A null text
  // still gets an id and a row.
  EXPECT_EQ(id, 9);
  EXPECT_EQ(AddSystemMenuItem(nullptr), 10);
  AddSystemMenuListener(&Heard, 1);
  ASSERT_TRUE(OpenSystemMenu());
  CFrameWindow* f = g_MainMenu->frame;
  EXPECT_EQ(f->items[0]->userData, 10u) << "the most recent registration first";
  g_heard.clear();
  // Id 10 was registered last and stands in row 0, so id 9 has to be looked up. The listeners
  // receive the row's id, not its position.
  Send(f, kFrameDecide, RowOf(f, 9));
  EXPECT_EQ(g_MainMenu, nullptr);
  EXPECT_EQ(g_heard, (std::vector<std::string>{"1 close 9"}));
  EXPECT_EQ(Sounds(), "se001 ");
  RemoveSystemMenuItem(9);
  // Removal goes by id and leaves the other registration, 10, in place.
  EXPECT_EQ(g_SysMenuItems.size(), 1u);
}

// ---- message box ---------------------------------------------------------------------------------

TEST_F(SystemMenuTest, MessageBoxTypesMakeTheirButtons) {
  struct Case {
    uint32_t type;
    std::vector<uint32_t> results;
  } cases[] = {
      {MB_OK, {}},
      {MB_OKCANCEL, {1, 2}},
      {MB_ABORTRETRYIGNORE, {3, 4, 5}},
      {MB_YESNOCANCEL, {6, 7, 2}},
      {MB_YESNO, {6, 7}},
      {MB_RETRYCANCEL, {4, 2}},
      {6, {2, 10, 11}},
      {7, {1}},
      {15, {1}},
      {0x40 | MB_YESNO, {6, 7}},
  };
  // The low four bits choose the buttons, so the icon bit 0x40 changes nothing. Values without a
  // button set, here 7 and 15, fall back to a single OK. MB_OK itself has no button row at all;
  // the whole box is its button.
  for (const Case& c : cases) {
    std::vector<uint32_t> got;
    for (const PopButton& b : PopMessageButtons(c.type)) got.push_back(b.result);
    EXPECT_EQ(got, c.results) << "type " << c.type;
  }
  EXPECT_STREQ(PopMessageButtons(MB_YESNO)[0].text, g_TextYes);
  EXPECT_STREQ(PopMessageButtons(MB_YESNO)[1].text, g_TextNo);
}

// CR, LF and the pair each end a row, and empty rows are dropped, so "one", a blank line and "two"
// give two rows. A null text gives one row holding a space, while a text of line ends alone gives
// none.
TEST_F(SystemMenuTest, MessageTextIsCutIntoNonEmptyRows) {
  struct Case {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"one\r\n\r\ntwo", {"one", "two"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {nullptr, {" "}},
      {"\r\n", {}},
      // 0x8D 0x0A would be a LF only as a lone byte: here it is the trail of a double-byte letter.
      {"\x8d\x0a"
       "x\ny",
       {"\x8d\x0a"
        "x",
        "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPopMessageRows(c.text), c.rows) << (c.text ? c.text : "null");
}

// The box has one line of text, so row 0 is that text and the first button is row 1. Cancel
// answers with the cancel button where there is one, with No on yes/no and with OK on a plain OK
// box; abort/retry/ignore has no such answer and stays open.
TEST_F(SystemMenuTest, AnswersOfTheMessageBox) {
  struct Case {
    const char* name;
    uint32_t type;
    int message;      // frame message, or 0 for a shortcut key
    int keyOrRow;     // DIK code, or row (-1: a click beside the rows)
    uint32_t answer;  // 0: the box stays open
    const char* sounds;
  } cases[] = {
      {"yes/no: cancel answers no", MB_YESNO, kFrameCancel, 0, IDNO, "se002 "},
      {"abort/retry/ignore ignores cancel", MB_ABORTRETRYIGNORE, kFrameCancel, 0, 0, ""},
      {"ok: a click beside answers ok", MB_OK, kFrameDecide, -1, IDOK, "se001 "},
      {"ok: cancel answers ok", MB_OK, kFrameCancel, 0, IDOK, "se001 "},
      {"ok/cancel: cancel", MB_OKCANCEL, kFrameCancel, 0, IDCANCEL, "se002 "},
      {"a text row is refused", MB_YESNO, kFrameDecide, 0, 0, "se003 "},
      {"the first button", MB_YESNO, kFrameDecide, 1, IDYES, "se001 "},
      {"Y on yes/no", MB_YESNO, 0, 0x15, IDYES, "se001 "},
      {"N on yes/no/cancel", MB_YESNOCANCEL, 0, 0x31, IDNO, "se001 "},
      {"Y on ok/cancel does nothing", MB_OKCANCEL, 0, 0x15, 0, ""},
      {"T on cancel/try/continue", 6, 0, 0x14, 10, "se001 "},
      {"sounds off", 0x10000000u | MB_YESNO, kFrameCancel, 0, IDNO, ""},
  };
  for (const Case& c : cases) {
    ResetSystemMenuForTest();
    ResetBackViewForTest();
    // The sounds are compared for each case, so those of the case before have to be forgotten.
    ForgetPlayedSystemSounds();
    auto* waiter = new Waiter();
    ASSERT_TRUE(OpenPopMessage(&waiter->child, "text", nullptr, c.type, kMenuKindNone)) << c.name;
    POPMESSAGE* box = NewestBox();
    if (c.message) {
      Send(box->frame, c.message, c.keyOrRow);
    } else {
      // A shortcut counts on its press, so the update has to run before another poll makes the key
      // merely held. The key is released afterwards so that the next case starts with a fresh
      // press.
      Push(c.keyOrRow);
      box->Update(0.01);
      input::headless::SetKey(c.keyOrRow, false);
      Poll();
    }
    // With an answer the box is gone and only the waiter is left in the list; without one both
    // remain and nothing was delivered.
    if (c.answer) {
      EXPECT_EQ(waiter->answers, (std::vector<uint32_t>{c.answer})) << c.name;
      EXPECT_EQ(g_SysMenuList.size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(waiter->answers.empty()) << c.name;
      EXPECT_EQ(g_SysMenuList.size(), 2u) << c.name;
    }
    EXPECT_EQ(Sounds(), c.sounds) << c.name;
  }
}

// Two text rows put the first button at row 2. 0x100 moves the selection to the second button, row
// 3. 0x300 asks for a fourth button that yes/no does not have and ends on the last one, row 3.
// 0x200 with three buttons gives row 4.
TEST_F(SystemMenuTest, DefaultButtonBitsPickTheSelection) {
  struct Case {
    uint32_t type;
    int selection;
  } cases[] = {{MB_YESNO, 2}, {MB_YESNO | 0x100, 3}, {MB_YESNO | 0x300, 3}, {MB_YESNOCANCEL | 0x200, 4}};
  for (const Case& c : cases) {
    ResetSystemMenuForTest();
    PopMessage("two\nrows", nullptr, c.type, kMenuKindNone);
    EXPECT_EQ(NewestBox()->frame->selection, c.selection) << c.type;
  }
}

TEST_F(SystemMenuTest, SpaceDecidesOnReleaseOnTheRowItWentDownOn) {
  auto* waiter = new Waiter();
  OpenPopMessage(&waiter->child, "q", nullptr, MB_YESNO, kMenuKindNone);
  POPMESSAGE* box = NewestBox();
  Hold(dik::kSpace, true);
  box->Update(0.01);
  // Row 0 is the question, so the press is remembered on row 1, the Yes button.
  EXPECT_EQ(box->spaceItem, 1);
  box->frame->selection = 2;  // moved while held
  Hold(dik::kSpace, false);
  box->Update(0.01);
  EXPECT_EQ(box->spaceItem, -1);
  EXPECT_TRUE(waiter->answers.empty()) << "a changed selection only forgets the press";
  // The second press goes down on row 2, where the selection was left, so its release answers No.
  Hold(dik::kSpace, true);
  box->Update(0.01);
  Hold(dik::kSpace, false);
  {
    // This release closes the box from inside its own Update. The walk puts off freeing it until
    // the call has returned.
    FrameWalk walk;
    box->Update(0.01);
  }
  EXPECT_EQ(waiter->answers, (std::vector<uint32_t>{IDNO}));
}

TEST_F(SystemMenuTest, HeldDirectionsRepeatAfterTheDelay) {
  PopMessage("q", nullptr, MB_YESNOCANCEL, kMenuKindNone);  // buttons at rows 1..3, wrapping
  POPMESSAGE* box = NewestBox();
  const double delay = 0.5, interval = 0.1;
  g_pDIApp->keyRepeatDelay = delay;
  g_pDIApp->keyRepeatInterval = interval;
  g_AutoMode = 1;
  Hold(dik::kRight, true);
  // Update reports true while a direction key is at work and false once none is held, as the last
  // check shows.
  EXPECT_TRUE(box->Update(0.0));
  EXPECT_EQ(box->frame->selection, 2) << "the first step at once";
  EXPECT_EQ(g_AutoMode, 0) << "a direction stops auto mode";
  box->Update(delay / 2);
  EXPECT_EQ(box->frame->selection, 2);
  // The two halves of 0.25 add up to the delay of 0.5. The zero-length update after them lets the
  // step that has come due be taken without adding time towards the next one.
  box->Update(delay / 2);
  box->Update(0.0);
  EXPECT_EQ(box->frame->selection, 3) << "again after the delay";
  box->Update(interval);
  box->Update(0.0);
  EXPECT_EQ(box->frame->selection, 1) << "then at the interval, wrapping";
  Hold(dik::kRight, false);
  // Right is released and polled before left goes down, so left counts as a new press and does not
  // wait for the repeat delay. From row 1 it wraps backwards to row 3.
  Hold(dik::kLeft, true);
  box->Update(0.0);
  EXPECT_EQ(box->frame->selection, 3) << "a new direction steps at once";
  Hold(dik::kLeft, false);
  EXPECT_FALSE(box->Update(0.0));
}

TEST_F(SystemMenuTest, WithoutInGameDialogsTheWindowsBoxAnswersOnALaterMessagePass) {
  g_SysMenuDisable = 1;
  // Queued beforehand because the Windows box opens and is answered inside the OpenPopMessage
  // call. That call returns false since no in-game box was made.
  win::headless::QueueMessageBoxAnswer(IDYES);
  auto* waiter = new Waiter();
  EXPECT_FALSE(OpenPopMessage(&waiter->child, "q", "cap", MB_YESNO | 0x40, kMenuKindNone));
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].type, static_cast<UINT>(MB_YESNO | 0x40));
  EXPECT_TRUE(waiter->answers.empty()) << "the answer travels on the next message pass";
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP_CLOSE_POPUP, WM_APP_CLOSE_POPUP, PM_REMOVE));
  EXPECT_EQ(static_cast<uint32_t>(msg.lParam), waiter->child) << "the box is named by its serial";
  // Hands the message over as the message loop would. Only now does the waiter get its answer, by
  // which time the opening call has long returned and child holds the serial.
  FindProcess(kProcessSystemMenu)->HandleMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  EXPECT_EQ(waiter->answers, (std::vector<uint32_t>{IDYES}));
  // A stale serial closes nothing.
  FindProcess(kProcessSystemMenu)->HandleMessage(nullptr, WM_APP_CLOSE_POPUP, 0, 12345);
  EXPECT_EQ(g_SysMenuList.size(), 1u);
}

TEST_F(SystemMenuTest, EnteringAndLeavingLockTheInputAndDropPendingKeysAndButtons) {
  ASSERT_NO_FATAL_FAILURE(MakeMainWindow());
  // Keys and mouse buttons go, pointer motion, the wheel and other messages stay.
  const std::vector<UINT> posted = {WM_KEYDOWN,
                                    WM_MOUSEMOVE,
                                    0x102 /* WM_CHAR */,
                                    WM_LBUTTONDOWN,
                                    0x20A /* wheel */,
                                    0x205 /* WM_RBUTTONUP */,
                                    0x209 /* WM_MBUTTONDBLCLK */,
                                    WM_KEYUP,
                                    WM_USER + 5};
  const std::vector<UINT> kept = {WM_MOUSEMOVE, 0x20A, WM_USER + 5};
  for (bool opening : {true, false}) {
    SCOPED_TRACE(opening ? "opening" : "closing");
    for (UINT m : posted) PostMessageA(g_hWnd, m, 0, 0);
    // Cleared in each pass, so the 0.2 checked below comes from this opening or closing and not
    // from the one before.
    g_InputLockTime = 0;
    // The press that opens (or closes) the menu, seen by the frame's poll.
    input::headless::SetKey(dik::kReturn, true);
    // This poll makes the key a fresh press. Unless the menu polled again itself, the same Return
    // would go on to act on whatever has the input next.
    Poll();
    ASSERT_TRUE(g_pDIApp->IsKeyPushed(dik::kReturn));
    if (opening) {
      ASSERT_TRUE(OpenSystemMenu());
    } else {
      ASSERT_TRUE(CloseSystemMenu(0));
    }
    EXPECT_DOUBLE_EQ(g_InputLockTime, 0.2);
    EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kReturn)) << "polled once more: the press is not seen again";
    std::vector<UINT> left;
    MSG m;
    while (PeekMessageA(&m, g_hWnd, 0, 0, PM_REMOVE)) left.push_back(m.message);
    // The comparison covers the order too: the messages that stay must come out in the order in
    // which they were posted.
    EXPECT_EQ(left, kept);
    // Released and polled so that the closing pass can produce a new press of the same key.
    input::headless::SetKey(dik::kReturn, false);
    Poll();
  }
}

TEST_F(SystemMenuTest, TheScreenModeRowIsRelabelledAfterTheSwitch) {
  ASSERT_NO_FATAL_FAILURE(MakeMainWindow());
  g_PresentParams.Windowed = TRUE;
  ASSERT_TRUE(OpenSystemMenu());
  CFrameWindow* f = g_MainMenu->frame;
  const int at = RowOf(f, 3);  // the row of value 3 switches the screen mode
  ASSERT_GE(at, 0);
  // This pointer is kept across both relabellings, so the text has to change in the existing item.
  // Rebuilding the rows would leave it dangling.
  const FrameItem* row = f->items[static_cast<size_t>(at)];
  EXPECT_STREQ(row->text, g_TextMenuFullscreen);
  CProcess* menu = FindProcess(kProcessSystemMenu);
  ASSERT_NE(menu, nullptr);
  // The switch command asks for the relabel once the switch is done.
  MSG m;
  // Empties the queue first, so that the one message found after the command is known to come from
  // it.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(menu->HandleMessage(g_hWnd, WM_COMMAND, 40100, 0), 1);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP_SCREENMODE_CHANGED));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_STREQ(row->text, g_TextMenuFullscreen) << "not before the switch";
  // The row names the mode it would switch to: the window mode text while full screen, the full
  // screen text while windowed. The label is read from this setting only when the message arrives.
  g_PresentParams.Windowed = FALSE;
  EXPECT_EQ(menu->HandleMessage(g_hWnd, WM_APP_SCREENMODE_CHANGED, 0, 0), 1);
  EXPECT_STREQ(row->text, g_TextMenuWindowMode);
  g_PresentParams.Windowed = TRUE;
  EXPECT_EQ(menu->HandleMessage(g_hWnd, WM_APP_SCREENMODE_CHANGED, 0, 0), 1);
  EXPECT_STREQ(row->text, g_TextMenuFullscreen);
}

// ---- main menu ----------------------------------------------------------------------------------------

TEST_F(SystemMenuTest, WhenTheMenuCommandMayAct) {
  struct Case {
    const char* name;
    bool mainMenu, box, disable;
    bool want;
  } cases[] = {
      {"bare scenario", false, false, false, true},
      {"main menu alone", true, false, false, true},
      {"a box over the main menu", true, true, false, false},
      {"a box alone", false, true, false, false},
      {"disabled, nothing open", false, false, true, false},
      {"disabled, main menu open", true, false, true, true},
  };
  for (const Case& c : cases) {
    ResetSystemMenuForTest();
    // Enabled while the dialogs of the case are set up, because in-game dialogs do not open when
    // disabled. The case's own value is set only after that.
    g_SysMenuDisable = 0;
    if (c.mainMenu) {
      ASSERT_TRUE(OpenSystemMenu()) << c.name;
    }
    if (c.box) PopMessage("x", nullptr, MB_OK, kMenuKindNone);
    g_SysMenuDisable = c.disable;
    EXPECT_EQ(CanOpenSystemMenu(), c.want) << c.name;
  }
}

TEST_F(SystemMenuTest, ToggleOpensAndClosesWithItsSounds) {
  EXPECT_TRUE(ToggleSystemMenu());
  EXPECT_NE(g_MainMenu, nullptr);
  PopMessage("x", nullptr, MB_OK, kMenuKindNone);
  EXPECT_FALSE(ToggleSystemMenu()) << "a box over the menu: nothing";
  Send(NewestBox()->frame, kFrameCancel, 0);
  g_SysMenuDisable = 1;
  EXPECT_TRUE(ToggleSystemMenu()) << "an open menu still closes";
  EXPECT_EQ(g_MainMenu, nullptr);
  EXPECT_FALSE(ToggleSystemMenu());
  // Four actions but three sounds missing none: opening, the OK box's cancel, which counts as OK,
  // and closing. The two refused toggles are silent.
  EXPECT_EQ(Sounds(), "se001 se001 se002 ");
}

TEST_F(SystemMenuTest, ThePadButtonTogglesOnItsPressEdgeOnly) {
  ASSERT_TRUE(OpenSystemMenu());
  input::PadDesc d;
  d.name = "Pad";
  d.devType = 0x15 | (2u << 8);
  d.axes = 2;
  d.buttons = 12;
  const int pad = input::headless::AttachPad(d);
  ASSERT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
  CProcess* process = FindProcess(kProcessSystemMenu);
  const int button = GetPadCustom(11);
  ASSERT_EQ(button, 9) << "the default assignment";
  input::headless::SetPadButton(pad, button, true);
  // The first poll sees the press and the second sees the button merely held, so the update that
  // follows has no press to act on.
  Poll();
  Poll();
  EXPECT_EQ(process->Update(0.01), 1) << "held without a press: the dialogs update";
  input::headless::SetPadButton(pad, button, false);
  Poll();
  input::headless::SetPadButton(pad, button, true);
  Poll();
  EXPECT_EQ(process->Update(0.01), 0) << "the press closes the menu and the scenario waits";
  EXPECT_EQ(g_MainMenu, nullptr);
  // Closing the menu removes its process, so it is looked up again by name and the pointer fetched
  // earlier is not used any more.
  EXPECT_EQ(FindProcess(kProcessSystemMenu), nullptr);
}

TEST_F(SystemMenuTest, MainMenuRowsAndRefusedRows) {
  g_SaveEnable = 0;
  ASSERT_TRUE(OpenSystemMenu());
  CFrameWindow* f = g_MainMenu->frame;
  ASSERT_EQ(f->ItemCount(), 6);
  const char* texts[] = {g_TextMenuSave,     g_TextMenuLoad,  g_TextMenuFullscreen,
                         g_TextMenuSettings, g_TextMenuTitle, g_TextMenuQuit};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(f->items[static_cast<size_t>(i)]->text, texts[i]) << i;
    EXPECT_EQ(f->items[static_cast<size_t>(i)]->userData, static_cast<uint32_t>(i + 1));
  }
  // With saving disabled the row is greyed and carries flag 0x1. Deciding on it plays the refusal
  // sound and leaves the menu open, while its position and value stay the same.
  EXPECT_EQ(f->items[0]->color, 0xFF808080u);
  EXPECT_EQ(f->items[0]->flags, kItemCentred | 0x1u);
  EXPECT_EQ(Send(f, kFrameDecide, 0), 0);
  EXPECT_EQ(Sounds(), "se003 ");
  EXPECT_EQ(g_SysMenuList.size(), 1u) << "nothing opened";

  ResetBackViewForTest();
  ForgetPlayedSystemSounds();
  Send(f, kFrameDecide, 3);  // settings
  EXPECT_EQ(g_MainMenu, nullptr) << "closed before the settings dialog opens";
  // The settings dialog is asked for by a posted command, so it cannot open before the menu has
  // finished closing.
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 40077u);
}

TEST_F(SystemMenuTest, TheKeyboardDrivesTheMenuAndItsQuestionThroughTheFrameLayer) {
  // A key pushed and released, one frame of the frame layer each.
  auto press = [](int key) {
    Hold(key, true);
    UpdateFrameWindows(0.01);
    Hold(key, false);
    UpdateFrameWindows(0.01);
  };
  ASSERT_TRUE(ToggleSystemMenu());
  UpdateFrameWindows(0.0);
  ASSERT_EQ(g_MainMenu->frame->selection, 0);
  // Every press must count once only: four from row 0 have to land on row 4, without a repeat
  // while the key is held for its frame.
  for (int i = 0; i < 4; ++i) press(dik::kDown);
  ASSERT_EQ(g_MainMenu->frame->selection, 4) << g_TextMenuTitle;
  press(dik::kReturn);
  ASSERT_EQ(g_SysMenuList.size(), 3u) << "the question over the menu";
  EXPECT_EQ(GetFocusedFrameWindow(), NewestBox()->frame);
  press(dik::kReturn);  // いいえ is preselected
  ASSERT_EQ(g_SysMenuList.size(), 1u);
  EXPECT_EQ(GetFocusedFrameWindow(), g_MainMenu->frame);
  press(dik::kEscape);
  EXPECT_EQ(g_MainMenu, nullptr);
  EXPECT_FALSE(IsSystemMenuActive());
  // In order: opening the menu, choosing the title row, answering No, and closing with Escape.
  EXPECT_EQ(Sounds(), "se001 se001 se002 se002 ");
}

// ---- questions and the return to title ---------------------------------------------------------

TEST_F(SystemMenuTest, NoToTheTitleQuestionReturnsToTheMainMenu) {
  // No can be given by cancelling or by choosing its row, and both ways must take away the
  // question as well as its box, leaving the main menu alone.
  for (int viaCancel = 0; viaCancel < 2; ++viaCancel) {
    ResetSystemMenuForTest();
    ASSERT_TRUE(OpenSystemMenu());
    Send(g_MainMenu->frame, kFrameDecide, 4);
    ASSERT_EQ(g_SysMenuList.size(), 3u) << "menu, question, its box";
    POPMESSAGE* box = NewestBox();
    EXPECT_EQ(box->kind, kMenuKindNotice);
    // Rows are counted from the end because the number of text rows depends on the question. The
    // last row is No and the one before it Yes.
    EXPECT_EQ(box->frame->selection, box->frame->ItemCount() - 1) << "いいえ preselected";
    if (viaCancel) Send(box->frame, kFrameCancel, 0);
    else Send(box->frame, kFrameDecide, box->frame->ItemCount() - 1);
    ASSERT_EQ(g_SysMenuList.size(), 1u);
    EXPECT_EQ(g_SysMenuList.front(), g_MainMenu);
    EXPECT_EQ(GetFocusedFrameWindow(), g_MainMenu->frame);
    EXPECT_FALSE(IsReturnToTitleRequested());
  }
}

TEST_F(SystemMenuTest, ReturnToTitleFromInsideTheQuestionsCallbackIsCarriedOutAtTheSafePoint) {
  WriteScript("_global", "");
  WriteScript("start",
              "function _start_jump_(label) print(\"jump \" .. label) end\n"
              "function _start_loop_(label) end\n");
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  ASSERT_TRUE(OpenSystemMenu());
  ConfirmReturnToTitle();
  EXPECT_TRUE(ConfirmReturnToTitle()) << "asked once only";
  ASSERT_EQ(g_SysMenuList.size(), 3u);
  POPMESSAGE* box = NewestBox();
  TakePrinted();
  Send(box->frame, kFrameDecide, box->frame->ItemCount() - 2);  // はい
  EXPECT_TRUE(IsReturnToTitleRequested());
  EXPECT_EQ(TakePrinted(), "") << "nothing reset inside the callback";
  // The box has closed, but the main menu and the question are still listed. Resetting here would
  // destroy dialogs whose callback is still running.
  EXPECT_EQ(g_SysMenuList.size(), 2u) << "the question waits for the reset";

  // The safe point, called with no dialog callback on the stack. It clears the request, closes all
  // the dialogs and starts the script again at the label "restart".
  RunSystemMenuRequests();
  EXPECT_FALSE(IsReturnToTitleRequested());
  EXPECT_TRUE(g_SysMenuList.empty());
  EXPECT_EQ(g_SysMenuLevel, 0);
  EXPECT_EQ(ProcessNames(), "Script ");
  EXPECT_EQ(TakePrinted(), "jump restart\n");
}

TEST_F(SystemMenuTest, ASecondQuitRequestIsIgnored) {
  ConfirmQuitGame();
  ConfirmQuitGame();
  EXPECT_EQ(g_SysMenuList.size(), 2u) << "one question and its box";
  EXPECT_TRUE(IsQuitConfirmOpen());
  POPMESSAGE* box = NewestBox();
  Send(box->frame, kFrameDecide, box->frame->ItemCount() - 2);
  // Asks for quitting once more after Yes has been given; the two together may leave only one quit
  // message in the queue.
  QuitGameAction();
  MSG msg{};
  int posted = 0;
  while (PeekMessageA(&msg, nullptr, 0x40A, 0x40A, PM_REMOVE)) ++posted;
  EXPECT_EQ(posted, 1);
}

TEST_F(SystemMenuTest, DisabledDialogsAskTheQuitQuestionInAWindowsBox) {
  g_SysMenuDisable = 1;
  win::headless::QueueMessageBoxAnswer(IDYES);
  ConfirmQuitGame();
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  // MB_YESNO with the information icon 0x40 and the second button as default 0x100, so No is
  // preselected here as in the in-game question.
  EXPECT_EQ(win::headless::MessageBoxes()[0].type, 0x144u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextAskQuitGame);
  MSG msg{};
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0x40A, 0x40A, PM_REMOVE)) << "Yes posts the quit message at once";
  EXPECT_TRUE(g_SysMenuList.empty());
}

// The menu's screen-mode row resets the device while the menu and its captured background
// are open; the background holds nothing the reset must wait for.
class SystemMenuDeviceTest : public MessageWindowFixture {};

TEST_F(SystemMenuDeviceTest, TheDeviceResetsWhileTheMenuIsOpen) {
  ASSERT_NO_FATAL_FAILURE(SetUpScreen(gfx::Backend::Recording, 640, 360));
  win::headless::Install();
  ASSERT_TRUE(OpenSystemMenu());
  // Makes sure there is a captured background during the reset; without one the test would pass
  // without checking anything.
  ASSERT_NE(g_SysMenuBG, nullptr);
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  EXPECT_TRUE(CloseSystemMenu(0));
}

}  // namespace
