#include "framework/base/Pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "framework/base/DiskPath.h"
#include "framework/base/Log.h"
#include "framework/base/ZStream.h"
#include "platform/text/Cp932.h"

static_assert(std::endian::native == std::endian::little, "archives are read in place as little-endian");

namespace {

constexpr uint32_t kReadChunk = 65536;

// Defined before g_Pack so that they outlive it: its destructor waits for mount threads
// that signal these events.
std::mutex g_eventsMutex;
std::vector<std::unique_ptr<CPackEvent>> g_PackEvents;

}  // namespace

_CPack g_Pack;

namespace {

inline unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Case-insensitive equality that never folds the second byte of a double-byte character.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size();) {
    unsigned char ca = a[i], cb = b[i];
    if (text::IsLeadByte(ca) && i + 1 < a.size()) {
      if (ca != cb || a[i + 1] != b[i + 1]) return false;
      i += 2;
    } else {
      if (Lower(ca) != Lower(cb)) return false;
      ++i;
    }
  }
  return true;
}

// Splits a path at backslashes and slashes, stepping over double-byte characters.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    size_t n = text::CharLength(path, i);
    if (n == 1 && IsSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
    i += n;
  }
  parts.push_back(path.substr(start));
  return parts;
}

// Drops a leading executable folder, compared without case and with either separator;
// a double-byte character must match exactly.
std::string_view StripExeFolder(std::string_view path) {
  const std::string exe = GetExeFolder();
  if (!exe.empty() && path.size() >= exe.size()) {
    std::string_view head = path.substr(0, exe.size());
    bool same = true;
    for (size_t i = 0; i < exe.size() && same;) {
      const size_t n = text::CharLength(exe, i);
      const char a = head[i], b = exe[i];
      same = n == 2 ? head.substr(i, 2) == std::string_view(exe).substr(i, 2)
                    : (IsSeparator(a) && IsSeparator(b)) || Lower(a) == Lower(b);
      i += n;
    }
    if (same) return path.substr(exe.size());
  }
  return path;
}

// Walks (and, with a target, merges) `count` entries at the cursor. The same walk checks
// an archive before it is merged, so a merge never meets anything it has not seen.
struct DirectoryWalker {
  const uint8_t* cursor;
  const uint8_t* end;
  uint64_t dataAreaSize;
  int policy;
  uint16_t archive;
  uint32_t* fileCount;
  uint64_t* totalSize;
  std::string why;

  bool Walk(PAKFOLDER* target, uint32_t count, uint32_t depth) {
    for (uint32_t i = 0; i < count; ++i) {
      if (size_t(end - cursor) < PAK_ENTRY_SIZE) return Bad("entry runs past the directory");
      PAKENTRY e;
      std::memcpy(&e, cursor, PAK_ENTRY_SIZE);
      cursor += PAK_ENTRY_SIZE;
      const void* nul = std::memchr(cursor, 0, size_t(end - cursor));
      if (!nul) return Bad("name runs past the directory");
      std::string_view name(reinterpret_cast<const char*>(cursor),
                            size_t(static_cast<const uint8_t*>(nul) - cursor));
      cursor = static_cast<const uint8_t*>(nul) + 1;

      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (depth + 1 > PAK_MAX_DEPTH) return Bad("folders nested too deep");
        // Only the low word counts: writers leave anything in the high one. A count larger
        // than the entries that follow still fails, as the walk runs off the directory.
        const uint32_t children = static_cast<uint32_t>(e.size);
        PAKFOLDER* sub = nullptr;
        if (target) {
          auto it = target->find(name);
          if (it == target->end()) {
            PAKNODE node;
            node.entry = e;
            node.archive = archive;
            it = target->emplace(std::string(name), std::move(node)).first;
          }
          // A file of the same name stays; this folder's children are then skipped.
          if (it->second.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) sub = &it->second.children;
        }
        if (!Walk(sub, children, depth + 1)) return false;
        continue;
      }

      // A file: its data must lie inside the data area and be readable with 32-bit sizes.
      // The stored size is the low word alone, as for a folder's count.
      const uint32_t packed = static_cast<uint32_t>(e.packedSize);
      if (e.size > UINT32_MAX) return Bad("file of 4 GB or more");
      if (e.dataOffset > dataAreaSize || packed > dataAreaSize - e.dataOffset)
        return Bad("file data outside the archive");
      if (e.size > ZMaxUnpackedSize(packed)) return Bad("file size does not fit its data");
      if (!target) continue;

      auto it = target->find(name);
      if (it != target->end()) {
        PAKNODE& old = it->second;
        if (old.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;  // a folder stays
        bool replace = policy == PAK_POLICY_REPLACE ||
                       (policy == PAK_POLICY_NEWER && e.lastWrite > old.entry.lastWrite);
        if (!replace) continue;
        --*fileCount;
        *totalSize -= old.entry.size;
        old.entry = e;
        old.archive = archive;
      } else {
        PAKNODE node;
        node.entry = e;
        node.archive = archive;
        target->emplace(std::string(name), std::move(node));
      }
      ++*fileCount;
      *totalSize += e.size;
    }
    return true;
  }

