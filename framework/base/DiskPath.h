// Mapping of the program's own paths (code page 932, backslashes, any letter case) to
// real files on disk (UTF-8, slashes, exact case).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Converts a CP932 path to UTF-8 and its backslashes to slashes; nothing is looked up.
std::string ToDiskSpelling(std::string_view path);

struct DiskEntry {
  std::string path;  // UTF-8 path as it exists on disk
  uint64_t size = 0;
  bool isDir = false;
  int64_t mtimeNs = 0, atimeNs = 0, ctimeNs = 0;
};

// Finds an existing file or folder: the exact spelling first, then each component
// compared without case against a cached scan of its folder. Relative paths are taken
// as they are (the caller makes them absolute).
bool FindOnDisk(std::string_view path, DiskEntry* entry);

// The UTF-8 path to create or replace for `path`: existing components are matched
// without case, the rest keeps the caller's spelling. With `makeFolders`, missing folders
// are created.
std::string DiskPathForWrite(std::string_view path, bool makeFolders = false);

// Replaces the file atomically: a temporary file in the same folder, written, flushed,
// then renamed over the target. Creates missing folders. Null data with size 0 writes an
// empty file.
bool WriteFileAtomic(const std::string& utf8Path, const void* data, size_t size);
