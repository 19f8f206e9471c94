#include "app/FrameStep.h"

#include <cfloat>
#include <cstdio>
#include <string>

#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ShellHooks.h"
#include "framework/base/Log.h"
#include "framework/input/InputCustom.h"
#include "platform/win/Win.h"

int g_Paused = 0;
int g_DialogMode = 0;
int g_AppActive = 1;
int g_StepFrame = 0;
int g_ResetPending = 0;
double g_LastFrameTime = 0.0;
double g_FpsWindowStart = 0.0;
double g_FpsElapsed = 0.0;
int g_FpsFrameCount = 1;
int g_FpsLastFrames = 1;
int g_ShowFps = 0;

namespace {

// Both limits are single-precision values widened to double, as the timing has always used.
const double kMinStepSeconds = static_cast<double>(0.0010101010557264f);
const double kSingleStepSeconds = static_cast<double>(1.0f / 30.0f);
const double kTableLookSeconds = 0.1;
double g_LastTableLook = 0.0;  // when missing button tables were last looked for

bool g_inStep = false;  // RunFrame is on the stack

const std::string& TopName() {
  static const std::string kNone;
  CProcess* top = FindProcess(nullptr);
  return top ? top->name : kNone;
}

// One update pass over the stack: the system menu first (with the process below the top
// when it allows), else the top process.
void UpdatePass(double t) {
  if (CProcess* s = FindProcess(kProcessSystemMenu)) {
    if (s->Update(t)) {
      CProcess* below = GetProcessFromTop(1);
      if (below && below != s && below->active) below->Update(t);
    }
    return;
  }
  CProcess* top = FindProcess(nullptr);
  if (top && top->active) top->Update(t);
}

// Update passes until the top stays the same over one pass: a mode pushed or uncovered
// during a pass gets an update with dt 0 before its first draw; a chain of such changes
// repeats, but never without end.
void RunUpdatePasses(double t, std::string previousTop) {
  for (int pass = 1;; ++pass) {
    UpdatePass(t);
    const std::string& nowTop = TopName();
    if (nowTop == previousTop) return;
    if (pass >= kMaxUpdatePasses) {
      LogPrintf("Error: RunFrame: the top process kept changing for %d update passes", pass);
      return;
    }
    previousTop = nowTop;
    t = 0.0;
  }
}

}  // namespace

void RunFrame(int doTime) {
  // A step that a step itself led to - a paint handled by the loop of a dialog that a script
  // opened - would update the running script again and draw into the unfinished frame: the
  // window keeps showing the last picture until the outer step ends.
  if (g_inStep) return;
  g_inStep = true;
  struct StepEnds {
    ~StepEnds() { g_inStep = false; }
  } stepEnds;
  std::string previousTop = TopName();
  if (!g_Paused && g_Shell.IsDisguised()) g_Paused = 1;

  const double now = g_Shell.CurrentTimeSec();
  if (g_LastFrameTime == 0.0 || !g_AppActive || g_Paused) g_LastFrameTime = now;
  const double elapsed = now - g_LastFrameTime;
  if (elapsed < kMinStepSeconds) g_Shell.SleepMs(1);
  g_LastFrameTime = now;

  double dt = elapsed;
  if (doTime && dt <= 0.0) dt = DBL_MIN;
  if (g_DialogMode || g_Paused || !doTime) dt = 0.0;
  if (g_StepFrame) {
    g_Paused = 1;
    dt = kSingleStepSeconds;
  }

  // A button table the key-configuration program stores meanwhile is seen within a tenth of
  // a second: looking on every step would read the settings store over a thousand times a
  // second.
  if (now - g_LastTableLook >= kTableLookSeconds || now < g_LastTableLook) {
    ForgetMissingInputTables();
    g_LastTableLook = now;
  }

  if (g_Shell.Movie_IsPlaying()) return;
  IFrameDevice* dev = GetFrameDevice();
  if (!dev || !dev->Ready()) return;
  if (IsIconic(g_hWnd) || !IsWindowVisible(g_hWnd)) return;

  const HRESULT hr = dev->TestCooperativeLevel();
  if (hr < 0 || g_ResetPending) {
    if (hr == kDeviceLost) return;
    if (FAILED(dev->Reset())) return;
    g_ResetPending = 0;
    g_Shell.SetCursorType(4);
  }

  if (doTime) g_Shell.PollInput(7);
  g_Shell.UpdateSprites(dt, 0);
  g_Shell.UpdatePlanes(dt);
  g_Shell.UpdateFrameWindows(dt);
  dev->BeginScene();

  RunUpdatePasses(dt, previousTop);
  // A return to title or a load asked for from a menu replaces the processes here, after
  // the passes; the new top is updated with dt 0 before it draws, or it would draw a frame
  // of black. Told apart by serial: the new top often has the old one's name.
  for (int round = 1;; ++round) {
    const uint64_t topBefore = TopProcessSerial();
    g_Scenario.RunPendingRequests();
    if (TopProcessSerial() == topBefore) break;
    if (round > kMaxUpdatePasses) {
      LogPrintf("Error: RunFrame: requests kept changing the top process for %d rounds", round - 1);
      break;
    }
    RunUpdatePasses(0.0, TopName());
  }

  if (g_Scenario.IsScriptIdle()) {
    dev->ClearTarget(0xFF000000u);
  } else if (CProcess* top = FindProcess(nullptr)) {
    if (top->visible) top->Draw();
  }
  g_Shell.RunEffectFrame(dt);

  if (g_Shell.Movie_IsPlaying()) {
    g_Shell.DrawDisguise();
    dev->EndScene();
    g_Shell.SetDialogMode(1);
    g_Shell.SetDialogMode(0);
    return;
  }

  dev->SetOverlayStates();
  g_Shell.DrawPlanes(true);
  g_Shell.DrawSprites(0, true);
  g_Shell.DrawFrameWindows();

  g_StepFrame = 0;

  if (g_FpsWindowStart == 0.0) g_FpsWindowStart = now;
  DrawFps(g_FpsLastFrames, g_FpsElapsed);
  if (now - g_FpsWindowStart > 1.0) {
    g_FpsElapsed = now - g_FpsWindowStart;
    g_FpsWindowStart = now;
    g_FpsLastFrames = g_FpsFrameCount;
    g_FpsFrameCount = 1;
  } else {
    ++g_FpsFrameCount;
  }

  g_Shell.UpdateCursor();
  g_Shell.UpdateCursorAutoMove();

  if (g_Shell.HasSoftwareCursor() && !g_DialogMode) {
    // In back-buffer pixels, also where full screen shows the back buffer scaled.
    POINT pt{-1, -1};
    GetClientCursorPos(g_hWnd, &pt);
    if (pt.x >= 0 && pt.y >= 0) {
      dev->SetAlphaBlendStates();
      g_Shell.DrawSoftwareCursor(pt.x, pt.y);
    }
  }

  const bool show = g_Shell.DrawDisguise();
  dev->EndScene();
  if (show) {
    if (dev->Present() == kDriverInternalError) dev->Reset();
  }
}

