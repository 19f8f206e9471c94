// The game executable plays the bundled sample game from its pack archives and loose folders,
// as a player would: it skips the opening movie, reads every page, hears a voice again from
// the backlog, opens and closes the system menu, makes choices, picks link hot-spots, saves and
// loads, answers the save and load lists and closes the settings the script opens, switches the
// screen mode and back, watches the staff roll, plays again from the start and quits.
// Before each answer the scenario's state is written to the log and read back here: which
// input it waits for, the layers, the running script and the text on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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
    // Each question stays in the window while its choice or its pick is open.
    {kWindow, "Script \"夕暮れ\" [top]", "どっちにする？", "Down Return"},
    {kPage, "Script \"夕暮れ\" [top]", "じゃあ、お茶をいれるよ。", "Return"},
    // The star: an arrow key points at it, Return picks it.
    {kLink, "Script \"夕暮れ\" [top]", "星をえらんでください。", "Up Return"},
    {kWindow, "Script \"夕暮れ\" [top]", "星に、どれくらい願う？", "Return"},
    {kLink, "Script \"夕暮れ\" [top]", "（星がひとつ流れた）", "Down Return"},
    {kPage, "Script \"夕暮れ\" [top]", "星がひとつ流れた。", "Return"},
    {kWindow, "Script \"夕暮れ\" [top]", "夕暮れの章はここまでです。", "Return"},
    // The script's own save list hands back a slot and the game is saved there, with its
    // notice; its load list is cancelled, the settings it opens are closed as their close box
    // does (after the game window under them needed a paint, as when the dialog is moved),
    // and the screen mode is switched and back.
    {kPage, "Script \"system\" [top]", "セーブとロードの一覧をひらきます。", "Return"},
    {kWindow, "Script \"system\" [top]", "セーブとロードの一覧をひらきます。", "Return"},
    {kWindow, "SystemMenu", "セーブとロードの一覧をひらきます。", "Return"},
    {kWindow, "Script \"system\" [top]", "セーブとロードの一覧をひらきます。", "Escape"},
    {kPage, "Script \"system\" [top]", "枠をえらんで、ロードはやめました。",
     "Return @dialog @expose @closedialog"},
    {kPage, "Script \"system\" [top]", "設定をとじました。", "Return"},
    {kPage, "Script \"system\" [top]", "画面を切りかえました。", "Return"},
    {kPage, "Script \"system\" [top]", "もとの画面にもどしました。", "Return"},
    {kPage, "Script \"start\" [resume]", "つづきから。", "Return"},
    {kPage, "Script \"epilogue\" [top]", "じゃあ、また明日。", "Return"},
    // Played again from the start: back at the morning, where the game is quit.
    {kWindow, "Script \"start\" [end]", "おしまい。遊んでくれてありがとう。", "Return"},
    {kPage, "Script \"start\" [restart]", "おかえりなさい。", "Return"},
    {kPage, "Script \"start\" [morning]", "静かな朝だった。", "@quit"},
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
  bool whole = false;             // its last line is in the log: a dump read while it is written is not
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
  bool inRows = false, firstProcess = false, screen = false;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("test: awaited ", 0) == 0) {
      dumps.push_back({});
      dumps.back().awaited = std::atoi(line.c_str() + 14);
      const size_t layers = line.find(", layers ");
      if (layers != std::string::npos) dumps.back().layers = line.substr(layers + 9);
      inRows = screen = false;
      continue;
    }
    if (dumps.empty()) continue;
    Dump& d = dumps.back();
    if (line.rfind("test: ", 0) == 0) d.said.push_back(After(line, "test: "));
    else if (line.rfind("AutoSave: ", 0) == 0) d.autoSave = After(line, "AutoSave: ");
    else if (line.rfind("ProcessStack: ", 0) == 0) firstProcess = true;
    else if (firstProcess && line.rfind("|- ", 0) == 0) d.top = After(line, "|- "), firstProcess = false;
    else if (line.rfind(" msg   : ", 0) == 0) d.text = After(line, " msg   : ");
    else if (line == "ScreenInfo") screen = true;
    else if (line == "<select>") inRows = true;
    else if (inRows && line.empty()) inRows = false, d.whole = true;
    else if (inRows) d.rows.push_back(line);
    else if (screen && line.empty()) d.whole = true;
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

// The peak of 16-bit sound written by the disk output.
int Peak(const std::string& pcm) {
  int peak = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int v =
        static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
    peak = std::max(peak, v < 0 ? -v : v);
  }
  return peak;
}

