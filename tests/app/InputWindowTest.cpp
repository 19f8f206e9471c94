// Real key, button, motion and wheel events of the X server (sent with xdotool through XTEST)
// reach the input object as key codes and mouse state, through the game window; those of a
// dialog over it do not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "GameWindowFixture.h"
#include "app/ConfigDialog.h"
#include "app/GameInput.h"
#include "app/MainWindow.h"
#include "app/StartupSettings.h"
#include "framework/input/DIApplication.h"
#include "platform/input/InputBackend.h"
#include "platform/input/InputHeadless.h"
#include "platform/text/Cp932.h"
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

unsigned long XidOf(HWND h) {
  auto* widget = static_cast<GtkWidget*>(win::gtk::WindowWidget(h));
  return widget && gtk_widget_get_window(widget) ? gdk_x11_window_get_xid(gtk_widget_get_window(widget)) : 0;
}

HWND FindSettings() { return FindWindowA("#32770", text::Utf8ToCp932("環境設定").c_str()); }

// What the player does around the settings dialog: a key may be held on the game window before
// it opens; on the dialog that key is let go and Escape closes it, its release coming on the
// dialog or, later, over the game window.
struct DialogKeys {
  const char* name;
  const char* heldOnGame;  // xdotool's name of the key, or null
  int heldDik;
  bool escapeUpOverGame;
};
const DialogKeys* g_dialogKeys = nullptr;
int g_dialogsSeen = 0;

// Runs in the dialog's own loop once the dialog is on screen.
void PressOnTheDialog(HWND hwnd, UINT, uintptr_t id, DWORD) {
  HWND dlg = FindSettings();
  auto* window = dlg ? static_cast<GtkWidget*>(win::gtk::WindowWidget(dlg)) : nullptr;
  if (!window || !gtk_widget_get_mapped(window)) return;
  KillTimer(hwnd, id);
  ++g_dialogsSeen;
  Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dlg))});
  if (g_dialogKeys->heldOnGame) Xdotool({"keyup", g_dialogKeys->heldOnGame});
  Xdotool({"keydown", "Escape"});
  if (!g_dialogKeys->escapeUpOverGame) Xdotool({"keyup", "Escape"});
}

// The keys of a dialog are its own: the game's keyboard sees no press of them, also when the
// game window has the focus back before a key comes up, and a key it saw go down before the
// dialog opened is up once it was let go on the dialog.
TEST_F(InputWindowTest, KeysOfADialogNeverReachTheGameAndKeysLetGoThereAreUp) {
  if (!vgtest::Exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  ResetStartupSettingsForTest();
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  ShowWindow(h, SW_SHOW);
  PumpFor(20000, [&] { return win::gtk::BeginGL(h, nullptr); });
  CreateGameInput(h);
  ASSERT_NE(g_pDIApp, nullptr);
  auto* widget = static_cast<GtkWidget*>(win::gtk::WindowWidget(h));
  PumpFor(10000, [&] { return gtk_widget_get_mapped(widget) != FALSE; });
  const std::string game = std::to_string(XidOf(h));
  Xdotool({"windowmap", "--sync", game});

  const DialogKeys rows[] = {
      {"Escape down and up on the dialog", nullptr, 0, false},
      {"Escape down on the dialog, up over the game window after it closed", nullptr, 0, true},
      {"Z held on the game window, let go on the dialog", "z", dik::kZ, false},
  };
  for (const DialogKeys& row : rows) {
    SCOPED_TRACE(row.name);
    g_dialogKeys = &row;
    Xdotool({"windowfocus", "--sync", game});
    ASSERT_TRUE(PollUntil([] { return g_pDIApp->Poll(7) == S_OK; }))
        << "the devices are acquired with the focus";
    if (row.heldOnGame) {
      Xdotool({"keydown", row.heldOnGame});
      ASSERT_TRUE(PollUntil([&] { return (g_pDIApp->keyState[row.heldDik] & 0x80) != 0; }));
    }
    // The game reads no input while the dialog is up, as in its own modal loops.
    SetTimer(h, 31, 20, &PressOnTheDialog);
    const int seen = g_dialogsSeen;
    OpenConfigDialog(40077);
    ASSERT_EQ(g_dialogsSeen, seen + 1) << "the dialog showed";
    EXPECT_EQ(FindSettings(), nullptr);
    Xdotool({"windowfocus", "--sync", game});
    if (row.escapeUpOverGame) Xdotool({"keyup", "Escape"});
    // Not read until the game window has the focus back: a read before would only find the
    // devices lost.
    bool back = false;
    PumpFor(vgtest::kWaitSeconds * 1000, [&] { return back = input::CurrentBackend().IsForeground(h); });
    ASSERT_TRUE(back);
    // A key typed on the game window after all that: once the game sees it, it has seen
    // everything that came before.
    Xdotool({"key", "x"});
    bool escapeSeen = false, heldSeen = false;
    EXPECT_TRUE(PollUntil([&] {
      escapeSeen |= (g_pDIApp->keyState[dik::kEscape] & 0x80) != 0;
      if (row.heldOnGame) heldSeen |= (g_pDIApp->keyState[row.heldDik] & 0x80) != 0;
      return (g_pDIApp->keyState[dik::kX] & 0x80) != 0;
    }));
    EXPECT_FALSE(escapeSeen) << "the Escape of the dialog reached the game";
    EXPECT_FALSE(heldSeen) << "the key let go on the dialog still reads as held";
    g_pDIApp->Poll(7);
    EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kEscape));
    EXPECT_EQ(g_pDIApp->keyState[dik::kEscape], 0);
    if (row.heldOnGame) EXPECT_EQ(g_pDIApp->keyState[row.heldDik], 0);
  }
  g_dialogKeys = nullptr;
  DestroyWindow(h);
  win::gtk::Pump();
  ResetStartupSettingsForTest();
}

}  // namespace
