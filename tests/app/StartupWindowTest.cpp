// The game executable itself under the X server: it starts with private folders, opens its
// window, runs the start script, switches to full screen and back (the picture covers the
// screen, then has the window's size again), ends through the confirmed quit, and leaves
// "SafetyQuit" at 0. A second copy started meanwhile does not start the game.
#include <elf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "framework/base/FilePath.h"
#include "framework/base/ZStream.h"
#include "platform/sys/SysPaths.h"
#include "support/GameProcess.h"
#include "support/LoopbackServer.h"
#include "support/StalledLookup.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace {

using vgtest::Child;
using vgtest::Contains;
using vgtest::RunHelper;
using vgtest::Wait;

Child Start(const std::vector<std::string>& env, const std::string& out) { return vgtest::StartGame(VG_GAME_EXE, env, out); }

// The number after "fps pixels " in the log line at or after at.
int FpsPixels(const std::string& log, size_t at) { return std::atoi(log.c_str() + log.find("fps pixels ", at) + 11); }

using StartupWindowTest = vgtest::GameHomeTest;

// A test certificate and its key in the home's folder "certs"; "" when none could be made.
std::string MakeCertificates(const vgtest::TempDir& home) {
  const std::string certs = home / "certs";
  std::filesystem::create_directories(certs);
  return net::test::MakeTestCertificate(certs) ? certs : "";
}

bool WaitForWindowNow(const Child& game, const std::string& name) {
  Child search =
      RunHelper({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(game.pid), "--name", name});
  return search.pid > 0 && Wait(&search, 30) && WIFEXITED(search.status) && WEXITSTATUS(search.status) == 0;
}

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
  Wait(&second, 5);  // its message box waits for the player: it is ended after a while
  // Its message box waits for the player; it never wrote the system report.
  EXPECT_FALSE(Contains(vgtest::ReadFile(home / "second.out"), "Product: "));
  // The first copy sets it when it makes its window, after its launcher: on a loaded machine
  // that can come after the second copy has been waited for.
  EXPECT_TRUE(vgtest::WaitUntil([] { return GetRegistryDword(g_RegSectionMain, "SafetyQuit") == 1u; }))
      << "the first copy runs";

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
}

