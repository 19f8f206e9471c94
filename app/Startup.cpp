#include "app/Startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/About.h"
#include "app/FrameStep.h"
#include "app/GameInput.h"
#include "app/MainWindow.h"
#include "app/MovieLayer.h"
#include "app/NotepadMemo.h"
#include "app/QuitSignals.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "app/SupportMail.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"
#include "framework/base/Registry.h"
#include "framework/base/Version.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/ui/Sprite.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/sys/LazyLibrary.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

namespace {

template <typename F, typename... A>
void Call(const F& f, A... args) {
  if (f) f(args...);
}

// The template of the default frame font: "ＭＳ ゴシック", bold, Shift-JIS, antialiased.
LOGFONTA FrameFontTemplate(int height) {
  LOGFONTA f;
  std::memset(&f, 0, sizeof f);
  f.lfHeight = height;
  f.lfWeight = 700;
  f.lfCharSet = 128;
  f.lfQuality = 4;
  const std::string face = text::Utf8ToCp932("ＭＳ ゴシック");
  std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "%s", face.c_str());
  return f;
}

void SetSafetyQuit(uint32_t value) { SetRegistryDword(g_RegSectionMain, "SafetyQuit", value); }

// The log of this run starts empty, its folders made. An empty log need not survive a crash of
// the machine: it is emptied in place, without the two syncs of a saved file (each waits for
// the disk before the launcher can come). What is not a regular file there (a pipe, say) is
// replaced as a saved file replaces it.
void StartRunLog(const char* path) {
  if (!path) return;
  int error = 0;
  const std::string disk = DiskPathForWrite(path, /*makeFolders=*/true, &error);
  const int fd = error == 0 ? sys::OpenRegularFile(disk, O_WRONLY | O_CREAT | O_TRUNC, 0666) : -1;
  if (fd >= 0) {
    close(fd);
    return;
  }
  SaveFile(path, nullptr, 0);
}

void Shutdown(const StartupServices& s) {
  Call(s.PrepareTeardown);
  g_Scenario.ResetGame();
  g_Scenario.ShutdownScriptSystem();
  g_SysMenuDisable = 1;
  Call(s.ReleaseCursor);
  Call(s.ReleaseFonts);
  Call(s.StopGdiplus);
  Call(s.ReleaseInput);
  Call(s.ReleaseApplication);
  Call(s.ReleaseSound);
  // The archive threads are joined and the packs closed before the process ends.
  Call(s.CloseArchives);
  Call(s.ReleaseSingleInstance);
}

}  // namespace

std::string DocumentsSubFolder() {
  char sub[MAX_PATH];
  std::snprintf(sub, sizeof sub, "%s\\%s", g_RegCompanyKey, g_RegProductKey);
  return sub;
}

void LogProductLines() {
  const VS_FIXEDFILEINFO* fixed = GetFixedFileInfo();
  const uint32_t ms = fixed ? fixed->dwProductVersionMS : 0;
  const uint32_t third = fixed ? fixed->dwProductVersionLS >> 16 : 0;
  LogPrintf("Product: %s %d.%02d%c", GetFileDescription(), static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
            third ? static_cast<char>(0x60 + third) : ' ');
  LogPrintf("Path: %s", GetExePath());
}

void InstallStartupShellHooks() {
  ShellHooks h{};
  h.ScreenWidth = [] { return g_ScreenWidth; };
  h.ScreenHeight = [] { return g_ScreenHeight; };
  h.VisualRect = [] { return g_VisualRect; };
  h.ToggleScreenModeFromMenu = &ToggleScreenModeFromMenu;
  h.FullScreenMenuCount = [] { return g_FullScreenMenuCount; };
  h.SetDeviceWindow = [](HWND hwnd) { g_PresentParams.hDeviceWindow = hwnd; };
  h.AboutDlgProc = &AboutDlgProc;
  h.SendSupportMail = &SendSupportMail;
  // The plane list is in the tree: the frame step updates every plane and draws the
  // auto-draw ones.
  h.UpdatePlanes = &D3D_UpdatePlanes;
  h.DrawPlanes = &D3D_DrawPlanes;
  // The frame step advances and draws sprite group 0; owners draw their other groups.
  h.UpdateSprites = [](double dt, int group) { UpdateSprites(dt, uint32_t(group)); };
  h.DrawSprites = [](int group, bool setBlend) { DrawSprites(uint32_t(group), setBlend); };
  SetSpriteSoundSetting([] { return g_SoundVolume; });
  InstallShellHooks(h);
  ConnectMovieLayer();
  ConnectCursorToShell();
  RegisterAboutDialog();
}

