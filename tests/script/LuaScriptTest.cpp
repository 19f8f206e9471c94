/*
 * Drives LuaScript through small Lua scripts and compares three traces with what is expected: the
 * events its callback receives, the text the scripts print, and the stack of name:label frames.
 * The usual order is to enter a script with GotoScript, set what its loop function will answer,
 * clear the traces, then take one step with RunScript. The first value of an answer picks the
 * transition ('c' call, 'e' goto, 'j' jump, 'r' return), and a loop function that returns nothing
 * waits until the next step. Separate plain tests cover the helpers that turn paths into names and
 * names into identifiers.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/base/FilePath.h"
#include "script/LuaScript.h"
#include "script/ScriptFixture.h"

namespace {

// One callback call. The equality operator lets a test compare a whole vector at once, so a wrong
// order or an extra event fails just as a wrong value does.
struct EventRecord {
  int event;
  int result;
  bool operator==(const EventRecord& o) const { return event == o.event && result == o.result; }
};
// Lets a failed comparison print {4,1} instead of raw bytes. It must stay in the namespace of
// EventRecord, because GoogleTest finds it through argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const EventRecord& e) {
  return os << "{" << e.event << "," << e.result << "}";
}

// The callback is a plain function with no access to the fixture, so its record lives in globals.
// SetUp resets both of them; otherwise events of one test would show up in the next.
std::vector<EventRecord> g_events;
// What the callback replies when a return asks whether the caller may resume: 1 re-enters the
// caller, 0 leaves it waiting.
int g_resumeAnswer = 1;

// The user value must come back exactly as SetUp registered it, which is checked on every event.
// Only the resume event has a variable reply; the others get 1.
int RecordEvent(LuaScript*, int event, int result, uint32_t user) {
  EXPECT_EQ(user, 77u);
  g_events.push_back({event, result});
  return event == kScriptEventResume ? g_resumeAnswer : 1;
}

// A script whose loop answers from a table that the test fills: answers[label] = {c, s, l}.
std::string TableScript(const std::string& id) {
  // For the id "main" this defines _main_jump_, _main_loop_ and _main_exist_. The loop function
  // clears an answer before returning it, so each one serves once and the next visit to that label
  // waits; without this, a jump to its own label would never end. The table is created when the
  // chunk runs, so answers can be set only after the script is loaded, and running the chunk again
  // would discard them.
  return "_" + id + "_answers = {}\n" +
         "function _" + id + "_jump_(label) print('" + id + " jump ' .. label) end\n" +
         "function _" + id + "_loop_(label)\n" +
         "  print('" + id + " loop ' .. label)\n" +
         "  local a = _" + id + "_answers[label]\n" +
         "  if a == nil then return end\n" +
         "  _" + id + "_answers[label] = nil\n" +
         "  return a[1], a[2], a[3]\n" +
         "end\n" +
         "function _" + id + "_exist_(label) return label == 'top' or label == 'next' end\n";
}

// Gives each test its own LuaScript with the recording callback attached, and the two table-driven
// scripts main and sub, neither of them loaded yet.
class LuaScriptTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    g_events.clear();
    g_resumeAnswer = 1;
    script.Init();
    script.SetEventCallback(&RecordEvent, 77);
    // The extra line counts in a Lua global how often the chunk of main has run in the current
    // state; the run-once test reads it back.
    WriteScript("main", TableScript("main") + "loads = (loads or 0) + 1\n");
    WriteScript("sub", TableScript("sub"));
  }
  std::string Path(const char* name) { return GetFilePath(11, name); }
  // Sets what a script's loop answers at a label (Lua source of the three values).
  void Answer(const char* id, const char* label, const char* values) {
    // Answer("main", "top", "'r'") runs _main_answers['top'] = {'r'}. The string is loaded without
    // a name because named strings run only once per state, while an answer may have to be set
    // repeatedly.
    const std::string src =
        std::string("_") + id + "_answers['" + label + "'] = {" + values + "}";
    ASSERT_TRUE(script.LoadString(nullptr, src.c_str()));
  }
  // Lists the frames from the bottom up, whereas LuaScript numbers them from the top, with index 0
  // the running one. With main calling sub, index 1 gives "main:top" first and index 0 then gives
  // "sub:top".
  std::vector<std::string> Stack() {
    std::vector<std::string> s;
    for (int i = script.GetStackDepth() - 1; i >= 0; --i)
      s.push_back(std::string(script.GetFrameName(i)) + ":" + script.GetFrameLabel(i));
    return s;
  }
  LuaScript script;
};

TEST(ScriptIdentifier, FollowsTheIdentifierRule) {
  // Every byte outside letters, digits and the underscore becomes one underscore, so a double-byte
  // character gives two, and so does a lead byte with nothing after it. Some literals are split in
  // two because a hex escape would otherwise swallow a following digit or a letter from a to f.
  const std::pair<const char*, const char*> cases[] = {
      {"ev_01-a", "ev_01_a"},
      {"\x82\xa0\x82\xa2" "1", "____1"},      // two double-byte characters, then 1
      {"a\x82\x5c" "b", "a__b"},              // a trail byte 0x5C is not a separator
      {"x.y z", "x_y_z"},
      {"\xb1", "_"},                          // half-width kana: a single byte
      {"end\x82", "end__"},                   // a lone lead byte at the end
      {"", ""},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(MakeScriptIdentifier(name), id) << name;
}

// Both kinds of slash end a folder, and only the last dot after the last separator starts the
// extension: "a.b.c" keeps "a.b", and the dot in "dir.d\name" cuts nothing.
TEST(ScriptIdentifier, BaseNameDropsFoldersAndExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\game\\script\\ev_01-a.scb", "ev_01-a"},
      {"/tmp/x/script\\main.scb", "main"},
      {"script\\\x83\x5c" "a.scb", "\x83\x5c" "a"},  // 0x5C as a trail byte stays
      {"a.b.c", "a.b"},
      {"noext", "noext"},
      {"dir.d\\name", "name"},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(ScriptBaseName(path), base) << path;
}

// Entering on an empty stack pops nothing, so only the push (4) and the finished goto (0) are
// reported. The jump function runs inside GotoScript; the loop function waits for RunScript.
TEST_F(LuaScriptTest, GotoEntersAScriptAndAWaitingLoopReturnsTrue) {
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{4, 1}, {0, 1}}));
  EXPECT_EQ(Stack(), (std::vector<std::string>{"main:top"}));
  EXPECT_TRUE(script.RunScript());
  EXPECT_EQ(Printed(), "main jump top\nmain loop top\n");
  EXPECT_STREQ(script.GetFrameName(0), "main");
  // Valid indexes end at depth minus one, so with one frame index 1 is already outside and gives
  // null.
  EXPECT_EQ(script.GetFrameName(script.GetStackDepth()), nullptr);
  EXPECT_EQ(script.GetFrameLabel(1), nullptr);
}

TEST_F(LuaScriptTest, CallRunsTheChunkOncePushesAndLoopsInTheSameStep) {
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  // Has to follow the goto, since loading main is what creates the table being filled.
  Answer("main", "top", "'c', 'sub', 'top'");
  g_events.clear();
  Printed().clear();
  EXPECT_TRUE(script.RunScript());
  EXPECT_EQ(Printed(), "main loop top\nsub jump top\nsub loop top\n");
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{4, 1}, {1, 1}}));
  // A call keeps the caller's frame below the new one, where a goto or a jump would have replaced
  // it.
  EXPECT_EQ(Stack(), (std::vector<std::string>{"main:top", "sub:top"}));
}

TEST_F(LuaScriptTest, EmptyScriptAndLabelTextsNameTheCurrentOnes) {
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  // Both answers are set up front, which works only because the goto to the current script does
  // not run its chunk again. A second run would empty the table, and the step would stop at the
  // first "main loop next".
  Answer("main", "top", "'e', '', 'next'");
  Answer("main", "next", "'j', nil, ''");  // jump to its own label: waits after one re-entry
  g_events.clear();
  Printed().clear();
  EXPECT_TRUE(script.RunScript());
  EXPECT_EQ(Printed(),
            "main loop top\nmain jump next\nmain loop next\nmain jump next\nmain loop next\n");
  // goto: pop, push, goto done; jump: pop, push, jump done.
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{5, 0}, {4, 1}, {0, 1}, {5, 0}, {4, 1}, {2, 1}}));
  EXPECT_EQ(Stack(), (std::vector<std::string>{"main:next"}));
  EXPECT_EQ(g_ScriptErrorCount, 0u);
}

TEST_F(LuaScriptTest, ReturnFromTheOnlyFrameEmptiesTheStack) {
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  Answer("main", "top", "'r'");
  g_events.clear();
  // Running out of frames is a normal end, not an error: the step succeeds, and event 3 is sent
  // although no caller is left to resume.
  EXPECT_TRUE(script.RunScript());
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{5, 0}, {3, 0}}));
  EXPECT_EQ(script.GetStackDepth(), 0);
  EXPECT_EQ(script.GetFrameName(0), nullptr);
}

// A function registered with lua_register receives only the Lua state, so the two functions below
// reach the driver through this pointer. A test must set it before its script can call either of
// them.
LuaScript* g_nestedScript = nullptr;
int RunNestedStep(lua_State*) {
  g_nestedScript->RunScript();
  return 0;
}

TEST_F(LuaScriptTest, AReturnAfterTheStackWasEmptiedMeanwhileFailsWithALogLine) {
  // The loop function runs a nested step first, in which the script returns from the only
  // frame; the outer answer 'r' then finds no frame to pop.
  WriteScript("twice", "function _twice_jump_(l) end\n"
                       "depth = 0\n"
                       "function _twice_loop_(l)\n"
                       "  depth = depth + 1\n"
                       "  if depth == 1 then nested_step() end\n"
                       "  return 'r'\n"
                       "end\n");
  g_nestedScript = &script;
  // The outer call raises depth to 1 and starts the nested step; that step calls the loop function
  // again with depth 2, which answers 'r' and pops the frame. Then the outer call returns its own
  // 'r'.
  lua_register(script.Host().State(), "nested_step", &RunNestedStep);
  ASSERT_TRUE(script.GotoScript(Path("twice").c_str(), "top"));
  g_events.clear();
  TakeLog();
  EXPECT_FALSE(script.RunScript());
  // The message still names the script whose loop function was called, although its frame is
  // already gone.
  EXPECT_EQ(TakeLog(), "error: RunScript: return with no script on the stack. [twice]\r\n");
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{5, 0}, {3, 0}}));  // the nested return only
  EXPECT_EQ(script.GetStackDepth(), 0);
  EXPECT_EQ(g_ScriptErrorCount, 1u);
}

// Jumps from within a running loop function. The label stays on the Lua stack as the argument for
// the whole call, so its pointer remains valid during the jump.
int BranchFromLua(lua_State* L) {
  g_nestedScript->JumpScript(lua_tostring(L, 1));
  return 0;
}

TEST_F(LuaScriptTest, AnAnswerAfterAJumpInsideTheLoopFunctionAppliesToTheNewFrame) {
  // The loop function jumps to "there" while it runs, then answers with empty texts: they
  // name the frame that is on top after the jump, not the one the loop was called for.
  WriteScript("br",
              "function _br_jump_(l) print('br jump ' .. l) end\n"
              "function _br_loop_(l)\n"
              "  print('br loop ' .. l)\n"
              "  if l ~= 'top' then return end\n"
              "  branch('there')\n"
              "  return answer[1], answer[2], answer[3]\n"
              "end\n");
  struct Case {
    const char* answer;
    const char* printed;
    std::vector<std::string> stack;
  };
  // In each row the first "br jump there" comes from branch(). With 'j' and an empty label the
  // frame is entered at "there" once more; with 'c' the empty label makes sub start at "there",
  // not "top"; with 'r' the new frame is popped, leaving nothing to run.
  const Case cases[] = {
      {"'j', nil, ''", "br loop top\nbr jump there\nbr jump there\nbr loop there\n", {"br:there"}},
      {"'e', '', ''", "br loop top\nbr jump there\nbr jump there\nbr loop there\n", {"br:there"}},
      {"'c', 'sub', ''",
       "br loop top\nbr jump there\nsub jump there\nsub loop there\n",
       {"br:there", "sub:there"}},
      {"'r', '', ''", "br loop top\nbr jump there\n", {}},
  };
  g_nestedScript = &script;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    script.Init();
    // Init starts a new Lua state, so the function has to be registered again in every round, and
    // before the script runs.
    lua_register(script.Host().State(), "branch", &BranchFromLua);
    ASSERT_TRUE(script.LoadString(nullptr, (std::string("answer = {") + c.answer + "}").c_str()));
    ASSERT_TRUE(script.GotoScript(Path("br").c_str(), "top"));
    Printed().clear();
    EXPECT_TRUE(script.RunScript());
    EXPECT_EQ(Printed(), c.printed);
    EXPECT_EQ(Stack(), c.stack);
    EXPECT_EQ(g_ScriptErrorCount, 0u);
  }
}

TEST_F(LuaScriptTest, ReturnReEntersTheCallerAtItsOwnLabel) {
  // Caller and callee at different labels, so re-entering at the callee's label shows.
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "next"));
  Answer("main", "next", "'c', 'sub', 'top'");
  ASSERT_TRUE(script.RunScript());
  Answer("sub", "top", "'r', '', ''");
  g_events.clear();
  Printed().clear();
  EXPECT_TRUE(script.RunScript());
  // Returning runs the caller's jump function again before its loop function, as a fresh entry
  // would. The answer of main at "next" was used up by the call, so main now waits.
  EXPECT_EQ(Printed(), "sub loop top\nmain jump next\nmain loop next\n");
  // pop, may resume?, then the caller's frame is replaced (no top-level events inside).
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{5, 0}, {3, 0}, {5, 0}, {4, 1}}));
  EXPECT_EQ(Stack(), (std::vector<std::string>{"main:next"}));
}

TEST_F(LuaScriptTest, ReturnWaitsWhenTheCallbackRefusesToResume) {
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  Answer("main", "top", "'c', 'sub', 'top'");
  ASSERT_TRUE(script.RunScript());
  Answer("sub", "top", "'r'");
  g_resumeAnswer = 0;
  g_events.clear();
  Printed().clear();
  // A refusal is not a failure: sub is popped and main is on top, but neither of its functions
  // runs in this step.
  EXPECT_TRUE(script.RunScript());
  EXPECT_EQ(Printed(), "sub loop top\n");
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{5, 0}, {3, 0}}));
  EXPECT_EQ(Stack(), (std::vector<std::string>{"main:top"}));
}

TEST_F(LuaScriptTest, BadAnswersStopTheScenarioUntilItIsEnteredAgain) {
  struct Case {
    const char* values;
    const char* log;
  };
  // An empty text stands for the current script or label, but nil does not, except as the script
  // of a jump, which needs only a label. Numbers are rejected too, although Lua would readily
  // convert them to text.
  const Case cases[] = {
      {"'x', 'sub', 'top'", "error: RunScript: result code error. x\r\n"},
      {"'', 'sub', 'top'", "error: RunScript: result code error. \r\n"},  // a NUL code
      {"5", "error: RunScript: result code is not a text. [main]\r\n"},
      {"'c', nil, 'top'", "error: RunScript: script or label missing. c [main]\r\n"},
      {"'e', 'sub', nil", "error: RunScript: script or label missing. e [main]\r\n"},
      {"'j', nil, nil", "error: RunScript: label missing. j [main]\r\n"},
      {"'c', 3, 'top'", "error: RunScript: script or label is not a text. c [main]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    script.Init();
    ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
    Answer("main", "top", c.values);
    TakeLog();
    EXPECT_FALSE(script.RunScript());
    EXPECT_EQ(TakeLog(), c.log);
    EXPECT_EQ(g_ScriptErrorCount, 1u);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"main:top"}));
    Printed().clear();
    // The bad answer was used up by the first step, so a loop function called now would print its
    // line and wait successfully. False together with no output shows that the script was not
    // called at all.
    EXPECT_FALSE(script.RunScript()) << "nothing runs after an error";
    EXPECT_EQ(Printed(), "");
  }
}

TEST_F(LuaScriptTest, ALuaErrorInALoopFunctionStopsTheRun) {
  WriteScript("broken", "function _broken_jump_(l) end\nfunction _broken_loop_(l) error('x') end\n");
  ASSERT_TRUE(script.GotoScript(Path("broken").c_str(), "top"));
  EXPECT_FALSE(script.RunScript());
  // One for the host's report, one for the failed run.
  EXPECT_EQ(g_ScriptErrorCount, 2u);
  EXPECT_FALSE(script.RunScript());
  // Entering a script again is a new host operation and clears the count.
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  EXPECT_EQ(g_ScriptErrorCount, 0u);
  // No Init came in between, so the same Lua state remains usable after the error.
  EXPECT_TRUE(script.RunScript());
}

TEST_F(LuaScriptTest, AScriptThatNeverWaitsIsStoppedInsteadOfHangingTheStep) {
  // Each answer jumps to "again", whose loop function answers the same, so only the limit on
  // transitions ends the step. A jump replaces the frame, which is why the depth is still 1
  // afterwards.
  WriteScript("spin", "function _spin_jump_(l) end\nfunction _spin_loop_(l) return 'j', nil, 'again' end\n");
  ASSERT_TRUE(script.GotoScript(Path("spin").c_str(), "top"));
  TakeLog();
  EXPECT_FALSE(script.RunScript());
  EXPECT_EQ(TakeLog(), "error: RunScript: the scripts did not wait in 10000 transitions. [spin]\r\n");
  EXPECT_EQ(script.GetStackDepth(), 1);
}

// An endless loop in any entry of a script ends as a script error once the budget is spent,
// and the scenario then stands still as after any script error: later steps run nothing.
TEST_F(LuaScriptTest, AnEndlessLoopInAnyEntryEndsAsAScriptErrorAndTheRunStandsStill) {
  struct Case {
    const char* what;
    const char* source;
    bool entered;      // the goto succeeds (the loop is in the loop function)
    const char* held;  // the operation the error names
  };
  // In the last case coroutine.resume turns the error into a false result, so the script raises it
  // again; level 0 keeps Lua from adding a position to the text. The error names the loop
  // function, since that is the call the host made.
  const Case cases[] = {
      {"the loop function",
       "function _hang_jump_(l) end\nfunction _hang_loop_(l) print('loop') while true do end end\n", true,
       "calling function<_hang_loop_>"},
      {"the jump function",
       "function _hang_jump_(l) while true do end end\nfunction _hang_loop_(l) print('loop') end\n", false,
       "calling function<_hang_jump_>"},
      {"the chunk",
       "function _hang_jump_(l) end\nfunction _hang_loop_(l) print('loop') end\nwhile true do end\n", false,
       "executing buffer"},
      {"a scene in a coroutine",
       "local co = coroutine.create(function() while true do end end)\n"
       "function _hang_jump_(l) end\n"
       "function _hang_loop_(l) print('loop') local ok, e = coroutine.resume(co)\n"
       "  if not ok then error(e, 0) end end\n",
       true, "calling function<_hang_loop_>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script.Init();
    WriteScript("hang", c.source);
    TakeLog();
    Printed().clear();
    // When the goto is meant to succeed, it gets the normal budget, so that a slow load cannot
    // fail it. When the hang lies in the chunk or the jump function, the short budget must already
    // hold here, because both run inside GotoScript.
    SetScriptRunBudgetForTest(c.entered ? kScriptRunBudgetSeconds : 0.2);
    const bool entered = script.GotoScript(Path("hang").c_str(), "top");
    EXPECT_EQ(entered, c.entered);
    if (entered) {
      SetScriptRunBudgetForTest(0.2);
      EXPECT_FALSE(script.RunScript());
      // One line proves that the loop function was entered exactly once before the budget ran out.
      EXPECT_EQ(Printed(), "loop\n");
    }
    EXPECT_NE(g_ScriptErrorCount, 0u);
    const std::string log = TakeLog();
    EXPECT_NE(log.find(std::string("SCRIPT RUNTIME ERROR : the script ran for 0.2 s without "
                                   "returning (") +
                       c.held + ")"),
              std::string::npos)
        << log;
    // Standing still: the next steps call nothing and fail at once.
    SetScriptRunBudgetForTest(kScriptRunBudgetSeconds);
    Printed().clear();
    EXPECT_FALSE(script.RunScript());
    EXPECT_FALSE(script.RunScript());
    EXPECT_EQ(Printed(), "");
    EXPECT_EQ(TakeLog(), "");
  }
}

TEST_F(LuaScriptTest, AMissingScriptFailsTheCallAndAGotoHasStillPoppedItsFrame) {
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  TakeLog();
  g_events.clear();
  EXPECT_FALSE(script.CallScript(Path("nothere").c_str(), "top"));
  EXPECT_EQ(TakeLog(), "File not found. : " + Path("nothere") + "\r\n" +
                           "error: LoadScript: script is not found. " + Path("nothere") + "\r\n");
  // The failed call reports no event and leaves main on the stack, because the script is loaded
  // before anything is pushed.
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(script.GetStackDepth(), 1);
  EXPECT_FALSE(script.GotoScript(Path("nothere").c_str(), "top"));
  EXPECT_EQ(script.GetStackDepth(), 0);
  // The goto pops main before it finds that the new script cannot be loaded, so the stack ends
  // empty and event 0 carries the result 0.
  EXPECT_EQ(g_events, (std::vector<EventRecord>{{5, 0}, {0, 0}}));
}

TEST_F(LuaScriptTest, JumpWithoutAFrameIsLogged) {
  EXPECT_FALSE(script.JumpScript("top"));
  EXPECT_EQ(TakeLog(), "error: JumpScript: script is not found. [top]\r\n");
}

TEST_F(LuaScriptTest, AScriptRunsOncePerStateWhateverTheLetterCaseOfItsPath) {
  std::string upper = Path("main");
  // The path ends in "main" plus a four-character extension, so the name starts eight characters
  // from the end; the folders keep their case.
  upper.replace(upper.size() - 8, 4, "MAIN");
  ASSERT_TRUE(script.LoadScript(Path("main").c_str()));
  ASSERT_TRUE(script.LoadScript(Path("main").c_str()));
  ASSERT_TRUE(script.LoadScript(upper.c_str()));
  ScriptValueList r;
  ASSERT_TRUE(script.LoadString(nullptr, "return loads", &r, 1));
  EXPECT_EQ(r.GetNumber(0), 1.0);
  script.Init();
  ASSERT_TRUE(script.LoadScript(Path("main").c_str()));
  ScriptValueList r2;
  ASSERT_TRUE(script.LoadString(nullptr, "return loads", &r2, 1));
  EXPECT_EQ(r2.GetNumber(0), 1.0) << "a new state runs it again from scratch";
  // Named strings run once as well; unnamed ones every time.
  ASSERT_TRUE(script.LoadString("once", "n = (n or 0) + 1"));
  ASSERT_TRUE(script.LoadString("ONCE", "n = (n or 0) + 1"));
  ASSERT_TRUE(script.LoadString(nullptr, "m = (m or 0) + 1"));
  ASSERT_TRUE(script.LoadString("", "m = (m or 0) + 1"));
  ScriptValueList r3;
  ASSERT_TRUE(script.LoadString(nullptr, "return n, m", &r3, 2));
  EXPECT_EQ(r3.GetNumber(0), 1.0);
  EXPECT_EQ(r3.GetNumber(1), 2.0);
}

TEST_F(LuaScriptTest, AFailedScriptIsLoadedAgainNextTime) {
  // The first load sets tries to 1 and fails, the second raises it to 2 and succeeds, and the
  // third finds the script loaded and does not run it. Globals set before the error survive, or
  // the second load would fail as well.
  WriteScript("flaky", "tries = (tries or 0) + 1\nif tries == 1 then error('first') end\n");
  EXPECT_FALSE(script.LoadScript(Path("flaky").c_str()));
  EXPECT_TRUE(script.LoadScript(Path("flaky").c_str()));
  EXPECT_TRUE(script.LoadScript(Path("flaky").c_str()));
  ScriptValueList r;
  ASSERT_TRUE(script.LoadString(nullptr, "return tries", &r, 1));
  EXPECT_EQ(r.GetNumber(0), 2.0);
}

// Both names give the identifier a_b, so both scripts define the same global functions and the one
// loaded later replaces those of the other. The warning comes when the second name is loaded, not
// on each entry.
TEST_F(LuaScriptTest, TwoScriptNamesWithOneIdentifierAreReported) {
  WriteScript("a-b", TableScript("a_b"));
  WriteScript("a_b", TableScript("a_b"));
  ASSERT_TRUE(script.GotoScript(Path("a-b").c_str(), "top"));
  TakeLog();
  ASSERT_TRUE(script.GotoScript(Path("a_b").c_str(), "top"));
  EXPECT_EQ(TakeLog(), "warning: script identifier a_b is shared by a-b and a_b\r\n");
  ASSERT_TRUE(script.GotoScript(Path("a-b").c_str(), "top"));
  EXPECT_EQ(TakeLog(), "") << "the first owner of the identifier again";
}

TEST_F(LuaScriptTest, ExistAsksTheScriptAndIsOnStackIgnoresCase) {
  EXPECT_FALSE(script.Exist(nullptr, "top")) << "no frame";
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  EXPECT_TRUE(script.Exist(nullptr, "next"));
  EXPECT_FALSE(script.Exist(nullptr, "other"));
  // Loading a script to ask it does not push a frame, as the last check of this test confirms for
  // sub.
  EXPECT_TRUE(script.Exist(Path("sub").c_str(), "top")) << "loads a script not on the stack";
  EXPECT_FALSE(script.Exist(Path("nothere").c_str(), "top"));
  WriteScript("noexist", "function _noexist_jump_(l) end\n");
  // The script loads but defines no _noexist_exist_ function, which counts as a plain no.
  EXPECT_FALSE(script.Exist(Path("noexist").c_str(), "top"));
  std::string upper = Path("main");
  // The cast matters for path bytes above 0x7F: toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(script.IsOnStack(upper.c_str()));
  EXPECT_FALSE(script.IsOnStack(Path("sub").c_str()));
}

TEST_F(LuaScriptTest, IdleAndCurrentNamesFollowTheGlobalDriver) {
  EXPECT_TRUE(IsScriptIdle());
  g_pLuaScript = &script;
  // A driver with an empty stack is as idle as no driver at all; only a frame makes the
  // difference.
  EXPECT_TRUE(IsScriptIdle());
  ASSERT_TRUE(script.GotoScript(Path("main").c_str(), "top"));
  EXPECT_FALSE(IsScriptIdle());
  EXPECT_STREQ(GetCurrentScriptName(), "main");
  EXPECT_STREQ(GetCurrentScriptLabel(), "top");
  // The driver is a fixture member and ends with the test, so the global pointer has to be cleared
  // before that.
  g_pLuaScript = nullptr;
  EXPECT_EQ(GetCurrentScriptName(), nullptr);
}

}  // namespace
