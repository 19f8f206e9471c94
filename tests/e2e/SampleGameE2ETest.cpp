// The game executable plays the bundled sample game from its pack archives and loose folders,
// as a player would: it skips the opening movie, reads every page, hears a voice again from
// the backlog, opens and closes the system menu, makes choices, picks link hot-spots, answers
// the save and load lists and closes the settings the script opens, goes full-screen and back,
// watches the staff roll, returns to the title once and ends through the game's own quit.
// Before each answer the scenario's state is written to the log and read back here: which
// input it waits for, the layers, the running script and the text on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "framework/base/FilePath.h"
#include "framework/base/ZStream.h"
#include "platform/text/Cp932.h"
#include "support/GameProcess.h"

namespace {

using vgtest::Child;
using vgtest::Contains;

// What the scenario waits for (as the test hook logs it).
enum Awaited { kPage = 1, kWindow = 2, kLink = 3, kMovie = 4, kBackView = 5 };

// One answer of the player: what the screen shows first, then the keys pressed.
struct Step {
  Awaited awaited;
  const char* top;   // the top process of the dump
  const char* text;  // the message text of the dump ("" for none)
  const char* keys;  // pressed in order; "@name" runs the test action of that name instead
};

const Step kSteps[] = {
    // The movie ends by itself after two seconds, which a loaded machine may take to get here:
    // Return is pressed only while it plays.
    {kMovie, "Script \"start\" [top]", "", "@skipmovie"},
    {kPage, "Script \"start\" [morning]", "静かな朝だった。", "Return"},
    // Once the page's voice is over, the backlog opens at this page and Return plays its
    // voice again; Escape closes the backlog and the page goes on.
    {kPage, "Script \"prologue\" [top]", "おはよう。今日は早いね。", "@silence Up"},
    {kBackView, "Script \"prologue\" [top]", "おはよう。今日は早いね。", "Return @voice Escape"},
    {kPage, "Script \"prologue\" [top]", "おはよう。今日は早いね。", "Return"},
    {kPage, "Script \"prologue\" [top]", "外の空気を吸いに来たんだ。", "Escape"},
    {kWindow, "SystemMenu", "外の空気を吸いに来たんだ。", "Escape"},
    {kPage, "Script \"prologue\" [top]", "外の空気を吸いに来たんだ。", "Return"},
    {kPage, "Script \"prologue\" [top]", "窓の外で鳥が鳴いている。", "Return"},
    {kPage, "Script \"夕暮れ\" [top]", "夕暮れの部屋。", "Return"},
    {kPage, "Script \"夕暮れ\" [top]", "どっちにする？", "Return"},
    {kWindow, "Script \"夕暮れ\" [top]", "どっちにする？", "Down Return"},
    {kPage, "Script \"夕暮れ\" [top]", "じゃあ、お茶をいれるよ。", "Return"},
    // The star may be cancelled: space does so wherever the pointer happens to be.
    {kLink, "Script \"夕暮れ\" [top]", "じゃあ、お茶をいれるよ。", "space"},
    {kWindow, "Script \"夕暮れ\" [top]", "星をえらんでください。", "Return"},
    {kLink, "Script \"夕暮れ\" [top]", "（星がひとつ流れた）", "Down Return"},
    {kPage, "Script \"夕暮れ\" [top]", "星がひとつ流れた。", "Return"},
    {kWindow, "Script \"夕暮れ\" [top]", "夕暮れの章はここまでです。", "Return"},
    // The script's own save list hands back a slot, its load list is cancelled, the settings
    // it opens are closed as their close box does (after the game window under them needed a
    // paint, as when the dialog is moved), and the screen goes full-screen and back.
    {kPage, "Script \"system\" [top]", "セーブとロードの一覧をひらきます。", "Return"},
    {kWindow, "Script \"system\" [top]", "セーブとロードの一覧をひらきます。", "Return"},
    {kWindow, "Script \"system\" [top]", "セーブとロードの一覧をひらきます。", "Escape"},
    {kPage, "Script \"system\" [top]", "枠をえらんで、ロードはやめました。",
     "Return @dialog @expose @closedialog"},
    {kPage, "Script \"system\" [top]", "設定をとじました。", "Return"},
    {kPage, "Script \"system\" [top]", "全画面にしました。", "Return"},
    {kPage, "Script \"system\" [top]", "もとの画面にもどしました。", "Return"},
    // Slot 1 saved with its notice, loaded, and the loaded game saved again to slot 2.
    {kWindow, "SystemMenu", "もとの画面にもどしました。", "Return"},
    {kWindow, "SystemMenu", "", "Return"},
    {kPage, "Script \"start\" [resume]", "つづきから。", "Return"},
    {kPage, "Script \"epilogue\" [top]", "じゃあ、また明日。", "Return"},
    {kPage, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kWindow, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kPage, "Script \"start\" [restart]", "おかえりなさい。", "Return"},
    {kPage, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kWindow, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Down Return"},
};

// The step that shows this text (in its dump) for the first time.
size_t StepOf(const std::string& text) {
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (text == kSteps[i].text) return i;
  return std::size(kSteps);
}

// The test plan: before each step the game waits for the player and dumps its state in the
// same look.
std::string Plan() {
  std::string plan = "1000:activate";
  for (const Step& s : kSteps) {
    plan += ",0:await";
    std::string keys = s.keys;
    for (size_t at = 0; at < keys.size();) {
      size_t end = keys.find(' ', at);
      if (end == std::string::npos) end = keys.size();
      const std::string key = keys.substr(at, end - at);
      plan += key[0] == '@' ? ",0:" + key.substr(1) : ",100:press=" + key;
      at = end + 1;
    }
  }
  // A game that went astray waits for keys that never come: it is ended, and the dumps tell.
  return plan + ",30000:quit";
}

// One dump of the log, read back.
struct Dump {
  int awaited = 0;
  std::string layers, autoSave, top, text;
  std::vector<std::string> rows;  // the focused window's rows
  std::vector<std::string> said;  // what the test actions logged after the dump
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::string After(const std::string& line, const std::string& head) {
  return line.rfind(head, 0) == 0 ? line.substr(head.size()) : std::string();
}

std::vector<Dump> ReadDumps(const std::string& log) {
  std::vector<Dump> dumps;
  bool inRows = false, firstProcess = false;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("test: awaited ", 0) == 0) {
      dumps.push_back({});
      dumps.back().awaited = std::atoi(line.c_str() + 14);
      const size_t layers = line.find(", layers ");
      if (layers != std::string::npos) dumps.back().layers = line.substr(layers + 9);
      inRows = false;
      continue;
    }
    if (dumps.empty()) continue;
    Dump& d = dumps.back();
    if (line.rfind("test: ", 0) == 0) d.said.push_back(After(line, "test: "));
    else if (line.rfind("AutoSave: ", 0) == 0) d.autoSave = After(line, "AutoSave: ");
    else if (line.rfind("ProcessStack: ", 0) == 0) firstProcess = true;
    else if (firstProcess && line.rfind("|- ", 0) == 0) d.top = After(line, "|- "), firstProcess = false;
    else if (line.rfind(" msg   : ", 0) == 0) d.text = After(line, " msg   : ");
    else if (line == "<select>") inRows = true;
    else if (inRows && line.empty()) inRows = false;
    else if (inRows) d.rows.push_back(line);
  }
  return dumps;
}

// A save file as the game writes it: one "ZF" block holding the 136-byte header (the content
// length, the version, the title, the script file a load runs and its label), the u32 body
// length and the body, the "SCR " block of the script variables.
struct SaveFile {
  bool whole = false;  // the block unpacked and its body lies inside the content
  uint32_t size = 0;   // the header's size field
  size_t contentLength = 0;
  std::string title, script, label, body;
};

SaveFile ReadSaveFile(const std::string& path) {
  SaveFile save;
  const std::string block = vgtest::ReadFile(path);
  uint32_t length = 0;
  void* unpacked = ZDecompress(block.data(), static_cast<uint32_t>(block.size()), nullptr, &length);
  if (!unpacked) return save;
  const std::string content(static_cast<const char*>(unpacked), length);
  FreeFileData(unpacked);
  constexpr size_t kHeader = 136, kHead = kHeader + 4;
  if (content.size() < kHead) return save;
  auto u32 = [&content](size_t at) {
    const auto* b = reinterpret_cast<const uint8_t*>(content.data() + at);
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  };
  auto text = [&content](size_t at, size_t field) {
    const std::string t = content.substr(at, field);
    return text::Cp932ToUtf8(t.substr(0, t.find('\0')));
  };
  save.size = u32(0);
  save.contentLength = content.size();
  save.title = text(8, 64);
  save.script = text(72, 32);
  save.label = text(104, 32);
  const uint32_t bodyLength = u32(kHeader);
  if (bodyLength > content.size() - kHead) return save;
  save.body = content.substr(kHead, bodyLength);
  save.whole = true;
  return save;
}

// The variables of a "SCR " block: after the magic, the version and the block's length, each
// record is the name, a NUL and the 8 value bytes (shown in hex). A record that runs past the
// block is named "(cut)".
std::map<std::string, std::string> Variables(const std::string& block) {
  std::map<std::string, std::string> vars;
  if (block.size() < 12) return vars;
  uint32_t length = 0;
  std::memcpy(&length, block.data() + 8, 4);
  const size_t end = std::min<size_t>(length, block.size());
  for (size_t at = 12; at < end;) {
    const size_t nul = block.find('\0', at);
    if (nul == std::string::npos || nul + 9 > end) {
      vars["(cut)"] = block.substr(at);
      break;
    }
    std::string hex;
    for (size_t i = nul + 1; i < nul + 9; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(block[i]));
      hex += b;
    }
    vars[block.substr(at, nul - at)] = hex;
    at = nul + 9;
  }
  return vars;
}

