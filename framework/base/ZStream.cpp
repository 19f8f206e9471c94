/*
 * Packs and unpacks raw deflate data, either as a stream or as whole "ZF" blocks and files.
 * CZStream owns one z_stream: Write feeds it and saves input zlib could not take, output gathers
 * in m_output with m_pending counting the bytes not yet fetched, and Read hands them over. An Init
 * call must succeed before any of this works. ZCompress and ZDecompress bypass those buffers with
 * a single Process between caller memory and block, and LoadFileZ and SaveFileZ add the disk
 * access.
 */
#include "framework/base/ZStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"

namespace {

const char kNotInitialised[] = "Call deflate/inflate first.";

// Bytewise assembly works at any alignment and in any host byte order.
uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// A non-empty result goes into a new allocation, so pointers into the old data, such as zlib's
// next_in, must be set again afterwards. With size 10, drop 4 and add 6, the six kept bytes move
// to the front and the new size is 12.
bool CZStream::Buffer::Splice(uint32_t drop, const void* src, uint32_t add) {
  drop = std::min(drop, size);
  const uint64_t newSize = uint64_t(size - drop) + add;
  if (newSize > UINT32_MAX) return false;
  if (newSize == 0) {
    Free();
    return true;
  }
  uint8_t* fresh = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(newSize)));
  if (!fresh) return false;
  if (size > drop) std::memcpy(fresh, data + drop, size - drop);
  if (src && add) std::memcpy(fresh + (size - drop), src, add);
  std::free(data);
  data = fresh;
  size = static_cast<uint32_t>(newSize);
  return true;
}

void CZStream::Buffer::Free() {
  std::free(data);
  data = nullptr;
  size = 0;
}

CZStream::CZStream(int outputSize) {
  const uint32_t n = outputSize < 0 ? 32768u : static_cast<uint32_t>(outputSize);
  if (!m_output.Splice(0, nullptr, n)) m_output.size = 0;
  m_stream.next_out = m_output.data;
  m_stream.avail_out = m_output.size;
}

CZStream::~CZStream() {
  End();
  m_saved.Free();
  m_output.Free();
}

int CZStream::End() {
  // m_mode tells which zlib state exists, so it must be used before it is reset.
  if (m_mode == MODE_DEFLATE) deflateEnd(&m_stream);
  else if (m_mode == MODE_INFLATE) inflateEnd(&m_stream);
  m_mode = MODE_NONE;
  m_flush = Z_NO_FLUSH;
  // Zeroed allocator fields make the next Init use zlib's default allocator. The output pointers
  // are wiped too and are set again below; output not yet read is lost.
  std::memset(&m_stream, 0, sizeof m_stream);
  m_saved.Free();
  m_stream.next_out = m_output.data;
  m_stream.avail_out = m_output.size;
  m_pending = 0;
  return Z_OK;
}

int CZStream::InitDeflate(int level, int windowBits, int memLevel, int strategy) {
  // Releases an earlier zlib state, which the new init would otherwise leak. If the init fails the
  // mode stays MODE_NONE, and Process then does nothing while Write and Read report -1.
  End();
  int r = deflateInit2(&m_stream, level, Z_DEFLATED, windowBits, memLevel, strategy);
  m_mode = r == Z_OK ? MODE_DEFLATE : MODE_NONE;
  m_stream.next_out = m_output.data;
  m_stream.avail_out = m_output.size;
  return r;
}

int CZStream::InitInflate(int windowBits) {
  End();
  int r = inflateInit2(&m_stream, windowBits);
  m_mode = r == Z_OK ? MODE_INFLATE : MODE_NONE;
  m_stream.next_out = m_output.data;
  m_stream.avail_out = m_output.size;
  return r;
}

void CZStream::SetBuffers(const void* input, uint32_t inputSize, void* output, uint32_t outputSize) {
  m_stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  m_stream.avail_in = inputSize;
  m_stream.next_out = static_cast<Bytef*>(output);
  m_stream.avail_out = outputSize;
}

int CZStream::Process(int flush, uint32_t* produced) {
  if (produced) *produced = 0;
  if (m_mode == MODE_NONE) return Z_OK;
  const uInt before = m_stream.avail_out;
  int r = m_mode == MODE_DEFLATE ? deflate(&m_stream, flush) : inflate(&m_stream, flush);
  // avail_out falls by the bytes written: from 100 to 40 means 60. They count as pending even when
  // the output went to a caller's buffer.
  const uint32_t n = before - m_stream.avail_out;
  m_pending += n;
  // Write and Read have no flush argument of their own and repeat this one.
  m_flush = flush;
  if (produced) *produced = n;
  return r;
}

