// The boss key headless: each disguise entered and left through the game window's command,
// its questions answered through the question dialog, the tray and its fallback, both
// notepad forms with the memo file.
#include <deque>
#include <filesystem>
#include <fstream>

#include "AppFixture.h"
#include "app/Disguise.h"
#include "app/NotepadMemo.h"
#include "app/StartupSettings.h"
#include "framework/base/Version.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "platform/audio/AudioTest.h"
#include "platform/audio/DSound.h"
#include "platform/text/Cp932.h"
#include "resources/UiText.h"
#include "support/TestSupport.h"

namespace apptest {
namespace {

struct Question {
  int templateId;
  std::string caption;  // CP932
  std::string text;     // CP932
  bool disguised;       // the disguise and its editor (if it is one) stood when it was answered
};

std::string TextOf(HWND h) {
  char b[4096];
  GetWindowTextA(h, b, sizeof b);
  return b;
}

constexpr int kNoButton = 0;

uintptr_t IconToken(int id) { return reinterpret_cast<uintptr_t>(MAKEINTRESOURCEA(id)); }

class DisguiseTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The recording fixture fakes the boss key; here the real one runs.
    g_Shell.IsDisguised = &IsDisguised;
    g_Shell.DrawDisguise = &DrawDisguise;
    g_Shell.DisguiseHandleMessage = &DisguiseHandleMessage;
    g_Shell.DisguiseAskQuit = &DisguiseAskQuit;
    g_Shell.DisguiseShowCommand = &DisguiseShowCommand;
    g_Shell.ToggleDisguise = &ToggleDisguise;
    ResetNotepadMemoForTest();
    OpenWindow();
    SetWindowTextA(g_hWnd, "Velmor");
    gameIcon = GetClassLongPtrA(g_hWnd, GCL_HICON);
    g_WindowDisguiseType = 1;
    g_FullScreenDisguiseType = 1;
    Music_SetMasterVolume(7000);
    win::headless::SetTrayAvailable(true);
    win::headless::SetDialogDriver([this](HWND dlg, int id) { Drive(dlg, id); });
  }
  void TearDown() override {
    win::headless::SetDialogDriver(nullptr);
    ResetDisguiseForTest();
    ResetNotepadMemoForTest();
    Music_SetMasterVolume(10000);
    AppTest::TearDown();
  }

