// Replays the corpus of good and hostile staff-roll files through the same entry point the
// fuzzer uses, so that every build runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "menu/StaffRollFile.h"
#include "menu/StaffRollFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("menu/corpus/staff-roll"));

using StaffRollReplayTest = BaseFixture;

TEST_F(StaffRollReplayTest, CorpusIsAcceptedOrRefusedCleanly) {
  const auto files = vgtest::ReadCorpus(kCorpus.string());
  ASSERT_GE(files.size(), 10u);
  for (const vgtest::CorpusFile& f : files) {
    ASSERT_TRUE(f.named) << f.name;
    const std::vector<uint8_t> b(f.bytes.begin(), f.bytes.end());  // exactly its size on the heap
    EXPECT_EQ(MenuFuzzStaffRoll(b.data(), b.size()), f.ok ? 1 : 0) << f.name;
  }
}

// Every cut of a good file is refused unless it ends on a record boundary, and every single
// byte changed is read within its bytes.
TEST_F(StaffRollReplayTest, EveryCutAndEveryByteChangeIsSafe) {
  const std::string s = vgtest::ReadFile((kCorpus / "ok-credits").string());
  const std::vector<uint8_t> good(s.begin(), s.end());
  ASSERT_EQ(good.size() % kStaffRecordSize, 0u);
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(MenuFuzzStaffRoll(cut.data(), cut.size()), n > 0 && n % kStaffRecordSize == 0 ? 1 : 0) << n;
  }
  for (size_t at = 0; at < good.size(); ++at)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80)}) {
      std::vector<uint8_t> b = good;
      b[at] = v;
      EXPECT_EQ(MenuFuzzStaffRoll(b.data(), b.size()), 1) << at;
    }
}

}  // namespace
