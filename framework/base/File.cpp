/*
 * Gives Win32-style file calls on top of a POSIX descriptor. Both ways of opening end in OpenFile,
 * which turns the access and creation values into open flags, settles the path on disk and stores
 * the descriptor in m_fd. Reading, writing, seeking and size queries then work on that descriptor,
 * and a negative m_fd means closed. Failures leave a Win32 code in m_error; a successful open
 * resets it to 0, while the other calls leave it alone when they succeed.
 */
#include "framework/base/File.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/base/DiskPath.h"
#include "platform/sys/SysPaths.h"

// Errno values without a case of their own come out as ERROR_INVALID_PARAMETER, the same code as
// EINVAL.
uint32_t Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return w32::ERROR_SUCCESS;
    case ENOENT: return w32::ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return w32::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return w32::ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return w32::ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return w32::ERROR_INVALID_HANDLE;
    case ENOMEM: return w32::ERROR_OUTOFMEMORY;
    case EEXIST: return w32::ERROR_FILE_EXISTS;
    case EINVAL: return w32::ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EFBIG: return w32::ERROR_DISK_FULL;
    case EIO: return w32::ERROR_READ_FAULT;
    default: return w32::ERROR_INVALID_PARAMETER;
  }
}

_CFile::_CFile(const char* path, uint32_t access, uint32_t shareMode, uint32_t creation,
               uint32_t flags) {
  if (path) Open(path, access, shareMode, creation, flags);
}

_CFile::~_CFile() {
  if (m_fd >= 0) ::close(m_fd);
}

// The share mode and flags have no effect here.
bool _CFile::Open(const char* path, uint32_t access, uint32_t /*shareMode*/, uint32_t creation,
                  uint32_t /*flags*/) {
  return OpenFile(path, access, creation, false);
}

// The path is used byte for byte: no CP932 conversion, no matching without case, and no folders
// are created even when the file may be.
bool _CFile::OpenSystemPath(const char* path, uint32_t access, uint32_t creation) {
  return OpenFile(path, access, creation, true);
}

bool _CFile::OpenFile(const char* path, uint32_t access, uint32_t creation, bool systemSpelling) {
  // The old file is closed before anything is checked, so a failed open leaves the object closed
  // rather than on its previous file.
  Close();
  if (!path || !*path) {
    m_error = w32::ERROR_PATH_NOT_FOUND;
    return false;
  }
  int oflags = 0;
  const bool wantRead = access & GENERIC_READ;
  const bool wantWrite = access & GENERIC_WRITE;
  // Access with neither the read nor the write bit opens read-only.
  oflags |= (wantRead && wantWrite) ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY;
  bool mayCreate = false;
  switch (creation) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; mayCreate = true; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; mayCreate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; mayCreate = true; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: m_error = w32::ERROR_INVALID_PARAMETER; return false;
  }
  // Existing components are matched without case; only a call that may create the file
  // creates the folders it lies in.
  std::string disk;
  DiskEntry found;
  // An existing file is opened under its real spelling. When FindOnDisk finds nothing,
  // DiskPathForWrite still yields a path but makes no folders, as mayCreate is false, and the open
  // below then supplies the error code.
  if (systemSpelling) disk = path;
  else if (!mayCreate && FindOnDisk(path, &found)) disk = found.path;
  else {
    int error = 0;
    disk = DiskPathForWrite(path, mayCreate, &error);
    // What the disk would not show may be the player's file in another letter case.
    if (error != 0 && mayCreate) {
      m_error = Win32ErrorFromErrno(error);
      return false;
    }
  }

  // A folder, a named pipe or a device is refused as Windows refuses a folder.
  bool notRegular = false;
  const int fd = sys::OpenRegularFile(disk, oflags, 0644, &notRegular);
  if (fd < 0) {
    m_error = notRegular ? w32::ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
    return false;
  }
  m_fd = fd;
  m_error = 0;
  return true;
}

