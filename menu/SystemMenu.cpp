/*
 * Switches the game into and out of a modal menu mode and runs the dialogs shown in it.
 * EnterSystemMenu takes a dimmed picture of the screen, records and hides the frame windows,
 * balloons and sprites, then creates the process that draws the picture and passes updates and
 * messages to the dialogs. LeaveSystemMenu undoes this from the saved records. The two calls must
 * be paired: a shared level counts nested openings, and the inner pairs just flush input. Objects
 * may die while the menu is up, so saved pointers are checked by serial.
 */
#include "menu/SystemMenu.h"

#include <algorithm>

#include "app/MainWindow.h"
#include "app/ScenarioServices.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "framework/ui/Balloon.h"
#include "framework/ui/FrameHost.h"
#include "framework/ui/FrameInput.h"
#include "framework/ui/Sprite.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioState.h"


int g_SysMenuLevel = 0;
D3DPlane* g_SysMenuBG = nullptr;
std::list<MenuFrameEntry> g_MenuFrames;
std::list<SysMenuListenerRecord> g_SysMenuListeners;
uint32_t g_SysMenuChosenItem = 0;
std::list<SysMenuItem> g_SysMenuItems;

namespace {

constexpr uint32_t kSpriteVisible = 0x1, kSpritePlaying = 0x8, kBalloonHidden = 0x4;
constexpr UINT kKeyFirst = 0x100, kKeyLast = 0x109;

CFrameWindow* g_SysMenuPrevFocus = nullptr;
uint32_t g_SysMenuPrevFocusSerial = 0;
std::list<MenuFrameEntry> g_SavedFrames;
// Keyed by address, checked by serial.
struct SavedBalloon {
  // Tells the saved balloon from a new one created later at the same address.
  uint32_t serial;
  bool visible;
};
struct SavedSprite {
  uint32_t serial;
  bool visible, playing;
};
std::map<CBalloon*, SavedBalloon> g_SavedBalloons;
std::map<ISprite*, SavedSprite> g_SavedSprites;
uint32_t g_SysMenuNotifyCount = 0;
bool g_SysMenuListenersChanged = false;
int g_SysMenuItemSerial = 0;
int g_SysMenuPadButton = -1;
bool g_SysMenuPadButtonRead = false;  // the button is read on the first update of the run

// The process while its update or message handling runs: a dialog closed from there may end
// system-menu mode, and the process is then only taken off the stack and deleted on return.
CSysMenuProcess* g_sysMenuRunning = nullptr;
bool g_sysMenuReleased = false;

// Runs can nest, so the guard keeps the outer process and flag and puts them back. It has to be
// the first local of a process method: its destructor may delete the process and must run after
// the other locals are gone.
class RunningGuard {
 public:
  explicit RunningGuard(CSysMenuProcess* p) : outer_(g_sysMenuRunning), outerReleased_(g_sysMenuReleased) {
    g_sysMenuRunning = p;
    g_sysMenuReleased = false;
  }
  ~RunningGuard() {
    CSysMenuProcess* p = g_sysMenuRunning;
    const bool released = g_sysMenuReleased;
    g_sysMenuRunning = outer_;
    g_sysMenuReleased = outerReleased_;
    if (released) delete p;
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  CSysMenuProcess* outer_;
  bool outerReleased_;
};

void ReleaseSysMenuProcess() {
  CProcess* p = FindProcess(kProcessSystemMenu);
  if (!p) return;
  // Applies when the process is running and nobody else holds a reference. The count is set to 0
  // by hand because RunningGuard deletes the object directly instead of calling Release.
  if (p == g_sysMenuRunning && p->refCount <= 1) {
    RemoveProcess(p);
    p->refCount = 0;
    g_sysMenuReleased = true;
    return;
  }
  p->Release();
}

bool IsSavedFrame(const CFrameWindow* window) {
  return std::any_of(g_SavedFrames.begin(), g_SavedFrames.end(), [&](const MenuFrameEntry& e) {
    return e.window == window && e.windowSerial == window->serial;
  });
}

// A render-target copy of the back buffer drawn at half brightness; null when the device
// cannot make or fill one (the process then clears to black).
D3DPlane* CaptureBackground() {
  if (!g_pD3DApp || !g_pD3DApp->pDevice) return nullptr;
  const uint32_t w = static_cast<uint32_t>(frame::ScreenWidth()),
                 h = static_cast<uint32_t>(frame::ScreenHeight());
  auto* plane = new D3DPlane();
  bool ok = SUCCEEDED(plane->CreateTexture(w, h, 1, 0, 0)) && plane->texture && plane->texture->pTexture;
  if (ok) {
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* dst = nullptr;
    IDirect3DDevice9* dev = g_pD3DApp->pDevice;
    // The chain stops at the first failure, so a surface may still be null below. GetBackBuffer
    // and GetSurfaceLevel add a reference to what they return, so both are released even when the
    // copy fails.
    ok = SUCCEEDED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &src)) &&
         SUCCEEDED(plane->texture->pTexture->GetSurfaceLevel(0, &dst)) &&
         SUCCEEDED(dev->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_POINT));
    if (src) src->Release();
    if (dst) dst->Release();
  }
  if (!ok) {
    plane->Release();
    return nullptr;
  }
  plane->SetName("System menu BG");
  plane->texture->SetName("System menu BG");
  const D3DTexture* t = plane->texture;
  const float iw = static_cast<float>(t->imageWidth), ih = static_cast<float>(t->imageHeight);
  // The texture may be larger than the picture: an image 1280 wide in a texture 2048 wide ends at
  // tu = 0.625. The test avoids a division by zero.
  const float tu = t->texWidth ? iw / static_cast<float>(t->texWidth) : 1.0f;
  const float tv = t->texHeight ? ih / static_cast<float>(t->texHeight) : 1.0f;
  // Vertex colour 0x80 is 128/255, about half, and the modulate stage set in Draw multiplies it
  // into the texture. The corners run top left, top right, bottom left, bottom right, so the strip
  // is not removed by Draw's counter-clockwise culling.
  const D3DPlaneVertex v[4] = {{0, 0, 0, 1, 0xFF808080u, 0, 0},
                               {iw, 0, 0, 1, 0xFF808080u, tu, 0},
                               {0, ih, 0, 1, 0xFF808080u, 0, tv},
                               {iw, ih, 0, 1, 0xFF808080u, tu, tv}};
  // In system memory, as every plane's quad: a buffer of the default pool would have to be
  // given up before the device is reset, and a screen-mode switch from the open menu resets it.
  plane->CreateVB(D3DPT_TRIANGLESTRIP, sizeof(D3DPlaneVertex), D3DPLANE_FVF, v, 4, 0, D3DPOOL_SYSTEMMEM);
  return plane;
}

