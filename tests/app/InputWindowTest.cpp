// Real key, button, motion and wheel events of the X server (sent with xdotool through XTEST)
// reach the input object as key codes and mouse state, through the game window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "GameWindowFixture.h"
#include "app/GameInput.h"
#include "app/MainWindow.h"
#include "framework/input/DIApplication.h"
#include "platform/input/InputHeadless.h"
#include "support/TestSupport.h"

namespace {

using apptest::GameWindowTest;
using apptest::kXdotool;
using apptest::PumpFor;
using apptest::Xdotool;

// Polls the input object while GTK runs, until done() or the test's patience is over.
bool PollUntil(const std::function<bool()>& done) {
  bool met = false;
  PumpFor(vgtest::kWaitSeconds * 1000, [&] {
    g_pDIApp->Poll(7);
    return met = done();
  });
  return met;
}

class InputWindowTest : public GameWindowTest {
 protected:
  void TearDown() override {
    ReleaseGameInput();
    input::headless::Install();
    GameWindowTest::TearDown();
  }
};

TEST_F(InputWindowTest, KeysAndButtonsOfTheDisplayAreSeenAsKeyCodesAndMouseState) {
  if (!vgtest::Exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  ShowWindow(h, SW_SHOW);
  PumpFor(20000, [&] { return win::gtk::BeginGL(h, nullptr); });
  CreateGameInput(h);
  ASSERT_NE(g_pDIApp, nullptr);
  ASSERT_NE(g_pDIApp->pKeyboard, nullptr);
  ASSERT_NE(g_pDIApp->pMouse, nullptr);

  auto* widget = static_cast<GtkWidget*>(win::gtk::WindowWidget(h));
  PumpFor(10000, [&] { return gtk_widget_get_mapped(widget) != FALSE; });
  const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
  // The X server shows the window (GTK maps it without waiting), then gives it the focus.
  Xdotool({"windowmap", "--sync", std::to_string(xid)});
  Xdotool({"windowfocus", "--sync", std::to_string(xid)});
  ASSERT_TRUE(PollUntil([] { return g_pDIApp->Poll(7) == S_OK; }))
      << "the devices are acquired with the focus";
  // The pointer over the window, where its motion is seen from.
  POINT inside{200, 150};
  ClientToScreen(h, &inside);
  for (int step = 0; step < 2; ++step)
    Xdotool({"mousemove", "--sync", std::to_string(inside.x + step), std::to_string(inside.y)});
  PumpFor(300, [] { return false; });
  g_pDIApp->Poll(7);

  // A key: down in the poll that saw it, pushed only there.
  Xdotool({"keydown", "z"});
  bool pushed = false;
  EXPECT_TRUE(PollUntil([&] {
    pushed = g_pDIApp->IsKeyPushed(dik::kZ);
    return (g_pDIApp->keyState[dik::kZ] & 0x80) != 0;
  }));
  EXPECT_TRUE(pushed);
  g_pDIApp->Poll(7);
  EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kZ)) << "held, no longer pushed";
  Xdotool({"keyup", "z"});
  EXPECT_TRUE(PollUntil([] { return g_pDIApp->keyState[dik::kZ] == 0; }));
  Xdotool({"keydown", "Down"});
  EXPECT_TRUE(PollUntil([] { return g_pDIApp->IsKeyPushed(dik::kDown); })) << "an extended key";
  Xdotool({"keyup", "Down"});

  // The right button, then motion summed over the polls, then a wheel notch.
  Xdotool({"mousedown", "3"});
  EXPECT_TRUE(PollUntil([] { return g_pDIApp->IsMousePushed(1); }));
  Xdotool({"mouseup", "3"});
  EXPECT_TRUE(PollUntil([] { return g_pDIApp->mouseState.rgbButtons[1] == 0; }));
  long dx = 0, dy = 0;
  Xdotool({"mousemove_relative", "--sync", "15", "7"});
  EXPECT_TRUE(PollUntil([&] {
    dx += g_pDIApp->mouseState.lX;
    dy += g_pDIApp->mouseState.lY;
    return dx >= 15 && dy >= 7;
  }));
  EXPECT_EQ(dx, 15);
  EXPECT_EQ(dy, 7);
  long wheel = 0;
  Xdotool({"click", "4"});
  EXPECT_TRUE(PollUntil([&] {
    wheel += g_pDIApp->mouseState.lZ;
    return wheel != 0;
  }));
  EXPECT_EQ(wheel, 120) << "one notch away from the player";

  DestroyWindow(h);
  win::gtk::Pump();
}

}  // namespace
