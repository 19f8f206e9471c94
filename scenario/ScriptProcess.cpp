/*
 * Runs the scenario process: each update turns input into page advances, link choices and mode
 * switches, counts down the waits, and lets the Lua script go on only when nothing holds it.
 * Window messages handle link picking and movie closing between updates, while Draw paints layers,
 * message window and backlog. Reset, restart and load tear down the state that a running script or
 * update stands on, so they are noted in flags and carried out at the end of RunUpdate. While the
 * game window is inactive, only the input locks, the layers and those requests advance.
 */
#include "scenario/ScriptProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/ConfigDialog.h"
#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "framework/movie/DSMovie9.h"
#include "framework/sound/Music.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameWindow.h"
#include "framework/ui/Sprite.h"
#include "menu/SaveLoad.h"
#include "menu/SaveLoadMenu.h"
#include "menu/SystemMenu.h"
#include "platform/win/Win.h"
#include "scenario/BackView.h"
#include "scenario/Layer.h"
#include "scenario/LayerDraw.h"
#include "scenario/LinkEntry.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageLog.h"
#include "scenario/MessagePages.h"
#include "scenario/MessageWindow.h"
#include "scenario/ReadFlags.h"
#include "scenario/ScenarioInput.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptVars.h"
#include "scenario/SkipAuto.h"
#include "scenario/SoundCommands.h"
#include "scenario/SystemCommands.h"
#include "scenario/SystemSound.h"
#include "scenario/VariableList.h"
#include "scenario/Voices.h"
#include "script/ScriptOutput.h"