// Runs on entering and on leaving, so that key and button messages queued before the switch do not
// act on what is shown after it.
void LockAndFlushInput() {
  g_InputLockTime = 0.2;
  PollSystemMenuInput();
  FlushKeyMessages();
  FlushMouseMessages();
}

void FlushRange(UINT first, UINT last) {
  MSG msg{};
  while (PeekMessageA(&msg, g_hWnd, first, last, PM_REMOVE)) {
    // PeekMessage returns WM_QUIT whatever the range. It is posted again so that it is not lost,
    // and the loop must stop here or it would fetch the same message forever.
    if (msg.message == WM_QUIT) {
      PostMessageA(msg.hwnd, msg.message, msg.wParam, msg.lParam);
      break;
    }
  }
}

// The stamp is set before the call, so a pass that starts over does not call this listener twice.
// The record must not be used after the call: the listener may have removed itself, which destroys
// r.
void CallSystemMenuListener(SysMenuListenerRecord& r, bool opening, bool closing) {
  if (r.stamp == g_SysMenuNotifyCount) return;
  r.stamp = g_SysMenuNotifyCount;
  uint32_t item = 0;
  if (!opening || closing) {
    // Handed over once: the first listener called takes the chosen item, and those after it in the
    // pass receive 0.
    item = g_SysMenuChosenItem;
    g_SysMenuChosenItem = 0;
  }
  r.function(opening, closing, r.user, item);
}

}  // namespace

