// Rows for what the random player found in the game's windows, driven by real key events of
// the X server (xdotool, through XTEST) on a display of the test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Gtk.h"
#include "platform/win/RawInput.h"
#include "platform/win/Win.h"
#include "support/TestSupport.h"

// From gdk/gdkx.h, whose X11 macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(struct _GdkWindow* window);

namespace {

constexpr const char* kXdotool = "/usr/bin/xdotool";

void Xdotool(const std::vector<std::string>& args) {
  const long pid = win::StartProgram(kXdotool, args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(win::WaitProgram(pid, vgtest::kWaitSeconds * 1000));
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(vgtest::kWaitSeconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    win::gtk::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Until GTK has handled every event the X server has sent so far (xdotool has had its keys
// handled by the server when it ends).
void Settle() {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) win::gtk::Pump();
}

// The keys and commands the game window was handed, as its procedure got them (GTK's loop
// dispatches the window's messages while the test pumps it).
struct KeyMessage {
  UINT msg;
  WPARAM vk;
};
std::vector<KeyMessage> g_keys;
std::vector<UINT> g_commands;
// The keys the input devices hold down, by hardware code.
std::set<unsigned> g_held;

LRESULT GameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) g_keys.push_back({m, w});
  if (m == WM_COMMAND) g_commands.push_back(LOWORD(w));
  return DefWindowProcA(h, m, w, l);
}

void TrackHeld(const win::RawInputEvent& e) {
  if (e.kind == win::RawInputEvent::KeyDown || e.kind == win::RawInputEvent::KeyTaken)
    g_held.insert(e.keycode);
  else if (e.kind == win::RawInputEvent::KeyUp) g_held.erase(e.keycode);
}

// What a player does with the menu bar's File menu once Alt+F has opened it (the Alt and the
// F let go over the open menu, which has taken the keys).
struct MenuWalk {
  const char* name;
  std::vector<std::vector<std::string>> onTheMenu;  // xdotool commands while the menu is open
  UINT command;                                     // the command it chose, or 0
};

class RandomPlayerFindingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win::gtk::Install()) GTEST_SKIP() << "no display";
    if (!vgtest::Exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    win::ResetForTest();
    g_keys.clear();
    g_commands.clear();
    g_held.clear();
    win::SetRawInputHook(&TrackHeld);
  }
  void TearDown() override {
    win::SetRawInputHook(nullptr);
    win::ResetForTest();
    if (win::gtk::IsInstalled()) win::gtk::Pump();
  }
};

// The random player's quit found the game's own question switching the screen instead of
// taking its answer: the Alt of the Alt+F that had opened the File menu was let go over the
// menu, the game window never heard of it, and every later Return was Alt+Return. A key let go
// over an open menu is up for the game window and for the input devices.
TEST_F(RandomPlayerFindingsWindowTest, KeysLetGoOverAnOpenMenuAreUpForTheGameWindowAndTheDevices) {
  const MenuWalk walks[] = {
      {"Escape closes the menu", {{"key", "Escape"}}, 0},
      {"a letter no item has, then Escape", {{"key", "w"}, {"key", "Escape"}}, 0},
      {"the second row's submenu opened, then Escape",
       {{"key", "Down"}, {"key", "Right"}, {"key", "Escape"}},
       0},
      {"the last row chosen with Return", {{"key", "Up"}, {"key", "Return"}}, 109},
  };
  WNDCLASSA wc{};
  wc.lpfnWndProc = &GameProc;
  wc.lpszClassName = "game";
  RegisterClassA(&wc);
  HWND game =
      CreateWindowExA(0, "game", "Game", WS_CAPTION, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(game, nullptr);
  HMENU bar = CreateMenu(), file = CreatePopupMenu(), load = CreatePopupMenu();
  for (UINT slot = 0; slot < 3; ++slot)
    AppendMenuA(load, MF_STRING, 200 + slot, ("Slot &" + std::to_string(slot + 1)).c_str());
  AppendMenuA(file, MF_STRING, 101, "&New");
  AppendMenuA(file, MF_POPUP, reinterpret_cast<uintptr_t>(load), "&Load");
  AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(file, MF_STRING, 109, "&Quit\tAlt+F4");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<uintptr_t>(file), "&File");
  SetMenu(game, bar);
  ShowWindow(game, SW_SHOW);
  auto* window = static_cast<GtkWidget*>(win::gtk::WindowWidget(game));
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(window) != FALSE; }));
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  // The X server shows the window (GTK maps it without waiting) before it can take the focus.
  Xdotool({"windowmap", "--sync", xid});
  auto* firstRow = static_cast<GtkWidget*>(win::gtk::MenuItemWidget(file, 0));
  ASSERT_NE(firstRow, nullptr);
  auto* firstSlot = static_cast<GtkWidget*>(win::gtk::MenuItemWidget(load, 0));
  ASSERT_NE(firstSlot, nullptr);
  auto menuOpen = [&] { return gtk_widget_get_mapped(firstRow) || gtk_widget_get_mapped(firstSlot); };

  for (const MenuWalk& walk : walks) {
    SCOPED_TRACE(walk.name);
    Xdotool({"windowfocus", "--sync", xid});
    ASSERT_TRUE(PumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) != FALSE; }));
    Xdotool({"keydown", "Alt_L"});
    Xdotool({"keydown", "f"});
    ASSERT_TRUE(PumpUntil(menuOpen)) << "Alt+F opens the File menu";
    Xdotool({"keyup", "f"});
    Xdotool({"keyup", "Alt_L"});
    for (const auto& command : walk.onTheMenu) {
      Xdotool(command);
      Settle();
    }
    ASSERT_TRUE(PumpUntil([&] { return !menuOpen(); })) << "the menu closed";
    for (auto k : g_keys) fprintf(stderr, "DBG key msg %x vk %lx\n", k.msg, (unsigned long)k.vk);
    if (walk.command) PumpUntil([&] { return !g_commands.empty(); });
    EXPECT_EQ(g_commands, walk.command ? std::vector<UINT>{walk.command} : std::vector<UINT>{});
    g_commands.clear();

    // Return on the game window is Return, not Alt+Return (which switches the screen).
    g_keys.clear();
    Xdotool({"windowfocus", "--sync", xid});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(PumpUntil([&] { return !g_keys.empty(); })) << "the game window got the Return";
    EXPECT_EQ(g_keys.front().msg, static_cast<UINT>(WM_KEYDOWN)) << "a Return with Alt still held";
    EXPECT_EQ(g_keys.front().vk, static_cast<WPARAM>(VK_RETURN));
    EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000) << "Alt reads as held";
    EXPECT_FALSE(GetKeyState('F') & 0x8000) << "F reads as held";
    EXPECT_TRUE(PumpUntil([] { return g_held.empty(); })) << g_held.size() << " keys held for the devices";
  }
  DestroyWindow(game);
  win::gtk::Pump();
}

}  // namespace