namespace {

constexpr int kScriptFileKind = 11;

// The process whose Update is running and whether it was released meanwhile.
CScriptProcess* g_updating = nullptr;
// Set by ReleaseProcessSafely and read by CScriptProcess::Update, which then deletes the object
// itself.
bool g_updatingReleased = false;
// A reset asked for while a Lua function runs; carried out at the end of the update.
bool g_resetRequested = false;

// SendMessage returns only after the window procedure has dealt with the key, so link state may
// have changed when the caller goes on.
void SendMainWindowKey(UINT vk, LPARAM lParam) {
  if (g_hWnd) SendMessageA(g_hWnd, WM_KEYDOWN, vk, lParam);
}

// Rounds down but never to zero for a running clock, or very short steps would never end a wait:
// 0.0167 s gives 16, 0.0004 s gives 1. Steps too long for 32 bits are capped.
uint32_t StepMilliseconds(double dt) {
  if (!(dt > 0)) return 0;  // NaN too: it has no millisecond count
  const double ms = std::floor(dt * 1000.0);
  if (ms >= 4294967295.0) return 0xFFFFFFFFu;
  return std::max<uint32_t>(1, static_cast<uint32_t>(ms));
}

// Hides the message window at once and consumes the page, as an advance does.
void ConsumePage(bool keepCursor) {
  // With page wait and timed wait both cleared, step 13 of the same update can reach RunScript, so
  // the script goes on without losing a frame.
  g_PageLine = -1;
  g_PageWait = 0;
  g_WaitTime = 0;
  g_MsgShown = 0;
  g_MsgFadeTime = 0.0f;
  UpdateMessagePlanes();
  if (g_VoiceSkip && HasVoices()) StopAllVoices();
  if (!keepCursor) SetCursorType(0);
}

// Seconds of the message window's fade; with effects switched off, 0 makes the change immediate.
float FadeTime() { return g_AdvEffectEnable ? 0.2f : 0.0f; }

void CloseMovieWithDialogPair() {
  if (!Movie_IsPlaying()) return;
  Movie_Close();
  SetDialogMode(1);
  SetDialogMode(0);
}

// The link nearest to a point; -1 without links.
int NearestLink(const std::vector<LinkPoint>& points, int refX, int refY) {
  int best = -1;
  long long bestDistance = 0;
  for (const LinkPoint& p : points) {
    // Widened before subtracting, so that neither the difference nor its square can overflow an
    // int.
    const long long dx = static_cast<long long>(p.x) - refX, dy = static_cast<long long>(p.y) - refY;
    const long long distance = dx * dx + dy * dy;
    // The strict comparison keeps the earlier link when two are equally near.
    if (best < 0 || distance < bestDistance) {
      best = p.index;
      bestDistance = distance;
    }
  }
  return best;
}

void KeyboardLinkNavigation(UINT vk) {
  const int count = LinkCount();
  if (count == 0) return;
  int refX = 0, refY = 0;
  bool inside = false;
  GetClientCursor(&refX, &refY, &inside);
  int x = 0, y = 0;
  // The move is measured from the selected link if it has a position, otherwise from the pointer.
  const bool fromLink = g_LinkCursor >= 0 && LinkPosition(g_LinkCursor, &x, &y);
  if (fromLink) {
    refX = x;
    refY = y;
  }
  std::vector<LinkPoint> points;
  for (int i = 0; i < count; ++i)
    if (LinkPosition(i, &x, &y)) points.push_back({i, x, y});
  int winner =
      PickLinkInDirection(points.data(), static_cast<int>(points.size()), g_LinkCursor, refX, refY, vk);
  // Measured from the pointer, the key's direction may hold no link at all (the pointer rests
  // below every link, or beside the window): the key still reaches the nearest one, so the
  // keyboard can pick whatever the mouse did.
  if (winner < 0 && !fromLink) winner = NearestLink(points, refX, refY);
  if (winner < 0) return;
  LinkPosition(winner, &x, &y);
  // The pointer is moved onto the link too, so a later click takes the same link that Return
  // would.
  SetCursorClientPos(x, y);
  LinkHoverOn(winner);
  // The old link is never the winner: PickLinkInDirection passes over it, and the fallback runs
  // only when it has no position and so is not in the list.
  if (g_LinkCursor >= 0) LinkHoverOff(g_LinkCursor);
  g_LinkCursor = winner;
  PlaySystemSound("se004");
  SetCursorType(2);
}

// Ends one pending link selection with the link under the cursor or a cancel.
void EndLinkWait() {
  // RunUpdate holds the script while the count is nonzero, so each choice or cancel must come
  // through here once. The floor at 0 keeps an extra call from leaving a negative count, which
  // would hold the script as well.
  g_LinkCursor = -1;
  g_LinkWaitCount = std::max(0, g_LinkWaitCount - 1);
}

// The link that Return or a click takes: the one under the cursor; or, in a selection that
// cannot be cancelled and shows a single link, that link wherever the pointer is, since the
// player has no other way on (a floating thought reads as a caption, not as a button, and the
// pointer may rest anywhere). -1 when the input takes nothing.
int LinkToTake() {
  if (!g_LinkMode) return -1;
  if (g_LinkCursor >= 0 && g_LinkCursor < LinkCount()) return g_LinkCursor;
  if (g_LinkCancelAllowed) return -1;
  int shown = -1, x = 0, y = 0;
  for (int i = 0; i < LinkCount(); ++i) {
    if (!LinkPosition(i, &x, &y)) continue;
    // A second link with a position makes the choice ambiguous, so the player has to point at one.
    if (shown >= 0) return -1;
    shown = i;
  }
  return shown;
}

}  // namespace

// ---- process ---------------------------------------------------------------------------------

CScriptProcess::CScriptProcess() : CProcess("Script") {}
CScriptProcess::~CScriptProcess() = default;

// Releasing the process whose Update is running would free the object under its own code. If this
// is its last reference, it leaves the process stack now and Update deletes it after RunUpdate
// returns. In every other case a plain Release is enough.
void ReleaseProcessSafely(CProcess* process) {
  if (!process) return;
  if (process == g_updating && process->refCount <= 1) {
    RemoveProcess(process);
    process->refCount = 0;
    g_updatingReleased = true;
    return;
  }
  process->Release();
}

int CScriptProcess::Update(double dt) {
  // The outer values are kept in locals, so an update nested in another one does not lose the mark
  // of the process around it.
  CScriptProcess* const outer = g_updating;
  const bool outerReleased = g_updatingReleased;
  g_updating = this;
  g_updatingReleased = false;
  RunUpdate(dt);
  const bool released = g_updatingReleased;
  g_updating = outer;
  g_updatingReleased = outerReleased;
  // Nothing may touch a member after this line.
  if (released) delete this;
  return 1;
}

