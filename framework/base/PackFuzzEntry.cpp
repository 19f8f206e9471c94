/*
 * Two entry points run one input through several independent read paths and compare the results; a
 * disagreement ends in std::abort, while refused input merely returns 0. For archives, the image
 * goes into a memory file and is mounted, Walk collects the file entries, and a limited number of
 * them are read whole, in pieces and by path. For blocks, the input is unpacked in one call, then
 * streamed in small pieces, and finally packed and unpacked again to prove the round trip.
 */
#include "framework/base/PackFuzzEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
#include "framework/base/ZStream.h"

namespace {

// Assembled byte by byte, so `p` needs no alignment; 01 02 00 00 gives 513. The caller must
// guarantee four readable bytes.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The archive as a file: an anonymous memory file reached through /proc.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) {
    m_fd = memfd_create("pak", MFD_CLOEXEC);
    if (m_fd < 0) return;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at `done` until everything is
    // stored or a call fails.
    while (done < bytes.size()) {
      ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    std::snprintf(m_path, sizeof m_path, "/proc/self/fd/%d", m_fd);
  }
  // The /proc path names this descriptor, so it works only while the object lives.
  ~MemoryFile() {
    if (m_fd >= 0) close(m_fd);
  }
  // Null tells the caller that the memory file could not be created.
  const char* Path() const { return m_fd >= 0 ? m_path : nullptr; }

 private:
  int m_fd = -1;
  char m_path[64] = {};
};

}  // namespace

int PackFuzzArchive(const uint8_t* data, size_t size) {
  std::string image;
  // Seven bytes are the tag, the root count and the length; a shorter input starting with 'D' is
  // taken as a raw archive.
  if (size >= 7 && data[0] == 'D') {
    const uint32_t rootCount = Le32(data + 1);
    // The requested length is clamped to what follows the prefix: with 17 input bytes, a request
    // of 4 leaves 6 for the directory, and a request of 300 takes all 10 and leaves it empty.
    const size_t dataLen = std::min<size_t>(size - 7, size_t(data[5]) | size_t(data[6]) << 8);
    const size_t dirLen = size - 7 - dataLen;
    image = PakMakeImage(rootCount, std::string_view(reinterpret_cast<const char*>(data + 7), dirLen),
                         std::string_view(reinterpret_cast<const char*>(data + 7 + dirLen), dataLen), 1);
  } else {
    image.assign(reinterpret_cast<const char*>(data), size);
  }
  // Declared before `pack`, so it is destroyed after it and the descriptor outlives the mounted
  // archive.
  MemoryFile file(image);
  if (!file.Path()) return 0;

  _CPack pack;
  if (!pack.Open(file.Path(), PAK_POLICY_NEWER, nullptr)) return 0;

  // Every file once through the streamed reader; the first few also by path.
  std::vector<std::pair<std::string, PakEntryRef>> files;
  pack.Walk([&](const std::vector<std::string>& folders, const std::string& name, const PakEntryRef& ref) {
    if (ref.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) return;
    std::string path;
    for (const std::string& f : folders) path += f + "\\";
    files.emplace_back(path + name, ref);
  });
  // At most 64 files are read. The test decrements first, so the body sees 63 for the first file,
  // and the by-path check below (budget > 56) covers the first seven.
  size_t budget = 64;
  for (const auto& [path, ref] : files) {
    if (budget-- == 0) break;
    uint64_t total = 0;
    std::string whole;
    const bool ok = pack.ReadEntry(ref, [&](const void* p, size_t n) {
      total += n;
      // Only the first 4 MB are kept for comparison, while `total` goes on counting every byte
      // delivered.
      if (whole.size() < (4u << 20))
        whole.append(static_cast<const char*>(p), std::min<size_t>(n, (4u << 20) - whole.size()));
      return true;
    });
    if (ok && total != ref.entry.size) std::abort();  // a whole read delivers the whole file
    // The entry's reader gives the same bytes, in pieces, forwards and back.
    if (std::unique_ptr<PakEntryReader> reader = pack.OpenReader(ref)) {
      if (reader->Size() != ref.entry.size) std::abort();
      std::string got;
      char piece[40000];
      // Piece sizes grow 1, 4, 13, 40, 121 and so on up to the buffer size, so reads begin and end
      // at uneven offsets.
      uint32_t step = 1;
      while (got.size() < whole.size()) {
        const uint32_t n = reader->ReadAt(got.size(), piece, std::min<uint32_t>(step, sizeof piece));
        if (reader->Failed()) std::abort();  // a memory file never fails to read
        if (n == 0) break;
        got.append(piece, n);
        step = step * 3 + 1;
      }
      if (ok && got.size() != whole.size()) std::abort();
      // Damaged data: both give the same bytes up to where either stops.
      const size_t common = std::min(got.size(), whole.size());
      if (whole.compare(0, common, got, 0, common) != 0) std::abort();
      // Single bytes are fetched at falling offsets, which forces backward seeks: 100 bytes give
      // 99, 49, 24, 11, 5, 2, 0.
      for (size_t back = got.size(); ok && back > 0; back /= 2) {
        const size_t at = back - 1;
        const uint32_t n = reader->ReadAt(at, piece, 1);
        if (n != 1 || piece[0] != whole[at]) std::abort();
      }
    }
    if (budget > 56) {
      uint32_t size32 = 0;
      pack.Read(path.c_str(), nullptr, 0, &size32);
      std::string buffer(std::min<uint32_t>(size32, 1u << 20), '\0');
      uint32_t got = 0;
      // The result is held against the size the same path lookup reported, capped at 1 MB, and not
      // against `ref`.
      if (pack.Read(path.c_str(), buffer.data(), uint32_t(buffer.size()), &got) && got != buffer.size())
        std::abort();
    }
  }
  FileInfo info;
  int found = pack.Find(&info, "*");
  // The step limit ends the search even if Find keeps reporting matches.
  for (int i = 0; found && i < 64; ++i) found = pack.Find(&info, nullptr);
  pack.Find(&info, "*\\*.*");
  uint64_t totalSize = 0;
  pack.GetTotalSize(&totalSize);
  return 1;
}

