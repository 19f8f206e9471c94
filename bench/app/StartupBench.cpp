// Start to first window, and start to first frame, of the game executable.
//
// BM_StartToFirstWindow: the player waits for the launcher. The game is spawned in a private
// home and timed until the X server maps its first window (MapNotify, watched on the root
// window: the game's own window, or the frame a window manager put it in), median of 7.
// Counters say where the time goes: the first line the game writes (the libraries loaded, GTK
// open, our own start-up begun; "first_line_ms"), the launcher's settings line, written while
// the launcher is built ("launcher_ms"), the shared objects the game has mapped when its window
// comes ("libraries"), and whether anything asked for the desktop's session bus before the
// window: the game's session bus address is a socket of the benchmark's, and connections to it
// before the MapNotify are counted ("bus_before_window"). For its first 3 s on screen the window
// is then pinged as a window manager pings it (_NET_WM_PING, which GTK answers from its main loop),
// every 10 ms whether the last one was answered or not, each answer timed: the longest wait for
// an answer is the longest time the launcher's main loop did not answer ("held_ms"), and when
// that ping was sent, counted from the map ("held_at_ms"). The game is then ended with SIGTERM.
// With STARTUP_BENCH_EACH set, each start's figures are written to stderr as well.
//
// BM_BareGtkWindow: the same for a bare GTK 3 window with a label and a button
// (bare_gtk_window), the yardstick of the launcher's first window. BM_FirstWindowAgainstBare
// starts the two in turns and gives the launcher's time over the bare window's.
//
// BM_StartToFirstFrame: spawned in a private home whose settings have
// answered the network question, with the launcher pressing its own start button as the window
// tests have it, and timed from the spawn until the game logs "First frame presented" (read
// from its debug output, stderr, as the lines arrive). The game is then ended by SIGTERM, its
// clean quit. Counters give the time to earlier start-up lines: the launcher's window, the
// device report and the global script.
//
// Needs an X server: xvfb-run -a -s "-screen 0 1920x1080x24" startup_bench [path/to/velmor_g_test]
// (the default is the velmor_g_test of this build, the game with the tests' hooks: velmor_g
// itself never presses the launcher's button; the sample game must lie beside it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/Registry.h"
#include "platform/sys/SysPaths.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_exe = VG_GAME_EXE;

constexpr const char* kFirstFrame = "First frame presented";
// Earlier lines of every start, in the order they come.
struct Mark {
  const char* counter;
  const char* line;
};
constexpr Mark kMarks[] = {
    {"launcher_ms", "Launcher: "}, {"device_ms", "[Direct3D]"}, {"script_ms", "global script ready"}};
constexpr int kLimitSeconds = 60;
constexpr int kQuitSeconds = 20;  // for the clean quit, before SIGKILL

// A private home: settings, documents and the log of the runs.
struct Home {
  std::string dir, config, docs;
  bool ok = false;

  Home() {
    char pattern[] = "/tmp/startup-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    config = dir + "/config";
    docs = dir + "/docs";
    std::error_code ec;
    std::filesystem::create_directories(config, ec);
    std::filesystem::create_directories(docs, ec);
    std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << docs << "\"\n";
    sys::SetConfigDirOverride(config);
    // The network question answered as the game stores it (with the update check following the
    // answer): a first start would ask it and write the answers before the launcher.
    ok = !ec && SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 0) &&
         SetRegistryDword(g_RegSectionMain, "AutoUpdate", 0);
  }
  ~Home() {
    sys::SetConfigDirOverride("");
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // This process's environment with the home's folders in place of the player's.
  std::vector<std::string> Environment() const {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("VG_TEST_", 0) == 0 ||
          v.rfind("SDL_AUDIODRIVER=", 0) == 0)
        continue;
      vars.push_back(v);
    }
    // No sound card on the test machines: SDL's dummy output takes the sound.
    for (const std::string& v : {"HOME=" + dir, "XDG_CONFIG_HOME=" + config,
                                 std::string("SDL_AUDIODRIVER=dummy"), std::string("VG_TEST_LAUNCHER=start")})
      vars.push_back(v);
    return vars;
  }
};

// One start of the game: seconds from the spawn to each mark and to the first frame (negative
// for a line that never came).
struct Start {
  double marks[std::size(kMarks)] = {-1, -1, -1};
  double firstFrame = -1;
  std::string error;
};

