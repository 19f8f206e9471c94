#include "app/GameDevice.h"

#include <chrono>
#include <memory>
#include <thread>

#include "app/Letterbox.h"
#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

namespace {

LetterboxFrameDevice g_frameDevice(&g_PresentParams);

// The game window (and the GL context its area had) is gone when the loop ends normally,
// but the device's textures and fonts are released after it: a context of our own is made
// current for that, on which the names of the old context mean nothing and are ignored.
std::unique_ptr<gfx::EglContext> g_teardownContext;

// The window takes a new picture at most once per display refresh, when GTK has painted the
// last one. Should the frame steps stop (a modal loop) while a newer picture is owed, a paint
// message asks for one more frame.
void PaceOnWindow(HWND hwnd) {
  gfx::PacePresents(true);
  win::gtk::SetPaintedHandler(hwnd, [hwnd, presented = uint64_t{0}]() mutable {
    const uint64_t now = gfx::GetFrameCounts().presented;
    if (gfx::WindowRefreshed() && now == presented) InvalidateRect(hwnd, nullptr, FALSE);
    presented = now;
  });
}

}  // namespace

bool CreateGameApplication() {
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
}

HRESULT CreateDeviceOnWindow(HWND hwnd) {
  if (!g_pD3DApp) return E_FAIL;
  if (win::gtk::IsInstalled()) {
    // The picture gets its context once GTK has realised its area.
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
  const HRESULT hr = g_pD3DApp->SetDevice(hwnd, &g_PresentParams, g_pD3DApp->adapter,
                                          g_pD3DApp->deviceType ? g_pD3DApp->deviceType : D3DDEVTYPE_HAL,
                                          D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
  if (SUCCEEDED(hr)) SetFrameDevice(&g_frameDevice);
  if (SUCCEEDED(hr) && win::gtk::IsInstalled() && gfx::GetBackend() == gfx::Backend::OpenGL)
    PaceOnWindow(hwnd);
  return hr;
}

void PrepareDeviceTeardown() {
  if (!g_pD3DApp || gfx::GetBackend() != gfx::Backend::OpenGL) return;
  if (g_hWnd && IsWindow(g_hWnd) && win::gtk::IsInstalled() && win::gtk::BeginGL(g_hWnd, nullptr)) return;
  // Made as the picture's context is: the software one would change the environment, which
  // the program never does once threads run.
  g_teardownContext = std::make_unique<gfx::EglContext>(/*hardware=*/true);
  if (!g_teardownContext->ok()) LogPrintf("Teardown: no GL context (%s)", g_teardownContext->error().c_str());
}

void ReleaseGameApplication() {
  SetFrameDevice(nullptr);
  gfx::PacePresents(false);
  if (g_hWnd && IsWindow(g_hWnd) && win::gtk::IsInstalled()) win::gtk::SetPaintedHandler(g_hWnd, nullptr);
  if (g_pD3DApp) {
    g_pD3DApp->Release();
    g_pD3DApp = nullptr;
  }
  g_teardownContext.reset();
}
