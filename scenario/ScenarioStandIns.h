// What the scenario process uses of other units: the main window, and the
// message window, backlog and menus of the scenario. What the
// shell already offers (dialog mode, the main window, the device's screen mode) is
// passed on to it; the units that are not in the tree
// yet are small stand-ins in ScenarioStandIns.cpp, each replaced when its unit lands.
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

// ---- scenario units of later work --------------------------------------------------------------
// STAND-INS, each until its unit lands: save and load menus. They do nothing.
void CloseSaveMenuSP();
void CloseLoadMenuSP();

}  // namespace standin