// Starts the game with the environment `vars`, its standard output thrown away and its errors
// (where the log's lines also go) into `errFd`. Returns posix_spawn's result.
int SpawnGame(std::vector<std::string> vars, int errFd, pid_t* pid, std::string exe = g_exe) {
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  char* argv[] = {exe.data(), nullptr};
  const int spawned = posix_spawn(pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return spawned;
}

// The processes the game started (WebKit's web and network processes) outlive it for a while
// and come to this process (a child subreaper, from main): they are waited for, up to a few
// seconds, so that the next start does not share the processors with them.
void ReapOrphans() {
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  for (pid_t reaped; (reaped = waitpid(-1, &status, WNOHANG)) >= 0 && Clock::now() < giveUp;)
    if (reaped == 0) usleep(10000);
}

Start RunOnce(const Home& home) {
  Start result;
  // A run that was cut short would make the next one ask about it.
  SetRegistryDword(g_RegSectionMain, "SafetyQuit", 0);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = "no pipe";
    return result;
  }
  pid_t pid = -1;
  const Clock::time_point t0 = Clock::now();
  const int spawned = SpawnGame(home.Environment(), out[1], &pid);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    result.error = "cannot start " + g_exe;
    return result;
  }

  // Reads the output as it comes, until it ends or the limit passes; the pipe is drained to
  // the end so the game never blocks on a full pipe while it quits.
  std::string text;
  size_t scanned = 0, next = 0;
  bool stopped = false;
  Clock::time_point limit = t0 + std::chrono::seconds(kLimitSeconds);
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    if (left <= 0) break;
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    const double at = std::chrono::duration<double>(Clock::now() - t0).count();
    text.append(buf, static_cast<size_t>(n));
    // Marks are looked for in whole lines only, in order.
    for (size_t end; (end = text.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
      const std::string_view line(text.data() + scanned, end - scanned);
      if (next < std::size(kMarks) && line.find(kMarks[next].line) != std::string_view::npos)
        result.marks[next++] = at;
      if (result.firstFrame < 0 && line.find(kFirstFrame) != std::string_view::npos) {
        result.firstFrame = at;
        kill(pid, SIGTERM);
        stopped = true;
        limit = Clock::now() + std::chrono::seconds(kQuitSeconds);
      }
    }
  }
  close(out[0]);
  if (!stopped) kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < kQuitSeconds * 20 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ReapOrphans();
  if (result.firstFrame < 0) {
    const size_t tail = text.size() > 2000 ? text.size() - 2000 : 0;
    result.error = "no first frame within " + std::to_string(kLimitSeconds) + " s; the output ended with:\n" +
                   text.substr(tail);
  }
  return result;
}

// One start to the launcher's window: milliseconds from the spawn to the first MapNotify of a
// window of the X server's root, to the first line of output and to the launcher's line
// (negative for what never came), and what the game had done by then.
struct WindowStart {
  double window = -1, firstLine = -1, launcher = -1, held = -1, heldAt = -1;
  int libraries = 0, busBeforeWindow = 0;
  std::string error;
};

// The shared objects the process has mapped.
int CountLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find(".so") != std::string::npos) files.insert(file);
  }
  return static_cast<int>(files.size());
}

// 1 when the root window holds GDK's kept GL visuals (GDK_VISUALS), else 0.
double GlVisualsKept() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "GDK_VISUALS", False), 0, 2, False,
                         AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
      items > 0;
  if (data) XFree(data);
  XCloseDisplay(x);
  return found ? 1 : 0;
}

// The game's own window in what was mapped on the root: the window itself where no window
// manager runs, else the one inside the manager's frame that takes WM_PROTOCOLS.
Window ClientWindow(Display* x, Window w, Atom protocols) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool has = XGetWindowProperty(x, w, protocols, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                      &after, &data) == Success &&
                   type != 0;
  if (data) XFree(data);
  if (has) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(x, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = ClientWindow(x, children[i], protocols);
    if (children) XFree(children);
  }
  return found;
}

constexpr int kWatchMs = 3000;    // how long the window's main loop is watched
constexpr int kPingEveryMs = 10;  // a ping is sent this often while it is watched

