// The pack file system: every "*.pak" archive beside the executable is mounted into one
// directory tree (g_Pack). Each archive's directory is read on a worker thread of its own;
// lookups are case-insensitive and may use wildcards in the last path component; file data
// is inflated on demand.
//
// Archive layout (little-endian): PAKHEADER at 0, PAKINFO at headerSize, the raw-deflated
// directory at headerSize + infoSize, then the data area. The inflated directory is a
// pre-order run of 52-byte PAKENTRY records, each followed by its zero-terminated CP932
// name; a folder entry is followed by as many children as its size says.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/base/CritSec.h"
#include "framework/base/File.h"
#include "framework/base/FilePath.h"

#pragma pack(push, 1)
struct PAKHEADER {
  char magic[4];        // "PAK" and a zero byte
  uint16_t headerSize;  // file offset of PAKINFO
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t flags;       // must be 0
  uint32_t reserved3;
};
struct PAKINFO {
  uint32_t infoSize;  // the directory follows at headerSize + infoSize
  uint32_t reserved1;
  uint32_t rootCount;
  uint32_t directorySize;        // inflated
  uint32_t directoryPackedSize;  // stored
  uint32_t reserved2;
};
struct PAKENTRY {
  uint64_t dataOffset;  // relative to the data area
  uint64_t size;        // file: inflated size; folder: number of children (low 32 bits)
  uint64_t packedSize;  // stored size (low 32 bits)
  uint32_t attributes;  // 0x10 marks a folder
  uint64_t creation;
  uint64_t lastAccess;
  uint64_t lastWrite;
};
#pragma pack(pop)
static_assert(sizeof(PAKHEADER) == 16);
static_assert(sizeof(PAKINFO) == 24);
static_assert(sizeof(PAKENTRY) == 52);

constexpr uint32_t PAK_ENTRY_SIZE = 52;
// Deeper nesting cannot be named in a 260-character path.
constexpr uint32_t PAK_MAX_DEPTH = 130;
// A directory is inflated whole before it is checked: a larger one is refused rather than
// given the memory its header asks for (a million entries take about 60 MB).
constexpr uint32_t PAK_MAX_DIRECTORY_SIZE = 64u << 20;

// Which of two files with the same path stays in the tree.
enum PakPolicy {
  PAK_POLICY_NEWER = 0,     // the later lastWrite wins; a tie keeps the one merged first
  PAK_POLICY_REPLACE = 1,   // the later merge wins
  PAK_POLICY_KEEP = 2,      // the first merge wins
};

// One node of the merged tree; its name is its key in the folder above. Children are
// ordered by plain byte comparison of the names, so names that differ only in case are two
// entries. A file node never has children.
struct PAKNODE {
  PAKENTRY entry{};
  uint16_t archive = 0;
  std::map<std::string, PAKNODE, std::less<>> children;
};
using PAKFOLDER = std::map<std::string, PAKNODE, std::less<>>;

struct PAKARCHIVE {
  PAKHEADER header{{'P', 'A', 'K', 0}, 16, 0, 0, 0, 0};
  PAKINFO info{24, 0, 0, 0, 0, 0};
  _CFile file;
  uint64_t fileSize = 0;
  std::string path;
};

// A manual-reset event: signalled once a mount has finished (or failed).
class CPackEvent {
 public:
  void Set();
  bool IsSet() const;
  void Wait();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};

// An entry as the tree holds it, for callers that walk the whole tree.
struct PakEntryRef {
  PAKENTRY entry{};
  uint16_t archive = 0;
};

// One file of a pack read at any offset for as long as it is wanted (music streams from one as
// it plays): its own handle on the archive, so that a slow read waits for no other reader of
// the packs. A file stored in deflate's stored blocks is read where it lies, through an index
// of its blocks built as the reads go on; compressed data is inflated on from where the last
// read stopped, and a read further back than the last 128 KB inflated starts again from the
// nearest of a few points kept on the way (each with the 32 KB deflate may refer back to) or
// from the file's start. What it holds does not grow with the file's length.
class PakEntryReader {
 public:
  ~PakEntryReader();
  PakEntryReader(const PakEntryReader&) = delete;
  PakEntryReader& operator=(const PakEntryReader&) = delete;
  // The file's inflated size, as its entry says.
  uint64_t Size() const { return m_size; }
  // Up to `bytes` bytes from `offset`; fewer only at the end of the file, on a read error of
  // the archive (Failed: the same read may be made again) or where the data is damaged (the
  // file ends there for every later read).
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes);
  bool Failed() const { return m_failed; }

 private:
  friend class _CPack;
  struct Point;
  PakEntryReader(int fd, uint64_t start, uint32_t packed, uint32_t size);
  bool ReadArchive(uint32_t at, void* out, uint32_t n, uint32_t* got);
  uint32_t ReadStored(uint32_t offset, uint8_t* out, uint32_t n);
  bool IndexNextBlock();
  uint32_t ReadInflated(uint32_t offset, uint8_t* out, uint32_t n);
  bool StartInflate();
  bool RestartBefore(uint32_t offset);
  bool Inflate();
  void Broken(uint32_t at) { m_end = std::min(m_end, at); }

  int m_fd;
  uint64_t m_start;  // of the file's data in the archive
  uint32_t m_packed;
  uint32_t m_size;
  uint32_t m_end;  // nothing is read from here on (the size, or where the data breaks off)
  bool m_failed = false;
  bool m_stored = true;  // every block so far is a stored one
  // Stored blocks: where each one's bytes start in the file and in the data.
  struct Block {
    uint32_t out, in, length;
  };
  std::vector<Block> m_blocks;
  uint32_t m_indexIn = 0, m_indexOut = 0;  // the next block header, and where its bytes go
  bool m_indexDone = false;
  // Inflating: the stream, its input, and the last 128 KB it gave out (a ring).
  void* m_zstream = nullptr;
  std::vector<uint8_t> m_input;
  uint32_t m_inputAt = 0;  // where the next read of the archive starts, within the data
  std::vector<uint8_t> m_history;
  uint32_t m_out = 0;          // bytes given out so far
  uint32_t m_historyFrom = 0;  // the first of them still in the ring
  uint32_t m_spacing = 0;
  std::vector<Point> m_points;
};

