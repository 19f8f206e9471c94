// The settings dialog on GTK, on a virtual X server of its own since the pointer matters:
// opened from the game window's menu, its page's slider moved through the real GTK widget, a
// tip under the resting pointer, and the setting written when the dialog closes; a tip as
// large as its text, gone when the pointer leaves its control, never in the way of a click.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "GameWindowFixture.h"
#include "InputShape.h"
#include "app/ConfigDialog.h"
#include "app/MainWindow.h"
#include "app/StartupSettings.h"
#include "framework/base/Registry.h"
#include "platform/text/Cp932.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

namespace {

using apptest::GameWindowTest;

struct Seen {
  bool dialogShown = false;
  bool pageShown = false;
  int musicWhileOpen = -1;
  bool tipShown = false;
  int step = 0;
  int waits = 0;
};
Seen* g_seen = nullptr;

HWND FindConfigDialog() { return FindWindowA("#32770", text::Utf8ToCp932("環境設定").c_str()); }

// The pointer moving onto a widget, as GDK delivers it.
void PutMotionOver(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 5, 5, &x, &y);
  GdkWindow* topWindow = gtk_widget_get_window(top);
  gdk_window_get_origin(topWindow, &ox, &oy);
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = GDK_WINDOW(g_object_ref(topWindow));
  e->motion.send_event = TRUE;
  e->motion.time = GDK_CURRENT_TIME;
  e->motion.x = x;
  e->motion.y = y;
  e->motion.x_root = ox + x;
  e->motion.y_root = oy + y;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(e, gdk_seat_get_pointer(seat));
  gdk_event_put(e);
  gdk_event_free(e);
  // GDK hands motion on at the window's next frame, which a real pointer move asks for.
  gdk_frame_clock_request_phase(gdk_window_get_frame_clock(topWindow), GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
}

// Runs inside the dialog's modal loop: drags the music slider as the player would, rests the
// pointer on it until its tip shows, then closes the dialog.
void WorkTheDialog(HWND hwnd, UINT, uintptr_t id, DWORD) {
  HWND dlg = FindConfigDialog();
  HWND slider = GetDlgItem(GetDlgItem(dlg, 0), 1134);
  auto* window = static_cast<GtkWidget*>(win::gtk::WindowWidget(dlg));
  auto* scale = static_cast<GtkWidget*>(win::gtk::ControlWidget(slider));
  // Not on screen yet: the timer fires again.
  if (!scale || !gtk_widget_get_mapped(scale)) return;
  if (g_seen->step == 0) {
    g_seen->dialogShown = window && gtk_widget_get_visible(window);
    g_seen->pageShown = true;
    gtk_range_set_value(GTK_RANGE(scale), 30);
    g_seen->musicWhileOpen = g_MusicVolume;
    PutMotionOver(scale);
    g_seen->step = 1;
    return;
  }
  HWND tip = FindWindowA(TOOLTIPS_CLASSA, nullptr);
  if (!tip) PutMotionOver(scale);  // the pointer went elsewhere meanwhile: it comes back
  auto* popup = tip ? static_cast<GtkWidget*>(win::gtk::WindowWidget(tip)) : nullptr;
  g_seen->tipShown = popup && gtk_widget_get_visible(popup);
  // The tip shows after "BalloonTime" (500 ms); give up after 10 s.
  if (!g_seen->tipShown && ++g_seen->waits < 200) return;
  KillTimer(hwnd, id);
  PostMessageA(dlg, WM_CLOSE, 0, 0);
}

TEST_F(GameWindowTest, TheSettingsOpenFromTheMenuAndASliderMovesTheSetting) {
  Seen seen;
  g_seen = &seen;
  ResetStartupSettingsForTest();
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  SetMenu(h, g_hMenu);
  win::gtk::Pump();
  // "設定" is the second menu of the bar; "環境設定" its second item.
  HMENU settings = GetSubMenu(g_hMenu, 1);
  ASSERT_EQ(GetMenuItemID(settings, 1), 40077u);
  auto* item = static_cast<GtkWidget*>(win::gtk::MenuItemWidget(settings, 1));
  ASSERT_NE(item, nullptr);
  SetTimer(h, 7, 50, &WorkTheDialog);
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  // The command arrives as WM_COMMAND and the dialog runs its own loop until it closes.
  apptest::PumpFor(20000, [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return g_seen->musicWhileOpen >= 0 && !FindConfigDialog();
  });
  EXPECT_TRUE(seen.dialogShown);
  EXPECT_TRUE(seen.pageShown);
  EXPECT_EQ(seen.musicWhileOpen, 3000);
  EXPECT_TRUE(seen.tipShown) << "the pointer resting on the slider shows its tip";
  EXPECT_EQ(FindConfigDialog(), nullptr);
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "MusicVolume"), 3000u)
      << "the page saved as the dialog closed";
  EXPECT_EQ(g_DialogMode, 0);
  DestroyWindow(h);
  win::gtk::Pump();
  g_seen = nullptr;
  ResetStartupSettingsForTest();
}

