#include "platform/registry/RegStore.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/registry/RegStoreFormat.h"
#include "platform/sys/SysPaths.h"

namespace reg {
namespace {

using format::Key;
using format::Store;
using format::Value;

constexpr int32_t ERROR_KEY_DELETED = 1018;
constexpr const char* kStoreFolder = "/QuorvaneWorks/velmor_g_trial";

std::atomic<DiagnosticFn> g_sink{nullptr};

// Open handles: id -> key path. The root is not in the table.
std::mutex g_handleMutex;
std::map<uintptr_t, std::string> g_handles;
uintptr_t g_nextHandle = 1;

// Writers of this process take this before the file lock, so threads queue here instead
// of on flock.
std::mutex g_writeMutex;

// The last damaged store that was reported, so a damaged file is logged once and not
// on every read.
std::mutex g_reportMutex;
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp g_reportedDamage;

// The last store read and the file it came from. The game asks for values every frame (a
// missing one again and again), and the file seldom changes: a stat then answers instead of
// a read and a parse. A replaced file (as every write replaces it) has a new stamp.
struct CachedStore {
  std::string path;
  FileStamp stamp;
  std::shared_ptr<const Store> store;
  bool damaged = false;
};
std::mutex g_cacheMutex;
CachedStore g_cache;

void Report(const std::string& text) {
  DiagnosticFn fn = g_sink.load();
  if (fn) {
    fn(text.c_str());
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

std::string StoreFolder() { return sys::ConfigDir() + kStoreFolder; }

bool Resolve(HKEY key, std::string* path) {
  if (key == HKEY_CURRENT_USER) {
    path->clear();
    return true;
  }
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
  if (it == g_handles.end()) return false;
  *path = it->second;
  return true;
}

HKEY NewHandle(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  uintptr_t id = g_nextHandle++;
  g_handles[id] = path;
  return reinterpret_cast<HKEY>(id);
}

std::string ChildPath(const std::string& parent, const char* subKey) {
  auto parts = format::SplitPath(parent);
  if (subKey) {
    for (auto& p : format::SplitPath(subKey)) parts.push_back(std::move(p));
  }
  return format::JoinPath(parts);
}

// kUnreadable: the file may well hold every setting, but it cannot be read now (no
// permission, an I/O error); it is read again next time and never written over meanwhile.
enum class LoadResult { kOk, kDamaged, kUnreadable };

FileStamp StampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Why the store could not be read the last time, 0 once it was read: a spell of failures is
// reported once per kind, not on every read.
std::atomic<int> g_reportedErrno{0};
std::atomic<uint64_t> g_unreadableLoads{0};

LoadResult Unreadable(const std::string& path, int err) {
  g_unreadableLoads.fetch_add(1);
  if (g_reportedErrno.exchange(err) != err) {
    Report("Registry: cannot read the settings store " + path + " now (" + std::strerror(err) +
           "); settings fall back to their defaults until it can be read, and it is not written over");
  }
  return LoadResult::kUnreadable;
}

// Reads the file into `store`; a missing file is an empty store. Never creates anything.
LoadResult LoadFile(const std::string& path, Store& store, FileStamp* stampOut) {
  struct stat st {};
  std::string problem;
  std::string data;
  bool notRegular = false;
  const int fd = sys::OpenRegularFile(path, O_RDONLY, 0, &notRegular);
  if (fd < 0 && !notRegular) {
    if (errno == ENOENT || errno == ENOTDIR) {
      g_reportedErrno.store(0);
      return LoadResult::kOk;
    }
    return Unreadable(path, errno);
  }
  if (fd < 0) {
    // A folder or a named pipe where the store belongs holds no settings, now or later.
    problem = "not a regular file";
    if (stat(path.c_str(), &st) != 0) return Unreadable(path, errno);
  } else {
    int readError = 0;
    if (fstat(fd, &st) != 0) {
      readError = errno;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxStoreSize) {
      problem = "the file is too large";
    } else {
      data.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      data.resize(got);
    }
    close(fd);
    if (readError) return Unreadable(path, readError);
  }
  g_reportedErrno.store(0);
  const FileStamp stamp = StampOf(st);
  if (stampOut) *stampOut = stamp;

  std::vector<std::string> problems;
  bool parsed = problem.empty() && format::Parse(data, store, &problems);
  if (!parsed && problem.empty() && !problems.empty()) problem = problems.front();
  {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    if ((!parsed || !problems.empty()) && !(g_reportedDamage == stamp)) {
      g_reportedDamage = stamp;
      if (!parsed) {
        Report("Registry: cannot read the settings store " + path + " (" + problem +
               "); settings fall back to their defaults");
      } else {
        for (const auto& p : problems) {
          Report("Registry: " + path + ": " + p + " was ignored");
        }
      }
    }
  }
  if (!parsed) {
    store.keys.clear();
    return LoadResult::kDamaged;
  }
  return LoadResult::kOk;
}

// The store as the file holds it now, shared with other readers while the file is unchanged.
std::shared_ptr<const Store> ReadStore(LoadResult* result = nullptr) {
  const std::string path = StorePath();
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (g_cache.store && g_cache.path == path && g_cache.stamp == StampOf(st)) {
      if (result) *result = g_cache.damaged ? LoadResult::kDamaged : LoadResult::kOk;
      return g_cache.store;
    }
  }
  auto store = std::make_shared<Store>();
  FileStamp stamp;
  const LoadResult r = LoadFile(path, *store, &stamp);
  if (result) *result = r;
  // Only a file that was read (whole or damaged) is kept; a failure to read is tried again.
  if (exists && stamp.size >= 0) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache = CachedStore{path, stamp, store, r == LoadResult::kDamaged};
  }
  return store;
}

LoadResult LoadStore(Store& store) {
  LoadResult r;
  store = *ReadStore(&r);
  return r;
}

bool SaveStore(const Store& store) {
  const std::string text = format::Serialize(store);
  // A file larger than this would count as damaged at the next read and every setting
  // would be lost; the change that makes it so is refused instead.
  if (text.size() > kMaxStoreSize) {
    Report("Registry: the settings store would be too large to read again; nothing written");
    return false;
  }
  GError* err = nullptr;
  gboolean ok = g_file_set_contents_full(
      StorePath().c_str(), text.data(), static_cast<gssize>(text.size()),
      // Consistent: the old or the new store after a crash; durable: the folder is synced
      // after the rename too, so a setting that was written stays written.
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600,
      &err);
  if (!ok) {
    Report("Registry: cannot write the settings store " + StorePath() + " (" +
           (err ? err->message : "unknown error") + ")");
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

// An exclusive lock on the lock file, shared by every process of this user.
class FileLock {
 public:
  FileLock() {
    fd_ = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Read-modify-write of the store under both locks. `change` returns the result code
// and sets `changed` when the store must be written.
template <class F>
int32_t Modify(F&& change) {
  std::lock_guard<std::mutex> threadLock(g_writeMutex);
  if (!sys::MakeDirs(StoreFolder())) {
    Report("Registry: cannot create the settings folder " + StoreFolder());
    return ERROR_CANTWRITE;
  }
  FileLock fileLock;
  if (!fileLock.ok()) {
    Report("Registry: cannot lock " + LockPath() + " (" + std::strerror(errno) + ")");
    return ERROR_CANTWRITE;
  }
  Store store;
  const LoadResult loaded = LoadStore(store);
  if (loaded == LoadResult::kUnreadable) {
    Report("Registry: the settings store cannot be read now; nothing written over it");
    return ERROR_CANTWRITE;
  }
  if (loaded == LoadResult::kDamaged) {
    // Keep the unreadable file for the player instead of overwriting it, beside any copy an
    // earlier run kept.
    std::string aside;
    if (!sys::SetFileAside(StorePath(), ".damaged", &aside)) {
      Report("Registry: cannot move the unreadable settings store aside; nothing written");
      return ERROR_CANTWRITE;
    }
    Report("Registry: the unreadable settings store was kept as " + aside);
  }
  bool changed = false;
  int32_t rc = change(store, changed);
  if (changed && !SaveStore(store)) return ERROR_CANTWRITE;
  return rc;
}

}  // namespace

std::string StorePath() { return StoreFolder() + "/registry.ini"; }
std::string LockPath() { return StoreFolder() + "/registry.lock"; }

void SetDiagnosticSink(DiagnosticFn fn) { g_sink.store(fn); }

uint64_t UnreadableLoads() { return g_unreadableLoads.load(); }

int32_t OpenKey(HKEY parent, const char* subKey, uint32_t /*access*/, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string base;
  if (!Resolve(parent, &base)) return ERROR_INVALID_HANDLE;
  const std::string path = ChildPath(base, subKey);
  if (!format::KeyExists(*ReadStore(), path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(path);
  return ERROR_SUCCESS;
}

int32_t CreateKey(HKEY parent, const char* subKey, uint32_t /*access*/, HKEY* result,
                  uint32_t* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (disposition) *disposition = 0;
  std::string base;
  if (!Resolve(parent, &base)) return ERROR_INVALID_HANDLE;
  const std::string path = ChildPath(base, subKey);
  bool created = false;
  if (!path.empty()) {
    int32_t rc = Modify([&](Store& store, bool& changed) {
      if (!format::KeyExists(store, path)) {
        store.keys.push_back(Key{path, {}});
        changed = created = true;
      }
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition) *disposition = created ? 1 : 2;
  *result = NewHandle(path);
  return ERROR_SUCCESS;
}

int32_t CloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_handleMutex);
  return g_handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS
                                                           : ERROR_INVALID_HANDLE;
}

namespace {
int32_t ReadValue(const Store& store, const std::string& path, const char* name, uint32_t* type, void* data,
                  uint32_t* size) {
  const Key* k = format::FindKey(store, path);
  const Value* v = k ? format::FindValue(*k, name ? name : "") : nullptr;
  if (!v) return ERROR_FILE_NOT_FOUND;
  const uint32_t stored = static_cast<uint32_t>(v->bytes.size());
  if (type) *type = v->type;
  if (data) {
    if (*size < stored) {
      *size = stored;
      return ERROR_MORE_DATA;
    }
    if (stored) std::memcpy(data, v->bytes.data(), stored);
  }
  if (size) *size = stored;
  return ERROR_SUCCESS;
}
}  // namespace

int32_t QueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  std::string path;
  if (!Resolve(key, &path)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return ReadValue(*ReadStore(), path, name, type, data, size);
}

int32_t GetValue(HKEY parent, const char* subKey, const char* name, uint32_t* type, void* data,
                 uint32_t* size) {
  std::string base;
  if (!Resolve(parent, &base)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return ReadValue(*ReadStore(), ChildPath(base, subKey), name, type, data, size);
}

int32_t SetValue(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  std::string path;
  if (!Resolve(key, &path)) return ERROR_INVALID_HANDLE;
  if ((!data && size) || size > kMaxValueSize) return ERROR_INVALID_PARAMETER;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // the root holds keys only
  std::string bytes(static_cast<const char*>(data ? data : ""), size);
  return Modify([&](Store& store, bool& changed) {
    Key* k = format::FindKey(store, path);
    if (!k) {
      if (!format::KeyExists(store, path)) return ERROR_KEY_DELETED;
      store.keys.push_back(Key{path, {}});
      k = &store.keys.back();
    }
    std::string valueName = name ? name : "";
    if (Value* v = format::FindValue(*k, valueName)) {
      // A value the store already holds as it is asked to be is not written again: a
      // settings page writes every setting it shows when it closes, each one a replace and
      // two syncs of the store on the main thread.
      if (v->type == type && v->bytes == bytes) return ERROR_SUCCESS;
      v->type = type;
      v->bytes = bytes;
    } else {
      k->values.push_back(Value{valueName, type, bytes});
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

int32_t DeleteValue(HKEY key, const char* name) {
  std::string path;
  if (!Resolve(key, &path)) return ERROR_INVALID_HANDLE;
  return Modify([&](Store& store, bool& changed) {
    Key* k = format::FindKey(store, path);
    if (!k) return ERROR_FILE_NOT_FOUND;
    std::string valueName = name ? name : "";
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (format::SameName(it->name, valueName)) {
        k->values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

int32_t DeleteKey(HKEY parent, const char* subKey) {
  std::string base;
  if (!Resolve(parent, &base)) return ERROR_INVALID_HANDLE;
  if (!subKey || format::SplitPath(subKey).empty()) return ERROR_INVALID_PARAMETER;
  const std::string path = ChildPath(base, subKey);
  return Modify([&](Store& store, bool& changed) {
    if (!format::KeyExists(store, path)) return ERROR_FILE_NOT_FOUND;
    if (format::HasSubKeys(store, path)) return ERROR_ACCESS_DENIED;
    if (Key* k = format::FindKey(store, path)) {
      store.keys.erase(store.keys.begin() + (k - store.keys.data()));
      changed = true;
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace reg
