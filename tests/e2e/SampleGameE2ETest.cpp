// The game executable plays the bundled sample game from its pack archives and loose folders,
// as a player would: it skips the opening movie, reads every page, opens and closes the system
// menu, makes choices, picks link hot-spots, watches the staff roll, returns to the title once
// and ends through the game's own quit. Before each answer the scenario's state is written to the log and read back
// here: which input it waits for, the layers, the running script and the text on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/Cp932.h"
#include "support/GameProcess.h"

namespace {

using vgtest::Child;
using vgtest::Contains;

// What the scenario waits for (as the test hook logs it).
enum Awaited { kPage = 1, kWindow = 2, kLink = 3, kMovie = 4 };

// One answer of the player: what the screen shows first, then the keys pressed.
struct Step {
  Awaited awaited;
  const char* top;   // the top process of the dump
  const char* text;  // the message text of the dump ("" for none)
  const char* keys;  // pressed in order
};

const Step kSteps[] = {
    {kMovie, "Script \"start\" [top]", "", "Return"},
    {kPage, "Script \"start\" [top]", "静かな朝だった。", "Return"},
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
    // Slot 1 saved with its notice, loaded, and the loaded game saved again to slot 2.
    {kWindow, "SystemMenu", "夕暮れの章はここまでです。", "Return"},
    {kWindow, "SystemMenu", "", "Return"},
    {kPage, "Script \"start\" [resume]", "つづきから。", "Return"},
    {kPage, "Script \"epilogue\" [top]", "じゃあ、また明日。", "Return"},
    {kPage, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kWindow, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kPage, "Script \"start\" [restart]", "おかえりなさい。", "Return"},
    {kPage, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kWindow, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Down Return"},
};

// The test plan: before each step the game waits for the player and dumps its state.
std::string Plan() {
  std::string plan = "1000:activate";
  for (const Step& s : kSteps) {
    plan += ",0:await,100:dump";
    std::string keys = s.keys;
    for (size_t at = 0; at < keys.size();) {
      size_t end = keys.find(' ', at);
      if (end == std::string::npos) end = keys.size();
      plan += ",100:press=" + keys.substr(at, end - at);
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
    if (line.rfind("AutoSave: ", 0) == 0) d.autoSave = After(line, "AutoSave: ");
    else if (line.rfind("ProcessStack: ", 0) == 0) firstProcess = true;
    else if (firstProcess && line.rfind("|- ", 0) == 0) d.top = After(line, "|- "), firstProcess = false;
    else if (line.rfind(" msg   : ", 0) == 0) d.text = After(line, " msg   : ");
    else if (line == "<select>") inRows = true;
    else if (inRows && line.empty()) inRows = false;
    else if (inRows) d.rows.push_back(line);
  }
  return dumps;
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
    EXPECT_EQ(dumps[i].awaited, kSteps[i].awaited);
    EXPECT_EQ(dumps[i].top, kSteps[i].top);
    EXPECT_EQ(dumps[i].text, kSteps[i].text);
  }
  // The system menu showed its rows; the first choice offered both ways and the second was
  // taken (its answer is the page after it).
  EXPECT_FALSE(dumps[4].rows.empty());
  ASSERT_EQ(dumps[9].rows.size(), 2u) << log;
  EXPECT_TRUE(Contains(dumps[9].rows[0], "散歩に行く")) << dumps[9].rows[0];
  EXPECT_TRUE(Contains(dumps[9].rows[1], "部屋にいる")) << dumps[9].rows[1];

  // After the epilogue the staff roll played and left its last picture as the one layer
  // "BG" under the last page.
  EXPECT_EQ(dumps[19].text, "じゃあ、また明日。");
  EXPECT_EQ(dumps[20].layers, "BG ");

  // "_save" kept the checkpoints: the prologue's, then the second chapter's, in the auto-save
  // slot on disk.
  EXPECT_EQ(dumps[1].autoSave, "序章");
  EXPECT_EQ(dumps[18].autoSave, "第二章");
  EXPECT_TRUE(vgtest::Exists(GameDocs() + "/save/save100.dat"));
  // The slot saved before the load and the one saved after it, at the same checkpoint.
  EXPECT_TRUE(vgtest::Exists(GameDocs() + "/save/save001.dat"));
  EXPECT_TRUE(vgtest::Exists(GameDocs() + "/save/save002.dat"));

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