int CZStream::Write(const void* data, uint32_t size) {
  if (m_mode == MODE_NONE) {
    m_stream.msg = const_cast<char*>(kNotInitialised);
    return -1;
  }
  int r = Z_OK;
  if (m_saved.size) {
    // zlib points into the saved input; continue it first.
    r = Process(m_flush, nullptr);
    if (m_stream.avail_in) {
      // avail_in is the unread tail of m_saved: 100 saved with 30 left means 70 are dropped. The
      // new data is queued behind that tail, which keeps the input in order.
      const uint32_t consumed = m_saved.size - m_stream.avail_in;
      if (!m_saved.Splice(consumed, data, size)) return Z_MEM_ERROR;
      m_stream.next_in = m_saved.data;
      m_stream.avail_in = m_saved.size;
      return r == Z_OK ? Z_BUF_ERROR : r;
    }
    m_saved.Free();
    // Z_BUF_ERROR only says that no progress was possible, so the new data is still tried; other
    // negative codes end the call.
    if (r < 0 && r != Z_BUF_ERROR) return r;
  }
  m_stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  m_stream.avail_in = size;
  r = Process(m_flush, nullptr);
  if (m_stream.avail_in) {
    const uint32_t left = m_stream.avail_in;
    // The caller's memory need only last for this call, so the tail is copied and zlib is pointed
    // at the copy.
    if (!m_saved.Splice(0, m_stream.next_in, left)) {
      m_stream.next_in = nullptr;
      m_stream.avail_in = 0;
      return Z_MEM_ERROR;
    }
    m_stream.next_in = m_saved.data;
    m_stream.avail_in = m_saved.size;
    return r == Z_OK ? Z_BUF_ERROR : r;
  }
  m_stream.next_in = nullptr;
  return r;
}

uint32_t CZStream::Read(void* destination, uint32_t size) {
  if (m_mode == MODE_NONE) {
    m_stream.msg = const_cast<char*>(kNotInitialised);
    return static_cast<uint32_t>(-1);
  }
  uint8_t* dest = static_cast<uint8_t*>(destination);
  uint32_t total = 0;
  if (m_pending) {
    // The pending bytes end at zlib's current output position.
    const uint8_t* start = m_stream.next_out - m_pending;
    const uint32_t n = std::min(size, m_pending);
    std::memcpy(dest, start, n);
    m_pending -= n;
    total = n;
    if (m_pending) {
      // Keep the rest where it is; zlib goes on writing after it.
      std::memmove(m_output.data, start + n, m_pending);
      // With 50 bytes pending and 20 requested, the other 30 now sit at the front and zlib
      // continues at offset 30.
      m_stream.next_out = m_output.data + m_pending;
      m_stream.avail_out = m_output.size - m_pending;
      return total;
    }
  }
  // Nothing is pending in m_output here, so bypassing it keeps the output in order.
  if (total < size) {
    // Produce further output straight into the destination.
    m_stream.next_out = dest + total;
    m_stream.avail_out = size - total;
    uint32_t produced = 0;
    // The zlib code is dropped; the caller sees only the byte count.
    Process(m_flush, &produced);
    total += produced;
    // Process counted these bytes as pending, but they are already in the destination.
    m_pending = 0;
  }
  m_stream.next_out = m_output.data;
  m_stream.avail_out = m_output.size;
  return total;
}

uint64_t ZCompressCapacity(uint32_t size) {
  // For 1000 bytes this gives 1013 and the bound below 1012, so 1013 is used.
  const uint64_t formula = static_cast<uint64_t>((static_cast<double>(size) + 12.0) * 1.001);
  // Raw deflate needs at most zlib's bound; keep the larger so that no input can overflow
  // the block.
  const uint64_t bound = uint64_t(size) + (size >> 12) + (size >> 14) + (size >> 25) + 7 + 5 * (uint64_t(size) / 16383 + 1);
  return std::max(formula, bound);
}

