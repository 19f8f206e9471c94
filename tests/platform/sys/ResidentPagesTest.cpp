#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys/ResidentPages.h"
#include "support/TestSupport.h"

namespace {

constexpr size_t kSize = 64 * 1024;

// Resident kB of the mapping that starts at `at`, from this process's smaps; -1 when none.
long RssKb(const void* at) {
  FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return -1;
  char line[4096];
  bool ours = false;
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    uintptr_t start, end;
    // A mapping's line; its fields' lines start with a name and a colon.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " ", &start, &end) == 2) {
      ours = start == reinterpret_cast<uintptr_t>(at);
      continue;
    }
    if (ours && std::sscanf(line, "Rss: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

struct Case {
  const char* what;
  const char* fileName;  // the mapped file's name
  bool writable;         // mapped for writing, never written
  bool written;          // a byte written, then the mapping made read-only (a relocated page)
  bool dropped;
};

const Case kCases[] = {
    {"a clean read-only mapping of a named file", "libvgdrop-1.so", false, false, true},
    {"a mapping with a written page keeps it", "libvgdrop-2.so", false, true, false},
    {"a writable mapping is left alone", "libvgdrop-3.so", true, false, false},
    {"a file with another name is left alone", "libother-4.so", false, false, false},
};

class ResidentPagesTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResidentPagesTest, DropsOnlyPagesTheFileGivesBack) {
  const Case& c = GetParam();
  vgtest::TempDir dir;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string path = dir / c.fileName;
  ASSERT_TRUE(vgtest::WriteFile(path, bytes));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int prot = c.writable || c.written ? PROT_READ | PROT_WRITE : PROT_READ;
  void* map = mmap(nullptr, kSize, prot, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  auto* p = static_cast<volatile char*>(map);
  if (c.written) {
    p[100] = '#';
    ASSERT_EQ(mprotect(map, kSize, PROT_READ), 0);
  }
  long sum = 0;
  for (size_t i = 0; i < kSize; i += 4096) sum += p[i];
  EXPECT_GT(sum, 0);
  ASSERT_GT(RssKb(map), 0) << c.what;

  const sys::DroppedPages d = sys::DropCleanLibraryPages({"libvgdrop-"});
  EXPECT_FALSE(d.failed);
  if (c.dropped) {
    EXPECT_EQ(RssKb(map), 0) << c.what;
    EXPECT_GE(d.mappings, 1);
    EXPECT_GE(d.bytes, kSize);
  } else {
    EXPECT_GT(RssKb(map), 0) << c.what;
  }
  // Whatever was dropped reads as before: the file's bytes, and the written byte.
  for (size_t i = 0; i < kSize; ++i) {
    const char want = c.written && i == 100 ? '#' : bytes[i];
    if (p[i] != want) {
      ADD_FAILURE() << c.what << ": byte " << i << " is " << p[i] << ", not " << want;
      break;
    }
  }
  munmap(map, kSize);
}

INSTANTIATE_TEST_SUITE_P(Mappings, ResidentPagesTest, ::testing::ValuesIn(kCases));

TEST(ResidentPagesFileTest, AMapListThatCannotBeReadIsAFailure) {
  vgtest::TempDir dir;
  const sys::DroppedPages d = sys::DropCleanLibraryPages({"libvgdrop-"}, (dir / "missing").c_str());
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.mappings, 0);
}

}  // namespace
