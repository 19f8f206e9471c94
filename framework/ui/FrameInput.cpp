#include "framework/ui/FrameInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "framework/ui/Balloon.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameHost.h"
#include "framework/ui/FrameWindow.h"

namespace {

constexpr int32_t kKeyEscape = 0x01, kKeyBack = 0x0E, kKeyEnter = 0x1C, kKeySpace = 0x39, kKeyPadEnter = 0x9C,
                  kKeyUp = 0xC8, kKeyPageUp = 0xC9, kKeyDown = 0xD0, kKeyPageDown = 0xD1;
constexpr UINT kWmDestroy = 0x0002, kWmMouseMove = 0x0200;

bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool KeyHeld(const DIApplication* di, uint32_t code) {
  return code < 256 && (di->keyState[code] & 0x80) != 0;
}

// The keys and the pad direction held when the latest window opened, not taken until they
// are let go (or pressed anew). Each is held back on its own: a key whose release never
// reached us (it went to another window) must not make the window deaf to every other key
// and to the mouse.
bool g_heldAtOpen[256] = {};
int32_t g_padHeldAtOpen = 0;

// The direction of the pad's stick: up or down, or 0. Directions need 90 % of the range;
// below 45 % an axis counts as centred, and of two axes the weaker one is dropped, so a
// diagonal reads as one direction.
int32_t PadDirection(const DIApplication* di) {
  if (!di->pPad) return 0;
  const int64_t t = static_cast<int64_t>(di->padRangeMax) * 9 / 10;
  int64_t x = di->padState.lX, y = di->padState.lY;
  if (std::llabs(x) < t / 2) x = 0;
  if (std::llabs(y) < t / 2) y = 0;
  if (x && y) {
    if (std::llabs(y) <= std::llabs(x)) y = 0;
    else x = 0;
  }
  return y < -t ? kKeyUp : y > t ? kKeyDown : 0;
}

// Keys taken this frame: held, and not held back since a window opened.
bool KeyTaken(const DIApplication* di, uint32_t code) { return KeyHeld(di, code) && !g_heldAtOpen[code]; }

// The key of this frame from the held keys, the player's key assignments and the pad (its
// buttons when they are pressed, with `padButtons`).
int32_t ScanKeys(const DIApplication* di, bool padButtons) {
  int32_t key = 0;
  for (uint32_t code : g_FrameKeyTable)
    if (KeyTaken(di, code)) {
      key = static_cast<int32_t>(code);
      break;
    }
  if (KeyTaken(di, GetKeyCustom(4))) key = kKeyEnter;
  if (KeyTaken(di, GetKeyCustom(5))) key = kKeyEscape;
  if (KeyTaken(di, GetKeyCustom(0))) key = kKeyUp;
  if (KeyTaken(di, GetKeyCustom(1))) key = kKeyDown;
  if (di->pPad) {
    const int32_t direction = PadDirection(di);
    if (direction && direction != g_padHeldAtOpen) key = direction;
    const int enter = padButtons ? GetPadCustom(4) : -1, escape = padButtons ? GetPadCustom(5) : -1;
    if (enter >= 0 && di->IsPadPushed(static_cast<uint32_t>(enter))) key = kKeyEnter;
    if (escape >= 0 && di->IsPadPushed(static_cast<uint32_t>(escape))) key = kKeyEscape;
  }
  return key;
}

// Every key the frame input reads, by its code.
template <typename F>
void ForEachFrameKeyCode(F f) {
  for (uint32_t code : g_FrameKeyTable) f(code);
  for (const int slot : {4, 5, 0, 1})
    if (const uint32_t code = GetKeyCustom(slot); code < 256) f(code);
}

// The latch: a window that opened (g_FrameInputLatch 1) holds back the keys and the pad
// direction held at that moment; from then on (2) each is taken again once it is let go or
// pressed anew, and the latch ends (0) when none is held back.
void UpdateLatch(const DIApplication* di) {
  if (g_FrameInputLatch == 1) {
    std::fill(std::begin(g_heldAtOpen), std::end(g_heldAtOpen), false);
    ForEachFrameKeyCode([&](uint32_t code) { g_heldAtOpen[code] = KeyHeld(di, code); });
    g_padHeldAtOpen = PadDirection(di);
  } else {
    ForEachFrameKeyCode([&](uint32_t code) {
      if (!KeyHeld(di, code) || di->IsKeyPushed(code)) g_heldAtOpen[code] = false;
    });
    if (PadDirection(di) != g_padHeldAtOpen) g_padHeldAtOpen = 0;
  }
  const bool any = g_padHeldAtOpen != 0 || std::find(std::begin(g_heldAtOpen), std::end(g_heldAtOpen),
                                                     true) != std::end(g_heldAtOpen);
  g_FrameInputLatch = any ? 2 : 0;
}

int64_t RowsPerPage(const CFrameWindow* w) { return w->rowHeight > 0 ? w->ClientHeight() / w->rowHeight : 0; }

// The balloon of the selected row, and the tick message. False when the window may be gone.
bool FinishFrame(CFrameWindow* w, double dt) {
  const int s = w->selection;
  const bool enabled = frame::BalloonsEnabled();
  if (g_ItemBalloon && (!enabled || (g_FocusedFrameWindow && (g_FocusedFrameWindow->style & kFrameHidden)))) {
    delete g_ItemBalloon;
    g_ItemBalloon = nullptr;
  }
  if (!g_ItemBalloon && !g_ItemBalloonRefused && enabled && g_BalloonDelay == 0 && s >= 0 &&
      s < w->ItemCount() && w->items[s]->tip && w->clientRect.right > w->clientRect.left &&
      !(w->style & kFrameHidden)) {
    // The bubble stands on the window's top edge: put on the row, it would cover the rows above
    // it, a question's heading among them.
    g_ItemBalloon =
        CreateBalloon(static_cast<int>((static_cast<int64_t>(w->clientRect.left) + w->clientRect.right) / 2),
                      w->outerRect.top, nullptr, w->items[s]->tip, nullptr, nullptr);
    // A balloon that cannot be made is tried again for the next row, not every frame.
    g_ItemBalloonRefused = g_ItemBalloon == nullptr;
  }
  w->tickTime = dt;
  if (w->Notify(kFrameTick, s)) return false;
  w->tickTime = 0.0;
  return true;
}

}  // namespace

