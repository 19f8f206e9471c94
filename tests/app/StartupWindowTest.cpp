// The game executable itself under the X server: it starts with private folders, opens its
// window, runs the start script, switches to full screen and back (the picture covers the
// screen, then has the window's size again), ends through the confirmed quit, and leaves
// "SafetyQuit" at 0. A second copy started meanwhile does not start the game.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/Registry.h"
#include "platform/sys/SysPaths.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int status = -1;
};

Child Start(const std::vector<std::string>& env, const std::string& out) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        v.rfind("VG_TEST_ACTIONS=", 0) == 0 || v.rfind("VG_TEST_LAUNCHER=", 0) == 0 ||
        v.rfind("SDL_AUDIODRIVER=", 0) == 0)
      continue;
    vars.push_back(v);
  }
  for (const auto& v : env) vars.push_back(v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::string exe = VG_GAME_EXE;
  char* argv[] = {exe.data(), nullptr};
  Child c;
  if (posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// A helper program with this process's environment (the X display), its output discarded.
Child RunHelper(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Waits for the child's end; kills it after timeoutSec. True when it ended by itself.
bool Wait(Child* c, int timeoutSec) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  while (std::chrono::steady_clock::now() < end) {
    const pid_t r = waitpid(c->pid, &c->status, WNOHANG);
    if (r == c->pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(c->pid, SIGKILL);
  waitpid(c->pid, &c->status, 0);
  return false;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The number after "fps pixels " in the log line at or after at.
int FpsPixels(const std::string& log, size_t at) { return std::atoi(log.c_str() + log.find("fps pixels ", at) + 11); }

// A private home with its own settings and documents folder; the network question has been
// answered before.
class StartupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(sys::MakeDirs(config));
    ASSERT_TRUE(sys::MakeDirs(docs));
    vgtest::WriteFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + docs + "\"\n");
    // The settings store the child uses.
    sys::SetConfigDirOverride(config);
    ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 0));
  }
  void TearDown() override { sys::SetConfigDirOverride(""); }

  // The environment of a child in this home, with the test plan when there is one.
  std::vector<std::string> Env(const std::string& actions = "") const {
    // The test machines have no sound card: SDL's dummy output takes the game's sound, so
    // no run depends on what the system's audio libraries do when they find none.
    // The launcher starts the game by itself, as the player would with its start button.
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config,
                                    "SDL_AUDIODRIVER=dummy", "VG_TEST_LAUNCHER=start"};
    if (!actions.empty()) env.push_back("VG_TEST_ACTIONS=" + actions);
    return env;
  }
  // The game's log; its test lines are printed for the record.
  std::string GameLog() const {
    const std::string log = vgtest::ReadFile(docs + "/QuorvaneWorks/velmor_g_trial/velmor_g.log");
    for (size_t at = log.find("test: "); at != std::string::npos; at = log.find("test: ", at + 1))
      std::printf("%s\n", log.substr(at, log.find('\r', at) - at).c_str());
    return log;
  }

  vgtest::TempDir home;
  const std::string config = home / "config";
  const std::string docs = home / "docs";
};

TEST_F(StartupWindowTest, TheGameOpensItsWindowTogglesFullScreenAndEndsCleanly) {
  // Other tests share the display and may take the focus: before each look the game is
  // brought back as a window manager would when the player clicks it.
  Child game = Start(Env("1500:state,200:fps,300:toggle,1200:activate,300:state,500:altenter,1000:activate,300:state,"
                         "500:quit"),
                     home / "game.out");
  ASSERT_GT(game.pid, 0);

  // A second copy finds the lock, tells the player and ends at once without touching
  // "SafetyQuit".
  // Only once the first copy holds the lock (its log has begun): a loaded machine may be slow.
  const std::string firstLog = docs + "/QuorvaneWorks/velmor_g_trial/velmor_g.log";
  for (int i = 0; i < 600 && !Contains(vgtest::ReadFile(firstLog), "Product: "); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Child second = Start(Env(), home / "second.out");
  ASSERT_GT(second.pid, 0);
  const bool secondEnded = Wait(&second, 5);
  // Its message box waits for the player; it never wrote the system report.
  EXPECT_FALSE(Contains(vgtest::ReadFile(home / "second.out"), "Product: "));
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 1u) << "the first copy runs";

  ASSERT_TRUE(Wait(&game, 120)) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << vgtest::ReadFile(home / "game.out");

  const std::string log = GameLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("SafetyQuit: the previous run"), std::string::npos);
  for (const char* section : {"[Information]", "Product: ", "Path: ", "[DirectSound]", "[Direct3D]", "[DirectInput]"})
    EXPECT_TRUE(Contains(log, section)) << section << "\n" << log;
  EXPECT_LT(log.find("[DirectSound]"), log.find("[Direct3D]"));
  EXPECT_LT(log.find("[Direct3D]"), log.find("[DirectInput]"));
  // The start script ran: its first checkpoint is in the auto-save slot.
  EXPECT_TRUE(vgtest::Exists(docs + "/QuorvaneWorks/velmor_g_trial/save/save100.dat")) << log;
  EXPECT_FALSE(Contains(log, "script is not found")) << log;

  // Windowed with the menu, full screen covering the screen without it (menu command),
  // windowed again (Alt+Enter).
  const size_t first = log.find("test: window 1280x720 windowed, picture 1280x720, menu shown, fps pixels ");
  ASSERT_NE(first, std::string::npos) << log;
  const size_t full = log.find("test: window", first + 1);
  ASSERT_NE(full, std::string::npos) << log;
  const std::string fullLine = log.substr(full, log.find('\n', full) - full);
  EXPECT_TRUE(Contains(fullLine, "full-screen")) << fullLine;
  EXPECT_TRUE(Contains(fullLine, "menu none")) << fullLine;
  EXPECT_FALSE(Contains(fullLine, "picture 1280x720")) << "the picture covers the screen: " << fullLine;
  const size_t back = log.find("test: window 1280x720 windowed, picture 1280x720, menu shown, fps pixels ", full);
  EXPECT_NE(back, std::string::npos) << log;
  EXPECT_TRUE(Contains(log, "Changed fullscreen mode")) << log;

  // The FPS text (Shift+I's command) is drawn in the top-left corner in both modes.
  EXPECT_EQ(FpsPixels(log, first), 0) << log;
  EXPECT_GT(FpsPixels(log, full), 20) << log;
  EXPECT_GT(FpsPixels(log, back), 20) << log;

  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);
  if (!secondEnded) kill(second.pid, SIGKILL), waitpid(second.pid, nullptr, 0);
}

