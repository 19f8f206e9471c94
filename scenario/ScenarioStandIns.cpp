// Small stand-ins for the units the scenario process talks to that are not in the tree yet:
// the input devices, the sound device, frame windows, and the message window, backlog,
// voices, menus and save files of the scenario. Each keeps just enough state
// for the process to run and for tests to drive it, and waits to be replaced by its unit
// (the header names which one); none of them is the finished behaviour. What the shell
// already offers (main window, cursor, typed words, movie, dialog mode) is passed on.
#include <cstring>

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"

namespace standin {

namespace {

ScenarioInput g_input;
std::vector<std::string> g_sounds;
std::vector<std::pair<UINT, LPARAM>> g_sentKeys;
std::string g_frameName = "message";
std::string g_backPictureName = "MsgBack.png";
int g_cursorType = 0;
bool g_backViewOpen = false;

constexpr int kKeyCustom[12] = {dik::kUp, dik::kDown, dik::kLeft, dik::kRight, dik::kZ, dik::kX,
                                dik::kC,  dik::kV,    dik::kSpace, 0, 0, 0};
constexpr int kPadCustom[12] = {-1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1};

}  // namespace

ScenarioInput& GetScenarioInput() { return g_input; }

void PollScenarioInput(int mask) {
  g_Shell.PollInput(static_cast<uint32_t>(mask));
  std::memset(g_input.keyPushed, 0, sizeof g_input.keyPushed);
  std::memset(g_input.mousePushed, 0, sizeof g_input.mousePushed);
  std::memset(g_input.padPushed, 0, sizeof g_input.padPushed);
  g_input.wheel = 0;
  ++g_input.pollCount;
}

int GetKeyCustom(int entry) { return entry >= 0 && entry < 12 ? kKeyCustom[entry] : 0; }
int GetPadCustom(int entry) { return entry >= 0 && entry < 12 ? kPadCustom[entry] : -1; }

bool KeyEntryPushed(int entry) {
  const int k = GetKeyCustom(entry);
  return k > 0 && k < 256 && g_input.keyPushed[k];
}
bool PadEntryPushed(int entry) {
  const int b = GetPadCustom(entry);
  return b >= 0 && b < 32 && g_input.padPushed[b];
}
bool PadEntryHeld(int entry) {
  const int b = GetPadCustom(entry);
  return b >= 0 && b < 32 && g_input.padHeld[b];
}

void PlaySystemSound(const char* name) { g_sounds.emplace_back(name ? name : ""); }
const std::vector<std::string>& PlayedSystemSounds() { return g_sounds; }
void Music_Stop() {}
bool Movie_IsPlaying() { return g_Shell.Movie_IsPlaying(); }
void Movie_Close() { g_Shell.Movie_Close(); }
void SetDialogMode(int enter) { g_Shell.SetDialogMode(enter); }
void SetCursorType(int type) {
  g_cursorType = type;
  g_Shell.SetCursorType(type);
}
int GetCursorType() { return g_cursorType; }

bool CheckTypedWord(const char* word) {
  if (!word) return false;
  const size_t n = std::strlen(word);
  const size_t have = std::strlen(g_TypedChars);
  if (n == 0 || n > have) return false;
  if (text::CompareNoCase(g_TypedChars + have - n, word) != 0) return false;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
  return true;
}

void SendMainWindowKey(UINT vk, LPARAM lParam) {
  g_sentKeys.emplace_back(vk, lParam);
  if (g_hWnd) SendMessageA(g_hWnd, WM_KEYDOWN, vk, lParam);
}

bool IsCtrlHeld() { return g_input.ctrlHeld || (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }

void GetClientCursor(int* x, int* y, bool* inside) {
  if (g_hWnd) {
    POINT pt{0, 0};
    RECT rc{0, 0, 0, 0};
    if (GetClientCursorPos(g_hWnd, &pt) && GetClientRect(g_hWnd, &rc)) {
      *x = pt.x;
      *y = pt.y;
      *inside = pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
      return;
    }
  }
  *x = g_input.cursorX;
  *y = g_input.cursorY;
  *inside = g_input.cursorInside;
}
const std::vector<std::pair<UINT, LPARAM>>& SentMainWindowKeys() { return g_sentKeys; }
double GetPadRepeatDelay() { return 0.5; }
double GetPadRepeatInterval() { return 0.1; }

std::string g_startScript = "start";
const char* GetStartScriptName() { return g_startScript.c_str(); }
void SetStartScriptName(const char* name) { g_startScript = name ? name : ""; }

bool IsFullScreen() { return IsDeviceFullScreen(); }
HWND CreateVariableListWindow() { return nullptr; }
void RefreshVariableListWindow() {}

void ChangeMessageFrame(const char* frameName, const char* backName) {
  g_frameName = frameName ? frameName : "";
  g_backPictureName = backName ? backName : "";
}
const std::string& MessageFrameName() { return g_frameName; }
const std::string& MessageBackPictureName() { return g_backPictureName; }

void UpdateMessagePlanes() {}
void ShowModeIndicator(bool) {}
void EnsureModeIndicator() {}
void MoveCursorOffMessageButton() {}
void BackViewInput(int, int, double, bool*) {}
void MessageButtonsInput(int, int, double, bool*, bool*) {}
bool IsBackViewOpen() { return g_backViewOpen; }
void CloseBackView() { g_backViewOpen = false; }
void ResetBacklog() { g_backViewOpen = false; }
bool IsSystemMenuActive() { return false; }
void ToggleSkipMode() {
  g_SkipMode = !g_SkipMode;
  g_AutoMode = 0;
}
void BeginAutoSkipMode() {}
void StopAllVoices() {}
bool HasVoices() { return false; }
bool IsVoicePlaying() { return false; }
void StopAllSounds() {}
void SaveReadFlagsIfChanged() {}
void CloseSaveMenuSP() {}
void CloseLoadMenuSP() {}
void CloseAllSystemMenus() {}
void ClearSpeakerName() {}
void ClearUnreadMark() {}
void ReleaseMessageWindow() {}
void ReleaseLogFonts() {}
bool LoadSystemData() { return false; }

int PushGameData(const char* title, const char* comment, int, int, int, int) {
  LogPrintf("checkpoint: %s / %s (save files are not written yet)", title ? title : "",
            comment ? comment : "");
  return 0;
}

void LoadGameDataBySlot(int slot, bool) {
  LogPrintf("load of save slot %d: save files are not read yet", slot);
}

void MoveCursorTo(int x, int y) {
  g_input.cursorX = x;
  g_input.cursorY = y;
  if (g_hWnd) {
    POINT pt{x, y};
    if (ClientToScreen(g_hWnd, &pt)) SetCursorPos(pt.x, pt.y);
  }
}

void ResetScenarioStandInsForTest() {
  g_input = ScenarioInput{};
  g_sounds.clear();
  g_sentKeys.clear();
  g_frameName = "message";
  g_backPictureName = "MsgBack.png";
  g_cursorType = 0;
  g_backViewOpen = false;
  g_startScript = "start";
}

}  // namespace standin
