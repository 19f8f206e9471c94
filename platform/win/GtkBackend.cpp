// GTK 3 backend of the window layer.
#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkkeysyms.h>
#include <gmodule.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/gfx/EglContext.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Gtk.h"
#include "platform/win/RawInput.h"
#include "platform/win/WebViewModule.h"
#include "platform/win/WinInternal.h"

namespace {

struct MenuWidgets {
  HMENU menu = nullptr;
  GtkWidget* shell = nullptr;
  std::vector<GtkWidget*> items;
};

// What the game window shows. The device draws into a framebuffer of ours on an EGL context,
// and each present reads the changed part back into an image that GTK paints with cairo.
// GTK's own GL area would do it with GL, but under X11 every paint of a GL window copies the
// whole window through the driver, which on a software renderer costs far more than the
// few rows a page's blinking marker changes.
struct GamePicture {
  unsigned framebuffer = 0, colour = 0;  // GL names, on the shared context
  int width = 0, height = 0;             // in pixels
  unsigned serial = 0;                   // a new number whenever the buffers were made anew
  cairo_surface_t* image = nullptr;      // what GTK paints: the framebuffer, top row first
  // The area as its signals last told it: the game asks on every frame step.
  bool realized = false;
  int areaWidth = 0, areaHeight = 0, scale = 1;
};

struct WinWidgets {
  GtkWidget* window = nullptr;  // top-level GtkWindow (game window or dialog)
  GtkWidget* box = nullptr;     // game window: vertical box (menu bar, stack)
  GtkWidget* menubar = nullptr;
  GtkWidget* stack = nullptr;
  GtkWidget* area = nullptr;    // game window: the drawing area that shows the picture
  GtkWidget* fixed = nullptr;   // dialogs: where controls sit
  GtkWidget* control = nullptr; // controls: the widget
  bool inMenuLoop = false;
  GamePicture picture;
  std::function<void()> painted;  // after each paint of the window (its frame clock)
  gulong paintedSignal = 0;
  std::vector<std::string> shownItems;  // combo and tab entries as the widget shows them
  std::string shownAddress;             // web views: the address last loaded
  // Tip windows: the label of the pop-up and the pending show and hide timers.
  GtkWidget* tipLabel = nullptr;
  guint tipShow = 0, tipHide = 0;
};

bool g_installed = false;
bool g_syncing = false;  // set while our own changes are pushed into widgets
int g_menuBarHeight = 0;  // height of the last menu bar shown
std::function<int(const std::string&, const std::string&)> g_responder;
std::function<bool(const std::string&)> g_desktopOpener;
uint8_t g_keySerial = 0;
gint64 g_focusInTime = 0;  // when the game window last got the focus (microseconds)
std::map<uint8_t, std::string> g_pendingChars;  // WM_CHAR bytes of a key press, by serial

WinWidgets* W(HWND h) {
  WindowObject* w = win::Lookup(h);
  return w ? static_cast<WinWidgets*>(w->backendData) : nullptr;
}

std::string ToUtf8(const std::string& cp932) { return text::Cp932ToUtf8(cp932); }

// "&File" -> "_File", "&&" -> "&", "_" -> "__".
std::string Mnemonic(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '&') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (utf8[i] == '_') {
      out += "__";
    } else {
      out += utf8[i];
    }
  }
  return out;
}

void ParseAccelText(const std::string& s, guint* key, GdkModifierType* mods) {
  *key = 0;
  *mods = static_cast<GdkModifierType>(0);
  std::string rest = s;
  for (;;) {
    size_t plus = rest.find('+');
    if (plus == std::string::npos) break;
    std::string m = text::ToUpperDbcs(rest.substr(0, plus));
    if (m == "ALT") *mods = static_cast<GdkModifierType>(*mods | GDK_MOD1_MASK);
    else if (m == "SHIFT") *mods = static_cast<GdkModifierType>(*mods | GDK_SHIFT_MASK);
    else if (m == "CTRL") *mods = static_cast<GdkModifierType>(*mods | GDK_CONTROL_MASK);
    rest = rest.substr(plus + 1);
  }
  const std::string k = text::ToUpperDbcs(rest);
  if (k.size() >= 2 && k[0] == 'F') *key = GDK_KEY_F1 + static_cast<guint>(std::atoi(k.c_str() + 1)) - 1;
  else if (k == "ENTER") *key = GDK_KEY_Return;
  else if (k.size() == 1) *key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(k[0])));
}

HWND OwnerWindowOf(GtkWidget* widget) {
  return static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "vg-hwnd"));
}

void ReportRaw(win::RawInputEvent::Kind kind, HWND hwnd, win::RawInputEvent e = {}) {
  e.kind = kind;
  e.hwnd = hwnd;
  win::ReportRawInput(e);
}

// A modal box, and an open menu, are handed every key of the program while they are up, also
// the release of a key that went down on the game window before they opened (the Alt and the
// letter that opened a menu): that release is passed on to the input devices and the key state
// (the press is not: it is theirs), or the key would read as held for good and the next Return
// on the game window would be Alt+Return.
gboolean OnBoxKeyRelease(GtkWidget*, GdkEventKey* ev, gpointer) {
  win::RawInputEvent raw;
  raw.keycode = ev->hardware_keycode;
  ReportRaw(win::RawInputEvent::KeyUp, nullptr, raw);
  if (const int vk = win::gtk::KeyvalToVk(ev->keyval)) win::SetKeyDown(vk, false);
  return FALSE;
}

// --- menus ---

void OnMenuItemActivate(GtkMenuItem* item, gpointer) {
  if (g_syncing) return;
  HWND hwnd = OwnerWindowOf(GTK_WIDGET(item));
  const UINT id = static_cast<UINT>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vg-id")));
  // GTK has just flipped the check mark; the program decides it, as on Windows.
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    const UINT state = GetMenuState(static_cast<HMENU>(g_object_get_data(G_OBJECT(item), "vg-owner")), id, MF_BYCOMMAND);
    g_syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), state != static_cast<UINT>(-1) && (state & MF_CHECKED));
    g_syncing = false;
  }
  if (hwnd) PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
}

void OnPopupShow(GtkWidget* menu, gpointer) {
  HWND hwnd = OwnerWindowOf(menu);
  HMENU popup = static_cast<HMENU>(g_object_get_data(G_OBJECT(menu), "vg-menu"));
  const int pos = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(menu), "vg-pos"));
  WinWidgets* ww = W(hwnd);
  if (!ww || !win::LookupMenu(popup)) return;
  if (!ww->inMenuLoop) {
    ww->inMenuLoop = true;
    SendMessageA(hwnd, WM_ENTERMENULOOP, 0, 0);
  }
  win::NotifyMenuPopup(hwnd, popup, pos);
}

void OnMenuBarDeactivate(GtkMenuShell* shell, gpointer) {
  HWND hwnd = OwnerWindowOf(GTK_WIDGET(shell));
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->inMenuLoop) return;
  ww->inMenuLoop = false;
  SendMessageA(hwnd, WM_EXITMENULOOP, 0, 0);
}

void SyncMenuItem(GtkWidget* widget, const MenuItemData& item) {
  gtk_widget_set_sensitive(widget, !(item.state & (MF_GRAYED | MF_DISABLED)));
  if (GTK_IS_CHECK_MENU_ITEM(widget))
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), (item.state & MF_CHECKED) != 0);
  if (item.state & MF_SEPARATOR) return;
  const std::string utf8 = ToUtf8(item.text);
  const size_t tab = utf8.find('\t');
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
  const std::string main = Mnemonic(tab == std::string::npos ? utf8 : utf8.substr(0, tab));
  if (GTK_IS_LABEL(label)) {
    const char* old = gtk_label_get_label(GTK_LABEL(label));
    if (!old || main != old) gtk_label_set_text_with_mnemonic(GTK_LABEL(label), main.c_str());
    if (GTK_IS_ACCEL_LABEL(label) && tab != std::string::npos) {
      guint key;
      GdkModifierType mods;
      ParseAccelText(utf8.substr(tab + 1), &key, &mods);
      if (key) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
  }
}

GtkWidget* BuildMenuShell(HWND hwnd, HMENU menu, bool bar);

GtkWidget* BuildItem(HWND hwnd, const MenuItemData& item, int pos) {
  GtkWidget* w;
  if (item.state & MF_SEPARATOR) {
    w = gtk_separator_menu_item_new();
  } else if (item.state & MF_POPUP) {
    w = gtk_menu_item_new_with_mnemonic("");
    GtkWidget* sub = BuildMenuShell(hwnd, item.sub, false);
    g_object_set_data(G_OBJECT(sub), "vg-pos", GINT_TO_POINTER(pos));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
  } else {
    // Only items the program checks get a check box; the others show none, as on Windows.
    w = item.checkable ? gtk_check_menu_item_new_with_mnemonic("") : gtk_menu_item_new_with_mnemonic("");
    g_object_set_data(G_OBJECT(w), "vg-id", GUINT_TO_POINTER(item.id));
    g_signal_connect(w, "activate", G_CALLBACK(OnMenuItemActivate), nullptr);
  }
  g_object_set_data(G_OBJECT(w), "vg-hwnd", hwnd);
  SyncMenuItem(w, item);
  return w;
}

GtkWidget* BuildMenuShell(HWND hwnd, HMENU menu, bool bar) {
  MenuObject* m = win::LookupMenu(menu);
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  g_object_set_data(G_OBJECT(shell), "vg-hwnd", hwnd);
  g_object_set_data(G_OBJECT(shell), "vg-menu", menu);
  if (!bar) {
    g_signal_connect(shell, "show", G_CALLBACK(OnPopupShow), nullptr);
    g_signal_connect(shell, "key-release-event", G_CALLBACK(OnBoxKeyRelease), nullptr);
  } else {
    g_signal_connect(shell, "deactivate", G_CALLBACK(OnMenuBarDeactivate), nullptr);
  }
  auto* mw = new MenuWidgets;
  mw->menu = menu;
  mw->shell = shell;
  if (m) {
    m->backendData = mw;
    for (size_t i = 0; i < m->items.size(); ++i) {
      GtkWidget* item = BuildItem(hwnd, m->items[i], static_cast<int>(i));
      g_object_set_data(G_OBJECT(item), "vg-owner", menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
      mw->items.push_back(item);
    }
  }
  // Widgets of the menu object go away with the shell.
  g_object_set_data_full(G_OBJECT(shell), "vg-menuwidgets", mw, [](gpointer p) {
    auto* dead = static_cast<MenuWidgets*>(p);
    MenuObject* owner = win::LookupMenu(dead->menu);
    if (owner && owner->backendData == dead) owner->backendData = nullptr;
    delete dead;
  });
  return shell;
}

void DetachMenuBar(WinWidgets* ww) {
  if (!ww->menubar) return;
  gtk_widget_destroy(ww->menubar);
  ww->menubar = nullptr;
  ww->inMenuLoop = false;
}

void AttachMenuBar(HWND hwnd, WinWidgets* ww, HMENU menu) {
  DetachMenuBar(ww);
  if (!menu || !ww->box) return;
  g_syncing = true;
  ww->menubar = BuildMenuShell(hwnd, menu, true);
  g_syncing = false;
  gtk_box_pack_start(GTK_BOX(ww->box), ww->menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(ww->box), ww->menubar, 0);
  gtk_widget_show_all(ww->menubar);
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(ww->menubar, &minimum, &natural);
  if (natural > 0) g_menuBarHeight = natural;
}

// --- keys and mouse ---

struct KeyMap {
  guint keyval;
  int vk;
};
const KeyMap kKeys[] = {
    {GDK_KEY_BackSpace, VK_BACK},  {GDK_KEY_Tab, VK_TAB},         {GDK_KEY_ISO_Left_Tab, VK_TAB},
    {GDK_KEY_Return, VK_RETURN},   {GDK_KEY_KP_Enter, VK_RETURN}, {GDK_KEY_Shift_L, VK_LSHIFT},
    {GDK_KEY_Shift_R, VK_RSHIFT},  {GDK_KEY_Control_L, VK_LCONTROL}, {GDK_KEY_Control_R, VK_RCONTROL},
    {GDK_KEY_Alt_L, VK_LMENU},     {GDK_KEY_Alt_R, VK_RMENU},     {GDK_KEY_Pause, VK_PAUSE},
    {GDK_KEY_Caps_Lock, VK_CAPITAL}, {GDK_KEY_Escape, VK_ESCAPE}, {GDK_KEY_space, VK_SPACE},
    {GDK_KEY_Page_Up, VK_PRIOR},   {GDK_KEY_Page_Down, VK_NEXT},  {GDK_KEY_End, VK_END},
    {GDK_KEY_Home, VK_HOME},       {GDK_KEY_Left, VK_LEFT},       {GDK_KEY_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},     {GDK_KEY_Down, VK_DOWN},       {GDK_KEY_Print, VK_SNAPSHOT},
    {GDK_KEY_Insert, VK_INSERT},   {GDK_KEY_Delete, VK_DELETE},   {GDK_KEY_Super_L, VK_LWIN},
    {GDK_KEY_Super_R, VK_RWIN},    {GDK_KEY_Menu, VK_APPS},       {GDK_KEY_KP_Multiply, VK_MULTIPLY},
    {GDK_KEY_KP_Add, VK_ADD},      {GDK_KEY_KP_Subtract, VK_SUBTRACT}, {GDK_KEY_KP_Decimal, VK_DECIMAL},
    {GDK_KEY_KP_Divide, VK_DIVIDE}, {GDK_KEY_Num_Lock, VK_NUMLOCK}, {GDK_KEY_Scroll_Lock, VK_SCROLL},
    {GDK_KEY_semicolon, VK_OEM_1}, {GDK_KEY_plus, VK_OEM_PLUS},   {GDK_KEY_equal, VK_OEM_PLUS},
    {GDK_KEY_comma, VK_OEM_COMMA}, {GDK_KEY_minus, VK_OEM_MINUS}, {GDK_KEY_period, VK_OEM_PERIOD},
    {GDK_KEY_slash, VK_OEM_2},     {GDK_KEY_grave, VK_OEM_3},     {GDK_KEY_bracketleft, VK_OEM_4},
    {GDK_KEY_backslash, VK_OEM_5}, {GDK_KEY_bracketright, VK_OEM_6}, {GDK_KEY_apostrophe, VK_OEM_7},
};

bool IsFocusedEditable(GtkWidget* window) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  // A read-only text (a notice) takes no Return: it still means OK there.
  return focus && (GTK_IS_EDITABLE(focus) || (GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus))));
}

