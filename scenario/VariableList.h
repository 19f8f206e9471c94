// The variable list window: typing "checkvar" in windowed mode opens the modeless window
// "Value List" with the script variables that "_variable.esc" names, their values in
// decimal and hexadecimal and a comment; each scenario step and each music command refresh
// it. It only shows values (reading a name that did not exist creates it with 0).
#pragma once
#include "platform/win/WinTypes.h"

inline constexpr int kVariableDialogId = 114;
inline constexpr int kVariableListControl = 1004;

INT_PTR VariableDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Opens the window (owned by the main window); null when it cannot be made.
HWND CreateVariableListWindow();
// Asks the open window, if any, to show the values again.
void RefreshVariableListWindow();
