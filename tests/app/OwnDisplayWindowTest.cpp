// Pointer and focus of the real game window on GTK, on a virtual display of their own: on the
// shared one other tests' windows take the focus and move the pointer. Full screen reports the
// pointer in back-buffer pixels, and the game's own dialogs leave the full-screen game alone.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "GameWindowFixture.h"
#include "app/MainWindow.h"
#include "support/NullFrameDevice.h"

namespace {

using apptest::GameWindowTest;
using apptest::kXdotool;
using apptest::PumpFor;
using apptest::Xdotool;

// Runs GTK and the game's queue until done() or ms have passed.
void RunFor(int ms, const std::function<bool()>& done) {
  PumpFor(ms, [&] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return done();
  });
}

// Makes the game window cover the screen as full screen does, and waits for the picture to.
void CoverTheScreen(HWND h) {
  SetMenu(h, nullptr);
  SetWindowLongPtrA(h, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_SYSMENU));
  SetWindowPos(h, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_FRAMECHANGED);
  PumpFor(10000, [&] {
    win::gtk::GLSurface s;
    return win::gtk::BeginGL(h, &s) && s.width == GetSystemMetrics(SM_CXSCREEN) && s.height == GetSystemMetrics(SM_CYSCREEN);
  });
}

std::vector<POINT> g_clicks;

class ClickRecorder : public CProcess {
 public:
  ClickRecorder() : CProcess("Script") {}
  int HandleMessage(HWND, UINT msg, WPARAM, LPARAM lParam) override {
    if (msg == WM_LBUTTONDOWN)
      g_clicks.push_back(POINT{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))});
    return 1;
  }
};

TEST_F(GameWindowTest, PointerPositionsInFullScreenAreInBackBufferPixels) {
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  PumpFor(20000, [&] { return win::gtk::BeginGL(h, nullptr); });
  CoverTheScreen(h);
  win::gtk::GLSurface s;
  ASSERT_TRUE(win::gtk::BeginGL(h, &s));
  ASSERT_EQ(s.width, 1920) << "the window test's screen is 1920 x 1080";
  ASSERT_EQ(s.height, 1080);

  // The 1280 x 720 back buffer fills the screen at 1.5 times its size.
  g_clicks.clear();
  new ClickRecorder;
  const std::pair<POINT, POINT> clicks[] = {{{960, 540}, {640, 360}}, {{300, 90}, {200, 60}}, {{1919, 1079}, {1279, 719}}};
  for (const auto& [at, want] : clicks) {
    win::gtk::SendClick(h, at.x, at.y);
    RunFor(2000, [] { return !g_clicks.empty(); });
    ASSERT_EQ(g_clicks.size(), 1u) << at.x << "," << at.y;
    EXPECT_EQ(g_clicks[0].x, want.x);
    EXPECT_EQ(g_clicks[0].y, want.y);
    g_clicks.clear();
  }
  // The pointer asked for, as the frame step's cursor and the scenario read it.
  SetCursorPos(960, 540);
  POINT pt{};
  RunFor(2000, [&] { return GetClientCursorPos(h, &pt) && pt.x == 640; });
  EXPECT_EQ(pt.x, 640);
  EXPECT_EQ(pt.y, 360);

  while (CProcess* p = FindProcess(nullptr)) p->Release();
  DestroyWindow(h);
  win::gtk::Pump();
}

class FullScreenDevice : public vgtest::NullFrameDevice {
 public:
  bool IsWindowed() override { return false; }
};

std::vector<WPARAM> g_activations;

// The game window covering the screen, its activations reaching the window procedure (and
// noted on the way in g_activations).
HWND FullScreenWindowNotingActivations() {
  g_Shell.DisguiseHandleMessage = [](HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_ACTIVATEAPP) g_activations.push_back(wParam);
    return 1;
  };
  g_activations.clear();
  HWND h = CreateMainWindow();
  if (!h) return nullptr;
  PumpFor(20000, [&] { return win::gtk::BeginGL(h, nullptr); });
  CoverTheScreen(h);
  return h;
}

