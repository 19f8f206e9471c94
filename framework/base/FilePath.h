// File kinds: every file name of the program is resolved through one table that names a
// base folder, a folder pattern, a default extension and a fallback kind. On top of it sit
// the whole-file services: find (disk first, then the mounted packs), load and save.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

struct FILEPATHKIND {
  int32_t id;              // negative ends the table
  uint32_t base;           // 0 executable folder, 1 documents sub-folder, 2 temporary folder
  const char* format;      // printf pattern below the base folder (backslashes)
  const char* defaultExt;  // appended when the name has no extension; null for none
  int32_t fallbackId;      // kind used when the file exists nowhere; -1 for none
};

extern const FILEPATHKIND g_FilePathTable[];

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Where a pack search stands, so that a find with a null path continues it.
struct PackFindPosition {
  const void* folder = nullptr;
  uint32_t index = 0;
};

// The find record of FindFile and of the packs. Times are FILETIME values (100 ns units
// since 1601).
struct FileInfo {
  std::string path;  // full path as the program spells it (DiskPath.h), or a pack entry's name
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;
  std::string pattern;
  PackFindPosition position;
};

// The Win32 length of a name that other units keep in fixed fields.
constexpr size_t MAX_PATH = 260;
// Room for a resolved path with its terminator: the system's own path length (PATH_MAX), so
// that an install or documents folder deep below the root still resolves.
constexpr size_t kMaxFilePath = 4096;

// Installs the table and the documents sub-folder ("\" + subFolder + "\").
void InitFilePath(const FILEPATHKIND* table, const char* subFolder);

// Resolves a kind into dest (kMaxFilePath characters). Returns dest, or null (dest emptied)
// when the kind is unknown or the path would not fit.
char* MakeFilePathV(char* dest, int kind, va_list args);
char* MakeFilePath(char* dest, int kind, ...);
// MakeFilePath into a buffer of the calling thread that the next call overwrites.
char* GetFilePath(int kind, ...);

// The executable's folder with a trailing slash, as the system spells it (not converted).
std::string GetExeFolder();

// Nonzero when the file exists on disk or in a pack; the flag receives 0 for disk and 1
// when the packs were asked. When it is found in neither, `diskError` (when given) tells a
// missing file (0) from one the disk would not let us look for (the errno: no permission, an
// I/O error), which may hold the player's data and must not be taken for missing.
int FindFile(const char* path, FileInfo* info, uint32_t* fromPack, int* diskError = nullptr);

// Reads a whole file into a new buffer (release it with FreeFileData), at most `limit`
// bytes when limit is nonzero. With a caller buffer, `limit` is its size and is required.
// Every failure (missing, a folder, cannot be opened or read) is logged with the path.
void* LoadFile(const char* path, uint32_t* outSize, uint32_t limit, void* buffer);
// LoadFile for a caller that reports a failure itself (once, not at every retry): nothing is
// logged, `problem` receives why the file could not be read.
void* LoadFileQuietly(const char* path, uint32_t* outSize, std::string* problem);
// Writes a whole file, replacing it atomically; missing folders are created. Null data
// writes an empty file. `failed` (when given) receives the step that failed (DiskPath.h).
enum class WriteStep : int;
int SaveFile(const char* path, const void* data, uint32_t size, WriteStep* failed = nullptr);
void FreeFileData(void* data);
// Loads a file holding one "ZF" block and returns its unpacked data in a new buffer
// (release with FreeFileData); `size` receives the unpacked length. Null on failure.
void* LoadFileZ(const char* path, uint32_t* size);
// Packs the data into one "ZF" block (a negative level means zlib's default) and saves
// it; nonzero on success.
int SaveFileZ(const char* path, const void* data, uint32_t size, int level, WriteStep* failed = nullptr);

// The pack file system answers these once it is mounted; until then nothing is found.
struct PackFileSource {
  virtual ~PackFileSource() = default;
  virtual bool Find(const char* path, FileInfo* info) = 0;
  // Reads up to `size` bytes of the file into buffer; false on failure.
  virtual bool Read(const char* path, void* buffer, uint32_t size, uint32_t* read) = 0;
};
void SetPackFileSource(PackFileSource* source);
