// Frame windows on the recording device: frame.dat, layout, items, selection moves, focus
// hand-off and callbacks that destroy windows.
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "framework/ui/FrameFixture.h"
#include "platform/text/Cp932.h"

namespace {

// Checks the logic of frame windows through their public fields, the global window state and the
// log of messages sent to the owner. A log entry reads name:message:parameter, so comparing the
// log checks both which messages were sent and their order. Tests clear the log after setting up,
// so that it holds just the messages of the call under test. Where an owner's reply matters, a
// test sets the answer callback, which decides what the window gets back. The frame.dat values are
// read once and then kept in globals, so tests that need other values reset them before making a
// window.
class FrameWindowTest : public FrameFixture {
 protected:
  std::string FrameDat() const { return dir / "bin/data/frame.dat"; }
};

// Lays the values out as raw 4-byte integers in the machine's own byte order, as frame.dat holds
// them. The explicit length matters, since the bytes of small numbers contain zeros that would end
// a C string.
std::string Ints(std::initializer_list<int32_t> values) {
  std::string s;
  for (int32_t v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

// ---- frame.dat ------------------------------------------------------------------------------

TEST_F(FrameWindowTest, FrameDatIsTakenOnlyWhenItIsExactly48Bytes) {
  // Twelve values make the 48 bytes. They all differ, so checking the first and last fields shows
  // that the block landed unshifted, and the negative ones show that the fields are signed.
  const std::string block = Ints({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -13, -14});
  struct Case {
    const char* name;
    std::string bytes;
    bool write;
    int32_t wantBorderX, wantDownY;
  } cases[] = {
      {"48 bytes", block, true, 3, -14},     {"47 bytes", block.substr(0, 47), true, 0, 0},
      {"49 bytes", block + "x", true, 0, 0}, {"empty", "", true, 0, 0},
      {"missing", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both the remembered values and the previous case's file must go, or a case would pass or
    // fail on what the one before it left behind.
    ResetFrameParamsForTest();
    std::remove(FrameDat().c_str());
    if (c.write) {
      ASSERT_TRUE(vgtest::WriteFile(FrameDat(), c.bytes));
    }
    CFrameWindow* w = Make("w", 0, 0, 10, 10, 10);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(g_FrameParams.borderX, c.wantBorderX) << c.name;
    EXPECT_EQ(g_FrameParams.downY, c.wantDownY) << c.name;
    // The flag is set for a refused or missing file too, so a failed read is not tried again.
    EXPECT_EQ(g_FrameParamsLoaded, 1) << c.name;
    DestroyFrameWindow(w);
  }
}

// The first Make finds no file and settles on zeros. The file written afterwards has 3 as its
// first value, so a second read would show up as borderX 3.
TEST_F(FrameWindowTest, FrameDatIsReadOnceAWindowWasMade) {
  ASSERT_NE(Make("a", 0, 0, 10, 10, 10), nullptr);
  ASSERT_TRUE(vgtest::WriteFile(FrameDat(), Ints({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})));
  ASSERT_NE(Make("b", 0, 0, 10, 10, 10), nullptr);
  EXPECT_EQ(g_FrameParams.borderX, 0);
}

// ---- layout ---------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  UINT edgeW, edgeH, cornerSide;  // skin 1 is edgeW wide, skin 2 edgeH high, skin 3 square; 0 = none
  int32_t borderX, borderY;       // frame.dat
  int x, y, w, h;                 // kFrameAuto allowed
  SIZE content;
  // Border is the thickness of the edges and widens the outer rectangle; corner is the size of a
  // corner piece. They can differ: corners without edge textures give a border of 0 and a corner
  // of half the texture.
  SIZE wantBorder, wantCorner;
  RECT wantClient;
};

// The expected numbers assume a 640 x 480 screen. Centred content of 300 x 90 starts at (640 -
// 300) / 2 = 170 and (480 - 90) / 2 = 195. A client 100 wide asked for at 600 with a border of 8
// is pulled back until the outer edge is at 640, so it spans 532 to 632. If the window is wider
// than the screen, the left edge wins and the right one hangs over.
TEST_F(FrameWindowTest, LayoutPlacesTheClientAndOuterRectangles) {
  const int A = kFrameAuto;
  // clang-format off
  const LayoutCase cases[] = {
      {"all automatic, no skin: content size, centred", 0, 0, 0, 0, 0, A, A, A, A, {300, 90},
       {0, 0}, {0, 0}, {170, 195, 470, 285}},
      {"edges from half the textures, corners follow them", 16, 12, 20, 0, 0, 100, 50, 200, 100, {0, 0},
       {8, 6}, {8, 6}, {100, 50, 300, 150}},
      {"corners alone take half the corner texture", 0, 0, 20, 0, 0, 100, 50, 200, 100, {0, 0},
       {0, 0}, {10, 10}, {100, 50, 300, 150}},
      {"frame.dat border without edge textures: corners only", 0, 0, 20, 5, 7, 100, 50, 200, 100, {0, 0},
       {0, 0}, {5, 7}, {100, 50, 300, 150}},
      {"frame.dat border with edge textures", 16, 12, 0, 5, 7, 100, 50, 200, 100, {0, 0},
       {5, 7}, {0, 0}, {100, 50, 300, 150}},
      {"past the right and bottom edges: pulled back inside", 16, 16, 0, 0, 0, 600, 460, 100, 50, {0, 0},
       {8, 8}, {0, 0}, {532, 422, 632, 472}},
      {"left of and above the screen: pushed inside", 16, 16, 0, 0, 0, -20, -5, 100, 50, {0, 0},
       {8, 8}, {0, 0}, {8, 8, 108, 58}},
      {"wider than the screen: outer left edge at 0", 16, 16, 0, 0, 0, A, 10, 800, 50, {0, 0},
       {8, 8}, {0, 0}, {8, 10, 808, 60}},
      {"automatic sizes near the int range do not overflow", 0, 0, 0, 0, 0, 0x7FFFFFF0, 0, A, A,
       {0x7FFFFFF0, 20}, {0, 0}, {0, 0}, {0, 0, 0x7FFFFFF0, 20}},
  };
  // clang-format on
  for (const LayoutCase& c : cases) {
    ResetFrameParamsForTest();
    g_FrameParams.borderX = c.borderX;
    g_FrameParams.borderY = c.borderY;
    // Marks the values as already read, so Make keeps the border set here.
    g_FrameParamsLoaded = 1;
    CFrameWindow* w = Make("w", c.x, c.y, c.w, c.h, 30);
    ASSERT_NE(w, nullptr) << c.name;
    if (c.edgeW) w->skin[1] = Texture(c.edgeW, c.edgeW);
    if (c.edgeH) w->skin[2] = Texture(c.edgeH, c.edgeH);
    if (c.cornerSide) w->skin[3] = Texture(c.cornerSide, c.cornerSide);
    // Stands in for rows of that size. Skins and content are written directly into the window, so
    // Layout has to be called by hand before the rectangles are looked at.
    w->contentSize = c.content;
    w->Layout();
    EXPECT_EQ(w->border.cx, c.wantBorder.cx) << c.name;
    EXPECT_EQ(w->border.cy, c.wantBorder.cy) << c.name;
    EXPECT_EQ(w->corner.cx, c.wantCorner.cx) << c.name;
    EXPECT_EQ(w->corner.cy, c.wantCorner.cy) << c.name;
    EXPECT_EQ(w->clientRect.left, c.wantClient.left) << c.name;
    EXPECT_EQ(w->clientRect.top, c.wantClient.top) << c.name;
    EXPECT_EQ(w->clientRect.right, c.wantClient.right) << c.name;
    EXPECT_EQ(w->clientRect.bottom, c.wantClient.bottom) << c.name;
    // The outer rectangle is the client widened by the border only; the corner size plays no part
    // in it.
    EXPECT_EQ(w->outerRect.left, c.wantClient.left - c.wantBorder.cx) << c.name;
    EXPECT_EQ(w->outerRect.bottom, c.wantClient.bottom + c.wantBorder.cy) << c.name;
    DestroyFrameWindow(w);
  }
}

TEST_F(FrameWindowTest, ItemsWidenTheContentAndAddARowEach) {
  CFrameWindow* w = Make("w", kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, 24);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(AddRow(w, "ab"), 0);
  const int narrow = w->contentSize.cx;
  // Only the four letters count, which is why the row measures exactly twice the two-letter one,
  // in a font whose letters here are equally wide.
  ASSERT_EQ(AddRow(w, "[FF0000]abcd[]"), 1);  // tags are not measured
  const int wide = w->contentSize.cx;
  // One blank is narrower than the row before, so the width must stay while the height grows to 3
  // * 24 = 72.
  ASSERT_EQ(AddRow(w, nullptr), 2);  // a row without text is a blank wide
  EXPECT_GT(narrow, 0);
  EXPECT_EQ(wide, 2 * narrow);
  EXPECT_EQ(w->items[1]->extent.right, wide);
  EXPECT_EQ(w->items[1]->extent.bottom, 24);
  EXPECT_EQ(w->contentSize.cy, 72);
  EXPECT_EQ(w->clientRect.right - w->clientRect.left, wide);
  EXPECT_EQ(w->clientRect.bottom - w->clientRect.top, 72);
  // The tags are skipped in measuring but kept in the stored text, because drawing needs them for
  // the colours.
  EXPECT_STREQ(w->items[1]->text, "[FF0000]abcd[]");
}

TEST_F(FrameWindowTest, ARowIsMeasuredAsWideAsItsFontDrawsIt) {
  // Rows are measured once when added and drawn by the window font: a long Japanese row
  // of the system menu must not run past the frame sized from that measure.
  struct Case {
    int height;
    int weight;
    const char* utf8;
  };
  const Case cases[] = {
      {20, FW_BOLD, "フルスクリーン表示"},  {20, FW_NORMAL, "フルスクリーン表示"},
      {16, FW_BOLD, "ウィンドウ表示 (F4)"}, {27, FW_BOLD, "[FF8080]セーブ[]データを読み込む"},
      {33, FW_NORMAL, "Full screen"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.utf8) + " at " + std::to_string(c.height);
    LOGFONTA key = g_DefaultFrameFont;
    key.lfHeight = c.height;
    key.lfWeight = c.weight;
    // The default font has to be set before Make, since the window gets its font at creation. The
    // key starts as a copy of the current default, so only height and weight vary.
    SetDefaultFrameFont(&key);
    CFrameWindow* w = Make("w", kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, 30);
    ASSERT_NE(w, nullptr) << label;
    ASSERT_NE(w->font, nullptr) << label;
    // Row text is in code page 932, and the literals above are UTF-8. The same converted string
    // goes to the row and to the font, so the two widths are comparable.
    const std::string text = text::Utf8ToCp932(c.utf8);
    ASSERT_EQ(AddRow(w, text.c_str()), 0) << label;
    const int drawn = w->font->GetTextExtent(text.c_str()).cx;
    EXPECT_EQ(w->items[0]->extent.right, drawn) << label;
    EXPECT_EQ(w->clientRect.right - w->clientRect.left, drawn) << label;
    DestroyFrameWindow(w);
  }
}

TEST_F(FrameWindowTest, ClearItemsForgetsTheSelectionAndTheRowFonts) {
  CFrameWindow* w = Make("w", 0, 0, 200, 60, 20);
  ASSERT_NE(w, nullptr);
  for (const char* t : {"a", "b", "c"}) AddRow(w, t);
  w->selection = 2;
  // Gives row 1 a font of its own, so that ClearItems has one to drop along with the rows.
  ASSERT_EQ(D3D_CreateFont(&w->itemFonts[1], &w->logFont, 256, 0), S_OK);
  w->ClearItems();
  EXPECT_EQ(w->ItemCount(), 0);
  EXPECT_EQ(w->selection, 0);
  EXPECT_TRUE(w->itemFonts.empty());
  EXPECT_EQ(w->contentSize.cx, 0);
  AddRow(w, "x");
  // The font list grows with the rows. One entry for one row shows that no slot of the three old
  // rows survived, which would pair the new row with a stale font.
  EXPECT_EQ(w->itemFonts.size(), 1u);
}

TEST_F(FrameWindowTest, GetItemRectIsClampedIntoTheClientArea) {
  CFrameWindow* w = Make("w", 100, 100, 200, 40, 20);
  for (const char* t : {"a", "b", "c", "d"}) AddRow(w, t);
  // The client spans y 100 to 140. Scrolled by 10, row 0 would cover 90 to 110 and is cut at the
  // top; row 2 would cover 130 to 150 and is cut at the bottom.
  w->scrollOffset = 10;
  RECT r;
  ASSERT_TRUE(w->GetItemRect(&r, 0));
  EXPECT_EQ(r.top, 100);  // starts above the client area
  EXPECT_EQ(r.bottom, 110);
  ASSERT_TRUE(w->GetItemRect(&r, 2));
  EXPECT_EQ(r.top, 130);
  EXPECT_EQ(r.bottom, 140);  // ends below it
  w->selection = 1;
  // Index -1 stands for the selected row, here row 1 at 110 to 130. An index past the last row is
  // refused instead.
  ASSERT_TRUE(w->GetItemRect(&r, -1));
  EXPECT_EQ(r.top, 110);
  EXPECT_FALSE(w->GetItemRect(&r, 4));
}

// ---- MoveSelection ------------------------------------------------------------------------------

struct MoveCase {
  const char* name;
  const char* rows;  // '.' selectable, 'x' not
  uint32_t style;
  int from, delta;
  // The result tells whether the window takes selection moves, not whether the row changed:
  // staying put on the last row still gives true.
  bool wantResult;
  int want;
  // A message goes out only when the selection ends on a different row, so a move that comes back
  // to its start expects 0.
  int wantMessages;  // message 11 sent
};

// A move first finds its target, clamped or wrapped, then steps over unselectable rows. With
// "..xx" and a move of 3 from row 0 the target is row 3; there is nothing selectable beyond it, so
// the search turns back past row 2 and stops at row 1. If no row can be selected, the old
// selection is put back, even one outside the list such as 7 or -4, and the search has to end.
TEST_F(FrameWindowTest, MoveSelectionSkipsUnselectableRowsAndEnds) {
  const MoveCase cases[] = {
      {"down one", "....", 0, 0, 1, true, 1, 1},
      {"last row, no wrap: stays", "....", 0, 3, 1, true, 3, 0},
      {"last row, wrap: first", "....", kFrameWrap, 3, 1, true, 0, 1},
      {"first row up, wrap: last", "....", kFrameWrap, 0, -1, true, 3, 1},
      {"clamped page down", "....", 0, 1, 10, true, 3, 1},
      {"wrapped page up", "....", kFrameWrap, 1, -6, true, 3, 1},
      {"skips an unselectable neighbour", ".x..", 0, 0, 1, true, 2, 1},
      {"skips up too", "..x.", 0, 3, -1, true, 1, 1},
      {"trailing unselectable, no wrap: turns back", "..xx", 0, 0, 3, true, 1, 1},
      {"leading unselectable, wrap: around the end", "x...", kFrameWrap, 3, 1, true, 1, 1},
      {"page move never wraps while skipping", "x..x", kFrameWrap, 1, 2, true, 2, 1},
      {"every row unselectable: back where it was", "xxxx", 0, 1, 1, true, 1, 0},
      {"every row unselectable with wrap", "xxxx", kFrameWrap, 1, 1, true, 1, 0},
      {"every row unselectable, selection outside the list", "xxx", 0, 7, 1, true, 7, 0},
      {"every row unselectable, outside the list, wrap", "xxx", kFrameWrap, -4, -1, true, -4, 0},
      {"no rows: 0", "", 0, 5, 1, true, 0, 1},
      {"no selection style: nothing", "....", kFrameNoSelection, 0, 1, false, 0, 0},
  };
  for (const MoveCase& c : cases) {
    log.clear();
    CFrameWindow* w = Make("w", 0, 0, 200, 100, 20, c.style);
    ASSERT_NE(w, nullptr);
    for (const char* r = c.rows; *r; ++r) AddRow(w, "row", *r == 'x' ? kItemUnselectable : 0);
    // Written directly, so the starting row sends no message and need not be a valid or selectable
    // one.
    w->selection = c.from;
    log.clear();
    EXPECT_EQ(w->MoveSelection(c.delta), c.wantResult) << c.name;
    EXPECT_EQ(w->selection, c.want) << c.name;
    EXPECT_EQ(Messages(kFrameSelect).size(), static_cast<size_t>(c.wantMessages)) << c.name;
    DestroyFrameWindow(w);
  }
}

// Scrolling goes just far enough. Row 4 ends at 5 * 20 = 100, so a view of 40 must start at 60;
// going back to row 1, its top at 20 becomes the new offset. Hover time and balloon delay restart,
// so that the balloon waits again for the new row.
TEST_F(FrameWindowTest, MoveSelectionKeepsTheRowInViewAndClosesTheBalloon) {
  CFrameWindow* w = Make("w", 0, 0, 200, 40, 20);
  for (int i = 0; i < 6; ++i) AddRow(w, "row");
  g_HoverTime = 3.0;
  g_BalloonDelay = 0;
  w->MoveSelection(4);
  EXPECT_EQ(w->scrollOffset, 60);  // row 4 ends at 100, the view is 40 high
  EXPECT_EQ(g_HoverTime, 0.0);
  EXPECT_EQ(g_BalloonDelay, 500);
  w->MoveSelection(-3);
  EXPECT_EQ(w->scrollOffset, 20);
}

// ---- focus ---------------------------------------------------------------------------------------

TEST_F(FrameWindowTest, DestroyingTheFocusedWindowHandsTheFocusToTheOldestCandidate) {
  CFrameWindow* a = Make("a", 0, 0, 100, 40, 20);
  CFrameWindow* hidden = Make("hidden", 0, 0, 100, 40, 20, kFrameHidden);
  CFrameWindow* empty = Make("empty", 0, 0, 100, 40, 20);
  CFrameWindow* b = Make("b", 0, 0, 100, 40, 20);
  CFrameWindow* c = Make("c", 0, 0, 100, 40, 20);
  for (CFrameWindow* w : {a, hidden, b, c}) AddRow(w, "row");
  a->selection = 0;
  AddRow(b, "row");
  b->selection = 1;
  c->SetFocus();
  log.clear();
  ASSERT_TRUE(DestroyFrameWindow(c));
  // Newest first: b takes the focus, then gives it to a.
  EXPECT_EQ(log, (std::vector<std::string>{"c:16:0", "b:11:1", "b:11:-1", "a:11:0"}));
  EXPECT_EQ(g_FocusedFrameWindow, a);
  EXPECT_FALSE(IsFrameWindow(c));
  EXPECT_TRUE(IsFrameWindow(empty));
}

TEST_F(FrameWindowTest, SetFocusTellsTheOldWindowFirstAndMarksTheCursorMove) {
  CFrameWindow* a = Make("a", 0, 0, 100, 40, 20);
  CFrameWindow* b = Make("b", 0, 0, 100, 40, 20);
  a->SetFocus();
  // A new window already has this flag, so it is cleared first; otherwise the last check would
  // hold without SetFocus doing anything.
  b->style &= ~kFrameMoveCursor;
  log.clear();
  b->SetFocus();
  b->SetFocus();  // already focused: nothing
  // Losing the focus is reported as selection -1, gaining it as the window's current row. The
  // second SetFocus must add no entry.
  EXPECT_EQ(log, (std::vector<std::string>{"a:11:-1", "b:11:0"}));
  EXPECT_TRUE(b->style & kFrameMoveCursor);
}

// ---- creation and destruction ----------------------------------------------------------------

TEST_F(FrameWindowTest, AnOwnerThatRefusesCreationGetsNoWindow) {
  answer = [](CFrameWindow*, int message, intptr_t) { return message == kFrameCreate ? 1 : 0; };
  EXPECT_EQ(Make("w", 0, 0, 10, 10, 10), nullptr);
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"w:0:0", "w:16:0"}));
}

