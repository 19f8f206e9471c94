// The variable list window, headless: opened by the typed word, filled from "_variable.esc",
// refreshed by scenario steps and music commands, and gone when closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScenarioFixture.h"
#include "framework/base/FilePath.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "scenario/SoundCommands.h"
#include "scenario/VariableList.h"
#include "support/NullFrameDevice.h"

// The tests drive the window through the headless window layer: a fixture writes a two-variable
// list file and stub scripts, a test puts a word into g_TypedChars and runs a scenario step, and
// the cells are read back with list-view messages. g_hVariableDialog ties it together: the tests
// expect it to be null while no list is open, and the cell helpers and TearDown work on whatever
// window it holds.
extern const char g_GameResourceScript[];

namespace {

class VariableListTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    win::headless::Install();
    win::ResetForTest();
    win::RegisterResourceScript(g_GameResourceScript);
    win::headless::SetScreenSize(1920, 1080);
    WriteScript("_global", "function reload() end\n");
    WriteScript("start", "function _start_jump_(l) end\nfunction _start_loop_(l) end\n");
    // The list file is in code page 932. Only the two middle lines become rows: the heading and
    // "end" do not, which is why the tests expect Rows() to be 2.
    const std::string list = text::Utf8ToCp932("グローバル変数インデックス") +
                             "\r\nFlag_1 // first flag\r\nMusicNo // the track\r\nend\r\n";
    ASSERT_TRUE(vgtest::WriteFile(dir / "bin/script/_variable.esc", list));
    // These callbacks do nothing, so the music commands can run here and be judged by the MusicNo
    // row alone.
    ScenarioMusic m{};
    m.Play = [](int32_t, const char*, uint32_t, bool) {};
    m.Stop = [] {};
    m.Pause = [](uint32_t) {};
    m.SetVolume = [](uint32_t) {};
    m.Fade = [](int32_t, uint32_t) {};
    InstallScenarioMusic(m);
  }
  void TearDown() override {
    // A test may have closed the window itself, leaving the handle null. A window still open is
    // destroyed before the window layer is reset.
    if (g_hVariableDialog) DestroyWindow(g_hVariableDialog);
    win::ResetForTest();
    ScenarioFixture::TearDown();
  }
  static std::string Cell(int row, int column) {
    // The "?" stays in place if the message writes no text, so a failed read shows up as "?" in
    // the comparison.
    char text[64] = "?";
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendDlgItemMessageA(g_hVariableDialog, kVariableListControl, LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(&item));
    return text;
  }
  static std::vector<std::string> Row(int row) {
    std::vector<std::string> cells;
    // The five columns are the row number, name, decimal value, hexadecimal value and description.
    for (int c = 0; c < 5; ++c) cells.push_back(Cell(row, c));
    return cells;
  }
  static int Rows() {
    return static_cast<int>(
        SendDlgItemMessageA(g_hVariableDialog, kVariableListControl, LVM_GETITEMCOUNT, 0, 0));
  }
  void TypeCheckvarAndStep() {
    // The word is written straight into the typed-character buffer, with no key messages, and the
    // following step reacts to it.
    std::strcpy(g_TypedChars, "checkvar");
    Step(1.0 / 60);
  }
};

class FullScreenDevice : public vgtest::NullFrameDevice {
 public:
  bool IsWindowed() override { return false; }
};

TEST_F(VariableListTest, TheWordOpensNothingInFullScreen) {
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  FullScreenDevice device;
  SetFrameDevice(&device);
  TypeCheckvarAndStep();
  EXPECT_EQ(g_hVariableDialog, nullptr);
  EXPECT_TRUE(win::headless::DialogsShown().empty());
  // The device is a local object, so it is detached before the test ends. The word then has to be
  // typed again for the list to open.
  SetFrameDevice(nullptr);
  TypeCheckvarAndStep();
  EXPECT_NE(g_hVariableDialog, nullptr) << "in a window the word opens the list";
}

