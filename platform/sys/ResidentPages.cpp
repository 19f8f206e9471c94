/*
 * Reads the process's memory map, picks the unmodified mappings of the named libraries and tells
 * the kernel to drop their pages. Each mapping is a header line followed by detail lines, which
 * are collected into one Mapping before a second loop decides and drops.
 */
#include "platform/sys/ResidentPages.h"

#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace sys {

namespace {

struct Mapping {
  uintptr_t start = 0, end = 0;
  bool candidate = false;  // read-only, private, of a named file
  size_t rssKb = 0, anonKb = 0;
  bool locked = false;
};

// Compares the start of the last path component, so "libx.so" also matches "libx.so.1". An empty
// name would match every file and is skipped.
bool Named(const char* path, const std::vector<std::string>& fileNames) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  for (const std::string& name : fileNames)
    if (!name.empty() && std::strncmp(base, name.c_str(), name.size()) == 0) return true;
  return false;
}

}  // namespace

DroppedPages DropCleanLibraryPages(const std::vector<std::string>& fileNames, const char* mapsFile) {
  DroppedPages result;
  FILE* f = std::fopen(mapsFile, "re");
  if (!f) {
    result.failed = true;
    return result;
  }
  // The whole list is read before anything is dropped, so that dropping cannot change what
  // is being read.
  std::vector<Mapping> mappings;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    uintptr_t start, end;
    char perms[8];
    int pathAt = 0;
    // The scan's count leaves out %n, so pathAt above 0 is what proves the whole header matched.
    // "Anonymous:" begins with a hex digit but fails at the missing '-'.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) >=
            3 &&
        pathAt > 0) {
      Mapping m;
      m.start = start;
      m.end = end;
      line[std::strcspn(line, "\n")] = '\0';
      // Only read-only private file mappings: a writable one may be written while it is dropped.
      m.candidate =
          line[pathAt] == '/' && perms[1] != 'w' && perms[3] == 'p' && Named(line + pathAt, fileNames);
      mappings.push_back(m);
      continue;
    }
    // Detail lines belong to the latest header; any before the first have no owner.
    if (mappings.empty()) continue;
    Mapping& m = mappings.back();
    size_t kb;
    if (std::sscanf(line, "Rss: %zu kB", &kb) == 1) m.rssKb = kb;
    else if (std::sscanf(line, "Anonymous: %zu kB", &kb) == 1) m.anonKb = kb;
    else if (std::sscanf(line, "Locked: %zu kB", &kb) == 1) m.locked = m.locked || kb > 0;
    else if (std::strncmp(line, "VmFlags:", 8) == 0 && std::strstr(line, " lo")) m.locked = true;
  }
  std::fclose(f);
  for (const Mapping& m : mappings) {
    // Locked mappings are passed over because madvise refuses MADV_DONTNEED on them.
    if (!m.candidate || m.anonKb != 0 || m.locked || m.rssKb == 0) continue;
    if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) != 0) {
      result.failed = true;
      continue;
    }
    result.bytes += m.rssKb * 1024;
    ++result.mappings;
  }
  return result;
}

}  // namespace sys
