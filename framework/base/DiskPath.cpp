#include "framework/base/DiskPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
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
std::atomic<ReadDirFunction> g_readDir{&::readdir};

int64_t ToNs(const timespec& ts) { return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// Nothing stands at a path that failed with this errno; any other failure (no permission, an
// I/O error, a stale network handle) leaves it unknown whether something does.
bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

// Looks `name` up without case in folder `dir` (UTF-8); the scan is cached until the
// folder's modification time changes. Only names that convert to CP932 exactly take part:
// a lossy copy ("zo?" for zoë) would make unrelated names equal. A folder that cannot be
// read, or whose listing failed before the name was found, sets `error`.
bool MatchInFolder(const std::string& dir, const std::string& name, std::string* actual, int* error) {
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    if (!IsMissing(errno)) *error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  std::string wanted;
  if (!text::Utf8ToCp932(name, wanted)) return false;
  wanted = text::ToLowerDbcs(wanted);
  std::lock_guard<std::mutex> lock(g_scanMutex);
  FolderScan& scan = g_scans[dir];
  int listError = 0;
  if (scan.mtimeNs != ToNs(st.st_mtim)) {
    scan.names.clear();
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
      // Not cached: a folder made readable again keeps its modification time.
      scan.mtimeNs = -1;
      *error = errno;
      return false;
    }
    scan.mtimeNs = ToNs(st.st_mtim);
    const ReadDirFunction next = g_readDir.load();
    for (;;) {
      errno = 0;
      const dirent* e = next(d);
      if (!e) break;
      std::string n = e->d_name;
      std::string cp932;
      if (n == "." || n == ".." || !text::Utf8ToCp932(n, cp932)) continue;
      scan.names.emplace_back(text::ToLowerDbcs(cp932), n);
    }
    listError = errno;
    closedir(d);
    // A listing cut short by an error (EIO, ESTALE) is not kept: a name it did not reach may
    // well be there.
    if (listError) scan.mtimeNs = -1;
  }
  for (const auto& [lower, onDisk] : scan.names) {
    if (lower == wanted) {
      *actual = onDisk;
      return true;
    }
  }
  if (listError) *error = listError;
  return false;
}

struct Resolved {
  std::string path;     // the existing components as on disk, then the rest as spelled
  size_t existing = 0;  // how many leading components exist
  size_t count = 0;     // how many components there are
  int error = 0;        // why a component could not be looked for (missing is no error)
};

// Walks the components of `spelled`, matching each component of the game's part without
// case when the exact name is missing. The first `exactLength` bytes are the system's
// folder: its components are taken only as they are.
Resolved ResolveComponents(const std::string& spelled, size_t exactLength) {
  const bool absolute = !spelled.empty() && spelled[0] == '/';
  Resolved r;
  std::string cur;
  bool missing = false;
  for (size_t i = 0; i <= spelled.size();) {
    size_t j = spelled.find('/', i);
    if (j == std::string::npos) j = spelled.size();
    if (j > i) {
      const std::string part = spelled.substr(i, j - i);
      ++r.count;
      std::string next = (cur.empty() && !absolute) ? part : cur + "/" + part;
      if (!missing) {
        struct stat st;
        std::string actual;
        if (part == "." || part == ".." || lstat(next.c_str(), &st) == 0) {
          ++r.existing;
        } else if (!IsMissing(errno)) {
          r.error = errno;
          missing = true;
        } else if (j > exactLength &&
                   MatchInFolder(cur.empty() ? (absolute ? "/" : "") : cur, part, &actual, &r.error)) {
          next = (cur.empty() && !absolute) ? actual : cur + "/" + actual;
          ++r.existing;
        } else {
          missing = true;
        }
      }
      cur = next;
    }
    i = j + 1;
  }
  r.path = cur.empty() ? (absolute ? "/" : "") : cur;
  return r;
}

// The executable's folder (no trailing slash unless it is the root), or empty.
std::string ExeFolder() {
  const std::string exe = sys::ExePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash ? slash : 1);
}

}  // namespace

size_t SystemFolderLength(std::string_view path) {
  size_t best = 0;
  for (const std::string& folder : {ExeFolder(), sys::DocumentsDir(), sys::TempDir()}) {
    if (folder.size() <= best || !path.starts_with(folder)) continue;
    const size_t n = folder.size();
    if (folder.back() == '/' || path.size() == n || path[n] == '/' || path[n] == '\\') best = n;
  }
  return best;
}

std::string ToDiskSpelling(std::string_view path, size_t* systemLength) {
  const size_t keep = SystemFolderLength(path);
  if (systemLength) *systemLength = keep;
  std::string utf8 = text::Cp932ToUtf8(path.substr(keep));
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return std::string(path.substr(0, keep)) + utf8;
}

std::string ToProgramSpelling(std::string_view diskPath) {
  const size_t keep = SystemFolderLength(diskPath);
  return std::string(diskPath.substr(0, keep)) + text::Utf8ToCp932(diskPath.substr(keep));
}

