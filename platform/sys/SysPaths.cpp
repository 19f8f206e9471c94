#include "platform/sys/SysPaths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sys {
namespace {

std::mutex g_overrideMutex;
std::string g_exeOverride, g_docOverride, g_tmpOverride, g_cfgOverride, g_moduleOverride;

// Set by test programs while they start, before this unit's own globals may have been made.
std::string& ModuleFallback() {
  static std::string dir;
  return dir;
}

std::string Get(const std::string& value) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  return value;
}

void Set(std::string& slot, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  slot = value;
}

std::string StripTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  return (home && *home) ? StripTrailingSlash(home) : std::string("/tmp");
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs the way xdg-user-dir does, without
// starting a process: the value is a quoted path that may begin with $HOME.
std::string ParseXdgDocuments(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.compare(0, 5, "$HOME") == 0) v = HomeDir() + v.substr(5);
    if (v.empty() || v[0] != '/') return {};
    v = StripTrailingSlash(v);
    // A documents folder equal to $HOME means "not configured" for xdg-user-dirs.
    if (v == HomeDir()) return {};
    return v;
  }
  return {};
}

// The documents folder is asked for with every path the program opens: the file is read
// again only when it, or the home folder it may name, has changed.
std::string XdgDocumentsFromFile() {
  struct Key {
    std::string file, home;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Key&) const = default;
  };
  static std::mutex mutex;
  static std::optional<std::pair<Key, std::string>> cache;
  Key key{ConfigDir() + "/user-dirs.dirs", HomeDir()};
  struct stat st;
  if (stat(key.file.c_str(), &st) == 0) {
    key.present = true;
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.size = st.st_size;
    key.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (!cache || cache->first != key) {
    std::string value = key.present ? ParseXdgDocuments(key.file) : std::string();
    cache.emplace(std::move(key), std::move(value));
  }
  return cache->second;
}

}  // namespace

std::string ExePath() {
  std::string o = Get(g_exeOverride);
  if (!o.empty()) return o;
  static const std::string cached = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string("./velmor_g");
    return std::string(buf, static_cast<size_t>(n));
  }();
  return cached;
}

std::string DocumentsDir() {
  std::string o = Get(g_docOverride);
  if (!o.empty()) return StripTrailingSlash(o);
  std::string xdg = XdgDocumentsFromFile();
  return xdg.empty() ? HomeDir() + "/Documents" : xdg;
}

std::string TempDir() {
  std::string o = Get(g_tmpOverride);
  if (!o.empty()) return StripTrailingSlash(o);
  const char* t = std::getenv("TMPDIR");
  return (t && *t == '/') ? StripTrailingSlash(t) : std::string("/tmp");
}

std::string ConfigDir() {
  std::string o = Get(g_cfgOverride);
  if (!o.empty()) return StripTrailingSlash(o);
  const char* c = std::getenv("XDG_CONFIG_HOME");
  return (c && *c == '/') ? StripTrailingSlash(c) : HomeDir() + "/.config";
}

void SetExePathOverride(const std::string& path) { Set(g_exeOverride, path); }
void SetDocumentsDirOverride(const std::string& dir) { Set(g_docOverride, dir); }
void SetTempDirOverride(const std::string& dir) { Set(g_tmpOverride, dir); }
void SetConfigDirOverride(const std::string& dir) { Set(g_cfgOverride, dir); }

void SetModuleDirOverride(const std::string& dir) { Set(g_moduleOverride, dir); }
void SetModuleFallbackDirForTest(const std::string& dir) { Set(ModuleFallback(), dir); }

namespace {
std::atomic<ModuleOpenHook> g_moduleOpenHook{nullptr};
}  // namespace

void SetModuleOpenHookForTest(ModuleOpenHook hook) { g_moduleOpenHook = hook; }

void* OpenModule(const char* fileName, std::string* error, ModuleFileOpener open) {
  if (const ModuleOpenHook hook = g_moduleOpenHook) hook(fileName);
  std::vector<std::string> dirs;
  if (std::string o = Get(g_moduleOverride); !o.empty()) {
    dirs.push_back(StripTrailingSlash(o));
  } else {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      std::string exe(buf, static_cast<size_t>(n));
      dirs.push_back(exe.substr(0, exe.rfind('/')));
    }
    if (std::string fallback = Get(ModuleFallback()); !fallback.empty())
      dirs.push_back(StripTrailingSlash(fallback));
  }
  std::string why = "no folder to look in";
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + fileName;
    if (access(path.c_str(), F_OK) != 0) {
      why = path + ": " + std::strerror(errno);
      continue;
    }
    if (open) {
      if (void* handle = open(path, &why)) return handle;
      break;
    }
    // Every symbol bound now: a module that cannot work fails here, not in the middle of a call.
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* e = dlerror();
    why = e ? e : path;
    break;
  }
  if (error) *error = why;
  return nullptr;
}

