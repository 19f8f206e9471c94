// Replays the corpus of good and hostile movie files through the entry point the fuzzer uses:
// ok-* inputs play to their end both ways, bad-* inputs (playlists, text) are refused; none
// may crash, hang or leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/movie/MovieFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(MovieCorpusTest, CorpusPlaysOrIsRefusedCleanly) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(vgtest::FixturePath("movie/corpus"))))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 8u);
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0);
    const std::string bytes = vgtest::ReadFile(f.string());
    EXPECT_EQ(MovieFuzzPlay(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ok ? 1 : 0);
  }
}

}  // namespace
