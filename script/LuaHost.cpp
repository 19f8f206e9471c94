#include "script/LuaHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "framework/base/DiskPath.h"
#include "framework/base/Log.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "script/LuaChunk.h"
#include "script/ScriptBindings.h"
#include "script/ScriptOutput.h"

uint32_t g_ScriptErrorCount = 0;

namespace {

int g_operationDepth = 0;

// The run-time budget of one outermost operation: the wall time since it began, less the time
// the player spent in modal dialogs shown meanwhile (a message box waiting for an answer is
// not the script running). Two hooks look at the clock: the count hook for Lua that loops,
// the call hook for a loop whose body is one slow native call.
double g_runBudgetSeconds = kScriptRunBudgetSeconds;
constexpr int kHookInstructions = 1000;
constexpr int kHookMask = LUA_MASKCOUNT | LUA_MASKCALL | LUA_MASKRET;
bool g_budgetArmed = false;
bool g_budgetSpent = false;
double g_budgetStart = 0.0;
double g_modalSeconds = 0.0;  // modal time closed since the outermost operation began

// A native call that waits (a disk waking up, a stalled share, an fsync under load, a sound
// stopped with a wait) is not the script running: a call that runs no Lua of its own and takes
// longer than a share of the budget is charged only that share. One such excess per operation
// is forgiven, the largest (up to a bound): a picture read slowly from a cold disk must not
// spend what a long fsync after it needs. The others are charged in full: a loop around a slow
// call is the script's own doing, and ends within the budget plus about two of its calls.
constexpr double kMaxNativeCallCharge = 1.0;  // seconds, or a tenth of a shorter budget
constexpr double kForgivenBudgets = 3.0;      // at most this many budgets of that one call
double g_forgivenSeconds = 0.0;               // the largest excess of the operation so far
// The native calls open now, innermost last, by thread and call level; a call that errs or
// yields leaves no return event, and its entry goes when its level is used again.
struct NativeCall {
  lua_State* thread;
  int level;
  double chargedAtCall;
  bool leaf;  // no function was called inside it
};
std::vector<NativeCall> g_nativeCalls;
constexpr size_t kMaxNativeCalls = 1024;
// Modal loops open since the innermost operation began, and when the outermost of them
// began. A script run by a message dispatched inside a modal loop is an operation of its
// own: its Lua time counts again.
int g_modalDepth = 0;
double g_modalSince = 0.0;
char g_budgetContext[300];  // names the outermost operation in the error

// The real clock, never a test's: a clock that stands still or jumps must not decide when
// a script is stopped.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The window layer's modal observer (installed by LuaHost::Open).
void OnModalLoop(bool entering) {
  if (entering) {
    if (g_modalDepth++ == 0) g_modalSince = NowSeconds();
  } else if (g_modalDepth > 0 && --g_modalDepth == 0) {
    g_modalSeconds += NowSeconds() - g_modalSince;
  }
}

double BudgetUsed(double now) {
  const double modal = g_modalSeconds + (g_modalDepth > 0 ? now - g_modalSince : 0.0);
  return now - g_budgetStart - modal - g_forgivenSeconds;
}

double NativeCallCharge() { return std::min(kMaxNativeCallCharge, g_runBudgetSeconds / 10.0); }

// Drops the innermost entries of `L` at `level` or deeper: calls that erred or yielded.
void DropNativeCallsFrom(lua_State* L, int level) {
  while (!g_nativeCalls.empty() && g_nativeCalls.back().thread == L && g_nativeCalls.back().level >= level)
    g_nativeCalls.pop_back();
}

// Times native calls at call and return (see kMaxNativeCallCharge).
void TimeNativeCall(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCALL) {
    if (!g_nativeCalls.empty()) g_nativeCalls.back().leaf = false;
    if (!lua_getinfo(L, "S", ar) || ar->what == nullptr || std::strcmp(ar->what, "C") != 0) return;
    DropNativeCallsFrom(L, ar->i_ci);
    if (g_nativeCalls.size() >= kMaxNativeCalls) g_nativeCalls.clear();  // charged in full
    g_nativeCalls.push_back(NativeCall{L, ar->i_ci, BudgetUsed(NowSeconds()), true});
    return;
  }
  if (ar->event != LUA_HOOKRET) return;
  auto it = std::find_if(g_nativeCalls.rbegin(), g_nativeCalls.rend(),
                         [&](const NativeCall& c) { return c.thread == L && c.level == ar->i_ci; });
  if (it == g_nativeCalls.rend()) return;
  const NativeCall call = *it;
  g_nativeCalls.erase(std::prev(it.base()), g_nativeCalls.end());
  const double took = BudgetUsed(NowSeconds()) - call.chargedAtCall;
  if (!call.leaf || took <= NativeCallCharge()) return;
  // Time is counted less what is forgiven, which no leaf call changes while it runs: `took` is
  // the call's own wall time.
  const double excess = std::min(took - NativeCallCharge(), kForgivenBudgets * g_runBudgetSeconds);
  g_forgivenSeconds = std::max(g_forgivenSeconds, excess);
}

