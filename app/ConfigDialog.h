// The settings dialog ("環境設定", resource 163): a tab control with five pages (sound,
// message, voice, other, system information), each made when its tab is chosen and saving its
// values when it goes. Beside it the small operations every page shares: dialog mode around
// modal dialogs, explanation tips on controls, the slider and number-box pairing, the typed-word
// check of the scenario and the screenshot file.
#pragma once
#include <string>

#include "app/ShellHooks.h"
#include "platform/win/WinTypes.h"

class IDirect3DSurface9;

// Dialog mode as the program calls it around every modal dialog: through the shell's table (the
// implementation below is its entry; tests put a recorder there).
inline void SetDialogMode(int enter) { g_Shell.SetDialogMode(enter); }
// The implementation: a nesting counter that never goes below 0; the outermost pair switches
// g_DialogMode, the pause (kept while a disguise is active), the device's dialog-box mode and
// rebuilds the cursor.
void ApplyDialogMode(int enter);
int DialogModeDepth();

// Page table: the menu commands that open the pages, in tab order.
inline constexpr int kConfigMenuIds[5] = {40077, 40068, 40097, 40090, 40078};
inline constexpr int IDD_CONFIG = 163, IDC_CONFIG_TAB = 1203;

// Shows the settings on the page of a menu command (an id outside the table: the page of the
// last opening, the sound page the first time); returns when the dialog closes.
void OpenConfigDialog(int menuId);
INT_PTR ConfigDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The page of a menu command as a child of the tab control; null for an id outside the table.
HWND CreateConfigPage(HWND tab, int menuId);
// The tab index of the page the dialog shows (or showed last).
int ConfigPageIndex();
// Moves a page made under a tab control onto the dialog, at the same place on the screen.
void EnableDialogTheme(HWND page);

// An explanation tip on one control: shown after "BalloonTime" while the pointer rests on the
// control and "BalloonEnable" is on. Does nothing without a control or when it has one already.
void SetControlToolTip(HWND control, const char* text);
LRESULT ToolTipSubclassProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam);
// SetControlToolTip on the control of a dialog with that id (nothing when there is none).
void SetDlgItemToolTip(HWND dialog, int id, const char* text);

// Puts value (clamped to 0..max) on the slider and into the number box and stores it (through
// map when given); true when *store changed.
using SliderMap = int (*)(int);
bool SyncSliderEdit(HWND dialog, int slider, int box, int* store, int value, int max, SliderMap map);

// True when the characters typed into the main window end with word (letter case ignored); the
// buffer is then emptied. A null word empties it and answers false.
bool CheckTypedWord(const char* word);

// Saves the surface as the next numbered bitmap "ss\NNNNN.bmp" of the documents folder (the
// folder is made when missing): a new file under the first free number from the one after the
// highest listed, never an existing screenshot written over (a folder that cannot be listed is
// numbered from 1). The HRESULT of the capture, or E_FAIL when the file cannot be written.
HRESULT SaveScreenshot(IDirect3DSurface9* surface);

// A question of the pages: Yes/No, question icon, No as default; true for Yes.
bool AskResetPage(HWND page);

// Forgets the page index, the dialog-mode nesting and the screenshot counter (tests).
void ResetConfigDialogForTest();
