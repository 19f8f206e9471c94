// What the window core needs of the system that shows the windows: the GTK backend for the
// game, the headless backend for tests (the default until another one is installed).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/WinTypes.h"

struct MSG;

namespace win {

enum WindowChange : unsigned {
  kChangeText = 1,
  kChangeVisible = 2,
  kChangeRect = 4,
  kChangeEnabled = 8,
  kChangeMenu = 16,
  kChangeState = 32,   // a control's value (check, selection, position, items)
  kChangeParent = 64,
  kChangeCursor = 128,
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;

  // Windows: created (after WM_CREATE), about to be destroyed, or changed.
  virtual void WindowCreated(HWND) {}
  virtual void WindowDestroyed(HWND) {}
  virtual void WindowChanged(HWND, unsigned /*WindowChange bits*/) {}
  // A dialog (modal or not) has been initialised and may now be shown.
  virtual void DialogReady(HWND) {}
  // Menu contents or states changed (the menu may belong to a window's bar).
  virtual void MenuChanged(HMENU) {}
  // The keyboard focus moved to this window (SetFocus); null: no window has it.
  virtual void FocusChanged(HWND) {}
  // Height in pixels that an attached menu bar adds to a window.
  virtual int MenuBarHeight() const { return 20; }
  // The dialog base units of the font the dialogs' controls are drawn with: the average
  // width of a letter and the height of a line, in pixels. A template's dialog units are a
  // quarter of the one and an eighth of the other.
  virtual void DialogBaseUnits(int* x, int* y) {
    *x = 6;
    *y = 13;
  }

  // Blocks until a message may be waiting (a post, a system event) or timeoutMs has passed
  // (-1: no limit). Runs the system's own event handling meanwhile.
  virtual void Wait(int timeoutMs) = 0;
  // Thread-safe: makes a Wait return early.
  virtual void Wake() = 0;
  // TranslateMessage: posts the characters of a key message; true when it did.
  virtual bool Translate(const MSG*) { return false; }
  // Called by a modal loop when no message is waiting; return false to let it block.
  virtual bool ModalIdle(HWND /*dialog*/) { return false; }

  // Modal message box; the backend keeps game messages flowing while it is open.
  virtual int MessageBox(HWND owner, const std::string& cp932Text,
                         const std::string& cp932Caption, UINT type) = 0;

  // Tray icon of (hwnd, id): add or change it (false when no tray host shows it), remove it.
  virtual bool SetTrayIcon(HWND hwnd, UINT id, UINT callbackMessage, const std::string& utf8Tip) = 0;
  virtual bool RemoveTrayIcon(HWND hwnd, UINT id) = 0;
  // Runs a pop-up menu modally; returns the chosen command or 0.
  virtual UINT PopupMenu(HWND owner, HMENU menu, int x, int y) = 0;
  virtual void BringToFront(HWND) {}

  virtual bool SetClipboardText(const std::string& utf8) = 0;
  virtual bool GetClipboardText(std::string* utf8) = 0;
  virtual bool OpenUri(const std::string& uri) = 0;

  // Size of the area a window's picture is shown in, when the backend knows it better than the
  // client rectangle (the picture area's allocation); false: the client rectangle is used.
  virtual bool PictureAreaSize(HWND, int* /*w*/, int* /*h*/) { return false; }

  virtual POINT CursorPos() = 0;
  virtual void SetCursorPos(POINT pt) = 0;
  // See win::SetCursorImage; argb is null for the desktop's own cursor.
  virtual void SetCursorImage(const uint32_t* /*argb*/, int /*width*/, int /*height*/, int /*hotX*/,
                              int /*hotY*/) {}
  virtual void ScreenSize(int* w, int* h) = 0;
};

// The backend in use; the headless one when none was installed.
Backend& CurrentBackend();
// Installs a backend (null: back to headless). The previous one is destroyed.
void InstallBackend(std::unique_ptr<Backend> backend);

}  // namespace win
