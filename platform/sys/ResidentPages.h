// Letting go of the resident pages of shared libraries the process no longer runs.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sys {

struct DroppedPages {
  size_t bytes = 0;     // resident bytes the dropped mappings held
  int mappings = 0;     // mappings dropped
  bool failed = false;  // the map list could not be read or a drop was refused
};

// Takes out of this process's resident set the pages of the mappings whose file name starts
// with one of `fileNames` and that are read-only, private and hold no page of their own (no
// relocated or otherwise written copy): such pages are the file's, still in the page cache,
// and a later touch maps them in again. Mappings with a written page are left whole, as
// dropping would put the file's bytes back in place of the written ones. `mapsFile` is the
// process's smaps (another file only in tests).
// (MADV_PAGEOUT would not do: a process that may not write the library, as a player may not
// write /usr/lib, can page out only its written pages; and a page it pages out leaves the
// page cache, to be read from the disk again when used.)
DroppedPages DropCleanLibraryPages(const std::vector<std::string>& fileNames,
                                   const char* mapsFile = "/proc/self/smaps");

}  // namespace sys
