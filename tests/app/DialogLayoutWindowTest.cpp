// Every dialog of the game as GTK lays it out (under a virtual X server), at the desktop's
// font and at 1.25 times it: each control is given the room its template gives it and needs
// no more (nothing grows over a neighbour, nothing is cut), no two controls overlap unless one
// holds the other (a group box, the tab control, a band behind a text), each lies inside its
// dialog or page and a page inside its tab, and mnemonics show as underlines.
#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "GameWindowFixture.h"
#include "app/About.h"
#include "app/ConfigDialog.h"
#include "app/StartupSettings.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "platform/win/WinInternal.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

// Every image GTK decodes through gdk-pixbuf (its theme's pictures among them), counted on
// the way to the library's own.
std::atomic<int> g_imageDecodes{0};

extern "C" gboolean gdk_pixbuf_loader_close(GdkPixbufLoader* loader, GError** error) {
  ++g_imageDecodes;
  using CloseFn = gboolean (*)(GdkPixbufLoader*, GError**);
  static const auto real = reinterpret_cast<CloseFn>(::dlsym(RTLD_NEXT, "gdk_pixbuf_loader_close"));
  return real ? real(loader, error) : FALSE;
}

namespace {

using apptest::GameWindowTest;
using apptest::PumpFor;

struct TemplateRow {
  int id;
  int host;  // the dialog whose tab control shows this page; 0 for a dialog of its own
  const char* what;
};
constexpr int kTab = 1203;
constexpr int kGameWindowPage = -1;  // a page that takes the game window's picture's place

const TemplateRow kTemplates[] = {
    {238, 0, "boss key question"},
    {239, 0, "boss key question with a band"},
    {114, 0, "variable list"},
    {241, 0, "full-screen editor"},
    {242, kGameWindowPage, "windowed editor"},
    {144, 0, "notice after a crash"},
    {220, 0, "launcher"},
    {222, 220, "launcher's news page"},
    {221, 220, "launcher's settings page"},
    {249, 0, "update progress"},
    {163, 0, "settings"},
    {137, 163, "settings: sound"},
    {166, 163, "settings: message"},
    {165, 163, "settings: voice"},
    {145, 163, "settings: other"},
    {167, 163, "settings: environment"},
    {247, 0, "voice volume"},
    {105, 0, "version"},
};

INT_PTR QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

GtkWidget* Widget(HWND control) { return static_cast<GtkWidget*>(win::gtk::ControlWidget(control)); }

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(const Box& o) const {
    return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h;
  }
  bool Overlaps(const Box& o) const { return o.x < x + w && x < o.x + o.w && o.y < y + h && y < o.y + o.h; }
};
std::ostream& operator<<(std::ostream& s, const Box& b) {
  return s << b.w << "x" << b.h << " at " << b.x << "," << b.y;
}

// A widget's allocation in its toplevel's coordinates.
Box AllocationIn(GtkWidget* w, GtkWidget* top) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  Box b{0, 0, a.width, a.height};
  gtk_widget_translate_coordinates(w, top, 0, 0, &b.x, &b.y);
  return b;
}

struct Shown {
  HWND control;
  const WindowObject* object;
  GtkWidget* widget;
  Box box;
};

std::string Utf8Text(const WindowObject* o) { return text::Cp932ToUtf8(o->text); }

// The visible controls of a dialog or page, with their widgets' allocations.
std::vector<Shown> ShownControls(HWND dialog, GtkWidget* top) {
  std::vector<Shown> out;
  for (HWND c : win::Lookup(dialog)->children) {
    const WindowObject* o = win::Lookup(c);
    if (!o || o->isDialog || !o->visible || !Widget(c)) continue;
    out.push_back({c, o, Widget(c), AllocationIn(Widget(c), top)});
  }
  return out;
}

// The container a dialog's (or page's) controls sit in.
GtkWidget* FindArea(GtkWidget* w, HWND dialog) {
  if (GTK_IS_FIXED(w) && g_object_get_data(G_OBJECT(w), "vg-hwnd") == dialog) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindArea(GTK_WIDGET(l->data), dialog);
  g_list_free(children);
  return found;
}

