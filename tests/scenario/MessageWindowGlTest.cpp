// A page of Japanese text drawn by the scenario on the OpenGL device (EGL) and read back: the
// text shows inside the window's text area, in the band over the gradient, and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ShellHooks.h"
#include "platform/text/Cp932.h"
#include "scenario/MessageWindowFixture.h"

namespace {

class MessageWindowGlTest : public MessageWindowFixture {};

struct Counts {
  int textArea = 0, nameArea = 0, cursor = 0, elsewhere = 0;
};

bool Bright(uint32_t p) { return ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0; }

TEST_F(MessageWindowGlTest, APageOfJapaneseTextAppearsInTheTextArea) {
  constexpr int kW = 1280, kH = 720;
  SetUpScreen(gfx::Backend::OpenGL, kW, kH);
  new CScriptProcess();
  _name(text::Utf8ToCp932("アリス").c_str());
  ASSERT_TRUE(_text(text::Utf8ToCp932("「今日はいい天気ですね。散歩に行きましょう」").c_str()));
  _page(0, -1, false);
  EXPECT_EQ(g_PageLine, 1);

  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  Dev()->BeginScene();
  FindProcess(nullptr)->Draw();
  Dev()->EndScene();
  const std::vector<uint32_t> px = gfxtest::ReadBackBuffer(Dev());
  ASSERT_EQ(px.size(), static_cast<size_t>(kW * kH));

  // The text line: from the text point's x less the indent's cell, C/2 below the text point,
  // one line (36 pixels) high; the name above it at the name point.
  const RECT text{g_MsgTextPoint.x - 26, g_MsgTextPoint.y, g_MsgTextPoint.x - 26 + 34 * 26,
                  g_MsgTextPoint.y + 13 + 36};
  const RECT name{g_MsgNamePoint.x, g_MsgNamePoint.y, g_MsgNamePoint.x + 4 * 26, g_MsgNamePoint.y + 36};
  // The page cursor drawn for the missing indicator sprite, half a line left of and above its
  // point.
  const RECT cursor{g_MsgIndicatorPoint.x - 30, g_MsgIndicatorPoint.y - 40, g_MsgIndicatorPoint.x + 10,
                    g_MsgIndicatorPoint.y};
  auto in = [](const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  Counts n;
  bool gradient = false;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t p = px[static_cast<size_t>(y) * kW + x];
      if (y > 700 && (p & 0x00FFFFFFu) != 0) gradient = true;
      // The name is drawn in light blue (0x7FF4FF).
      if (in(name, x, y) && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0) ++n.nameArea;
      if (!Bright(p)) continue;
      if (in(text, x, y)) ++n.textArea;
      else if (in(cursor, x, y)) ++n.cursor;
      else ++n.elsewhere;
    }
  EXPECT_GT(n.textArea, 300) << "the glyphs of a line of twenty characters";
  EXPECT_GT(n.nameArea, 30) << "the speaker's name";
  EXPECT_GT(n.cursor, 30) << "the page cursor";
  EXPECT_EQ(n.elsewhere, 0);
  EXPECT_TRUE(gradient) << "the back band lies under the text";

  // Ending the page hides the text at once.
  g_PageLine = -1;
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  Dev()->BeginScene();
  FindProcess(nullptr)->Draw();
  Dev()->EndScene();
  const std::vector<uint32_t> after = gfxtest::ReadBackBuffer(Dev());
  int lit = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) lit += Bright(after[static_cast<size_t>(y) * kW + x]) && !in(cursor, x, y);
  EXPECT_EQ(lit, 0) << "nothing but the page cursor";
}

double g_clock = 0;

