// xinfo run as a user runs it: the public model files give their independently counted
// contents on one line; damaged files give one line on stderr and status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace {

using Result = vgtest::ToolResult;

// xinfo takes exactly one argument, so the path is quoted: split at a space, it would bring the
// usage text and status 2 instead.
Result Xinfo(const vgtest::TempDir& dir, const std::string& file) {
  return vgtest::RunTool(XINFO_EXE, vgtest::ShellQuote(file), dir);
}

}  // namespace

TEST(XinfoTool, PublicModelsPrintTheirCounts) {
  const std::filesystem::path x = VG_X_FIXTURES;
  // Skipping leaves the test at once, so the malformed file below goes unchecked too.
  if (!std::filesystem::is_directory(x)) GTEST_SKIP() << "no " << x;
  vgtest::TempDir dir;
  struct Case {
    const char* file;
    // All of stdout, newline included: an extra line fails just as a wrong count does.
    const char* line;
  } cases[] = {
      {"test_cube_text.x", "frames 2 meshes 1 triangles 12 animation-sets 0 skin-weights 1\n"},
      {"test_cube_binary.x", "frames 2 meshes 1 triangles 12 animation-sets 0 skin-weights 1\n"},
      {"test_cube_compressed.x", "frames 2 meshes 1 triangles 12 animation-sets 0 skin-weights 1\n"},
      {"kwxport_test_cubewithvcolors.x", "frames 1 meshes 1 triangles 12 animation-sets 0 skin-weights 0\n"},
      {"anim_test.x", "frames 4 meshes 1 triangles 840 animation-sets 1 skin-weights 4\n"},
  };
  for (const Case& c : cases) {
    const Result r = Xinfo(dir, (x / c.file).string());
    EXPECT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_EQ(r.out, c.line) << c.file;
  }
  const Result bad = Xinfo(dir, (x / "malformed_skinweights_oob.x").string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.out.empty());
  // Searched for rather than compared whole, since the message starts with "xinfo: " and the
  // fixture folder's path. With 24 vertices the last valid index is 23.
  EXPECT_NE(bad.err.find(
                "malformed_skinweights_oob.x: mesh Cube: skin weights of Cube name vertex 1000000 of 24\n"),
            std::string::npos)
      << bad.err;
}

TEST(XinfoTool, DamagedAndMissingFilesGiveOneLineAndStatusOne) {
  vgtest::TempDir dir;
  const std::filesystem::path corpus = VG_X_CORPUS;
  for (const char* name :
       {"bad-truncated-binary.x", "bad-deep.x", "bad-ck.x", "bad-huge-count.x", "no-such-file.x"}) {
    const Result r = Xinfo(dir, (corpus / name).string());
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_TRUE(r.out.empty()) << name;
    // Must stop here: on empty text find gives npos and size() - 1 wraps to the same value, so the
    // next check would pass.
    ASSERT_FALSE(r.err.empty()) << name;
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << name << ": " << r.err;
  }
  // A missing corpus folder would satisfy the loop above, as unopenable files also give one line
  // and status 1; this file has to load.
  const Result ok = Xinfo(dir, (corpus / "ok-text.x").string());
  EXPECT_EQ(ok.out, "frames 2 meshes 1 triangles 2 animation-sets 1 skin-weights 1\n");
}