int CScriptProcess::Draw() {
  D3D_SetRenderTarget(nullptr);
  DrawLayers(1.0f);
  UpdateMessageButtons();
  UpdateModeAnimation();
  IDirect3DDevice9* dev = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  // Layers, buttons and mode animation have been handled by now; only the direct drawing below
  // needs a device.
  if (!dev) return 1;
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  D3D_SetModulateStage(dev);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  CreateMessageBackPlane();
  if (g_PageLine > 0 && g_MsgTextTexture) {
    if (g_MsgBackPlane) g_MsgBackPlane->Draw(true);
    if (LoadMessageFrame()) {
      // The fade goes into the top byte and the sprite keeps its own colour below it: alpha 0x80
      // on 0xFF123456 gives 0x80123456.
      const uint32_t alpha = static_cast<uint32_t>(MessageFadeAlpha()) << 24;
      ISprite* order[5] = {g_MsgFrameSprite, g_MsgButtonSprites[3], g_MsgButtonSprites[2],
                           g_MsgButtonSprites[1], g_MsgButtonSprites[0]};
      for (ISprite* s : order) {
        if (!s) continue;
        s->color = alpha | (s->color & 0x00FFFFFFu);
        s->Draw(true);
      }
    }
    if (g_MsgFacePlane) g_MsgFacePlane->Draw(true);
    // The exact comparison with 0 works because RunUpdate clamps the fade timer there. Linear
    // filtering is used only while a fade runs.
    const uint32_t filter = g_MsgFadeTime == 0.0f ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    for (D3DPlane* p : {g_MsgShadowPlane, g_MsgMaskPlane, g_MsgWordPlane})
      if (p) p->Draw(true);
    // Reached on every drawn frame while the message is shown, not once per page, so the call has
    // to cope with repeats.
    if (g_MsgShown) MessageLogPushRecord();
  }
  DrawBackView();
  if (!g_ModeIndicator) {
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    DrawIndicatorFallback();
  }
  return 1;
}