const uint32_t g_FrameKeyTable[9] = {kKeyUp,       kKeyDown,   kKeyPageUp, kKeyPageDown, kKeyEnter,
                                     kKeyPadEnter, kKeyEscape, kKeyBack,   kKeySpace};
int32_t g_FrameKey = 0;
int32_t g_PrevFrameKey = 0;
double g_FrameKeyRepeatTimer = 0.0;
int32_t g_FrameDragPart = 0;
int32_t g_FrameDragOffset = 0;

void UpdateFrameWindows(double dt) {
  if (g_FrameWindowList.empty()) return;
  FrameWalk walk;
  g_HoverTime += dt;
  const double elapsedMs = std::trunc(dt * 1000.0);
  g_BalloonDelay =
      elapsedMs >= g_BalloonDelay ? 0 : g_BalloonDelay - static_cast<int32_t>(std::max(0.0, elapsedMs));
  for (CFrameWindow* w : g_FrameWindowList) w->style &= ~kFrameDrawn;
  for (CBalloon* b : g_BalloonList) b->flags &= ~0x1u;
  CFrameWindow* W = g_FocusedFrameWindow;
  if (!W) return;
  const DIApplication* di = g_pDIApp;

  // A pad button pressed in the poll that saw the window open opened it: it is not taken.
  const bool opened = g_FrameInputLatch == 1;
  if (di) UpdateLatch(di);
  else g_FrameInputLatch = 0;
  int32_t key = di ? ScanKeys(di, !opened) : 0;
  const int cursorType = key ? 0 : 1;

  const POINT p = frame::CursorPosition();
  int part = 0;
  if (Inside(W->upButtonRect, p)) part = 1;
  if (Inside(W->downButtonRect, p)) part = 2;
  if (Inside(W->thumbRect, p)) part = 3;

  const bool leftPushed = di && di->IsMousePushed(0);
  if (leftPushed && W->ItemCount() > 0) {
    g_FrameDragPart = part;
    g_FrameDragOffset = p.y - W->thumbRect.top;
    RECT row;
    const int sel = W->selection;
    const bool onSelected = W->GetItemRect(&row, -1) && Inside(row, p) && sel >= 0 && sel < W->ItemCount() &&
                            !(W->items[sel]->flags & kItemUnselectable);
    if (onSelected) {
      key = kKeyEnter;
      part = 0;
    } else if (W->style & (kFrameNoSelection | kFrameModal)) {
      if (W->Notify(kFrameDecide, -1) || !IsFrameWindow(W)) return;
    }
  } else if (di && (di->mouseState.rgbButtons[0] & 0x80)) {
    if (part != g_FrameDragPart) part = 0;
  } else {
    part = 0;
    g_FrameDragPart = 0;
  }

  bool fromArrow = false;
  if (part == 1 || part == 2) {
    key = part == 1 ? kKeyUp : kKeyDown;
    fromArrow = true;
  }
  if (di && di->IsMousePushed(1)) {
    key = kKeyEscape;
    part = 0;
  }

  int64_t move = 0;
  if (di && di->wheelGranularity && di->mouseState.lZ != 0) {
    const int64_t rows =
        -static_cast<int64_t>(di->mouseState.lZ) / static_cast<int64_t>(di->wheelGranularity);
    const int r = static_cast<int>(std::clamp<int64_t>(rows, INT32_MIN, INT32_MAX));
    if (W->Notify(kFrameWheel, r) == 0) {
      move = r;
      W->scrollOffset = static_cast<int32_t>(
          std::clamp<int64_t>(static_cast<int64_t>(W->scrollOffset) + static_cast<int64_t>(r) * W->rowHeight,
                              INT32_MIN, INT32_MAX));
    }
    if (!IsFrameWindow(W)) return;
  }

  // The scroll range is the content less the client height (an automatic height shows all
  // of the content, so such a window never scrolls).
  const int64_t range = std::max<int64_t>(0, static_cast<int64_t>(W->contentSize.cy) - W->ClientHeight());
  W->scrollOffset = static_cast<int32_t>(std::clamp<int64_t>(W->scrollOffset, 0, range));
  const int s0 = W->selection;

  if (g_FrameDragPart == 3) {
    const int64_t thumbHeight = static_cast<int64_t>(W->thumbRect.bottom) - W->thumbRect.top;
    const int64_t r = static_cast<int64_t>(W->outerRect.bottom) - W->outerRect.top - thumbHeight;
    move = 0;
    if (r > 0) {
      const int64_t t =
          std::clamp<int64_t>(static_cast<int64_t>(p.y) - g_FrameDragOffset - W->outerRect.top, 0, r);
      int64_t offset = range * t / r;
      if (!(W->style & kFramePixelScroll) && W->rowHeight > 0)
        offset = static_cast<int64_t>(static_cast<double>(offset) / W->rowHeight + 0.5) * W->rowHeight;
      W->scrollOffset = static_cast<int32_t>(offset);
    }
    if (W->rowHeight > 0) {
      // Pull the selection along so that it stays in view: down to the first row that starts
      // in the view, then up to the last row that ends in it.
      const int64_t rh = W->rowHeight, sel = W->selection, offset = W->scrollOffset;
      const int64_t first = (offset + rh - 1) / rh;
      if (sel + move < first) move = first - sel;
      const int64_t viewEnd = offset + W->ClientHeight();
      const int64_t last = (viewEnd >= 0 ? viewEnd / rh : -((-viewEnd + rh - 1) / rh)) - 1;
      if (sel + move > last) move = last - sel;
    }
    key = 0;
  }

  if (key != g_PrevFrameKey) {
    g_FrameKeyRepeatTimer = di ? di->keyRepeatDelay : 0.0;
    g_PrevFrameKey = key;
  } else if (key == kKeyEnter || key == kKeyPadEnter) {
    key = 0;  // a decision never repeats
  } else if (key) {
    g_FrameKeyRepeatTimer -= dt;
    if (g_FrameKeyRepeatTimer > 0) {
      key = 0;
    } else {
      const double interval = di ? di->keyRepeatInterval : 0.0;
      if (interval > 0)
        g_FrameKeyRepeatTimer += std::ceil(-g_FrameKeyRepeatTimer / interval + 1e-9) * interval;
      if (g_FrameKeyRepeatTimer <= 0) g_FrameKeyRepeatTimer = interval > 0 ? interval : 0.0;
    }
  }
  g_FrameKey = key;

  SetCursorType(cursorType);
  if (key) SetCursorAutoMoveTarget(-1, -1);

  switch (key) {
    case kKeyEscape:
    case kKeyBack:
    case kKeySpace: W->Notify(kFrameCancel, s0); break;
    case kKeyEnter:
    case kKeyPadEnter:
      if (s0 >= 0 && s0 < W->ItemCount() && !(W->items[s0]->flags & kItemUnselectable))
        W->Notify(kFrameDecide, s0);
      break;
    case kKeyUp:
      if (fromArrow && (W->Notify(kFrameUpArrow, s0) || !IsFrameWindow(W))) break;
      if (W->Notify(kFrameUp, s0) == 0) move = -1;
      break;
    case kKeyDown:
      if (fromArrow && (W->Notify(kFrameDownArrow, s0) || !IsFrameWindow(W))) break;
      if (W->Notify(kFrameDown, s0) == 0) move = 1;
      break;
    case kKeyPageUp:
      if (W->Notify(kFramePageUp, s0) == 0) move = -RowsPerPage(W);
      break;
    case kKeyPageDown:
      if (W->Notify(kFramePageDown, s0) == 0) move = RowsPerPage(W);
      break;
    default: break;
  }
  if (!IsFrameWindow(W)) return;
  if (move) W->MoveSelection(static_cast<int>(std::clamp<int64_t>(move, INT32_MIN, INT32_MAX)));
  if (!IsFrameWindow(W)) return;
  FinishFrame(W, dt);
}