// Where a game that did not end stopped: its last look, against the steps of the plan.
std::string LastLook(const std::string& log) {
  const std::vector<Dump> dumps = ReadDumps(text::Cp932ToUtf8(log));
  if (dumps.empty()) return "the game never looked at the screen";
  const size_t at = StepOf(dumps.back().text);
  return "the game's last look (" + std::to_string(dumps.size()) + " taken) shows \"" + dumps.back().text +
         "\", step " + (at < std::size(kSteps) ? std::to_string(at) : std::string("none"));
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
  // The game ends by itself: the plan quits it once it is back at the morning. A game that
  // hangs is named by the last step it looked at.
  ASSERT_TRUE(vgtest::Wait(&game, 300)) << LastLook(GameLog()) << "\n" << vgtest::ReadFile(home / "game.out");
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
  // The system menu showed its rows; the first choice offered both ways with its question
  // on the screen, and the second was taken (its answer is the page after it).
  EXPECT_FALSE(dumps[StepOf("外の空気を吸いに来たんだ。") + 1].rows.empty());
  const Dump& choice = dumps[StepOf("どっちにする？")];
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
  EXPECT_FALSE(dumps[lists + 3].rows.empty());
  EXPECT_EQ(dumps[StepOf("枠をえらんで、ロードはやめました。")].said,
            (std::vector<std::string>{"dialog 環境設定", "closed dialog 環境設定"}));

  // After the epilogue the staff roll played and left its last picture as the one layer
  // "BG" under the last question.
  const size_t last = StepOf("じゃあ、また明日。") + 1;
  EXPECT_EQ(kSteps[last].text, std::string("おしまい。遊んでくれてありがとう。"));
  EXPECT_EQ(dumps[last].layers, "BG ");

  // "_save" kept a checkpoint where each scene begins, in the auto-save slot on disk.
  EXPECT_EQ(dumps[1].autoSave, "序章");
  EXPECT_EQ(dumps[StepOf("夕暮れの部屋。")].autoSave, "夕暮れ");
  EXPECT_EQ(dumps[lists].autoSave, "メニュー");
  EXPECT_EQ(dumps[StepOf("つづきから。")].autoSave, "第二章");
  EXPECT_EQ(dumps[last].autoSave, "おしまい");
  // The slot picked in the script's save list holds the checkpoint of the scene it was
  // saved in; no other slot of the player's was written.
  const SaveFile picked = ReadSaveFile(GameDocs() + "/save/save000.dat");
  ASSERT_TRUE(picked.whole);
  EXPECT_EQ(picked.size, picked.contentLength);
  EXPECT_EQ(picked.title, "メニュー");
  EXPECT_EQ(picked.script, "start");
  EXPECT_EQ(picked.label, "menus");
  EXPECT_EQ(picked.body.substr(0, 4), "SCR ");
  const std::map<std::string, std::string> vars = Variables(picked.body);
  EXPECT_EQ(vars.count("EveningSeen") ? vars.at("EveningSeen").substr(0, 8) : "", "01000000");
  for (int slot = 1; slot < 100; ++slot) {
    char name[32];
    std::snprintf(name, sizeof name, "/save/save%03d.dat", slot);
    EXPECT_FALSE(vgtest::Exists(GameDocs() + name)) << name << " was written";
  }

  // Sound reached the device: the voices, music and sounds are not silent.
  const std::string pcm = vgtest::ReadFile(audio);
  EXPECT_GT(Peak(pcm), 1000) << pcm.size() << " bytes of sound";
}

// The switches of the voice page silence the sample's voices: 葵 is a woman with her own row
// (the page's first women's row, stored as "Ailis"), 蓮 a man with his (the first men's,
// "Aldric"). Effects and music are turned down, so whatever reaches the sound device is a voice;
// both speak on the prologue's first two pages.
TEST_F(SampleGameE2ETest, TheVoicePagesSwitchesSilenceTheCharacters) {
  constexpr uint32_t kOff = 100 | 0x10000;  // volume 100, the character's own switch off
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> voice;  // values of the section "voice"
    bool heard;
  };
  const Row rows[] = {
      {"every voice on", {}, true},
      {"男性 and 女性 off", {{"male", 0}, {"female", 0}}, false},
      {"葵's and 蓮's own switches off", {{"Ailis", kOff}, {"Aldric", kOff}}, false},
      {"男性 off and 葵's own switch off", {{"male", 0}, {"Ailis", kOff}}, false},
      {"女性 off and 蓮's own switch off", {{"female", 0}, {"Aldric", kOff}}, false},
  };
  // The two pages, each left once its voice is over.
  const std::string plan =
      "1000:activate,0:await,0:skipmovie,0:await,100:press=Return,0:await,0:silence,100:press=Return,"
      "0:await,0:silence,0:dump,0:quit";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(sys::MakeDirs(GameDocs()));
    ASSERT_TRUE(vgtest::WriteFile(GameDocs() + "/velmor_g.log", ""));
    ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "SoundVolume", 0));
    ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "MusicVolume", 0));
    for (const char* name : {"male", "female", "Ailis", "Aldric"}) DeleteRegistry(g_RegSectionVoice, name);
    for (const auto& [name, value] : row.voice) ASSERT_TRUE(SetRegistryDword(g_RegSectionVoice, name, value));

    std::vector<std::string> env = Env(plan);
    const std::string audio = home / "voices.raw";
    std::remove(audio.c_str());
    for (std::string& v : env)
      if (v == "SDL_AUDIODRIVER=dummy") v = "SDL_AUDIODRIVER=disk";
    env.push_back("SDL_DISKAUDIOFILE=" + audio);
    Child game = vgtest::StartGame(VG_GAME_EXE, env, home / "game.out");
    ASSERT_GT(game.pid, 0);
    ASSERT_TRUE(vgtest::Wait(&game, 120)) << vgtest::ReadFile(home / "game.out");

    // Both pages were shown, with their voices in the backlog.
    const std::string log = text::Cp932ToUtf8(GameLog());
    const std::vector<Dump> dumps = ReadDumps(log);
    ASSERT_FALSE(dumps.empty()) << log << vgtest::ReadFile(home / "game.out");
    EXPECT_EQ(dumps.back().text, "外の空気を吸いに来たんだ。") << log;
    const int peak = Peak(vgtest::ReadFile(audio));
    if (row.heard) EXPECT_GT(peak, 1000) << "no voice was heard";
    else EXPECT_LT(peak, 64) << "a voice was heard";
  }
}

