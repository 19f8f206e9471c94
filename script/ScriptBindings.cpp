/*
 * Gives Lua one C function per table row, all passing through CallRow, which checks the arguments
 * against the row's type codes, converts them, calls the connected implementation and pushes its
 * result. Implementations are looked up at call time in g_impl, so connecting may come before or
 * after OpenScriptBindings, and a change applies to every open state. A row without an owner still
 * has a callable placeholder there.
 */
#include "script/ScriptBindings.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <array>
#include <utility>

extern "C" {
#include <lauxlib.h>
}
#include <tolua++.h>

#include "framework/base/Log.h"

namespace {

// Rows 73-95: title and menu functions of an earlier product that scripts may still call.
// They take their arguments and do nothing; the results stay 0 / false.
void NoEffect(const ScriptArg*, ScriptResult*) {}

// Rows here count from 0, so 72 to 94 are the rows 73-95 named above.
bool IsNoEffectRow(int row) { return row >= 72 && row <= 94; }

// Entries are never null once filled: ResetConnections sets each one and ConnectScriptFunction
// refuses null. CallRow relies on that.
ScriptFunctionImpl g_impl[kScriptFunctionCount];
bool g_connected[kScriptFunctionCount];

void NotConnected(const ScriptArg*, ScriptResult*) {}

void ResetConnections() {
  for (int i = 0; i < kScriptFunctionCount; ++i) {
    g_impl[i] = IsNoEffectRow(i) ? &NoEffect : &NotConnected;
    g_connected[i] = IsNoEffectRow(i);
  }
}

// Fills the tables during static initialization. A connection made earlier, from another unit's
// static constructor, would be wiped by it.
struct ConnectionInit {
  ConnectionInit() { ResetConnections(); }
} g_connectionInit;

// Nothing in this function may own a destructor: tolua_error leaves it by longjmp.
int CallRow(lua_State* L, int row) {
  const ScriptFunctionRow& r = g_ScriptFunctionTable[row];
  tolua_Error err;
  std::memset(&err, 0, sizeof err);
  int argc = 0;
  // Every argument is checked before one is converted. Lua positions start at 1, so code 0 is
  // argument 1. The 0 passed as default makes a missing argument an error.
  for (; r.args[argc] != '\0'; ++argc) {
    const int lo = argc + 1;
    int ok = 0;
    switch (r.args[argc]) {
      case 't': ok = tolua_isstring(L, lo, 0, &err); break;
      case 'b': ok = tolua_isboolean(L, lo, 0, &err); break;
      default: ok = tolua_isnumber(L, lo, 0, &err); break;
    }
    if (!ok) goto wrong_call;
  }
  // For the codes "ti" argc is 2, and anything at position 3 is refused as a surplus argument.
  if (!tolua_isnoobj(L, argc + 1, &err)) goto wrong_call;

  {
    // The block keeps these variables out of the scope the gotos jump into, since C++ forbids
    // jumping past an initialization. A row may have at most kMaxScriptArgs codes.
    ScriptArg args[kMaxScriptArgs];
    std::memset(args, 0, sizeof args);
    for (int i = 0; i < argc; ++i) {
      const int lo = i + 1;
      switch (r.args[i]) {
        case 't': args[i].text = tolua_tostring(L, lo, nullptr); break;
        case 'b': args[i].flag = tolua_toboolean(L, lo, 0) != 0; break;
        case 'i': args[i].integer = SaturateToInt(tolua_tonumber(L, lo, 0)); break;
        case 'f': args[i].real = SaturateToFloat(tolua_tonumber(L, lo, 0)); break;
        default: args[i].number = tolua_tonumber(L, lo, 0); break;
      }
    }
    if (g_impl[row] == &NotConnected) LogPrintf("%s: not connected yet", r.name);
    // Starts at zero, so an implementation that writes nothing yields 0, false or nil.
    ScriptResult result;
    g_impl[row](args, &result);
    switch (r.result) {
      case 'i': lua_pushnumber(L, result.integer); return 1;
      case 'd': lua_pushnumber(L, result.number); return 1;
      case 'b': lua_pushboolean(L, result.flag ? 1 : 0); return 1;
      case 't':
        if (result.text) {
          lua_pushstring(L, result.text);
        } else {
          lua_pushnil(L);
        }
        return 1;
      default: return 0;
    }
  }

wrong_call:
  char message[128];
  // The "#f" prefix makes tolua_error add the argument number and types recorded in err.
  std::snprintf(message, sizeof message, "#ferror in function '%s'.", r.name);
  tolua_error(L, message, &err);
  return 0;
}

// A lua_CFunction carries no row number, so each row gets its own instance with the number
// compiled in.
template <int N>
int Bind(lua_State* L) {
  return CallRow(L, N);
}

template <int... N>
constexpr auto MakeBindings(std::integer_sequence<int, N...>) {
  // Element i is Bind<i>, which keeps the array in step with the table.
  return std::array<lua_CFunction, sizeof...(N)>{&Bind<N>...};
}

}  // namespace

// The limits are tested first because converting an out-of-range double to int is undefined. NaN
// gives 0, 1e10 gives INT_MAX and -3.7 gives -3.
int SaturateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);  // truncates toward zero
}

// Infinities and NaN pass through; a finite value beyond the range is clamped, so 1e39 gives
// FLT_MAX.
float SaturateToFloat(double v) {
  if (std::isnan(v) || std::isinf(v)) return static_cast<float>(v);
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

int FindScriptFunction(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kScriptFunctionCount; ++i)
    if (std::strcmp(g_ScriptFunctionTable[i].name, name) == 0) return i;
  return -1;
}

// A later connection replaces the earlier one, and rows without effect can be connected too.
bool ConnectScriptFunction(const char* name, ScriptFunctionImpl impl) {
  const int row = FindScriptFunction(name);
  if (row < 0 || !impl) {
    LogPrintf("error: ConnectScriptFunction: no script function %s", name ? name : "(null)");
    return false;
  }
  g_impl[row] = impl;
  g_connected[row] = true;
  return true;
}

void DisconnectScriptFunctions() { ResetConnections(); }

bool IsScriptFunctionConnected(int row) {
  return row >= 0 && row < kScriptFunctionCount && g_connected[row];
}

// Needed once for each Lua state. The functions are registered between beginmodule and endmodule,
// where the null name selects the global table.
void OpenScriptBindings(lua_State* L) {
  static const auto bindings = MakeBindings(std::make_integer_sequence<int, kScriptFunctionCount>{});
  tolua_open(L);
  tolua_module(L, nullptr, 0);
  tolua_beginmodule(L, nullptr);
  for (int i = 0; i < kScriptFunctionCount; ++i)
    tolua_function(L, g_ScriptFunctionTable[i].name, bindings[i]);
  tolua_endmodule(L);
}