TEST_F(FrameWindowTest, CreationSharesTheDefaultSkinAndLatchesInput) {
  D3DTexture* skin0 = Texture(8, 8);
  D3DTexture* skin2 = Texture(8, 8);
  g_DefaultFrameSkin[0] = skin0;
  g_DefaultFrameSkin[2] = skin2;
  g_FrameInputLatch = 0;
  // With kFrameNoLatch the latch must stay 0; the window made later without that style sets it to
  // 1.
  CFrameWindow* w = Make("w", 0, 0, 10, 10, 10, kFrameNoLatch);
  EXPECT_EQ(g_FrameInputLatch, 0);
  EXPECT_EQ(w->skin[0], skin0);
  EXPECT_EQ(w->skin[1], nullptr);
  // One reference belongs to the default skin and one to the window. The second window makes it
  // three, and destroying the first brings it back to two, so a window gives back only its own
  // reference.
  EXPECT_EQ(skin0->refCount, 2u);
  EXPECT_TRUE(w->style & kFrameMoveCursor);
  EXPECT_NE(w->font, nullptr);
  Make("v", 0, 0, 10, 10, 10);
  EXPECT_EQ(g_FrameInputLatch, 1);
  DestroyFrameWindow(w);
  EXPECT_EQ(skin0->refCount, 2u);  // the default and v
}

