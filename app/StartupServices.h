// The game's own start-up services, wired from the units that provide them: the
// single-instance lock, the archives, the launcher, the device on the game window's picture,
// the FPS font, the emergency dialog and the update check.
#pragma once
#include <string>

#include "app/Startup.h"

// What the window tests' build of the game (velmor_g_test) does in the player's place; the
// shipped program never fills it in.
struct StartupTestHooks {
  bool startLauncherWhenReady = false;  // the launcher starts the game as soon as it may
  std::string actions;                  // the plan of TestActions, "" for none
};

// Everything but the script host, which the executable adds (the scenario links above the
// shell).
StartupServices DefaultStartupServices(const StartupTestHooks& hooks = {});
