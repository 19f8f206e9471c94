// The game executable as a child process of a window test: started in a private home with its
// own settings and documents folder, its output in a file, its log read back afterwards.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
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

namespace vgtest {

// Starts exe with this process's environment, minus what the private home replaces and what
// env sets, plus env (where an entry without "=" only takes that variable away); stdout and
// stderr go to the file out.
inline Child StartGame(const std::string& exePath, const std::vector<std::string>& env, const std::string& out) {
  std::vector<std::string> vars;
  auto setByEnv = [&](const std::string& v) {
    for (const auto& e : env) {
      const std::string name = e.substr(0, e.find('=')) + "=";
      if (v.compare(0, name.size(), name) == 0) return true;
    }
    return false;
  };
  for (const std::string& v : ThisEnvironment()) {
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        v.rfind("VG_TEST_ACTIONS=", 0) == 0 || v.rfind("VG_TEST_LAUNCHER=", 0) == 0 ||
        v.rfind("SDL_AUDIODRIVER=", 0) == 0 || setByEnv(v))
      continue;
    vars.push_back(v);
  }
  for (const auto& v : env)
    if (v.find('=') != std::string::npos) vars.push_back(v);
  return Spawn({exePath}, vars, out);
}

// A helper program with this process's environment (the X display), its output discarded.
inline Child RunHelper(const std::vector<std::string>& args) { return Spawn(args, ThisEnvironment(), ""); }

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
