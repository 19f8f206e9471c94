/*
 * Formats each message into a 512-byte stack buffer, cutting longer text to 511 characters, then
 * passes it to the installed callback or else stderr.
 */
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

namespace {
std::atomic<LogFunction> g_logFn{nullptr};
}

LogFunction SetLogFunction(LogFunction fn) { return g_logFn.exchange(fn); }

void LogLine(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (LogFunction fn = g_logFn.load()) fn(buf);
  else std::fprintf(stderr, "%s\n", buf);
}

}  // namespace gfx
