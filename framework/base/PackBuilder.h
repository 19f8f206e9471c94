// Lays out pack archives: the pack tool writes whole folders with it; tests and benchmarks
// build archives (also deliberately broken ones) from its pieces.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/Pack.h"

// Raw deflate (window bits -15) of `data`.
std::string PakRawDeflate(std::string_view data, int level = 6);
// Appends one 52-byte entry and its zero-terminated name to an inflated directory.
void PakAppendEntry(std::string& directory, const PAKENTRY& entry, std::string_view name);
// A whole archive: header, info block, the directory deflated, then the data area as given.
std::string PakMakeImage(uint32_t rootCount, std::string_view directory, std::string_view dataArea,
                         int level = 6);

// One entry to write: a folder with children, or a file whose bytes come from a file on
// disk (diskPath, UTF-8) or from `data`.
struct PakSource {
  std::string name;  // CP932, no folder part
  bool isFolder = false;
  uint64_t creation = 0, lastAccess = 0, lastWrite = 0;  // FILETIME values
  std::string diskPath;
  std::string data;
  std::vector<PakSource> children;
};

// Writes an archive holding `root` to utf8Path, replacing it atomically. Names of a folder
// are stored in byte order and must differ; files must be smaller than 4 GB. On failure
// `error` says why.
bool PakWriteArchive(const std::string& utf8Path, std::vector<PakSource> root, int level,
                     std::string* error);

// Reads a folder on disk (UTF-8 path) into sources: names converted to CP932, the three
// times kept. Links are followed; fails on a name that code page 932 cannot hold and on a
// link that leads back up. The file at skipPath (an archive written into the folder
// itself) is left out.
bool PakScanFolder(const std::string& utf8Folder, std::vector<PakSource>* out, std::string* error,
                   const std::string& skipPath = {});

// FILETIME (100 ns since 1601) from and to POSIX seconds + nanoseconds.
uint64_t PakFileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void PakFileTimeToUnix(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds);
