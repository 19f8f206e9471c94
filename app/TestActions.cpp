#include "app/TestActions.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "app/FrameStep.h"
#include "app/Letterbox.h"
#include "app/MainWindow.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "framework/ui/FrameInput.h"
#include "framework/ui/FrameWindow.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/sys/SysClock.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"

namespace {

// The plan runs in order, each action its delay after the one before. A "state" look waits
// until the game has settled: the picture has the client rectangle's size and a few frames
// have been presented since then and since the previous action. A loaded test machine then
// only makes the plan slower, never its looks early.
struct TestAction {
  long delayMs;
  std::string name;
};
std::deque<TestAction> g_testPlan;
char** g_startEnvironment = nullptr;
constexpr uintptr_t kTestTimer = 0x7E00;
constexpr int kSettleFrames = 5;
constexpr int kShownFrames = 2;  // frames an ask is on the screen before it is answered
constexpr double kSettleLimitSeconds = 30.0;
constexpr double kAwaitLimitSeconds = 120.0;  // the longest the game is busy: a staff roll
unsigned long g_presentsAtAction = 0;  // frames presented when the previous action ran
unsigned long g_presentsAtMatch = 0;   // ... when the area first had the client's size
bool g_sizesMatch = false;
double g_lastActionTime = 0;  // when the previous action ran (monotonic seconds)
constexpr const char* kDialogClass = "#32770";

void SendAltKeys(HWND hwnd, bool down) {
  // The keys as GDK delivers them: Alt down, Return with the Alt (Mod1) modifier, Alt up.
  constexpr unsigned kReturn = 0xFF0D, kAltL = 0xFFE9, kMod1 = 1u << 3;
  if (down) {
    win::gtk::SendKey(hwnd, kAltL, true, 0);
    win::gtk::SendKey(hwnd, kReturn, true, kMod1);
    win::gtk::SendKey(hwnd, kReturn, false, kMod1);
  } else {
    win::gtk::SendKey(hwnd, kAltL, false, kMod1);
  }
}

// Keys a plan may press by name ("press=Return"), as GDK names their key values.
struct NamedKey {
  const char* name;
  unsigned keyval;
};
constexpr NamedKey kNamedKeys[] = {
    {"Return", 0xFF0D}, {"Escape", 0xFF1B}, {"space", 0x20},   {"Up", 0xFF52},
    {"Down", 0xFF54},   {"Left", 0xFF51},   {"Right", 0xFF53}, {"Page_Up", 0xFF55},
};
constexpr long kKeyHoldMs = 120;  // long enough for the input poll of a slow frame to see it

unsigned KeyvalByName(const std::string& name) {
  for (const NamedKey& k : kNamedKeys)
    if (name == k.name) return k.keyval;
  return 0;
}

// What a window manager does when the player brings the game back (a bare X server has none).
void Activate(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  PostMessageA(hwnd, WM_ACTIVATEAPP, 1, 0);
}

void LogTestState(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  win::gtk::GLSurface s;
  const bool gl = win::gtk::IsInstalled() && win::gtk::BeginGL(hwnd, &s);
  // Green pixels in the top-left corner of the design area: the FPS text.
  int green = 0;
  if (gl && s.width > 0 && s.height > 0) {
    const BoxRect box = LetterboxRect(g_ScreenWidth, g_ScreenHeight, s.width, s.height);
    const int x = box.x + g_VisualRect.left * box.w / std::max(1, g_ScreenWidth);
    const int y = box.y + g_VisualRect.top * box.h / std::max(1, g_ScreenHeight);
    const int w = std::min(200, s.width - x), h = std::min(60, s.height - y);
    std::vector<uint32_t> px;
    if (w > 0 && h > 0 && gfx::ReadPresentedPixels(RECT{x, y, x + w, y + h}, &px)) {
      for (uint32_t argb : px) {
        const unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        if (g > 160 && r < 100 && b < 100) ++green;
      }
    }
  }
  LogPrintf("test: window %ldx%ld %s, picture %dx%d, menu %s, fps pixels %d", static_cast<long>(r.right),
            static_cast<long>(r.bottom), IsFullScreen() ? "full-screen" : "windowed", gl ? s.width : 0,
            gl ? s.height : 0, GetMenu(hwnd) ? "shown" : "none", green);
}

// What the frames cost so far: tools/framecost compares two of these lines.
void LogFrameCounts() {
  const gfx::FrameCounts n = gfx::GetFrameCounts();
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  LogPrintf("test: frames %llu presented, %llu drawn, %llu shown, %llu read-backs, cpu %.3f s, clock %.3f s",
            static_cast<unsigned long long>(n.presented), static_cast<unsigned long long>(n.drawn),
            static_cast<unsigned long long>(n.shown), static_cast<unsigned long long>(n.readBacks),
            cpu.tv_sec + cpu.tv_nsec / 1e9, sys::MonotonicSeconds());
}

// The heap in use (the allocator's chunks in use and its blocks of their own) beside the
// process's own memory (RssAnon + RssShmem of /proc/self/status), read in one moment.
void LogHeap() {
  const struct mallinfo2 m = mallinfo2();
  long anon = 0, shmem = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) anon = std::atol(line.c_str() + 8);
    if (line.rfind("RssShmem:", 0) == 0) shmem = std::atol(line.c_str() + 9);
  }
  LogPrintf("test: heap %.1f MB in use, own memory %.1f MB", double(m.uordblks + m.hblkhd) / 1048576.0,
            double(anon + shmem) / 1024.0);
}

