#include "app/Disguise.h"

#include <cstring>

#include "app/MainWindow.h"
#include "app/NotepadMemo.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/base/Version.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

TDISGUISE* g_Disguise = nullptr;
_TDISGUISE* g_DisguiseInstance = nullptr;

namespace {

// Questions of the disguise open now, of any kind (queued commands nest them: a boss key or a
// quit that arrives while one is open asks inside its loop), and a restore answered Yes while
// another question was open. The restore waits for the outermost question: every question
// below it still stands on the disguise and its editor.
int g_questionsOpen = 0;
bool g_restoreRequested = false;

// Carries out a restore answered under another question, once none is open any more. True
// when the disguise was ended.
bool CarryOutPendingRestore() {
  if (!g_restoreRequested || g_questionsOpen > 0) return false;
  g_restoreRequested = false;
  // The question's nested loop may have ended the disguise already (the editor closed).
  if (g_Disguise) g_Disguise->Restore();
  return true;
}

constexpr int kDefaultIcon = 237;
constexpr int kQuestionDialog = 239;  // the question with a white band behind its text
constexpr int kTrayMenu = 239;
constexpr int kNotepadFullScreenDialog = 241;
constexpr int kNotepadWindowDialog = 242;
constexpr int kNotepadMenu = 241;
constexpr int kNotepadAccelerators = 1364;
constexpr int kQuestionText = 1360;
constexpr UINT kTrayIconId = 1;
constexpr DWORD kTrayIconDataSize = 488;
constexpr UINT WM_NOTEPAD_SHOWCARET = 0x40F;  // WM_USER+15
constexpr UINT kTrayRestore = 41006, kTrayQuit = 41007;
constexpr WORD kFromAccelerator = 1;

// The disguise of the given kind that is active, or whose constructor is still running (its
// windows send messages before the factory installs it).
template <class T>
T* Current() {
  if (T* d = dynamic_cast<T*>(g_Disguise)) return d;
  return dynamic_cast<T*>(g_DisguiseInstance);
}

// --- the question dialog ---

struct DisguiseMessageParams {
  const char* text;
  const char* caption;
  int iconId;
  ClassIconSwapper iconSwap;
  bool appWindow;
  bool shown = false;  // the dialog was made (so a -1 from its loop is not a missing template)
};
DisguiseMessageParams* g_question = nullptr;

INT_PTR DisguiseMessageDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_question = reinterpret_cast<DisguiseMessageParams*>(lParam);
      if (!g_question) return TRUE;
      g_question->shown = true;
      SetWindowTextA(dlg, g_question->caption);
      g_question->iconSwap.Set(dlg, g_question->iconId);
      SetDlgItemTextA(dlg, kQuestionText, g_question->text);
      SetFocus(GetDlgItem(dlg, IDNO));
      if (g_question->appWindow)
        SetWindowLongA(dlg, GWL_EXSTYLE, GetWindowLongA(dlg, GWL_EXSTYLE) | WS_EX_APPWINDOW);
      return FALSE;
    }
    // Only the two buttons end it: Esc and the close box are ignored.
    case WM_COMMAND:
      if (LOWORD(wParam) == IDYES || LOWORD(wParam) == IDNO) EndDialog(dlg, LOWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      if (g_question) g_question->iconSwap.Restore();
      return FALSE;
    default: return FALSE;
  }
}

bool IsCommand(WORD id) { return id == IDM_QUIT || id == IDM_DISGUISE || id == IDM_NOTEPAD_RESTORE; }

// --- the full-screen editor (dialog 241) ---

