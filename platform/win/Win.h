// Windows, the message queue, timers, menus, accelerators, dialogs, message boxes, the
// clipboard and the shell, shaped like the Win32 calls the game makes. Text is CP932 bytes
// everywhere in this interface; the backends convert at their edge.
//
// Everything but PostMessageA runs on the thread that created the first window (the main
// thread). PostMessageA may be called from any thread; SendMessageA from another thread is
// queued to the main thread and waits for its answer.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

using HDC = void*;
using HBRUSH = void*;
using ATOM = WORD;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  intptr_t hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};

struct TCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  char* pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
inline constexpr UINT TCIF_TEXT = 0x0001;

// A tip window ("tooltips_class32", made with CreateWindowExA and owned by its tool) shows
// its text near the pointer once the initial delay has passed after it was given its tool,
// and hides it again after the auto-pop delay; it goes with its owner.
inline const char* const TOOLTIPS_CLASSA = "tooltips_class32";
struct TOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  uintptr_t uId;  // the tool window itself with TTF_IDISHWND
  RECT rect;
  HINSTANCE hinst;
  char* lpszText;
  LPARAM lParam;
};

// Resource ids pass through the Win32 "integer resource" form.
inline const char* MAKEINTRESOURCEA(int id) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<WORD>(id)));
}
inline const char* const IDC_ARROW = MAKEINTRESOURCEA(32512);

// --- windows and classes ---
ATOM RegisterClassA(const WNDCLASSA* wc);
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND FindWindowA(const char* className, const char* title);
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL SetWindowTextA(HWND hwnd, const char* text);
int GetWindowTextA(HWND hwnd, char* buffer, int size);
int GetWindowTextLengthA(HWND hwnd);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint);
// Window frames belong to the window manager here; only the menu bar adds to the outer size.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
inline LONG GetWindowLongA(HWND h, int i) { return static_cast<LONG>(GetWindowLongPtrA(h, i)); }
inline LONG SetWindowLongA(HWND h, int i, LONG v) { return static_cast<LONG>(SetWindowLongPtrA(h, i, v)); }
uintptr_t GetClassLongPtrA(HWND hwnd, int index);
uintptr_t SetClassLongPtrA(HWND hwnd, int index, uintptr_t value);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND parent);
HWND GetFocus();
HWND SetFocus(HWND hwnd);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HBRUSH GetBlackBrush();
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
HICON LoadIconA(HINSTANCE instance, const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
// The window-system cursor over our windows; null hides it.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorPos(POINT* pt);
BOOL SetCursorPos(int x, int y);

// --- the picture of a window: pointer positions in back-buffer pixels ---
// The program draws a width x height picture. While the window covers the screen (a pop-up
// without a caption) it shows the picture scaled into the largest centred rectangle of its
// client area (the full screen keeps the back buffer's size); otherwise the picture has the
// client area's size. Every pointer position the window layer hands the program is in picture
// pixels, as exclusive full screen gave it: the lParam of the window's mouse messages (the
// conversion is made where the backends deliver them) and GetClientCursorPos. 0 x 0 (the
// default): client pixels.
void SetWindowPictureSize(HWND hwnd, int width, int height);
// The one conversion: a point of the window's client area in its picture's pixels; points on
// the bars beside the picture are pulled onto its edge. Unchanged without a picture or while
// the area shows the picture at its own size.
POINT ClientToPicture(HWND hwnd, POINT client);
// The pointer over the window in its picture's pixels (client pixels without a picture).
BOOL GetClientCursorPos(HWND hwnd, POINT* pt);
// The other way: the client point that shows a pixel of the picture (its centre), and the
// pointer put there.
POINT PictureToClient(HWND hwnd, POINT picture);
BOOL SetClientCursorPos(HWND hwnd, POINT picture);
// The rectangle GetClientCursorPos reports positions over the window in: the picture's own
// size while the window shows it scaled (whatever the screen's size), else the client area.
RECT GetClientPictureRect(HWND hwnd);
// Where a picture of bw x bh goes in an area of tw x th: the largest centred rectangle of the
// picture's shape (x, y from the top-left; w, h).
struct BoxRect {
  int x, y, w, h;
};
BoxRect LetterboxRect(int bw, int bh, int tw, int th);
// A point of a tw x th area in the coordinates of the bw x bh picture shown letterboxed in it;
// points on the bars are pulled onto the picture's edge.
POINT WindowToBackBuffer(POINT pt, int bw, int bh, int tw, int th);
int GetSystemMetrics(int index);
// High bit set while the key is down (as the backend last reported it).
short GetAsyncKeyState(int vk);
short GetKeyState(int vk);

// --- messages ---
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Blocks until a message arrives; 0 for WM_QUIT, 1 otherwise.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// HIWORD nonzero when any message (posted, sent, paint, due timer) is waiting.
DWORD GetQueueStatus(UINT flags);
BOOL WaitMessage();
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, uintptr_t id);

// --- menus and accelerators ---
HMENU LoadMenuA(HINSTANCE instance, const char* name);
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL AppendMenuA(HMENU menu, UINT flags, uintptr_t idOrPopup, const char* text);
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
HMENU GetSubMenu(HMENU menu, int pos);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int pos);
// Previous state (MF_GRAYED | MF_DISABLED bits), or -1 when the item does not exist.
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Previous check state (MF_CHECKED or 0), or -1 when the item does not exist.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, uintptr_t newId, const char* text);
int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
HACCEL LoadAcceleratorsA(HINSTANCE instance, const char* name);
BOOL DestroyAcceleratorTable(HACCEL table);
int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG* msg);