// Other tests share the display and may take the focus, which pauses the game: it is brought
// back as a window manager would when the player clicks it.
void KeepActive(HWND hwnd) {
  static double lastActivate = 0;
  if (!g_AppActive && sys::MonotonicSeconds() - lastActivate > 0.5) {
    Activate(hwnd);
    lastActivate = sys::MonotonicSeconds();
  }
}

// True once a "state" look may be taken; keeps the game active meanwhile.
bool SettledForLook(HWND hwnd, double waited) {
  if (waited > kSettleLimitSeconds) return true;  // log what there is; the test judges it
  KeepActive(hwnd);
  RECT r{};
  GetClientRect(hwnd, &r);
  win::gtk::GLSurface s;
  const bool match =
      win::gtk::IsInstalled() && win::gtk::BeginGL(hwnd, &s) && s.width == r.right && s.height == r.bottom;
  const unsigned long presents = PresentedFrameCount();
  if (match && !g_sizesMatch) g_presentsAtMatch = presents;
  g_sizesMatch = match;
  // The window shows the last frame (copies wait for its refresh).
  return match && presents >= g_presentsAtMatch + kSettleFrames &&
         presents >= g_presentsAtAction + kSettleFrames && !gfx::PresentOwed();
}

void RunTestAction(HWND hwnd, const std::string& action) {
  if (action == "toggle") PostMessageA(hwnd, WM_COMMAND, IDM_SCREEN_MODE, 0);
  else if (action == "altenter" && win::gtk::IsInstalled()) {
    // Alt is let go a little later, as a hand does: the accelerator reads the key state when
    // the message is dispatched.
    SendAltKeys(hwnd, true);
    g_testPlan.push_front({200, "altup"});
  } else if (action == "altup" && win::gtk::IsInstalled()) SendAltKeys(hwnd, false);
  else if (action == "fps") PostMessageA(hwnd, WM_COMMAND, IDM_SHOW_FPS, 0);
  else if (action == "about") PostMessageA(hwnd, WM_COMMAND, IDM_ABOUT, 0);
  else if (action == "quit") PostMessageA(hwnd, WM_APP_QUIT, 0, 0);
  else if (action == "activate") Activate(hwnd);
  else if (action == "state") LogTestState(hwnd);
  else if (action == "dump") g_Scenario.DumpDebugInfo();
  else if (action == "frames") LogFrameCounts();
  else if (action == "heap") LogHeap();
  else if (action == "voice")
    LogPrintf("test: %s", g_Scenario.IsVoicePlaying() ? "voice heard" : "no voice heard");
  else if (action == "dialog" || action == "closedialog") {
    HWND dialog = FindWindowA(kDialogClass, nullptr);
    char title[256] = "";
    if (dialog) GetWindowTextA(dialog, title, sizeof title);
    LogPrintf("test: %s %s", action == "dialog" ? "dialog" : "closed dialog", dialog ? title : "(none)");
    // As its close box does; the dialog ends in its own loop.
    if (dialog && action == "closedialog") PostMessageA(dialog, WM_CLOSE, 0, 0);
  } else if (action == "environ") {
    const char* threads = std::getenv("LP_NUM_THREADS");
    LogPrintf("test: environment %s, LP_NUM_THREADS=%s",
              environ == g_startEnvironment ? "as at the start" : "moved", threads ? threads : "(unset)");
  } else if (action == "expose") {
    // As a window moved off the game window leaves it: the paint comes from whichever loop runs.
    InvalidateRect(hwnd, nullptr, FALSE);
  } else if (action == "await") {
    // One look: what the scenario waits for and its state are taken in the same moment, so
    // nothing can move on between them (a movie ends by itself).
    LogPrintf("test: awaited %d, layers %s", g_Scenario.AwaitedInput(), g_Scenario.LayerNames().c_str());
    g_Scenario.DumpDebugInfo();
  } else if (action == "look") {
    // What a player sees beside the ask: the message buttons, the screen mode and where the
    // focused window stands (outer rectangle, back-buffer pixels).
    const CFrameWindow* focused = GetFocusedFrameWindow();
    const RECT r = focused ? focused->outerRect : RECT{0, 0, 0, 0};
    LogPrintf("test: look buttons %s| %s | focus %ld %ld %ld %ld", g_Scenario.ButtonLooks().c_str(),
              IsFullScreen() ? "full-screen" : "windowed", static_cast<long>(r.left),
              static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
  } else if (action == "skipmovie") {
    // Return only while the movie still plays: once it has ended by itself, the key would
    // answer the page after it.
    if (g_Scenario.AwaitedInput() == kAwaitMovie) RunTestAction(hwnd, "press=Return");
    else LogPrintf("test: the movie had ended");
  } else if (action.rfind("press=", 0) == 0 || action.rfind("release=", 0) == 0) {
    const bool press = action[0] == 'p';
    const std::string name = action.substr(action.find('=') + 1);
    const unsigned keyval = KeyvalByName(name);
    if (!keyval) {
      LogPrintf("test: no key named %s", name.c_str());
      return;
    }
    if (!win::gtk::IsInstalled()) return;
    win::gtk::SendKey(hwnd, keyval, press, 0);
    // The key is let go a little later, as a hand does: the input poll reads held keys.
    if (press) g_testPlan.push_front({kKeyHoldMs, "release=" + name});
  }
}

// What the player is asked, as far as a look can tell two asks apart: the input awaited and
// the window that has the focus (two notices in a row are two windows).
struct Ask {
  int awaited = kAwaitNothing;
  uint32_t window = 0;
  bool operator==(const Ask& o) const { return awaited == o.awaited && window == o.window; }
};
Ask g_lastAsk;
unsigned long g_presentsAtAsk = 0;  // frames presented when the ask last changed

// True once the scenario waits for the player (or after the limit: the test judges the log).
// A few frames must have passed since the previous action, so the answer is not the one the
// scenario gave before it saw the last key; a playing movie presents no frames of the game.
// The ask itself must have been on the screen: a player answers what a frame has shown, and a
// window opened since the last frame takes no key that is already down when it first looks.
bool ScenarioAwaitsPlayer(HWND hwnd, double waited) {
  if (waited > kAwaitLimitSeconds) return true;
  KeepActive(hwnd);
  const int awaited = g_Scenario.AwaitedInput();
  if (awaited == kAwaitMovie) return true;
  const CFrameWindow* focused = GetFocusedFrameWindow();
  const Ask ask{awaited, focused ? focused->serial : 0};
  const unsigned long presents = PresentedFrameCount();
  if (!(ask == g_lastAsk)) {
    g_lastAsk = ask;
    g_presentsAtAsk = presents;
  }
  return awaited != kAwaitNothing && presents >= g_presentsAtAction + kSettleFrames &&
         presents >= g_presentsAtAsk + kShownFrames;
}

// The voice waits: true once the voice is (or is not) heard, or after the limit.
bool VoiceIs(bool heard, double waited) {
  return waited > kSettleLimitSeconds || g_Scenario.IsVoicePlaying() == heard;
}

// True once a dialog runs its own loop over the game window (or after the limit).
bool DialogShown(double waited) {
  if (waited > kSettleLimitSeconds) return true;
  HWND dialog = FindWindowA(kDialogClass, nullptr);
  return dialog && IsWindowVisible(dialog);
}

// A pressed key is let go once the input poll of two frames has seen it.
bool KeyHeldLongEnough(HWND hwnd, double waited) {
  KeepActive(hwnd);
  return waited > kSettleLimitSeconds || g_Scenario.AwaitedInput() == kAwaitMovie ||
         PresentedFrameCount() >= g_presentsAtAction + 2;
}

void PollTestPlan(HWND hwnd, UINT, uintptr_t, DWORD) {
  if (g_testPlan.empty()) {
    KillTimer(hwnd, kTestTimer);
    return;
  }
  const TestAction& next = g_testPlan.front();
  const double waited = sys::MonotonicSeconds() - g_lastActionTime - next.delayMs / 1000.0;
  if (waited < 0) return;
  if (next.name == "state" && !SettledForLook(hwnd, waited)) return;
  if (next.name == "await" && !ScenarioAwaitsPlayer(hwnd, waited)) return;
  if ((next.name == "silence" || next.name == "voice") && !VoiceIs(next.name == "voice", waited)) return;
  if ((next.name == "dialog" || next.name == "closedialog") && !DialogShown(waited)) return;
  if (next.name.rfind("release=", 0) == 0 && !KeyHeldLongEnough(hwnd, waited)) return;
  // A paused game offers no keys to its processes: it is brought back first.
  const bool presses = next.name.rfind("press=", 0) == 0 || next.name == "skipmovie";
  if (presses && !g_AppActive && waited < kSettleLimitSeconds) {
    KeepActive(hwnd);
    return;
  }
  const std::string action = next.name;
  g_testPlan.pop_front();
  g_lastActionTime = sys::MonotonicSeconds();
  g_presentsAtAction = PresentedFrameCount();
  g_sizesMatch = false;
  RunTestAction(hwnd, action);
}

}  // namespace

void ScheduleTestActions(const std::string& plan) {
  size_t pos = 0;
  while (pos < plan.size()) {
    size_t end = plan.find(',', pos);
    if (end == std::string::npos) end = plan.size();
    const std::string item = plan.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    const long ms = std::strtol(item.c_str(), nullptr, 10);
    if (ms < 0 || ms > 600000) continue;
    g_testPlan.push_back({ms, item.substr(colon + 1)});
  }
  g_lastActionTime = sys::MonotonicSeconds();
  g_presentsAtAction = PresentedFrameCount();
  SetTimer(g_hWnd, kTestTimer, 20, &PollTestPlan);
}

void RememberStartEnvironment(char** environment) { g_startEnvironment = environment; }