void CScriptProcess::RunUpdate(double dt) {
  // 1. input lock and the step in milliseconds
  bool handled = false;
  if (g_InputLockTime > 0) {
    g_InputLockTime -= dt;
    // `handled` marks the step's input as used up: later steps that test it do nothing. It is set
    // even in the step in which the lock runs out.
    handled = true;
  }
  if (g_WheelLockTime > 0) g_WheelLockTime -= dt;
  const uint32_t ms = StepMilliseconds(dt);

  // The game window is the active one (WM_ACTIVATEAPP as the window procedure last saw it).
  if (g_AppActive) {
    // 3. variable list window, typed "checkvar" (windowed only)
    if (!IsDeviceFullScreen() && !g_hVariableDialog && CheckTypedWord("checkvar"))
      g_hVariableDialog = CreateVariableListWindow();

    // 4. mode indicator
    EnsureModeIndicator();

    // 5. the first process below that is not a scenario or system menu process
    for (uint32_t i = 0; i < GetProcessCount(); ++i) {
      // Only one process gets this extra update. If the first candidate is inactive, the loop
      // still ends and nothing below it is tried.
      CProcess* p = GetProcessFromTop(i);
      if (p->name == "Script" || p->name == "SystemMenu") continue;
      if (p->active) p->Update(dt);
      break;
    }

    // Nine tenths of the range counts as a push, so a range of 1000 gives 900. The minimum of 1
    // matters when the range is 0: a threshold of 0 would make a resting stick count as pushed.
    const int threshold = std::max(1, (g_pDIApp ? g_pDIApp->padRangeMax : 0) * 9 / 10);
    const LONG padX = g_pDIApp ? g_pDIApp->padState.lX : 0, padY = g_pDIApp ? g_pDIApp->padState.lY : 0;
    // 6. pad navigation of links
    if (LinkCount() > 0) {
      // Clamped to exactly 0, because the tests below compare the timer with 0 to see whether a
      // repeat is due.
      g_PadNavTimer = std::max(0.0, g_PadNavTimer - dt);
      uint16_t key = 0;
      if (PadEntryPushed(4)) key = VK_RETURN;
      else if (PadEntryPushed(5)) key = VK_SPACE;
      else if (padY <= -threshold) key = VK_UP;
      else if (padY >= threshold) key = VK_DOWN;
      else if (padX <= -threshold) key = VK_LEFT;
      else if (padX >= threshold) key = VK_RIGHT;
      bool send = true;
      // A changed key is sent at once. A held one waits for the timer, first for the repeat delay
      // and then for the shorter interval between repeats. With 0.5 and 0.1 s, a stick held down
      // sends at about 0, 0.5, 0.6 and 0.7 s.
      if (key != g_PadNavKey) {
        g_PadNavTimer = 0;
        g_PadNavFirst = true;
      } else if (g_PadNavTimer != 0) {
        send = false;
      }
      if (send && key) {
        SendMainWindowKey(key, g_PadNavFirst ? 0x4001 : 1);
        // The input object exists here: without it no pad button reads as pushed and both axes are
        // 0, so `key` would be 0.
        g_PadNavTimer = g_PadNavFirst ? g_pDIApp->keyRepeatDelay : g_pDIApp->keyRepeatInterval;
      }
      // After a send the timer is running, so this turns false and the next send of the same key
      // counts as a repeat.
      g_PadNavFirst = g_PadNavTimer == 0;
      g_PadNavKey = key;
    }

    // 7. skip key on the pad
    if (!handled && !IsSystemMenuActive() && PadEntryPushed(7)) {
      ToggleSkipMode();
      handled = true;
    }

    // 8. skipping now
    const int wasSkipping = g_Skipping;
    // The lock overrides the skip mode as well as Ctrl and the assigned key and button.
    if (g_SkipLock) {
      g_Skipping = 0;
    } else {
      g_Skipping = (g_SkipMode || CtrlHeld() || KeyEntryPushed(6) || PadEntryHeld(6)) ? 1 : 0;
    }
    // A step in which skipping starts or ends takes no page input, so the same press cannot also
    // turn the page.
    if (g_Skipping != wasSkipping) handled = true;
    if (g_Skipping) {
      if (g_AutoMode) {
        g_AutoMode = 0;
        handled = true;
      }
      // Skipping cuts a running fade short instead of letting it play out.
      g_MsgFadeTime = 0.0f;
    } else {
      g_MsgFadeTime = std::max(0.0f, g_MsgFadeTime - static_cast<float>(dt));
    }

    // 9. cursor, back view and message buttons
    int cx = 0, cy = 0;
    bool inside = false;
    GetClientCursor(&cx, &cy, &inside);
    BackViewInput(cx, cy, dt, &handled);
    MessageButtonsInput(cx, cy, dt, &handled, &inside);

    // 10. cancel label
    if (g_PageWait && !cancelLabel.empty()) {
      const bool cancel = (MousePushed(1) && inside) || KeyPushed(dik::kEscape) || KeyPushed(dik::kBack) ||
                          KeyEntryPushed(5) || PadEntryPushed(5);
      if (cancel) {
        const std::string label = cancelLabel;  // the jump replaces this process
        if (g_pLuaScript && g_pLuaScript->JumpScript(label.c_str())) {
          PlaySystemSound("se002");
          g_PageWait = 0;
        } else {
          PlaySystemSound("se003");
        }
        // Polling again makes the press old, so step 12 does not take the same key or click as a
        // page advance or a hide, even when the jump failed.
        PollAllInput();
      }
    }

    // 11. the pad's down direction counts once per push
    bool padDown = false;
    // The stick must come back below the threshold before it counts again. As the flag starts out
    // false, a stick already held down at the start does nothing.
    if (padY < threshold) {
      g_PadDownArmed = true;
    } else if (g_PadDownArmed) {
      g_PadDownArmed = false;
      padDown = true;
    }

    // 12. page input
    if (!handled) {
      bool advance = false;
      if (!IsSystemMenuActive() && !IsBackViewOpen()) {
        // Cancel keys advance only while the message is hidden, where they bring it back; with the
        // message shown they fall through to the hide test below. The wheel counts only when
        // turned down and not locked, and a click only inside the picture.
        advance = ((g_pDIApp && g_pDIApp->mouseState.lZ < 0) && !(g_WheelLockTime > 0)) || padDown ||
                  (MousePushed(0) && inside) ||
                  (!g_MsgShown && (KeyPushed(dik::kEscape) || KeyPushed(dik::kBack) || KeyEntryPushed(5))) ||
                  KeyPushed(dik::kReturn) || KeyPushed(dik::kNumpadEnter) || KeyEntryPushed(4) ||
                  KeyPushed(dik::kDown) || KeyEntryPushed(1) || PadEntryPushed(4);
        if (advance) {
          // A hidden message takes two presses: the first shows it again, the second consumes the
          // page.
          if (g_PageWait) {
            if (!g_MsgShown) {
              g_MsgShown = 1;
              g_MsgFadeTime = FadeTime();
              ShowModeIndicator(true);
            } else {
              ConsumePage(MouseHeld(0));
            }
          }
          // Any advance ends skip and auto mode, even when no page is waiting.
          g_SkipMode = 0;
          g_AutoMode = 0;
          MoveCursorOffMessageButton(cx, cy, &inside);
        }
      }
      // Excluding `advance` keeps one press from showing the message and hiding it again, since
      // the cancel key of slot 5 is in both lists.
      if (!advance && !IsSystemMenuActive() && !Movie_IsPlaying() &&
          (g_PageLine > 0 || IsBackViewOpen())) {
        const bool hide =
            (MousePushed(1) && inside) || KeyPushed(dik::kSpace) || KeyEntryPushed(5) || PadEntryPushed(5);
        if (hide) {
          if (IsBackViewOpen()) {
            CloseBackView();
            PlaySystemSound("se002");
          } else {
            if (g_PageWait) {
              g_MsgShown = !g_MsgShown;
              g_MsgFadeTime = FadeTime();
              ShowModeIndicator(g_MsgShown != 0);
              if (g_VoiceSkip && HasVoices()) StopAllVoices();
            }
            g_SkipMode = 0;
            g_AutoMode = 0;
          }
        }
      }
    }

    // 13. timers and the run of the scripts
    g_CurtainTime = g_Skipping ? 0.0 : std::max(0.0, g_CurtainTime - dt);
    if (g_SkipLock) g_SkipMode = 0;
    EndDeadLinkSelection();
    // Any one of these holds the script, and also freezes the timed wait below, so a wait does not
    // run out behind an open menu or the backlog.
    bool stop = g_CurtainTime > 0 || g_LinkWaitCount != 0 || !AllFrameWindowsHaveStyle(4) ||
                IsSystemMenuActive() || IsBackViewOpen();
    // In auto mode the countdown to the next page starts only after the voice has ended, so a long
    // line is heard to its end.
    if (!stop && g_AutoMode && g_WaitTime != 0) {
      if (IsVoicePlaying()) stop = true;
      else StopAllVoices();
    }
    if (!stop) {
      if (!g_Skipping) {
        // With a 16 ms step a wait of 100 drops to 84 and holds the script. A wait of 10 ends now,
        // takes the page down, and lets the script run in this same step.
        if (g_WaitTime > ms) {
          g_WaitTime -= ms;
          stop = true;
        } else if (g_WaitTime > 0) {
          g_PageWait = 0;
          g_PageLine = -1;
          g_WaitTime = 0;
        }
      } else {
        g_WaitTime = 0;
      }
    }
    if (!stop && g_PageWait) {
      if (g_AutoMode) {
        g_PageWait = 0;
        // Auto mode turns the page wait into a timed one and leaves the text up meanwhile. A
        // negative interval becomes 0, since the cast would otherwise make it a wait of weeks.
        g_WaitTime = static_cast<uint32_t>(std::max(0, g_MsgAutoInterval));
        BeginAutoSkipMode();
        stop = true;
      } else if (g_Skipping) {
        if (IsBackViewOpen()) {
          CloseBackView();
          stop = true;
        } else {
          ConsumePage(false);
        }
      } else {
        stop = true;
      }
    }
    if (!stop) {
      SaveReadFlagsIfChanged();
      if (g_hVariableDialog) RefreshVariableListWindow();
      if (g_pLuaScript) g_pLuaScript->RunScript();
    }
  }

  // 14. layers, screen release, and the requests made during this step
  UpdateLayers(dt);
  if (!IsTopProcess("Script") && !IsTopProcess("SystemMenu")) ReleaseScenarioScreen();
  // A restart asked for in the same step outlives the reset, which would otherwise clear it.
  const bool restart = g_RestartRequested;
  // The flag is cleared first, because ResetGame sets it again if a script is still running; the
  // request then survives until the next update.
  if (g_resetRequested) {
    g_resetRequested = false;
    ResetGame();
  }
  // The reset may have released this process. The object lives until Update deletes it, but from
  // here on only globals are used.
  if (restart || g_RestartRequested) RestartGame();
  if (g_LoadRequested) {
    // Cleared before loading, so a new request made during the load is not wiped out.
    g_LoadRequested = false;
    LoadGameDataBySlot(g_LoadRequestSlot, g_LoadRequestNotify);
  }
}

