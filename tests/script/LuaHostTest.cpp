#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "script/LuaHost.h"
#include "script/ScriptFixture.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

class LuaHostTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    ASSERT_TRUE(host.Open());
    TakeLog();
  }
  LuaHost host;
};

const std::string kModule = ".\\script\\LuaScript : ";

struct ErrorCase {
  const char* what;
  const char* setup;        // run first (must succeed), may be empty
  const char* call;         // function name to call, or null to run `chunk`
  const char* chunk;        // buffer run as chunk "t"
  const char* expectStart;  // the log line starts with module + this
  const char* expectAlso;   // and holds this (may be empty)
};

TEST_F(LuaHostTest, EachFailureLogsOneLineInTheFixedFormatAndCountsOnce) {
  const ErrorCase cases[] = {
      {"missing function", "", "nope", nullptr, "calling function<nope> : the function not found.",
       ""},
      {"global that is not a function", "notfn = 3", "notfn", nullptr,
       "calling function<notfn> : the function not found.", ""},
      {"syntax error", "", nullptr, "x = = 1", "loading buffer : SCRIPT SYNTAX ERROR : ", "'='"},
      {"run-time error in a chunk", "", nullptr, "error('boom')",
       "executing buffer : SCRIPT RUNTIME ERROR : ", "boom"},
      {"run-time error in a function", "function f() local t = nil; return t.x end", "f",
       nullptr, "calling function<f> : SCRIPT RUNTIME ERROR : ", "stack traceback:"},
      {"error value that is not a string", "function g() error({}) end", "g", nullptr,
       "calling function<g> : SCRIPT RUNTIME ERROR : (error object is not a string)", ""},
      {"error value nil", "function h() error(nil) end", "h", nullptr,
       "calling function<h> : SCRIPT RUNTIME ERROR : (error object is not a string)", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup[0]) {
      ASSERT_TRUE(host.RunString(c.setup, nullptr, 0, nullptr));
    }
    TakeLog();
    lua_State* L = host.State();
    const int top = lua_gettop(L);
    bool ok;
    if (c.call) {
      ok = host.CallFunction(c.call, nullptr, 0, nullptr);
    } else {
      ok = host.RunBuffer(c.chunk, std::strlen(c.chunk), "t", nullptr, 0, nullptr);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(g_ScriptErrorCount, 1u);
    EXPECT_EQ(lua_gettop(L), top);
    const std::string log = TakeLog();
    EXPECT_EQ(log.rfind(kModule + c.expectStart, 0), 0u) << log;
    EXPECT_NE(log.find(c.expectAlso), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
  }
}

TEST_F(LuaHostTest, StringAndFileChunksNameTheirOwnContexts) {
  EXPECT_FALSE(host.RunString("error('s')", nullptr, 0, nullptr));
  EXPECT_EQ(TakeLog().rfind(kModule + "executing string : SCRIPT RUNTIME ERROR : ", 0), 0u);
  EXPECT_FALSE(host.RunString("(", nullptr, 0, nullptr));
  EXPECT_EQ(TakeLog().rfind(kModule + "loading string : SCRIPT SYNTAX ERROR : ", 0), 0u);

  const std::string missing = dir / "tmp/none.lua";
  EXPECT_FALSE(host.RunFile(missing.c_str(), nullptr, 0, nullptr));
  EXPECT_EQ(TakeLog().rfind(kModule + "loading file<" + missing + "> : SCRIPT FILE ERROR : ", 0),
            0u);

  // A path as the program spells it: code page 932, backslashes, any letter case.
  ASSERT_TRUE(vgtest::WriteFile(dir / "tmp/Sub/\xe3\x81\x82.lua", "return 5"));
  const std::string programPath = (dir / "tmp/") + "sub\\\x82\xa0.LUA";
  ScriptValueList five;
  EXPECT_TRUE(host.RunFile(programPath.c_str(), &five, 1, nullptr)) << TakeLog();
  EXPECT_EQ(five.GetNumber(0), 5.0);

  const std::string bad = dir / "tmp/bad.lua";
  ASSERT_TRUE(vgtest::WriteFile(bad, "error('in file')"));
  EXPECT_FALSE(host.RunFile(bad.c_str(), nullptr, 0, nullptr));
  EXPECT_EQ(TakeLog().rfind(kModule + "executing file<" + bad + "> : SCRIPT RUNTIME ERROR : ", 0),
            0u);
}

TEST_F(LuaHostTest, SuccessResetsTheCountAndCarriesValuesBothWays) {
  ASSERT_FALSE(host.CallFunction("nope", nullptr, 0, nullptr));
  ASSERT_EQ(g_ScriptErrorCount, 1u);
  ASSERT_TRUE(host.RunString("function f(a, b, c) return a, b, c, {} end", nullptr, 0, nullptr));
  EXPECT_EQ(g_ScriptErrorCount, 0u);

  ScriptValueList args;
  args.AddNumber(2.5);
  args.AddString("x");
  args.AddBool(true);
  ScriptValueList results;
  ASSERT_TRUE(host.CallFunction("f", &results, 4, &args));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results.GetNumber(0), 2.5);
  EXPECT_STREQ(results.GetString(1), "x");
  EXPECT_TRUE(results.GetBool(2));
  EXPECT_TRUE(results.IsNil(3)) << "a table arrives as nil";
  EXPECT_TRUE(results.IsNil(4)) << "past the end";
  EXPECT_EQ(results.GetString(0), nullptr);
  EXPECT_EQ(results.GetNumber(1), 0.0);
  EXPECT_FALSE(results.GetBool(0));
}

TEST_F(LuaHostTest, MissingResultsAreFilledWithNil) {
  ASSERT_TRUE(host.RunString("function one() return 'a' end", nullptr, 0, nullptr));
  ScriptValueList results;
  ASSERT_TRUE(host.CallFunction("one", &results, 3, nullptr));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_STREQ(results.GetString(0), "a");
  EXPECT_TRUE(results.IsNil(1));
  EXPECT_TRUE(results.IsNil(2));
}

// Long argument and result lists get the stack room they need; lists the Lua stack cannot
// hold fail the call with a report instead of writing past the stack.
TEST_F(LuaHostTest, ArgumentAndResultCountsAreBoundedByTheLuaStack) {
  ASSERT_TRUE(host.RunString("function count(...) return select('#', ...) end", nullptr, 0,
                             nullptr));
  const int top = lua_gettop(host.State());
  struct Case {
    size_t args;
    int results;
    bool ok;
  };
  const Case cases[] = {{5000, 1, true}, {1, 5000, true}, {100000, 1, false}, {1, 100000, false},
                        {1, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.args) + " arguments, " + std::to_string(c.results) +
                 " results");
    ScriptValueList args;
    for (size_t i = 0; i < c.args; ++i) args.AddNumber(1);
    ScriptValueList results;
    EXPECT_EQ(host.CallFunction("count", &results, c.results, &args), c.ok);
    EXPECT_EQ(lua_gettop(host.State()), top);
    if (c.ok) {
      ASSERT_EQ(results.size(), static_cast<size_t>(c.results));
      EXPECT_EQ(results.GetNumber(0), static_cast<double>(c.args));
      EXPECT_EQ(TakeLog(), "");
    } else {
      EXPECT_TRUE(results.empty());
      EXPECT_EQ(TakeLog(), kModule +
                               "calling function<count> : SCRIPT RUNTIME ERROR : too many "
                               "arguments or results for the Lua stack\r\n");
    }
  }
  // The state is still usable.
  ScriptValueList results;
  EXPECT_TRUE(host.RunString("return count(1, 2)", &results, 1, nullptr));
  EXPECT_EQ(results.GetNumber(0), 2.0);
}

