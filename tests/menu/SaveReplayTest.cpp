// Replays the corpus of good and hostile save contents through the same entry point the
// fuzzer uses, so that every build runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "menu/SaveFuzzEntry.h"
#include "menu/SaveLoad.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("menu/corpus/save-content"));
const fs::path kKeptCorpus = fs::path(vgtest::FixturePath("menu/corpus/kept-changes"));

using SaveReplayTest = BaseFixture;

TEST_F(SaveReplayTest, CorpusIsAcceptedOrRefusedCleanly) {
  const struct {
    const fs::path& folder;
    int (*entry)(const uint8_t*, size_t);
  } corpora[] = {{kCorpus, &MenuFuzzSaveContent}, {kKeptCorpus, &MenuFuzzKeptChanges}};
  for (const auto& corpus : corpora) {
    SCOPED_TRACE(corpus.folder.string());
    const auto files = vgtest::ReadCorpus(corpus.folder.string());
    ASSERT_GE(files.size(), 10u);
    for (const vgtest::CorpusFile& f : files) {
      ASSERT_TRUE(f.named) << f.name;
      const std::vector<uint8_t> b(f.bytes.begin(), f.bytes.end());  // exactly its size on the heap
      EXPECT_EQ(corpus.entry(b.data(), b.size()), f.ok ? 1 : 0) << f.name;
    }
  }
}

// A file of kept changes holds what its writer put in it; every cut of it, and every bit of it
// flipped, is refused (a damaged file applies nothing).
TEST_F(SaveReplayTest, KeptChangesReadAsWrittenAndEveryDamageIsRefused) {
  const std::string s = vgtest::ReadFile((kKeptCorpus / "ok-everything").string());
  const std::vector<uint8_t> good(s.begin(), s.end());
  KeptSystemChanges k;
  ASSERT_TRUE(ParseKeptChanges(good.data(), good.size(), &k));
  EXPECT_EQ(k.flagsSet[0], 32u);
  EXPECT_EQ(k.flagsCleared[0], 1u);
  EXPECT_EQ(k.flagsSet[1], 4u);
  EXPECT_EQ(k.flagsCleared[1], 0u);
  EXPECT_EQ(k.mazesCleared, 2);
  EXPECT_TRUE(k.mazeIdAssigned);
  EXPECT_EQ(k.mazeId[0], 9);
  EXPECT_FALSE(k.writing);
  EXPECT_EQ(BuildKeptChanges(k), good);
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(MenuFuzzKeptChanges(cut.data(), cut.size()), 0) << n;
  }
  for (size_t at = 0; at < good.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> b = good;
      b[at] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_EQ(MenuFuzzKeptChanges(b.data(), b.size()), 0) << at << " bit " << bit;
    }
}

// Every cut of a good content and every single byte changed is read within its bytes.
TEST_F(SaveReplayTest, EveryCutAndEveryByteChangeIsSafe) {
  const std::string s = vgtest::ReadFile((kCorpus / "ok-whole").string());
  const std::vector<uint8_t> good(s.begin(), s.end());
  ASSERT_GT(good.size(), kSaveContentHead);
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(MenuFuzzSaveContent(cut.data(), cut.size()), n >= kSaveContentHead ? 1 : 0) << n;
  }
  for (size_t at = 0; at < good.size(); ++at)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80)}) {
      std::vector<uint8_t> b = good;
      b[at] = v;
      EXPECT_EQ(MenuFuzzSaveContent(b.data(), b.size()), 1) << at;
    }
}

}  // namespace
