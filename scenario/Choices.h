// Choices: a frame window of option rows placed above the message text. "_param" adds rows
// one at a time (marks: '!' preselected, '*' heading, '+' centred), "_select" adds up to
// sixteen plain rows and hands the window to the player. The pick or the cancel sets the
// variables "Result" and "Code", goes into the backlog and the choice history, and closes the
// window; the script waits while a frame window is open.
#pragma once
#include <cstdint>
#include <map>
#include <utility>

#include "framework/ui/FrameWindow.h"

extern CFrameWindow* g_SelectWindow;  // the window being built; null when none
extern int32_t g_SelectCode;          // -1 at first
extern bool g_SelectCancelAllowed;
// Position factors of each open choice window (0.5, 0.5 centred).
extern std::map<const CFrameWindow*, std::pair<float, float>> g_ChoicePositions;

inline constexpr uint32_t kChoiceHeadingColor = 0xFF00C0FFu;

CFrameWindow* CreateChoiceWindow();
void PlaceChoiceWindow(CFrameWindow* window);
int OnSelectResult(CFrameWindow* window, int message, intptr_t param, uint32_t user);

void _param(const char* text, int value, const char* tip);
// texts: up to 16, null or empty ends them.
void _select(int code, bool cancelAllowed, int initial, const char* const* texts, int count);

// Where a choice window of `rows` rows goes: the rows shown (longer lists scroll) and the
// requested top-left corner, for a window `width` wide. Signed arithmetic throughout; at
// least one row is shown.
struct ChoicePlacement {
  int rows;
  int x, y;
};
ChoicePlacement ComputeChoicePlacement(int rowCount, int rowHeight, int top, bool pageEmpty,
                                       const RECT& visual, int backWidth, int backHeight, int width, float fx,
                                       float fy);

void ResetChoicesForTest();
