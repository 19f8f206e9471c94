// The 104 global functions that scenario scripts call. One table gives each function's Lua
// name, its argument type codes and its result code; the bindings check and convert the
// arguments from that table, and the implementation behind each row is connected by the
// unit that owns it (until then the row answers with a logged "not connected" and a zero
// result).
//
// Argument codes: t text (string, number or nil -> const char*, null for nil), i int
// (number or numeric string, truncated toward zero, saturated at the int range), d double,
// f float (saturated at the float range), b boolean (boolean or nil; nil is false).
// Result codes: '-' none, 'i' int number, 'd' double number, 'b' boolean, 't' text (nil
// when null).
#pragma once
#include <cstddef>

extern "C" {
#include <lua.h>
}

union ScriptArg {
  const char* text;
  int integer;
  double number;
  float real;
  bool flag;
};

struct ScriptResult {
  int integer = 0;
  double number = 0.0;
  bool flag = false;
  const char* text = nullptr;  // must stay valid after the implementation returns
};

using ScriptFunctionImpl = void (*)(const ScriptArg* args, ScriptResult* result);

struct ScriptFunctionRow {
  const char* name;
  const char* args;
  char result;
};

inline constexpr int kScriptFunctionCount = 104;
inline constexpr int kMaxScriptArgs = 20;
extern const ScriptFunctionRow g_ScriptFunctionTable[kScriptFunctionCount];

// Row index of a script function name, -1 when there is none.
int FindScriptFunction(const char* name);
// Connects the implementation of a row; false (and a log line) for an unknown name.
bool ConnectScriptFunction(const char* name, ScriptFunctionImpl impl);
// Puts every row back to its not-connected state, except the rows that have no effect.
void DisconnectScriptFunctions();
bool IsScriptFunctionConnected(int row);

// Registers every row into the global table of the state, in table order.
void OpenScriptBindings(lua_State* L);

// The conversions of the codes i and f, exposed for the tests.
int SaturateToInt(double v);
float SaturateToFloat(double v);
