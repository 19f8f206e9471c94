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

using SaveReplayTest = BaseFixture;

TEST_F(SaveReplayTest, CorpusIsAcceptedOrRefusedCleanly) {
  const auto files = vgtest::ReadCorpus(kCorpus.string());
  ASSERT_GE(files.size(), 10u);
  for (const vgtest::CorpusFile& f : files) {
    ASSERT_TRUE(f.named) << f.name;
    const std::vector<uint8_t> b(f.bytes.begin(), f.bytes.end());  // exactly its size on the heap
    EXPECT_EQ(MenuFuzzSaveContent(b.data(), b.size()), f.ok ? 1 : 0) << f.name;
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