// --- dialogs and message boxes ---
INT_PTR DialogBoxParamA(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc,
                        LPARAM param);
HWND CreateDialogParamA(HINSTANCE instance, const char* name, HWND parent, DLGPROC proc,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// --- notification area (tray) and pop-up menus ---
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char szTip[128];
};
inline constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4;
// The icon's clicks come to hWnd as uCallbackMessage with wParam uID and the mouse message
// (WM_LBUTTONUP, WM_RBUTTONUP...) in lParam. NIM_ADD fails when no tray host shows icons.
BOOL Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data);
inline constexpr UINT TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2, TPM_RETURNCMD = 0x100;
// Shows a pop-up menu at (x, y) and waits; with TPM_RETURNCMD returns the chosen command
// (0 when dismissed), else posts it to owner as WM_COMMAND and returns whether one was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL SetForegroundWindow(HWND hwnd);

// --- shell ---
// Opens http(s) and mailto addresses with the desktop's handler, or starts a program file
// with the parameters split on blanks (quotes group). Never runs a shell. Returns a value
// above 32 on success, as the original does.
intptr_t ShellExecuteA(HWND hwnd, const char* verb, const char* file, const char* params,
                       const char* dir, int show);

namespace win {

// A window's text in Unicode (UTF-8), for an editor that holds what CP932 cannot spell: the
// CP932 calls see its lossy form, the exact text stays until a CP932 call changes it.
BOOL SetWindowTextUtf8(HWND hwnd, const std::string& utf8);
std::string GetWindowTextUtf8(HWND hwnd);

// The clipboard's text, CP932 inside (converted to UTF-8 for the desktop).
bool SetClipboardText(const std::string& cp932);
// The same for text already in UTF-8 (the log, whose paths keep the system's own bytes).
bool SetClipboardTextUtf8(const std::string& utf8);
bool GetClipboardText(std::string* cp932);

// Percent-encodes the UTF-8 form of CP932 text for a URI (unreserved characters stay).
// With keepEscapes, "%XX" sequences already in the text are kept as they are.
std::string PercentEncodeUtf8(const std::string& cp932, bool keepEscapes = false);
// "mailto:" address (RFC 6068) with subject and body; texts are CP932. A body that already
// carries percent escapes (as the support mail's does) keeps them.
std::string BuildMailtoUri(const std::string& address, const std::string& subject,
                           const std::string& body);
// Opens a URI (UTF-8) with the desktop's handler. True when the handler was started.
bool OpenUri(const std::string& uri);

// Sets an environment variable for this process and the libraries it loads only, unless the
// player's environment already has it: the programs the game starts (StartProgram, OpenUri)
// get the player's environment without it. Called before any other thread starts, as setenv
// must be.
void SetProcessOnlyEnvironment(const char* name, const char* value);
// The environment for a program the game starts: this process's, without the variables set by
// SetProcessOnlyEnvironment. The pointers are those of `environ`.
std::vector<char*> ProgramEnvironment();
// The names SetProcessOnlyEnvironment set.
std::vector<std::string> ProcessOnlyVariables();
// Tests: removes the variables SetProcessOnlyEnvironment set, from the environment too.
void ResetProcessOnlyEnvironmentForTest();
// Where the player's desktop has no session bus (no DBUS_SESSION_BUS_ADDRESS, no bus socket in
// XDG_RUNTIME_DIR), points the libraries the game loads at an address none can reach, so that
// they go on without a bus instead of starting one (SetProcessOnlyEnvironment, before any
// other thread).
void KeepOffAnAbsentSessionBus();

// Starts a program with an argument list (argv[0] is the path), in workDir when one is
// given. No shell is involved. Returns the process id, or -1.
long StartProgram(const std::string& path, const std::vector<std::string>& args, const std::string& workDir = {});
// Waits up to timeoutMs (0: just looks) for the program; true when it has ended.
bool WaitProgram(long pid, int timeoutMs);
// The caller stops watching a program it started: it is reaped whenever it ends, so no
// zombie process stays behind.
void ForgetProgram(long pid);

// Posts a message that carries an owned object in lParam. When the message cannot be
// delivered (the window is gone at posting time, destroyed while the message waits, or the
// queue is torn down), release(lParam) is called; once the message is dispatched, ownership
// passes to the window procedure.
bool PostOwnedMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                      void (*release)(LPARAM));

// Backends report key state here (GetAsyncKeyState reads it).
void SetKeyDown(int vk, bool down);
// True when the key, with the modifiers held now, is a key of a loaded accelerator table:
// its press is the accelerator's.
bool IsAcceleratorKey(int vk);

// The picture of the window-system cursor over the game's drawing area while it is shown
// (SetCursor): width x height ARGB pixels, rows top first, with its hot spot. Null pixels
// give the desktop's own cursor back.
void SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY);

// Resources (menus, accelerators, dialog templates) come from resource scripts registered
// here (CP932 text). Later registrations override earlier ids.
void RegisterResourceScript(const char* cp932Text);
bool HasDialogTemplate(int id);

// Drops every window, menu, timer, queued message and resource of the run (tests).
void ResetForTest();

}  // namespace win

namespace win {
// Where this layer's error lines go (one line, no line end); by default stderr. The shell
// points it at the program's log.
void SetLogFunction(void (*fn)(const char* line));
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Told, on the windows' thread, when a modal loop of this layer (a dialog box, a message box,
// a pop-up menu) begins (true) and when it ends (false); nested loops are told each time.
// Code that times its caller uses it to leave out the time the player spends answering.
// Null: nobody is told.
void SetModalObserver(void (*observer)(bool entering));
}  // namespace win