INT_PTR NotepadDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* d = Current<TDISGUISE_NOTEPAD_FULLSCREEN>();
  if (!d) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      d->dialogIconSwap.Set(dlg, d->iconId);
      SetWindowTextA(dlg, g_TextNotepadTitle);
      GetWindowRect(g_hWnd, &d->mainRect);
      const RECT& m = d->mainRect;
      SetWindowPos(dlg, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                   SWP_NOZORDER | SWP_SHOWWINDOW);
      RECT c;
      GetClientRect(dlg, &c);
      SetWindowPos(GetDlgItem(dlg, IDC_NOTEPAD_EDIT), nullptr, 0, 0, c.right, c.bottom, SWP_NOZORDER);
      NotepadLoadMemo(dlg);
      PostMessageA(dlg, WM_NOTEPAD_SHOWCARET, 0, 0);
      return TRUE;
    }
    case WM_NOTEPAD_SHOWCARET:
      SendDlgItemMessageA(dlg, IDC_NOTEPAD_EDIT, EM_SETSEL, static_cast<WPARAM>(-1), -1);
      SendDlgItemMessageA(dlg, IDC_NOTEPAD_EDIT, EM_SCROLLCARET, 0, 0);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDCANCEL:
        case IDM_QUIT: SendMessageA(dlg, WM_CLOSE, 0, 0); return TRUE;
        case IDM_DISGUISE:
        case IDM_NOTEPAD_RESTORE:
          if (!d->AskRestore(dlg, g_TextNotepad, d->iconId, false)) DestroyWindow(dlg);
          return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:
      if (!d->AskQuit(dlg, g_TextNotepad, d->iconId, false)) {
        PostMessageA(g_hWnd, WM_APP_QUIT, 0, 0);
        DestroyWindow(dlg);
      }
      return TRUE;
    case WM_DESTROY:
      NotepadSaveMemo(dlg);
      d->dialogIconSwap.Restore();
      d->ended = true;
      return FALSE;
    case WM_SYSCOMMAND:
      // The editor covers the game: it can be neither sized, moved, minimised nor maximised.
      switch (wParam & 0xFFF0) {
        case SC_SIZE:
        case SC_MOVE:
        case SC_MINIMIZE:
        case SC_MAXIMIZE: SetWindowLongPtrA(dlg, DWLP_MSGRESULT, 0); return TRUE;
        default: return FALSE;
      }
    case WM_MOVING:
      if (auto* r = reinterpret_cast<RECT*>(lParam)) {
        if (IsFullScreen()) *r = d->mainRect;
        else SetWindowPos(g_hWnd, nullptr, r->left, r->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
      }
      return FALSE;
    default: return FALSE;
  }
}

// --- the windowed editor (page 242 of the game window) ---

// The editor's edit control, subclassed: accelerator commands that reach it go to the editor.
LRESULT NotepadEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* d = Current<TDISGUISE_NOTEPAD_WINDOW>();
  if (msg == WM_COMMAND && HIWORD(wParam) == kFromAccelerator) {
    if (d && d->hDialog && IsCommand(LOWORD(wParam))) SendMessageA(d->hDialog, WM_COMMAND, wParam, lParam);
    return 1;
  }
  WNDPROC old = d ? d->oldEditProc : nullptr;
  return old ? CallWindowProcA(old, edit, msg, wParam, lParam) : DefWindowProcA(edit, msg, wParam, lParam);
}

