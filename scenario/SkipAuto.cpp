/*
 * Runs the four message window buttons, the skip and auto modes two of them toggle, and the
 * animated indicator of those modes. MessageButtonsInput takes keyboard and pad first, then the
 * mouse, then the system menu key, and hands `used` along so that a consumed input is not acted on
 * again by a later stage. Two arrays hold the mouse state and enabled flag of each button, and the
 * animation a button plays is derived from them. A toggle changes the mode flags first and then
 * refreshes buttons and indicator, which both read those flags. The indicator's sprite callbacks
 * lead from a begin animation to its loop and from an end animation to the idle one.
 */
#include "scenario/SkipAuto.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/movie/DSMovie9.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameWindow.h"
#include "framework/ui/Sprite.h"
#include "menu/SystemMenu.h"
#include "platform/input/DInput.h"
#include "resources/UiText.h"
#include "scenario/BackView.h"
#include "scenario/LinkEntry.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageLog.h"
#include "scenario/MessagePages.h"
#include "scenario/MessageWindow.h"
#include "scenario/ReadFlags.h"
#include "scenario/ScenarioInput.h"
#include "scenario/ScenarioState.h"
#include "scenario/SystemSound.h"


// 0 is normal, 1 pointed at, 2 held down by the mouse, 3 latched by a running mode. 2 and 3 look
// the same but are released by different rules.
int g_ButtonMouseState[4] = {};
// The last known result of IsMessageButtonEnabled, compared in UpdateMessageButtons so that only a
// change restarts an animation.
uint8_t g_ButtonEnabled[4] = {1, 1, 1, 1};
// The button the mouse went down on. It survives dragging off the button while the mouse is held,
// so that returning and releasing still counts as a click.
int g_PressedButton = kNoButton;
// The mode the begin animation was started for. The end animation is chosen by it, because
// g_AutoMode may already be cleared by then.
int g_IndicatorIsAuto = 0;
// The g_AutoMode value the indicator last reacted to; OnAutoSkipModeChanged compares against it.
int g_IndicatorAutoState = 0;

namespace {

// Indexed by button number; the first half of animation names such as "SKIP_OVER".
constexpr const char* kButtonNames[4] = {"SKIP", "AUTO", "LOG", "MENU"};
KeyRepeat g_buttonRepeat;

enum NavCode : uint16_t { kNavNone = 0, kNavLeft, kNavRight, kNavEnter, kNavCancel };

bool ScenarioCondition() {
  return IsTopProcess(kProcessScript) && !Movie_IsPlaying() && !IsSystemMenuActive();
}

// Right and bottom are exclusive, so buttons that share an edge never both contain a point.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void PlayPointSound(int button, int state) {
  if (state == 1 && g_ButtonEnabled[button] && !g_Skipping && !(button == kButtonAuto && g_AutoMode))
    PlaySystemSound("se004");
}

// Where the cursor goes to leave a button: 10 pixels below it, or above it near the bottom
// of the screen; above the visual bottom when the button was never drawn.
int OffButtonY(int button) {
  RECT r;
  if (!GetMessageButtonRect(button, &r)) return g_VisualRect.bottom - 10;
  // With a screen height of 600 the limit is 568: a bottom of 560 gives 570, a bottom of 570 gives
  // the top minus 10.
  return r.bottom > g_ScreenHeight - 32 ? r.top - 10 : r.bottom + 10;
}

void RefreshHover() {
  int x = 0, y = 0;
  bool inside = false;
  GetClientCursor(&x, &y, &inside);
  UpdateMessageButtonHover(x, y, false);
}

}  // namespace

bool IsMessageButtonLatched(int button) {
  return (button == kButtonSkip && g_Skipping) || (button == kButtonAuto && g_AutoMode);
}

bool IsSkipButtonEnabled() {
  // A running mode keeps its button enabled whatever else holds, so the player can switch it off
  // again.
  if (g_SkipMode) return true;
  return ScenarioCondition() && !g_SkipLock && !IsBackViewOpen() && AllFrameWindowsHaveStyle(4);
}

bool IsAutoButtonEnabled() {
  if (g_AutoMode) return true;
  return ScenarioCondition() && !IsBackViewOpen() && AllFrameWindowsHaveStyle(4);
}

// An open back view does not disable the button, since PressLogButton also uses this test before
// closing it.
bool IsLogButtonEnabled() { return ScenarioCondition() && !g_LogLock && MessageLogRecordCount() > 0; }