TEST_F(StartupWindowTest, AFullScreenStartLetterboxesTheBackBufferAndAfterACrashSaysSo) {
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "Fullscreen", 1));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ScreenWidth", 1024));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ScreenHeight", 768));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1));  // the last run crashed

  Child game = Start(Env("500:fps,1000:activate,1000:state,500:toggle,1200:activate,300:state,500:quit"), home / "game.out");
  ASSERT_GT(game.pid, 0);
  // The notice about the crash comes first; Return starts the game as its default button does.
  // On a loaded machine the first key may come before the notice can take it: Return is
  // pressed again until the new run's log begins, which it does once the notice has closed.
  const std::string logPath = docs + "/QuorvaneWorks/velmor_g_trial/velmor_g.log";
  bool answered = false;
  for (int i = 0; i < 90 && !answered; ++i) {
    Child answer = RunHelper({"xdotool", "search", "--onlyvisible", "--name", "お知らせ", "windowfocus", "--sync", "key",
                              "Return"});
    ASSERT_GT(answer.pid, 0);
    Wait(&answer, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    answered = Contains(vgtest::ReadFile(logPath), "SafetyQuit: the previous run did not end cleanly.");
  }
  EXPECT_TRUE(answered) << "the notice was never answered";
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
    // The checkpoint follows the opening movie, which a loaded machine plays slowly.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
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

// Polls (a generous while: a loaded machine starts the game slowly) until the child shows a
// window whose title holds name.
bool WaitForWindow(const Child& game, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    Child search =
        RunHelper({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(game.pid), "--name", name});
    if (search.pid > 0 && Wait(&search, 30) && WIFEXITED(search.status) && WEXITSTATUS(search.status) == 0)
      return true;
    if (waitpid(game.pid, nullptr, WNOHANG) == game.pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// The names of the processes below pid (children, grandchildren...) that are WebKit's.
std::vector<std::string> WebKitProcessesBelow(pid_t pid) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> parent, name
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = vgtest::ReadFile(e.path().string() + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const pid_t parent = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    all[std::atoi(n.c_str())] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<std::string> found;
  for (const auto& [p, info] : all) {
    pid_t up = info.first;
    for (int depth = 0; depth < 16 && up > 1 && up != pid; ++depth) up = all.count(up) ? all[up].first : 0;
    if (up == pid && info.second.rfind("WebKit", 0) == 0) found.push_back(info.second);
  }
  return found;
}

// The launcher's news page runs WebKit's processes; they end with the launcher instead of
// staying through the whole game.
TEST_F(StartupWindowTest, TheLaunchersWebProcessesEndWithTheLauncher) {
  const std::string logPath = GameDocs() + "/velmor_g.log";
  Child game = Start(Env(), home / "game.out");
  ASSERT_GT(game.pid, 0);
  // The game's window is up once the start script has written its first checkpoint.
  const std::string autoSave = GameDocs() + "/save/save100.dat";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!vgtest::Exists(autoSave) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(vgtest::Exists(autoSave)) << vgtest::ReadFile(home / "game.out");
  ASSERT_TRUE(Contains(vgtest::ReadFile(logPath), "test: the launcher starts the game"));
  std::vector<std::string> left = WebKitProcessesBelow(game.pid);
  for (int i = 0; i < 600 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = WebKitProcessesBelow(game.pid);
  }
  std::string names;
  for (const auto& n : left) names += n + " ";
  EXPECT_TRUE(left.empty()) << "still running in the game: " << names;
  kill(game.pid, SIGTERM);
  ASSERT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
  EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0) << vgtest::ReadFile(home / "game.out");
}

// The environment of a game that stays at its launcher (the player has not pressed start).
std::vector<std::string> AtTheLauncher(std::vector<std::string> env) {
  for (auto& v : env)
    if (v == "VG_TEST_LAUNCHER=start") v = "VG_TEST_LAUNCHER=wait";
  return env;
}

// The launcher comes before anything that reaches for the desktop's session bus: the news page's
// WebKit and the pads start after it. The game's session bus is a socket of the test's, which
// takes each connection and closes it (the caller finds no bus and goes on); at the moment the
// X server maps the game's first window every connection made before it has come (it was made
// before the window was asked for), and there is none. GTK's accessibility
// bridge, which is GTK's own, is left out as the other window tests have it.
TEST_F(StartupWindowTest, NothingAsksForTheSessionBusBeforeTheLauncherIsOnScreen) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  const std::string busPath = home / "bus";
  const int bus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(busPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, busPath.c_str(), busPath.size() + 1);
  ASSERT_EQ(bind(bus, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(bus, 16), 0);

  std::vector<std::string> env = AtTheLauncher(Env());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + busPath);
  env.push_back("NO_AT_BRIDGE=1");
  Child game = Start(env, home / "game.out");
  ASSERT_GT(game.pid, 0);
  bool mapped = false;
  int before = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!mapped && std::chrono::steady_clock::now() < end && waitpid(game.pid, nullptr, WNOHANG) == 0) {
    pollfd p[2] = {{ConnectionNumber(x), POLLIN, 0}, {bus, POLLIN, 0}};
    if (!XPending(x) && poll(p, 2, 100) <= 0) continue;
    // Closed at once: the caller finds no bus there and goes on, as where none runs.
    for (int c; (c = accept4(bus, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++before) close(c);
    while (XPending(x) && !mapped) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type != MapNotify || e.xmap.override_redirect) continue;
      mapped = true;
      for (int c; (c = accept4(bus, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++before) close(c);
    }
  }
  // From now on there is no bus at all: what connects later (WebKit) is refused and goes on.
  close(bus);
  XCloseDisplay(x);
  EXPECT_TRUE(mapped) << vgtest::ReadFile(home / "game.out");
  EXPECT_EQ(before, 0) << "connections to the session bus before the first window";
  kill(game.pid, SIGTERM);
  EXPECT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
}

// On a desktop without a session bus the game starts none: it plays with its sound and pads
// started (SDL asks libdbus for the bus there) and no dbus-launch was run. A dbus-launch of the
// test's own, found first in PATH, tells whether one was.
TEST_F(StartupWindowTest, WithoutASessionBusTheGameStartsNone) {
  ASSERT_TRUE(vgtest::WriteFile(home / "bin/dbus-launch",
                                "#!/bin/sh\necho \"$@\" > \"$VG_TEST_DBUS_LAUNCHED\"\nexit 1\n"));
  ASSERT_EQ(chmod((home / "bin/dbus-launch").c_str(), 0755), 0);
  ASSERT_TRUE(sys::MakeDirs(home / "runtime"));
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = Env();
  env.push_back("PATH=" + home / "bin" + (path ? ":" + std::string(path) : ""));
  env.push_back("VG_TEST_DBUS_LAUNCHED=" + home / "launched");
  env.push_back("DBUS_SESSION_BUS_ADDRESS");             // no bus named
  env.push_back("XDG_RUNTIME_DIR=" + home / "runtime");  // and none in the runtime folder
  Child game = Start(env, home / "game.out");
  ASSERT_GT(game.pid, 0);
  // Playing: the start script has written its first checkpoint, after the sound and the pads
  // started.
  const std::string autoSave = GameDocs() + "/save/save100.dat";
  ASSERT_TRUE(vgtest::WaitUntil([&] { return vgtest::Exists(autoSave) || game.Ended(); }, 180))
      << vgtest::ReadFile(home / "game.out");
  ASSERT_TRUE(vgtest::Exists(autoSave)) << vgtest::ReadFile(home / "game.out");
  kill(game.pid, SIGTERM);
  EXPECT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
  const std::string log = GameLog();
  EXPECT_TRUE(Contains(log, "[DirectSound]")) << log;
  EXPECT_FALSE(vgtest::Exists(home / "launched"))
      << "dbus-launch ran: " << vgtest::ReadFile(home / "launched");
}

// Whether the game process has a file of this name mapped (a module, a library it loaded).
bool Maps(const Child& game, const std::string& name) {
  return Contains(vgtest::ReadFile("/proc/" + std::to_string(game.pid) + "/maps"), name);
}

// The modules that bring WebKit and FFmpeg, as a player may have them beside the program: there,
// missing, of another build, their library missing. Where one cannot be used the launcher still
// opens, its news page stays empty, the movies are skipped, and the run says why in one line
// each; where they are there, the news page and the movie bring their libraries in.
TEST_F(StartupWindowTest, TheLauncherAndTheMoviesWithAndWithoutTheirModules) {
  const std::string empty = home / "no-modules";
  ASSERT_TRUE(sys::MakeDirs(empty));
  const std::string webLine = "Error: web view: WebKit could not be loaded, no page is shown (";
  const std::string movieLine = "FFmpeg could not be loaded, the movie is not played (";
  const struct {
    const char* name;
    std::string folder;       // VG_TEST_MODULE_DIR; empty: the game folder's own modules
    std::string reason;       // in the web view's line; empty: the modules are used
    std::string movieReason;  // in the movie's line
  } cases[] = {
      {"beside the program", "", "", ""},
      {"missing", empty, empty + "/libvg_webview.so: No such file or directory)",
       empty + "/libvg_movie.so: No such file or directory)"},
      {"of another build", VG_ALTERED_MODULES "/other-build", "(a module of another build (",
       "libvg_movie.so: a module of another build ("},
      {"library missing", VG_ALTERED_MODULES "/library-missing", "libwebkit2gtk-4.X.so", "libavformaX.so"},
  };
  const std::string logPath = GameDocs() + "/velmor_g.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = AtTheLauncher(Env());
    if (!c.folder.empty()) env.push_back("VG_TEST_MODULE_DIR=" + c.folder);
    std::remove(logPath.c_str());
    Child game = Start(env, home / "game.out");
    ASSERT_GT(game.pid, 0);
    EXPECT_TRUE(WaitForWindow(game, "Velmor")) << vgtest::ReadFile(home / "game.out");
    if (c.reason.empty()) {
      // The news page's view is made: its web process runs.
      EXPECT_TRUE(vgtest::WaitUntil([&] { return !WebKitProcessesBelow(game.pid).empty(); })) << GameLog();
      EXPECT_TRUE(Maps(game, "/libvg_webview.so"));
      EXPECT_TRUE(Maps(game, "libwebkit2gtk-4.1.so"));
    } else {
      EXPECT_TRUE(vgtest::WaitUntil([&] { return Contains(GameLog(), webLine); })) << GameLog();
    }
    EXPECT_TRUE(WaitForWindowNow(game, "Velmor")) << "the launcher stays";
#ifndef __SANITIZE_ADDRESS__
    // The libraries of the game's sound, pads, network and digests come when first called, not
    // with the launcher (the sanitizer build links them at its start).
    for (const char* library : {"libSDL2-2.0.so", "libcurl.so", "libcrypto.so", "libmpg123.so", "libswresample.so",
                                "libavutil.so"})
      EXPECT_FALSE(Maps(game, std::string("/") + library)) << library << " at the launcher";
#endif
    kill(game.pid, SIGTERM);
    ASSERT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
        << vgtest::ReadFile(home / "game.out");
    std::string log = GameLog();
    const size_t web = log.find(webLine);
    if (c.reason.empty()) {
      EXPECT_EQ(web, std::string::npos) << log;
    } else {
      EXPECT_EQ(web, log.rfind(webLine)) << "one line: " << log;
      EXPECT_NE(log.find(c.reason, web), std::string::npos) << log;
    }

    // The game, past the launcher, to the checkpoint after its opening movie.
    DeleteRegistry(g_RegSectionMain, "SafetyQuit");
    env = Env();
    if (!c.folder.empty()) env.push_back("VG_TEST_MODULE_DIR=" + c.folder);
    std::remove(logPath.c_str());
    const std::string autoSave = GameDocs() + "/save/save100.dat";
    std::remove(autoSave.c_str());
    game = Start(env, home / "game.out");
    ASSERT_GT(game.pid, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!vgtest::Exists(autoSave) && std::chrono::steady_clock::now() < end &&
           waitpid(game.pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(vgtest::Exists(autoSave)) << vgtest::ReadFile(home / "game.out");
    if (c.reason.empty()) {
      EXPECT_TRUE(Maps(game, "/libvg_movie.so")) << "the opening movie brings FFmpeg in";
      EXPECT_TRUE(Maps(game, "libavcodec.so"));
    }
    EXPECT_TRUE(Maps(game, "/libSDL2-2.0.so")) << "the sound output brings SDL in";
    kill(game.pid, SIGTERM);
    ASSERT_TRUE(Wait(&game, 60)) << vgtest::ReadFile(home / "game.out");
    log = GameLog();
    const size_t movie = log.find(movieLine);
    if (c.reason.empty()) {
      EXPECT_EQ(movie, std::string::npos) << log;
    } else {
      EXPECT_NE(movie, std::string::npos) << log;
      EXPECT_NE(log.find(c.movieReason, movie), std::string::npos) << log;
    }
  }
}

// The names an ELF program or library defines in its dynamic symbol table and binds globally
// (what it exports); empty when the file cannot be read as one.
std::vector<std::string> ExportedNames(const std::string& path) {
  const std::string file = vgtest::ReadFile(path);
  std::vector<std::string> names;
  auto fits = [&](uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header)) return names;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
    return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size() ||
        !fits(table.sh_offset, table.sh_size))
      continue;
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) continue;
    for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      // A local entry binds nothing outside the file.
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL ||
          symbol.st_name >= strings.sh_size)
        continue;
      const char* name = file.data() + strings.sh_offset + symbol.st_name;
      names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
    }
  }
  return names;
}

