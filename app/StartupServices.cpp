#include "app/StartupServices.h"

#include <epoxy/gl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/base/Product.h"
#include "framework/base/SysInfo.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DUtil.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/sys/SysClock.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"

namespace {

int g_lockFd = -1;
LetterboxFrameDevice g_frameDevice(&g_PresentParams);
D3DFont* g_fpsFont = nullptr;
bool g_fpsFontFailed = false;  // tried once and refused: not tried (and logged) again each frame

// ---- the letterbox --------------------------------------------------------------------------
unsigned g_boxFbo = 0, g_boxTexture = 0;
int g_boxTexW = 0, g_boxTexH = 0;
bool g_boxing = false;
unsigned g_areaFbo = 0;
int g_areaW = 0, g_areaH = 0;
BoxRect g_box{};

bool UsesWindowGl() { return win::gtk::IsInstalled() && gfx::GetBackend() == gfx::Backend::OpenGL && g_hWnd; }

bool EnsureBoxTarget(int w, int h) {
  if (g_boxFbo && g_boxTexW == w && g_boxTexH == h) return true;
  if (!g_boxFbo) glGenFramebuffers(1, &g_boxFbo);
  if (!g_boxTexture) glGenTextures(1, &g_boxTexture);
  glBindTexture(GL_TEXTURE_2D, g_boxTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, g_boxFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_boxTexture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  g_boxTexW = w;
  g_boxTexH = h;
  return complete;
}

// ---- the FPS font -----------------------------------------------------------------------------
bool EnsureFpsFont(int height) {
  if (g_fpsFont) return true;
  if (g_fpsFontFailed || !g_pD3DApp || !g_pD3DApp->pDevice) return false;
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = height;
  lf.lfWeight = 400;
  lf.lfQuality = 3;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Arial");
  D3DFont* font = nullptr;
  D3D_CreateFont(&font, &lf, 256, 0);
  if (font && FAILED(font->createResult)) {
    font->Release();
    font = nullptr;
  }
  g_fpsFont = font;
  if (!font) {
    LogPrintf("The FPS text has no font; it is not shown.");
    g_fpsFontFailed = true;
  }
  return g_fpsFont != nullptr;
}

void DrawFpsText(const char* text, int x, int y, uint32_t argb) {
  if (!g_fpsFont) return;
  g_fpsFont->color = argb;
  g_fpsFont->Draw(x, y, text, nullptr, true);
}

// ---- test actions -----------------------------------------------------------------------------
// The plan runs in order, each action its delay after the one before. A "state" look waits
// until the game has settled: the GL area has the client rectangle's size and a few frames
// have been presented since then and since the previous action. A loaded test machine then
// only makes the plan slower, never its looks early.
struct TestAction {
  long delayMs;
  std::string name;
};
std::deque<TestAction> g_testPlan;
constexpr uintptr_t kTestTimer = 0x7E00;
constexpr int kSettleFrames = 5;
constexpr double kSettleLimitSeconds = 30.0;
unsigned long g_presents = 0;           // frames presented so far
unsigned long g_presentsAtAction = 0;   // ... when the previous action ran
unsigned long g_presentsAtMatch = 0;    // ... when the area first had the client's size
bool g_sizesMatch = false;
double g_lastActionTime = 0;            // when the previous action ran (monotonic seconds)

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
    if (w > 0 && h > 0) {
      std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
      glReadPixels(x, s.height - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      for (size_t i = 0; i + 3 < px.size(); i += 4)
        if (px[i + 1] > 160 && px[i] < 100 && px[i + 2] < 100) ++green;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  LogPrintf("test: window %ldx%ld %s, picture %dx%d, menu %s, fps pixels %d", static_cast<long>(r.right),
            static_cast<long>(r.bottom), IsFullScreen() ? "full-screen" : "windowed", gl ? s.width : 0,
            gl ? s.height : 0, GetMenu(hwnd) ? "shown" : "none", green);
}

// True once a "state" look may be taken; keeps the game active meanwhile.
bool SettledForLook(HWND hwnd, double waited) {
  if (waited > kSettleLimitSeconds) return true;  // log what there is; the test judges it
  static double lastActivate = 0;
  if (!g_AppActive && sys::MonotonicSeconds() - lastActivate > 0.5) {  // another window took the focus
    Activate(hwnd);
    lastActivate = sys::MonotonicSeconds();
  }
  RECT r{};
  GetClientRect(hwnd, &r);
  win::gtk::GLSurface s;
  const bool match = win::gtk::IsInstalled() && win::gtk::BeginGL(hwnd, &s) && s.width == r.right && s.height == r.bottom;
  if (match && !g_sizesMatch) g_presentsAtMatch = g_presents;
  g_sizesMatch = match;
  return match && g_presents >= g_presentsAtMatch + kSettleFrames && g_presents >= g_presentsAtAction + kSettleFrames;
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
  const std::string action = next.name;
  g_testPlan.pop_front();
  g_lastActionTime = sys::MonotonicSeconds();
  g_presentsAtAction = g_presents;
  g_sizesMatch = false;
  RunTestAction(hwnd, action);
}

// ---- services ----------------------------------------------------------------------------------
HRESULT CreateDeviceOnWindow(HWND hwnd) {
  if (!g_pD3DApp) return E_FAIL;
  if (win::gtk::IsInstalled()) {
    // The GL area gets its context once GTK has realised it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!win::gtk::BeginGL(hwnd, nullptr) && std::chrono::steady_clock::now() < end) {
      win::gtk::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!win::gtk::BeginGL(hwnd, nullptr)) {
      LogPrintf("The game window has no OpenGL 3.3 context.");
      return E_FAIL;
    }
  }
  const HRESULT hr = g_pD3DApp->SetDevice(hwnd, &g_PresentParams, g_pD3DApp->adapter, g_pD3DApp->deviceType ? g_pD3DApp->deviceType : D3DDEVTYPE_HAL,
                                          D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
  if (SUCCEEDED(hr)) SetFrameDevice(&g_frameDevice);
  return hr;
}

// The game window (and the GL context its area had) is gone when the loop ends normally,
// but the device's textures and fonts are released after it: a context of our own is made
// current for that, on which the names of the old context mean nothing and are ignored.
std::unique_ptr<gfx::EglContext> g_teardownContext;

void PrepareTeardown() {
  if (!g_pD3DApp || gfx::GetBackend() != gfx::Backend::OpenGL) return;
  if (g_hWnd && IsWindow(g_hWnd) && win::gtk::IsInstalled() && win::gtk::BeginGL(g_hWnd, nullptr)) {
    g_frameDevice.ReleaseGl();
    return;
  }
  g_teardownContext = std::make_unique<gfx::EglContext>();
  if (!g_teardownContext->ok()) LogPrintf("Teardown: no GL context (%s)", g_teardownContext->error().c_str());
}

void ReleaseApplication() {
  SetFrameDevice(nullptr);
  if (g_pD3DApp) {
    g_pD3DApp->Release();
    g_pD3DApp = nullptr;
  }
  g_teardownContext.reset();
}

}  // namespace

BoxRect LetterboxRect(int bw, int bh, int tw, int th) {
  if (bw <= 0 || bh <= 0 || tw <= 0 || th <= 0) return BoxRect{0, 0, tw > 0 ? tw : 0, th > 0 ? th : 0};
  // Compare tw/bw with th/bh in integers: the narrower ratio decides.
  int w, h;
  if (static_cast<long long>(tw) * bh <= static_cast<long long>(th) * bw) {
    w = tw;
    h = static_cast<int>(static_cast<long long>(bh) * tw / bw);
  } else {
    h = th;
    w = static_cast<int>(static_cast<long long>(bw) * th / bh);
  }
  return BoxRect{(tw - w) / 2, (th - h) / 2, w, h};
}

POINT WindowToBackBuffer(POINT pt, int bw, int bh, int tw, int th) {
  const BoxRect b = LetterboxRect(bw, bh, tw, th);
  if (b.w <= 0 || b.h <= 0 || bw <= 0 || bh <= 0) return pt;
  const long x = std::clamp<long>(pt.x - b.x, 0, b.w - 1), y = std::clamp<long>(pt.y - b.y, 0, b.h - 1);
  return POINT{static_cast<LONG>(x * bw / b.w), static_cast<LONG>(y * bh / b.h)};
}

HRESULT LetterboxFrameDevice::TestCooperativeLevel() {
  g_boxing = false;
  // The area's context is made current once a step: here, in place of the plain device's.
  win::gtk::GLSurface s;
  if (!UsesWindowGl() || !win::gtk::BeginGL(g_hWnd, &s)) return D3DFrameDevice::TestCooperativeLevel();
  const HRESULT hr = g_pD3DApp->TestCooperativeLevel();
  const int bw = static_cast<int>(g_PresentParams.BackBufferWidth), bh = static_cast<int>(g_PresentParams.BackBufferHeight);
  g_areaFbo = s.framebuffer;
  g_areaW = s.width;
  g_areaH = s.height;
  const bool fits = s.width == bw && s.height == bh;
  if (!fits) g_box = LetterboxRect(bw, bh, s.width, s.height);
  if (fits || g_box.w <= 0 || g_box.h <= 0 || !EnsureBoxTarget(g_box.w, g_box.h)) {
    gfx::SetPresentTarget(s.framebuffer, s.width, s.height);
    return hr;
  }
  gfx::SetPresentTarget(g_boxFbo, g_box.w, g_box.h);
  g_boxing = true;
  return hr;
}

HRESULT LetterboxFrameDevice::Present() {
  ++g_presents;
  if (!g_boxing) return D3DFrameDevice::Present();
  const HRESULT hr = g_pD3DApp->Present(nullptr, nullptr, nullptr, nullptr);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_areaFbo);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, g_boxFbo);
  const int bottom = g_areaH - g_box.y - g_box.h;
  glBlitFramebuffer(0, 0, g_box.w, g_box.h, g_box.x, bottom, g_box.x + g_box.w, bottom + g_box.h, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  win::gtk::PresentGL(g_hWnd);
  return hr;
}

void LetterboxFrameDevice::ReleaseGl() {
  if (g_boxFbo) glDeleteFramebuffers(1, &g_boxFbo);
  if (g_boxTexture) glDeleteTextures(1, &g_boxTexture);
  g_boxFbo = g_boxTexture = 0;
  g_boxTexW = g_boxTexH = 0;
  g_boxing = false;
}

bool AcquireInstanceLock() {
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s.lock", g_ProductId);
  const char* path = GetFilePath(5, name);
  if (!path) return true;  // no documents folder to lock in: nothing to protect either
  const std::string disk = DiskPathForWrite(path, true);
  const int fd = open(disk.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_lockFd = fd;
  return true;
}

void ReleaseInstanceLock() {
  if (g_lockFd < 0) return;
  flock(g_lockFd, LOCK_UN);
  close(g_lockFd);
  g_lockFd = -1;
}

int AcceptStoredLauncherSettings() {
  ReadScreenSettings();
  if (g_pD3DApp && g_pD3DApp->pD3D) {
    g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL);
    if (!(g_pD3DApp->modeSupport & kModeWindowedDesktop)) g_Fullscreen = 1;
    if (g_pD3DApp->caps.PixelShaderVersion < 0xFFFF0200u) g_ShaderEnable = 0;
    if (!(g_pD3DApp->caps.CursorCaps & 1)) g_HWCursor = 0;  // D3DCURSORCAPS_COLOR
  }
  g_PresentParams.BackBufferWidth = static_cast<UINT>(g_ScreenWidth);
  g_PresentParams.BackBufferHeight = static_cast<UINT>(g_ScreenHeight);
  g_PresentParams.Windowed = g_Fullscreen ? FALSE : TRUE;
  SetupPresentParams();
  LogPrintf("Launcher: %dx%d %s (stored settings)", g_ScreenWidth, g_ScreenHeight, g_Fullscreen ? "full-screen" : "windowed");
  return 1;
}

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
  g_presentsAtAction = g_presents;
  SetTimer(g_hWnd, kTestTimer, 20, &PollTestPlan);
}

