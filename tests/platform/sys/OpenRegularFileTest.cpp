// Opening a file of the game or of the player: whatever stands at the path is looked at before
// it is opened, so a pipe never holds the caller, while a regular file opens as a plain open()
// does, waiting for a lease another program holds on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sys/SysPaths.h"
#include "support/TestSupport.h"

namespace {

struct Opened {
  int fd = -1;
  int error = 0;
  bool notRegular = false;
};

Opened Open(const std::string& path, int flags) {
  Opened o;
  o.fd = sys::OpenRegularFile(path, flags, 0600, &o.notRegular);
  o.error = o.fd < 0 ? errno : 0;
  return o;
}

TEST(OpenRegularFile, WhatStandsAtThePathDecidesWithoutEverWaitingForAPipe) {
  vgtest::TempDir dir;
  const std::string file = dir / "file", pipe = dir / "pipe", folder = dir / "folder", link = dir / "link";
  const std::string dangling = dir / "dangling", target = dir / "target";
  ASSERT_TRUE(vgtest::WriteFile(file, "x"));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
    int flags;
    bool opens, notRegular;
    int error;  // when it does not open
  } cases[] = {
      {"a file", file, O_RDONLY, true, false, 0},
      {"a file for writing", file, O_WRONLY | O_APPEND, true, false, 0},
      {"a link to a file", link, O_RDONLY, true, false, 0},
      {"a pipe without a writer", pipe, O_RDONLY, false, true, EINVAL},
      {"a pipe without a reader", pipe, O_WRONLY, false, true, EINVAL},
      {"a pipe asked to be made", pipe, O_WRONLY | O_CREAT, false, true, EINVAL},
      {"a folder", folder, O_RDONLY, false, true, EISDIR},
      {"nothing", dir / "missing", O_RDONLY, false, false, ENOENT},
      {"nothing, made", dir / "made", O_WRONLY | O_CREAT, true, false, 0},
      {"nothing, made only when new", dir / "new", O_WRONLY | O_CREAT | O_EXCL, true, false, 0},
      {"a link to nothing", dangling, O_RDONLY, false, false, ENOENT},
      {"a link to nothing, made through it as a plain open makes it", dangling, O_WRONLY | O_CREAT, true,
       false, 0},
      {"a file, made only when new", file, O_WRONLY | O_CREAT | O_EXCL, false, false, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Opened o = Open(c.path, c.flags);
    EXPECT_EQ(o.fd >= 0, c.opens);
    EXPECT_EQ(o.notRegular, c.notRegular);
    if (!c.opens) {
      EXPECT_EQ(o.error, c.error);
    }
    if (o.fd >= 0) {
      EXPECT_EQ(fcntl(o.fd, F_GETFL) & O_NONBLOCK, 0) << "reads and writes block as usual";
      EXPECT_NE(fcntl(o.fd, F_GETFD) & FD_CLOEXEC, 0);
      close(o.fd);
    }
  }
  EXPECT_TRUE(vgtest::Exists(target)) << "the link's target was made";
}

// The descriptors the process holds open now.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;  // the listing's own
}

// A game opens files all run long (pictures, sounds, saves): an open that leaves a descriptor
// behind would run the table out after a thousand or so, and then nothing could be opened.
TEST(OpenRegularFile, OpeningAndClosingAThousandTimesLeavesNoDescriptorOpen) {
  vgtest::TempDir dir;
  const std::string file = dir / "file", link = dir / "link";
  ASSERT_TRUE(vgtest::WriteFile(file, "x"));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
    int flags;
  } cases[] = {
      {"a file", file, O_RDONLY},
      {"a file for writing", file, O_WRONLY | O_APPEND},
      {"a file that may be made", file, O_RDWR | O_CREAT},
      {"a link to a file", link, O_RDONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
      const Opened o = Open(c.path, c.flags);
      ASSERT_GE(o.fd, 0) << "open " << i << ", errno " << o.error;
      close(o.fd);
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Where /proc cannot be used (not mounted, a sandbox that refuses it, no second descriptor
// free), a file still opens by its name, without waiting for a pipe.
std::string g_refusedPrefix;
int g_refusal = 0;
int RefusingOpen(const char* path, int flags, mode_t mode) {
  if (std::string(path).rfind(g_refusedPrefix, 0) == 0) {
    errno = g_refusal;
    return -1;
  }
  return open(path, flags, mode);
}

TEST(OpenRegularFile, AFileOpensByItsNameWhenProcRefusesTheReopen) {
  vgtest::TempDir dir;
  const std::string file = dir / "file", pipe = dir / "pipe";
  ASSERT_TRUE(vgtest::WriteFile(file, "x"));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  g_refusedPrefix = "/proc/self/fd/";
  sys::SetOpenFunctionForTest(&RefusingOpen);
  for (const int refusal : {ENOENT, EACCES, EPERM, EMFILE, ENXIO, ELOOP}) {
    SCOPED_TRACE(refusal);
    g_refusal = refusal;
    for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_RDWR | O_CREAT}) {
      const Opened o = Open(file, flags);
      EXPECT_GE(o.fd, 0) << "flags " << flags << ", errno " << o.error;
      if (o.fd >= 0) {
        EXPECT_EQ(fcntl(o.fd, F_GETFL) & O_NONBLOCK, 0);
        close(o.fd);
      }
    }
    const Opened p = Open(pipe, O_RDONLY);
    EXPECT_LT(p.fd, 0);
    EXPECT_TRUE(p.notRegular);
  }
  sys::SetOpenFunctionForTest(nullptr);

  // One descriptor free: the file opens with it.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit one = saved;
  one.rlim_cur = static_cast<rlim_t>(lowest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
  const Opened o = Open(file, O_RDONLY);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(o.fd, lowest) << "errno " << o.error;
  if (o.fd >= 0) close(o.fd);
}

// A file server (Samba's oplocks, nfsd) holds a lease on the file: the open waits until the
// lease is given up instead of failing at once as if the file could not be read.
TEST(OpenRegularFile, AFileUnderAnotherHoldersLeaseOpensOnceTheLeaseIsGivenUp) {
  vgtest::TempDir dir;
  const std::string file = dir / "store";
  ASSERT_TRUE(vgtest::WriteFile(file, "settings"));
  const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The break is announced by SIGIO, whose default would end the test program.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGIO, &ignore, &saved), 0);
  if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
    const int err = errno;
    sigaction(SIGIO, &saved, nullptr);
    close(holder);
    GTEST_SKIP() << "this file system gives no leases: " << err;
  }
  for (int flags : {O_RDONLY, O_WRONLY}) {
    SCOPED_TRACE(flags);
    if (flags != O_RDONLY) {
      ASSERT_EQ(fcntl(holder, F_SETLEASE, F_WRLCK), 0);
    }
    std::atomic<bool> done{false};
    Opened o;
    std::thread opener([&] {
      o = Open(file, flags);
      done = true;
    });
    // The holder gives the lease up once it is asked to (or the open has given up waiting).
    EXPECT_TRUE(vgtest::WaitUntil([&] { return done || fcntl(holder, F_GETLEASE) != F_WRLCK; }));
    fcntl(holder, F_SETLEASE, F_UNLCK);
    opener.join();
    EXPECT_GE(o.fd, 0) << "errno " << o.error;
    EXPECT_FALSE(o.notRegular);
    if (o.fd >= 0) close(o.fd);
  }
  close(holder);
  sigaction(SIGIO, &saved, nullptr);
}

}  // namespace
