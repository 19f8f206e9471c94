// The game executable as a child process of a window test: started in a private home with its
// own settings and documents folder, its output in a file, its log read back afterwards.
#pragma once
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

namespace vgtest {

struct Child {
  pid_t pid = -1;
  int status = -1;
};

// Starts exe with this process's environment, minus what the private home replaces and what
// env sets, plus env; stdout and stderr go to the file out.
inline Child StartGame(const std::string& exePath, const std::vector<std::string>& env, const std::string& out) {
  std::vector<std::string> vars;
  auto setByEnv = [&](const std::string& v) {
    for (const auto& e : env)
      if (v.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        v.rfind("VG_TEST_ACTIONS=", 0) == 0 || v.rfind("VG_TEST_LAUNCHER=", 0) == 0 ||
        v.rfind("SDL_AUDIODRIVER=", 0) == 0 || setByEnv(v))
      continue;
    vars.push_back(v);
  }
  for (const auto& v : env) vars.push_back(v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = exePath;
  char* argv[] = {exe.data(), nullptr};
  Child c;
  c.pid = SpawnWithOutput(exe, argv, envp.data(), out);
  return c;
}

// A helper program with this process's environment (the X display), its output discarded.
inline Child RunHelper(std::vector<std::string> args) {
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
inline bool Wait(Child* c, int timeoutSec) {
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

inline bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A private home with its own settings and documents folder; the network question has been
// answered before.
class GameHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(sys::MakeDirs(config));
    ASSERT_TRUE(sys::MakeDirs(docs));
    WriteFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + docs + "\"\n");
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
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config, "SDL_AUDIODRIVER=dummy",
                                    "VG_TEST_LAUNCHER=start"};
    if (!actions.empty()) env.push_back("VG_TEST_ACTIONS=" + actions);
    return env;
  }
  // The game's folder in the documents folder.
  std::string GameDocs() const { return docs + "/QuorvaneWorks/velmor_g_trial"; }
  // The game's log; its test lines are printed for the record.
  std::string GameLog() const {
    const std::string log = ReadFile(GameDocs() + "/velmor_g.log");
    for (size_t at = log.find("test: "); at != std::string::npos; at = log.find("test: ", at + 1))
      std::printf("%s\n", log.substr(at, log.find('\r', at) - at).c_str());
    return log;
  }

  TempDir home;
  const std::string config = home / "config";
  const std::string docs = home / "docs";
};

}  // namespace vgtest