// ---- played by the X server's own keys and clicks --------------------------------------------

// A command's standard output; the X display is this process's. Empty when it did not end
// within 30 s.
std::string Output(const std::string& command) {
  vgtest::TempDir dir;
  Child shell = vgtest::Spawn({"/bin/sh", "-c", command}, vgtest::ThisEnvironment(), dir / "out");
  return vgtest::Wait(&shell, 30) ? vgtest::ReadFile(dir / "out") : std::string();
}

bool RunTool(const std::vector<std::string>& args) {
  Child c = vgtest::RunHelper(args);
  return c.pid > 0 && vgtest::Wait(&c, 30) && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

Geometry WindowGeometry(const std::string& window) {
  Geometry g;
  std::istringstream lines(Output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    else if (key == "Y") g.y = value;
    else if (key == "WIDTH") g.w = value;
    else if (key == "HEIGHT") g.h = value;
  }
  return g;
}

// The game's largest window on the screen; empty while it has none.
std::string GameWindow(pid_t pid) {
  std::istringstream ids(
      Output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  std::string best;
  long bestArea = 0;
  for (std::string id; std::getline(ids, id);) {
    const Geometry g = WindowGeometry(id);
    if (static_cast<long>(g.w) * g.h > bestArea) best = id, bestArea = static_cast<long>(g.w) * g.h;
  }
  return best;
}

// The 1280 x 720 picture of the game window, as RGB bytes read back from the X server.
struct Shot {
  std::string rgb;
  bool Valid() const { return rgb.size() == 1280u * 720 * 3; }
  const uint8_t* At(int x, int y) const {
    return reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 1280 + x) * 3;
  }
};

// Share of the pixels of a box that are alike in both pictures.
double SameShare(const Shot& a, const Shot& b, int left = 0, int top = 0, int right = 1280,
                 int bottom = 720) {
  long same = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const uint8_t *p = a.At(x, y), *q = b.At(x, y);
      same += std::abs(p[0] - q[0]) <= 12 && std::abs(p[1] - q[1]) <= 12 && std::abs(p[2] - q[2]) <= 12;
    }
  return static_cast<double>(same) / ((right - left) * (bottom - top));
}

// Share of the pixels of a box whose brightest channel is at most `dark`, or whose darkest is
// at least `light`.
double ShareOf(const Shot& s, bool darkPixels, int level, int left, int top, int right, int bottom) {
  long n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const uint8_t* p = s.At(x, y);
      n += darkPixels ? std::max({p[0], p[1], p[2]}) <= level : std::min({p[0], p[1], p[2]}) >= level;
    }
  return static_cast<double>(n) / ((right - left) * (bottom - top));
}

// How long the whole play by real input may take on a loaded machine, well inside the time the
// test runner gives the test.
constexpr int kPlayDeadlineSeconds = 450;

class RealInputPlayer {
 public:
  RealInputPlayer(Child& game, std::string logPath) : m_game(game), m_logPath(std::move(logPath)) {}

  // The dumps of the log so far.
  std::vector<Dump> Dumps() const { return ReadDumps(text::Cp932ToUtf8(vgtest::ReadFile(m_logPath))); }

