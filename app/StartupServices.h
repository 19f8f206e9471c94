// The game's own start-up services, wired from the units that provide them: the
// single-instance lock, the archives, the device on the game window's GL area, the FPS font,
// the emergency dialog, and stand-ins for the units that are not in the tree yet (launcher,
// update check).
#pragma once
#include "app/Startup.h"

// Everything but the script host, which the executable adds (the scenario links above the
// shell).
StartupServices DefaultStartupServices();
