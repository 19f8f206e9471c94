// Precompiled chunks in the form a 32-bit compiler writes them (4-byte string lengths) load
// and run with their debug info intact; foreign headers and damaged chunks are refused with one
// log line and never crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "script/LuaChunk.h"
#include "script/LuaHost.h"
#include "script/ScriptFixture.h"
#include "support/TestSupport.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// Nested functions, string and other constants, locals and upvalues, over several lines.
const char kSource[] =
    "local greeting = 'hello'\n"
    "local function outer(a, b)\n"
    "  local function inner(x) return x .. '-' .. greeting end\n"
    "  local t = {inner(a), inner(b), 1.5, true, nil}\n"
    "  return table.concat({t[1], t[2]}, '+') .. #t\n"
    "end\n"
    "function made(a, b) return outer(a, b) end\n"
    "function fails() local here = 'spot'; error('broke at ' .. here) end\n"
    "function second_local() local first = 1; local second = 2; return (debug.getlocal(1, 2)) end\n"
    "function upvalue_name() return (debug.getupvalue(outer, 1)) end\n";

int AppendTo(lua_State*, const void* p, size_t n, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
  return 0;
}

// The chunk this machine's Lua writes for the source.
std::string NativeChunk(const char* source) {
  lua_State* L = luaL_newstate();
  std::string chunk;
  if (luaL_loadbuffer(L, source, std::strlen(source), "@velmor.lua") == 0)
    lua_dump(L, &AppendTo, &chunk);
  lua_close(L);
  return chunk;
}

// Rewrites a native chunk of this 64-bit machine the way a 32-bit compiler would have written
// it: the header's size_t byte and every string length become 4 bytes. Written on its own, so
// that a fault of the loader's rewriting cannot hide behind the same fault here.
class To32Bit {
 public:
  explicit To32Bit(const std::string& in) : m_in(in) {}
  std::string Run() {
    Take(12);
    m_out[8] = 4;
    Function();
    return m_out;
  }

 private:
  void Take(size_t n) {
    m_out += m_in.substr(m_at, n);
    m_at += n;
  }
  int32_t Int() {
    int32_t v;
    std::memcpy(&v, m_in.data() + m_at, 4);
    Take(4);
    return v;
  }
  void String() {
    uint64_t n;
    std::memcpy(&n, m_in.data() + m_at, 8);
    m_at += 8;
    const uint32_t n32 = static_cast<uint32_t>(n);
    m_out.append(reinterpret_cast<const char*>(&n32), 4);
    Take(n);
  }
  void Function() {
    String();
    Take(4 + 4 + 4);
    Take(4 * static_cast<size_t>(Int()));  // code
    for (int i = Int(); i > 0; --i) {
      const char type = m_in[m_at];
      Take(1);
      if (type == 1) Take(1);
      if (type == 3) Take(8);
      if (type == 4) String();
    }
    for (int i = Int(); i > 0; --i) Function();
    Take(4 * static_cast<size_t>(Int()));  // line info
    for (int i = Int(); i > 0; --i) String(), Take(8);
    for (int i = Int(); i > 0; --i) String();
  }

  const std::string& m_in;
  size_t m_at = 0;
  std::string m_out;
};

class LuaChunkTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    static_assert(sizeof(size_t) == 8, "the 32-bit form is made from a 64-bit machine's chunk");
    ASSERT_TRUE(host.Open());
    native = NativeChunk(kSource);
    ASSERT_GT(native.size(), 12u);
    chunk32 = To32Bit(native).Run();
    TakeLog();
  }
  // Runs a chunk and reports whether it failed with exactly one log line that starts as given.
  void ExpectRefused(const std::string& chunk, const std::string& start) {
    const int top = lua_gettop(host.State());
    EXPECT_FALSE(host.RunBuffer(chunk.data(), chunk.size(), "c32", nullptr, 0, nullptr));
    EXPECT_EQ(g_ScriptErrorCount, 1u);
    EXPECT_EQ(lua_gettop(host.State()), top);
    const std::string log = TakeLog();
    EXPECT_EQ(log.rfind(start, 0), 0u) << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
  }
  std::string Call(const char* name) {
    ScriptValueList args;
    args.AddString("a");
    args.AddString("b");
    ScriptValueList results;
    if (!host.CallFunction(name, &results, 1, &args)) return "failed: " + TakeLog();
    return results.GetString(0) ? results.GetString(0) : "(not a text)";
  }

  LuaHost host;
  std::string native;
  std::string chunk32;
};

const std::string kLoading = ".\\script\\LuaScript : loading buffer : SCRIPT SYNTAX ERROR : ";