// Keys whose press went to another owner (an accelerator, Alt), until they are let go.
bool g_keyTaken[256] = {};

bool IsFunctionKey(const GdkEventKey* ev) { return ev->keyval >= GDK_KEY_F1 && ev->keyval <= GDK_KEY_F24; }

gboolean PostFunctionKey(HWND hwnd, const GdkEventKey* ev) {
  const int fk = win::gtk::KeyvalToVk(ev->keyval);
  win::SetKeyDown(fk, ev->type == GDK_KEY_PRESS);
  PostMessageA(hwnd, ev->type == GDK_KEY_PRESS ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(fk),
               ev->type == GDK_KEY_PRESS ? 1 : static_cast<LPARAM>(0xC0000001u));
  return TRUE;
}

HWND ControlOf(GtkWidget* w) { return static_cast<HWND>(g_object_get_data(G_OBJECT(w), "vg-control")); }

// What Return presses in a dialog: the push button that has the focus, else the default
// button of the dialog (or of one of its pages), else OK.
WORD ReturnCommand(HWND dialog, GtkWidget* window) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (WindowObject* f = focus ? win::Lookup(ControlOf(focus)) : nullptr;
      f && (f->kind == ControlKind::Button || f->kind == ControlKind::DefButton))
    return static_cast<WORD>(f->id);
  std::vector<HWND> todo{dialog};
  while (!todo.empty()) {
    WindowObject* d = win::Lookup(todo.back());
    todo.pop_back();
    if (!d) continue;
    for (HWND c : d->children) {
      WindowObject* o = win::Lookup(c);
      if (!o) continue;
      if (o->isDialog) todo.push_back(c);
      else if (o->kind == ControlKind::DefButton && o->visible && o->enabled) return static_cast<WORD>(o->id);
    }
  }
  return IDOK;
}

gboolean OnKey(GtkWidget* widget, GdkEventKey* ev, gpointer) {
  HWND hwnd = OwnerWindowOf(widget);
  WindowObject* w = win::Lookup(hwnd);
  if (!w) return FALSE;
  // The input devices see the game window's keys by their place on the keyboard. A dialog's
  // keys are its own (the Escape that closes it must not reach the game as well); only their
  // releases are passed on, for a key that went down on the game window before the dialog
  // took the keys, and without naming the dialog, which is never where the devices read.
  const int vk = win::gtk::KeyvalToVk(ev->keyval);
  const bool press = ev->type == GDK_KEY_PRESS;
  const bool wasDown = vk && (GetAsyncKeyState(vk) & 0x8000);
  // The modifiers are recorded in every window: an accelerator of an editor page or a dialog
  // (the boss key's F1) reads them, and Alt+F1 is not F1.
  const bool modifier = vk == VK_LSHIFT || vk == VK_RSHIFT || vk == VK_LCONTROL || vk == VK_RCONTROL ||
                        vk == VK_LMENU || vk == VK_RMENU;
  if (modifier) win::SetKeyDown(vk, press);
  const bool alt = (ev->state & GDK_MOD1_MASK) || (GetKeyState(VK_MENU) & 0x8000);
  win::RawInputEvent raw;
  raw.keycode = ev->hardware_keycode;
  bool repeatOfTaken = false;
  if (!w->isDialog) {
    // Each press has one owner: a key pressed with Alt (an accelerator, a menu mnemonic) or
    // taken by an accelerator is no press for the input devices; its release still is.
    // A held key that was taken stays taken through its repeats, also once Alt is let go.
    repeatOfTaken = press && wasDown && vk > 0 && vk < 256 && g_keyTaken[vk];
    const bool taken = press && !modifier && (repeatOfTaken || alt || (vk && win::IsAcceleratorKey(vk)));
    if (vk > 0 && vk < 256) g_keyTaken[vk] = taken;
    ReportRaw(!press  ? win::RawInputEvent::KeyUp
              : taken ? win::RawInputEvent::KeyTaken
                      : win::RawInputEvent::KeyDown,
              hwnd, raw);
  } else if (!press) {
    ReportRaw(win::RawInputEvent::KeyUp, nullptr, raw);
  }
  // Dialog widgets take their own keys; Escape and Enter become Cancel and OK.
  if (w->isDialog) {
    if (ev->type == GDK_KEY_PRESS && ev->keyval == GDK_KEY_Escape) {
      SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return TRUE;
    }
    if (ev->type == GDK_KEY_PRESS && (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter) &&
        !IsFocusedEditable(widget)) {
      SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(ReturnCommand(hwnd, widget), BN_CLICKED), 0);
      return TRUE;
    }
    // Function keys reach the dialog's message loop, where its accelerators may take them.
    return IsFunctionKey(ev) ? PostFunctionKey(hwnd, ev) : FALSE;
  }
  // An editor page of the game window (the boss key's notepad) types its own keys; function
  // keys still reach the game's accelerators.
  if (IsFocusedEditable(widget)) return IsFunctionKey(ev) ? PostFunctionKey(hwnd, ev) : FALSE;
  if (!vk) return FALSE;
  win::SetKeyDown(vk, press);
  // Its repeats are no key for the game's window either: the accelerator ran once.
  if (repeatOfTaken) return TRUE;
  const bool sys = alt || vk == VK_F10 || vk == VK_LMENU || vk == VK_RMENU;
  UINT msg = press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  const int sendVk = (vk == VK_LSHIFT || vk == VK_RSHIFT) ? VK_SHIFT
                     : (vk == VK_LCONTROL || vk == VK_RCONTROL) ? VK_CONTROL
                     : (vk == VK_LMENU || vk == VK_RMENU) ? VK_MENU
                                                           : vk;
  const uint8_t serial = ++g_keySerial;
  LPARAM lp = 1 | (static_cast<LPARAM>(serial) << 16) | (alt ? (1L << 29) : 0) | (press ? (wasDown ? (1L << 30) : 0) : (3L << 30));
  if (press) {
    // The character the key makes, as CP932 bytes, for TranslateMessage.
    const guint32 uc = gdk_keyval_to_unicode(ev->keyval);
    g_pendingChars.erase(serial);
    if (uc && !(ev->state & GDK_CONTROL_MASK) && !alt) {
      char utf8[8] = {};
      g_unichar_to_utf8(uc, utf8);
      std::string cp;
      if (text::Utf8ToCp932(utf8, cp)) g_pendingChars[serial] = cp;
    } else if (uc == '\r' || ev->keyval == GDK_KEY_Return) {
      g_pendingChars[serial] = std::string(1, '\r');
    }
  }
  PostMessageA(hwnd, msg, static_cast<WPARAM>(sendVk), lp);
  // Alt with a letter still opens the menu bar by its mnemonic.
  return alt && press && ev->keyval < 0x80 ? FALSE : TRUE;
}

WPARAM MouseKeys(guint state) {
  WPARAM k = 0;
  if (state & GDK_BUTTON1_MASK) k |= MK_LBUTTON;
  if (state & GDK_BUTTON3_MASK) k |= MK_RBUTTON;
  if (state & GDK_BUTTON2_MASK) k |= MK_MBUTTON;
  if (state & GDK_SHIFT_MASK) k |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) k |= MK_CONTROL;
  return k;
}

// The picture area's own coordinates are the client area's.
POINT ClientPoint(double x, double y) { return POINT{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))}; }

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* ev, gpointer) {
  win::RawInputEvent raw;
  raw.x = static_cast<int>(ev->x_root);
  raw.y = static_cast<int>(ev->y_root);
  ReportRaw(win::RawInputEvent::Motion, OwnerWindowOf(widget), raw);
  win::PostMouseMessage(OwnerWindowOf(widget), WM_MOUSEMOVE, MouseKeys(ev->state), ClientPoint(ev->x, ev->y));
  return TRUE;
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* ev, gpointer) {
  HWND hwnd = OwnerWindowOf(widget);
  if (ev->type == GDK_3BUTTON_PRESS) return TRUE;
  const bool dbl = ev->type == GDK_2BUTTON_PRESS;
  const bool press = ev->type != GDK_BUTTON_RELEASE;
  if (!dbl) {
    win::RawInputEvent raw;
    raw.button = static_cast<int>(ev->button);
    ReportRaw(press ? win::RawInputEvent::ButtonDown : win::RawInputEvent::ButtonUp, hwnd, raw);
  }
  UINT msg = 0;
  int vk = 0;
  switch (ev->button) {
    case 1: msg = press ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP; vk = VK_LBUTTON; break;
    case 3: msg = press ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP; vk = VK_RBUTTON; break;
    case 2: msg = press ? (dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP; vk = VK_MBUTTON; break;
    default: return FALSE;
  }
  win::SetKeyDown(vk, press);
  WPARAM keys = MouseKeys(ev->state);
  const WPARAM bit = vk == VK_LBUTTON ? MK_LBUTTON : vk == VK_RBUTTON ? MK_RBUTTON : MK_MBUTTON;
  keys = press ? (keys | bit) : (keys & ~bit);
  gtk_widget_grab_focus(widget);
  // A press right after the window got the focus is the click that activated it.
  if (press && g_focusInTime && g_get_monotonic_time() - g_focusInTime < 300 * 1000)
    PostMessageA(hwnd, WM_ACTIVATE, WA_CLICKACTIVE, 0);
  g_focusInTime = 0;
  win::PostMouseMessage(hwnd, msg, keys, ClientPoint(ev->x, ev->y));
  return TRUE;
}

gboolean OnScroll(GtkWidget* widget, GdkEventScroll* ev, gpointer) {
  int delta = 0;
  if (ev->direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
  else if (ev->direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
  // A fast fling may pass what the message's 16 bits hold; it keeps its direction.
  else if (ev->direction == GDK_SCROLL_SMOOTH && std::isfinite(ev->delta_y))
    delta = static_cast<int>(std::clamp(-ev->delta_y * WHEEL_DELTA, -32768.0, 32767.0));
  if (!delta) return TRUE;
  win::RawInputEvent raw;
  raw.wheel = delta;
  ReportRaw(win::RawInputEvent::Wheel, OwnerWindowOf(widget), raw);
  PostMessageA(OwnerWindowOf(widget), WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(MouseKeys(ev->state)), static_cast<WORD>(static_cast<int16_t>(delta))),
               MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(ev->x_root)), static_cast<WORD>(static_cast<int16_t>(ev->y_root))));
  return TRUE;
}

// Whether the program is the active one: some window of ours (the game window, a dialog, a
// message box) has the focus. WM_ACTIVATEAPP goes to the game windows only when that changes,
// so the focus passing to the game's own question box does not deactivate (and, in full
// screen, minimise) the game under it.
bool g_programActive = false;

void ReleaseAllKeys() {
  for (int vk = 1; vk < 256; ++vk) win::SetKeyDown(vk, false);
  std::fill(std::begin(g_keyTaken), std::end(g_keyTaken), false);
}
guint g_activeCheck = 0;

bool AnyWindowOfOursHasFocus() {
  GList* tops = gtk_window_list_toplevels();
  bool any = false;
  for (GList* l = tops; l && !any; l = l->next)
    any = gtk_window_has_toplevel_focus(GTK_WINDOW(l->data)) != FALSE;
  g_list_free(tops);
  return any;
}

gboolean CheckProgramActive(gpointer) {
  g_activeCheck = 0;
  const bool active = AnyWindowOfOursHasFocus();
  if (active == g_programActive) return G_SOURCE_REMOVE;
  g_programActive = active;
  // Keys held while the focus leaves the program are released.
  if (!active) ReleaseAllKeys();
  for (HWND h : win::AllWindows()) {
    WindowObject* w = win::Lookup(h);
    if (w && !w->parent && !w->isDialog && W(h) && W(h)->area)
      PostMessageA(h, WM_ACTIVATEAPP, active ? 1 : 0, 0);
  }
  return G_SOURCE_REMOVE;
}

// The window's own focus flag changes after the focus handlers, and the window taking the
// focus hears of it after the one losing it: the program's state is looked at once both are
// done.
void ScheduleActiveCheck() {
  if (g_activeCheck) g_source_remove(g_activeCheck);
  g_activeCheck = g_timeout_add(50, &CheckProgramActive, nullptr);
}