// Every visible control is on screen and has been given its place (a window is shown before
// GTK lays it out).
bool AllLaidOut(const std::vector<HWND>& dialogs) {
  for (HWND d : dialogs)
    for (HWND c : win::Lookup(d)->children) {
      const WindowObject* o = win::Lookup(c);
      if (!o || o->isDialog || !o->visible || !Widget(c)) continue;
      if (!gtk_widget_get_mapped(Widget(c)) || gtk_widget_get_allocated_width(Widget(c)) <= 1) return false;
    }
  return true;
}

// What one control may hold inside it: a group box, the tab control, an empty band.
bool Holds(const Shown& outer) {
  return outer.object->kind == ControlKind::Group || outer.object->kind == ControlKind::Tab ||
         (outer.object->kind == ControlKind::Static && outer.object->text.empty());
}

void CheckLayout(HWND dialog, GtkWidget* top, const Box& room, const std::vector<Shown>& others) {
  const std::vector<Shown> shown = ShownControls(dialog, top);
  for (const Shown& s : shown) {
    SCOPED_TRACE("control " + std::to_string(s.object->id) + " \"" + Utf8Text(s.object) + "\"");
    // The room the template gives it, and no more.
    const int w = s.object->rect.right - s.object->rect.left, h = s.object->rect.bottom - s.object->rect.top;
    EXPECT_EQ(s.box.w, w) << s.box;
    if (s.object->kind == ControlKind::Combo) {
      EXPECT_LE(s.box.h, h) << s.box << " (its list drops below)";
    } else {
      EXPECT_EQ(s.box.h, h) << s.box;
    }
    EXPECT_TRUE(room.Contains(s.box)) << s.box << " leaves its dialog or page, " << room;
    // Its mnemonic shows as an underline, never as an ampersand.
    const std::string t = Utf8Text(s.object);
    GtkWidget* label = GTK_IS_LABEL(s.widget)    ? s.widget
                       : GTK_IS_FRAME(s.widget)  ? gtk_frame_get_label_widget(GTK_FRAME(s.widget))
                       : GTK_IS_BUTTON(s.widget) ? gtk_bin_get_child(GTK_BIN(s.widget))
                                                 : nullptr;
    if (label && GTK_IS_LABEL(label) && t.find('&') != std::string::npos &&
        t.find("&&") == std::string::npos) {
      EXPECT_EQ(std::strchr(gtk_label_get_text(GTK_LABEL(label)), '&'), nullptr)
          << gtk_label_get_text(GTK_LABEL(label));
      EXPECT_NE(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), static_cast<guint>(GDK_KEY_VoidSymbol));
    }
  }
  // No two overlap, unless one holds the other whole; a page's controls overlap none of its
  // dialog's but the tab control.
  for (size_t i = 0; i < shown.size(); ++i) {
    auto check = [&](const Shown& a, const Shown& b) {
      if (!a.box.Overlaps(b.box)) return;
      if ((Holds(a) && a.box.Contains(b.box)) || (Holds(b) && b.box.Contains(a.box))) return;
      ADD_FAILURE() << "control " << a.object->id << " \"" << Utf8Text(a.object) << "\" (" << a.box
                    << ") overlaps control " << b.object->id << " \"" << Utf8Text(b.object) << "\" (" << b.box
                    << ")";
    };
    for (size_t j = i + 1; j < shown.size(); ++j) check(shown[i], shown[j]);
    for (const Shown& o : others) check(shown[i], o);
  }
}

class DialogLayoutWindowTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    if (!installed) return;
    InstallGameResources();
    RegisterAboutDialog();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = "layout-owner";
    RegisterClassA(&wc);
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &m_dpi, nullptr);
    // The news page's web view stays an empty box: where it sits is what counts here, and
    // WebKit's processes have no place in this test.
    m_noModules = g_dir_make_tmp("vg-no-modules-XXXXXX", nullptr);
    ASSERT_NE(m_noModules, nullptr);
    sys::SetModuleDirOverride(m_noModules);
    win::gtk::ForgetWebViewModule();
  }
  void TearDown() override {
    if (installed) g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", m_dpi, nullptr);
    GameWindowTest::TearDown();
    if (m_noModules) {
      sys::SetModuleDirOverride("");
      win::gtk::ForgetWebViewModule();
      g_rmdir(m_noModules);
      g_free(m_noModules);
    }
  }
  // The desktop's font at `scale` times its size.
  void ScaleFont(double scale) {
    const int base = m_dpi > 0 ? m_dpi : 96 * 1024;
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(base * scale), nullptr);
    win::gtk::Pump();
  }
  int m_dpi = -1;
  gchar* m_noModules = nullptr;
};