void* ModuleEntry(void* module, const char* name, std::string* error) {
  const auto* id = module ? static_cast<const char*>(dlsym(module, "vg_module_build_id")) : nullptr;
  if (!id || std::strcmp(id, VG_BUILD_ID) != 0) {
    if (error)
      *error = std::string("a module of another build (") + (id ? id : "no build id") + ", this program is " +
               VG_BUILD_ID + ")";
    return nullptr;
  }
  void* entry = dlsym(module, name);
  if (!entry && error) *error = std::string("the module has no entry ") + name;
  return entry;
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = dir.find('/', pos + 1);
    cur = dir.substr(0, next);
    if (!cur.empty() && cur != "/") {
      if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    pos = next;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Renames without ever replacing `to`. Where the file system cannot rename that way, a hard
// link does the same (it fails on an existing name); where it has no links either, a name
// that is free now is taken.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (link(from, to) == 0) return unlink(from) == 0 ? 0 : errno;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  struct stat st;
  if (lstat(to, &st) == 0) return EEXIST;
  return rename(from, to) == 0 ? 0 : errno;
}

}  // namespace

bool SetFileAside(const std::string& path, const std::string& tag, std::string* aside) {
  // Bounded so that a folder full of copies cannot keep the caller here for long.
  for (int i = 0; i < 10000; ++i) {
    std::string name = path + tag;
    if (i) name += "." + std::to_string(i);
    const int err = RenameNoReplace(path.c_str(), name.c_str());
    if (err == EEXIST) continue;
    if (err != 0) return false;
    if (aside) *aside = std::move(name);
    return true;
  }
  return false;
}

namespace {

int PlainOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

std::atomic<OpenFunction> g_open{&PlainOpen};

int OpenRetrying(const char* path, int flags, mode_t mode) {
  const OpenFunction open = g_open.load();
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The descriptor when it is a regular file, else -1 (closed, errno and `notRegular` set); -1
// stays -1 with its errno.
int KeepIfRegular(int fd, bool* notRegular) {
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  const bool folder = S_ISDIR(st.st_mode);
  ::close(fd);
  if (notRegular) *notRegular = true;
  errno = folder ? EISDIR : EINVAL;
  return -1;
}

// Without /proc: O_NONBLOCK keeps a pipe's open() from waiting for its other end (a regular file
// ignores it, but a file under another program's lease then fails at once instead of waiting).
int OpenNonBlocking(const std::string& path, int flags, mode_t mode, bool* notRegular) {
  const int fd = OpenRetrying(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) {
    // A pipe opened for writing with no reader fails at once (ENXIO): still no file.
    const int err = errno;
    struct stat st {};
    if (notRegular && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *notRegular = true;
    errno = err;
    return -1;
  }
  if (KeepIfRegular(fd, notRegular) < 0) return -1;
  // Reads and writes of what is now known to be a file block as usual.
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, mode_t mode, bool* notRegular) {
  if (notRegular) *notRegular = false;
  flags |= O_NOCTTY | O_CLOEXEC;
  // A new file cannot be a pipe: only a name that is free is taken.
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    return KeepIfRegular(OpenRetrying(path.c_str(), flags, mode), notRegular);
  // The name is looked at first without opening what stands there (an O_PATH descriptor never
  // waits, not even for a pipe); a regular file is then opened through that descriptor, which
  // waits as a plain open does (for another program's lease to be given up, say).
  const int handle = OpenRetrying(path.c_str(), O_PATH | O_CLOEXEC, 0);
  if (handle < 0) {
    // Missing, or a link to nothing: made as a plain open makes it (through the link). Should
    // a pipe take the name meanwhile, the non-blocking open does not wait for it.
    if (errno == ENOENT && (flags & O_CREAT)) return OpenNonBlocking(path, flags, mode, notRegular);
    return -1;
  }
  if (KeepIfRegular(handle, notRegular) < 0) return -1;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  const int fd = OpenRetrying(link, flags & ~(O_CREAT | O_EXCL), 0);
  ::close(handle);
  if (fd >= 0) return KeepIfRegular(fd, notRegular);
  // No /proc, a /proc that refuses (a sandbox, a hardened mount), or no second descriptor
  // free: the file is opened by its name, with the one descriptor just given back. The plain
  // open says whether the file itself can be opened.
  return OpenNonBlocking(path, flags, mode, notRegular);
}

int OpenPlainly(const char* path, int flags, mode_t mode) { return OpenRetrying(path, flags, mode); }

void SetOpenFunctionForTest(OpenFunction fn) { g_open.store(fn ? fn : &PlainOpen); }

}  // namespace sys