gboolean OnFocus(GtkWidget* widget, GdkEventFocus* ev, gpointer) {
  ScheduleActiveCheck();
  HWND hwnd = OwnerWindowOf(widget);
  WindowObject* w = win::Lookup(hwnd);
  if (!w || w->isDialog) return FALSE;
  ReportRaw(ev->in ? win::RawInputEvent::FocusIn : win::RawInputEvent::FocusOut, hwnd);
  if (ev->in) {
    g_focusInTime = g_get_monotonic_time();
    PostMessageA(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  } else {
    // Keys held while the focus leaves are released (their key-up goes elsewhere).
    ReleaseAllKeys();
    PostMessageA(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  return FALSE;
}

gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer) {
  // Posted, so the close question never runs inside GTK's own event handling.
  HWND hwnd = OwnerWindowOf(widget);
  if (win::Lookup(hwnd)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  return TRUE;  // the window goes only through DestroyWindow
}

gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* ev, gpointer) {
  HWND hwnd = OwnerWindowOf(widget);
  WindowObject* w = win::Lookup(hwnd);
  if (!w) return FALSE;
  const int oldW = w->rect.right - w->rect.left, oldH = w->rect.bottom - w->rect.top;
  w->rect = RECT{ev->x, ev->y, ev->x + ev->width, ev->y + ev->height};
  if ((oldW != ev->width || oldH != ev->height) && !w->isDialog) {
    RECT c;
    GetClientRect(hwnd, &c);
    PostMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
  }
  return FALSE;
}

gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* ev, gpointer) {
  HWND hwnd = OwnerWindowOf(widget);
  WindowObject* w = win::Lookup(hwnd);
  if (!w || !(ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  const bool iconic = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (w->iconic != iconic) {
    w->iconic = iconic;
    PostMessageA(hwnd, WM_SIZE, iconic ? SIZE_MINIMIZED : SIZE_RESTORED, 0);
  }
  return FALSE;
}

// A top-level GtkWindow of a game window or dialog: its close box and keys go to `h`.
GtkWidget* NewTopLevel(HWND h, const std::string& cp932Title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(window), "vg-hwnd", h);
  gtk_window_set_title(GTK_WINDOW(window), ToUtf8(cp932Title).c_str());
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(OnKey), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocus), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(OnFocus), nullptr);
  return window;
}

// --- the game picture ---

// One context draws the pictures of all game windows; it lives as long as the program.
gfx::EglContext* PictureContext() {
  static std::unique_ptr<gfx::EglContext> context;
  static bool failed = false;
  if (!context && !failed) {
    // Mesa's renderer threads were limited at the start (PrepareEnvironment).
    context = std::make_unique<gfx::EglContext>(/*hardware=*/true);
    if (!context->ok()) {
      win::LogLine("Error: GL area: %s", context->error().c_str());
      failed = true;
    }
  }
  return failed ? nullptr : context.get();
}

// Every pass of the GLib loop, ours or a nested one (a GTK dialog's), goes through its poll
// function. Between passes only our own code runs on this thread, and it makes contexts
// current through gfx::EglContext alone.
guint g_glibPasses = 0;
gint CountingPoll(GPollFD* fds, guint count, gint timeout) {
  ++g_glibPasses;
  return g_poll(fds, count, timeout);
}

// Asking EGL which context is current costs a system call through the dispatch library, and
// the game asks on every frame step: the answer is kept until GLib ran or a context changed.
bool MakePictureCurrent() {
  static guint checkedPass = 0;
  static unsigned checkedSwitch = 0;
  static bool known = false;
  gfx::EglContext* c = PictureContext();
  if (!c) return false;
  if (known && checkedPass == g_glibPasses && checkedSwitch == gfx::EglContext::Switches()) return true;
  known = c->IsCurrent() || c->MakeCurrent();
  checkedPass = g_glibPasses;
  checkedSwitch = gfx::EglContext::Switches();
  return known;
}

void ReleasePicture(GamePicture& p) {
  if ((p.framebuffer || p.colour) && MakePictureCurrent()) {
    glDeleteFramebuffers(1, &p.framebuffer);
    glDeleteRenderbuffers(1, &p.colour);
  }
  if (p.image) cairo_surface_destroy(p.image);
  p = GamePicture{};
}

// Gives the picture the area's size in pixels; new buffers start black.
bool SizePicture(GamePicture& p, int width, int height, GdkWindow* area) {
  if (p.framebuffer && p.width == width && p.height == height) return true;
  static unsigned serials = 0;
  if (!p.framebuffer) {
    glGenFramebuffers(1, &p.framebuffer);
    glGenRenderbuffers(1, &p.colour);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, p.colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, p.colour);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    win::LogLine("Error: GL area: no %dx%d framebuffer", width, height);
    return false;
  }
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (p.image) cairo_surface_destroy(p.image);
  // An image the window's own kind makes (on X11 one in memory shared with the server) is
  // painted as it is; a plain one would be copied into such memory on every paint, which holds
  // a second (and often a third) copy of the picture.
  p.image =
      area ? gdk_window_create_similar_image_surface(area, CAIRO_FORMAT_RGB24, width, height, 1) : nullptr;
  if (p.image &&
      (cairo_surface_status(p.image) != CAIRO_STATUS_SUCCESS || !cairo_image_surface_get_data(p.image))) {
    cairo_surface_destroy(p.image);
    p.image = nullptr;
  }
  if (!p.image) p.image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(p.image) != CAIRO_STATUS_SUCCESS) {
    // An image cairo cannot make has no pixels to read back into.
    win::LogLine("Error: GL area: no %dx%d image (%s)", width, height,
                 cairo_status_to_string(cairo_surface_status(p.image)));
    cairo_surface_destroy(p.image);
    p.image = nullptr;
    return false;
  }
  // Shared memory may come from a pool that held an earlier picture.
  cairo_surface_flush(p.image);
  std::memset(cairo_image_surface_get_data(p.image), 0,
              static_cast<size_t>(cairo_image_surface_get_stride(p.image)) * height);
  cairo_surface_mark_dirty(p.image);
  p.width = width;
  p.height = height;
  // Numbered across windows: a new window's picture never repeats an old one's number.
  p.serial = ++serials;
  return true;
}

// Copies a part of the framebuffer (in its pixels, from the top-left) into the image.
void ReadPictureBack(GamePicture& p, RECT r) {
  r.left = std::clamp<LONG>(r.left, 0, p.width);
  r.right = std::clamp<LONG>(r.right, r.left, p.width);
  r.top = std::clamp<LONG>(r.top, 0, p.height);
  r.bottom = std::clamp<LONG>(r.bottom, r.top, p.height);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  GLint readBefore = 0, rowBefore = 0, alignBefore = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBefore);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &rowBefore);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignBefore);
  cairo_surface_flush(p.image);
  unsigned char* data = cairo_image_surface_get_data(p.image);
  const int stride = cairo_image_surface_get_stride(p.image);
  unsigned char* at = data + static_cast<size_t>(r.top) * stride + static_cast<size_t>(r.left) * 4;
  // Cairo's RGB24 is BGRA in memory on a little-endian machine; GL's rows run bottom-up.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, p.framebuffer);
  glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(r.left, p.height - r.bottom, w, h, GL_BGRA, GL_UNSIGNED_BYTE, at);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 4);
  for (int y = 0; y < h / 2; ++y) {
    unsigned char* a = at + static_cast<size_t>(y) * stride;
    unsigned char* b = at + static_cast<size_t>(h - 1 - y) * stride;
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBefore));
  glPixelStorei(GL_PACK_ROW_LENGTH, rowBefore);
  glPixelStorei(GL_PACK_ALIGNMENT, alignBefore);
  cairo_surface_mark_dirty_rectangle(p.image, r.left, r.top, w, h);
}

gboolean OnPictureDraw(GtkWidget* area, cairo_t* cr, gpointer) {
  WinWidgets* ww = W(OwnerWindowOf(area));
  const GamePicture* p = ww ? &ww->picture : nullptr;
  if (p && p->image) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(area));
    cairo_surface_set_device_scale(p->image, scale, scale);
    cairo_set_source_surface(cr, p->image, 0, 0);
  } else {
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return TRUE;
}

void KeepAreaState(GtkWidget* area) {
  WinWidgets* ww = W(OwnerWindowOf(area));
  if (!ww) return;
  GamePicture& p = ww->picture;
  p.realized = gtk_widget_get_realized(area);
  p.areaWidth = gtk_widget_get_allocated_width(area);
  p.areaHeight = gtk_widget_get_allocated_height(area);
  p.scale = std::max(1, gtk_widget_get_scale_factor(area));
}

// A new size means new buffers, and the game draws its picture again.
void OnPictureResized(GtkWidget* area, GdkRectangle*, gpointer) {
  KeepAreaState(area);
  InvalidateRect(OwnerWindowOf(area), nullptr, FALSE);
}
void OnPictureScaled(GtkWidget* area, GParamSpec*, gpointer data) { OnPictureResized(area, nullptr, data); }

void OnAfterPaint(GdkFrameClock*, gpointer data) {
  WinWidgets* ww = W(static_cast<HWND>(data));
  if (ww && ww->painted) ww->painted();
}

// The paint handler goes on the frame clock of the area's window, which exists once the area
// is realised.
void ConnectPainted(HWND hwnd, WinWidgets* ww) {
  if (ww->paintedSignal || !ww->painted || !ww->area || !gtk_widget_get_realized(ww->area)) return;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(ww->area))
    ww->paintedSignal = g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), hwnd);
}

// A realised area gets a new frame clock: the handler moves to it.
void OnPictureUnrealize(GtkWidget* area, gpointer) {
  WinWidgets* ww = W(OwnerWindowOf(area));
  if (ww) ww->picture.realized = false;
  if (!ww || !ww->paintedSignal) return;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(area))
    g_signal_handler_disconnect(clock, ww->paintedSignal);
  ww->paintedSignal = 0;
}

void OnPictureRealize(GtkWidget* area, gpointer) {
  KeepAreaState(area);
  HWND hwnd = OwnerWindowOf(area);
  if (WinWidgets* ww = W(hwnd)) ConnectPainted(hwnd, ww);
}

// --- controls of dialogs ---

// A template gives each control the room its text needs and a thin frame, as the dialogs
// were drawn on Windows; GTK's themes give buttons, boxes and sliders the room of a finger.
// Inside our dialogs the controls keep only a thin frame around their text. A ticked box's
// mark is the icon theme's check: the theme's own mark is a picture recoloured for each box,
// read and decoded anew every time a box is made (tens of times for one settings page), while
// the icon theme keeps what it has drawn.
constexpr char kDialogCss[] = R"(
.vg-dialog button { min-height: 0; min-width: 0; padding: 1px 4px; }
.vg-dialog entry { min-height: 0; padding: 0 3px; }
.vg-dialog checkbutton, .vg-dialog radiobutton { min-height: 0; padding: 0; }
.vg-dialog checkbutton check, .vg-dialog radiobutton radio { margin: 0; }
.vg-dialog checkbutton label, .vg-dialog radiobutton label { margin-left: 4px; }
.vg-dialog checkbutton check:checked { -gtk-icon-source: -gtk-icontheme("object-select-symbolic"); }
.vg-dialog scale { min-height: 0; padding: 0 4px; }
.vg-dialog combobox button { min-height: 0; padding: 0 4px; }
.vg-dialog notebook > header > tabs > tab { min-height: 0; padding: 3px 12px; }
.vg-dialog frame > border { margin: 0; }
)";

void UseDialogStyle(GtkWidget* window) {
  static GtkCssProvider* provider = nullptr;
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kDialogCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "vg-dialog");
}

// The dialog base units of the font our dialogs' labels are drawn in, measured as Windows
// measures a dialog's font: the average width of the 52 letters and the height of a line. A
// Japanese character still takes no more than eight units of width, as in the fonts the
// templates were laid out for. Measured again when the desktop's font or resolution changes.
void MeasureBaseUnits(int* x, int* y) {
  static std::string measuredFor;
  static int bx = 6, by = 13;
  GdkScreen* screen = gdk_screen_get_default();
  gchar* font = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &font, nullptr);
  const std::string key =
      std::string(font ? font : "") + "@" + std::to_string(screen ? gdk_screen_get_resolution(screen) : 96.0);
  g_free(font);
  if (key != measuredFor) {
    GtkWidget* label = g_object_ref_sink(gtk_label_new(""));
    PangoLayout* layout =
        gtk_widget_create_pango_layout(label, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int letters = 0, line = 0;
    pango_layout_get_pixel_size(layout, &letters, &line);
    pango_layout_set_text(layout, "\xe6\xbc\xa2", -1);  // a kanji
    int kanji = 0, kanjiLine = 0;
    pango_layout_get_pixel_size(layout, &kanji, &kanjiLine);
    g_object_unref(layout);
    // A line that mixes both takes the higher ascent and the lower descent of the two fonts,
    // and an underlined mnemonic may reach below both.
    int mixedLine = 0;
    gtk_widget_show(label);
    for (const char* sample : {"_Ag(\xe6\xbc\xa2)", "\xe6\xbc\xa2(_Ag)"}) {
      gtk_label_set_text_with_mnemonic(GTK_LABEL(label), sample);
      int h = 0;
      gtk_widget_get_preferred_height(label, nullptr, &h);
      mixedLine = std::max(mixedLine, h);
    }
    g_object_unref(label);
    if (letters > 0 && line > 0) {
      bx = std::max((letters / 26 + 1) / 2, (kanji + 1) / 2);
      by = std::max({line, kanjiLine, mixedLine});
      measuredFor = key;
    }
  }
  *x = bx;
  *y = by;
}

// Mnemonic underlines are always shown in our dialogs, as the templates show them; GTK hides
// them until Alt is held.
void KeepMnemonicsVisible(GObject* window, GParamSpec*, gpointer) {
  if (!gtk_window_get_mnemonics_visible(GTK_WINDOW(window)))
    gtk_window_set_mnemonics_visible(GTK_WINDOW(window), TRUE);
}