// Every change to the environment is made at the top of main, before the first thread: once
// the game window and its picture context exist (the launcher's WebKit load, the network's and
// GLib's threads have run meanwhile), `environ` is still the array main left when its start was
// done, as a change would free it under another thread's getenv; and Mesa's renderer still
// draws with four threads at most, unless the player chose otherwise.
TEST_F(StartupWindowTest, TheEnvironmentIsAsMainLeftItOnceTheWindowAndItsPictureExist) {
  Child game = Start(Env("1500:state,0:environ,0:quit"), home / "game.out");
  ASSERT_GT(game.pid, 0);
  ASSERT_TRUE(Wait(&game, 120)) << vgtest::ReadFile(home / "game.out");
  const std::string log = GameLog();
  ASSERT_TRUE(Contains(log, "test: window ")) << "the picture was shown: " << log;
  const char* player = std::getenv("LP_NUM_THREADS");
  const std::string threads = player ? player : std::thread::hardware_concurrency() > 4 ? "4" : "(unset)";
  EXPECT_TRUE(Contains(log, "test: environment as at the start, LP_NUM_THREADS=" + threads)) << log;
}

// The game folder players copy holds the shipped program, not the one with the tests' hooks,
// and the program exports only what its modules call: the names of the libraries linked into
// it (Lua's, tolua++'s) would otherwise come before the same names in every library loaded
// later.
TEST_F(StartupWindowTest, TheGameFolderHoldsTheShippedProgramWhichExportsOnlyWhatItsModulesCall) {
  const std::string shipped = VG_SHIPPED_GAME_EXE, hooked = VG_GAME_EXE;
  EXPECT_NE(shipped.substr(0, shipped.rfind('/')), hooked.substr(0, hooked.rfind('/')));
  for (const std::string& exe : {shipped, hooked}) {
    SCOPED_TRACE(exe);
    const std::vector<std::string> names = ExportedNames(exe);
    ASSERT_FALSE(names.empty());
    std::string libraries;
    for (const std::string& name : names)
      if (name.rfind("lua", 0) == 0 || name.rfind("tolua", 0) == 0) libraries += name + " ";
    EXPECT_EQ(libraries, "");
    // What the movie module calls back: the sound card's lock.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
      return n.rfind("_ZN5audio11SoundBuffer4LockE", 0) == 0;
    }));
  }
}

