// The dialog list, the in-game message box, the main menu and the yes/no questions.
#include <algorithm>
#include <cstring>

#include "app/ConfigDialog.h"
#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "framework/input/DIApplication.h"
#include "framework/movie/DSMovie9.h"
#include "framework/ui/FrameInput.h"
#include "menu/SaveLoadMenu.h"
#include "menu/SystemMenu.h"
#include "platform/input/DInput.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/SystemSound.h"
#include "script/LuaHost.h"

// Runs the game's modal dialogs as heap objects that enter themselves in one shared list on
// construction and leave it on destruction. A frame window's callback finds its dialog by serial,
// turns a decision into a result code and closes the box, whose destructor offers the code to the
// remaining dialogs, newest first, until one claims it. A question is a dialog without a window:
// it opens a box, remembers its serial and runs its action on a Yes. Return to title sets a flag
// for RunSystemMenuRequests, and quit posts a message. Closing a dialog deletes it, so code that
// closes one must return without touching its members again.
std::list<SYSTEMMENU*> g_SysMenuList;
// The open main menu, which is also in g_SysMenuList. Still null while the SYSMAINMENU constructor
// runs, and cleared before or during its destruction.
SYSMAINMENU* g_MainMenu = nullptr;

namespace {

// Next serial to hand out. 0 is kept free because a question uses childSerial 0 for "no box to
// wait for".
uint32_t g_SysMenuSerialCounter = 1;
// Set by ReturnToTitleAction and cleared just before the restart is carried out.
bool g_ReturnToTitleRequested = false;
// Stays set once the quit message is posted; here only the test reset clears it.
bool g_QuitPosted = false;

// Letter keys of the message box's shortcuts.
constexpr uint32_t kDikY = 0x15, kDikN = 0x31, kDikR = 0x13, kDikI = 0x17, kDikT = 0x14;

// True for the first byte of a two-byte CP932 character: 0x81 to 0x9F or 0xE0 to 0xFC. The gap
// between them holds the single-byte half-width katakana.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

void PlaySound(bool on, const char* name) {
  if (on) PlaySystemSound(name);
}

// Serials rather than pointers, because a dialog in the snapshot may be deleted before its turn;
// its serial then simply finds nothing.
std::vector<uint32_t> SerialsNewestFirst(const SYSTEMMENU* except) {
  std::vector<uint32_t> serials;
  for (auto it = g_SysMenuList.rbegin(); it != g_SysMenuList.rend(); ++it)
    if (*it != except) serials.push_back((*it)->serial);
  return serials;
}

}  // namespace

// ---- the dialog base ------------------------------------------------------------------------------

SYSTEMMENU::SYSTEMMENU(uint32_t kind_) : kind(kind_) {
  serial = g_SysMenuSerialCounter++;
  // The counter wraps past 0: after 0xFFFFFFFF the next dialog gets 1.
  if (g_SysMenuSerialCounter == 0) g_SysMenuSerialCounter = 1;
  g_SysMenuList.push_back(this);
  EnterSystemMenu();
}

// Derived destructors that own a window have already detached by now, so for them this call does
// nothing; a question relies on it.
SYSTEMMENU::~SYSTEMMENU() { Detach(); }

// False means the answer is not claimed, so NotifyResult goes on to the next older dialog.
bool SYSTEMMENU::OnChildResult(uint32_t, uint32_t) { return false; }

// Deletes the object, so a dialog must be made with new, and the caller may not use it after this
// returns.
void SYSTEMMENU::Close() {
  closing = 1;
  delete this;
}

void SYSTEMMENU::OnFocusFrame(CFrameWindow* window) {
  // A dialog answered by a Windows box, or one whose window is gone, has no frame to focus.
  if (!window) return;
  // Both flags may have been set while the window lay under another dialog; they are cleared first
  // so that it is visible and can hold a selection when it takes the focus.
  window->style &= ~(kFrameNoSelection | kFrameHidden);
  window->SetFocus();
  UpdateMenuFrameStates();
}

bool SYSTEMMENU::Update(double) { return false; }
bool SYSTEMMENU::WndProc(HWND, UINT, WPARAM, LPARAM) { return true; }

