#include "app/ScenarioServices.h"

#include "app/HookTable.h"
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
    .IsScriptIdle = &NoScriptIdle,
    .ExecScript = &NoExecScript,
    .InitSaveLoad = &NoInitSaveLoad,
    .InitVar = &NoInitVar,
    .LoadVoiceSettings = &NoVoid,
    .ResetGame = &NoResetGame,
    .ShutdownScriptSystem = &NoVoid,
    .ToggleSkipMode = &NoVoid,
    .ToggleAutoMode = &NoVoid,
    .PressLogButton = &NoFalse,
    .ToggleSystemMenu = &NoVoid,
    .ConfirmReturnToTitle = &NoFalse,
    .ConfirmQuitGame = &StandInConfirmQuitGame,
    .OnSaveLoadMenuCommand = &NoSaveLoadCommand,
    .UpdateSaveLoadMenus = &NoUpdateSaveLoadMenus,
    .IsConfirmDialogOpen = &StandInQuitConfirmOpen,
    .IsQuitConfirmOpen = &StandInQuitConfirmOpen,
    .IsLogButtonEnabled = &NoFalse,
    .IsAutoButtonEnabled = &NoFalse,
    .IsSkipButtonEnabled = &NoFalse,
    .CanOpenSystemMenu = &NoFalse,
    .DumpDebugInfo = &NoVoid,
    .AwaitedInput = [] { return static_cast<int>(kAwaitNothing); },
    .LayerNames = [] { return std::string(); },
    .IsVoicePlaying = &NoFalse,
    .SetVoiceSetting = &NoSetVoiceSetting,
    .GetLastVoiceName = &NoLastVoiceName,
    .ApplyMessageFrameColor = &NoVoid,
    .RunPendingRequests = &NoVoid,
    .VoiceSettings = &NoVoiceSettings,
    .VoiceCharTable = &NoVoiceCharTable,
};

}  // namespace

ScenarioServices g_Scenario = kStandIn;

void InstallScenarioServices(const ScenarioServices& s) { InstallHookTable(g_Scenario, s); }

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

void ResetScenarioServicesForTest() {
  g_Scenario = kStandIn;
  g_quitQuestionOpen = false;
  g_SysMenuDisable = 0;
  g_Skipping = 0;
  g_AutoMode = 0;
  g_LoadEnable = g_SaveEnable = g_ReturnTitleEnable = 1;
  g_MsgSkipUnseen = g_MsgSkipLowCancel = g_MsgAutoNoVoiceToSkip = 0;
  g_MsgUseRuby = 1;
  g_MsgAutoUnit = 60;
  g_MsgAutoInterval = 1000;
  g_VoiceSkip = 0;
  g_VoiceEnable = 1;
  g_AdvEffectEnable = 1;
  g_HSceneSkip = 1;
  g_LimitDifferenceCG = 0;
  g_MovieSkip = 0;
}
