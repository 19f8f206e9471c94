// Start to first frame of the game executable: spawned in a private home whose settings have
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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/Registry.h"
#include "platform/sys/SysPaths.h"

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
    ok = !ec && SetRegistryDword(g_RegSectionMain, "ConnectNetwork", 0);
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

Start RunOnce(const Home& home) {
  Start result;
  // A run that was cut short would make the next one ask about it.
  SetRegistryDword(g_RegSectionMain, "SafetyQuit", 0);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = "no pipe";
    return result;
  }
  std::vector<std::string> vars = home.Environment();
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  std::string exe = g_exe;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  const Clock::time_point t0 = Clock::now();
  const int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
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
  if (result.firstFrame < 0) {
    const size_t tail = text.size() > 2000 ? text.size() - 2000 : 0;
    result.error = "no first frame within " + std::to_string(kLimitSeconds) + " s; the output ended with:\n" +
                   text.substr(tail);
  }
  return result;
}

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
  // What is left after the benchmark's own flags: the executable to start.
  if (argc > 1) g_exe = std::filesystem::absolute(argv[1]).string();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
