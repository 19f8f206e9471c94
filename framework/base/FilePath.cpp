#include "framework/base/FilePath.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "framework/base/DiskPath.h"
#include "framework/base/Log.h"
#include "framework/base/ZStream.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

const FILEPATHKIND g_FilePathTable[] = {
    {0, 0, "%s", nullptr, -1},
    {1, 0, "game%02d", ".pak", -1},
    {2, 0, "music\\bgm%02da", ".wav", -1},
    {3, 0, "movie\\%s", ".avi", -1},
    {4, 0, "doc\\%s", "", -1},
    {5, 1, "%s", nullptr, -1},
    {6, 1, "save\\save%03d", ".dat", -1},
    {7, 2, "%s\\%s", ".tmp", -1},
    {8, 1, "edit\\%s", "", -1},
    {9, 0, "data\\%s", ".dat", -1},
    {10, 0, "sprite\\%s", ".spr", -1},
    {11, 0, "script\\%s", ".scb", -1},
    {12, 0, "script\\%s", ".lua", -1},
    {13, 0, "sound\\%s", ".ogg", 14},
    {14, 0, "sound\\%s", ".wav", -1},
    {15, 0, "voice\\%s", ".ogg", 16},
    {16, 0, "voice\\%s", ".wav", -1},
    {17, 0, "shader\\%s", ".fxo", 18},
    {18, 0, "shader\\%s", ".fx", -1},
    {19, 0, "bmp\\%s", ".png", 20},
    {20, 0, "bmp\\%s", ".jpg", -1},
    {21, 0, "bmp\\effect\\%s", ".png", -1},
    {22, 0, "mesh\\%s", ".x", -1},
    {23, 0, "mesh\\map\\%s", ".x", -1},
    {24, 0, "mesh\\map\\%sway", ".x", -1},
    {25, 0, "mesh\\map\\%splane", ".x", -1},
    {26, 0, "mesh\\obj\\%s", ".x", -1},
    {27, 0, "mesh\\enemy\\%s", ".x", -1},
    {28, 0, "mesh\\effect\\%s", ".x", -1},
    {29, 0, "mesh\\bmd\\%s", ".bmd", -1},
    {-1, 0, nullptr, nullptr, -1},
};

namespace {

const FILEPATHKIND* g_table = nullptr;
std::string g_docSubFolder;
std::atomic<PackFileSource*> g_packSource{nullptr};

const FILEPATHKIND* FindKind(int kind) {
  if (!g_table) return nullptr;
  for (const FILEPATHKIND* row = g_table; row->id >= 0; ++row)
    if (row->id == kind) return row;
  return nullptr;
}

// True when the last component has an extension: a '.' after which no separator or blank
// follows (the way the shell's path functions see it).
bool HasExtension(const char* s) {
  std::string_view v(s);
  bool dot = false;
  for (size_t i = 0; i < v.size();) {
    size_t n = text::CharLength(v, i);
    if (n == 1) {
      char c = v[i];
      if (c == '.') dot = true;
      else if (c == '\\' || c == '/' || c == ' ') dot = false;
    }
    i += n;
  }
  return dot;
}

// The folder a kind's name is put below, ending in a separator. The system's folders are
// kept as the system spelled them; the documents sub-folder is the game's own CP932 text.
std::string BaseFolder(uint32_t base) {
  switch (base) {
    case 0:
      return GetExeFolder();
    case 1:
      return sys::DocumentsDir() + g_docSubFolder;
    case 2:
      return sys::TempDir() + "/";
    default:
      return {};
  }
}

char* Resolve(char* dest, const FILEPATHKIND* row, va_list args) {
  dest[0] = '\0';
  char name[kMaxFilePath];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(name, sizeof name, row->format, copy);
  va_end(copy);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return nullptr;

  // Only the game's part is looked at for an extension: the base folder may hold bytes
  // that are no CP932 text.
  std::string full = BaseFolder(row->base) + name;
  if (!HasExtension(name) && row->defaultExt) full += row->defaultExt;
  if (full.size() >= kMaxFilePath) return nullptr;
  std::memcpy(dest, full.c_str(), full.size() + 1);
  return dest;
}

uint64_t NsToFileTime(int64_t ns) {
  // 100 ns units since 1601-01-01.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  return static_cast<uint64_t>(ns / 100 + kEpochDiff);
}

// Absolute program path of `path`: a path that does not start at the root is taken
// relative to the executable's folder.
std::string MakeAbsolute(const char* path) {
  if (path[0] == '/') return path;
  return GetExeFolder() + path;
}

}  // namespace

