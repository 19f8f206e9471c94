/*
 * Runs script choice menus from their rows to a decision or a cancel and checks every trace left
 * behind: the script variables, the backlog, the sounds and the choice history. Rows come in
 * through _select or _param, the test then calls Notify on the window in place of real input, and
 * the results are read from globals. The last test skips windows and checks the placement
 * arithmetic directly. Since state is global, a window that was refused a decision has to be
 * destroyed before the next one is looked up.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/StartupSettings.h"
#include "framework/ui/FrameHost.h"
#include "platform/text/Cp932.h"
#include "scenario/ScenarioFixture.h"

namespace {

// Backlog text is held in CP932 while this source is UTF-8, so expected Japanese strings are
// converted before they are compared.
std::string Cp(const char* utf8) { return text::Utf8ToCp932(utf8); }

class ChoicesTest : public ScenarioFixture {
 protected:
  // The base fixture comes up first. Font size and visual rect are pinned because window placement
  // depends on them, and the old values are put back in TearDown. The script "start" has to be
  // running because picks are filed under its name.
  void SetUp() override {
    ScenarioFixture::SetUp();
    savedFont = g_FontSize;
    savedVisual = g_VisualRect;
    g_FontSize = 20;
    g_VisualRect = RECT{0, 0, 1280, 720};
    WriteScript("_global", "function reload() end\n");
    WriteScript("start", "function _start_jump_(l) end\nfunction _start_loop_(l) end\n");
    ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 0), 1);
  }
  void TearDown() override {
    g_FontSize = savedFont;
    g_VisualRect = savedVisual;
    ScenarioFixture::TearDown();
  }
  // Pads the list with empty texts to the 16 pointers that _select is told to read; the padding
  // adds no rows, so two texts give two rows. More than 16 texts would be cut off.
  static void Select(int code, bool cancel, int initial, std::vector<const char*> texts) {
    texts.resize(16, "");
    _select(code, cancel, initial, texts.data(), 16);
  }
  // Returns null for several windows as well as for none, so a non-null result also proves that no
  // second window was left open.
  static CFrameWindow* OnlyWindow() {
    return g_FrameWindowList.size() == 1 ? g_FrameWindowList.front() : nullptr;
  }
  static std::string Row(CFrameWindow* w, int i) { return w->items[i]->text; }
  // The backlog as "name|line" per record.
  static std::vector<std::string> Backlog() {
    std::vector<std::string> out;
    // at(0) throws on a record without lines, which fails the test instead of reading past the
    // end.
    for (const LogRecord& r : GetMessageLog().Records()) out.push_back(r.name + "|" + r.lines.at(0));
    return out;
  }
  int savedFont = 0;
  RECT savedVisual{};
};

TEST_F(ChoicesTest, APickSetsResultAndCodeAndIsRecordedEverywhere) {
  // Any value but -1 would do here; it lets the later check show that the pick itself reset the
  // page line.
  g_PageLine = 2;
  Select(5, false, 0, {"yes", "no"});
  CFrameWindow* w = OnlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(g_SelectWindow, nullptr) << "the next _param starts a new window";
  EXPECT_EQ(g_FocusedFrameWindow, w);
  ASSERT_EQ(w->ItemCount(), 2);
  EXPECT_EQ(Row(w, 0), " yes ");
  EXPECT_EQ(Row(w, 1), " no ");
  EXPECT_EQ(w->items[1]->userData, 1u);
  EXPECT_EQ(g_MsgShown, 1);

  w->MoveSelection(1);
  EXPECT_EQ(w->Notify(kFrameDecide, 1), 1);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_EQ(GetVar("Result"), 1);
  EXPECT_EQ(GetVar("Code"), 1);
  EXPECT_EQ(Backlog(), std::vector<std::string>{Cp("選択") + "| no "});
  EXPECT_EQ(PlayedSystemSounds(), std::vector<std::string>{"se001"});
  EXPECT_EQ(g_PageLine, -1) << "the next text starts a new page";
  ASSERT_EQ(g_ChoiceHistory.size(), 1u);
  EXPECT_EQ(g_ChoiceHistory[0].script, "start");
  // Lists are indexed by choice code, so a pick under code 5 needs six of them, 0 to 5.
  ASSERT_EQ(g_ChoiceHistory[0].lists.size(), 6u);
  EXPECT_EQ(g_ChoiceHistory[0].lists[5], std::vector<int32_t>{1});
  EXPECT_TRUE(g_ChoicePositions.empty());

  // The same pick again does not grow the history.
  Select(5, false, 0, {"yes", "no"});
  OnlyWindow()->MoveSelection(1);
  OnlyWindow()->Notify(kFrameDecide, 1);
  EXPECT_EQ(g_ChoiceHistory[0].lists[5], std::vector<int32_t>{1});
}

TEST_F(ChoicesTest, ParamRowsTakeMarksValuesAndTips) {
  _param("*Heading", 0, "");
  _param("+!centred", 100, "tip");
  _param("plain", 200, "");
  CFrameWindow* w = OnlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(g_SelectWindow, w);
  ASSERT_EQ(w->ItemCount(), 3);
  EXPECT_EQ(Row(w, 0), " Heading ");
  EXPECT_EQ(w->items[0]->flags, kItemUnselectable);
  EXPECT_EQ(w->items[0]->color, kChoiceHeadingColor);
  EXPECT_EQ(w->items[1]->flags, kItemCentred);
  EXPECT_STREQ(w->items[1]->tip, "tip");
  EXPECT_EQ(w->items[2]->tip, nullptr);
  EXPECT_EQ(w->selection, 1) << "'!' preselects";
  // "_select" with no texts finishes the same window.
  Select(3, false, 0, {});
  EXPECT_EQ(OnlyWindow(), w);
  // One step down lands on row 2, which shows that the initial row 0 passed to Select did not undo
  // the preselected row 1.
  w->MoveSelection(1);
  ASSERT_EQ(w->selection, 2);
  w->Notify(kFrameDecide, 2);
  // Result is the row index, while Code is the value given to _param for that row. With plain
  // _select texts the two are equal.
  EXPECT_EQ(GetVar("Result"), 2);
  EXPECT_EQ(GetVar("Code"), 200);

  // An empty text (or marks alone) throws the rows away.
  for (const char* empty : {"", "!*+"}) {
    _param("row", 1, "");
    ASSERT_NE(g_SelectWindow, nullptr);
    _param(empty, 0, "");
    EXPECT_EQ(g_SelectWindow, nullptr) << empty;
    EXPECT_TRUE(g_FrameWindowList.empty()) << empty;
  }
}

TEST_F(ChoicesTest, CancelOnlyWhereAllowed) {
  Select(1, false, 0, {"a", "b"});
  CFrameWindow* w = OnlyWindow();
  EXPECT_EQ(w->Notify(kFrameCancel, 0), 0);
  EXPECT_EQ(OnlyWindow(), w) << "refused: the window stays";
  EXPECT_EQ(w->Notify(kFrameDecide, -1), 0) << "a click beside the rows decides nothing";
  // The refused window is still listed, and with a second one beside it OnlyWindow would return
  // null.
  DestroyAllFrameWindows();

  Select(1, true, 1, {"a", "b"});
  w = OnlyWindow();
  EXPECT_EQ(w->selection, 1) << "the initial row";
  Push(0x01);  // Escape went down this frame
  ASSERT_TRUE(g_pDIApp->IsKeyPushed(0x01));
  EXPECT_EQ(w->Notify(kFrameCancel, 0), 1);
  EXPECT_FALSE(g_pDIApp->IsKeyPushed(0x01)) << "the cancelling key acts once";
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_EQ(GetVar("Result"), -1);
  EXPECT_EQ(GetVar("Code"), -1);
  // A single record, and a single sound below, also show that the refused cancel and the click
  // beside the rows left nothing behind.
  EXPECT_EQ(Backlog(), std::vector<std::string>{Cp("選択") + "|" + Cp("キャンセル")});
  EXPECT_EQ(PlayedSystemSounds(), std::vector<std::string>{"se002"});
  EXPECT_TRUE(g_ChoiceHistory.empty()) << "a cancel is not a pick";
}

TEST_F(ChoicesTest, AMenuPositionMovesOneWindowOnly) {
  const ChoicePlacement centred =
      ComputeChoicePlacement(2, 24, MessageTextTop(), true, g_VisualRect, 0, 0, 100, 0.5f, 0.5f);
  const ChoicePlacement raised =
      ComputeChoicePlacement(2, 24, MessageTextTop(), true, g_VisualRect, 0, 0, 100, 0.5f, 0.3f);
  EXPECT_NEAR(centred.y - raised.y, 144, 1) << "0.2 of the visual height";
  EXPECT_EQ(centred.x, raised.x);

  // The position applies to one window and then falls back to 0.5, so the second Select differs
  // from the first by (0.5 - 0.3) x 720 = 144.
  g_MenuPosX = 0.5f;
  g_MenuPosY = 0.3f;
  Select(1, false, 0, {"a", "b"});
  const int raisedY = OnlyWindow()->position.y;
  DestroyAllFrameWindows();
  Select(1, false, 0, {"a", "b"});
  EXPECT_NEAR(OnlyWindow()->position.y - raisedY, 144, 1) << "the next window is centred again";
  EXPECT_EQ(g_MenuPosY, 0.5f);
}

TEST_F(ChoicesTest, PlacementUsesSignedArithmeticAndShowsAtLeastOneRow) {
  const RECT v{0, 0, 1280, 720};
  struct Case {
    const char* what;
    int rows, rowHeight, top;
    bool empty;
    int back, width;
    ChoicePlacement want;
  };
  // Expected x is (1280 - width) / 2, so a width of 2000 gives -360, which unsigned arithmetic
  // would turn into a huge number. With a page shown the room is 360, and 360 / 24 - 3 = 12 rows.
  // A top of 100 makes the room negative (200 - 720), yet one row remains. A row height of 0
  // counts as 1, hence 720 - 2.
  const Case cases[] = {
      // room (2 x 540 - 720) x 2 = 720: 720 / 24 - 3 = 27 rows at most.
      {"short list", 3, 24, 540, true, 1280, 200, {3, 540, (720 - 72) / 2}},
      {"long list scrolls", 40, 24, 540, true, 1280, 200, {27, 540, (720 - 648) / 2}},
      {"page shown halves the room", 40, 24, 540, false, 1280, 200, {12, 540, (720 - 288) / 2}},
      {"no room", 5, 24, 100, true, 1280, 200, {1, 540, (720 - 24) / 2}},
      {"window wider than the screen", 2, 24, 540, true, 1280, 2000, {2, -360, (720 - 48) / 2}},
      {"zero row height", 2, 0, 540, true, 1280, 200, {2, 540, (720 - 2) / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChoicePlacement p =
        ComputeChoicePlacement(c.rows, c.rowHeight, c.top, c.empty, v, c.back, 720, c.width, 0.5f, 0.5f);
    EXPECT_EQ(p.rows, c.want.rows);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
  }
  // Converting a float beyond the int range is undefined in C++, so the position must be clamped
  // to the int limits first: x to the upper one, y to the lower.
  const ChoicePlacement far = ComputeChoicePlacement(1, 24, 540, true, v, INT_MAX, INT_MAX, 0, 1e30f, -1e30f);
  EXPECT_EQ(far.x, INT_MAX);
  EXPECT_EQ(far.y, INT_MIN);
}

}  // namespace
