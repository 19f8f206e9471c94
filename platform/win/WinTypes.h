// The Windows message model's basic types and ids, with the original widths, meanings and
// numbers (the game stores and compares them). HMENU and HACCEL are handles to our own menu and
// accelerator-table objects. An HWND is an opaque number, never an address: each window gets one
// that is never given again, so a handle kept past its window's end is refused rather than
// reaching a newer window.
#pragma once
#include <cstdint>

// Defines the handles, fixed-width integers, structures, packing helpers and numeric constants
// through which windows and their callers exchange messages. A message carries its details in
// WPARAM and LPARAM, often as two 16-bit halves: the MAKE helpers join them, and LOWORD, HIWORD
// and the GET helpers take them apart, the latter with their sign. The constants stand in groups,
// and numbers repeat between groups, so a value has a meaning only together with its message,
// control kind or style word.
struct WindowHandle;  // never defined: an HWND is only compared and looked up
struct MenuObject;
struct AccelTable;
using HWND = WindowHandle*;
using HMENU = MenuObject*;
using HACCEL = AccelTable*;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using LONG = int32_t;
using BOOL = int;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using HRESULT = int32_t;
using COLORREF = uint32_t;

#ifndef TRUE
// The guard tests TRUE alone, so a header that defines TRUE earlier must define FALSE as well.
#define TRUE 1
#define FALSE 0
#endif

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, uintptr_t, DWORD);

// A 128-bit identifier (devices, interfaces): the first three fields are stored
// little-endian, Data4 as bytes.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  // The fields fill 4 + 2 + 2 + 8 = 16 bytes without padding. In little-endian memory a Data1 of
  // 0x12345678 lies as 78 56 34 12, while Data4 keeps its written order.
  uint8_t Data4[8];
};

// LONG is 32 bits here even where the platform's long has 64. Coordinates are signed, as a point
// can lie left of or above the origin.
struct POINT {
  LONG x, y;
};
// By the Win32 convention right and bottom lie just outside the area, so left 10 and right 30 make
// a width of 20.
struct RECT {
  LONG left, top, right, bottom;
};
// What wParam and lParam hold depends on the message.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // By the Win32 convention this counts milliseconds and wraps after about 49.7 days, so intervals
  // come from unsigned subtraction rather than from comparing two times.
  DWORD time;
  POINT pt;
};
// In Win32 the lParam of WM_GETMINMAXINFO points to this, and the window changes the fields in
// place. The two track sizes limit how small and how large the user can drag the window.
struct MINMAXINFO {
  POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};
// In Win32 the lParam of WM_NOTIFY points to this header, and larger notification structures begin
// with it, so code must be read before casting to one of them.
struct NMHDR {
  HWND hwndFrom;
  uintptr_t idFrom;
  UINT code;
};

// Of 0x00011234 this gives 0x1234 and HIWORD gives 0x0001. Both results are unsigned, which makes
// them unsuitable for coordinates.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// The mask drops bits above the lower 32, which a 64-bit parameter can have.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The high word is widened to DWORD before the shift; a plain WORD would become a signed int, and
// 0x8000 << 16 does not fit one. The result is zero-extended, so words 0 and 0x8000 give
// 0x80000000.
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16)); }
// Passing through int32_t extends the sign to the full width of LPARAM: two words of 0xFFFF give
// -1, as they would with a 32-bit parameter.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(static_cast<int32_t>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16))); }
// The cast to int16_t restores the sign: a low word of 0xFFF6 is -10, where LOWORD would give
// 65526.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
// The same for the high word; the mask removes the sign bits that the shift brings down.
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }
// A high word of 0xFF88 gives -120, one notch toward the user.
constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<short>(HIWORD(w)); }
// Success is a clear sign bit, not zero, so positive codes such as 1 count as success too.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Window messages.
inline constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
    WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018, WM_ACTIVATEAPP = 0x001C, WM_SETCURSOR = 0x0020,
    WM_GETMINMAXINFO = 0x0024, WM_NOTIFY = 0x004E, WM_NCDESTROY = 0x0082,
    WM_NCMOUSEMOVE = 0x00A0, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106, WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115, WM_INITMENUPOPUP = 0x0117, WM_CTLCOLORSTATIC = 0x0138,
    WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A, WM_ENTERMENULOOP = 0x0211,
    WM_EXITMENULOOP = 0x0212, WM_MOVING = 0x0216, WM_ENTERSIZEMOVE = 0x0231,
    WM_EXITSIZEMOVE = 0x0232, WM_CLEAR = 0x0303, WM_USER = 0x0400, WM_APP = 0x8000;

