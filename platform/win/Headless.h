// The headless backend's controls for tests: scripted message-box answers, dialogs driven by
// control id, a recorded clipboard and opener, a settable cursor and screen.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace win::headless {

struct ShownMessageBox {
  HWND owner;
  std::string text;     // CP932
  std::string caption;  // CP932
  UINT type;
};

// Makes the headless backend current (a fresh one: nothing recorded, nothing scripted).
void Install();

// Answers given to the next message boxes, in order. Without a scripted answer a box
// answers with its default button (MB_DEFBUTTON1..3 of its buttons).
void QueueMessageBoxAnswer(int answer);
const std::vector<ShownMessageBox>& MessageBoxes();
void ClearMessageBoxes();
// Called while a message box is up (before it answers), e.g. to check the game's state.
void OnMessageBox(std::function<void(const ShownMessageBox&)> fn);

// Called once for every modal dialog after WM_INITDIALOG, with the dialog and its template
// id; the driver works the controls and ends the dialog. A dialog the driver leaves open
// is closed with WM_CLOSE (and then ended with -1) so a test cannot hang.
void SetDialogDriver(std::function<void(HWND dialog, int templateId)> driver);
// Dispatches every waiting message (other threads' posts included) until the dialog has
// ended or timeoutMs have passed, for drivers of dialogs that wait on work elsewhere.
// True when it ended.
bool PumpUntilDialogEnds(HWND dialog, int timeoutMs);
// Dialog templates shown (modal or not), in order.
const std::vector<int>& DialogsShown();

// Control operations as the player would do them (they notify the dialog procedure).
// Hidden or disabled controls do not react, as on screen.
bool Click(HWND dialog, int id);
bool SetCheck(HWND dialog, int id, bool checked);
bool SelectItem(HWND dialog, int id, int index);
bool SetTrackbar(HWND dialog, int id, int pos);
// A drag of the thumb: moves while held (TB_THUMBTRACK only), then the release.
bool DragTrackbar(HWND dialog, int id, int pos);
bool EndTrackbarDrag(HWND dialog, int id);
bool TypeText(HWND dialog, int id, const std::string& cp932);
// Typing that may hold characters CP932 cannot spell (as a desktop's input method gives them).
bool TypeTextUtf8(HWND dialog, int id, const std::string& utf8);
bool LeaveEdit(HWND dialog, int id);
bool SelectTab(HWND dialog, int id, int index);
// Fires a window's timer now (as if it had become due), through the queue.
bool FireTimer(HWND hwnd, uintptr_t id);

// The address (UTF-8) the web view `id` of a dialog loads; empty when it loads nothing.
std::string WebViewAddress(HWND dialog, int id);

// Clipboard (UTF-8 as the desktop holds it) and opened addresses.
std::string ClipboardUtf8();
void SetClipboardUtf8(const std::string& utf8);
const std::vector<std::string>& OpenedUris();

// Tray icons as the tray host holds them; a host that shows none refuses every icon.
struct TrayIcon {
  HWND hwnd;
  UINT id;
  UINT callbackMessage;
  std::string tipUtf8;
};
const std::vector<TrayIcon>& TrayIcons();
void SetTrayAvailable(bool available);
// A click on a tray icon: posts its callback message with the mouse message in lParam.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage);
// Answers of the next pop-up menus (command ids; 0 dismisses); without one a menu is dismissed.
void QueuePopupMenuAnswer(UINT command);
// Pop-up menus shown, in order.
const std::vector<HMENU>& PopupMenusShown();

void SetCursorPos(int x, int y);
// The cursor picture last handed to the window layer (empty: the desktop's own).
struct CursorImage {
  std::vector<uint32_t> argb;
  int width = 0, height = 0, hotX = 0, hotY = 0;
};
CursorImage GetCursorImage();
void SetScreenSize(int w, int h);

// A mouse message at a point of hwnd's client area, delivered as a backend delivers it.
void SendMouse(HWND hwnd, UINT msg, WPARAM keys, int clientX, int clientY);

// Key state as a backend reports it, with the key messages posted to hwnd (when not null).
void PressKey(HWND hwnd, int vk, bool down);

}  // namespace win::headless
