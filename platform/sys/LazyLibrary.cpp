/*
 * Opens a shared library on first use and finds its symbols, sending failures to a replaceable log
 * function. Symbol goes through Handle, so asking for a name is enough to open the library.
 */
#include "platform/sys/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>

namespace sys {
namespace {

std::atomic<void (*)(const char*)> g_log{nullptr};

// Made on first use, so that it also works when called from another file's static initialiser.
std::mutex& TestFilesLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& TestFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

void Log(const std::string& line) {
  if (auto fn = g_log.load()) {
    fn(line.c_str());
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

void SetLazyLibraryLogFunction(void (*fn)(const char* line)) { g_log.store(fn); }

void LogLazyLibraryLine(const std::string& line) { Log(line); }

void SetLazyLibraryFileForTest(const char* soname, const char* file) {
  std::lock_guard<std::mutex> lock(TestFilesLock());
  if (file) {
    TestFiles()[soname] = file;
  } else {
    TestFiles().erase(soname);
  }
}

void* LazyLibrary::Handle() {
  // Threads arriving together wait for the one that opens. A failure is final too: later calls
  // return null without trying or logging again, and a test file name must be set before this
  // runs.
  std::call_once(m_once, [this] {
    std::string file = m_soname;
    {
      std::lock_guard<std::mutex> lock(TestFilesLock());
      if (auto it = TestFiles().find(m_soname); it != TestFiles().end()) file = it->second;
    }
    // Local: its names stay out of the way of every library loaded after it, as if linked.
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
      const char* why = dlerror();
      Log("Cannot load " + file + ": " + (why ? why : "unknown reason"));
    }
    // IsOpen reads this without passing through call_once, hence the release store.
    m_state.store(m_handle ? kOpen : kFailed, std::memory_order_release);
  });
  return m_handle;
}

void* LazyLibrary::Symbol(const char* name) {
  void* handle = Handle();
  if (!handle) return nullptr;
  void* symbol = dlsym(handle, name);
  if (!symbol) Log(std::string("Cannot find ") + name + " in " + m_soname);
  return symbol;
}

}  // namespace sys