void* ZCompress(int level, const void* data, uint32_t size, uint32_t* blockSize) {
  if (blockSize) *blockSize = 0;
  if (!data && size) return nullptr;
  const uint64_t capacity = ZCompressCapacity(size);
  // The sum is formed in 64 bits, so a size too large for the 32-bit lengths is refused here and
  // does not wrap.
  if (capacity + ZF_HEADER_SIZE > UINT32_MAX) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity + ZF_HEADER_SIZE)));
  if (!block) return nullptr;
  block[0] = 'Z';
  block[1] = 'F';
  WriteLe16(block + 2, 1);
  WriteLe32(block + 4, size);

  // No internal output buffer is needed, since SetBuffers supplies the target.
  CZStream z(0);
  uint32_t produced = 0;
  int r = z.InitDeflate(level, -15, 8, Z_DEFAULT_STRATEGY);
  if (r == Z_OK) {
    static const uint8_t empty = 0;
    z.SetBuffers(size ? data : &empty, size, block + ZF_HEADER_SIZE, static_cast<uint32_t>(capacity));
    r = z.Process(Z_FINISH, &produced);
  }
  // Anything short of the stream's end would be a truncated block.
  if (r != Z_STREAM_END) {
    std::free(block);
    return nullptr;
  }
  // The packed length is known only now. The allocation keeps its unused reserve, while blockSize
  // covers just the part in use.
  WriteLe32(block + 8, produced);
  if (blockSize) *blockSize = produced + ZF_HEADER_SIZE;
  return block;
}

void* ZDecompress(const void* block, uint32_t blockLength, void* destination, uint32_t* size) {
  if (destination && !size) return nullptr;
  // *size is both capacity and result, so it is read before it is cleared.
  const uint32_t capacity = destination ? *size : UINT32_MAX;
  if (size) *size = 0;
  if (!block || blockLength < ZF_HEADER_SIZE) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  const uint32_t unpacked = ReadLe32(p + 4);
  const uint32_t packed = ReadLe32(p + 8);
  // A header that claims more data than the block holds, or more output than the stream
  // could possibly make, is damaged.
  if (packed > blockLength - ZF_HEADER_SIZE) return nullptr;
  // Ten packed bytes, for example, allow at most 11424 unpacked ones.
  if (unpacked > ZMaxUnpackedSize(packed)) return nullptr;
  if (destination && capacity < unpacked) return nullptr;
  if (!destination && unpacked > Z_MAX_UNPACKED_ALLOCATION) return nullptr;

  uint8_t* out = static_cast<uint8_t*>(destination);
  if (!out) {
    // An empty payload still gets one byte, because a null result means failure.
    out = static_cast<uint8_t*>(std::malloc(unpacked ? unpacked : 1));
    if (!out) return nullptr;
  }
  CZStream z(0);
  uint32_t produced = 0;
  int r = z.InitInflate(-15);
  if (r == Z_OK) {
    // Output is limited to the size in the header, so a stream that would make more runs out of
    // room, misses Z_STREAM_END and is refused.
    z.SetBuffers(p + ZF_HEADER_SIZE, packed, out, unpacked);
    r = z.Process(Z_FINISH, &produced);
  }
  if (r != Z_STREAM_END || produced != unpacked) {
    // Only a buffer allocated here is freed. A caller's destination may hold partial data after a
    // failure.
    if (!destination) std::free(out);
    return nullptr;
  }
  if (size) *size = produced;
  return out;
}

void* LoadFileZ(const char* path, uint32_t* size) {
  if (size) *size = 0;
  uint32_t length = 0;
  void* file = LoadFile(path, &length, 0, nullptr);
  if (!file) return nullptr;
  void* result = nullptr;
  if (length >= ZF_HEADER_SIZE) {
    uint32_t n = 0;
    result = ZDecompress(file, length, nullptr, &n);
    if (result && size) *size = n;
  }
  FreeFileData(file);
  return result;
}

int SaveFileZ(const char* path, const void* data, uint32_t size, int level, WriteStep* failed) {
  if (level < 0) level = Z_DEFAULT_COMPRESSION;
  uint32_t blockSize = 0;
  void* block = ZCompress(level, data, size, &blockSize);
  if (!block) {
    // SaveFile has not been called yet, so failed packing leaves an existing file as it was.
    if (failed) *failed = WriteStep::kPrepare;
    return 0;
  }
  int ok = SaveFile(path, block, blockSize, failed);
  FreeFileData(block);
  return ok;
}
