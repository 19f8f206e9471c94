// sprc: descriptions compile to files the runtime loads, dump prints them back through the
// runtime's loader, and what the game would refuse is reported and not written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace {

using Result = vgtest::ToolResult;

// GoogleTest builds a new fixture for each test, so dir starts empty each time and files such as
// in.txt never carry over from one test to another. Run hands its arguments to the shell, so the
// tests put single quotes around the paths.
class SprcTool : public ::testing::Test {
 protected:
  Result Run(const std::string& args) { return vgtest::RunTool(SPRC_EXE, args, dir); }
  std::string Path(const std::string& name) { return dir / name; }
  vgtest::TempDir dir;
};

TEST_F(SprcTool, ACompiledDescriptionDumpsBackThroughTheLoader) {
  vgtest::WriteFile(Path("hero.txt"),
                    "# the hero\r\n"
                    "format SPA4\n"
                    "texture hero.png 2\n"
                    "\n"
                    "cell 1 0 0 0 32 48 -16 -48\n"
                    "cell 2 0 32 0 32 48 -16 -48\n"
                    "points 1 0,-40\n"
                    "animation walk s40p1(step)2m8,0\n"
                    "animation Wait  p1 a 2\n");
  // Two paths without a command word mean compile the first into the second. The input mixes a
  // CRLF line, a comment, an empty line and doubled spaces, none of which may show in the dump.
  Result r = Run("'" + Path("hero.txt") + "' '" + Path("hero.spr") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vgtest::ReadFile(Path("hero.spr")).substr(0, 4), "SPA4");
  r = Run("dump '" + Path("hero.spr") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // The dump is normalised, not a copy: the comment and the format line are gone, and animations
  // return as lines starting with #, with their total time and their commands spaced out.
  EXPECT_EQ(r.out,
            "texture hero.png 2\n"
            "cell 1 0 0 0 32 48 -16 -48\n"
            "cell 2 0 32 0 32 48 -16 -48\n"
            "points 1 0,-40\n"
            "# animation walk: 80 ms: s40 p 1 (step) 2 ; m8,0 end\n"
            "# animation Wait: 40 ms: p 1 a 2 ; end\n");
}

// description is a whole input file; error is only a fragment that must occur somewhere in the
// message.
struct Refusal {
  const char* description;
  const char* error;
};

TEST_F(SprcTool, WhatCannotBeWrittenOrLoadedIsReportedAndNotWritten) {
  const Refusal cases[] = {
      {"texture a.png\nsprite 1\n", "line 2: unknown statement sprite"},
      {"format SPA9\n", "line 1: unknown format SPA9"},
      {"texture a.png\ncell 1 1 0 0 4 4 0 0\n", "cell with a bad texture index"},
      {"format SPA2\ntexture a.png\npoints 1 2,3\n", "format SPA2 holds no points"},
      {"texture a.png\nanimation a p1(se010\n", "the game would refuse this sprite"},
      {"texture a.png\nanimation a s1p0-40000\n", "the game would refuse this sprite"},
  };
  for (const Refusal& c : cases) {
    vgtest::WriteFile(Path("in.txt"), c.description);
    // Clears what an earlier case might have left, so that the check below speaks for this case
    // alone. Removing a missing file is not an error.
    std::filesystem::remove(Path("out.spr"));
    const Result r = Run("'" + Path("in.txt") + "' '" + Path("out.spr") + "'");
    EXPECT_EQ(r.status, 1) << c.description;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.description << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.spr"))) << c.description;
  }
}

TEST_F(SprcTool, DumpOfADamagedFileSaysWhy) {
  // The length is given because the literal holds zero bytes; without it the string would end
  // after "SPA4\x01", at 5 bytes instead of 12.
  vgtest::WriteFile(Path("bad.spr"), std::string("SPA4\x01\x00\x00\x00\x00\x00\x00\x00", 12));
  const Result r = Run("dump '" + Path("bad.spr") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("texture records past the end"), std::string::npos) << r.err;
  EXPECT_EQ(Run("").status, 2);
  EXPECT_EQ(Run("dump '" + Path("missing.spr") + "'").status, 1);
}

TEST_F(SprcTool, TheSampleGamesSpritesCompileAndEveryAnimationTakesTime) {
  // Counted so that an empty folder, where the loop checks nothing, fails the test at the end.
  size_t sprites = 0;
  for (const auto& e : std::filesystem::directory_iterator(GAME_SPRITE_DIR)) {
    if (e.path().extension() != ".sprite") continue;
    ++sprites;
    const std::string source = e.path().string();
    ASSERT_EQ(Run("'" + source + "' '" + Path("game.spr") + "'").status, 0) << source;
    const Result r = Run("dump '" + Path("game.spr") + "'");
    ASSERT_EQ(r.status, 0) << source << r.err;
    size_t animations = 0;
    // Searching on from at + 1 steps past the match just handled; from at it would find the same
    // one forever.
    for (size_t at = r.out.find("# animation "); at != std::string::npos;
         at = r.out.find("# animation ", at + 1)) {
      ++animations;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      // The colon and space before the 0 matter: "walk: 80 ms:" does not contain ": 0 ms:", while
      // an animation without duration does.
      EXPECT_EQ(line.find(": 0 ms:"), std::string::npos) << source << ": " << line;
    }
    EXPECT_GT(animations, 0u) << source;
  }
  EXPECT_GT(sprites, 0u);
}

}  // namespace
