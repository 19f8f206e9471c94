// The game's one top-level window and its window procedure, the router of every message.
#pragma once
#include "platform/win/WinTypes.h"

extern HWND g_hWnd;
extern HMENU g_hMenu;
extern HINSTANCE g_hInstance;
extern int g_SkipActivationClick;
// The last 79 characters typed into the window, NUL-terminated.
extern char g_TypedChars[80];

// Main-window messages of the shell.
inline constexpr UINT WM_APP_QUIT = 0x40A;        // WM_USER+10: quit confirmed
inline constexpr UINT WM_APP_FITWINDOW = 0x410;   // WM_USER+16: fit the outer size again
inline constexpr UINT WM_APP_MESSAGEBOX = 0x411;  // WM_USER+17: show a queued message box
inline constexpr UINT WM_APP_MOVIE = 0x45B;       // WM_USER+91: movie events

// Menu commands.
inline constexpr int IDM_QUIT = 40001, IDM_ABOUT = 40005, IDM_RETURN_TITLE = 40012,
    IDM_SKIP = 40066, IDM_CONFIG_MESSAGE = 40068, IDM_CONFIG_SOUND = 40077,
    IDM_CONFIG_SYSINFO = 40078, IDM_CONFIG_OTHER = 40090, IDM_SHOW_FPS = 40091,
    IDM_AUTO = 40096, IDM_CONFIG_VOICE = 40097, IDM_SCREEN_MODE = 40100, IDM_BACKLOG = 40101,
    IDM_SYSTEM_MENU = 40102, IDM_DISGUISE = 41001, IDM_NOTEPAD_RESTORE = 41014,
    IDM_SUPPORT_MAIL = 41018, IDM_WEB_MAKER = 41020, IDM_WEB_PRODUCT = 41021,
    IDM_WEB_REGISTER = 41022;
inline constexpr int IDD_ABOUT = 105;

HWND CreateMainWindow();
// Where a windowed game window of outer size w x h goes: the stored "WindowRect" origin,
// else centred on the screen; pulled back so that its left and top edges stay visible.
POINT WindowedWindowOrigin(int w, int h);
LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Forgets the window and its state (tests).
void ResetMainWindowForTest();
