// The one Lua 5.1 interpreter of the scenario and the values that cross into and out of it.
// Every chunk and every global function runs in protected mode with debug.traceback as the
// message handler; each failure becomes one log line and one count in g_ScriptErrorCount.
//
// The Lua library is plain C, so a Lua error is a longjmp: nothing here raises one while a
// C++ object with a destructor is live on the stack.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

struct ScriptValue {
  int type = LUA_TNIL;  // LUA_TNIL, LUA_TBOOLEAN, LUA_TNUMBER or LUA_TSTRING
  bool boolean = false;
  double number = 0.0;
  std::string text;

  ScriptValue() = default;
  explicit ScriptValue(double v) : type(LUA_TNUMBER), number(v) {}
  explicit ScriptValue(const char* v) : type(LUA_TSTRING), text(v ? v : "") {}
  explicit ScriptValue(bool v) : type(LUA_TBOOLEAN), boolean(v) {}

  void Push(lua_State* L) const;
};

class ScriptValueList : public std::vector<ScriptValue> {
 public:
  ScriptValueList() { reserve(20); }

  void AddNil() { emplace_back(); }
  void AddNumber(double v) { emplace_back(v); }
  void AddString(const char* v) { emplace_back(v); }
  void AddBool(bool v) { emplace_back(v); }

  const ScriptValue& At(size_t index) const { return (*this)[index]; }
  bool IsNil(size_t index) const { return index >= size() || (*this)[index].type == LUA_TNIL; }
  double GetNumber(size_t index) const;
  const char* GetString(size_t index) const;
  bool GetBool(size_t index) const;

  int PushAll(lua_State* L) const;
  // Appends the n topmost stack values, deepest first, leaving them on the stack.
  void PopResults(lua_State* L, int n);
};

// Script errors since the current outermost host operation began. A nested operation
// (a script function that runs another chunk while Lua runs) counts its own errors from 0
// and hands them on to the operation around it when it ends, so the outer one fails too.
extern uint32_t g_ScriptErrorCount;
// How long one outermost host operation may take before it fails as a script error: a
// script that never returns (an endless loop, a damaged precompiled jump, a loop around a
// slow script function) would otherwise hold the frame step for good. Wall time counts, less
// the time under a modal dialog (the player answering a message box) and less what a native
// call that runs no Lua takes beyond a tenth of the budget (at most 1 s is charged): such a
// call waits for a disk or a sound, not for the script. Only the largest such excess of an
// operation is forgiven so (at most three budgets of it): a loop around a slow call is charged
// in full but for one turn, and ends within the budget plus about two of its calls. Far
// above what any real script's start-up work needs.
inline constexpr double kScriptRunBudgetSeconds = 10.0;
// A budget of the test's own, so that an endless loop ends quickly.
void SetScriptRunBudgetForTest(double seconds);
// The error count back to 0 and the budget back to kScriptRunBudgetSeconds, between tests
// (never while an operation runs).
void ResetLuaHostForTest();

// The module text that starts every script error line.
inline constexpr const char* kScriptErrorModule = ".\\script\\LuaScript";
// What a report says when Lua's error value is not a string (a table, nil, userdata).
inline constexpr const char* kNonStringError = "(error object is not a string)";

class LuaHost {
 public:
  LuaHost() = default;
  ~LuaHost() { Close(); }
  LuaHost(const LuaHost&) = delete;
  LuaHost& operator=(const LuaHost&) = delete;

  bool Open();
  void Close();
  bool CallFunction(const char* name, ScriptValueList* results, int resultCount,
                    const ScriptValueList* args);
  bool RunBuffer(const char* buffer, size_t size, const char* chunkName, ScriptValueList* results,
                 int resultCount, const ScriptValueList* args);
  bool RunString(const char* text, ScriptValueList* results, int resultCount,
                 const ScriptValueList* args);
  bool RunFile(const char* path, ScriptValueList* results, int resultCount,
               const ScriptValueList* args);

  lua_State* State() const { return m_state; }
  // True while at least one host operation is running (a script function was called from Lua).
  static bool InOperation();

 private:
  lua_State* m_state = nullptr;
  lua_CFunction m_handler = nullptr;
};

// Returns the Lua status; a count of arguments or results that the Lua stack cannot hold
// fails with LUA_ERRRUN and a message on the stack, without calling anything. May raise a
// Lua error itself (memory), so the host calls it only inside a protected call.
int PCallWithValues(lua_State* L, ScriptValueList* results, int resultCount,
                    const ScriptValueList* args, int handlerIndex);
void ReportScriptError(const char* context, const char* message);
void ReportLuaError(lua_State* L, int status, const char* context);
int LuaPrint(lua_State* L);
// The panic function: logs the error like any script error, then aborts the program. The
// host's own operations never reach it: everything they do runs inside a protected call.
int LuaPanic(lua_State* L);