TEST_F(LuaHostTest, TheFunctionIsLookedUpThroughTheGlobalsMetatable) {
  ASSERT_TRUE(host.RunString("setmetatable(_G, {__index = function(t, k)\n"
                             "  if k == 'supplied' then return function(a) return a * 2 end end\n"
                             "  if k == 'refused' then error('no such name here') end\n"
                             "end})",
                             nullptr, 0, nullptr));
  struct Case {
    const char* name;
    bool ok;
    const char* log;  // the start of the one log line, or empty
  };
  const Case cases[] = {
      {"supplied", true, ""},
      {"refused", false, "calling function<refused> : SCRIPT RUNTIME ERROR : "},
      {"absent", false, "calling function<absent> : the function not found."},
  };
  lua_State* L = host.State();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int top = lua_gettop(L);
    ScriptValueList args;
    args.AddNumber(21);
    ScriptValueList results;
    EXPECT_EQ(host.CallFunction(c.name, &results, 1, &args), c.ok);
    EXPECT_EQ(lua_gettop(L), top);
    const std::string log = TakeLog();
    if (c.ok) {
      EXPECT_EQ(results.GetNumber(0), 42.0);
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(log.rfind(kModule + c.log, 0), 0u) << log;
      EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
    }
  }
}

LuaHost* g_nestedHost = nullptr;

