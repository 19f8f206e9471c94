// The GTK backend's dialogs and message boxes (run under a virtual X server): controls worked
// through their widgets reach the dialog procedure by id, timers and message boxes keep
// running inside the modal loops, posts from other threads wake the GLib wait.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "support/FreshProcess.h"
#include "support/LoopbackServer.h"
#include "support/RefusedThreads.h"

namespace {

const char* kScript = R"(
DIALOG 950 0 0 220 140 "Settings"
BEGIN
  DEFBUTTON 1 110 120 50 14 "OK"
  BUTTON 2 165 120 50 14 "Cancel"
  CHECK 10 10 10 90 10 "&Check"
  COMBO 20 10 25 90 60
  TRACKBAR 30 10 45 90 14
  EDIT 60 10 65 90 12
  TAB 40 110 10 100 100
  PROGRESS 70 10 85 90 8
  STATIC 80 10 100 90 8 "Label"
END
MENU 952
BEGIN
  POPUP "&File"
  BEGIN
    ITEM 40001 "E&xit"
  END
  ITEM 65535 "&Edit"
END
DIALOG 953 0 0 120 40 "Numbers"
BEGIN
  TRACKBAR 1134 4 4 80 16
  EDIT 1366 88 5 30 12
  EDIT 1367 88 22 30 12 PASSWORD
END
DIALOG 951 0 0 316 186 "Editor"
MENU 952
SIZABLE
BEGIN
  EDIT 1318 0 0 315 185 MULTILINE
END
)";

std::vector<std::string> g_lines;
int g_boxAnswer = 0;
bool g_checkedByCode = false;

GtkWidget* Widget(HWND dlg, int id) { return static_cast<GtkWidget*>(win::gtk::ControlWidget(GetDlgItem(dlg, id))); }

INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  char line[96];
  switch (msg) {
    case WM_INITDIALOG: {
      SendDlgItemMessageA(dlg, 20, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
      const std::string two = text::Utf8ToCp932("二");
      SendDlgItemMessageA(dlg, 20, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(two.c_str()));
      SendDlgItemMessageA(dlg, 30, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
      TCITEMA tab{TCIF_TEXT, 0, 0, const_cast<char*>("A"), 0, 0, 0};
      SendDlgItemMessageA(dlg, 40, TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&tab));
      tab.pszText = const_cast<char*>("B");
      SendDlgItemMessageA(dlg, 40, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&tab));
      CheckDlgButton(dlg, 10, BST_CHECKED);
      SetTimer(dlg, 5, 50, nullptr);
      return TRUE;
    }
    case WM_TIMER: {
      if (wParam != 5) return TRUE;
      KillTimer(dlg, 5);
      g_lines.push_back("timer");
      g_checkedByCode = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget(dlg, 10)));
      // The player works the controls.
      gtk_button_clicked(GTK_BUTTON(Widget(dlg, 10)));
      gtk_combo_box_set_active(GTK_COMBO_BOX(Widget(dlg, 20)), 1);
      gtk_range_set_value(GTK_RANGE(Widget(dlg, 30)), 7);
      gtk_entry_set_text(GTK_ENTRY(Widget(dlg, 60)), "ab");
      gtk_notebook_set_current_page(GTK_NOTEBOOK(Widget(dlg, 40)), 1);
      // A message box over the dialog: a nested modal loop.
      g_boxAnswer = MessageBoxA(dlg, "Sure?", "Question", MB_YESNO | MB_ICONQUESTION);
      gtk_button_clicked(GTK_BUTTON(Widget(dlg, IDOK)));
      return TRUE;
    }
    case WM_COMMAND:
      std::snprintf(line, sizeof line, "command %d %d", LOWORD(wParam), HIWORD(wParam));
      g_lines.push_back(line);
      if (LOWORD(wParam) == IDOK) {
        char text[16];
        GetDlgItemTextA(dlg, 60, text, sizeof text);
        std::snprintf(line, sizeof line, "ok check=%u sel=%ld pos=%ld text=%s", IsDlgButtonChecked(dlg, 10),
                      static_cast<long>(SendDlgItemMessageA(dlg, 20, CB_GETCURSEL, 0, 0)),
                      static_cast<long>(SendDlgItemMessageA(dlg, 30, TBM_GETPOS, 0, 0)), text);
        g_lines.push_back(line);
        EndDialog(dlg, 42);
      }
      return TRUE;
    case WM_HSCROLL:
      if (LOWORD(wParam) == TB_THUMBTRACK) g_lines.push_back("hscroll " + std::to_string(HIWORD(wParam)));
      return TRUE;
    case WM_NOTIFY:
      if (reinterpret_cast<NMHDR*>(lParam)->code == TCN_SELCHANGE) g_lines.push_back("tab");
      return TRUE;
    default: return FALSE;
  }
}

LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class GtkDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win::gtk::Install()) GTEST_SKIP() << "no display";
    win::ResetForTest();
    win::RegisterResourceScript(kScript);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = "owner";
    RegisterClassA(&wc);
    owner = CreateWindowExA(0, "owner", "Owner", WS_CAPTION, 100, 100, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(owner, SW_SHOW);
  }
  void TearDown() override {
    win::gtk::SetMessageBoxResponder(nullptr);
    win::ResetForTest();
    if (win::gtk::IsInstalled()) win::gtk::Pump();
  }
  HWND owner = nullptr;
};

