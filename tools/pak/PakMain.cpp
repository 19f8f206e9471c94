// pak: our pack tool.
//   pak create OUT.pak DIR     packs the contents of DIR (names in code page 932, times kept)
//   pak list ARCHIVE           prints every path (UTF-8) with its size: one line per entry,
//                              the size, a tab, the path; folders end in '/' (size 0)
//   pak extract ARCHIVE DIR    writes every folder and file out below DIR
// list and extract read through the runtime's own pack reader, so they fail exactly where
// the game would.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: pak create OUT.pak DIR\n"
               "       pak list ARCHIVE\n"
               "       pak extract ARCHIVE DIR\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "pak: %s\n", message.c_str());
  return 1;
}

void QuietLog(const char*) {}

struct Item {
  std::vector<std::string> folders;
  std::string name;
  PakEntryRef ref;
};

// Mounts one archive named on the command line: a path of the system, used as it is
// spelled (only the names inside the archive are code page 932); false with `error` set
// when it is unusable.
bool Mount(_CPack& pack, const std::string& path, std::string* error) {
  if (!pack.OpenSystemPath(path.c_str(), PAK_POLICY_NEWER, nullptr)) {
    *error = path + ": " + pack.GetLastFailure();
    return false;
  }
  return true;
}

std::vector<Item> Collect(_CPack& pack) {
  std::vector<Item> items;
  pack.Walk([&](const std::vector<std::string>& folders, const std::string& name, const PakEntryRef& ref) {
    items.push_back({folders, name, ref});
  });
  return items;
}

// A stored name that can become one file name on disk: not empty, not "." or "..", no
// separator character, and valid code page 932.
bool DiskName(const std::string& name, std::string* utf8) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size();) {
    size_t n = text::CharLength(name, i);
    if (n == 1 && (name[i] == '/' || name[i] == '\\')) return false;
    i += n;
  }
  return text::Cp932ToUtf8(name, *utf8) && !utf8->empty() && utf8->find('/') == std::string::npos;
}

bool SetTimes(const std::string& path, const PAKENTRY& e) {
  timespec ts[2];
  int64_t s, ns;
  PakFileTimeToUnix(e.lastAccess, &s, &ns);
  ts[0] = {static_cast<time_t>(s), static_cast<long>(ns)};
  PakFileTimeToUnix(e.lastWrite, &s, &ns);
  ts[1] = {static_cast<time_t>(s), static_cast<long>(ns)};
  return utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

int Create(const std::string& out, const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(dir + ": not a folder");
  std::vector<PakSource> root;
  std::string error;
  if (!PakScanFolder(dir, &root, &error, out)) return Fail(error);
  if (!PakWriteArchive(out, std::move(root), 6, &error)) return Fail(out + ": " + error);
  return 0;
}

int List(const std::string& archive) {
  _CPack pack;
  std::string error;
  if (!Mount(pack, archive, &error)) return Fail(error);
  for (const Item& item : Collect(pack)) {
    std::string path;
    for (const std::string& f : item.folders) path += text::Cp932ToUtf8(f) + "/";
    path += text::Cp932ToUtf8(item.name);
    const bool isDir = item.ref.entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
    std::printf("%" PRIu64 "\t%s%s\n", isDir ? uint64_t(0) : item.ref.entry.size, path.c_str(), isDir ? "/" : "");
  }
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the listing");
}

int Extract(const std::string& archive, const std::string& dir) {
  _CPack pack;
  std::string error;
  if (!Mount(pack, archive, &error)) return Fail(error);
  if (!sys::MakeDirs(dir)) return Fail(dir + ": cannot create the folder");
  std::vector<Item> items = Collect(pack);
  std::vector<std::pair<std::string, PAKENTRY>> folders;
  // Different code page 932 names can have one Unicode spelling (the NEC and IBM copies
  // of a character); the second of them would silently replace the first.
  std::set<std::string> written;
  for (const Item& item : items) {
    std::string path = dir;
    std::string shown;
    bool ok = true;
    for (const std::string& f : item.folders) {
      std::string u;
      ok = ok && DiskName(f, &u);
      path += "/" + u;
      shown += text::Cp932ToUtf8(f) + "/";
    }
    std::string u;
    ok = ok && DiskName(item.name, &u);
    path += "/" + u;
    shown += text::Cp932ToUtf8(item.name);
    if (!ok) return Fail(archive + ": entry name cannot be written to disk: " + shown);
    if (!written.insert(path).second) return Fail(archive + ": two entries would both be written as " + shown);

    if (item.ref.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return Fail(path + ": " + std::strerror(errno));
      folders.emplace_back(path, item.ref.entry);
      continue;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(path + ": " + std::strerror(errno));
    bool written = true;
    bool read = pack.ReadEntry(item.ref, [&](const void* data, size_t size) {
      const char* p = static_cast<const char*>(data);
      while (size) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return written = false;
        p += n;
        size -= size_t(n);
      }
      return true;
    });
    if (close(fd) != 0) written = false;
    if (!written) return Fail(path + ": cannot write");
    if (!read) return Fail(archive + ": damaged data in " + shown);
    SetTimes(path, item.ref.entry);
  }
  // Folder times last, since writing their files changed them; deepest first.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) SetTimes(it->first, it->second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The reader logs why an archive is refused; the tool reports that itself, once.
  SetDebugOutput(&QuietLog);
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "create" && argc == 4) return Create(argv[2], argv[3]);
  if (cmd == "list" && argc == 3) return List(argv[2]);
  if (cmd == "extract" && argc == 4) return Extract(argv[2], argv[3]);
  return Usage();
}