class _CPack {
 public:
  explicit _CPack(const char* path = nullptr, int policy = PAK_POLICY_NEWER, CPackEvent* event = nullptr);
  ~_CPack();
  _CPack(const _CPack&) = delete;
  _CPack& operator=(const _CPack&) = delete;

  // Empties the tree and closes every archive (waits for running mounts first).
  virtual void Close();
  // Mounts one archive. Nonzero when it was accepted and its merge started; the event is
  // signalled when the merge has finished, also on every failure (a directory found bad by
  // the mount thread is logged and merges nothing). Without an event the call returns
  // after the merge, with its result.
  virtual int Open(const char* path, int policy, CPackEvent* event);
  // Open for an archive named by the system's own spelling (a tool's command-line argument),
  // used byte for byte.
  int OpenSystemPath(const char* path, int policy, CPackEvent* event);
  // Looks a path up (a leading executable folder is dropped); the last component may hold
  // wildcards. A null path continues the search of `info`.
  virtual int Find(FileInfo* info, const char* path);
  // Inflates up to bufferSize bytes of the file; with a null buffer only reports its size.
  virtual int Read(const char* path, void* buffer, uint32_t bufferSize, uint32_t* outSize);
  virtual uint32_t GetFileCount();
  virtual void GetTotalSize(uint64_t* total);

  uint32_t GetLastError() const { return m_lastError.load(); }
  // Why the last failed Open failed, in words (also written to the log).
  std::string GetLastFailure();

  // Calls `visit` for every node in pre-order (folders before their children), with the
  // folder names above it; under the tree lock, so `visit` must not call back into the pack.
  void Walk(const std::function<void(const std::vector<std::string>& folders, const std::string& name,
                                     const PakEntryRef& ref)>& visit);
  // Inflates one entry, handing the data to `sink` in pieces; false when the archive cannot
  // be read, the data is damaged or `sink` returns false.
  bool ReadEntry(const PakEntryRef& ref, const std::function<bool(const void*, size_t)>& sink);
  // A reader of one file's bytes at any offset; null (last error set) when the path names no
  // file or the archive cannot be opened again. It may outlive the pack's Close.
  std::unique_ptr<PakEntryReader> OpenReader(const char* path);
  // The same for an entry found by `Walk` (a hostile directory may list two files by one name).
  std::unique_ptr<PakEntryReader> OpenReader(const PakEntryRef& ref);
  // Number of archives whose directory has been read and merged.
  uint32_t GetMountedCount();

 private:
  struct LoadParam;
  // Checks and merges one archive's directory; false (logged) when the directory is bad.
  static bool LoadThread(_CPack* pack, std::unique_ptr<LoadParam> param);
  int OpenArchive(const char* path, bool systemSpelling, int policy, CPackEvent* event);
  bool LookupFile(const char* path, PakEntryRef* ref);
  // Inflates into dest (n bytes wanted) or, with dest null, into sink.
  bool InflateEntry(const PakEntryRef& ref, uint8_t* dest, uint32_t n,
                    const std::function<bool(const void*, size_t)>* sink);
  void Fail(uint32_t error) { m_lastError.store(error); }

  uint32_t m_fileCount = 0;
  uint64_t m_totalSize = 0;
  CCritSec m_treeLock;
  CCritSec m_archiveLock;
  PAKFOLDER m_root;
  std::vector<std::unique_ptr<PAKARCHIVE>> m_archives;
  std::vector<uint8_t> m_readBuffer;
  std::atomic<uint32_t> m_lastError{0};
  std::vector<std::thread> m_threads;
  uint32_t m_mounted = 0;
  std::mutex m_failureMutex;
  std::string m_lastFailure;
};

extern _CPack g_Pack;

// Mounts every archive matching the pattern (for example GetFilePath(0, "*.pak")) into
// g_Pack and lets the file services find files in it. An archive that cannot be read is
// logged and skipped; the others still mount. Nonzero when every archive was accepted.
int MountPackFiles(const char* pattern, int policy);
// True when every mount started by MountPackFiles has finished, or none was started.
bool IsPackMounted();
// Waits for the mounts, empties g_Pack, forgets the mount events and unregisters the pack
// from the file services.
void ClosePackFiles();

// Case-insensitive match: "*" any run of characters, "?" exactly one character. ASCII
// letters fold; a double-byte character is compared as a whole. Linear in time.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// Checks an inflated directory against the archive: every entry and name inside the
// buffer, folders nested at most PAK_MAX_DEPTH deep, file data inside a data area of
// dataAreaSize bytes. On failure `why` says what was wrong.
bool CheckPackDirectory(const uint8_t* directory, size_t size, uint32_t rootCount,
                        uint64_t dataAreaSize, std::string* why);