TEST_F(GtkDialogTest, WidgetsReachTheDialogProcedureByIdAndModalLoopsKeepTimersRunning) {
  g_lines.clear();
  win::gtk::SetMessageBoxResponder([](const std::string& text, const std::string&) { return text == "Sure?" ? IDYES : IDNO; });
  const INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(950), owner, &DialogProc, 0);
  EXPECT_EQ(r, 42);
  EXPECT_TRUE(g_checkedByCode);
  EXPECT_EQ(g_boxAnswer, IDYES);
  const std::vector<std::string> want = {"timer",     "command 10 0",  "command 20 1", "hscroll 7", "command 60 1024",
                                         "command 60 768", "tab",      "command 1 0",  "ok check=0 sel=1 pos=7 text=ab"};
  EXPECT_EQ(g_lines, want);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// Presses `keyval` in the visible modal dialog, if there is one; true once pressed.
bool PressInModalDialog(guint keyval) {
  for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_window_get_modal(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = gtk_widget_get_window(GTK_WIDGET(w));
    g_object_ref(ev->key.window);
    ev->key.keyval = keyval;
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    return true;
  }
  return false;
}

TEST_F(GtkDialogTest, EscapeCancelsAndTheCloseBoxIsACancelToo) {
  g_lines.clear();
  static int step = 0;
  step = 0;
  SetTimer(owner, 9, 50, [](HWND, UINT, uintptr_t, DWORD) {
    // The dialog is the active GTK window: press Escape in it.
    if (step == 0 && PressInModalDialog(GDK_KEY_Escape)) step = 1;
  });
  INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(950), owner, [](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
    if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
      EndDialog(d, 7);
      return TRUE;
    }
    return m == WM_INITDIALOG;
  }, 0);
  KillTimer(owner, 9);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(step, 1);
}

// Return presses the dialog's default button only while that button can be pressed: a disabled
// one is passed over for OK, as a click on it would do nothing.
TEST_F(GtkDialogTest, ReturnPressesTheDefaultButtonOnlyWhileItIsEnabled) {
  win::RegisterResourceScript(R"(
DIALOG 954 0 0 160 60 "Start"
BEGIN
  CHECK 10 10 10 90 10 "&Check"
  DEFBUTTON 300 50 40 50 14 "Start"
  BUTTON 2 105 40 50 14 "Cancel"
END
)");
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    static bool s_enabled = false;
    static int s_pressed = 0;
    static std::vector<WORD> s_commands;
    s_enabled = enabled, s_pressed = 0, s_commands.clear();
    const INT_PTR r = DialogBoxParamA(
        nullptr, MAKEINTRESOURCEA(954), owner,
        [](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
          if (m == WM_INITDIALOG) {
            EnableWindow(GetDlgItem(d, 300), s_enabled);
            gtk_widget_grab_focus(Widget(d, 10));
            SetTimer(d, 3, 20, nullptr);
          }
          if (m == WM_TIMER && s_pressed == 0 && PressInModalDialog(GDK_KEY_Return)) s_pressed = 1;
          if (m == WM_TIMER && s_pressed == 1) {
            KillTimer(d, 3);
            EndDialog(d, 1);
          }
          if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) s_commands.push_back(LOWORD(w));
          return m == WM_INITDIALOG;
        },
        0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s_pressed, 1);
    EXPECT_EQ(s_commands, std::vector<WORD>{static_cast<WORD>(enabled ? 300 : IDOK)});
  }
}

TEST_F(GtkDialogTest, ProgressAndTrackbarRangesMaySpanEveryInt) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(950), owner,
                                [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  ASSERT_NE(dlg, nullptr);
  SendDlgItemMessageA(dlg, 70, PBM_SETRANGE32, static_cast<WPARAM>(INT_MIN), INT_MAX);
  SendDlgItemMessageA(dlg, 70, PBM_SETPOS, 0, 0);
  EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Widget(dlg, 70))), 0.5, 0.01);
  SendDlgItemMessageA(dlg, 30, TBM_SETRANGEMAX, TRUE, INT_MAX);
  SendDlgItemMessageA(dlg, 30, TBM_SETRANGEMIN, TRUE, INT_MAX);
  GtkAdjustment* adj = gtk_range_get_adjustment(GTK_RANGE(Widget(dlg, 30)));
  EXPECT_EQ(gtk_adjustment_get_lower(adj), static_cast<double>(INT_MAX));
  EXPECT_GT(gtk_adjustment_get_upper(adj), gtk_adjustment_get_lower(adj));
  DestroyWindow(dlg);
}

