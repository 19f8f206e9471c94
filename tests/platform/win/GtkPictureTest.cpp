// The game window's picture as the X server shows it: what is drawn into the window's
// framebuffer reaches the screen whole, a present of a part changes that part alone, and a
// new size starts from a black picture. The screen is read back from the server, so the test
// runs on a display of its own where no other window can cover this one.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << '(' << c.r << ',' << c.g << ',' << c.b << ')';
}

LRESULT GameProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

bool PumpUntil(const std::function<bool()>& done, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    win::gtk::Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A pixel of the window's client area as the X server holds it.
Rgb OnScreen(HWND h, int x, int y) {
  GtkWidget* top = static_cast<GtkWidget*>(win::gtk::WindowWidget(h));
  GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr;
  if (!gw) return Rgb{-1, -1, -1};
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, x, y, 1, 1);
  if (!pb) return Rgb{-1, -1, -1};
  const guchar* p = gdk_pixbuf_get_pixels(pb);
  const Rgb c{p[0], p[1], p[2]};
  g_object_unref(pb);
  return c;
}

void Fill(const win::gtk::GLSurface& s, const RECT& r, float red, float green, float blue) {
  glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
  glEnable(GL_SCISSOR_TEST);
  // The surface's rows run bottom-up, the rectangle's top-down.
  glScissor(r.left, s.height - r.bottom, r.right - r.left, r.bottom - r.top);
  glClearColor(red, green, blue, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

class GtkPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win::gtk::Install()) GTEST_SKIP() << "no display";
    WNDCLASSA wc{};
    wc.lpfnWndProc = &GameProc;
    wc.lpszClassName = "picture";
    RegisterClassA(&wc);
    h_ =
        CreateWindowExA(0, "picture", "Game", WS_CAPTION, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h_, nullptr);
    ShowWindow(h_, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return win::gtk::BeginGL(h_, &s_) && s_.width == 320 && s_.height == 200; }))
        << "the window's picture got no OpenGL 3.3 framebuffer of the client size";
  }
  void TearDown() override {
    if (h_) DestroyWindow(h_);
    win::gtk::Pump();
  }

  HWND h_ = nullptr;
  win::gtk::GLSurface s_;
};

TEST_F(GtkPictureTest, WhatIsPresentedIsWhatTheScreenShows) {
  EXPECT_EQ(OnScreen(h_, 160, 100), (Rgb{0, 0, 0})) << "a new picture is black";

  ASSERT_TRUE(win::gtk::BeginGL(h_, &s_));
  Fill(s_, RECT{0, 0, 320, 200}, 1.f, 0.f, 0.f);
  Fill(s_, RECT{0, 0, 40, 20}, 0.f, 0.f, 1.f);  // the top-left corner, to catch a flipped picture
  win::gtk::PresentGL(h_);
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(h_, 160, 100) == Rgb{255, 0, 0}; })) << OnScreen(h_, 160, 100);
  EXPECT_EQ(OnScreen(h_, 5, 5), (Rgb{0, 0, 255}));
  EXPECT_EQ(OnScreen(h_, 5, 195), (Rgb{255, 0, 0}));

  // The whole framebuffer changes, but only a part is presented: the rest of the screen keeps
  // the picture presented before.
  ASSERT_TRUE(win::gtk::BeginGL(h_, &s_));
  Fill(s_, RECT{0, 0, 320, 200}, 0.f, 1.f, 0.f);
  const RECT part{100, 150, 140, 170};
  win::gtk::PresentGL(h_, &part);
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(h_, 120, 160) == Rgb{0, 255, 0}; })) << OnScreen(h_, 120, 160);
  EXPECT_EQ(OnScreen(h_, 100, 150), (Rgb{0, 255, 0})) << "the part's first pixel";
  EXPECT_EQ(OnScreen(h_, 139, 169), (Rgb{0, 255, 0})) << "the part's last pixel";
  for (auto [x, y] : {std::pair{99, 160}, {140, 160}, {120, 149}, {120, 170}, {160, 100}})
    EXPECT_EQ(OnScreen(h_, x, y), (Rgb{255, 0, 0})) << "outside the part at " << x << "," << y;

  // A part reaching past the picture is cut to it.
  const RECT beyond{300, 190, 400, 300};
  win::gtk::PresentGL(h_, &beyond);
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(h_, 319, 199) == Rgb{0, 255, 0}; }));
  EXPECT_EQ(OnScreen(h_, 299, 199), (Rgb{255, 0, 0}));
}

TEST_F(GtkPictureTest, ExposedWindowIsPaintedFromThePictureKept) {
  ASSERT_TRUE(win::gtk::BeginGL(h_, &s_));
  Fill(s_, RECT{0, 0, 320, 200}, 0.f, 0.f, 1.f);
  win::gtk::PresentGL(h_);
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(h_, 160, 100) == Rgb{0, 0, 255}; }));
  // Drawn again but not presented: a repaint shows what was presented, not the framebuffer.
  Fill(s_, RECT{0, 0, 320, 200}, 1.f, 1.f, 0.f);
  GtkWidget* top = static_cast<GtkWidget*>(win::gtk::WindowWidget(h_));
  gtk_widget_queue_draw(top);
  PumpUntil([] { return false; }, 300);  // every paint that was asked for runs
  EXPECT_EQ(OnScreen(h_, 160, 100), (Rgb{0, 0, 255}));
}

// Each present is followed by a refresh the painted handler hears, even one that has
// nothing to show: the device waits for it before it copies the next picture.
TEST_F(GtkPictureTest, EveryPresentEndsInARefreshEvenWithNothingToShow) {
  int refreshes = 0;
  win::gtk::SetPaintedHandler(h_, [&] { ++refreshes; });
  PumpUntil([] { return false; }, 200);
  for (const RECT& part : {RECT{10, 10, 20, 20}, RECT{0, 0, 0, 0}, RECT{400, 300, 500, 400}}) {
    const int before = refreshes;
    win::gtk::PresentGL(h_, &part);
    EXPECT_TRUE(PumpUntil([&] { return refreshes > before; }))
        << "no refresh after presenting " << part.left << "," << part.top << "-" << part.right << ","
        << part.bottom;
  }
  win::gtk::SetPaintedHandler(h_, nullptr);
}

TEST_F(GtkPictureTest, ANewSizeGivesANewBlackPicture) {
  ASSERT_TRUE(win::gtk::BeginGL(h_, &s_));
  const unsigned before = s_.serial;
  Fill(s_, RECT{0, 0, 320, 200}, 1.f, 1.f, 1.f);
  win::gtk::PresentGL(h_);
  ASSERT_TRUE(win::gtk::BeginGL(h_, &s_));
  EXPECT_EQ(s_.serial, before) << "the same size keeps its buffers";

  SetWindowPos(h_, nullptr, 0, 0, 400, 240, SWP_NOMOVE | SWP_NOZORDER);
  RECT c;
  GetClientRect(h_, &c);
  ASSERT_TRUE(
      PumpUntil([&] { return win::gtk::BeginGL(h_, &s_) && s_.width == c.right && s_.height == c.bottom; }));
  EXPECT_NE(s_.serial, before);
  unsigned char px[4] = {9, 9, 9, 9};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_.framebuffer);
  glReadPixels(s_.width / 2, s_.height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ((Rgb{px[0], px[1], px[2]}), (Rgb{0, 0, 0}));
}

}  // namespace
