#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/ShellHooks.h"
#include "framework/base/DiskPath.h"
#include "menu/SaveFixture.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioFixture.h"
#include "support/TestSupport.h"

using namespace savetest;

namespace {

std::string Cp(const char* utf8) { return text::Utf8ToCp932(utf8); }

void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutField(Bytes& b, const std::string& s, size_t n) {
  Bytes f(n, 0);
  std::memcpy(f.data(), s.data(), std::min(s.size(), n));
  b.insert(b.end(), f.begin(), f.end());
}
Bytes Content(uint32_t size, const std::string& title, const std::string& file, const std::string& label,
              uint32_t bodyLength, const Bytes& body) {
  Bytes b;
  PutU32(b, size);
  PutU32(b, 1);
  PutField(b, title, 64);
  PutField(b, file, 32);
  PutField(b, label, 32);
  PutU32(b, bodyLength);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

int g_dialogDepth = 0;
std::vector<int> g_dialogDepthAtBox;

class SaveLoadTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    win::headless::Install();
    g_dialogDepth = 0;
    g_dialogDepthAtBox.clear();
    g_Shell.SetDialogMode = [](int enter) { g_dialogDepth += enter ? 1 : -1; };
    win::headless::OnMessageBox(
        [](const win::headless::ShownMessageBox&) { g_dialogDepthAtBox.push_back(g_dialogDepth); });
    WriteScript("_global", "function reload() end\n");
    WriteScript("start", "function _start_jump_(l) end\nfunction _start_loop_(l) end\n");
    WriteScript("after", "function _after_jump_(l) end\nfunction _after_loop_(l) end\n");
  }
  std::string Disk(int slot) { return DiskPathForWrite(SaveSlotPath(slot)); }
  Bytes FileContent(int slot) {
    uint32_t size = 0;
    void* p = LoadFileZ(SaveSlotPath(slot).c_str(), &size);
    Bytes b;
    if (p) b.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
    FreeFileData(p);
    return b;
  }
  bool StartGame() { return ExecScript(GetFilePath(11, "start"), "top", 0) == 1; }
  // Names in the save folder other than the slot files (temporary files left behind).
  std::vector<std::string> StrayFiles() {
    std::vector<std::string> out;
    const std::string folder = DocFolder() + "/save";
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (!(n.size() == 11 && n.rfind("save", 0) == 0 && n.substr(7) == ".dat")) out.push_back(n);
    }
    return out;
  }
};

TEST_F(SaveLoadTest, ASaveFileHoldsItsGoldenBytes) {
  const SaveData d = MakeSave("T", "start", "top", Vars({{"A", 1}, {"B", 2}}));
  ASSERT_TRUE(WriteSlot(7, d));
  EXPECT_TRUE(vgtest::Exists(DocFolder() + "/save/save007.dat"));

  Bytes body;
  PutU32(body, 0x20524353);
  PutU32(body, 1);
  PutU32(body, 32);
  for (const char* rec : {"A\0\1\0\0\0\0\0\0\0", "B\0\2\0\0\0\0\0\0\0"})
    body.insert(body.end(), rec, rec + 10);
  EXPECT_EQ(FileContent(7), Content(172, "T", "start", "top", 32, body));
  // The header in memory keeps its own size; reading gives the same header and body back.
  EXPECT_EQ(d.header.size, 136u);
  SaveData back;
  ASSERT_TRUE(ReadSaveFile(SaveSlotPath(7).c_str(), &back));
  EXPECT_EQ(back.header.size, 172u);
  EXPECT_STREQ(back.header.title, "T");
  EXPECT_STREQ(back.header.filename, "start");
  EXPECT_STREQ(back.header.label, "top");
  EXPECT_EQ(back.body, body);
}

TEST_F(SaveLoadTest, TheCheckpointFollowsTitleLabelAndBodyRules) {
  ASSERT_TRUE(StartGame());
  SetVar("v", 1);
  ASSERT_EQ(PushGameData("First", nullptr, false, false, false, 0), kSaveDone);
  const SaveHeader& h = g_CurrentGameData.header;
  EXPECT_STREQ(h.title, "First");
  EXPECT_STREQ(h.filename, "start");
  EXPECT_STREQ(h.label, "top");
  EXPECT_EQ(g_CurrentGameData.body, VarBlock(g_ScriptVars));
  ASSERT_EQ(g_CurrentGameData.segments.size(), 1u);
  EXPECT_EQ(g_CurrentGameData.segments[0].length, g_CurrentGameData.body.size());
  EXPECT_FALSE(vgtest::Exists(Disk(100))) << "save false writes nothing";

  // '*' and empty titles keep the old title but take label and variables afresh.
  for (const char* title : {"*Other", ""}) {
    SetVar("v", 2);
    ASSERT_EQ(PushGameData(title, "here", false, false, false, 0), kSaveDone);
    EXPECT_STREQ(h.title, "First") << title;
    EXPECT_STREQ(h.label, "here");
    EXPECT_EQ(g_CurrentGameData.body, VarBlock(g_ScriptVars));
  }
  // No title: the body is kept, not serialised again.
  const Bytes before = g_CurrentGameData.body;
  SetVar("v", 3);
  ASSERT_EQ(PushGameData(nullptr, nullptr, false, false, false, 0), kSaveDone);
  EXPECT_EQ(g_CurrentGameData.body, before);

  // Names longer than their field are refused and leave the checkpoint as it was.
  const SaveData kept = g_CurrentGameData;
  EXPECT_EQ(PushGameData("Long", std::string(32, 'l').c_str(), true, false, false, 0), kSaveBadData);
  EXPECT_STREQ(h.title, "First");
  EXPECT_EQ(g_CurrentGameData.body, kept.body);
  // Only slot 0 is a checkpoint; 900 and 901 are not save files to write.
  for (const int slot : {1, 100, 800, 801, -1})
    EXPECT_EQ(PushGameData("T", nullptr, true, false, false, slot), kSaveBadId);
  EXPECT_FALSE(vgtest::Exists(DocFolder() + "/save/save900.dat"));
  EXPECT_FALSE(vgtest::Exists(DocFolder() + "/save/save901.dat"));
  EXPECT_FALSE(vgtest::Exists(Disk(100)));
  EXPECT_NE(TakeLog().find("saveload:PushGameData: error. label too long"), std::string::npos);
}

TEST_F(SaveLoadTest, OtherSlotsBuildTheSpareDataAndLeaveTheCheckpointAlone) {
  ASSERT_TRUE(StartGame());
  SetVar("v", 1);
  ASSERT_EQ(PushGameData("Main", nullptr, false, false, false, 0), kSaveDone);
  const SaveData checkpoint = g_CurrentGameData;
  SetVar("v", 2);
  const Bytes now = VarBlock(g_ScriptVars);

  // Slots 1-100 build the spare data in memory only.
  ASSERT_EQ(PushGameData("Spare", "here", false, false, false, 5), kSaveDone);
  EXPECT_STREQ(g_SpareGameData.header.title, "Spare");
  EXPECT_STREQ(g_SpareGameData.header.filename, "start");
  EXPECT_STREQ(g_SpareGameData.header.label, "here");
  EXPECT_EQ(g_SpareGameData.body, now);
  EXPECT_STREQ(g_CurrentGameData.header.title, "Main");
  EXPECT_EQ(g_CurrentGameData.body, checkpoint.body);
  for (const int slot : {5, 100}) EXPECT_FALSE(vgtest::Exists(Disk(slot))) << slot;

  // Slots above 100 go to file number slot + 100 at once, without touching the slot table.
  struct Case {
    int slot;
    const char* title;
    const char* wantTitle;
  };
  for (const Case& c : {Case{101, "Far", "Far"}, Case{150, "*Keep", "Far"}, Case{799, nullptr, "Far"}}) {
    SCOPED_TRACE(c.slot);
    ASSERT_EQ(PushGameData(c.title, nullptr, true, false, false, c.slot), kSaveDone);
    SaveData file;
    ASSERT_TRUE(ReadSaveFile(GetFilePath(kSaveFileKind, c.slot + 100), &file));
    EXPECT_STREQ(file.header.title, c.wantTitle);
    EXPECT_STREQ(file.header.label, "top");
    EXPECT_EQ(file.body, now);
  }
  EXPECT_STREQ(g_CurrentGameData.header.title, "Main");
  EXPECT_EQ(g_CurrentGameData.body, checkpoint.body);
  for (const SaveSlotEntry& row : g_SaveSlots) EXPECT_FALSE(row.valid);
  EXPECT_TRUE(win::headless::MessageBoxes().empty());

  // A spare file that cannot be written is reported, not taken for done.
  std::filesystem::create_directories(DiskPathForWrite(GetFilePath(kSaveFileKind, 300)));
  EXPECT_EQ(PushGameData("Blocked", nullptr, true, false, false, 200), kSaveCannotWrite);
  EXPECT_NE(TakeLog().find("saveload:PushGameData: error. WriteSaveFile number 300"), std::string::npos);
}