void InitFilePath(const FILEPATHKIND* table, const char* subFolder) {
  g_table = table;
  g_docSubFolder = std::string("\\") + (subFolder ? subFolder : "") + "\\";
}

char* MakeFilePathV(char* dest, int kind, va_list args) {
  const FILEPATHKIND* row = FindKind(kind);
  if (!row) {
    dest[0] = '\0';
    return nullptr;
  }
  if (!Resolve(dest, row, args)) return nullptr;
  if (row->fallbackId >= 0 && !FindFile(dest, nullptr, nullptr)) {
    const FILEPATHKIND* fallback = FindKind(row->fallbackId);
    if (!fallback) {
      dest[0] = '\0';
      return nullptr;
    }
    return Resolve(dest, fallback, args);
  }
  return dest;
}

char* MakeFilePath(char* dest, int kind, ...) {
  va_list args;
  va_start(args, kind);
  MakeFilePathV(dest, kind, args);
  va_end(args);
  return dest;
}

char* GetFilePath(int kind, ...) {
  thread_local char buffer[kMaxFilePath];
  va_list args;
  va_start(args, kind);
  MakeFilePathV(buffer, kind, args);
  va_end(args);
  return buffer;
}

std::string GetExeFolder() {
  std::string exe = sys::ExePath();
  const size_t slash = exe.rfind('/');
  exe.resize(slash == std::string::npos ? 0 : slash + 1);
  return exe;
}

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// FindFile that also hands back the path it found on disk (empty for a pack file), so that
// a load opens exactly that file.
int FindFileAt(const char* path, FileInfo* info, uint32_t* fromPack, std::string* diskPath, int* diskError) {
  if (diskError) *diskError = 0;
  if (!path || !*path) {
    if (fromPack) *fromPack = 1;
    return 0;
  }
  DiskEntry entry;
  int lookupError = 0;
  if (FindOnDisk(MakeAbsolute(path), &entry, &lookupError)) {
    if (info) {
      info->path = ToProgramSpelling(entry.path);
      info->size = entry.size;
      info->attributes = entry.isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
      info->creationTime = NsToFileTime(entry.ctimeNs);
      info->lastAccessTime = NsToFileTime(entry.atimeNs);
      info->lastWriteTime = NsToFileTime(entry.mtimeNs);
    }
    if (diskPath) *diskPath = std::move(entry.path);
    if (fromPack) *fromPack = 0;
    return 1;
  }
  if (fromPack) *fromPack = 1;
  PackFileSource* pack = g_packSource.load();
  FileInfo packInfo;
  if (!pack || !pack->Find(path, &packInfo)) {
    if (diskError) *diskError = lookupError;
    return 0;
  }
  if (info) *info = packInfo;
  return 1;
}

}  // namespace

int FindFile(const char* path, FileInfo* info, uint32_t* fromPack, int* diskError) {
  return FindFileAt(path, info, fromPack, nullptr, diskError);
}

