// The boss key: one keystroke hides the running game behind a disguise (a black screen, a tray
// icon with the window hidden, or a text editor with the player's memo) and a yes/no question
// brings it back. While disguised the window carries another title and icon, sound and music
// are silent, the game stays paused and the disguise sees every message of the game window
// first.
#pragma once
#include <string>

#include "platform/win/WinTypes.h"

// --- window-attribute swappers: each remembers one window and the value it replaced ---

class TitleSwapper {
 public:
  ~TitleSwapper() { Restore(); }
  // A null text leaves the window untouched and unrecorded.
  void Set(HWND window, const char* text);
  void Restore();

 private:
  HWND m_window = nullptr;
  std::string m_saved;
};

class ClassIconSwapper {
 public:
  ~ClassIconSwapper() { Restore(); }
  void Set(HWND window, int iconId);
  void Restore();

 private:
  HWND m_window = nullptr;
  uintptr_t m_saved = 0;
};

class MenuSwapper {
 public:
  ~MenuSwapper() { Restore(); }
  // Menu id 0 takes the bar away.
  void Set(HWND window, int menuId);
  void Restore();

 private:
  HWND m_window = nullptr;
  HMENU m_saved = nullptr;
  HMENU m_loaded = nullptr;
};

// --- the disguise family ---

class _TDISGUISE {
 public:
  _TDISGUISE();
  virtual ~_TDISGUISE();
  _TDISGUISE(const _TDISGUISE&) = delete;
  _TDISGUISE& operator=(const _TDISGUISE&) = delete;
};

class TDISGUISE : public _TDISGUISE {
 public:
  // title null: the window keeps its title; icon 0: the default disguise icon.
  TDISGUISE(const char* title, int iconId);
  ~TDISGUISE() override;
  // Destroys the active disguise (whichever it is); true.
  virtual bool Restore();
  // True when the player answered No (the game stays hidden).
  virtual bool AskRestore(HWND owner, const char* caption, int iconId, bool appWindow);
  virtual bool AskQuit(HWND owner, const char* caption, int iconId, bool appWindow);
  virtual int FilterShowCommand(int command) { return command; }
  // True: the frame step presents the (black) frame.
  virtual bool Draw();
  // 0: the disguise consumed the message.
  virtual int HandleMessage(HWND, UINT, WPARAM, LPARAM) { return 1; }
  // The yes/no question: IDYES or IDNO (a message box answer when the dialog cannot be made).
  int DisguiseMessageBox(const char* text, UINT type, HWND owner, const char* caption, int iconId,
                         bool appWindow);

  int32_t savedSoundLimit = 0;
  uint32_t savedMusicMaster = 0;
  const char* title = nullptr;
  TitleSwapper titleSwap;
  ClassIconSwapper iconSwap;
};

class TDISGUISE_BLACK : public TDISGUISE {
 public:
  TDISGUISE_BLACK();
};

class TDISGUISE_HIDE : public TDISGUISE {
 public:
  TDISGUISE_HIDE();
  ~TDISGUISE_HIDE() override;
  int FilterShowCommand(int) override;
  int HandleMessage(HWND, UINT, WPARAM, LPARAM) override;
  bool AddTrayIcon(int iconId);
  bool RemoveTrayIcon();
  UINT TrackTrayMenu();

  bool trayReady = false;
  unsigned busy = 0;
  bool iconAdded = false;
  bool showOnRestore = true;
};

class TDISGUISE_NOTEPAD : public TDISGUISE {
 public:
  TDISGUISE_NOTEPAD();
  int iconId = 243;
  HWND hDialog = nullptr;
};

class TDISGUISE_NOTEPAD_FULLSCREEN : public TDISGUISE_NOTEPAD {
 public:
  ~TDISGUISE_NOTEPAD_FULLSCREEN() override;
  bool AskRestore(HWND owner, const char* caption, int iconId, bool appWindow) override;
  bool AskQuit(HWND owner, const char* caption, int iconId, bool appWindow) override;
  int HandleMessage(HWND, UINT, WPARAM, LPARAM) override;

  bool ended = false;
  RECT mainRect{};
  ClassIconSwapper dialogIconSwap;

 private:
  bool AskOverEditor(bool quit, HWND owner, const char* caption, int iconId, bool appWindow);
};

class TDISGUISE_NOTEPAD_WINDOW : public TDISGUISE_NOTEPAD {
 public:
  TDISGUISE_NOTEPAD_WINDOW();
  ~TDISGUISE_NOTEPAD_WINDOW() override;
  bool AskRestore(HWND owner, const char* caption, int iconId, bool appWindow) override;
  bool AskQuit(HWND owner, const char* caption, int iconId, bool appWindow) override;
  bool Draw() override { return false; }
  void SetInDialogMode(bool flag);

  bool inDialogMode = false;
  MenuSwapper menuSwap;
  WNDPROC oldEditProc = nullptr;

 private:
  bool AskOverEditor(bool quit, HWND owner, const char* caption, int iconId, bool appWindow);
};

extern TDISGUISE* g_Disguise;
extern _TDISGUISE* g_DisguiseInstance;

// The tray icon's callback message, sent to the game window with the mouse message in lParam.
inline constexpr UINT WM_TRAYNOTIFY = 0x40B;  // WM_USER+11

// --- entry points (main thread) ---
bool IsDisguised();
int DisguiseShowCommand(int command);
// Restores after a Yes, or starts the disguise the settings name (falling back to black).
bool ToggleDisguise();
bool DrawDisguise();
int DisguiseHandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// 2 without a disguise; else 1 when the player answered No, 0 when Yes.
int DisguiseAskQuit();

bool CreateDisguiseBlack();
// False when no tray host shows the icon (the window is given back).
bool CreateDisguiseHide();
// Full-screen mode only; runs the editor's own message loop and returns once it has ended.
bool RunDisguiseNotepadFullScreen();
// Windowed mode only.
bool CreateDisguiseNotepadWindow();

// The editor window of the notepad disguise while it exists, else null.
HWND GetDisguiseEditor();

// Forgets an active disguise without giving anything back (tests, between runs).
void ResetDisguiseForTest();