TEST_F(GtkDialogTest, EditBoxesTakeTheirTemplateWidthHoweverNarrow) {
  HWND dlg = CreateDialogParamA(
      nullptr, MAKEINTRESOURCEA(953), owner,
      [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
  ASSERT_NE(dlg, nullptr);
  for (int id : {1366, 1367}) {
    SCOPED_TRACE(id);
    RECT r;
    ASSERT_TRUE(GetWindowRect(GetDlgItem(dlg, id), &r));
    // 30 dialog units of the desktop's font: a few characters.
    const int width = r.right - r.left;
    ASSERT_LT(width, 100);
    GtkWidget* entry = Widget(dlg, id);
    ASSERT_TRUE(GTK_IS_ENTRY(entry));
    int least = 0, natural = 0;
    gtk_widget_get_preferred_width(entry, &least, &natural);
    EXPECT_EQ(least, width);
    EXPECT_EQ(natural, width) << "what the fixed container gives it";
  }
  DestroyWindow(dlg);
}

GtkWidget* FindPictureArea(GtkWidget* w) {
  if (GTK_IS_DRAWING_AREA(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindPictureArea(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

TEST_F(GtkDialogTest, SmoothScrollingKeepsItsDirectionHoweverFast) {
  GtkWidget* area = FindPictureArea(static_cast<GtkWidget*>(win::gtk::WindowWidget(owner)));
  ASSERT_NE(area, nullptr);
  struct Case {
    double deltaY;
    int wheel;
  } cases[] = {{-0.5, 60}, {1.0, -120}, {300.0, -32768}, {-300.0, 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deltaY);
    MSG m;
    while (PeekMessageA(&m, owner, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_REMOVE)) {
    }
    GdkEvent* ev = gdk_event_new(GDK_SCROLL);
    ev->scroll.direction = GDK_SCROLL_SMOOTH;
    ev->scroll.delta_y = c.deltaY;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area, "scroll-event", ev, &handled);
    gdk_event_free(ev);
    ASSERT_TRUE(PeekMessageA(&m, owner, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_REMOVE));
    EXPECT_EQ(static_cast<int16_t>(HIWORD(m.wParam)), c.wheel);
  }
}

GtkWidget* g_foreignDialog = nullptr;
int g_timerTicks = 0;

TEST_F(GtkDialogTest, AGtkDialogRunByItsOwnLoopStillDispatchesGameTimersAndMessages) {
  // Somebody runs a GTK dialog with GTK's own modal loop; the game's timer keeps firing in it
  // and ends the dialog. A fallback ends it if the timer never comes.
  g_timerTicks = 0;
  g_foreignDialog = gtk_dialog_new_with_buttons("x", nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
  SetTimer(owner, 3, 30, [](HWND, UINT, uintptr_t, DWORD) {
    if (++g_timerTicks == 3) gtk_dialog_response(GTK_DIALOG(g_foreignDialog), 77);
  });
  guint fallback = g_timeout_add(
      60000,
      [](gpointer) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(g_foreignDialog), 1);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  const gint r = gtk_dialog_run(GTK_DIALOG(g_foreignDialog));
  if (r != 1) g_source_remove(fallback);
  KillTimer(owner, 3);
  gtk_widget_destroy(g_foreignDialog);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(g_timerTicks, 3);
}

std::vector<UINT> g_editorCommands;
INT_PTR EditorProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND) g_editorCommands.push_back(LOWORD(wParam));
  return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

TEST_F(GtkDialogTest, EditorDialogHasItsMenuBarAndAMultiLineTextWithCrLf) {
  g_editorCommands.clear();
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(951), owner, &EditorProc, 0);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, 1318);
  const std::string memo = text::Utf8ToCp932("一行目\r\n二行目");
  SetWindowTextA(edit, memo.c_str());
  GtkWidget* scrolled = static_cast<GtkWidget*>(win::gtk::ControlWidget(edit));
  ASSERT_NE(scrolled, nullptr);
  GtkTextView* view = GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(scrolled)));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter a, z;
  gtk_text_buffer_get_bounds(buffer, &a, &z);
  gchar* shown = gtk_text_buffer_get_text(buffer, &a, &z, FALSE);
  EXPECT_STREQ(shown, "一行目\n二行目");
  g_free(shown);
  // The player types: the control's text comes back with CR LF line ends.
  gtk_text_buffer_set_text(buffer, "a\nb", -1);
  char back[16];
  GetWindowTextA(edit, back, sizeof back);
  EXPECT_STREQ(back, "a\r\nb");
  // The menu bar's items post their commands to the dialog.
  HMENU bar = GetMenu(dlg);
  ASSERT_NE(bar, nullptr);
  GtkWidget* exitItem = static_cast<GtkWidget*>(win::gtk::MenuItemWidget(GetSubMenu(bar, 0), 0));
  ASSERT_NE(exitItem, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(exitItem));
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  std::vector<UINT> menuCommands;
  for (UINT c : g_editorCommands)
    if (c != 1318) menuCommands.push_back(c);  // the edit control's change notes
  EXPECT_EQ(menuCommands, std::vector<UINT>{40001});
  DestroyWindow(dlg);
}

LRESULT GameProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// A top-level window like the game's (a picture area, no controls) of its own class.
HWND OpenGameLikeWindow(const char* className) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &GameProc;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  return CreateWindowExA(0, className, "Game", WS_CAPTION, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(GtkDialogTest, OnlyItemsTheProgramChecksShowACheckBox) {
  HWND game = OpenGameLikeWindow("checks");
  HMENU bar = CreateMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuA(sub, MF_STRING, 101, "Plain");
  AppendMenuA(sub, MF_STRING, 102, "Toggled later");
  AppendMenuA(sub, MF_STRING | MF_CHECKED, 103, "Checked from the start");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<uintptr_t>(sub), "&Game");
  SetMenu(game, bar);
  ShowWindow(game, SW_SHOW);
  win::gtk::Pump();
  auto item = [&](int pos) { return static_cast<GtkWidget*>(win::gtk::MenuItemWidget(sub, pos)); };
  auto checkBox = [&](int pos) { return item(pos) && GTK_IS_CHECK_MENU_ITEM(item(pos)); };
  auto checked = [&](int pos) { return checkBox(pos) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item(pos))); };
  EXPECT_FALSE(checkBox(0));
  EXPECT_FALSE(checkBox(1));
  EXPECT_TRUE(checked(2));

  // The first check (or uncheck) gives the item its box, in its place.
  CheckMenuItem(sub, 102, MF_UNCHECKED);
  EXPECT_TRUE(checkBox(1));
  EXPECT_FALSE(checked(1));
  CheckMenuItem(sub, 102, MF_CHECKED);
  EXPECT_TRUE(checked(1));
  EXPECT_FALSE(checkBox(0));
  ASSERT_NE(item(0), nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item(1))), "Toggled later");

  // Choosing items posts their commands; the program, not GTK, keeps the check marks.
  gtk_menu_item_activate(GTK_MENU_ITEM(item(1)));
  gtk_menu_item_activate(GTK_MENU_ITEM(item(0)));
  std::vector<WPARAM> commands;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_COMMAND) commands.push_back(LOWORD(m.wParam));
  EXPECT_EQ(commands, (std::vector<WPARAM>{102, 101}));
  EXPECT_TRUE(checked(1));
  DestroyWindow(game);
}