TEST_F(FrameWindowTest, DefaultSkinFilesAreNumberedBeforeTheExtension) {
  std::filesystem::create_directories(dir / "bin/bmp");
  // Number 2 is left out to show that a gap empties just its own slot and does not end the
  // loading. The widths differ, 4 + i, so a width of 5 proves that slot 1 came from file 1.
  for (int i : {0, 1, 3})
    WritePng("bin/bmp/frame" + std::to_string(i) + ".png", 4 + i, 4, [](UINT, UINT) { return 0xFFFFFFFFu; });
  LoadDefaultFrameSkin(GetFilePath(19, "frame.png"));
  ASSERT_NE(g_DefaultFrameSkin[0], nullptr);
  ASSERT_NE(g_DefaultFrameSkin[1], nullptr);
  EXPECT_EQ(g_DefaultFrameSkin[1]->imageWidth, 5u);
  EXPECT_EQ(g_DefaultFrameSkin[2], nullptr);
  EXPECT_NE(g_DefaultFrameSkin[3], nullptr);
  EXPECT_EQ(g_DefaultFrameSkin[4], nullptr);
  ReleaseDefaultFrameSkin();
  EXPECT_EQ(g_DefaultFrameSkin[0], nullptr);
}

// Having any one bit of the mask is enough: a is hidden, b only lacks selection, yet the combined
// mask holds for both. With no windows the answer is true. Destruction runs in creation order, and
// a pointer that has left the list is refused the second time.
TEST_F(FrameWindowTest, AllFrameWindowsHaveStyleAndDestroyAll) {
  EXPECT_TRUE(AllFrameWindowsHaveStyle(kFrameHidden));  // no window at all
  CFrameWindow* a = Make("a", 0, 0, 10, 10, 10, kFrameHidden);
  Make("b", 0, 0, 10, 10, 10, kFrameNoSelection);
  EXPECT_FALSE(AllFrameWindowsHaveStyle(kFrameHidden));
  EXPECT_TRUE(AllFrameWindowsHaveStyle(kFrameHidden | kFrameNoSelection));
  log.clear();
  DestroyAllFrameWindows();
  EXPECT_EQ(log, (std::vector<std::string>{"a:16:0", "b:16:0"}));
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_FALSE(IsFrameWindow(a));
  EXPECT_FALSE(IsFrameWindow(nullptr));
  EXPECT_FALSE(DestroyFrameWindow(a));
}