INT_PTR NotepadWindowDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  auto* d = Current<TDISGUISE_NOTEPAD_WINDOW>();
  HWND edit = GetDlgItem(dlg, IDC_NOTEPAD_EDIT);
  switch (msg) {
    case WM_INITDIALOG: {
      if (d && edit) {
        d->oldEditProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(edit, GWLP_WNDPROC));
        if (d->oldEditProc)
          SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NotepadEditProc));
      }
      RECT c;
      GetClientRect(g_hWnd, &c);
      SetWindowPos(dlg, nullptr, 0, 0, c.right, c.bottom, SWP_NOZORDER);
      GetClientRect(dlg, &c);
      SetWindowPos(edit, nullptr, 0, 0, c.right, c.bottom, SWP_NOZORDER);
      NotepadLoadMemo(dlg);
      PostMessageA(dlg, WM_NOTEPAD_SHOWCARET, 0, 0);
      if (d) d->SetInDialogMode(true);
      SetFocus(edit);
      return TRUE;
    }
    case WM_NOTEPAD_SHOWCARET:
      SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
      SendMessageA(edit, EM_SCROLLCARET, 0, 0);
      return TRUE;
    case WM_COMMAND:
      // The game's other accelerators do nothing while the editor is shown.
      if (HIWORD(wParam) != kFromAccelerator) return FALSE;
      if (IsCommand(LOWORD(wParam))) PostMessageA(g_hWnd, WM_COMMAND, wParam, 0);
      return TRUE;
    case WM_DESTROY:
      NotepadSaveMemo(dlg);
      if (d && d->oldEditProc) {
        SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(d->oldEditProc));
        d->oldEditProc = nullptr;
      }
      if (d) {
        d->SetInDialogMode(false);
        if (d->hDialog == dlg) d->hDialog = nullptr;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

// --- swappers ---

void TitleSwapper::Set(HWND window, const char* text) {
  Restore();
  if (!text || !window) return;
  m_window = window;
  char saved[4096];
  GetWindowTextA(window, saved, sizeof saved);
  m_saved = saved;
  SetWindowTextA(window, text);
}

void TitleSwapper::Restore() {
  if (!m_window) return;
  SetWindowTextA(m_window, m_saved.c_str());
  m_saved.clear();
  m_window = nullptr;
}

void ClassIconSwapper::Set(HWND window, int iconId) {
  Restore();
  m_window = window;
  if (window)
    m_saved = SetClassLongPtrA(window, GCL_HICON,
                               reinterpret_cast<uintptr_t>(LoadIconA(g_hInstance, MAKEINTRESOURCEA(iconId))));
}

void ClassIconSwapper::Restore() {
  if (!m_window) return;
  SetClassLongPtrA(m_window, GCL_HICON, m_saved);
  m_window = nullptr;
  m_saved = 0;
}

void MenuSwapper::Set(HWND window, int menuId) {
  Restore();
  m_window = window;
  if (!window) return;
  m_loaded = menuId ? LoadMenuA(g_hInstance, MAKEINTRESOURCEA(menuId)) : nullptr;
  m_saved = GetMenu(window);
  SetMenu(window, m_loaded);
}

void MenuSwapper::Restore() {
  if (!m_window) return;
  SetMenu(m_window, m_saved);
  // The menu that stood in goes with it, so that repeated swaps leave nothing behind.
  if (m_loaded) DestroyMenu(m_loaded);
  m_window = nullptr;
  m_saved = m_loaded = nullptr;
}

// --- TDISGUISE ---

_TDISGUISE::_TDISGUISE() { g_DisguiseInstance = this; }

_TDISGUISE::~_TDISGUISE() {
  if (g_DisguiseInstance == this) g_DisguiseInstance = nullptr;
}

TDISGUISE::TDISGUISE(const char* title_, int iconId) : title(title_) {
  // Without a sound device there is no limit to keep: 0 is kept and given back.
  savedSoundLimit = g_pDirectSound ? g_pDirectSound->GetVolumeLimit() : 0;
  savedMusicMaster = Music_GetMasterVolume();
  titleSwap.Set(g_hWnd, title);
  iconSwap.Set(g_hWnd, iconId ? iconId : kDefaultIcon);
  if (g_pDirectSound) g_pDirectSound->SetVolumeLimit(-10000);
  Music_SetMasterVolume(0);
}

TDISGUISE::~TDISGUISE() {
  Music_SetMasterVolume(savedMusicMaster);
  if (g_pDirectSound) g_pDirectSound->SetVolumeLimit(savedSoundLimit);
  iconSwap.Restore();
  titleSwap.Restore();
}

bool TDISGUISE::Restore() {
  // Destroyed while still installed: its windows' last messages find it as it goes.
  delete g_Disguise;
  g_Disguise = nullptr;
  return true;
}

bool TDISGUISE::AskRestore(HWND owner, const char* caption, int iconId, bool appWindow) {
  return DisguiseMessageBox(g_TextAskRestore, MB_YESNO | MB_DEFBUTTON2, owner, caption, iconId, appWindow) ==
         IDNO;
}

bool TDISGUISE::AskQuit(HWND owner, const char* caption, int iconId, bool appWindow) {
  return DisguiseMessageBox(g_TextAskQuit, MB_YESNO | MB_DEFBUTTON2, owner, caption, iconId, appWindow) ==
         IDNO;
}

bool TDISGUISE::Draw() {
  if (IFrameDevice* dev = GetFrameDevice(); dev && dev->Ready()) dev->ClearTarget(0xFF000000u);
  return true;
}

int TDISGUISE::DisguiseMessageBox(const char* text, UINT type, HWND owner, const char* caption, int iconId,
                                  bool appWindow) {
  DisguiseMessageParams params{text ? text : "", caption, iconId ? iconId : kDefaultIcon, {}, appWindow};
  if (!owner) owner = g_hWnd;
  if (!params.caption) params.caption = title ? title : GetFileDescription();
  DisguiseMessageParams* outer = g_question;
  g_Shell.SetDialogMode(1);
  ++g_questionsOpen;
  INT_PTR r = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(kQuestionDialog), owner, &DisguiseMessageDlgProc,
                              reinterpret_cast<LPARAM>(&params));
  // Without its template the question is asked in a message box. One destroyed under its
  // loop (its owner went: a quit answered inside it, the game ending) was answered by
  // nobody: it counts as its default button, No.
  if (r == -1 && !params.shown) r = MessageBoxA(owner, params.text, params.caption, type);
  else if (r == -1) r = IDNO;
  --g_questionsOpen;
  g_Shell.SetDialogMode(0);
  params.iconSwap.Restore();
  g_question = outer;
  return static_cast<int>(r);
}

