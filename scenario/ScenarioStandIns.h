// What the scenario process uses of other units: input, sounds, the main window, and the
// message window, backlog, voices, menus and saves of the scenario. What the
// shell already offers (movie hooks, dialog mode, cursor type, input polling, the main
// window, the device's screen mode) is passed on to it; the units that are not in the tree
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

// ---- input --------------------------------------------------------------------------------
// STAND-IN until the input device object is connected: the state below is what tests inject;
// the key and pad assignment tables are the defaults and the pad repeat delays fixed values,
// until the input settings reach the scenario. Polling is passed on to the shell.
// Key codes are DirectInput scan codes; "pushed" means it went down since the previous poll.
namespace dik {
inline constexpr int kEscape = 0x01, kBack = 0x0E, kReturn = 0x1C, kZ = 0x2C, kX = 0x2D,
                     kC = 0x2E, kV = 0x2F, kSpace = 0x39, kNumpadEnter = 0x9C, kUp = 0xC8,
                     kLeft = 0xCB, kRight = 0xCD, kDown = 0xD0;
}

struct ScenarioInput {
  bool keyPushed[256] = {};
  bool keyHeld[256] = {};
  bool mousePushed[3] = {};  // left, right, middle
  bool mouseHeld[3] = {};
  int wheel = 0;             // wheel steps since the last poll, negative = towards the user
  bool padPushed[32] = {};
  bool padHeld[32] = {};
  int padX = 0, padY = 0;
  int padRange = 1000;       // axis range: values run from -range to +range
  bool ctrlHeld = false;
  int cursorX = 0, cursorY = 0;  // client coordinates
  bool cursorInside = false;
  bool windowActive = true;      // the main window is the active window
  int pollCount = 0;
};
ScenarioInput& GetScenarioInput();
// Polls the devices again (mask 7: keyboard, mouse, pad); pushes are forgotten.
void PollScenarioInput(int mask);
int GetKeyCustom(int entry);
int GetPadCustom(int entry);
bool KeyEntryPushed(int entry);
bool PadEntryPushed(int entry);
bool PadEntryHeld(int entry);

// ---- sound, music, movie, window ------------------------------------------------------------
// STAND-IN until the sound device is connected: records the names and plays nothing.
// "se001" decide, "se002" cancel, "se003" refused, "se004" cursor moved.
void PlaySystemSound(const char* name);
const std::vector<std::string>& PlayedSystemSounds();  // what the stand-in was asked to play
// STAND-IN until the music commands land: does nothing.
void Music_Stop();
// Passed on to the shell: movie, dialog mode, cursor type.
bool Movie_IsPlaying();
void Movie_Close();
void SetDialogMode(int enter);
void SetCursorType(int type);
int GetCursorType();
// The typed-word buffer of the main window ends with the word (letter case ignored); the
// buffer is then cleared.
bool CheckTypedWord(const char* word);
// Ctrl is down (the injected state or the window layer's key state).
bool IsCtrlHeld();
// The mouse cursor in client coordinates of the main window and whether it lies in the
// client rectangle; the injected position while there is no main window.
void GetClientCursor(int* x, int* y, bool* inside);
void SendMainWindowKey(UINT vk, LPARAM lParam);
// The keys the stand-in was asked to send: (virtual key, lParam).
const std::vector<std::pair<UINT, LPARAM>>& SentMainWindowKeys();
// Input-settings delays of the pad repeat, in seconds (STAND-IN: fixed 0.5 and 0.1).
double GetPadRepeatDelay();
double GetPadRepeatInterval();

bool IsFullScreen();
// STAND-IN until the variable list window lands: no window is made, nothing refreshed.
// Asks the open variable list window to show the values again (WM_USER).
void RefreshVariableListWindow();
// The modeless variable list window; null when it cannot be made.
HWND CreateVariableListWindow();

// STAND-IN until the shell keeps the start script setting: a copy here, "start" at first.
// The base name of the start script (file kind 11).
const char* GetStartScriptName();
void SetStartScriptName(const char* name);

// ---- scenario units of later work --------------------------------------------------------------
// STAND-INS, each until its unit lands: message window frame and planes, mode indicator and
// message buttons, back view and backlog, system menu, skip and auto modes, voices, sounds,
// read flags, save and load menus, speaker name, save files. They do nothing and
// answer "none", "closed" or "failed"; the back view and skip mode keep a flag for tests.
void UpdateMessagePlanes();
void ShowModeIndicator(bool shown);
void EnsureModeIndicator();
void MoveCursorOffMessageButton();
void BackViewInput(int x, int y, double dt, bool* handled);
void MessageButtonsInput(int x, int y, double dt, bool* handled, bool* inside);
bool IsBackViewOpen();
void CloseBackView();
void ResetBacklog();
bool IsSystemMenuActive();
void ToggleSkipMode();
void BeginAutoSkipMode();
void StopAllVoices();
bool HasVoices();
bool IsVoicePlaying();
void StopAllSounds();
void SaveReadFlagsIfChanged();
void CloseSaveMenuSP();
void CloseLoadMenuSP();
void CloseAllSystemMenus();
void ClearSpeakerName();
void ClearUnreadMark();
void ReleaseMessageWindow();
void ReleaseLogFonts();
bool LoadSystemData();
// The checkpoint save: variables with the current script and label. Returns the save result.
int PushGameData(const char* title, const char* comment, int a, int b, int c, int d);
// Loads a save slot (requested by a script, carried out at the end of the update). Both save
// stand-ins write one log line saying that save files are not written or read yet.
void LoadGameDataBySlot(int slot, bool notify);

// STAND-IN until the message window lands: "_frame" records the frame sprite's and back
// picture's names here; nothing is built from them yet.
void ChangeMessageFrame(const char* frameName, const char* backName);
const std::string& MessageFrameName();
const std::string& MessageBackPictureName();

// Moves the mouse cursor to a point in client coordinates of the main window.
void MoveCursorTo(int x, int y);

// Resets the stand-ins' recorded calls and the start script's name ("start").
void ResetScenarioStandInsForTest();

}  // namespace standin
