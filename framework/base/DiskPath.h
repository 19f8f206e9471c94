// Mapping of the program's own paths (code page 932, backslashes, any letter case) to
// real files on disk (UTF-8, slashes, exact case).
//
// A path of the program starts, as a rule, with one of the system's folders (the
// executable's, the documents or the temporary folder), kept exactly as the system spelled
// it: such a folder may hold characters that code page 932 has no code for (zoë, 문서), and
// a converted copy would name some other folder, or none. Only what follows it is the
// game's own CP932 text.
#pragma once
#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>

// Length of the system folder that `path` starts with (the longest of the executable's
// folder, the documents folder and the temporary folder that is followed by a separator
// or the end), or 0. Those bytes are the system's own and never converted.
size_t SystemFolderLength(std::string_view path);

// Converts the game's part of a path from CP932 to UTF-8 and its backslashes to slashes;
// a leading system folder is kept byte for byte (its length goes to `systemLength`).
// Nothing is looked up.
std::string ToDiskSpelling(std::string_view path, size_t* systemLength = nullptr);
// The reverse, for a path found on disk: a leading system folder is kept byte for byte, the
// rest is converted to CP932.
std::string ToProgramSpelling(std::string_view diskPath);

// Text of the program for the desktop (a control, the clipboard): CP932 text in which the
// system's folders stand in their own bytes, as they do in the paths the log holds. Each
// system folder found in it is kept byte for byte, the rest is converted to UTF-8.
std::string ProgramTextToUtf8(std::string_view text);

struct DiskEntry {
  std::string path;  // UTF-8 path as it exists on disk
  uint64_t size = 0;
  bool isDir = false;
  int64_t mtimeNs = 0, atimeNs = 0, ctimeNs = 0;
};

// Finds an existing file or folder: the exact spelling first, then each component of the
// game's part compared without case against a cached scan of its folder (a name on disk
// that code page 932 cannot spell matches nothing). Relative paths are taken as they are
// (the caller makes them absolute). `error` (when given) receives 0 when the file was found
// or nothing is there, and the errno (EACCES, EIO, ESTALE) when the disk would not tell: such
// a file may well exist, and must not be taken for missing and written over.
bool FindOnDisk(std::string_view path, DiskEntry* entry, int* error = nullptr);

// The UTF-8 path to create or replace for `path`: existing components of the game's part
// are matched without case as FindOnDisk does, the rest keeps the caller's spelling. With
// `makeFolders`, missing folders are created. When the disk would not tell what stands at a
// component (a folder listing cut short by an error, a folder that cannot be searched),
// `error` (when given) receives the errno and no folder is made: the path given back may then
// name a second folder or file beside the player's own ("save" beside "Save"), which must not
// be created.
std::string DiskPathForWrite(std::string_view path, bool makeFolders = false, int* error = nullptr);

// Replaces the file atomically: a temporary file in the same folder, written and synced to
// the disk, then renamed over the target, then the folder synced, so that after a crash of
// the machine the file holds either its old or its new contents and a save that reported
// success is kept. Creates missing folders. Null data with size 0 writes an empty file.
// False on any failure; a failure before the rename leaves the old file as it was.
// `failed` (when given) receives the step that failed, or kNone.
enum class WriteStep : int {
  kNone,
  kPrepare,     // the data could not be made (before anything touched the disk)
  kFolder,      // the folders could not be created
  kCreate,      // the temporary file could not be created
  kWrite,       // writing the temporary file
  kSyncFile,    // setting its mode, syncing it to the disk or closing it
  kRename,      // renaming it over the target
  kSyncFolder,  // syncing the folder: the new contents are in place, but may not outlive a crash
};
const char* WriteStepName(WriteStep step);
bool WriteFileAtomic(const std::string& utf8Path, const void* data, size_t size, WriteStep* failed = nullptr);

// Tests: the call that syncs a file or folder to the disk (fsync; nullptr restores it).
using SyncFunction = int (*)(int fd);
void SetSyncFunctionForTest(SyncFunction fn);
// Tests: the call that reads the next entry of a folder listing (readdir; nullptr restores it).
using ReadDirFunction = struct dirent* (*)(DIR* dir);
void SetReadDirFunctionForTest(ReadDirFunction fn);
