// The game window on GTK, on a virtual display of its own, driven by real key and pointer events
// of the X server (xdotool): a row of the save list clicked where full screen shows it, and an
// inner voice picked with the keyboard wherever the pointer rests.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameLayer.h"
#include "app/FrameStep.h"
#include "app/ScreenMode.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameInput.h"
#include "menu/SaveLoadMenu.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "scenario/MessageWindowFixture.h"
#include "support/TestSupport.h"

namespace {

// From gdk/gdkx.h, whose X11 macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

constexpr const char* kXdotool = "/usr/bin/xdotool";

void Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> command{kXdotool};
  command.insert(command.end(), args.begin(), args.end());
  vgtest::Child tool = vgtest::Spawn(command, vgtest::ThisEnvironment(), "");
  ASSERT_GT(tool.pid, 0);
  ASSERT_TRUE(vgtest::Wait(&tool, 10));
}

class PointerWindowTest : public MessageWindowFixture {
 protected:
  void SetUp() override {
    MessageWindowFixture::SetUp();
    if (!vgtest::Exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
    if (!win::gtk::Install()) GTEST_SKIP() << "no display";
    installed = true;
    ASSERT_NO_FATAL_FAILURE(SetUpScreen(gfx::Backend::Recording, 1280, 720));
    g_Shell.LoadWindowRect = [](RECT*) { return false; };
    g_Shell.SaveWindowRect = [](const RECT&) {};
    // The game stays active whatever the window manager says.
    g_Shell.DisguiseHandleMessage = [](HWND, UINT msg, WPARAM, LPARAM) {
      return msg == WM_ACTIVATEAPP || msg == WM_ACTIVATE ? 0 : 1;
    };
    ResetFrameStepForTest();
    savedWindowed = g_PresentParams.Windowed;
    g_PresentParams.Windowed = TRUE;
    ASSERT_NE(CreateMainWindow(), nullptr);
    ShowWindow(g_hWnd, SW_SHOW);
    LOGFONTA font = g_DefaultFrameFont;
    ConnectFrameLayer("frame.png", font);
    ConnectCursorToShell();
  }
  void TearDown() override {
    if (installed) {
      ReleaseGameInput();
      input::headless::Install();
      DestroyAllFrameWindows();
      // The layers go while the device that holds their planes is still there.
      ResetLinksForTest();
      ResetLayersForTest();
      if (g_hWnd) DestroyWindow(g_hWnd);
      win::gtk::Pump();
      g_hWnd = nullptr;
      win::ResetForTest();
      g_PresentParams.Windowed = savedWindowed;
    }
    MessageWindowFixture::TearDown();
  }
  // Runs GTK, the game's queue and `each` until done() or ms have passed.
  static bool RunUntil(int ms, const std::function<bool()>& done, const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      win::gtk::Pump();
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      if (each) each();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The X window of the game window, shown and focused, with the game's input on its events.
  void FocusWindow() {
    auto* widget = static_cast<GtkWidget*>(win::gtk::WindowWidget(g_hWnd));
    ASSERT_TRUE(RunUntil(10000, [&] { return gtk_widget_get_mapped(widget) != FALSE; }));
    const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
    Xdotool({"windowmap", "--sync", xid});
    Xdotool({"windowfocus", "--sync", xid});
    ReleaseGameInput();
    CreateGameInput(g_hWnd);
    ASSERT_NE(g_pDIApp, nullptr);
    ASSERT_TRUE(RunUntil(5000, [] { return g_pDIApp->Poll(7) == S_OK; }))
        << "the devices are acquired with the focus";
  }
  // Puts the real pointer where the game window's picture shows a point.
  static void PointAt(POINT picture) {
    POINT screen = PictureToClient(g_hWnd, picture);
    ClientToScreen(g_hWnd, &screen);
    Xdotool({"mousemove", "--sync", std::to_string(screen.x), std::to_string(screen.y)});
  }
  // A scenario script running, with nothing to show.
  void StartScript() {
    WriteScript("_global", "function reload() end\n");
    WriteScript("start", "function _start_jump_(l) end\nfunction _start_loop_(l) end\n");
    ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 0), 1);
  }
  // A frame as the frame step runs it: input, the frame windows, their draw (which aims the
  // glide at the selected row) and the glide.
  static void Frame() {
    if (g_pDIApp) g_pDIApp->Poll(7);
    UpdateFrameWindows(1.0 / 60);
    DrawFrameWindows();
    UpdateCursorAutoMove(1.0 / 60);
  }
  bool installed = false;
  BOOL savedWindowed = TRUE;
};

