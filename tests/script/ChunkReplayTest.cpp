// Replays the corpus of good and hostile precompiled chunks through the same entry point the
// fuzzer uses, so that every build runs them. ok-* chunks must load, bad-* be refused; none may
// read past its bytes, crash or leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "script/ChunkFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(vgtest::FixturePath("script/corpus/chunk"));

TEST(ChunkReplayTest, CorpusIsLoadedOrRefusedCleanly) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    // In a heap block of exactly its size, so that the sanitizer sees any read past it.
    const std::string bytes = vgtest::ReadFile(f.string());
    const std::vector<uint8_t> chunk(bytes.begin(), bytes.end());
    EXPECT_EQ(ScriptFuzzChunk(chunk.data(), chunk.size()), ok ? 1 : 0) << name;
  }
}

}  // namespace