void OnButtonClicked(GtkButton* b, gpointer) {
  if (!g_syncing) win::UserClick(ControlOf(GTK_WIDGET(b)));
}
void OnCheckToggled(GtkToggleButton* b, gpointer) {
  if (g_syncing) return;
  HWND c = ControlOf(GTK_WIDGET(b));
  WindowObject* o = win::Lookup(c);
  if (o && (o->check != 0) != (gtk_toggle_button_get_active(b) != 0)) win::UserClick(c);
}
void OnComboChanged(GtkComboBox* b, gpointer) {
  if (!g_syncing) win::UserSelectItem(ControlOf(GTK_WIDGET(b)), gtk_combo_box_get_active(b));
}
// While the player holds the thumb the dialog hears TB_THUMBTRACK only; the release ends the drag.
void OnScaleChanged(GtkRange* r, gpointer) {
  if (g_syncing) return;
  const bool held = g_object_get_data(G_OBJECT(r), "vg-held") != nullptr;
  win::UserSetTrackbar(ControlOf(GTK_WIDGET(r)), static_cast<int>(gtk_range_get_value(r)), held);
}
gboolean OnScalePress(GtkWidget* w, GdkEventButton* ev, gpointer) {
  if (ev->button == 1) g_object_set_data(G_OBJECT(w), "vg-held", GINT_TO_POINTER(1));
  return FALSE;
}
gboolean OnScaleRelease(GtkWidget* w, GdkEventButton* ev, gpointer) {
  if (ev->button != 1 || !g_object_get_data(G_OBJECT(w), "vg-held")) return FALSE;
  g_object_set_data(G_OBJECT(w), "vg-held", nullptr);
  win::UserEndTrackbarDrag(ControlOf(w));
  return FALSE;
}

// --- the pointer over dialog controls ---

// Where a widget's top-left corner is on the screen.
bool WidgetRootOrigin(GtkWidget* w, int* x, int* y) {
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw) return false;
  gdk_window_get_origin(gw, x, y);
  if (!gtk_widget_get_has_window(w)) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    *x += a.x;
    *y += a.y;
  }
  return true;
}

bool IsInside(HWND h, HWND dialog) {
  for (; h; h = GetParent(h))
    if (h == dialog) return true;
  return false;
}

// A tip watches its tool's pointer: it goes (or does not come) when the pointer is outside the
// tool or a button is pressed, as the player turns to something else.
void HideTipsAway(int rootX, int rootY, bool press) {
  for (HWND h : win::AllWindows()) {
    WindowObject* o = win::Lookup(h);
    WinWidgets* ww = W(h);
    if (!o || o->kind != ControlKind::Tooltip || !ww || !ww->tipLabel) continue;
    if (!ww->tipShow && !gtk_widget_get_visible(ww->window)) continue;
    bool inside = false;
    WinWidgets* tool = W(o->tipTool);
    int x = 0, y = 0;
    if (tool && tool->control && gtk_widget_get_mapped(tool->control) &&
        WidgetRootOrigin(tool->control, &x, &y)) {
      GtkAllocation a;
      gtk_widget_get_allocation(tool->control, &a);
      inside = rootX >= x && rootX < x + a.width && rootY >= y && rootY < y + a.height;
    }
    if (inside && !press) continue;
    if (ww->tipShow) g_source_remove(ww->tipShow);
    if (ww->tipHide) g_source_remove(ww->tipHide);
    ww->tipShow = ww->tipHide = 0;
    gtk_widget_hide(ww->window);
  }
}

// Controls hear the pointer as on Windows: WM_MOUSEMOVE (and the left button) go to the
// control under it, or to the control that holds the capture, in that control's client
// pixels. Tip windows and other hover behaviour of dialogs are built on this.
gboolean OnDialogPointer(GtkWidget* window, GdkEvent* ev) {
  UINT msg = 0;
  double rx = 0, ry = 0;
  guint state = 0;
  switch (ev->type) {
    case GDK_MOTION_NOTIFY:
      msg = WM_MOUSEMOVE;
      rx = ev->motion.x_root;
      ry = ev->motion.y_root;
      state = ev->motion.state;
      break;
    case GDK_BUTTON_PRESS:
      if (ev->button.button != 1) return FALSE;
      msg = WM_LBUTTONDOWN;
      rx = ev->button.x_root;
      ry = ev->button.y_root;
      state = ev->button.state | GDK_BUTTON1_MASK;
      break;
    case GDK_LEAVE_NOTIFY:
      // A tip whose tool the pointer left goes, whichever of the dialog's windows it left.
      HideTipsAway(static_cast<int>(std::floor(ev->crossing.x_root)),
                   static_cast<int>(std::floor(ev->crossing.y_root)), false);
      if (ev->crossing.detail == GDK_NOTIFY_INFERIOR || ev->crossing.window != gtk_widget_get_window(window))
        return FALSE;
      msg = WM_MOUSEMOVE;
      rx = ev->crossing.x_root;
      ry = ev->crossing.y_root;
      state = ev->crossing.state;
      break;
    default: return FALSE;
  }
  HideTipsAway(static_cast<int>(std::floor(rx)), static_cast<int>(std::floor(ry)), msg == WM_LBUTTONDOWN);
  HWND dlg = OwnerWindowOf(window);
  WinWidgets* ww = W(dlg);
  int ox = 0, oy = 0;
  if (!ww || !ww->fixed || !WidgetRootOrigin(ww->fixed, &ox, &oy)) return FALSE;
  const POINT pt{static_cast<LONG>(std::floor(rx)) - ox, static_cast<LONG>(std::floor(ry)) - oy};
  HWND capture = GetCapture();
  HWND target = capture && IsInside(capture, dlg) ? capture : nullptr;
  if (!target && ev->type != GDK_LEAVE_NOTIFY) target = win::ControlFromPoint(dlg, pt);
  if (!target) return FALSE;
  POINT t{0, 0}, d{0, 0};
  ClientToScreen(target, &t);
  ClientToScreen(dlg, &d);
  win::PostMouseMessage(target, msg, MouseKeys(state), POINT{pt.x - (t.x - d.x), pt.y - (t.y - d.y)});
  return FALSE;
}

// Every GDK event passes here before GTK handles it, so the dialogs see the pointer whatever
// widget it is over (widgets keep the events they handle from their parents).
// The pointer position asked of the X server, kept until the next event or for a moment:
// the game asks for it several times in every frame, and each question is a round trip to
// the server. Over our windows every move arrives as an event; elsewhere the answer is at
// most kPointerKeepUs old. A move over our windows tells the position itself.
constexpr gint64 kPointerKeepUs = 100000;
struct PointerCache {
  POINT pos{};
  gint64 at = 0;
  bool valid = false;
} g_pointer;

void WatchDialogPointer(GdkEvent* ev, gpointer) {
  if (ev->type == GDK_MOTION_NOTIFY)
    g_pointer = PointerCache{POINT{static_cast<LONG>(std::floor(ev->motion.x_root)),
                                   static_cast<LONG>(std::floor(ev->motion.y_root))},
                             g_get_monotonic_time(), true};
  else g_pointer.valid = false;
  if (ev->type == GDK_MOTION_NOTIFY || ev->type == GDK_BUTTON_PRESS || ev->type == GDK_LEAVE_NOTIFY) {
    gpointer owner = nullptr;
    if (ev->any.window) gdk_window_get_user_data(ev->any.window, &owner);
    GtkWidget* top = owner && GTK_IS_WIDGET(owner) ? gtk_widget_get_toplevel(GTK_WIDGET(owner)) : nullptr;
    WindowObject* w = top ? win::Lookup(OwnerWindowOf(top)) : nullptr;
    if (w && w->isDialog) OnDialogPointer(top, ev);
  }
  gtk_main_do_event(ev);
}

// --- tip windows ---

gboolean HideTip(gpointer p) {
  WinWidgets* ww = W(static_cast<HWND>(p));
  if (!ww) return G_SOURCE_REMOVE;
  ww->tipHide = 0;
  gtk_widget_hide(ww->window);
  return G_SOURCE_REMOVE;
}

// A tip is as large as its text: one line per line of the text, wrapped only at the widest
// line the program allows (in pixels; -1: none). Left to itself, a wrapping label in a window
// takes the width of its longest line and the height of its narrowest wrapping.
void SizeTipToText(GtkWidget* label, const std::string& utf8, int maxWidth) {
  gtk_label_set_text(GTK_LABEL(label), utf8.c_str());
  PangoLayout* layout = gtk_widget_create_pango_layout(label, utf8.c_str());
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  PangoContext* context = gtk_widget_get_pango_context(label);
  PangoFontMetrics* metrics =
      pango_context_get_metrics(context, pango_context_get_font_description(context), nullptr);
  const int charWidth =
      std::max(1, PANGO_PIXELS(std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                        pango_font_metrics_get_approximate_digit_width(metrics))));
  pango_font_metrics_unref(metrics);
  g_object_unref(layout);
  const bool wrap = maxWidth > 0 && width > maxWidth;
  gtk_label_set_line_wrap(GTK_LABEL(label), wrap);
  gtk_label_set_max_width_chars(GTK_LABEL(label), wrap ? std::max(1, maxWidth / charWidth) : -1);
  gtk_widget_set_size_request(label, wrap ? maxWidth : -1, -1);
}

gboolean ShowTip(gpointer p) {
  HWND h = static_cast<HWND>(p);
  WindowObject* o = win::Lookup(h);
  WinWidgets* ww = W(h);
  if (!o || !ww) return G_SOURCE_REMOVE;
  ww->tipShow = 0;
  SizeTipToText(ww->tipLabel, ToUtf8(o->text), o->tipMaxWidth);
  // A window that showed a longer text before shrinks to this one.
  gtk_window_resize(GTK_WINDOW(ww->window), 1, 1);
  // Below the pointer, as a balloon points at it.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  int x = 0, y = 0;
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_move(GTK_WINDOW(ww->window), x + 4, y + 20);
  gtk_widget_show_all(ww->window);
  // A tip never takes the pointer: moves and clicks over it reach the window under it, so the
  // control under it hears the pointer leave its tool and a click lands where the player aimed.
  // (GTK sets a window's input shape itself as it shows it: this comes after.)
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(gtk_widget_get_window(ww->window), none, 0, 0);
  cairo_region_destroy(none);
  if (o->tipAutoPopMs > 0) ww->tipHide = g_timeout_add(static_cast<guint>(o->tipAutoPopMs), &HideTip, h);
  return G_SOURCE_REMOVE;
}

void SyncTooltip(HWND h) {
  WindowObject* o = win::Lookup(h);
  WinWidgets* ww = W(h);
  if (!o || !ww) return;
  if (ww->tipShow) g_source_remove(ww->tipShow);
  if (ww->tipHide) g_source_remove(ww->tipHide);
  ww->tipShow = ww->tipHide = 0;
  if (!win::Lookup(o->tipTool) || gtk_widget_get_visible(ww->window)) return;
  ww->tipShow = g_timeout_add(static_cast<guint>(std::max(0, o->tipInitialMs)), &ShowTip, h);
}

void BuildTooltip(HWND h, WindowObject* o) {
  auto* ww = new WinWidgets;
  o->backendData = ww;
  ww->window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(ww->window), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  g_object_set_data(G_OBJECT(ww->window), "vg-hwnd", h);
  GtkWidget* frame = gtk_frame_new(nullptr);
  ww->tipLabel = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(ww->tipLabel), 0.f);
  g_object_set(ww->tipLabel, "margin", 6, nullptr);
  gtk_container_add(GTK_CONTAINER(frame), ww->tipLabel);
  gtk_container_add(GTK_CONTAINER(ww->window), frame);
  GtkStyleContext* sc = gtk_widget_get_style_context(ww->window);
  gtk_style_context_add_class(sc, GTK_STYLE_CLASS_TOOLTIP);
  SyncTooltip(h);
}
void OnTextBufferChanged(GtkTextBuffer* b, gpointer control) {
  if (g_syncing) return;
  GtkTextIter a, z;
  gtk_text_buffer_get_bounds(b, &a, &z);
  gchar* t = gtk_text_buffer_get_text(b, &a, &z, FALSE);
  std::string crlf;
  for (const char* p = t; p && *p; ++p) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  g_free(t);
  // Typed text may hold what CP932 cannot spell; the control keeps it exactly.
  win::UserSetTextUtf8(static_cast<HWND>(control), crlf);
}
void OnEntryChanged(GtkEditable* e, gpointer) {
  if (g_syncing) return;
  gchar* t = gtk_editable_get_chars(e, 0, -1);
  win::UserSetText(ControlOf(GTK_WIDGET(e)), text::Utf8ToCp932(t ? t : ""));
  g_free(t);
}
gboolean OnEntryFocusOut(GtkWidget* w, GdkEvent*, gpointer) {
  win::UserLeaveEdit(ControlOf(w));
  return FALSE;
}
void OnTabSwitch(GtkNotebook* nb, GtkWidget*, guint page, gpointer) {
  if (!g_syncing) win::UserSelectTab(ControlOf(GTK_WIDGET(nb)), static_cast<int>(page));
}

// --- web views ---
// A web view control is an empty box until the window holding it has been drawn. Then WebKit's
// module is opened on a thread of its own: loading WebKit's libraries takes a few hundred
// milliseconds, in which the window that has just appeared must still take clicks, close and
// redraw. Once the module is there the view is made inside the box, on the main thread, as
// GTK wants. Where WebKit cannot be loaded the box stays empty, with one log line for the run.
enum class WebKitState { NotTried, Loading, Ready, Failed };
const win::WebViewModule* g_webModule = nullptr;
WebKitState g_webState = WebKitState::NotTried;
// A load begun before ForgetWebViewModule is not taken.
unsigned g_webGeneration = 0;
// Boxes drawn while the module loads, each holding a reference.
std::vector<GtkWidget*> g_webBoxesWaiting;

struct WebKitLoad {
  unsigned generation = 0;
  const win::WebViewModule* module = nullptr;
  std::string why;
};