void _CFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Loops until `size` bytes have arrived or the file ends, since one read may return fewer.
// Reaching the end is a success with a smaller count: asking for 100 bytes with 30 left returns
// true and sets `read` to 30. On an error `read` still tells how many bytes came in before it.
bool _CFile::Read(void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  if (m_fd < 0) {
    m_error = w32::ERROR_INVALID_HANDLE;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < size) {
    ssize_t n = ::read(m_fd, p + got, size - got);
    // A signal interrupted the call before any data moved, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m_error = Win32ErrorFromErrno(errno);
      if (read) *read = got;
      return false;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (read) *read = got;
  return true;
}

bool _CFile::Write(const void* buffer, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  if (m_fd < 0) {
    m_error = w32::ERROR_INVALID_HANDLE;
    return false;
  }
  // A null buffer on an open file succeeds with 0 bytes written, whatever `size` says.
  if (!buffer) return true;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t put = 0;
  while (put < size) {
    ssize_t n = ::write(m_fd, p + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes sets no errno, so it is reported as a full disk; this also
      // keeps the loop from spinning.
      m_error = Win32ErrorFromErrno(n < 0 ? errno : ENOSPC);
      if (written) *written = put;
      return false;
    }
    put += static_cast<uint32_t>(n);
  }
  if (written) *written = put;
  return true;
}

bool _CFile::Seek64(int64_t distance, uint32_t method) {
  if (m_fd < 0) {
    m_error = w32::ERROR_INVALID_HANDLE;
    return false;
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
             : method == FILE_END   ? SEEK_END : -1;
  if (whence < 0) {
    m_error = w32::ERROR_INVALID_PARAMETER;
    return false;
  }
  if (::lseek(m_fd, static_cast<off_t>(distance), whence) < 0) {
    // The method was checked above, so EINVAL here points to a target before the start of the
    // file.
    m_error = errno == EINVAL ? w32::ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool _CFile::Seek(int32_t distanceLow, uint32_t method, int32_t* distanceHigh) {
  // With a high half the two parts form one 64-bit value and the low half counts as unsigned: high
  // 0 and low -16 move by 4294967280, high -1 and low -16 by -16. Without it the low half is
  // sign-extended, so -16 alone moves back 16 bytes. The new position is not written back to
  // `distanceHigh`.
  int64_t distance = distanceHigh
                         ? static_cast<int64_t>((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distanceLow))
                         : static_cast<int64_t>(distanceLow);
  return Seek64(distance, method);
}

// Asks for the position by seeking 0 bytes from the current one. Position 4294967301 returns 5 and
// sets `high` to 1; without `high` the upper half is lost.
uint32_t _CFile::Tell(uint32_t* high) {
  off_t pos = m_fd >= 0 ? ::lseek(m_fd, 0, SEEK_CUR) : -1;
  if (pos < 0) {
    m_error = m_fd >= 0 ? Win32ErrorFromErrno(errno) : w32::ERROR_INVALID_HANDLE;
    if (high) *high = 0;
    return 0xFFFFFFFFu;
  }
  if (high) *high = static_cast<uint32_t>(uint64_t(pos) >> 32);
  return static_cast<uint32_t>(pos);
}

// On failure `size` is left untouched, so a caller has to check the result first.
bool _CFile::GetSize64(uint64_t* size) {
  struct stat st;
  if (m_fd < 0 || fstat(m_fd, &st) != 0) {
    m_error = m_fd >= 0 ? Win32ErrorFromErrno(errno) : w32::ERROR_INVALID_HANDLE;
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

uint32_t _CFile::GetSize(uint32_t* high) {
  uint64_t size = 0;
  if (!GetSize64(&size)) {
    if (high) *high = 0;
    // 0xFFFFFFFF can also be the low half of a real size; GetSize64 keeps the two apart.
    return 0xFFFFFFFFu;
  }
  if (high) *high = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}

bool _CFile::IsOpen() { return m_fd >= 0; }