  // Answers every question with the next of `answers` (the default button when none is left),
  // after `during` had its look at the open dialog.
  void Drive(HWND dlg, int id) {
    const size_t index = questions.size();
    questions.push_back({id, TextOf(dlg), TextOf(GetDlgItem(dlg, 1360)), false});
    if (during) during(dlg);
    const bool notepad = g_WindowDisguiseType == 1 || g_FullScreenDisguiseType == 1;
    questions[index].disguised = IsDisguised() && (!notepad || GetDisguiseEditor() != nullptr);
    const int a = answers.empty() ? IDNO : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (a != kNoButton) win::headless::Click(dlg, a);
  }
  void BossKey() { Send(WM_COMMAND, IDM_DISGUISE); }
  void ExpectGivenBack() {
    EXPECT_FALSE(IsDisguised());
    EXPECT_EQ(TextOf(g_hWnd), "Velmor");
    EXPECT_EQ(GetClassLongPtrA(g_hWnd, GCL_HICON), gameIcon);
    EXPECT_EQ(Music_GetMasterVolume(), 7000u);
    EXPECT_EQ(GetMenu(g_hWnd), g_hMenu);
    EXPECT_EQ(g_Paused, 0);
    EXPECT_EQ(g_DialogMode, 0);
  }
  std::string MemoPath() const { return DocFolder() + "/memo.txt"; }
  void WriteMemo(const std::string& bytes) {
    std::filesystem::create_directories(DocFolder());
    std::ofstream(MemoPath(), std::ios::binary) << bytes;
  }
  std::string ReadMemo() const {
    std::ifstream f(MemoPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  HWND Edit() { return GetDlgItem(GetDisguiseEditor(), IDC_NOTEPAD_EDIT); }

  uintptr_t gameIcon = 0;
  std::deque<int> answers;
  std::vector<Question> questions;
  std::function<void(HWND)> during;
};

TEST_F(DisguiseTest, BlackIsUsedForEveryTypeButNotepadAndTrayAndGivesEverythingBack) {
  for (int type : {0, 3, -1}) {
    SCOPED_TRACE(type);
    g_WindowDisguiseType = type;
    g_calls.clear();
    BossKey();
    ASSERT_TRUE(IsDisguised());
    EXPECT_EQ(TextOf(g_hWnd), "");
    EXPECT_EQ(GetClassLongPtrA(g_hWnd, GCL_HICON), IconToken(237));
    EXPECT_EQ(Music_GetMasterVolume(), 0u);
    EXPECT_TRUE(IsWindowVisible(g_hWnd));
    // Every frame is a black clear that is presented.
    EXPECT_TRUE(DrawDisguise());
    EXPECT_EQ(g_calls.back(), "Clear FF000000");

    answers = {IDNO, IDYES};
    BossKey();
    EXPECT_TRUE(IsDisguised());
    BossKey();
    ExpectGivenBack();
  }
  // The black screen asks with its own (empty) title as caption.
  ASSERT_EQ(questions.size(), 6u);
  EXPECT_EQ(questions[0].templateId, 239);
  EXPECT_EQ(questions[0].caption, "");
  EXPECT_EQ(questions[0].text, g_TextAskRestore);
}

TEST_F(DisguiseTest, TheSoundDeviceLimitIsHeldDownAndGivenBack) {
  audio::SetBackend(audio::Backend::Test);
  audio::test::ResetControls();
  ASSERT_EQ(DS_Create(g_hWnd, nullptr), DS_OK);
  g_pDirectSound->SetVolumeLimit(-1234);
  g_WindowDisguiseType = 0;
  BossKey();
  EXPECT_EQ(g_pDirectSound->GetVolumeLimit(), -10000);
  answers = {IDYES};
  BossKey();
  EXPECT_EQ(g_pDirectSound->GetVolumeLimit(), -1234);
  DS_Release();
  audio::test::ResetControls();
}

TEST_F(DisguiseTest, TheQuestionEndsOnlyThroughItsTwoButtons) {
  g_WindowDisguiseType = 0;
  BossKey();
  // Esc and the close box, and then no button at all: the dialog stays until the test
  // backend gives up on it (its loop ends with -1, as when the dialog is destroyed under it).
  // Nobody answered: that counts as No, and the question is not asked again in a message box.
  during = [&](HWND dlg) {
    SendMessageA(dlg, WM_CLOSE, 0, 0);
    SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(win::headless::PumpUntilDialogEnds(dlg, 0)) << "Esc or the close box answered";
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDNO));
    EXPECT_EQ(g_DialogMode, 1);
  };
  answers = {kNoButton};
  BossKey();
  EXPECT_TRUE(IsDisguised());
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  EXPECT_EQ(g_DialogMode, 0);
}

TEST_F(DisguiseTest, QuitWhileDisguisedIsAskedAndAnsweredBothWays) {
  EXPECT_EQ(DisguiseAskQuit(), 2);
  g_WindowDisguiseType = 0;
  BossKey();
  answers = {IDNO};
  EXPECT_EQ(DisguiseAskQuit(), 1);
  answers = {IDYES};
  EXPECT_EQ(DisguiseAskQuit(), 0);
  EXPECT_EQ(questions.back().text, g_TextAskQuit);

  // Through the window's close: No keeps the game, Yes closes it at once.
  answers = {IDNO};
  Send(WM_CLOSE);
  EXPECT_TRUE(IsWindow(g_hWnd));
  answers = {IDYES};
  Send(WM_CLOSE);
  EXPECT_FALSE(IsWindow(g_hWnd));
}

TEST_F(DisguiseTest, DrawShowsTheFrameExceptBehindTheWindowedEditor) {
  EXPECT_TRUE(DrawDisguise());
  ASSERT_TRUE(CreateDisguiseBlack());
  EXPECT_TRUE(DrawDisguise());
  // Only one disguise at a time.
  EXPECT_FALSE(CreateDisguiseBlack());
  EXPECT_FALSE(CreateDisguiseHide());
  EXPECT_FALSE(CreateDisguiseNotepadWindow());
  g_Disguise->Restore();
  ASSERT_TRUE(CreateDisguiseNotepadWindow());
  EXPECT_FALSE(DrawDisguise());
}