// Returns 0 for the messages it takes and 1 for those it leaves alone.
int CScriptProcess::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_MOUSEMOVE: {
      SetCursorType(Movie_IsPlaying() ? 0 : 1);
      if (g_LinkMode && LinkCount() > 0) {
        int cx = 0, cy = 0;
        bool inside = false;
        GetClientCursor(&cx, &cy, &inside);
        // The pointer still rests where a key put it on a link: that pick stands, though a
        // link still sliding in has moved on by the time the warp's own motion arrives.
        const bool put = PointerRestsWhereGamePutIt();
        if (g_LinkCursor >= 0 && put) {
          SetCursorType(2);
          return 0;
        }
        int hit = -1;
        for (int i = 0; i < LinkCount(); ++i) {
          if (LinkHit(i, cx, cy)) {
            hit = i;
            break;
          }
        }
        if (hit >= 0) {
          if (hit != g_LinkCursor) LinkHoverOn(hit);
          SetCursorType(2);
        }
        // Also covers the pointer leaving all links: `hit` is then -1 and the old link loses its
        // highlight.
        if (g_LinkCursor >= 0 && g_LinkCursor != hit) LinkHoverOff(g_LinkCursor);
        g_LinkCursor = hit;
      }
      return 0;
    }
    case WM_KEYDOWN: {
      const UINT vk = static_cast<UINT>(wParam);
      if (Movie_IsPlaying() &&
          (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE))
        CloseMovieWithDialogPair();
      switch (vk) {
        case VK_RETURN:
          if (const int link = LinkToTake(); link >= 0) {
            ChooseLink(link);
            EndLinkWait();
          }
          return 0;
        case VK_ESCAPE:
        case VK_SPACE:
          if (g_LinkMode && g_LinkCancelAllowed) {
            ChooseLink(-1);
            EndLinkWait();
          }
          return 0;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
          if (g_LinkMode) KeyboardLinkNavigation(vk);
          return 0;
        default:
          return 1;
      }
    }
    case WM_LBUTTONDOWN:
      if (const int link = LinkToTake(); link >= 0) {
        ChooseLink(link);
        EndLinkWait();
      }
      CloseMovieWithDialogPair();
      return 0;
    case WM_RBUTTONDOWN:
      CloseMovieWithDialogPair();
      if (g_LinkMode && g_LinkCancelAllowed) {
        ChooseLink(-1);
        EndLinkWait();
      }
      return 0;
    default:
      return 1;
  }
}

