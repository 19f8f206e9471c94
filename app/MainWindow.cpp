/*
 * Creates the game window and sends its messages down a fixed chain: the disguise, FirstHandling,
 * the shell's hook, the top process unless the game is paused, then the switch in Route, and
 * DefWindowProcA for what is left. A stage that consumes a message ends the chain there. The
 * stages share g_Paused, which menus, window moves, activation and the Pause key change.
 * CreateMainWindow comes first, because several handlers go through g_hWnd and g_hMenu rather than
 * the handle they are given.
 */
#include "app/MainWindow.h"

#include <algorithm>
#include <cstring>

#include "app/FrameStep.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

HWND g_hWnd = nullptr;
HMENU g_hMenu = nullptr;
HINSTANCE g_hInstance = nullptr;
// Raised by WM_ACTIVATE when a click activated the window, lowered by the next button press, which
// is swallowed.
int g_SkipActivationClick = 0;
char g_TypedChars[80] = {};

namespace {

constexpr DWORD kWindowStyle = 0x00CA0000;  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
constexpr UINT kGrey = MF_GRAYED | MF_DISABLED;

bool Disguised() { return g_Shell.IsDisguised(); }

// A disguised game has to stay paused, so the ends of menus, window moves and focus changes come
// through here instead of zeroing g_Paused directly.
void ClearPauseUnlessDisguised() {
  if (!Disguised()) g_Paused = 0;
}

// Saves the window's place (when windowed), then hides and destroys it.
void CloseNow(HWND hwnd) {
  g_SysMenuDisable = 1;
  // A full-screen rectangle would overwrite the place WindowedWindowOrigin reads at the next
  // start. The rectangle is read before the window is hidden and destroyed.
  if (!IsDeviceFullScreen()) {
    RECT r;
    if (GetWindowRect(hwnd, &r)) g_Shell.SaveWindowRect(r);
  }
  ShowWindow(hwnd, SW_HIDE);
  // Sends WM_DESTROY before it returns, and that handler posts the quit message.
  DestroyWindow(hwnd);
}

// Asks before leaving full-screen mode; true when the command may go on.
bool FullScreenWarning(HWND hwnd) {
  if (!IsDeviceFullScreen()) return true;
  // No is the default button. Yes switches the screen mode before returning, so the caller's
  // command runs after the change.
  if (MessageBoxA(hwnd, g_TextAskLeaveFullscreen, g_TextWarning, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
    return false;
  g_Shell.ToggleScreenModeFromMenu();
  return true;
}

void EnableAllByPosition(HMENU bar, UINT flags) {
  for (int i = 0; i < 3; ++i) {
    HMENU sub = GetSubMenu(bar, i);
    const int n = GetMenuItemCount(sub);
    for (int pos = 0; pos < n; ++pos) EnableMenuItem(sub, static_cast<UINT>(pos), MF_BYPOSITION | flags);
  }
}

// Brings checks and grey states up to date just before a popup opens. The order matters:
// everything is enabled first, to undo an earlier disguise, then single entries are greyed, and
// the disguise has the last word.
void InitMenuPopup(HMENU popup) {
  HMENU bar = g_hMenu;
  const bool disguised = Disguised();
  // The state for entries that must wait while a confirmation is open: with g_SaveEnable set and a
  // confirmation showing, saving is still greyed.
  const UINT q = g_Scenario.IsConfirmDialogOpen() ? kGrey : MF_ENABLED;

  if (!disguised) EnableAllByPosition(bar, MF_ENABLED);

  CheckMenuItem(popup, IDM_SCREEN_MODE, IsDeviceFullScreen() ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(popup, IDM_SKIP, g_Skipping ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(popup, IDM_AUTO, g_AutoMode ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(popup, IDM_DISGUISE, disguised ? MF_CHECKED : MF_UNCHECKED);

  HMENU file = GetSubMenu(bar, 0);
  // These two are addressed by place, so the first submenu must keep loading at position 0 and
  // saving at position 1.
  EnableMenuItem(file, 0, MF_BYPOSITION | (g_LoadEnable ? q : kGrey));
  EnableMenuItem(file, 1, MF_BYPOSITION | (g_SaveEnable ? q : kGrey));

  EnableMenuItem(popup, IDM_RETURN_TITLE, g_ReturnTitleEnable ? q : kGrey);
  if (g_Scenario.IsQuitConfirmOpen()) EnableMenuItem(popup, IDM_QUIT, kGrey);
  IFrameDevice* dev = GetFrameDevice();
  EnableMenuItem(popup, IDM_SCREEN_MODE, dev && dev->HasApplication() && dev->CanRunWindowed() ? MF_ENABLED : kGrey);
  EnableMenuItem(popup, IDM_BACKLOG, g_Scenario.IsLogButtonEnabled() ? q : kGrey);
  EnableMenuItem(popup, IDM_SYSTEM_MENU, g_Scenario.CanOpenSystemMenu() ? q : kGrey);
  EnableMenuItem(popup, IDM_AUTO, g_Scenario.IsAutoButtonEnabled() ? MF_ENABLED : kGrey);
  EnableMenuItem(popup, IDM_SKIP, g_Scenario.IsSkipButtonEnabled() ? MF_ENABLED : kGrey);

  g_Scenario.UpdateSaveLoadMenus(popup, 0);

  // Has to come last, as the lines above may have enabled entries again. Only quitting and the
  // disguise switch stay usable.
  if (disguised) {
    EnableAllByPosition(bar, kGrey);
    EnableMenuItem(bar, IDM_QUIT, MF_BYCOMMAND | MF_ENABLED);
    EnableMenuItem(bar, IDM_DISGUISE, MF_BYCOMMAND | MF_ENABLED);
  }
}

// Menu commands; false sends the message on to the default procedure.
bool Command(HWND hwnd, int id) {
  const bool disguised = Disguised();
  // Commands that also work under the disguise are handled here; the check after this switch turns
  // the others away.
  switch (id) {
    case IDM_QUIT:
      SendMessageA(g_hWnd, WM_CLOSE, 0, 0);
      return true;
    case IDM_DISGUISE:
    case IDM_NOTEPAD_RESTORE:
      if (id == IDM_NOTEPAD_RESTORE && !disguised) return false;
      // A playing movie is closed before the toggle, so that it does not run on behind the
      // disguise.
      if (g_Shell.Movie_IsPlaying()) {
        g_Shell.Movie_Close();
        g_Shell.SetDialogMode(1);
        g_Shell.SetDialogMode(0);
      }
      g_Shell.ToggleDisguise();
      // Asks again, because `disguised` was read before the toggle.
      if (!Disguised()) g_Paused = 0;
      return true;
    case IDM_SUPPORT_MAIL:
      if (FullScreenWarning(hwnd)) g_Shell.SendSupportMail(hwnd);
      return false;
    default: break;
  }
  if (disguised) return false;
  switch (id) {
    case IDM_ABOUT:
      // Dialog mode is raised around a modal box and must be lowered on the way out, as here and
      // for queued message boxes.
      g_Shell.SetDialogMode(1);
      DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_ABOUT), g_hWnd, g_Shell.AboutDlgProc, 0);
      g_Shell.SetDialogMode(0);
      g_Shell.PollInput(7);
      return true;
    case IDM_RETURN_TITLE: g_Scenario.ConfirmReturnToTitle(); return true;
    case IDM_SKIP: g_Scenario.ToggleSkipMode(); return true;
    case IDM_CONFIG_MESSAGE: case IDM_CONFIG_SOUND: case IDM_CONFIG_SYSINFO: case IDM_CONFIG_OTHER:
    case IDM_CONFIG_VOICE:
      g_Shell.OpenConfigDialog(id);
      return true;
    case IDM_SHOW_FPS:
      g_ShowFps = !g_ShowFps;
      return false;
    case IDM_AUTO: g_Scenario.ToggleAutoMode(); return true;
    case IDM_SCREEN_MODE:
      g_Shell.ToggleScreenModeFromMenu();
      return false;
    case IDM_BACKLOG: g_Scenario.PressLogButton(); return true;
    case IDM_SYSTEM_MENU: g_Scenario.ToggleSystemMenu(); return true;
    case IDM_WEB_MAKER: case IDM_WEB_PRODUCT: case IDM_WEB_REGISTER:
      if (!FullScreenWarning(hwnd)) return false;
      if (const char* url = g_Shell.WebAddress(id)) ShellExecuteA(hwnd, nullptr, url, nullptr, nullptr, SW_SHOWNORMAL);
      return true;
    // An id not listed above goes to the scenario and counts as handled, so a new menu command
    // needs its own case.
    default:
      g_Scenario.OnSaveLoadMenuCommand(static_cast<uint32_t>(id));
      return true;
  }
}

// `pt` in back-buffer pixels (the top edge of the picture is its row 0), `screen` where the
// pointer is put back.
void ShowHideFullScreenMenuBar(HWND hwnd, WPARAM keys, POINT pt, POINT screen) {
  IFrameDevice* dev = GetFrameDevice();
  if (!IsDeviceFullScreen() || g_Shell.FullScreenMenuCount() <= 0) return;
  // The bar appears when the pointer touches the top row with neither left nor right button held.
  // Once it is attached, the next move over the picture removes it; moves over the bar itself
  // arrive as WM_NCMOUSEMOVE and do not get here.
  if (!GetMenu(hwnd) && pt.y == 0 && !(keys & (MK_LBUTTON | MK_RBUTTON))) {
    g_Shell.SetDialogMode(1);
    dev->ShowCursor(false);
    SetMenu(hwnd, g_hMenu);
    DrawMenuBar(hwnd);
    RunFrame(0);
  } else if (GetMenu(hwnd)) {
    dev->ShowCursor(true);
    SetMenu(hwnd, nullptr);
    SetCursorPos(screen.x, screen.y);
    DrawMenuBar(hwnd);
    g_Shell.SetDialogMode(0);
  }
}

// The shell's handling before anybody else; true with *result set ends the message there.
bool FirstHandling(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (msg) {
    case WM_SYSCOMMAND: {
      // Windows uses the low four bits itself: 0xF012 has to be masked to 0xF010 before it
      // compares equal to SC_MOVE.
      const WPARAM sc = wParam & 0xFFF0;
      // Ending the message here keeps the screen saver and monitor power-down from starting during
      // play.
      if (sc == SC_SCREENSAVE || sc == SC_MONITORPOWER) return true;
      // A visible full-screen window takes only close and the mouse menu. A minimised one is
      // exempt, otherwise it could not be restored.
      if (IsDeviceFullScreen() && IsWindowVisible(hwnd) && !IsIconic(hwnd) && sc != SC_CLOSE && sc != SC_MOUSEMENU)
        return true;
      return false;
    }
    case WM_NCMOUSEMOVE:
      if (g_Shell.IsHardwareCursor()) {
        if (IFrameDevice* dev = GetFrameDevice(); dev && dev->Ready()) dev->ShowCursor(false);
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      }
      return true;
    case WM_MOUSEMOVE: {
      POINT screen{0, 0};
      GetCursorPos(&screen);
      // Full screen was the back buffer's own display mode: there the pointer is in its pixels.
      POINT pt = screen;
      if (IsDeviceFullScreen()) GetClientCursorPos(hwnd, &pt);
      if (GetCursor()) SetCursor(nullptr);
      if (g_Shell.IsHardwareCursor()) {
        if (IFrameDevice* dev = GetFrameDevice(); dev && dev->Ready()) {
          dev->ShowCursor(true);
          dev->SetCursorPosition(pt.x, pt.y);
        }
      }
      ShowHideFullScreenMenuBar(hwnd, wParam, pt, screen);
      return false;
    }
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
      // The click that brought the window to the front must not also act in the game.
      if (g_SkipActivationClick) {
        g_SkipActivationClick = 0;
        g_Shell.PollInput(7);
        return true;
      }
      return false;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_CLICKACTIVE) g_SkipActivationClick = 1;
      return false;
    case WM_ACTIVATEAPP:
      // Activation messages can arrive before the device exists; they then leave the pause and
      // activity flags alone.
      if (!GetFrameDevice() || !GetFrameDevice()->HasApplication()) return false;
      if (IsDeviceFullScreen()) {
        if (wParam) {
          // The player is back at the game: a window minimised when the focus left comes back
          // to full size (the frame step draws nothing while it is minimised). Without a
          // window manager nobody else would restore it, and the focus can come back to it.
          if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        } else {
          ShowWindow(hwnd, g_Shell.DisguiseShowCommand(SW_SHOWMINIMIZED));
        }
      }
      g_AppActive = static_cast<int>(wParam);
      if (!wParam) g_Paused = 1;
      else ClearPauseUnlessDisguised();
      g_Shell.SetInputAcquire(7, wParam != 0);
      return false;
    case WM_ENTERSIZEMOVE: g_Paused = 1; return false;
    case WM_EXITSIZEMOVE: ClearPauseUnlessDisguised(); return false;
    case WM_SIZE:
      // Posted rather than sent, so the fitting runs after the current size change is finished.
      if (wParam == SIZE_RESTORED) PostMessageA(g_hWnd, WM_APP_FITWINDOW, 0, 0);
      return false;
    case WM_APP_FITWINDOW: {
      // The mode the window is styled for, which a failed reset leaves ahead of the device's.
      if (!g_PresentParams.Windowed) return false;
      RECT want{0, 0, g_Shell.ScreenWidth(), g_Shell.ScreenHeight()};
      AdjustWindowRectEx(&want, kWindowStyle, TRUE, WS_EX_APPWINDOW);
      RECT now;
      GetWindowRect(hwnd, &now);
      const int w = want.right - want.left, h = want.bottom - want.top;
      // The comparison ends the cycle: SetWindowPos causes another WM_SIZE, which posts another
      // fit, and that one finds the size right and does nothing.
      if (now.right - now.left != w || now.bottom - now.top != h)
        SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, w, h, SWP_NOMOVE | SWP_FRAMECHANGED);
      return false;
    }
    case WM_GETMINMAXINFO:
      if (lParam) {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        // Lifts the limit Windows derives from the screen size, which would otherwise cut down a
        // window larger than the screen.
        mm->ptMaxSize = POINT{0x7FFFFFFF, 0x7FFFFFFF};
        mm->ptMaxTrackSize = POINT{0x7FFFFFFF, 0x7FFFFFFF};
      }
      return true;
    case WM_APP_MOVIE:
      if (g_Shell.Movie_IsPlaying()) g_Shell.Movie_HandleEvents(hwnd);
      return false;
    default: return false;
  }
}

LRESULT Route(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, QueuedMessageBox* box) {
  // Read beforehand, since the disguise may end inside the next call.
  const bool wasDisguised = Disguised();
  const int seen = g_Shell.DisguiseHandleMessage(hwnd, msg, wParam, lParam);
  // A restore held back by a question of the disguise may have been carried out just now.
  if (wasDisguised) ClearPauseUnlessDisguised();
  if (seen == 0) return 0;
  LRESULT result = 0;
  if (FirstHandling(hwnd, msg, wParam, lParam, &result)) return result;
  if (g_Shell.FrameWindowMsgHook(hwnd, msg, wParam, lParam)) return 0;
  // A paused game's processes see no messages, which leaves the Pause and Space keys below to this
  // procedure.
  if (!g_Paused) {
    if (CProcess* top = FindProcess(nullptr))
      if (top->HandleMessage(hwnd, msg, wParam, lParam) == 0) return 0;
  }
  switch (msg) {
    case WM_COMMAND:
      if (Command(hwnd, LOWORD(wParam))) return 0;
      break;
    case WM_INITMENUPOPUP:
      InitMenuPopup(reinterpret_cast<HMENU>(wParam));
      return 0;
    case WM_ENTERMENULOOP:
      g_Paused = 1;
      g_Shell.SetInputAcquire(7, false);
      DrawMenuBar(hwnd);
      RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME);
      return 0;
    case WM_EXITMENULOOP:
      ClearPauseUnlessDisguised();
      g_Shell.PollInput(7);
      return 0;
    case WM_PAINT: {
      // Needed even when RunFrame draws the picture: BeginPaint validates the region, and without
      // it WM_PAINT would keep coming.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      // An expose during a movie shows its picture again (black until it has one).
      if (g_Shell.Movie_IsPlaying()) {
        if (!g_Shell.Movie_Redraw()) FillRect(dc, &ps.rcPaint, GetBlackBrush());
      } else {
        RunFrame(0);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_PAUSE) {
        if (Disguised()) break;
        g_Paused = !g_Paused;
        g_StepFrame = 0;
        return 0;
      }
      if (wParam == VK_SPACE) {
        // Space lifts the pause with g_StepFrame set, to step a paused game; the Pause key clears
        // that mark again.
        if (g_Paused && !Disguised()) {
          g_StepFrame = 1;
          g_Paused = 0;
          return 0;
        }
      }
      break;
    case WM_KEYUP:
      if (wParam == VK_SNAPSHOT && (GetAsyncKeyState(VK_SHIFT) & 0x8000)) {
        g_Scenario.DumpDebugInfo();
        return 0;
      }
      break;
    case WM_CHAR: {
      size_t n = std::strlen(g_TypedChars);
      // At 79 characters the oldest is dropped: 79 bytes move down, the length becomes 78, the new
      // character goes to index 78 and the NUL to 79, the last byte.
      if (n >= 79) {
        std::memmove(g_TypedChars, g_TypedChars + 1, n);  // the NUL moves too
        n = std::strlen(g_TypedChars);
      }
      g_TypedChars[n] = static_cast<char>(wParam & 0xFF);
      g_TypedChars[n + 1] = 0;
      return 0;
    }
    case WM_CLOSE: {
      // 1 means the matter is settled and the window stays, 2 hands the question to the scenario,
      // and other values close at once.
      const int r = g_Shell.DisguiseAskQuit();
      if (r == 1) {
        ClearPauseUnlessDisguised();  // a restore answered inside the question has ended the disguise
        return 0;
      }
      if (r == 2) {
        g_Scenario.ConfirmQuitGame();
        return 0;
      }
      CloseNow(hwnd);
      return 0;
    }
    case WM_APP_QUIT:
      // Closes directly; going through WM_CLOSE would ask the player again.
      CloseNow(hwnd);
      return 0;
    case WM_DESTROY:
      g_SysMenuDisable = 1;
      PostQuitMessage(0);
      break;
    case WM_APP_MESSAGEBOX:
      if (box) {
        g_Shell.SetDialogMode(1);
        MessageBoxA(box->owner, box->text.c_str(), box->caption.c_str(), box->type);
        g_Shell.SetDialogMode(0);
      }
      return 0;
    default: break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A queued message box belongs to this procedure from here on, whoever consumes the
  // message on the way; it is freed when the message is done.
  std::unique_ptr<QueuedMessageBox> box;
  if (msg == WM_APP_MESSAGEBOX) box = TakeQueuedMessageBox(lParam);
  return Route(hwnd, msg, wParam, lParam, box.get());
}

POINT WindowedWindowOrigin(int w, int h) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  POINT at{(cx - w) / 2, (cy - h) / 2};
  RECT stored;
  if (g_Shell.LoadWindowRect(&stored)) {
    at.x = stored.left;
    at.y = stored.top;
  }
  // The lower bound is applied last. On a 1920 wide screen a 1286 wide window stored at 1800 moves
  // to 634; one wider than the screen gives a negative limit and lands at 0.
  at.x = std::max(0, std::min<int>(at.x, cx - w));
  at.y = std::max(0, std::min<int>(at.y, cy - h));
  return at;
}

HWND CreateMainWindow() {
  const char* title = g_Shell.WindowTitle();
  if (FindWindowA(g_ProductId, title)) return nullptr;  // another copy runs
  InstallGameResources();
  // Only loaded here; the window is created without a menu, and its size is computed without one.
  g_hMenu = LoadMenuA(g_hInstance, MAKEINTRESOURCEA(IDR_MAINMENU));

  WNDCLASSA wc{};
  // Without this style a double click would arrive as two plain presses.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &MainWndProc;
  wc.hInstance = g_hInstance;
  wc.hIcon = LoadIconA(g_hInstance, MAKEINTRESOURCEA(IDI_MAINICON));
  wc.hbrBackground = COLOR_WINDOW + 1;
  wc.lpszClassName = g_ProductId;
  HWND hwnd = nullptr;
  const bool registered = RegisterClassA(&wc) != 0;
  if (registered) {
    const int sw = g_Shell.ScreenWidth(), sh = g_Shell.ScreenHeight();
    RECT r{0, 0, sw, sh};
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, WS_EX_APPWINDOW);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const POINT at = WindowedWindowOrigin(w, h);
    hwnd = CreateWindowExA(WS_EX_APPWINDOW, g_ProductId, title, kWindowStyle, at.x, at.y, w, h, nullptr,
                           nullptr, g_hInstance, nullptr);
  }
  if (!hwnd) {
    // The window layer has no system error text; say which step failed (the layer logs its
    // own reason for a refused window too).
    LogPrintf(registered ? "The game window could not be created." : "The game window's class could not be registered.");
    return nullptr;
  }
  // Messages sent during creation reach MainWndProc while g_hWnd is still null. It has to be set
  // before ShowWindow, whose size and activation messages lead to handlers that use it.
  g_hWnd = hwnd;
  // The back buffer keeps its size in every mode: the pointer is reported in its pixels.
  SetWindowPictureSize(hwnd, g_Shell.ScreenWidth(), g_Shell.ScreenHeight());
  ShowWindow(hwnd, SW_SHOW);
  SetCursor(nullptr);
  g_Shell.SetDeviceWindow(hwnd);
  return hwnd;
}

// Only forgets the handles and does not destroy the window, which is the caller's task.
void ResetMainWindowForTest() {
  g_hWnd = nullptr;
  g_hMenu = nullptr;
  g_SkipActivationClick = 0;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
}