TEST_F(PointerWindowTest, InFullScreenAClickOnARowOfTheSaveListChoosesThatRow) {
  // Full screen: the window covers the screen and shows the 1280 x 720 picture scaled to it
  // (CTest runs this on screens of 1920 x 1080, 1366 x 768 and 1024 x 768).
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_GT(sw, 0);
  g_pD3DApp->presentParams.Windowed = FALSE;
  g_PresentParams.Windowed = FALSE;
  SetMenu(g_hWnd, nullptr);
  SetWindowLongPtrA(g_hWnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_SYSMENU));
  SetWindowPos(g_hWnd, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
               SWP_FRAMECHANGED);
  SetWindowPictureSize(g_hWnd, 1280, 720);
  ASSERT_TRUE(RunUntil(10000,
                       [&] {
                         RECT rc{};
                         GetClientRect(g_hWnd, &rc);
                         return rc.right == sw && rc.bottom == sh;
                       }))
      << "the window covers the " << sw << " x " << sh << " screen: " << [] {
           RECT rc{};
           GetClientRect(g_hWnd, &rc);
           return std::to_string(rc.right) + "x" + std::to_string(rc.bottom);
         }();
  ASSERT_NO_FATAL_FAILURE(FocusWindow());
  ASSERT_NO_FATAL_FAILURE(StartScript());
  const auto frame = &Frame;
  auto selectedSlot = [] {
    CFrameWindow* list = g_SaveMenuSP->frame;
    return static_cast<int>(list->items[static_cast<size_t>(list->selection)]->userData);
  };

  // The list opens with the pointer far from it: the pointer glides onto the selected row and
  // a click where it rests saves into that row's slot.
  PointAt(POINT{1260, 20});
  SetVar("Result", 99);
  ASSERT_TRUE(OpenSaveMenuSP());
  ASSERT_NE(g_SaveMenuSP->frame, nullptr);
  const int first = selectedSlot();
  ASSERT_TRUE(RunUntil(
      3000, [] { return g_FrameInputLatch == 0; }, frame));
  EXPECT_TRUE(RunUntil(
      5000, [] { return !IsCursorAutoMovePending(); }, frame));
  POINT rest{};
  ASSERT_TRUE(GetClientCursorPos(g_hWnd, &rest));
  RECT selectedRect{};
  ASSERT_TRUE(g_SaveMenuSP->frame->GetItemRect(&selectedRect, g_SaveMenuSP->frame->selection));
  EXPECT_TRUE(rest.x >= selectedRect.left && rest.x < selectedRect.right && rest.y >= selectedRect.top &&
              rest.y < selectedRect.bottom)
      << "the glide ends on the selected row: at " << rest.x << "," << rest.y << ", the row "
      << selectedRect.left << "," << selectedRect.top << " to " << selectedRect.right << ","
      << selectedRect.bottom;
  Xdotool({"click", "1"});
  EXPECT_TRUE(RunUntil(
      5000, [] { return g_SaveMenuSP == nullptr; }, frame))
      << "the click where the glide left the pointer decides";
  EXPECT_EQ(GetVar("Result"), first);
  if (g_SaveMenuSP) CloseSaveMenuSP(0);

  // Another row clicked where the picture shows it.
  SetVar("Result", 99);
  ASSERT_TRUE(OpenSaveMenuSP());
  CFrameWindow* list = g_SaveMenuSP->frame;
  ASSERT_NE(list, nullptr);
  DrawFrameWindows();  // lays the rows out
  int row = -1;
  for (int i = 0; i < list->ItemCount(); ++i)
    if (list->items[static_cast<size_t>(i)]->userData == 4u) row = i;
  ASSERT_GE(row, 0) << "slot 4 is on the first page";
  ASSERT_NE(row, list->selection);
  RECT rect{};
  ASSERT_TRUE(list->GetItemRect(&rect, row));
  const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  // Held keys and buttons of the opening are let go first.
  ASSERT_TRUE(RunUntil(
      3000, [] { return g_FrameInputLatch == 0; }, frame));
  ASSERT_TRUE(RunUntil(
      5000, [] { return !IsCursorAutoMovePending(); }, frame));
  PointAt(centre);
  EXPECT_TRUE(RunUntil(
      5000, [&] { return g_SaveMenuSP && g_SaveMenuSP->frame->selection == row; }, frame))
      << "the pointer over the row selects it";
  Xdotool({"click", "1"});
  EXPECT_TRUE(RunUntil(
      5000, [] { return g_SaveMenuSP == nullptr; }, frame))
      << "the click decides";
  EXPECT_EQ(GetVar("Result"), 4) << "the row under the pointer is chosen";
}

