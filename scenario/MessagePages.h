// Pages of the message window: "_page" closes the text laid out so far and makes the
// scenario wait (for the player, a time, the auto-mode wait, or not at all while skipping);
// the key-repeat timer of the window's keyboard and pad navigation; moving the cursor off a
// message button; the script's message box "_Message".
#pragma once
#include <cstdint>

#include "framework/ui/FrameWindow.h"

extern int g_VoiceNewPage;  // the next voice first stops the voices of the previous page

// A key-repeat timer: the first press acts at once, a held key again after the first-repeat
// delay and then at the repeat interval.
struct KeyRepeat {
  double time = 0;
  bool first = true;
  uint16_t last = 0;
  // The code when it acts now, else 0.
  uint16_t Update(double elapsed, uint16_t code);
};

void _page(int page, double waitSeconds, bool readCheck);
void BeginPageWait();
bool IsMessageWindowReady();
// Moves the cursor off the message button under (x, y), if any; inside receives whether the
// new position lies in the client area. False when the point is on no button.
bool MoveCursorOffMessageButton(int x, int y, bool* inside);

// The script's message box: a frame window with one row of text in the middle of the screen;
// flag: modal. The text is recorded in the backlog.
void _Message(const char* text, bool flag);
CFrameWindow* ShowMessageWindow(int x, int y, const char* text, bool flag, FrameWindowCallback callback);
int MessageWindowProc(CFrameWindow* window, int message, intptr_t value, uint32_t user);

void ResetMessagePagesForTest();
