// The UI message table and the game's menu and accelerator resources.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

namespace {

// Checks the UI message texts, which are code page 932 bytes, and the menus, dialogs and
// accelerators loaded by number. The text tests read the constants and g_UiTextTable directly and
// need no setup. The resource tests run in a fixture that prepares the headless window layer and
// installs the resources before anything is loaded. Texts mostly pass through Utf8 on their way to
// a comparison, so the expected values can stand as readable UTF-8 literals. Key presses are
// checked from end to end: a message goes through the accelerator table and the resulting command
// is read back from the window.
std::string Utf8(const char* cp932) { return text::Cp932ToUtf8(cp932); }

TEST(UiTextTest, EntriesAreCp932TextsAsGiven) {
  struct Case {
    const char* entry;
    const char* utf8;
  };
  const Case cases[] = {
      {g_TextError, "エラー"},
      {g_TextWarning, "警告！"},
      {g_TextConfirm, "確認"},
      {g_TextAskQuitGame, "本当に終了してもよろしいですか？"},
      {g_TextAskLeaveFullscreen,
       "フルスクリーンモードが解除されますがよろしいですか？\n動作が不安定になることがありますのでセーブをお"
       "奨めします。"},
      {g_TextTipFullcolor,
       "最大の色数でゲームをプレイします。\r\nチェックを外すと画質は若干落ちますが、動作が軽くなることがあり"
       "ます。"},
      {g_TextAboutFormat, "%s Ver.%d.%02d%c%sCopyright %s"},
      {g_TextSupportBody,
       "%0D%0ACtrlキーを押しながら、Vを押してください。%0D%0A前回動作時のレポートが貼り付けられます。%0D%0A"},
      {g_TextSlotEmpty, "----/--/--　--:--　データ無し"},
      {g_TextSlotUnreadable, "----/--/--　--:--　読み込めないデータ"},
      {g_TextDownloadProgress, "%s をダウンロードしています(%s/%s)\n%d.%01d%% 完了しました。"},
      {g_TextLoggedInAs, "\n'%s' でログインしています。"},
      {g_TextMenuWindowMode, "　ウィンドウ表示　"},
      {g_TextNoteMark, "♪"},
      {g_TextAlreadyRunning, "ゲームは既に起動しています。"},
      {g_TextUpdateAvailable, "%s ver.%d.%02d%c が公開されています。"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(c.entry), c.utf8);
  // A trail byte 0x5C (the second byte of "表") stays a trail byte, not a backslash escape.
  const std::string v = text::Utf8ToCp932("表示まで %d.%d秒");
  // Compared as raw bytes, without a conversion back to UTF-8, so a stray or lost 0x5C shows up
  // directly.
  EXPECT_EQ(std::string(g_TextBalloonDelay), v);
}

// Every run in full: callers index them by setting values, so the order inside is fixed.
TEST(UiTextTest, RunsHoldTheirTextsInIndexOrder) {
  struct Run {
    const char* const* texts;
    std::vector<const char*> want;
  };
  // Index 0 need not be the first choice: the cursor speed runs start with the format "速度(%s)" and
  // their speed names take 1 to 4, while g_TextAutoSpeed has its names from 0.
  const Run runs[] = {
      {g_TextCursorSpeed, {"速度(%s)", "瞬時", "高速", "中速", "低速"}},
      {g_TextAutoSpeed, {"速度（鈍速）", "速度（低速）", "速度（普通）", "速度（高速）", "速度（超速）"}},
      {g_TextFilterName, {"なし", "線形", "異方性(x2)", "異方性(x4)", "異方性(x8)", "異方性(x16)"}},
      {g_TextCursorSpeed2, {"速度(%s)", "瞬時", "高速", "中速", "低速"}},
      {g_TextDrawMode, {"高品質", "中品質", "低品質"}},
      {g_TextReduce, {"通常サイズ", "1/2に縮小", "1/4に縮小"}},
      {g_TextDisguiseType, {"黒画面", "メモ帳風", "タスクトレイ"}},
      {g_TextPageNumber, {"１", "２", "３", "４", "５", "６", "７", "８", "９", "１０"}},
  };
  for (const Run& r : runs) {
    int count = 0;
    // The row is found by the address of its run, not by its texts, because the two cursor speed
    // runs hold equal strings. If no row matches, count stays 0.
    for (int i = 0; i < g_UiTextTableSize; ++i)
      if (g_UiTextTable[i].texts == r.texts) count = g_UiTextTable[i].count;
    // Must stop the test on a mismatch: the loop below indexes the run by the expected length and
    // would read past the end of a shorter one.
    ASSERT_EQ(count, static_cast<int>(r.want.size())) << r.want[0];
    for (size_t k = 0; k < r.want.size(); ++k) EXPECT_EQ(Utf8(r.texts[k]), r.want[k]) << r.want[0] << " " << k;
  }
}

TEST(UiTextTest, RunsAreIndexedFromTheirFirstEntry) {
  EXPECT_EQ(Utf8(g_TextCursorSpeed[0]), "速度(%s)");
  EXPECT_EQ(Utf8(g_TextCursorSpeed[1]), "瞬時");
  EXPECT_EQ(Utf8(g_TextCursorSpeed[4]), "低速");
  // The two cursor speed runs must agree in content; EXPECT_STREQ compares characters, so they may
  // be separate copies.
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(g_TextCursorSpeed[i], g_TextCursorSpeed2[i]);
  EXPECT_EQ(Utf8(g_TextAutoSpeed[0]), "速度（鈍速）");
  EXPECT_EQ(Utf8(g_TextFilterName[5]), "異方性(x16)");
  EXPECT_EQ(Utf8(g_TextDisguiseType[2]), "タスクトレイ");
  EXPECT_EQ(Utf8(g_TextDrawMode[1]), "中品質");
  EXPECT_EQ(Utf8(g_TextReduce[2]), "1/4に縮小");
  EXPECT_EQ(Utf8(g_TextPageNumber[9]), "１０");
}

TEST(UiTextTest, SeparatorsAndSpecialCharacterSets) {
  // Separators come in two forms, null and empty string, so code that walks the texts has to test
  // for null before reading one.
  EXPECT_EQ(g_TextSep0, nullptr);
  EXPECT_EQ(g_TextSep10, nullptr);
  EXPECT_STREQ(g_TextSep1, "");
  EXPECT_STREQ(g_TextSep12, "");
  EXPECT_STREQ(g_TextTipResetPage, "");
  // The cast is needed where char is signed: 0x81 would otherwise compare as a negative number.
  // The pair 0x81 0x40 is the ideographic space.
  EXPECT_EQ(static_cast<unsigned char>(g_TextKinsokuTail[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(g_TextKinsokuTail[1]), 0x40);
  // Ideographic space, space, TAB, CR, LF.
  EXPECT_EQ(std::string(g_TextBlanks), std::string("\x81\x40 \t\r\n"));
  // Six bytes are two characters here, since each of these closing quotes takes three bytes in
  // UTF-8.
  EXPECT_EQ(Utf8(g_TextKinsokuHead).substr(0, 6), "’”");
}

TEST(UiTextTest, TableHoldsEveryEntryInOrder) {
  int count = 0;
  for (int i = 0; i < g_UiTextTableSize; ++i) count += g_UiTextTable[i].count;
  EXPECT_EQ(g_UiTextTableSize, 170);
  // A run is one row but several texts: 162 single rows and 8 runs make the 170 rows, and 162 + 40
  // gives 202 texts. A new single entry raises both totals by one; a new run raises the rows by
  // one and the texts by its length.
  EXPECT_EQ(count, 162 + 5 + 5 + 6 + 5 + 3 + 3 + 3 + 10);  // single entries and the eight runs
  EXPECT_STREQ(g_UiTextTable[0].name, "g_TextError");
  // The positions are counted from the end, so appending a row shifts all five of these checks.
  // With 170 rows this one is row 165.
  EXPECT_STREQ(g_UiTextTable[g_UiTextTableSize - 5].name, "g_TextPageNumber");
  // Texts of this program's own come after the table's original entries.
  EXPECT_STREQ(g_UiTextTable[g_UiTextTableSize - 4].name, "g_TextAlreadyRunning");
  EXPECT_STREQ(g_UiTextTable[g_UiTextTableSize - 3].name, "g_TextUpdateAvailable");
  EXPECT_STREQ(g_UiTextTable[g_UiTextTableSize - 2].name, "g_TextSlotUnreadable");
  EXPECT_STREQ(g_UiTextTable[g_UiTextTableSize - 1].name, "g_TextUnreadableSave");
  // Every text converts back to Unicode: no byte is broken.
  for (int i = 0; i < g_UiTextTableSize; ++i)
    for (int k = 0; k < g_UiTextTable[i].count; ++k) {
      const char* t = g_UiTextTable[i].texts[k];
      // A null entry is part of the count above but has no bytes to convert.
      if (!t) continue;
      std::string out;
      // This overload reports failure through its return value, which the one-argument form used
      // by Utf8 does not offer.
      EXPECT_TRUE(text::Cp932ToUtf8(t, out)) << g_UiTextTable[i].name;
    }
}

class GameResourcesTest : public ::testing::Test {
 protected:
  // The resources go in last, after the reset, so that the tests can load them by number.
  void SetUp() override {
    win::headless::Install();
    win::ResetForTest();
    InstallGameResources();
  }
  void TearDown() override { win::ResetForTest(); }
};

// The flags decide what item means: a zero-based position in this menu, or a command id, which is
// also searched for in the sub-menus. That is why the bar alone is enough to find nested commands.
std::string MenuText(HMENU m, UINT item, UINT flags) {
  char buf[128];
  GetMenuStringA(m, item, buf, sizeof buf, flags);
  return Utf8(buf);
}

TEST_F(GameResourcesTest, MainMenuHasItsItemsAndSlotSubMenus) {
  HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(IDR_MAINMENU));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 3);
  EXPECT_EQ(MenuText(bar, 0, MF_BYPOSITION), "ファイル(&F)");
  EXPECT_EQ(MenuText(bar, 2, MF_BYPOSITION), "ヘルプ(&H)");
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(file), 6);
  EXPECT_EQ(MenuText(file, 40001, MF_BYCOMMAND), "終了(&Q)\tALT+F4");
  HMENU load = GetSubMenu(file, 0);
  ASSERT_EQ(GetMenuItemCount(load), 12);  // ten sub-menus, a separator, slot 100
  EXPECT_EQ(MenuText(load, 9, MF_BYPOSITION), "ロード項目 1&0");
  EXPECT_EQ(GetMenuItemID(load, 11), 40300u);
  // Ids run on across the sub-menus in tens: sub-menu 9, item 9 is 40200 + 9 * 10 + 9 = 40299,
  // labelled 99. Slot 100 continues the series as 40300, after the separator at position 10.
  EXPECT_EQ(GetMenuItemID(GetSubMenu(load, 9), 9), 40299u);
  EXPECT_EQ(MenuText(bar, 40299, MF_BYCOMMAND), "99");
  HMENU save = GetSubMenu(file, 1);
  ASSERT_EQ(GetMenuItemCount(save), 10);
  EXPECT_EQ(MenuText(save, 0, MF_BYPOSITION), "セーブ項目 &1");
  EXPECT_EQ(GetMenuItemID(GetSubMenu(save, 0), 0), 40400u);
  // Saving follows the same scheme from 40400, so the last item is 40400 + 99; there is no entry
  // for slot 100 here.
  EXPECT_EQ(GetMenuItemID(GetSubMenu(save, 9), 9), 40499u);
  // The key name after the tab is only label text. The binding itself lives in the accelerator
  // table, so the two must be kept in step: 40066 shows F3 here and is bound to VK_F3 there.
  const std::map<UINT, std::string> items = {
      {40012, "タイトルに戻る(&T)"},       {40100, "画面モード切替(&F)\tAlt+Enter"},
      {40077, "環境設定(&E)..."},          {40066, "文章スキップ(&S)\tF3"},
      {40096, "文章自動送り(&A)\tF4"},     {40101, "文章読み返し(&L)\tF5"},
      {40102, "システムメニュー(&M)\tF6"}, {41020, "メーカー公式サイトに移動(&O)"},
      {41021, "製品の紹介ページに移動(&P)"}, {41022, "ユーザー登録ページに移動(&R)"},
      {41018, "サポートメールを送る(&S)"}, {41001, "偽装(&D)\tF1"},
      {40005, "バージョン表示(&A)..."}};
  for (const auto& [id, t] : items) EXPECT_EQ(MenuText(bar, id, MF_BYCOMMAND), t) << id;
  HMENU help = GetSubMenu(bar, 2);
  EXPECT_EQ(MenuText(help, 0, MF_BYPOSITION), "ウェブサイトに移動(&W)");
  EXPECT_EQ(GetMenuItemCount(help), 6);
  // Destroys the sub-menus along with the bar, so file, load, save and help need no call of their
  // own.
  DestroyMenu(bar);
}

// Returns TRUE for WM_INITDIALOG, which accepts the default focus, and FALSE otherwise, which
// leaves the message to the default dialog handling.
INT_PTR PlainDlg(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

std::string DlgText(HWND dlg, int id) {
  char buf[128];
  GetDlgItemTextA(dlg, id, buf, sizeof buf);
  return Utf8(buf);
}

TEST_F(GameResourcesTest, BossKeyDialogsMenusAndKeys) {
  for (int id : {238, 239}) {
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, &PlainDlg, 0);
    ASSERT_NE(dlg, nullptr) << id;
    EXPECT_EQ(DlgText(dlg, IDYES), "はい(&Y)");
    EXPECT_EQ(DlgText(dlg, IDNO), "いいえ(&N)");
    EXPECT_EQ(DlgText(dlg, 1360), "スタティック");
    // One check covers both dialogs: control 1361 must exist in 239 and must be absent from 238.
    EXPECT_EQ(GetDlgItem(dlg, 1361) != nullptr, id == 239);
    DestroyWindow(dlg);
  }
  // Menus and dialogs are numbered separately by resource type, so 239 names this menu as well as
  // the dialog above.
  HMENU tray = LoadMenuA(nullptr, MAKEINTRESOURCEA(239));
  ASSERT_NE(tray, nullptr);
  HMENU popup = GetSubMenu(tray, 0);
  EXPECT_EQ(MenuText(tray, 0, MF_BYPOSITION), "タスクトレイ右クリックメニュー");
  EXPECT_EQ(GetMenuItemID(popup, 0), 41006u);
  EXPECT_EQ(MenuText(popup, 41007, MF_BYCOMMAND), "終了(&X)");
  DestroyMenu(tray);

  // The full-screen editor carries menu 241; the windowed one is a page without a menu.
  HWND full = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(241), nullptr, &PlainDlg, 0);
  ASSERT_NE(full, nullptr);
  HMENU bar = GetMenu(full);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 5);
  // 65535 is the item's own 16-bit id, 0xFFFF; for a sub-menu GetMenuItemID would return
  // 0xFFFFFFFF instead.
  EXPECT_EQ(GetMenuItemID(bar, 1), 65535u);
  EXPECT_EQ(MenuText(bar, 41014, MF_BYCOMMAND), "元に戻す(&R)\tF1");
  HWND edit = GetDlgItem(full, 1318);
  ASSERT_NE(edit, nullptr);
  const std::string memo = text::Utf8ToCp932("一行目\r\n二行目");
  SetWindowTextA(edit, memo.c_str());
  // The length counts bytes, not characters: two lines of three double-byte characters and a CR LF
  // make 6 + 2 + 6 = 14.
  EXPECT_EQ(GetWindowTextLengthA(edit), static_cast<int>(memo.size()));
  DestroyWindow(full);
  // A menu attached to a window is destroyed with it, so bar must not be destroyed separately.
  EXPECT_FALSE(IsMenu(bar));

  WNDCLASSA wc{};
  // The default procedure is enough, as this window serves only as the parent of the page.
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "game";
  RegisterClassA(&wc);
  HWND game = CreateWindowExA(0, "game", "", 0, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
  HWND page = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(242), game, &PlainDlg, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(GetParent(page), game);
  EXPECT_EQ(GetMenu(page), nullptr);
  EXPECT_NE(GetDlgItem(page, 1318), nullptr);

  HACCEL acc = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(1364));
  ASSERT_NE(acc, nullptr);
  DestroyAcceleratorTable(acc);
}