// The count and call hook of every thread of the state (a coroutine takes its creator's
// hook). Once the budget is spent it raises on every instruction, so that no pcall of the
// script's own keeps it going.
void BudgetHook(lua_State* L, lua_Debug* ar) {
  if (g_budgetArmed && !g_budgetSpent && ar->event != LUA_HOOKCOUNT) TimeNativeCall(L, ar);
  if (g_budgetArmed && !g_budgetSpent) g_budgetSpent = BudgetUsed(NowSeconds()) >= g_runBudgetSeconds;
  if (g_budgetArmed && g_budgetSpent) {
    lua_sethook(L, &BudgetHook, LUA_MASKCOUNT, 1);
    // Without a position: the traceback says where, and the message reads the same whether
    // the count or the call hook found the budget spent.
    char message[400];  // Lua's own formatting has no %g
    std::snprintf(message, sizeof message, "the script ran for %g s without returning (%s)",
                  g_runBudgetSeconds, g_budgetContext);
    lua_pushstring(L, message);
    lua_error(L);
    return;
  }
  // A thread left raising by an earlier operation ticks at the normal rate again.
  if (lua_gethookcount(L) != kHookInstructions || lua_gethookmask(L) != kHookMask)
    lua_sethook(L, &BudgetHook, kHookMask, kHookInstructions);
}

// Brackets one host operation: the outermost one starts the error count at 0; a nested one
// counts from 0 too, and when it ends its errors are added to what the outer one had.
// The outermost one also starts the run-time budget, named by its context. Modal loops
// open around an operation are closed for its length, so that its own Lua time counts.
class OperationScope {
 public:
  explicit OperationScope(const char* context = "")
      : m_saved(g_operationDepth > 0 ? g_ScriptErrorCount : 0), m_modalDepth(g_modalDepth) {
    const double now = NowSeconds();
    if (g_modalDepth > 0) g_modalSeconds += now - g_modalSince;
    g_modalDepth = 0;
    if (g_operationDepth == 0) {
      std::snprintf(g_budgetContext, sizeof g_budgetContext, "%s", context);
      g_budgetStart = now;
      g_modalSeconds = 0.0;
      g_forgivenSeconds = 0.0;
      g_nativeCalls.clear();
      g_budgetSpent = false;
      g_budgetArmed = true;
    }
    ++g_operationDepth;
    g_ScriptErrorCount = 0;
  }
  ~OperationScope() {
    if (--g_operationDepth == 0) g_budgetArmed = false;
    g_ScriptErrorCount += m_saved;
    // The modal loops around the operation count as open again from here.
    g_modalDepth = m_modalDepth;
    if (m_modalDepth > 0) g_modalSince = NowSeconds();
  }
  // The errors of this operation alone.
  uint32_t Own() const { return g_ScriptErrorCount; }

 private:
  uint32_t m_saved;
  int m_modalDepth;
};

// snprintf that never leaves half of a double-byte character at the cut.
void FormatBounded(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void FormatBounded(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0) {
    out[0] = '\0';
    return;
  }
  if (static_cast<size_t>(n) < size) return;
  // Cut: walk the kept text and drop a lead byte whose trail byte was cut off.
  const size_t kept = size - 1;
  size_t i = 0;
  while (i < kept) {
    if (text::IsLeadByte(static_cast<unsigned char>(out[i]))) {
      if (i + 1 >= kept) break;
      i += 2;
    } else {
      ++i;
    }
  }
  out[i < kept ? i : kept] = '\0';
}

