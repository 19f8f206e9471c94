#include "script/ScriptOutput.h"

#include <cstdio>

namespace {
ScriptOutputFn g_output = nullptr;
}

void ScriptOutput(const char* text) {
  if (!text) return;
  if (g_output) {
    g_output(text);
  } else {
    std::fputs(text, stderr);
  }
}

void SetScriptOutput(ScriptOutputFn fn) { g_output = fn; }