// A new view's first page is asked for on the next main loop iteration: making the view and
// starting its page (which starts WebKit's processes) each hold the main thread for tens of
// milliseconds on a busy machine, just after the launcher has appeared.
gboolean LoadFirstPage(gpointer data) {
  GtkWidget* view = static_cast<GtkWidget*>(data);
  GtkWidget* box = gtk_widget_get_parent(view);
  // Not when the view was closed meanwhile, nor when an address given meanwhile was loaded.
  if (box && g_webModule && g_object_get_data(G_OBJECT(view), "vg-page-due")) {
    g_object_set_data(G_OBJECT(view), "vg-page-due", nullptr);
    // The address given meanwhile, if any; an empty view loads nothing until it has one.
    WinWidgets* ww = W(static_cast<HWND>(g_object_get_data(G_OBJECT(box), "vg-control")));
    if (ww && !ww->shownAddress.empty()) g_webModule->load(view, ww->shownAddress.c_str());
  }
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void MakeViewIn(GtkWidget* box) {
  // A box destroyed meanwhile has no parent any more.
  if (!g_webModule || !gtk_widget_get_parent(box) || gtk_bin_get_child(GTK_BIN(box))) return;
  // What the window has drawn goes to the server before the main thread is busy with WebKit.
  gdk_display_flush(gtk_widget_get_display(box));
  GtkWidget* view = g_webModule->create(
      +[](const char* uri) { win::OpenUri(uri); }, +[](const char* line) { win::LogLine("%s", line); });
  gtk_container_add(GTK_CONTAINER(box), view);
  gtk_widget_show(view);
  g_object_set_data(G_OBJECT(view), "vg-page-due", GINT_TO_POINTER(1));
  g_idle_add_full(G_PRIORITY_LOW, &LoadFirstPage, g_object_ref(view), nullptr);
}

// The views of the boxes drawn meanwhile, once the module is ready (or not to be had).
void MakeWaitingViews() {
  std::vector<GtkWidget*> boxes;
  boxes.swap(g_webBoxesWaiting);
  for (GtkWidget* box : boxes) {
    MakeViewIn(box);
    g_object_unref(box);
  }
}

// WebKit's own start runs on the main thread, one part per main loop iteration, for as long
// as a box drawn meanwhile still waits for its view (a launcher closed meanwhile wants none).
gboolean PrepareWebKit(gpointer data) {
  if (GPOINTER_TO_UINT(data) != g_webGeneration) return G_SOURCE_REMOVE;
  const bool wanted = std::any_of(g_webBoxesWaiting.begin(), g_webBoxesWaiting.end(),
                                  [](GtkWidget* box) { return gtk_widget_get_parent(box) != nullptr; });
  if (wanted && !g_webModule->prepare()) return G_SOURCE_CONTINUE;
  if (!wanted) g_webModule->discard();
  g_webState = WebKitState::Ready;
  MakeWaitingViews();
  return G_SOURCE_REMOVE;
}

gboolean WebKitLoaded(gpointer data) {
  std::unique_ptr<WebKitLoad> load(static_cast<WebKitLoad*>(data));
  if (load->generation != g_webGeneration) return G_SOURCE_REMOVE;
  if (load->module) {
    g_webModule = load->module;
    g_idle_add_full(G_PRIORITY_LOW, &PrepareWebKit, GUINT_TO_POINTER(g_webGeneration), nullptr);
    return G_SOURCE_REMOVE;
  }
  g_webState = WebKitState::Failed;
  win::LogLine("Error: web view: WebKit could not be loaded, no page is shown (%s)", load->why.c_str());
  MakeWaitingViews();
  return G_SOURCE_REMOVE;
}

void LoadWebKit() {
  g_webState = WebKitState::Loading;
  try {
    std::thread([generation = g_webGeneration] {
      auto load = std::make_unique<WebKitLoad>();
      load->generation = generation;
      void* handle = sys::OpenModule(win::kWebViewModuleFile, &load->why, &win::gtk::OpenModuleFile);
      using Entry = const win::WebViewModule* (*)();
      const auto entry =
          handle ? reinterpret_cast<Entry>(sys::ModuleEntry(handle, "vg_webview_module", &load->why))
                 : nullptr;
      const win::WebViewModule* module = entry ? entry() : nullptr;
      if (module && module->version == win::kWebViewModuleVersion) {
        module->warm();
        load->module = module;
      } else if (module) {
        load->why = "a module of another version";
      }
      g_idle_add_full(G_PRIORITY_DEFAULT, &WebKitLoaded, load.release(), nullptr);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to open it on (the process is out of them): no page, as without the module.
    auto load = std::make_unique<WebKitLoad>();
    load->generation = g_webGeneration;
    load->why = "no thread to load it on";
    g_idle_add_full(G_PRIORITY_DEFAULT, &WebKitLoaded, load.release(), nullptr);
  }
}

gboolean MakeWebView(gpointer data) {
  GtkWidget* box = static_cast<GtkWidget*>(data);
  switch (g_webState) {
    case WebKitState::Ready: MakeViewIn(box); break;
    case WebKitState::Failed: break;
    case WebKitState::NotTried: LoadWebKit(); [[fallthrough]];
    case WebKitState::Loading:
      // The box's reference goes with it to the list.
      g_webBoxesWaiting.push_back(box);
      return G_SOURCE_REMOVE;
  }
  g_object_unref(box);
  return G_SOURCE_REMOVE;
}

gboolean OnWebBoxDrawn(GtkWidget* box, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(box, reinterpret_cast<gpointer>(&OnWebBoxDrawn), nullptr);
  // After this paint is done and anything more urgent has run.
  g_idle_add_full(G_PRIORITY_LOW, &MakeWebView, g_object_ref(box), nullptr);
  return FALSE;
}

GtkWidget* WebViewOf(GtkWidget* box) {
  return box && GTK_IS_BIN(box) ? gtk_bin_get_child(GTK_BIN(box)) : nullptr;
}

// A list view is a tree view in a scrolled window; its model is rebuilt when the columns or
// any cell changed. A column of width 0 is hidden.
void SyncListView(GtkWidget* scrolled, WinWidgets* ww, const WindowObject* o) {
  std::vector<std::string> now;
  for (const auto& c : o->columns) now.push_back(ToUtf8(c.text) + '\x1f' + std::to_string(c.data));
  for (const auto& row : o->rows) {
    now.emplace_back("\x1e");
    for (const auto& cell : row) now.push_back(ToUtf8(cell));
  }
  if (now == ww->shownItems) return;
  ww->shownItems = std::move(now);
  GtkTreeView* tree = GTK_TREE_VIEW(g_object_get_data(G_OBJECT(scrolled), "vg-tree"));
  while (GtkTreeViewColumn* col = gtk_tree_view_get_column(tree, 0)) gtk_tree_view_remove_column(tree, col);
  const size_t n = std::max<size_t>(1, o->columns.size());
  std::vector<GType> types(n, G_TYPE_STRING);
  GtkListStore* store = gtk_list_store_newv(static_cast<gint>(n), types.data());
  for (const auto& row : o->rows) {
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    for (size_t i = 0; i < row.size() && i < n; ++i)
      gtk_list_store_set(store, &it, static_cast<gint>(i), ToUtf8(row[i]).c_str(), -1);
  }
  for (size_t i = 0; i < o->columns.size(); ++i) {
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(ToUtf8(o->columns[i].text).c_str(),
                                                                      gtk_cell_renderer_text_new(), "text",
                                                                      static_cast<gint>(i), nullptr);
    const int width = static_cast<int>(o->columns[i].data);
    gtk_tree_view_column_set_visible(col, width > 0);
    if (width > 0) {
      gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(col, width);
      gtk_tree_view_column_set_resizable(col, TRUE);
    }
    gtk_tree_view_append_column(tree, col);
  }
  gtk_tree_view_set_model(tree, GTK_TREE_MODEL(store));
  g_object_unref(store);
}

bool ItemsChanged(WinWidgets* ww, const WindowObject* o) {
  std::vector<std::string> now;
  for (const auto& it : o->items) now.push_back(ToUtf8(it.text));
  if (now == ww->shownItems) return false;
  ww->shownItems = std::move(now);
  return true;
}

void SyncControl(HWND h) {
  WindowObject* o = win::Lookup(h);
  WinWidgets* ww = W(h);
  if (!o || !ww || !ww->control) return;
  GtkWidget* w = ww->control;
  g_syncing = true;
  gtk_widget_set_visible(w, o->visible);
  gtk_widget_set_sensitive(w, o->enabled);
  const std::string t = o->utf8Exact ? o->utf8Text : ToUtf8(o->text);
  switch (o->kind) {
    case ControlKind::Button: case ControlKind::DefButton:
      gtk_button_set_label(GTK_BUTTON(w), Mnemonic(t).c_str());
      break;
    case ControlKind::Check:
      gtk_button_set_label(GTK_BUTTON(w), Mnemonic(t).c_str());
      // A box without a text takes no room beside it.
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_set_visible(label, !t.empty());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), o->check != 0);
      break;
    // Labels and group boxes underline their mnemonic, as buttons do.
    case ControlKind::Static: gtk_label_set_text_with_mnemonic(GTK_LABEL(w), Mnemonic(t).c_str()); break;
    case ControlKind::Group: {
      GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(w));
      if (t.empty()) {
        if (label) gtk_frame_set_label_widget(GTK_FRAME(w), nullptr);
        break;
      }
      if (!label) {
        label = gtk_label_new("");
        gtk_frame_set_label_widget(GTK_FRAME(w), label);
        gtk_widget_show(label);
      }
      gtk_label_set_text_with_mnemonic(GTK_LABEL(label), Mnemonic(t).c_str());
      break;
    }
    case ControlKind::Edit: {
      if (o->multiline) {
        // Line ends are CR LF inside, LF in the widget.
        std::string lf;
        for (size_t i = 0; i < t.size(); ++i)
          if (!(t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')) lf += t[i];
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_object_get_data(G_OBJECT(w), "vg-textview")));
        GtkTextIter a, z;
        gtk_text_buffer_get_bounds(b, &a, &z);
        gchar* cur = gtk_text_buffer_get_text(b, &a, &z, FALSE);
        if (!cur || lf != cur) gtk_text_buffer_set_text(b, lf.c_str(), -1);
        g_free(cur);
        break;
      }
      gchar* cur = gtk_editable_get_chars(GTK_EDITABLE(w), 0, -1);
      if (!cur || t != cur) gtk_entry_set_text(GTK_ENTRY(w), t.c_str());
      g_free(cur);
      break;
    }
    case ControlKind::Combo: case ControlKind::List: {
      // Entries are rebuilt only when they changed, never from inside the widget's own signal.
      if (ItemsChanged(ww, o)) {
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
        for (const auto& it : ww->shownItems) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), it.c_str());
      }
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(w)) != o->curSel) gtk_combo_box_set_active(GTK_COMBO_BOX(w), o->curSel);
      break;
    }
    // Range arithmetic in doubles: a range may span every int.
    case ControlKind::Trackbar: {
      const double lo = o->rangeMin;
      gtk_range_set_range(GTK_RANGE(w), lo, std::max(lo + 1, static_cast<double>(o->rangeMax)));
      gtk_range_set_value(GTK_RANGE(w), o->pos);
      break;
    }
    case ControlKind::Progress: {
      const double lo = o->rangeMin;
      const double span = std::max(1.0, o->rangeMax - lo);
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), (o->pos - lo) / span);
      break;
    }
    case ControlKind::Tab: {
      GtkNotebook* nb = GTK_NOTEBOOK(w);
      if (ItemsChanged(ww, o)) {
        while (gtk_notebook_get_n_pages(nb) > 0) gtk_notebook_remove_page(nb, -1);
        for (const auto& it : ww->shownItems) {
          GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
          gtk_widget_show(page);
          gtk_notebook_append_page(nb, page, gtk_label_new(it.c_str()));
        }
      }
      if (o->curSel >= 0 && gtk_notebook_get_current_page(nb) != o->curSel) gtk_notebook_set_current_page(nb, o->curSel);
      break;
    }
    case ControlKind::ListView: SyncListView(w, ww, o); break;
    case ControlKind::WebView: {
      // Loaded again only when the address changed, not on every change of the control.
      std::string uri = win::WebViewUri(o);
      if (uri != ww->shownAddress) {
        ww->shownAddress = uri;
        // A view not made yet loads the address when it is.
        if (GtkWidget* view = WebViewOf(w); view && g_webModule) {
          g_object_set_data(G_OBJECT(view), "vg-page-due", nullptr);
          g_webModule->load(view, uri.c_str());
        }
      }
      break;
    }
    default: break;
  }
  g_syncing = false;
}

