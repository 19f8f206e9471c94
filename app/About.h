// The About dialog (resource 105): the version text and, after a login, the nickname.
#pragma once
#include <string>

#include "platform/win/WinTypes.h"

inline constexpr int IDC_ABOUT_TEXT = 1000;

INT_PTR AboutDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The text the dialog shows (CP932).
std::string BuildAboutText();
// Makes resource 105 known to the window layer (once).
void RegisterAboutDialog();