// WM_ACTIVATE states, WM_SIZE kinds, mouse-key flags.
inline constexpr WORD WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// The wParam of WM_SIZE.
inline constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// Separate bits that can be combined: the left button with Shift gives 0x0005. Test them with &,
// not ==.
inline constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008, MK_MBUTTON = 0x0010;
// The wheel delta for one notch. By the Win32 convention finer wheels send smaller amounts, so
// they have to be summed up to this value.
inline constexpr short WHEEL_DELTA = 120;

// System commands (wParam & 0xFFF0).
inline constexpr WPARAM SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020,
    SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_MOUSEMENU = 0xF090, SC_KEYMENU = 0xF100,
    SC_RESTORE = 0xF120, SC_SCREENSAVE = 0xF140, SC_MONITORPOWER = 0xF170;

// Virtual keys.
inline constexpr UINT VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_BACK = 0x08,
    VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
    VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21,
    VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
    VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
    VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74, VK_F6 = 0x75,
    VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B,
    VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
    VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC,
    VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2;

// Message boxes: styles and answers.
inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0, MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00, MB_TOPMOST = 0x40000;
// Besides being message box answers, these serve as ids of dialog buttons, so a button with id 6
// answers as IDYES.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
    IDNO = 7;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
    WS_MINIMIZE = 0x20000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
    WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000, WS_SYSMENU = 0x00080000,
    WS_THICKFRAME = 0x00040000, WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
    WS_TABSTOP = 0x00010000, WS_EX_APPWINDOW = 0x00040000, WS_EX_TOPMOST = 0x00000008,
    WS_EX_NOACTIVATE = 0x08000000;
// In Win32 a class without this style gets a second button press instead of a double-click
// message.
inline constexpr UINT CS_DBLCLKS = 0x0008;
// The negative indices name slots kept by the system, while DWLP_MSGRESULT is an offset into a
// dialog's own storage. In Win32 a dialog procedure puts a message's result there, because its
// return value mostly says whether it handled the message.
inline constexpr int GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21, GWLP_ID = -12,
    GWLP_WNDPROC = -4, DWLP_MSGRESULT = 0;
inline constexpr int GCL_HICON = -14;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8,
    SW_RESTORE = 9;

// SetWindowPos.
inline constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
    SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080;
// Equal to a null handle, so as an insert-after argument null means the top and not a missing
// window. These two are const because reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_TOP = nullptr;
// A marker value, not the handle of a window, so it must be compared before a handle lookup.
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// System metrics and colours.
inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXFRAME = 32, SM_CYFRAME = 33, SM_CYSMCAPTION = 51,
                     SM_CXMAXIMIZED = 61, SM_CYMAXIMIZED = 62;
inline constexpr int COLOR_WINDOW = 5;

// Menus.
inline constexpr UINT MF_BYCOMMAND = 0x0000, MF_BYPOSITION = 0x0400, MF_ENABLED = 0x0000,
    MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_UNCHECKED = 0x0000, MF_CHECKED = 0x0008,
    MF_STRING = 0x0000, MF_POPUP = 0x0010, MF_SEPARATOR = 0x0800;

// Accelerator flags.
inline constexpr BYTE FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08,
    FALT = 0x10;

// PeekMessage, queue status, redraw.
inline constexpr UINT PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001;
inline constexpr UINT QS_ALLINPUT = 0x04FF;
// Bits that can be combined in one call.
inline constexpr UINT RDW_INVALIDATE = 0x0001, RDW_FRAME = 0x0400;

// Control notifications and messages.
inline constexpr WORD BN_CLICKED = 0, CBN_SELCHANGE = 1, EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400, LBN_SELCHANGE = 1;
// The answer to BM_GETCHECK and the wParam of BM_SETCHECK are the BST values below.
inline constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0, BST_CHECKED = 1;
// In Win32 a start of 0 with an end of -1 selects the whole text.
inline constexpr UINT EM_SETSEL = 0x00B1, EM_SCROLLCARET = 0x00B7, EM_LIMITTEXT = 0x00C5;
// CB_GETLBTEXT takes no buffer size, so the caller asks for CB_GETLBTEXTLEN first and provides one
// byte more for the NUL.
inline constexpr UINT CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148,
    CB_GETLBTEXTLEN = 0x0149, CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144,
    CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B, CB_SETCURSEL = 0x014E,
    CB_GETITEMDATA = 0x0150, CB_SETITEMDATA = 0x0151;