GtkWidget* MakeControl(HWND h, WindowObject* o) {
  GtkWidget* w = nullptr;
  switch (o->kind) {
    case ControlKind::Button: case ControlKind::DefButton:
      w = gtk_button_new_with_mnemonic("");
      g_signal_connect(w, "clicked", G_CALLBACK(OnButtonClicked), nullptr);
      break;
    case ControlKind::Check:
      w = gtk_check_button_new_with_mnemonic("");
      g_signal_connect(w, "toggled", G_CALLBACK(OnCheckToggled), nullptr);
      break;
    case ControlKind::Static:
      w = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(w), 0.f);
      gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
      break;
    case ControlKind::Group: w = gtk_frame_new(nullptr); break;
    case ControlKind::Edit:
      if (o->multiline) {
        GtkWidget* view = gtk_text_view_new();
        w = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(w), view);
        g_object_set_data(G_OBJECT(w), "vg-textview", view);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !o->readOnly);
        // The text keeps off the frame around it, as a Windows edit control's does.
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
        gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 4);
        gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 2);
        gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 2);
        gtk_widget_show(view);
        g_object_set_data(G_OBJECT(view), "vg-control", h);
        g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(OnTextBufferChanged), h);
        g_signal_connect(view, "focus-out-event", G_CALLBACK(OnEntryFocusOut), nullptr);
        break;
      }
      w = gtk_entry_new();
      // An entry asks for 150 pixels at least unless told a width in characters, which pushes
      // the number boxes beside the sliders far past their template width: with one character
      // as its least, the template's width is the one that counts.
      gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
      gtk_entry_set_visibility(GTK_ENTRY(w), !o->password);
      gtk_editable_set_editable(GTK_EDITABLE(w), !o->readOnly);
      g_signal_connect(w, "changed", G_CALLBACK(OnEntryChanged), nullptr);
      g_signal_connect(w, "focus-out-event", G_CALLBACK(OnEntryFocusOut), nullptr);
      break;
    case ControlKind::Combo:
    case ControlKind::List: {
      w = gtk_combo_box_text_new();
      // The box keeps its template's width: an entry longer than that is cut with an
      // ellipsis (the list that drops down shows it whole).
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(w));
      for (GList* l = cells; l; l = l->next)
        if (GTK_IS_CELL_RENDERER_TEXT(l->data))
          g_object_set(l->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      g_list_free(cells);
      gtk_combo_box_set_popup_fixed_width(GTK_COMBO_BOX(w), FALSE);
      g_signal_connect(w, "changed", G_CALLBACK(OnComboChanged), nullptr);
      break;
    }
    case ControlKind::Trackbar:
      w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
      g_signal_connect(w, "value-changed", G_CALLBACK(OnScaleChanged), nullptr);
      g_signal_connect(w, "button-press-event", G_CALLBACK(OnScalePress), nullptr);
      g_signal_connect(w, "button-release-event", G_CALLBACK(OnScaleRelease), nullptr);
      break;
    case ControlKind::Progress: w = gtk_progress_bar_new(); break;
    case ControlKind::Tab:
      w = gtk_notebook_new();
      g_signal_connect(w, "switch-page", G_CALLBACK(OnTabSwitch), nullptr);
      break;
    case ControlKind::ListView: {
      w = gtk_scrolled_window_new(nullptr, nullptr);
      GtkWidget* tree = gtk_tree_view_new();
      gtk_container_add(GTK_CONTAINER(w), tree);
      gtk_widget_show(tree);
      g_object_set_data(G_OBJECT(w), "vg-tree", tree);
      break;
    }
    case ControlKind::WebView:
      w = gtk_event_box_new();
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(w), FALSE);
      g_signal_connect(w, "draw", G_CALLBACK(OnWebBoxDrawn), nullptr);
      break;
    default: return nullptr;
  }
  g_object_set_data(G_OBJECT(w), "vg-control", h);
  const int cw = o->rect.right - o->rect.left, ch = o->rect.bottom - o->rect.top;
  // Combo boxes carry their drop-down height in the template; the box itself is one line.
  gtk_widget_set_size_request(w, cw, o->kind == ControlKind::Combo ? -1 : ch);
  return w;
}

// Builds the widgets of a dialog (or a page inside one) and its controls.
void BuildDialog(HWND dlg) {
  WindowObject* d = win::Lookup(dlg);
  if (!d || d->backendData) return;
  auto* ww = new WinWidgets;
  d->backendData = ww;
  ww->fixed = gtk_fixed_new();
  g_object_set_data(G_OBJECT(ww->fixed), "vg-hwnd", dlg);
  // A page sits in the fixed area of the nearest dialog above it.
  HWND host = d->parent;
  while (host && !(W(host) && W(host)->fixed)) host = GetParent(host);
  WinWidgets* parentWidgets = W(d->parent);
  if (d->parent && parentWidgets && parentWidgets->stack) {
    // A page of the game window takes the place of the picture while it exists (the
    // windowed editor of the boss key).
    gtk_widget_set_size_request(ww->fixed, d->rect.right - d->rect.left, d->rect.bottom - d->rect.top);
    gtk_stack_add_named(GTK_STACK(parentWidgets->stack), ww->fixed, ("page" + std::to_string(d->serial)).c_str());
  } else if (d->parent && host) {
    POINT o{0, 0}, p{0, 0};
    ClientToScreen(dlg, &o);
    ClientToScreen(host, &p);
    gtk_fixed_put(GTK_FIXED(W(host)->fixed), ww->fixed, o.x - p.x, o.y - p.y);
  } else {
    ww->window = NewTopLevel(dlg, d->text);
    gtk_window_set_type_hint(GTK_WINDOW(ww->window), GDK_WINDOW_TYPE_HINT_DIALOG);
    // Every pointer move over the dialog reaches some window of it (see WatchDialogPointer).
    gtk_widget_add_events(ww->window,
                          GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    // An owner that is a page of another window (the boss key's editor) lends its window.
    HWND ownerTop = d->owner;
    while (ownerTop && !(W(ownerTop) && W(ownerTop)->window)) ownerTop = GetParent(ownerTop);
    if (WinWidgets* ow = W(ownerTop); ow && ow->window) {
      gtk_window_set_transient_for(GTK_WINDOW(ww->window), GTK_WINDOW(ow->window));
      gtk_window_set_modal(GTK_WINDOW(ww->window), (d->exStyle & WS_EX_NOACTIVATE) ? FALSE : TRUE);
    }
    // A tool window appears beside the game without taking the focus from it.
    if (d->exStyle & WS_EX_NOACTIVATE) gtk_window_set_focus_on_map(GTK_WINDOW(ww->window), FALSE);
    // Centred over the owner; one without an owner on screen (the launcher) on the monitor.
    const bool overOwner = ownerTop && W(ownerTop) && gtk_widget_get_mapped(W(ownerTop)->window);
    gtk_window_set_position(GTK_WINDOW(ww->window),
                            overOwner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    UseDialogStyle(ww->window);
    gtk_window_set_mnemonics_visible(GTK_WINDOW(ww->window), TRUE);
    g_signal_connect(ww->window, "notify::mnemonics-visible", G_CALLBACK(KeepMnemonicsVisible), nullptr);
    gtk_window_set_resizable(GTK_WINDOW(ww->window), (d->style & WS_THICKFRAME) != 0);
    gtk_widget_set_size_request(ww->fixed, d->rect.right - d->rect.left, d->rect.bottom - d->rect.top);
    ww->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(ww->box), ww->fixed, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(ww->window), ww->box);
    if (d->menu) AttachMenuBar(dlg, ww, d->menu);
  }
  for (HWND c : d->children) {
    WindowObject* o = win::Lookup(c);
    if (!o || o->isDialog || o->kind == ControlKind::None) continue;
    auto* cw = new WinWidgets;
    o->backendData = cw;
    cw->control = MakeControl(c, o);
    if (!cw->control) continue;
    gtk_fixed_put(GTK_FIXED(ww->fixed), cw->control, o->rect.left, o->rect.top);
    SyncControl(c);
  }
  // A label's mnemonic takes the player to the control made after it, as on Windows.
  GtkWidget* label = nullptr;
  for (HWND c : d->children) {
    WindowObject* o = win::Lookup(c);
    WinWidgets* cw = W(c);
    if (!o || !cw || !cw->control) continue;
    if (o->kind == ControlKind::Static) {
      label = cw->control;
    } else if (o->kind != ControlKind::Group) {
      if (label) gtk_label_set_mnemonic_widget(GTK_LABEL(label), cw->control);
      label = nullptr;
    }
  }
}

// A multi-line editor that gets the focus takes the keyboard (the boss key's notepad); a
// button that gets it is the one Return presses.
void FocusControl(HWND h) {
  WindowObject* o = win::Lookup(h);
  WinWidgets* ww = W(h);
  if (!o || !ww || !ww->control) return;
  if (o->kind == ControlKind::Button || o->kind == ControlKind::DefButton) {
    gtk_widget_grab_focus(ww->control);
    return;
  }
  if (o->kind != ControlKind::Edit || !o->multiline) return;
  auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(ww->control), "vg-textview"));
  if (view) gtk_widget_grab_focus(view);
}

void ShowDialogWidgets(HWND dlg) {
  WinWidgets* ww = W(dlg);
  if (!ww) return;
  // The window is placed (centred) by the size it has when it is shown: its contents first.
  if (ww->box) gtk_widget_show(ww->box);
  if (ww->menubar) gtk_widget_show_all(ww->menubar);
  gtk_widget_show(ww->fixed);
  for (HWND c : win::Lookup(dlg)->children)
    if (WinWidgets* cw = W(c); cw && cw->control) SyncControl(c);
  if (ww->window) gtk_widget_show(ww->window);
  if (ww->window && !(win::Lookup(dlg)->exStyle & WS_EX_NOACTIVATE)) gtk_window_present(GTK_WINDOW(ww->window));
  GtkWidget* parent = gtk_widget_get_parent(ww->fixed);
  if (parent && GTK_IS_STACK(parent)) gtk_stack_set_visible_child(GTK_STACK(parent), ww->fixed);
  // The focus given before the widgets were shown takes effect now.
  if (HWND f = GetFocus(); f && GetParent(f) == dlg) FocusControl(f);
}

// --- tray icons ---

struct Tray {
  HWND hwnd;
  UINT id;
  UINT callback;
  GtkStatusIcon* icon;
};
std::vector<Tray*> g_trays;

void OnTrayActivate(GtkStatusIcon*, gpointer p) {
  auto* t = static_cast<Tray*>(p);
  if (t->callback) PostMessageA(t->hwnd, t->callback, t->id, WM_LBUTTONUP);
}
void OnTrayPopup(GtkStatusIcon*, guint, guint, gpointer p) {
  auto* t = static_cast<Tray*>(p);
  if (t->callback) PostMessageA(t->hwnd, t->callback, t->id, WM_RBUTTONUP);
}

void DropTray(Tray* t) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(t->icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(t->icon);
  delete t;
}

// --- pop-up menus ---

struct PopupRun {
  UINT chosen = 0;
  bool done = false;
};

void OnPopupItem(GtkMenuItem* item, gpointer p) {
  static_cast<PopupRun*>(p)->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vg-id"));
}

GtkWidget* BuildPopup(HMENU menu, PopupRun* run) {
  GtkWidget* shell = gtk_menu_new();
  g_signal_connect(shell, "key-release-event", G_CALLBACK(OnBoxKeyRelease), nullptr);
  MenuObject* m = win::LookupMenu(menu);
  if (!m) return shell;
  for (const auto& it : m->items) {
    GtkWidget* w;
    if (it.state & MF_SEPARATOR) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_mnemonic(Mnemonic(ToUtf8(it.text.substr(0, it.text.find('\t')))).c_str());
      if (it.state & MF_POPUP) gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), BuildPopup(it.sub, run));
      else {
        g_object_set_data(G_OBJECT(w), "vg-id", GUINT_TO_POINTER(it.id));
        g_signal_connect(w, "activate", G_CALLBACK(OnPopupItem), run);
      }
      gtk_widget_set_sensitive(w, !(it.state & (MF_GRAYED | MF_DISABLED)));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  }
  return shell;
}