void PollSystemMenuInput() {
  if (g_pDIApp) g_pDIApp->Poll(7);
}

// ---- frame windows ----------------------------------------------------------------------------

void MenuFrameEntry::Darken(bool force) {
  if (state != 0) return;
  if (!IsLive()) return;
  // The entry in g_SavedFrames already holds this window's original colours. Darkening it here as
  // well would save the dimmed colours as if they were the originals.
  if (!force && IsSavedFrame(window)) {
    Restore();
    return;
  }
  // Remembers who set the flag: -1 means it was on before, 1 means this entry added it, and
  // Restore clears it only for 1.
  state = (window->style & kFrameNoSelection) ? -1 : 1;
  window->style |= kFrameNoSelection;
  // Without force the window is a dialog under the active one; with force it is one of the
  // scenario's, already in the picture taken when the menu opened. Either way it is not drawn
  // again over that picture while the menu is up.
  m_hidden = !(window->style & kFrameHidden);
  if (m_hidden) window->style |= kFrameHidden;
  for (FrameItem* item : window->items) {
    savedColours[item] = item->color;
    // Halves red, green and blue and keeps alpha. The mask removes the bit that a channel receives
    // from its neighbour: 0xFFFF8040 becomes 0xFF7F4020.
    item->color = (item->color & 0xFF000000u) | ((item->color >> 1) & 0x007F7F7Fu);
  }
}

void MenuFrameEntry::Restore() {
  // A dead window is not touched, though the entry is still reset below. Items added since Darken
  // have no saved colour and keep their own.
  if (state != 0 && IsLive()) {
    if (state == 1) window->style &= ~kFrameNoSelection;
    else window->style |= kFrameNoSelection;
    if (m_hidden) window->style &= ~kFrameHidden;
    for (FrameItem* item : window->items) {
      auto it = savedColours.find(item);
      if (it != savedColours.end()) item->color = it->second;
    }
  }
  state = 0;
  m_hidden = false;
  savedColours.clear();
}

void AddMenuFrame(CFrameWindow* window) {
  if (!window || !IsFrameWindow(window)) return;
  const bool listed = std::any_of(g_MenuFrames.begin(), g_MenuFrames.end(),
                                  [&](const MenuFrameEntry& e) { return e.window == window; });
  if (!listed) g_MenuFrames.emplace_back(window);
  window->opaqueBack = true;
  UpdateMenuFrameStates();
}

void RemoveMenuFrame(CFrameWindow* window) {
  if (!window) return;
  for (auto it = g_MenuFrames.begin(); it != g_MenuFrames.end(); ++it) {
    if (it->window != window) continue;
    // Restored before the entry is erased, because the original colours are kept nowhere else.
    it->Restore();
    g_MenuFrames.erase(it);
    break;
  }
  UpdateMenuFrameStates();
}

void UpdateMenuFrameStates() {
  // Entries of windows that died are dropped first, all of them: their pointers may be
  // reused by new windows.
  g_MenuFrames.remove_if([](const MenuFrameEntry& e) { return !e.IsLive(); });
  if (g_MenuFrames.empty()) return;
  CFrameWindow* focused = GetFocusedFrameWindow();
  const bool focusListed = std::any_of(g_MenuFrames.begin(), g_MenuFrames.end(),
                                       [&](const MenuFrameEntry& e) { return e.window == focused; });
  // When the focus is on a window outside the list, or on none, the newest entry counts as active,
  // so one dialog stays undimmed.
  CFrameWindow* active = focusListed ? focused : g_MenuFrames.back().window;
  for (MenuFrameEntry& e : g_MenuFrames) {
    if (e.window == active) e.Restore();
    else e.Darken(false);
  }
}

