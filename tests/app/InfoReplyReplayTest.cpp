// Replays the corpus of good and hostile information-server replies through the same entry
// point the fuzzer uses, so that every build runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/InfoReplyFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("app/corpus/info-reply"));

TEST(InfoReplyReplayTest, CorpusIsTakenOrRefusedCleanlyAndSoIsEveryCutOfIt) {
  const auto files = vgtest::ReadCorpus(kCorpus.string());
  ASSERT_GE(files.size(), 10u);
  for (const vgtest::CorpusFile& f : files) {
    ASSERT_TRUE(f.named) << f.name;
    const std::vector<uint8_t> b(f.bytes.begin(), f.bytes.end());  // exactly its size on the heap
    EXPECT_EQ(AppFuzzInfoReply(b.data(), b.size()), f.ok ? 1 : 0) << f.name;
    // A reply cut anywhere, as a dropped connection leaves it.
    for (size_t n = 0; n < b.size(); ++n) {
      const std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
      AppFuzzInfoReply(cut.data(), cut.size());
    }
  }
}

}  // namespace