TEST_F(FrameWindowTest, AWindowDestroyedByItsOwnDrawCallbackIsFreedAfterTheWalk) {
  CFrameWindow* a = Make("a", 0, 0, 100, 60, 20);
  CFrameWindow* b = Make("b", 0, 100, 100, 60, 20);
  for (const char* t : {"x", "y", "z"}) {
    AddRow(a, t);
    AddRow(b, t);
  }
  b->SetFocus();
  // The owner closes both windows from inside the first row's draw of a, and again from
  // the destroy message.
  answer = [](CFrameWindow* w, int message, intptr_t) {
    if (message == kFrameDrawItem || message == kFrameDestroy) {
      DestroyAllFrameWindows();
      DestroyFrameWindow(w);
    }
    return 0;
  };
  log.clear();
  DrawFrameWindows();
  EXPECT_TRUE(g_FrameWindowList.empty());
  EXPECT_EQ(g_FocusedFrameWindow, nullptr);
  // The draw of a must stop after its first row, and b, which comes last as the focused window,
  // must not be drawn at all. Each of the two windows reports its end once, despite the repeated
  // calls.
  EXPECT_EQ(Messages(kFrameDrawItem), (std::vector<std::string>{"a:13:0"}));
  EXPECT_EQ(Messages(kFrameDestroy).size(), 2u);
}

