// A frame window drawn on OpenGL (EGL surfaceless) and read back: its skin pieces and its
// rows' text land where its layout says.
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "framework/ui/FrameFixture.h"
#include "platform/gfx/GfxTestUtil.h"

namespace {

// Draws frame windows and balloons through the OpenGL backend and checks the result pixel by
// pixel. A test makes a window, gives it skins and rows, renders one frame and reads the back
// buffer into a vector that the probes index. The skin pieces are textures in distinct flat
// colours, so the colour at a point tells which piece was drawn last there. Text has no exact
// expected picture, so it is checked by counting nearly white pixels inside a rectangle. The table
// tests keep each probe point beside the settings that decide its colour.
constexpr uint32_t kBackground = 0xFF0000FFu, kEdgeX = 0xFFFF0000u, kEdgeY = 0xFF00FF00u,
                   kCorner = 0xFFFFFF00u;

class FrameWindowGl : public FrameFixture {
 protected:
  gfx::Backend Backend() override { return gfx::Backend::OpenGL; }
  // Alpha is forced to opaque so that a comparison depends on the colour alone. The index is row
  // by row, kWidth pixels to a row, and is not range checked: a probe must lie on the screen.
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    return px[static_cast<size_t>(y) * kWidth + x] | 0xFF000000u;
  }
  // Each channel must exceed 200, so the dim pixels at a glyph's smoothed edge do not count as
  // text.
  static bool White(uint32_t c) {
    return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && ((c >> 16) & 0xFF) > 200;
  }
  // Right and bottom are exclusive, as usual for a RECT, so rectangles that share an edge never
  // count a pixel twice. An empty or inverted rectangle gives 0.
  int WhiteIn(const std::vector<uint32_t>& px, RECT r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += White(At(px, x, y));
    return n;
  }
  // A managed texture of w x h texels made by texel(x, y).
  D3DTexture* Pattern(UINT w, UINT h, const std::function<uint32_t(UINT, UINT)>& texel) {
    // Solid supplies the texture at the right size; its fill colour is irrelevant because every
    // texel is overwritten below.
    D3DTexture* t = Solid(0, w, h);
    D3DLOCKED_RECT lr;
    t->pTexture->LockRect(0, &lr, nullptr, 0);
    // Rows are stepped by Pitch, which is in bytes and may be larger than w * 4, so the row
    // address is computed on a byte pointer before the cast to texels.
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
    t->pTexture->UnlockRect(0);
    return t;
  }
  // Renders one whole frame on black. Drawing has to sit between BeginScene and EndScene, and the
  // read comes after both, when the frame is complete.
  std::vector<uint32_t> DrawAll() {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    DrawFrameWindows();
    Dev()->EndScene();
    return gfxtest::ReadBackBuffer(Dev());
  }
};

TEST_F(FrameWindowGl, AWindowWithThreeItemsDrawsItsSkinAndTextWhereItsLayoutSays) {
  // The defaults must be set before Make, since a window takes its skin from them at creation.
  g_DefaultFrameSkin[0] = Solid(kBackground, 16, 16);
  g_DefaultFrameSkin[1] = Solid(kEdgeX, 16, 16);
  g_DefaultFrameSkin[2] = Solid(kEdgeY, 16, 16);
  g_DefaultFrameSkin[3] = Solid(kCorner, 16, 16);
  CFrameWindow* w = Make("w", 100, 100, 200, 90, 30);
  ASSERT_NE(w, nullptr);
  for (const char* t : {"AAA", "BBB", "CCC"}) AddRow(w, t);
  // Half of the 16 texel edge textures gives a border of 8, and the corners follow it. The client
  // is 100..300 by 100..190, so the outer frame is 92..308 by 92..198; the probes below are chosen
  // from those numbers.
  ASSERT_EQ(w->border.cx, 8);
  ASSERT_EQ(w->corner.cy, 8);
  ASSERT_EQ(w->clientRect.left, 100);
  ASSERT_EQ(w->clientRect.bottom, 190);

  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  Dev()->BeginScene();
  DrawFrameWindows();
  Dev()->EndScene();
  const auto px = gfxtest::ReadBackBuffer(Dev());

  EXPECT_EQ(At(px, 94, 94), kCorner);        // top-left corner piece
  EXPECT_EQ(At(px, 305, 195), kCorner);      // bottom-right corner piece
  EXPECT_EQ(At(px, 95, 150), kEdgeX);        // left edge
  EXPECT_EQ(At(px, 304, 150), kEdgeX);       // right edge
  EXPECT_EQ(At(px, 200, 95), kEdgeY);        // top edge
  EXPECT_EQ(At(px, 200, 194), kEdgeY);       // bottom edge
  EXPECT_EQ(At(px, 290, 150), kBackground);  // the client area right of the text
  EXPECT_EQ(At(px, 80, 150), 0xFF000000u);   // outside the window
  EXPECT_EQ(At(px, 200, 210), 0xFF000000u);

  for (int i = 0; i < 3; ++i) {
    RECT row;
    ASSERT_TRUE(w->GetItemRect(&row, i));
    // The measured width gets 2 pixels of slack for glyph edges, and the empty part starts 2
    // pixels after that. Text drawn wider than its measure would therefore show up in the second
    // rectangle.
    const RECT text{row.left, row.top, row.left + w->items[i]->extent.right + 2, row.bottom};
    const RECT beside{text.right + 2, row.top, row.right, row.bottom};
    EXPECT_GT(WhiteIn(px, text), 20) << "row " << i;
    EXPECT_EQ(WhiteIn(px, beside), 0) << "row " << i;
  }
}