void FlushKeyMessages() { FlushRange(kKeyFirst, kKeyLast); }
void FlushMouseMessages() { FlushRange(WM_LBUTTONDOWN, WM_MBUTTONDBLCLK); }

// ---- entering and leaving ----------------------------------------------------------------------

void EnterSystemMenu() {
  if (++g_SysMenuLevel == 1) {
    g_SysMenuBG = CaptureBackground();
    g_SysMenuPrevFocus = GetFocusedFrameWindow();
    g_SysMenuPrevFocusSerial = g_SysMenuPrevFocus ? g_SysMenuPrevFocus->serial : 0;
    g_SavedFrames.clear();
    for (CFrameWindow* w : g_FrameWindowList) {
      if (w->Dying()) continue;
      g_SavedFrames.emplace_back(w);
      // The new entry is already in g_SavedFrames, so without force Darken would find the window
      // there and leave it as it is.
      g_SavedFrames.back().Darken(true);
    }
    g_SavedBalloons.clear();
    for (CBalloon* b : g_BalloonList) {
      g_SavedBalloons[b] = SavedBalloon{b->serial, (b->flags & kBalloonHidden) == 0};
      b->flags |= kBalloonHidden;
    }
    g_SavedSprites.clear();
    for (ISprite* s : g_SpriteList) {
      g_SavedSprites[s] =
          SavedSprite{s->serial, (s->flags & kSpriteVisible) != 0, (s->flags & kSpritePlaying) != 0};
      s->flags &= ~(kSpriteVisible | kSpritePlaying);
    }
    // The pointer is not kept: LeaveSystemMenu finds the process again through FindProcess. It
    // exists before the listeners are told of the opening.
    new CSysMenuProcess();
    NotifySystemMenuListeners(true, false);
  }
  LockAndFlushInput();
}

void LeaveSystemMenu(SYSTEMMENU* dialog) {
  if (--g_SysMenuLevel <= 0) {
    g_SysMenuLevel = 0;
    // Listeners are told first, while the picture and the saved states still exist. A call without
    // a dialog counts as closing.
    NotifySystemMenuListeners(false, dialog ? dialog->closing != 0 : true);
    ReleaseSysMenuProcess();
    g_MenuFrames.clear();
    for (ISprite* s : g_SpriteList) {
      auto it = g_SavedSprites.find(s);
      // A sprite created while the menu was up, even at a reused address, has no matching record
      // and keeps its flags.
      if (it == g_SavedSprites.end() || it->second.serial != s->serial) continue;
      if (it->second.visible) s->flags |= kSpriteVisible;
      if (it->second.playing) s->flags |= kSpritePlaying;
    }
    g_SavedSprites.clear();
    for (CBalloon* b : g_BalloonList) {
      auto it = g_SavedBalloons.find(b);
      if (it == g_SavedBalloons.end() || it->second.serial != b->serial) continue;
      if (it->second.visible) b->flags &= ~kBalloonHidden;
      else b->flags |= kBalloonHidden;
    }
    g_SavedBalloons.clear();
    for (MenuFrameEntry& e : g_SavedFrames) e.Restore();
    g_SavedFrames.clear();
    // Comes after the windows are restored, so the one that takes the focus has its own flags
    // back. IsFrameWindow is asked before the serial is read, since the pointer may be dead.
    if (IsFrameWindow(g_SysMenuPrevFocus) && g_SysMenuPrevFocus->serial == g_SysMenuPrevFocusSerial)
      FocusFrameWindow(g_SysMenuPrevFocus);
    g_SysMenuPrevFocus = nullptr;
    if (g_SysMenuBG) g_SysMenuBG->Release();
    g_SysMenuBG = nullptr;
  }
  LockAndFlushInput();
}