  bool Bad(const char* text) {
    why = text;
    return false;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------

void CPackEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
  }
  m_cv.notify_all();
}

bool CPackEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

void CPackEvent::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait(lock, [this] { return m_set; });
}

// ---------------------------------------------------------------------------------------

bool CheckPackDirectory(const uint8_t* directory, size_t size, uint32_t rootCount,
                        uint64_t dataAreaSize, std::string* why) {
  DirectoryWalker w{directory, directory + size, dataAreaSize, 0, 0, nullptr, nullptr, {}};
  bool ok = w.Walk(nullptr, rootCount, 0);
  if (!ok && why) *why = w.why;
  return ok;
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  // Greedy match that remembers only the last "*": each later "*" makes earlier choices
  // irrelevant, so no more than one backtrack point is ever needed.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  auto charLen = [](std::string_view s, size_t i) { return text::CharLength(s, i); };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      const size_t pl = charLen(pattern, p), nl = charLen(name, n);
      bool same;
      if (pattern[p] == '?') same = true;
      else if (pl == 2 || nl == 2) same = pl == nl && pattern.substr(p, 2) == name.substr(n, 2);
      else same = Lower(pattern[p]) == Lower(name[n]);
      if (same) {
        p += pl;
        n += pattern[p - pl] == '?' ? nl : pl;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // Let the last "*" take one more character and try again from there.
    starN += charLen(name, starN);
    n = starN;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// ---------------------------------------------------------------------------------------

struct _CPack::LoadParam {
  std::unique_ptr<uint8_t[]> directory;  // not zero-filled: the inflate writes all of it
  uint32_t directorySize = 0;
  std::string path;
  int policy = 0;
  uint16_t archive = 0;
  CPackEvent* event = nullptr;
};

_CPack::_CPack(const char* path, int policy, CPackEvent* event) : m_readBuffer(kReadChunk) {
  if (path) Open(path, policy, event);
}

_CPack::~_CPack() { Close(); }

void _CPack::Close() {
  std::vector<std::thread> threads;
  {
    CCritSecLock lock(m_archiveLock);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  CCritSecLock tree(m_treeLock);
  CCritSecLock archives(m_archiveLock);
  m_root.clear();
  m_archives.clear();
  m_fileCount = 0;
  m_totalSize = 0;
  m_mounted = 0;
}

namespace {
void RegisterPackSource();
}  // namespace

int _CPack::Open(const char* path, int policy, CPackEvent* event) {
  return OpenArchive(path, false, policy, event);
}

int _CPack::OpenSystemPath(const char* path, int policy, CPackEvent* event) {
  return OpenArchive(path, true, policy, event);
}

int _CPack::OpenArchive(const char* path, bool systemSpelling, int policy, CPackEvent* event) {
  // The global pack answers the file services as soon as anything is mounted into it.
  if (this == &g_Pack) RegisterPackSource();
  auto archive = std::make_unique<PAKARCHIVE>();
  m_lastError.store(0);
  auto fail = [&](uint32_t error, const char* why) {
    m_lastError.store(error);
    {
      std::lock_guard<std::mutex> lock(m_failureMutex);
      m_lastFailure = why;
    }
    LogPrintf("_CPack::Open: %s : %s", path ? path : "", why);
    if (event) event->Set();
    return 0;
  };
  if (!path) return fail(w32::ERROR_PATH_NOT_FOUND, "no path");
  archive->path = path;
  if (!(systemSpelling ? archive->file.OpenSystemPath(path, GENERIC_READ, OPEN_EXISTING)
                       : archive->file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0)))
    return fail(archive->file.GetLastError(), "cannot open the archive");
  if (!archive->file.GetSize64(&archive->fileSize))
    return fail(archive->file.GetLastError(), "cannot read the archive");

  uint32_t got = 0;
  PAKHEADER header;
  if (!archive->file.Read(&header, sizeof header, &got)) return fail(w32::ERROR_READ_FAULT, "cannot read the archive");
  if (got != sizeof header) return fail(w32::ERROR_BAD_FORMAT, "archive truncated in its header");
  if (std::strncmp(header.magic, "PAK", 4) != 0 || header.flags != 0)
    return fail(w32::ERROR_BAD_FORMAT, "not a pack archive");
  archive->header = header;

  PAKINFO info;
  if (uint64_t(header.headerSize) + sizeof info > archive->fileSize)
    return fail(w32::ERROR_BAD_FORMAT, "archive truncated before its info block");
  if (!archive->file.Seek64(header.headerSize, FILE_BEGIN) || !archive->file.Read(&info, sizeof info, &got))
    return fail(archive->file.GetLastError() ? archive->file.GetLastError() : w32::ERROR_READ_FAULT,
                "cannot read the archive");
  if (got != sizeof info) return fail(w32::ERROR_BAD_FORMAT, "archive truncated in its info block");
  archive->info = info;

  const uint64_t dirStart = uint64_t(header.headerSize) + info.infoSize;
  if (dirStart > archive->fileSize || info.directoryPackedSize > archive->fileSize - dirStart)
    return fail(w32::ERROR_BAD_FORMAT, "archive truncated in its directory");
  if (info.directorySize > ZMaxUnpackedSize(info.directoryPackedSize))
    return fail(w32::ERROR_BAD_FORMAT, "directory size does not fit its data");
  if (info.directorySize > PAK_MAX_DIRECTORY_SIZE) return fail(w32::ERROR_BAD_FORMAT, "directory too large");

  auto param = std::make_unique<LoadParam>();
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[info.directoryPackedSize + uint64_t(1)]);
  param->directory.reset(new (std::nothrow) uint8_t[info.directorySize + uint64_t(1)]);
  param->directorySize = info.directorySize;
  if (!packed || !param->directory) return fail(w32::ERROR_OUTOFMEMORY, "out of memory for the directory");
  if (!archive->file.Seek64(static_cast<int64_t>(dirStart), FILE_BEGIN) ||
      !archive->file.Read(packed.get(), info.directoryPackedSize, &got))
    return fail(archive->file.GetLastError() ? archive->file.GetLastError() : w32::ERROR_READ_FAULT,
                "cannot read the archive");
  if (got != info.directoryPackedSize) return fail(w32::ERROR_BAD_FORMAT, "archive truncated in its directory");

  {
    CZStream z(0);
    uint32_t produced = 0;
    int r = z.InitInflate(-15);
    if (r == Z_OK) {
      z.SetBuffers(packed.get(), info.directoryPackedSize, param->directory.get(), info.directorySize);
      r = z.Process(Z_FINISH, &produced);
    }
    if (r != Z_STREAM_END || produced != info.directorySize)
      return fail(w32::ERROR_BAD_FORMAT, "damaged directory");
  }
  packed.reset();

  param->path = path;
  param->policy = policy;
  param->event = event;
  {
    CCritSecLock lock(m_archiveLock);
    if (m_archives.size() >= 0xFFFF) return fail(w32::ERROR_TOO_MANY_OPEN_FILES, "too many archives");
    param->archive = static_cast<uint16_t>(m_archives.size());
    m_archives.push_back(std::move(archive));
    if (event) {
      LoadParam* raw = param.release();
      try {
        m_threads.emplace_back([this, raw] { LoadThread(this, std::unique_ptr<LoadParam>(raw)); });
        return 1;
      } catch (const std::system_error&) {
        param.reset(raw);  // no thread to be had: merge here instead
      }
    }
  }
  // Without an event the caller waits for the merge; doing it here is the same thing.
  return LoadThread(this, std::move(param)) ? 1 : 0;
}

bool _CPack::LoadThread(_CPack* pack, std::unique_ptr<LoadParam> param) {
  uint64_t dataAreaSize = 0;
  uint32_t rootCount = 0;
  {
    CCritSecLock lock(pack->m_archiveLock);
    const PAKARCHIVE& a = *pack->m_archives[param->archive];
    dataAreaSize = a.fileSize - (uint64_t(a.header.headerSize) + a.info.infoSize + a.info.directoryPackedSize);
    rootCount = a.info.rootCount;
  }
  const uint8_t* begin = param->directory.get();
  const uint8_t* end = begin + param->directorySize;
  // The whole directory is checked before any of it reaches the tree, so a bad archive
  // leaves nothing behind; the check needs no lock and overlaps other merges.
  std::string why;
  bool ok = CheckPackDirectory(begin, param->directorySize, rootCount, dataAreaSize, &why);
  if (ok) {
    CCritSecLock tree(pack->m_treeLock);
    DirectoryWalker w{begin, end, dataAreaSize, param->policy, param->archive, &pack->m_fileCount,
                      &pack->m_totalSize, {}};
    w.Walk(&pack->m_root, rootCount, 0);
    ++pack->m_mounted;
  } else {
    pack->m_lastError.store(w32::ERROR_BAD_FORMAT);
    {
      std::lock_guard<std::mutex> lock(pack->m_failureMutex);
      pack->m_lastFailure = "bad directory: " + why;
    }
    LogPrintf("_CPack::Open: %s : bad directory: %s", param->path.c_str(), why.c_str());
  }
  if (param->event) param->event->Set();
  return ok;
}

namespace {

// The folder named by every component but the last; folders only, matched without case.
// The first match in byte order wins.
const PAKFOLDER* ResolveFolder(const PAKFOLDER* folder, const std::vector<std::string_view>& parts) {
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const PAKFOLDER* next = nullptr;
    for (const auto& [name, node] : *folder) {
      if ((node.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && EqualNoCase(name, parts[i])) {
        next = &node.children;
        break;
      }
    }
    if (!next) return nullptr;
    folder = next;
  }
  return folder;
}

// A name without a dot is also tried with one appended, so that "*.*" finds "readme" while
// "readme" still finds itself.
bool NameMatches(std::string_view pattern, const std::string& name) {
  if (MatchWildcard(pattern, name)) return true;
  return name.find('.') == std::string::npos && MatchWildcard(pattern, name + ".");
}

}  // namespace

bool _CPack::LookupFile(const char* path, PakEntryRef* ref) {
  std::vector<std::string_view> parts = SplitPath(StripExeFolder(path));
  CCritSecLock tree(m_treeLock);
  const PAKFOLDER* folder = ResolveFolder(&m_root, parts);
  if (!folder) return false;
  for (const auto& [name, node] : *folder) {
    if (NameMatches(parts.back(), name)) {
      ref->entry = node.entry;
      ref->archive = node.archive;
      return true;
    }
  }
  return false;
}

int _CPack::Find(FileInfo* info, const char* path) {
  if (!info) {
    Fail(w32::ERROR_INVALID_PARAMETER);
    return 0;
  }
  m_lastError.store(0);
  CCritSecLock tree(m_treeLock);
  const PAKFOLDER* folder = nullptr;
  PAKFOLDER::const_iterator it;
  uint32_t index = 0;
  if (!path) {
    // Continue the earlier search after the entry it found. A record lives only as long
    // as the pack stays open.
    folder = static_cast<const PAKFOLDER*>(info->position.folder);
    if (!folder) {
      Fail(w32::ERROR_FILE_NOT_FOUND);
      return 0;
    }
    it = folder->upper_bound(info->path);
    index = info->position.index + 1;
  } else {
    std::vector<std::string_view> parts = SplitPath(StripExeFolder(path));
    folder = ResolveFolder(&m_root, parts);
    if (!folder) {
      info->position = {};
      Fail(w32::ERROR_FILE_NOT_FOUND);
      return 0;
    }
    info->pattern = std::string(parts.back());
    info->position.folder = folder;
    info->position.index = 0;
    it = folder->begin();
  }
  for (; it != folder->end(); ++it, ++index) {
    const std::string& name = it->first;
    if (!NameMatches(info->pattern, name)) continue;
    const PAKENTRY& e = it->second.entry;
    const bool isDir = e.attributes & FILE_ATTRIBUTE_DIRECTORY;
    info->path = name;
    info->size = isDir ? 0 : e.size;
    info->attributes = e.attributes;
    info->creationTime = e.creation;
    info->lastAccessTime = e.lastAccess;
    info->lastWriteTime = e.lastWrite;
    info->position.folder = folder;
    info->position.index = index;
    return 1;
  }
  Fail(w32::ERROR_FILE_NOT_FOUND);
  return 0;
}

int _CPack::Read(const char* path, void* buffer, uint32_t bufferSize, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  m_lastError.store(0);
  PakEntryRef ref;
  if (!path || !LookupFile(path, &ref)) {
    Fail(w32::ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (ref.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    Fail(w32::ERROR_ACCESS_DENIED);
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(ref.entry.size);
  if (!buffer) {
    if (outSize) *outSize = size;
    return 1;
  }
  const uint32_t n = std::min(bufferSize, size);
  if (!InflateEntry(ref, static_cast<uint8_t*>(buffer), n, nullptr)) {
    LogPrintf("_CPack::Read: %s : cannot read the file's data", path);
    return 0;
  }
  if (outSize) *outSize = n;
  return 1;
}

bool _CPack::ReadEntry(const PakEntryRef& ref, const std::function<bool(const void*, size_t)>& sink) {
  if (ref.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  return InflateEntry(ref, nullptr, static_cast<uint32_t>(ref.entry.size), &sink);
}

bool _CPack::InflateEntry(const PakEntryRef& ref, uint8_t* dest, uint32_t n,
                          const std::function<bool(const void*, size_t)>* sink) {
  // An empty file needs no data at all (some writers store none for it).
  if (ref.entry.size == 0) return true;
  CCritSecLock lock(m_archiveLock);
  if (ref.archive >= m_archives.size()) {
    Fail(w32::ERROR_INVALID_HANDLE);
    return false;
  }
  PAKARCHIVE& a = *m_archives[ref.archive];
  const uint64_t start = uint64_t(a.header.headerSize) + a.info.infoSize + a.info.directoryPackedSize +
                         ref.entry.dataOffset;
  if (!a.file.Seek64(static_cast<int64_t>(start), FILE_BEGIN)) {
    Fail(a.file.GetLastError());
    return false;
  }
  CZStream z(0);
  if (z.InitInflate(-15) != Z_OK) {
    Fail(w32::ERROR_OUTOFMEMORY);
    return false;
  }
  z_stream& s = z.Stream();
  uint32_t left = static_cast<uint32_t>(ref.entry.packedSize);
  auto feed = [&]() {
    const uint32_t want = std::min(left, kReadChunk);
    uint32_t got = 0;
    if (!a.file.Read(m_readBuffer.data(), want, &got) || got != want) {
      Fail(a.file.GetLastError() ? a.file.GetLastError() : w32::ERROR_HANDLE_EOF);
      return false;
    }
    left -= want;
    s.next_in = m_readBuffer.data();
    s.avail_in = want;
    return true;
  };
  auto damaged = [&]() {
    Fail(w32::ERROR_BAD_FORMAT);
    return false;
  };

  // Output goes straight into the caller's buffer, or through a chunk into the sink.
  std::vector<uint8_t> chunk;
  if (!dest) chunk.resize(kReadChunk);
  uint32_t produced = 0;
  int r = Z_OK;
  // zlib may hold output that it owes (the rest of a long match) after taking the last
  // input byte, so an empty input is no end by itself: only a call that makes no progress
  // at all shows that the stream wants more than the entry holds.
  auto stalled = [&](uint32_t inBefore, uint32_t made) { return made == 0 && s.avail_in == inBefore; };
  while (produced < n) {
    if (s.avail_in == 0 && left > 0 && !feed()) return false;
    const uint32_t inBefore = s.avail_in;
    if (dest) {
      s.next_out = dest + produced;
      s.avail_out = n - produced;
    } else {
      s.next_out = chunk.data();
      s.avail_out = std::min<uint32_t>(kReadChunk, n - produced);
    }
    uint32_t made = 0;
    r = z.Process(left == 0 ? Z_FINISH : Z_NO_FLUSH, &made);
    if (!dest && made && !(*sink)(chunk.data(), made)) {
      Fail(w32::ERROR_WRITE_FAULT);
      return false;
    }
    produced += made;
    if (r == Z_STREAM_END) break;
    if ((r != Z_OK && r != Z_BUF_ERROR) || stalled(inBefore, made)) return damaged();
  }
  if (produced != n) return damaged();
  if (n < ref.entry.size) return true;  // a partial read needs only its bytes

  // A whole read also needs the stream to end exactly here.
  uint8_t spare = 0;
  while (r != Z_STREAM_END) {
    if (s.avail_in == 0 && left > 0 && !feed()) return false;
    const uint32_t inBefore = s.avail_in;
    s.next_out = &spare;
    s.avail_out = 1;
    uint32_t made = 0;
    r = z.Process(left == 0 ? Z_FINISH : Z_NO_FLUSH, &made);
    if (made) return damaged();
    if (r == Z_STREAM_END) break;
    if ((r != Z_OK && r != Z_BUF_ERROR) || stalled(inBefore, made)) return damaged();
  }
  return true;
}

std::string _CPack::GetLastFailure() {
  std::lock_guard<std::mutex> lock(m_failureMutex);
  return m_lastFailure;
}

uint32_t _CPack::GetFileCount() {
  CCritSecLock tree(m_treeLock);
  return m_fileCount;
}

void _CPack::GetTotalSize(uint64_t* total) {
  CCritSecLock tree(m_treeLock);
  if (total) *total = m_totalSize;
}

uint32_t _CPack::GetMountedCount() {
  CCritSecLock tree(m_treeLock);
  return m_mounted;
}

void _CPack::Walk(const std::function<void(const std::vector<std::string>&, const std::string&,
                                           const PakEntryRef&)>& visit) {
  CCritSecLock tree(m_treeLock);
  std::vector<std::string> folders;
  std::function<void(const PAKFOLDER&)> walk = [&](const PAKFOLDER& folder) {
    for (const auto& [name, node] : folder) {
      visit(folders, name, PakEntryRef{node.entry, node.archive});
      if (node.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(name);
        walk(node.children);
        folders.pop_back();
      }
    }
  };
  walk(m_root);
}

// ---------------------------------------------------------------------------------------

namespace {

class PackSource : public PackFileSource {
 public:
  bool Find(const char* path, FileInfo* info) override { return g_Pack.Find(info, path) != 0; }
  bool Read(const char* path, void* buffer, uint32_t size, uint32_t* read) override {
    return g_Pack.Read(path, buffer, size, read) != 0;
  }
};
PackSource g_packSource;

void RegisterPackSource() { SetPackFileSource(&g_packSource); }

}  // namespace

int MountPackFiles(const char* pattern, int policy) {
  RegisterPackSource();
  if (!pattern) return 0;
  // The folder part of the pattern is found on disk like any other path; the last part
  // is matched against the folder's names. A leading system folder is no CP932 text: its
  // bytes are not walked as characters.
  std::string_view p(pattern);
  const size_t system = SystemFolderLength(p);
  size_t cut = system ? p.rfind('/', system - 1) + 1 : 0;
  for (size_t i = system; i < p.size();) {
    size_t n = text::CharLength(p, i);
    if (n == 1 && IsSeparator(p[i])) cut = i + 1;
    i += n;
  }
  const std::string folder(p.substr(0, cut));
  const std::string namePattern(p.substr(cut));
  DiskEntry dir;
  if (!FindOnDisk(folder.empty() ? "." : folder, &dir) || !dir.isDir) return 0;

  int result = 1;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string cp932;
      if (!text::Utf8ToCp932(e->d_name, cp932)) {
        // Such an archive has no program path to be opened by: say so rather than drop it.
        const std::string shown = text::Utf8ToCp932(e->d_name);
        if (MatchWildcard(namePattern, shown)) {
          LogPrintf("MountPackFiles: %s : the name cannot be written in code page 932", shown.c_str());
          result = 0;
        }
        continue;
      }
      if (cp932 == "." || cp932 == "..") continue;
      if (!MatchWildcard(namePattern, cp932)) continue;
      struct stat st;
      if (stat((dir.path + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(cp932);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    CPackEvent* event;
    {
      std::lock_guard<std::mutex> lock(g_eventsMutex);
      g_PackEvents.push_back(std::make_unique<CPackEvent>());
      event = g_PackEvents.back().get();
    }
    // A bad archive is logged by Open and skipped; the others still mount.
    if (!g_Pack.Open((folder + name).c_str(), policy, event)) result = 0;
  }
  return result;
}

bool IsPackMounted() {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  for (const auto& e : g_PackEvents)
    if (!e->IsSet()) return false;
  return true;
}

void ClosePackFiles() {
  g_Pack.Close();
  {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_PackEvents.clear();
  }
  SetPackFileSource(nullptr);
}

// ---------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kHistoryBytes = 128u << 10;
constexpr uint32_t kWindowBytes = 32u << 10;  // how far back deflate may refer
constexpr uint32_t kPointSpacing = 1u << 20;  // at least; more for a long file
constexpr uint32_t kMostPoints = 8;

}  // namespace

// A place in the compressed data where inflating may start again: deflate's state there is the
// bit it stands at and the 32 KB before.
struct PakEntryReader::Point {
  uint32_t out = 0;  // bytes given out before it
  uint32_t in = 0;   // the first input byte not wholly taken
  int bits = 0;      // bits of the byte before `in` not yet taken
  std::vector<uint8_t> window;
};

PakEntryReader::PakEntryReader(int fd, uint64_t start, uint32_t packed, uint32_t size)
    : m_fd(fd), m_start(start), m_packed(packed), m_size(size), m_end(size) {
  m_spacing = std::max(kPointSpacing, size / kMostPoints);
}

PakEntryReader::~PakEntryReader() {
  if (m_zstream) {
    inflateEnd(static_cast<z_stream*>(m_zstream));
    delete static_cast<z_stream*>(m_zstream);
  }
  if (m_fd >= 0) close(m_fd);
}

bool PakEntryReader::ReadArchive(uint32_t at, void* out, uint32_t n, uint32_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r =
        pread(m_fd, static_cast<uint8_t*>(out) + *got, n - *got, static_cast<off_t>(m_start + at + *got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      m_failed = true;
      return false;
    }
    if (r == 0) break;  // the archive is shorter than it was: the data breaks off
    *got += static_cast<uint32_t>(r);
  }
  return true;
}

uint32_t PakEntryReader::ReadAt(uint64_t offset, void* out, uint32_t bytes) {
  m_failed = false;
  if (offset >= m_end) return 0;
  const uint32_t at = static_cast<uint32_t>(offset);
  const uint32_t n = std::min(bytes, m_end - at);
  uint8_t* dst = static_cast<uint8_t*>(out);
  uint32_t done = m_stored ? ReadStored(at, dst, n) : 0;
  if (!m_stored && !m_failed && done < n) done += ReadInflated(at + done, dst + done, n - done);
  return done;
}

// The next stored block's header into the index; false when there is none to be had (the
// stream ended, its next block is not a stored one, the data is damaged or a read failed).
bool PakEntryReader::IndexNextBlock() {
  uint8_t header[5];
  uint32_t got = 0;
  if (m_indexIn >= m_packed ||
      !ReadArchive(m_indexIn, header, std::min<uint32_t>(5, m_packed - m_indexIn), &got))
    return false;
  if (got >= 1 && (header[0] >> 1 & 3) != 0) {
    m_stored = false;  // compressed from here: the whole file is inflated
    return false;
  }
  const uint32_t length = got == 5 ? header[1] | header[2] << 8 : 0;
  const uint32_t check = got == 5 ? header[3] | header[4] << 8 : 0;
  if (got < 5 || (length ^ check) != 0xFFFF || length > m_packed - m_indexIn - 5) {
    Broken(m_indexOut);
    return false;
  }
  if (length) m_blocks.push_back(Block{m_indexOut, m_indexIn + 5, length});
  m_indexIn += 5 + length;
  m_indexOut += std::min(length, m_size - m_indexOut);
  if (header[0] & 1) {
    m_indexDone = true;
    Broken(m_indexOut);  // a stream shorter than the entry says ends where it ends
  }
  return true;
}

uint32_t PakEntryReader::ReadStored(uint32_t offset, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    const uint32_t at = offset + done;
    while (at >= m_indexOut && !m_indexDone && m_stored && !m_failed && at < m_end)
      if (!IndexNextBlock()) break;
    if (!m_stored || m_failed || at >= m_end) break;
    if (at >= m_indexOut) {
      Broken(m_indexOut);
      break;
    }
    const auto block = std::upper_bound(m_blocks.begin(), m_blocks.end(), at,
                                        [](uint32_t v, const Block& b) { return v < b.out; }) -
                       1;
    const uint32_t within = at - block->out;
    const uint32_t want = std::min(n - done, block->length - within);
    uint32_t got = 0;
    if (!ReadArchive(block->in + within, out + done, want, &got)) break;
    done += got;
    if (got < want) {
      Broken(at + got);
      break;
    }
  }
  return done;
}

bool PakEntryReader::StartInflate() {
  auto* z = static_cast<z_stream*>(m_zstream);
  if (!z) {
    z = new z_stream{};
    if (inflateInit2(z, -15) != Z_OK) {
      delete z;
      m_failed = true;
      return false;
    }
    m_zstream = z;
    m_input.resize(kReadChunk);
    m_history.resize(kHistoryBytes);
  } else if (inflateReset(z) != Z_OK) {
    m_failed = true;
    return false;
  }
  z->avail_in = 0;
  m_inputAt = 0;
  m_out = 0;
  m_historyFrom = 0;
  return true;
}

// Inflating starts again at the last point kept before `offset`, or at the start.
bool PakEntryReader::RestartBefore(uint32_t offset) {
  const Point* best = nullptr;
  for (const Point& p : m_points)
    if (p.out <= offset) best = &p;
  if (!StartInflate()) return false;
  if (!best) return true;
  auto* z = static_cast<z_stream*>(m_zstream);
  if (best->bits) {
    uint8_t byte = 0;
    uint32_t got = 0;
    if (!ReadArchive(best->in - 1, &byte, 1, &got)) return false;
    if (got < 1) {
      Broken(best->out);
      return false;
    }
    inflatePrime(z, best->bits, byte >> (8 - best->bits));
  }
  inflateSetDictionary(z, best->window.data(), kWindowBytes);
  m_inputAt = best->in;
  m_out = best->out;
  m_historyFrom = best->out - kWindowBytes;
  for (uint32_t i = 0; i < kWindowBytes; ++i)
    m_history[(m_historyFrom + i) % kHistoryBytes] = best->window[i];
  return true;
}

// Inflates up to the end of the next block (or of the ring's room) into the ring; false when
// nothing more comes (a read failed, or the data ends or breaks off here).
bool PakEntryReader::Inflate() {
  auto* z = static_cast<z_stream*>(m_zstream);
  if (m_out >= m_end) return false;
  if (z->avail_in == 0 && m_inputAt < m_packed) {
    uint32_t got = 0;
    if (!ReadArchive(m_inputAt, m_input.data(), std::min<uint32_t>(kReadChunk, m_packed - m_inputAt), &got))
      return false;
    if (got == 0) {
      Broken(m_out);
      return false;
    }
    z->next_in = m_input.data();
    z->avail_in = got;
    m_inputAt += got;
  }
  const uint32_t at = m_out % kHistoryBytes;
  z->next_out = m_history.data() + at;
  z->avail_out = kHistoryBytes - at;
  const uint32_t inBefore = z->avail_in;
  const int r = inflate(z, Z_BLOCK);
  const uint32_t made = kHistoryBytes - at - z->avail_out;
  m_out += made;
  if (m_out - m_historyFrom > kHistoryBytes) m_historyFrom = m_out - kHistoryBytes;
  if (r == Z_STREAM_END) {
    Broken(m_out);
    return made > 0;
  }
  // No progress with all the input taken: the stream wants more than the entry holds.
  if ((r != Z_OK && r != Z_BUF_ERROR) || (made == 0 && z->avail_in == inBefore && m_inputAt >= m_packed)) {
    Broken(m_out);
    return made > 0;
  }
  // At the end of a block (not the last) far enough from the last point: a new one.
  const uint32_t last = m_points.empty() ? 0 : m_points.back().out;
  if ((z->data_type & 128) && !(z->data_type & 64) && m_out > last && m_out - last >= m_spacing &&
      m_out >= kWindowBytes) {
    Point p;
    p.out = m_out;
    p.in = m_inputAt - z->avail_in;
    p.bits = z->data_type & 7;
    p.window.resize(kWindowBytes);
    for (uint32_t i = 0; i < kWindowBytes; ++i)
      p.window[i] = m_history[(m_out - kWindowBytes + i) % kHistoryBytes];
    m_points.push_back(std::move(p));
  }
  return true;
}

uint32_t PakEntryReader::ReadInflated(uint32_t offset, uint8_t* out, uint32_t n) {
  if (!m_zstream && !StartInflate()) return 0;
  uint32_t done = 0;
  while (done < n) {
    const uint32_t at = offset + done;
    if (at >= m_end) break;
    if (at < m_out && at >= m_historyFrom) {
      // From the ring, in at most two pieces.
      const uint32_t k = std::min(n - done, m_out - at);
      for (uint32_t i = 0; i < k;) {
        const uint32_t from = (at + i) % kHistoryBytes;
        const uint32_t piece = std::min(k - i, kHistoryBytes - from);
        std::memcpy(out + done + i, m_history.data() + from, piece);
        i += piece;
      }
      done += k;
      continue;
    }
    if (at < m_out) {
      if (!RestartBefore(at)) break;
      continue;
    }
    if (!Inflate() && m_out <= at) break;
  }
  return done;
}

std::unique_ptr<PakEntryReader> _CPack::OpenReader(const char* path) {
  m_lastError.store(0);
  PakEntryRef ref;
  if (!path || !LookupFile(path, &ref)) {
    Fail(w32::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return OpenReader(ref);
}

std::unique_ptr<PakEntryReader> _CPack::OpenReader(const PakEntryRef& ref) {
  m_lastError.store(0);
  if (ref.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    Fail(w32::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  CCritSecLock lock(m_archiveLock);
  if (ref.archive >= m_archives.size()) {
    Fail(w32::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const PAKARCHIVE& a = *m_archives[ref.archive];
  // A handle of its own: its reads (at a position each) neither move nor wait for the pack's.
  const int fd = fcntl(a.file.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Fail(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  const uint64_t start =
      uint64_t(a.header.headerSize) + a.info.infoSize + a.info.directoryPackedSize + ref.entry.dataOffset;
  return std::unique_ptr<PakEntryReader>(new PakEntryReader(
      fd, start, static_cast<uint32_t>(ref.entry.packedSize), static_cast<uint32_t>(ref.entry.size)));
}
