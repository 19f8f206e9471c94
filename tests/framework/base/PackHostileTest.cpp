// Replays the corpus of good and hostile archives and "ZF" blocks through the same entry
// points the fuzzers use, so that every build runs them. ok-* inputs must be accepted,
// bad-* inputs refused; none may crash, hang or leak.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BaseFixture.h"
#include "framework/base/PackFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path CorpusDir(const char* kind) { return fs::path(vgtest::FixturePath("pack/corpus")) / kind; }

std::vector<fs::path> Corpus(const char* kind) {
  const fs::path dir = CorpusDir(kind);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

template <typename Entry>
void Replay(const char* kind, Entry entry) {
  const std::vector<fs::path> files = Corpus(kind);
  ASSERT_GE(files.size(), 5u) << kind;
  for (const fs::path& f : files) {
    const std::string bytes = vgtest::ReadFile(f.string());
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ok ? 1 : 0) << name;
  }
}

}  // namespace

using PackHostileTest = BaseFixture;

TEST_F(PackHostileTest, ArchiveCorpusIsAcceptedOrRefusedCleanly) { Replay("archive", PackFuzzArchive); }

TEST_F(PackHostileTest, BlockCorpusIsAcceptedOrRefusedCleanly) { Replay("zblock", PackFuzzZBlock); }

TEST_F(PackHostileTest, EveryPrefixOfAGoodArchiveIsSafe) {
  const std::string good = vgtest::ReadFile((CorpusDir("archive") / "ok-wrapped").string());
  ASSERT_FALSE(good.empty());
  for (size_t n = 0; n <= good.size(); ++n)
    PackFuzzArchive(reinterpret_cast<const uint8_t*>(good.data()), n);
  const std::string small = vgtest::ReadFile((CorpusDir("archive") / "ok-small.pak").string());
  ASSERT_FALSE(small.empty());
  for (size_t n = 0; n < small.size(); ++n)
    EXPECT_EQ(PackFuzzArchive(reinterpret_cast<const uint8_t*>(small.data()), n), 0) << n;
}