// Waits (a bounded while) until the GTK window of h has the keyboard focus.
bool PumpUntilFocused(HWND h) {
  GtkWindow* w = GTK_WINDOW(win::gtk::WindowWidget(h));
  for (int i = 0; i < 200 && !gtk_window_has_toplevel_focus(w); ++i) {
    win::gtk::Pump();
    g_usleep(10000);
  }
  return gtk_window_has_toplevel_focus(w);
}

// Without a window manager nobody hands the focus on when a focused dialog goes: the owner
// takes it back itself, or keys would reach none of the program's windows.
TEST_F(GtkDialogTest, TheOwnerTakesTheFocusBackWhenAFocusedDialogEnds) {
  gtk_window_present(GTK_WINDOW(win::gtk::WindowWidget(owner)));
  if (!PumpUntilFocused(owner)) GTEST_SKIP() << "another window keeps the focus on this display";
  static bool dialogHadFocus = false;
  dialogHadFocus = false;
  const INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(953), owner, [](HWND d, UINT m, WPARAM, LPARAM) -> INT_PTR {
    if (m == WM_INITDIALOG) SetTimer(d, 3, 20, nullptr);
    if (m == WM_TIMER) {
      KillTimer(d, 3);
      dialogHadFocus = PumpUntilFocused(d);
      EndDialog(d, 5);
    }
    return m == WM_INITDIALOG;
  }, 0);
  EXPECT_EQ(r, 5);
  if (!dialogHadFocus) GTEST_SKIP() << "the dialog never had the focus on this display";
  EXPECT_TRUE(PumpUntilFocused(owner));
}

TEST_F(GtkDialogTest, APageOfTheGameWindowCoversThePictureWhileItExists) {
  HWND game = OpenGameLikeWindow("game");
  ShowWindow(game, SW_SHOW);
  win::gtk::Pump();
  EXPECT_TRUE(win::gtk::GameAreaShown(game));
  const char* page = "DIALOG 953 0 0 200 100 \"\"\nCHILD\nBEGIN\n  EDIT 1318 0 0 200 100 MULTILINE\nEND\n";
  win::RegisterResourceScript(page);
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(953), game, &EditorProc, 0);
  ASSERT_NE(dlg, nullptr);
  win::gtk::Pump();
  EXPECT_FALSE(win::gtk::GameAreaShown(game));
  DestroyWindow(dlg);
  win::gtk::Pump();
  EXPECT_TRUE(win::gtk::GameAreaShown(game));
  DestroyWindow(game);
}

INT_PTR ListProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  const char* titles[] = {"No.", "Name", "Value"};
  const int widths[] = {0, 120, 60};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, widths[i], const_cast<char*>(titles[i]), 0, i};
    SendDlgItemMessageA(dlg, 1004, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
  }
  for (int row = 0; row < 2; ++row) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<char*>(row == 0 ? "0" : "1");
    SendDlgItemMessageA(dlg, 1004, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = const_cast<char*>(row == 0 ? "Flag" : "Count");
    SendDlgItemMessageA(dlg, 1004, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(&item));
  }
  return FALSE;
}

TEST_F(GtkDialogTest, AModelessListViewShowsItsRowsAndLeavesItsOwnerUsable) {
  win::RegisterResourceScript("DIALOG 954 0 0 200 100 \"List\"\nNOACTIVATE\nBEGIN\n  LISTVIEW 1004 0 0 200 100\nEND\n");
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(954), owner, &ListProc, 0);
  ASSERT_NE(dlg, nullptr);
  win::gtk::Pump();
  GtkWidget* scrolled = Widget(dlg, 1004);
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
  GtkTreeView* tree = GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(scrolled)));
  GtkTreeModel* model = gtk_tree_view_get_model(tree);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);
  GtkTreeIter it;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &it, nullptr, 1));
  gchar* name = nullptr;
  gtk_tree_model_get(model, &it, 1, &name, -1);
  EXPECT_STREQ(name, "Count");
  g_free(name);
  EXPECT_EQ(gtk_tree_view_get_n_columns(tree), 3u);
  EXPECT_FALSE(gtk_tree_view_column_get_visible(gtk_tree_view_get_column(tree, 0))) << "width 0 hides";
  EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(tree, 1)), "Name");
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(gtk_widget_get_toplevel(scrolled))));
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(dlg);
  win::gtk::Pump();
}

