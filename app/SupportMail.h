// The emergency dialog shown when the last run did not end cleanly, and the support mail
// that carries the log of a run to the maker's support.
#pragma once
#include "platform/win/WinTypes.h"

inline constexpr int IDD_EMERGENCY = 144;
inline constexpr int IDC_EMERGENCY_TEXT = 1152;
inline constexpr int IDC_EMERGENCY_MAIL = 3;

// Procedure of dialog 144; the dialog ends with 1 (start the game) or 2 (quit).
INT_PTR EmergencyDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Shows dialog 144 without owner and returns its result (1 start, 2 quit).
int ShowEmergencyDialog();

// Puts the log of kind 5 followed by "support.txt" (kind 4) on the clipboard and opens the
// player's mail program with the support address, subject and instructions.
void SendSupportMail(HWND owner);