// Looks only at links strictly on the key's side and adds 1.4 times the sideways distance to the
// distance ahead, so a link straight ahead beats a nearer one far to the side. For Down from (100,
// 100), a link at (100, 200) scores 100 and one at (152, 140) scores 40 + 72 = 112, so the first
// wins. Ties keep the earlier link, and -1 means none lies that way.
int PickLinkInDirection(const LinkPoint* links, int count, int current, int refX, int refY,
                        UINT vk) {
  int best = -1;
  long long bestScore = 0;
  for (int i = 0; i < count; ++i) {
    const LinkPoint& p = links[i];
    if (p.index == current) continue;
    const long long dx = std::llabs(static_cast<long long>(p.x) - refX);
    const long long dy = std::llabs(static_cast<long long>(p.y) - refY);
    long long score;
    switch (vk) {
      case VK_UP:
        if (p.y >= refY) continue;
        score = (refY - p.y) + static_cast<long long>(1.4 * dx);
        break;
      case VK_DOWN:
        if (p.y <= refY) continue;
        score = (p.y - refY) + static_cast<long long>(1.4 * dx);
        break;
      case VK_LEFT:
        if (p.x >= refX) continue;
        score = (refX - p.x) + static_cast<long long>(1.4 * dy);
        break;
      case VK_RIGHT:
        if (p.x <= refX) continue;
        score = (p.x - refX) + static_cast<long long>(1.4 * dy);
        break;
      default:
        return -1;
    }
    if (best < 0 || score < bestScore) {
      best = p.index;
      bestScore = score;
    }
  }
  return best;
}

