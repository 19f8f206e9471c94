/*
 * Defines the globals through which scripts, the message window and the scenario process share
 * waits, locks and requests. Script commands set them, and the process reads and clears them in
 * its update.
 */
#include "scenario/ScenarioState.h"

double g_InputLockTime = 0.0;
double g_WheelLockTime = 0.0;
int g_PageWait = 0;
// Milliseconds left of a timed wait; 0 means none.
uint32_t g_WaitTime = 0;
double g_CurtainTime = 0.0;
int g_LinkMode = 0;
bool g_LinkCancelAllowed = false;
// Index of the link under the cursor, -1 for none.
int g_LinkCursor = -1;
int g_LinkWaitCount = 0;
uint16_t g_PadNavKey = 0;
double g_PadNavTimer = 0.0;
bool g_PadNavFirst = true;
bool g_PadDownArmed = false;
bool g_RestartRequested = false;
HWND g_hVariableDialog = nullptr;
const char* g_StartScript = "start";

int g_SkipMode = 0;
int g_MsgShown = 0;
float g_MsgFadeTime = 0.0f;
int g_PageLine = -1;
int g_SkipLock = 0;
// Unlike g_PageLine, where -1 means no page, the locks rest at 0.
int g_LogLock = 0;
int g_KeepEmptyRecords = 0;
int g_CurtainOn = 0;
uint32_t g_BackgroundColor = 0xFF000000u;

bool g_LoadRequested = false;
int g_LoadRequestSlot = 0;
bool g_LoadRequestNotify = false;

// Assigns plain values only: it frees nothing and closes no window, so a dialog handle is simply
// forgotten.
void ResetScenarioStateForTest() {
  g_InputLockTime = g_WheelLockTime = 0.0;
  g_PageWait = 0;
  g_WaitTime = 0;
  g_CurtainTime = 0.0;
  g_LinkMode = 0;
  g_LinkCancelAllowed = false;
  g_LinkCursor = -1;
  g_LinkWaitCount = 0;
  g_PadNavKey = 0;
  g_PadNavTimer = 0.0;
  g_PadNavFirst = true;
  g_PadDownArmed = false;
  g_RestartRequested = false;
  g_hVariableDialog = nullptr;
  g_StartScript = "start";
  g_SkipMode = 0;
  g_MsgShown = 0;
  g_MsgFadeTime = 0.0f;
  g_PageLine = -1;
  g_SkipLock = g_LogLock = g_KeepEmptyRecords = 0;
  g_CurtainOn = 0;
  g_BackgroundColor = 0xFF000000u;
  g_LoadRequested = false;
  g_LoadRequestSlot = 0;
  g_LoadRequestNotify = false;
}
