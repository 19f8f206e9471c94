// Replays the corpus of good and hostile sprite files through the entry point the fuzzer
// uses, so that every build runs them. ok-* files must load and play, bad-* files must be
// refused with a log line saying why; none may crash, hang or leak.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "framework/ui/SpriteData.h"
#include "framework/ui/SpriteFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Stored sprite files are run through SpriteFuzzFile, which answers 1 for a file it takes and 0
// for one it refuses. The first test feeds each file whole and compares the log with the reason
// listed for its name; the second feeds shortened copies of good files. Both end by checking that
// no sprite data stayed in the list.
fs::path CorpusDir() { return fs::path(vgtest::FixturePath("sprite/corpus")); }

std::string Read(const std::string& name) { return vgtest::ReadFile((CorpusDir() / name).string()); }

// n may be less than the size of bytes, which is how a file is cut short without copying it.
int Feed(const std::string& bytes, size_t n) {
  return SpriteFuzzFile(reinterpret_cast<const uint8_t*>(bytes.data()), n);
}

}  // namespace

using SpriteHostileTest = BaseFixture;

TEST_F(SpriteHostileTest, CorpusIsLoadedOrRefusedWithAReason) {
  // What each refusal must say.
  const std::map<std::string, std::string> reasons = {
      {"bad-short", "too short"},
      {"bad-magic", "unknown magic"},
      {"bad-version", "unknown magic"},
      {"bad-negative-count", "negative count"},
      {"bad-negative-animations", "negative count"},
      {"bad-too-many-textures", "more than 256 textures"},
      {"bad-texture-index", "cell with a bad texture index"},
      {"bad-texture-name", "texture name without its end"},
      {"bad-texture-records-past-end", "texture records past the end"},
      {"bad-cells-past-end", "cells past the end"},
      {"bad-points-past-end", "points past the end"},
      {"bad-points-count", "points past the end"},
      {"bad-fixed-points-past-end", "points past the end"},
      {"bad-animation-name", "animation name without its end"},
      {"bad-script-past-end", "script of a past the end"},
      {"bad-section-offset", "texture records past the end"},
      {"bad-section-table-short", "section table past the end"},
      {"bad-transform-count", "cell transforms past the end"},
      {"bad-range-overrun", "animation r: the animations do not fit in 64 KB"},
      {"bad-range-collides", "animation r: frame range collides with the command words"},
      {"bad-frame-collides", "animation r: frame number collides with the command words"},
      {"bad-sound-unclosed", "animation s: sound name without ')'"},
      {"bad-duration", "animation s: frame duration out of range"},
      {"bad-move", "animation m: move out of range"},
      {"bad-blocks-overflow", "animation a3: the animations do not fit in 64 KB"},
  };
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir()))
    if (e.is_regular_file()) files.push_back(e.path());
  // A directory is listed in no fixed order; sorting makes failures come out in the same order on
  // each run.
  std::sort(files.begin(), files.end());
  // An emptied corpus folder would otherwise leave the loop with little to check.
  ASSERT_GE(files.size(), 30u);
  size_t refused = 0;
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    // The whole log is compared further down, so the lines of the file before must go.
    Debug().clear();
    const std::string bytes = Read(name);
    EXPECT_EQ(Feed(bytes, bytes.size()), ok ? 1 : 0) << name;
    if (ok) continue;
    ++refused;
    const auto why = reasons.find(name);
    ASSERT_NE(why, reasons.end()) << name << " has no expected reason";
    EXPECT_EQ(Debug(), "ParseSpriteFile: sprite\\fuzz.spr : " + why->second + "\r\n") << name;
  }
  // Each refused file had an entry above, so equal counts mean that no entry is left without its
  // file.
  EXPECT_EQ(refused, reasons.size());
  EXPECT_TRUE(g_SpriteDataList.empty());
}

TEST_F(SpriteHostileTest, EveryPrefixOfAGoodFileIsRefusedCleanly) {
  for (const char* name : {"ok-spa4", "ok-spa5", "ok-spx3"}) {
    const std::string good = Read(name);
    ASSERT_GT(good.size(), 300u) << name;
    // The uncut file has to pass first, or the refusals below could have another cause than the
    // cut. The loop stops at size - 2 bytes, so a file that lacks just its last byte is not tried.
    ASSERT_EQ(Feed(good, good.size()), 1) << name;
    // Every cut before the last script byte loses a record or a script.
    for (size_t n = 0; n + 1 < good.size(); ++n) EXPECT_EQ(Feed(good, n), 0) << name << " cut at " << n;
  }
  EXPECT_TRUE(g_SpriteDataList.empty());
}
