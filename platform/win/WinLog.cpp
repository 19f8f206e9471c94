/*
 * Formats a printf-style message, cut to 1023 characters, and passes it to the callback last set,
 * or to stderr with a newline while none is.
 */
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/win/Win.h"

namespace {
std::atomic<void (*)(const char*)> g_logFn{nullptr};
}

namespace win {

void SetLogFunction(void (*fn)(const char* line)) { g_logFn.store(fn); }

void LogLine(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (auto fn = g_logFn.load()) fn(buf);
  else std::fprintf(stderr, "%s\n", buf);
}

}  // namespace win