TEST_F(FrameWindowGl, TheFocusedWindowsSelectedRowCarriesTheBar) {
  CFrameWindow* w = Make("w", 100, 100, 200, 90, 30);
  ASSERT_NE(w, nullptr);
  for (const char* t : {"AAA", "BBB", "CCC"}) AddRow(w, t);
  // Row 1 covers y 130 to 160, so the probes at 145, 115 and 175 hit the middle of the selected
  // row, the row above and the row below. At x 290 they are clear of the text.
  w->selection = 1;
  w->SetFocus();
  g_HoverTime = 0.0;  // the pulse is at its full strength
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  Dev()->BeginScene();
  DrawFrameWindows();
  Dev()->EndScene();
  const auto px = gfxtest::ReadBackBuffer(Dev());
  EXPECT_EQ(At(px, 290, 145), 0xFF0000A0u);  // the bar adds its blue to the black
  EXPECT_EQ(At(px, 290, 115), 0xFF000000u);  // the row above has none
  EXPECT_EQ(At(px, 290, 175), 0xFF000000u);
}

// Each case builds one window of five empty rows at (100, 100), 200 x 90, rows of 30, and
// reads back the colours at its probe points. The scroll-bar skin is 16 x 16 in quadrants
// of 8: caps, body, down arrow, up arrow.
constexpr uint32_t kCaps = 0xFF808080u, kBody = 0xFFFF00FFu, kDownArrow = 0xFF00FFFFu, kUpArrow = 0xFFFF8000u,
                   kEdgeXFar = 0xFF800000u, kBlack = 0xFF000000u;

struct Probe {
  int x, y;
  uint32_t want;
  const char* what;
};

struct SkinCase {
  const char* name;
  // The params are in the order of frame.dat: border, left and top inset, right and bottom inset,
  // then the x and y offsets of thumb, up arrow and down arrow.
  uint32_t style;
  FrameParams params;
  bool background, edgeX, edgeY, corners, bar;
  // Texture sizes in texels; the layout uses half of each as the thickness on screen. With
  // edgeYHeight 12 and cornerW 20, for example, the top edge is 6 high and the corner 10 wide.
  UINT edgeXWidth, edgeYHeight, cornerW, cornerH;
  std::vector<Probe> probes;
};