// Keeps the command id in the window's user data for the test to read. LOWORD is needed because
// the high word of an accelerator's WM_COMMAND is 1.
LRESULT CommandProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_COMMAND) SetWindowLongPtrA(h, GWLP_USERDATA, LOWORD(w));
  return DefWindowProcA(h, msg, w, l);
}

TEST_F(GameResourcesTest, AcceleratorTableMapsItsKeys) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &CommandProc;
  wc.lpszClassName = "acc_test";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "acc_test", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HACCEL acc = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(IDR_ACCELERATORS));
  ASSERT_NE(acc, nullptr);
  struct Case {
    int mod;
    int vk;
    int cmd;
  };
  const Case cases[] = {{0, VK_F1, 41001},   {0, VK_F3, 40066},   {0, VK_F4, 40096},        {0, VK_F5, 40101},
                        {0, VK_F6, 40102},   {0, VK_F7, 40078},   {0, VK_F8, 40077},        {0, VK_F9, 40068},
                        {0, VK_F10, 40090},  {0, VK_F11, 40097},  {VK_SHIFT, 'I', 40091},   {VK_MENU, VK_F4, 40001},
                        {VK_MENU, VK_RETURN, 40100}, {0, VK_F2, 0}, {0, 'I', 0}};
  for (const Case& c : cases) {
    // Clears the last command; otherwise the F2 case, which expects no command, would still see
    // 40100 from Alt+Enter before it.
    SetWindowLongPtrA(h, GWLP_USERDATA, 0);
    // The modifier is matched against the key state, not the message, so it has to be down during
    // the translation. It is released afterwards so that the plain 'I' case is not taken for
    // Shift+I.
    if (c.mod) win::SetKeyDown(c.mod, true);
    // With Alt held, Windows delivers a key press as WM_SYSKEYDOWN.
    MSG m{h, static_cast<UINT>(c.mod == VK_MENU ? WM_SYSKEYDOWN : WM_KEYDOWN), static_cast<WPARAM>(c.vk), 0, 0, {}};
    // Sends WM_COMMAND straight to the window procedure, so the result can be read at once without
    // a message loop.
    TranslateAcceleratorA(h, acc, &m);
    if (c.mod) win::SetKeyDown(c.mod, false);
    EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), c.cmd) << c.vk;
  }
}

}  // namespace