// A native function that runs two nested chunks: the first fails, the second succeeds.
int RunNested(lua_State*) {
  g_nestedHost->RunString("error('inner')", nullptr, 0, nullptr);
  g_nestedHost->RunString("inner_ok = true", nullptr, 0, nullptr);
  return 0;
}

TEST_F(LuaHostTest, ANestedFailureFailsTheOuterCallEvenAfterANestedSuccess) {
  g_nestedHost = &host;
  lua_register(host.State(), "nested", &RunNested);
  ASSERT_TRUE(host.RunString("function outer() nested() end", nullptr, 0, nullptr));
  TakeLog();
  EXPECT_FALSE(host.CallFunction("outer", nullptr, 0, nullptr));
  EXPECT_EQ(g_ScriptErrorCount, 1u);
  const std::string log = TakeLog();
  EXPECT_NE(log.find("executing string : SCRIPT RUNTIME ERROR : [string \"error('inner')\"]:1: inner"),
            std::string::npos)
      << log;
  // The next outermost operation starts from 0 again.
  EXPECT_TRUE(host.RunString("x = 1", nullptr, 0, nullptr));
  EXPECT_EQ(g_ScriptErrorCount, 0u);
}

// Trouble set off by the next allocation the host makes: a finaliser that raises during the
// garbage-collection step an allocation runs, or memory running out.
enum class Trouble { kFinaliser, kMemory };

// The state's own allocator, refusing every allocation that grows while `failing` is set.
struct FailOnCue {
  lua_Alloc real = nullptr;
  void* realUd = nullptr;
  bool failing = false;
  int refused = 0;
};
FailOnCue g_cue;
void* AllocOnCue(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* cue = static_cast<FailOnCue*>(ud);
  if (cue->failing && nsize > osize) {
    ++cue->refused;
    return nullptr;
  }
  return cue->real(cue->realUd, ptr, osize, nsize);
}

// A finaliser is armed on an unreachable proxy with the collector stopped at the end of a
// cycle; restarting it lets the next allocation check run one whole cycle (step size 0),
// finaliser included.
const char kFinaliserSetUp[] =
    "collectgarbage('collect') collectgarbage('stop') collectgarbage('setstepmul', 0)\n"
    "local p = newproxy(true)\n"
    "getmetatable(p).__gc = function() error('a finaliser raised') end\n"
    "p = nil\n";

void SetOff(lua_State* L, Trouble trouble) {
  if (trouble == Trouble::kFinaliser) {
    lua_gc(L, LUA_GCRESTART, 0);
  } else {
    g_cue.failing = true;
  }
}