TEST_F(DisguiseTest, TrayHidesTheWindowAndAClickAsksOnceEvenWhenClickedAgain) {
  g_WindowDisguiseType = 2;
  BossKey();
  ASSERT_TRUE(IsDisguised());
  EXPECT_FALSE(IsWindowVisible(g_hWnd));
  EXPECT_EQ(TextOf(g_hWnd), "Velmor");  // the title stays
  ASSERT_EQ(win::headless::TrayIcons().size(), 1u);
  const auto icon = win::headless::TrayIcons()[0];
  EXPECT_EQ(icon.callbackMessage, WM_TRAYNOTIFY);
  EXPECT_EQ(icon.tipUtf8, text::Cp932ToUtf8(GetFileDescription()));
  EXPECT_EQ(DisguiseShowCommand(SW_SHOWMINIMIZED), SW_HIDE);

  // A second click while the question is open is passed on unhandled.
  during = [&](HWND) {
    win::headless::ClickTrayIcon(g_hWnd, icon.id, WM_LBUTTONUP);
    DrainQueue();
  };
  win::headless::ClickTrayIcon(g_hWnd, icon.id, WM_LBUTTONUP);
  DrainQueue();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].caption, GetFileDescription());
  EXPECT_TRUE(IsDisguised());
  EXPECT_FALSE(IsWindowVisible(g_hWnd));
  EXPECT_EQ(win::headless::TrayIcons().size(), 1u);

  during = nullptr;
  answers = {IDYES};
  win::headless::ClickTrayIcon(g_hWnd, icon.id, WM_LBUTTONUP);
  DrainQueue();
  EXPECT_TRUE(IsWindowVisible(g_hWnd));
  EXPECT_TRUE(win::headless::TrayIcons().empty());
  ExpectGivenBack();
}

