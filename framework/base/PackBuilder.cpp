/*
 * Builds pack archives in the layout Pack.h describes. PakScanFolder turns a folder on disk into a
 * tree of PakSource items; PakWriteArchive takes such a tree and hands it to Layout, which
 * deflates the file data into a temporary file while it grows the directory in memory. The
 * directory lies before the data but its packed size is known only once every file has been
 * deflated, so the head is made last and the data copied in behind it. The result takes its final
 * name by a rename, so a failed build leaves an archive already there as it was.
 */
#include "framework/base/PackBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/base/ZStream.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"

namespace {

constexpr int64_t kEpochDiff = 116444736000000000LL;  // 1601 -> 1970 in 100 ns units

// Short writes are carried on from where they stopped. A write that returns 0 counts as a failure,
// as the loop would otherwise never end.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Deflates everything `next` hands out into fd; `next` returns the number of bytes put in
// its buffer, 0 at the end, -1 on a read error.
template <typename Next>
bool DeflateTo(int fd, int level, Next next, std::vector<uint8_t>& in, std::vector<uint8_t>& out,
               uint64_t* inSize, uint64_t* outSize, std::string* error) {
  CZStream z(0);
  // Negative window bits give a raw stream with a 32 KB window and no zlib header or checksum.
  if (z.InitDeflate(level, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    *error = "cannot start deflate";
    return false;
  }
  *inSize = *outSize = 0;
  bool finished = false;
  while (!finished) {
    ssize_t got = next(in.data(), in.size());
    if (got < 0) {
      *error = "cannot read the source";
      return false;
    }
    *inSize += uint64_t(got);
    // An empty read ends the stream, so an empty source still yields a short final block and its
    // packedSize is not 0.
    const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.Stream().next_in = in.data();
    z.Stream().avail_in = uInt(got);
    // A full output buffer may mean that deflate holds more, so it is called again before `in` is
    // refilled. After Z_FINISH the calls go on until Z_STREAM_END.
    do {
      z.Stream().next_out = out.data();
      z.Stream().avail_out = uInt(out.size());
      uint32_t made = 0;
      int r = z.Process(flush, &made);
      // Z_BUF_ERROR is let through: it only says there was nothing to do, as when the last call
      // filled the buffer exactly.
      if (r == Z_STREAM_ERROR) {
        *error = "deflate failed";
        return false;
      }
      if (made && !WriteAll(fd, out.data(), made)) {
        *error = std::string("cannot write: ") + std::strerror(errno);
        return false;
      }
      *outSize += made;
      if (r == Z_STREAM_END) finished = true;
    } while (z.Stream().avail_out == 0 || (flush == Z_FINISH && !finished));
  }
  return true;
}

// Collects the directory and the data area side by side. `dataSize` is the number of bytes written
// to `dataFd` by finished files, hence the offset of the next one. The descriptor stays the
// caller's to close, and `error` must not be null.
struct Layout {
  std::string directory;
  int dataFd;
  uint64_t dataSize = 0;
  int level;
  std::string* error;
  // Shared by every file, so that thousands of small files cost no allocations.
  std::vector<uint8_t> in = std::vector<uint8_t>(256 << 10), out = std::vector<uint8_t>(256 << 10);

  bool Add(std::vector<PakSource>& items, const std::string& where) {
    // Sorting brings equal names together for the check below and makes the order independent of
    // the caller's. Names that differ only in case pass as two entries, as they do in the mounted
    // tree.
    std::sort(items.begin(), items.end(),
              [](const PakSource& a, const PakSource& b) { return a.name < b.name; });
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      if (items[i].name == items[i + 1].name) {
        *error = "two entries named " + text::Cp932ToUtf8(where + items[i].name);
        return false;
      }
    }
    for (PakSource& item : items) {
      PAKENTRY e{};
      e.creation = item.creation;
      e.lastAccess = item.lastAccess;
      e.lastWrite = item.lastWrite;
      if (item.isFolder) {
        e.attributes = FILE_ATTRIBUTE_DIRECTORY;
        e.size = item.children.size();
        // The folder's record goes in before its children, whose number it gives: a reader finds
        // the tree's shape from that order and count alone.
        PakAppendEntry(directory, e, item.name);
        if (!Add(item.children, where + item.name + "\\")) return false;
        continue;
      }
      e.attributes = FILE_ATTRIBUTE_NORMAL;
      // Files deflated to 100 and 40 bytes get offsets 0 and 100 and leave dataSize at 140; a
      // folder between them takes no space.
      e.dataOffset = dataSize;
      uint64_t inBytes = 0, outBytes = 0;
      bool ok;
      if (!item.diskPath.empty()) {
        // Replaced by a pipe since the folder was read, it would hold the writer for ever.
        bool notRegular = false;
        const int fd = sys::OpenRegularFile(item.diskPath, O_RDONLY, 0, &notRegular);
        if (fd < 0) {
          *error = "cannot open " + item.diskPath + ": " +
                   (notRegular ? "not a regular file" : std::strerror(errno));
          return false;
        }
        ok = DeflateTo(dataFd, level, [&](uint8_t* buf, size_t cap) -> ssize_t {
          for (;;) {
            ssize_t n = ::read(fd, buf, cap);
            if (n < 0 && errno == EINTR) continue;
            return n;
          }
        }, in, out, &inBytes, &outBytes, error);
        ::close(fd);
      } else {
        // `pos` outlives each call of the lambda; once it reaches the end, n is 0, which DeflateTo
        // takes as the end of the data.
        size_t pos = 0;
        ok = DeflateTo(dataFd, level, [&](uint8_t* buf, size_t cap) -> ssize_t {
          size_t n = std::min(cap, item.data.size() - pos);
          std::memcpy(buf, item.data.data() + pos, n);
          pos += n;
          return ssize_t(n);
        }, in, out, &inBytes, &outBytes, error);
      }
      if (!ok) {
        *error = text::Cp932ToUtf8(where + item.name) + ": " + *error;
        return false;
      }
      // Checked on the bytes really read, since a file may have grown after it was scanned.
      // Readers use only the low 32 bits of both sizes.
      if (inBytes > UINT32_MAX || outBytes > UINT32_MAX) {
        *error = text::Cp932ToUtf8(where + item.name) + ": files of 4 GB or more cannot be packed";
        return false;
      }
      e.size = inBytes;
      e.packedSize = outBytes;
      dataSize += outBytes;
      PakAppendEntry(directory, e, item.name);
    }
    return true;
  }
};

}  // namespace