TEST_F(VariableListTest, TypingTheWordOpensTheListOnceAndItFollowsTheVariables) {
  SetVar("Flag_1", -2);
  ASSERT_EQ(ExecScript(GetFilePath(11, "start"), "top", 1), 1);
  TypeCheckvarAndStep();
  ASSERT_NE(g_hVariableDialog, nullptr);
  const HWND first = g_hVariableDialog;
  char title[32] = {};
  GetWindowTextA(first, title, sizeof title);
  EXPECT_STREQ(title, "Value List");
  EXPECT_EQ(win::headless::DialogsShown(), (std::vector<int>{kVariableDialogId}));
  EXPECT_NE(GetWindowLongPtrA(first, GWL_EXSTYLE) & WS_EX_NOACTIVATE, 0) << "the game keeps the focus";
  ASSERT_EQ(Rows(), 2);
  // The hexadecimal column shows the same 32 bits unsigned: -2 becomes fffffffe, and 255 later
  // becomes 000000ff.
  EXPECT_EQ(Row(0), (std::vector<std::string>{"0", "Flag_1", "-2", "fffffffe", "first flag"}));
  EXPECT_EQ(Row(1), (std::vector<std::string>{"1", "MusicNo", "0", "00000000", "the track"}));
  EXPECT_EQ(SendDlgItemMessageA(first, kVariableListControl, LVM_GETCOLUMNWIDTH, 0, 0), 0) << "No. is hidden";
  EXPECT_EQ(SendDlgItemMessageA(first, kVariableListControl, LVM_GETCOLUMNWIDTH, 4, 0), 200);

  // In the bottom-right corner of the screen, keeping its size.
  RECT r{};
  GetWindowRect(first, &r);
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1080);

  // Each step that runs the scripts and each music command shows the values again.
  SetVar("Flag_1", 255);
  Step(1.0 / 60);
  EXPECT_EQ(Cell(0, 2), "255");
  EXPECT_EQ(Cell(0, 3), "000000ff");
  _playmusic(4, 1, 100);
  // No step runs between the music command and this check, so the command itself must refresh the
  // list.
  EXPECT_EQ(Cell(1, 2), "4");
  _stopmusic();
  EXPECT_EQ(Cell(1, 2), "0");

  // Typing the word again while it is open does nothing.
  TypeCheckvarAndStep();
  EXPECT_EQ(g_hVariableDialog, first);
  EXPECT_EQ(win::headless::DialogsShown().size(), 1u);

  // Closing destroys it; the word opens a new one.
  SendMessageA(first, WM_CLOSE, 0, 0);
  // The handle must return to null on closing, as the checks above show that the word opens
  // nothing while a list is open.
  EXPECT_EQ(g_hVariableDialog, nullptr);
  EXPECT_FALSE(IsWindow(first));
  TypeCheckvarAndStep();
  ASSERT_NE(g_hVariableDialog, nullptr);
  EXPECT_EQ(Rows(), 2);
}

TEST_F(VariableListTest, WithoutTheFileTheListIsEmptyAndTheListFillsTheWindow) {
  std::remove((dir / "bin/script/_variable.esc").c_str());
  // The window is created directly, without the typed word. Storing it in the global lets Rows()
  // read it and TearDown destroy it.
  g_hVariableDialog = CreateVariableListWindow();
  ASSERT_NE(g_hVariableDialog, nullptr);
  EXPECT_EQ(Rows(), 0);
  // MAKELPARAM puts the width 500 in the low word and the height 300 in the high word, as WM_SIZE
  // carries them.
  SendMessageA(g_hVariableDialog, WM_SIZE, 0, MAKELPARAM(500, 300));
  RECT r{};
  GetClientRect(GetDlgItem(g_hVariableDialog, kVariableListControl), &r);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.bottom, 300);
}

}  // namespace
