// The boss key on the real game window (under a virtual X server): F1 turns the window into
// the notepad, keys type into it, F1 and a click on "はい(&Y)" bring the game back, and the
// memo is on disk.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>

#include "GameWindowFixture.h"
#include "app/Disguise.h"
#include "app/MainWindow.h"
#include "app/NotepadMemo.h"
#include "app/StartupSettings.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

namespace {

using apptest::GameWindowTest;
using apptest::PumpFor;

class DisguiseWindowTest : public GameWindowTest {
 protected:
  void TearDown() override {
    ResetDisguiseForTest();
    ResetNotepadMemoForTest();
    GameWindowTest::TearDown();
  }
  // Runs the game's messages through its accelerators, as the message loop does, until done().
  void RunUntil(const std::function<bool()>& done) {
    PumpFor(10000, [&] {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) continue;
        if (!TranslateAcceleratorA(m.hwnd, keys, &m)) {
          TranslateMessage(&m);
          DispatchMessageA(&m);
        }
      }
      return done();
    });
  }
  void Press(HWND h, unsigned keyval) {
    win::gtk::SendKey(h, keyval, true);
    win::gtk::SendKey(h, keyval, false);
  }
  HACCEL keys = nullptr;
};

// Answers the restore question by clicking its "はい(&Y)" button on screen.
void ClickYesWhenAsked(HWND hwnd, UINT, uintptr_t id, DWORD) {
  HWND q = FindWindowA("#32770", g_TextNotepadTitle);
  if (!q || !IsWindowVisible(q)) return;
  KillTimer(hwnd, id);
  gtk_button_clicked(GTK_BUTTON(win::gtk::ControlWidget(GetDlgItem(q, IDYES))));
}

TEST_F(DisguiseWindowTest, F1ShowsTheNotepadThatTypesAndF1WithYesBringsTheGameBackWithTheMemoSaved) {
  g_WindowDisguiseType = 1;
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  SetMenu(h, g_hMenu);
  keys = LoadAcceleratorsA(g_hInstance, MAKEINTRESOURCEA(104));
  PumpFor(30000, [&] { return IsWindowVisible(h) != 0; });

  Press(h, GDK_KEY_F1);
  RunUntil([] { return GetDisguiseEditor() != nullptr; });
  ASSERT_TRUE(IsDisguised());
  HWND edit = GetDlgItem(GetDisguiseEditor(), IDC_NOTEPAD_EDIT);
  PumpFor(30000, [&] { return !win::gtk::GameAreaShown(h); });
  EXPECT_FALSE(win::gtk::GameAreaShown(h));
  char title[128];
  GetWindowTextA(h, title, sizeof title);
  EXPECT_STREQ(title, g_TextNotepadTitle);

  // The keys go to the editor, not to the game.
  for (unsigned k : {GDK_KEY_h, GDK_KEY_i, GDK_KEY_Return, GDK_KEY_x}) Press(h, k);
  RunUntil([&] { return GetWindowTextLengthA(edit) >= 5; });
  char typed[64];
  GetWindowTextA(edit, typed, sizeof typed);
  EXPECT_STREQ(typed, "hi\r\nx");

  SetTimer(h, 5, 20, &ClickYesWhenAsked);
  Press(h, GDK_KEY_F1);
  RunUntil([] { return !IsDisguised(); });
  EXPECT_FALSE(IsDisguised());
  PumpFor(30000, [&] { return win::gtk::GameAreaShown(h); });
  EXPECT_TRUE(win::gtk::GameAreaShown(h));
  EXPECT_EQ(GetMenu(h), g_hMenu);

  std::ifstream f(DocFolder() + "/memo.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "hi\r\nx");
  DestroyAcceleratorTable(keys);
}

}  // namespace
