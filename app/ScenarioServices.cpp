#include "app/ScenarioServices.h"

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

namespace {

// The stand-in: no script host exists, nothing is open, every request is a no-op.
bool NoScriptIdle() { return true; }
int NoExecScript(const char*, const char*, int) { return 0; }
bool NoInitSaveLoad() { return true; }
int NoInitVar(int) { return 0; }
void NoVoid() {}
int NoResetGame() { return 0; }
bool NoFalse() { return false; }
void NoSaveLoadCommand(uint32_t) {}
void NoUpdateSaveLoadMenus(HMENU, int) {}
void NoSetVoiceSetting(uint32_t, int32_t, bool) {}
bool NoLastVoiceName(uint32_t, char*) { return false; }
int NoMovieEvent(long) { return 0; }

// Without the scenario's own confirmation the quit question is a plain message box; its Yes
// ends the game as the in-game one does.
bool g_quitQuestionOpen = false;
void StandInConfirmQuitGame() {
  if (g_quitQuestionOpen) return;
  g_quitQuestionOpen = true;
  g_Shell.SetDialogMode(1);
  const int answer = MessageBoxA(g_hWnd, g_TextAskQuitGame, g_TextConfirm, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  g_Shell.SetDialogMode(0);
  g_quitQuestionOpen = false;
  if (answer == IDYES) PostMessageA(g_hWnd, 0x40A /* WM_USER+10 */, 0, 0);
}
bool StandInQuitConfirmOpen() { return g_quitQuestionOpen; }
VoiceSetting* NoVoiceSettings() { return nullptr; }
const VoiceCharRow* NoVoiceCharTable() {
  static const VoiceCharRow kEnd{0, 0, 0, 0, nullptr, nullptr, nullptr};
  return &kEnd;
}

constexpr ScenarioServices kStandIn{
    &NoScriptIdle,   &NoExecScript, &NoInitSaveLoad, &NoInitVar,    &NoVoid,
    &NoResetGame,    &NoVoid,       &NoVoid,         &NoVoid,       &NoFalse,
    &NoVoid,         &NoFalse,      &StandInConfirmQuitGame, &NoSaveLoadCommand,
    &NoUpdateSaveLoadMenus,         &StandInQuitConfirmOpen, &StandInQuitConfirmOpen,      &NoFalse,
    &NoFalse,        &NoFalse,      &NoFalse,        &NoVoid,       &NoSetVoiceSetting,
    &NoLastVoiceName, &NoVoid,      &NoMovieEvent,   &NoVoiceSettings, &NoVoiceCharTable,
};

template <typename T>
void Take(T& dst, T src) {
  if (src) dst = src;
}

}  // namespace

ScenarioServices g_Scenario = kStandIn;

void InstallScenarioServices(const ScenarioServices& s) {
  ScenarioServices& d = g_Scenario;
  Take(d.IsScriptIdle, s.IsScriptIdle);
  Take(d.ExecScript, s.ExecScript);
  Take(d.InitSaveLoad, s.InitSaveLoad);
  Take(d.InitVar, s.InitVar);
  Take(d.LoadVoiceSettings, s.LoadVoiceSettings);
  Take(d.ResetGame, s.ResetGame);
  Take(d.ShutdownScriptSystem, s.ShutdownScriptSystem);
  Take(d.ToggleSkipMode, s.ToggleSkipMode);
  Take(d.ToggleAutoMode, s.ToggleAutoMode);
  Take(d.PressLogButton, s.PressLogButton);
  Take(d.ToggleSystemMenu, s.ToggleSystemMenu);
  Take(d.ConfirmReturnToTitle, s.ConfirmReturnToTitle);
  Take(d.ConfirmQuitGame, s.ConfirmQuitGame);
  Take(d.OnSaveLoadMenuCommand, s.OnSaveLoadMenuCommand);
  Take(d.UpdateSaveLoadMenus, s.UpdateSaveLoadMenus);
  Take(d.IsConfirmDialogOpen, s.IsConfirmDialogOpen);
  Take(d.IsQuitConfirmOpen, s.IsQuitConfirmOpen);
  Take(d.IsLogButtonEnabled, s.IsLogButtonEnabled);
  Take(d.IsAutoButtonEnabled, s.IsAutoButtonEnabled);
  Take(d.IsSkipButtonEnabled, s.IsSkipButtonEnabled);
  Take(d.CanOpenSystemMenu, s.CanOpenSystemMenu);
  Take(d.DumpDebugInfo, s.DumpDebugInfo);
  Take(d.SetVoiceSetting, s.SetVoiceSetting);
  Take(d.GetLastVoiceName, s.GetLastVoiceName);
  Take(d.ApplyMessageFrameColor, s.ApplyMessageFrameColor);
  Take(d.OnMovieEvent, s.OnMovieEvent);
  Take(d.VoiceSettings, s.VoiceSettings);
  Take(d.VoiceCharTable, s.VoiceCharTable);
}

void ResetScenarioServices() { g_Scenario = kStandIn; }

int g_SysMenuDisable = 0;
int g_Skipping = 0;
int g_AutoMode = 0;
int g_LoadEnable = 1;
int g_SaveEnable = 1;
int g_ReturnTitleEnable = 1;
int g_MsgSkipUnseen = 0;
int g_MsgSkipLowCancel = 0;
int g_MsgAutoNoVoiceToSkip = 0;
int g_MsgUseRuby = 1;
int g_MsgAutoUnit = 60;
int g_MsgAutoInterval = 1000;
int g_VoiceSkip = 0;
int g_VoiceEnable = 1;
int g_AdvEffectEnable = 1;
int g_HSceneSkip = 1;
int g_LimitDifferenceCG = 0;
int g_MovieSkip = 0;