TEST_F(DialogLayoutWindowTest, EveryTemplateShowsItsControlsWholeAndApartAtTheDesktopFontAndLarger) {
  // Every template of the game is in the table.
  std::set<int> listed;
  for (const auto& row : kTemplates) listed.insert(row.id);
  for (int id = 1; id < 0x10000; ++id) {
    if (win::FindDialogTemplate(id)) {
      EXPECT_TRUE(listed.count(id)) << "dialog template " << id << " is not checked";
    }
  }

  for (double scale : {1.0, 1.25}) {
    ScaleFont(scale);
    for (const auto& row : kTemplates) {
      SCOPED_TRACE(std::string(row.what) + " (" + std::to_string(row.id) + ") at " + std::to_string(scale) +
                   " times the font");
      HWND owner = CreateWindowExA(0, "layout-owner", "Owner", WS_CAPTION, 100, 100, 320, 240, nullptr,
                                   nullptr, nullptr, nullptr);
      ShowWindow(owner, SW_SHOW);
      HWND host = nullptr, dialog = nullptr;
      if (row.host > 0) {
        host = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(row.host), owner, &QuietProc, 0);
        ASSERT_NE(host, nullptr);
        for (int i = 0; i < 2; ++i) {
          TCITEMA item{};
          item.mask = TCIF_TEXT;
          item.pszText = const_cast<char*>(row.host == 163 ? g_TextTabSound : g_TextTabNews);
          SendDlgItemMessageA(host, kTab, TCM_INSERTITEMA, static_cast<WPARAM>(i),
                              reinterpret_cast<LPARAM>(&item));
        }
        dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(row.id), GetDlgItem(host, kTab), &QuietProc, 0);
      } else {
        dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(row.id), owner, &QuietProc, 0);
      }
      ASSERT_NE(dialog, nullptr);
      std::vector<HWND> dialogs{dialog};
      if (host) dialogs.push_back(host);
      PumpFor(vgtest::kWaitSeconds * 1000, [&] { return AllLaidOut(dialogs); });
      ASSERT_TRUE(AllLaidOut(dialogs));
      win::gtk::Pump();

      const HWND topHandle = host ? host : (row.host == kGameWindowPage ? owner : dialog);
      auto* top = static_cast<GtkWidget*>(win::gtk::WindowWidget(topHandle));
      ASSERT_NE(top, nullptr);
      if (GTK_IS_WINDOW(top) && row.host != kGameWindowPage) {
        EXPECT_TRUE(gtk_window_get_mnemonics_visible(GTK_WINDOW(top))) << "mnemonics are underlined";
      }
      // The dialog's own area (where its controls sit) lies inside its window.
      GtkWidget* area = FindArea(top, dialog);
      ASSERT_NE(area, nullptr);
      const Box room = AllocationIn(area, top);
      GtkAllocation whole;
      gtk_widget_get_allocation(top, &whole);
      EXPECT_TRUE((Box{0, 0, whole.width, whole.height}.Contains(room))) << room;
      std::vector<Shown> hostControls;
      if (host) {
        hostControls = ShownControls(host, top);
        // The page lies inside its tab, below the row of tabs.
        GtkNotebook* nb = GTK_NOTEBOOK(Widget(GetDlgItem(host, kTab)));
        GtkWidget* pageArea = gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb));
        ASSERT_NE(pageArea, nullptr);
        const Box content = AllocationIn(pageArea, top);
        EXPECT_TRUE(content.Contains(room))
            << "the page (" << room << ") leaves its tab's page area (" << content << ")";
        CheckLayout(host, top, AllocationIn(FindArea(top, host), top), {});
      }
      CheckLayout(dialog, top, room, hostControls);

      DestroyWindow(dialog);
      if (host) DestroyWindow(host);
      DestroyWindow(owner);
      win::gtk::Pump();
    }
  }
}

