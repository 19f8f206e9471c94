/*
 * Fills one table of function pointers with the scenario's operations and passes it to
 * InstallScenarioServices, which is how the shell reaches scripts, voices, menus and the message
 * window. Most entries point straight at a scenario function; the small adapters here exist where
 * the signature differs or where several calls must run in a fixed order. The remaining helpers
 * only read scenario globals and answer questions about the current state.
 */
#include "scenario/ScenarioEntry.h"

#include "app/ScenarioServices.h"
#include "framework/movie/DSMovie9.h"
#include "framework/ui/FrameWindow.h"
#include "framework/ui/Sprite.h"
#include "menu/SaveLoad.h"
#include "menu/SaveLoadMenu.h"
#include "menu/StaffRoll.h"
#include "menu/SystemMenu.h"
#include "scenario/BackView.h"
#include "scenario/Layer.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "scenario/SkipAuto.h"
#include "scenario/SoundCommands.h"
#include "scenario/StateDump.h"
#include "scenario/Voices.h"


namespace {
// The table wants an int in and an int out, so any nonzero value becomes true and the result is a
// constant 1.
int InitVarForShell(int unused) {
  _InitVar(unused != 0);
  return 1;
}
void ToggleSystemMenuForShell() { ToggleSystemMenu(); }
int ResetGameForShell() {
  ResetGame();
  return 1;
}
// The end of the program: the last voice of every character is kept for the voice page.
void ShutdownForShell() {
  // The voice names are saved first, because the shutdown then deletes the Lua state and empties
  // the script variables.
  SaveLastVoiceNames();
  ShutdownScriptSystem();
}
// Requests that tear down dialogs or processes, made during the update.
void RunPendingRequests() {
  RunSystemMenuRequests();
  RunStaffrollRequests();
}
int AwaitedInput() {
  // The first match wins, so the order is the priority: a playing movie hides an open frame
  // window, and that hides a link selection.
  if (Movie_IsPlaying()) return kAwaitMovie;
  if (g_FocusedFrameWindow) return kAwaitFrameWindow;
  if (g_LinkMode && g_LinkWaitCount > 0) return kAwaitLink;
  // A page counts as awaited only when no timed wait, curtain or system menu holds the script as
  // well.
  if (!g_PageWait || g_WaitTime != 0 || g_CurtainTime > 0 || IsSystemMenuActive()) return kAwaitNothing;
  if (IsBackViewOpen()) return kAwaitBackView;
  // Keys are ignored for a moment after the backlog or a menu closes.
  if (g_InputLockTime > 0) return kAwaitNothing;
  return kAwaitPage;
}
std::string LayerNames() {
  std::string names;
  for (const LayerEntry& e : g_LayerList) names += e.name + " ";
  return names;
}
std::string ButtonLooks() {
  std::string looks;
  for (const ISprite* b : g_MsgButtonSprites)
    if (b) looks += b->animationName + " ";
  return looks;
}
}  // namespace

void InstallScenario() {
  // The braces set every member to null first, so an operation without a line below stays null
  // instead of holding garbage.
  ScenarioServices s{};
  s.IsScriptIdle = &IsScriptIdle;
  s.ExecScript = &ExecScript;
  s.InitVar = &InitVarForShell;
  s.ResetGame = &ResetGameForShell;
  s.ShutdownScriptSystem = &ShutdownForShell;
  s.LoadVoiceSettings = &LoadVoiceSettings;
  s.SetVoiceSetting = &SetVoiceSetting;
  s.GetLastVoiceName = &GetLastVoiceName;
  s.VoiceSettings = [] { return g_VoiceSettings; };
  s.VoiceCharTable = [] { return static_cast<const VoiceCharRow*>(g_VoiceCharTable); };
  s.ToggleSkipMode = &ToggleSkipMode;
  s.ToggleAutoMode = &ToggleAutoMode;
  s.PressLogButton = &PressLogButton;
  s.IsLogButtonEnabled = &IsLogButtonEnabled;
  s.IsAutoButtonEnabled = &IsAutoButtonEnabled;
  s.IsSkipButtonEnabled = &IsSkipButtonEnabled;
  s.ApplyMessageFrameColor = &ApplyMessageFrameColor;
  s.ToggleSystemMenu = &ToggleSystemMenuForShell;
  s.ConfirmReturnToTitle = &ConfirmReturnToTitle;
  s.ConfirmQuitGame = &ConfirmQuitGame;
  s.IsConfirmDialogOpen = &IsConfirmDialogOpen;
  s.IsQuitConfirmOpen = &IsQuitConfirmOpen;
  s.CanOpenSystemMenu = &CanOpenSystemMenu;
  s.RunPendingRequests = &RunPendingRequests;
  s.InitSaveLoad = &InitSaveLoad;
  s.UpdateSaveLoadMenus = &UpdateSaveLoadMenus;
  s.OnSaveLoadMenuCommand = &OnSaveLoadMenuCommand;
  s.DumpDebugInfo = &DumpDebugInfo;
  s.AwaitedInput = &AwaitedInput;
  s.LayerNames = &LayerNames;
  s.IsVoicePlaying = &IsVoicePlaying;
  s.ButtonLooks = &ButtonLooks;
  InstallScenarioServices(s);
}
