// System libraries the game needs only for part of its work (sound output and pads, the
// network, some decoders, digests) are opened the first time one of their functions is called,
// not when the program starts: each brings tens of libraries of its own, and mapping them all
// before the launcher's window would keep the player waiting for parts of the game the launcher
// never uses.
//
// The executable is not linked with such a library. Its folder defines, under the library's
// own names and signatures (the library's header declares them), the functions it calls; each
// forwards to the library's function, found with dlsym on its first call. A library or a
// function that cannot be found is logged once and the call returns the value the library gives
// for a failure, so the part of the game that needs it fails as it would on any other error.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

namespace sys {

class LazyLibrary {
 public:
  constexpr explicit LazyLibrary(const char* soname) : m_soname(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The library's handle, opened on the first call from whichever thread makes it; null when it
  // cannot be opened (logged once, with the loader's reason).
  void* Handle();
  // The library's function or object `name`; null when the library or the name is missing
  // (logged once for each name).
  void* Symbol(const char* name);
  // Whether the library has been opened, without opening it.
  bool IsOpen() const { return m_state.load(std::memory_order_acquire) == kOpen; }
  const char* Soname() const { return m_soname; }

 private:
  enum State { kClosed, kOpen, kFailed };
  const char* m_soname;
  std::once_flag m_once;
  void* m_handle = nullptr;
  std::atomic<int> m_state{kClosed};
};

// Where the lines about libraries that cannot be opened go; standard error until it is set.
void SetLazyLibraryLogFunction(void (*fn)(const char* line));
// Writes a line about a library (one that lacks what the program would use, say) where the
// lines above go.
void LogLazyLibraryLine(const std::string& line);

// Tests: the file name to open in place of `soname` (a missing one, say); null restores it.
void SetLazyLibraryFileForTest(const char* soname, const char* file);

}  // namespace sys

// Makes the forwarder `name` hidden: it is never exported, so no library loaded with the
// program binds to it in place of the library's own. The library's header declares the name
// with its own visibility, which an attribute on the definition cannot change; the assembler's
// directive does.
#define VG_LAZY_HIDDEN(name) asm(".hidden " #name);

// Defines the library function `name` (declared by the library's header) as a call through
// `lib` of the library's own, hidden (above). `params` is the parameter list with names, `args`
// the names in parentheses; `failure` is returned when the function cannot be found, and is left
// empty for a function that returns nothing. The function is looked up once, on the first call.
#define VG_LAZY_FUNCTION(lib, ret, name, params, args, failure)                    \
  VG_LAZY_HIDDEN(name)                                                             \
  ret name params {                                                                \
    static const auto fn = reinterpret_cast<decltype(&name)>((lib).Symbol(#name)); \
    if (!fn) return failure;                                                       \
    return fn args;                                                                \
  }