  // Waits until a dump after the last one awaited matches; false after the hang guard (150 s,
  // and no later than the whole play's deadline, so that the step that hung is the one named).
  bool Await(const std::function<bool(const Dump&)>& match) {
    const auto end = std::min(std::chrono::steady_clock::now() + std::chrono::seconds(150), m_deadline);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<Dump> dumps = Dumps();
      for (size_t i = m_seen; i < dumps.size() && dumps[i].whole; ++i)
        if (!(m_answered && SameAsk(dumps[i], m_last)) && match(dumps[i])) {
          m_answered = false;
          m_seen = i + 1;
          m_last = dumps[i];
          return true;
        }
      if (m_game.Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  bool Await(Awaited awaited, const std::string& top, const std::string& text) {
    return Await([&](const Dump& d) { return d.awaited == awaited && d.top == top && d.text == text; });
  }
  const Dump& Last() const { return m_last; }
  // Two looks at the same ask: the look before an answer, taken again.
  static bool SameAsk(const Dump& a, const Dump& b) {
    return a.awaited == b.awaited && a.top == b.top && a.text == b.text && a.rows == b.rows;
  }

  // The game window: shown, focused, the pointer resting at its bottom-left corner, where it
  // points at no row and no link.
  Geometry Focus() {
    std::string window;
    vgtest::WaitUntil([&] { return !(window = GameWindow(m_game.pid)).empty(); });
    RunTool({"xdotool", "windowfocus", "--sync", window});
    const Geometry g = WindowGeometry(window);
    PointerTo(g.x + 2, g.y + g.h - 3);
    return g;
  }
  // Moves the pointer and waits until the server has it there.
  static bool PointerTo(int x, int y) {
    const std::string at = "X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n";
    return RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) && vgtest::WaitUntil([&] {
             return Output("xdotool getmouselocation --shell 2>/dev/null").rfind(at, 0) == 0;
           });
  }
  // Keys as xdotool names them, pressed one after another on the game window.
  bool Keys(const std::vector<std::string>& keys) {
    Focus();
    for (const std::string& key : keys)
      if (!RunTool({"xdotool", "key", "--delay", "100", key})) return false;
    Answered();
    return true;
  }
  // What the game logs from now on answers the keys or click just given: the looks taken
  // before them, and the same ask looked at again, are passed over.
  void Answered() {
    m_seen = Dumps().size();
    m_answered = true;
  }
  // A left click at a point of the picture.
  bool Click(int x, int y) {
    const Geometry g = Focus();
    const int top = g.y + g.h - 720;  // the menu bar lies above the picture
    const bool clicked = PointerTo(g.x + x, top + y) && RunTool({"xdotool", "click", "1"});
    Answered();
    return clicked;
  }
  // The picture as the screen shows it now.
  Shot Picture() {
    Shot s;
    const std::string window = GameWindow(m_game.pid);
    const Geometry g = WindowGeometry(window);
    if (g.w < 1280 || g.h < 720) return s;
    const std::string file = m_logPath + ".shot.rgb";
    const char* display = std::getenv("DISPLAY");
    if (!display) return s;
    std::string screen = display;
    if (screen.find('.') == std::string::npos) screen += ".0";
    // Without the X server's pointer, which the game may have moved onto what is looked at.
    if (!RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                  "1280x720", "-i",
                  screen + "+" + std::to_string(g.x) + "," + std::to_string(g.y + g.h - 720), "-frames:v",
                  "1", "-f", "rawvideo", "-pix_fmt", "rgb24", file}))
      return s;
    s.rgb = vgtest::ReadFile(file);
    return s;
  }
  // The picture once it has come to rest: two looks in a row alike but for what a blinking
  // page mark or a trembling thought changes.
  Shot RestingPicture() {
    Shot before = Picture(), now;
    vgtest::WaitUntil([&] {
      now = Picture();
      const bool rest = now.Valid() && before.Valid() && SameShare(before, now) > 0.995;
      before = now;
      return rest;
    });
    return now;
  }

 private:
  Child& m_game;
  std::string m_logPath;
  const std::chrono::steady_clock::time_point m_deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kPlayDeadlineSeconds);
  size_t m_seen = 0;
  bool m_answered = false;
  Dump m_last;
};

// Opens the system menu over `page` with Escape and its save list with Return.
bool OpenSaveList(RealInputPlayer& player, const char* page) {
  return player.Keys({"Escape"}) && player.Await(kWindow, "SystemMenu", page) && player.Keys({"Return"}) &&
         player.Await([](const Dump& d) {
           return d.awaited == kWindow && !d.rows.empty() && Contains(d.rows[0], "セーブ項目");
         });
}

// Skips the opening movie while it plays. It may end by itself between the look and the key,
// so the key is Escape, which the movie takes too: come after the movie, it opens the system
// menu, which a second Escape closes, where Return would turn the morning page.
bool SkipOpeningMovie(RealInputPlayer& player) {
  if (!player.Await([](const Dump& d) { return d.awaited == kMovie || d.text == "静かな朝だった。"; }))
    return false;
  if (player.Last().awaited != kMovie) return true;
  if (!player.Keys({"Escape"})) return false;
  if (!player.Await([](const Dump& d) {
        return (d.awaited == kWindow && d.top == "SystemMenu") || d.text == "静かな朝だった。";
      }))
    return false;
  return player.Last().awaited != kWindow || player.Keys({"Escape"});
}