// The real pointer (moved through the X server) over the "other" page: rests on the window
// disguise list until its tip shows, then goes straight down onto the tip.
struct TipWalk {
  HWND tip = nullptr;
  int tipWidth = 0, tipHeight = 0;
  int textWidth = 0, textHeight = 0;
  int inputRects = -1;  // of the tip's window, while it shows
  bool tipGone = false;
  int step = 0;
  int waits = 0;
};
TipWalk* g_walk = nullptr;

// The middle of a widget on the screen.
void ScreenMiddle(GtkWidget* w, int* x, int* y) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int ox = 0, oy = 0, wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  gtk_widget_translate_coordinates(w, top, a.width / 2, a.height / 2, &wx, &wy);
  *x = ox + wx;
  *y = oy + wy;
}

void MoveTo(int x, int y) { apptest::Xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }

void WalkToTheTip(HWND hwnd, UINT, uintptr_t id, DWORD) {
  TipWalk& w = *g_walk;
  HWND dlg = FindConfigDialog();
  HWND page = dlg ? GetDlgItem(dlg, 0) : nullptr;
  auto* list = page ? static_cast<GtkWidget*>(win::gtk::ControlWidget(GetDlgItem(page, 1362))) : nullptr;
  auto* other = page ? static_cast<GtkWidget*>(win::gtk::ControlWidget(GetDlgItem(page, 1241))) : nullptr;
  // Every step waits for what it expects; after 20 s the walk ends and the test fails.
  auto done = [&] {
    KillTimer(hwnd, id);
    if (dlg) PostMessageA(dlg, WM_CLOSE, 0, 0);
  };
  if (++w.waits > 400) return done();
  if (!list || !other || !gtk_widget_get_mapped(list)) return;
  int x = 0, y = 0;
  ScreenMiddle(list, &x, &y);
  if (w.step == 0) {
    MoveTo(x - 4, y);
    w.step = 1;
    return;
  }
  if (w.step == 1) {
    HWND tip = FindWindowA(TOOLTIPS_CLASSA, nullptr);
    auto* popup = tip ? static_cast<GtkWidget*>(win::gtk::WindowWidget(tip)) : nullptr;
    if (!popup || !gtk_widget_get_mapped(popup)) {
      // A resting hand still moves a little: a pointer that jumped in is only told it came in.
      if (w.waits % 10 == 2) MoveTo(x + w.waits % 3, y);
      return;
    }
    w.tip = tip;
    gtk_window_get_size(GTK_WINDOW(popup), &w.tipWidth, &w.tipHeight);
    PangoLayout* layout =
        gtk_widget_create_pango_layout(popup, text::Cp932ToUtf8(g_TextTipWindowDisguise).c_str());
    pango_layout_get_pixel_size(layout, &w.textWidth, &w.textHeight);
    g_object_unref(layout);
    w.inputRects = InputShapeRectangles(popup);
    // Straight down onto the tip, as the player goes from the list to what lies under it.
    int tx = 0, ty = 0;
    ScreenMiddle(popup, &tx, &ty);
    MoveTo(tx, ty);
    w.step = 2;
    return;
  }
  auto* popup = IsWindow(w.tip) ? static_cast<GtkWidget*>(win::gtk::WindowWidget(w.tip)) : nullptr;
  if (popup && gtk_widget_get_visible(popup)) return;
  w.tipGone = true;
  done();
}

TEST_F(GameWindowTest, ATipIsTheSizeOfItsTextLetsThePointerThroughAndGoesWhenThePointerLeavesItsTool) {
  TipWalk walk;
  g_walk = &walk;
  ResetStartupSettingsForTest();
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  win::gtk::Pump();
  SetTimer(h, 7, 50, &WalkToTheTip);
  OpenConfigDialog(kConfigMenuIds[3]);  // the "other" page; returns when the walk closed it
  KillTimer(h, 7);
  ASSERT_NE(walk.tip, nullptr) << "the pointer resting on the list shows its tip";
  // The text and a frame around it: a few pixels of margin, nothing like a page.
  EXPECT_LE(walk.tipWidth, walk.textWidth + 32) << walk.tipWidth << "x" << walk.tipHeight;
  EXPECT_LE(walk.tipHeight, walk.textHeight + 32) << walk.tipWidth << "x" << walk.tipHeight;
  EXPECT_EQ(walk.inputRects, 0) << "moves and clicks over the tip reach what is under it";
  EXPECT_TRUE(walk.tipGone) << "the tip stayed after the pointer left its list";
  DestroyWindow(h);
  win::gtk::Pump();
  g_walk = nullptr;
  ResetStartupSettingsForTest();
}

}  // namespace
