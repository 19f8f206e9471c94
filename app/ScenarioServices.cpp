/*
 * Keeps the live table of calls the shell makes into the scenario, and the switches both sides
 * share. The table starts as a copy of kNoScenario, whose entries do nothing and give neutral
 * answers. InstallScenarioServices then lays the scenario's entries over it, so a later install
 * can replace single entries while the rest stay. Shell code therefore runs the same way before
 * and after an install, and only the answers change.
 */
#include "app/ScenarioServices.h"

#include "app/HookTable.h"

namespace {

// Before the scenario is installed no script host exists, nothing is open and every request
// is a no-op.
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
// Leaves the caller's buffer unwritten, so out may be read only after a true result.
bool NoLastVoiceName(uint32_t, char*) { return false; }

// Null goes together with the table below, whose first row is already the end row: a loop that
// tests nameButtonId before it indexes the settings never touches this pointer.
VoiceSetting* NoVoiceSettings() { return nullptr; }
const VoiceCharRow* NoVoiceCharTable() {
  // Static, because callers keep the returned pointer after the call ends.
  static const VoiceCharRow kEnd{0, 0, 0, 0, nullptr, nullptr, nullptr};
  return &kEnd;
}

// A member without a line here would silently be null, and a call through it would crash. A new
// service therefore needs its default here, in the order of the struct.
constexpr ScenarioServices kNoScenario{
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
    .ConfirmQuitGame = &NoVoid,
    .OnSaveLoadMenuCommand = &NoSaveLoadCommand,
    .UpdateSaveLoadMenus = &NoUpdateSaveLoadMenus,
    .IsConfirmDialogOpen = &NoFalse,
    .IsQuitConfirmOpen = &NoFalse,
    .IsLogButtonEnabled = &NoFalse,
    .IsAutoButtonEnabled = &NoFalse,
    .IsSkipButtonEnabled = &NoFalse,
    .CanOpenSystemMenu = &NoFalse,
    .DumpDebugInfo = &NoVoid,
    .AwaitedInput = [] { return static_cast<int>(kAwaitNothing); },
    .LayerNames = [] { return std::string(); },
    .IsVoicePlaying = &NoFalse,
    .ButtonLooks = [] { return std::string(); },
    .SetVoiceSetting = &NoSetVoiceSetting,
    .GetLastVoiceName = &NoLastVoiceName,
    .ApplyMessageFrameColor = &NoVoid,
    .RunPendingRequests = &NoVoid,
    .VoiceSettings = &NoVoiceSettings,
    .VoiceCharTable = &NoVoiceCharTable,
};

}  // namespace

ScenarioServices g_Scenario = kNoScenario;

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

// Repeats the initial values above by hand, so a changed default has to be changed in both places,
// or tests start from another state than the program.
void ResetScenarioServicesForTest() {
  g_Scenario = kNoScenario;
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
