/*
 * Checks the table that binds script function names to C++ callbacks: its rows, the argument
 * checks made before a callback runs, and the conversion of arguments and results. The fixture
 * opens a Lua host for each test, after its base has disconnected callbacks left by the test
 * before. One test derives right and wrong calls from each row's argument codes and compares Lua's
 * error text with a string built here. The conversion tests connect callbacks of their own, which
 * copy their arguments to file-scope variables or fill in a result that the script then returns.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "script/LuaHost.h"
#include "script/ScriptBindings.h"
#include "script/ScriptFixture.h"

namespace {

class ScriptBindingsTest : public ScriptFixture {
 protected:
  void SetUp() override {
    // The base resets the host state and the callbacks, so it runs before Open. The log is emptied
    // last, because lines written while opening would otherwise show up in the first exact log
    // comparison of a test.
    ScriptFixture::SetUp();
    ASSERT_TRUE(host.Open());
    TakeLog();
  }
  // Runs a chunk without the traceback handler and returns Lua's own error message ("" when
  // the chunk succeeded).
  std::string Run(const std::string& src) {
    lua_State* L = host.State();
    const int top = lua_gettop(L);
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void.
    // The loaded chunk stays on the stack and lua_pcall consumes it.
    EXPECT_EQ(luaL_loadstring(L, src.c_str()), 0) << src;
    std::string message;
    if (lua_pcall(L, 0, 0, 0) != 0) {
      // lua_tostring gives null for an error value that is neither a string nor a number; "?"
      // keeps such a failure distinct from the "" of success. The text is copied before lua_settop
      // drops the value, after which Lua may collect it.
      const char* m = lua_tostring(L, -1);
      message = m ? m : "?";
    }
    lua_settop(L, top);
    return message;
  }
  LuaHost host;
};

// A Lua value that passes the check of each code.
const char* GoodValue(char code) {
  // The results are Lua source text, so the string carries its own quotes. The codes i, d and f
  // share the default, as a plain 1 suits all three.
  switch (code) {
    case 't': return "'s'";
    case 'b': return "true";
    default: return "1";
  }
}
// A value that fails the check, with the Lua type name tolua++ reports for it.
std::pair<const char*, const char*> BadValue(char code) {
  // The values avoid Lua's coercions. A string argument accepts a number and a number argument
  // accepts '7', so those would pass; nil passes for strings and booleans too, as the conversion
  // test shows.
  switch (code) {
    case 't': return {"{}", "table"};
    case 'b': return {"0", "number"};
    default: return {"false", "boolean"};
  }
}
const char* WantedType(char code) {
  switch (code) {
    case 't': return "string";
    case 'b': return "boolean";
    default: return "number";
  }
}

// Joins the first count values with commas: codes "ti" with count 2 gives "'s', 1", and count 0
// gives an empty list. The count must not exceed the number of codes.
std::string ArgList(const std::string& codes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += GoodValue(codes[i]);
  }
  return s;
}

// The index counts from 1, as Lua numbers arguments. Line breaks and the five spaces are part of
// the text, because callers compare the whole message.
std::string ExpectedError(const char* name, size_t index, const char* found, const char* wanted) {
  return std::string("error in function '") + name + "'.\n     argument #" +
         std::to_string(index) + " is '" + found + "'; '" + wanted + "' expected.\n";
}

// Lua puts the calling line in front: "[string \"...\"]:1: " + the binding's text.
::testing::AssertionResult IsCallError(const std::string& message, const std::string& expected) {
  // Lua may shorten the quoted chunk in the prefix, so only its start is checked and the rest is
  // compared from behind the line number. The 4 is the length of ":1: ", which also means that the
  // chunk has to be a single line.
  const size_t at = message.find(":1: ");
  if (message.rfind("[string \"", 0) == 0 && at != std::string::npos &&
      message.substr(at + 4) == expected)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got:\n" << message << "\nwanted:\n" << expected;
}

TEST_F(ScriptBindingsTest, TheTableHoldsTheFunctionsOnceEachWithValidCodes) {
  std::set<std::string> names;
  for (const ScriptFunctionRow& r : g_ScriptFunctionTable) {
    // insert reports false in second when the name is already there, so a duplicate fails at its
    // own row instead of only lowering the final count.
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_LE(std::strlen(r.args), static_cast<size_t>(kMaxScriptArgs)) << r.name;
    // strspn counts the leading characters found in the set, so it equals the full length exactly
    // when no other code occurs.
    EXPECT_EQ(std::strspn(r.args, "tidfb"), std::strlen(r.args)) << r.name;
    EXPECT_NE(std::strchr("-idbt", r.result), nullptr) << r.name;
  }
  EXPECT_EQ(names.size(), 104u);
  // Fixed positions at the start, middle and end catch a shifted table. Row 37 is the longest
  // signature named here, with 19 arguments.
  EXPECT_STREQ(g_ScriptFunctionTable[0].name, "GetVar");
  EXPECT_STREQ(g_ScriptFunctionTable[37].name, "_select");
  EXPECT_EQ(std::strlen(g_ScriptFunctionTable[37].args), 19u);
  EXPECT_STREQ(g_ScriptFunctionTable[103].name, "_SelectMindVoice");
}

// Every row as the scripts know it: name, argument codes, result code, in registration order.
// Written out separately from the table so that a changed code or a moved row shows here.
TEST(ScriptFunctionTable, RowsMatchTheScriptInterface) {
  // Each entry is name, codes and result joined by single spaces, so a function without arguments
  // shows two spaces in a row, as in "_stopmusic  -".
  const char* const kRows[kScriptFunctionCount] = {
      "GetVar t i", "GetVarF t d", "SetVar ti -", "SetVarF td -", "_include t b", "_text t b",
      "_font fbbbbtiii -", "_frame tt -", "_name t -", "_page idb -", "_setbgcolor iii -",
      "_effect iddiiiitdi -", "_layer ttiiiiidd -", "_wait td i", "_patch ttii -",
      "_sprite ttddtb -", "_rename tt -", "_trans ttf -", "_stand tidi -", "_capture ttidd -",
      "_clear t -", "_priority ti -", "_setlink tittttt -", "_startlink bt -", "_face t -",
      "_playmusic iii -", "_stopmusic  -", "_playsound ttii -", "_stopsound t -",
      "_fadesound tid -", "_volume id -", "_getregistry t i", "_setregistry ti -",
      "_random ii i", "_playvoice t -", "_stopvoice  -", "_fadevoice id -",
      "_select ibitttttttttttttttt -", "_param tit -", "_branch itttttttttttttttt -",
      "_save tt -", "_curtain bd -", "_playmovie t b", "_waitmovie  b", "_stopmovie  -",
      "_ClientWidth  i", "_ClientHeight  i", "_ClientWidthBase  i", "_ClientHeightBase  i",
      "_VisualWidth  i", "_VisualHeight  i", "_GetVersion  i", "_IsExist t b",
      "_GetLoginParam t t", "_IsEffectSkip  b", "_IsHSceneSkip  b", "_SetSystemFlag ib -",
      "_SetMemory t -", "_InitVar b -", "_QuitGame b -", "_FromStartScript  -", "_SaveMenu  -",
      "_LoadMenu  -", "_SaveGameFile i -", "_LoadGameFile i -", "_LoadGameData ib -",
      "_OpenConfig  -", "_ChangeScreen  -", "_RecordLog tttt -", "_Message tb -",
      "_SetMenuPos dd -", "_SetCancelLabel t -", "ExitTitle  -", "InitTitle  -",
      "_ExecTitle  -", "CaptureTitle  -", "InitMouse  -", "ActiveMouse  -",
      "BeginAddTitleItem  -", "EndAddTitleItem  -", "_AddTitleItem tit -", "CaptureVisual i -",
      "_CallVisual ittt -", "_MeMenu itttttttt -", "_MeCall it -", "GetSave99Flag i i",
      "SetSave99Flag ii -", "CheckFlag t b", "SetTitleMode i -", "SetTitlePageMax i -",
      "SetTitlePage i -", "BackTitlePage  -", "NextTitlePage  -", "GetTitleMode  i",
      "GetTitlePage  i", "_SceneRelease  -", "_SceneExec b -", "_SceneSetInfo idddt -",
      "_SceneSetArea ddd -", "_SceneSetCamera dddd -", "_SceneSetFov d -",
      "_BeginStaffroll tb b", "_SetMindVoice it -", "_SelectMindVoice  -",
  };
  // Indexes run from 0, but the failure text counts rows from 1.
  for (int row = 0; row < kScriptFunctionCount; ++row) {
    const ScriptFunctionRow& r = g_ScriptFunctionTable[row];
    EXPECT_EQ(std::string(r.name) + " " + r.args + " " + r.result, kRows[row]) << "row " << row + 1;
  }
}

TEST_F(ScriptBindingsTest, EveryFunctionIsRegisteredAndChecksItsArguments) {
  for (int row = 0; row < kScriptFunctionCount; ++row) {
    const ScriptFunctionRow& r = g_ScriptFunctionTable[row];
    SCOPED_TRACE(r.name);
    const std::string codes = r.args;
    const size_t n = codes.size();

    // The right call reaches the function (a row not connected yet says so in the log).
    TakeLog();
    // An empty message means the argument check let the call through. The log then tells the two
    // kinds of row apart: a connected one writes nothing here, an unconnected one writes exactly
    // one line.
    EXPECT_EQ(Run(std::string(r.name) + "(" + ArgList(codes, n) + ")"), "");
    EXPECT_EQ(TakeLog(), IsScriptFunctionConnected(row)
                             ? std::string()
                             : std::string(r.name) + ": not connected yet\r\n");

    // One argument too many.
    std::string extra = ArgList(codes, n);
    // Without arguments the 9 stands alone, with no comma before it. The surplus value is reported
    // at position n + 1, where "[no object]" is the wanted type, not the found one.
    extra += n ? ", 9" : "9";
    EXPECT_TRUE(IsCallError(Run(std::string(r.name) + "(" + extra + ")"),
                            ExpectedError(r.name, n + 1, "number", "[no object]")));

    // Each position is tried with the arguments before it correct, so the error must name exactly
    // that position. For SetVar, codes "ti", i = 1 gives SetVar('s') and then SetVar('s', false);
    // both must report argument #2, found as '[no object]' and 'boolean', with 'number' expected.
    for (size_t i = 0; i < n; ++i) {
      // Missing from argument i on.
      EXPECT_TRUE(IsCallError(Run(std::string(r.name) + "(" + ArgList(codes, i) + ")"),
                              ExpectedError(r.name, i + 1, "[no object]", WantedType(codes[i]))));
      // Wrong type at argument i.
      std::string wrong = ArgList(codes, i);
      if (i) wrong += ", ";
      wrong += BadValue(codes[i]).first;
      for (size_t k = i + 1; k < n; ++k) wrong += std::string(", ") + GoodValue(codes[k]);
      EXPECT_TRUE(IsCallError(
          Run(std::string(r.name) + "(" + wrong + ")"),
          ExpectedError(r.name, i + 1, BadValue(codes[i]).second, WantedType(codes[i]))));
    }
    // The log was emptied after the one correct call, so a line here could only come from the
    // wrong calls.
    EXPECT_EQ(TakeLog(), "") << "a wrong call never reaches the function";
  }
}

TEST_F(ScriptBindingsTest, AWrongCallIsReportedAsARuntimeErrorWithATraceback) {
  ASSERT_TRUE(host.RunString("function f() _text() end", nullptr, 0, nullptr));
  EXPECT_FALSE(host.CallFunction("f", nullptr, 0, nullptr));
  const std::string log = TakeLog();
  // rfind with position 0 tests for a prefix. The rest of the log is the traceback, of which just
  // the heading is checked.
  EXPECT_EQ(log.rfind(".\\script\\LuaScript : calling function<f> : SCRIPT RUNTIME ERROR : "
                      "[string \"function f() _text() end\"]:1: "
                      "error in function '_text'.\n     argument #1 is '[no object]'; 'string' "
                      "expected.\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("stack traceback:"), std::string::npos);
}

TEST_F(ScriptBindingsTest, NoEffectRowsAreQuietAndReturnZeroOrFalse) {
  // Rows 72 to 94 run from ExitTitle to GetTitlePage. They count as connected although the fixture
  // has disconnected callbacks and this test connects none. The neighbours 71 and 95 pin both ends
  // of the range.
  for (int row = 72; row <= 94; ++row) EXPECT_TRUE(IsScriptFunctionConnected(row)) << row;
  EXPECT_FALSE(IsScriptFunctionConnected(71));
  EXPECT_FALSE(IsScriptFunctionConnected(95));
  ScriptValueList r;
  ASSERT_TRUE(host.RunString("InitTitle() _MeMenu(1,'a','b','c','d','e','f','g','h') "
                             "return GetSave99Flag(5), CheckFlag('x'), GetTitleMode(), "
                             "GetTitlePage()",
                             &r, 4, nullptr));
  EXPECT_EQ(r.At(0).type, LUA_TNUMBER);
  EXPECT_EQ(r.GetNumber(0), 0.0);
  EXPECT_EQ(r.At(1).type, LUA_TBOOLEAN);
  EXPECT_FALSE(r.GetBool(1));
  EXPECT_EQ(r.GetNumber(2), 0.0);
  EXPECT_EQ(r.GetNumber(3), 0.0);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ScriptBindingsTest, ARowNotConnectedYetLogsAndAnswersZero) {
  ScriptValueList r;
  ASSERT_TRUE(host.RunString("return _random(1, 6), _IsExist('x'), _GetLoginParam('k')", &r, 3,
                             nullptr));
  // The unconnected answer depends on the result code: 0 for i, false for b and nil for t. The log
  // lines follow the order in which Lua evaluates the calls.
  EXPECT_EQ(r.GetNumber(0), 0.0);
  EXPECT_FALSE(r.GetBool(1));
  EXPECT_TRUE(r.IsNil(2));
  EXPECT_EQ(TakeLog(),
            "_random: not connected yet\r\n_IsExist: not connected yet\r\n"
            "_GetLoginParam: not connected yet\r\n");
}

// What the implementation received, for the conversion tests.
ScriptArg g_seen[kMaxScriptArgs];
// Holds a copy of the characters, so the comparison after the call does not depend on the pointer
// in g_seen[0].
std::string g_seenText;

TEST_F(ScriptBindingsTest, ArgumentsAreConvertedAsTheirCodesSay) {
  ASSERT_TRUE(ConnectScriptFunction("SetVar", [](const ScriptArg* a, ScriptResult*) {
    // Copies the whole array, so the argument pointer must lead to kMaxScriptArgs entries however
    // few the row takes.
    std::memcpy(g_seen, a, sizeof g_seen);
    g_seenText = a[0].text ? a[0].text : "(null)";
  }));
  struct Case {
    const char* args;
    int value;
    const char* text;
  };
  // Integers are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Values beyond the range stop
  // at INT_MAX or INT_MIN, infinity included, and 0/0, which is NaN, gives 0. Numbers and numeric
  // strings convert into each other, while nil arrives as a null text pointer.
  const Case cases[] = {
      {"'v', 2.9", 2, "v"},          {"'v', -2.9", -2, "v"},
      {"'v', '7'", 7, "v"},          {"12, 0", 0, "12"},
      {"nil, 1", 1, "(null)"},       {"'v', 1e300", INT_MAX, "v"},
      {"'v', -1e300", INT_MIN, "v"}, {"'v', 0/0", 0, "v"},
      {"'v', 1/0", INT_MAX, "v"},    {"'v', 2147483647.5", INT_MAX, "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(std::string("SetVar(") + c.args + ")"), "");
    EXPECT_EQ(g_seen[1].integer, c.value);
    EXPECT_EQ(g_seenText, c.text);
  }

  ASSERT_TRUE(ConnectScriptFunction("_curtain", [](const ScriptArg* a, ScriptResult*) {
    std::memcpy(g_seen, a, sizeof g_seen);
  }));
  EXPECT_EQ(Run("_curtain(nil, '0.5')"), "");
  EXPECT_FALSE(g_seen[0].flag);
  EXPECT_EQ(g_seen[1].number, 0.5);
  EXPECT_EQ(Run("_curtain(true, 2)"), "");
  EXPECT_TRUE(g_seen[0].flag);

  ASSERT_TRUE(ConnectScriptFunction("_trans", [](const ScriptArg* a, ScriptResult*) {
    std::memcpy(g_seen, a, sizeof g_seen);
  }));
  EXPECT_EQ(Run("_trans('a', 'b', 1e300)"), "");
  // A finite number too large for a float stops at FLT_MAX instead of becoming infinity. The 0.25
  // below is exact in binary, so plain equality works.
  EXPECT_EQ(g_seen[2].real, FLT_MAX);
  EXPECT_EQ(Run("_trans('a', 'b', -1e300)"), "");
  EXPECT_EQ(g_seen[2].real, -FLT_MAX);
  EXPECT_EQ(Run("_trans('a', 'b', 0.25)"), "");
  EXPECT_EQ(g_seen[2].real, 0.25f);
}

TEST_F(ScriptBindingsTest, ResultsArePushedAsTheirCodesSay) {
  ASSERT_TRUE(ConnectScriptFunction("_GetLoginParam", [](const ScriptArg* a, ScriptResult* r) {
    // A null text is how a callback returns nil.
    r->text = std::strcmp(a[0].text, "id") == 0 ? "abc" : nullptr;
  }));
  ASSERT_TRUE(ConnectScriptFunction("GetVarF", [](const ScriptArg*, ScriptResult* r) {
    r->number = 1.25;
  }));
  ASSERT_TRUE(ConnectScriptFunction("_wait", [](const ScriptArg*, ScriptResult* r) {
    r->integer = -3;
  }));
  ASSERT_TRUE(ConnectScriptFunction("_include", [](const ScriptArg*, ScriptResult* r) {
    r->flag = true;
  }));
  ScriptValueList r;
  // SetVarF comes last on purpose: Lua cuts or fills a call in the middle of a list to one value,
  // while the last call keeps its own count. The sixth value is therefore nil because nothing was
  // returned.
  ASSERT_TRUE(host.RunString("return _GetLoginParam('id'), _GetLoginParam('none'), GetVarF('x'), "
                             "_wait('', 0), _include('x'), SetVarF('x', 1)",
                             &r, 6, nullptr));
  EXPECT_STREQ(r.GetString(0), "abc");
  EXPECT_TRUE(r.IsNil(1));
  EXPECT_EQ(r.GetNumber(2), 1.25);
  EXPECT_EQ(r.GetNumber(3), -3.0);
  EXPECT_TRUE(r.GetBool(4));
  EXPECT_TRUE(r.IsNil(5)) << "a function without a result returns nothing";
}

TEST_F(ScriptBindingsTest, ConnectingAnUnknownNameFails) {
  EXPECT_FALSE(ConnectScriptFunction("NoSuchFunction", [](const ScriptArg*, ScriptResult*) {}));
  EXPECT_EQ(TakeLog(), "error: ConnectScriptFunction: no script function NoSuchFunction\r\n");
  EXPECT_EQ(FindScriptFunction("_SetCancelLabel"), 71);
}

// -2147483648.0 is INT_MIN itself and fits, while 2147483648.0 is one past INT_MAX. For floats a
// finite 1e39 is clamped, but an infinity that was already there stays infinite.
TEST(ScriptConversions, SaturateAtTheRangeEnds) {
  EXPECT_EQ(SaturateToInt(3.99), 3);
  EXPECT_EQ(SaturateToInt(-3.99), -3);
  EXPECT_EQ(SaturateToInt(2147483648.0), INT_MAX);
  EXPECT_EQ(SaturateToInt(-2147483649.0), INT_MIN);
  EXPECT_EQ(SaturateToInt(-2147483648.0), INT_MIN);
  EXPECT_EQ(SaturateToInt(std::nan("")), 0);
  EXPECT_EQ(SaturateToFloat(1e39), FLT_MAX);
  EXPECT_TRUE(std::isinf(SaturateToFloat(INFINITY)));
}

}  // namespace
