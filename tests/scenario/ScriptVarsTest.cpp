/*
 * Checks how script variables held in the global map g_ScriptVars are written to a byte block,
 * read back and patched in place, along with the get and set calls and the save title text.
 * Expected blocks are built by hand with Block and Rec, so the byte layout is tested independently
 * of SaveVar. The tests share process-wide state (the variable map, the enable flags, the log and
 * the played sounds), which the fixture resets around each one. Malformed and randomly damaged
 * blocks go through the same readers to check that the stated size and the buffer length both
 * limit what is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SystemSounds.h"
#include "scenario/BackView.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptVars.h"
#include "script/ScriptFixture.h"


namespace {

using Bytes = std::vector<uint8_t>;

// Writes each header value as four little-endian bytes. The cast to uint32_t makes -1 come out as
// FF FF FF FF, the largest size a header can state.
Bytes Block(std::initializer_list<int> header, const std::string& records) {
  Bytes b;
  for (int v : header)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  b.insert(b.end(), records.begin(), records.end());
  return b;
}
constexpr int kMagic = 0x20524353;
// A record is the name, its zero byte and eight value bytes, so it takes name length + 9. The
// integer fills the low four bytes and the rest are zero: Rec("a", 1) is 10 bytes, and a block
// holding just that record has size 22.
std::string Rec(const std::string& name, int32_t value) {
  std::string r = name + std::string(1, '\0');
  for (int i = 0; i < 4; ++i) r += static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  return r + std::string(4, '\0');
}

class ScriptVarsTest : public ScriptFixture {
 protected:
  // The base fixture goes first, since the steps after it use its directory and its log.
  void SetUp() override {
    ScriptFixture::SetUp();
    g_ScriptVars.clear();
    ResetBackViewForTest();
    InstallSystemSounds(dir / "bin");
    Debug().clear();  // the device's own lines
    g_SaveEnable = 1;
  }
  void TearDown() override {
    RemoveSystemSounds();
    g_ScriptVars.clear();
    ScriptFixture::TearDown();
  }
};

TEST_F(ScriptVarsTest, TheBlockHasItsGoldenBytesInNameOrder) {
  // Set out of order on purpose: the block sorts by byte value, so 'A' (0x41) comes before 'a'
  // (0x61) and 'b' (0x62).
  SetVar("b", 1);
  SetVar("A", 2);
  SetVarF("a", 1.5);
  Bytes out = {0xEE};  // the block is appended behind what is there
  ASSERT_TRUE(SaveVar(out));
  // The size field is 42: a 12-byte header plus three 10-byte records. It counts from the block's
  // own start, so the 0xEE in front is not included.
  const Bytes golden = {
      0xEE,
      'S', 'C', 'R', ' ', 1, 0, 0, 0, 42, 0, 0, 0,
      'A', 0, 2, 0, 0, 0, 0, 0, 0, 0,
      'a', 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F,
      'b', 0, 1, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(out, golden);
}

TEST_F(ScriptVarsTest, TheBlockRoundTrips) {
  SetVar("Result", -7);
  SetVarF("ratio", -0.125);
  SetVar("\x82\xa0", 9);  // a double-byte name
  Bytes out;
  ASSERT_TRUE(SaveScriptData(out));
  const ScriptVarMap before = g_ScriptVars;
  g_ScriptVars.clear();
  ASSERT_EQ(LoadScriptData(out.data(), out.size()), out.data() + out.size());
  // This count must come before GetVar below, because reading a missing variable creates it and
  // would hide a load that did not add MusicNo.
  ASSERT_EQ(g_ScriptVars.size(), before.size() + 1) << "MusicNo is added by the load";
  for (const auto& [name, v] : before)
    EXPECT_EQ(std::memcmp(g_ScriptVars[name].bytes, v.bytes, 8), 0) << name;
  EXPECT_EQ(GetVar("MusicNo"), 0);
  EXPECT_EQ(PlayedSystemSounds(), (std::vector<std::string>{"se001"}));
}

TEST_F(ScriptVarsTest, ALoadSilencesTheMusicVariableAndAllowsSaveLoadAndTitleAgain) {
  SetVar("MusicNo", 5);
  SetVar("kept", 3);
  Bytes out;
  ASSERT_TRUE(SaveVar(out));
  // Cleared first, so the ones expected below can come only from the load.
  g_LoadEnable = g_SaveEnable = g_ReturnTitleEnable = 0;
  ASSERT_EQ(LoadScriptData(out.data(), out.size()), out.data() + out.size());
  EXPECT_EQ(GetVar("MusicNo"), 0) << "the saved track number is dropped";
  EXPECT_EQ(GetVar("kept"), 3);
  EXPECT_EQ(g_LoadEnable, 1);
  EXPECT_EQ(g_SaveEnable, 1);
  EXPECT_EQ(g_ReturnTitleEnable, 1);
}

TEST_F(ScriptVarsTest, AnEmptyMapIsTwelveBytesAndRestoresEmpty) {
  Bytes out;
  ASSERT_TRUE(SaveVar(out));
  EXPECT_EQ(out, Block({kMagic, 1, 12}, ""));
  // The map starts with an entry to show that SetData replaces the contents instead of merging
  // into them.
  ScriptVarMap map{{"x", {}}};
  EXPECT_TRUE(Script::SetData(map, out.data(), out.size()));
  EXPECT_TRUE(map.empty());
}

TEST_F(ScriptVarsTest, MalformedBlocksAreRejectedWithinTheirLength) {
  struct Case {
    const char* what;
    Bytes block;
    bool ok;
    size_t count;
  };
  // One record makes 22 bytes, two make 32. Size 21 cuts the last value byte although the buffer
  // still holds it, so the stated size is a limit of its own. Size 30 ends inside the second
  // record, and the valid first one is then dropped too: a rejected block leaves the map empty,
  // without even the "old" entry.
  const Case cases[] = {
      {"version 7 reads like 1", Block({kMagic, 7, 22}, Rec("a", 1)), true, 1},
      {"bad magic", Block({0x20524354, 1, 22}, Rec("a", 1)), false, 0},
      {"size below the header", Block({kMagic, 1, 8}, ""), false, 0},
      {"size past the buffer", Block({kMagic, 1, 23}, Rec("a", 1)), false, 0},
      {"size far past the buffer", Block({kMagic, 1, -1}, Rec("a", 1)), false, 0},
      {"name without its end", Block({kMagic, 1, 15}, "abc"), false, 0},
      {"value past the size", Block({kMagic, 1, 21}, Rec("a", 1)), false, 0},
      {"second record cut", Block({kMagic, 1, 30}, Rec("a", 1) + Rec("b", 2)), false, 0},
      {"bytes behind the size are not read", Block({kMagic, 1, 22}, Rec("a", 1) + "junk"), true, 1},
      {"first of two equal names stays", Block({kMagic, 1, 32}, Rec("a", 1) + Rec("a", 2)), true, 1},
      {"shorter than a header", Bytes{'S', 'C', 'R'}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptVarMap map{{"old", {}}};
    // Exactly the block's bytes on the heap, so ASan sees any read past them.
    std::vector<uint8_t> heap(c.block);
    heap.shrink_to_fit();
    EXPECT_EQ(Script::SetData(map, heap.data(), heap.size()), c.ok);
    EXPECT_EQ(map.size(), c.count);
    if (c.count) {
      EXPECT_EQ(map["a"].GetInt(), 1);
    }
  }
}

TEST_F(ScriptVarsTest, AFailedLoadEmptiesTheVariablesAndLogs) {
  SetVar("x", 1);
  const Bytes bad = Block({0, 1, 12}, "");
  // Taking the log also empties it, so the comparison below sees just the lines of this load.
  TakeLog();
  EXPECT_EQ(LoadScriptData(bad.data(), bad.size()), nullptr);
  EXPECT_TRUE(g_ScriptVars.empty());
  EXPECT_EQ(TakeLog(),
            "error: Script::SetData: not a script variable block\r\n"
            "script:LoadScriptData: error. Script::SetData\r\n");
  EXPECT_TRUE(PlayedSystemSounds().empty());
}

TEST_F(ScriptVarsTest, ReadsCreateVariablesAndIntegerWritesKeepTheHighBytes) {
  EXPECT_EQ(GetVar("never"), 0);
  EXPECT_EQ(g_ScriptVars.count("never"), 1u);
  EXPECT_EQ(GetVarF("neverF"), 0.0);
  EXPECT_EQ(g_ScriptVars.count("neverF"), 1u);

  // 1.5 is 0x3FF8000000000000 as a double. SetVar replaces the low four bytes, giving
  // 0x3FF8000000000002, so GetVar reads 2 while GetVarF still sees the old upper half.
  SetVarF("v", 1.5);
  SetVar("v", 2);
  EXPECT_EQ(GetVar("v"), 2);
  const double d = GetVarF("v");
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  EXPECT_EQ(bits & 0xFFFFFFFFu, 2u);
  EXPECT_EQ(bits >> 32, 0x3FF80000u);

  ScriptVar copy;
  GetVarValue("v", &copy);
  SetVarValue("w", &copy);
  EXPECT_EQ(std::memcmp(g_ScriptVars["w"].bytes, g_ScriptVars["v"].bytes, 8), 0);
}

TEST_F(ScriptVarsTest, ANullNameIsRejectedWithoutAVariable) {
  EXPECT_EQ(GetVar(nullptr), 0);
  SetVar(nullptr, 3);
  SetVarF(nullptr, 3.0);
  EXPECT_TRUE(g_ScriptVars.empty());
  EXPECT_EQ(TakeLog(),
            "error: GetVar: no variable name\r\nerror: SetVar: no variable name\r\n"
            "error: SetVarF: no variable name\r\n");
}

TEST_F(ScriptVarsTest, UpdateOverwritesOnlyKnownRecords) {
  SetVar("a", 1);
  SetVar("b", 2);
  Bytes block;
  SaveVar(block);
  ScriptVarMap newer;
  newer["b"].SetInt(20);
  // The block has no record "c", and the update does not add one: the length stays at 32 bytes.
  // "a" is missing from the newer map and keeps its saved value.
  newer["c"].SetInt(30);
  ASSERT_TRUE(UpdateScriptDataVars(block.data(), block.size(), newer));
  ScriptVarMap read;
  ASSERT_TRUE(Script::SetData(read, block.data(), block.size()));
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(read["a"].GetInt(), 1);
  EXPECT_EQ(read["b"].GetInt(), 20);
  TakeLog();
  // An empty map also gives false, but without a log line, unlike the two malformed cases after
  // it.
  EXPECT_FALSE(UpdateScriptDataVars(block.data(), block.size(), ScriptVarMap{}));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_FALSE(UpdateScriptDataVars(block.data(), block.size() - 1, newer));
  EXPECT_EQ(TakeLog(), "error: UpdateScriptDataVars: block size 32 does not fit 31 bytes\r\n");
  block[0] = 'X';
  EXPECT_FALSE(UpdateScriptDataVars(block.data(), block.size(), newer));
  EXPECT_EQ(TakeLog(), "error: UpdateScriptDataVars: not a script variable block\r\n");
}

TEST_F(ScriptVarsTest, SaveTitlesFollowTheAsteriskAndChapterRules) {
  EXPECT_EQ(MakeSaveTitle("*word"), "word");
  // Chapters inside the name table, at its last entry, just past it and below it.
  for (const int chapter : {0, 3, 19, 20, 99, -1}) {
    SetVar("Chapter", chapter);
    EXPECT_EQ(MakeSaveTitle("word"), "word") << "chapter " << chapter;
  }
  // Titles are cut to 63 bytes. With 62 single bytes and a two-byte character the total is 64, and
  // keeping just the lead byte would leave half a character.
  EXPECT_EQ(MakeSaveTitle(std::string(80, 'x').c_str()), std::string(63, 'x'));
  // 62 single bytes and a double-byte character: the character does not fit and goes whole.
  EXPECT_EQ(MakeSaveTitle((std::string(62, 'x') + "\x82\xa0").c_str()), std::string(62, 'x'));
  EXPECT_EQ(MakeSaveTitle(nullptr), "");
}

// Damaged blocks of every kind: random bytes changed, cut short or grown, always read within
// their exact heap length.
TEST_F(ScriptVarsTest, DamagedBlocksNeverReadPastTheirLength) {
  ScriptVarMap map;
  // Ten records of 13 bytes and two of 14 behind the 12-byte header make a good block of 170
  // bytes.
  for (int i = 0; i < 12; ++i) map["var" + std::to_string(i)].SetInt(i * 1000);
  ScriptVarMap saved;
  // SaveVar reads the global map, so the test map takes its place for the call and the earlier
  // contents are swapped back afterwards.
  saved.swap(g_ScriptVars);
  g_ScriptVars = map;
  Bytes good;
  SaveVar(good);
  g_ScriptVars.swap(saved);

  // The fixed seed gives the same sequence of damage on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
        case 1: b.resize(rng() % (b.size() + 1)); break;
        default: b.push_back(static_cast<uint8_t>(rng())); break;
      }
      // A cut can leave nothing, and the next edit would then take a remainder by zero in
      // b.size().
      if (b.empty()) b.push_back(0);
    }
    std::vector<uint8_t> heap(b);
    heap.shrink_to_fit();
    ScriptVarMap out;
    if (Script::SetData(out, heap.data(), heap.size())) {
      size_t total = kScriptBlockHeader;
      // Each accepted record used name length + 9 bytes of the block. Duplicate names collapse
      // into one entry and only lower the sum, hence "at most" and not "equal".
      for (const auto& [name, v] : out) total += name.size() + 9;
      EXPECT_LE(total, heap.size());
    } else {
      EXPECT_TRUE(out.empty());
    }
    // Comes last because it may write into the buffer. The map holds the names of the good block,
    // so records that survived the damage can match and be overwritten. The result depends on the
    // damage and is not checked; the point is that the access stays inside the heap block.
    UpdateScriptDataVars(heap.data(), heap.size(), map);
  }
}

}  // namespace
