/*
 * Fills the StartupServices table with the functions that do the real work, adapting arguments in
 * lambdas where signatures differ. Building the table starts nothing: WinMain calls the entries in
 * its own order, so a lambda sees globals as they are at that step. InstallScriptHost and
 * StartScriptName stay empty here; until a caller fills them, WinMain skips the first and runs the
 * script "start" for the second.
 */
#include "app/StartupServices.h"

#include <cstdlib>
#include <string>

#include "app/FpsFont.h"
#include "app/FrameLayer.h"
#include "app/FrameStep.h"
#include "app/GameDevice.h"
#include "app/GameInput.h"
#include "app/InstanceLock.h"
#include "app/Launcher.h"
#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "app/SupportMail.h"
#include "app/Update.h"
#include "app/TestActions.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/base/SysInfo.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DFont.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "framework/ui/Cursor.h"
#include "platform/audio/DSound.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"

StartupServices DefaultStartupServices(const StartupTestHooks& hooks) {
  StartupServices s;
  s.AcquireSingleInstance = &AcquireInstanceLock;
  s.ReleaseSingleInstance = &ReleaseInstanceLock;
  s.ShowEmergencyDialog = &ShowEmergencyDialog;
  // The pattern is resolved when the step runs, after WinMain has called InitFilePath; resolving
  // it here would come too early.
  s.MountArchives = [] { MountPackFiles(GetFilePath(0, "*.pak"), 0); };
  s.CollectSystemInfo = [] { g_SysInfo = CollectSystemInfo(); };
  s.CreateApplication = &CreateGameApplication;
  s.CheckUpdate = [](int) { return CheckUpdate(nullptr); };
  // The flag is captured by value because `hooks` may be the temporary of the default argument,
  // gone long before the launcher runs.
  s.RunLauncher = [startWhenReady = hooks.startLauncherWhenReady] {
    LauncherOptions options;
    options.checkUpdate = &CheckUpdate;
    options.startWhenReady = startWhenReady;
    return RunLauncher(options);
  };
  s.CreateMainWindow = &CreateMainWindow;  // installs the game's resources itself
  s.CreateSound = [](HWND hwnd) {
    // The game's window plays through SDL audio; headless runs mix into the test output.
    if (win::gtk::IsInstalled()) audio::SetBackend(audio::Backend::Sdl);
    DS_Create(hwnd, nullptr);
  };
  s.CreateMusic = [](HWND hwnd, int device) { Music_Create(hwnd, static_cast<uint32_t>(device)); };
  s.CreateDevice = &CreateDeviceOnWindow;
  s.DumpResources = [] { D3D_DumpResources(1); };
  // Clears the colour target alone, to opaque black. Both pointers are tested because the lambda
  // looks them up at call time.
  s.ClearBackBuffer = [] {
    if (g_pD3DApp && g_pD3DApp->pDevice) g_pD3DApp->pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  };
  s.CreateInput = &CreateGameInput;
  s.StartGdiplus = [] { return GDIPLUS_Initialize(); };
  s.SetUpFrameSkin = &ConnectFrameLayer;
  s.LoadAccelerators = [] { return LoadAcceleratorsA(g_hInstance, MAKEINTRESOURCEA(IDR_ACCELERATORS)); };
  // The plan is copied into the lambda for the same lifetime reason as the launcher flag. It is
  // scheduled before RunMessageLoop, which does not return until the loop is over.
  s.RunMessageLoop = [actions = hooks.actions](HACCEL acc) {
    ShellHooks fps{};
    fps.EnsureFpsFont = &EnsureFpsFont;
    fps.DrawFpsText = &DrawFpsText;
    InstallShellHooks(fps);
    if (!actions.empty()) ScheduleTestActions(actions);
    return RunMessageLoop(acc);
  };
  s.PrepareTeardown = &PrepareDeviceTeardown;
  s.ReleaseCursor = &ReleaseCursor;
  s.ReleaseFonts = [] {
    ForgetFpsFont();  // every font goes with the registry
    D3D_ReleaseAllFonts();
  };
  s.StopGdiplus = [] { GDIPLUS_Shutdown(); };
  s.ReleaseInput = &ReleaseGameInput;
  s.ReleaseApplication = &ReleaseGameApplication;
  s.ReleaseSound = [] {
    Music_Destroy();  // its streaming thread holds a sound of the device
    DS_Release();
  };
  s.CloseArchives = [] { ClosePackFiles(); };
  return s;
}