// A dialog opens centred over its owner, or on the screen when it has none on screen (the
// launcher opens before any other window).
TEST_F(DialogLayoutWindowTest, ADialogOpensCentredOverItsOwnerOrOnTheScreen) {
  HWND owner = CreateWindowExA(0, "layout-owner", "Owner", WS_CAPTION, 40, 60, 900, 700, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(owner, SW_SHOW);
  auto* ownerWindow = static_cast<GtkWidget*>(win::gtk::WindowWidget(owner));
  PumpFor(vgtest::kWaitSeconds * 1000, [&] { return gtk_widget_get_mapped(ownerWindow); });
  const struct {
    const char* what;
    bool owned;
  } rows[] = {{"over its owner", true}, {"on the screen", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(163), row.owned ? owner : nullptr, &QuietProc, 0);
    ASSERT_NE(dlg, nullptr);
    auto* window = static_cast<GtkWidget*>(win::gtk::WindowWidget(dlg));
    PumpFor(vgtest::kWaitSeconds * 1000, [&] { return gtk_widget_get_mapped(window); });
    ASSERT_TRUE(gtk_widget_get_mapped(window));
    win::gtk::Pump();
    auto middle = [](GtkWidget* w, int* x, int* y) {
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
      *x = ox + gtk_widget_get_allocated_width(w) / 2;
      *y = oy + gtk_widget_get_allocated_height(w) / 2;
    };
    int dx = 0, dy = 0, cx = 0, cy = 0;
    middle(window, &dx, &dy);
    if (row.owned) {
      middle(ownerWindow, &cx, &cy);
    } else {
      GdkRectangle screen;
      gdk_monitor_get_geometry(
          gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(window)),
          &screen);
      cx = screen.x + screen.width / 2;
      cy = screen.y + screen.height / 2;
    }
    // A window frame's worth of difference at most.
    EXPECT_NEAR(dx, cx, 16);
    EXPECT_NEAR(dy, cy, 32);
    DestroyWindow(dlg);
    win::gtk::Pump();
  }
  DestroyWindow(owner);
}

// The settings dialog's pages as their own procedures fill them (the voice page's names and
// volumes, the environment page's values): laid out as above, and the boxes whose values have
// a bounded form (numbers, sizes, versions) show them whole.
TEST_F(DialogLayoutWindowTest, TheSettingsPagesShowWhatTheirProceduresPutInThemWhole) {
  const int boundedBoxes[] = {1366, 1367, 1368, 1377, 1378, 1379, 1369,
                              1236, 1226, 1228, 1230, 1231, 1233, 1235};
  HWND owner = CreateWindowExA(0, "layout-owner", "Owner", WS_CAPTION, 100, 100, 320, 240, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(owner, SW_SHOW);
  for (double scale : {1.0, 1.25}) {
    ScaleFont(scale);
    for (int menuId : kConfigMenuIds) {
      SCOPED_TRACE("the page of command " + std::to_string(menuId) + " at " + std::to_string(scale) +
                   " times the font");
      HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_CONFIG), owner, &ConfigDlgProc, menuId);
      ASSERT_NE(dialog, nullptr);
      HWND page = GetDlgItem(dialog, 0);
      ASSERT_NE(page, nullptr);
      PumpFor(vgtest::kWaitSeconds * 1000, [&] { return AllLaidOut({dialog, page}); });
      ASSERT_TRUE(AllLaidOut({dialog, page}));
      win::gtk::Pump();
      auto* top = static_cast<GtkWidget*>(win::gtk::WindowWidget(dialog));
      const std::vector<Shown> dialogControls = ShownControls(dialog, top);
      CheckLayout(page, top, AllocationIn(FindArea(top, page), top), dialogControls);
      for (const Shown& s : ShownControls(page, top)) {
        if (!GTK_IS_ENTRY(s.widget) || std::find(std::begin(boundedBoxes), std::end(boundedBoxes),
                                                 s.object->id) == std::end(boundedBoxes))
          continue;
        int textWidth = 0;
        pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(s.widget)), &textWidth, nullptr);
        GdkRectangle area;
        gtk_entry_get_text_area(GTK_ENTRY(s.widget), &area);
        EXPECT_LE(textWidth, area.width)
            << "box " << s.object->id << " cuts \"" << gtk_entry_get_text(GTK_ENTRY(s.widget)) << "\"";
      }
      DestroyWindow(dialog);
      win::gtk::Pump();
    }
  }
  DestroyWindow(owner);
  ResetStartupSettingsForTest();
}

