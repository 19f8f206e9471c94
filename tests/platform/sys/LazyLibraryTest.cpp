// Libraries opened when first called: a function found and called through its forwarder, a
// library or a function that is missing logged once and answered with the failure value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/LazyLibrary.h"

// zlib's, declared here as its header does; this program is not linked with zlib.
extern "C" unsigned long zlibCompileFlags(void);
// No library has it.
extern "C" int vg_lazy_probe(int value);
extern "C" int vg_lazy_absent(int value);

namespace {

sys::LazyLibrary g_zlib("libz.so.1");
sys::LazyLibrary g_missing("libvg-lazy-probe.so.1");

std::vector<std::string> g_lines;
void Collect(const char* line) { g_lines.emplace_back(line); }

}  // namespace

VG_LAZY_FUNCTION(g_zlib, unsigned long, zlibCompileFlags, (void), (), 0)
VG_LAZY_FUNCTION(g_missing, int, vg_lazy_probe, (int value), (value), -1)
// A function the installed library does not have.
VG_LAZY_FUNCTION(g_zlib, int, vg_lazy_absent, (int value), (value), -2)

namespace {

struct LazyLibraryTest : ::testing::Test {
  void SetUp() override {
    g_lines.clear();
    sys::SetLazyLibraryLogFunction(&Collect);
  }
  void TearDown() override { sys::SetLazyLibraryLogFunction(nullptr); }
};

TEST_F(LazyLibraryTest, ALibraryIsOpenedByItsFirstCallAndItsFunctionsAnswer) {
  sys::LazyLibrary zlib("libz.so.1");
  EXPECT_FALSE(zlib.IsOpen());
  using Version = const char* (*)();
  const auto version = reinterpret_cast<Version>(zlib.Symbol("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(zlib.IsOpen());
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
  // The forwarder gives the library's own answer: the size of its types in the low bits
  // (uInt, uLong and pointers of 4 or 8 bytes, never the code for "other").
  const unsigned long flags = zlibCompileFlags();
  EXPECT_NE(flags & 3u, 3u);
  EXPECT_NE((flags >> 4) & 3u, 3u);
  EXPECT_TRUE(g_zlib.IsOpen());
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(LazyLibraryTest, WhatIsMissingIsLoggedOnceAndAnsweredWithTheFailureValue) {
  EXPECT_EQ(vg_lazy_probe(7), -1);
  EXPECT_EQ(vg_lazy_probe(7), -1);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("Cannot load libvg-lazy-probe.so.1: "), std::string::npos) << g_lines[0];
  EXPECT_FALSE(g_missing.IsOpen());

  // Its forwarder looks for it once, whatever the number of calls.
  g_lines.clear();
  EXPECT_EQ(vg_lazy_absent(7), -2);
  EXPECT_EQ(vg_lazy_absent(7), -2);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "Cannot find vg_lazy_absent in libz.so.1");

  g_lines.clear();
  sys::LazyLibrary zlib("libz.so.1");
  EXPECT_EQ(zlib.Symbol("vg_no_such_function"), nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "Cannot find vg_no_such_function in libz.so.1");

  // A library the tests take away: its file is not found, whatever the system holds.
  g_lines.clear();
  sys::SetLazyLibraryFileForTest("libz.so.1", "libvg-taken-away.so.1");
  sys::LazyLibrary taken("libz.so.1");
  EXPECT_EQ(taken.Symbol("zlibVersion"), nullptr);
  sys::SetLazyLibraryFileForTest("libz.so.1", nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("Cannot load libvg-taken-away.so.1: "), std::string::npos) << g_lines[0];
}

}  // namespace