TEST_F(GameWindowTest, TheGamesOwnQuestionBoxLeavesItFullScreenBehindIt) {
  HWND h = FullScreenWindowNotingActivations();
  ASSERT_NE(h, nullptr);
  // The game window has the focus; whatever the program heard before settles meanwhile (without
  // a device, activation changes nothing).
  win::gtk::SendFocus(h, true);
  RunFor(500, [] { return false; });  // the program's focus is looked at after 50 ms
  ASSERT_TRUE(g_activations.empty() || g_activations.back() == 1);
  g_activations.clear();
  FullScreenDevice device;
  SetFrameDevice(&device);

  // The question box takes the focus from the game window, while a key is held.
  win::gtk::SendKey(h, GDK_KEY_Control_L, true);
  ASSERT_NE(GetAsyncKeyState(VK_LCONTROL) & 0x8000, 0);
  HWND box = CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(238), h, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  ASSERT_NE(box, nullptr);
  win::gtk::Pump();
  win::gtk::SendFocus(h, false);
  win::gtk::SendFocus(box, true);
  EXPECT_EQ(GetAsyncKeyState(VK_LCONTROL) & 0x8000, 0) << "its key-up goes to the box";
  RunFor(500, [] { return false; });
  EXPECT_TRUE(g_activations.empty()) << "the program stays active";
  EXPECT_FALSE(IsIconic(h));
  EXPECT_EQ(GetWindowLongPtrA(h, GWL_STYLE) & (WS_POPUP | WS_CAPTION), static_cast<LONG_PTR>(WS_POPUP));
  win::gtk::GLSurface s;
  ASSERT_TRUE(win::gtk::BeginGL(h, &s));
  EXPECT_EQ(s.width, GetSystemMetrics(SM_CXSCREEN));

  // The focus leaves the program: now the full-screen game steps aside.
  win::gtk::SendFocus(box, false);
  RunFor(5000, [] { return !g_activations.empty(); });
  EXPECT_EQ(g_activations, std::vector<WPARAM>{0});
  EXPECT_TRUE(IsIconic(h));

  DestroyWindow(box);
  SetFrameDevice(nullptr);
  DestroyWindow(h);
  win::gtk::Pump();
}

class CountingFullScreenDevice : public FullScreenDevice {
 public:
  HRESULT Present() override {
    ++presents;
    return 0;
  }
  int presents = 0;
};

std::vector<WPARAM> g_keys;

class KeyRecorder : public CProcess {
 public:
  KeyRecorder() : CProcess("Script") {}
  int HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == WM_KEYDOWN) g_keys.push_back(wParam);
    return 1;
  }
};

TEST_F(GameWindowTest, InFullScreenTheGameComesBackWhenTheFocusReturnsToIt) {
  // The focus leaves the full-screen game and comes back, as at start-up when the launcher has
  // closed before the game window takes the focus: the game must fill the screen, draw and
  // take keys again.
  if (!vgtest::Exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  HWND h = FullScreenWindowNotingActivations();
  ASSERT_NE(h, nullptr);
  auto* widget = static_cast<GtkWidget*>(win::gtk::WindowWidget(h));
  PumpFor(10000, [&] { return gtk_widget_get_mapped(widget) != FALSE; });
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
  Xdotool({"windowmap", "--sync", xid});
  Xdotool({"windowfocus", "--sync", xid});
  // GTK hears of a focus the window had before it was watched only with the next change.
  win::gtk::SendFocus(h, true);
  RunFor(vgtest::kWaitSeconds * 1000, [] { return !g_activations.empty() && g_activations.back() == 1; });
  ASSERT_EQ(g_activations, std::vector<WPARAM>{1}) << "the program is active";
  CountingFullScreenDevice device;
  SetFrameDevice(&device);
  g_keys.clear();
  new KeyRecorder;

  // The focus leaves the program: the game steps aside.
  win::gtk::SendFocus(h, false);
  RunFor(vgtest::kWaitSeconds * 1000, [] { return g_activations.size() > 1; });
  ASSERT_EQ(g_activations, (std::vector<WPARAM>{1, 0}));
  EXPECT_TRUE(IsIconic(h));
  EXPECT_EQ(IsPaused(), 1);

  // The focus comes back: the game is whole again, its frame step draws and a key pressed on
  // the X server reaches it.
  win::gtk::SendFocus(h, true);
  RunFor(vgtest::kWaitSeconds * 1000, [] { return g_activations.size() > 2; });
  ASSERT_EQ(g_activations, (std::vector<WPARAM>{1, 0, 1}));
  EXPECT_FALSE(IsIconic(h)) << "the minimised full-screen game is restored";
  EXPECT_EQ(IsPaused(), 0);
  const int before = device.presents;
  RunFrame(1);
  EXPECT_EQ(device.presents, before + 1) << "the frame step draws";
  Xdotool({"key", "Return"});
  RunFor(vgtest::kWaitSeconds * 1000, [] { return !g_keys.empty(); });
  EXPECT_EQ(g_keys, std::vector<WPARAM>{VK_RETURN});
  win::gtk::GLSurface s;
  ASSERT_TRUE(win::gtk::BeginGL(h, &s));
  EXPECT_EQ(s.width, GetSystemMetrics(SM_CXSCREEN));

  while (CProcess* p = FindProcess(nullptr)) p->Release();
  SetFrameDevice(nullptr);
  DestroyWindow(h);
  win::gtk::Pump();
}

}  // namespace