bool IsMessageButtonEnabled(int button) {
  switch (button) {
    case kButtonSkip: return IsSkipButtonEnabled();
    case kButtonAuto: return IsAutoButtonEnabled();
    case kButtonLog: return IsLogButtonEnabled();
    case kButtonMenu: return g_Scenario.CanOpenSystemMenu();
    default: return false;
  }
}

void ToggleSkipMode() {
  // Unread text is not skipped unless the player allows it, nor is a choice on screen.
  const bool allowed = (g_MsgSkipUnseen || !g_ReadFlags.pageUnread) && AllFrameWindowsHaveStyle(4);
  // A refused toggle ends the mode instead of leaving it as it was.
  g_SkipMode = allowed ? !g_SkipMode : 0;
  g_AutoMode = 0;
  // Under a skip lock the mode may be on while actual skipping stays off.
  g_Skipping = g_SkipLock ? 0 : g_SkipMode;
  UpdateMessageButtons();
  UpdateModeAnimation();
}

void ToggleAutoMode() {
  g_AutoMode = AllFrameWindowsHaveStyle(4) ? !g_AutoMode : 0;
  g_SkipMode = 0;
  // Closed before the refresh, so the button tests see the back view gone.
  if (g_AutoMode && IsBackViewOpen()) CloseBackView();
  UpdateMessageButtons();
  UpdateModeAnimation();
}

void UpdateMessageButtons() {
  for (int i = 0; i < 4; ++i) {
    const uint8_t enabled = IsMessageButtonEnabled(i) ? 1 : 0;
    if (enabled == g_ButtonEnabled[i]) continue;
    g_ButtonEnabled[i] = enabled;
    SetMessageButtonState(i);
  }
}

void SetMessageButtonState(int button) {
  if (button < 0 || button > 3 || !g_MsgButtonSprites[button]) return;
  const int state = g_ButtonMouseState[button];
  // Disabled wins over every mouse state, and states 2 and 3 both end up as "DOWN".
  const char* word = !g_ButtonEnabled[button] ? "DISABLE"
                     : state == 0             ? "ENABLE"
                     : state == 1             ? "OVER"
                                              : "DOWN";
  char name[32];
  std::snprintf(name, sizeof name, "%s_%s", kButtonNames[button], word);
  g_MsgButtonSprites[button]->Play(name, 8, 0.0);
}

bool SetMessageButtonMouseState(int button, int state, bool force) {
  if (button < 0 || button > 3) return false;
  const bool changed = g_ButtonMouseState[button] != state;
  // Stored before the animation and the sound are chosen; SetMessageButtonState reads the array,
  // not the argument.
  g_ButtonMouseState[button] = state;
  if (changed || force) SetMessageButtonState(button);
  if (changed) PlayPointSound(button, state);
  return true;
}

bool SetMessageButtonEnabled(int button, int state, bool enabled, bool force) {
  if (button < 0 || button > 3) return false;
  // Here a change of the enabled flag alone also counts, so a button enabled under a resting
  // pointer can play its sound with state 1 unchanged.
  const bool changed = g_ButtonMouseState[button] != state || (g_ButtonEnabled[button] != 0) != enabled;
  g_ButtonMouseState[button] = state;
  g_ButtonEnabled[button] = enabled ? 1 : 0;
  if (changed || force) SetMessageButtonState(button);
  if (changed) PlayPointSound(button, state);
  return true;
}

bool GetMessageButtonRect(int button, RECT* out) {
  *out = RECT{0, 0, 0, 0};
  if (button < 0 || button > 3 || !g_MsgButtonSprites[button]) return false;
  RECT r;
  g_MsgButtonSprites[button]->GetRect(&r);
  // An empty rectangle counts as no button, so callers never aim the cursor at it.
  if (r.right <= r.left || r.bottom <= r.top) return false;
  *out = r;
  return true;
}