// The shipped program, linked with the toolchain's habit and with each of the linker's two for
// libraries nothing calls (--as-needed, --no-as-needed), exports no name that SDL, libcurl,
// OpenSSL, libmpg123, FFmpeg or the C++ library define: each of those libraries, and every
// other one loaded, would bind to the program's forwarder or copy of that name instead of the
// library's own.
TEST_F(StartupWindowTest, TheShippedProgramLinkedEitherWayExportsNoNameOfTheLibrariesItUses) {
  std::map<std::string, std::string> theirs;  // name -> the library's file
  const std::string files = VG_LIBRARY_FILES;
  for (size_t at = 0; at < files.size();) {
    const size_t comma = std::min(files.find(',', at), files.size());
    const std::string library = files.substr(at, comma - at);
    const std::vector<std::string> names = ExportedNames(library);
    EXPECT_FALSE(names.empty()) << library;
    for (const std::string& name : names) theirs.emplace(name, library.substr(library.rfind('/') + 1));
    at = comma + 1;
  }
  for (const char* exe : {VG_SHIPPED_GAME_EXE, VG_SHIPPED_AS_NEEDED_EXE, VG_SHIPPED_NO_AS_NEEDED_EXE}) {
    SCOPED_TRACE(exe);
    const std::vector<std::string> names = ExportedNames(exe);
    ASSERT_FALSE(names.empty());
    std::string found;
    for (const std::string& name : names)
      if (const auto it = theirs.find(name); it != theirs.end()) found += name + " (" + it->second + ") ";
    EXPECT_EQ(found, "");
    // It still exports what the modules call back.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
      return n.rfind("_ZN5audio11SoundBuffer4LockE", 0) == 0;
    }));
  }
}

