/*
 * Gives test programs their surroundings: temporary folders, files, environment values,
 * permissions, waits with a deadline, WAV bytes and child processes. The process part hangs
 * together: Spawn puts a program in a group of its own and adds a mark to its environment, Wait
 * polls Ended until the time is up, and Kill uses group and mark to find what the program started.
 * RunTool goes through all of these and reads the output files last. The allocation hooks share
 * two atomics, so measurements must not overlap.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

// Present only in a sanitizer build; installs hooks that see every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

// Runs inside the allocator on whichever thread allocates, so it must not allocate or lock. A
// failed exchange reloads seen, and the loop ends once a size at least as large is recorded: with
// 4000 stored, a request of 100 changes nothing.
void OnMalloc(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void*) {}

}  // namespace

namespace vgtest {

// The call may block on a pipe that nobody writes to. After half of kWaitSeconds the watchdog
// opens and closes the write end, which frees a blocked open and gives a blocked read its end of
// file. It repeats this, as the call may open the pipe again. The call must not throw: destroying
// the unjoined watchdog would end the program.
bool ReturnsWithoutAWriter(const std::string& pipe, const std::function<void()>& call) {
  std::atomic<bool> done{false}, hung{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds / 2);
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (!done) {
      hung = true;
      // Without O_NONBLOCK this open would itself block while the pipe has no reader; with it, the
      // open fails at once and the next round tries again.
      const int w = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  call();
  done = true;
  watchdog.join();
  return !hung;
}

// Capabilities are a thread's own: capget/capset with pid 0 name the calling thread (glibc's
// wrappers would need libcap, which the tests do without).
ModesApply::ModesApply() {
  if (geteuid() != 0) {
    m_ok = true;
    return;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[2] = {};
  if (syscall(SYS_capget, &header, sets) != 0) return;
  std::memcpy(m_saved, sets, sizeof sets);
  // Capabilities 1 and 2 both fall in sets[0], where bits 1 and 2 are cleared. The permitted set
  // stays as it was, which lets the destructor raise them again; it must run on the same thread.
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    sets[cap / 32].effective &= ~(1u << (cap % 32));
  if (syscall(SYS_capset, &header, sets) != 0) return;
  m_dropped = true;
  m_ok = true;
}

ModesApply::~ModesApply() {
  if (!m_dropped) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[2];
  std::memcpy(sets, m_saved, sizeof sets);
  syscall(SYS_capset, &header, sets);
}

ModeHeld::ModeHeld(const std::string& path, unsigned mode) : m_path(path) {
  struct stat st {};
  if (!m_modes.ok() || stat(path.c_str(), &st) != 0) return;
  // Keeps the permission bits without the file type, in the form chmod takes. When any step here
  // fails, m_held is not set to true and Restore leaves the file alone.
  m_saved = st.st_mode & 07777;
  m_held = chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

void ModeHeld::Restore() {
  if (m_held) chmod(m_path.c_str(), static_cast<mode_t>(m_saved));
  m_held = false;
}

TempDir::TempDir() {
  const char* root = std::getenv("VG_TEST_TMP");
  fs::path base = (root && *root) ? fs::path(root) : fs::path(VG_DEFAULT_TEST_TMP);
  fs::create_directories(base);
  // mkdtemp writes the final name over the X characters, so it needs a writable string and not a
  // path's own text.
  std::string templ = (base / "vgtest-XXXXXX").string();
  if (!mkdtemp(templ.data())) std::abort();
  m_path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  // The error is dropped because a folder that could not be made shows up as a failed open, and so
  // as false.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as empty, the same as an empty one. Reading to the end
// without asking for a size also suits /proc files, which report a size of 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Tested before the clock, so the condition is checked at least once even with a limit of 0
    // seconds.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<size_t> LargestAllocationDuring(const std::function<void()>& run) {
  // The allocator keeps a few hooks for the whole run and cannot take one back: install once.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  // The weak hook function is null outside a sanitizer build. The work still runs then, and the
  // empty result tells "not measured" apart from a largest size of 0.
  if (!installed) {
    run();
    return std::nullopt;
  }
  g_largest.store(0);
  g_watching.store(true);
  run();
  g_watching.store(false);
  return g_largest.load();
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : m_name(name) {
  // An empty m_saved means the variable was not set, so the destructor removes it; a variable set
  // to an empty string is put back as such.
  if (const char* old = std::getenv(name.c_str())) m_saved = old;
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_saved) setenv(m_name.c_str(), m_saved->c_str(), 1);
  else unsetenv(m_name.c_str());
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolResult RunTool(const std::string& exe, const std::string& args, const TempDir& dir) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  // exe and args reach the shell as they are, so the caller quotes them where needed; the two
  // output paths are quoted here.
  const std::string cmd = exe + " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  ToolResult r;
  Child shell = Spawn({"/bin/sh", "-c", cmd}, ThisEnvironment(), "");
  // After a timeout the status keeps its initial value; -1 means that a signal ended the shell.
  // Wait has killed what was left by then, so the files are read after their writers.
  if (Wait(&shell, 5 * kWaitSeconds)) r.status = WIFEXITED(shell.status) ? WEXITSTATUS(shell.status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

namespace {
// Low byte first on any host: 0x01020304 is stored as 04 03 02 01.
void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}
}  // namespace

std::string MakeWav(int channels, int rate, int bits, const std::vector<uint8_t>& data,
                    const std::string& extra, int formatTag) {
  std::string s = "RIFF";
  // Counts what follows this field: 4 for "WAVE", 24 for the fmt chunk with its header, extra, 8
  // for the data header, and the data. 100 bytes of data without extra give 136, in a string of
  // 144.
  Put32(&s, static_cast<uint32_t>(4 + 24 + extra.size() + 8 + data.size()));
  s += "WAVEfmt ";
  Put32(&s, 16);
  Put16(&s, static_cast<uint16_t>(formatTag));
  Put16(&s, static_cast<uint16_t>(channels));
  Put32(&s, static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per frame: 2 channels of 16 bits at 44100 give 176400 and 4.
  Put32(&s, static_cast<uint32_t>(rate * channels * bits / 8));
  Put16(&s, static_cast<uint16_t>(channels * bits / 8));
  Put16(&s, static_cast<uint16_t>(bits));
  s += extra;
  s += "data";
  Put32(&s, static_cast<uint32_t>(data.size()));
  s.append(reinterpret_cast<const char*>(data.data()), data.size());
  return s;
}

std::vector<uint8_t> Samples16(const std::vector<int16_t>& values) {
  std::vector<uint8_t> out(values.size() * 2);
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

std::vector<CorpusFile> ReadCorpus(const std::string& folder) {
  std::vector<CorpusFile> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    // The last value says whether the name states an outcome: "bad-x" gives false and true, a name
    // with neither prefix false and false.
    files.push_back(CorpusFile{name, ReadFile(e.path().string()), ok, ok || name.rfind("bad-", 0) == 0});
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

std::string FixturePath(const std::string& rel) { return std::string(VG_FIXTURES_DIR) + "/" + rel; }

namespace {

std::atomic<unsigned> g_children{0};

bool HasMark(const std::string& marks, const std::string& mark) {
  std::istringstream words(marks);
  for (std::string w; words >> w;)
    if (w == mark) return true;
  return false;
}

struct ProcessInfo {
  pid_t pid = 0, parent = 0, group = 0;
  char state = '?';
  std::string marks;  // a zombie's environment, and so its marks, is gone
};

std::vector<ProcessInfo> Processes() {
  std::vector<ProcessInfo> all;
  std::error_code ec;
  const std::string head = std::string(kChildMarksVariable) + "=";
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(e.path().string() + "/stat");
    // The program's name stands in parentheses and may hold spaces or parentheses itself, so the
    // fields are counted from the last one: "42 (a) b) S 1 42" gives state S, parent 1, group 42.
    // A process that ended since the listing reads as empty and is skipped.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) continue;
    ProcessInfo p;
    p.pid = std::atoi(n.c_str());
    std::istringstream fields(stat.substr(close + 2));
    fields >> p.state >> p.parent >> p.group;
    const std::string environment = ReadFile(e.path().string() + "/environ");
    for (size_t at = 0; at < environment.size();) {
      // Entries end with a zero byte; a last one without it runs to the end of the text.
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, head.size(), head) == 0)
        p.marks = environment.substr(at + head.size(), end - at - head.size());
      at = end + 1;
    }
    all.push_back(p);
  }
  return all;
}

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  // What this object still held is killed before its fields are overwritten; the source is then
  // disarmed, so that its own Kill returns at once.
  Kill();
  pid = other.pid;
  status = other.status;
  m_mark = std::move(other.m_mark);
  m_reaped = other.m_reaped;
  m_killed = other.m_killed;
  other.pid = -1;
  other.m_killed = true;
  return *this;
}

bool Child::Ended() {
  if (pid <= 0 || m_reaped) return true;
  int s = 0;
  const pid_t r = waitpid(pid, &s, WNOHANG);
  if (r == pid) status = s;
  // Once reaped, the id is not waited for again, since the system may give it to another process.
  // If the test reaped it, status stays as it was.
  m_reaped = r == pid || (r < 0 && errno == ECHILD);  // or reaped by the test itself
  return m_reaped;
}

// Sweeps the process list until a sweep finds nothing left and the program is reaped, or
// kWaitSeconds have passed. One sweep is not enough: a process may start another while the list is
// being read.
void Child::Kill() {
  if (pid <= 0 || m_killed) return;
  m_killed = true;
  // The group first, while its leader is not reaped and its id cannot be taken by another.
  kill(-pid, SIGKILL);
  const pid_t self = getpid();
  // Ids stay in this list between sweeps because a process killed in one sweep may be a zombie
  // without marks in the next.
  std::vector<pid_t> ours{pid};  // the program and what was found of it
  auto isOurs = [&](pid_t p) { return std::find(ours.begin(), ours.end(), p) != ours.end(); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  for (;;) {
    // Asked before the listing, so that a program already gone cannot start anything after the
    // list was read.
    const bool programGone = Ended();
    bool left = false;
    const std::vector<ProcessInfo> all = Processes();
    for (const ProcessInfo& p : all)
      if (!isOurs(p.pid) && (p.group == pid || HasMark(p.marks, m_mark))) ours.push_back(p.pid);
    for (const ProcessInfo& p : all) {
      // The program itself is left to Ended, which keeps its status; the waitpid below throws the
      // status away.
      if (p.pid == self || p.pid == pid || !isOurs(p.pid)) continue;
      if (p.state != 'Z') {
        kill(p.pid, SIGKILL);
        left = true;
      } else if (p.parent == self) {
        waitpid(p.pid, nullptr, WNOHANG);  // adopted once what started it had ended
        left = true;
      } else if (isOurs(p.parent)) {
        left = true;  // this process adopts it once its parent has ended
      }
    }
    if ((!left && programGone) || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reached when time ran out before the program was reaped; this wait has no limit and relies on
  // the SIGKILL sent above.
  if (!m_reaped) {
    int s = 0;
    if (waitpid(pid, &s, 0) == pid) status = s;
    m_reaped = true;
  }
}

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out) {
  // What a child leaves orphaned (a process whose parent ended) is adopted here, to be reaped.
  static const bool adopts = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopts;
  Child c;
  if (args.empty()) return c;
  c.m_mark = std::to_string(getpid()) + "." + std::to_string(++g_children);
  const std::string head = std::string(kChildMarksVariable) + "=";
  std::string marks = c.m_mark;
  std::vector<std::string> vars;
  for (const std::string& v : env) {
    // Marks add up through nested programs: one that carries "300.1" and starts its first child as
    // process 310 passes on "300.1 310.1", so both the outer and the inner Kill find that child.
    if (v.rfind(head, 0) == 0) marks = v.substr(head.size()) + " " + c.m_mark;
    else vars.push_back(v);
  }
  vars.push_back(head + marks);
  std::vector<char*> envp, argv;
  // The pointers lead into the strings of vars, which must not grow or change until the spawn is
  // done.
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  for (std::string& a : words) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added: output 1 is already the file here, so errors share it and its
  // write position.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own id its group, so killing the group does not hit the test
  // program.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const bool search = args[0].find('/') == std::string::npos;
  const int r = search ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data())
                       : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  c.pid = r == 0 ? pid : -1;
  // A failed start counts as killed already, and Ended is true for it, so Wait returns true at
  // once; callers that must tell look at pid.
  c.m_killed = c.pid <= 0;
  return c;
}

std::vector<std::string> ThisEnvironment() {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  return vars;
}

bool Wait(Child* c, int timeoutSec) {
  const bool ended = WaitUntil([c] { return c->Ended(); }, timeoutSec);
  // Also needed after a timely end, for processes the program left running. After a timeout,
  // status describes the kill.
  c->Kill();
  return ended;
}

}  // namespace vgtest
