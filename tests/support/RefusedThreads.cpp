/*
 * The program's own pthread_create takes the place of the system's. It refuses at most one thread
 * for each arming, and hands other calls to the next definition that dlsym finds. Arming clears
 * the record of an earlier refusal first.
 */
#include "support/RefusedThreads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_refused{false};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether the thread's start routine is the C++ library's (std::thread's).
bool StartedByTheLibrary(void* (*routine)(void*)) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname &&
         std::strstr(info.dli_fname, "libstdc++") != nullptr;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                              void* arg) {
  // The exchange comes last: a thread started from elsewhere leaves the refusal armed, and of two
  // library threads racing here one alone takes it.
  if (g_armed.load() && StartedByTheLibrary(routine) && g_armed.exchange(false)) {
    g_refused = true;
    return EAGAIN;
  }
  static const auto real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real ? real(thread, attr, routine, arg) : EAGAIN;
}

namespace vgtest {

void RefuseNextLibraryThread() {
  g_refused = false;
  g_armed = true;
}

bool LibraryThreadRefused() { return g_refused.load(); }

}  // namespace vgtest