// The tests' own authority (VG_TEST_CA_FILE) is trusted only by the tests' own executable:
// velmor_g, the shipped program, keeps the system's authorities even in a build with the
// tests, so the update server's test certificate fails its check there and the offer never
// comes.
TEST_F(StartupWindowTest, OnlyTheTestBuildTrustsTheTestsAuthority) {
  const std::string certs = MakeCertificates(home);
  ASSERT_FALSE(certs.empty()) << "the openssl program made no certificate";
  net::test::LoopbackServer server(certs + "/cert.pem", certs + "/key.pem");
  const std::string url = server.Url("/update.cgi");
  server.SetReply("/update.cgi", net::test::Reply().WithBody("101\nname=Velmor\nmajor=9\nfile=" +
                                                             server.Url("/setup.sh") + "\nexec=setup.sh\n"));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1));
  ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "AutoUpdate", 1));
  ASSERT_TRUE(SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, url.c_str(), 0));
  struct Case {
    const char* exe;
    bool trusted;
  } cases[] = {{VG_GAME_EXE, true}, {VG_SHIPPED_GAME_EXE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    DeleteRegistry(g_RegSectionMain, "SafetyQuit");
    std::vector<std::string> env = Env();
    env.push_back("VG_TEST_CA_FILE=" + certs + "/cert.pem");
    const size_t before = server.Requests().size();
    Child game = vgtest::StartGame(c.exe, env, home / "game.out");
    ASSERT_GT(game.pid, 0);
    if (c.trusted) {
      // The offer's question.
      EXPECT_TRUE(WaitForWindow(game, "確認")) << vgtest::ReadFile(home / "game.out");
      EXPECT_EQ(server.Requests().size(), before + 1);
    } else {
      EXPECT_TRUE(vgtest::WaitUntil([&] { return Contains(GameLog(), "Connect failed(-1) : " + url); }))
          << GameLog();
      EXPECT_EQ(server.Requests().size(), before) << "the certificate was not believed";
    }
    kill(game.pid, SIGTERM);
    ASSERT_TRUE(Wait(&game, 30)) << vgtest::ReadFile(home / "game.out");
  }
}