TEST_F(DisguiseTest, TrayMenuRestoresOrQuitsWithoutShowingTheWindow) {
  g_WindowDisguiseType = 2;
  // The game was minimised: it comes back restored.
  ShowWindow(g_hWnd, SW_MINIMIZE);
  BossKey();
  const UINT id = win::headless::TrayIcons().at(0).id;
  win::headless::QueuePopupMenuAnswer(41006);
  answers = {IDYES};
  win::headless::ClickTrayIcon(g_hWnd, id, WM_RBUTTONUP);
  DrainQueue();
  EXPECT_FALSE(IsIconic(g_hWnd));
  EXPECT_TRUE(IsWindowVisible(g_hWnd));
  ExpectGivenBack();

  BossKey();
  // "終了(&X)" answered No leaves everything as it was.
  win::headless::QueuePopupMenuAnswer(41007);
  answers = {IDNO};
  win::headless::ClickTrayIcon(g_hWnd, id, WM_RBUTTONUP);
  DrainQueue();
  EXPECT_EQ(questions.back().text, g_TextAskQuit);
  EXPECT_TRUE(IsDisguised());
  EXPECT_EQ(win::headless::TrayIcons().size(), 1u);
  // Yes ends the program with the window still hidden.
  win::headless::QueuePopupMenuAnswer(41007);
  answers = {IDYES};
  win::headless::ClickTrayIcon(g_hWnd, id, WM_RBUTTONUP);
  MSG click;
  ASSERT_TRUE(PeekMessageA(&click, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&click);
  EXPECT_TRUE(win::headless::TrayIcons().empty());
  EXPECT_TRUE(IsWindow(g_hWnd));
  EXPECT_FALSE(IsWindowVisible(g_hWnd));
  DrainQueue();
  EXPECT_FALSE(IsWindow(g_hWnd));
  EXPECT_TRUE(quitSeen);
}

TEST_F(DisguiseTest, WithoutATrayHostTheBlackScreenIsUsed) {
  win::headless::SetTrayAvailable(false);
  g_WindowDisguiseType = 2;
  BossKey();
  ASSERT_TRUE(IsDisguised());
  EXPECT_TRUE(IsWindowVisible(g_hWnd));
  EXPECT_EQ(TextOf(g_hWnd), "");  // the black screen's title
  EXPECT_EQ(DisguiseShowCommand(SW_SHOWMINIMIZED), SW_SHOWMINIMIZED);
}

TEST_F(DisguiseTest, WindowedNotepadCoversTheGameSwapsTheMenuAndSavesTheMemo) {
  WriteMemo("first\r\nline");
  BossKey();
  ASSERT_TRUE(IsDisguised());
  HWND editor = GetDisguiseEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(GetParent(editor), g_hWnd);
  EXPECT_EQ(TextOf(g_hWnd), g_TextNotepadTitle);
  EXPECT_EQ(GetClassLongPtrA(g_hWnd, GCL_HICON), IconToken(243));
  EXPECT_EQ(g_DialogMode, 1);
  RECT client, page, edit;
  GetClientRect(g_hWnd, &client);
  GetWindowRect(editor, &page);
  GetClientRect(Edit(), &edit);
  EXPECT_EQ(page.right - page.left, client.right);
  EXPECT_EQ(page.bottom - page.top, client.bottom);
  EXPECT_EQ(edit.right, client.right);
  EXPECT_EQ(GetFocus(), Edit());
  EXPECT_EQ(TextOf(Edit()), "first\r\nline");
  // The editor's menu bar stands in for the game's.
  HMENU bar = GetMenu(g_hWnd);
  ASSERT_NE(bar, g_hMenu);
  ASSERT_EQ(GetMenuItemCount(bar), 5);
  char item[64];
  GetMenuStringA(bar, 4, item, sizeof item, MF_BYPOSITION);
  EXPECT_EQ(std::string(item), text::Utf8ToCp932("ヘルプ(&H)"));

  win::headless::TypeText(editor, IDC_NOTEPAD_EDIT, "pasted\nlines\rend");
  // No keeps the editor with its text and gives it the focus again; the caption is its title.
  answers = {IDNO};
  Send(WM_COMMAND, IDM_NOTEPAD_RESTORE);
  EXPECT_EQ(questions.back().caption, g_TextNotepadTitle);
  EXPECT_EQ(GetFocus(), Edit());
  EXPECT_EQ(TextOf(Edit()), "pasted\nlines\rend");
  EXPECT_EQ(ReadMemo(), "first\r\nline");

  answers = {IDYES};
  BossKey();
  ExpectGivenBack();
  EXPECT_EQ(ReadMemo(), "pasted\r\nlines\r\nend");
  // The next editor of the run shows what the first saved.
  BossKey();
  EXPECT_EQ(TextOf(Edit()), "pasted\r\nlines\r\nend");
}

TEST_F(DisguiseTest, TheWindowedEditorsAcceleratorsReachTheGameOrNothing) {
  BossKey();
  HWND editor = GetDisguiseEditor();
  // The boss key from the edit control asks over the editor.
  EXPECT_EQ(SendMessageA(Edit(), WM_COMMAND, MAKEWPARAM(IDM_DISGUISE, 1), 0), 1);
  DrainQueue();
  ASSERT_EQ(questions.size(), 1u);
  // Any other accelerator is swallowed.
  EXPECT_EQ(SendMessageA(Edit(), WM_COMMAND, MAKEWPARAM(40066, 1), 0), 1);
  DrainQueue();
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(GetDisguiseEditor(), editor);
  // The edit control still works as one under its subclass.
  SetWindowTextA(Edit(), "typed");
  EXPECT_EQ(TextOf(Edit()), "typed");
}

// The editor posts its commands to the game window; two queued ones open the second one's
// question inside the first one's loop (the inner one is answered first). Whatever the inner
// answer, nothing the outer question stands on may go before it returns: a restore answered
// inside waits for the outermost question. Then the quit decides, else any restore.
struct NestedCase {
  const char* name;
  UINT first, second;  // commands in queue order: the first one's question is the outer one
  int inner, outer;    // answers
};

class NestedQuestionTest : public DisguiseTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedQuestionTest, TheOuterQuestionOutlivesWhatTheInnerOneDecides) {
  const NestedCase& c = GetParam();
  BossKey();
  ASSERT_TRUE(IsDisguised());
  ASSERT_NE(GetDisguiseEditor(), nullptr);
  win::headless::TypeText(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, "nested");
  PostMessageA(g_hWnd, WM_COMMAND, c.first, 0);
  PostMessageA(g_hWnd, WM_COMMAND, c.second, 0);
  answers = {c.inner, c.outer};
  // The game window keeps getting messages (timers, repaints) while a question is open.
  during = [](HWND) { SendMessageA(g_hWnd, WM_NULL, 0, 0); };
  DrainQueue();
  auto textOf = [](UINT command) { return command == IDM_QUIT ? g_TextAskQuit : g_TextAskRestore; };
  ASSERT_GE(questions.size(), 1u);
  // Whatever the inner question decided, the outer one is answered over the disguise.
  for (const auto& q : questions) EXPECT_TRUE(q.disguised) << q.text;
  EXPECT_EQ(questions[0].text, textOf(c.second)) << "the second command asks inside the first one's question";
  const bool quits = (c.first == IDM_QUIT && c.outer == IDYES) || (c.second == IDM_QUIT && c.inner == IDYES);
  const bool restores =
      (c.first == IDM_DISGUISE && c.outer == IDYES) || (c.second == IDM_DISGUISE && c.inner == IDYES);
  if (!quits) {
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].text, textOf(c.first));
  }
  if (quits) {
    EXPECT_FALSE(IsWindow(g_hWnd));
  } else if (restores) {
    ExpectGivenBack();
    EXPECT_EQ(GetDisguiseEditor(), nullptr);
    // The next boss key disguises again.
    BossKey();
    EXPECT_TRUE(IsDisguised());
  } else {
    EXPECT_TRUE(IsDisguised());
    EXPECT_NE(GetDisguiseEditor(), nullptr);
    EXPECT_EQ(TextOf(Edit()), "nested");
  }
  if (quits || restores) {
    EXPECT_EQ(ReadMemo(), "nested");
  }
  // A question that went with the game window is not asked again in a message box.
  EXPECT_TRUE(win::headless::MessageBoxes().empty()) << win::headless::MessageBoxes().front().text;
}