// Probe points follow from the client rectangle 100..300 by 100..190. In the first case a left
// inset of 3 starts the background at 103, so 102 is black and 104 is not. The down arrow, 8 wide,
// is centred at 200, moved by 50 and 3, and covers 246..254 by 193..201, which puts (250, 197) in
// its middle.
TEST_F(FrameWindowGl, SkinPiecesFollowTheStyleTheEdgeSizesAndTheFrameMetrics) {
  // clang-format off
  const SkinCase cases[] = {
      {"frame.dat: background insets, thumb and arrow offsets", 0,
       FrameParams{0, 0, 3, 2, 10, 5, 4, 1, -40, -2, 50, 3},
       true, false, false, false, true, 0, 0, 0, 0,
       {{102, 150, kBlack, "left of the left inset"}, {104, 150, kBackground, "right of the left inset"},
        {289, 150, kBackground, "left of the right inset"}, {292, 150, kBlack, "right of the right inset"},
        {200, 101, kBlack, "above the top inset"}, {200, 103, kBackground, "below the top inset"},
        {200, 184, kBackground, "above the bottom inset"}, {200, 186, kBlack, "below the bottom inset"},
        {250, 197, kDownArrow, "down arrow moved by downX, downY"}, {160, 94, kUpArrow, "up arrow moved by upX, upY"},
        {200, 197, kBlack, "nothing at the centre below"}, {200, 94, kBlack, "nothing at the centre above"},
        {308, 146, kBody, "thumb body moved by thumbX, thumbY"}, {308, 140, kCaps, "thumb top cap"}}},
      {"style 0x100: no edges or corners, the background reaches under them", kFrameNoBorder, FrameParams{},
       true, true, true, true, false, 16, 16, 16, 16,
       {{94, 94, kBackground, "top-left corner"}, {95, 150, kBackground, "left edge"},
        {200, 194, kBackground, "bottom edge"}, {150, 150, kBackground, "client"}}},
      {"style 0x200: no background, edges clamped at their last texel row", kFrameNoBackground, FrameParams{},
       true, true, true, true, false, 16, 16, 16, 16,
       {{150, 150, kBlack, "client"}, {95, 104, kEdgeX, "left edge, texture row 4"},
        {95, 120, kEdgeXFar, "left edge past the texture: its last row"},
        {94, 94, kCorner, "top-left corner"}}},
      {"no left/right edge: the top and bottom edges run between corners of their own width", 0,
       FrameParams{}, false, false, true, true, false, 0, 12, 20, 12,
       {{105, 97, kCorner, "top-left corner, 10 wide"}, {115, 97, kEdgeY, "top edge"},
        {295, 97, kCorner, "top-right corner not overdrawn by the edge"},
        {295, 193, kCorner, "bottom-right corner not overdrawn by the edge"}, {98, 150, kBlack, "no left edge"}}},
      {"no top/bottom edge: the left and right edges run between corners of their own height", 0,
       FrameParams{}, false, true, false, true, false, 8, 0, 8, 12,
       {{98, 103, kCorner, "top-left corner, 6 high"}, {98, 110, kEdgeX, "left edge"},
        {98, 187, kCorner, "bottom-left corner not overdrawn by the edge"},
        {302, 187, kCorner, "bottom-right corner not overdrawn by the edge"}, {150, 98, kBlack, "no top edge"}}},
  };
  // clang-format on
  for (const SkinCase& c : cases) {
    // The reset has to come before the params are written, and the loaded flag after it keeps Make
    // from replacing them with what frame.dat holds.
    ResetFrameWindowsForTest();
    g_FrameParams = c.params;
    g_FrameParamsLoaded = 1;
    CFrameWindow* w = Make("w", 100, 100, 200, 90, 30, c.style);
    ASSERT_NE(w, nullptr) << c.name;
    if (c.background) w->skin[0] = Solid(kBackground, 16, 16);
    // The two halves differ in colour so that a probe can tell which texture row it hit. An edge
    // starting at y 100 shows row 4 at y 104; y 120 would be row 20, past the 16 there are, and
    // shows the last row.
    if (c.edgeX)
      w->skin[1] = Pattern(c.edgeXWidth, 16, [](UINT, UINT y) { return y < 8 ? kEdgeX : kEdgeXFar; });
    if (c.edgeY) w->skin[2] = Solid(kEdgeY, 16, c.edgeYHeight);
    if (c.corners) w->skin[3] = Solid(kCorner, c.cornerW, c.cornerH);
    if (c.bar)
      w->skin[4] = Pattern(16, 16, [](UINT x, UINT y) {
        // The upper half holds caps and body, the lower half the down and up arrows, each quadrant
        // in its own colour, so a swapped source rectangle changes a probe.
        return y < 8 ? (x < 8 ? kCaps : kBody) : (x < 8 ? kDownArrow : kUpArrow);
      });
    // Empty text leaves no glyph pixels that could cover a probe. Five rows of 30 make 150 against
    // a view of 90, so the content overflows.
    for (int i = 0; i < 5; ++i) AddRow(w, "");
    w->selection = 2;
    // With 30 scrolled off above, 150 - 90 - 30 = 30 remain below.
    w->scrollOffset = 30;  // both arrows are shown
    const auto px = DrawAll();
    for (const Probe& p : c.probes)
      EXPECT_EQ(At(px, p.x, p.y), p.want) << c.name << ": " << p.what << " at " << p.x << ", " << p.y;
  }
}

TEST_F(FrameWindowGl, ACentredRowDrawsItsTextInTheMiddle) {
  CFrameWindow* w = Make("w", 100, 100, 300, 90, 30);
  ASSERT_NE(w, nullptr);
  AddRow(w, "AAA", kItemCentred);
  AddRow(w, "AAA");
  const int text = w->items[0]->extent.right;
  ASSERT_GT(text, 10);
  // Half of the free width goes to the left. A text 40 wide would start at 100 + 260 / 2 = 230, so
  // nothing white may appear before 228.
  const int left = 100 + (300 - text) / 2;
  const auto px = DrawAll();
  EXPECT_EQ(WhiteIn(px, RECT{100, 100, left - 2, 130}), 0);
  EXPECT_GT(WhiteIn(px, RECT{left, 100, left + text + 2, 130}), 20);
  EXPECT_GT(WhiteIn(px, RECT{100, 130, 100 + text + 2, 160}), 20) << "the plain row stays at the left";
}