int UpdateMessageButtonHover(int x, int y, bool fromKeys) {
  if (!IsMessageWindowReady()) return kNoButton;
  // The hit is always found; the pointed-at look only follows a moving cursor or the keys.
  const bool showHover = fromKeys || GetCursorType() != 0;
  int hit = kNoButton;
  for (int i = 0; i < 4; ++i) {
    RECT r;
    const bool on = g_ButtonEnabled[i] && GetMessageButtonRect(i, &r) && Inside(r, x, y);
    // Where rectangles overlap, the highest button number wins.
    if (on) hit = i;
    const bool latched = IsMessageButtonLatched(i);
    // The latched look follows the mode of this frame: a mode that ended (at a choice, a
    // load, the title) lets its button go even while the mouse rests.
    if (latched) SetMessageButtonMouseState(i, 3, false);
    else if (g_ButtonMouseState[i] == 3) SetMessageButtonMouseState(i, showHover && on ? 1 : 0, false);
    else if (showHover && g_ButtonMouseState[i] != 2) SetMessageButtonMouseState(i, on ? 1 : 0, false);
  }
  return hit;
}

bool PressMessageButton(int button, bool open) {
  bool done = false;
  switch (button) {
    case kButtonSkip:
    case kButtonAuto:
      if (button == kButtonSkip) ToggleSkipMode();
      else ToggleAutoMode();
      // Gives the button its latched or released look at once, without waiting for the next input
      // pass.
      RefreshHover();
      PlaySystemSound("se001");
      return true;
    case kButtonLog:
      // `open` says what is wanted: opening an already open back view, or closing a closed one,
      // counts as failure and plays the refusal sound below.
      if (open) {
        if (!IsBackViewOpen() && IsTopProcess(kProcessScript) && !Movie_IsPlaying() &&
            !IsSystemMenuActive() && !g_LogLock && MessageLogRecordCount() > 0) {
          OpenBackView();
          PlaySystemSound("se001");
          done = true;
        }
      } else if (IsBackViewOpen()) {
        CloseBackView();
        PlaySystemSound("se002");
        done = true;
      }
      break;
    case kButtonMenu:
      if (open) {
        if (OpenSystemMenu()) {
          PlaySystemSound("se001");
          done = true;
        }
      } else {
        PlaySystemSound("se002");
        done = CloseSystemMenu(0);
      }
      break;
    default: break;
  }
  if (!done) PlaySystemSound("se003");
  return done;
}

bool PressLogButton() {
  if (!IsLogButtonEnabled()) return false;
  return PressMessageButton(kButtonLog, !IsBackViewOpen());
}

void MoveCursorFromButton(int x, int y, bool* inside) {
  // Without automatic movement the cursor jumps and `inside` is read back from its new place.
  // Otherwise only a target is set and `inside` stays as it was.
  if (!g_CursorAutoMove) {
    SetCursorClientPos(x, y);
    int cx = 0, cy = 0;
    bool in = false;
    GetClientCursor(&cx, &cy, &in);
    if (inside) *inside = in;
    SetCursorType(1);
  } else {
    SetCursorAutoMoveTarget(x, y);
    SetCursorType(2);
  }
}