// Whole 100 ns units only: 1 s and 250 ns after 1970 gives 116444736010000002, the last 50 ns
// being dropped.
uint64_t PakFileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  return static_cast<uint64_t>(seconds * 10000000 + nanoseconds / 100 + kEpochDiff);
}

void PakFileTimeToUnix(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds) {
  const int64_t t = static_cast<int64_t>(fileTime) - kEpochDiff;
  int64_t s = t / 10000000, r = t % 10000000;
  // Division rounds toward zero, so times before 1970 are shifted to keep nanoseconds positive:
  // one unit before 1970 is t = -1, which becomes s = -1 and 999999900 ns.
  if (r < 0) {
    r += 10000000;
    --s;
  }
  *seconds = s;
  *nanoseconds = r * 100;
}

// Deflates in a single call, so the buffer must hold the whole result. Sizes pass through 32 bits:
// `data` must be smaller than 4 GB.
std::string PakRawDeflate(std::string_view data, int level) {
  const uint64_t cap = ZCompressCapacity(static_cast<uint32_t>(data.size())) + 64;
  std::string out(cap, '\0');
  CZStream z(0);
  z.InitDeflate(level, -15, 8, Z_DEFAULT_STRATEGY);
  // An empty view may have a null data pointer; this gives the stream a real address to go with
  // the zero length.
  static const char none = 0;
  z.SetBuffers(data.empty() ? &none : data.data(), static_cast<uint32_t>(data.size()), out.data(),
               static_cast<uint32_t>(out.size()));
  uint32_t made = 0;
  z.Process(Z_FINISH, &made);
  out.resize(made);
  return out;
}

