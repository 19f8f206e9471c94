#include "support/StalledLookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Never destroyed: a look-up may still be held while the program exits, and destroying a
// condition variable with a waiter blocks until that waiter has gone.
struct State {
  std::mutex lock;
  std::condition_variable ended;
  int held = 0;
  unsigned generation = 0;  // each EndStalledLookups ends the look-ups held before it
};
State& Shared() {
  static State* state = new State;
  return *state;
}
constexpr auto kLongestStall = std::chrono::seconds(60);

// Names of the domain in any spelling: an absolute one (a final dot) too.
bool IsStalled(const char* node) {
  size_t n = std::strlen(node);
  if (n > 0 && node[n - 1] == '.') --n;
  const size_t d = std::strlen(vgtest::kStalledDomain);
  return n > d && strncasecmp(node + n - d, vgtest::kStalledDomain, d) == 0;
}

using GetAddrInfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  if (node && IsStalled(node)) {
    if (const char* mark = std::getenv(vgtest::kStallMarkVariable)) {
      char path[4096];
      std::snprintf(path, sizeof path, "%s-%d", mark, static_cast<int>(::getpid()));
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    State& s = Shared();
    std::unique_lock<std::mutex> lock(s.lock);
    ++s.held;
    const unsigned generation = s.generation;
    s.ended.wait_for(lock, kLongestStall, [&] { return s.generation != generation; });
    --s.held;
    return EAI_AGAIN;
  }
  static const auto real = reinterpret_cast<GetAddrInfoFn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real ? real(node, service, hints, res) : EAI_SYSTEM;
}

namespace vgtest {

int StalledLookups() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.held;
}

void EndStalledLookups() {
  State& s = Shared();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    ++s.generation;
  }
  s.ended.notify_all();
}

}  // namespace vgtest
