// The game window on GTK with the default shell hooks, for the window tests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameStep.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ShellHooks.h"
#include "framework/base/BaseFixture.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "support/TestSupport.h"

// From gdk/gdkx.h, whose X11 macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(struct _GdkWindow* window);

namespace apptest {

// Runs GTK until done() or ms have passed.
inline void PumpFor(int ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    win::gtk::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline constexpr const char* kXdotool = "/usr/bin/xdotool";

// Real events of the X server (XTEST), and focus changes made by the X server itself.
inline void Xdotool(const std::vector<std::string>& args) {
  const long pid = win::StartProgram(kXdotool, args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(win::WaitProgram(pid, vgtest::kWaitSeconds * 1000));
}

// The game window on GTK with the default shell hooks; no stored place, and the game stays active.
class GameWindowTest : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    if (!win::gtk::Install()) GTEST_SKIP() << "no display";
    installed = true;
    ResetShellHooksForTest();
    ResetScenarioServicesForTest();
    ResetFrameStepForTest();
    g_Shell.LoadWindowRect = [](RECT*) { return false; };
    g_Shell.SaveWindowRect = [](const RECT&) {};
    // Other tests share the virtual display and may take the focus.
    g_Shell.DisguiseHandleMessage = [](HWND, UINT msg, WPARAM, LPARAM) {
      return msg == WM_ACTIVATEAPP || msg == WM_ACTIVATE ? 0 : 1;
    };
  }
  void TearDown() override {
    if (installed) {
      ResetShellHooksForTest();  // forgets the test's frame device before any window goes
      while (CProcess* p = FindProcess(nullptr)) p->Release();
      ResetScenarioServicesForTest();
      win::ResetForTest();
    }
    BaseFixture::TearDown();
  }
  bool installed = false;
};

}  // namespace apptest
