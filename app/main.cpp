// Entry point: the game window on GTK, the start-up and shutdown of the shell, and the
// scenario's script host with the start script.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/QuitSignals.h"
#include "app/ShellHooks.h"
#include "app/Startup.h"
#include "app/StartupServices.h"
#include "platform/input/InputBackend.h"
#ifdef VG_TEST_HOOKS
#include "platform/net/NetTest.h"
#endif
#include "platform/win/Gtk.h"
#include "scenario/ScenarioEntry.h"
#include "scenario/ScenarioState.h"
#include "scene3d/SceneMgr.h"

int main() {
  if (!win::gtk::Install()) {
    std::fprintf(stderr, "velmor_g: no display to open the game window on.\n");
    return 1;
  }
  // The input devices follow the windows' key, mouse and focus events from the first window on.
  input::InstallSystemBackend();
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
  return WinMain(services);
}
