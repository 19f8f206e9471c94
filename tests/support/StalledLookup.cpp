#include "support/StalledLookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_ended;
int g_held = 0;
unsigned g_generation = 0;  // each EndStalledLookups ends the look-ups held before it
constexpr auto kLongestStall = std::chrono::seconds(60);

bool IsStalled(const char* node) {
  const size_t n = std::strlen(node), d = std::strlen(vgtest::kStalledDomain);
  return n > d && strcasecmp(node + n - d, vgtest::kStalledDomain) == 0;
}

using GetAddrInfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  if (node && IsStalled(node)) {
    if (const char* mark = std::getenv(vgtest::kStallMarkVariable)) {
      const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    std::unique_lock<std::mutex> lock(g_lock);
    ++g_held;
    const unsigned generation = g_generation;
    g_ended.wait_for(lock, kLongestStall, [&] { return g_generation != generation; });
    --g_held;
    return EAI_AGAIN;
  }
  static const auto real = reinterpret_cast<GetAddrInfoFn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real ? real(node, service, hints, res) : EAI_SYSTEM;
}

namespace vgtest {

int StalledLookups() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_held;
}

void EndStalledLookups() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_generation;
  }
  g_ended.notify_all();
}

}  // namespace vgtest