void MessageButtonsInput(int x, int y, double dt, bool* used, bool* inside) {
  // 1. keyboard and pad
  if (!*used && !IsSystemMenuActive() && g_PageWait && !g_AutoMode && !g_Skipping && IsMessageWindowReady() &&
      LinkCount() == 0) {
    // The stick counts from 90 percent of its range: 1000 gives 900. The minimum of 1 matters for
    // tiny ranges, where a threshold of 0 would make a centred stick count as both left and right.
    const int threshold = std::max(1, static_cast<int>(PadRange()) * 9 / 10);
    // Later tests overwrite earlier ones, so cancel beats enter, enter beats the directions, and
    // the pad beats the keyboard.
    uint16_t code = kNavNone;
    if (KeyHeld(dik::kLeft)) code = kNavLeft;
    if (KeyHeld(dik::kRight)) code = kNavRight;
    if (KeyPushed(dik::kReturn) || KeyPushed(dik::kNumpadEnter) || KeyEntryPushed(4)) code = kNavEnter;
    if (KeyPushed(dik::kEscape) || KeyPushed(dik::kBack) || KeyEntryPushed(5)) code = kNavCancel;
    if (PadX() <= -threshold) code = kNavLeft;
    if (PadX() >= threshold) code = kNavRight;
    if (PadEntryPushed(4)) code = kNavEnter;
    if (PadEntryPushed(5)) code = kNavCancel;
    if (g_buttonRepeat.Update(dt, code)) {
      const int hovered = UpdateMessageButtonHover(x, y, true);
      int tx = x, ty = y;
      int target = -1;
      // With no button under the cursor, either direction goes to the nearest button, not to the
      // nearest one on that side.
      if (hovered == kNoButton && (code == kNavLeft || code == kNavRight)) {
        long long best = -1;
        for (int i = 0; i < 4; ++i) {
          RECT r;
          if (!GetMessageButtonRect(i, &r)) continue;
          // Squared distance is enough for comparing: offsets of 30 and 40 give 2500. The 64-bit
          // type keeps the products from overflowing.
          const long long dx = (r.left + r.right) / 2 - x, dy = (r.top + r.bottom) / 2 - y;
          const long long d2 = dx * dx + dy * dy;
          if (best < 0 || d2 < best) {
            best = d2;
            target = i;
          }
        }
        if (target < 0) target = code == kNavLeft ? kButtonSkip : kButtonMenu;
      } else if (hovered != kNoButton) {
        if (code == kNavCancel) {
          ty = OffButtonY(hovered);
          PlaySystemSound("se002");
        } else if (code == kNavEnter && GetCursorType() != 0) {
          if (PressMessageButton(hovered, true)) *used = true;
          // The cursor leaves the button whether or not the press succeeded.
          ty = OffButtonY(hovered);
        } else if (code == kNavLeft) {
          // Clamped at the ends instead of wrapping. On the first button, left yields the same
          // target and nothing moves.
          target = std::max(hovered - 1, 0);
        } else if (code == kNavRight) {
          target = std::min(hovered + 1, 3);
        }
      }
      RECT r;
      if (target >= 0 && target != hovered && GetMessageButtonRect(target, &r)) {
        tx = (r.left + r.right) / 2;
        ty = (r.top + r.bottom) / 2;
      }
      if (tx != x || ty != y) {
        MoveCursorFromButton(tx, ty, inside);
        *used = true;
      }
    }
  }

  // 2. mouse
  const int hovered = UpdateMessageButtonHover(x, y, false);
  if (*used) {
    // Input consumed elsewhere cancels a press, so the later release is no click. Only state 2 is
    // reset, which leaves a latched look alone.
    if (g_PressedButton != kNoButton && g_ButtonMouseState[g_PressedButton] == 2)
      SetMessageButtonMouseState(g_PressedButton, 0, false);
    g_PressedButton = kNoButton;
  } else if (hovered == kNoButton) {
    if (g_PressedButton != kNoButton) {
      SetMessageButtonMouseState(g_PressedButton, 0, false);
      SetCursorType(0);
      // While the mouse stays down outside the button the press is remembered and the input stays
      // consumed, so the drag triggers nothing else.
      if (MouseHeld(0)) *used = true;
      else g_PressedButton = kNoButton;
    }
  } else if (MousePushed(0)) {
    if (g_PressedButton != kNoButton) SetMessageButtonMouseState(g_PressedButton, 0, false);
    SetMessageButtonMouseState(hovered, 2, false);
    SetCursorType(0);
    *inside = false;
    g_PressedButton = hovered;
  } else if (g_PressedButton == kNoButton) {
    SetCursorType(0);
  } else if (!MouseHeld(0)) {
    // Copied because the global is cleared before PressMessageButton runs.
    const int pressed = g_PressedButton;
    SetMessageButtonMouseState(pressed, 0, false);
    SetCursorType(0);
    g_PressedButton = kNoButton;
    // A click needs press and release on the same button. Releasing on another one does nothing,
    // yet still consumes the input.
    if (hovered == pressed) PressMessageButton(pressed, true);
    *used = true;
  } else if (hovered == g_PressedButton) {
    SetMessageButtonMouseState(g_PressedButton, 2, false);
  }

  // 3. the system menu by key
  if (!*used && !IsSystemMenuActive() && !IsBackViewOpen() && g_MsgShown && IsLogButtonEnabled() &&
      !g_AutoMode && AllFrameWindowsHaveStyle(4) &&
      (KeyPushed(dik::kEscape) || KeyPushed(dik::kBack) || KeyEntryPushed(5))) {
    PlaySystemSound("se001");
    OpenSystemMenu();
    *used = true;
  }
}

void BeginAutoSkipMode() {
  ISprite* s = g_ModeIndicator;
  if (!s || !(s->flags & SPRITE_VISIBLE)) return;
  // Auto takes precedence when both modes are on.
  const bool autoOn = g_AutoMode != 0;
  const char* loop = autoOn ? "AUTO" : "SKIP";
  const char* begin = autoOn ? "AUTO_BEGIN" : "SKIP_BEGIN";
  // Already starting or looping: returning here lets callers repeat the call without restarting
  // the animation.
  if (s->animationName == loop || s->animationName == begin) return;
  s->updateCallback = &OnAutoSkipModeChanged;
  s->endCallback = &OnAutoSkipMode;
  s->Play(begin, 25, 0.0);
  g_IndicatorAutoState = g_IndicatorIsAuto = g_AutoMode;
}

