// What the shell already offers the scenario (main window, screen mode), passed on.
#include <cstring>

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"

namespace standin {

bool IsFullScreen() { return IsDeviceFullScreen(); }

}  // namespace standin