WindowStart RunToWindow(const Home& home, Display* x, const std::string& exe = g_exe) {
  WindowStart result;
  SetRegistryDword(g_RegSectionMain, "SafetyQuit", 0);
  // The session bus the game is told of: a socket of ours that only counts connections.
  const std::string busPath = home.dir + "/bus";
  unlink(busPath.c_str());
  const int bus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", busPath.c_str());
  if (bus < 0 || bind(bus, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(bus, 16) != 0) {
    if (bus >= 0) close(bus);
    result.error = "no bus socket";
    return result;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(bus);
    result.error = "no pipe";
    return result;
  }
  std::vector<std::string> vars;
  for (const std::string& v : home.Environment())
    if (v != "VG_TEST_LAUNCHER=start" && v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) vars.push_back(v);
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + busPath);
  pid_t pid = -1;
  // Windows mapped before the spawn (none on a fresh server) do not count.
  while (XPending(x)) {
    XEvent e;
    XNextEvent(x, &e);
  }
  const Clock::time_point t0 = Clock::now();
  const int spawned = SpawnGame(std::move(vars), out[1], &pid, exe);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    close(bus);
    result.error = "cannot start " + exe;
    return result;
  }
  auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False), ping = XInternAtom(x, "_NET_WM_PING", False);
  Window window = 0;
  long pingSent = 0;                  // the serial of the last ping sent (its time field)
  std::map<long, double> unanswered;  // serial -> when it was sent
  double nextPing = 0, watchEnd = 0;
  auto sendPing = [&] {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = ++pingSent;
    e.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(x, window, False, NoEventMask, &e);
    XFlush(x);
    unanswered[pingSent] = ms();
    nextPing = ms() + kPingEveryMs;
  };
  std::string text;
  size_t scanned = 0;
  bool outOpen = true;
  const Clock::time_point limit = t0 + std::chrono::seconds(kLimitSeconds);
  while ((result.window < 0 || ms() < watchEnd) && Clock::now() < limit) {
    pollfd p[3] = {{ConnectionNumber(x), POLLIN, 0}, {bus, POLLIN, 0}, {outOpen ? out[0] : -1, POLLIN, 0}};
    if (window && ms() < watchEnd && ms() >= nextPing) sendPing();
    const int wait = window ? std::clamp(static_cast<int>(nextPing - ms()), 0, kPingEveryMs) : 10;
    if (!XPending(x) && poll(p, 3, wait) <= 0) continue;
    // Closed at once: the caller finds no bus there and goes on, as where none runs.
    for (int c; (c = accept4(bus, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      close(c);
      if (result.window < 0) ++result.busBeforeWindow;
    }
    if (p[2].revents) {
      char buf[4096];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) outOpen = false;
      else text.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = text.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
        const std::string_view line(text.data() + scanned, end - scanned);
        if (result.firstLine < 0) result.firstLine = ms();
        if (result.launcher < 0 && line.find("Launcher: ") != std::string_view::npos) result.launcher = ms();
      }
    }
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapNotify && !e.xmap.override_redirect && result.window < 0) {
        const double mapped = ms();
        const Window client = ClientWindow(x, e.xmap.window, protocols);
        if (!client) continue;  // a window manager's own
        result.window = mapped;
        result.libraries = CountLibraries(pid);
        window = client;
        watchEnd = result.window + kWatchMs;
        result.held = 0;
        sendPing();
      } else if (e.type == ClientMessage && window && e.xclient.message_type == protocols &&
                 static_cast<Atom>(e.xclient.data.l[0]) == ping) {
        if (const auto sent = unanswered.find(e.xclient.data.l[1]); sent != unanswered.end()) {
          if (ms() - sent->second > result.held) {
            result.held = ms() - sent->second;
            result.heldAt = sent->second - result.window;
          }
          unanswered.erase(sent);
        }
      }
    }
  }
  // A ping still unanswered at the end counts for the time it has waited.
  if (window && ms() >= watchEnd)
    for (const auto& [serial, sent] : unanswered)
      if (ms() - sent > result.held) {
        result.held = ms() - sent;
        result.heldAt = sent - result.window;
      }
  // From now on there is no bus at all: what connects later is refused and goes on.
  close(bus);
  unlink(busPath.c_str());
  kill(pid, SIGTERM);
  // Drained while the game quits, so it never blocks on a full pipe (the web processes it
  // started hold the pipe too: its end is not waited for).
  int status = 0;
  for (int i = 0; i < kQuitSeconds * 20 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    pollfd p{out[0], POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 50) > 0 && read(out[0], buf, sizeof buf) <= 0) usleep(50000);
  }
  close(out[0]);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ReapOrphans();
  if (result.window < 0) {
    const size_t tail = text.size() > 2000 ? text.size() - 2000 : 0;
    result.error = "no window within " + std::to_string(kLimitSeconds) + " s; the output ended with:\n" +
                   text.substr(tail);
  }
  return result;
}

// The X connection that sees windows map on the root, and a private home for the starts; nullptr
// (the benchmark skipped) when either cannot be had.
Display* OpenWindowWatch(benchmark::State& state, const Home& home) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    state.SkipWithError("no X display: run under xvfb-run");
    return nullptr;
  }
  if (!home.ok) {
    XCloseDisplay(x);
    state.SkipWithError("no private home");
    return nullptr;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  return x;
}

