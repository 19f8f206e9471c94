// Replays the corpus of good and hostile sound files through the entry point the fuzzer
// uses: ok-* inputs must decode, bad-* inputs be refused or cut to what they say they hold,
// with a log line; none may crash, hang or leak.
#include <algorithm>
#include <filesystem>

#include "SoundFixture.h"
#include "framework/sound/SoundFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path CorpusDir() { return fs::path(vgtest::FixturePath("sound/corpus")); }

std::vector<fs::path> Corpus() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir()))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

int Decode(const std::string& bytes) {
  return SoundFuzzDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

using SoundHostileTest = BaseFixture;

TEST_F(SoundHostileTest, CorpusIsAcceptedOrRefusedCleanly) {
  const auto files = Corpus();
  ASSERT_GE(files.size(), 10u);
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    Debug().clear();
    const std::string bytes = vgtest::ReadFile(f.string());
    const bool counted = soundtest::HeapRise::Available();
    soundtest::HeapRise::Reset();
    const int decoded = Decode(bytes);
    // A made file costs what a sound may: no bomb's hundreds of megabytes.
    if (counted) {
      EXPECT_LT(soundtest::HeapRise::Peak(), int64_t{64} << 20) << name;
    }
    if (ok) {
      EXPECT_EQ(decoded, 1) << name;
    } else if (decoded) {
      // A file that says less than it holds plays only that (the decoder's entry checks it).
      EXPECT_NE(Debug().find("what it says plays."), std::string::npos) << name << ": " << Debug();
    } else {
      EXPECT_NE(Debug().find("dslib:"), std::string::npos) << name << ": " << Debug();
    }
  }
}

TEST_F(SoundHostileTest, EveryCutOfAGoodFileIsSafe) {
  struct Case {
    const char* name;
    size_t step;
  };
  const Case cases[] = {{"ok-pcm8-list-chunk.wav", 1}, {"ok-sine-mono.ogg", 5}, {"ok-tone-id3.mp3", 7}};
  for (const Case& c : cases) {
    const std::string good = vgtest::ReadFile((CorpusDir() / c.name).string());
    ASSERT_FALSE(good.empty()) << c.name;
    for (size_t n = 0; n < good.size(); n += c.step) Decode(good.substr(0, n));
    // Short of its header a WAVE file is refused.
    if (c.step == 1) {
      EXPECT_EQ(Decode(good.substr(0, 43)), 0);
    }
  }
}

}  // namespace