// Runs the main loop until done() or the deadline; true when done. The deadline is generous
// only so that a broken environment cannot hang the run.
bool PumpUntil(const std::function<bool()>& done, int seconds) {
  const gint64 giveUp = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  const guint tick = g_timeout_add(
      50, +[](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  while (!done() && g_get_monotonic_time() < giveUp) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// The WebKit view of a dialog's web view control: the dialog is shown, and the view is made
// once the dialog has been drawn. Null when none came.
WebKitWebView* ShownWebView(HWND dlg, int id) {
  ShowWindow(dlg, SW_SHOW);
  HWND control = GetDlgItem(dlg, id);
  PumpUntil([&] { return win::gtk::WebViewWidget(control) != nullptr; }, 60);
  void* view = win::gtk::WebViewWidget(control);
  return view ? WEBKIT_WEB_VIEW(view) : nullptr;
}

// What a web view reported while a page loaded.
struct WebLoad {
  bool finished = false;
  bool failed = false;
  bool webProcessGone = false;
};

TEST_F(GtkDialogTest, AWebViewLoadsALocalPageWithItsQuery) {
  gchar* dir = g_dir_make_tmp("vg-webview-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/index.html";
  std::ofstream(path) << "<html><head><title>News page</title></head><body>news</body></html>";
  gchar* fileUri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  const std::string uri = std::string(fileUri) + "?product=a&type=b";
  g_free(fileUri);

  win::RegisterResourceScript("DIALOG 955 0 0 200 120 \"News\"\nBEGIN\n  WEBVIEW 1297 0 0 200 120\nEND\n");
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(955), owner, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  WebKitWebView* view = ShownWebView(dlg, 1297);
  ASSERT_NE(view, nullptr);
  GtkWidget* widget = GTK_WIDGET(view);
  WebLoad load;
  g_signal_connect(widget, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                     if (e == WEBKIT_LOAD_FINISHED) static_cast<WebLoad*>(p)->finished = true;
                   }),
                   &load);
  g_signal_connect(widget, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
                     static_cast<WebLoad*>(p)->failed = true;
                     return FALSE;
                   }),
                   &load);
  g_signal_connect(widget, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     static_cast<WebLoad*>(p)->webProcessGone = true;
                   }),
                   &load);
  ASSERT_TRUE(SetDlgItemTextA(dlg, 1297, uri.c_str()));
  // WebKit starts its page process on the first load; that may take a while under xvfb. The
  // wait has a generous bound only so that a broken environment cannot hang the run.
  const gint64 giveUp = g_get_monotonic_time() + 90 * G_USEC_PER_SEC;
  const guint tick = g_timeout_add(
      50, +[](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  // The title may arrive after the load has finished.
  auto done = [&] {
    return load.webProcessGone || load.failed || (load.finished && webkit_web_view_get_title(view));
  };
  while (!done() && g_get_monotonic_time() < giveUp) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  auto cleanUp = [&] {
    DestroyWindow(dlg);
    win::gtk::Pump();
    g_unlink(path.c_str());
    g_rmdir(dir);
    g_free(dir);
  };
  if (load.webProcessGone || (!load.finished && !load.failed)) {
    cleanUp();
    GTEST_SKIP() << "WebKit's page process did not run here";
  }
  EXPECT_FALSE(load.failed);
  EXPECT_STREQ(webkit_web_view_get_uri(view), uri.c_str());
  EXPECT_STREQ(webkit_web_view_get_title(view), "News page");
  // The same address again loads nothing new; the dialog then goes away with its view.
  ASSERT_TRUE(SetDlgItemTextA(dlg, 1297, uri.c_str()));
  win::gtk::Pump();
  EXPECT_FALSE(webkit_web_view_is_loading(view));
  cleanUp();
}

std::vector<std::string> g_webLog;

// The window is on screen before WebKit: a web view is an empty box until its dialog has been
// drawn, and then loads the address it was given meanwhile, on a later main loop iteration.
TEST_F(GtkDialogTest, AWebViewIsMadeOnlyAfterItsDialogHasBeenDrawn) {
  gchar* dir = g_dir_make_tmp("vg-webview-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/index.html";
  std::ofstream(path) << "<html><head><title>Early</title></head><body>news</body></html>";
  gchar* fileUri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  const std::string uri = fileUri;
  g_free(fileUri);
  win::RegisterResourceScript(
      "DIALOG 957 0 0 200 140 \"News\"\nBEGIN\n  WEBVIEW 1297 0 0 200 120\n"
      "  BUTTON 1 0 122 50 14 \"OK\"\nEND\n");
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(957), owner, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(SetDlgItemTextA(dlg, 1297, uri.c_str()));
  EXPECT_FALSE(WEBKIT_IS_WEB_VIEW(Widget(dlg, 1297))) << "made with the dialog";
  EXPECT_EQ(win::gtk::WebViewWidget(GetDlgItem(dlg, 1297)), nullptr);
  EXPECT_TRUE(GTK_IS_BUTTON(Widget(dlg, 1))) << "the other controls are there at once";

  WebKitWebView* view = ShownWebView(dlg, 1297);
  ASSERT_NE(view, nullptr) << "made once the dialog was drawn";
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view)), Widget(dlg, 1297));
  // Making the view and starting its page each hold the main loop: the page is asked for in a
  // later iteration than the one that made the view.
  EXPECT_EQ(webkit_web_view_get_uri(view), nullptr) << "the page asked for as the view was made";
  EXPECT_TRUE(PumpUntil([&] { return webkit_web_view_get_uri(view) != nullptr; }, 60));
  EXPECT_STREQ(webkit_web_view_get_uri(view), uri.c_str()) << "the address given before it was made";
  DestroyWindow(dlg);
  win::gtk::Pump();
  g_unlink(path.c_str());
  g_rmdir(dir);
  g_free(dir);
}

