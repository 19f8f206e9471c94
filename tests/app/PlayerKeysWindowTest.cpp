// The game executable playing a small game of the test's own, driven by keys the X server
// delivers (xdotool): each key press has one owner (Alt+Enter switches the screen and does
// nothing else, Alt/Shift/Ctrl+F1 are not the boss key's F1, Ctrl+Return still skips), the
// system menu shows the scenario only through its picture, and SKIP and AUTO show the mode of
// now once it has ended. The game tells what it waits for and what it shows in its log (the
// test plan's "await" and "look"); the test game prints what the scenario did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/Registry.h"
#include "platform/text/Cp932.h"
#include "support/GameProcess.h"

namespace {

using vgtest::Child;
using vgtest::Contains;

// The test game: the scene of the registry value "TestScene", over the sample game's pictures,
// sprites and sounds (its packs), with scripts of its own.
constexpr char kGlobalScript[] = R"(
local co
function reload() end
function pause() coroutine.yield() end
function page(id, text)
  _name("") _face("*") _text(text) _page(id, 0, true) pause()
end
function sixteen(...)
  local t = {...}
  for i = #t + 1, 16 do t[i] = "" end
  return unpack(t)
end
function choose(...)
  _select(1, false, 0, sixteen(...))
  pause()
  return GetVar("Result")
end
function scene_start(body) co = coroutine.create(body) end
function scene_step()
  if co == nil or coroutine.status(co) == "dead" then return nil end
  local ok, err = coroutine.resume(co)
  if not ok then error(err, 0) end
  return nil
end
)";

constexpr char kStartScript[] = R"(
function _start_exist_(label) return true end
local scenes = {}

-- Pages, read twice, then pages never read, a question and its choice, a page after it.
scenes[1] = function()
  for round = 1, 2 do
    page(1, "page one")
    page(2, "page two")
  end
  page(3, "page three")
  page(4, "page four")
  _text("which one?")
  print("test game: chosen " .. choose("left", "right"))
  page(5, "after the choice")
  page(6, "the end")
end

-- A star to pick.
scenes[2] = function()
  page(1, "page one")
  page(2, "page two")
  _sprite("sparkle", "STAR", 0.5, 0.3, "TWINKLE", true)
  _setlink("STAR", 7, "TWINKLE", "SHINE", "SHINE", "SHINE", "TWINKLE")
  _text("pick the star")
  _startlink(true, "STAR")
  pause()
  print("test game: link " .. GetVar("Code"))
  _clear("STAR")
  page(3, "after the star")
  page(4, "the end")
end

-- A question with values and tips, the thought, a message box.
scenes[3] = function()
  page(1, "page one")
  _param("*how much?", 0, "")
  _param("a little", 10, "just a little")
  _param("!a lot", 20, "very much")
  _select(2, true, 0, sixteen())
  pause()
  print("test game: amount " .. GetVar("Code"))
  _SetMindVoice(0, "a thought")
  _effect(2, 0.5, 0.6, 0, 0, 0, 0, "", 0.3, 0)
  _effect(0, 0, 0, 0, 0, 0, 0, "", 0, 0)
  _SelectMindVoice()
  pause()
  _SetMindVoice(0, "")
  print("test game: thought taken")
  _Message("a message box", false)
  pause()
  page(2, "the end")
end

-- The pages of the first scene, with a save in the first slot made before them.
scenes[4] = function()
  _SaveGameFile(0)
  scenes[1]()
end

-- Two pages, a movie and a page after it, twice: the second time round all of it has been read.
scenes[5] = function()
  for round = 1, 2 do
    page(1, "page one")
    page(2, "page two")
    if _playmovie("opening") then
      while _waitmovie() do pause() end
    end
    _stopmovie()
    page(3, "after the movie")
  end
  page(4, "the end")
end

local function run(label)
  _InitVar(false)
  _frame("", "")
  _setbgcolor(0, 0, 64)
  _SetMenuPos(0.5, 0.45)
  _layer("bg01", "BG", 255, 255, 255, 255, 0, -1, -1)
  if label ~= "top" then page(9, "loaded") end
  _save("*test", "again")
  local scene = scenes[_getregistry("TestScene")] or scenes[1]
  scene()
  while true do pause() end
end

function _start_jump_(label)
  print("test game: enter " .. label)
  scene_start(function() run(label) end)
end
function _start_loop_(label) return scene_step() end
)";