void UpdateFrameHover() {
  if (g_FrameWindowList.empty()) return;
  FrameWalk walk;
  const POINT p = frame::CursorPosition();
  CFrameWindow* f = g_FocusedFrameWindow;
  CFrameWindow* target = nullptr;
  if (f && Inside(f->outerRect, p)) {
    target = f;
  } else {
    for (CFrameWindow* w : g_FrameWindowList)
      if (!(w->style & kFrameNoSelection) && Inside(w->outerRect, p)) {
        target = w;
        break;
      }
  }
  if (target) {
    const uint32_t packed = (static_cast<uint32_t>(p.x) & 0xFFFFu) | (static_cast<uint32_t>(p.y) << 16);
    target->Notify(kFrameMouseMove, static_cast<int32_t>(packed));
  }
  // Where the glide or a key put the pointer, the player did not point: the selection leads
  // the pointer there, and a glide towards the chosen row may cross other rows on its way.
  if (PointerRestsWhereGamePutIt()) return;
  if (!IsFrameWindow(f) || !IsFrameWindow(target) || (target->style & kFrameNoSelection)) return;
  if (target != f && (f->style & kFrameModal)) return;
  if (target->ItemCount() == 0) return;
  auto selected = [](const CFrameWindow* w) -> const FrameItem* {
    return w->selection >= 0 && w->selection < w->ItemCount() ? w->items[w->selection] : nullptr;
  };
  const FrameItem* before = selected(target);
  if (!Inside(target->clientRect, p)) return;
  if (target->rowHeight > 0) {
    const int64_t row =
        (static_cast<int64_t>(p.y) - target->clientRect.top + target->scrollOffset) / target->rowHeight;
    if (row >= 0 && row < target->ItemCount()) {
      if (target->items[row]->flags & kItemUnselectable) return;
      target->selection = static_cast<int32_t>(row);
    }
  }
  if (target != f) {
    f->Notify(kFrameSelect, -1);
    if (!IsFrameWindow(target)) return;
  }
  if (target != f || selected(target) != before) {
    target->SetFocus();
    if (!IsFrameWindow(target)) return;
    target->Notify(kFrameSelect, target->selection);
    CancelBalloonTip();
    if (!IsFrameWindow(target)) return;
  }
  target->SetFocus();
}