// Every modal loop that runs before the game window ends on the quit signal as the game does,
// and so does a request that a server holds: the program ends with 0 at once. Each row sets up
// the settings that bring its loop or its request up.
TEST_F(StartupWindowTest, ATerminationSignalEndsEveryLoopAndRequestBeforeTheGameWindow) {
  const std::string certs = MakeCertificates(home);
  ASSERT_FALSE(certs.empty()) << "the openssl program made no certificate";
  // The update is believed only over https; the game trusts this certificate.
  net::test::LoopbackServer server(certs + "/cert.pem", certs + "/key.pem");
  const std::string updateUrl = server.Url("/update.cgi");
  net::test::LoopbackServer info;  // plain http: the login
  const std::string infoUrl = info.Url("/info/");
  auto requests = [](const net::test::LoopbackServer& s, const std::string& path) {
    size_t n = 0;
    for (const auto& r : s.Requests()) n += r.target.find(path) != std::string::npos;
    return n;
  };
  auto StoreTestAccount = [] {
    const char account[] = "username=player&password=secret";
    uint32_t size = 0;
    void* block = ZCompress(6, account, sizeof account, &size);
    ASSERT_NE(block, nullptr);
    SetRegistry(g_RegSectionMain, "UserAccount", REG_BINARY, block, size);
    FreeFileData(block);
  };
  // A look-up held in the game's own process leaves this mark (followed by its id).
  const std::string stallMark = home / "look-up held";
  pid_t gamePid = 0;
  auto lookUpHeld = [&] {
    return static_cast<size_t>(vgtest::Exists(stallMark + "-" + std::to_string(gamePid)));
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* window;  // part of the title of the window the signal comes to, or null
    bool startLauncher;
    std::function<void(Child*)> reach;  // what the player does to get there, or null
    std::function<void()> check = [] {};
    // How often the request came that a server holds when the signal comes (null: none).
    std::function<size_t()> held = nullptr;
    bool stalledLookUps = false;  // the game's name look-ups of kStalledDomain never answer
  } cases[] = {
      {"network question", [] { DeleteRegistry(g_RegSectionMain, "ConnectNetwork"); }, "確認", true, nullptr,
       // Nobody answered: the question comes again next time.
       [] { EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "ConnectNetwork", nullptr), 0u); }},
      {"emergency dialog", [] { SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1); }, "お知らせ", true,
       nullptr},
      {"launcher", [] {}, "Velmor", false, nullptr,
       [this] { EXPECT_TRUE(Contains(GameLog(), "Signal 15: the game quits.")) << GameLog(); }},
      {"update download",
       [&] {
         SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1);
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 1);
         SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, updateUrl.c_str(), 0);
         // The installer comes a byte at a time: the download runs until the signal.
         server.SetReply("/update.cgi",
                         net::test::Reply().WithBody("101\nname=Velmor\nmajor=9\nfile=" +
                                                     server.Url("/files/setup.sh") + "\nexec=setup.sh\n"));
         server.SetReply("/files/setup.sh", net::test::Reply()
                                                .WithBody(std::string(5000, 'x'))
                                                .WithMode(net::test::Reply::Mode::Trickle)
                                                .WithChunkSize(1)
                                                .WithInterval(100));
       },
       "ダウンロード", true,
       [](Child* game) {
         // The offer's question: Return answers with its default button, Yes.
         ASSERT_TRUE(WaitForWindow(*game, "確認"));
         for (int i = 0; i < 60 && !WaitForWindowNow(*game, "ダウンロード"); ++i) {
           Child answer = RunHelper({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(game->pid),
                                     "--name", "確認", "windowfocus", "--sync", "key", "Return"});
           Wait(&answer, 10);
           std::this_thread::sleep_for(std::chrono::milliseconds(500));
         }
       }},
      // The server takes the query and never answers: only its own time-outs would end it.
      {"update query",
       [&] {
         SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1);
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 1);
         SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, updateUrl.c_str(), 0);
         server.SetReply("/update.cgi", net::test::Reply().WithMode(net::test::Reply::Mode::Stall));
       },
       nullptr, true, nullptr, [] {}, [&] { return requests(server, "/update.cgi"); }},
      // The name server never answers: the update check and the login wait on the look-up.
      {"update query in a name look-up",
       [&] {
         SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1);
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 1);
         const std::string url = std::string("https://update") + vgtest::kStalledDomain + "/update.cgi";
         SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, url.c_str(), 0);
       },
       nullptr, true, nullptr, [] {}, lookUpHeld, true},
      {"login in a name look-up",
       [&] {
         SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1);
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 0);
         const std::string url = std::string("https://info") + vgtest::kStalledDomain + "/info/";
         SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, url.c_str(), 0);
         StoreTestAccount();
       },
       nullptr, true, nullptr,
       [] {
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 0);
         DeleteRegistry(g_RegSectionMain, "UserAccount");
       },
       lookUpHeld, true},
      {"login",
       [&] {
         SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 1);
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 0);
         SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, infoUrl.c_str(), 0);
         StoreTestAccount();
         info.SetReply("/info/login.html", net::test::Reply().WithMode(net::test::Reply::Mode::Stall));
       },
       nullptr, true, nullptr,
       [] {
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 0);
         DeleteRegistry(g_RegSectionMain, "UserAccount");
       },
       [&] { return requests(info, "login.html"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 0));
    DeleteRegistry(g_RegSectionMain, "SafetyQuit");
    c.arrange();
    std::vector<std::string> env = Env();
    env.push_back("VG_TEST_CA_FILE=" + certs + "/cert.pem");
    if (!c.startLauncher) std::erase(env, std::string("VG_TEST_LAUNCHER=start"));
    // The sanitizers' leak check at exit takes seconds on a busy machine: off here, where the
    // time to the end is what counts.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions =
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    if (c.stalledLookUps) {
      // Loaded before the sanitizers' runtime, which then must not insist on coming first.
      env.push_back(std::string("LD_PRELOAD=") + VG_STALLED_LOOKUP_LIB);
      asanOptions += ":verify_asan_link_order=0";
      env.push_back(std::string(vgtest::kStallMarkVariable) + "=" + stallMark);
    }
    env.push_back(asanOptions);
    gamePid = 0;
    std::remove((GameDocs() + "/velmor_g.log").c_str());  // each row's log is its own
    const size_t heldBefore = c.held ? c.held() : 0;
    Child game = Start(env, home / "game.out");
    ASSERT_GT(game.pid, 0);
    gamePid = game.pid;
    if (c.reach) {
      ASSERT_NO_FATAL_FAILURE(c.reach(&game));
    }
    if (c.window) {
      ASSERT_TRUE(WaitForWindow(game, c.window)) << vgtest::ReadFile(home / "game.out");
    }
    if (c.held) {
      ASSERT_TRUE(vgtest::WaitUntil([&] { return c.held() > heldBefore; }))
          << vgtest::ReadFile(home / "game.out");
    }
    kill(game.pid, SIGTERM);
    // The game ends within 10 s of the signal: nothing it leaves, a server's request, a name
    // look-up or a modal loop, holds it. Held, a request would last until the transfer's own
    // time-outs (15 s to connect, 30 s without a byte), a look-up a minute. Timed from the
    // signal itself: before its window exists the game logs the signal only once the request
    // it was in has ended.
    using Clock = std::chrono::steady_clock;
    const auto signalled = Clock::now();
    constexpr auto kBound = std::chrono::seconds(10);
    bool ended = false;
    while (!ended && Clock::now() - signalled < kBound) {
      ended = waitpid(game.pid, &game.status, WNOHANG) == game.pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) ended = waitpid(game.pid, &game.status, WNOHANG) == game.pid;
    const auto since = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    };
    std::printf("%s: ended %lld ms after the signal\n", c.name, static_cast<long long>(since()));
    if (!ended) {
      const bool late = Wait(&game, 60);  // how long it really takes, for the record
      ADD_FAILURE() << "still running " << since() << " ms after the signal (" << (late ? "it ended then" : "killed")
                    << ")\n"
                    << vgtest::ReadFile(home / "game.out");
      continue;
    }
    EXPECT_TRUE(WIFEXITED(game.status) && WEXITSTATUS(game.status) == 0)
        << game.status << "\n"
        << vgtest::ReadFile(home / "game.out");
    c.check();
  }
}

}  // namespace