TEST_F(SaveLoadTest, ScriptSavesWriteTheAutoSlotAndAPlayerSaveTakesTheLastCheckpoint) {
  ASSERT_TRUE(StartGame());
  SetVar("v", 1);
  _save("*Scene", "");
  EXPECT_TRUE(g_SaveSlots[100].valid);
  SaveData file;
  ASSERT_TRUE(ReadSaveFile(SaveSlotPath(100).c_str(), &file));
  EXPECT_STREQ(file.header.title, "Scene");
  EXPECT_EQ(file.body, VarBlock(Vars({{"v", 1}})));
  EXPECT_TRUE(win::headless::MessageBoxes().empty()) << "the auto-save says nothing";

  // Variables changed after the checkpoint are not in a player save.
  SetVar("v", 2);
  ASSERT_EQ(SaveToSlot(kSaveIdBase + 12, false, false), kSaveDone);
  ASSERT_TRUE(ReadSaveFile(SaveSlotPath(12).c_str(), &file));
  EXPECT_EQ(file.body, VarBlock(Vars({{"v", 1}})));

  // While saving is switched off a script's save changes nothing.
  const Bytes auto100 = FileContent(100);
  g_SaveEnable = 0;
  SetVar("v", 3);
  _save("Scene2", "note");
  EXPECT_EQ(FileContent(100), auto100);
  EXPECT_STREQ(g_CurrentGameData.header.title, "Scene");
  g_SaveEnable = 1;
}

// Hostile save files are refused with a line that names the file, by the slot table and by
// a load alike.
TEST_F(SaveLoadTest, ASaveThatIsNoCompressedBlockIsRefusedWithALogLine) {
  std::mt19937 random(52);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  // A header that claims an unpacked size near 4 GB for a few packed bytes.
  std::string bomb = std::string("ZF\x01\0", 4) + std::string("\xF0\xFF\xFF\xFF", 4) +
                     std::string("\x10\0\0\0", 4) + std::string(16, '\0');
  const struct {
    const char* what;
    int slot;
    std::string bytes;
  } cases[] = {{"random bytes", 21, noise}, {"unpacked size near 4 GB", 22, bomb}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = SaveSlotPath(c.slot);
    ASSERT_TRUE(SaveFile(path.c_str(), c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
    TakeLog();
    UpdateSaveLoadMenus(nullptr, 1);
    EXPECT_FALSE(g_SaveSlots[c.slot].valid);
    EXPECT_NE(TakeLog().find("saveload: slot " + std::to_string(c.slot) + " holds no usable save : " + path),
              std::string::npos);
    EXPECT_EQ(LoadGameData(kLoadIdBase + c.slot, false), kSaveCannotRead);
    EXPECT_NE(TakeLog().find("saveload: " + path + " is no readable save"), std::string::npos);
  }
}

TEST_F(SaveLoadTest, TheSlotTableReadsOnlyWholeSaves) {
  const Bytes body = VarBlock(Vars({{"x", 1}}));
  const uint32_t n = static_cast<uint32_t>(body.size());
  struct Case {
    const char* what;
    int slot;
    Bytes content;  // empty: no file; {0xFF}: raw bytes that are no "ZF" block
    bool valid;
    std::string title;
    bool readable;
    size_t bodySize;
  };
  const std::string longTitle(64, 'A');
  const Case cases[] = {
      {"whole", 0, Content(140 + n, "Whole", "start", "top", n, body), true, "Whole", true, n},
      {"missing", 1, {}, false, "", false, 0},
      {"size 0", 2, Content(0, "Zero", "start", "top", n, body), false, "", true, n},
      {"short", 3, Bytes(100, 7), false, "", false, 0},
      {"body 0", 4, Content(140, "NoBody", "start", "top", 0, {}), true, "NoBody", true, 0},
      {"body too big", 5, Content(140 + n, "Big", "start", "top", n + 1, body), true, "Big", true, 0},
      {"body length near 2^32", 6, Content(140 + n, "Huge", "start", "top", 0xFFFFFFF8u, body), true, "Huge",
       true, 0},
      {"title without NUL", 7, Content(140 + n, longTitle, "start", "top", n, body), true,
       std::string(63, 'A'), true, n},
      {"not a ZF block", 8, {0xFF}, false, "", false, 0},
  };
  for (const Case& c : cases) {
    if (c.content == Bytes{0xFF}) {
      ASSERT_TRUE(SaveFile(SaveSlotPath(c.slot).c_str(), "garbage!", 8));
    } else if (!c.content.empty()) {
      ASSERT_TRUE(WriteSlotContent(c.slot, c.content));
    }
  }
  HMENU menu = CreatePopupMenu();
  for (uint32_t id : {kLoadIdBase, kSaveIdBase})
    for (uint32_t slot = 0; slot <= 100; ++slot) AppendMenuA(menu, MF_STRING, id + slot, "item");
  UpdateSaveLoadMenus(menu, 0);
  EXPECT_EQ(g_SlotMenu, menu);
  const std::string empty = Cp("----/--/--　--:--　データ無し");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SaveSlotEntry& row = g_SaveSlots[c.slot];
    EXPECT_EQ(row.valid != 0, c.valid);
    char text[256] = {};
    GetMenuStringA(menu, kLoadIdBase + c.slot, text, sizeof text, MF_BYCOMMAND);
    if (c.valid) {
      EXPECT_EQ(std::string(row.header.title), c.title);
      EXPECT_EQ(std::string(text), FormatSlotText(row.time, c.title.c_str()));
      EXPECT_EQ(GetMenuState(menu, kLoadIdBase + c.slot, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), 0u);
    } else {
      EXPECT_EQ(std::string(text), empty);
      EXPECT_NE(GetMenuState(menu, kLoadIdBase + c.slot, MF_BYCOMMAND) & MF_GRAYED, 0u);
    }
    EXPECT_EQ(GetMenuState(menu, kSaveIdBase + c.slot, MF_BYCOMMAND) & MF_GRAYED, 0u)
        << "player saves stay open";
    SaveData d;
    EXPECT_EQ(ReadSaveFile(SaveSlotPath(c.slot).c_str(), &d), c.readable);
    EXPECT_EQ(d.body.size(), c.bodySize);
    EXPECT_EQ(d.header.title[63], 0);
  }
  EXPECT_NE(GetMenuState(menu, kSaveIdBase + 100, MF_BYCOMMAND) & MF_GRAYED, 0u)
      << "no saving into the auto slot";
  // The table is read once; a later call only relabels.
  ASSERT_TRUE(WriteSlot(9, MakeSave("Late", "start", "top", {})));
  UpdateSaveLoadMenus(nullptr, 0);
  EXPECT_FALSE(g_SaveSlots[9].valid);
  UpdateSaveLoadMenus(nullptr, 1);
  EXPECT_TRUE(g_SaveSlots[9].valid);
  DestroyMenu(menu);
}

TEST_F(SaveLoadTest, SavingIntoASlotAsksKeepsOrWritesAsTheArgumentsSay) {
  const std::string question = Cp("『A』を\r\n『B』に\r\n上書き保存します。よろしいですか？");
  const std::string saved = Cp("ゲームデータをハードディスクに保存しました。");
  struct Case {
    const char* what;
    bool slotHoldsB;
    bool notify, noConfirm;
    int answer;  // 0: none scripted
    int result;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"empty slot, silent", false, false, false, 0, kSaveDone, {}},
      {"empty slot, notify", false, true, false, 0, kSaveDone, {saved}},
      {"full slot, silent", true, false, false, 0, kSaveRefused, {}},
      {"full slot, silent, no confirm", true, false, true, 0, kSaveDone, {}},
      {"full slot, notify, no confirm", true, true, true, 0, kSaveDone, {saved}},
      {"full slot, Cancel", true, true, false, IDCANCEL, kSaveRefused, {question}},
      {"full slot, default button", true, true, false, 0, kSaveRefused, {question}},
      {"full slot, OK", true, true, false, IDOK, kSaveDone, {question, saved}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSaveLoadForTest();
    std::filesystem::remove_all(DocFolder() + "/save");
    if (c.slotHoldsB) {
      ASSERT_TRUE(WriteSlot(12, MakeSave("B", "start", "top", {})));
      UpdateSaveLoadMenus(nullptr, 1);
    }
    const Bytes old = FileContent(12);
    g_CurrentGameData = MakeSave("A", "start", "top", Vars({{"v", 5}}));
    win::headless::ClearMessageBoxes();
    g_dialogDepthAtBox.clear();
    if (c.answer) win::headless::QueueMessageBoxAnswer(c.answer);
    EXPECT_EQ(SaveToSlot(kSaveIdBase + 12, c.notify, c.noConfirm), c.result);
    std::vector<std::string> boxes;
    for (const auto& b : win::headless::MessageBoxes()) boxes.push_back(b.text);
    EXPECT_EQ(boxes, c.boxes);
    if (!boxes.empty() && boxes[0] == question) {
      EXPECT_EQ(win::headless::MessageBoxes()[0].caption, Cp("確認"));
      EXPECT_EQ(win::headless::MessageBoxes()[0].type, MB_OKCANCEL | MB_DEFBUTTON2);
    }
    EXPECT_EQ(g_dialogDepthAtBox, std::vector<int>(boxes.size(), 1)) << "each box inside dialog mode";
    EXPECT_EQ(g_dialogDepth, 0);
    if (c.result == kSaveDone) {
      EXPECT_EQ(FileContent(12), BuildSaveContent(g_CurrentGameData));
      EXPECT_STREQ(g_SaveSlots[12].header.title, "A");
      EXPECT_TRUE(g_SaveSlots[12].valid);
    } else {
      EXPECT_EQ(FileContent(12), old);
      EXPECT_STREQ(g_SaveSlots[12].header.title, "B");
    }
  }
  // The auto-save slot never asks or tells; ids and slot numbers outside the tables are refused.
  win::headless::ClearMessageBoxes();
  ASSERT_EQ(SaveToSlot(kSaveIdBase + 100, true, false), kSaveDone);
  ASSERT_EQ(SaveToSlot(kSaveIdBase + 100, true, false), kSaveDone);
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  for (const uint32_t id : {kSaveIdBase - 1, kSaveIdBase + 101, kLoadIdBase + 3, 0u})
    EXPECT_EQ(SaveToSlot(id, false, true), kSaveBadId);
  EXPECT_EQ(SaveGameDataBySlot(101, false, true), kSaveBadId);
  std::filesystem::remove(Disk(100));
  EXPECT_EQ(SaveGameDataBySlot(-1, false, true), kSaveDone);
  EXPECT_TRUE(vgtest::Exists(Disk(100))) << "a negative slot is the auto-save slot";

  // FindSaveSlotByMenuId sees player slots only.
  const char* slotTitle = "x";
  const char* newTitle = "x";
  EXPECT_FALSE(FindSaveSlotByMenuId(kSaveIdBase + 100, &slotTitle, &newTitle));
  EXPECT_EQ(slotTitle, nullptr);
  EXPECT_EQ(newTitle, nullptr);
  ASSERT_TRUE(FindSaveSlotByMenuId(kSaveIdBase + 12, &slotTitle, &newTitle));
  EXPECT_STREQ(slotTitle, "A");
  EXPECT_STREQ(newTitle, "A");
}

// A write that fails (here: the file size limit stops it) keeps the old file; a failed
// auto-save is logged, told, and its row not marked. Run in a child so the limit stays there.
TEST_F(SaveLoadTest, AFailedWriteKeepsTheOldFileAndMarksNoRow) {
  ASSERT_TRUE(WriteSlot(12, MakeSave("Old", "start", "top", Vars({{"v", 1}}))));
  ASSERT_TRUE(WriteSlot(100, MakeSave("OldAuto", "start", "top", Vars({{"v", 1}}))));
  const Bytes old12 = FileContent(12), old100 = FileContent(100);
  UpdateSaveLoadMenus(nullptr, 1);
  g_SaveSlots[100].valid = 0;  // as if the auto slot had never been written in this run
  ScriptVarMap big;
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) big["var" + std::to_string(i)].SetInt(static_cast<int>(rng()));
  g_CurrentGameData = MakeSave("New", "start", "top", big);
  g_ScriptVars = big;
  TakeLog();

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    int bits = 0;
    if (SaveToSlot(kSaveIdBase + 12, false, true) == kSaveCannotWrite) bits |= 1;
    if (std::string(g_SaveSlots[12].header.title) == "Old") bits |= 2;
    if (PushGameData("New", nullptr, true, true, false, 0) == kSaveCannotWrite) bits |= 4;
    if (!g_SaveSlots[100].valid) bits |= 8;
    if (Debug().find("saveload:SaveToSlot: error. WriteSaveFile slot 100") != std::string::npos) bits |= 16;
    // The player is told that the game is not being saved (once: see the table below).
    if (win::headless::MessageBoxes().size() == 1 &&
        win::headless::MessageBoxes()[0].text == Cp("ゲームデータの保存に失敗しました。"))
      bits |= 32;
    _exit(bits);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 63);
  EXPECT_EQ(FileContent(12), old12);
  EXPECT_EQ(FileContent(100), old100);
  EXPECT_TRUE(StrayFiles().empty());
}

