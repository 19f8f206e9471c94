/*
 * Ends a page and sets up the wait for the player, and shows texts in separate message windows.
 * _page finishes what the line layout built up: it sets the wait, shows the window at once and can
 * mark the page read. A separate window goes from ShowMessageWindow, which notes the earlier focus
 * in g_returnFocus, to MessageWindowProc, which closes it on input through CloseMessageWindow,
 * where the focus is given back.
 */
#include "scenario/MessagePages.h"

#include <cmath>
#include <map>

#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/movie/DSMovie9.h"
#include "scenario/BackView.h"
#include "scenario/GlobalWords.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageLog.h"
#include "scenario/MessageWindow.h"
#include "scenario/ReadFlags.h"
#include "scenario/ScenarioInput.h"
#include "scenario/ScenarioState.h"
#include "scenario/SkipAuto.h"
#include "scenario/Voices.h"
#include "script/LuaScript.h"


int g_VoiceNewPage = 0;

namespace {

// The window that had the focus before each message window opened, both by their serials
// (an address may be a new window's by the time the message closes); given the focus back
// when it is still live as the message window closes.
std::map<uint32_t, uint32_t> g_returnFocus;

CFrameWindow* LiveFrameWindow(uint32_t serial) {
  for (CFrameWindow* w : g_FrameWindowList)
    if (w->serial == serial && !w->Dying()) return w;
  return nullptr;
}

void CloseMessageWindow(CFrameWindow* window) {
  // The entry is read and erased before the window is destroyed, because MessageWindowProc erases
  // it on kFrameDestroy. Serial 0 stands for no earlier window.
  uint32_t back = 0;
  auto it = g_returnFocus.find(window->serial);
  if (it != g_returnFocus.end()) {
    back = it->second;
    g_returnFocus.erase(it);
  }
  if (IsFrameWindow(window)) DestroyFrameWindow(window);
  if (CFrameWindow* w = back ? LiveFrameWindow(back) : nullptr) w->SetFocus();
}

}  // namespace

// Returns the code when it should act and 0 otherwise. With a delay of 500, an interval of 100 and
// calls 50 apart, a held key acts on the first call, again ten calls later, then on every second
// call. A changed code acts at once, and releasing the key rearms the long delay.
uint16_t KeyRepeat::Update(double elapsed, uint16_t code) {
  if (code != last) {
    time = 0;
    first = true;
  } else {
    time = std::max(0.0, time - elapsed);
  }
  uint16_t acted = 0;
  if (time == 0 && code != 0) {
    acted = code;
    time = first ? KeyRepeatDelay() : KeyRepeatInterval();
  }
  if (time != 0) first = false;
  last = code;
  return acted;
}

void BeginPageWait() {
  g_WaitTime = 0;
  g_PageWait = 1;
  UpdateMessageButtons();
  UpdateModeAnimation();
  ShowModeIndicator(true);
}

void _page(int page, double waitSeconds, bool readCheck) {
  g_VoiceNewPage = 1;
  ClearSpeakerName();
  // The page is on screen and stays until the next one: its device copy is not needed.
  if (g_MsgTextTexture && g_MsgTextTexture->pBackup) {
    if (g_MsgTextTexture->pBackup->Release() == 0) g_MsgTextTexture->pBackup = nullptr;
  }
  // Must come before the wait is chosen, because it sets g_WaitTime to 0.
  BeginPageWait();
  if (g_AutoMode)
    g_WaitTime = IsVoicePlaying() ? static_cast<uint32_t>(std::max(0, g_MsgAutoInterval)) : g_AutoWaitMs;
  // A wait of 0 or more replaces the auto mode's, and a negative one leaves it alone. 1.5 gives
  // 1500 ms; a value too large for 32 bits is capped, since converting it would be undefined.
  if (waitSeconds >= 0) {
    const double ms = std::trunc(waitSeconds * 1000.0);
    g_WaitTime = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  }
  g_MsgShown = 1;
  g_MsgFadeTime = 0.0f;
  UpdateMessagePlanes();
  ShowModeIndicator(g_PageLine > 0);
  if (readCheck) g_ReadFlags.MarkRead(GetCurrentScriptName(), page);
}

bool IsMessageWindowReady() {
  return g_MsgShown && g_MsgTextTexture && g_PageLine > 0 && g_MsgFadeTime == 0.0f && !Movie_IsPlaying() &&
         !IsBackViewOpen();
}

bool MoveCursorOffMessageButton(int x, int y, bool* inside) {
  for (int i = 0; i < 4; ++i) {
    RECT r;
    if (!GetMessageButtonRect(i, &r)) continue;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
    // The cursor lands 10 pixels below the button, or above it near the bottom edge: on a screen
    // 600 high, a button ending at 580 sends it up and one ending at 560 sends it to 570.
    const int ty = r.bottom > g_ScreenHeight - 32 ? r.top - 10 : r.bottom + 10;
    MoveCursorFromButton(x, ty, inside);
    return true;
  }
  return false;
}

// Returns 1 when it has closed the window, which must not be used after that, and 0 otherwise.
int MessageWindowProc(CFrameWindow* window, int message, intptr_t value, uint32_t) {
  switch (message) {
    case kFrameDecide:
    case kFrameCancel:
      if (IsBackViewOpen() || g_InputLockTime > 0) return 0;
      CloseMessageWindow(window);
      return 1;
    case kFramePageUp:
    case kFrameUp:
      if (value == 0 && !IsBackViewOpen()) PressLogButton();
      return 0;
    case kFrameDown:
      // Moving down closes the window only from the last item; with the single item
      // ShowMessageWindow adds, value 0 is already the last.
      if (value < window->ItemCount() - 1) return 0;
      CloseMessageWindow(window);
      return 1;
    case kFrameWheel:
      if (IsBackViewOpen() || value == 0) return 0;
      if (value < 0) {
        PressLogButton();
        return 0;
      }
      CloseMessageWindow(window);
      return 1;
    case kFrameDestroy:
      g_returnFocus.erase(window->serial);
      PollAllInput();
      return 0;
    default: return 0;
  }
}

CFrameWindow* ShowMessageWindow(int x, int y, const char* text, bool flag, FrameWindowCallback callback) {
  // Read before the new window is created and given the focus, or the earlier one would be lost.
  CFrameWindow* focused = g_FocusedFrameWindow;
  CFrameWindow* w =
      CreateFrameWindow(x, y, kFrameAuto, kFrameAuto, static_cast<int>(1.2 * g_FontSize),
                        callback ? callback : &MessageWindowProc, 0, flag ? kFrameModal : kFrameNoSelection);
  if (!w) return nullptr;
  g_returnFocus[w->serial] = focused ? focused->serial : 0;
  FrameItem item;
  item.flags = kItemNoBar;
  item.text = const_cast<char*>(text ? text : "");
  item.color = 0xFFFFFFFFu;
  w->AddItem(&item);
  item.text = nullptr;  // the window keeps its own copy
  PollAllInput();
  w->SetFocus();
  MessageLogRecord(text, "", "", "");
  return w;
}

void _Message(const char* text, bool flag) {
  const std::string expanded = ExpandGlobalWords(text);
  ShowMessageWindow(kFrameAuto, g_ScreenHeight / 2, expanded.c_str(), flag, nullptr);
}

void ResetMessagePagesForTest() {
  g_VoiceNewPage = 0;
  g_returnFocus.clear();
}