// ---- listeners and extra items -------------------------------------------------------------------

bool AddSystemMenuListener(SysMenuListener function, uint32_t user) {
  // Carries the current stamp, so a listener added during a pass counts as called and first hears
  // of the next notification.
  g_SysMenuListeners.push_back(SysMenuListenerRecord{function, user, g_SysMenuNotifyCount});
  g_SysMenuListenersChanged = true;
  return true;
}

bool RemoveSystemMenuListener(SysMenuListener function, uint32_t user) {
  g_SysMenuListenersChanged = true;
  for (auto it = g_SysMenuListeners.begin(); it != g_SysMenuListeners.end(); ++it) {
    if (it->function == function && it->user == user) {
      g_SysMenuListeners.erase(it);
      return true;
    }
  }
  return false;
}

void NotifySystemMenuListeners(bool opening, bool closing) {
  if (g_SysMenuListeners.empty()) return;
  ++g_SysMenuNotifyCount;
  // A listener that adds or removes listeners ends the pass (the list may have changed under
  // it); the next pass skips everyone already called by their stamp.
  bool changed = true;
  while (changed) {
    changed = false;
    g_SysMenuListenersChanged = false;
    // If B of the listeners A, B and C removes A on opening, the pass stops after B; the next one
    // skips B by its stamp and calls C. The return comes before the iterator moves on, as its
    // element may be gone.
    auto call = [&](auto begin, auto end) {
      for (auto it = begin; it != end; ++it) {
        CallSystemMenuListener(*it, opening, closing);
        if (g_SysMenuListenersChanged) return true;
      }
      return false;
    };
    // Opening goes from the oldest listener to the newest, leaving in reverse, like nested scopes.
    changed = opening ? call(g_SysMenuListeners.begin(), g_SysMenuListeners.end())
                      : call(g_SysMenuListeners.rbegin(), g_SysMenuListeners.rend());
  }
}

int AddSystemMenuItem(const char* text) {
  // The counter starts at 0, so the first id is 9 and the next 10; lower ids are never given out.
  if (++g_SysMenuItemSerial <= 7) g_SysMenuItemSerial = 9;
  g_SysMenuItems.push_front(SysMenuItem{g_SysMenuItemSerial, text ? text : ""});
  return g_SysMenuItemSerial;
}

void RemoveSystemMenuItem(int id) {
  g_SysMenuItems.remove_if([&](const SysMenuItem& i) { return i.id == id; });
}

// ---- the process -----------------------------------------------------------------------------------

CSysMenuProcess::CSysMenuProcess() : CProcess(kProcessSystemMenu) {}

int CSysMenuProcess::Update(double dt) {
  RunningGuard running(this);
  if (!g_SysMenuPadButtonRead) {
    g_SysMenuPadButtonRead = true;
    g_SysMenuPadButton = GetPadCustom(11);
  }
  if (g_SysMenuPadButton >= 0 && g_SysMenuPadButton < 128 && g_pDIApp &&
      g_pDIApp->IsPadPushed(static_cast<uint32_t>(g_SysMenuPadButton)) && CanOpenSystemMenu()) {
    // This may end the mode and release the process, which the guard then deletes on return, so
    // the dialogs are not updated in this call.
    ToggleSystemMenu();
    PollSystemMenuInput();
    return 0;
  }
  // Newest first; a snapshot, since a dialog's update may close dialogs.
  std::vector<uint32_t> serials;
  for (auto it = g_SysMenuList.rbegin(); it != g_SysMenuList.rend(); ++it) serials.push_back((*it)->serial);
  // A dialog closed by an earlier one's update is no longer found by its serial and is skipped. An
  // Update that returns true keeps the older dialogs from running.
  for (uint32_t s : serials)
    if (SYSTEMMENU* d = FindSystemMenuBySerial(s); d && d->Update(dt)) break;
  return 1;
}