// A settings page is made anew each time its tab is chosen. The marks of its ticked check
// boxes come from the theme once: making the page again decodes no image again (the theme's own
// check mark, recoloured, was read and decoded anew for every ticked box, tens per page, and the
// voice page, ticked all over, took two to three times as long to come up).
INT_PTR TickEveryBoxProc(HWND page, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  for (const win::ControlTemplate& c : win::FindDialogTemplate(165)->controls)
    if (c.kind == ControlKind::Check) CheckDlgButton(page, c.id, BST_CHECKED);
  return TRUE;
}

TEST_F(DialogLayoutWindowTest, ASettingsPageMadeAgainDecodesNoImageAgain) {
  HWND owner = CreateWindowExA(0, "layout-owner", "Owner", WS_CAPTION, 100, 100, 320, 240, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(owner, SW_SHOW);
  HWND host = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(163), owner, &QuietProc, 0);
  ASSERT_NE(host, nullptr);
  int ticked = 0;
  std::function<void(GtkWidget*)> count = [&](GtkWidget* w) {
    if (GTK_IS_CHECK_BUTTON(w) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))) ++ticked;
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(
          GTK_CONTAINER(w),
          [](GtkWidget* c, gpointer f) { (*static_cast<std::function<void(GtkWidget*)>*>(f))(c); }, &count);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("page made " + std::to_string(round + 1) + " times");
    const int before = g_imageDecodes.load();
    HWND page =
        CreateDialogParamA(nullptr, MAKEINTRESOURCEA(165), GetDlgItem(host, kTab), &TickEveryBoxProc, 0);
    ASSERT_NE(page, nullptr);
    PumpFor(vgtest::kWaitSeconds * 1000, [&] { return AllLaidOut({host, page}); });
    ASSERT_TRUE(AllLaidOut({host, page}));
    win::gtk::Pump();
    ticked = 0;
    count(static_cast<GtkWidget*>(win::gtk::WindowWidget(host)));
    EXPECT_GE(ticked, 15) << "the voice page's boxes, all ticked";
    // The first page may meet the marks for the first time in this program.
    if (round > 0) {
      EXPECT_EQ(g_imageDecodes.load() - before, 0) << "images decoded again for the page";
    }
    DestroyWindow(page);
    win::gtk::Pump();
  }
  DestroyWindow(host);
  win::gtk::Pump();
  DestroyWindow(owner);
}

// A message box without an owner opens centred on the screen, as one with an owner does over it.
struct BoxSeen {
  bool mapped = false;
  int x = 0, y = 0;  // its middle on the screen
  int ticks = 0;
};
BoxSeen* g_box = nullptr;

void LookAtTheBox(HWND hwnd, UINT, uintptr_t id, DWORD) {
  for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_mapped(w) || gtk_widget_get_allocated_width(w) <= 1)
      continue;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    g_box->mapped = true;
    g_box->x = ox + gtk_widget_get_allocated_width(w) / 2;
    g_box->y = oy + gtk_widget_get_allocated_height(w) / 2;
    KillTimer(hwnd, id);
    gtk_dialog_response(GTK_DIALOG(w), IDOK);
    return;
  }
  // Never shown: the box is closed all the same after 10 s, and the test fails.
  if (++g_box->ticks > 500) {
    KillTimer(hwnd, id);
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), IDOK);
  }
}

TEST_F(DialogLayoutWindowTest, AMessageBoxWithoutAnOwnerOpensCentredOnTheScreen) {
  BoxSeen seen;
  g_box = &seen;
  HWND timers = CreateWindowExA(0, "layout-owner", "Timers", WS_CAPTION, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  SetTimer(timers, 9, 20, &LookAtTheBox);
  MessageBoxA(nullptr, "?", "box", MB_OK);
  KillTimer(timers, 9);
  DestroyWindow(timers);
  g_box = nullptr;
  ASSERT_TRUE(seen.mapped);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  EXPECT_NEAR(seen.x, screen.x + screen.width / 2, 16);
  EXPECT_NEAR(seen.y, screen.y + screen.height / 2, 32);
}

}  // namespace