int WinMain(const StartupServices& s) {
  InstallStartupShellHooks();
  // A quit signal before the game window ends the start-up at its next step.
  WatchQuitSignalsBeforeWindow();

  // 1. The documents sub-folder of the file kinds.
  const std::string sub = DocumentsSubFolder();
  InitFilePath(g_FilePathTable, sub.c_str());

  // Only one copy runs; the second is told so and leaves everything of the first alone.
  if (s.AcquireSingleInstance && !s.AcquireSingleInstance()) {
    MessageBoxA(nullptr, g_TextAlreadyRunning, g_TextNotice, MB_OK | MB_ICONINFORMATION);
    StopWatchingQuitSignals();
    return 0;
  }

  // 2. The last run did not end cleanly.
  const bool unclean = GetRegistryDword(g_RegSectionMain, "SafetyQuit") != 0;
  if ((unclean && s.ShowEmergencyDialog && s.ShowEmergencyDialog() == 2) || QuitSignalled()) {
    StopWatchingQuitSignals();
    Call(s.ReleaseSingleInstance);
    return 0;
  }

  // 3. The log of this run starts empty.
  char logName[MAX_PATH];
  std::snprintf(logName, sizeof logName, "%s.log", g_ProductId);
  StartRunLog(GetFilePath(5, logName));
  if (unclean) LogPrintf("SafetyQuit: the previous run did not end cleanly.");
  // From here the window and device layers' own error lines go to this run's log too.
  win::SetLogFunction([](const char* line) { LogPrintf("%s", line); });
  gfx::SetLogFunction([](const char* line) { LogPrintf("%s", line); });
  sys::SetLazyLibraryLogFunction([](const char* line) { LogPrintf("%s", line); });

  // 4, 5. Archives, the system report, the product and path lines.
  Call(s.MountArchives);
  Call(s.CollectSystemInfo);
  LogProductLines();

  // 6, 7. The device object.
  g_hInstance = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(1));
  bool ok = !s.CreateApplication || s.CreateApplication();

  if (ok) {
    // 8 - 13. Settings, the network question, the account, the update check.
    ReadMainSettings();
    ReadNetworkSettings();
    ReadUserAccount();
    if (QuitSignalled() || (g_ConnectNetwork && g_AutoUpdate && s.CheckUpdate && s.CheckUpdate(0) != 0))
      ok = false;
  }
  if (ok && !QuitSignalled()) {
    ReadRescueSettings();
    // 15. The launcher fills the screen settings and the present parameters.
    if (s.RunLauncher && s.RunLauncher() == 2) ok = false;
  }
  StopWatchingQuitSignals();
  if (QuitSignalled()) {
    LogQuitSignal();
    ok = false;
  }
  if (ok) {
    // 16 - 18. From here until the loop ends normally a crash leaves "SafetyQuit" at 1.
    g_FontSize = ComputeFontSize(g_ScreenWidth, g_ScreenHeight);
    SetSafetyQuit(1);
    g_hWnd = s.CreateMainWindow ? s.CreateMainWindow() : nullptr;
    ok = g_hWnd != nullptr;
  }
  if (ok) {
    // 19. Sound and music.
    LogPrintf("\r\n[DirectSound]");
    Call(s.CreateSound, g_hWnd);
    ReadMusicDevice();
    Call(s.CreateMusic, g_hWnd, g_MusicDevice);

    // 20. The device.
    LogPrintf("\r\n[Direct3D]");
    const HRESULT hr = s.CreateDevice ? s.CreateDevice(g_hWnd) : E_FAIL;
    if (FAILED(hr)) {
      MessageBoxA(g_hWnd, g_TextD3DInitFailed, g_TextError, MB_ICONHAND);
      ok = false;
    }
  }
  if (ok) {
    // 21, 22. The window for the mode, the resource report, a black picture, the scale.
    ApplyWindowStyle();
    Call(s.DumpResources);
    Call(s.ClearBackBuffer);
    ComputeScreenScale(g_ScreenWidth, g_ScreenHeight);

    // 23. Input; its failures do not stop the start.
    LogPrintf("\r\n[DirectInput]");
    Call(s.CreateInput, g_hWnd);

    // 24. Glyph rendering.
    ok = !s.StartGdiplus || s.StartGdiplus();
  }
  if (ok) {
    // 25 - 27. Frame skin and font, the cursor, the texture filters.
    const LOGFONTA font = FrameFontTemplate(g_FontSize);
    Call(s.SetUpFrameSkin, GetFilePath(19, "frame.png"), font);
    g_Shell.SetCursorType(0);
    ReadTextureFilters();

    // 28. The script host with the start script.
    Call(s.InstallScriptHost);
    g_Scenario.InitSaveLoad();
    g_Scenario.InitVar(1);
    g_Scenario.LoadVoiceSettings();
    const std::string start = s.StartScriptName ? s.StartScriptName() : std::string("start");
    const std::string startPath = GetFilePath(11, start.c_str());
    g_Scenario.ExecScript(startPath.c_str(), "top", 1);

    // 29, 30. The loop; only its normal end clears "SafetyQuit".
    HACCEL acc = s.LoadAccelerators ? s.LoadAccelerators() : nullptr;
    WatchQuitSignals();
    if (s.RunMessageLoop) s.RunMessageLoop(acc);
    if (acc) DestroyAcceleratorTable(acc);
    // A memo whose write failed gets one more try.
    NotepadFlushMemoAtExit();
    SetSafetyQuit(0);
  }

  // Nothing of the shutdown waits on a server (a login still running, say).
  EndNetworkTransfers();
  Shutdown(s);
  return 0;
}