void ChooseLink(int index) {
  // A cancel stores the negative index in "Code", where a choice stores the code of its link.
  if (g_LinkCancelAllowed && index < 0) {
    if (g_LinkCursor >= 0) LinkHoverOff(g_LinkCursor);
    g_LinkMode = 0;
    g_LinkCancelAllowed = false;
    g_LinkCursor = -1;
    PlaySystemSound("se002");
    SetVar("Code", index);
    return;
  }
  for (int i = 0; i < LinkCount(); ++i) {
    if (i == index) {
      // The chosen link has to be read before RemoveAllLinks below drops the whole list.
      LinkChosen(i);
      SetVar("Code", LinkCode(i));
    }
  }
  RemoveAllLinks();
  g_LinkMode = 0;
  g_LinkCancelAllowed = false;
  g_LinkCursor = -1;
  SetCursorType(0);
  PlaySystemSound("se001");
}

// ---- script system ---------------------------------------------------------------------------

int OnScriptEvent(LuaScript*, int event, int, uint32_t) {
  switch (event) {
    case kScriptEventResume:
      // The script may resume only while its process is on top, so a menu or staff roll above it
      // holds it.
      return IsTopProcess("Script") ? 1 : 0;
    case kScriptEventPushed:
      new CScriptProcess();  // the process stack holds it; its count owns it
      return 1;
    case kScriptEventPopped:
      // The frame's own process: a system menu or staff roll above it stays.
      ReleaseProcessSafely(FindProcess("Script"));
      return 1;
    default:
      return 1;
  }
}

// May be called at any time: with a Lua state in place it returns at once, which ExecScript and
// RestartGame rely on. Otherwise it builds one, loads "_global" and calls its "reload" function.
bool InitScriptSystem() {
  if (g_pLuaScript) return true;
  ConnectScenarioFunctions();
  g_pLuaScript = new LuaScript();
  g_pLuaScript->Init();
  g_pLuaScript->SetEventCallback(&OnScriptEvent, 0);
  const std::string path = GetFilePath(kScriptFileKind, "_global");
  g_pLuaScript->LoadScript(path.c_str());
  g_pLuaScript->CallFunction("reload");
  return true;
}

void ShutdownScriptSystem() {
  if (LuaHost::InOperation()) {
    // Closing the state under a running Lua function would pull the ground from under it.
    LogPrintf("error: ShutdownScriptSystem: a script is running; the reset waits for the update");
    g_resetRequested = true;
    return;
  }
  // The pointer is set to null after the delete, because InitScriptSystem takes null as the sign
  // to build a new state.
  delete g_pLuaScript;
  g_pLuaScript = nullptr;
  KeepSystemDataChanges();
  g_ScriptVars.clear();
}

// A null path jumps to a label in the current script, while an empty one still counts as a path.
// Both texts are copied first, so they stay readable for the report even if the jump frees the
// caller's strings.
int ExecScript(const char* pathIn, const char* labelIn, int report) {
  const std::string path = pathIn ? pathIn : "";
  const std::string label = labelIn ? labelIn : "";
  InitScriptSystem();
  const bool ok = pathIn ? g_pLuaScript->GotoScript(path.c_str(), label.c_str())
                         : g_pLuaScript->JumpScript(label.c_str());
  if (!ok && report) {
    ScriptOutput("script");
    ScriptOutput(":ExecScript:");
    ScriptOutput(path.c_str());
    ScriptOutput("\n");
  }
  return ok ? 1 : 0;
}

void ResetGame() {
  if (LuaHost::InOperation()) {
    LogPrintf("ResetGame: requested while a script runs; carried out at the end of the update");
    g_resetRequested = true;
    return;
  }
  // Cleared here, which is why RunUpdate takes its own copy of the restart request before it calls
  // this.
  g_RestartRequested = false;
  CloseSaveMenuSP(1);
  CloseLoadMenuSP(1);
  CloseAllSystemMenus();
  // The Lua state goes before the layers, links and processes are released, so no script can run
  // against a half-cleared screen.
  ShutdownScriptSystem();
  ReleaseScenarioScreen();
  ResetBacklog();
  while (GetProcessCount() > 0) ReleaseProcessSafely(FindProcess(nullptr));
  DestroyAllFrameWindows();

  g_CurtainTime = 0;
  g_BackgroundColor = 0xFF000000u;
  g_LoadEnable = g_SaveEnable = g_ReturnTitleEnable = 1;
  g_SkipMode = 0;
  g_SkipLock = g_LogLock = g_KeepEmptyRecords = 0;
  g_PageWait = 0;
  g_LinkMode = 0;
  g_LinkCancelAllowed = false;
  g_LinkWaitCount = 0;
  g_WaitTime = 0;
  g_PageLine = -1;
  ClearSpeakerName();
  g_CurtainOn = 0;

  Movie_Close();
  Music_Stop();
  StopAllVoices();
  StopAllSounds();

  InitScriptSystem();
  // Emptied a second time, since "_global" has just run and may have set variables. Loading the
  // system data has to come after this, or its values would be lost.
  g_ScriptVars.clear();
  LoadSystemData();

  // Curtain time and curtain switch are set once more because the scripts run by InitScriptSystem
  // may have changed them.
  g_CurtainTime = 0;
  ClearUnreadMark();
  g_CurtainOn = 0;
}

