// The save and load menus: the pages and the rows they show, the overwrite question, saving
// and loading through the in-game dialog (the load carried out at the safe point), the lists a
// script opens, and the commands while in-game dialogs are off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/DiskPath.h"
#include "framework/movie/DSMovie9.h"
#include "framework/ui/FrameInput.h"
#include "menu/SaveFixture.h"
#include "menu/SaveLoadMenu.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"
#include "scenario/ScenarioFixture.h"
#include "support/TestSupport.h"

using namespace savetest;

namespace {

// The literals in this source are UTF-8, while the menus hold their texts in code page 932, so
// each expected Japanese string passes through here before it is compared.
std::string Cp(const char* utf8) { return text::Utf8ToCp932(utf8); }

// Gives each test a headless window system, three small scripts and helpers that write save files,
// send frame messages and read back rows, boxes and sounds. The slot table g_SaveSlots does not
// follow the disk by itself: a test that changes files calls UpdateSaveLoadMenus(nullptr, 1)
// before it relies on the table.
class SaveLoadMenuTest : public ScenarioFixture {
 protected:
  // The base fixture is set up first because WriteScript builds on it. The jump and loop functions
  // are empty, so starting "start" or "after" changes the current script's name and prints
  // nothing, which lets a test tell by name which one is running.
  void SetUp() override {
    ScenarioFixture::SetUp();
    win::headless::Install();
    WriteScript("_global", "function reload() end\n");
    WriteScript("start", "function _start_jump_(l) end\nfunction _start_loop_(l) end\n");
    WriteScript("after", "function _after_jump_(l) end\nfunction _after_loop_(l) end\n");
  }
  // Only a result of 1 counts as started; other results give false, so callers wrap this in
  // ASSERT_TRUE.
  bool StartGame(const char* script = "start") { return ExecScript(GetFilePath(11, script), "top", 0) == 1; }
  // A save in `slot` whose file was last written `minutesAgo` minutes before the test began.
  void PutSave(int slot, const char* title, int minutesAgo = 0, Bytes body = {}) {
    // The body holds the variable "slot" with the slot's own number, so after a load
    // GetVar("slot") tells which file was really read: a save put into slot 14 gives 14.
    SaveData d = MakeSave(title, "start", "top", Vars({{"slot", slot}}));
    // A body passed in replaces the variable map; the corrupt saves are made this way. An empty
    // one means the default body.
    if (!body.empty()) d.body = body;
    // A fatal assertion here leaves this helper only, and the calling test runs on.
    ASSERT_TRUE(WriteSlot(slot, d));
    // The write time is set by hand because it decides which save is the newest. It counts back
    // from one fixed moment, so two saves given the same minutesAgo tie exactly, however long the
    // writing took.
    std::filesystem::last_write_time(DiskPathForWrite(SaveSlotPath(slot)),
                                     start - std::chrono::minutes(minutesAgo));
  }
  // Removing the folder changes the disk only; the update after it brings the slot table in line,
  // so no earlier case's save shows up in the next one.
  void ClearSaves() {
    std::filesystem::remove_all(DocFolder() + "/save");
    UpdateSaveLoadMenus(nullptr, 1);
  }
  // Sends a frame message as the frame layer does: inside a walk.
  static int Send(CFrameWindow* w, int message, intptr_t param) {
    FrameWalk walk;
    return w->Notify(message, param);
  }
  // Rows are looked up by user value because their index depends on the page shown. The result is
  // -1 if no row carries the value, so a caller that is not sure of the row must check before
  // using it as an index.
  static int RowOf(const CFrameWindow* w, uint32_t userData) {
    for (int i = 0; i < w->ItemCount(); ++i)
      if (w->items[static_cast<size_t>(i)]->userData == userData) return i;
    return -1;
  }
  // The window must have a selected row, since the selection is used as an index without a check.
  static const FrameItem* Selected(const CFrameWindow* w) {
    return w->items[static_cast<size_t>(w->selection)];
  }
  // Dialogs are appended to g_SysMenuList, so the last one is the newest. The result is null when
  // that dialog is not a message box, and the list must not be empty.
  static POPMESSAGE* NewestBox() { return dynamic_cast<POPMESSAGE*>(g_SysMenuList.back()); }
  static std::vector<std::string> BoxRows(const POPMESSAGE* box) {
    std::vector<std::string> rows;
    // In a box with buttons the text rows are the unselectable ones, so this filter drops the
    // answers. A box without buttons has no answers to drop, so each of its rows is taken.
    for (const FrameItem* i : box->frame->items)
      if (i->flags & kItemUnselectable || box->noButtons) rows.push_back(i->text);
    return rows;
  }
  // Joins the names with a space after each, such as "se001 se002 ", and then forgets them, so the
  // next call reports only what was played since this one.
  static std::string Sounds() {
    std::string s;
    for (const std::string& n : PlayedSystemSounds()) s += n + " ";
    ForgetPlayedSystemSounds();
    return s;
  }
  // The main menu opened and its save (1) or load (2) row chosen.
  static SAVELOADMENU* OpenFromMainMenu(uint32_t row) {
    // The result is null if the main menu refuses to open, and also if the chosen row opened no
    // dialog, so callers assert on it before use.
    if (!OpenSystemMenu()) return nullptr;
    Send(g_MainMenu->frame, kFrameDecide, RowOf(g_MainMenu->frame, row));
    return g_SaveLoadMenu;
  }
  // Reads the slot's file anew instead of asking g_SaveSlots, so a comparison shows what is on the
  // disk and not what the table remembers.
  static Bytes FileBody(int slot) {
    SaveData d;
    ReadSaveFile(SaveSlotPath(slot).c_str(), &d);
    return d.body;
  }