TEST_F(FrameWindowTest, DrawSendsItsMessagesAroundTheVisibleRows) {
  CFrameWindow* w = Make("w", 0, 0, 100, 40, 20);
  for (const char* t : {"a", "b", "c", "d"}) AddRow(w, t);
  // With 20 scrolled off and a view of 40, rows 1 and 2 fill the view exactly; rows 0 and 3 only
  // touch its edges and must send nothing.
  w->scrollOffset = 20;
  log.clear();
  EXPECT_TRUE(w->Draw());
  EXPECT_EQ(log, (std::vector<std::string>{"w:12:0", "w:13:1", "w:13:2", "w:15:0"}));
  EXPECT_TRUE(w->style & kFrameDrawn);
  EXPECT_FALSE(w->style & kFrameMoveCursor);
  // Refused before drawing: drawn flag set, no rows, the cursor move stays pending.
  w->style = kFrameMoveCursor;
  answer = [](CFrameWindow*, int message, intptr_t) { return message == kFrameBeforeDraw ? 1 : 0; };
  log.clear();
  EXPECT_TRUE(w->Draw());
  EXPECT_EQ(log, (std::vector<std::string>{"w:12:0"}));
  EXPECT_TRUE(w->style & kFrameMoveCursor);
  // Hidden: nothing at all.
  w->style = kFrameHidden;
  log.clear();
  EXPECT_TRUE(w->Draw());
  EXPECT_TRUE(log.empty());
}

