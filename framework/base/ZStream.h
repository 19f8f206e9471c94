// Raw deflate through zlib: a stream class for streamed use (the pack archives) and the
// "ZF" blocks that saves and the stored account are kept in: a 12-byte header followed by
// a raw deflate stream (no zlib header, no checksum, window bits -15).
#pragma once
#include <cstdint>
#include <zlib.h>

// "ZF" block header, little-endian on disk.
struct ZFHEADER {
  char magic[2];          // "ZF"; not tested by the reader
  uint16_t version;       // 1
  uint32_t unpackedSize;  // length of the unpacked data
  uint32_t packedSize;    // length of the deflate stream that follows
};
static_assert(sizeof(ZFHEADER) == 12);

constexpr uint32_t ZF_HEADER_SIZE = 12;

// Deflate maps at most 258 bytes onto one length/distance pair of a little over two bits,
// so no valid stream unpacks to more than about 1032 times its length. Sizes beyond this
// bound can only come from a damaged or hostile header.
constexpr uint64_t ZMaxUnpackedSize(uint64_t packed) { return packed * 1040 + 1024; }
// The ratio alone still lets a few megabytes ask for gigabytes: no buffer for inflated file
// data (a save, a pack entry) is made larger than this, whatever the header claims.
constexpr uint32_t Z_MAX_UNPACKED_ALLOCATION = 1u << 30;

// A zlib stream for one direction at a time. Write feeds input; output collects in an
// internal buffer of fixed size until Read takes it. SetBuffers + Process run zlib
// directly between caller buffers.
class CZStream {
 public:
  enum Mode { MODE_NONE = 0, MODE_DEFLATE = 1, MODE_INFLATE = 2 };

  // outputSize -1 means 32768 bytes.
  explicit CZStream(int outputSize = -1);
  ~CZStream();
  CZStream(const CZStream&) = delete;
  CZStream& operator=(const CZStream&) = delete;

  int InitDeflate(int level, int windowBits, int memLevel, int strategy);
  int InitInflate(int windowBits);
  // Points zlib at the caller's memory.
  void SetBuffers(const void* input, uint32_t inputSize, void* output, uint32_t outputSize);
  // One deflate/inflate call; `produced` receives the bytes written by it.
  int Process(int flush, uint32_t* produced);
  // Feeds input with the flush of the last Process. Z_BUF_ERROR when input is left over
  // because the output buffer is full (Read, then Write again), Z_MEM_ERROR when the
  // left-over input cannot be kept.
  int Write(const void* data, uint32_t size);
  // Takes up to `size` bytes of output; returns the number delivered.
  uint32_t Read(void* destination, uint32_t size);
  int End();

  int GetMode() const { return m_mode; }
  z_stream& Stream() { return m_stream; }
  // Input bytes that zlib has not consumed yet (saved from earlier Writes).
  uint32_t SavedInput() const { return m_saved.size ? m_stream.avail_in : 0; }
  uint32_t Pending() const { return m_pending; }
  int LastFlush() const { return m_flush; }

 private:
  struct Buffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // Drops `drop` bytes from the front and appends `add` bytes (from src, or left
    // uninitialised when src is null). False when memory runs out (buffer unchanged).
    bool Splice(uint32_t drop, const void* src, uint32_t add);
    void Free();
  };

  int m_mode = MODE_NONE;
  z_stream m_stream{};
  int m_flush = Z_NO_FLUSH;
  Buffer m_saved;
  Buffer m_output;
  uint32_t m_pending = 0;
};

// Packs `size` bytes into a new "ZF" block (release with FreeFileData); null on failure.
// `blockSize` receives the block's length (header included).
void* ZCompress(int level, const void* data, uint32_t size, uint32_t* blockSize);

// Unpacks a "ZF" block of `blockLength` bytes. With a null destination a new buffer of
// the header's unpacked size is allocated (release with FreeFileData; a size above
// Z_MAX_UNPACKED_ALLOCATION fails); with a destination, *size gives its capacity and is
// required. The stream must end exactly at the header's unpacked size within the block's
// real length; anything else fails (null, *size 0).
void* ZDecompress(const void* block, uint32_t blockLength, void* destination, uint32_t* size);

// The capacity ZCompress reserves for the deflate stream: (size + 12) * 1.001, at least
// zlib's own bound.
uint64_t ZCompressCapacity(uint32_t size);
