#include "framework/base/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/base/CritSec.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Product.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

int g_LogEnable = 1;

namespace {

CCritSec& LogLock() {
  static CCritSec lock;
  return lock;
}

int g_firstWrite = 1;
char g_logPath[kMaxFilePath];
DebugOutputFn g_debugOutput = nullptr;

// The log's text is CP932; a terminal shows the user's locale.
void DefaultDebugOutput(const char* text) { std::fputs(text::Cp932ToLocale(text).c_str(), stderr); }

// Formats at most `limit` bytes into buf (which holds limit + 2). A cut never splits a
// double-byte character: its lone lead byte would swallow the line end that follows.
size_t FormatCut(char* buf, size_t limit, const char* format, va_list args) {
  // One byte beyond the limit shows whether the cut falls inside a character.
  if (std::vsnprintf(buf, limit + 2, format, args) < 0) buf[0] = '\0';
  const size_t len = text::CutLength(std::string_view(buf, std::strlen(buf)), limit);
  buf[len] = '\0';
  return len;
}

}  // namespace

void SetDebugOutput(DebugOutputFn fn) {
  CCritSecLock guard(LogLock());
  g_debugOutput = fn;
}

void WriteDebugOutput(const char* text) {
  if (!text) return;
  CCritSecLock guard(LogLock());
  (g_debugOutput ? g_debugOutput : DefaultDebugOutput)(text);
}

void WriteLog(const char* text) {
  if (!text) return;
  CCritSecLock guard(LogLock());
  WriteDebugOutput(text);

  if (g_firstWrite || g_logPath[0] == '\0') {
    char name[260];
    std::snprintf(name, sizeof name, "%s.log", g_ProductId);
    MakeFilePath(g_logPath, 5, name);
  }
  if (g_logPath[0] != '\0') {
    // A named pipe at the log's path would hold every log line until someone reads it.
    const int fd = sys::OpenRegularFile(DiskPathForWrite(g_logPath),
                                        O_WRONLY | O_CREAT | (g_firstWrite ? O_TRUNC : O_APPEND), 0666);
    std::FILE* f = fd >= 0 ? fdopen(fd, g_firstWrite ? "wb" : "ab") : nullptr;
    if (fd >= 0 && !f) close(fd);
    if (f) {
      std::fwrite(text, 1, std::strlen(text), f);
      std::fclose(f);
      // Only a successful open ends the first write: a run whose first write failed must
      // still truncate the previous run's log once it can.
      g_firstWrite = 0;
    }
  }
}

void LogString(const char* text) {
  if (g_LogEnable) WriteLog(text);
}

void LogPrintfV(const char* format, va_list args) {
  if (!g_LogEnable) return;
  char buf[4096];
  const size_t len = FormatCut(buf, 4091, format, args);
  buf[len] = '\r';
  buf[len + 1] = '\n';
  buf[len + 2] = '\0';
  LogString(buf);
}

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrintfV(format, args);
  va_end(args);
}

void LogPrintfNoCrlf(const char* format, ...) {
  if (!g_LogEnable) return;
  char buf[4097];
  va_list args;
  va_start(args, format);
  FormatCut(buf, 4095, format, args);
  va_end(args);
  LogString(buf);
}

void SetLogEnable(int enable) { g_LogEnable = enable; }
int GetLogEnable() { return g_LogEnable; }

void ResetLogForTest() {
  CCritSecLock guard(LogLock());
  g_firstWrite = 1;
  g_logPath[0] = '\0';
}
