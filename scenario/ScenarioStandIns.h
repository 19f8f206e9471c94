// What the scenario process uses of the main window: what the shell already offers (dialog
// mode, the typed words, the device's screen mode) is passed on to it. Units that are not in
// the tree yet get small stand-ins here, each replaced when its unit lands; none is left now.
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
// Passed on to the shell: dialog mode.
void SetDialogMode(int enter);
// The typed-word buffer of the main window ends with the word (letter case ignored); the
// buffer is then cleared.
bool CheckTypedWord(const char* word);

bool IsFullScreen();

}  // namespace standin