TEST_F(LuaChunkTest, AChunkOfA32BitCompilerRunsWithItsDebugInfo) {
  // The chunk is really in the other form: Lua alone refuses it.
  ASSERT_EQ(chunk32[8], 4);
  ASSERT_LT(chunk32.size(), native.size());
  lua_State* L = host.State();
  ASSERT_NE(luaL_loadbuffer(L, chunk32.data(), chunk32.size(), "c32"), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("bad header"), std::string::npos);
  lua_pop(L, 1);

  ASSERT_TRUE(host.RunBuffer(chunk32.data(), chunk32.size(), "c32", nullptr, 0, nullptr))
      << TakeLog();
  EXPECT_EQ(Call("made"), "a-hello+b-hello4");
  EXPECT_EQ(Call("second_local"), "second");
  EXPECT_EQ(Call("upvalue_name"), "greeting");
  // The error names the source file and line that the chunk carries.
  EXPECT_FALSE(host.CallFunction("fails", nullptr, 0, nullptr));
  EXPECT_NE(TakeLog().find("SCRIPT RUNTIME ERROR : velmor.lua:8: broke at spot"), std::string::npos);
}

TEST_F(LuaChunkTest, APrecompiledFileOfA32BitCompilerRunsAndADamagedOneIsRefused) {
  const std::string path = dir / "tmp/c32.luc";
  ASSERT_TRUE(vgtest::WriteFile(path, chunk32));
  ASSERT_TRUE(host.RunFile(path.c_str(), nullptr, 0, nullptr)) << TakeLog();
  EXPECT_EQ(Call("made"), "a-hello+b-hello4");

  ASSERT_TRUE(vgtest::WriteFile(path, chunk32.substr(0, chunk32.size() / 2)));
  EXPECT_FALSE(host.RunFile(path.c_str(), nullptr, 0, nullptr));
  const std::string log = TakeLog();
  EXPECT_EQ(log.rfind(".\\script\\LuaScript : loading file<" + path + "> : SCRIPT SYNTAX ERROR : @" + path +
                          ": damaged precompiled chunk: ",
                      0),
            0u)
      << log;
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line: " << log;
}

TEST_F(LuaChunkTest, TheRewrittenChunkIsExactlyTheNativeOne) {
  std::string translated, why;
  ASSERT_EQ(PrepareChunk(chunk32.data(), chunk32.size(), &translated, &why),
            ChunkForm::kTranslated)
      << why;
  EXPECT_EQ(translated, native);
  // Native chunks and source text go to Lua unchanged.
  EXPECT_EQ(PrepareChunk(native.data(), native.size(), &translated, &why), ChunkForm::kAsIs);
  EXPECT_EQ(PrepareChunk(kSource, sizeof kSource - 1, &translated, &why), ChunkForm::kAsIs);
}

TEST_F(LuaChunkTest, EveryTruncationIsRefusedWithOneLogLine) {
  for (const std::string* whole : {&chunk32, &native}) {
    for (size_t n = 1; n < whole->size(); ++n) {
      SCOPED_TRACE((whole == &native ? "native, " : "32-bit, ") + std::to_string(n) + " bytes");
      ExpectRefused(whole->substr(0, n), ".\\script\\LuaScript : loading buffer : SCRIPT ");
      if (HasFailure()) return;
    }
  }
}

TEST_F(LuaChunkTest, ForeignHeadersAndDamagedStructuresAreRefusedWithOneLogLine) {
  struct Case {
    const char* what;
    size_t at;
    char value;
    const char* message;
  };
  const Case cases[] = {
      {"big-endian", 6, 0, "c32: precompiled chunk for another machine (big-endian, int 4"},
      {"8-byte int", 7, 8, "c32: precompiled chunk for another machine (little-endian, int 8"},
      {"4-byte numbers", 10, 4, "c32: precompiled chunk for another machine (little-endian, int 4, size_t 4, instruction 4, number 4)"},
      {"integral numbers", 11, 1, "c32: precompiled chunk for another machine (little-endian, int 4, size_t 4, instruction 4, number 8 integral)"},
      {"2-byte size_t", 8, 2, "c32: precompiled chunk for another machine (little-endian, int 4, size_t 2"},
      {"source name longer than the chunk", 15, 0x7F, "c32: damaged precompiled chunk: a string runs past the end at byte 12 of "},
      {"negative code size", 12 + 4 + 12 + 12 + 3, '\x80', "c32: damaged precompiled chunk: a negative count at byte "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = chunk32;
    bad[c.at] = c.value;
    ExpectRefused(bad, kLoading + c.message);
  }
  // A chunk in this machine's own form is walked too: Lua would first try to allocate a
  // string length that runs far past the end.
  std::string bad = native;
  bad[12 + 7] = 0x7F;  // the top byte of the source name's 8-byte length
  ExpectRefused(bad, kLoading + "c32: damaged precompiled chunk: a string runs past the end at byte 12 of ");
}

}  // namespace
