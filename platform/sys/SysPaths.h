// The folders the program lives in: executable, documents, temporary, settings.
// On Linux these come from /proc/self/exe and the XDG conventions; tests point each
// of them at a folder of their own.
#pragma once
#include <sys/types.h>

#include <string>

namespace sys {

// Absolute path of the running executable (UTF-8).
std::string ExePath();
// The user's documents folder, without a trailing slash: XDG_DOCUMENTS_DIR from
// user-dirs.dirs when set, else ~/Documents.
std::string DocumentsDir();
// The temporary folder without a trailing slash: $TMPDIR, else /tmp.
std::string TempDir();
// The per-user settings folder without a trailing slash: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigDir();

// Overrides for tests; an empty string restores the real value.
void SetExePathOverride(const std::string& path);
void SetDocumentsDirOverride(const std::string& dir);
void SetTempDirOverride(const std::string& dir);
void SetConfigDirOverride(const std::string& dir);

// Opens one of the program's own shared modules (the parts that bring a large library with
// them, loaded when first needed) from the folder of the running executable. Null with the
// loader's reason in *error when it cannot be loaded. It may be called from any thread.
// `open`, when given, opens the file found instead of dlopen (same result: a dlopen handle, or
// null with the reason in its second argument).
using ModuleFileOpener = void* (*)(const std::string& path, std::string* why);
void* OpenModule(const char* fileName, std::string* error, ModuleFileOpener open = nullptr);
// The entry point `name` of a module OpenModule gave, or null with the reason in *error when
// the module belongs to another build than this executable (its tables and the calls it makes
// back into the executable may then have another layout) or has no such entry.
void* ModuleEntry(void* module, const char* name, std::string* error);
// Tests: look for modules in this folder only (an empty string restores the real folders).
void SetModuleDirOverride(const std::string& dir);
// Tests: called with the file name at the start of every OpenModule, on the thread that opens
// the module (a hook may hold it there, as a slow disk would); null for none.
using ModuleOpenHook = void (*)(const char* fileName);
void SetModuleOpenHookForTest(ModuleOpenHook hook);
// Tests: a folder to look in after the executable's own (the build's program folder, for test
// programs that run from folders of their own); empty for none, as in the shipped program.
void SetModuleFallbackDirForTest(const std::string& dir);

// Creates every missing folder of `dir` (mode 0700 for new ones); true when it exists afterwards.
bool MakeDirs(const std::string& dir);

// Moves a file the program cannot use out of the way, for the player to keep: renamed to
// "<path><tag>", or when that name is taken to "<path><tag>.1", ".2" and so on. The rename
// never replaces an existing file, so a copy an earlier run set aside stays. False (and the
// file left where it is) when it cannot be moved; `aside` receives the name it got.
bool SetFileAside(const std::string& path, const std::string& tag, std::string* aside);

// Opens a file of the game or of the player, never waiting for a pipe: a named pipe at the path
// would hold open() (or the first read) until some other program writes to it, so it is
// refused, as are a device, a socket and a folder. What stands at the path is looked at before
// it is opened, so a regular file is opened as a plain open() would, waiting for a lease that
// another program (a file server) holds on it rather than failing at once; where /proc cannot
// reopen it (not mounted, refused, no second descriptor free) it is opened by name without
// waiting. A missing file, or the missing target of a link, is made as open() makes it.
// `flags` are open()'s (close-on-exec is added); a new file gets `mode`. Returns the descriptor
// of a regular file, or -1 with errno set; `notRegular` (when given) tells that something other
// than a regular file stands there.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0644, bool* notRegular = nullptr);

// open() through the same call as OpenRegularFile, retried when interrupted, with no look at
// what stands at the path: for what is meant to open a folder (an unnamed file made in it).
int OpenPlainly(const char* path, int flags, mode_t mode);

// Tests: the call OpenRegularFile and OpenPlainly open a path with (open(); nullptr restores
// it), to make the disk fail.
using OpenFunction = int (*)(const char* path, int flags, mode_t mode);
void SetOpenFunctionForTest(OpenFunction fn);

}  // namespace sys