  // googletest builds a new fixture object for each test, so this moment is fixed once per test
  // and shared by all its saves.
  const std::filesystem::file_time_type start = std::filesystem::file_time_type::clock::now();
};

// ---- pages and rows -------------------------------------------------------------------------------------

TEST_F(SaveLoadMenuTest, TheListOpensOnThePageOfTheNewestPlayerSave) {
  struct Saved {
    int slot, minutesAgo;
  };
  struct Case {
    const char* what;
    uint8_t saveMode;
    std::vector<Saved> saves;
    int page;
    uint32_t selected;  // user value of the selected row
  };
  // A page holds ten slots, so the page is the slot divided by ten: slot 37 is on page 3 and slot
  // 12 on page 1. In the auto-save case slot 100 is the newest file, yet slot 45 decides and page
  // 4 opens.
  const Case cases[] = {
      {"newest in slot 37", 0, {{5, 90}, {37, 2}, {80, 30}}, 3, 37},
      {"the save list too", 1, {{5, 90}, {37, 2}, {80, 30}}, 3, 37},
      {"a tie keeps the lower slot", 0, {{64, 10}, {12, 10}}, 1, 12},
      {"the auto-save is not looked at", 0, {{100, 0}, {45, 60}}, 4, 45},
      {"no save: the next page heading (all rows grey)", 0, {}, 0, PageHeadingValue(1)},
      {"no save, save list: the first slot", 1, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closes the dialog the previous case left open, so each case opens its own.
    ResetSystemMenuForTest();
    std::filesystem::remove_all(DocFolder() + "/save");
    for (const Saved& s : c.saves) PutSave(s.slot, "T", s.minutesAgo);
    UpdateSaveLoadMenus(nullptr, 1);
    ASSERT_TRUE(OpenSaveLoadMenu(c.saveMode));
    const CFrameWindow* f = g_SaveLoadMenu->frame;
    EXPECT_EQ(g_SaveLoadMenu->page, c.page);
    // A page's rows stand right after its heading, so headings 0 up to the current page come first
    // and the current one is found at its own index.
    const FrameItem* heading = f->items[static_cast<size_t>(c.page)];
    char caption[64];
    std::snprintf(caption, sizeof caption, c.saveMode ? g_TextSaveItem : g_TextLoadItem,
                  g_TextPageNumber[c.page]);
    EXPECT_STREQ(heading->text, caption);
    EXPECT_EQ(heading->flags, kItemUnselectable) << "the current page's heading cannot be chosen";
    EXPECT_EQ(heading->color, 0xFF7FF4FFu);
    EXPECT_EQ(Selected(f)->userData, c.selected);
    EXPECT_EQ(GetFocusedFrameWindow(), f);
  }
  // Pages count from 0 in the code and from 1 on the screen, so index 3 carries the full-width
  // digit 4.
  EXPECT_EQ(std::string(g_TextPageNumber[3]), Cp("４"));
}

TEST_F(SaveLoadMenuTest, RowsShowTheSlotTableAndTheLoadListEndsWithTheAutoSave) {
  PutSave(3, "Third", 5);
  PutSave(100, "Auto", 1);
  UpdateSaveLoadMenus(nullptr, 1);
  // Each slot row begins with two spaces, which are not part of the text SlotText or
  // FormatSlotText returns.
  const std::string empty = "  " + Cp("----/--/--　--:--　データ無し");

  ASSERT_TRUE(OpenSaveLoadMenu(0));
  CFrameWindow* f = g_SaveLoadMenu->frame;
  ASSERT_EQ(f->ItemCount(), 21) << "ten headings, ten rows, the auto-save row";
  const FrameItem* third = f->items[static_cast<size_t>(RowOf(f, 3))];
  EXPECT_EQ(std::string(third->text), "  " + FormatSlotText(g_SaveSlots[3].time, "Third"));
  EXPECT_EQ(std::string(third->text), "  " + SlotText(3)) << "the text the window menu shows";
  EXPECT_EQ(third->flags, 0u);
  EXPECT_EQ(third->color, 0xFFFFFFFFu);
  const FrameItem* fourth = f->items[static_cast<size_t>(RowOf(f, 4))];
  EXPECT_EQ(std::string(fourth->text), empty);
  EXPECT_EQ(fourth->flags, kItemUnselectable);
  EXPECT_EQ(fourth->color, 0xFF808080u);
  // The auto-save is last, after all ten headings, and keeps its own colour whether or not it can
  // be chosen.
  EXPECT_EQ(f->items.back()->userData, 100u);
  EXPECT_EQ(f->items.back()->color, 0xFF7FF4FFu);
  EXPECT_EQ(f->items.back()->flags, 0u);

  // A missing slot refuses the choice; another page's heading rebuilds the list on it.
  ForgetPlayedSystemSounds();
  // A return of 0 leaves the list open for more input. Both the refused row and the change of page
  // give it, while choosing a usable slot returns 1.
  EXPECT_EQ(Send(f, kFrameDecide, RowOf(f, 4)), 0);
  EXPECT_EQ(Sounds(), "se003 ");
  EXPECT_EQ(Send(f, kFrameDecide, RowOf(f, PageHeadingValue(5))), 0);
  EXPECT_EQ(Sounds(), "se001 ");
  EXPECT_EQ(g_SaveLoadMenu->page, 5);
  ASSERT_EQ(f->ItemCount(), 21);
  EXPECT_EQ(RowOf(f, 3), -1);
  // Headings 0 to 5 take indexes 0 to 5, so slot 50 comes at index 6, its page's ten rows fill 6
  // to 15, and heading 6 follows at 16.
  EXPECT_EQ(RowOf(f, 50), 6) << "page 5's rows follow its heading";
  EXPECT_EQ(f->items[5]->flags, kItemUnselectable);
  // With all ten rows grey, the first choice after the current heading is the next page's heading.
  EXPECT_EQ(Selected(f)->userData, PageHeadingValue(6)) << "page 5 is all grey";
  EXPECT_EQ(f->items.back()->userData, 100u) << "the auto-save row on every page";
  EXPECT_EQ(g_SaveLoadMenu->FillPage(), 5);
  CloseSaveLoadMenu(0);

  // The save list: every player row can be chosen, no auto-save row.
  ASSERT_TRUE(OpenSaveLoadMenu(1));
  f = g_SaveLoadMenu->frame;
  // Ten headings and ten rows make 20, one less than the load list, which adds the auto-save.
  ASSERT_EQ(f->ItemCount(), 20);
  EXPECT_EQ(RowOf(f, 100), -1);
  EXPECT_EQ(std::string(f->items[static_cast<size_t>(RowOf(f, 4))]->text), empty);
  // An empty slot is a fine target for a save, so the row that was grey and unselectable in the
  // load list is white and selectable here.
  EXPECT_EQ(f->items[static_cast<size_t>(RowOf(f, 4))]->flags, 0u);
  EXPECT_EQ(f->items[static_cast<size_t>(RowOf(f, 4))]->color, 0xFFFFFFFFu);
  CloseSaveLoadMenu(0);

  // Without an auto-save the row stays, tinted but not selectable.
  std::filesystem::remove(DiskPathForWrite(SaveSlotPath(100)));
  // The file was removed behind the table's back, so the table is refreshed before the list is
  // opened again.
  UpdateSaveLoadMenus(nullptr, 1);
  ASSERT_TRUE(OpenSaveLoadMenu(0));
  EXPECT_EQ(g_SaveLoadMenu->frame->items.back()->flags, kItemUnselectable);
  EXPECT_EQ(g_SaveLoadMenu->frame->items.back()->color, 0xFF7FF4FFu);
}

// ---- saving
// ------------------------------------------------------------------------------------------------

TEST_F(SaveLoadMenuTest, SavingFromTheDialogAsksBeforeItReplacesASave) {
  const std::string saved = g_TextSaved;
  struct Case {
    const char* what;
    bool slotHoldsOld;
    int answer;  // frame message on the question: decide on yes or no, or cancel; 0 none
    bool yes;
    bool written;
    const char* sounds;
  };
  // The sounds are counted from before the main menu opens, so each string also holds those played
  // on the way to the dialog. What differs is the end: yes ends on se001, while no and cancel end
  // on se002.
  const Case cases[] = {
      {"an empty slot is saved at once", false, 0, false, true, "se001 se001 "},
      {"yes replaces the save", true, kFrameDecide, true, true, "se001 se001 se001 "},
      {"no keeps it and the dialog", true, kFrameDecide, false, false, "se001 se001 se002 "},
      {"cancel answers no", true, kFrameCancel, false, false, "se001 se001 se002 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSystemMenuForTest();
    ClearSaves();
    if (c.slotHoldsOld) PutSave(3, "Old");
    UpdateSaveLoadMenus(nullptr, 1);
    // Taken before the dialog opens, so the cases that answer no can prove the file kept its old
    // bytes.
    const Bytes before = FileBody(3);
    // This is the game state the dialog writes: its title goes into the question and its body must
    // be in the file afterwards.
    g_CurrentGameData = MakeSave("New", "start", "top", Vars({{"v", 5}}));
    ForgetPlayedSystemSounds();
    SAVELOADMENU* dialog = OpenFromMainMenu(1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Send(dialog->frame, kFrameDecide, RowOf(dialog->frame, 3)), 1)
        << "a slot ends the frame's input";
    if (c.slotHoldsOld) {
      ASSERT_EQ(g_SysMenuList.size(), 4u) << "menu, dialog, question, its box";
      // The parent remembers its question by serial number and not by pointer. The question comes
      // just before its own box at the end of the list, so it is the second entry from the back.
      EXPECT_EQ(dialog->pendingChild, (*std::prev(g_SysMenuList.end(), 2))->serial)
          << "it waits for the question";
      POPMESSAGE* box = NewestBox();
      // The expected text goes through the same row splitting as the box's, so the comparison does
      // not depend on how the lines are broken.
      EXPECT_EQ(
          BoxRows(box),
          SplitPopMessageRows(Cp("『New』を\r\n『Old』に\r\n上書き保存します。よろしいですか？").c_str()));
      EXPECT_EQ(box->sounds, 0) << "the question plays its own sounds";
      EXPECT_STREQ(box->frame->items[static_cast<size_t>(box->frame->selection)]->text, g_TextNo)
          << "いいえ preselected";
      // The two answers are the last rows, yes before no. In a box of five rows yes would be row 3
      // and no row 4.
      const int yesRow = box->frame->ItemCount() - 2;
      // Cancel names no row, so it is sent with 0; a decision carries the index of the chosen
      // answer.
      Send(box->frame, c.answer, c.answer == kFrameCancel ? 0 : c.yes ? yesRow : yesRow + 1);
    }
    if (c.written) {
      EXPECT_EQ(FileBody(3), g_CurrentGameData.body);
      EXPECT_STREQ(g_SaveSlots[3].header.title, "New");
      EXPECT_EQ(g_SaveLoadMenu, nullptr);
      EXPECT_EQ(g_MainMenu, nullptr) << "a save closes the dialog and the main menu";
      ASSERT_EQ(g_SysMenuList.size(), 1u) << "only the notice stays";
      EXPECT_EQ(BoxRows(NewestBox()), std::vector<std::string>{saved});
    } else {
      EXPECT_EQ(FileBody(3), before);
      // Comparing with the earlier pointer shows that the same dialog stayed open and was not
      // closed and opened again.
      EXPECT_EQ(g_SaveLoadMenu, dialog) << "the dialog stays";
      // 0 means that the dialog waits for no question any more; a serial left here would say it
      // still does.
      EXPECT_EQ(dialog->pendingChild, 0u);
      EXPECT_NE(g_MainMenu, nullptr);
      EXPECT_EQ(g_SysMenuList.size(), 2u);
      EXPECT_EQ(GetFocusedFrameWindow(), dialog->frame);
    }
    EXPECT_EQ(Sounds(), c.sounds);
  }
}

// A slot whose file could not be read when the dialog opened is shown as such, not as empty:
// the load list lets it be chosen (the load says it failed), the save list asks before it is
// replaced, and the next open reads it again.
TEST_F(SaveLoadMenuTest, ASlotThatCouldNotBeReadIsShownAskedAboutAndReadAgain) {
  PutSave(3, "Old");
  const Bytes before = FileBody(3);
  const std::string unreadable = g_TextSlotUnreadable;
  g_CurrentGameData = MakeSave("New", "start", "top", Vars({{"v", 5}}));
  ResetSaveLoadForTest();
  // Set after the reset, because the question further down quotes this title.
  g_CurrentGameData = MakeSave("New", "start", "top", Vars({{"v", 5}}));
  {
    // Mode 0 takes away all access to the file for as long as this object lives. Both guards are
    // asserted, since a file that can still be read would prove nothing, and both end with the
    // block so the file can be read again below it.
    ModeFor locked(DiskPathForWrite(SaveSlotPath(3)), 0);
    ASSERT_TRUE(locked.ok());
    vgtest::ModesApply modes;
    ASSERT_TRUE(modes.ok());
    SAVELOADMENU* dialog = OpenFromMainMenu(2);
    ASSERT_NE(dialog, nullptr);
    const int row = RowOf(dialog->frame, 3);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dialog->frame->items[static_cast<size_t>(row)]->text, "  " + unreadable);
    // Unlike an empty slot, an unreadable one can be chosen in the load list, so the player gets a
    // message instead of a dead row.
    EXPECT_FALSE(dialog->frame->items[static_cast<size_t>(row)]->flags & kItemUnselectable);
    ForgetPlayedSystemSounds();
    EXPECT_EQ(Send(dialog->frame, kFrameDecide, row), 1);
    EXPECT_EQ(Sounds(), "se003 ");
    // The failure shows at the moment of choosing, so no load is left waiting for the safe point.
    EXPECT_FALSE(IsLoadRequested());
    EXPECT_EQ(BoxRows(NewestBox()), std::vector<std::string>{g_TextLoadFailed});
    // Closes the message and the dialogs under it. The old dialog pointer must not be used after
    // this, and the next open assigns a new one.
    ResetSystemMenuForTest();

    dialog = OpenFromMainMenu(1);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Send(dialog->frame, kFrameDecide, RowOf(dialog->frame, 3)), 1);
    ASSERT_EQ(g_SysMenuList.size(), 4u) << "menu, dialog, question, its box";
    POPMESSAGE* box = NewestBox();
    EXPECT_EQ(BoxRows(box),
              SplitPopMessageRows(
                  Cp("『New』を\r\n『読み込めないデータ』に\r\n上書き保存します。よろしいですか？").c_str()));
    Send(box->frame, kFrameCancel, 0);
    EXPECT_EQ(g_SaveLoadMenu, dialog) << "no: the dialog stays";
    ResetSystemMenuForTest();
  }
  // Compared only after the block, because the body cannot be read while the file is locked.
  EXPECT_EQ(FileBody(3), before);
  // No UpdateSaveLoadMenus call comes before this, so it is the opening itself that must read the
  // slot again.
  SAVELOADMENU* dialog = OpenFromMainMenu(2);
  ASSERT_NE(dialog, nullptr);
  const int row = RowOf(dialog->frame, 3);
  EXPECT_NE(std::string(dialog->frame->items[static_cast<size_t>(row)]->text).find("Old"), std::string::npos)
      << "read again at the next open";
  EXPECT_TRUE(g_SaveSlots[3].valid);
}

TEST_F(SaveLoadMenuTest, AFailedSaveTellsAndKeepsTheDialog) {
  // A folder where the save file would go: the file cannot replace it.
  std::filesystem::create_directories(DiskPathForWrite(SaveSlotPath(3)));
  UpdateSaveLoadMenus(nullptr, 1);
  g_CurrentGameData = MakeSave("New", "start", "top", Vars({{"v", 5}}));
  SAVELOADMENU* dialog = OpenFromMainMenu(1);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(CanOpenSystemMenu()) << "the menu command waits while the dialog is open";
  EXPECT_TRUE(IsSaveLoadMenuOpen());
  ForgetPlayedSystemSounds();
  // The return is 1 although the save failed, because the message that opened now takes the input.
  EXPECT_EQ(Send(dialog->frame, kFrameDecide, RowOf(dialog->frame, 3)), 1);
  EXPECT_EQ(Sounds(), "se003 ");
  ASSERT_EQ(g_SysMenuList.size(), 3u);
  EXPECT_EQ(BoxRows(NewestBox()), std::vector<std::string>{g_TextSaveFailed});
  EXPECT_FALSE(g_SaveSlots[3].valid);
  // Answering the notice of a failed save closes only the notice, so the player can pick another
  // slot. After a failed load the dialog and the main menu close as well.
  Send(NewestBox()->frame, kFrameCancel, 0);
  EXPECT_EQ(g_SaveLoadMenu, dialog) << "acknowledged, the dialog is still there";
  EXPECT_EQ(GetFocusedFrameWindow(), dialog->frame);
  EXPECT_NE(g_MainMenu, nullptr);
}

// ---- loading
// -----------------------------------------------------------------------------------------------

TEST_F(SaveLoadMenuTest, ASaveInSlot3LoadsBackThroughTheMenuAfterTheCallbackReturned) {
  ASSERT_TRUE(StartGame());
  SetVar("marker", 7);
  SetVar("text", 0);
  // 0.25 is exact in binary, so the value can be compared for equality after the round trip.
  SetVarF("real", 0.25);
  // Puts the running game into g_CurrentGameData; no file is written until a slot is chosen in the
  // dialog.
  ASSERT_EQ(PushGameData("Chapter", nullptr, false, false, false, 0), kSaveDone);
  const Bytes checkpoint = g_CurrentGameData.body;
  SAVELOADMENU* dialog = OpenFromMainMenu(1);
  ASSERT_NE(dialog, nullptr);
  Send(dialog->frame, kFrameDecide, RowOf(dialog->frame, 3));
  ASSERT_EQ(FileBody(3), checkpoint);
  Send(NewestBox()->frame, kFrameCancel, 0);  // the notice
  ASSERT_TRUE(g_SysMenuList.empty());

  // The game goes on somewhere else.
  SetVar("marker", 1);
  // The variable, the script and the stored title are all changed, so that each check after the
  // load can only pass if the load brought that part back.
  ASSERT_TRUE(StartGame("after"));
  ASSERT_EQ(PushGameData("Later", nullptr, false, false, false, 0), kSaveDone);

  dialog = OpenFromMainMenu(2);
  ASSERT_NE(dialog, nullptr);
  CFrameWindow* f = dialog->frame;
  ASSERT_EQ(Selected(f)->userData, 3u) << "the newest save is preselected";
  TakePrinted();
  EXPECT_EQ(Send(f, kFrameDecide, f->selection), 1);
  // Nothing is reset inside the callback: the dialogs are closed, the game waits for the safe point.
  EXPECT_TRUE(IsLoadRequested());
  EXPECT_EQ(g_SaveLoadMenu, nullptr);
  EXPECT_EQ(g_MainMenu, nullptr);
  EXPECT_TRUE(g_SysMenuList.empty());
  // The state still belongs to the running game here, which shows that the callback only noted the
  // request.
  EXPECT_EQ(GetVar("marker"), 1);
  EXPECT_STREQ(GetCurrentScriptName(), "after");
  EXPECT_STREQ(g_CurrentGameData.header.title, "Later");

  // This is the safe point: the requested load happens in this call, outside any frame callback.
  RunSystemMenuRequests();
  EXPECT_FALSE(IsLoadRequested());
  EXPECT_EQ(GetVar("marker"), 7);
  EXPECT_EQ(GetVarF("real"), 0.25);
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_STREQ(g_CurrentGameData.header.title, "Chapter");
  EXPECT_EQ(g_CurrentGameData.body, checkpoint) << "the body comes back byte for byte";
  ScriptVarMap saved;
  // The checkpoint is decoded into a map of its own, so the expected values do not come from the
  // live variables they are compared with.
  ASSERT_TRUE(Script::SetData(saved, checkpoint.data(), checkpoint.size()));
  for (const auto& [name, value] : saved) {
    ScriptVar now;
    GetVarValue(name.c_str(), &now);
    // Compares the stored bytes instead of converted numbers, so a value that changed its
    // representation fails as well.
    EXPECT_EQ(std::memcmp(now.bytes, value.bytes, sizeof now.bytes), 0)
        << name << ": every variable as saved";
  }
  // One script process and nothing else: the load did not leave the "after" script running beside
  // the restored one.
  EXPECT_EQ(ProcessNames(), "Script ");
  RunSystemMenuRequests();
  EXPECT_EQ(GetVar("marker"), 7) << "carried out once";
}

TEST_F(SaveLoadMenuTest, ALoadOrAReturnToTitleChosenDuringAMovieClosesItAndIsCarriedOut) {
  // Here the start script prints the label it is entered at, which lets the second round prove
  // that a new game began at "restart".
  WriteScript("start", "function _start_jump_(l) print(\"jump \" .. l) end\nfunction _start_loop_(l) end\n");
  PutSave(3, "Old");
  UpdateSaveLoadMenus(nullptr, 1);
  for (bool load : {true, false}) {
    SCOPED_TRACE(load ? "load" : "return to title");
    ASSERT_TRUE(StartGame("after"));
    // 99 is neither the 3 that the save holds nor the 0 of a new game, so a value left over from
    // before cannot pass for either result.
    SetVar("slot", 99);
    // A player that plays (no file is needed to close it): in-game dialogs are refused.
    g_pMovie = new DSMovie9();
    // Setting the flag is enough to make the movie count as playing, and with it in-game dialogs
    // are refused, which sends both commands down the path without dialogs.
    g_pMovie->playing = TRUE;
    ASSERT_TRUE(AreInGameDialogsRefused());
    win::headless::ClearMessageBoxes();
    TakePrinted();
    if (load) {
      OnSaveLoadMenuCommand(kLoadIdBase + 3);
    } else {
      // The answer is queued first because the Windows box is asked and answered within the next
      // call.
      win::headless::QueueMessageBoxAnswer(IDYES);
      ConfirmReturnToTitle();
      ASSERT_EQ(win::headless::MessageBoxes().size(), 1u) << "asked in a Windows box";
    }
    // RunSystemMenuRequests is not called in this test. Handling the queued window messages until
    // none is left is what carries the request out.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_FALSE(Movie_IsPlaying());
    EXPECT_EQ(g_pMovie, nullptr) << "closed as the reset does";
    EXPECT_FALSE(IsLoadRequested());
    EXPECT_FALSE(IsReturnToTitleRequested());
    EXPECT_STREQ(GetCurrentScriptName(), "start");
    if (load) {
      EXPECT_EQ(GetVar("slot"), 3) << "the save's variables";
    } else {
      EXPECT_EQ(GetVar("slot"), 0) << "a new game";
      EXPECT_EQ(TakePrinted(), "jump restart\n");
    }
    EXPECT_EQ(ProcessNames(), "Script ");
    // Also run when a check above failed, so the second round does not begin with the first
    // round's movie.
    Movie_Close();
  }
}

TEST_F(SaveLoadMenuTest, ACorruptSaveFailsToLoadSaysSoAndLeavesTheGameAsItWas) {
  // Begins as a valid variable block and then loses its first byte, so only the body's own check
  // can reject it.
  Bytes bad = VarBlock(Vars({{"marker", 9}}));
  bad[0] = 'X';  // no variable block: the header reads, the body does not
  PutSave(4, "Broken", 0, bad);
  UpdateSaveLoadMenus(nullptr, 1);
  // The slot table judges by the header, so this slot counts as valid and its row can be chosen;
  // the damage is found only when the load reads the body.
  ASSERT_TRUE(g_SaveSlots[4].valid);
  ASSERT_TRUE(StartGame());
  SetVar("marker", 1);
  ASSERT_EQ(PushGameData("Running", nullptr, false, false, false, 0), kSaveDone);

  SAVELOADMENU* dialog = OpenFromMainMenu(2);
  ASSERT_NE(dialog, nullptr);
  ForgetPlayedSystemSounds();
  EXPECT_EQ(Send(dialog->frame, kFrameDecide, RowOf(dialog->frame, 4)), 1);
  EXPECT_EQ(Sounds(), "se003 ");
  EXPECT_FALSE(IsLoadRequested());
  ASSERT_EQ(g_SysMenuList.size(), 3u);
  POPMESSAGE* box = NewestBox();
  EXPECT_EQ(BoxRows(box), std::vector<std::string>{g_TextLoadFailed});
  EXPECT_EQ(box->kind, kMenuKindNotice);
  EXPECT_EQ(g_SaveLoadMenu, dialog) << "until the message is answered";

  // Passing the safe point with the message still open must change nothing, as no load was
  // requested.
  RunSystemMenuRequests();
  // The notice has no answer to pick, so a decision on row -1, which is no row, is enough to close
  // it.
  Send(box->frame, kFrameDecide, -1);
  EXPECT_EQ(g_SaveLoadMenu, nullptr) << "answered: the dialog and the main menu close";
  EXPECT_EQ(g_MainMenu, nullptr);
  EXPECT_TRUE(g_SysMenuList.empty());
  EXPECT_EQ(GetVar("marker"), 1);
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_STREQ(g_CurrentGameData.header.title, "Running");
  EXPECT_EQ(ProcessNames(), "Script ");
}

// The player's own input, as the frame layer reads it each frame: keys on the main menu, then
// the mouse on the load list (point at a row, click it).
TEST_F(SaveLoadMenuTest, KeysAndMouseClicksDriveTheMenus) {
  // Slot 3 is the newer save, so the list opens on page 0 and slot 14 can only be reached by way
  // of the heading of page 1.
  PutSave(3, "Third", 5);
  PutSave(14, "Fourteenth", 60);
  UpdateSaveLoadMenus(nullptr, 1);
  ASSERT_TRUE(StartGame());
  auto frame = [] {
    UpdateFrameWindows(0.01);
    Poll();
  };
  // The key state is polled before the frame that should see it. The release gets its own poll and
  // frame, so the next press is a new one and not the same key still held.
  auto press = [&](int key) {
    input::headless::SetKey(key, true);
    Poll();
    frame();
    input::headless::SetKey(key, false);
    Poll();
    frame();
  };
  // Points first and clicks second: the move message selects the row under the pointer, and the
  // button then decides on it. The assertions in here leave only this lambda.
  auto click = [&](CFrameWindow* w, uint32_t userData) {
    RECT r{};
    ASSERT_TRUE(w->GetItemRect(&r, RowOf(w, userData)));
    win::headless::SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    FrameWindowMsgHook(nullptr, WM_MOUSEMOVE, 0, 0);
    ASSERT_EQ(Selected(w)->userData, userData) << "pointing selects the row";
    // From here on w is not touched, because the frame that sees the button may close the window,
    // as the click on slot 14 does.
    input::headless::SetMouseButton(0, true);
    Poll();
    frame();
    input::headless::SetMouseButton(0, false);
    Poll();
  };

  ASSERT_TRUE(ToggleSystemMenu());
  frame();
  // One step down from the row selected at opening reaches the load row.
  press(dik::kDown);
  press(dik::kReturn);
  ASSERT_NE(g_SaveLoadMenu, nullptr);
  EXPECT_EQ(g_SaveLoadMenu->saveMode, 0) << "the load row";
  CFrameWindow* list = g_SaveLoadMenu->frame;
  EXPECT_EQ(GetFocusedFrameWindow(), list);
  frame();

  click(list, PageHeadingValue(1));
  EXPECT_EQ(g_SaveLoadMenu->page, 1);
  frame();
  click(list, 14);
  EXPECT_TRUE(IsLoadRequested());
  EXPECT_EQ(g_SaveLoadMenu, nullptr);
  EXPECT_EQ(g_MainMenu, nullptr);
  RunSystemMenuRequests();
  EXPECT_EQ(GetVar("slot"), 14);
  EXPECT_EQ(Sounds(), "se001 se001 se001 se001 ")
      << "menu opened, load row, page heading, the loaded variables";
}

// ---- the lists a script opens
// ------------------------------------------------------------------------------

// A key that reads as held for good (its release went to another window and never reached the
// game) is held back from the list that opened under it, but only that key: Escape, the
// player's cancel key and a right-click still leave the list, and once the key is let go a new
// press of it decides.
TEST_F(SaveLoadMenuTest, TheScriptSaveListStaysOpenToEveryOtherKeyWhileOneReadsAsHeld) {
  ASSERT_TRUE(StartGame());
  auto frame = [] {
    UpdateFrameWindows(0.01);
    Poll();
  };
  struct Case {
    const char* what;
    int key;     // a key pressed and let go (0: none)
    int button;  // a mouse button clicked (-1: none)
  };
  // Each case leaves the list in another way, while Return reads as held the whole time.
  const Case cases[] = {
      {"Escape", dik::kEscape, -1},
      {"the player's cancel key", dik::kX, -1},
      {"Backspace", dik::kBack, -1},
      {"a right-click", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input::headless::SetKey(dik::kReturn, true);  // its key-up never comes
    // Polled before the list opens, so the key already counts as held when the list first looks at
    // it.
    Poll();
    // 99 marks that nothing has been handed back yet; leaving the list gives -1 and choosing the
    // first slot gives 0.
    SetVar("Result", 99);
    ASSERT_TRUE(OpenSaveMenuSP());
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_NE(g_SaveMenuSP, nullptr) << "the held key is not taken as a decision";
    EXPECT_EQ(GetVar("Result"), 99);
    if (c.key) input::headless::SetKey(c.key, true);
    if (c.button >= 0) input::headless::SetMouseButton(c.button, true);
    Poll();
    frame();
    if (c.key) input::headless::SetKey(c.key, false);
    if (c.button >= 0) input::headless::SetMouseButton(c.button, false);
    Poll();
    frame();
    EXPECT_EQ(g_SaveMenuSP, nullptr) << "the list is left";
    EXPECT_EQ(GetVar("Result"), -1);
    // Does nothing when the list was left as expected; otherwise it clears the way for the next
    // case.
    CloseSaveMenuSP(0);
  }
  // Let go, the key decides again when pressed.
  SetVar("Result", 99);
  ASSERT_TRUE(OpenSaveMenuSP());
  // Return is still down from the last case. The list sees a frame with it held and then one with
  // it released, and only after that does a press count.
  frame();
  input::headless::SetKey(dik::kReturn, false);
  Poll();
  frame();
  ASSERT_NE(g_SaveMenuSP, nullptr);
  input::headless::SetKey(dik::kReturn, true);
  Poll();
  frame();
  input::headless::SetKey(dik::kReturn, false);
  Poll();
  EXPECT_EQ(g_SaveMenuSP, nullptr);
  EXPECT_EQ(GetVar("Result"), 0) << "the first slot, selected without any save";
}

TEST_F(SaveLoadMenuTest, ScriptListsHandTheChosenSlotBackInResultAndCode) {
  PutSave(3, "Third");
  UpdateSaveLoadMenus(nullptr, 1);
  struct Case {
    const char* what;
    bool save;
    int message;
    int slot;  // row chosen (on the first page)
    int result, code;
  };
  // Code is a base plus the slot: 40200 for the load list, so slot 3 gives 40203 and the auto-save
  // 40300, and 40400 for the save list, so slot 7 gives 40407. Cancelling puts -1 in both
  // variables.
  const Case cases[] = {
      {"load list, slot 3", false, kFrameDecide, 3, 3, 40203},
      {"load list, the auto-save is a slot like another", false, kFrameDecide, 100, 100, 40300},
      {"load list cancelled", false, kFrameCancel, 0, -1, -1},
      {"save list, slot 7", true, kFrameDecide, 7, 7, 40407},
      {"save list cancelled", true, kFrameCancel, 0, -1, -1},
  };
  PutSave(100, "Auto");
  UpdateSaveLoadMenus(nullptr, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 55 is no result of any case, so a variable that was never written is noticed.
    SetVar("Result", 55);
    SetVar("Code", 55);
    ASSERT_TRUE(c.save ? OpenSaveMenuSP() : OpenLoadMenuSP());
    // The two lists are of different types, so one side is cast to the shared base to give the
    // expression a common type.
    const BASE_SAVELOADMENU* list = c.save ? static_cast<BASE_SAVELOADMENU*>(g_SaveMenuSP) : g_LoadMenuSP;
    EXPECT_EQ(g_SysMenuLevel, 0) << "no system-menu mode";
    EXPECT_EQ(IsSystemMenuActive(), !c.save) << "the load list holds the scenario's keys, the save list not";
    EXPECT_EQ(GetFocusedFrameWindow(), list->frame);
    Send(list->frame, c.message, RowOf(list->frame, static_cast<uint32_t>(c.slot)));
    EXPECT_EQ(GetVar("Result"), c.result);
    EXPECT_EQ(GetVar("Code"), c.code);
    EXPECT_EQ(g_LoadMenuSP, nullptr);
    EXPECT_EQ(g_SaveMenuSP, nullptr);
    EXPECT_FALSE(IsSystemMenuActive());
    EXPECT_TRUE(g_FrameWindowList.empty());
  }
  EXPECT_FALSE(g_SaveSlots[7].valid) << "the lists save nothing themselves";
  EXPECT_FALSE(IsLoadRequested());
  EXPECT_FALSE(CloseLoadMenuSP(0)) << "none open";

  // The script functions open them; a reset closes them.
  WriteScript("lists",
              "function _lists_jump_(l) _SaveMenu() _LoadMenu() end\nfunction _lists_loop_(l) end\n");
  // The script's jump function opens both lists in one go, so they can be open side by side until
  // the reset closes them.
  ASSERT_EQ(ExecScript(GetFilePath(11, "lists"), "top", 0), 1);
  EXPECT_NE(g_SaveMenuSP, nullptr);
  EXPECT_NE(g_LoadMenuSP, nullptr);
  EXPECT_EQ(TakeLog().find("not connected yet"), std::string::npos);
  ResetGame();
  EXPECT_EQ(g_SaveMenuSP, nullptr);
  EXPECT_EQ(g_LoadMenuSP, nullptr);
  // A list whose window is destroyed under it goes with it.
  ASSERT_TRUE(OpenLoadMenuSP());
  // The window goes first here, and the global pointer must be cleared with it, or later calls
  // would use a list that no longer exists.
  DestroyAllFrameWindows();
  EXPECT_EQ(g_LoadMenuSP, nullptr);
}

// ---- commands of the window menu
// ----------------------------------------------------------------------------

TEST_F(SaveLoadMenuTest, WindowMenuCommandsWithInGameDialogsOffUseWindowsBoxes) {
  const std::string question = Cp("『New』を\r\n『Old』に\r\n上書き保存します。よろしいですか？");
  Bytes bad = VarBlock(Vars({{"x", 1}}));
  bad[0] = 'X';
  struct Case {
    const char* what;
    uint32_t id;
    int answer;  // scripted Windows answer, 0 none
    std::vector<std::string> boxes;
    bool written, loadRequested;
  };
  // A command id is a base plus the slot number, one base for saving and one for loading. The
  // boxes are listed in the order shown, so a confirmed overwrite gives the question first and the
  // notice second.
  const Case cases[] = {
      {"save into an empty slot", kSaveIdBase + 5, 0, {g_TextSaved}, true, false},
      {"save over a save, OK", kSaveIdBase + 3, IDOK, {question, g_TextSaved}, true, false},
      {"save over a save, Cancel", kSaveIdBase + 3, IDCANCEL, {question}, false, false},
      {"load a save", kLoadIdBase + 3, 0, {}, false, true},
      {"load a corrupt save", kLoadIdBase + 4, 0, {g_TextLoadFailed}, false, false},
      {"the auto-save slot is never written from a menu", kSaveIdBase + 100, 0, {}, false, false},
      {"another id", 12345, 0, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSystemMenuForTest();
    ClearSaves();
    PutSave(3, "Old");
    PutSave(4, "Broken", 0, bad);
    UpdateSaveLoadMenus(nullptr, 1);
    g_CurrentGameData = MakeSave("New", "start", "top", Vars({{"v", 5}}));
    g_SysMenuDisable = 1;
    win::headless::ClearMessageBoxes();
    // An answer is queued only for the cases that ask a question; the plain notices get by without
    // one.
    if (c.answer) win::headless::QueueMessageBoxAnswer(c.answer);
    OnSaveLoadMenuCommand(c.id);
    std::vector<std::string> boxes;
    for (const auto& b : win::headless::MessageBoxes()) boxes.push_back(b.text);
    EXPECT_EQ(boxes, c.boxes);
    // Only the save ids name a slot that might have been written. The body put into slot 3 holds
    // other variables than the current game, so equal bytes mean that the command did write.
    if (c.id >= kSaveIdBase && c.id <= kSaveIdBase + 100) {
      EXPECT_EQ(FileBody(static_cast<int>(c.id - kSaveIdBase)) == g_CurrentGameData.body, c.written);
    }
    // No case puts a save into slot 100, so a file there could only come from the command.
    EXPECT_FALSE(vgtest::Exists(DiskPathForWrite(SaveSlotPath(100))));
    EXPECT_EQ(IsLoadRequested(), c.loadRequested);
    EXPECT_TRUE(g_SysMenuList.empty()) << "no in-game dialog";
  }

  // With in-game dialogs on, the same commands open them; a save over a save asks in-game.
  ResetSystemMenuForTest();
  g_SysMenuDisable = 0;
  win::headless::ClearMessageBoxes();
  // Slot 3 still holds "Old" from the last case and the current game is still titled "New", so the
  // same question is expected, now as an in-game dialog.
  OnSaveLoadMenuCommand(kSaveIdBase + 3);
  // Two entries and not four: the command came from the window menu, so no main menu and no save
  // dialog lie beneath the question.
  ASSERT_EQ(g_SysMenuList.size(), 2u) << "the question and its box";
  EXPECT_EQ(BoxRows(NewestBox()), SplitPopMessageRows(question.c_str()));
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
}

}  // namespace