TEST_F(MessageWindowGlTest, TheFallbackPageCursorStandsHalfACellLeftAndAboveItsPointAndBobsDown) {
  constexpr int kW = 1280, kH = 720;
  SetUpScreen(gfx::Backend::OpenGL, kW, kH);
  LoadMessageFrame();  // no frame sprite: the default anchors
  g_ModeIndicatorFlags = kIndicatorMissing | kIndicatorVisible;
  const auto clock = g_Shell.CurrentTimeSec;
  g_Shell.CurrentTimeSec = [] { return g_clock; };
  const int px = g_MsgIndicatorPoint.x, py = g_MsgIndicatorPoint.y;
  // The bounding box of the mark drawn at a time, searched around the point.
  auto mark = [&](double seconds) {
    g_clock = seconds;
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Dev()->SetRenderState(D3DRS_ZENABLE, FALSE);
    Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Dev()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    DrawIndicatorFallback();
    Dev()->EndScene();
    const std::vector<uint32_t> pixels = gfxtest::ReadBackBuffer(Dev());
    RECT box{kW, kH, -1, -1};
    for (int y = py - 80; y < std::min(kH, py + 16); ++y)
      for (int x = px - 60; x < std::min(kW, px + 40); ++x)
        if (Bright(pixels[static_cast<size_t>(y) * kW + x])) {
          box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  };
  const RECT rest = mark(0.0);
  const RECT low = mark(0.333 * 3.14159265358979 / 2);  // |sin| = 1: 4 pixels at scale 1
  g_Shell.CurrentTimeSec = clock;
  ASSERT_GT(rest.right, rest.left) << "the mark is drawn";
  // c = -26: its cell starts 13 pixels left of the point and 26 above it.
  EXPECT_GE(rest.left, px - 13);
  EXPECT_LT(rest.left, px - 13 + 8);
  EXPECT_GE(rest.top, py - 26);
  EXPECT_LT(rest.top, py - 26 + 12);
  EXPECT_EQ(low.left, rest.left);
  EXPECT_EQ(low.top - rest.top, 4) << "it bobs down by up to 4 pixels";
}

// A fifth line runs past the bottom of the texture's grey half. What spills must not show at
// the top of the coloured half, which the screen shows above the first line: the rows between
// the texture's top and the first line look the same as for a one-line page.
TEST_F(MessageWindowGlTest, ALongPageLeavesNoGhostAboveItsFirstLine) {
  constexpr int kW = 1280, kH = 720;
  SetUpScreen(gfx::Backend::OpenGL, kW, kH);
  new CScriptProcess();
  g_AdvEffectEnable = 0;  // both pages are drawn fully shown
  const std::string line = text::Utf8ToCp932("「今日はいい天気ですね。散歩に行きましょう」");
  auto page = [&](int lines) {
    for (int i = 0; i < lines; ++i) EXPECT_TRUE(_text(line.c_str())) << i;
    _page(0, -1, false);
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    FindProcess(nullptr)->Draw();
    Dev()->EndScene();
    std::vector<uint32_t> px = gfxtest::ReadBackBuffer(Dev());
    g_PageLine = -1;
    g_MsgShown = 0;
    return px;
  };
  const std::vector<uint32_t> one = page(1);
  const std::vector<uint32_t> five = page(5);
  ASSERT_EQ(one.size(), static_cast<size_t>(kW * kH));
  ASSERT_EQ(five.size(), one.size());
  const int top = MessageTextTop();
  ASSERT_LT(top, g_MsgTextPoint.y);
  int changed = 0, litBelow = 0;
  for (int y = top; y < g_MsgTextPoint.y; ++y)
    for (int x = 0; x < kW; ++x)
      changed += one[static_cast<size_t>(y) * kW + x] != five[static_cast<size_t>(y) * kW + x];
  // The fifth line itself is drawn (its upper part, inside the window; left of the page cursor).
  const int fifth = g_MsgTextPoint.y + 4 * 36;
  for (int y = fifth; y < kH; ++y)
    for (int x = 0; x < 1000; ++x) litBelow += Bright(five[static_cast<size_t>(y) * kW + x]);
  EXPECT_EQ(changed, 0) << "rows above the first line";
  EXPECT_GT(litBelow, 50) << "the fifth line shows";
}

}  // namespace
