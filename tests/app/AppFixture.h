// A headless shell for tests: a recording device, hooks that write what they are asked into
// one call log, a fake clock, and processes that log their updates.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/FrameStep.h"
#include "app/Letterbox.h"
#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "framework/base/BaseFixture.h"
#include "framework/ui/Sprite.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"

namespace apptest {

// Lets a test read, from one list of strings, what the shell asked for and in what order. Device
// calls, most hooks and process updates append to g_calls, so their relative order can be
// compared. The hooks read the state variables below when they are called, so a test changes an
// answer by assigning a variable and installs nothing again. SetUp resets the shell, gives those
// variables known values, fills g_Shell and registers the fixture's device, in that order.
// TearDown resets the shell once more before the base fixture goes.
inline std::vector<std::string> g_calls;
// In seconds, as CurrentTimeSec returns it. It moves only when a test assigns it: the SleepMs hook
// logs its milliseconds and leaves the clock alone.
inline double g_now = 0.0;
inline bool g_disguised = false;
inline bool g_moviePlaying = false;
// Returned by DisguiseAskQuit only while g_disguised is true; otherwise that hook answers 2
// whatever stands here.
inline int g_askQuit = 2;
inline int g_frameHook = 0;
inline bool g_hwCursor = false;
inline bool g_softCursor = false;

inline void Call(const std::string& s) { g_calls.push_back(s); }

// Methods that only report a fact (windowed, refresh rate, format names) log nothing, so they
// cannot disturb an expected order of calls. A test makes a call fail by putting an HRESULT into
// the matching public field beforehand; 0 is S_OK.
class RecordingDevice : public IFrameDevice {
 public:
  HRESULT TestCooperativeLevel() override {
    Call("TestCooperativeLevel");
    return cooperative;
  }
  HRESULT Reset() override {
    Call("Reset");
    return resetResult;
  }
  void BeginScene() override { Call("BeginScene"); }
  void EndScene() override { Call("EndScene"); }
  // The colour is logged as eight upper-case hex digits, so opaque black reads "Clear FF000000".
  void ClearTarget(uint32_t argb) override {
    char b[32];
    std::snprintf(b, sizeof b, "Clear %08X", argb);
    Call(b);
  }
  void SetOverlayStates() override { Call("SetOverlayStates"); }
  void SetAlphaBlendStates() override { Call("SetAlphaBlendStates"); }
  HRESULT Present() override {
    Call("Present");
    return presentResult;
  }
  bool IsWindowed() override { return windowed; }
  bool CanRunWindowed() override { return canWindowed; }
  void ShowCursor(bool show) override { Call(show ? "ShowCursor 1" : "ShowCursor 0"); }
  void SetCursorPosition(int x, int y) override { Call("SetCursorPosition " + std::to_string(x) + " " + std::to_string(y)); }
  unsigned RefreshRate() override { return 60; }
  const char* DisplayFormatName() override { return "X8R8G8B8"; }
  const char* DepthFormatName() override { return "D24S8"; }