namespace {

void* LoadFileAt(const char* path, uint32_t* outSize, uint32_t limit, void* buffer, std::string* problem) {
  if (outSize) *outSize = 0;
  FileInfo info;
  uint32_t fromPack = 0;
  std::string diskPath;
  int diskError = 0;
  if (!path || !FindFileAt(path, &info, &fromPack, &diskPath, &diskError)) {
    *problem = diskError ? "LoadFile: cannot look for the file (" + ErrnoText(diskError) + ") : " + path
                         : "File not found. : " + std::string(path ? path : "");
    return nullptr;
  }
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *problem = "LoadFile: a folder stands where the file belongs : " + std::string(path);
    return nullptr;
  }
  if (buffer && limit == 0) {
    // A caller buffer without its size could be overrun by any file.
    *problem = "LoadFile: no buffer size given : " + std::string(path);
    return nullptr;
  }
  // Sizes are 32-bit: a larger file can only be read in part, up to a limit.
  if (!limit && info.size > UINT32_MAX) {
    *problem = "LoadFile: file of 4 GB or more : " + std::string(path);
    return nullptr;
  }
  const uint32_t want = (limit && limit < info.size) ? limit : static_cast<uint32_t>(info.size);
  // A pack entry's size is what the archive claims, not what it holds: a few bytes of a
  // hostile archive must not make us reserve gigabytes.
  if (fromPack && !buffer && want > Z_MAX_UNPACKED_ALLOCATION) {
    *problem = "LoadFile: packed file too large to unpack : " + std::string(path);
    return nullptr;
  }
  void* data = buffer;
  if (!data) {
    data = std::malloc(want ? want : 1);
    if (!data) {
      *problem = "LoadFile: out of memory for " + std::to_string(want) + " bytes : " + path;
      return nullptr;
    }
  }

  uint32_t got = 0;
  bool ok = false;
  if (fromPack == 0) {
    bool notRegular = false;
    const int fd = sys::OpenRegularFile(diskPath, O_RDONLY, 0, &notRegular);
    if (notRegular) {
      *problem = "LoadFile: not a regular file : " + std::string(path);
    } else if (fd < 0) {
      *problem = "LoadFile: cannot open (" + ErrnoText(errno) + ") : " + path;
    } else {
      ok = true;
      char* p = static_cast<char*>(data);
      while (got < want) {
        ssize_t n = read(fd, p + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          *problem = "LoadFile: cannot read (" + ErrnoText(errno) + ") : " + path;
          ok = false;
          break;
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
      }
      close(fd);
    }
  } else if (PackFileSource* pack = g_packSource.load()) {
    ok = pack->Read(path, data, want, &got);
    if (!ok) *problem = "LoadFile: cannot read from the packs : " + std::string(path);
  } else {
    *problem = "LoadFile: the packs are gone : " + std::string(path);
  }
  if (!ok) {
    if (!buffer) std::free(data);
    return nullptr;
  }
  if (outSize) *outSize = got;
  return data;
}

}  // namespace

void* LoadFile(const char* path, uint32_t* outSize, uint32_t limit, void* buffer) {
  std::string problem;
  void* data = LoadFileAt(path, outSize, limit, buffer, &problem);
  if (!data) LogPrintf("%s", problem.c_str());
  return data;
}

void* LoadFileQuietly(const char* path, uint32_t* outSize, std::string* problem) {
  std::string ignored;
  return LoadFileAt(path, outSize, 0, nullptr, problem ? problem : &ignored);
}

int SaveFile(const char* path, const void* data, uint32_t size, WriteStep* failed) {
  if (!path || !*path) {
    if (failed) *failed = WriteStep::kPrepare;
    return 0;
  }
  int error = 0;
  std::string target = DiskPathForWrite(MakeAbsolute(path), false, &error);
  if (error != 0) {
    // The folder may be there in another letter case: a second one is not made beside it.
    LogPrintf("SaveFile: cannot look for the folders of %s (%s)", path, std::strerror(error));
    if (failed) *failed = WriteStep::kFolder;
    return 0;
  }
  return WriteFileAtomic(target, data, data ? size : 0, failed) ? 1 : 0;
}

void FreeFileData(void* data) { std::free(data); }

void SetPackFileSource(PackFileSource* source) { g_packSource.store(source); }