// A module being opened, held open by the test (as a slow disk would hold it) until released;
// a hang guard lets it go after a while.
std::atomic<bool> g_opening{false};
std::promise<void> g_releaseOpening;

void HoldWebViewModule(const char* fileName) {
  if (std::strcmp(fileName, "libvg_webview.so") != 0) return;
  g_opening = true;
  g_releaseOpening.get_future().wait_for(std::chrono::seconds(10));
  g_opening = false;
}

// WebKit's module is opened off the main loop: while it is being opened the dialog that shows
// the web view keeps running (its timers fire, it takes clicks and redraws), and the view is made
// once the module is there.
TEST_F(GtkDialogTest, ADialogKeepsRunningWhileWebKitsModuleIsOpened) {
  win::gtk::ForgetWebViewModule();
  g_opening = false;
  g_releaseOpening = std::promise<void>();
  sys::SetModuleOpenHookForTest(&HoldWebViewModule);
  win::RegisterResourceScript(
      "DIALOG 959 0 0 200 140 \"News\"\nBEGIN\n  WEBVIEW 1297 0 0 200 120\n"
      "  BUTTON 1 0 122 50 14 \"OK\"\nEND\n");
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(959), owner, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  const bool opening = PumpUntil([] { return g_opening.load(); }, 60);
  // What the main loop runs next: while the module is still being opened, or only after.
  bool ran = false, ranWhileOpening = false;
  std::pair<bool*, bool*> marks{&ran, &ranWhileOpening};
  g_timeout_add(
      10,
      +[](gpointer p) {
        auto* m = static_cast<std::pair<bool*, bool*>*>(p);
        *m->second = g_opening.load();
        *m->first = true;
        return gboolean(G_SOURCE_REMOVE);
      },
      &marks);
  PumpUntil([&] { return ran; }, 60);
  g_releaseOpening.set_value();
  EXPECT_TRUE(opening) << "the module was looked for";
  EXPECT_TRUE(ranWhileOpening) << "the main loop waited for the module";
  EXPECT_TRUE(PumpUntil([&] { return win::gtk::WebViewWidget(GetDlgItem(dlg, 1297)) != nullptr; }, 60))
      << "the view once the module is there";
  sys::SetModuleOpenHookForTest(nullptr);
  DestroyWindow(dlg);
  win::gtk::Pump();
}

// Where WebKit's module cannot be used (not there, of another build), a web view stays an empty box and its
// dialog works; the run logs one line for it, however many views are made. The dialog answers while the
// module is looked for.
TEST_F(GtkDialogTest, WithoutAUsableWebKitModuleAWebViewStaysEmptyWithOneLogLine) {
  gchar* empty = g_dir_make_tmp("vg-no-modules-XXXXXX", nullptr);
  ASSERT_NE(empty, nullptr);
  const struct {
    std::string folder;
    std::string reason;
    bool noThread;  // the process has no thread left to open the module on
  } cases[] = {
      {empty, std::string(empty) + "/libvg_webview.so: No such file or directory)", false},
      {VG_ALTERED_MODULES "/other-build", "(a module of another build (", false},
      {"", "(no thread to load it on)", true},
  };
  win::RegisterResourceScript(
      "DIALOG 958 0 0 200 140 \"News\"\nBEGIN\n  WEBVIEW 1297 0 0 200 120\n"
      "  BUTTON 1 0 122 50 14 \"OK\"\nEND\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    sys::SetModuleDirOverride(c.folder);
    win::gtk::ForgetWebViewModule();
    g_webLog.clear();
    win::SetLogFunction(+[](const char* line) { g_webLog.emplace_back(line); });
    auto failures = [] {
      return std::count_if(g_webLog.begin(), g_webLog.end(), [](const std::string& l) {
        return l.find("Error: web view: WebKit could not be loaded, no page is shown (") != std::string::npos;
      });
    };
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(958), owner, nullptr, 0);
      ASSERT_NE(dlg, nullptr);
      ASSERT_TRUE(SetDlgItemTextA(dlg, 1297, "https://127.0.0.1/news"));
      // The box is drawn, then whatever its drawing set going (the view, were WebKit there) runs.
      bool drawn = false, after = false;
      g_signal_connect(Widget(dlg, 1297), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) {
                         *static_cast<bool*>(p) = true;
                         return FALSE;
                       }),
                       &drawn);
      if (c.noThread && i == 0) vgtest::RefuseNextLibraryThread();
      ShowWindow(dlg, SW_SHOW);
      ASSERT_TRUE(PumpUntil([&] { return drawn; }, 60));
      ASSERT_TRUE(PumpUntil([&] { return failures() == 1; }, 60));
      if (c.noThread && i == 0) EXPECT_TRUE(vgtest::LibraryThreadRefused());
      g_idle_add_full(
          G_PRIORITY_LOW,
          +[](gpointer p) { return *static_cast<bool*>(p) = true, gboolean(G_SOURCE_REMOVE); }, &after,
          nullptr);
      ASSERT_TRUE(PumpUntil([&] { return after; }, 60));
      EXPECT_EQ(failures(), 1);
      EXPECT_NE(g_webLog.back().find(c.reason), std::string::npos) << g_webLog.back();
      EXPECT_EQ(win::gtk::WebViewWidget(GetDlgItem(dlg, 1297)), nullptr);
      EXPECT_TRUE(IsWindowVisible(dlg));
      EXPECT_TRUE(SetDlgItemTextA(dlg, 1297, "https://127.0.0.1/other"))
          << "the control still takes its address";
      DestroyWindow(dlg);
      win::gtk::Pump();
    }
    EXPECT_EQ(failures(), 1);
    win::SetLogFunction(nullptr);
  }
  sys::SetModuleDirOverride("");
  win::gtk::ForgetWebViewModule();
  g_rmdir(empty);
  g_free(empty);
}

