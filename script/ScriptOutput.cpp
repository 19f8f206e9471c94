#include "script/ScriptOutput.h"

#include <cstdio>

#include "platform/text/Cp932.h"

namespace {
ScriptOutputFn g_output = nullptr;
}

void ScriptOutput(const char* text) {
  if (!text) return;
  if (g_output) {
    g_output(text);
  } else {
    // Scripts write CP932; a terminal shows the user's locale.
    std::fputs(text::Cp932ToLocale(text).c_str(), stderr);
  }
}

void SetScriptOutput(ScriptOutputFn fn) { g_output = fn; }
