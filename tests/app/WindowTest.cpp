// The real game window on GTK (run under a virtual X server): menu bar, frame steps that
// clear and present through the picture, keys through GDK, and the end through WM_CLOSE.
#include <epoxy/gl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "GameWindowFixture.h"
#include "app/D3DFrameDevice.h"
#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ShellHooks.h"
#include "framework/base/BaseFixture.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxTestUtil.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"
#include "support/NullFrameDevice.h"

namespace {

using apptest::GameWindowTest;
using apptest::PumpFor;

// Until the graphics device runs in the window, this device clears and presents with plain
// GL calls on the picture's own framebuffer, and reads the middle pixel back at each present.
class GlClearDevice : public vgtest::NullFrameDevice {
 public:
  void BeginScene() override {
    ready = win::gtk::BeginGL(g_hWnd, &surface);
    if (ready) glViewport(0, 0, surface.width, surface.height);
  }
  void ClearTarget(uint32_t argb) override {
    if (!ready) return;
    glClearColor(((argb >> 16) & 255) / 255.f, ((argb >> 8) & 255) / 255.f, (argb & 255) / 255.f, (argb >> 24) / 255.f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  HRESULT Present() override {
    if (!ready) return 0;
    glReadPixels(surface.width / 2, surface.height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    win::gtk::PresentGL(g_hWnd);
    ++presents;
    return 0;
  }

  bool ready = false;
  win::gtk::GLSurface surface;
  unsigned char pixel[4] = {};
  int presents = 0;
};

GlClearDevice* g_dev = nullptr;
bool g_scriptRuns = false;
int g_skipToggles = 0;
int g_frames = 0;

class Painter : public CProcess {
 public:
  Painter() : CProcess("Script") {}
  int Update(double) override {
    ++g_frames;
    return 1;
  }
  int Draw() override {
    g_dev->ClearTarget(0xFF3366CCu);
    return 1;
  }
};

void CloseTimer(HWND hwnd, UINT, uintptr_t, DWORD) { PostMessageA(hwnd, WM_CLOSE, 0, 0); }

TEST_F(GameWindowTest, OpensDrawsTogglesItsMenuBarAndEndsThroughClose) {
  std::vector<RECT> saved;
  static std::vector<RECT>* s_saved = &saved;
  g_Shell.SaveWindowRect = [](const RECT& r) { s_saved->push_back(r); };
  g_scriptRuns = false;
  g_skipToggles = 0;
  ScenarioServices s{};
  s.IsScriptIdle = [] { return !g_scriptRuns; };
  s.ToggleSkipMode = [] { ++g_skipToggles; };
  s.IsSkipButtonEnabled = [] { return true; };
  // The quit question as the scenario asks it while its in-game dialogs are refused: a message
  // box, whose Yes posts WM_USER+10.
  s.ConfirmQuitGame = [] {
    if (MessageBoxA(g_hWnd, g_TextAskQuitGame, g_TextConfirm, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
      PostMessageA(g_hWnd, 0x40A, 0, 0);
  };
  InstallScenarioServices(s);
  GlClearDevice dev;
  g_dev = &dev;
  SetFrameDevice(&dev);

  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  SetMenu(h, g_hMenu);
  PumpFor(20000, [&] { return win::gtk::BeginGL(h, nullptr); });
  ASSERT_TRUE(win::gtk::BeginGL(h, nullptr)) << "the picture got no OpenGL 3.3 context";
  EXPECT_TRUE(win::gtk::HasMenuBarWidget(h));
  RECT client;
  GetClientRect(h, &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);

  // No script runs: the step clears to opaque black and presents.
  for (int i = 0; i < 3; ++i) RunFrame(1);
  EXPECT_EQ(dev.presents, 3);
  EXPECT_EQ(dev.surface.width, 1280);
  EXPECT_EQ(dev.surface.height, 720);
  EXPECT_EQ(dev.pixel[0], 0);
  EXPECT_EQ(dev.pixel[3], 255);

  // A script runs: the top process draws.
  g_scriptRuns = true;
  new Painter;
  RunFrame(1);
  EXPECT_EQ(dev.pixel[0], 0x33);
  EXPECT_EQ(dev.pixel[1], 0x66);
  EXPECT_EQ(dev.pixel[2], 0xCC);

  // The menu bar goes and comes back; the picture keeps its size.
  PumpFor(30000, [&] { return win::gtk::WindowWidgetHeight(h) > 720; });
  const int withBar = win::gtk::WindowWidgetHeight(h);
  EXPECT_GT(withBar, 720);
  SetMenu(h, nullptr);
  EXPECT_FALSE(win::gtk::HasMenuBarWidget(h));
  PumpFor(30000, [&] { return win::gtk::WindowWidgetHeight(h) < withBar; });
  EXPECT_LT(win::gtk::WindowWidgetHeight(h), withBar);
  RunFrame(1);
  EXPECT_EQ(dev.surface.height, 720);
  EXPECT_EQ(dev.pixel[2], 0xCC);
  SetMenu(h, g_hMenu);
  EXPECT_TRUE(win::gtk::HasMenuBarWidget(h));
  PumpFor(30000, [&] { return win::gtk::WindowWidgetHeight(h) == withBar; });
  EXPECT_EQ(win::gtk::WindowWidgetHeight(h), withBar);
  GetClientRect(h, &client);
  EXPECT_EQ(client.bottom, 720);

  // A pop-up style without a caption makes the window cover the screen; the caption style
  // gives the window back its size.
  SetMenu(h, nullptr);
  SetWindowLongPtrA(h, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP));
  SetWindowPos(h, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), SWP_FRAMECHANGED);
  PumpFor(30000, [&] {
    win::gtk::GLSurface s;
    return win::gtk::BeginGL(h, &s) && s.width == GetSystemMetrics(SM_CXSCREEN) &&
           s.height == GetSystemMetrics(SM_CYSCREEN);
  });
  win::gtk::GLSurface full;
  ASSERT_TRUE(win::gtk::BeginGL(h, &full));
  EXPECT_EQ(full.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(full.height, GetSystemMetrics(SM_CYSCREEN));
  SetWindowLongPtrA(h, GWL_STYLE, 0x00CA0000);
  SetWindowPos(h, nullptr, 0, 0, 1280, 720, SWP_NOMOVE | SWP_FRAMECHANGED);
  SetMenu(h, g_hMenu);
  // The sizes settle: the picture and the client area are the window's again.
  PumpFor(30000, [&] {
    win::gtk::GLSurface s;
    RECT c{};
    GetClientRect(h, &c);
    return win::gtk::BeginGL(h, &s) && s.width == 1280 && s.height == 720 && c.bottom == 720;
  });
  ASSERT_TRUE(win::gtk::BeginGL(h, &full));
  EXPECT_EQ(full.width, 1280);
  EXPECT_EQ(full.height, 720);
  GetClientRect(h, &client);
  EXPECT_EQ(client.bottom, 720);

  // F3 from GDK becomes WM_KEYDOWN, the accelerator table makes it command 40066.
  HACCEL acc = LoadAcceleratorsA(g_hInstance, MAKEINTRESOURCEA(IDR_ACCELERATORS));
  ASSERT_NE(acc, nullptr);
  win::gtk::SendKey(h, GDK_KEY_F3, true);
  win::gtk::SendKey(h, GDK_KEY_F3, false);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (!TranslateAcceleratorA(m.hwnd, acc, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  EXPECT_EQ(g_skipToggles, 1);
  // A typed letter arrives as WM_CHAR after its key.
  win::gtk::SendKey(h, GDK_KEY_q, true);
  win::gtk::SendKey(h, GDK_KEY_q, false);
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (!TranslateAcceleratorA(m.hwnd, acc, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  EXPECT_EQ(g_TypedChars[std::strlen(g_TypedChars) - 1], 'q');

  // The loop runs frames until the window closes: the quit question is a real GTK dialog,
  // answered No the first time and Yes the second.
  int asked = 0;
  static int* s_asked = &asked;
  win::gtk::SetMessageBoxResponder([](const std::string&, const std::string&) { return ++*s_asked == 1 ? IDNO : IDYES; });
  SetTimer(h, 1, 300, &CloseTimer);
  const int framesBefore = g_frames;
  const int code = RunMessageLoop(acc);
  win::gtk::SetMessageBoxResponder(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asked, 2);
  EXPECT_GT(g_frames, framesBefore);
  EXPECT_FALSE(IsWindow(h));
  ASSERT_EQ(saved.size(), 1u);
  DestroyAcceleratorTable(acc);
  win::gtk::Pump();
  SetFrameDevice(nullptr);
}

}  // namespace

namespace {

class DrawingScript : public CProcess {
 public:
  DrawingScript() : CProcess("Script") {}
  int Draw() override {
    g_pD3DApp->pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CCu, 1.0f, 0);
    return 1;
  }
};

TEST_F(GameWindowTest, TheGraphicsDeviceDrawsAndPresentsThroughTheWindowPicture) {
  ScenarioServices s{};
  s.IsScriptIdle = [] { return false; };
  InstallScenarioServices(s);

  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  SetMenu(h, g_hMenu);
  PumpFor(20000, [&] { return win::gtk::BeginGL(h, nullptr); });
  win::gtk::GLSurface surface;
  ASSERT_TRUE(win::gtk::BeginGL(h, &surface));

  // The device is made on the window's context, as start-up does.
  gfx::SetBackend(gfx::Backend::OpenGL);
  ASSERT_TRUE(D3D_CreateApplication());
  ASSERT_EQ(g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL), S_OK);
  D3DPRESENT_PARAMETERS params = gfxtest::Params(1280, 720);
  params.hDeviceWindow = h;
  ASSERT_EQ(g_pD3DApp->SetDevice(h, &params, 0, D3DDEVTYPE_HAL, 0x44), S_OK);
  D3DFrameDevice device(&params);
  SetFrameDevice(&device);

  new DrawingScript;
  for (int i = 0; i < 3; ++i) RunFrame(1);
  PumpFor(200, [] { return false; });

  ASSERT_TRUE(win::gtk::BeginGL(h, &surface));
  unsigned char px[4] = {};
  glReadPixels(surface.width / 2, surface.height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 0x33);
  EXPECT_EQ(px[1], 0x66);
  EXPECT_EQ(px[2], 0xCC);

  while (CProcess* p = FindProcess(nullptr)) p->Release();
  SetFrameDevice(nullptr);
  win::gtk::BeginGL(h, nullptr);
  g_pD3DApp->Release();
  g_pD3DApp = nullptr;
  DestroyWindow(h);
  win::gtk::Pump();
}

}  // namespace