// Runs when the begin animation ends and starts the loop. The callback removes itself so that it
// acts once.
int OnAutoSkipMode(ISprite* s, double, uint32_t) {
  s->Play(g_IndicatorIsAuto ? "AUTO" : "SKIP", 24 | SPRITE_VISIBLE, 0.0);
  s->endCallback = nullptr;
  return 1;
}

void EndAutoSkipMode() {
  ISprite* s = g_ModeIndicator;
  if (!s || !(s->flags & SPRITE_VISIBLE)) return;
  const char* end = g_IndicatorIsAuto ? "AUTO_END" : "SKIP_END";
  if (s->animationName == end || s->animationName == "STANDARD") return;
  s->updateCallback = &OnAutoSkipModeChanged;
  // Nothing has played yet, so there is no mode to animate out of and the idle animation starts
  // directly.
  if (s->animationName.empty()) {
    s->endCallback = nullptr;
    s->Play("STANDARD", 25, 0.0);
  } else {
    s->endCallback = &OnStandardMode;
    s->Play(end, 25, 0.0);
  }
  g_IndicatorAutoState = g_AutoMode;
}

int OnStandardMode(ISprite* s, double, uint32_t) {
  s->Play("STANDARD", 24 | SPRITE_VISIBLE, 0.0);
  s->endCallback = nullptr;
  return 1;
}

// Catches changes of g_AutoMode made without UpdateModeAnimation, as _SetSystemFlag does. The new
// value is recorded even when Begin or End returns early, so each change is handled once.
int OnAutoSkipModeChanged(ISprite*, double, uint32_t) {
  if (g_AutoMode == g_IndicatorAutoState) return 1;
  if (g_AutoMode) BeginAutoSkipMode();
  else EndAutoSkipMode();
  g_IndicatorAutoState = g_AutoMode;
  return 0;
}

void UpdateModeAnimation() {
  if (g_AutoMode || g_Skipping) BeginAutoSkipMode();
  else EndAutoSkipMode();
}

void DrawIndicatorFallback() {
  if (!(g_ModeIndicatorFlags & kIndicatorVisible)) return;
  CreateMessageFont();
  const double t = g_Shell.CurrentTimeSec() * 1000.0;
  const int c = static_cast<int>(-1.1 * g_FontSize);
  // Zero or negative, so subtracting it below moves the mark down by up to 4 scaled pixels. The
  // absolute sine repeats about every 1046 ms (333 times pi). A font size of 20 gives c = -22,
  // which shifts the mark 11 left and 22 up.
  const int b = static_cast<int>(-4 * g_ScreenScale * std::fabs(std::sin(t / 333.0)));
  DrawMessageTextOnScreen(g_MsgIndicatorPoint.x + c / 2, g_MsgIndicatorPoint.y + c - b, g_MsgFont,
                          0xFFFFFFFFu, g_TextPageMark);
}

void _SetSystemFlag(int number, bool value) {
  const int v = value ? 1 : 0;
  switch (number) {
    case 0: g_LoadEnable = v; break;
    case 1: g_SaveEnable = v; break;
    case 2: g_ReturnTitleEnable = v; break;
    // Sets the flag alone; the indicator follows through its update callback.
    case 3: g_AutoMode = v; break;
    case 4:
      g_SkipLock = v;
      // Skip mode ends when the lock is lifted as well as when it is set.
      g_SkipMode = 0;
      break;
    case 5:
      g_LogLock = v;
      if (v && IsBackViewOpen()) CloseBackView();
      break;
    case 6: g_KeepEmptyRecords = v; break;
    case 7: g_SysMenuDisable = v; break;
    default: break;
  }
}

// Resets only the state defined here; the mode flags such as g_AutoMode and g_SkipMode keep their
// values.
void ResetSkipAutoForTest() {
  for (int i = 0; i < 4; ++i) {
    g_ButtonMouseState[i] = 0;
    g_ButtonEnabled[i] = 1;
  }
  g_PressedButton = kNoButton;
  g_IndicatorIsAuto = g_IndicatorAutoState = 0;
  g_buttonRepeat = KeyRepeat{};
}