TEST_F(FrameWindowGl, AnOwnerAnsweringTheItemMessageKeepsTheBarButDropsTheText) {
  CFrameWindow* w = Make("w", 100, 100, 200, 90, 30);
  ASSERT_NE(w, nullptr);
  for (const char* t : {"AAA", "BBB", "CCC"}) AddRow(w, t);
  w->selection = 1;
  w->SetFocus();
  g_HoverTime = 0.0;
  answer = [](CFrameWindow*, int message, intptr_t param) {
    // The parameter is a pointer only for the draw message, so the message is tested first and the
    // cast is reached only then. Returning 1 for row 1 tells the window that the owner handled
    // that row's text.
    return message == kFrameDrawItem && reinterpret_cast<FrameItemDrawInfo*>(param)->index == 1 ? 1 : 0;
  };
  const auto px = DrawAll();
  EXPECT_EQ(At(px, 290, 145), 0xFF0000A0u) << "the bar";
  EXPECT_EQ(WhiteIn(px, RECT{100, 130, 300, 160}), 0) << "no text on the answered row";
  EXPECT_GT(WhiteIn(px, RECT{100, 100, 300, 130}), 20) << "the other rows keep theirs";
}

// The bubble picture is 32 x 32, cells of 8 x 8, each cell its own colour.
uint32_t Cell(UINT col, UINT row) { return 0xFF000000u | ((col * 60 + 20) << 16) | ((row * 60 + 20) << 8); }

struct BubbleCase {
  const char* name;
  // The screen y the balloon points at. At 300 there is room to sit above it; at 10 there is not.
  int anchorY;
  bool wantUp;
};

TEST_F(FrameWindowGl, ABalloonDrawsItsCornerCellsAndItsTailTowardsTheAnchor) {
  std::filesystem::create_directories(dir / "bin/bmp");
  WritePng("bin/bmp/baloon.png", 32, 32, [](UINT x, UINT y) { return Cell(x / 8, y / 8); });
  const BubbleCase cases[] = {
      {"room above the anchor: the tail hangs down", 300, false},
      {"near the top: below the anchor, the tail flipped upward", 10, true},
  };
  for (const BubbleCase& c : cases) {
    CBalloon* b = CreateBalloon(300, c.anchorY, nullptr, "abc", nullptr, nullptr);
    ASSERT_NE(b, nullptr) << c.name;
    const int L = b->bounds.left, T = b->bounds.top, R = b->bounds.right, B = b->bounds.bottom;
    // An anchor above the balloon's top means the balloon was placed below it, which is when the
    // tail must point up. This checks the placement before the pixels that depend on it.
    ASSERT_EQ(c.anchorY < T, c.wantUp) << c.name;
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    b->Draw();
    Dev()->EndScene();
    const auto px = gfxtest::ReadBackBuffer(Dev());
    // Cells are 8 pixels on screen too. The bounds include one cell row at the bottom for the
    // tail, so the bottom corners lie in B - 16 to B - 8 and B - 14 hits them, while B - 5 is
    // already in the tail's row.
    const Probe probes[] = {
        {L + 2, T + 2, Cell(0, 0), "top-left corner"},
        {R - 3, T + 2, Cell(2, 0), "top-right corner"},
        {R - 3, B - 14, Cell(2, 2), "bottom-right corner, one cell above the bottom"},
        {L + 2, B - 14, Cell(0, 2), "bottom-left corner, one cell above the bottom"},
        {L + 2, B - 5, kBlack, "the last cell row is left for the tail"},
        {R - 3, T + 10, Cell(2, 1), "right edge"},
    };
    for (const Probe& p : probes)
      EXPECT_EQ(At(px, p.x, p.y), p.want) << c.name << ": " << p.what << " at " << p.x << ", " << p.y;
    if (c.wantUp) {
      // The flipped tail is two cells high: its tip covers T - 8 to T, outside the bounds, and its
      // root covers T to T + 8, over the balloon's top row.
      EXPECT_EQ(At(px, 300, T - 5), Cell(3, 1)) << c.name << ": the tail's tip sticks out above";
      EXPECT_EQ(At(px, 300, T + 3), Cell(3, 0)) << c.name << ": its root overlaps the top";
      EXPECT_EQ(At(px, 300, B - 4), kBlack) << c.name << ": nothing hangs below";
    } else {
      // Hanging down, the root lies over the balloon's bottom row, B - 16 to B - 8, and the tip
      // fills the row below it, so the whole tail stays inside the bounds.
      EXPECT_EQ(At(px, 300, B - 12), Cell(3, 0)) << c.name << ": the tail's root";
      EXPECT_EQ(At(px, 300, B - 4), Cell(3, 1)) << c.name << ": its tip in the last cell row";
      EXPECT_EQ(At(px, 300, T - 5), kBlack) << c.name << ": nothing above";
    }
    delete b;
  }
}

}  // namespace