// The packed struct is copied byte for byte, which is the file format on a little-endian machine.
// A name of 5 bytes makes a record of 52 + 5 + 1 = 58. The name must hold no zero byte, since
// readers stop at the first.
void PakAppendEntry(std::string& directory, const PAKENTRY& entry, std::string_view name) {
  directory.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  directory.append(name);
  directory.push_back('\0');
}

// `rootCount` counts the top-level entries only. With a 16-byte header and 24 bytes of info the
// packed directory starts at 40, and the data area at 40 plus its packed size.
std::string PakMakeImage(uint32_t rootCount, std::string_view directory, std::string_view dataArea,
                         int level) {
  const std::string packed = PakRawDeflate(directory, level);
  PAKHEADER h{{'P', 'A', 'K', 0}, 16, 0, 0, 0, 0};
  PAKINFO info{24, 0, rootCount, static_cast<uint32_t>(directory.size()),
               static_cast<uint32_t>(packed.size()), 0};
  std::string image(reinterpret_cast<const char*>(&h), sizeof h);
  image.append(reinterpret_cast<const char*>(&info), sizeof info);
  image += packed;
  image.append(dataArea);
  return image;
}

bool PakWriteArchive(const std::string& utf8Path, std::vector<PakSource> root, int level,
                     std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  const size_t slash = utf8Path.rfind('/');
  // "a/b/c.pak" needs "a/b" made first; "c.pak" and "/c.pak" need no folder.
  if (slash != std::string::npos && slash > 0 && !sys::MakeDirs(utf8Path.substr(0, slash))) {
    *error = "cannot create the folder of " + utf8Path;
    return false;
  }
  std::string dataTmp = utf8Path + ".data.XXXXXX";
  int dataFd = mkstemp(dataTmp.data());
  if (dataFd < 0) {
    *error = "cannot create " + dataTmp + ": " + std::strerror(errno);
    return false;
  }
  unlink(dataTmp.c_str());  // kept open; goes away with the descriptor

  Layout layout{{}, dataFd, 0, level, error};
  const uint32_t rootCount = static_cast<uint32_t>(root.size());
  bool ok = layout.Add(root, "");
  if (ok && layout.directory.size() > UINT32_MAX) {
    *error = "the directory is too large";
    ok = false;
  }
  std::string head;
  // The data area is left empty here and streamed in below, so it never has to fit in memory.
  if (ok) head = PakMakeImage(rootCount, layout.directory, {}, 9);

  // Made in the target's own folder, because rename cannot cross file systems.
  std::string outTmp = utf8Path + ".XXXXXX";
  int outFd = -1;
  if (ok) {
    outFd = mkstemp(outTmp.data());
    if (outFd < 0) {
      *error = "cannot create " + outTmp + ": " + std::strerror(errno);
      ok = false;
    }
  }
  if (ok && !WriteAll(outFd, head.data(), head.size())) {
    *error = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  // Writing left the offset at the end of the data; without the rewind nothing would be copied.
  if (ok && lseek(dataFd, 0, SEEK_SET) != 0) ok = false;
  std::vector<char> buf(1 << 20);
  while (ok) {
    ssize_t n = ::read(dataFd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read back the data: ") + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    if (!WriteAll(outFd, buf.data(), size_t(n))) {
      *error = std::string("cannot write: ") + std::strerror(errno);
      ok = false;
    }
  }
  ::close(dataFd);
  if (outFd >= 0) {
    // mkstemp creates the file readable by its owner alone.
    if (ok && fchmod(outFd, 0644) != 0) ok = false;
    // The bytes must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete archive.
    if (ok && fsync(outFd) != 0) {
      *error = std::string("cannot write: ") + std::strerror(errno);
      ok = false;
    }
    if (::close(outFd) != 0) ok = false;
    if (ok && rename(outTmp.c_str(), utf8Path.c_str()) != 0) {
      *error = "cannot replace " + utf8Path + ": " + std::strerror(errno);
      ok = false;
    }
    if (!ok) unlink(outTmp.c_str());
  }
  return ok;
}

namespace {

// Device and inode together identify a file whatever path or link led to it.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// Folders are followed through symbolic links, so the chain of folders above guards
// against a link that leads back up; `skip` is a file left out (the archive being written).
bool ScanFolder(const std::string& utf8Folder, std::vector<FileId>& above, const FileId* skip,
                std::vector<PakSource>* out, std::string* error) {
  // `above` includes the starting folder, so it holds 1 entry there; a folder 130 levels further
  // down would make it 131 and is refused.
  if (above.size() > PAK_MAX_DEPTH) {
    *error = utf8Folder + ": folders nested too deep";
    return false;
  }
  DIR* d = opendir(utf8Folder.c_str());
  if (!d) {
    *error = "cannot open folder " + utf8Folder + ": " + std::strerror(errno);
    return false;
  }
  // All names are read and the folder closed before any subfolder is entered, so deep trees do not
  // pile up open descriptors.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string full = utf8Folder + "/" + n;
    struct stat st;
    // stat follows links, so a dangling one fails the whole scan.
    if (stat(full.c_str(), &st) != 0) {
      *error = "cannot read " + full + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // devices, sockets, pipes
    const FileId id{st.st_dev, st.st_ino};
    if (skip && id == *skip) continue;
    PakSource src;
    if (!text::Utf8ToCp932(n, src.name)) {
      *error = "name cannot be written in code page 932: " + full;
      return false;
    }
    // The creation time is filled from the inode's last status change, as POSIX stat has no time
    // of creation.
    src.creation = PakFileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    src.lastAccess = PakFileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    src.lastWrite = PakFileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (S_ISDIR(st.st_mode)) {
      // Only the chain of open ancestors is searched: two links side by side to one folder are
      // fine, and its contents are packed twice.
      if (std::find(above.begin(), above.end(), id) != above.end()) {
        *error = full + ": a link leads back into a folder above it";
        return false;
      }
      src.isFolder = true;
      above.push_back(id);
      const bool ok = ScanFolder(full, above, skip, &src.children, error);
      above.pop_back();
      if (!ok) return false;
    } else {
      // Refused here, before any deflating starts; Layout::Add checks again on what it reads.
      if (uint64_t(st.st_size) > UINT32_MAX) {
        *error = full + ": files of 4 GB or more cannot be packed";
        return false;
      }
      src.diskPath = full;
    }
    out->push_back(std::move(src));
  }
  return true;
}

}  // namespace

// Entries are appended to `out`, which is not cleared and may hold part of the folder after a
// failure.
bool PakScanFolder(const std::string& utf8Folder, std::vector<PakSource>* out, std::string* error,
                   const std::string& skipPath) {
  std::string scratch;
  if (!error) error = &scratch;
  struct stat st;
  if (stat(utf8Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = utf8Folder + ": not a folder";
    return false;
  }
  std::vector<FileId> above{{st.st_dev, st.st_ino}};
  struct stat skipSt;
  FileId skip{};
  // An archive that does not exist yet cannot be in the folder, so a failed stat just means
  // nothing is skipped.
  const bool hasSkip = !skipPath.empty() && stat(skipPath.c_str(), &skipSt) == 0;
  if (hasSkip) skip = {skipSt.st_dev, skipSt.st_ino};
  return ScanFolder(utf8Folder, above, hasSkip ? &skip : nullptr, out, error);
}
