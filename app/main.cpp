// Entry point: the game window on GTK, the start-up and shutdown of the shell, and the
// scenario's script host with the start script.
#include <cstdio>
#include <cstdlib>

#include "app/QuitSignals.h"
#include "app/ShellHooks.h"
#include "app/Startup.h"
#include "app/StartupServices.h"
#include "platform/input/InputBackend.h"
#include "platform/net/NetTest.h"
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
  // Window tests serve the update over https from the loopback address, with a certificate
  // of their own.
  if (const char* ca = std::getenv("VG_TEST_CA_FILE")) net::test::SetTrustedCaFile(ca);
  StartupServices services = DefaultStartupServices();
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