TEST_F(FrameWindowTest, FrameDatValuesAtTheEndsOfTheIntRangeDrawClamped) {
  // Every skin piece and the scroll bar with its thumb and both arrows are drawn: each value
  // of the file is added to the window's coordinates, in 64 bits, then clamped.
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct Case {
    const char* name;
    std::string dat;
  } cases[] = {
      {"all INT_MAX", Ints({kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax})},
      {"all INT_MIN", Ints({kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin})},
      {"insets and offsets at both ends",
       Ints({3, 3, kMin, kMin, kMax, kMax, kMax, kMin, kMin, kMax, kMax, kMin})},
  };
  // Computes the expected values the way the drawing must: sum in 64 bits first, clamp afterwards.
  // Adding in 32 bits would already have overflowed before a clamp could help.
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMin, kMax)); };
  for (const Case& c : cases) {
    ResetFrameParamsForTest();
    ASSERT_TRUE(vgtest::WriteFile(FrameDat(), c.dat));
    CFrameWindow* w = Make("w", 0, 0, 100, 40, 20);
    ASSERT_NE(w, nullptr) << c.name;
    for (const char* t : {"a", "b", "c", "d", "e"}) AddRow(w, t);
    w->skin[0] = Texture(16, 16);
    w->skin[1] = Texture(8, 8);
    w->skin[2] = Texture(8, 8);
    w->skin[3] = Texture(8, 8);
    w->skin[4] = Texture(16, 16);
    w->Layout();
    // Five rows of 20 are 100 high in a view of 40, so scrolling by 20 leaves rows hidden on both
    // sides and both arrows are drawn.
    w->scrollOffset = 20;
    w->selection = 2;
    EXPECT_TRUE(w->Draw()) << c.name;
    const FrameParams& fp = g_FrameParams;
    // The position is read back from the window, as the border values move the client too. In the
    // last case the border of 3 pushes it to x 3, so the thumb's left would be 3 + 100 + INT_MAX
    // and is clamped to INT_MAX.
    const int64_t X = w->clientRect.left, Y = w->clientRect.top, W = w->ClientWidth(), H = w->ClientHeight();
    EXPECT_EQ(w->thumbRect.left, clamp32(X + W + fp.thumbX)) << c.name;
    EXPECT_EQ(w->downButtonRect.top, clamp32(Y + H + fp.downY)) << c.name;
    EXPECT_EQ(w->upButtonRect.left, clamp32(X + W / 2 - 8 / 2 + fp.upX)) << c.name;
    EXPECT_EQ(w->upButtonRect.top, clamp32(Y - 8 + fp.upY)) << c.name;
    DestroyFrameWindow(w);
  }
}

