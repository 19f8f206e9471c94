// Skip and auto modes, the mode indicator's animations and the four message buttons (SKIP,
// AUTO, LOG, MENU) on the frame sprite: their enabled rules, hover, press, and the keyboard
// and pad navigation between them; the script switches of "_SetSystemFlag".
#pragma once
#include <cstdint>

#include "platform/win/WinTypes.h"

class ISprite;

extern int g_ButtonMouseState[4];  // 0 normal, 1 pointed at, 2 pressed, 3 latched
extern uint8_t g_ButtonEnabled[4];
extern int g_PressedButton;  // held by the left mouse button; 4 = none
extern int g_IndicatorIsAuto;
extern int g_IndicatorAutoState;

enum MessageButton { kButtonSkip = 0, kButtonAuto = 1, kButtonLog = 2, kButtonMenu = 3, kNoButton = 4 };

void ToggleSkipMode();
void ToggleAutoMode();
// SKIP while skipping, AUTO in auto mode: the button shows its mode as pressed (state 3).
bool IsMessageButtonLatched(int button);
bool IsSkipButtonEnabled();
bool IsAutoButtonEnabled();
bool IsLogButtonEnabled();
bool IsMessageButtonEnabled(int button);
void UpdateMessageButtons();
void SetMessageButtonState(int button);
bool SetMessageButtonMouseState(int button, int state, bool force);
bool SetMessageButtonEnabled(int button, int state, bool enabled, bool force);
bool GetMessageButtonRect(int button, RECT* out);
int UpdateMessageButtonHover(int x, int y, bool fromKeys);
bool PressMessageButton(int button, bool open);
bool PressLogButton();
// The per-frame input of the buttons: keyboard and pad navigation, mouse hover and press,
// and the system menu by key. used: the frame's input has been acted on.
void MessageButtonsInput(int x, int y, double dt, bool* used, bool* inside);
// Moves the cursor to (x, y), at once or gliding as the player chose.
void MoveCursorFromButton(int x, int y, bool* inside);

void BeginAutoSkipMode();
void EndAutoSkipMode();
// Begin while auto mode or skipping is on, else End.
void UpdateModeAnimation();
int OnAutoSkipMode(ISprite* sprite, double time, uint32_t user);
int OnAutoSkipModeChanged(ISprite* sprite, double step, uint32_t user);
int OnStandardMode(ISprite* sprite, double time, uint32_t user);
void DrawIndicatorFallback();

void _SetSystemFlag(int number, bool value);

void ResetSkipAutoForTest();