void SYSTEMMENU::Detach() {
  // Reached from the derived destructor and again from the base one; the flag keeps the mode from
  // being left twice for one dialog.
  if (detached) return;
  detached = 1;
  LeaveSystemMenu(this);
  g_SysMenuList.remove(this);
  // The newest remaining dialog takes the focus back, whichever dialog was removed.
  if (!g_SysMenuList.empty()) g_SysMenuList.back()->OnActivate();
}

void SYSTEMMENU::NotifyResult(uint32_t result) {
  // A snapshot by serial: a dialog that answers may close itself or others.
  for (uint32_t s : SerialsNewestFirst(this)) {
    // Looked up afresh at each turn; null if an earlier dialog's reaction closed this one.
    SYSTEMMENU* d = FindSystemMenuBySerial(s);
    if (d && d->OnChildResult(result, serial)) break;
  }
}

bool AreInGameDialogsRefused() { return g_SysMenuDisable != 0 || Movie_IsPlaying(); }

SYSTEMMENU* FindSystemMenuBySerial(uint32_t serial) {
  for (SYSTEMMENU* d : g_SysMenuList)
    if (d->serial == serial) return d;
  return nullptr;
}

void CloseAllSystemMenus() {
  while (!g_SysMenuList.empty()) {
    SYSTEMMENU* d = g_SysMenuList.back();
    // Taken off the list before closing, so that each turn shortens it. The list is read anew each
    // time because closing a box can make the question waiting for it close as well.
    g_SysMenuList.pop_back();
    d->Close();
  }
}

bool IsSystemMenuDialogOpen(uint32_t kind) {
  return std::any_of(g_SysMenuList.begin(), g_SysMenuList.end(),
                     [&](SYSTEMMENU* d) { return d->kind == kind; });
}
bool IsConfirmDialogOpen() {
  return IsSystemMenuDialogOpen(kMenuKindNotice) || IsSystemMenuDialogOpen(kMenuKindQuit);
}
bool IsQuitConfirmOpen() { return IsSystemMenuDialogOpen(kMenuKindQuit); }

// ---- the message box -----------------------------------------------------------------------------