// A walk that advances by the row height would never leave the view with a height of 0, so drawing
// must stop without sending a row. Moving the selection still works, since it counts rows and not
// pixels.
TEST_F(FrameWindowTest, ARowHeightOfZeroDrawsNoRowAndDoesNotHang) {
  CFrameWindow* w = Make("w", 0, 0, 100, 40, 0);
  for (const char* t : {"a", "b"}) AddRow(w, t);
  log.clear();
  EXPECT_TRUE(w->Draw());
  EXPECT_TRUE(Messages(kFrameDrawItem).empty());
  EXPECT_TRUE(w->MoveSelection(1));
}

TEST_F(FrameWindowTest, DrawFrameWindowsDrawsTheFocusedWindowLastAndThenTheBalloons) {
  CFrameWindow* a = Make("a", 0, 0, 100, 40, 20);
  CFrameWindow* b = Make("b", 0, 0, 100, 40, 20);
  Make("c", 0, 0, 100, 40, 20, kFrameHidden);
  Make("d", 0, 0, 100, 40, 20);
  (void)a;
  // Focus goes to b although d is newer, so the expected order a, d, b cannot come from creation
  // order alone. In the second draw a and d are skipped as already drawn, while the focused window
  // is drawn again regardless.
  b->SetFocus();
  log.clear();
  DrawFrameWindows();
  EXPECT_EQ(Messages(kFrameBeforeDraw), (std::vector<std::string>{"a:12:0", "d:12:0", "b:12:0"}));
  log.clear();
  DrawFrameWindows();  // drawn flags are cleared by the update, not by drawing
  EXPECT_EQ(Messages(kFrameBeforeDraw), (std::vector<std::string>{"b:12:0"}));
}

}  // namespace