void StartToFirstWindow(benchmark::State& state, const std::string& exe) {
  Home home;
  Display* x = OpenWindowWatch(state, home);
  if (!x) return;
  const double glVisualsKept = GlVisualsKept();
  WindowStart start;
  for (auto _ : state) {
    start = RunToWindow(home, x, exe);
    if (!start.error.empty()) break;
    state.SetIterationTime(start.window / 1e3);
    // Each start's own figures, beside the medians, when asked for.
    if (std::getenv("STARTUP_BENCH_EACH"))
      std::fprintf(stderr, "%s: window %.1f ms, first line %.1f, launcher %.1f, held %.1f ms at %.0f ms\n",
                   exe == g_exe ? "game" : "bare", start.window, start.firstLine, start.launcher, start.held,
                   start.heldAt);
  }
  XCloseDisplay(x);
  if (!start.error.empty()) return state.SkipWithError(start.error.c_str());
  state.counters["first_line_ms"] = start.firstLine;
  state.counters["launcher_ms"] = start.launcher;
  state.counters["libraries"] = start.libraries;
  state.counters["bus_before_window"] = start.busBeforeWindow;
  state.counters["held_ms"] = start.held;
  state.counters["held_at_ms"] = start.heldAt;
  // Whether GDK's look for GL visuals had been answered on this X server before the start (it
  // is kept on the root window by the first GTK program that made it, for every later one).
  state.counters["gl_visuals_kept"] = glVisualsKept;
}

void BM_StartToFirstWindow(benchmark::State& state) { StartToFirstWindow(state, g_exe); }
void BM_BareGtkWindow(benchmark::State& state) { StartToFirstWindow(state, VG_BARE_WINDOW_EXE); }
// One start per repetition, so that the counters are each start's and their median is given.
BENCHMARK(BM_StartToFirstWindow)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGtkWindow)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The launcher and the bare window in turns, a start of each per repetition (which comes first
// alternates), so that both meet the same load: the machine's other work changes from one
// second to the next, and two benchmarks run one after the other may meet different loads.
// The time is the launcher's; "bare_ms" the bare window's, "ratio" the launcher's over the bare
// window's in the same repetition (their medians are given).
void BM_FirstWindowAgainstBare(benchmark::State& state) {
  Home home;
  Display* x = OpenWindowWatch(state, home);
  if (!x) return;
  // GDK's look for GL visuals is paid by the first GTK program of an X server that has not
  // kept its answer: a start of the bare window before the first pair pays it, for neither.
  static int repetition = 0;
  if (repetition == 0 && GlVisualsKept() == 0) RunToWindow(home, x, VG_BARE_WINDOW_EXE);
  WindowStart game, bare;
  for (auto _ : state) {
    const bool bareFirst = repetition++ % 2 == 1;
    if (bareFirst) bare = RunToWindow(home, x, VG_BARE_WINDOW_EXE);
    game = RunToWindow(home, x, g_exe);
    if (!bareFirst) bare = RunToWindow(home, x, VG_BARE_WINDOW_EXE);
    if (!game.error.empty() || !bare.error.empty()) break;
    state.SetIterationTime(game.window / 1e3);
    if (std::getenv("STARTUP_BENCH_EACH"))
      std::fprintf(stderr, "%s first: game %.1f ms (held %.1f), bare %.1f ms (held %.1f)\n",
                   bareFirst ? "bare" : "game", game.window, game.held, bare.window, bare.held);
  }
  XCloseDisplay(x);
  if (!game.error.empty()) return state.SkipWithError(game.error.c_str());
  if (!bare.error.empty()) return state.SkipWithError(bare.error.c_str());
  state.counters["bare_ms"] = bare.window;
  state.counters["ratio"] = game.window / bare.window;
  state.counters["held_ms"] = game.held;
  state.counters["bare_held_ms"] = bare.held;
}
BENCHMARK(BM_FirstWindowAgainstBare)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StartToFirstFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display: run under xvfb-run");
  Home home;
  if (!home.ok) return state.SkipWithError("no private home");
  double sums[std::size(kMarks)] = {};
  for (auto _ : state) {
    const Start start = RunOnce(home);
    if (!start.error.empty()) return state.SkipWithError(start.error.c_str());
    state.SetIterationTime(start.firstFrame);
    for (size_t i = 0; i < std::size(kMarks); ++i) sums[i] += start.marks[i];
  }
  const double n = static_cast<double>(state.iterations());
  for (size_t i = 0; i < std::size(kMarks); ++i) state.counters[kMarks[i].counter] = sums[i] / n * 1e3;
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What the games leave running when they end comes here, to be waited for (ReapOrphans).
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // What is left after the benchmark's own flags: the executable to start.
  if (argc > 1) g_exe = std::filesystem::absolute(argv[1]).string();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