// What the scenario waits for (the test hook's numbers).
enum Awaited { kPage = 1, kWindow = 2, kLink = 3, kMovie = 4 };

// One look of the log: what the scenario waits for, the last line of its text and the focused
// window's rows,
// then the look line: the message buttons, the screen mode, the focused window's rectangle.
struct Look {
  int awaited = 0;
  std::string top, text, buttons, screen;
  std::vector<std::string> rows;
  long focus[4] = {};
  bool Lit() const { return Contains(buttons, "SKIP_DOWN") || Contains(buttons, "AUTO_DOWN"); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<Look> ReadLooks(const std::string& log) {
  std::vector<Look> looks;
  bool inRows = false, firstProcess = false, inText = false;
  auto after = [](const std::string& line, const std::string& head) { return line.substr(head.size()); };
  for (const std::string& line : Lines(log)) {
    if (line.rfind("test: awaited ", 0) == 0) {
      looks.push_back({});
      looks.back().awaited = std::atoi(line.c_str() + 14);
      inRows = false;
      continue;
    }
    if (looks.empty()) continue;
    Look& l = looks.back();
    if (line.rfind("         ", 0) != 0) inText = false;
    if (line.rfind("test: look buttons ", 0) == 0) {
      const std::string rest = after(line, "test: look buttons ");
      const size_t bar = rest.find("| "), bar2 = rest.find(" | focus ");
      l.buttons = rest.substr(0, bar);
      l.screen = rest.substr(bar + 2, bar2 - bar - 2);
      std::istringstream(rest.substr(bar2 + 9)) >> l.focus[0] >> l.focus[1] >> l.focus[2] >> l.focus[3];
      inRows = false;
    } else if (line.rfind("ProcessStack: ", 0) == 0) {
      firstProcess = true;
    } else if (firstProcess && line.rfind("|- ", 0) == 0) {
      l.top = after(line, "|- ");
      firstProcess = false;
    } else if (line.rfind(" msg   : ", 0) == 0) {
      l.text = after(line, " msg   : ");
      inText = true;
    } else if (inText && line.rfind("         ", 0) == 0) {
      l.text = after(line, "         ");  // the last line of the message
    } else if (line == "<select>") {
      inRows = true;
    } else if (inRows && line.empty()) {
      inRows = false;
    } else if (inRows) {
      l.rows.push_back(line);
    }
  }
  return looks;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool RunTool(const std::vector<std::string>& args) {
  Child c = vgtest::RunHelper(args);
  return c.pid > 0 && vgtest::Wait(&c, 30) && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}

class PlayerKeysWindowTest : public vgtest::GameHomeTest {
 protected:
  void SetUp() override {
    vgtest::GameHomeTest::SetUp();
    if (IsSkipped()) return;
    if (Output("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
    // The sample game's data beside scripts of the test's own.
    ASSERT_TRUE(sys::MakeDirs(game + "/script"));
    for (const char* name : {"game00.pak", "game01.pak", "music", "movie", "doc", "script/_variable.esc"})
      ASSERT_EQ(symlink((std::string(VG_GAME_DATA_DIR) + "/" + name).c_str(), (game + "/" + name).c_str()), 0)
          << name;
    ASSERT_TRUE(vgtest::WriteFile(game + "/script/_global.scb", kGlobalScript));
    ASSERT_TRUE(vgtest::WriteFile(game + "/script/start.scb", kStartScript));
  }
  void TearDown() override {
    Stop();
    vgtest::GameHomeTest::TearDown();
  }

  // The game started afresh (windowed, no saves, no log) at a scene of the test game.
  void Start(int scene) {
    Stop();
    ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "TestScene", static_cast<uint32_t>(scene)));
    ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "Fullscreen", 0));
    DeleteRegistry(g_RegSectionMain, "SafetyQuit");
    std::filesystem::remove_all(GameDocs());
    std::string plan = "1000:activate";
    for (int i = 0; i < 600; ++i) plan += ",250:await,0:look";
    std::vector<std::string> env = Env(plan);
    env.push_back("VG_TEST_GAME_DIR=" + game);
    m_game = vgtest::StartGame(VG_GAME_EXE, env, home / "game.out");
    ASSERT_GT(m_game.pid, 0);
    m_seen = 0;
  }
  // The game started at a scene and its first page on the screen (the notice of the first
  // scene's save answered).
  bool StartAtFirstPage(int scene) {
    Start(scene);
    if (m_game.pid <= 0) return false;
    if (scene == 4 && !(Await([](const Look& l) {
                          return l.awaited == kWindow && !l.rows.empty() &&
                                 Contains(l.rows[0], "保存しました");
                        }) &&
                        Keys({"Return"})))
      return false;
    return Await(kPage, "page one");
  }
  void Stop() {
    if (m_game.pid <= 0) return;
    if (waitpid(m_game.pid, &m_game.status, WNOHANG) == 0) {
      kill(m_game.pid, SIGTERM);
      vgtest::Wait(&m_game, 60);
    }
    m_game = Child{};
  }
  std::vector<Look> Looks() const {
    return ReadLooks(text::Cp932ToUtf8(vgtest::ReadFile(GameDocs() + "/velmor_g.log")));
  }
  // What the test game printed.
  std::string Printed() const { return vgtest::ReadFile(home / "game.out"); }
  // Waits for a look, taken after the last one awaited, that matches.
  bool Await(const std::function<bool(const Look&)>& match) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<Look> looks = Looks();
      for (size_t i = m_seen; i < looks.size(); ++i)
        if (!looks[i].buttons.empty() || !looks[i].screen.empty())  // the look line is there
          if (match(looks[i])) {
            m_seen = i + 1;
            m_last = looks[i];
            return true;
          }
      if (waitpid(m_game.pid, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // text null: whatever the message window holds.
  bool Await(int awaited, const char* text) {
    return Await([&](const Look& l) { return l.awaited == awaited && (!text || l.text == text); });
  }
  // Waits for the first look after the keys just given.
  bool Next() {
    return Await([](const Look&) { return true; });
  }
  // Looks after the last one awaited: n more of them.
  bool Pass(int n) {
    for (int i = 0; i < n; ++i)
      if (!Await([](const Look&) { return true; })) return false;
    return true;
  }
  // The game's window, focused, with the pointer in its bottom-left corner (on no row, no
  // link and no button).
  std::string Focus() {
    std::string window;
    vgtest::WaitUntil([&] {
      const std::string ids = Output("xdotool search --all --onlyvisible --pid " +
                                     std::to_string(m_game.pid) + " --name 'Velmor|メモ帳' 2>/dev/null");
      window = ids.substr(0, ids.find('\n'));
      return !window.empty();
    });
    RunTool({"xdotool", "windowfocus", "--sync", window});
    return window;
  }
  // Keys as xdotool names them ("alt+Return"), pressed one after another.
  bool Keys(const std::vector<std::string>& keys) {
    Focus();
    for (const std::string& key : keys)
      if (!RunTool({"xdotool", "key", "--delay", "100", key})) return false;
    m_seen = Looks().size();
    return true;
  }
  // Keys for the newest window of the game (a question it put up over its window), focused.
  bool KeysHere(const std::vector<std::string>& keys) {
    std::istringstream ids(
        Output("xdotool search --onlyvisible --pid " + std::to_string(m_game.pid) + " 2>/dev/null"));
    unsigned long newest = 0;
    for (std::string id; std::getline(ids, id);)
      newest = std::max(newest, std::strtoul(id.c_str(), nullptr, 10));
    if (newest) RunTool({"xdotool", "windowfocus", "--sync", std::to_string(newest)});
    for (const std::string& key : keys)
      if (!RunTool({"xdotool", "key", "--delay", "100", key})) return false;
    m_seen = Looks().size();
    return true;
  }
  // A key held down past the keyboard's repeat delay, then let go.
  bool Hold(const std::string& key, int ms) {
    Focus();
    const bool down = RunTool({"xdotool", "keydown", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const bool up = RunTool({"xdotool", "keyup", key});
    m_seen = Looks().size();
    return down && up;
  }
  // The visible windows of the game whose name matches (without --all, xdotool takes a window
  // of the process or of the name).
  int WindowsNamed(const std::string& name) const {
    const std::string ids = Output("xdotool search --all --onlyvisible --pid " + std::to_string(m_game.pid) +
                                   " --name '" + name + "' 2>/dev/null");
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
  }
  // The 1280 x 720 picture of the game window as the X server shows it (RGB), or empty.
  std::string Picture() {
    const std::string window = Focus();
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream lines(Output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      const int v = std::atoi(line.c_str() + line.find('=') + 1);
      if (line.rfind("X=", 0) == 0) x = v;
      else if (line.rfind("Y=", 0) == 0) y = v;
      else if (line.rfind("WIDTH=", 0) == 0) w = v;
      else if (line.rfind("HEIGHT=", 0) == 0) h = v;
    }
    const char* display = std::getenv("DISPLAY");
    if (w < 1280 || h < 720 || !display) return "";
    std::string screen = display;
    if (screen.find('.') == std::string::npos) screen += ".0";
    const std::string file = home / "shot.rgb";
    // The menu bar lies above the picture; the X server's pointer, which the game moves onto
    // the selected row, is left out.
    if (!RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                  "1280x720", "-i", screen + "+" + std::to_string(x) + "," + std::to_string(y + h - 720),
                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", file}))
      return "";
    std::string rgb = vgtest::ReadFile(file);
    return rgb.size() == 1280u * 720 * 3 ? rgb : "";
  }
  std::string Failure() const {
    return "the game's log:\n" +
           text::Cp932ToUtf8(vgtest::ReadFile(GameDocs() + "/velmor_g.log")).substr(0, 20000) +
           "\nprinted:\n" + Printed();
  }

  const std::string game = home / "game";
  Child m_game;
  size_t m_seen = 0;
  Look m_last;
};

// Alt+Enter switches the screen and is no Return for the game: quick and held past the
// keyboard's repeat delay, on a page, at a choice, at a link, in the system menu, the save
// list and its overwrite question and the quit question, the ask stays as it was, nothing is
// chosen and nothing is saved.
TEST_F(PlayerKeysWindowTest, AltEnterSwitchesTheScreenAndIsNoReturn) {
  struct Row {
    const char* name;
    int scene;
    std::vector<std::string> keys;  // from the first page to the ask
    int awaited;
    const char* text;  // the ask's text (null: any)
    const char* row;   // a row of the focused window (null: none asked for)
  };
  const std::vector<std::string> toChoice = {"Return", "Return", "Return", "Return", "Return", "Return"};
  const Row asks[] = {
      {"on a page", 1, {}, kPage, "page one", nullptr},
      {"at a choice", 1, toChoice, kWindow, "which one?", nullptr},
      {"at a link", 2, {"Return", "Return", "Down"}, kLink, nullptr, nullptr},
      {"in the system menu", 1, {"Escape"}, kWindow, nullptr, "セーブ"},
      {"in the save list", 1, {"Escape", "Return"}, kWindow, nullptr, "セーブ項目"},
      {"at the overwrite question", 4, {"Escape", "Return", "Return"}, kWindow, nullptr, "上書き保存"},
      {"at the quit question",
       1,
       {"Escape", "Down", "Down", "Down", "Down", "Down", "Return"},
       kWindow,
       nullptr,
       "本当に終了"},
  };
  for (const Row& ask : asks)
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(ask.name) + (held ? ", held" : ", quick"));
      ASSERT_TRUE(StartAtFirstPage(ask.scene)) << Failure();
      for (const std::string& key : ask.keys) {
        ASSERT_TRUE(Keys({key}));
        ASSERT_TRUE(Pass(1)) << Failure();
      }
      auto isAsk = [&](const Look& l) {
        return l.awaited == ask.awaited && (!ask.text || l.text == ask.text) &&
               (!ask.row || std::any_of(l.rows.begin(), l.rows.end(),
                                        [&](const std::string& r) { return Contains(r, ask.row); }));
      };
      ASSERT_TRUE(Await(isAsk)) << Failure();
      const Look before = m_last;
      const std::string slot1 = vgtest::ReadFile(GameDocs() + "/save/save000.dat");
      ASSERT_EQ(before.screen, "windowed");
      if (held) ASSERT_TRUE(Hold("alt+Return", 1500));
      else ASSERT_TRUE(Keys({"alt+Return"}));
      EXPECT_TRUE(Await([](const Look& l) { return l.screen == "full-screen"; })) << "the screen switches\n"
                                                                                  << Failure();
      // A turned page, a choice made or a list opened would show within these looks.
      ASSERT_TRUE(Pass(4)) << Failure();
      EXPECT_EQ(m_last.screen, "full-screen") << "switched once";
      EXPECT_EQ(m_last.awaited, before.awaited) << Failure();
      EXPECT_EQ(m_last.text, before.text) << Failure();
      // The same window, but for the system menu's screen-mode row, which now names the other mode.
      auto modeless = [](std::vector<std::string> rows) {
        for (std::string& r : rows)
          if (Contains(r, "表示")) r = "(screen mode)";
        return rows;
      };
      EXPECT_EQ(m_last.top, before.top) << Failure();
      EXPECT_EQ(modeless(m_last.rows), modeless(before.rows)) << Failure();
      EXPECT_FALSE(Contains(Printed(), "test game: chosen")) << Printed();
      EXPECT_FALSE(Contains(Printed(), "test game: link")) << Printed();
      EXPECT_EQ(vgtest::ReadFile(GameDocs() + "/save/save000.dat"), slot1) << "nothing saved";
      for (int slot = 1; slot < 100; ++slot) {
        char name[32];
        std::snprintf(name, sizeof name, "/save/save%03d.dat", slot);
        EXPECT_FALSE(vgtest::Exists(GameDocs() + name)) << name;
      }
    }
}

// Ctrl+Return on a page still skips; Alt, Shift or Ctrl with F1 in the boss key's notepad is
// not its F1: the notepad stays and takes the letters typed after each, and F1 alone still asks
// to go back to the game.
TEST_F(PlayerKeysWindowTest, CtrlReturnSkipsAndF1WithAModifierIsNotTheBossKey) {
  ASSERT_TRUE(StartAtFirstPage(1)) << Failure();
  ASSERT_TRUE(Pass(2));  // the page on the screen for a moment
  ASSERT_TRUE(Keys({"ctrl+Return"}));
  // Skipped on, as far as the choice when Ctrl is seen held a little longer.
  EXPECT_TRUE(Await([](const Look& l) { return l.text != "page one"; })) << Failure();

  const std::string notepad = "メモ帳";
  ASSERT_TRUE(Keys({"F1"}));
  ASSERT_TRUE(vgtest::WaitUntil([&] { return WindowsNamed(notepad) == 1; })) << "the notepad";
  for (const char* keys : {"alt+F1 a", "shift+F1 b", "ctrl+F1 c"}) {
    const std::string k = keys;
    ASSERT_TRUE(Keys({k.substr(0, k.find(' ')), k.substr(k.find(' ') + 1)})) << keys;
  }
  // F1 alone asks (a second window of that name), and No (Return) keeps the notepad.
  ASSERT_TRUE(Keys({"F1"}));
  EXPECT_TRUE(vgtest::WaitUntil([&] { return WindowsNamed(notepad) == 2; })) << "F1 asks";
  ASSERT_TRUE(KeysHere({"Return"}));
  EXPECT_TRUE(vgtest::WaitUntil([&] { return WindowsNamed(notepad) == 1; }));
  // The game ends; the notepad keeps what was typed in it.
  Stop();
  EXPECT_TRUE(Contains(vgtest::ReadFile(GameDocs() + "/memo.txt"), "abc"))
      << "the memo: " << vgtest::ReadFile(GameDocs() + "/memo.txt");
}

// Share of the pixels of a box that are alike in two pictures.
double SameShare(const std::string& a, const std::string& b, long left, long top, long right, long bottom) {
  long same = 0, all = 0;
  for (long y = top; y < bottom; ++y)
    for (long x = left; x < right; ++x, ++all) {
      const auto* p = reinterpret_cast<const uint8_t*>(a.data()) + (y * 1280 + x) * 3;
      const auto* q = reinterpret_cast<const uint8_t*>(b.data()) + (y * 1280 + x) * 3;
      same += std::abs(p[0] - q[0]) <= 12 && std::abs(p[1] - q[1]) <= 12 && std::abs(p[2] - q[2]) <= 12;
    }
  return all ? static_cast<double>(same) / all : 0.0;
}

// The system menu (F6) over a choice, a question with its tip, the thought and a message box
// shows the scenario only through the picture taken when it opened, and its back covers it:
// inside the menu's rectangle the screen is what it is over a plain page. Escape brings the
// ask back as it was.
TEST_F(PlayerKeysWindowTest, TheSystemMenuOverTheScenariosWindowsIsNotSeeThrough) {
  if (Output("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is missing";
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "BalloonEnable", 0));  // no tip comes and goes
  struct Row {
    const char* name;
    int scene;
    std::vector<std::string> keys;  // from the first page
    const char* row;                // a row of the ask's window
  };
  const Row asks[] = {
      {"a choice", 1, {"Return", "Return", "Return", "Return", "Return", "Return"}, "left"},
      {"a question with its tip", 3, {"Return"}, "a little"},
      {"the thought", 3, {"Return", "Return"}, nullptr},
      {"a message box", 3, {"Return", "Return", "Return"}, "a message box"},
  };
  for (const Row& ask : asks) {
    SCOPED_TRACE(ask.name);
    ASSERT_TRUE(StartAtFirstPage(ask.scene)) << Failure();
    // The menu over the plain page.
    ASSERT_TRUE(Keys({"F6"}));
    ASSERT_TRUE(Await([](const Look& l) { return l.awaited == kWindow && l.top == "SystemMenu"; }))
        << Failure();
    const Look menu = m_last;
    ASSERT_TRUE(Pass(2));
    const std::string plain = Picture();
    ASSERT_FALSE(plain.empty());
    ASSERT_TRUE(Keys({"Escape"}));
    ASSERT_TRUE(Await(kPage, "page one")) << Failure();
    for (const std::string& key : ask.keys) {
      ASSERT_TRUE(Keys({key}));
      ASSERT_TRUE(Next()) << Failure();
    }
    ASSERT_TRUE(Await([&](const Look& l) {
      if (l.top == "SystemMenu") return false;
      if (!ask.row) return l.awaited == kLink;
      return l.awaited == kWindow && std::any_of(l.rows.begin(), l.rows.end(),
                                                 [&](const std::string& r) { return Contains(r, ask.row); });
    })) << Failure();
    const Look asked = m_last;
    ASSERT_TRUE(Pass(2));
    const std::string before = Picture();
    ASSERT_TRUE(Keys({"F6"}));
    ASSERT_TRUE(Await([](const Look& l) { return l.awaited == kWindow && l.top == "SystemMenu"; }))
        << Failure();
    ASSERT_EQ(std::vector<long>(m_last.focus, m_last.focus + 4),
              std::vector<long>(menu.focus, menu.focus + 4));
    ASSERT_TRUE(Pass(2));
    const std::string over = Picture();
    ASSERT_FALSE(over.empty());
    // Inside the frame's edges (which are round at the corners and let the picture through),
    // below the selected first row (whose highlight pulses).
    const long inset = 10, third = (menu.focus[3] - menu.focus[1]) / 3;
    ASSERT_GT(menu.focus[2] - menu.focus[0], 4 * inset);
    ASSERT_GT(third, 2 * inset);
    EXPECT_GT(SameShare(plain, over, menu.focus[0] + inset, menu.focus[1] + third, menu.focus[2] - inset,
                        menu.focus[3] - inset),
              0.99)
        << "the menu's rectangle shows nothing of what is under it";
    ASSERT_TRUE(Keys({"Escape"}));
    ASSERT_TRUE(Await([&](const Look& l) {
      return l.top != "SystemMenu" && l.awaited == asked.awaited && l.rows == asked.rows;
    })) << Failure();
    ASSERT_TRUE(Pass(2));
    EXPECT_GT(SameShare(before, Picture(), 0, 0, 1280, 720), 0.97) << "the ask looks as before";
  }
}

// SKIP and AUTO show the mode of now: once a skip or auto mode has ended (at a choice, at a
// page never read, at a link, at a movie) the page after it shows neither lit, nor does the
// page after the system menu, a load, a return to the title or the boss key; the mouse rests
// all the while.
TEST_F(PlayerKeysWindowTest, SkipAndAutoAreUnlitOnceTheirModeHasEnded) {
  struct Row {
    const char* name;
    int scene;
    std::function<bool()> play;  // from the first page to the next page after the end
  };
  const auto page = [this](const char* text) { return Await(kPage, text); };
  const auto choice = [this] { return Await(kWindow, "which one?"); };
  // The system menu, on the screen for a moment (it takes no key at once).
  const auto menu = [this] {
    return Await([](const Look& l) {
             return l.awaited == kWindow && l.top == "SystemMenu" && l.rows.size() == 6;
           }) &&
           Pass(2);
  };
  // The game started again from its checkpoint ("loaded"), a question of the system menu on
  // the way answered Yes (Up: No is chosen first).
  const auto loaded = [this] {
    const auto question = [](const Look& l) {
      return l.awaited == kWindow && l.top == "SystemMenu" && !l.rows.empty() &&
             Contains(l.rows.back(), "いいえ");
    };
    if (!Await([&](const Look& l) { return question(l) || (l.awaited == kPage && l.text == "loaded"); }))
      return false;
    return !question(m_last) || (Keys({"Up", "Return"}) && Await(kPage, "loaded"));
  };
  // The boss key's windows on the screen (the notepad, its question): n of them.
  const auto notepads = [this](int n) {
    return vgtest::WaitUntil([&] { return WindowsNamed("メモ帳") == n; });
  };
  // From the first page to the second round's first page, which has been read.
  const auto readPage = [&] {
    return Keys({"Return"}) && page("page two") && Keys({"Return"}) && page("page one");
  };
  const Row rows[] = {
      {"a held skip, ended by a choice", 1,
       [&] {
         Focus();
         const bool down = RunTool({"xdotool", "keydown", "ctrl"});
         const bool at = choice();
         const bool up = RunTool({"xdotool", "keyup", "ctrl"});
         return down && at && up && Keys({"Return"}) && page("after the choice");
       }},
      {"auto, ended by a choice", 1,
       [&] { return Keys({"F4"}) && choice() && Keys({"Return"}) && page("after the choice"); }},
      {"skip, ended by a page never read", 1,
       [&] { return readPage() && Keys({"F3"}) && page("page three"); }},
      {"a held skip, ended by a link", 2,
       [&] {
         Focus();
         const bool down = RunTool({"xdotool", "keydown", "ctrl"});
         const bool at = Await(kLink, nullptr);
         const bool up = RunTool({"xdotool", "keyup", "ctrl"});
         return down && at && up && Keys({"Down", "Return"}) && page("after the star");
       }},
      {"skip, then a load", 4,
       [&] {
         return readPage() && Keys({"F3"}) && page("page three") && Keys({"Escape"}) && menu() &&
                Keys({"Down", "Return"}) &&
                Await([](const Look& l) { return !l.rows.empty() && Contains(l.rows[0], "ロード項目"); }) &&
                Keys({"Return"}) && loaded();
       }},
      {"skip, then the menu", 1,
       [&] {
         return readPage() && Keys({"F3"}) && page("page three") && Keys({"Escape"}) && menu() &&
                Keys({"Escape"}) && page("page three");
       }},
      {"skip, ended by a movie", 5,
       [&] {
         // The first time round the movie plays to its end and the page after it is read;
         // skip mode started on the second round would run past that page were it still on.
         return Keys({"Return"}) && page("page two") && Keys({"Return"}) && page("after the movie") &&
                Keys({"Return"}) && page("page one") && Keys({"F3"}) && page("after the movie") && Pass(2) &&
                m_last.awaited == kPage && m_last.text == "after the movie";
       }},
      // F1 shows the notepad in the game window, F1 there asks to go back, and "はい(&Y)" (Left
      // from the focused "いいえ(&N)", then Return) gives the game back: no window of the
      // notepad stays and the page takes Return again.
      {"skip, then the boss key answered Yes", 1,
       [&] {
         return readPage() && Keys({"F3"}) && page("page three") && Keys({"F1"}) && notepads(1) &&
                Keys({"F1"}) && notepads(2) && KeysHere({"Left", "Return"}) && notepads(0) &&
                Keys({"Return"}) && page("page four");
       }},
      {"skip, then the title", 1,
       [&] {
         return readPage() && Keys({"F3"}) && page("page three") && Keys({"Escape"}) && menu() &&
                Keys({"Down", "Down", "Down", "Down", "Return"}) && loaded();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(StartAtFirstPage(row.scene)) << Failure();
    ASSERT_FALSE(m_last.Lit()) << m_last.buttons;
    if (!row.play()) {
      ADD_FAILURE() << "the row could not be played\n" << Failure();
      continue;
    }
    ASSERT_TRUE(Pass(2));
    EXPECT_FALSE(m_last.Lit()) << m_last.buttons << "\n" << Failure();
    EXPECT_TRUE(Contains(m_last.buttons, "SKIP_") && Contains(m_last.buttons, "AUTO_")) << m_last.buttons;
  }
}

// How far the writing of a frame window keeps off the lines of its frame, in pixels of the
// picture: the lines are drawn in the skin's edge colour, the writing is light (white, or the
// light blue of a heading); negative when either could not be found.
struct Margins {
  long left = -1, top = -1, right = -1, bottom = -1;
};

Margins TextMargins(const std::string& rgb, const long outer[4]) {
  const auto px = [&](long x, long y) {
    return reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 1280 + x) * 3;
  };
  const auto edge = [&](long x, long y) {
    const uint8_t* p = px(x, y);
    return std::abs(p[0] - 120) < 30 && std::abs(p[1] - 150) < 30 && std::abs(p[2] - 210) < 30;
  };
  const auto writing = [&](long x, long y) { return px(x, y)[1] >= 180 && px(x, y)[2] >= 180; };
  const long L = std::max(0L, outer[0]), T = std::max(0L, outer[1]), R = std::min(1280L, outer[2]),
             B = std::min(720L, outer[3]);
  Margins m;
  if (R - L < 40 || B - T < 40) return m;
  // A line: a column (row) near the outer edge whose middle half is mostly edge colour; the
  // innermost such.
  const auto column = [&](long x) {
    long n = 0;
    for (long y = T + (B - T) / 4; y < B - (B - T) / 4; ++y) n += edge(x, y);
    return 2 * n > (B - T) / 2;
  };
  const auto row = [&](long y) {
    long n = 0;
    for (long x = L + (R - L) / 4; x < R - (R - L) / 4; ++x) n += edge(x, y);
    return 2 * n > (R - L) / 2;
  };
  long lineL = -1, lineR = -1, lineT = -1, lineB = -1;
  for (long x = L; x < L + 20; ++x)
    if (column(x)) lineL = x;
  for (long x = R - 1; x >= R - 20; --x)
    if (column(x)) lineR = x;
  for (long y = T; y < T + 20; ++y)
    if (row(y)) lineT = y;
  for (long y = B - 1; y >= B - 20; --y)
    if (row(y)) lineB = y;
  if (lineL < 0 || lineR < 0 || lineT < 0 || lineB < 0) return m;
  long textL = R, textR = -1, textT = B, textB = -1;
  for (long y = lineT + 1; y < lineB; ++y)
    for (long x = lineL + 1; x < lineR; ++x)
      if (writing(x, y)) {
        textL = std::min(textL, x), textR = std::max(textR, x);
        textT = std::min(textT, y), textB = std::max(textB, y);
      }
  if (textR < 0) return m;
  return {textL - lineL - 1, textT - lineT - 1, lineR - textR - 1, lineB - textB - 1};
}

// The writing of the menus' windows keeps a margin from their frames, as a player expects of a
// panel: the save list with its empty slots ("データ無し", the widest row), the question
// before a save over another, the system menu and a choice.
TEST_F(PlayerKeysWindowTest, TheWritingOfTheWindowsKeepsOffTheirFrames) {
  if (Output("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is missing";
  struct Row {
    const char* name;
    int scene;
    std::vector<std::string> keys;  // from the first page
    const char* row;                // a row of the window
  };
  const std::vector<std::string> toChoice = {"Return", "Return", "Return", "Return", "Return", "Return"};
  const Row windows[] = {
      {"the save list's empty slots", 1, {"Escape", "Return"}, "データ無し"},
      {"the overwrite question", 4, {"Escape", "Return", "Return"}, "上書き保存"},
      {"the system menu", 1, {"Escape"}, "セーブ"},
      {"a choice", 1, toChoice, "right"},
  };
  constexpr long kLeast = 10;  // pixels between the writing and the inner side of a line
  for (const Row& w : windows) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(StartAtFirstPage(w.scene)) << Failure();
    for (const std::string& key : w.keys) {
      ASSERT_TRUE(Keys({key}));
      ASSERT_TRUE(Next()) << Failure();
    }
    ASSERT_TRUE(Await([&](const Look& l) {
      return l.awaited == kWindow && l.focus[2] > l.focus[0] &&
             std::any_of(l.rows.begin(), l.rows.end(),
                         [&](const std::string& r) { return Contains(r, w.row); });
    })) << Failure();
    const Look window = m_last;
    ASSERT_TRUE(Pass(2));
    const std::string picture = Picture();
    ASSERT_FALSE(picture.empty());
    const Margins m = TextMargins(picture, window.focus);
    EXPECT_GE(m.left, kLeast) << "left";
    EXPECT_GE(m.right, kLeast) << "right";
    EXPECT_GE(m.top, kLeast) << "top";
    EXPECT_GE(m.bottom, kLeast) << "bottom";
  }
}

}  // namespace
