// What the shell needs of the scenario, the system menus and the saves. The shell (frame step,
// main window, settings pages, start-up) calls these through one table of function pointers,
// so the shell builds and runs before the scenario exists: the built-in defaults answer
// "no script runs, nothing is open" and do nothing else.
//
// The scenario replaces the defaults at start-up:
//
//     ScenarioServices s{};          // members left null keep the defaults
//     s.IsScriptIdle = &IsScriptIdle;
//     s.ExecScript = &ExecScript;
//     ...
//     InstallScenarioServices(s);
//
// The shell calls them as g_Scenario.IsScriptIdle() etc. Every member of g_Scenario is always
// set (never null), so no caller tests for null.
//
// The switches below are shared between the shell and the scenario and are defined here,
// in the shell, with their initial values; the scenario writes them through this header.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

// Names of the game modes on the process stack.
inline constexpr const char* kProcessScript = "Script";
inline constexpr const char* kProcessSystemMenu = "SystemMenu";
inline constexpr const char* kProcessStaffroll = "Staffroll";

// Main-window messages that reach the top process (the system menu) unhandled.
inline constexpr UINT WM_APP_SCREENMODE_CHANGED = 0x450;  // WM_USER+80
inline constexpr UINT WM_APP_CLOSE_POPUP = 0x451;         // WM_USER+81

// Answers of AwaitedInput.
enum AwaitedInputKind : int {
  kAwaitNothing = 0,
  kAwaitPage = 1,         // a page waits for the advance key
  kAwaitFrameWindow = 2,  // a choice, a message box or a menu has the focus
  kAwaitLink = 3,         // link hot-spots wait to be picked
  kAwaitMovie = 4,        // a movie plays
  kAwaitBackView = 5,     // the backlog is open over a waiting page
};

// One character's voice setting; the packed word is what section "voice" stores.
struct VoiceSetting {
  VoiceSetting() = default;
  uint32_t missing = 1;  // no registry value yet
  uint32_t packed = 100; // low 16 bits volume percent, 0x10000 muted, 0x20000 off by gender
};
inline constexpr uint32_t kVoiceMuted = 0x10000;
inline constexpr uint32_t kVoiceGenderOff = 0x20000;

// One row of the voice character table; a row with nameButtonId 0 ends the table.
struct VoiceCharRow {
  uint32_t nameButtonId;
  uint32_t onOffCheckId;
  uint32_t hiddenUntilKnown;
  uint32_t female;
  const char* filePrefix;
  const char* registryKey;
  const char* sampleVoice;
};

// Every member is a function pointer (see app/HookTable.h).
struct ScenarioServices {
  // True when no script host exists or its call stack is empty (the frame step then clears
  // the screen instead of drawing the top process).
  bool (*IsScriptIdle)();
  // Starts the host if needed and jumps to label of script path (null: the current script).
  int (*ExecScript)(const char* path, const char* label, int report);
  bool (*InitSaveLoad)();
  int (*InitVar)(int unused);
  void (*LoadVoiceSettings)();
  // Must work when nothing was started; leaves a fresh host behind.
  int (*ResetGame)();
  void (*ShutdownScriptSystem)();
  void (*ToggleSkipMode)();
  void (*ToggleAutoMode)();
  bool (*PressLogButton)();
  void (*ToggleSystemMenu)();
  bool (*ConfirmReturnToTitle)();
  // Opens the in-game quit question; its Yes posts WM_USER+10 to the main window.
  void (*ConfirmQuitGame)();
  void (*OnSaveLoadMenuCommand)(uint32_t id);
  void (*UpdateSaveLoadMenus)(HMENU popup, int force);
  bool (*IsConfirmDialogOpen)();
  bool (*IsQuitConfirmOpen)();
  bool (*IsLogButtonEnabled)();
  bool (*IsAutoButtonEnabled)();
  bool (*IsSkipButtonEnabled)();
  bool (*CanOpenSystemMenu)();
  void (*DumpDebugInfo)();
  // What the scenario waits for the player to answer (the executable's test hook plays by
  // it): kAwaitNothing while it is busy (a fade, a timed wait, a script step).
  int (*AwaitedInput)();
  // The names of the layers in drawing order, each followed by a space (the test hook logs
  // them with what the scenario waits for).
  std::string (*LayerNames)();
  // True while a voice is heard (the test hook waits on it around a replay from the backlog).
  bool (*IsVoicePlaying)();
  // The animations the message window's four buttons show, each followed by a space
  // ("SKIP_DOWN AUTO_ENABLE ..."; empty without the buttons), for the test hook's looks.
  std::string (*ButtonLooks)();
  void (*SetVoiceSetting)(uint32_t nameButtonId, int32_t volume, bool enabled);
  bool (*GetLastVoiceName)(uint32_t row, char* out);
  void (*ApplyMessageFrameColor)();
  // The frame step's safe point after the update passes: requests that tear down processes
  // and dialogs (a return to title or a load asked for from a menu callback) are carried out here.
  void (*RunPendingRequests)();
  // The per-character voice settings and the voice character table (same index).
  VoiceSetting* (*VoiceSettings)();
  const VoiceCharRow* (*VoiceCharTable)();
};

// The services in use; always fully set.
extern ScenarioServices g_Scenario;

// Replaces the members of s that are not null; the others keep what they were.
void InstallScenarioServices(const ScenarioServices& s);
// Puts the defaults back and the shared switches below to their initial values.
void ResetScenarioServicesForTest();

// Switches shared with the scenario (initial values as given; a new one gets its line in
// ResetScenarioServicesForTest too).
extern int g_SysMenuDisable;     // 0; while nonzero the system menu cannot open
extern int g_Skipping;           // 0; check mark of 40066
extern int g_AutoMode;           // 0; check mark of 40096
extern int g_LoadEnable;         // 1
extern int g_SaveEnable;         // 1
extern int g_ReturnTitleEnable;  // 1
extern int g_MsgSkipUnseen;      // 0
extern int g_MsgSkipLowCancel;   // 0
extern int g_MsgAutoNoVoiceToSkip;  // 0
extern int g_MsgUseRuby;         // 1
extern int g_MsgAutoUnit;        // 60
extern int g_MsgAutoInterval;    // 1000 ms
extern int g_VoiceSkip;          // 0
extern int g_VoiceEnable;        // 1
extern int g_AdvEffectEnable;    // 1
extern int g_HSceneSkip;         // 1
extern int g_LimitDifferenceCG;  // 0
extern int g_MovieSkip;          // 0