// The disk refuses to sync: the file itself before its rename (the old save stays, the save
// failed, even when the old file happens to hold the same save), or the folder after it (the
// new save is in the file: the slot shows it, the player is told it is saved and the log
// keeps a warning; unless what the file holds by then is another save under the same
// label, as a failed or partial write could leave it).
int g_syncCalls = 0;
int g_failingSyncCall = -1;
void (*g_beforeFailingSync)() = nullptr;
int FailingSync(int fd) {
  if (g_syncCalls++ == g_failingSyncCall) {
    if (g_beforeFailingSync) g_beforeFailingSync();
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

TEST_F(SaveLoadTest, ASyncFailureReportsWhatTheSlotFileHolds) {
  struct Case {
    const char* what;
    int failingSync;
    bool newSaveOnDiskBefore;  // the slot file holds the very save being written
    void (*beforeFailing)();   // what happens to the file while the sync fails
    int result;
    const char* fileTitle;
    const char* rowTitle;
    const char* notice;
    const char* log;
  } cases[] = {
      {"the file's sync", 0, false, nullptr, kSaveCannotWrite, "Old", "Old",
       "ゲームデータの保存に失敗しました。",
       "saveload:SaveToSlot: error. WriteSaveFile slot 12 (syncing the temporary file)"},
      {"the file's sync, the same save already there", 0, true, nullptr, kSaveCannotWrite, "New", "New",
       "ゲームデータの保存に失敗しました。",
       "saveload:SaveToSlot: error. WriteSaveFile slot 12 (syncing the temporary file)"},
      {"the folder's sync", 1, false, nullptr, kSaveDone, "New", "New",
       "ゲームデータをハードディスクに保存しました。", "saveload:SaveToSlot: warning. slot 12 is saved"},
      {"the folder's sync, another body under the same label by then", 1, false,
       [] {
         WriteSlot(12, MakeSave("New", "start", "top", Vars({{"v", 3}})));
       },
       kSaveCannotWrite, "New", "Old", "ゲームデータの保存に失敗しました。",
       "saveload:SaveToSlot: error. WriteSaveFile slot 12 (the file on disk is not this save)"},
  };
  struct Restore {
    ~Restore() {
      SetSyncFunctionForTest(nullptr);
      g_beforeFailingSync = nullptr;
    }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_CurrentGameData = MakeSave("New", "start", "top", Vars({{"v", 2}}));
    ASSERT_TRUE(WriteSlot(
        12, c.newSaveOnDiskBefore ? g_CurrentGameData : MakeSave("Old", "start", "top", Vars({{"v", 1}}))));
    UpdateSaveLoadMenus(nullptr, 1);
    win::headless::ClearMessageBoxes();
    TakeLog();
    g_syncCalls = 0;
    g_failingSyncCall = c.failingSync;
    g_beforeFailingSync = c.beforeFailing;
    SetSyncFunctionForTest(&FailingSync);
    EXPECT_EQ(SaveToSlot(kSaveIdBase + 12, true, true), c.result);
    SetSyncFunctionForTest(nullptr);
    SaveData onDisk;
    ASSERT_TRUE(ReadSaveFile(SaveSlotPath(12).c_str(), &onDisk));
    EXPECT_STREQ(onDisk.header.title, c.fileTitle);
    EXPECT_STREQ(g_SaveSlots[12].header.title, c.rowTitle);
    EXPECT_TRUE(g_SaveSlots[12].valid);
    ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(win::headless::MessageBoxes()[0].text, Cp(c.notice));
    EXPECT_NE(TakeLog().find(c.log), std::string::npos);
    // The table read again from the files agrees with what the save left.
    UpdateSaveLoadMenus(nullptr, 1);
    EXPECT_STREQ(g_SaveSlots[12].header.title, c.fileTitle);
    EXPECT_TRUE(StrayFiles().empty());
  }
}

// Killed at random moments while saving, the game leaves every slot file whole: the old
// save or the new one, never a mixture or a cut file. The child says (a byte on a pipe) when
// every slot has been written once and it goes on saving; only then does the kill's random
// delay start, so each kill lands while it writes however slow the machine is.
TEST_F(SaveLoadTest, KillingTheGameWhileItSavesLeavesEveryFileWhole) {
  std::mt19937 rng(20261212);
  SaveData versions[2];
  for (int v = 0; v < 2; ++v) {
    ScriptVarMap vars;
    for (int i = 0; i < 3000; ++i) vars["var" + std::to_string(i)].SetInt(static_cast<int>(rng()));
    versions[v] = MakeSave(v ? "Second" : "First", "start", "top", vars);
  }
  const int slots[] = {0, 1, 2, 100};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      for (int i = 0;; ++i) {
        g_CurrentGameData = versions[i % 2];
        for (const int slot : slots) SaveGameDataBySlot(slot, false, true);
        if (i == 0 && write(ready[1], "s", 1) != 1) _exit(1);
      }
    }
    close(ready[1]);
    // A generous deadline: the first pass is slow only on a loaded machine.
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    const bool saved = poll(&wait, 1, 120000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (saved) usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 20000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(saved) << "the child never finished its first save";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped saving by itself";
    for (const int slot : slots) {
      SaveData d;
      ASSERT_TRUE(ReadSaveFile(SaveSlotPath(slot).c_str(), &d)) << "slot " << slot;
      const int v = std::string(d.header.title) == "Second" ? 1 : 0;
      EXPECT_STREQ(d.header.title, versions[v].header.title) << "slot " << slot;
      EXPECT_EQ(d.body, versions[v].body) << "slot " << slot;
    }
  }
  // The table reads them all.
  UpdateSaveLoadMenus(nullptr, 1);
  for (const int slot : slots) EXPECT_TRUE(g_SaveSlots[slot].valid) << "slot " << slot;
}

TEST_F(SaveLoadTest, LoadingRestoresVariablesRunsTheScriptAndKeepsTheNewestSystemValues) {
  ASSERT_TRUE(WriteSlot(100, MakeSave("Auto", "start", "top", Vars({{"SystemFlag", 5}, {"MazeID", 9}}))));
  ASSERT_TRUE(WriteSlot(3, MakeSave("Old", "after", "go", Vars({{"marker", 7}, {"SystemFlag", 1}}))));
  ASSERT_TRUE(StartGame());
  SetVar("marker", 1);
  EXPECT_EQ(LoadGameDataBySlot(3, true), kSaveDone);
  EXPECT_EQ(GetVar("marker"), 7);
  EXPECT_EQ(GetVar("SystemFlag"), 5) << "system values come from the auto slot after the save's own";
  EXPECT_EQ(GetVar("MazeID"), 9);
  EXPECT_EQ(GetVar("CompleteFlag"), 0);
  EXPECT_STREQ(GetCurrentScriptName(), "after");
  EXPECT_STREQ(GetCurrentScriptLabel(), "go");
  EXPECT_STREQ(g_CurrentGameData.header.title, "Old");
  EXPECT_TRUE(g_CurrentGameData.segments.empty());
  // A checkpoint after a load serialises afresh.
  SetVar("marker", 8);
  ASSERT_EQ(PushGameData(nullptr, nullptr, false, false, false, 0), kSaveDone);
  EXPECT_EQ(g_CurrentGameData.body, VarBlock(g_ScriptVars));

  EXPECT_EQ(LoadGameDataBySlot(-1, false), kSaveDone);
  EXPECT_STREQ(GetCurrentScriptName(), "start");
  EXPECT_EQ(LoadGameDataBySlot(101, false), kSaveBadId);
  EXPECT_EQ(LoadGameData(kSaveIdBase + 3, false), kSaveBadId);
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
}

TEST_F(SaveLoadTest, ACorruptSaveIsRefusedWithTheGameStillRunning) {
  const Bytes body = VarBlock(Vars({{"marker", 7}}));
  const uint32_t n = static_cast<uint32_t>(body.size());
  Bytes badBlock = body;
  badBlock[0] = 'X';
  struct Case {
    const char* what;
    Bytes content;  // empty: no file
    int result;
  };
  const Case cases[] = {
      {"missing", {}, kSaveCannotRead},
      {"short", Bytes(139, 1), kSaveCannotRead},
      {"empty body", Content(140, "T", "after", "go", 0, {}), kSaveBadData},
      {"body past the end", Content(140 + n, "T", "after", "go", n + 1, body), kSaveBadData},
      {"not a variable block", Content(140 + n, "T", "after", "go", n, badBlock), kSaveBadData},
      {"script in a parent folder", Content(140 + n, "T", "..\\..\\evil", "go", n, body), kSaveBadData},
      {"script path", Content(140 + n, "T", "sub/after", "go", n, body), kSaveBadData},
      {"dot name", Content(140 + n, "T", "..", "go", n, body), kSaveBadData},
      {"no script", Content(140 + n, "T", "", "go", n, body), kSaveBadData},
      {"a script the game does not have", Content(140 + n, "T", "nosuch", "go", n, body), kSaveBadData},
  };
  const std::string failed = Cp("ゲームデータのロードに失敗しました。");
  ASSERT_TRUE(StartGame());
  g_CurrentGameData = MakeSave("Running", "start", "top", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Disk(4));
    if (!c.content.empty()) {
      ASSERT_TRUE(WriteSlotContent(4, c.content));
    }
    SetVar("marker", 1);
    win::headless::ClearMessageBoxes();
    EXPECT_EQ(LoadGameDataBySlot(4, true), c.result);
    EXPECT_EQ(GetVar("marker"), 1);
    EXPECT_STREQ(GetCurrentScriptName(), "start");
    EXPECT_EQ(GetProcessCount(), 1u);
    EXPECT_STREQ(g_CurrentGameData.header.title, "Running");
    ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(win::headless::MessageBoxes()[0].text, failed);
    EXPECT_EQ(win::headless::MessageBoxes()[0].caption, Cp("警告！"));
  }
}

