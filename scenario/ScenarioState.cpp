#include "scenario/ScenarioState.h"

double g_InputLockTime = 0.0;
double g_WheelLockTime = 0.0;
int g_PageWait = 0;
uint32_t g_WaitTime = 0;
double g_CurtainTime = 0.0;
int g_LinkMode = 0;
bool g_LinkCancelAllowed = false;
int g_LinkCursor = -1;
int g_LinkWaitCount = 0;
uint16_t g_PadNavKey = 0;
double g_PadNavTimer = 0.0;
bool g_PadNavFirst = true;
bool g_PadDownArmed = false;
bool g_RestartRequested = false;
HWND g_hVariableDialog = nullptr;

int g_SkipMode = 0;
int g_MsgShown = 0;
float g_MsgFadeTime = 0.0f;
int g_PageLine = -1;
int g_SkipLock = 0;
int g_LogLock = 0;
int g_KeepEmptyRecords = 0;
int g_CurtainOn = 0;
uint32_t g_BackgroundColor = 0xFF000000u;

bool g_LoadRequested = false;
int g_LoadRequestSlot = 0;
bool g_LoadRequestNotify = false;