TEST_F(PointerWindowTest, AnInnerVoiceIsPickedWithTheKeyboardWhereverThePointerRests) {
  ASSERT_NO_FATAL_FAILURE(FocusWindow());
  WriteScript("_global",
              "function reload() end\n"
              "function pause() coroutine.yield() end\n");
  // A star link on a sprite that cannot be loaded, cancelled; then an inner voice below the
  // middle of the screen to pick.
  WriteScript("start",
              "local co\n"
              "function _start_jump_(label)\n"
              "  co = coroutine.create(function()\n"
              "    _sprite(\"nosuch\", \"STAR\", 0.5, 0.3, \"TWINKLE\", true)\n"
              "    _setlink(\"STAR\", 7, \"TWINKLE\", \"SHINE\", \"SHINE\", \"SHINE\", \"TWINKLE\")\n"
              "    _startlink(true, \"STAR\")\n"
              "    pause()\n"
              "    print(\"cancelled \" .. GetVar(\"Code\"))\n"
              "    _SetMindVoice(0, \"thought\")\n"
              "    _effect(2, 0.5, 0.6, 0, 0, 0, 0, \"\", 0.3, 0)\n"
              "    _effect(0, 0, 0, 0, 0, 0, 0, \"\", 0, 0)\n"
              "    _SelectMindVoice()\n"
              "    pause()\n"
              "    print(\"chosen \" .. GetVar(\"Code\"))\n"
              "    while true do pause() end\n"
              "  end)\n"
              "end\n"
              "function _start_loop_(label)\n"
              "  coroutine.resume(co)\n"
              "  return nil\n"
              "end\n");
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  auto step = [this] { Step(1.0 / 60); };
  // The pointer rests low in the window, below every link.
  PointAt(POINT{40, 700});
  ASSERT_TRUE(RunUntil(
      5000, [] { return g_LinkMode == 1 && g_LinkCancelAllowed; }, step));
  TakePrinted();
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(RunUntil(
      5000, [this] { return Printed().find("cancelled -1") != std::string::npos; }, step))
      << Printed();
  // The voice has arrived where the script moved it.
  ASSERT_TRUE(RunUntil(
      5000,
      [] {
        CLayer* voice = FindLayerPlane("@0");
        return g_LinkMode == 1 && voice && std::abs(voice->posX - 640.0f) < 1.0f &&
               std::abs(voice->posY - 432.0f) < 1.0f;
      },
      step))
      << [] {
           CLayer* voice = FindLayerPlane("@0");
           return std::to_string(g_LinkMode) + " " +
                  (voice ? std::to_string(voice->posX) + "," + std::to_string(voice->posY) : "none");
         }();
  Xdotool({"key", "Down"});
  EXPECT_TRUE(RunUntil(
      5000, [] { return g_LinkCursor >= 0; }, step))
      << "Down points at the voice";
  Xdotool({"key", "Return"});
  EXPECT_TRUE(RunUntil(
      5000, [this] { return Printed().find("chosen 0") != std::string::npos; }, step))
      << "the script goes on with the voice's code: " << Printed();
  EXPECT_EQ(GetVar("Code"), 0);
}

// Return goes down on the game window, a Windows box opens (modal: the toolkit hands it every key
// of the program while it is up) and Return is let go there. The game's keyboard must hear of
// that release, or Return reads as held for good and the save list the script opens next holds
// it back and takes nothing the player does.
TEST_F(PointerWindowTest, AKeyLetGoWhileAWindowsBoxIsUpIsLetGoForTheGame) {
  ASSERT_NO_FATAL_FAILURE(FocusWindow());
  ASSERT_NO_FATAL_FAILURE(StartScript());
  const auto frame = &Frame;
  Xdotool({"keydown", "Return"});
  ASSERT_TRUE(RunUntil(
      5000, [] { return (g_pDIApp->keyState[0x1C] & 0x80) != 0; }, frame))
      << "the game sees Return held";
  // The key-up comes while the box is up (from a timer of the game, which runs under the box);
  // then Escape closes the box.
  SetTimer(g_hWnd, 77, 100, [](HWND hwnd, UINT, uintptr_t id, DWORD) {
    KillTimer(hwnd, id);
    Xdotool({"keyup", "Return"});
    Xdotool({"key", "Escape"});
  });
  MessageBoxA(g_hWnd, "box", "caption", MB_OK);
  EXPECT_TRUE(RunUntil(
      3000, [] { return (g_pDIApp->keyState[0x1C] & 0x80) == 0; }, frame))
      << "Return is no longer held";

  SetVar("Result", 99);
  ASSERT_TRUE(OpenSaveMenuSP());
  ASSERT_TRUE(RunUntil(
      3000, [] { return g_FrameInputLatch == 0; }, frame));
  Xdotool({"key", "Escape"});
  EXPECT_TRUE(RunUntil(
      5000, [] { return g_SaveMenuSP == nullptr; }, frame))
      << "the list takes Escape";
  EXPECT_EQ(GetVar("Result"), -1);
  if (g_SaveMenuSP) CloseSaveMenuSP(0);
}

}  // namespace
