#include "framework/base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/base/CritSec.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Product.h"

int g_LogEnable = 1;

namespace {

CCritSec& LogLock() {
  static CCritSec lock;
  return lock;
}

int g_firstWrite = 1;
char g_logPath[260];
DebugOutputFn g_debugOutput = nullptr;

void DefaultDebugOutput(const char* text) { std::fputs(text, stderr); }

}  // namespace

void SetDebugOutput(DebugOutputFn fn) {
  CCritSecLock guard(LogLock());
  g_debugOutput = fn;
}

void WriteLog(const char* text) {
  if (!text) return;
  CCritSecLock guard(LogLock());
  (g_debugOutput ? g_debugOutput : DefaultDebugOutput)(text);

  if (g_firstWrite || g_logPath[0] == '\0') {
    char name[260];
    std::snprintf(name, sizeof name, "%s.log", g_ProductId);
    MakeFilePath(g_logPath, 5, name);
  }
  if (g_logPath[0] != '\0') {
    std::FILE* f = std::fopen(DiskPathForWrite(g_logPath).c_str(), g_firstWrite ? "wb" : "ab");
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

void LogPrintf(const char* format, ...) {
  if (!g_LogEnable) return;
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, 4092, format, args);
  va_end(args);
  if (n < 0) buf[0] = '\0';
  size_t len = std::strlen(buf);  // at most 4091
  buf[len] = '\r';
  buf[len + 1] = '\n';
  buf[len + 2] = '\0';
  LogString(buf);
}

void LogPrintfNoCrlf(const char* format, ...) {
  if (!g_LogEnable) return;
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) buf[0] = '\0';
  LogString(buf);
}

void SetLogEnable(int enable) { g_LogEnable = enable; }
int GetLogEnable() { return g_LogEnable; }

void ResetLogForTest() {
  CCritSecLock guard(LogLock());
  g_firstWrite = 1;
  g_logPath[0] = '\0';
}