TEST_F(StartupWindowTest, AFullScreenStartLetterboxesTheBackBufferAndAfterACrashSaysSo) {
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "Fullscreen", 1));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ScreenWidth", 1024));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ScreenHeight", 768));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1));  // the last run crashed

  Child game = Start(Env("500:fps,1000:activate,1000:state,500:toggle,1200:activate,300:state,500:quit"), home / "game.out");
  ASSERT_GT(game.pid, 0);
  // The notice about the crash comes first; Return starts the game as its default button does.
  Child answer =
      RunHelper({"xdotool", "search", "--sync", "--onlyvisible", "--name", "お知らせ", "windowfocus", "--sync", "key", "Return"});
  ASSERT_GT(answer.pid, 0);
  EXPECT_TRUE(Wait(&answer, 60)) << "the notice was never shown";
  ASSERT_TRUE(Wait(&game, 120)) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << vgtest::ReadFile(home / "game.out");

  const std::string log = GameLog();
  EXPECT_TRUE(Contains(log, "SafetyQuit: the previous run did not end cleanly.")) << log;
  EXPECT_TRUE(Contains(log, "Launcher: 1024x768 full-screen")) << log;
  EXPECT_TRUE(Contains(log, "[DirectSound]\r\nSound Driver Name: SDL2 audio (dummy)\r\n")) << log;
  const size_t full = log.find("test: window");
  ASSERT_NE(full, std::string::npos) << log;
  const std::string fullLine = log.substr(full, log.find('\r', full) - full);
  EXPECT_TRUE(Contains(fullLine, "full-screen")) << fullLine;
  EXPECT_TRUE(Contains(fullLine, "menu none")) << fullLine;
  // The FPS text sits in the pillar-boxed picture where the design area's corner went.
  EXPECT_GT(FpsPixels(fullLine, 0), 20) << fullLine;
  const size_t windowed = log.find("test: window 1024x768 windowed, picture 1024x768, menu shown", full);
  ASSERT_NE(windowed, std::string::npos) << log;
  EXPECT_GT(FpsPixels(log, windowed), 20) << log;
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);
}

TEST_F(StartupWindowTest, ATerminationSignalQuitsWithoutTheQuestionAndASecondEndsAtOnce) {
  const std::string logPath = docs + "/QuorvaneWorks/velmor_g_trial/velmor_g.log";
  const std::string autoSave = docs + "/QuorvaneWorks/velmor_g_trial/save/save100.dat";
  // Running: the start script has written its first checkpoint.
  auto startRunning = [&](Child* game) {
    std::remove(logPath.c_str());
    std::remove(autoSave.c_str());
    *game = Start(Env(), home / "game.out");
    ASSERT_GT(game->pid, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!vgtest::Exists(autoSave) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(vgtest::Exists(autoSave)) << vgtest::ReadFile(home / "game.out");
  };

  // One signal: the confirmed quit, which saves the window's place and clears "SafetyQuit".
  Child game;
  ASSERT_NO_FATAL_FAILURE(startRunning(&game));
  EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "WindowRect", nullptr), 0u);
  kill(game.pid, SIGTERM);
  ASSERT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(Contains(GameLog(), "Signal 15: the game quits.")) << GameLog();
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 0u);
  EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "WindowRect", nullptr), 16u);

  // Two signals before the game could act on the first (it is stopped meanwhile): the second
  // ends it at once, and "SafetyQuit" tells the next run.
  ASSERT_NO_FATAL_FAILURE(startRunning(&game));
  kill(game.pid, SIGSTOP);
  int stopped = 0;
  ASSERT_EQ(waitpid(game.pid, &stopped, WUNTRACED), game.pid);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  kill(game.pid, SIGHUP);
  kill(game.pid, SIGTERM);
  kill(game.pid, SIGCONT);
  ASSERT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(WIFSIGNALED(game.status)) << game.status;
  EXPECT_EQ(GetRegistryDword(g_RegSectionMain, "SafetyQuit"), 1u);
}

}  // namespace