TDISGUISE_BLACK::TDISGUISE_BLACK() : TDISGUISE("", 0) {}

// --- TDISGUISE_HIDE ---

TDISGUISE_HIDE::TDISGUISE_HIDE() : TDISGUISE(nullptr, kDefaultIcon) {
  ShowWindow(g_hWnd, SW_HIDE);
  trayReady = AddTrayIcon(kDefaultIcon);
}

TDISGUISE_HIDE::~TDISGUISE_HIDE() {
  if (showOnRestore) ShowWindow(g_hWnd, IsIconic(g_hWnd) ? SW_RESTORE : SW_SHOW);
  RemoveTrayIcon();
}

int TDISGUISE_HIDE::FilterShowCommand(int) { return SW_HIDE; }

bool TDISGUISE_HIDE::AddTrayIcon(int iconId) {
  if (iconAdded) return true;
  NOTIFYICONDATAA nid{};
  nid.cbSize = kTrayIconDataSize;
  nid.hWnd = g_hWnd;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_TRAYNOTIFY;
  nid.hIcon = LoadIconA(g_hInstance, MAKEINTRESOURCEA(iconId));
  // A long description is cut on a character boundary to fit the tip.
  const std::string_view tip = text::CutToLength(GetFileDescription(), sizeof nid.szTip - 1);
  std::memcpy(nid.szTip, tip.data(), tip.size());
  iconAdded = Shell_NotifyIconA(NIM_ADD, &nid) != 0;
  return iconAdded;
}

bool TDISGUISE_HIDE::RemoveTrayIcon() {
  if (!iconAdded) return true;
  NOTIFYICONDATAA nid{};
  nid.cbSize = kTrayIconDataSize;
  nid.hWnd = g_hWnd;
  nid.uID = kTrayIconId;
  return Shell_NotifyIconA(NIM_DELETE, &nid) != 0;
}

UINT TDISGUISE_HIDE::TrackTrayMenu() {
  if (!IsFullScreen()) SetForegroundWindow(g_hWnd);
  HMENU menu = LoadMenuA(g_hInstance, MAKEINTRESOURCEA(kTrayMenu));
  POINT pt{};
  GetCursorPos(&pt);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON | TPM_RETURNCMD, pt.x, pt.y, 0, g_hWnd, nullptr));
  DestroyMenu(menu);
  return chosen;
}

int TDISGUISE_HIDE::HandleMessage(HWND, UINT msg, WPARAM, LPARAM lParam) {
  // Clicks that arrive while the question or the menu of an earlier click is open pass on.
  if (msg != WM_TRAYNOTIFY || busy != 0) return 1;
  ++busy;
  // The boss-key command asks whether to restore; a Yes ends (and frees) this disguise before
  // the command returns.
  auto restoreCommand = [this] {
    SendMessageA(g_hWnd, WM_COMMAND, IDM_DISGUISE, 0);
    if (g_Disguise == this) --busy;
    return 0;
  };
  switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONUP: return restoreCommand();
    case WM_RBUTTONUP: {
      const UINT chosen = TrackTrayMenu();
      if (chosen == kTrayRestore) return restoreCommand();
      if (chosen == kTrayQuit) {
        if (IsWindowVisible(g_hWnd)) {
          PostMessageA(g_hWnd, WM_CLOSE, 0, 0);
        } else {
          if (AskQuit(nullptr, nullptr, 0, false)) {
            --busy;
            return 0;
          }
          // The window stays hidden while the program ends.
          showOnRestore = false;
          PostMessageA(g_hWnd, WM_APP_QUIT, 0, 0);
        }
        RemoveTrayIcon();
        --busy;
        return 0;
      }
      --busy;
      return chosen ? 0 : 1;
    }
    default: --busy; return 1;
  }
}