void FormatFpsText(char* out, size_t size, int frames, double seconds, int width, int height,
                   bool windowed, unsigned refreshRate, const char* displayFormat,
                   const char* depthFormat) {
  const double fps = frames / (seconds > 1.0 ? seconds : 1.0);
  std::snprintf(out, size, "FPS=%.02f\r\n%dx%d(%s:%dHz)\r\n%s(%s)", fps, width, height, windowed ? "Win" : "Full",
                static_cast<int>(refreshRate), displayFormat ? displayFormat : "", depthFormat ? depthFormat : "");
}

void DrawFps(int frames, double seconds) {
  if (!g_ShowFps) return;
  const int width = g_Shell.ScreenWidth();
  if (!g_Shell.EnsureFpsFont(width * 13 / 1280)) return;
  IFrameDevice* dev = GetFrameDevice();
  if (!dev || !dev->Ready()) return;
  dev->SetAlphaBlendStates();
  char text[260];
  FormatFpsText(text, sizeof text, frames, seconds, width, g_Shell.ScreenHeight(), dev->IsWindowed(),
                dev->RefreshRate(), dev->DisplayFormatName(), dev->DepthFormatName());
  const RECT v = g_Shell.VisualRect();
  g_Shell.DrawFpsText(text, v.left + 2, v.top + 2, 0xFF000000u);
  g_Shell.DrawFpsText(text, v.left, v.top, 0xFF00FF00u);
}

int IsPaused() { return g_Paused; }

bool IsFrameStepRunning() { return g_inStep; }

int RunMessageLoop(HACCEL accelerators) {
  MSG msg{};
  auto dispatch = [&] {
    if (!TranslateAcceleratorA(msg.hwnd, accelerators, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  };
  for (;;) {
    if (g_Shell.Movie_IsPlaying()) {
      // No frame step runs while a movie plays.
      while (g_Shell.Movie_IsPlaying()) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) return static_cast<int>(msg.wParam);
        dispatch();
      }
      continue;
    }
    if (!g_Paused && HIWORD(GetQueueStatus(0x1FF)) == 0) {
      RunFrame(1);
      continue;
    }
    if (!g_Paused && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      RunFrame(1);
      continue;
    }
    if (!GetMessageA(&msg, nullptr, 0, 0)) return static_cast<int>(msg.wParam);
    dispatch();
  }
}

void ResetFrameStepForTest() {
  g_Paused = 0;
  g_DialogMode = 0;
  g_AppActive = 1;
  g_StepFrame = 0;
  g_ResetPending = 0;
  g_LastFrameTime = 0.0;
  g_LastTableLook = 0.0;
  g_FpsWindowStart = 0.0;
  g_FpsElapsed = 0.0;
  g_FpsFrameCount = 1;
  g_FpsLastFrames = 1;
  g_ShowFps = 0;
}