// Index 0 is a valid entry, so a result has to be compared with -1 and not tested for zero.
inline constexpr LRESULT CB_ERR = -1;
// The list box messages have numbers of their own, and sending a CB message to a list box does not
// reach its counterpart here.
inline constexpr UINT LB_ADDSTRING = 0x0180, LB_RESETCONTENT = 0x0184, LB_SETCURSEL = 0x0186,
    LB_GETCURSEL = 0x0188, LB_GETTEXT = 0x0189, LB_GETTEXTLEN = 0x018A, LB_GETCOUNT = 0x018B,
    LB_GETITEMDATA = 0x0199, LB_SETITEMDATA = 0x019A;
inline constexpr LRESULT LB_ERR = -1;
// Numbers from WM_USER up belong to the control's class: WM_USER + 8 sets a trackbar's maximum but
// reads a progress bar's position. The kind of the target window therefore decides the meaning.
inline constexpr UINT TBM_GETPOS = WM_USER, TBM_GETRANGEMIN = WM_USER + 1,
    TBM_GETRANGEMAX = WM_USER + 2, TBM_SETPOS = WM_USER + 5, TBM_SETRANGE = WM_USER + 6,
    TBM_SETRANGEMIN = WM_USER + 7, TBM_SETRANGEMAX = WM_USER + 8, TBM_SETTICFREQ = WM_USER + 20,
    TBM_SETPAGESIZE = WM_USER + 21;
// These arrive in the low word of wParam with WM_HSCROLL or WM_VSCROLL. In Win32 the high word
// holds the position for the two thumb codes, and after TB_ENDTRACK it has to be read with
// TBM_GETPOS.
inline constexpr WORD TB_THUMBPOSITION = 4, TB_THUMBTRACK = 5, TB_ENDTRACK = 8;
// PBM_SETRANGE packs both limits into lParam as 16-bit words, such as MAKELPARAM(0, 100).
// PBM_SETRANGE32 takes the low limit in wParam and the high one in lParam, for ranges beyond
// 65535.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1, PBM_SETPOS = WM_USER + 2,
    PBM_GETPOS = WM_USER + 8, PBM_SETRANGE32 = WM_USER + 6;
// Tooltips: one tool (a control) per tip window; delays in milliseconds.
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3, TTM_ADDTOOLA = WM_USER + 4,
                      TTM_GETTOOLCOUNT = WM_USER + 13, TTM_GETDELAYTIME = WM_USER + 21,
                      TTM_SETMAXTIPWIDTH = WM_USER + 24, TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr DWORD TTS_ALWAYSTIP = 0x01, TTS_NOPREFIX = 0x02, TTS_BALLOON = 0x40;
// TTF_IDISHWND says that the tool's id field holds a window handle instead of a number.
inline constexpr UINT TTF_IDISHWND = 0x0001, TTF_SUBCLASS = 0x0010;
// Selects in wParam which delay TTM_SETDELAYTIME sets or TTM_GETDELAYTIME reads.
inline constexpr WPARAM TTDT_AUTOMATIC = 0, TTDT_RESHOW = 1, TTDT_AUTOPOP = 2, TTDT_INITIAL = 3;
inline constexpr UINT TCM_GETITEMCOUNT = 0x1304, TCM_GETCURSEL = 0x130B,
    TCM_SETCURSEL = 0x130C, TCM_INSERTITEMA = 0x1307, TCM_DELETEALLITEMS = 0x1309;
// Notification codes of common controls are negative but NMHDR::code is unsigned, so the cast
// gives 0xFFFFFDD9 and a direct comparison works.
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
// List views (report style): columns, and rows of cell texts.
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004, LVM_DELETEALLITEMS = 0x1009, LVM_INSERTITEMA = 0x1007,
                      LVM_INSERTCOLUMNA = 0x101B, LVM_GETCOLUMNWIDTH = 0x101D, LVM_GETITEMTEXTA = 0x102D,
                      LVM_SETITEMTEXTA = 0x102E;
// Each bit marks a field of LVCOLUMNA as valid; a field without its bit is to be ignored.
inline constexpr UINT LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8;
inline constexpr UINT LVIF_TEXT = 0x1, LVIF_PARAM = 0x4;
// mask must be set along with the fields it names. cchTextMax matters when text is read back into
// pszText, where it gives the buffer's size.
struct LVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  char* pszText;
  int cchTextMax;
  int iSubItem;
};
// Row and column both count from 0, and iSubItem 0 is the row's own first cell. In Win32 a row is
// inserted with that cell, and the others are filled afterwards through LVM_SETITEMTEXTA.
struct LVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  char* pszText;
  int cchTextMax;
  int iImage;
  // A value of the caller's own attached to the row, valid when mask has LVIF_PARAM.
  LPARAM lParam;
};