// The player's own saves, made before the game starts: one in each of the first ten slots of the
// menus (the files save000 to save009), each a save of the morning with its own title, the tenth
// the newest. Their bytes, by file name.
std::map<std::string, std::string> MakeOwnSaves(const std::string& folder) {
  std::map<std::string, std::string> saves;
  if (!sys::MakeDirs(folder)) return saves;
  for (int slot = 0; slot < 10; ++slot) {
    // The header: the content's length, the version, the title, the script and its label.
    std::string content(136, '\0');
    const std::string title = text::Utf8ToCp932("わたしのセーブ" + std::to_string(slot + 1));
    content.replace(8, title.size(), title);
    content.replace(72, 5, "start");
    content.replace(104, 7, "morning");
    std::string body("SCR ", 4);
    const std::string record = std::string("PrologueSeen") + '\0' + std::string(8, '\0');
    const uint32_t blockLength = static_cast<uint32_t>(12 + record.size());
    for (uint32_t v : {1u, blockLength}) body.append(reinterpret_cast<const char*>(&v), 4);
    body += record;
    const uint32_t bodyLength = static_cast<uint32_t>(body.size());
    content.append(reinterpret_cast<const char*>(&bodyLength), 4);
    content += body;
    const uint32_t size = static_cast<uint32_t>(content.size());
    content.replace(0, 4, reinterpret_cast<const char*>(&size), 4);
    content.replace(4, 4, std::string("\1\0\0\0", 4));
    uint32_t packedLength = 0;
    void* packed = ZCompress(6, content.data(), size, &packedLength);
    if (!packed) return {};
    const std::string bytes(static_cast<const char*>(packed), packedLength);
    FreeFileData(packed);
    char name[32];
    std::snprintf(name, sizeof name, "save%03d.dat", slot);
    if (!vgtest::WriteFile(folder + "/" + name, bytes)) return {};
    std::error_code error;
    std::filesystem::last_write_time(
        folder + "/" + name, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(30 - slot),
        error);
    if (error) return {};
    saves[name] = bytes;
  }
  return saves;
}

// How far apart the lightest and the darkest pixel of a box are in brightness (0 to 255).
int LuminanceRange(const Shot& s, int left, int top, int right, int bottom) {
  int least = 255, most = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const uint8_t* p = s.At(x, y);
      const int l = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
      least = std::min(least, l), most = std::max(most, l);
    }
  return most - least;
}

// The question stands in the message window: its writing, light on the window's dark back,
// on the page's first line.
bool QuestionShown(const Shot& s) { return ShareOf(s, false, 200, 130, 570, 1100, 630) > 0.003; }

// Black along the picture's edges above the message window: the picture has left its place.
bool BlackAtEdges(const Shot& s) {
  return ShareOf(s, true, 16, 0, 0, 4, 500) > 0 || ShareOf(s, true, 16, 1276, 0, 1280, 500) > 0 ||
         ShareOf(s, true, 16, 0, 0, 1280, 2) > 0;
}

// A save list of the menus that shows the second page of slots (its heading follows the first's
// at once, then its slots).
bool SecondPageOfSlots(const Dump& d, const char* caption) {
  return d.awaited == kWindow && d.rows.size() > 2 && Contains(d.rows[0], caption) &&
         Contains(d.rows[1], caption) && d.rows[2].rfind("  ", 0) == 0;
}