// The traceback handler is pushed only when the state has one; the index is then the
// slot it was pushed to, else 0 (no handler).
int PushHandler(lua_State* L, lua_CFunction handler) {
  if (!handler) return 0;
  lua_pushcfunction(L, handler);
  return lua_gettop(L);
}

// Pushes the global named by the only argument, through the globals' metatable if any.
int LookUpGlobal(lua_State* L) {
  lua_gettable(L, LUA_GLOBALSINDEX);
  return 1;
}

const char* StatusClass(int status) {
  switch (status) {
    case LUA_ERRRUN: return "SCRIPT RUNTIME ERROR";
    case LUA_ERRSYNTAX: return "SCRIPT SYNTAX ERROR";
    case LUA_ERRMEM: return "SCRIPT MEMORY ERROR";
    case LUA_ERRFILE: return "SCRIPT FILE ERROR";
    default: return "";
  }
}

}  // namespace

void SetScriptRunBudgetForTest(double seconds) { g_runBudgetSeconds = seconds; }

void ResetLuaHostForTest() {
  g_ScriptErrorCount = 0;
  g_runBudgetSeconds = kScriptRunBudgetSeconds;
  g_modalDepth = 0;
  g_modalSeconds = 0.0;
  g_forgivenSeconds = 0.0;
  g_nativeCalls.clear();
}

// ---- ScriptValue / ScriptValueList ---------------------------------------------------------

void ScriptValue::Push(lua_State* L) const {
  switch (type) {
    case LUA_TBOOLEAN: lua_pushboolean(L, boolean ? 1 : 0); break;
    case LUA_TNUMBER: lua_pushnumber(L, number); break;
    case LUA_TSTRING: lua_pushlstring(L, text.data(), text.size()); break;
    default: lua_pushnil(L); break;
  }
}

double ScriptValueList::GetNumber(size_t index) const {
  if (index >= size() || (*this)[index].type != LUA_TNUMBER) return 0.0;
  return (*this)[index].number;
}

const char* ScriptValueList::GetString(size_t index) const {
  if (index >= size() || (*this)[index].type != LUA_TSTRING) return nullptr;
  return (*this)[index].text.c_str();
}

bool ScriptValueList::GetBool(size_t index) const {
  if (index >= size() || (*this)[index].type != LUA_TBOOLEAN) return false;
  return (*this)[index].boolean;
}

int ScriptValueList::PushAll(lua_State* L) const {
  for (const ScriptValue& v : *this) v.Push(L);
  return static_cast<int>(size());
}

void ScriptValueList::PopResults(lua_State* L, int n) {
  for (int i = 0; i < n; ++i) {
    const int idx = i - n;
    switch (lua_type(L, idx)) {
      case LUA_TBOOLEAN: AddBool(lua_toboolean(L, idx) != 0); break;
      case LUA_TNUMBER: AddNumber(lua_tonumber(L, idx)); break;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, idx, &len);
        ScriptValue v;
        v.type = LUA_TSTRING;
        v.text.assign(s, len);
        push_back(std::move(v));
        break;
      }
      default: AddNil(); break;
    }
  }
}

// ---- reports -------------------------------------------------------------------------------

void ReportScriptError(const char* context, const char* message) {
  LogPrintf("%s : %s : %s", kScriptErrorModule, context ? context : "", message ? message : "");
  ++g_ScriptErrorCount;
}

namespace {
void ReportClassed(int status, const char* context, const char* message) {
  char report[1000];
  FormatBounded(report, sizeof report, "%s : %s", StatusClass(status), message);
  ReportScriptError(context, report);
}
}  // namespace

// Runs outside any protected call, so it must not make Lua allocate: a number is formatted
// here rather than turned into a string on the stack.
void ReportLuaError(lua_State* L, int status, const char* context) {
  char number[64];
  const char* message = kNonStringError;
  if (lua_type(L, -1) == LUA_TSTRING) {
    message = lua_tolstring(L, -1, nullptr);
  } else if (lua_type(L, -1) == LUA_TNUMBER) {
    std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, -1));
    message = number;
  }
  ReportClassed(status, context, message);
}

