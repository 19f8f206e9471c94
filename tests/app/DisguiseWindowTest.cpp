// The boss key on the real game window (under a virtual X server): F1 turns the window into
// the notepad, keys type into it, F1 and a click on "はい(&Y)" bring the game back, and the
// memo is on disk; the question answers Return with its focused button and ignores Escape.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "GameWindowFixture.h"
#include "app/Disguise.h"
#include "app/MainWindow.h"
#include "app/NotepadMemo.h"
#include "app/StartupSettings.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "platform/win/WinInternal.h"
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

// The restore question as the player answers it from the keyboard: Return presses the button
// with the focus ("いいえ(&N)" when it opens); Escape does not answer it, so a stray Escape never
// gives the game away.
HWND g_question = nullptr;
bool g_guardAnswered = false;
std::vector<unsigned> g_keyvals;
int g_focus = 0;

HWND OpenQuestion() {
  for (HWND w : win::AllWindows())
    if (const WindowObject* o = win::Lookup(w); o && o->isDialog && o->templateId == 239 && o->visible)
      return w;
  return nullptr;
}

// Inside the question's own loop: the key goes to its window once it is on screen.
void PressKeyInQuestion(HWND hwnd, UINT, uintptr_t id, DWORD) {
  HWND q = OpenQuestion();
  auto* button = q ? static_cast<GtkWidget*>(win::gtk::ControlWidget(GetDlgItem(q, IDNO))) : nullptr;
  if (!button || !gtk_widget_get_mapped(button)) return;
  KillTimer(hwnd, id);
  g_question = q;
  if (g_focus) SetFocus(GetDlgItem(q, g_focus));
  for (unsigned keyval : g_keyvals) {
    // A dialog that was answered ends when its loop next looks: a later key must not answer again.
    if (const WindowObject* o = win::Lookup(q); !o || o->dialogEnded) break;
    win::gtk::SendKey(q, keyval, true);
    win::gtk::SendKey(q, keyval, false);
  }
}

// A hang guard: a question the key left open is answered by its button.
void AnswerLeftOpenQuestion(HWND hwnd, UINT, uintptr_t id, DWORD) {
  HWND q = OpenQuestion();
  if (!q || q != g_question) return;
  KillTimer(hwnd, id);
  g_guardAnswered = true;
  gtk_button_clicked(GTK_BUTTON(win::gtk::ControlWidget(GetDlgItem(q, IDNO))));
}

TEST_F(DisguiseWindowTest, TheQuestionAnswersReturnWithTheFocusedButtonAndIgnoresEscape) {
  g_WindowDisguiseType = 0;  // the black screen
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  SetMenu(h, g_hMenu);
  keys = LoadAcceleratorsA(g_hInstance, MAKEINTRESOURCEA(104));
  PumpFor(30000, [&] { return IsWindowVisible(h) != 0; });
  Press(h, GDK_KEY_F1);
  RunUntil([] { return IsDisguised(); });
  ASSERT_TRUE(IsDisguised());

  const struct {
    const char* how;
    std::vector<unsigned> keyvals;
    int focus;  // the button given the focus first; 0: as it opens
    bool restored;
  } rows[] = {
      {"Return", {GDK_KEY_Return}, 0, false},
      // Had Escape answered No, the question would be gone before Return reached "はい(&Y)";
      // a Return there restores the game, so this row is the last.
      {"Escape, then Return on Yes", {GDK_KEY_Escape, GDK_KEY_Return}, IDYES, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    ASSERT_TRUE(IsDisguised());
    g_question = nullptr;
    g_guardAnswered = false;
    g_keyvals = row.keyvals;
    g_focus = row.focus;
    SetTimer(h, 6, 20, &PressKeyInQuestion);
    SetTimer(h, 8, 5000, &AnswerLeftOpenQuestion);
    Press(h, GDK_KEY_F1);
    RunUntil([&] { return g_question && !IsWindow(g_question); });
    KillTimer(h, 6);
    KillTimer(h, 8);
    EXPECT_NE(g_question, nullptr) << "the question was asked";
    EXPECT_FALSE(g_guardAnswered) << "the key left the question open";
    EXPECT_EQ(IsDisguised(), !row.restored);
  }
  DestroyAcceleratorTable(keys);
}

}  // namespace