int CSysMenuProcess::Draw() {
  IDirect3DDevice9* dev = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  if (!dev) return 1;
  // Every state the picture depends on is set here: the frame before may have left any of them.
  D3DRenderStateGuard lighting(D3DRS_LIGHTING, FALSE), alphaRef(D3DRS_ALPHAREF, 0),
      srcBlend(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), destBlend(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA),
      fog(D3DRS_FOGENABLE, FALSE), cull(D3DRS_CULLMODE, D3DCULL_CCW), specular(D3DRS_SPECULARENABLE, FALSE),
      stencil(D3DRS_STENCILENABLE, FALSE), zTest(D3DRS_ZENABLE, FALSE), zWrite(D3DRS_ZWRITEENABLE, TRUE),
      separateAlpha(D3DRS_SEPARATEALPHABLENDENABLE, FALSE), alpha(D3DRS_ALPHABLENDENABLE, TRUE),
      alphaTest(D3DRS_ALPHATESTENABLE, FALSE), alphaFunc(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  D3DTextureStageStateGuard colorOp(0, D3DTSS_COLOROP, D3DTOP_MODULATE),
      colorArg1(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), colorArg2(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE),
      alphaOp(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE), alphaArg1(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE),
      alphaArg2(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE), texCoord(0, D3DTSS_TEXCOORDINDEX, 0),
      transform(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  D3DSamplerStateGuard wrapU(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP),
      wrapV(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP), mag(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT),
      min(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  IDirect3DSurface9* backBuffer = nullptr;
  if (SUCCEEDED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    dev->SetRenderTarget(0, backBuffer);
    backBuffer->Release();
  }
  if (g_SysMenuBG) {
    g_SysMenuBG->Draw(true);
  } else {
    // Direct3D 9 fails the whole Clear when it names a depth buffer that does not exist, so that
    // flag depends on the device's setup.
    const bool depth = g_pD3DApp->presentParams.EnableAutoDepthStencil;
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | (depth ? DWORD{D3DCLEAR_ZBUFFER} : DWORD{0}), 0xFF000000u, 1.0f,
               0);
  }
  return 1;
}

int CSysMenuProcess::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  RunningGuard running(this);
  // The menu item is updated when the posted message arrives, not during the command itself. The
  // menu may have closed by then, so the next test asks again.
  if (msg == WM_COMMAND && LOWORD(wParam) == 40100 && IsSystemMenuOpen())
    PostMessageA(hwnd, WM_APP_SCREENMODE_CHANGED, 0, 0);
  if (msg == WM_APP_SCREENMODE_CHANGED && IsSystemMenuOpen()) UpdateScreenModeMenuItem();
  std::vector<uint32_t> serials;
  for (auto it = g_SysMenuList.rbegin(); it != g_SysMenuList.rend(); ++it) serials.push_back((*it)->serial);
  for (uint32_t s : serials)
    if (SYSTEMMENU* d = FindSystemMenuBySerial(s); d && d->WndProc(hwnd, msg, wParam, lParam)) break;
  return 1;
}

// Unlike LeaveSystemMenu, this drops the saved balloon and sprite flags without applying them and
// tells no listener. With g_SysMenuPadButtonRead cleared, the next Update reads the button setting
// again.
void ResetSystemMenuModeForTest() {
  g_SysMenuLevel = 0;
  if (g_SysMenuBG) g_SysMenuBG->Release();
  g_SysMenuBG = nullptr;
  g_SysMenuPrevFocus = nullptr;
  g_SavedFrames.clear();
  g_MenuFrames.clear();
  g_SavedBalloons.clear();
  g_SavedSprites.clear();
  g_SysMenuListeners.clear();
  g_SysMenuNotifyCount = 0;
  g_SysMenuListenersChanged = false;
  g_SysMenuChosenItem = 0;
  g_SysMenuItems.clear();
  g_SysMenuItemSerial = 0;
  g_SysMenuPadButton = -1;
  g_SysMenuPadButtonRead = false;
}