int LuaPrint(lua_State* L) {
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    if (i > 1) ScriptOutput("\t");
    ScriptOutput(s);
    lua_pop(L, 1);
  }
  ScriptOutput("\n");
  return 0;
}

int LuaPanic(lua_State* L) {
  const char* message = lua_tolstring(L, -1, nullptr);
  ReportScriptError("panic", message ? message : kNonStringError);
  std::abort();
}

int PCallWithValues(lua_State* L, ScriptValueList* results, int resultCount,
                    const ScriptValueList* args, int handlerIndex) {
  // Lua does not grow its stack for values pushed through the API: room for the arguments
  // and the results is asked for first, and a request Lua cannot grant fails the call.
  constexpr size_t kFar = INT_MAX / 2;  // far above Lua's limit; keeps the sum an int
  const size_t argCount = args ? args->size() : 0;
  if (resultCount < 0 || argCount > kFar || static_cast<size_t>(resultCount) > kFar ||
      !lua_checkstack(L, static_cast<int>(argCount) + resultCount)) {
    lua_pushliteral(L, "too many arguments or results for the Lua stack");
    return LUA_ERRRUN;
  }
  const int argc = args ? args->PushAll(L) : 0;
  const int status = lua_pcall(L, argc, resultCount, handlerIndex);
  if (status == 0 && results) results->PopResults(L, resultCount);
  return status;
}

// ---- LuaHost -------------------------------------------------------------------------------

bool LuaHost::InOperation() { return g_operationDepth > 0; }