// --- game messages inside GTK's own modal loops ---
// A GTK dialog run by someone else (a nested GLib loop) still gets the game's messages and
// timers dispatched; our own loops dispatch them themselves.
bool g_inOurWait = false;
int g_ourWaitDepth = 0;
int g_pumpSuppressed = 0;
bool ForeignLoop() { return !g_pumpSuppressed && (!g_inOurWait || g_main_depth() > g_ourWaitDepth); }
gboolean QueueSourcePrepare(GSource*, gint* timeout) {
  *timeout = 10;
  return ForeignLoop() && win::HasWaitingMessage();
}
gboolean QueueSourceCheck(GSource*) { return ForeignLoop() && win::HasWaitingMessage(); }
gboolean QueueSourceDispatch(GSource*, GSourceFunc, gpointer) {
  MSG m;
  if (win::TakeWaitingMessage(&m)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return G_SOURCE_CONTINUE;
}
GSourceFuncs g_queueSourceFuncs = {QueueSourcePrepare, QueueSourceCheck, QueueSourceDispatch, nullptr, nullptr, nullptr};

// --- the backend ---

constexpr gint64 kQuickLookUs = 4000;
gint64 g_lastQuickLook = 0;  // when a Wait(0) last let GLib dispatch what it had

class GtkBackend final : public win::Backend {
 public:
  const char* Name() const override { return "gtk"; }

  void WindowCreated(HWND h) override {
    WindowObject* w = win::Lookup(h);
    if (!w) return;
    if (w->kind == ControlKind::Tooltip) {
      BuildTooltip(h, w);
      return;
    }
    if (w->isDialog) {
      BuildDialog(h);
      return;
    }
    if (w->parent) return;  // plain child windows have no widgets of their own
    auto* ww = new WinWidgets;
    w->backendData = ww;
    ww->window = NewTopLevel(h, w->text);
    gtk_window_set_resizable(GTK_WINDOW(ww->window), FALSE);
    ww->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    ww->stack = gtk_stack_new();
    ww->area = gtk_drawing_area_new();
    g_object_set_data(G_OBJECT(ww->area), "vg-hwnd", h);
    gtk_widget_set_can_focus(ww->area, TRUE);
    gtk_widget_add_events(ww->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                        GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                        GDK_KEY_RELEASE_MASK);
    RECT c;
    GetClientRect(h, &c);
    gtk_widget_set_size_request(ww->area, c.right, c.bottom);
    gtk_stack_add_named(GTK_STACK(ww->stack), ww->area, "game");
    gtk_box_pack_end(GTK_BOX(ww->box), ww->stack, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(ww->window), ww->box);
    g_signal_connect(ww->area, "realize", G_CALLBACK(OnPictureRealize), nullptr);
    g_signal_connect(ww->area, "unrealize", G_CALLBACK(OnPictureUnrealize), nullptr);
    g_signal_connect(ww->area, "draw", G_CALLBACK(OnPictureDraw), nullptr);
    g_signal_connect(ww->area, "size-allocate", G_CALLBACK(OnPictureResized), nullptr);
    g_signal_connect(ww->area, "notify::scale-factor", G_CALLBACK(OnPictureScaled), nullptr);
    g_signal_connect(ww->area, "motion-notify-event", G_CALLBACK(OnMotion), nullptr);
    g_signal_connect(ww->area, "button-press-event", G_CALLBACK(OnButton), nullptr);
    g_signal_connect(ww->area, "button-release-event", G_CALLBACK(OnButton), nullptr);
    g_signal_connect(ww->area, "scroll-event", G_CALLBACK(OnScroll), nullptr);
    g_signal_connect(ww->window, "configure-event", G_CALLBACK(OnConfigure), nullptr);
    g_signal_connect(ww->window, "window-state-event", G_CALLBACK(OnWindowState), nullptr);
    gtk_window_move(GTK_WINDOW(ww->window), w->rect.left, w->rect.top);
    if (w->menu) AttachMenuBar(h, ww, w->menu);
  }

  void WindowDestroyed(HWND h) override {
    WindowObject* w = win::Lookup(h);
    WinWidgets* ww = W(h);
    if (!w || !ww) return;
    // A window that goes with the focus may leave the program without one.
    if (ww->window) ScheduleActiveCheck();
    if (ww->tipShow) g_source_remove(ww->tipShow);
    if (ww->tipHide) g_source_remove(ww->tipHide);
    if (ww->paintedSignal && ww->area && gtk_widget_get_realized(ww->area))
      if (GdkFrameClock* clock = gtk_widget_get_frame_clock(ww->area))
        g_signal_handler_disconnect(clock, ww->paintedSignal);
    ReleasePicture(ww->picture);
    // An owned window that goes while it has the focus hands it to its owner, as a window
    // manager would; without one (a bare X server) the focus would go nowhere, the program
    // would count as in the background and keys would reach none of its windows.
    GtkWindow* owner = nullptr;
    if (ww->window && gtk_window_has_toplevel_focus(GTK_WINDOW(ww->window))) {
      owner = gtk_window_get_transient_for(GTK_WINDOW(ww->window));
      if (owner && gtk_widget_get_visible(GTK_WIDGET(owner))) g_object_ref(owner);
      else owner = nullptr;
    }
    w->backendData = nullptr;
    if (ww->window) gtk_widget_destroy(ww->window);
    else if (ww->fixed) gtk_widget_destroy(ww->fixed);
    else if (ww->control) gtk_widget_destroy(ww->control);
    delete ww;
    if (owner) {
      gtk_window_present(owner);
      g_object_unref(owner);
    }
  }

  void FocusChanged(HWND h) override { FocusControl(h); }

  void WindowChanged(HWND h, unsigned what) override {
    if (!h) {
      if (what & win::kChangeCursor) UpdateCursors();
      return;
    }
    WindowObject* w = win::Lookup(h);
    WinWidgets* ww = W(h);
    if (!w || !ww) return;
    if (ww->tipLabel) {
      if (what & win::kChangeState) SyncTooltip(h);
      return;
    }
    if (ww->control) {
      if (what & win::kChangeRect) {
        WinWidgets* pw = W(w->parent);
        if (pw && pw->fixed && gtk_widget_get_parent(ww->control) == pw->fixed)
          gtk_fixed_move(GTK_FIXED(pw->fixed), ww->control, w->rect.left, w->rect.top);
        gtk_widget_set_size_request(ww->control, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
      }
      SyncControl(h);
      return;
    }
    if (what & win::kChangeText && ww->window) gtk_window_set_title(GTK_WINDOW(ww->window), ToUtf8(w->text).c_str());
    if (what & win::kChangeMenu && ww->box) {
      MenuObject* m = win::LookupMenu(w->menu);
      HMENU shown = ww->menubar ? static_cast<HMENU>(g_object_get_data(G_OBJECT(ww->menubar), "vg-menu")) : nullptr;
      const bool had = ww->menubar != nullptr;
      if (!m) DetachMenuBar(ww);
      else if (shown != w->menu) AttachMenuBar(h, ww, w->menu);
      // The picture keeps its size: the window grows or shrinks by the bar.
      const bool has = ww->menubar != nullptr;
      if (had != has) w->rect.bottom += (has ? 1 : -1) * MenuBarHeight();
    }
    // A dialog that places itself (a procedure's SetWindowPos) moves on the screen too.
    if (what & win::kChangeRect && ww->window && w->isDialog) {
      gtk_window_move(GTK_WINDOW(ww->window), w->rect.left, w->rect.top);
      // One that makes itself larger (the boss key's editor over the game) grows on the
      // screen too; a dialog never shrinks below what its widgets need.
      int gw = 0, gh = 0;
      gtk_window_get_size(GTK_WINDOW(ww->window), &gw, &gh);
      const int want_w = w->rect.right - w->rect.left, want_h = w->rect.bottom - w->rect.top;
      if (want_w > gw || want_h > gh)
        gtk_window_resize(GTK_WINDOW(ww->window), std::max(gw, want_w), std::max(gh, want_h));
    }
    if (what & win::kChangeRect && ww->window && !w->isDialog) {
      // A pop-up style without a caption is the full-screen window: it covers the monitor
      // and the picture fills it; otherwise the picture has the client size.
      const bool full = (w->style & WS_POPUP) && !(w->style & WS_CAPTION);
      if (full) {
        gtk_widget_set_size_request(ww->area, -1, -1);
        gtk_window_set_resizable(GTK_WINDOW(ww->window), TRUE);
        // Without a window manager nobody honours the full-screen request: cover the
        // monitor by hand as well.
        int sw = 0, sh = 0;
        ScreenSize(&sw, &sh);
        gtk_window_move(GTK_WINDOW(ww->window), 0, 0);
        gtk_window_resize(GTK_WINDOW(ww->window), sw, sh);
        gtk_window_fullscreen(GTK_WINDOW(ww->window));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(ww->window));
        gtk_window_set_resizable(GTK_WINDOW(ww->window), FALSE);
        gtk_window_move(GTK_WINDOW(ww->window), w->rect.left, w->rect.top);
        RECT c;
        GetClientRect(h, &c);
        gtk_widget_set_size_request(ww->area, c.right, c.bottom);
      }
    }
    if (what & win::kChangeVisible) {
      GtkWidget* top = ww->window ? ww->window : ww->fixed;
      if (!w->visible) {
        gtk_widget_hide(top);
      } else if (!w->isDialog) {
        gtk_widget_show_all(top);
        if (w->iconic) gtk_window_iconify(GTK_WINDOW(top));
        else gtk_window_deiconify(GTK_WINDOW(top));
      }
    }
  }

  void DialogReady(HWND dlg) override { ShowDialogWidgets(dlg); }

  void MenuChanged(HMENU menu) override {
    MenuObject* m = win::LookupMenu(menu);
    if (!m || !m->backendData) return;
    auto* mw = static_cast<MenuWidgets*>(m->backendData);
    if (!mw->shell || mw->items.size() != m->items.size()) return;
    g_syncing = true;
    for (size_t i = 0; i < m->items.size(); ++i) {
      // An item the program has begun to check becomes a check item in its place.
      const MenuItemData& item = m->items[i];
      GtkWidget* old = mw->items[i];
      const bool plain = !(item.state & (MF_SEPARATOR | MF_POPUP));
      if (plain && item.checkable && !GTK_IS_CHECK_MENU_ITEM(old)) {
        GtkWidget* w = BuildItem(OwnerWindowOf(old), item, static_cast<int>(i));
        g_object_set_data(G_OBJECT(w), "vg-owner", menu);
        gtk_menu_shell_insert(GTK_MENU_SHELL(mw->shell), w, static_cast<gint>(i));
        gtk_widget_show_all(w);
        gtk_widget_destroy(old);
        mw->items[i] = w;
        continue;
      }
      SyncMenuItem(old, item);
    }
    g_syncing = false;
  }

  void DialogBaseUnits(int* x, int* y) override { MeasureBaseUnits(x, y); }

  int MenuBarHeight() const override {
    if (g_menuBarHeight) return g_menuBarHeight;
    static int height = 0;
    if (!height) {
      GtkWidget* bar = gtk_menu_bar_new();
      GtkWidget* item = gtk_menu_item_new_with_label("X");
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
      g_object_ref_sink(bar);
      gtk_widget_show_all(bar);
      int minimum = 0, natural = 0;
      gtk_widget_get_preferred_height(bar, &minimum, &natural);
      gtk_widget_destroy(bar);
      g_object_unref(bar);
      height = natural > 0 ? natural : 24;
    }
    return height;
  }

  void Wait(int timeoutMs) override {
    // While we iterate, the queue source stays quiet: our caller takes the messages itself.
    const bool savedIn = g_inOurWait;
    const int savedDepth = g_ourWaitDepth;
    g_inOurWait = true;
    g_ourWaitDepth = g_main_depth();
    if (timeoutMs == 0) {
      // The game asks after every frame step, well over a thousand times a second, and each
      // look at GLib's sources costs system calls: what arrived is taken at most once per
      // kQuickLookUs, a delay no player can notice.
      const gint64 now = g_get_monotonic_time();
      if (now - g_lastQuickLook >= kQuickLookUs || now < g_lastQuickLook) {
        g_lastQuickLook = now;
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      }
    } else {
      guint source = 0;
      if (timeoutMs > 0) source = g_timeout_add(static_cast<guint>(timeoutMs), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
      if (source) {
        if (GSource* s = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(s);
      }
    }
    g_inOurWait = savedIn;
    g_ourWaitDepth = savedDepth;
  }

  void Wake() override { g_main_context_wakeup(nullptr); }

  // The characters of a key press come as WM_CHAR when it is translated, as on Windows; a
  // key taken by an accelerator makes none.
  bool Translate(const MSG* msg) override {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return false;
    const uint8_t serial = static_cast<uint8_t>((msg->lParam >> 16) & 0xFF);
    auto it = g_pendingChars.find(serial);
    if (it == g_pendingChars.end()) return false;
    const std::string bytes = it->second;
    g_pendingChars.erase(it);
    for (unsigned char c : bytes)
      PostMessageA(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, c, msg->lParam & 0xFFFF);
    return !bytes.empty();
  }

  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
    WinWidgets* ow = W(owner);
    GtkWindow* parent = ow && ow->window ? GTK_WINDOW(ow->window) : nullptr;
    GtkMessageType mt = GTK_MESSAGE_OTHER;
    switch (type & MB_ICONMASK) {
      case MB_ICONERROR: mt = GTK_MESSAGE_ERROR; break;
      case MB_ICONQUESTION: mt = GTK_MESSAGE_QUESTION; break;
      case MB_ICONWARNING: mt = GTK_MESSAGE_WARNING; break;
      case MB_ICONINFORMATION: mt = GTK_MESSAGE_INFO; break;
      default: break;
    }
    GtkWidget* dlg = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, mt, GTK_BUTTONS_NONE, "%s", ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), ToUtf8(caption).c_str());
    // Over its owner, or in the middle of the screen when it has none on screen.
    gtk_window_set_position(GTK_WINDOW(dlg), parent && gtk_widget_get_mapped(GTK_WIDGET(parent))
                                                 ? GTK_WIN_POS_CENTER_ON_PARENT
                                                 : GTK_WIN_POS_CENTER);
    static const int kButtons[][3] = {{IDOK, 0, 0}, {IDOK, IDCANCEL, 0}, {IDABORT, IDRETRY, IDIGNORE},
                                      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0}};
    static const char* kLabels[] = {"", "OK", "キャンセル", "中止(_A)", "再試行(_R)", "無視(_I)", "はい(_Y)", "いいえ(_N)"};
    const UINT kind = (type & MB_TYPEMASK) <= 5 ? (type & MB_TYPEMASK) : 0;
    int count = 0;
    for (int i = 0; i < 3; ++i)
      if (kButtons[kind][i]) {
        gtk_dialog_add_button(GTK_DIALOG(dlg), kLabels[kButtons[kind][i]], kButtons[kind][i]);
        ++count;
      }
    const int def = std::min<int>(static_cast<int>((type & MB_DEFMASK) >> 8), count - 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), kButtons[kind][def]);
    int answer = 0;
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, gint r, gpointer p) { *static_cast<int*>(p) = r; }), &answer);
    g_signal_connect(dlg, "focus-in-event", G_CALLBACK(OnFocus), nullptr);
    g_signal_connect(dlg, "focus-out-event", G_CALLBACK(OnFocus), nullptr);
    g_signal_connect(dlg, "key-release-event", G_CALLBACK(OnBoxKeyRelease), nullptr);
    // Escape closes the box by destroying it: it is kept until it is no longer looked at.
    g_object_ref(dlg);
    gtk_widget_show_all(dlg);
    if (g_responder) {
      struct Press {
        GtkWidget* dlg;
        int answer;
      };
      auto* press = new Press{dlg, g_responder(text, caption)};
      g_object_ref(dlg);
      g_timeout_add(30, [](gpointer p) -> gboolean {
        auto* pr = static_cast<Press*>(p);
        if (gtk_widget_get_visible(pr->dlg)) gtk_dialog_response(GTK_DIALOG(pr->dlg), pr->answer);
        g_object_unref(pr->dlg);
        delete pr;
        return G_SOURCE_REMOVE;
      }, press);
    }
    // The box is modal for the player; game messages and timers keep running meanwhile.
    while (answer == 0 && win::ModalLoopStep(true)) {
    }
    gtk_widget_destroy(dlg);
    g_object_unref(dlg);
    if (answer > 0) return answer;
    // Closed without a button: Cancel when there is one, else the only safe answer.
    for (int i = 0; i < 3; ++i)
      if (kButtons[kind][i] == IDCANCEL) return IDCANCEL;
    return kind == 4 ? IDNO : IDOK;
  }

  bool SetTrayIcon(HWND hwnd, UINT id, UINT callback, const std::string& tip) override {
    for (Tray* t : g_trays)
      if (t->hwnd == hwnd && t->id == id) {
        if (callback) t->callback = callback;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!tip.empty()) gtk_status_icon_set_tooltip_text(t->icon, tip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        return true;
      }
    auto* t = new Tray{hwnd, id, callback, nullptr};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    t->icon = gtk_status_icon_new_from_icon_name("applications-games");
    if (!tip.empty()) gtk_status_icon_set_tooltip_text(t->icon, tip.c_str());
    g_signal_connect(t->icon, "activate", G_CALLBACK(OnTrayActivate), t);
    g_signal_connect(t->icon, "popup-menu", G_CALLBACK(OnTrayPopup), t);
    // Without a tray host nothing embeds the icon; the caller then falls back.
    const gint64 end = g_get_monotonic_time() + 500 * 1000;
    while (!gtk_status_icon_is_embedded(t->icon) && g_get_monotonic_time() < end) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      g_usleep(10 * 1000);
    }
    const bool embedded = gtk_status_icon_is_embedded(t->icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!embedded) {
      DropTray(t);
      return false;
    }
    g_trays.push_back(t);
    return true;
  }

  bool RemoveTrayIcon(HWND hwnd, UINT id) override {
    for (auto it = g_trays.begin(); it != g_trays.end(); ++it)
      if ((*it)->hwnd == hwnd && (*it)->id == id) {
        DropTray(*it);
        g_trays.erase(it);
        return true;
      }
    return false;
  }

  UINT PopupMenu(HWND, HMENU menu, int, int) override {
    PopupRun run;
    GtkWidget* popup = BuildPopup(menu, &run);
    g_object_ref_sink(popup);
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer p) { static_cast<PopupRun*>(p)->done = true; }), &run);
    gtk_widget_show_all(popup);
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    if (!gtk_widget_get_visible(popup)) run.done = true;
    while (!run.done && win::ModalLoopStep(true)) {
    }
    // The item's "activate" comes after "deactivate": let it arrive.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gtk_widget_destroy(popup);
    g_object_unref(popup);
    return run.chosen;
  }

  void BringToFront(HWND hwnd) override {
    if (WinWidgets* ww = W(hwnd); ww && ww->window) gtk_window_present(GTK_WINDOW(ww->window));
  }

  bool SetClipboardText(const std::string& utf8) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), static_cast<gint>(utf8.size()));
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    return true;
  }
  bool GetClipboardText(std::string* utf8) override {
    // The wait runs a GLib loop of its own; no game message is handled inside it.
    ++g_pumpSuppressed;
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    --g_pumpSuppressed;
    if (!t) return false;
    *utf8 = t;
    g_free(t);
    return true;
  }
  bool OpenUri(const std::string& uri) override {
    if (g_desktopOpener) return g_desktopOpener(uri);
    GError* err = nullptr;
    GAppLaunchContext* context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
    for (const std::string& name : win::ProcessOnlyVariables()) g_app_launch_context_unsetenv(context, name.c_str());
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
    g_object_unref(context);
    if (err) {
      win::LogLine("Error: OpenUri: %s", err->message);
      g_error_free(err);
    }
    return ok;
  }
  bool PictureAreaSize(HWND h, int* w, int* hgt) override {
    WinWidgets* ww = W(h);
    if (!ww || !ww->area || !gtk_widget_get_realized(ww->area)) return false;
    *w = gtk_widget_get_allocated_width(ww->area);
    *hgt = gtk_widget_get_allocated_height(ww->area);
    return *w > 0 && *hgt > 0;
  }

  POINT CursorPos() override {
    const gint64 now = g_get_monotonic_time();
    if (g_pointer.valid && now - g_pointer.at < kPointerKeepUs) return g_pointer.pos;
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (!pointer) return POINT{0, 0};
    gdk_device_get_position(pointer, nullptr, &x, &y);
    g_pointer = PointerCache{POINT{x, y}, now, true};
    return g_pointer.pos;
  }
  void SetCursorPos(POINT pt) override {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_warp(pointer, gdk_display_get_default_screen(d), pt.x, pt.y);
    g_pointer.valid = false;
  }
  void SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) override {
    if (m_cursorImage) g_object_unref(m_cursorImage);
    m_cursorImage = nullptr;
    GdkDisplay* d = gdk_display_get_default();
    if (argb && d) {
      // GdkPixbuf wants RGBA bytes; the cursor keeps its own copy.
      GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
      guchar* px = gdk_pixbuf_get_pixels(pb);
      const int stride = gdk_pixbuf_get_rowstride(pb);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint32_t c = argb[static_cast<size_t>(y) * width + x];
          guchar* o = px + static_cast<size_t>(y) * stride + 4 * x;
          o[0] = static_cast<guchar>(c >> 16);
          o[1] = static_cast<guchar>(c >> 8);
          o[2] = static_cast<guchar>(c);
          o[3] = static_cast<guchar>(c >> 24);
        }
      m_cursorImage =
          gdk_cursor_new_from_pixbuf(d, pb, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1));
      g_object_unref(pb);
    }
    UpdateCursors();
  }
  void ScreenSize(int* w, int* h) override {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d) m = gdk_display_get_monitor(d, 0);
    GdkRectangle r{0, 0, 1920, 1080};
    if (m) gdk_monitor_get_geometry(m, &r);
    *w = r.width;
    *h = r.height;
  }

 private:
  GdkCursor* m_cursorImage = nullptr;  // the game's hardware cursor picture, when it has one

  void UpdateCursors() {
    const bool hidden = GetCursor() == nullptr;
    for (HWND h : win::AllWindows()) {
      WinWidgets* ww = W(h);
      if (!ww || !ww->area) continue;
      GdkWindow* gw = gtk_widget_get_window(ww->area);
      if (!gw) continue;
      // The game's own picture stands in for the hidden desktop cursor, as a hardware cursor does.
      GdkCursor* c = hidden && !m_cursorImage
                         ? gdk_cursor_new_for_display(gdk_window_get_display(gw), GDK_BLANK_CURSOR)
                         : nullptr;
      gdk_window_set_cursor(gw, c ? c : m_cursorImage);
      if (c) g_object_unref(c);
    }
  }
};

}  // namespace