// The sample game played as a player plays it, by keys and clicks that the X server delivers
// to the game window. The player's own saves in the first ten slots are there before it starts.
// A save at the morning's checkpoint, in the first slot of the second page, and a load back to
// it from further on; the picture at rest after the morning's shake; the first choice and the
// star with their questions on the screen, the star standing out from the wall; a save after
// the star and a load back to the evening; the thought taken with Return while the pointer
// rests in a corner; the script's
// lists and settings answered, its save list saving into the slot picked; the staff roll, the
// last question, and play again, which begins at the morning again. The game only tells what it
// waits for; every answer is the player's.
TEST_F(SampleGameE2ETest, APlayerPlaysByKeysAndClicksToTheStaffRollAndLoadsBackAtTheCheckpoint) {
  if (Output("command -v xdotool ffmpeg").empty()) GTEST_SKIP() << "xdotool or ffmpeg is missing";
  const std::string saves = GameDocs() + "/save";
  const std::map<std::string, std::string> own = MakeOwnSaves(saves);
  ASSERT_EQ(own.size(), 10u);
  // Each time the scenario waits for the player, its state goes to the log, every 300 ms while
  // it waits: enough looks for twice the play's deadline, so that a slow play never runs out.
  std::string plan = "1000:activate";
  for (int i = 0; i < 2 * kPlayDeadlineSeconds * 1000 / 300; ++i) plan += ",300:await";
  Child game = vgtest::StartGame(VG_GAME_EXE, Env(plan), home / "game.out");
  ASSERT_GT(game.pid, 0);
  RealInputPlayer player(game, GameDocs() + "/velmor_g.log");
  const std::string start = "Script \"start\" [", prologue = "Script \"prologue\" [top]",
                    evening = "Script \"夕暮れ\" [top]", system = "Script \"system\" [top]";
  auto failure = [&] { return "the game's log:\n" + text::Cp932ToUtf8(GameLog()); };
  // Notices are answered until the scenario waits for the player again.
  auto answerNotices = [&] {
    for (int i = 0; i < 4; ++i) {
      if (!player.Await([](const Dump& d) {
            return d.awaited == kPage || d.awaited == kMovie ||
                   (d.awaited == kWindow && d.top == "SystemMenu");
          }))
        return false;
      if (!(player.Last().awaited == kWindow && player.Last().top == "SystemMenu")) return true;
      if (!player.Keys({"Return"})) return false;
    }
    return false;
  };
  // From a page, the system menu's save list; `keys` pick a slot in it. The notices after the
  // save are answered.
  auto saveFromMenu = [&](const std::string& page, const std::vector<std::string>& keys) {
    return player.Keys({"Escape"}) && player.Await(kWindow, "SystemMenu", page) && player.Keys({"Return"}) &&
           player.Await([](const Dump& d) {
             return d.awaited == kWindow && !d.rows.empty() && Contains(d.rows[0], "セーブ項目");
           }) &&
           player.Keys(keys) && answerNotices();
  };
  // From a page, the system menu's load list, opened at the newest save, which is loaded.
  auto loadNewest = [&](const std::string& page) {
    return player.Keys({"Escape"}) && player.Await(kWindow, "SystemMenu", page) &&
           player.Keys({"Down", "Return"}) && player.Await([](const Dump& d) {
             return d.awaited == kWindow && !d.rows.empty() && Contains(d.rows[0], "ロード項目");
           }) &&
           player.Keys({"Return"}) && answerNotices();
  };
  // The picture some seconds after a page showed: the morning's shake is over.
  auto restsAfter = [&](std::chrono::steady_clock::time_point shown) {
    std::this_thread::sleep_until(shown + std::chrono::seconds(3));
    for (int look = 0; look < 5; ++look) {
      const Shot s = player.Picture();
      if (!s.Valid() || BlackAtEdges(s)) return false;
    }
    return true;
  };

  ASSERT_TRUE(SkipOpeningMovie(player)) << failure();
  ASSERT_TRUE(player.Await(kPage, start + "morning]", "静かな朝だった。")) << failure();
  const Shot checkpoint = player.RestingPicture();
  ASSERT_TRUE(checkpoint.Valid());

  // Saved into the first slot of the second page: the list opens at the newest save, the
  // tenth; below it the second page's heading opens that page at its first slot.
  ASSERT_TRUE(OpenSaveList(player, "静かな朝だった。")) << failure();
  ASSERT_TRUE(player.Keys({"Down", "Return"}));
  ASSERT_TRUE(player.Await([](const Dump& d) { return SecondPageOfSlots(d, "セーブ項目"); })) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(answerNotices()) << failure();
  ASSERT_EQ(player.Last().text, "静かな朝だった。") << failure();

  // Played on two pages, then the slot loaded from the system menu.
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, prologue, "おはよう。今日は早いね。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, prologue, "外の空気を吸いに来たんだ。")) << failure();
  ASSERT_TRUE(loadNewest("外の空気を吸いに来たんだ。")) << failure();
  // Back at the checkpoint: its page, its pictures, no movie again.
  EXPECT_EQ(player.Last().awaited, kPage) << failure();
  EXPECT_EQ(player.Last().top, start + "morning]");
  ASSERT_EQ(player.Last().text, "静かな朝だった。") << failure();
  const Shot loaded = player.RestingPicture();
  ASSERT_TRUE(loaded.Valid());
  EXPECT_GT(SameShare(checkpoint, loaded), 0.97) << "the loaded page looks like the one saved";

  // On through the prologue; the morning's shake has come to rest three seconds after its
  // third page.
  for (const char* page :
       {"おはよう。今日は早いね。", "外の空気を吸いに来たんだ。", "窓の外で鳥が鳴いている。"}) {
    ASSERT_TRUE(player.Keys({"Return"}));
    ASSERT_TRUE(player.Await(kPage, prologue, page)) << failure();
  }
  EXPECT_TRUE(restsAfter(std::chrono::steady_clock::now())) << "black at the picture's edges";

  // The first choice, with its question in the window.
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, evening, "夕暮れの部屋。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kWindow, evening, "どっちにする？")) << failure();
  const Shot choice = player.RestingPicture();
  EXPECT_TRUE(QuestionShown(choice)) << "the question is on the screen with its choice";
  ASSERT_TRUE(player.Keys({"Down", "Return"}));
  ASSERT_TRUE(player.Await(kPage, evening, "じゃあ、お茶をいれるよ。")) << failure();
  // The choice stood in the middle of the picture, over the room.
  EXPECT_LT(SameShare(player.RestingPicture(), choice, 440, 230, 840, 420), 0.9)
      << "the choice was on the screen";
  // The star, with its instruction in the window; clicked where it twinkles. The question
  // after it stands in the window with its choice, answered with Return.
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kLink, evening, "星をえらんでください。")) << failure();
  const Shot star = player.RestingPicture();
  EXPECT_TRUE(QuestionShown(star)) << "the instruction is on the screen with the star";
  EXPECT_GE(LuminanceRange(star, 616, 192, 664, 240), 100) << "the star stands out from the wall";
  ASSERT_TRUE(player.Click(640, 216));
  ASSERT_TRUE(player.Await(kWindow, evening, "星に、どれくらい願う？")) << failure();
  EXPECT_TRUE(QuestionShown(player.RestingPicture())) << "the question is on the screen with its choice";
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kLink, evening, "（星がひとつ流れた）")) << failure();
  // The thought floats as a dark band with light writing below the middle.
  const Shot thought = player.RestingPicture();
  EXPECT_GT(ShareOf(thought, true, 40, 440, 420, 840, 446), 0.4) << "the thought's band";
  EXPECT_GT(ShareOf(thought, false, 200, 440, 420, 840, 446), 0.03) << "the thought's writing";
  // Return takes it with the pointer in the corner.
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, evening, "星がひとつ流れた。")) << failure();

  // Saved here, in the slot after the morning's, and loaded at once: back where the evening
  // begins.
  ASSERT_TRUE(saveFromMenu("星がひとつ流れた。", {"Down", "Return"})) << failure();
  ASSERT_EQ(player.Last().text, "星がひとつ流れた。") << failure();
  ASSERT_TRUE(loadNewest("星がひとつ流れた。")) << failure();
  EXPECT_EQ(player.Last().awaited, kPage) << failure();
  EXPECT_EQ(player.Last().top, evening) << failure();
  ASSERT_EQ(player.Last().text, "夕暮れの部屋。") << failure();

  // The evening once more, by keys alone: an arrow key points at the star.
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kWindow, evening, "どっちにする？")) << failure();
  ASSERT_TRUE(player.Keys({"Down", "Return"}));
  ASSERT_TRUE(player.Await(kPage, evening, "じゃあ、お茶をいれるよ。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kLink, evening, "星をえらんでください。")) << failure();
  ASSERT_TRUE(player.Keys({"Up", "Return"}));
  ASSERT_TRUE(player.Await(kWindow, evening, "星に、どれくらい願う？")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kLink, evening, "（星がひとつ流れた）")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, evening, "星がひとつ流れた。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kWindow, evening, "夕暮れの章はここまでです。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));

  // The script's save list opens at the newest save; the slot after it is picked and the game
  // is saved there. Its load list is cancelled, its settings are closed with Escape on their
  // own window, and the screen mode is switched and back.
  const std::string lists = "セーブとロードの一覧をひらきます。";
  ASSERT_TRUE(player.Await(kPage, system, lists)) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kWindow, system, lists)) << failure();
  ASSERT_TRUE(player.Keys({"Down", "Return"}));
  ASSERT_TRUE(player.Await(kWindow, "SystemMenu", lists)) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await([&](const Dump& d) {
    return d.awaited == kWindow && d.top == system && !d.rows.empty() && Contains(d.rows[0], "ロード項目");
  })) << failure();
  ASSERT_TRUE(player.Keys({"Escape"}));
  ASSERT_TRUE(player.Await(kPage, system, "枠をえらんで、ロードはやめました。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  std::string settings;
  ASSERT_TRUE(vgtest::WaitUntil([&] {
    settings = Output("xdotool search --onlyvisible --name 環境設定 2>/dev/null");
    return !settings.empty();
  })) << failure();
  settings = settings.substr(0, settings.find('\n'));
  // Escape closes the settings and is theirs only: the game opens no system menu after them.
  ASSERT_TRUE(RunTool({"xdotool", "windowfocus", "--sync", settings}));
  ASSERT_TRUE(RunTool({"xdotool", "key", "--delay", "100", "Escape"}));
  player.Answered();
  for (const char* page : {"設定をとじました。", "画面を切りかえました。", "もとの画面にもどしました。"}) {
    ASSERT_TRUE(player.Await(kPage, system, page)) << failure();
    ASSERT_TRUE(player.Keys({"Return"}));
  }

  // The second chapter saves and loads nothing by itself.
  ASSERT_TRUE(player.Await(kPage, start + "resume]", "つづきから。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, "Script \"epilogue\" [top]", "じゃあ、また明日。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));

  // The staff roll: writing rises over a plain screen, with no page waiting.
  bool rolled = false;
  vgtest::WaitUntil([&] {
    const Shot s = player.Picture();
    rolled = s.Valid() &&
             (ShareOf(s, true, 24, 0, 0, 1280, 720) > 0.8 || ShareOf(s, false, 232, 0, 0, 1280, 720) > 0.8) &&
             ShareOf(s, true, 24, 0, 0, 1280, 720) < 0.999 && ShareOf(s, false, 232, 0, 0, 1280, 720) < 0.999;
    return rolled;
  });
  EXPECT_TRUE(rolled) << "the staff roll was on the screen";
  // The last question, with its choice: play again.
  ASSERT_TRUE(player.Await(kWindow, start + "end]", "おしまい。遊んでくれてありがとう。")) << failure();
  EXPECT_EQ(player.Last().layers, "BG ") << "the roll left its last picture";
  EXPECT_TRUE(QuestionShown(player.RestingPicture())) << "the question is on the screen with its choice";
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, start + "restart]", "おかえりなさい。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(player.Await(kPage, start + "morning]", "静かな朝だった。")) << failure();
  // The story again: the prologue, and its picture at rest after the shake.
  for (const char* page :
       {"おはよう。今日は早いね。", "外の空気を吸いに来たんだ。", "窓の外で鳥が鳴いている。"}) {
    ASSERT_TRUE(player.Keys({"Return"}));
    ASSERT_TRUE(player.Await(kPage, prologue, page)) << failure();
  }
  EXPECT_TRUE(restsAfter(std::chrono::steady_clock::now())) << "black at the picture's edges";

  // The player's own saves are as they were; the three the player made hold the checkpoints
  // of the scenes they were made in.
  for (const auto& [name, bytes] : own) EXPECT_TRUE(vgtest::ReadFile(saves + "/" + name) == bytes) << name;
  struct Made {
    const char* file;
    const char* title;
    const char* label;
  };
  for (const Made& m : {Made{"save010.dat", "序章", "morning"}, Made{"save011.dat", "夕暮れ", "evening"},
                        Made{"save012.dat", "メニュー", "menus"}}) {
    const SaveFile save = ReadSaveFile(saves + "/" + m.file);
    EXPECT_TRUE(save.whole) << m.file;
    EXPECT_EQ(save.title, m.title) << m.file;
    EXPECT_EQ(save.script, "start") << m.file;
    EXPECT_EQ(save.label, m.label) << m.file;
  }
}

// Skip (F3) runs only over pages read before: back at the morning by a load after two pages of
// the prologue, it stops at the prologue's third page, never read.
TEST_F(SampleGameE2ETest, SkipStopsAtTheFirstPageNeverRead) {
  if (Output("command -v xdotool ffmpeg").empty()) GTEST_SKIP() << "xdotool or ffmpeg is missing";
  std::string plan = "1000:activate";
  for (int i = 0; i < 400; ++i) plan += ",300:await";
  Child game = vgtest::StartGame(VG_GAME_EXE, Env(plan), home / "game.out");
  ASSERT_GT(game.pid, 0);
  RealInputPlayer player(game, GameDocs() + "/velmor_g.log");
  const std::string prologue = "Script \"prologue\" [top]";
  auto failure = [&] { return "the game's log:\n" + text::Cp932ToUtf8(GameLog()); };
  auto notices = [&] {
    for (int i = 0; i < 4; ++i) {
      if (!player.Await([](const Dump& d) { return d.awaited == kWindow || d.awaited == kPage; }))
        return false;
      if (player.Last().awaited == kPage) return true;
      if (!player.Keys({"Return"})) return false;
    }
    return false;
  };

  ASSERT_TRUE(SkipOpeningMovie(player)) << failure();
  ASSERT_TRUE(player.Await(kPage, "Script \"start\" [morning]", "静かな朝だった。")) << failure();
  // Saved in the first slot, two pages read, and the slot loaded.
  ASSERT_TRUE(OpenSaveList(player, "静かな朝だった。")) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(notices()) << failure();
  for (const char* page : {"おはよう。今日は早いね。", "外の空気を吸いに来たんだ。"}) {
    ASSERT_TRUE(player.Keys({"Return"}));
    ASSERT_TRUE(player.Await(kPage, prologue, page)) << failure();
  }
  ASSERT_TRUE(player.Keys({"Escape"}));
  ASSERT_TRUE(player.Await(kWindow, "SystemMenu", "外の空気を吸いに来たんだ。")) << failure();
  ASSERT_TRUE(player.Keys({"Down", "Return"}));
  ASSERT_TRUE(player.Await([](const Dump& d) {
    return d.awaited == kWindow && !d.rows.empty() && Contains(d.rows[0], "ロード項目");
  })) << failure();
  ASSERT_TRUE(player.Keys({"Return"}));
  ASSERT_TRUE(notices()) << failure();
  ASSERT_EQ(player.Last().text, "静かな朝だった。") << failure();

  // F3: the pages read go by; the skip stops where the game keeps asking: three looks in a row
  // at the same page, which is the one never read.
  const size_t before = player.Dumps().size();
  ASSERT_TRUE(player.Keys({"F3"}));
  Dump stopped;
  ASSERT_TRUE(vgtest::WaitUntil([&] {
    std::vector<Dump> dumps = player.Dumps();
    if (!dumps.empty() && !dumps.back().whole) dumps.pop_back();
    if (dumps.size() < before + 3) return false;
    const Dump* last = &dumps.back();
    stopped = *last;
    return last->text != "静かな朝だった。" && RealInputPlayer::SameAsk(*last, last[-1]) &&
           RealInputPlayer::SameAsk(last[-1], last[-2]);
  })) << failure();
  EXPECT_EQ(stopped.awaited, kPage) << failure();
  EXPECT_EQ(stopped.top, prologue) << failure();
  EXPECT_EQ(stopped.text, "窓の外で鳥が鳴いている。");
}

}  // namespace
