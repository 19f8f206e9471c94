// Where Lua's print goes: the debugger output only, never the log. Tests install a sink.
#pragma once

using ScriptOutputFn = void (*)(const char* text);
void ScriptOutput(const char* text);
// nullptr restores the default (standard error).
void SetScriptOutput(ScriptOutputFn fn);