// --- TDISGUISE_NOTEPAD ---

TDISGUISE_NOTEPAD::TDISGUISE_NOTEPAD() : TDISGUISE(g_TextNotepadTitle, 243) { g_NotepadMemoLoaded = false; }

TDISGUISE_NOTEPAD_FULLSCREEN::~TDISGUISE_NOTEPAD_FULLSCREEN() { dialogIconSwap.Restore(); }

bool TDISGUISE_NOTEPAD_FULLSCREEN::AskOverEditor(bool quit, HWND owner, const char* caption, int icon,
                                                 bool appWindow) {
  if (!hDialog)
    return quit ? TDISGUISE::AskQuit(owner, caption, icon, false)
                : TDISGUISE::AskRestore(owner, caption, icon, false);
  const BOOL wasEnabled = IsWindowEnabled(g_hWnd);
  EnableWindow(g_hWnd, FALSE);
  const int useIcon = icon ? icon : iconId;
  const bool r = quit ? TDISGUISE::AskQuit(hDialog, caption, useIcon, appWindow)
                      : TDISGUISE::AskRestore(hDialog, caption, useIcon, appWindow);
  EnableWindow(g_hWnd, wasEnabled);
  return r;
}

bool TDISGUISE_NOTEPAD_FULLSCREEN::AskRestore(HWND owner, const char* caption, int icon, bool appWindow) {
  return AskOverEditor(false, owner, caption, icon, appWindow);
}

bool TDISGUISE_NOTEPAD_FULLSCREEN::AskQuit(HWND owner, const char* caption, int icon, bool appWindow) {
  return AskOverEditor(true, owner, caption, icon, appWindow);
}

int TDISGUISE_NOTEPAD_FULLSCREEN::HandleMessage(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (!hDialog) return 1;
  // The game does not wake up: the editor keeps the activation.
  if (msg == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
    SetForegroundWindow(hDialog);
    return 0;
  }
  if (msg == WM_ACTIVATEAPP && wParam) return 0;
  return 1;
}

TDISGUISE_NOTEPAD_WINDOW::TDISGUISE_NOTEPAD_WINDOW() {
  // Full screen has no room for a page: the factory fails and the black screen is used.
  if (IsFullScreen()) return;
  hDialog = CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(kNotepadWindowDialog), g_hWnd,
                               &NotepadWindowDlgProc, 0);
  if (hDialog) menuSwap.Set(g_hWnd, kNotepadMenu);
}

TDISGUISE_NOTEPAD_WINDOW::~TDISGUISE_NOTEPAD_WINDOW() {
  menuSwap.Restore();
  // Its WM_DESTROY saves the memo.
  if (hDialog) DestroyWindow(hDialog);
  SetInDialogMode(false);
  SetFocus(g_hWnd);
}

void TDISGUISE_NOTEPAD_WINDOW::SetInDialogMode(bool flag) {
  if (flag == inDialogMode) return;
  inDialogMode = flag;
  g_Shell.SetDialogMode(flag ? 1 : 0);
}

bool TDISGUISE_NOTEPAD_WINDOW::AskOverEditor(bool quit, HWND owner, const char* caption, int icon,
                                             bool appWindow) {
  if (!hDialog)
    return quit ? TDISGUISE::AskQuit(owner, caption, icon, false)
                : TDISGUISE::AskRestore(owner, caption, icon, false);
  const int useIcon = icon ? icon : iconId;
  const bool r = quit ? TDISGUISE::AskQuit(hDialog, caption, useIcon, appWindow)
                      : TDISGUISE::AskRestore(hDialog, caption, useIcon, appWindow);
  if (hDialog) SetFocus(GetDlgItem(hDialog, IDC_NOTEPAD_EDIT));
  return r;
}

bool TDISGUISE_NOTEPAD_WINDOW::AskRestore(HWND owner, const char* caption, int icon, bool appWindow) {
  return AskOverEditor(false, owner, caption, icon, appWindow);
}

bool TDISGUISE_NOTEPAD_WINDOW::AskQuit(HWND owner, const char* caption, int icon, bool appWindow) {
  return AskOverEditor(true, owner, caption, icon, appWindow);
}

