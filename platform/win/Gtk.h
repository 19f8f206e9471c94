// The GTK backend: the game window is a GtkWindow with a menu bar (attached and removed at
// run time) above a GtkStack holding the drawing area that shows the picture. The message queue waits inside
// the GLib main context, so GTK dialogs and message boxes keep game messages and timers flowing.
#pragma once
#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

namespace win::gtk {

// What the window layer's libraries (the news page's WebKit, Mesa's renderer of the pictures)
// are told through the environment. Called first in main, before any other thread starts: the
// environment is never changed afterwards, as a change may free what another thread's getenv
// is reading.
void PrepareEnvironment();
// Starts GTK and makes it the window backend. False (and nothing changed) without a display.
bool Install();
bool IsInstalled();

// The GL drawing surface of a top-level window's picture: a framebuffer of its own on the
// window layer's OpenGL 3.3 core context, of the picture area's size in pixels.
struct GLSurface {
  unsigned framebuffer = 0;  // GL name of the picture's framebuffer
  int width = 0;             // in pixels
  int height = 0;
  // Changes whenever the picture's buffers were made anew (they hold a black picture then).
  unsigned serial = 0;
};
// Makes the context current and binds the window's framebuffer, sized to its picture area.
// False while the area is not realised or no context could be made.
bool BeginGL(HWND hwnd, GLSurface* surface);
// Shows what was drawn into the framebuffer; with `part` (in the framebuffer's pixels, from
// the top-left), only that part changed. The window keeps showing it when GTK repaints.
void PresentGL(HWND hwnd, const RECT* part = nullptr);
// Called after each paint of the window by GTK's frame clock, at most once per display
// refresh: what PresentGL asked for is on the screen then.
void SetPaintedHandler(HWND hwnd, std::function<void()> handler);

// Tests: whether the window shows a menu bar widget; the GtkWindow's allocated height.
bool HasMenuBarWidget(HWND hwnd);
int WindowWidgetHeight(HWND hwnd);
// Tests: answers message boxes as a player would, by pressing a button of the real dialog
// once it is on screen. The function gets the caption and text (CP932) and returns IDYES etc.
void SetMessageBoxResponder(std::function<int(const std::string& text, const std::string& caption)> fn);
// Tests: what would be handed to the desktop's default program goes to fn instead (null: the
// desktop again).
void SetDesktopOpener(std::function<bool(const std::string& uri)> fn);
// Tests: delivers a key press or release to the window as GDK would.
void SendKey(HWND hwnd, unsigned keyval, bool press, unsigned modifiers = 0);
// Tests: a left click at (x, y) of the window's picture area, as GDK would deliver it.
void SendClick(HWND hwnd, int x, int y);
// Tests: the window (game window or dialog) gains or loses the focus, as GDK would tell it.
void SendFocus(HWND hwnd, bool in);
// Tests: the GtkWidget of a dialog control, and the GtkWindow of a window or dialog.
void* ControlWidget(HWND control);
void* WindowWidget(HWND hwnd);
// Tests: the WebKitWebView of a web view control, made once its window has been drawn; null
// before that, and where WebKit could not be loaded.
void* WebViewWidget(HWND control);
// Tests: the next web view loads WebKit's module again (after sys::SetModuleDirOverride).
void ForgetWebViewModule();
// Opens a module's file (a dlopen handle, as sys::OpenModule gives) through GModule. WebKit's
// libraries call GModule from their constructors (libsoup does): loaded with dlopen alone on a
// worker thread, the loader's lock is held while they wait for GModule's, which the main thread
// may hold while it waits for the loader's (GTK looks up a widget's type by its name, as for a
// tooltip's window), and neither goes on. Through GModule its lock is taken first, in the order
// the main thread takes the two.
void* OpenModuleFile(const std::string& path, std::string* why);
// Tests: whether the game window shows its picture (not a page that covers it).
bool GameAreaShown(HWND hwnd);
// Tests: the GtkMenuItem shown for an item of a menu (by position), or null.
void* MenuItemWidget(HMENU menu, int pos);
// Runs pending GTK events without blocking.
void Pump();

// Maps a GDK key value to a virtual-key code (0 when there is none).
int KeyvalToVk(unsigned keyval);

}  // namespace win::gtk