namespace win::gtk {

void PrepareEnvironment() {
  // The news page is drawn without GL (see the web view module), yet WebKit's DMA-BUF renderer
  // brings up EGL on the window's display, on the main thread, when the page's context is made:
  // 40-60 ms on a software renderer, just after the launcher has appeared. Without that
  // renderer the page is drawn as before and the context takes under a millisecond.
  win::SetProcessOnlyEnvironment("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Mesa's software renderer wakes every one of its threads (one per processor) for each frame
  // it draws, and a page's small changes leave most of them nothing to do: four at most draw
  // the game's pictures as fast for less. A value the player set is kept.
  if (std::thread::hardware_concurrency() > 4) win::SetProcessOnlyEnvironment("LP_NUM_THREADS", "4");
}

bool Install() {
  if (g_installed) return true;
  // GDK's GL is left as GTK has it, though nothing of the program draws through it (the pictures
  // have an EGL context of their own, the news page is drawn without GL): its look for GL visuals
  // while the display opens is paid once per X server (the answer is kept on the root window for
  // every later GTK program), and the switch that skips it would hold for every library of the
  // process that asks GDK for a GL context.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // F10 belongs to the game's accelerators, not to the menu bar.
  g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);
  win::InstallBackend(std::make_unique<GtkBackend>());
  gdk_event_handler_set(&WatchDialogPointer, nullptr, nullptr);
  GSource* source = g_source_new(&g_queueSourceFuncs, sizeof(GSource));
  g_source_attach(source, nullptr);
  g_source_unref(source);
  g_main_context_set_poll_func(nullptr, &CountingPoll);
  g_installed = true;
  return true;
}

bool IsInstalled() { return g_installed && std::strcmp(win::CurrentBackend().Name(), "gtk") == 0; }

bool BeginGL(HWND hwnd, GLSurface* surface) {
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->area || !ww->picture.realized || !MakePictureCurrent()) return false;
  GamePicture& p = ww->picture;
  const int width = std::max(1, p.areaWidth * p.scale), height = std::max(1, p.areaHeight * p.scale);
  if (!SizePicture(p, width, height, gtk_widget_get_window(ww->area))) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
  if (surface) {
    surface->framebuffer = p.framebuffer;
    surface->width = p.width;
    surface->height = p.height;
    surface->serial = p.serial;
  }
  return true;
}

void PresentGL(HWND hwnd, const RECT* part) {
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->area || !ww->picture.image || !MakePictureCurrent()) return;
  GamePicture& p = ww->picture;
  const RECT r = part ? *part : RECT{0, 0, p.width, p.height};
  ReadPictureBack(p, r);
  // GTK repaints only the part queued, in the area's units.
  const int scale = std::max(1, gtk_widget_get_scale_factor(ww->area));
  const int x0 = std::max<int>(0, r.left) / scale, y0 = std::max<int>(0, r.top) / scale;
  const int x1 = (std::min<int>(p.width, r.right) + scale - 1) / scale;
  const int y1 = (std::min<int>(p.height, r.bottom) + scale - 1) / scale;
  if (x1 > x0 && y1 > y0) {
    gtk_widget_queue_draw_area(ww->area, x0, y0, x1 - x0, y1 - y0);
  } else if (GdkFrameClock* clock = gtk_widget_get_frame_clock(ww->area)) {
    // Nothing to show (a change that fell outside the picture), but the window still has a
    // refresh that tells the painted handler this present is done: the next one waits for it.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }
}

void SetPaintedHandler(HWND hwnd, std::function<void()> handler) {
  WinWidgets* ww = W(hwnd);
  if (!ww) return;
  ww->painted = std::move(handler);
  ConnectPainted(hwnd, ww);
}

bool HasMenuBarWidget(HWND hwnd) {
  WinWidgets* ww = W(hwnd);
  return ww && ww->menubar && gtk_widget_get_visible(ww->menubar);
}

int WindowWidgetHeight(HWND hwnd) {
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->window) return 0;
  return gtk_widget_get_allocated_height(ww->window);
}

void SetMessageBoxResponder(std::function<int(const std::string&, const std::string&)> fn) { g_responder = std::move(fn); }
void SetDesktopOpener(std::function<bool(const std::string& uri)> fn) { g_desktopOpener = std::move(fn); }

void SendKey(HWND hwnd, unsigned keyval, bool press, unsigned modifiers) {
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->window) return;
  GdkEvent* ev = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  ev->key.window = gtk_widget_get_window(ww->window);
  if (ev->key.window) g_object_ref(ev->key.window);
  ev->key.keyval = keyval;
  ev->key.state = modifiers;
  ev->key.time = GDK_CURRENT_TIME;
  // The key's place on the keyboard, as the X server gives it: the input devices read that.
  GdkKeymapKey* places = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &places,
                                        &count) &&
      count > 0)
    ev->key.hardware_keycode = static_cast<guint16>(places[0].keycode);
  g_free(places);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void SendClick(HWND hwnd, int x, int y) {
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->area || !gtk_widget_get_window(ww->area)) return;
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(ww->area)));
    ev->button.x = x;
    ev->button.y = y;
    ev->button.button = 1;
    ev->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    // Straight to the area: its GdkWindow may be the toplevel's, whose events go elsewhere.
    gtk_widget_event(ww->area, ev);
    gdk_event_free(ev);
  }
}

void SendFocus(HWND hwnd, bool in) {
  WinWidgets* ww = W(hwnd);
  if (!ww || !ww->window || !gtk_widget_get_window(ww->window)) return;
  GdkEvent* ev = gdk_event_new(GDK_FOCUS_CHANGE);
  ev->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(ww->window)));
  ev->focus_change.send_event = TRUE;
  ev->focus_change.in = in ? TRUE : FALSE;
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void* ControlWidget(HWND control) {
  WinWidgets* ww = W(control);
  return ww ? ww->control : nullptr;
}

void* WebViewWidget(HWND control) {
  WinWidgets* ww = W(control);
  return ww ? WebViewOf(ww->control) : nullptr;
}

void* OpenModuleFile(const std::string& path, std::string* why) {
  // Every symbol bound now, as sys::OpenModule binds them. The module stays for the run.
  GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (!module) {
    if (why) *why = g_module_error();
    return nullptr;
  }
  g_module_make_resident(module);
  // The loader's own handle of the file just loaded: its constructors have run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle && why) *why = path + ": not loaded";
  return handle;
}

void ForgetWebViewModule() {
  g_webModule = nullptr;
  g_webState = WebKitState::NotTried;
  ++g_webGeneration;
  for (GtkWidget* box : g_webBoxesWaiting) g_object_unref(box);
  g_webBoxesWaiting.clear();
}

void* MenuItemWidget(HMENU menu, int pos) {
  MenuObject* m = win::LookupMenu(menu);
  auto* mw = m ? static_cast<MenuWidgets*>(m->backendData) : nullptr;
  if (!mw || pos < 0 || static_cast<size_t>(pos) >= mw->items.size()) return nullptr;
  return mw->items[static_cast<size_t>(pos)];
}

bool GameAreaShown(HWND hwnd) {
  WinWidgets* ww = W(hwnd);
  return ww && ww->stack && gtk_stack_get_visible_child(GTK_STACK(ww->stack)) == ww->area;
}

void* WindowWidget(HWND hwnd) {
  WinWidgets* ww = W(hwnd);
  return ww ? (ww->window ? ww->window : ww->fixed) : nullptr;
}

void Pump() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

int KeyvalToVk(unsigned keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>(keyval);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>(keyval);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return VK_NUMPAD0 + static_cast<int>(keyval - GDK_KEY_KP_0);
  for (const KeyMap& k : kKeys)
    if (k.keyval == keyval) return k.vk;
  return 0;
}

}  // namespace win::gtk