std::string ProgramTextToUtf8(std::string_view text) {
  std::vector<std::string> folders;
  for (std::string folder : {ExeFolder(), sys::DocumentsDir(), sys::TempDir()}) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The root alone reads the same in both spellings.
    if (folder.size() > 1) folders.push_back(std::move(folder));
  }
  std::string out;
  size_t run = 0;  // start of the CP932 text not yet converted
  for (size_t p = 0; p < text.size();) {
    size_t keep = 0;
    // A folder starts with '/', which is never the second byte of a CP932 character.
    if (text[p] == '/') {
      for (const std::string& folder : folders)
        if (folder.size() > keep && text.substr(p).starts_with(folder)) keep = folder.size();
    }
    if (!keep) {
      // A lead byte takes only a real trail byte along, so a stray one swallows no '/'.
      const bool pair = text::IsLeadByte(static_cast<unsigned char>(text[p])) && p + 1 < text.size() &&
                        text::IsTrailByte(static_cast<unsigned char>(text[p + 1]));
      p += pair ? 2 : 1;
      continue;
    }
    out += text::Cp932ToUtf8(text.substr(run, p - run));
    out.append(text.substr(p, keep));
    p += keep;
    run = p;
  }
  out += text::Cp932ToUtf8(text.substr(run));
  return out;
}

bool FindOnDisk(std::string_view path, DiskEntry* entry, int* error) {
  int ignored = 0;
  int& why = error ? *error : ignored;
  why = 0;
  if (path.empty()) return false;
  size_t keep = 0;
  const std::string spelled = ToDiskSpelling(path, &keep);
  struct stat st;
  std::string found;
  if (stat(spelled.c_str(), &st) == 0) {
    found = spelled;
  } else {
    Resolved r = ResolveComponents(spelled, keep);
    if (r.existing != r.count) {
      why = r.error;
      return false;
    }
    if (stat(r.path.c_str(), &st) != 0) {
      if (!IsMissing(errno)) why = errno;
      return false;
    }
    found = std::move(r.path);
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

std::string DiskPathForWrite(std::string_view path, bool makeFolders, int* error) {
  size_t keep = 0;
  const std::string spelled = ToDiskSpelling(path, &keep);
  Resolved r = ResolveComponents(spelled, keep);
  if (error) *error = r.error;
  if (makeFolders && r.error == 0) {
    size_t slash = r.path.rfind('/');
    if (slash != std::string::npos && slash > 0) sys::MakeDirs(r.path.substr(0, slash));
  }
  return std::move(r.path);
}

namespace {

std::atomic<SyncFunction> g_sync{&::fsync};

// Makes the folder's entries (a rename into it) survive a crash of the machine. A file system
// that cannot sync a folder says so with EINVAL: there is nothing more to do then.
bool SyncFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = g_sync.load()(fd) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}

}  // namespace

void SetSyncFunctionForTest(SyncFunction fn) { g_sync.store(fn ? fn : &::fsync); }

void SetReadDirFunctionForTest(ReadDirFunction fn) { g_readDir.store(fn ? fn : &::readdir); }

const char* WriteStepName(WriteStep step) {
  switch (step) {
    case WriteStep::kNone: return "no step";
    case WriteStep::kPrepare: return "preparing the data";
    case WriteStep::kFolder: return "creating the folder";
    case WriteStep::kCreate: return "creating the temporary file";
    case WriteStep::kWrite: return "writing the temporary file";
    case WriteStep::kSyncFile: return "syncing the temporary file";
    case WriteStep::kRename: return "renaming it over the file";
    case WriteStep::kSyncFolder: return "syncing the folder";
  }
  return "?";
}

bool WriteFileAtomic(const std::string& utf8Path, const void* data, size_t size, WriteStep* failed) {
  WriteStep ignored;
  WriteStep& step = failed ? *failed : ignored;
  step = WriteStep::kNone;
  size_t slash = utf8Path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : utf8Path.substr(0, slash));
  if (!sys::MakeDirs(dir)) {
    step = WriteStep::kFolder;
    return false;
  }
  std::string tmp = utf8Path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    step = WriteStep::kCreate;
    return false;
  }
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
  if (!ok) step = WriteStep::kWrite;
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
  // The data reaches the disk before the new name does.
  if (ok && (fchmod(fd, mode) != 0 || g_sync.load()(fd) != 0)) {
    ok = false;
    step = WriteStep::kSyncFile;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    step = WriteStep::kSyncFile;
  }
  if (ok && rename(tmp.c_str(), utf8Path.c_str()) != 0) {
    ok = false;
    step = WriteStep::kRename;
  }
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  // The new contents are in place; whether they outlive a crash is not known until the folder
  // holding the renamed entry is synced.
  if (SyncFolder(dir)) return true;
  step = WriteStep::kSyncFolder;
  return false;
}