StartupServices DefaultStartupServices() {
  StartupServices s;
  s.AcquireSingleInstance = &AcquireInstanceLock;
  s.ReleaseSingleInstance = &ReleaseInstanceLock;
  // Stand-ins until their units exist (each waits for later work): the emergency dialog, the
  // update check, sound and music, input, the frame skin and the cursor. The launcher's
  // stand-in is AcceptStoredLauncherSettings.
  s.ShowEmergencyDialog = [] {
    // Stand-in until the emergency dialog exists: the player always starts the game.
    return 1;
  };
  s.MountArchives = [] { MountPackFiles(GetFilePath(0, "*.pak"), 0); };
  s.CollectSystemInfo = [] { g_SysInfo = CollectSystemInfo(); };
  s.CreateApplication = [] {
    if (win::gtk::IsInstalled()) {
      gfx::SetBackend(gfx::Backend::OpenGL);
      // The desktop the adapter reports is the screen the window layer sees.
      D3DDISPLAYMODE desktop = gfx::DesktopMode();
      desktop.Width = static_cast<UINT>(GetSystemMetrics(SM_CXSCREEN));
      desktop.Height = static_cast<UINT>(GetSystemMetrics(SM_CYSCREEN));
      desktop.Format = D3DFMT_X8R8G8B8;
      gfx::SetDesktopMode(desktop);
    }
    return D3D_CreateApplication() != FALSE;
  };
  s.CheckUpdate = [](int) { return 0; };  // stand-in until the update check exists
  s.RunLauncher = &AcceptStoredLauncherSettings;
  s.CreateMainWindow = &CreateMainWindow;  // installs the game's resources itself
  // Stand-ins until the sound and music units exist.
  s.CreateSound = [](HWND) { LogPrintf("Sound: no sound device yet."); };
  s.CreateMusic = [](HWND, int) {};
  s.CreateDevice = &CreateDeviceOnWindow;
  s.DumpResources = [] { D3D_DumpResources(1); };
  s.ClearBackBuffer = [] {
    if (g_pD3DApp && g_pD3DApp->pDevice) g_pD3DApp->pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  };
  // Stand-in until the input unit exists: the game reads window messages only.
  s.CreateInput = [](HWND) { LogPrintf("Input: window messages only."); };
  s.StartGdiplus = [] { return GDIPLUS_Initialize(); };
  s.SetUpFrameSkin = [](const char*, const LOGFONTA&) {};  // stand-in until the frame windows exist
  s.LoadAccelerators = [] { return LoadAcceleratorsA(g_hInstance, MAKEINTRESOURCEA(IDR_ACCELERATORS)); };
  s.RunMessageLoop = [](HACCEL acc) {
    g_Shell.EnsureFpsFont = &EnsureFpsFont;
    g_Shell.DrawFpsText = &DrawFpsText;
    if (const char* actions = std::getenv("VG_TEST_ACTIONS")) ScheduleTestActions(actions);
    return RunMessageLoop(acc);
  };
  s.PrepareTeardown = &PrepareTeardown;
  s.ReleaseCursor = [] {};  // stand-in until the cursor unit exists
  s.ReleaseFonts = [] {
    g_fpsFont = nullptr;  // every font goes with the registry
    g_fpsFontFailed = false;
    D3D_ReleaseAllFonts();
  };
  s.StopGdiplus = [] { GDIPLUS_Shutdown(); };
  s.ReleaseInput = [] {};  // stand-in until the input unit exists
  s.ReleaseApplication = &ReleaseApplication;
  s.ReleaseSound = [] {};  // stand-in until the sound unit exists
  s.CloseArchives = [] { ClosePackFiles(); };
  return s;
}