// A question destroyed under its loop (the window manager closing it, the game ending) was
// answered by nobody: it counts as No and is not asked again in a message box.
TEST_F(DisguiseTest, AQuestionDestroyedUnderItsLoopCountsAsNo) {
  BossKey();
  ASSERT_TRUE(IsDisguised());
  for (UINT command : {IDM_DISGUISE, IDM_QUIT}) {
    SCOPED_TRACE(command);
    win::headless::ClearMessageBoxes();
    during = [](HWND dlg) { DestroyWindow(dlg); };
    answers = {kNoButton};
    Send(WM_COMMAND, command);
    DrainQueue();
    EXPECT_TRUE(win::headless::MessageBoxes().empty()) << win::headless::MessageBoxes().front().text;
    EXPECT_TRUE(IsWindow(g_hWnd));
    EXPECT_TRUE(IsDisguised());
    EXPECT_NE(GetDisguiseEditor(), nullptr);
  }
  during = nullptr;
}

const NestedCase kNestedCases[] = {
    {"QuitThenBossKeyInnerYesOuterNo", IDM_QUIT, IDM_DISGUISE, IDYES, IDNO},
    {"QuitThenBossKeyInnerYesOuterYes", IDM_QUIT, IDM_DISGUISE, IDYES, IDYES},
    {"QuitThenBossKeyInnerNoOuterNo", IDM_QUIT, IDM_DISGUISE, IDNO, IDNO},
    {"QuitThenBossKeyInnerNoOuterYes", IDM_QUIT, IDM_DISGUISE, IDNO, IDYES},
    {"BossKeyThenQuitInnerYes", IDM_DISGUISE, IDM_QUIT, IDYES, IDNO},
    {"BossKeyThenQuitInnerNoOuterNo", IDM_DISGUISE, IDM_QUIT, IDNO, IDNO},
    {"BossKeyThenQuitInnerNoOuterYes", IDM_DISGUISE, IDM_QUIT, IDNO, IDYES},
    {"BossKeyTwiceInnerYesOuterNo", IDM_DISGUISE, IDM_DISGUISE, IDYES, IDNO},
    {"BossKeyTwiceInnerYesOuterYes", IDM_DISGUISE, IDM_DISGUISE, IDYES, IDYES},
    {"BossKeyTwiceInnerNoOuterNo", IDM_DISGUISE, IDM_DISGUISE, IDNO, IDNO},
    {"BossKeyTwiceInnerNoOuterYes", IDM_DISGUISE, IDM_DISGUISE, IDNO, IDYES},
};
INSTANTIATE_TEST_SUITE_P(Orders, NestedQuestionTest, ::testing::ValuesIn(kNestedCases),
                         [](const ::testing::TestParamInfo<NestedCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(DisguiseTest, ClosingTheGameUnderTheWindowedEditorSavesTheMemo) {
  BossKey();
  win::headless::TypeText(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, "bye");
  answers = {IDYES};
  Send(WM_COMMAND, IDM_QUIT);
  EXPECT_EQ(questions.back().text, g_TextAskQuit);
  EXPECT_FALSE(IsWindow(g_hWnd));
  EXPECT_EQ(ReadMemo(), "bye");
}

// The full-screen editor runs its own loop; the test acts from inside it through a timer.
std::function<void()> g_inLoop;
void InLoop(HWND hwnd, UINT, uintptr_t id, DWORD) {
  KillTimer(hwnd, id);
  if (g_inLoop) g_inLoop();
}

class FullScreenNotepadTest : public DisguiseTest {
 protected:
  void SetUp() override {
    DisguiseTest::SetUp();
    g_PresentParams.Windowed = 0;
    device.windowed = false;
  }
  void TearDown() override {
    g_inLoop = nullptr;
    DisguiseTest::TearDown();
  }
  void Act(std::function<void()> fn) {
    g_inLoop = std::move(fn);
    SetTimer(g_hWnd, 77, 0, &InLoop);
  }
};

TEST_F(FullScreenNotepadTest, F1AsksOverTheEditorAndYesEndsItsLoop) {
  WriteMemo("\xEF\xBB\xBF\xE3\x81\x82");        // "あ" in UTF-8 with its mark
  EXPECT_FALSE(CreateDisguiseNotepadWindow());  // no page in full screen
  RECT editorRect{}, gameRect{};
  bool gameEnabledDuringQuestion = true;
  std::string shown;
  during = [&](HWND) { gameEnabledDuringQuestion = IsWindowEnabled(g_hWnd); };
  Act([&] {
    HWND editor = GetDisguiseEditor();
    GetWindowRect(editor, &editorRect);
    GetWindowRect(g_hWnd, &gameRect);
    shown = TextOf(Edit());
    EXPECT_EQ(TextOf(editor), g_TextNotepadTitle);
    EXPECT_TRUE(IsDisguised());
    win::headless::TypeText(editor, IDC_NOTEPAD_EDIT, "\x82\xA0\x82\xA2");  // "あい"
    PostMessageA(editor, WM_KEYDOWN, VK_F1, 1);
  });
  answers = {IDYES};
  BossKey();
  EXPECT_EQ(shown, "\x82\xA0");
  EXPECT_EQ(editorRect.left, gameRect.left);
  EXPECT_EQ(editorRect.right, gameRect.right);
  EXPECT_EQ(editorRect.bottom, gameRect.bottom);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].caption, g_TextNotepad);
  EXPECT_FALSE(gameEnabledDuringQuestion);
  EXPECT_TRUE(IsWindowEnabled(g_hWnd));
  ExpectGivenBack();
  EXPECT_EQ(ReadMemo(), "\x82\xA0\x82\xA2");
}