using SampleGameE2ETest = vgtest::GameHomeTest;

TEST_F(SampleGameE2ETest, APlayerPlaysTheSampleGameToItsEnd) {
  // The sound goes to a file, so what the player would hear can be measured.
  std::vector<std::string> env = Env(Plan());
  const std::string audio = home / "audio.raw";
  for (std::string& v : env)
    if (v == "SDL_AUDIODRIVER=dummy") v = "SDL_AUDIODRIVER=disk";
  env.push_back("SDL_DISKAUDIOFILE=" + audio);

  Child game = vgtest::StartGame(VG_GAME_EXE, env, home / "game.out");
  ASSERT_GT(game.pid, 0);
  // The game ends by itself: the last choice quits.
  ASSERT_TRUE(vgtest::Wait(&game, 300)) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << vgtest::ReadFile(home / "game.out");
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);

  const std::string log = text::Cp932ToUtf8(GameLog());
  ASSERT_FALSE(log.empty());
  // Every script ran without an error, and every script function it called is connected.
  for (const std::string& line : Lines(log)) {
    EXPECT_FALSE(Contains(line, "SCRIPT") && Contains(line, "ERROR")) << line;
    EXPECT_FALSE(Contains(line, "not connected yet")) << line;
  }

  // Each answer came when the screen showed what the scenario says at that point: the text
  // was read back, Return advanced the pages, the choices and links were taken.
  const std::vector<Dump> dumps = ReadDumps(log);
  ASSERT_EQ(dumps.size(), std::size(kSteps)) << log;
  for (size_t i = 0; i < dumps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + ": " + kSteps[i].text);
    // A movie that had ended by itself was not skipped: the first look may show the page
    // after it, which the next look shows again.
    const bool movieOver = i == 0 && dumps[0].said == std::vector<std::string>{"the movie had ended"};
    const Step& expected = movieOver && dumps[0].awaited != kMovie ? kSteps[1] : kSteps[i];
    const size_t shown = StepOf(dumps[i].text);
    EXPECT_EQ(dumps[i].awaited, expected.awaited) << "the screen shows step " << shown;
    EXPECT_EQ(dumps[i].top, expected.top) << "the screen shows step " << shown;
    EXPECT_EQ(dumps[i].text, expected.text) << "the screen shows step " << shown;
  }
  // A step that went astray is read from the game's own log of what it did.
  if (HasFailure()) std::fprintf(stderr, "the game's log:\n%s\n", log.c_str());
  // The system menu showed its rows; the first choice offered both ways and the second was
  // taken (its answer is the page after it).
  EXPECT_FALSE(dumps[StepOf("外の空気を吸いに来たんだ。") + 1].rows.empty());
  const Dump& choice = dumps[StepOf("どっちにする？") + 1];
  ASSERT_EQ(choice.rows.size(), 2u) << log;
  EXPECT_TRUE(Contains(choice.rows[0], "散歩に行く")) << choice.rows[0];
  EXPECT_TRUE(Contains(choice.rows[1], "部屋にいる")) << choice.rows[1];

  // The backlog replayed the page's voice after the page's own had ended.
  const Dump& backlog = dumps[StepOf("おはよう。今日は早いね。") + 1];
  ASSERT_EQ(backlog.awaited, kBackView);
  EXPECT_EQ(backlog.said, std::vector<std::string>{"voice heard"});

  // The script's save and load lists showed their slots and handed back a slot and the
  // cancel; the settings the script opened were there to be closed, and the script went on
  // after them (the next step's page is its own).
  const size_t lists = StepOf("セーブとロードの一覧をひらきます。");
  EXPECT_FALSE(dumps[lists + 1].rows.empty());
  EXPECT_FALSE(dumps[lists + 2].rows.empty());
  EXPECT_EQ(dumps[StepOf("枠をえらんで、ロードはやめました。")].said,
            (std::vector<std::string>{"dialog 環境設定", "closed dialog 環境設定"}));

  // After the epilogue the staff roll played and left its last picture as the one layer
  // "BG" under the last page.
  const size_t last = StepOf("じゃあ、また明日。") + 1;
  EXPECT_EQ(kSteps[last].text, std::string("おしまい。遊んでくれてありがとう。"));
  EXPECT_EQ(dumps[last].layers, "BG ");

  // "_save" kept the checkpoints: the prologue's, then the second chapter's, in the auto-save
  // slot on disk.
  EXPECT_EQ(dumps[1].autoSave, "序章");
  EXPECT_EQ(dumps[StepOf("つづきから。")].autoSave, "第二章");
  // Slot 1 was saved at the second chapter's checkpoint and loaded; the checkpoint taken
  // again from the loaded variables went to slot 2 and the auto-save slot. All three hold
  // the same script, label and variables, byte for byte.
  const SaveFile slot1 = ReadSaveFile(GameDocs() + "/save/save001.dat");
  const SaveFile slot2 = ReadSaveFile(GameDocs() + "/save/save002.dat");
  const SaveFile autoSave = ReadSaveFile(GameDocs() + "/save/save100.dat");
  for (const SaveFile* save : {&slot1, &slot2, &autoSave}) {
    ASSERT_TRUE(save->whole);
    EXPECT_EQ(save->size, save->contentLength);
    EXPECT_EQ(save->title, "第二章");
    EXPECT_EQ(save->script, "start");
    EXPECT_EQ(save->label, "resume");
    EXPECT_EQ(save->body.substr(0, 4), "SCR ");
  }
  EXPECT_GT(slot1.body.size(), 16u);
  EXPECT_EQ(Variables(slot1.body), Variables(slot2.body)) << "the loaded game saved other variables";
  EXPECT_TRUE(slot1.body == slot2.body);
  EXPECT_TRUE(slot2.body == autoSave.body);
  EXPECT_TRUE(Variables(slot1.body).count("EveningSeen"));

  // Sound reached the device: the voices, music and sounds are not silent.
  const std::string pcm = vgtest::ReadFile(audio);
  int peak = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
    peak = std::max(peak, v < 0 ? -v : v);
  }
  EXPECT_GT(peak, 1000) << pcm.size() << " bytes of sound";
}

}  // namespace
