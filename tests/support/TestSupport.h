// Shared test helpers: a private folder per test and the program's folders pointed into it.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vgtest {

// A fresh, empty folder below $VG_TEST_TMP (or test-tmp in the build tree), removed again
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

 private:
  std::string m_path;
};

// Writes bytes to a file, creating its folders; returns false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// How long a test waits for another thread, process or the window system before it gives up:
// generous, because a loaded machine is slow; a test that passes returns as soon as the thing
// it waits for has happened.
constexpr int kWaitSeconds = 60;
// Polls done() every few milliseconds until it is true (true) or `seconds` have passed (false).
bool WaitUntil(const std::function<bool()>& done, int seconds = kWaitSeconds);

// The largest single heap allocation (any thread) made while `run` runs, as the sanitizer's
// allocator sees it; nothing when the build has no sanitizer to ask.
std::optional<size_t> LargestAllocationDuring(const std::function<void()>& run);

// Sets an environment variable for the object's life and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

// Runs `call`, which must not wait for a writer of the named pipe at `pipe`. Should it still
// wait after a generous deadline, the pipe is given a writer now and then so that the call and
// the test end; the answer is then false.
bool ReturnsWithoutAWriter(const std::string& pipe, const std::function<void()>& call);

// While alive, the calling thread's file access obeys the files' modes even when the tests
// run as root: root's power to pass over them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is
// dropped for this thread alone, so a file or folder of mode 000 really cannot be read or
// searched, as for a player. ok() is false when that could not be arranged.
class ModesApply {
 public:
  ModesApply();
  ~ModesApply();
  ModesApply(const ModesApply&) = delete;
  ModesApply& operator=(const ModesApply&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
  bool m_dropped = false;
  uint32_t m_saved[6] = {};  // the thread's capability sets as they were
};

// While alive, `path` has mode `mode` (000: a file that cannot be read, a folder that cannot be
// searched) and the calling thread obeys it (ModesApply), as the player's programs would;
// Restore puts the path's own mode back earlier (the thread still obeys modes). ok() is false
// when that could not be arranged.
class ModeHeld {
 public:
  ModeHeld(const std::string& path, unsigned mode);
  ~ModeHeld() { Restore(); }
  ModeHeld(const ModeHeld&) = delete;
  ModeHeld& operator=(const ModeHeld&) = delete;
  void Restore();
  bool ok() const { return m_modes.ok() && m_held; }

 private:
  ModesApply m_modes;
  std::string m_path;
  unsigned m_saved = 0;
  bool m_held = false;
};

// A path in single quotes for the shell.
std::string ShellQuote(const std::string& s);

// Runs a tool through the shell with `args` (quoted by the caller), its output caught in
// files of `dir`: the exit status (-1 when it did not exit) and both outputs.
struct ToolResult {
  int status = -1;
  std::string out, err;
};
ToolResult RunTool(const std::string& exe, const std::string& args, const TempDir& dir);

// A RIFF WAVE file of PCM; `extra` chunks (whole, with their headers) go between "fmt " and
// "data".
std::string MakeWav(int channels, int rate, int bits, const std::vector<uint8_t>& data,
                    const std::string& extra = "", int formatTag = 1);
// 16-bit samples as little-endian bytes.
std::vector<uint8_t> Samples16(const std::vector<int16_t>& values);

// The files of a fuzz corpus folder in name order. Files named ok-* must be accepted, bad-*
// refused; `named` is false for a file named neither way.
struct CorpusFile {
  std::string name;
  std::string bytes;
  bool ok;
  bool named;
};
std::vector<CorpusFile> ReadCorpus(const std::string& folder);

// A path below the repository's tests/fixtures, absolute however the compiler was given the
// test's source (a compiler cache may pass relative paths, which would make __FILE__ relative).
std::string FixturePath(const std::string& rel);

// A program a test starts. It runs in a process group of its own, its environment carries a
// mark (kChildMarksVariable) that whatever it starts inherits, and this process adopts what
// it leaves orphaned. When the object goes away (at the test's end, also when an assertion
// leaves the test early) or Kill is called, the group and every process carrying the mark
// (one that left the group too, as a daemon does) are killed and reaped: nothing a test starts
// outlives it.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }
  // True once the program has ended (status then holds what waitpid gave, unless it was reaped
  // elsewhere); never waits.
  bool Ended();
  // Kills the program and everything it started, and reaps them.
  void Kill();

  pid_t pid = -1;
  int status = -1;

 private:
  friend Child Spawn(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&);
  std::string m_mark;
  bool m_reaped = false;
  bool m_killed = false;
};

// The variable that carries the marks of the children a test started, and of the test run.
inline constexpr const char* kChildMarksVariable = "VG_TEST_MARKS";

// Starts argv[0] (looked up in PATH when it has no slash) with the arguments `argv` and the
// environment `env` ("NAME=value"), its standard output and error into the file `out` (or
// discarded when empty), its input empty. pid is -1 when it could not be started.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out);
// This process's environment, as Spawn takes it.
std::vector<std::string> ThisEnvironment();

// Waits for the child's end, `timeoutSec` at most; then kills whatever is left of it (Kill).
// True when it ended by itself.
bool Wait(Child* c, int timeoutSec);

}  // namespace vgtest