TEST_F(FullScreenNotepadTest, QuitAskedTwiceEndsTheEditorAndThenTheGame) {
  Act([&] {
    HWND editor = GetDisguiseEditor();
    win::headless::TypeText(editor, IDC_NOTEPAD_EDIT, "memo");
    PostMessageA(editor, WM_COMMAND, IDM_QUIT, 0);
    PostMessageA(editor, WM_COMMAND, IDM_QUIT, 0);
  });
  answers = {IDNO, IDYES};
  g_Shell.SaveWindowRect = [](const RECT&) {};
  BossKey();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].text, g_TextAskQuit);
  EXPECT_FALSE(IsDisguised());
  EXPECT_EQ(ReadMemo(), "memo");
  DrainQueue();
  EXPECT_FALSE(IsWindow(g_hWnd));
  EXPECT_TRUE(quitSeen);
}

TEST_F(FullScreenNotepadTest, AQuitRequestEndsTheLoopAndIsPassedOn) {
  Act([&] {
    win::headless::TypeText(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, "kept");
    PostQuitMessage(3);
  });
  EXPECT_TRUE(ToggleDisguise());
  EXPECT_FALSE(IsDisguised());
  EXPECT_EQ(ReadMemo(), "kept");
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

// --- the memo file ---

TEST(NotepadMemoDecode, ByteOrderMarksPickTheEncoding) {
  const std::string a = "\xE3\x81\x82";  // "あ" in UTF-8
  struct Case {
    const char* name;
    std::string bytes;
    bool unicode;
    std::string text;
    bool plainUtf8 = false;
  } cases[] = {
      {"empty", "", false, ""},
      {"cp932 without a mark", "\x82\xA0\r\nx", false, "\x82\xA0\r\nx"},
      {"cp932 ends at a zero", std::string("ab\0cd", 5), false, "ab"},
      {"utf-8 mark", "\xEF\xBB\xBF" + a + "\r\n", true, a + "\r\n"},
      {"utf-8 mark alone", "\xEF\xBB\xBF", false, "\xEF\xBB\xBF"},
      {"utf-8 broken byte", "\xEF\xBB\xBF\xE3\x81!", true, "\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"utf-16le mark", std::string("\xFF\xFE\x42\x30\x0D\x00\x0A\x00", 8), true, a + "\r\n"},
      {"utf-16le odd byte", std::string("\xFF\xFE\x42\x30\x41", 5), true, a},
      {"utf-16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), true, "\xF0\x9F\x98\x80"},
      {"utf-16le lone surrogate", std::string("\xFF\xFE\x3D\xD8\x41\x00", 6), true,
       "\xEF\xBF\xBD"
       "A"},
      {"utf-16be mark", std::string("\xFE\xFF\x30\x42", 4), true, a},
      {"FF FE alone is cp932", "\xFF\xFE", false, "\xFF\xFE"},
      {"FF FE 00 00 is cp932", std::string("\xFF\xFE\0\0", 4), false, "\xFF\xFE"},
      // Without a mark: valid UTF-8 with a multi-byte sequence is UTF-8, anything else CP932.
      {"utf-8 without a mark", a + "\r\nx", true, a + "\r\nx", true},
      {"utf-8 without a mark ends at a zero", std::string("\xE3\x81\x82\0\x82", 5), true, a, true},
      {"ascii only is cp932", "abc\r\n", false, "abc\r\n"},
      {"cp932 broken as utf-8", "\x82\xA0\x82\xA2", false, "\x82\xA0\x82\xA2"},
      {"utf-8 with one broken byte is cp932", a + "\xE3", false, a + "\xE3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedMemo m = DecodeMemo(c.bytes);
    EXPECT_EQ(m.unicode, c.unicode);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.plainUtf8, c.plainUtf8);
  }
}

TEST(NotepadMemoEncode, LineEndsBecomeCrLfAndUnspellableTextIsUtf8) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string cp932, utf8, file;
  } cases[] = {
      {"empty", "", "", ""},
      {"cr lf kept", "a\r\nb", "a\r\nb", "a\r\nb"},
      {"lone lf", "a\nb\n", "a\nb\n", "a\r\nb\r\n"},
      {"lone cr", "a\rb", "a\rb", "a\r\nb"},
      {"lf cr is two", "a\n\rb", "a\n\rb", "a\r\n\r\nb"},
      {"double-byte", "\x82\xA0\n\x83\x5C", "\xE3\x81\x82\n\xE3\x82\xBD", "\x82\xA0\r\n\x83\x5C"},
      {"emoji", "?\n\x82\xA0", emoji + "\n\xE3\x81\x82", "\xEF\xBB\xBF" + emoji + "\r\n\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeMemo(c.cp932, c.utf8), c.file);
  }
  // A file that was UTF-8 without a mark stays so, whatever CP932 could hold.
  EXPECT_EQ(EncodeMemo("\x82\xA0\nx", "\xE3\x81\x82\nx", true), "\xE3\x81\x82\r\nx");
  EXPECT_EQ(EncodeMemo("?", emoji, true), emoji);
}

// Whatever the file's encoding and line ends, it shows as its writer meant and an editor that
// closes with nothing typed leaves it byte for byte; typing into a BOM-less UTF-8 memo keeps it
// UTF-8.
TEST_F(DisguiseTest, AMemoNobodyTypedIntoIsLeftAsItWasInEveryEncoding) {
  const std::string a = "\xE3\x81\x82";  // "あ" in UTF-8
  struct Case {
    const char* name;
    std::string file;
    std::string shownUtf8;
  } cases[] = {
      {"cp932", "\x82\xA0\r\nx", a + "\r\nx"},
      {"cp932 with lf", "\x82\xA0\nx", a + "\nx"},
      {"utf-8 with a mark", "\xEF\xBB\xBF" + a + "\nx", a + "\nx"},
      {"utf-8 without a mark", a + "\xE2\x82\xAC\nx", a + "\xE2\x82\xAC\nx"},  // "あ€": CP932 has no €
      {"utf-16le", std::string("\xFF\xFE\x42\x30\x0A\x00x\x00", 8), a + "\nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteMemo(c.file);
    BossKey();
    EXPECT_EQ(win::GetWindowTextUtf8(Edit()), c.shownUtf8);
    answers = {IDYES};
    BossKey();
    ASSERT_FALSE(IsDisguised());
    EXPECT_EQ(ReadMemo(), c.file);
  }
  WriteMemo(a + "\xE2\x82\xAC\n");
  BossKey();
  win::headless::TypeTextUtf8(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, a + "\xE2\x82\xAC\n" + a);
  answers = {IDYES};
  BossKey();
  EXPECT_EQ(ReadMemo(), a + "\xE2\x82\xAC\r\n" + a);
}

TEST_F(DisguiseTest, MemoFilesShowInTheEditorAsTheyWereWritten) {
  struct Case {
    const char* name;
    std::string file;
    std::string shownCp932;
  } cases[] = {
      {"none", "", ""},
      {"cp932", "\x82\xA0\r\n", "\x82\xA0\r\n"},
      {"utf-8", "\xEF\xBB\xBF\xE3\x81\x82", "\x82\xA0"},
      {"utf-16le", std::string("\xFF\xFE\x42\x30", 4), "\x82\xA0"},
      {"utf-16be", std::string("\xFE\xFF\x30\x42", 4), "\x82\xA0"},
      {"empty file", std::string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(MemoPath());
    if (std::string(c.name) != "none") WriteMemo(c.file);
    BossKey();
    EXPECT_EQ(TextOf(Edit()), c.shownCp932);
    answers = {IDYES};
    BossKey();
    ASSERT_FALSE(IsDisguised());
  }
}

TEST_F(DisguiseTest, MemoRoundTripsInBothEncodingsAndIsReplacedWhole) {
  WriteMemo("old text that is longer than the new one");
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string typedUtf8, file, backCp932;
  } cases[] = {
      {"\xE3\x81\x82\nx", "\x82\xA0\r\nx", "\x82\xA0\r\nx"},
      {emoji + "\n\xE3\x81\x82", "\xEF\xBB\xBF" + emoji + "\r\n\xE3\x81\x82", "?\r\n\x82\xA0"},
  };
  for (const auto& c : cases) {
    BossKey();
    win::headless::TypeTextUtf8(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, c.typedUtf8);
    answers = {IDYES};
    BossKey();
    EXPECT_EQ(ReadMemo(), c.file);
    // Nothing but the memo (and the log) is left in the folder: the write replaced it whole.
    for (const auto& e : std::filesystem::directory_iterator(DocFolder())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "memo.txt" || name == "velmor_g.log") << name;
    }
    BossKey();
    EXPECT_EQ(TextOf(Edit()), c.backCp932);
    std::string exact = c.typedUtf8;
    exact.replace(exact.find('\n'), 1, "\r\n");
    EXPECT_EQ(win::GetWindowTextUtf8(Edit()), exact);
    answers = {IDYES};
    BossKey();
  }
}

TEST_F(DisguiseTest, AMemoThatCannotBeWrittenStaysForTheNextEditorAndTheEnd) {
  // A folder where the memo should be: the write cannot replace it.
  std::filesystem::create_directories(MemoPath());
  BossKey();
  win::headless::TypeText(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, "keep me");
  answers = {IDYES};
  BossKey();
  const std::string line = "Error: TDISGUISE_NOTEPAD: The memo cannot be written.";
  const size_t at = Debug().find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(Debug().find(line, at + 1), std::string::npos);
  EXPECT_TRUE(g_NotepadMemo.pending);

  BossKey();
  EXPECT_EQ(TextOf(Edit()), "keep me");
  answers = {IDYES};
  BossKey();
  std::filesystem::remove(MemoPath());
  NotepadFlushMemoAtExit();
  EXPECT_FALSE(g_NotepadMemo.pending);
  EXPECT_EQ(ReadMemo(), "keep me");
}

// A memo that cannot be read when the editor opens (for a while, then again) shows an empty
// editor that takes no typing, and closing it leaves the file as it was; the next editor reads
// it and writes what is typed over it then.
TEST_F(DisguiseTest, AMemoThatCannotBeReadIsNeverReplacedByTheEmptyEditorsText) {
  struct Case {
    const char* what;
    bool readableWhileOpen;  // readable again before the editor closes
  } cases[] = {{"unreadable until the editor closed", false},
               {"readable again while the editor is open", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMemo("the player's memo\r\n");
    {
      vgtest::ModeHeld unreadable(MemoPath(), 0);  // root would read it all the same
      ASSERT_TRUE(unreadable.ok());
      BossKey();
      ASSERT_NE(GetDisguiseEditor(), nullptr);
      EXPECT_EQ(TextOf(Edit()), "");
      if (c.readableWhileOpen) unreadable.Restore();
      win::headless::TypeText(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, "typed");
      EXPECT_EQ(TextOf(Edit()), "") << "the editor takes no typing";
      answers = {IDYES};
      BossKey();
      ASSERT_FALSE(IsDisguised());
    }
    EXPECT_EQ(ReadMemo(), "the player's memo\r\n");
    EXPECT_NE(Debug().find("Error: TDISGUISE_NOTEPAD: The memo cannot be read; it is left as it is."),
              std::string::npos);
    BossKey();
    EXPECT_EQ(TextOf(Edit()), "the player's memo\r\n");
    win::headless::TypeText(GetDisguiseEditor(), IDC_NOTEPAD_EDIT, "more");
    answers = {IDYES};
    BossKey();
    EXPECT_EQ(ReadMemo(), "more") << "what the player typed over the memo shown";
  }
}

}  // namespace
}  // namespace apptest
