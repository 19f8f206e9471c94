#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"
#include "platform/win/Win.h"

namespace {

int g_lockFd = -1;

}  // namespace

bool AcquireInstanceLock() {
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s.lock", g_ProductId);
  const char* path = GetFilePath(5, name);
  if (!path) return true;  // no documents folder to lock in: nothing to protect either
  int error = 0;
  const std::string disk = DiskPathForWrite(path, true, &error);
  if (error != 0) {
    // The lock may be held under another letter case the listing did not reach: a copy that
    // ran without it could write the same saves as the one holding it.
    LogPrintf("the instance lock %s cannot be looked up (%s); the game is not started twice", path,
              std::strerror(error));
    return false;
  }
  const int fd = open(disk.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_lockFd = fd;
  return true;
}

void ReleaseInstanceLock() {
  if (g_lockFd < 0) return;
  flock(g_lockFd, LOCK_UN);
  close(g_lockFd);
  g_lockFd = -1;
}