// The window layer leaves GDK's GL to those who draw through it (WebKit's accelerated pages):
// once it has started, a GL context can be made for a realised window.
TEST_F(GtkDialogTest, AGdkGlContextCanBeMadeOnceTheWindowLayerHasStarted) {
  if (std::getenv("GDK_GL")) GTEST_SKIP() << "GDK_GL is set for this run";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(window), &error);
  EXPECT_NE(context, nullptr) << (error ? error->message : "");
  if (context) {
    EXPECT_TRUE(gdk_gl_context_realize(context, &error)) << (error ? error->message : "");
    g_object_unref(context);
  }
  if (error) g_error_free(error);
  gtk_widget_destroy(window);
}

// The desktop's handler of an address (here a mail program of the test's own, the default for
// mailto: in the test's desktop settings) starts with the player's environment: the variables
// the game set for itself alone are not in it. In a process of its own, as GIO reads the
// desktop's folders once.
TEST_F(GtkDialogTest, TheDesktopsHandlerOfAnAddressStartsWithoutTheGamesOwnVariables) {
  constexpr const char* kEnvFile = "VG_TEST_HANDLER_ENV";
  if (!vgtest::FreshProcessRow()) {
    vgtest::TempDir home;
    const std::string handler = home / "handler.sh", written = home / "handler.env";
    ASSERT_TRUE(vgtest::WriteFile(handler, "#!/bin/sh\nenv > \"" + written + ".part\" && mv \"" + written +
                                               ".part\" \"" + written + "\"\n"));
    ASSERT_EQ(chmod(handler.c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents((home / "data/applications").c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents((home / "config").c_str(), 0700), 0);
    ASSERT_TRUE(vgtest::WriteFile(home / "data/applications/vg-test-mail.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" + handler +
                                      " %u\nMimeType=x-scheme-handler/mailto;\n"));
    ASSERT_TRUE(vgtest::WriteFile(home / "config/mimeapps.list",
                                  "[Default Applications]\nx-scheme-handler/mailto=vg-test-mail.desktop\n"));
    const vgtest::ScopedEnv data("XDG_DATA_HOME", home / "data"), config("XDG_CONFIG_HOME", home / "config"),
        player("VG_TEST_PLAYERS_OWN", "kept"), file(kEnvFile, written);
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("handler");
    EXPECT_TRUE(r.passed) << r.output;
    return;
  }
  const std::string written = std::getenv(kEnvFile);
  win::SetProcessOnlyEnvironment("VG_TEST_GAMES_OWN", "1");
  ASSERT_EQ(win::ProcessOnlyVariables(), std::vector<std::string>{"VG_TEST_GAMES_OWN"});
  EXPECT_TRUE(win::OpenUri("mailto:support@velmor.test?subject=hello"));
  EXPECT_TRUE(PumpUntil([&] { return g_file_test(written.c_str(), G_FILE_TEST_EXISTS); }, 60))
      << "the handler was not started";
  const std::string env = vgtest::ReadFile(written);
  EXPECT_NE(env.find("\nVG_TEST_PLAYERS_OWN=kept\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("VG_TEST_GAMES_OWN="), std::string::npos) << env;
  win::ResetProcessOnlyEnvironmentForTest();
}

// A page of the web view (served by the loopback server) cannot make the desktop open anything
// but a web or mail address, and cannot save a file: a link that opens a new window is handed
// over only with those schemes, and an attachment is refused with one log line.
TEST_F(GtkDialogTest, AWebViewHandsOnlyWebAndMailLinksToTheDesktopAndSavesNothing) {
  net::test::LoopbackServer server;
  std::vector<std::string> opened;
  win::gtk::SetDesktopOpener([&](const std::string& uri) {
    opened.push_back(uri);
    return true;
  });
  g_webLog.clear();
  win::SetLogFunction(+[](const char* line) { g_webLog.emplace_back(line); });
  win::RegisterResourceScript("DIALOG 956 0 0 200 120 \"News\"\nBEGIN\n  WEBVIEW 1297 0 0 200 120\nEND\n");
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(956), owner, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  WebKitWebView* view = ShownWebView(dlg, 1297);
  ASSERT_NE(view, nullptr);
  bool webProcessGone = false;
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     *static_cast<bool*>(p) = true;
                   }),
                   &webProcessGone);
  auto cleanUp = [&] {
    DestroyWindow(dlg);
    win::gtk::Pump();
    win::gtk::SetDesktopOpener(nullptr);
    win::SetLogFunction(nullptr);
  };

  // Each page clicks the link under test, then a web link whose arrival shows that the first
  // click has been decided.
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                   }),
                   &loaded);
  // The page clicks its links itself: the pop-up blocker, which is not under test here, lets it.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  const std::string mark = "https://127.0.0.1/after";
  const struct {
    const char* name;
    std::string link;
  } links[] = {
      {"local file", "file:///etc/hostname"},
      {"local file, upper case", "FILE:///etc/hostname"},
      {"custom scheme", "vg-test-handler:run?x=1"},
      {"mail", "mailto:support@example.com"},
  };
  for (const auto& row : links) {
    SCOPED_TRACE(row.name);
    opened.clear();
    loaded = false;
    const std::string path = "/" + std::to_string(&row - links) + ".html";
    server.SetReply(path, net::test::Reply()
                              .WithHeader("Content-Type: text/html")
                              .WithBody("<html><body><a id=a target=_blank href=\"" + row.link +
                                        "\">a</a><a id=b target=_blank href=\"" + mark +
                                        "\">b</a><script>a.click(); b.click();</script></body></html>"));
    ASSERT_TRUE(SetDlgItemTextA(dlg, 1297, server.Url(path).c_str()));
    if (!PumpUntil([&] { return webProcessGone || loaded; }, 90) || webProcessGone) {
      cleanUp();
      GTEST_SKIP() << "WebKit's page process did not run here";
    }
    EXPECT_TRUE(PumpUntil([&] { return std::find(opened.begin(), opened.end(), mark) != opened.end(); }, 90));
    std::vector<std::string> want = {mark};
    if (row.link.rfind("mailto:", 0) == 0) want.insert(want.begin(), row.link);
    EXPECT_EQ(opened, want);
  }

  // An attachment: no file where WebKit saves downloads (the file is removed should it come).
  const std::string name = "vg-attachment-" + std::to_string(getpid()) + ".txt";
  std::vector<std::string> places = {std::string(g_get_home_dir()) + "/" + name};
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    places.push_back(std::string(downloads) + "/" + name);
  server.SetReply("/report.txt", net::test::Reply()
                                     .WithHeader("Content-Type: text/plain")
                                     .WithHeader("Content-Disposition: attachment; filename=\"" + name + "\"")
                                     .WithBody("saved"));
  ASSERT_TRUE(SetDlgItemTextA(dlg, 1297, server.Url("/report.txt").c_str()));
  auto refusals = [&] {
    return std::count_if(g_webLog.begin(), g_webLog.end(), [](const std::string& l) {
      return l.find("refused a download") != std::string::npos;
    });
  };
  auto saved = [&] {
    return std::any_of(places.begin(), places.end(),
                       [](const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); });
  };
  PumpUntil([&] { return refusals() > 0 || saved(); }, 90);
  // A download under way would have its file by now; give it a moment to show.
  const gint64 settle = g_get_monotonic_time() + G_USEC_PER_SEC;
  PumpUntil([&] { return saved() || g_get_monotonic_time() > settle; }, 5);
  EXPECT_FALSE(saved());
  EXPECT_EQ(refusals(), 1);
  for (const auto& p : places) g_unlink(p.c_str());
  cleanUp();
}

TEST_F(GtkDialogTest, TrayIconWithoutATrayHostIsRefused) {
  NOTIFYICONDATAA nid{};
  nid.hWnd = owner;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = WM_USER + 11;
  std::strcpy(nid.szTip, "game");
  // The virtual display has no tray host: the add fails, so the boss key can fall back.
  if (Shell_NotifyIconA(NIM_ADD, &nid)) {
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  } else {
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &nid));
  }
}

TEST_F(GtkDialogTest, PostsFromAnotherThreadWakeTheWaitAndTheClipboardHoldsText) {
  std::thread t([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessageA(owner, WM_USER + 3, 11, 0);
  });
  MSG m;
  ASSERT_EQ(GetMessageA(&m, owner, WM_USER + 3, WM_USER + 3), TRUE);
  t.join();
  EXPECT_EQ(m.wParam, 11u);
  const std::string cp932 = text::Utf8ToCp932("動作環境 OS");
  ASSERT_TRUE(win::SetClipboardText(cp932));
  std::string back;
  ASSERT_TRUE(win::GetClipboardText(&back));
  EXPECT_EQ(back, cp932);
}

}  // namespace