namespace {

enum class ChunkKind { kBuffer, kString, kFile };

// One host operation as the protected trampoline carries it out. Every push, load and call
// of the operation happens inside the trampoline, so that any Lua error - a finaliser that
// raises during a garbage-collection step, memory running out - ends there and becomes a
// logged script error; nothing skips the operation's own bookkeeping.
struct HostOp {
  enum Phase { kPrepare, kLoad, kRun };
  lua_CFunction handler = nullptr;
  const char* function = nullptr;  // a global function to call, or null for a chunk
  ChunkKind kind = ChunkKind::kBuffer;
  const char* data = nullptr;  // chunk bytes, source text or disk path
  size_t size = 0;
  const char* chunkName = nullptr;
  const ScriptValueList* args = nullptr;
  ScriptValueList* results = nullptr;
  int resultCount = 0;
  // Filled in by the trampoline.
  Phase phase = kPrepare;
  int status = 0;  // the status of an inner load or call that failed
  bool notFound = false;
};

// Gives the state the budget hook unless it carries one of its own. Only the outermost
// operation does this; a thread left raising by an earlier operation is put back.
void EnsureBudgetHook(lua_State* L) {
  const lua_Hook hook = lua_gethook(L);
  if (!hook ||
      (hook == &BudgetHook && (lua_gethookcount(L) != kHookInstructions || lua_gethookmask(L) != kHookMask)))
    lua_sethook(L, &BudgetHook, kHookMask, kHookInstructions);
}

// The budget raises from inside its hook, where Lua runs an xpcall message handler with
// hooks off: a handler that loops would never be stopped. Once the budget is spent the
// script's handler is therefore left out and the error goes on as it is.
int GuardedMessageHandler(lua_State* L) {
  if (g_budgetArmed && g_budgetSpent) return 1;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// xpcall as the base library has it, with the handler behind GuardedMessageHandler.
int GuardedXpcall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_pushcclosure(L, &GuardedMessageHandler, 1);
  lua_insert(L, 1);
  const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// Raises the error value of a failed inner load or call again, to leave the trampoline.
int Fail(lua_State* L, HostOp* op, int status) {
  op->status = status;
  return lua_error(L);
}

// No object with a destructor may live here across a Lua call: an error leaves by longjmp.
int RunOperation(lua_State* L) {
  HostOp* op = static_cast<HostOp*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  if (g_operationDepth == 1) EnsureBudgetHook(L);
  const int handler = PushHandler(L, op->handler);
  if (op->function) {
    // The globals may have a metatable whose __index supplies the function (or raises an
    // error), so the lookup runs under the message handler too.
    op->phase = HostOp::kLoad;
    lua_pushcfunction(L, &LookUpGlobal);
    lua_pushstring(L, op->function);
    const int found = lua_pcall(L, 1, 1, handler);
    if (found != 0) return Fail(L, op, found);
    if (!lua_isfunction(L, -1)) {
      op->notFound = true;
      return 0;
    }
  } else {
    op->phase = HostOp::kLoad;
    int loaded = 0;
    switch (op->kind) {
      case ChunkKind::kBuffer: loaded = luaL_loadbuffer(L, op->data, op->size, op->chunkName); break;
      case ChunkKind::kString: loaded = luaL_loadstring(L, op->data ? op->data : ""); break;
      case ChunkKind::kFile: loaded = luaL_loadfile(L, op->data); break;
    }
    if (loaded != 0) return Fail(L, op, loaded);
  }
  op->phase = HostOp::kRun;
  const int status = PCallWithValues(L, op->results, op->resultCount, op->args, handler);
  if (status != 0) return Fail(L, op, status);
  return 0;
}

// Runs the operation protected; reports its failure, if any, under the context of the phase
// it failed in. The stack is as it was before. True when the load and the call succeeded.
bool RunProtected(lua_State* L, HostOp* op, const char* loadContext, const char* runContext) {
  const int top = lua_gettop(L);
  const int status = lua_cpcall(L, &RunOperation, op);
  bool ok = status == 0 && !op->notFound;
  if (status != 0) {
    ReportLuaError(L, op->status ? op->status : status, op->phase == HostOp::kRun ? runContext : loadContext);
  } else if (op->notFound) {
    ReportScriptError(loadContext, "the function not found.");
  }
  lua_settop(L, top);
  return ok;
}

// Opening the libraries and the script functions can run out of memory too.
struct OpenOp {
  lua_CFunction handler = nullptr;
  bool noDebug = false;
};

int OpenState(lua_State* L) {
  OpenOp* op = static_cast<OpenOp*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  EnsureBudgetHook(L);  // before any script makes a coroutine, which takes it over
  luaL_openlibs(L);
  lua_getglobal(L, "debug");
  if (!lua_isnil(L, -1)) {
    lua_getfield(L, -1, "traceback");
    op->handler = lua_tocfunction(L, -1);
    lua_pop(L, 1);
  } else {
    op->noDebug = true;
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, &LuaPrint);
  lua_setglobal(L, "print");
  lua_pushcfunction(L, &GuardedXpcall);
  lua_setglobal(L, "xpcall");
  OpenScriptBindings(L);
  return 0;
}

}  // namespace

bool LuaHost::Open() {
  win::SetModalObserver(&OnModalLoop);
  OperationScope scope("opening the script state");
  Close();
  m_state = luaL_newstate();
  if (!m_state) return false;
  lua_State* L = m_state;
  lua_atpanic(L, &LuaPanic);
  OpenOp op;
  const int status = lua_cpcall(L, &OpenState, &op);
  if (status != 0) {
    ReportLuaError(L, status, "opening the script state");
    Close();
    return false;
  }
  m_handler = op.handler;
  if (op.noDebug) LogPrintf("warning: lua_getglobal");
  return scope.Own() == 0;
}

void LuaHost::Close() {
  if (m_state) lua_close(m_state);
  m_state = nullptr;
  m_handler = nullptr;
}

bool LuaHost::CallFunction(const char* name, ScriptValueList* results, int resultCount,
                           const ScriptValueList* args) {
  char context[300];
  FormatBounded(context, sizeof context, "calling function<%s>", name ? name : "");
  OperationScope scope(context);
  lua_State* L = m_state;
  if (!L) {
    ReportScriptError(context, "the function not found.");
    return false;
  }
  HostOp op;
  op.handler = m_handler;
  op.function = name ? name : "";
  op.args = args;
  op.results = results;
  op.resultCount = resultCount;
  return RunProtected(L, &op, context, context) && scope.Own() == 0;
}

namespace {

// Reads a whole file that starts as a precompiled chunk does; false (nothing read) for any
// other file, or one that cannot be read. `notRegular` tells that something other than a
// file stands at the path (a named pipe would hold Lua's own open until someone writes).
bool ReadIfPrecompiled(const char* diskPath, std::string* bytes, bool* notRegular) {
  const int fd = diskPath ? sys::OpenRegularFile(diskPath, O_RDONLY, 0, notRegular) : -1;
  std::FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool chunk = std::fgetc(f) == LUA_SIGNATURE[0];
  if (chunk) {
    bytes->assign(1, LUA_SIGNATURE[0]);
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->append(block, n);
    chunk = !std::ferror(f);
  }
  std::fclose(f);
  return chunk;
}

// One host operation on a chunk: load it, then run it with the arguments. A file chunk is
// named by the program's path and read from the disk path in `data`.
bool RunChunk(lua_State* L, lua_CFunction handlerFn, ChunkKind kind, const char* data, size_t size,
              const char* name, ScriptValueList* results, int resultCount, const ScriptValueList* args) {
  char loadContext[300];
  char runContext[300];
  switch (kind) {
    case ChunkKind::kBuffer:
      std::snprintf(loadContext, sizeof loadContext, "loading buffer");
      std::snprintf(runContext, sizeof runContext, "executing buffer");
      break;
    case ChunkKind::kString:
      std::snprintf(loadContext, sizeof loadContext, "loading string");
      std::snprintf(runContext, sizeof runContext, "executing string");
      break;
    case ChunkKind::kFile:
      FormatBounded(loadContext, sizeof loadContext, "loading file<%s>", name ? name : "");
      FormatBounded(runContext, sizeof runContext, "executing file<%s>", name ? name : "");
      break;
  }
  OperationScope scope(runContext);
  if (!L || (kind == ChunkKind::kFile && !name)) {
    ReportScriptError(loadContext, L ? "no file name" : "no script state");
    return false;
  }
  // A precompiled file is read here, so that a chunk of another size_t can be rewritten
  // first; Lua reads every other file itself.
  std::string bytes;
  std::string chunkName = name ? name : "";
  bool notRegular = false;
  if (kind == ChunkKind::kFile && ReadIfPrecompiled(data, &bytes, &notRegular)) {
    kind = ChunkKind::kBuffer;
    chunkName = std::string("@") + data;  // as Lua names a file it reads
    data = bytes.data();
    size = bytes.size();
  } else if (notRegular) {
    ReportScriptError(loadContext, "not a regular file");
    return false;
  }
  std::string native;
  std::string refusal;
  if (kind == ChunkKind::kBuffer) {
    switch (PrepareChunk(data, size, &native, &refusal)) {
      case ChunkForm::kAsIs: break;
      case ChunkForm::kTranslated:
        data = native.data();
        size = native.size();
        break;
      case ChunkForm::kRefused: {
        char message[300];
        FormatBounded(message, sizeof message, "%s: %s", chunkName.c_str(), refusal.c_str());
        ReportClassed(LUA_ERRSYNTAX, loadContext, message);
        return false;
      }
    }
  }
  HostOp op;
  op.handler = handlerFn;
  op.kind = kind;
  op.data = data;
  op.size = size;
  op.chunkName = chunkName.c_str();
  op.args = args;
  op.results = results;
  op.resultCount = resultCount;
  return RunProtected(L, &op, loadContext, runContext) && scope.Own() == 0;
}

}  // namespace

bool LuaHost::RunBuffer(const char* buffer, size_t size, const char* chunkName,
                        ScriptValueList* results, int resultCount, const ScriptValueList* args) {
  return RunChunk(m_state, m_handler, ChunkKind::kBuffer, buffer, size, chunkName, results,
                  resultCount, args);
}

bool LuaHost::RunString(const char* text, ScriptValueList* results, int resultCount,
                        const ScriptValueList* args) {
  return RunChunk(m_state, m_handler, ChunkKind::kString, text, 0, nullptr, results, resultCount,
                  args);
}

bool LuaHost::RunFile(const char* path, ScriptValueList* results, int resultCount,
                      const ScriptValueList* args) {
  // Lua opens the file itself, so it is given the file's real spelling on disk.
  std::string disk;
  if (path) {
    DiskEntry entry;
    disk = FindOnDisk(path, &entry) ? entry.path : ToDiskSpelling(path);
  }
  return RunChunk(m_state, m_handler, ChunkKind::kFile, disk.c_str(), 0, path, results,
                  resultCount, args);
}