// Returns false when a script is running; the restart then happens at the end of the update.
// Otherwise the game is reset and the start script entered at its label "restart".
bool RestartGame() {
  if (LuaHost::InOperation()) {
    g_RestartRequested = true;
    return false;
  }
  ResetGame();
  const std::string path = GetFilePath(kScriptFileKind, g_StartScript);
  InitScriptSystem();
  return g_pLuaScript->GotoScript(path.c_str(), "restart");
}

void ReleaseScenarioScreen() {
  ReleaseLayers(nullptr);
  RemoveAllLinks();
  ReleaseMessageWindow();
  ReleaseLogFonts();
}

// Gives the label to the topmost scenario process, whose update offers it while a page waits. Null
// stores an empty label, which switches the cancel off; false means that there is no such process.
bool SetCancelLabel(const char* label) {
  for (uint32_t i = 0; i < GetProcessCount(); ++i) {
    CProcess* p = GetProcessFromTop(i);
    if (p->name != "Script") continue;
    // The name alone does not prove the type, so a process that only shares the name is passed
    // over and the search goes on.
    if (auto* sp = dynamic_cast<CScriptProcess*>(p)) {
      sp->cancelLabel = label ? label : "";
      return true;
    }
  }
  return false;
}

void _SetCancelLabel(const char* label) { SetCancelLabel(label); }

// With a layer name it starts no timer but reports on that layer: 0 when it is not found, 1 when
// it has no effects, 2 when some are left. Without a name it sets the timed wait, which RunUpdate
// counts down, and returns 0.
int _wait(const char* nameIn, double seconds) {
  g_MsgShown = 0;
  g_MsgFadeTime = 0.0f;
  UpdateMessagePlanes();
  ShowModeIndicator(false);
  SetCursorType(0);
  const std::string name = nameIn ? nameIn : "";
  if (!name.empty()) {
    int effects = 0;
    if (!FindLayerEffects(name.c_str(), &effects)) return 0;
    return effects != 0 ? 2 : 1;
  }
  if (g_Skipping) {
    // One millisecond instead of none still registers as a wait; the update drops it while
    // skipping goes on.
    g_WaitTime = 1;
  } else if (!g_AdvEffectEnable || !(seconds > 0)) {
    g_WaitTime = 0;
  } else {
    // A wait of 1.5 s becomes 1500. The cap is needed because converting a larger double to 32
    // bits is undefined.
    const double ms = std::trunc(seconds * 1000.0);
    g_WaitTime = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  }
  return 0;
}

void _patch(const char* fileIn, const char* layerIn, int x, int y) {
  std::string layer = layerIn ? layerIn : "";
  // Without a layer name the patch goes to the layer named last; if there is none either, the name
  // stays empty for the check below.
  if (layer.empty()) layer = GetLastLayerName() ? GetLastLayerName() : "";
  // With the limit on, a patch at 512 or beyond on either axis is skipped, while one at (511, 511)
  // is still drawn.
  if (g_LimitDifferenceCG && (x >= 512 || y >= 512)) return;
  if (!HasImageLayer(layer.c_str())) return;
  const std::string name = std::string("visual\\") + (fileIn ? fileIn : "");
  const std::string picture = GetFilePath(19, name.c_str());
  const std::string marker = GetFilePath(5, "LimitDifferenceCGCheck.dat");
  const uint8_t one[4] = {1, 0, 0, 0};
  // The marker file exists only while the picture is being drawn, so it stays on disk if the
  // program dies in that call. Keep the write before the drawing and the removal after it.
  SaveFile(marker.c_str(), one, sizeof one);
  DrawPictureIntoLayer(layer.c_str(), picture.c_str(), x, y);
  std::remove(DiskPathForWrite(marker).c_str());
}
