// Small stand-ins for the units the scenario process talks to that are not in the tree yet:
// the sound device, frame windows, and the message window, backlog,
// voices, menus and save files of the scenario. Each keeps just enough state
// for the process to run and for tests to drive it, and waits to be replaced by its unit
// (the header names which one); none of them is the finished behaviour. What the shell
// already offers (main window, typed words, movie, dialog mode) is passed on.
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

std::vector<std::string> g_sounds;
std::string g_frameName = "message";
std::string g_backPictureName = "MsgBack.png";
bool g_backViewOpen = false;

}  // namespace

void PlaySystemSound(const char* name) { g_sounds.emplace_back(name ? name : ""); }
const std::vector<std::string>& PlayedSystemSounds() { return g_sounds; }
void Music_Stop() {}
bool Movie_IsPlaying() { return g_Shell.Movie_IsPlaying(); }
void Movie_Close() { g_Shell.Movie_Close(); }
void SetDialogMode(int enter) { g_Shell.SetDialogMode(enter); }

bool CheckTypedWord(const char* word) {
  if (!word) return false;
  const size_t n = std::strlen(word);
  const size_t have = std::strlen(g_TypedChars);
  if (n == 0 || n > have) return false;
  if (text::CompareNoCase(g_TypedChars + have - n, word) != 0) return false;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
  return true;
}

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

void ResetScenarioStandInsForTest() {
  g_sounds.clear();
  g_frameName = "message";
  g_backPictureName = "MsgBack.png";
  g_backViewOpen = false;
  g_startScript = "start";
}

}  // namespace standin