TEST_F(SaveLoadTest, SystemValuesAreReadFromAndWrittenIntoTheAutoSlot) {
  EXPECT_FALSE(LoadSystemData()) << "no auto slot";
  EXPECT_FALSE(SaveSystemData(nullptr));
  ASSERT_TRUE(WriteSlotContent(100, Content(140, "T", "start", "top", 0, {})));
  EXPECT_FALSE(LoadSystemData()) << "empty body";

  ASSERT_TRUE(WriteSlot(
      100, MakeSave("Auto", "start", "top", Vars({{"SystemFlag", 3}, {"CompleteFlag", 4}, {"Other", 6}}))));
  SetVar("MazeClear", 11);
  ASSERT_TRUE(LoadSystemData());
  EXPECT_EQ(GetVar("SystemFlag"), 3);
  EXPECT_EQ(GetVar("CompleteFlag"), 4);
  EXPECT_EQ(GetVar("MazeClear"), 0) << "a name missing from the file gives 0";
  EXPECT_EQ(g_ScriptVars.count("Other"), 0u);

  SetVar("SystemFlag", 30);
  SetVar("MazeClear", 12);
  SetVar("Other", 60);
  EXPECT_FALSE(SaveSystemData(""));
  ASSERT_TRUE(SaveSystemData(nullptr));
  SaveData d;
  ASSERT_TRUE(ReadSaveFile(SaveSlotPath(100).c_str(), &d));
  ScriptVarMap stored;
  ASSERT_TRUE(Script::SetData(stored, d.body.data(), d.body.size()));
  EXPECT_EQ(stored["SystemFlag"].GetInt(), 30);
  EXPECT_EQ(stored["Other"].GetInt(), 6);
  EXPECT_EQ(stored.count("MazeClear"), 0u) << "names absent from the block are not added";
  ASSERT_TRUE(SaveSystemData("Other"));
  ASSERT_TRUE(ReadSaveFile(SaveSlotPath(100).c_str(), &d));
  ASSERT_TRUE(Script::SetData(stored, d.body.data(), d.body.size()));
  EXPECT_EQ(stored["Other"].GetInt(), 60);
}

// A player's file that cannot be read for a while (mode 000 here, as an I/O error, a stale
// network share or a full descriptor table would leave it; or its first reads failing) is
// neither missing nor empty: after the scenario's next checkpoint or the player's next save
// into that slot, every file holds what it held, or what the player chose when asked. Once the
// file can be read again, what it holds is taken from it, with what the scenario did to the
// system variables meanwhile (an ending earned, a maze chosen) applied to it. A checkpoint that
// cannot be written is told to the player once.
std::string g_failingReadsOf;
int g_failingReads = 0;
int g_readsSeen = 0;
int OpenFailingFirstReads(const char* path, int flags, mode_t mode) {
  const std::string name = path;
  if (!g_failingReadsOf.empty() && name.size() >= g_failingReadsOf.size() &&
      name.compare(name.size() - g_failingReadsOf.size(), std::string::npos, g_failingReadsOf) == 0 &&
      !(flags & O_CREAT) && ++g_readsSeen <= g_failingReads) {
    errno = EIO;
    return -1;
  }
  return open(path, flags, mode);
}

