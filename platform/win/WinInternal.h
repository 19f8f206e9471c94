// The objects behind HWND, HMENU and HACCEL, and the interface every backend implements.
// Shared by the core, the backends and the headless test helpers; not for game code.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Backend.h"
#include "platform/win/Win.h"

enum class ControlKind {
  None,  // not a control (top-level window, dialog, page)
  Button,
  DefButton,
  Check,
  Static,
  Group,
  Edit,
  Combo,
  List,
  Trackbar,
  Tab,
  Progress,
  ListView,
  WebView,   // shows the page at the address held as its text
  Tooltip,  // a tip pop-up owned by its tool control (not from templates)
};

struct ControlItem {
  std::string text;
  LPARAM data = 0;
};

struct WindowObject {
  // The window's handle, a number given once in the life of the process (the order of making
  // follows it); the table of live windows is keyed by it.
  HWND handle = nullptr;
  uint64_t serial = 0;
  std::string className;
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;
  std::string text;
  // The exact text when it was set in Unicode and CP932 cannot hold all of it (`text` then
  // holds its lossy CP932 form); any CP932 change of the text drops it.
  std::string utf8Text;
  bool utf8Exact = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // top-level: outer rectangle on the screen; child: in the parent's client area
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // owned dialogs
  HMENU menu = nullptr;
  int id = 0;
  LONG_PTR userData = 0;
  LONG_PTR msgResult = 0;
  bool visible = false;
  bool enabled = true;
  bool iconic = false;
  bool needsPaint = false;
  bool destroying = false;
  int pictureW = 0, pictureH = 0;  // SetWindowPictureSize; 0: pointer in client pixels
  std::vector<HWND> children;
  // Dialogs.
  bool isDialog = false;
  int templateId = 0;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  // Controls.
  ControlKind kind = ControlKind::None;
  int check = 0;
  bool password = false;
  bool multiline = false;
  bool readOnly = false;  // edits: shown and scrolled, never typed into
  std::vector<ControlItem> items;
  int curSel = -1;
  int rangeMin = 0;
  int rangeMax = 100;
  int pos = 0;
  int selStart = 0;
  int selEnd = 0;
  // List views: the columns (data holds the width) and one row of cell texts per item.
  std::vector<ControlItem> columns;
  std::vector<std::vector<std::string>> rows;
  // Tooltips: the tool the tip belongs to (null until one is added), the delays and the
  // widest line in pixels (-1: no limit).
  HWND tipTool = nullptr;
  int tipInitialMs = 500;
  int tipAutoPopMs = 5000;
  int tipMaxWidth = -1;
  // Trackbars: the player holds the thumb.
  bool dragging = false;
  // Backend's own data (widgets).
  void* backendData = nullptr;
};

struct MenuItemData {
  UINT id = 0;
  std::string text;
  UINT state = 0;  // MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP
  HMENU sub = nullptr;
  // The program checks or unchecks this item (or made it checked): it is shown with a check
  // box. Items that never are show none, as on Windows.
  bool checkable = false;
};

struct MenuObject {
  std::vector<MenuItemData> items;
  bool popup = false;
  void* backendData = nullptr;
};

struct AccelEntry {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};

struct AccelTable {
  std::vector<AccelEntry> entries;
};

namespace win {

// Resolves a handle to its live object, or null (destroyed or never ours).
WindowObject* Lookup(HWND hwnd);
MenuObject* LookupMenu(HMENU menu);
bool IsMainThread();
// Copies text into a caller's buffer of `size` bytes (size > 0) with its terminating zero,
// cutting it short without splitting a double-byte character. Returns the bytes copied.
size_t CopyTextOut(std::string_view text, char* buffer, size_t size);
// All live top-level and child windows, oldest first.
std::vector<HWND> AllWindows();
// Where backends deliver the pointer: posts a mouse message with a point of the client area,
// which the window's procedure receives in picture pixels (ClientToPicture).
void PostMouseMessage(HWND hwnd, UINT msg, WPARAM keys, POINT client);
// Finds the menu (and position) that holds command id, searching sub-menus; null if none.
MenuObject* FindMenuCommand(HMENU root, UINT id, int* pos);
// The queue as it stands, without asking the backend for more (safe inside its event
// handling): whether a message other than the quit request waits, and taking it.
bool HasWaitingMessage();
bool TakeWaitingMessage(MSG* msg);
// Sends WM_INITMENUPOPUP for a pop-up (used by backends as it opens).
void NotifyMenuPopup(HWND hwnd, HMENU popup, int pos);
// One step of a nested modal loop (message box, pop-up menu, dialog): dispatches one waiting
// message (through TranslateMessage when asked) or, with none waiting, runs `idle` and waits
// when it did nothing. False when WM_QUIT arrived: it is posted again so that the outer
// loop ends too.
bool ModalLoopStep(bool translate, const std::function<bool()>& idle = {});
// Tells the modal observer that a modal loop runs for as long as this object lives.
class ModalSpan {
 public:
  ModalSpan();
  ~ModalSpan();
  ModalSpan(const ModalSpan&) = delete;
  ModalSpan& operator=(const ModalSpan&) = delete;

 private:
  void (*m_told)(bool) = nullptr;  // the observer told of the start: it alone hears the end
};

// Control changes made by the user (through a backend's widget or a test): they update the
// control's state and notify the dialog procedure as Windows would.
void UserClick(HWND control);
void UserSetCheck(HWND control, bool checked);
void UserSelectItem(HWND control, int index);
// A trackbar moved by the player: TB_THUMBTRACK, then TB_ENDTRACK unless the thumb is still
// held (dragging); UserEndTrackbarDrag ends a drag with TB_THUMBPOSITION and TB_ENDTRACK.
void UserSetTrackbar(HWND control, int pos, bool dragging = false);
void UserEndTrackbarDrag(HWND control);
void UserSetText(HWND control, const std::string& cp932);
void UserSetTextUtf8(HWND control, const std::string& utf8);
void UserSelectTab(HWND control, int index);
void UserLeaveEdit(HWND control);

// The address a web view loads (UTF-8): its text when that is an http, https or file URI
// without control characters; empty (nothing is loaded) otherwise.
std::string WebViewUri(const WindowObject* control);
// A common control made with CreateWindowExA by its class key (lower case): the tip window.
// Null for other classes.
HWND CreateCommonControl(const std::string& classKey, DWORD exStyle, const char* title, DWORD style,
                         RECT rect, HWND parent);
// The control of a dialog (and of its pages) under a point of the dialog's client area that
// takes mouse input: visible, not a label or a group box; the last made wins. Null for none.
HWND ControlFromPoint(HWND dialog, POINT client);

// Dialog templates, parsed from the resource scripts.
struct ControlTemplate {
  ControlKind kind;
  int id;
  int x, y, w, h;  // dialog units
  std::string text;
  bool hidden = false;
  bool disabled = false;
  bool password = false;
  bool multiline = false;
  bool readOnly = false;
};
struct DialogTemplate {
  int id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::string caption;
  std::string fontName;
  int fontSize = 9;
  bool child = false;  // a page: no caption, made to sit on another window
  bool sizable = false;
  bool noActivate = false;  // a tool window beside the game: never modal, never takes the focus
  int menuId = 0;      // menu bar of the dialog, 0 for none
  std::vector<ControlTemplate> controls;
};
const DialogTemplate* FindDialogTemplate(int id);
// The id of a resource name: an integer resource, "#123" or "123".
int ResourceId(const char* name);
// Dialog units to pixels.
int DluToPixelsX(int x);
int DluToPixelsY(int y);

}  // namespace win
