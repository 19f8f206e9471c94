// _CFile: the thin file class of the pack archives, the whole-file services and the update
// download. It keeps the Win32 calling shape (access, share mode, creation disposition,
// error codes) over POSIX files. Paths are the program's own: code page 932 with
// backslashes; existing folders and files are matched without case as everywhere else.
#pragma once
#include <cstdint>

// The Win32 values the callers pass. Another layer that defines the same names uses the
// same guard.
#ifndef VG_WIN32_FILE_VALUES
#define VG_WIN32_FILE_VALUES
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;
#endif

// Win32 error numbers of _CFile and _CPack. In a namespace of their own, since other layers
// (the registry store) name some of the same codes.
namespace w32 {
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_BAD_FORMAT = 11;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
}  // namespace w32

// The Win32 error that stands for an errno value.
uint32_t Win32ErrorFromErrno(int err);

class _CFile {
 public:
  // Opens at once when a path is given.
  explicit _CFile(const char* path = nullptr, uint32_t access = GENERIC_READ,
                  uint32_t shareMode = FILE_SHARE_READ, uint32_t creation = OPEN_EXISTING,
                  uint32_t flags = 0);
  // Closes the handle.
  ~_CFile();
  _CFile(const _CFile&) = delete;
  _CFile& operator=(const _CFile&) = delete;

  // Closes a handle already held, then opens. Missing folders are created only for a
  // disposition that may create the file; opening an existing file never creates any.
  virtual bool Open(const char* path, uint32_t access, uint32_t shareMode, uint32_t creation,
                    uint32_t flags);
  // Opens a path exactly as the system spells it, such as a tool's command-line argument:
  // its bytes are used as they are, without conversion or matching without case, and no
  // folder is created.
  bool OpenSystemPath(const char* path, uint32_t access, uint32_t creation);
  virtual void Close();
  // Reads up to `size` bytes (fewer only at the end of the file).
  virtual bool Read(void* buffer, uint32_t size, uint32_t* read);
  // Writes `size` bytes; a null buffer writes nothing and succeeds.
  virtual bool Write(const void* buffer, uint32_t size, uint32_t* written);
  // Moves the position; with no high part the low part is sign-extended.
  virtual bool Seek(int32_t distanceLow, uint32_t method, int32_t* distanceHigh);
  // Current position: the low 32 bits, the high part in *high; 0xFFFFFFFF on failure.
  virtual uint32_t Tell(uint32_t* high);
  // File size: the low 32 bits, the high part in *high; 0xFFFFFFFF on failure.
  virtual uint32_t GetSize(uint32_t* high);
  virtual bool IsOpen();

  // 64-bit forms of Seek, Tell and GetSize.
  bool Seek64(int64_t distance, uint32_t method);
  bool GetSize64(uint64_t* size);
  uint32_t GetLastError() const { return m_error; }
  // The POSIX descriptor, or -1 when closed.
  int Descriptor() const { return m_fd; }

 private:
  bool OpenFile(const char* path, uint32_t access, uint32_t creation, bool systemSpelling);

  int m_fd = -1;
  uint32_t m_error = 0;
};
