// The process-wide text log "velmor_g.log" in the documents folder (file kind 5).
// The first write of a run truncates the file, later writes append; the file is opened
// and closed for every text so that it is complete up to the last line after a crash.
#pragma once

#include <cstdarg>

extern int g_LogEnable;

// Writes text unchanged to the debug output and the log file (no line end added).
void WriteLog(const char* text);
// Writes text unchanged to the debug output only (OutputDebugStringA); logging being off
// does not silence it.
void WriteDebugOutput(const char* text);
// WriteLog when logging is enabled.
void LogString(const char* text);
// printf-style line: at most 4091 bytes (a cut never splits a double-byte character),
// then CR LF.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// LogPrintf for callers that take their own variable arguments.
void LogPrintfV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// printf-style text of at most 4095 bytes, cut the same way; no line end.
void LogPrintfNoCrlf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetLogEnable(int enable);
int GetLogEnable();

// The debug output stands in for the debugger's output window; by default it is stderr.
// A test may install its own sink (nullptr restores the default).
using DebugOutputFn = void (*)(const char* text);
void SetDebugOutput(DebugOutputFn fn);

// Forget the run's state so that the next write truncates again (tests and restarts).
void ResetLogForTest();