// --- entry points ---

bool IsDisguised() { return g_Disguise != nullptr; }

int DisguiseShowCommand(int command) {
  if (g_Disguise) return g_Disguise->FilterShowCommand(command);
  if (auto* d = dynamic_cast<TDISGUISE*>(g_DisguiseInstance)) return d->FilterShowCommand(command);
  return command;
}

bool DrawDisguise() { return g_Disguise ? g_Disguise->Draw() : true; }

int DisguiseHandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!g_Disguise) return 1;
  const int r = g_Disguise->HandleMessage(hwnd, msg, wParam, lParam);
  // A tray question may have held back a restore; the disguise is done with itself now.
  CarryOutPendingRestore();
  return r;
}

int DisguiseAskQuit() {
  if (!g_Disguise) return 2;
  const bool stay = g_Disguise->AskQuit(nullptr, nullptr, 0, false);
  CarryOutPendingRestore();  // a restore answered inside the quit question
  return stay ? 1 : 0;
}

bool ToggleDisguise() {
  if (g_Disguise) {
    // A Yes is carried out at once only when no other question is open around this one.
    const bool stay = g_Disguise->AskRestore(nullptr, nullptr, 0, false);
    if (!stay) g_restoreRequested = true;
    if (g_questionsOpen > 0) return !stay;
    return CarryOutPendingRestore();
  }
  const bool full = IsFullScreen();
  const int type = full ? g_FullScreenDisguiseType : g_WindowDisguiseType;
  bool made = false;
  if (type == 1) made = full ? RunDisguiseNotepadFullScreen() : CreateDisguiseNotepadWindow();
  else if (type == 2) made = CreateDisguiseHide();
  if (!made) made = CreateDisguiseBlack();
  return made;
}

bool CreateDisguiseBlack() {
  if (g_Disguise) return false;
  g_Disguise = new TDISGUISE_BLACK;
  g_DisguiseInstance = nullptr;
  return true;
}

bool CreateDisguiseHide() {
  if (g_Disguise) return false;
  auto* d = new TDISGUISE_HIDE;
  const bool ready = d->trayReady;
  if (ready) g_Disguise = d;
  else delete d;  // shows the window again
  g_DisguiseInstance = nullptr;
  return ready;
}

bool CreateDisguiseNotepadWindow() {
  if (g_Disguise) return false;
  auto* d = new TDISGUISE_NOTEPAD_WINDOW;
  const bool made = d->hDialog != nullptr;
  if (made) g_Disguise = d;
  else delete d;
  g_DisguiseInstance = nullptr;
  return made;
}

bool RunDisguiseNotepadFullScreen() {
  if (g_Disguise || !IsFullScreen()) return false;
  // Installed at once: it sees the game window's messages while its loop runs.
  auto* d = new TDISGUISE_NOTEPAD_FULLSCREEN;
  g_Disguise = d;
  g_Shell.SetDialogMode(1);
  d->hDialog =
      CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(kNotepadFullScreenDialog), g_hWnd, &NotepadDlgProc, 0);
  if (d->hDialog) {
    HACCEL keys = LoadAcceleratorsA(g_hInstance, MAKEINTRESOURCEA(kNotepadAccelerators));
    MSG msg{};
    while (!d->ended) {
      const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // The quit request belongs to the game's own loop: it is passed on, not swallowed.
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (!TranslateAcceleratorA(d->hDialog, keys, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    if (keys) DestroyAcceleratorTable(keys);
    // Left by a quit request: the editor still goes, and saves the memo as it does.
    if (!d->ended && IsWindow(d->hDialog)) DestroyWindow(d->hDialog);
    d->hDialog = nullptr;
  }
  g_Shell.SetDialogMode(0);
  delete d;
  g_Disguise = nullptr;
  SetForegroundWindow(g_hWnd);
  g_DisguiseInstance = nullptr;
  return true;
}

HWND GetDisguiseEditor() {
  auto* d = dynamic_cast<TDISGUISE_NOTEPAD*>(g_Disguise);
  return d ? d->hDialog : nullptr;
}

void ResetDisguiseForTest() {
  g_questionsOpen = 0;
  g_restoreRequested = false;
  delete g_Disguise;
  g_Disguise = nullptr;
  g_DisguiseInstance = nullptr;
}
