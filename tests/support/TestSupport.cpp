#include "support/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

// Present only in a sanitizer build; installs hooks that see every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void OnMalloc(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void*) {}

}  // namespace

namespace vgtest {

bool ReturnsWithoutAWriter(const std::string& pipe, const std::function<void()>& call) {
  std::atomic<bool> done{false}, hung{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds / 2);
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (!done) {
      hung = true;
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
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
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
  if (const char* old = std::getenv(name.c_str())) m_saved = old;
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_saved) setenv(m_name.c_str(), m_saved->c_str(), 1);
  else unsetenv(m_name.c_str());
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolResult RunTool(const std::string& exe, const std::string& args, const TempDir& dir) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string cmd = exe + " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  ToolResult r;
  const int s = std::system(cmd.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

namespace {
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
  Put32(&s, static_cast<uint32_t>(4 + 24 + extra.size() + 8 + data.size()));
  s += "WAVEfmt ";
  Put32(&s, 16);
  Put16(&s, static_cast<uint16_t>(formatTag));
  Put16(&s, static_cast<uint16_t>(channels));
  Put32(&s, static_cast<uint32_t>(rate));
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
    files.push_back(CorpusFile{name, ReadFile(e.path().string()), ok, ok || name.rfind("bad-", 0) == 0});
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

std::string FixturePath(const std::string& rel) { return std::string(VG_FIXTURES_DIR) + "/" + rel; }

pid_t SpawnWithOutput(const std::string& exe, char* const argv[], char* const envp[], const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace vgtest