TEST_F(SaveLoadTest, AFileThatCannotBeReadForAWhileIsNotSavedOverUnasked) {
  const std::string question = Cp("『A』を\r\n『B』に\r\n上書き保存します。よろしいですか？");
  const std::string unknownQuestion =
      Cp("『A』を\r\n『読み込めないデータ』に\r\n上書き保存します。よろしいですか？");
  const std::string saved = Cp("ゲームデータをハードディスクに保存しました。");
  const std::string saveFailed = Cp("ゲームデータの保存に失敗しました。");
  const std::string loadFailed = Cp("ゲームデータのロードに失敗しました。");
  const ScriptVarMap systemVars =
      Vars({{"SystemFlag", 20817}, {"CompleteFlag", 3087}, {"MazeClear", 7}, {"MazeID", 3}, {"Other", 1}});
  enum Step { kInitVar, kLoad, kMenu, kNone };
  // What the scenario does to the system variables while the file cannot be read.
  enum Meanwhile {
    kNothing,
    kEarnEnding,          // sets its ending's bit in SystemFlag, where it sees 0
    kEarnThenReset,       // the same, then the player returns to the title
    kMazeIdThenReset,     // sets MazeID to 9, then the player returns to the title
    kClearAndEarnOnLoad,  // after loading slot 2 (SystemFlag 5): clears bit 1, sets bit 32
    kClearResetSetAgain,  // after loading slot 2: clears bit 1, returns to the title, sets bit 1
    kMazesClearedAround,  // clears a maze (MazeClear 0 to 1), returns to the title, clears another
    kClearMaze,           // clears a maze, and nothing else
  };
  // What the game does once the file can be read again (by default, one _save).
  enum Then {
    kThenSave,
    kThenSaveWriteFails,       // a _save whose write of the file fails
    kThenSaveTwiceUnwritable,  // two _saves while the save folder cannot be written (mode 0500)
    kThenSaveIntoAutoSlot,     // the checkpoint as it stands (a loaded save) into the auto-save slot
    kThenLoad2,                // the player loads slot 2
    kThenReset,                // a return to the title
    kThenInitVar,              // the start script's _InitVar
    kThenRemoveAutoSave,       // save100.dat is deleted
    kThenDamageAutoSave,       // save100.dat is replaced by bytes that are no save
  };
  struct Case {
    const char* what;
    int locked;           // the slot whose file cannot be read at first
    Step first;           // what reads it while it cannot be read
    bool readableAtSave;  // it can be read again by the player's next save
    int answer = 0;       // the answer to a question (0: none scripted)
    std::vector<std::string> boxes = {};
    bool slot1Replaced = false;  // the player chose to replace slot 1
    int mazeIdMeanwhile = 0;     // the scenario sets MazeID while the file cannot be read (0: no)
    Meanwhile meanwhile = kNothing;
    int failingReads = 0;    // instead of mode 000: only the first reads of the file fail
    int systemFlag = 20817;  // what the checkpoint holds once written
    int mazeId = 3;
    std::vector<Then> then = {};  // instead of the one _save
    const char* title = "A";      // of the save save100.dat holds at the end
    int mazeClear = 7;
    int completeFlag = 3087;
    bool damagedKept = false;  // save100.dat.damaged holds the damaged bytes
    bool tailKept = false;     // the bytes after slot 2's variable block are in save100.dat
  };
  const Case cases[] = {
      {"save100.dat unreadable at start, readable at the next _save", 100, kInitVar, true, 0, {}, false, 0},
      {"save100.dat unreadable at start and at the next _save",
       100,
       kInitVar,
       false,
       0,
       {saveFailed},
       false,
       0},
      {"save100.dat unreadable at a load, readable at the next _save", 100, kLoad, true, 0, {}, false, 0},
      {"save100.dat unreadable at a load and at the next _save",
       100,
       kLoad,
       false,
       0,
       {saveFailed},
       false,
       0},
      {"the scenario set MazeID meanwhile: its value is kept",
       100,
       kInitVar,
       true,
       0,
       {},
       false,
       9,
       kNothing,
       0,
       20817,
       9},
      {"an ending earned meanwhile is added to the file's",
       100,
       kInitVar,
       true,
       0,
       {},
       false,
       0,
       kEarnEnding,
       0,
       20817 | 32},
      {"an ending earned before a return to the title is kept",
       100,
       kInitVar,
       true,
       0,
       {},
       false,
       0,
       kEarnThenReset,
       0,
       20817 | 32},
      {"MazeID set before a return to the title is kept",
       100,
       kInitVar,
       true,
       0,
       {},
       false,
       0,
       kMazeIdThenReset,
       0,
       20817,
       9},
      {"a bit cleared and one set after a load: both applied to the file's",
       100,
       kLoad,
       true,
       0,
       {},
       false,
       0,
       kClearAndEarnOnLoad,
       0,
       (20817 & ~1) | 32},
      {"the first two reads of save100.dat fail: the checkpoint takes what the third read",
       100,
       kInitVar,
       false,
       0,
       {},
       false,
       0,
       kNothing,
       2},
      {.what = "an ending earned and a _save refused, then a load: the file takes the ending",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = false,
       .boxes = {saveFailed},
       .meanwhile = kEarnEnding,
       .systemFlag = 20817 | 32,
       .then = {kThenLoad2, kThenSave}},
      {.what = "an ending earned and a _save refused, then the title and _InitVar",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = false,
       .boxes = {saveFailed},
       .meanwhile = kEarnEnding,
       .systemFlag = 20817 | 32,
       .then = {kThenReset, kThenInitVar, kThenSave}},
      {.what = "an ending earned, then the title, and the game quit without a _save",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .meanwhile = kEarnEnding,
       .systemFlag = 20817 | 32,
       .then = {kThenReset},
       .title = "Auto"},
      {.what = "a maze cleared, readable at the next _save",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .meanwhile = kClearMaze,
       .mazeClear = 7 + 1},
      {.what = "a maze cleared, then the title, and the game quit without a _save",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .meanwhile = kClearMaze,
       .then = {kThenReset},
       .title = "Auto",
       .mazeClear = 7 + 1},
      {.what = "an ending earned, the _save that takes it cannot write, then the title",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .boxes = {saveFailed},
       .meanwhile = kEarnEnding,
       .systemFlag = 20817 | 32,
       .then = {kThenSaveWriteFails, kThenReset},
       .title = "Auto"},
      {.what = "a save folder that cannot be written is told once while it lasts",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .boxes = {saveFailed, saveFailed},
       .then = {kThenSaveTwiceUnwritable, kThenSave, kThenSaveTwiceUnwritable, kThenSave}},
      {.what = "mazes cleared around a return to the title are counted onto the file's",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .meanwhile = kMazesClearedAround,
       .mazeClear = 7 + 2},
      {.what = "a bit cleared and set again is the file's bit",
       .locked = 100,
       .first = kLoad,
       .readableAtSave = true,
       .meanwhile = kClearResetSetAgain},
      {.what = "a loaded save taken as the checkpoint keeps what follows its variables",
       .locked = 100,
       .first = kLoad,
       .readableAtSave = true,
       .then = {kThenSaveIntoAutoSlot},
       .title = "Older",
       .tailKept = true},
      {.what = "save100.dat gone once readable: the ending earned is kept",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .meanwhile = kEarnEnding,
       .systemFlag = 32,
       .mazeId = 0,
       .then = {kThenRemoveAutoSave, kThenInitVar, kThenSave},
       .mazeClear = 0,
       .completeFlag = 0},
      {.what = "save100.dat damaged once readable: the ending is kept, and so is a copy of the file",
       .locked = 100,
       .first = kInitVar,
       .readableAtSave = true,
       .meanwhile = kEarnEnding,
       .systemFlag = 32,
       .mazeId = 0,
       .then = {kThenDamageAutoSave, kThenInitVar, kThenSave},
       .mazeClear = 0,
       .completeFlag = 0,
       .damagedKept = true},
      {"slot 1 unreadable at the first menu open, readable at the save, Cancel",
       1,
       kMenu,
       true,
       IDCANCEL,
       {question},
       false,
       0},
      {"slot 1 unreadable at the first menu open and at the save, Cancel",
       1,
       kMenu,
       false,
       IDCANCEL,
       {unknownQuestion},
       false,
       0},
      {"slot 1 unreadable at the first menu open and at the save, OK",
       1,
       kMenu,
       false,
       IDOK,
       {unknownQuestion, saved},
       true,
       0},
      {"slot 1 unreadable with nothing read before the save, Cancel",
       1,
       kNone,
       false,
       IDCANCEL,
       {unknownQuestion},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSaveLoadForTest();
    g_ScriptVars.clear();
    g_SaveEnable = 1;
    std::filesystem::remove_all(DocFolder() + "/save");
    ASSERT_TRUE(WriteSlot(100, MakeSave("Auto", "start", "top", systemVars)));
    ASSERT_TRUE(WriteSlot(1, MakeSave("B", "start", "top", Vars({{"slot", 1}}))));
    SaveData older = MakeSave("Older", "start", "top", Vars({{"SystemFlag", 5}, {"slot", 2}}));
    const Bytes tail = {'T', 'A', 'I', 'L', 0, 1, 2};
    older.body.insert(older.body.end(), tail.begin(), tail.end());
    ASSERT_TRUE(WriteSlot(2, older));
    std::map<int, std::string> before;
    for (const int slot : {1, 2, 100}) before[slot] = vgtest::ReadFile(Disk(slot));
    ASSERT_TRUE(StartGame());
    if (c.first != kInitVar) _InitVar(false);  // at start-up, with every file readable
    win::headless::ClearMessageBoxes();
    TakeLog();
    {
      ModeFor locked(Disk(c.locked), c.failingReads ? 0600 : 0);
      ASSERT_TRUE(locked.ok());
      vgtest::ModesApply modes;
      ASSERT_TRUE(modes.ok());
      if (c.failingReads) {
        g_failingReadsOf = "/save100.dat";
        g_failingReads = c.failingReads;
        g_readsSeen = 0;
        sys::SetOpenFunctionForTest(&OpenFailingFirstReads);
      } else {
        ASSERT_EQ(vgtest::ReadFile(Disk(c.locked)), "") << "the file cannot be read";
      }
      switch (c.first) {
        case kInitVar: _InitVar(false); break;
        case kLoad: ASSERT_EQ(LoadGameDataBySlot(2, true), kSaveDone); break;
        case kMenu:
          UpdateSaveLoadMenus(nullptr, 0);
          EXPECT_EQ(text::Cp932ToUtf8(SlotText(1)), "----/--/--　--:--　読み込めないデータ")
              << "shown as a slot that could not be read, not as an empty one";
          EXPECT_EQ(LoadGameDataBySlot(1, true), kSaveCannotRead);
          EXPECT_EQ(win::headless::MessageBoxes().back().text, loadFailed);
          win::headless::ClearMessageBoxes();
          break;
        case kNone: break;
      }
      if (c.mazeIdMeanwhile) SetVar("MazeID", c.mazeIdMeanwhile);
      switch (c.meanwhile) {
        case kNothing: break;
        case kEarnEnding: SetVar("SystemFlag", GetVar("SystemFlag") | 32); break;
        case kEarnThenReset:
        case kMazeIdThenReset:
          if (c.meanwhile == kEarnThenReset) SetVar("SystemFlag", GetVar("SystemFlag") | 32);
          else SetVar("MazeID", 9);
          ResetGame();
          EXPECT_TRUE(IsSystemDataHeld());
          ASSERT_TRUE(StartGame());
          break;
        case kClearAndEarnOnLoad:
          ASSERT_EQ(GetVar("SystemFlag"), 5);
          SetVar("SystemFlag", (GetVar("SystemFlag") & ~1) | 32);
          break;
        case kClearResetSetAgain:
          ASSERT_EQ(GetVar("SystemFlag"), 5);
          SetVar("SystemFlag", GetVar("SystemFlag") & ~1);
          ResetGame();
          ASSERT_TRUE(StartGame());
          EXPECT_EQ(GetVar("SystemFlag") & 1, 0);
          SetVar("SystemFlag", GetVar("SystemFlag") | 1);
          break;
        case kMazesClearedAround:
          SetVar("MazeClear", GetVar("MazeClear") + 1);
          ResetGame();
          ASSERT_TRUE(StartGame());
          SetVar("MazeClear", GetVar("MazeClear") + 1);
          break;
        case kClearMaze: SetVar("MazeClear", GetVar("MazeClear") + 1); break;
      }
      if (!c.readableAtSave) {
        // The scenario's checkpoints, and the player's save into slot 1, while it cannot be read.
        _save("A", "");
        // A second one: the player is told once. (Not where the first wrote the file.)
        if (!c.failingReads) _save("A", "");
        if (c.answer) win::headless::QueueMessageBoxAnswer(c.answer);
        if (c.locked == 1) SaveGameDataBySlot(1, true, false);
      }
      if (c.failingReads) {
        sys::SetOpenFunctionForTest(nullptr);
        g_failingReadsOf.clear();
        EXPECT_GT(g_readsSeen, c.failingReads) << "a read after the failing ones passed";
      }
    }
    if (c.readableAtSave && c.then.empty()) {
      _save("A", "");
      if (c.answer) win::headless::QueueMessageBoxAnswer(c.answer);
      if (c.locked == 1) SaveGameDataBySlot(1, true, false);
    }
    const Bytes damaged(300, 0x5A);
    for (const Then step : c.then) {
      switch (step) {
        case kThenSave: _save("A", ""); break;
        case kThenSaveWriteFails:
          g_syncCalls = 0;
          g_failingSyncCall = 0;
          SetSyncFunctionForTest(&FailingSync);
          EXPECT_EQ(PushGameData("A", "", true, true, false, 0), kSaveCannotWrite);
          SetSyncFunctionForTest(nullptr);
          break;
        case kThenSaveTwiceUnwritable: {
          ModeFor folder(DocFolder() + "/save", 0500);
          ASSERT_TRUE(folder.ok());
          vgtest::ModesApply modes;
          ASSERT_TRUE(modes.ok());
          for (int i = 0; i < 2; ++i)
            EXPECT_EQ(PushGameData("A", "", true, true, false, 0), kSaveCannotWrite);
          break;
        }
        case kThenSaveIntoAutoSlot: EXPECT_EQ(SaveGameDataBySlot(-1, true, true), kSaveDone); break;
        case kThenLoad2: ASSERT_EQ(LoadGameDataBySlot(2, true), kSaveDone); break;
        case kThenReset: ResetGame(); break;
        case kThenInitVar: _InitVar(false); break;
        case kThenRemoveAutoSave: ASSERT_TRUE(std::filesystem::remove(Disk(100))); break;
        case kThenDamageAutoSave:
          ASSERT_TRUE(vgtest::WriteFile(Disk(100), std::string(damaged.begin(), damaged.end())));
          break;
      }
    }
    std::vector<std::string> boxes;
    for (const auto& b : win::headless::MessageBoxes()) boxes.push_back(b.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(vgtest::ReadFile(Disk(2)), before[2]);
    if (c.slot1Replaced) EXPECT_EQ(FileContent(1), BuildSaveContent(g_CurrentGameData));
    else EXPECT_EQ(vgtest::ReadFile(Disk(1)), before[1]) << "slot 1 holds what it held";
    if (c.locked == 100 && !c.readableAtSave && !c.failingReads && c.then.empty()) {
      EXPECT_EQ(vgtest::ReadFile(Disk(100)), before[100]) << "nothing is written over an unread auto-save";
      EXPECT_TRUE(IsSystemDataHeld());
      continue;
    }
    // The checkpoint was written, with the system values the file held.
    SaveData d;
    ASSERT_TRUE(ReadSaveFile(SaveSlotPath(100).c_str(), &d));
    EXPECT_STREQ(d.header.title, c.title);
    ScriptVarMap stored;
    ASSERT_TRUE(Script::SetData(stored, d.body.data(), d.body.size()));
    EXPECT_EQ(stored["SystemFlag"].GetInt(), c.systemFlag);
    EXPECT_EQ(stored["CompleteFlag"].GetInt(), c.completeFlag);
    EXPECT_EQ(stored["MazeClear"].GetInt(), c.mazeClear);
    EXPECT_EQ(stored["MazeID"].GetInt(), c.mazeId);
    if (c.tailKept) {
      EXPECT_EQ(stored["slot"].GetInt(), 2);
      ASSERT_GE(d.body.size(), tail.size());
      EXPECT_EQ(Bytes(d.body.end() - static_cast<ptrdiff_t>(tail.size()), d.body.end()), tail);
    }
    if (c.damagedKept) {
      EXPECT_EQ(vgtest::ReadFile(Disk(100) + ".damaged"), std::string(damaged.begin(), damaged.end()));
    }
    EXPECT_EQ(GetVar("SystemFlag"), c.systemFlag);
    EXPECT_FALSE(IsSystemDataHeld());
    // The next return to the title takes them from the file as they are now.
    ResetGame();
    EXPECT_EQ(GetVar("SystemFlag"), c.systemFlag);
    EXPECT_EQ(GetVar("CompleteFlag"), c.completeFlag);
    EXPECT_EQ(GetVar("MazeClear"), c.mazeClear) << "the changes the file holds are not applied again";
    EXPECT_EQ(GetVar("MazeID"), c.mazeId);
    EXPECT_FALSE(std::filesystem::exists(Disk(100) + ".kept")) << "save100.dat holds what was kept";
  }
  const std::string log = TakeLog();
  EXPECT_NE(log.find("cannot be read"), std::string::npos) << log;
  ResetSaveLoadForTest();
}

// Every sync of a folder fails: each file written is in place after its rename, but may not
// outlive a crash of the machine.
int FailingFolderSync(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

ScriptVarMap AutoSaveVars(const std::string& path) {
  SaveData d;
  ScriptVarMap vars;
  if (ReadSaveFile(path.c_str(), &d)) Script::SetData(vars, d.body.data(), d.body.size());
  return vars;
}

// What the scenario earned while save100.dat could not be read reaches it once, whatever path
// takes it there: loads of saves made meanwhile (which may count the maze already), save100.dat
// gone by then, and writes of it whose folder sync fails after the file is in place.
TEST_F(SaveLoadTest, WhatWasEarnedWhileTheFileWaitedIsCountedOnce) {
  const ScriptVarMap systemVars =
      Vars({{"SystemFlag", 20817}, {"CompleteFlag", 3087}, {"MazeClear", 7}, {"MazeID", 3}});
  enum Path {
    kLoadTwice,           // saved into slot 5 and loaded from it twice while held, then a _save
    kLoadTwiceThenGone,   // the same, save100.dat deleted, slot 5 loaded again, a _save
    kTitleFoldersFail,    // readable again at a return to the title whose folder syncs fail
    kInitVarFoldersFail,  // the same at _InitVar
    kQuitFoldersFail,     // the same at a quit, then the next start
    kSaveFoldersFail,     // the same at a _save
  };
  struct Case {
    const char* what;
    Path path;
    bool earnAll;  // besides the maze: an ending (SystemFlag 32), CompleteFlag 4, MazeID 9
    int systemFlag, completeFlag, mazeClear, mazeId;  // what save100.dat holds in the end
  };
  const Case cases[] = {
      {"a maze, loaded twice", kLoadTwice, false, 20817, 3087, 8, 3},
      {"everything, loaded twice", kLoadTwice, true, 20817 | 32, 3087 | 4, 8, 9},
      {"a maze, loaded twice, save100.dat gone", kLoadTwiceThenGone, false, 0, 0, 1, 0},
      {"everything, loaded twice, save100.dat gone", kLoadTwiceThenGone, true, 32, 4, 1, 9},
      {"the title, folder syncs failing", kTitleFoldersFail, true, 20817 | 32, 3087 | 4, 8, 9},
      {"_InitVar, folder syncs failing", kInitVarFoldersFail, true, 20817 | 32, 3087 | 4, 8, 9},
      {"a quit, folder syncs failing", kQuitFoldersFail, true, 20817 | 32, 3087 | 4, 8, 9},
      {"a _save, folder syncs failing", kSaveFoldersFail, true, 20817 | 32, 3087 | 4, 8, 9},
  };
  struct Restore {
    ~Restore() { SetSyncFunctionForTest(nullptr); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSaveLoadForTest();
    g_ScriptVars.clear();
    std::filesystem::remove_all(DocFolder() + "/save");
    ASSERT_TRUE(WriteSlot(100, MakeSave("Auto", "start", "top", systemVars)));
    ASSERT_TRUE(StartGame());
    const int flagsSeen = c.earnAll ? 32 : 0, completeSeen = c.earnAll ? 4 : 0,
              mazeIdSeen = c.earnAll ? 9 : 0;
    {
      ModeFor locked(Disk(100), 0);
      ASSERT_TRUE(locked.ok());
      vgtest::ModesApply modes;
      ASSERT_TRUE(modes.ok());
      _InitVar(false);
      ASSERT_TRUE(IsSystemDataHeld());
      SetVar("MazeClear", GetVar("MazeClear") + 1);
      if (c.earnAll) {
        SetVar("SystemFlag", GetVar("SystemFlag") | 32);
        SetVar("CompleteFlag", GetVar("CompleteFlag") | 4);
        SetVar("MazeID", 9);
      }
      _save("A", "");
      if (c.path == kLoadTwice || c.path == kLoadTwiceThenGone) {
        for (int load = 0; load < 2; ++load) {
          SCOPED_TRACE("load " + std::to_string(load + 1));
          ASSERT_EQ(SaveGameDataBySlot(5, false, true), kSaveDone);
          EXPECT_EQ(AutoSaveVars(SaveSlotPath(5))["MazeClear"].GetInt(), 1) << "slot 5's file";
          ASSERT_EQ(LoadGameDataBySlot(5, false), kSaveDone);
          EXPECT_EQ(GetVar("MazeClear"), 1);
          EXPECT_EQ(GetVar("SystemFlag"), flagsSeen);
          EXPECT_EQ(GetVar("CompleteFlag"), completeSeen);
          EXPECT_EQ(GetVar("MazeID"), mazeIdSeen);
          _save("A", "");
        }
        EXPECT_EQ(AutoSaveVars(SaveSlotPath(5))["MazeClear"].GetInt(), 1) << "slot 5's file";
      }
    }
    SetSyncFunctionForTest(&FailingFolderSync);
    switch (c.path) {
      case kLoadTwice: _save("A", ""); break;
      case kLoadTwiceThenGone:
        SetSyncFunctionForTest(nullptr);
        ASSERT_TRUE(std::filesystem::remove(Disk(100)));
        ASSERT_EQ(LoadGameDataBySlot(5, false), kSaveDone);
        EXPECT_EQ(GetVar("MazeClear"), 1);
        _save("A", "");
        break;
      case kTitleFoldersFail: ResetGame(); break;
      case kInitVarFoldersFail: _InitVar(false); break;
      case kQuitFoldersFail:
        ResetGame();
        ShutdownScriptSystem();
        SetSyncFunctionForTest(nullptr);
        // The next start.
        ResetSaveLoadForTest();
        g_ScriptVars.clear();
        ASSERT_TRUE(StartGame());
        _InitVar(false);
        break;
      case kSaveFoldersFail: _save("A", ""); break;
    }
    SetSyncFunctionForTest(nullptr);
    // A return to the title and _InitVar read the file again: they find everything in it.
    ResetGame();
    ASSERT_TRUE(StartGame());
    _InitVar(false);
    ScriptVarMap stored = AutoSaveVars(SaveSlotPath(100));
    EXPECT_EQ(stored["SystemFlag"].GetInt(), c.systemFlag);
    EXPECT_EQ(stored["CompleteFlag"].GetInt(), c.completeFlag);
    EXPECT_EQ(stored["MazeClear"].GetInt(), c.mazeClear);
    EXPECT_EQ(stored["MazeID"].GetInt(), c.mazeId);
    EXPECT_EQ(GetVar("SystemFlag"), c.systemFlag);
    EXPECT_EQ(GetVar("CompleteFlag"), c.completeFlag);
    EXPECT_EQ(GetVar("MazeClear"), c.mazeClear);
    EXPECT_EQ(GetVar("MazeID"), c.mazeId);
    EXPECT_FALSE(std::filesystem::exists(Disk(100) + ".kept"));
  }
  ResetSaveLoadForTest();
}

// The game killed (SIGKILL) while save100.dat cannot be read keeps what the player earned: the
// next start, once it can read the file, gives it the ending and the maze, once; killed between
// the write of save100.dat that holds them and the removal of the file that kept them, too.
int g_folderSyncsLeft = -1;
int KillAtFolderSync(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && g_folderSyncsLeft >= 0 && g_folderSyncsLeft-- == 0)
    raise(SIGKILL);
  return fsync(fd);
}

TEST_F(SaveLoadTest, WhatWasEarnedWhileTheFileWaitedOutlivesAKill) {
  enum Until {
    kRefusedSave,   // killed after a _save that could not write save100.dat
    kTitle,         // killed after a return to the title
    kMergeWritten,  // readable at the title: killed as the folder of the merged file syncs
  };
  struct Case {
    const char* what;
    Until until;
    bool readableAtStart;  // save100.dat can be read at the next start (else: at its first _save)
  };
  const Case cases[] = {
      {"a refused _save, readable at the next start", kRefusedSave, true},
      {"a return to the title, readable at the next start", kTitle, true},
      {"a refused _save, still unreadable at the next start", kRefusedSave, false},
      {"between the merged write and the kept file's removal", kMergeWritten, true},
  };
  const ScriptVarMap systemVars =
      Vars({{"SystemFlag", 20817}, {"CompleteFlag", 3087}, {"MazeClear", 7}, {"MazeID", 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSaveLoadForTest();
    g_ScriptVars.clear();
    std::filesystem::remove_all(DocFolder() + "/save");
    ASSERT_TRUE(WriteSlot(100, MakeSave("Auto", "start", "top", systemVars)));
    ASSERT_TRUE(StartGame());
    const std::string auto100 = Disk(100);
    {
      ModeFor locked(auto100, 0);
      ASSERT_TRUE(locked.ok());
      vgtest::ModesApply modes;
      ASSERT_TRUE(modes.ok());
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(ready[0]);
        _InitVar(false);
        SetVar("SystemFlag", GetVar("SystemFlag") | 32);
        SetVar("MazeClear", GetVar("MazeClear") + 1);
        switch (c.until) {
          case kRefusedSave: _save("A", ""); break;
          case kTitle: ResetGame(); break;
          case kMergeWritten:
            _save("A", "");
            if (chmod(auto100.c_str(), 0600) != 0) _exit(2);
            // The kept file's mark is synced first, then save100.dat is renamed into place.
            g_folderSyncsLeft = 1;
            SetSyncFunctionForTest(&KillAtFolderSync);
            ResetGame();
            _exit(3);  // not killed: the write never reached save100.dat
        }
        if (write(ready[1], "k", 1) != 1) _exit(1);
        for (;;) pause();
      }
      close(ready[1]);
      pollfd wait{ready[0], POLLIN, 0};
      char byte = 0;
      // Either the byte, or the end of the pipe when the child killed itself.
      const bool answered = poll(&wait, 1, 120000) == 1;
      const bool told = answered && read(ready[0], &byte, 1) == 1;
      close(ready[0]);
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(answered);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      EXPECT_EQ(told, c.until != kMergeWritten);
      if (c.until == kMergeWritten) {
        EXPECT_EQ(AutoSaveVars(SaveSlotPath(100))["MazeClear"].GetInt(), 8) << "the merged file is in place";
        ASSERT_TRUE(std::filesystem::exists(auto100 + ".kept")) << "killed before the kept file went";
      } else {
        EXPECT_TRUE(std::filesystem::exists(auto100 + ".kept"));
      }
      // The next start.
      ResetSaveLoadForTest();
      g_ScriptVars.clear();
      if (!c.readableAtStart) {
        _InitVar(false);
        EXPECT_TRUE(IsSystemDataHeld());
        EXPECT_EQ(GetVar("SystemFlag"), 32) << "the scenario sees what it earned";
        EXPECT_EQ(GetVar("MazeClear"), 1);
      }
    }
    if (c.readableAtStart) _InitVar(false);
    else _save("A", "");
    const ScriptVarMap stored = AutoSaveVars(SaveSlotPath(100));
    ASSERT_EQ(stored.count("SystemFlag"), 1u);
    EXPECT_EQ(stored.at("SystemFlag").GetInt(), 20817 | 32);
    EXPECT_EQ(stored.at("MazeClear").GetInt(), 8);
    EXPECT_EQ(stored.at("CompleteFlag").GetInt(), 3087);
    EXPECT_EQ(stored.at("MazeID").GetInt(), 3);
    EXPECT_EQ(GetVar("SystemFlag"), 20817 | 32);
    EXPECT_EQ(GetVar("MazeClear"), 8);
    EXPECT_FALSE(std::filesystem::exists(auto100 + ".kept"));
    // And the start after it adds nothing.
    ResetSaveLoadForTest();
    g_ScriptVars.clear();
    _InitVar(false);
    EXPECT_EQ(GetVar("MazeClear"), 8);
    EXPECT_EQ(AutoSaveVars(SaveSlotPath(100))["MazeClear"].GetInt(), 8);
  }
  ResetSaveLoadForTest();
}

// A file of kept changes that is no such file applies nothing and is kept aside for the player;
// one that cannot be read for a while is neither written over nor removed, and applied once it
// can be read.
TEST_F(SaveLoadTest, AKeptFileThatCannotBeUsedAppliesNothingAndIsNotLost) {
  KeptSystemChanges oneMaze;
  oneMaze.mazesCleared = 1;
  const std::vector<uint8_t> good = BuildKeptChanges(oneMaze);
  struct Case {
    const char* what;
    std::string bytes;
    bool unreadableAtFirst;
    int mazeClearAtFirst;  // in save100.dat and the variables after the start
    int mazeClearAfter;    // after a return to the title with everything readable
    bool setAside;         // kept as save100.dat.kept.damaged
  };
  const Case cases[] = {
      {"a whole file", std::string(good.begin(), good.end()), false, 8, 8, false},
      {"bytes of its size that are no such file", std::string(kKeptChangesSize, '\x5A'), false, 7, 7, true},
      {"a file of another size", "SYSK", false, 7, 7, true},
      {"a whole file that cannot be read at the start", std::string(good.begin(), good.end()), true, 7, 8,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSaveLoadForTest();
    g_ScriptVars.clear();
    std::filesystem::remove_all(DocFolder() + "/save");
    ASSERT_TRUE(
        WriteSlot(100, MakeSave("Auto", "start", "top", Vars({{"SystemFlag", 1}, {"MazeClear", 7}}))));
    const std::string kept = Disk(100) + ".kept";
    ASSERT_TRUE(vgtest::WriteFile(kept, c.bytes));
    ASSERT_TRUE(StartGame());
    {
      std::unique_ptr<ModeFor> locked;
      std::unique_ptr<vgtest::ModesApply> modes;
      if (c.unreadableAtFirst) {
        locked = std::make_unique<ModeFor>(kept, 0);
        modes = std::make_unique<vgtest::ModesApply>();
        ASSERT_TRUE(locked->ok() && modes->ok());
      }
      _InitVar(false);
      EXPECT_EQ(GetVar("MazeClear"), c.mazeClearAtFirst);
      _save("A", "");
      EXPECT_EQ(AutoSaveVars(SaveSlotPath(100))["MazeClear"].GetInt(), c.mazeClearAtFirst);
    }
    if (c.unreadableAtFirst) EXPECT_EQ(vgtest::ReadFile(kept), c.bytes) << "neither written over nor removed";
    EXPECT_EQ(vgtest::ReadFile(kept + ".damaged"), c.setAside ? c.bytes : "");
    ResetGame();
    EXPECT_EQ(GetVar("MazeClear"), c.mazeClearAfter);
    EXPECT_EQ(AutoSaveVars(SaveSlotPath(100))["MazeClear"].GetInt(), c.mazeClearAfter);
    EXPECT_EQ(GetVar("SystemFlag"), 1);
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Applied once: the next start adds nothing.
    ResetSaveLoadForTest();
    g_ScriptVars.clear();
    _InitVar(false);
    EXPECT_EQ(GetVar("MazeClear"), c.mazeClearAfter);
  }
  ResetSaveLoadForTest();
}

// With nothing wrong at all, a script's save into a slot that holds a save asks first even
// when no menu has read the slot table yet in this run.
TEST_F(SaveLoadTest, AScriptSaveBeforeAnyMenuOpenedStillAsksOverASave) {
  ASSERT_TRUE(WriteSlot(1, MakeSave("B", "start", "top", Vars({{"slot", 1}}))));
  const std::string before = vgtest::ReadFile(Disk(1));
  ResetSaveLoadForTest();
  ASSERT_FALSE(g_SlotTableLoaded);
  g_CurrentGameData = MakeSave("A", "start", "top", Vars({{"v", 5}}));
  const char* slotTitle = nullptr;
  const char* newTitle = nullptr;
  EXPECT_TRUE(FindSaveSlotByMenuId(kSaveIdBase + 1, &slotTitle, &newTitle));
  EXPECT_STREQ(slotTitle, "B");
  ResetSaveLoadForTest();
  g_CurrentGameData = MakeSave("A", "start", "top", Vars({{"v", 5}}));
  EXPECT_EQ(SaveGameDataBySlot(1, false, false), kSaveRefused);
  EXPECT_EQ(vgtest::ReadFile(Disk(1)), before);
}

TEST_F(SaveLoadTest, SlotTextsAndTimes) {
  SlotTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 5, t.minute = 6;
  EXPECT_EQ(FormatSlotText(t, "Title"), Cp("2026/03/04　05:06　Title"));

  ASSERT_TRUE(WriteSlot(5, MakeSave("T", "start", "top", {})));
  UpdateSaveLoadMenus(nullptr, 1);
  uint64_t ft = 0;
  ASSERT_TRUE(GetSlotFileTime(&ft, 5));
  FileInfo info;
  uint32_t fromPack = 0;
  ASSERT_TRUE(FindFile(SaveSlotPath(5).c_str(), &info, &fromPack));
  EXPECT_EQ(ft / 10000000, info.lastWriteTime / 10000000);
  for (const int slot : {4, 101, -1}) EXPECT_FALSE(GetSlotFileTime(&ft, slot)) << slot;
}

}  // namespace