  HRESULT cooperative = 0;
  HRESULT resetResult = 0;
  HRESULT presentResult = 0;
  bool windowed = true;
  bool canWindowed = true;
};

class LoggingProcess : public CProcess {
 public:
  explicit LoggingProcess(const char* name, int updateResult = 1) : CProcess(name), result(updateResult) {}
  // "%.17g" gives enough digits to tell any two doubles apart, so 0.1 is logged as
  // 0.10000000000000001 and a test must compare with that spelling or use dts. The entry is
  // written before onUpdate runs, so whatever the callback logs stands after it.
  int Update(double dt) override {
    char b[96];
    std::snprintf(b, sizeof b, "Update %s %.17g", name.c_str(), dt);
    Call(b);
    dts.push_back(dt);
    if (onUpdate) onUpdate();
    return result;
  }
  int Draw() override {
    Call("Draw " + name);
    return 1;
  }
  // Records the message even when it consumes it. 0 means consumed and 1 means passed on;
  // `consume` takes each message, consumeMessage a single one.
  int HandleMessage(HWND, UINT msg, WPARAM, LPARAM) override {
    messages.push_back(msg);
    return consume || msg == consumeMessage ? 0 : 1;
  }
  int result;
  bool consume = false;
  UINT consumeMessage = 0;
  std::vector<double> dts;
  std::vector<UINT> messages;
  std::function<void()> onUpdate;
};

// The lambdas capture nothing and use only the globals of this header, so they stay valid for any
// fixture object. A shell hook not assigned here keeps what ResetShellHooksForTest gave it.
inline void InstallRecordingHooks() {
  g_Shell.CurrentTimeSec = [] { return g_now; };
  g_Shell.SleepMs = [](unsigned ms) { Call("Sleep " + std::to_string(ms)); };
  g_Shell.Movie_IsPlaying = [] { return g_moviePlaying; };
  g_Shell.Movie_Close = [] {
    Call("Movie_Close");
    g_moviePlaying = false;
  };
  g_Shell.Movie_Redraw = [] {
    Call("Movie_Redraw");
    return g_moviePlaying;
  };
  g_Shell.IsDisguised = [] { return g_disguised; };
  g_Shell.DrawDisguise = [] {
    Call("DrawDisguise");
    return true;
  };
  g_Shell.DisguiseAskQuit = [] { return g_disguised ? g_askQuit : 2; };
  g_Shell.ToggleDisguise = [] {
    Call("ToggleDisguise");
    g_disguised = !g_disguised;
    return true;
  };
  g_Shell.PollInput = [](uint32_t mask) { Call("Poll " + std::to_string(mask)); };
  g_Shell.SetInputAcquire = [](uint32_t mask, bool on) { Call("Acquire " + std::to_string(mask) + (on ? " 1" : " 0")); };
  g_Shell.UpdateSprites = [](double, int group) { Call("UpdateSprites " + std::to_string(group)); };
  g_Shell.DrawSprites = [](int group, bool) { Call("DrawSprites " + std::to_string(group)); };
  g_Shell.UpdatePlanes = [](double) { Call("UpdatePlanes"); };
  g_Shell.DrawPlanes = [](bool) { Call("DrawPlanes"); };
  g_Shell.UpdateFrameWindows = [](double) { Call("UpdateFrameWindows"); };
  g_Shell.DrawFrameWindows = [] { Call("DrawFrameWindows"); };
  g_Shell.FrameWindowMsgHook = [](HWND, UINT msg, WPARAM, LPARAM) {
    Call("FrameHook " + std::to_string(msg));
    return g_frameHook;
  };
  g_Shell.UpdateCursor = [] { Call("UpdateCursor"); };
  g_Shell.UpdateCursorAutoMove = [] { Call("UpdateCursorAutoMove"); };
  g_Shell.SetCursorType = [](int t) { Call("SetCursorType " + std::to_string(t)); };
  g_Shell.IsHardwareCursor = [] { return g_hwCursor; };
  g_Shell.HasSoftwareCursor = [] { return g_softCursor; };
  g_Shell.DrawSoftwareCursor = [](int x, int y) { Call("DrawCursor " + std::to_string(x) + " " + std::to_string(y)); };
  g_Shell.OpenConfigDialog = [](int id) { Call("OpenConfigDialog " + std::to_string(id)); };
  g_Shell.ToggleScreenModeFromMenu = [] { Call("ToggleScreenModeFromMenu"); };
  g_Shell.SendSupportMail = [](HWND) { Call("SendSupportMail"); };
  g_Shell.WindowTitle = [] { return "Velmor"; };
  // Reports that no rectangle is stored and leaves the RECT untouched.
  g_Shell.LoadWindowRect = [](RECT*) { return false; };
  g_Shell.SaveWindowRect = [](const RECT& r) {
    Call("SaveWindowRect " + std::to_string(r.left) + " " + std::to_string(r.top));
  };
  g_Shell.SetDeviceWindow = [](HWND) { Call("SetDeviceWindow"); };
  g_Shell.EnsureFpsFont = [](int h) {
    Call("EnsureFpsFont " + std::to_string(h));
    return true;
  };
  g_Shell.DrawFpsText = [](const char* text, int x, int y, uint32_t argb) {
    char b[320];
    std::snprintf(b, sizeof b, "Fps %d %d %08X %s", x, y, argb, text);
    Call(b);
  };
}

// Removes every process from the stack, releasing each as the game reset does.
inline void ClearProcesses() {
  while (CProcess* p = FindProcess(nullptr)) {
    // Release is repeated until it returns 0, so a process that is held several times goes too.
    // After that p is not used again; the outer loop asks for the next process and ends when none
    // is found.
    while (p->Release() != 0) {
    }
  }
}

// The program's folders point into a private folder (BaseFixture), so no test writes the
// real log or settings.
class AppTest : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    win::headless::Install();
    ResetShell();
    g_calls.clear();
    g_now = 100.0;
    g_disguised = false;
    g_moviePlaying = false;
    g_askQuit = 2;
    g_frameHook = 0;
    g_hwCursor = false;
    g_softCursor = false;
    InstallRecordingHooks();
    // Must follow ResetShell, which forgets the frame device as well as the hooks.
    SetFrameDevice(&device);
  }
  void TearDown() override {
    // The registered device is a member of this fixture, so the shell has to forget it before the
    // object is destroyed.
    ResetShell();
    BaseFixture::TearDown();
  }
  // The shell as a fresh start has it: no processes, no windows, no device, the default
  // hooks and scenario, the frame step's and main window's globals and the present parameters.
  static void ResetShell() {
    ClearProcesses();
    win::ResetForTest();
    ResetShellHooksForTest();  // forgets the frame device too
    ResetScenarioServicesForTest();
    ResetFrameStepForTest();
    ResetMainWindowForTest();
    ResetPresentParams();
    ResetSpritesForTest();
    ResetPresentedFrameCountForTest();
  }
  // Creates the game window the way start-up does (visible, windowed, with its menu bar).
  HWND OpenWindow(bool attachMenu = true) {
    HWND h = CreateMainWindow();
    EXPECT_NE(h, nullptr);
    if (attachMenu) SetMenu(h, g_hMenu);
    // Drops what creating the window logged, so a test's log starts with its own actions.
    g_calls.clear();
    return h;
  }
  // Calls the window procedure directly, past the message queue, so its effects are there on
  // return.
  LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) { return MainWndProc(g_hWnd, msg, wParam, lParam); }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& c : g_calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // WM_QUIT is noted in quitSeen and the loop goes on, so messages behind it are still dispatched.
  // The guard fails the test at the 10000th message, which catches a handler that keeps posting to
  // itself.
  void DrainQueue() {
    MSG m;
    int guard = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      ASSERT_LT(++guard, 10000) << "the queue never empties";
      if (m.message == WM_QUIT) {
        quitSeen = true;
        continue;
      }
      DispatchMessageA(&m);
    }
  }
  RecordingDevice device;
  bool quitSeen = false;
};

}  // namespace apptest