Trouble g_nestedTrouble = Trouble::kFinaliser;
bool g_nestedResult = true;
// Sets the trouble off right before a nested chunk; nothing here has a destructor.
int RunTroubled(lua_State* L) {
  SetOff(L, g_nestedTrouble);
  g_nestedResult = g_nestedHost->RunString("inner_ran = true", nullptr, 0, nullptr);
  g_cue.failing = false;
  return 0;
}

// A Lua error while the host pushes its handler, name or arguments stays inside the
// operation, at the top as when nested: one logged script error, no operation left open,
// and the state goes on working.
TEST_F(LuaHostTest, TroubleDuringTheHostsOwnPushesIsOneScriptError) {
  struct Case {
    const char* what;
    Trouble trouble;
    enum { kCall, kChunk, kNested } entry;
    const char* line;  // the start of the one log line after the module
  };
  const Case cases[] = {
      {"a finaliser, top-level call", Trouble::kFinaliser, Case::kCall,
       "calling function<f> : SCRIPT RUNTIME ERROR : "},
      {"a finaliser, top-level chunk", Trouble::kFinaliser, Case::kChunk,
       "loading buffer : SCRIPT RUNTIME ERROR : "},
      {"a finaliser, nested chunk", Trouble::kFinaliser, Case::kNested,
       "loading string : SCRIPT RUNTIME ERROR : "},
      {"no memory, top-level call", Trouble::kMemory, Case::kCall,
       "calling function<f> : SCRIPT MEMORY ERROR : not enough memory"},
      {"no memory, top-level chunk", Trouble::kMemory, Case::kChunk,
       "loading buffer : SCRIPT MEMORY ERROR : not enough memory"},
      {"no memory, nested chunk", Trouble::kMemory, Case::kNested,
       "loading string : SCRIPT MEMORY ERROR : not enough memory"},
  };
  g_nestedHost = &host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(host.Open());
    lua_State* L = host.State();
    g_cue = FailOnCue{};
    g_cue.real = lua_getallocf(L, &g_cue.realUd);
    lua_setallocf(L, &AllocOnCue, &g_cue);
    lua_register(L, "troubled", &RunTroubled);
    ASSERT_TRUE(
        host.RunString("function f() ran = true end\n"
                       "function outer() troubled() outer_done = true end",
                       nullptr, 0, nullptr));
    if (c.trouble == Trouble::kFinaliser) {
      ASSERT_TRUE(host.RunString(kFinaliserSetUp, nullptr, 0, nullptr));
    }
    TakeLog();
    const int top = lua_gettop(L);
    bool ok = true;
    switch (c.entry) {
      case Case::kCall:
        SetOff(L, c.trouble);
        ok = host.CallFunction("f", nullptr, 0, nullptr);
        break;
      case Case::kChunk:
        SetOff(L, c.trouble);
        ok = host.RunBuffer("ran = true", 10, "t", nullptr, 0, nullptr);
        break;
      case Case::kNested:
        g_nestedTrouble = c.trouble;
        g_nestedResult = true;
        ok = host.CallFunction("outer", nullptr, 0, nullptr);
        EXPECT_FALSE(g_nestedResult) << "the nested chunk fails";
        break;
    }
    g_cue.failing = false;
    EXPECT_FALSE(ok);
    EXPECT_FALSE(LuaHost::InOperation());
    EXPECT_EQ(g_ScriptErrorCount, 1u);
    EXPECT_EQ(lua_gettop(L), top);
    if (c.trouble == Trouble::kMemory) {
      EXPECT_GT(g_cue.refused, 0);
    }
    const std::string log = TakeLog();
    EXPECT_EQ(log.rfind(kModule + c.line, 0), 0u) << log;
    if (c.trouble == Trouble::kFinaliser) {
      EXPECT_NE(log.find("a finaliser raised"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;

    // Nothing of the troubled chunk or function ran; the outer function went on; the
    // state works.
    ScriptValueList seen;
    ASSERT_TRUE(
        host.RunString("collectgarbage('restart') collectgarbage('setstepmul', 200)\n"
                       "return ran, inner_ran, outer_done",
                       &seen, 3, nullptr))
        << TakeLog();
    EXPECT_TRUE(seen.IsNil(0));
    EXPECT_TRUE(seen.IsNil(1));
    EXPECT_EQ(seen.GetBool(2), c.entry == Case::kNested);
    EXPECT_TRUE(host.CallFunction("f", nullptr, 0, nullptr));
    EXPECT_EQ(TakeLog(), "");
  }
}

// A script that never returns ends as a script error once its budget is spent, in every
// way Lua can keep running: naming the outermost operation it held up.
TEST_F(LuaHostTest, AScriptThatNeverReturnsFailsOnceItsBudgetIsSpent) {
  g_nestedHost = &host;
  lua_register(host.State(), "nested_spin", [](lua_State*) {
    g_nestedResult = g_nestedHost->RunString("while true do end", nullptr, 0, nullptr);
    return 0;
  });
  ASSERT_TRUE(
      host.RunString("function spin() while true do end end\n"
                     "function guarded() while true do pcall(spin) end end\n"
                     "co = coroutine.create(function() while true do end end)\n"
                     "function resumer() while true do coroutine.resume(co) end end\n"
                     "function outer_spin() nested_spin() end\n",
                     nullptr, 0, nullptr));
  struct Case {
    const char* what;
    const char* call;   // a function to call, or null to run `chunk`
    const char* chunk;  // run as the buffer "t"
    const char* line;   // the start of the (first) log line after the module
    const char* held;   // the outermost operation the message names
  };
  const Case cases[] = {
      {"a function", "spin", nullptr,
       "calling function<spin> : SCRIPT RUNTIME ERROR : ", "calling function<spin>"},
      {"a chunk", nullptr, "while true do end",
       "executing buffer : SCRIPT RUNTIME ERROR : ", "executing buffer"},
      {"a loop that catches every error with pcall", "guarded", nullptr,
       "calling function<guarded> : SCRIPT RUNTIME ERROR : ", "calling function<guarded>"},
      {"a coroutine made by an earlier operation, its failure ignored", "resumer", nullptr,
       "calling function<resumer> : SCRIPT RUNTIME ERROR : ", "calling function<resumer>"},
      {"a nested chunk", "outer_spin", nullptr,
       "executing string : SCRIPT RUNTIME ERROR : ", "calling function<outer_spin>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeLog();
    SetScriptRunBudgetForTest(0.2);
    const bool ok = c.call ? host.CallFunction(c.call, nullptr, 0, nullptr)
                           : host.RunBuffer(c.chunk, std::strlen(c.chunk), "t", nullptr, 0, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_GE(g_ScriptErrorCount, 1u);
    EXPECT_FALSE(LuaHost::InOperation());
    const std::string log = TakeLog();
    EXPECT_EQ(log.rfind(kModule + c.line, 0), 0u) << log;
    EXPECT_NE(log.find(std::string("the script ran for 0.2 s without returning (") + c.held + ")"),
              std::string::npos)
        << log;
    // Nothing of the spent budget is left for the next operation.
    SetScriptRunBudgetForTest(kScriptRunBudgetSeconds);
    ScriptValueList results;
    EXPECT_TRUE(
        host.RunString("local n = 0 for i = 1, 100000 do n = n + 1 end return n", &results, 1, nullptr))
        << TakeLog();
    EXPECT_EQ(results.GetNumber(0), 100000.0);
  }
}

// A script function that takes 20 ms, as a sound decoded whole on the caller's thread does.
int SlowFunction(lua_State*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

// For message handlers that loop: true once 5 s have passed since the test began, so that a
// handler the budget does not reach ends the test late instead of never.
std::chrono::steady_clock::time_point g_giveUpAt;
int GivenUp(lua_State* L) {
  lua_pushboolean(L, std::chrono::steady_clock::now() >= g_giveUpAt);
  return 1;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A script function that waits 100 ms, past a 0.3 s budget's share of a native call, every time.
int WaitingFunction(lua_State*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

// A script function that waits once for longer than the whole budget (a disk waking up), then
// returns at once.
double g_waitOnceSeconds = 0.0;
int WaitOnce(lua_State*) {
  std::this_thread::sleep_for(std::chrono::duration<double>(g_waitOnceSeconds));
  g_waitOnceSeconds = 0.0;
  return 0;
}

// The budget is wall time: a loop whose body is one slow native call, or a message handler
// that loops where Lua runs it with hooks off, ends within a second of the budget.
TEST_F(LuaHostTest, ALoopAroundASlowFunctionOrALoopingHandlerEndsWithItsBudget) {
  lua_register(host.State(), "slow", &SlowFunction);
  lua_register(host.State(), "given_up", &GivenUp);
  lua_register(host.State(), "waiting", &WaitingFunction);
  struct Case {
    const char* what;
    const char* chunk;
  };
  const Case cases[] = {
      {"a loop around a slow function", "while true do slow() end"},
      {"a loop around a slow function under pcall", "while true do pcall(slow) end"},
      {"a loop around a function that waits past its share", "while true do waiting() end"},
      {"a loop around a function that waits past its share, under pcall", "while true do pcall(waiting) end"},
      {"a message handler that loops once the budget raised",
       "xpcall(function() while true do end end, function(m) while not given_up() do end return m end)"},
      {"a message handler that loops, around a loop of a slow function",
       "xpcall(function() while true do slow() end end,"
       " function(m) while not given_up() do end return m end)"},
      {"a message handler that loops after an ordinary error",
       "xpcall(error, function(m) while not given_up() do end return m end) while true do end"},
  };
  constexpr double kBudget = 0.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeLog();
    SetScriptRunBudgetForTest(kBudget);
    g_giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(host.RunBuffer(c.chunk, std::strlen(c.chunk), "t", nullptr, 0, nullptr));
    const double took = SecondsSince(start);
    EXPECT_GE(took, kBudget);
    // It ends at the first call or instruction past the budget (tens of milliseconds); the
    // rest of the margin is for a loaded machine. Without the wall-time budget these take
    // 5 s (the handler's own way out) or more.
    EXPECT_LT(took, kBudget + 2.0);
    const std::string log = TakeLog();
    EXPECT_EQ(log.rfind(kModule +
                            "executing buffer : SCRIPT RUNTIME ERROR : the script ran for 0.3 s without "
                            "returning (executing buffer)",
                        0),
              0u)
        << log;
  }
  // A handler that returns still turns the error of an ordinary failure into its own.
  SetScriptRunBudgetForTest(kScriptRunBudgetSeconds);
  ScriptValueList results;
  ASSERT_TRUE(
      host.RunString("return xpcall(function() error('x', 0) end, function(m) return 'handled ' .. m end)",
                     &results, 2, nullptr))
      << TakeLog();
  EXPECT_FALSE(results.GetBool(0));
  EXPECT_STREQ(results.GetString(1), "handled x");
}

// A call a little past its share of a 0.3 s budget (0.03 s), as a picture read from a cold disk.
int WaitALittle(lua_State*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

// One native call that waits longer than the whole budget is not the script looping: it is
// charged a share of the budget, and the calls and the Lua after it still run.
TEST_F(LuaHostTest, ANativeCallThatWaitsOnceIsChargedOnlyAShareOfTheBudget) {
  lua_register(host.State(), "slow", &SlowFunction);
  lua_register(host.State(), "wait_once", &WaitOnce);
  lua_register(host.State(), "wait_a_little", &WaitALittle);
  struct Case {
    const char* what;
    const char* chunk;
  };
  const Case cases[] = {
      {"a call", "wait_once()"},
      {"a call under pcall", "assert(pcall(wait_once))"},
      {"a call in a coroutine", "coroutine.wrap(function() wait_once() end)()"},
      {"a call from a function called by a script function", "assert(pcall(function() wait_once() end))"},
      {"a call after one a little past its share", "wait_a_little() wait_once()"},
  };
  constexpr double kBudget = 0.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetScriptRunBudgetForTest(kBudget);
    g_waitOnceSeconds = kBudget + 0.2;
    const std::string chunk =
        std::string(c.chunk) + " slow() slow() local n = 0 for i = 1, 10000 do n = n + 1 end return n";
    ScriptValueList results;
    EXPECT_TRUE(host.RunBuffer(chunk.data(), chunk.size(), "t", &results, 1, nullptr)) << TakeLog();
    EXPECT_EQ(results.GetNumber(0), 10000.0);
    EXPECT_EQ(g_waitOnceSeconds, 0.0) << "the wait happened";
  }
}

// A script function that waits 0.12 s, two fifths of a 0.3 s budget, as Music_Stop's wait or an
// open on a stalled share can of the real 10 s budget; counts its calls.
int g_longWaits = 0;
int WaitLong(lua_State*) {
  ++g_longWaits;
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  return 0;
}

// A loop around a call that waits much of the budget is the script looping: only its first wait
// is forgiven (all but a tenth of the budget), so the loop ends within the budget plus one call
// plus that forgiven part. Counted in calls, not seconds: a loaded machine makes each turn
// longer, never adds one; the time forgiven of the first call is what it took beyond 0.03 s, so
// after the fourth return at least 0.03 + 3 x 0.12 = 0.39 s have been charged.
TEST_F(LuaHostTest, ALoopAroundACallThatWaitsMuchOfTheBudgetEndsAfterTheBudgetAndAboutOneCall) {
  lua_register(host.State(), "wait_long", &WaitLong);
  struct Case {
    const char* what;
    const char* chunk;
  };
  const Case cases[] = {
      {"a loop", "while true do wait_long() end"},
      {"a loop under pcall", "while true do pcall(wait_long) end"},
      {"a loop in a coroutine", "coroutine.wrap(function() while true do wait_long() end end)()"},
  };
  constexpr double kBudget = 0.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeLog();
    SetScriptRunBudgetForTest(kBudget);
    g_longWaits = 0;
    EXPECT_FALSE(host.RunBuffer(c.chunk, std::strlen(c.chunk), "t", nullptr, 0, nullptr));
    // Forgiving three budgets per operation, or each call its own share, runs it 10 times.
    EXPECT_LE(g_longWaits, 4);
    EXPECT_GE(g_longWaits, 1);
    EXPECT_NE(TakeLog().find("the script ran for 0.3 s without returning (executing buffer)"),
              std::string::npos);
  }
}

LuaHost* g_modalHost = nullptr;
// Shows a message box; the test decides how long the player takes to answer.
int ShowBox(lua_State*) {
  MessageBoxA(nullptr, "wait", "box", MB_OK);
  return 0;
}

// The player reading a message box is not the script running: the time under a modal box
// does not count, however long; a script run while the box is up still counts its own.
TEST_F(LuaHostTest, TimeUnderAModalBoxIsNotTheScriptsTime) {
  win::headless::Install();
  g_modalHost = &host;
  lua_register(host.State(), "show_box", &ShowBox);
  constexpr double kBudget = 0.3;
  SetScriptRunBudgetForTest(kBudget);
  // The box stays up three times the budget, then the script works for a while.
  win::headless::OnMessageBox([](const win::headless::ShownMessageBox&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  });
  ScriptValueList results;
  EXPECT_TRUE(host.RunString("show_box() show_box() local n = 0 for i = 1, 100000 do n = n + 1 end return n",
                             &results, 1, nullptr))
      << TakeLog();
  EXPECT_EQ(results.GetNumber(0), 100000.0);
  EXPECT_EQ(win::headless::MessageBoxes().size(), 2u);
  // A script that never returns, run by something the box let through.
  static bool nestedResult;
  nestedResult = true;
  win::headless::OnMessageBox([](const win::headless::ShownMessageBox&) {
    nestedResult = g_modalHost->RunString("while true do end", nullptr, 0, nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(host.RunString("show_box() while true do end", nullptr, 0, nullptr));
  // Each of the two ends at its budget; the rest of the margin is for a loaded machine.
  EXPECT_LT(SecondsSince(start), 2 * kBudget + 2.0);
  EXPECT_FALSE(nestedResult);
  EXPECT_NE(TakeLog().find("the script ran for 0.3 s without returning (executing string)"),
            std::string::npos);
  win::headless::Install();
}

// A hook the script set for itself stays: the budget's hook does not take its place.
TEST_F(LuaHostTest, AHookOfTheScriptsOwnIsLeftInPlace) {
  ASSERT_TRUE(
      host.RunString("ticks = 0\n"
                     "debug.sethook(function() ticks = ticks + 1 end, '', 10)\n"
                     "function work() local n = 0 for i = 1, 1000 do n = n + i end end",
                     nullptr, 0, nullptr));
  ASSERT_TRUE(host.CallFunction("work", nullptr, 0, nullptr));
  ScriptValueList results;
  ASSERT_TRUE(host.RunString("local t = ticks debug.sethook() return t", &results, 1, nullptr));
  EXPECT_GT(results.GetNumber(0), 100.0) << "the script's hook ran through the call";
}

TEST_F(LuaHostTest, PrintWritesTabSeparatedValuesToTheDebugOutputOnly) {
  ASSERT_TRUE(host.RunString("print('a', 1, true) print() print(nil, 2.5)", nullptr, 0, nullptr));
  EXPECT_EQ(Printed(), "a\t1\ttrue\n\nnil\t2.5\n");
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(LuaHostTest, ReopeningDropsEverythingOfTheOldState) {
  ASSERT_TRUE(host.RunString("kept = 1", nullptr, 0, nullptr));
  ASSERT_TRUE(host.Open());
  ScriptValueList results;
  ASSERT_TRUE(host.RunString("return kept", &results, 1, nullptr));
  EXPECT_TRUE(results.IsNil(0));
  host.Close();
  EXPECT_EQ(host.State(), nullptr);
  EXPECT_FALSE(host.CallFunction("f", nullptr, 0, nullptr)) << "a closed host fails cleanly";
}

TEST_F(LuaHostTest, AContextLongerThanItsBufferIsCut) {
  // The context keeps 299 bytes, 17 of them "calling function<": 282 bytes of the name.
  std::string kana;
  for (int i = 0; i < 200; ++i) kana += "\x82\xA0";
  const struct {
    const char* what;
    std::string name, kept;
  } cases[] = {
      {"single bytes", std::string(600, 'n'), std::string(282, 'n')},
      {"a lead byte on the last kept byte goes", std::string(281, 'n') + kana, std::string(281, 'n')},
      {"a character ending on the last kept byte stays", std::string(280, 'n') + kana,
       std::string(280, 'n') + "\x82\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(host.CallFunction(c.name.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(TakeLog(), kModule + "calling function<" + c.kept + " : the function not found.\r\n");
  }
}

using LuaHostDeathTest = LuaHostTest;

TEST_F(LuaHostDeathTest, APanicIsLoggedBeforeTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SetDebugOutput(nullptr);  // the log line goes to standard error
        lua_State* L = host.State();
        lua_pushstring(L, "unprotected trouble");
        lua_error(L);
      },
      "script.LuaScript : panic : unprotected trouble");
}

}  // namespace
