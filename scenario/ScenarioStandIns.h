// What the scenario process uses of the main window: what the shell already offers (the
// device's screen mode) is passed on to it; dialog mode and the typed-word check come from
// app/ConfigDialog.h. Units that are not in the tree yet get small stand-ins here, each
// replaced when its unit lands; none is left now.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

// Everything here lives in its own namespace so that the real units, when they land with
// the same names, never collide with a stand-in at link time.
namespace standin {

// ---- window ------------------------------------------------------------------------------
bool IsFullScreen();

}  // namespace standin
