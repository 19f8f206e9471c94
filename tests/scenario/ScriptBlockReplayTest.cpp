// Replays the corpus of good and hostile "SCR " blocks through the same entry point the fuzzer
// uses, so that every build runs them. ok-* blocks must be accepted, bad-* refused; none may
// read past its bytes, crash or leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "scenario/ScenarioFuzzEntry.h"
#include "scenario/ScriptVars.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("scenario/corpus/script-block"));

// The bytes in a heap block of exactly their size, so that the sanitizer sees any read past it.
std::vector<uint8_t> Exact(const std::string& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

std::vector<uint8_t> Seed(const char* name) { return Exact(vgtest::ReadFile((kCorpus / name).string())); }

using ScriptBlockReplayTest = BaseFixture;

TEST_F(ScriptBlockReplayTest, CorpusIsAcceptedOrRefusedCleanly) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  g_ScriptVars.clear();
  SetVar("Kept", 5);
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    const std::vector<uint8_t> block = Exact(vgtest::ReadFile(f.string()));
    EXPECT_EQ(ScenarioFuzzScriptBlock(block.data(), block.size()), ok ? 1 : 0) << name;
  }
  // The entry point leaves the game's variables alone.
  EXPECT_EQ(g_ScriptVars.size(), 1u);
  EXPECT_EQ(GetVar("Kept"), 5);
  g_ScriptVars.clear();
}

TEST_F(ScriptBlockReplayTest, AcceptedSeedsReadTheirValues) {
  ScriptVarMap vars;
  std::vector<uint8_t> b = Seed("ok-vars");
  ASSERT_TRUE(Script::SetData(vars, b.data(), b.size()));
  ASSERT_EQ(vars.size(), 4u);
  EXPECT_EQ(vars["Chapter"].GetInt(), 3);
  EXPECT_EQ(vars["MusicNo"].GetInt(), -1);
  EXPECT_EQ(vars["Speed"].GetDouble(), 0.75);
  EXPECT_EQ(vars["\x96\xbc\x91\x4f"].GetInt(), 7);  // a CP932 name

  b = Seed("ok-duplicate");
  ASSERT_TRUE(Script::SetData(vars, b.data(), b.size()));
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars["A"].GetInt(), 1);  // the first record wins

  b = Seed("ok-trailer");
  ASSERT_TRUE(Script::SetData(vars, b.data(), b.size()));
  EXPECT_EQ(vars.size(), 2u);
}

// Every cut of a good block is refused (its size field then points past the end), and every
// single byte changed anywhere is read within the block's bytes.
TEST_F(ScriptBlockReplayTest, EveryCutAndEveryByteChangeIsSafe) {
  const std::vector<uint8_t> good = Seed("ok-vars");
  ASSERT_GT(good.size(), kScriptBlockHeader);
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(ScenarioFuzzScriptBlock(cut.data(), cut.size()), 0) << n;
  }
  for (size_t at = 0; at < good.size(); ++at)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80), uint8_t(0x20)}) {
      std::vector<uint8_t> b = good;
      b[at] = v;
      ScenarioFuzzScriptBlock(b.data(), b.size());
    }
}

}  // namespace
