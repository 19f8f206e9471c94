// A frame window drawn on OpenGL (EGL surfaceless) and read back: its skin pieces and its
// rows' text land where its layout says.
#include <cstdlib>

#include "framework/ui/FrameFixture.h"
#include "platform/gfx/GfxTestUtil.h"

namespace {

constexpr uint32_t kBackground = 0xFF0000FFu, kEdgeX = 0xFFFF0000u, kEdgeY = 0xFF00FF00u,
                   kCorner = 0xFFFFFF00u;

class FrameWindowGl : public FrameFixture {
 protected:
  gfx::Backend Backend() override { return gfx::Backend::OpenGL; }
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    return px[static_cast<size_t>(y) * kWidth + x] | 0xFF000000u;
  }
  static bool White(uint32_t c) {
    return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && ((c >> 16) & 0xFF) > 200;
  }
  int WhiteIn(const std::vector<uint32_t>& px, RECT r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += White(At(px, x, y));
    return n;
  }
};

TEST_F(FrameWindowGl, AWindowWithThreeItemsDrawsItsSkinAndTextWhereItsLayoutSays) {
  g_DefaultFrameSkin[0] = Solid(kBackground, 16, 16);
  g_DefaultFrameSkin[1] = Solid(kEdgeX, 16, 16);
  g_DefaultFrameSkin[2] = Solid(kEdgeY, 16, 16);
  g_DefaultFrameSkin[3] = Solid(kCorner, 16, 16);
  CFrameWindow* w = Make("w", 100, 100, 200, 90, 30);
  ASSERT_NE(w, nullptr);
  for (const char* t : {"AAA", "BBB", "CCC"}) AddRow(w, t);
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

}  // namespace