std::vector<PopButton> PopMessageButtons(uint32_t type) {
  switch (type & 0xF) {
    // No button rows at all: the POPMESSAGE constructor treats this type as a plain notice, which
    // any decide or cancel answers with IDOK.
    case MB_OK: return {};
    case MB_OKCANCEL: return {{g_TextOk, IDOK}, {g_TextCancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{g_TextAbort, IDABORT}, {g_TextRetry, IDRETRY}, {g_TextIgnore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{g_TextYes, IDYES}, {g_TextNo, IDNO}, {g_TextCancel, IDCANCEL}};
    case MB_YESNO: return {{g_TextYes, IDYES}, {g_TextNo, IDNO}};
    case MB_RETRYCANCEL: return {{g_TextRetry, IDRETRY}, {g_TextCancel, IDCANCEL}};
    case 6: return {{g_TextCancel, IDCANCEL}, {g_TextTryAgain, 10}, {g_TextContinue, 11}};
    // An unlisted type, such as 7, gets a real OK button, unlike MB_OK.
    default: return {{g_TextOk, IDOK}};
  }
}

std::vector<std::string> SplitPopMessageRows(const char* text) {
  std::vector<std::string> rows;
  std::string row;
  // A null text gives one row holding a space; an empty text gives no rows.
  for (const char* p = text ? text : " "; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Both bytes of a character are copied together. A lead byte right before the terminator is
    // copied alone, so the scan cannot step past the end.
    if (IsLeadByte(c) && p[1]) {
      row += *p++;
      row += *p;
    } else if (c == '\r' || c == '\n') {
      // Skipping empty rows makes CR LF count as one break and drops blank lines: "A\r\n\r\nB"
      // gives "A" and "B".
      if (!row.empty()) rows.push_back(row);
      row.clear();
    } else {
      row += *p;
    }
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

POPMESSAGE::POPMESSAGE(const char* text, const char* caption, uint32_t type, uint32_t kind_)
    : SYSTEMMENU(kind_) {
  // Without buttons the text rows themselves stay selectable, so a decide has something to land
  // on.
  noButtons = (type & 0xF) == MB_OK;
  // This type bit silences the box's answer sounds. CONFIRM_DO_FROMMSG sets it because it plays
  // its own.
  sounds = (type & 0x10000000u) == 0;
  if (!AreInGameDialogsRefused())
    frame = CreateFrameWindow(kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, 18, &POPMESSAGE::FrameCallback,
                              serial, kFrameWrap | kFrameModal);
  if (!frame) {
    // The Windows box answers now; the dialog closes on a later message pass (0x451 names it
    // by serial) and reports the answer from there.
    result =
        static_cast<uint32_t>(MessageBoxA(g_hWnd, text ? text : "", caption ? caption : g_TextNotice, type));
    PostMessageA(g_hWnd, WM_APP_CLOSE_POPUP, 0, static_cast<LPARAM>(serial));
    // shown stays 0, so OpenPopMessage returns false although an answer exists and is still to be
    // delivered.
    return;
  }
  LOGFONTA font = g_DefaultFrameFont;  // the bold template
  font.lfHeight = 16;
  frame->SetFont(&font);
  const std::vector<std::string> rows = SplitPopMessageRows(text);
  for (const std::string& row : rows) {
    FrameItem item;
    item.text = const_cast<char*>(row.c_str());
    // With buttons present the text cannot be selected, and HasButton skips these rows by the same
    // flag.
    item.flags = noButtons ? kItemNoBar : (kItemUnselectable | kItemNoBar | 0x1);
    item.color = noButtons ? 0xFFFFFFFFu : 0xFF7FF4FFu;
    frame->AddItem(&item);
  }
  if (!noButtons) {
    for (const PopButton& b : PopMessageButtons(type)) {
      FrameItem item;
      item.text = const_cast<char*>(b.text);
      item.flags = kItemCentred;
      // The result code travels in the row itself; the callback and HasButton read it back from
      // there.
      item.userData = b.result;
      frame->AddItem(&item);
    }
    const uint32_t buttons = type & 0xF;
    hasCancel =
        buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL || buttons == MB_RETRYCANCEL || buttons == 6;
    hasNo = buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
  }
  // The buttons follow the text rows, and bits 8 to 11 of the type pick the default one. One text
  // row with MB_YESNO | 0x100 gives 1 + 1 = 2, the "No" row.
  const int selection = static_cast<int>(rows.size()) + static_cast<int>((type >> 8) & 0xF);
  // Clamped to the last row when the type names a button that does not exist, and to 0 when there
  // are no rows.
  frame->selection = std::max(0, std::min(selection, frame->ItemCount() - 1));
  frame->SetFocus();
  AddMenuFrame(frame);
  shown = 1;
}

POPMESSAGE::~POPMESSAGE() {
  shown = 0;
  // The member is cleared before the window is destroyed, so that a kFrameDestroy callback finds a
  // different frame and leaves this half-destroyed box alone.
  if (CFrameWindow* f = frame) {
    frame = nullptr;
    RemoveMenuFrame(f);
    if (IsFrameWindow(f)) DestroyFrameWindow(f);
  }
  Detach();
  // Sent after detaching, when the box is off the list and the dialog below has its focus back. A
  // box closed without an answer reports 0.
  NotifyResult(result);
}

// Lets a shortcut key work only when its button is present: Y does nothing in an OK/Cancel box.
bool POPMESSAGE::HasButton(uint32_t code) const {
  if (!frame || noButtons) return false;
  return std::any_of(frame->items.begin(), frame->items.end(), [&](const FrameItem* i) {
    return !(i->flags & kItemUnselectable) && i->userData == code;
  });
}

// Close deletes the box, so callers return at once. The result is stored first because the
// destructor sends it.
void POPMESSAGE::Answer(uint32_t answer, const char* sound) {
  result = answer;
  PlaySound(sounds, sound);
  Close();
}

bool POPMESSAGE::Update(double dt) {
  if (!frame || !g_pDIApp) return false;
  const DIApplication& in = *g_pDIApp;
  static const struct {
    uint32_t key;
    uint32_t result;
  } kShortcuts[] = {{kDikY, IDYES},    {kDikN, IDNO}, {dik::kA, IDABORT}, {kDikR, IDRETRY},
                    {kDikI, IDIGNORE}, {kDikT, 10},   {dik::kC, 11}};
  for (const auto& s : kShortcuts) {
    if (in.IsKeyPushed(s.key) && HasButton(s.result)) {
      Answer(s.result, "se001");
      return true;
    }
  }
  auto held = [&](uint32_t key) { return (in.keyState[key] & 0x80) != 0; };
  // Space decides on release, and only if the selection is still the one it was pressed on; moving
  // away meanwhile cancels it.
  if (held(dik::kSpace)) {
    if (spaceItem < 0) spaceItem = frame->selection;
  } else if (spaceItem >= 0) {
    const int item = spaceItem;
    // Reset before Notify, since the box may no longer exist afterwards.
    spaceItem = -1;
    if (frame->selection == item) {
      frame->Notify(kFrameDecide, item);  // may close this box
      return true;
    }
  }
  // The stick counts as pushed from nine tenths of its range: 900 of 1000. The minimum of 1 keeps
  // a centred stick from reading as left when the range is 0.
  const LONG reach = std::max<LONG>(1, in.padRangeMax * 9 / 10);
  const LONG padX = in.pPad ? in.padState.lX : 0;
  uint16_t direction = 0;
  if (held(dik::kLeft) || padX <= -reach) direction = dik::kLeft;
  else if (held(dik::kRight) || padX >= reach) direction = dik::kRight;
  // A direction key or stick push in the box also ends auto mode, and skip mode and the pending
  // wait with it.
  if (direction && g_AutoMode) {
    g_AutoMode = 0;
    g_SkipMode = 0;
    g_WaitTime = 0;
  }
  // A new direction, or a release, clears the timer so that the next push moves at once instead of
  // waiting out the old repeat.
  if (direction != lastDirection) {
    repeatTimer = 0;
    firstStep = 1;
    lastDirection = direction;
  }
  if (!direction) {
    repeatTimer = 0;
    return false;
  }
  if (repeatTimer <= 0) {
    frame->MoveSelection(direction == dik::kLeft ? -1 : 1);
    // The first move is followed by the longer delay, later ones by the interval. With a delay of
    // 0.5 and dt 0.25, the selection moves on update 1, the timer runs down on 2 and 3, and it
    // moves again on 4.
    repeatTimer = firstStep ? in.keyRepeatDelay : in.keyRepeatInterval;
    firstStep = 0;
  } else {
    repeatTimer = std::max(0.0, repeatTimer - dt);
  }
  return true;
}

bool POPMESSAGE::WndProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
  // Posted by the constructor after a Windows box has answered. Matching the serial keeps it from
  // closing another box, and does nothing if this one is already gone.
  if (msg == WM_APP_CLOSE_POPUP && static_cast<uint32_t>(lParam) == serial) {
    Close();
    return true;
  }
  return false;
}

int POPMESSAGE::FrameCallback(CFrameWindow* window, int msg, intptr_t param, uint32_t user) {
  // The window carries a serial, not a pointer, so a late callback for a deleted box finds null.
  auto* box = dynamic_cast<POPMESSAGE*>(FindSystemMenuBySerial(user));
  if (!box || box->frame != window) return 0;
  switch (msg) {
    case kFrameDecide:
      if (box->noButtons) {
        box->Answer(IDOK, "se001");
        return 1;
      }
      if (param < 0 || param >= window->ItemCount()) return 0;
      // A row whose value is 0 has no answer to give and is refused with a sound.
      if (const uint32_t value = window->items[static_cast<size_t>(param)]->userData) {
        box->Answer(value, "se001");
        return 1;
      }
      PlaySound(box->sounds, "se003");
      return 0;
    // Cancel gives the mildest answer the box offers: OK for a plain notice, else Cancel, else No.
    // Abort/Retry/Ignore has none of these, so that box stays open until a button is chosen.
    case kFrameCancel:
      if (box->noButtons) box->Answer(IDOK, "se001");
      else if (box->hasCancel) box->Answer(IDCANCEL, "se002");
      else if (box->hasNo) box->Answer(IDNO, "se002");
      else return 0;
      return 1;
    case kFrameDestroy:
      RemoveMenuFrame(window);
      // The window is already being destroyed; dropping the pointer stops the destructor from
      // destroying it again.
      box->frame = nullptr;
      return 0;
    default: return 0;
  }
}

bool OpenPopMessage(uint32_t* outSerial, const char* text, const char* caption, uint32_t type,
                    uint32_t kind) {
  auto* box = new POPMESSAGE(text, caption, type, kind);
  // Filled in even when the result is false: the box still exists then and reports under this
  // serial once the posted message arrives. The caller does not own the box.
  if (outSerial) *outSerial = box->serial;
  return box->shown != 0;
}

bool PopMessage(const char* text, const char* caption, uint32_t type, uint32_t kind) {
  return OpenPopMessage(nullptr, text, caption, type, kind);
}

// ---- the main menu -----------------------------------------------------------------------------------

namespace {
// Names the mode the row switches to, not the current one.
const char* ScreenModeLabel() { return ::IsFullScreen() ? g_TextMenuWindowMode : g_TextMenuFullscreen; }
}  // namespace

SYSMAINMENU::SYSMAINMENU() : SYSTEMMENU(kMenuKindMain) {
  frame =
      CreateFrameWindow(kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, static_cast<int>(g_FontSize * 1.2),
                        &SYSMAINMENU::FrameCallback, serial, kFrameModal);
  // ready stays 0, which makes OpenSystemMenu delete the menu and report failure.
  if (!frame) return;
  auto add = [&](const char* text, uint32_t value, bool enabled) {
    FrameItem item;
    item.text = const_cast<char*>(text);
    // Flag 0x1 marks a disabled row: it is still listed, in grey, and the callback refuses it with
    // a sound.
    item.flags = kItemCentred | (enabled ? 0 : 0x1);
    item.color = enabled ? 0xFFFFFFFFu : 0xFF808080u;
    item.userData = value;
    frame->AddItem(&item);
  };
  // The registered items come before the built-in rows, so a built-in row must be found by its
  // value, not its position.
  for (const SysMenuItem& i : g_SysMenuItems) add(i.text.c_str(), static_cast<uint32_t>(i.id), true);
  add(g_TextMenuSave, 1, g_SaveEnable != 0);
  add(g_TextMenuLoad, 2, g_LoadEnable != 0);
  add(ScreenModeLabel(), 3, true);
  add(g_TextMenuSettings, 4, true);
  add(g_TextMenuTitle, 5, g_ReturnTitleEnable != 0);
  add(g_TextMenuQuit, 6, true);
  frame->SetFocus();
  AddMenuFrame(frame);
  ready = 1;
}

SYSMAINMENU::~SYSMAINMENU() {
  if (g_MainMenu == this) g_MainMenu = nullptr;
  ready = 0;
  if (CFrameWindow* f = frame) {
    frame = nullptr;
    RemoveMenuFrame(f);
    if (IsFrameWindow(f)) DestroyFrameWindow(f);
  }
  Detach();
}

void SYSMAINMENU::Close() {
  if (g_MainMenu == this) g_MainMenu = nullptr;
  closing = 1;
  delete this;
}

int SYSMAINMENU::FrameCallback(CFrameWindow* window, int msg, intptr_t param, uint32_t user) {
  auto* menu = dynamic_cast<SYSMAINMENU*>(FindSystemMenuBySerial(user));
  if (!menu || menu->frame != window) return 0;
  if (msg == kFrameCancel) {
    PlaySystemSound("se002");
    // This deletes the menu and its window, so nothing of either may be used before returning.
    CloseSystemMenu(0);
    return 1;
  }
  if (msg == kFrameDestroy) {
    RemoveMenuFrame(window);
    // Cleared first, because the close on the next line runs the destructor, which would otherwise
    // destroy the window a second time.
    menu->frame = nullptr;
    CloseSystemMenu(1);
    return 0;
  }
  if (msg != kFrameDecide || param < 0 || param >= window->ItemCount()) return 0;
  FrameItem* item = window->items[static_cast<size_t>(param)];
  if (item->flags & 0x1) {
    PlaySystemSound("se003");
    return 0;
  }
  switch (item->userData) {
    case 1:
    case 2:
      // The dialog opens over the menu, which stays below it.
      if (OpenSaveLoadMenu(item->userData == 1 ? 1 : 0)) {
        PlaySystemSound("se001");
        return 1;
      }
      PlaySystemSound("se003");
      return 0;
    case 3: {
      const bool was = ::IsFullScreen();
      PlaySystemSound("se001");
      ToggleScreenMode();
      // The label changes only if the mode really did; a failed switch leaves it as it was.
      if (::IsFullScreen() != was) item->SetText(ScreenModeLabel());
      return 1;
    }
    case 4:
      PlaySystemSound("se001");
      FlushKeyMessages();
      FlushMouseMessages();
      // The menu is gone before the posted command is handled, so the command does not run inside
      // this callback.
      CloseSystemMenu(0);
      PostMessageA(g_hWnd, WM_COMMAND, 40077, 0);
      return 1;
    case 5:
      PlaySystemSound("se001");
      FlushKeyMessages();
      FlushMouseMessages();
      ConfirmReturnToTitle();
      return 1;
    case 6:
      // Queued, not sent: the quit question it raises opens after this callback returned.
      PlaySystemSound("se001");
      FlushKeyMessages();
      FlushMouseMessages();
      PostMessageA(g_hWnd, WM_CLOSE, 0, 0);
      return 1;
    default:
      PlaySystemSound("se001");
      // Stored before the close, which destroys the window that the item belongs to.
      g_SysMenuChosenItem = item->userData;
      CloseSystemMenu(0);
      return 1;
  }
}

bool CanOpenSystemMenu() {
  // The refusal is skipped while the menu is open, so that ToggleSystemMenu can still close it
  // after a movie starts or dialogs are switched off.
  if (!g_MainMenu && AreInGameDialogsRefused()) return false;
  if (g_SysMenuList.empty()) return true;
  if (g_SysMenuList.size() > 1) return false;
  // A lone main menu may be reopened or toggled; any other dialog, or one lying over the menu,
  // blocks both.
  return g_SysMenuList.front()->kind == kMenuKindMain;
}

bool OpenSystemMenu() {
  if (!CanOpenSystemMenu()) return false;
  // An open menu is replaced, so its rows are built anew from the current enable flags.
  CloseSystemMenu(1);
  g_MainMenu = new SYSMAINMENU();
  if (g_MainMenu->ready) return true;
  CloseSystemMenu(1);
  return false;
}

// The flag is stored on the dialog before the delete because Detach hands the dialog to
// LeaveSystemMenu. Clearing g_MainMenu first makes a nested call return false instead of deleting
// twice.
bool CloseSystemMenu(uint8_t flag) {
  SYSMAINMENU* menu = g_MainMenu;
  if (!menu) return false;
  menu->closing = flag;
  g_MainMenu = nullptr;
  delete menu;
  return true;
}

// True means that the menu was opened or closed; false means that neither happened.
bool ToggleSystemMenu() {
  if (!CanOpenSystemMenu()) return false;
  if (g_MainMenu) {
    PlaySystemSound("se002");
    return CloseSystemMenu(0);
  }
  if (OpenSystemMenu()) {
    PlaySystemSound("se001");
    return true;
  }
  PlaySystemSound("se003");
  return false;
}

bool IsSystemMenuOpen() { return g_MainMenu != nullptr; }

// The load list a script opened counts as a dialog; its save list does not.
bool IsSystemMenuActive() { return !g_SysMenuList.empty() || g_LoadMenuSP != nullptr; }

void UpdateScreenModeMenuItem() {
  if (!g_MainMenu || !g_MainMenu->frame) return;
  for (FrameItem* item : g_MainMenu->frame->items) {
    if (item->userData == 3) {
      item->SetText(ScreenModeLabel());
      return;
    }
  }
}

// ---- questions -------------------------------------------------------------------------------------

CONFIRM_DO_FROMMSG::CONFIRM_DO_FROMMSG(const char* text, ConfirmAction action_, uint32_t kind)
    : SYSTEMMENU(kMenuKindNone), action(action_) {
  // The box carries the kind, so the queries for open questions find the box and not this dialog.
  // 0x100 puts the selection on "No". childSerial is filled once the box is built, in time even
  // for a Windows box, whose answer is reported only on a later message.
  OpenPopMessage(&childSerial, text, g_TextConfirm, 0x10000000u | MB_YESNO | 0x40 | 0x100, kind);
}

bool CONFIRM_DO_FROMMSG::OnChildResult(uint32_t result, uint32_t childSerial_) {
  if (childSerial_ != childSerial || childSerial == 0) return false;
  // Cleared before acting, so that one box is answered once.
  childSerial = 0;
  // 0, a box closed without a choice, counts as No.
  if (result > 0 && result != IDNO) {
    // The actions are requests: the question stays until the reset closes every dialog.
    PlaySystemSound("se001");
    if (action) action();
  } else {
    PlaySystemSound("se002");
    // Deletes this question; what follows may not use its members.
    Close();
  }
  PollSystemMenuInput();
  return true;
}

// True only when a Windows box was answered Yes on the spot. The in-game question returns false at
// once, and its action may still run later.
bool ConfirmDo(const char* text, ConfirmAction action, uint32_t kind) {
  if (AreInGameDialogsRefused()) {
    SetDialogMode(1);
    const int answer = MessageBoxA(g_hWnd, text, g_TextConfirm, MB_YESNO | 0x40 | 0x100);
    SetDialogMode(0);
    if (answer == IDYES) {
      if (action) action();
      return true;
    }
    PollSystemMenuInput();
    return false;
  }
  // Not leaked: the question is held by g_SysMenuList and deletes itself through Close.
  new CONFIRM_DO_FROMMSG(text, action, kind);
  PollSystemMenuInput();
  return false;
}

bool ConfirmReturnToTitle() {
  // A notice or quit question already open is not doubled; this reports true without asking again.
  if (IsConfirmDialogOpen()) return true;
  const bool yes = ConfirmDo(g_TextAskReturnToTitle, &ReturnToTitleAction, kMenuKindNotice);
  RunSystemMenuRequestsDuringMovie();
  return yes;
}

void ConfirmQuitGame() {
  // Only another quit question blocks this one, so it can open over a notice, whereas the title
  // question opens over neither.
  if (!IsQuitConfirmOpen()) ConfirmDo(g_TextAskQuitGame, &QuitGameAction, kMenuKindQuit);
}

void ReturnToTitleAction() {
  if (g_ReturnToTitleRequested) return;
  LogPrintf("Return to title requested; carried out after the current update");
  g_ReturnToTitleRequested = true;
}

void QuitGameAction() {
  // A second Yes must not post a second quit message.
  if (g_QuitPosted) {
    LogPrintf("Quit requested again; the first request stands");
    return;
  }
  g_QuitPosted = true;
  PostMessageA(g_hWnd, 0x40A /* WM_USER+10 */, 0, 0);
}

bool IsReturnToTitleRequested() { return g_ReturnToTitleRequested; }

void RunSystemMenuRequests() {
  if (g_ReturnToTitleRequested) {
    // Cleared before the restart, so that a request made while it runs is kept for the next call
    // instead of being wiped.
    g_ReturnToTitleRequested = false;
    RestartGame();
  }
  RunLoadRequest();
}

void RunSystemMenuRequestsDuringMovie() {
  // Inside a step or a script (a modal loop one opened) the step's safe point does it.
  if (!Movie_IsPlaying() || IsFrameStepRunning() || LuaHost::InOperation()) return;
  if (!g_ReturnToTitleRequested && !IsLoadRequested()) return;
  RunSystemMenuRequests();
}

void ResetSystemMenuModeForTest();
void ResetSystemMenuForTest() {
  // The dialogs are closed before the counter and flags are reset, since closing one still uses
  // its serial and may touch the shared state.
  ResetSaveLoadMenuForTest();
  while (!g_SysMenuList.empty()) {
    SYSTEMMENU* d = g_SysMenuList.back();
    g_SysMenuList.pop_back();
    d->Close();
  }
  g_MainMenu = nullptr;
  g_SysMenuSerialCounter = 1;
  g_ReturnToTitleRequested = false;
  g_QuitPosted = false;
  ResetSystemMenuModeForTest();
}
