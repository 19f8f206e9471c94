// Plain globals of the scenario: the process's own waits, locks and requests, and the
// message window and mode switches that the process reads. The switches shared with the
// shell (skip and auto check marks, load/save enables, player settings) live in the shell.
#pragma once
#include <cstdint>

#include "app/ScenarioServices.h"  // the switches shared with the shell
#include "platform/win/WinTypes.h"

// The scenario process.
extern double g_InputLockTime;
extern double g_WheelLockTime;
extern int g_PageWait;
extern uint32_t g_WaitTime;
extern double g_CurtainTime;
extern int g_LinkMode;
extern bool g_LinkCancelAllowed;
extern int g_LinkCursor;
extern int g_LinkWaitCount;
extern uint16_t g_PadNavKey;
extern double g_PadNavTimer;
extern bool g_PadNavFirst;
extern bool g_PadDownArmed;
extern bool g_RestartRequested;
extern HWND g_hVariableDialog;
// The base name of the script the game starts and restarts with (file kind 11).
extern const char* g_StartScript;

// Message window, modes and switches.
extern int g_SkipMode;
extern int g_MsgShown;
extern float g_MsgFadeTime;
extern int g_PageLine;
extern int g_SkipLock;
extern int g_LogLock;
extern int g_KeepEmptyRecords;
extern int g_CurtainOn;
extern uint32_t g_BackgroundColor;

// Loading a save slot is asked for by a script and carried out at the end of the update.
// Any slot number is passed on (a negative one names the auto-save slot there).
extern bool g_LoadRequested;
extern int g_LoadRequestSlot;
extern bool g_LoadRequestNotify;

// Every global above back to its initial value (a new global gets its line there too).
void ResetScenarioStateForTest();