int PackFuzzZBlock(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const uint32_t length = static_cast<uint32_t>(size);
  int result = 0;
  uint32_t n = 0;
  if (void* out = ZDecompress(data, length, nullptr, &n)) {
    // Reached only after a successful unpack, so it relies on ZDecompress refusing blocks shorter
    // than 8 bytes.
    if (n != Le32(data + 4)) std::abort();
    std::free(out);
    result = 1;
  }
  // Into a small caller buffer: fits or fails, never overruns.
  uint8_t small[64];
  uint32_t cap = sizeof small;
  ZDecompress(data, length, small, &cap);

  // Streamed through the stream class with a small output buffer.
  if (length >= ZF_HEADER_SIZE) {
    CZStream z(1024);
    if (z.InitInflate(-15) == Z_OK) {
      z.Stream().msg = nullptr;
      uint8_t chunk[700];
      uint64_t produced = 0;
      const uint8_t* p = data + ZF_HEADER_SIZE;
      uint32_t left = length - ZF_HEADER_SIZE;
      // Both limits bound the work when a small input expands enormously.
      for (int rounds = 0; rounds < 10000 && produced < (1u << 24); ++rounds) {
        const uint32_t piece = left < 300 ? left : 300;
        int r = z.Write(p, piece);
        p += piece;
        left -= piece;
        // Drain all output before the next piece; uint32_t(-1) is the error mark and must not be
        // added to `produced`.
        uint32_t got;
        while ((got = z.Read(chunk, sizeof chunk)) > 0 && got != uint32_t(-1)) produced += got;
        // Z_BUF_ERROR is negative but only means that no progress was possible, so it does not end
        // the loop.
        if ((r < 0 && r != Z_BUF_ERROR) || r == Z_STREAM_END) break;
        if (left == 0 && r != Z_BUF_ERROR) break;
      }
    }
  }

  // Packing and unpacking give the input back.
  uint32_t blockSize = 0;
  void* block = ZCompress(6, data, length, &blockSize);
  if (!block) std::abort();
  uint32_t back = 0;
  void* again = ZDecompress(block, blockSize, nullptr, &back);
  // memcmp is skipped for empty input, where `data` may be null.
  if (!again || back != length || (length && std::memcmp(again, data, length) != 0)) std::abort();
  std::free(again);
  std::free(block);
  return result;
}
