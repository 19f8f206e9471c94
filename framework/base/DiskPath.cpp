#include "framework/base/DiskPath.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

namespace {

struct FolderScan {
  int64_t mtimeNs = -1;
  // (lower-cased CP932 name, name as on disk)
  std::vector<std::pair<std::string, std::string>> names;
};

std::mutex g_scanMutex;
std::unordered_map<std::string, FolderScan> g_scans;

int64_t ToNs(const timespec& ts) { return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// Looks `name` up without case in folder `dir` (UTF-8); the scan is cached until the
// folder's modification time changes.
bool MatchInFolder(const std::string& dir, const std::string& name, std::string* actual) {
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string wanted = text::ToLowerDbcs(text::Utf8ToCp932(name));
  std::lock_guard<std::mutex> lock(g_scanMutex);
  FolderScan& scan = g_scans[dir];
  if (scan.mtimeNs != ToNs(st.st_mtim)) {
    scan.names.clear();
    scan.mtimeNs = ToNs(st.st_mtim);
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        scan.names.emplace_back(text::ToLowerDbcs(text::Utf8ToCp932(n)), n);
      }
      closedir(d);
    }
  }
  for (const auto& [lower, onDisk] : scan.names) {
    if (lower == wanted) {
      *actual = onDisk;
      return true;
    }
  }
  return false;
}

std::vector<std::string> SplitComponents(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Walks the components of `spelled`, matching each without case when the exact name is
// missing. Returns how many leading components exist; `resolved` holds them, followed by
// the remaining components as spelled.
size_t ResolveComponents(const std::string& spelled, std::string* resolved) {
  const bool absolute = !spelled.empty() && spelled[0] == '/';
  std::vector<std::string> parts = SplitComponents(spelled);
  std::string cur;
  size_t existing = 0;
  bool missing = false;
  for (const std::string& part : parts) {
    std::string next = (cur.empty() && !absolute) ? part : cur + "/" + part;
    if (!missing) {
      struct stat st;
      if (part == "." || part == ".." || lstat(next.c_str(), &st) == 0) {
        ++existing;
      } else {
        std::string actual;
        if (MatchInFolder(cur.empty() ? (absolute ? "/" : "") : cur, part, &actual)) {
          next = (cur.empty() && !absolute) ? actual : cur + "/" + actual;
          ++existing;
        } else {
          missing = true;
        }
      }
    }
    cur = next;
  }
  *resolved = cur.empty() ? (absolute ? "/" : "") : cur;
  return existing;
}

}  // namespace

std::string ToDiskSpelling(std::string_view path) {
  std::string utf8 = text::Cp932ToUtf8(path);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return utf8;
}

bool FindOnDisk(std::string_view path, DiskEntry* entry) {
  if (path.empty()) return false;
  std::string spelled = ToDiskSpelling(path);
  struct stat st;
  std::string found;
  if (stat(spelled.c_str(), &st) == 0) {
    found = spelled;
  } else {
    std::string resolved;
    size_t existing = ResolveComponents(spelled, &resolved);
    if (existing != SplitComponents(spelled).size() || stat(resolved.c_str(), &st) != 0) return false;
    found = resolved;
  }
  if (entry) {
    entry->path = found;
    entry->size = static_cast<uint64_t>(st.st_size);
    entry->isDir = S_ISDIR(st.st_mode);
    entry->mtimeNs = ToNs(st.st_mtim);
    entry->atimeNs = ToNs(st.st_atim);
    entry->ctimeNs = ToNs(st.st_ctim);
  }
  return true;
}

std::string DiskPathForWrite(std::string_view path, bool makeFolders) {
  std::string spelled = ToDiskSpelling(path);
  std::string resolved;
  ResolveComponents(spelled, &resolved);
  if (makeFolders) {
    size_t slash = resolved.rfind('/');
    if (slash != std::string::npos && slash > 0) sys::MakeDirs(resolved.substr(0, slash));
  }
  return resolved;
}

bool WriteFileAtomic(const std::string& utf8Path, const void* data, size_t size) {
  size_t slash = utf8Path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : utf8Path.substr(0, slash));
  if (!sys::MakeDirs(dir)) return false;
  std::string tmp = utf8Path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  const char* p = static_cast<const char*>(data);
  size_t left = data ? size : 0;
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Keep the mode of a file being replaced; a new file gets the usual 0644 less umask.
  struct stat st;
  mode_t mode = 0644;
  if (stat(utf8Path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    // umask can only be read by setting it; do that once, not on every save.
    static const mode_t mask = [] {
      mode_t m = umask(0);
      umask(m);
      return m;
    }();
    mode &= ~mask;
  }
  if (ok && fchmod(fd, mode) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), utf8Path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}
