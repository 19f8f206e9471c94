// Entry point: the game window on GTK, the start-up and shutdown of the shell, and the
// scenario's script host with the start script.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/QuitSignals.h"
#include "app/ShellHooks.h"
#include "app/Startup.h"
#include "app/StartupServices.h"
#include "framework/base/SysInfo.h"
#include "platform/input/InputBackend.h"
#include "platform/text/FontMatch.h"
#ifdef VG_TEST_HOOKS
#include <unistd.h>

#include "app/TestActions.h"
#include "platform/net/NetTest.h"
#include "platform/sys/SysPaths.h"
#endif
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioEntry.h"
#include "scenario/ScenarioState.h"
#include "scene3d/SceneMgr.h"

int main() {
  // A large block (a decoded picture, a sound decode, a movie's frame) is given back to the
  // system when it is freed. Left to itself the allocator raises this threshold to the size of
  // the largest block freed and from then on keeps such blocks in the heap, where what a long
  // session frees stays with the process.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Every change to the environment is made here, before the first thread: setenv may move
  // the environment and free the old one while another thread's getenv reads it.
  win::gtk::PrepareEnvironment();
  win::KeepOffAnAbsentSessionBus();
  // The fonts' configuration loads while the window layer starts, for the launcher's first text.
  const text::FontConfigPreload fonts;
  // So does the system report's count of the processor's clock (half a millisecond on one
  // processor), which would otherwise hold the main thread before the launcher.
  const ProcessorClockMeasure clockCount;
#ifdef VG_TEST_HOOKS
  // This program stays out of the game folder players copy: it plays the game folder of its
  // build, with the modules found there, as if it stood there. Window tests take the modules
  // (WebKit's web view, FFmpeg's movies) away by pointing VG_TEST_MODULE_DIR elsewhere, and
  // play a small game of their own by pointing VG_TEST_GAME_DIR at its folder.
  const char* game = std::getenv("VG_TEST_GAME_DIR");
  sys::SetExePathOverride(std::string(game ? game : VG_GAME_DIR) + "/velmor_g_test");
  const char* modules = std::getenv("VG_TEST_MODULE_DIR");
  sys::SetModuleDirOverride(modules ? modules : VG_GAME_DIR);
#endif
  if (!win::gtk::Install()) {
    std::fprintf(stderr, "velmor_g: no display to open the game window on.\n");
    return 1;
  }
  // The input devices follow the windows' key, mouse and focus events from the first window on;
  // the pads start with the game's input, after the game window.
  input::InstallSystemBackend(/*startPads=*/false);
  InstallQuitSignals();
#ifdef VG_TEST_HOOKS
  // Window tests serve the update over https from the loopback address, with a certificate
  // of their own. Only in their own executable: the shipped program's authorities are the
  // system's, whatever the environment says.
  if (const char* ca = std::getenv("VG_TEST_CA_FILE")) net::test::SetTrustedCaFile(ca);
  // They stand in for the player at the launcher (VG_TEST_LAUNCHER=start) and in the game
  // (VG_TEST_ACTIONS, a plan of TestActions).
  StartupTestHooks hooks;
  const char* launcher = std::getenv("VG_TEST_LAUNCHER");
  hooks.startLauncherWhenReady = launcher && std::string(launcher) == "start";
  if (const char* actions = std::getenv("VG_TEST_ACTIONS")) hooks.actions = actions;
  StartupServices services = DefaultStartupServices(hooks);
#else
  StartupServices services = DefaultStartupServices();
#endif
  services.InstallScriptHost = [] {
    InstallScenario();
    ConnectSceneFunctions();
    ShellHooks scene{};
    scene.RunEffectFrame = &RunEffectFrame;
    InstallShellHooks(scene);
  };
  services.StartScriptName = [] { return std::string(g_StartScript); };
#ifdef VG_TEST_HOOKS
  // The test action "environ" tells whether the environment is still this one.
  RememberStartEnvironment(environ);
#endif
  return WinMain(services);
}