int FrameWindowMsgHook(HWND, UINT message, WPARAM, LPARAM) {
  if (message == kWmDestroy) {
    DestroyAllFrameWindows();
    ReleaseDefaultFrameSkin();
  } else if (message == kWmMouseMove && !g_FrameWindowList.empty()) {
    SetCursorType(1);
    UpdateFrameHover();
  }
  return 0;
}

bool FocusFrameWindow(CFrameWindow* window) {
  if (!IsFrameWindow(window)) return false;
  window->SetFocus();
  CancelBalloonTip();
  return true;
}

bool UnfocusFrameWindow(CFrameWindow* window) {
  if (!IsFrameWindow(window)) return false;
  window->KillFocus();
  CancelBalloonTip();
  return true;
}

CFrameWindow* GetFocusedFrameWindow() { return g_FocusedFrameWindow; }

CFrameWindow* NextFrameWindow(CFrameWindow* window) {
  if (g_FrameWindowList.empty()) return g_FocusedFrameWindow;
  auto it = std::find(g_FrameWindowList.begin(), g_FrameWindowList.end(), window);
  if (it == g_FrameWindowList.end() || ++it == g_FrameWindowList.end()) return g_FrameWindowList.front();
  return *it;
}

CFrameWindow* PrevFrameWindow(CFrameWindow* window) {
  if (g_FrameWindowList.empty()) return g_FocusedFrameWindow;
  auto it = std::find(g_FrameWindowList.begin(), g_FrameWindowList.end(), window);
  if (it == g_FrameWindowList.end() || it == g_FrameWindowList.begin()) return g_FrameWindowList.back();
  return *--it;
}

int CountFrameWindowsWithoutStyle(uint32_t mask) {
  return static_cast<int>(std::count_if(g_FrameWindowList.begin(), g_FrameWindowList.end(),
                                        [mask](const CFrameWindow* w) { return (w->style & mask) == 0; }));
}

void ResetFrameInputForTest() {
  std::fill(std::begin(g_heldAtOpen), std::end(g_heldAtOpen), false);
  g_padHeldAtOpen = 0;
  g_FrameKey = 0;
  g_PrevFrameKey = 0;
  g_FrameKeyRepeatTimer = 0.0;
  g_FrameDragPart = 0;
  g_FrameDragOffset = 0;
}
