// The game's own start-up services, wired from the units that provide them: the
// single-instance lock, the archives, the launcher, the device on the game window's picture,
// the FPS font, the emergency dialog and the update check.
#pragma once
#include "app/Startup.h"

// Everything but the script host, which the executable adds (the scenario links above the
// shell).
StartupServices DefaultStartupServices();
