// Sound file decoding: the kind from the first bytes, the three PCM sources, the whole-file
// decode with its limit and gain, and the texts of the decoder's log lines.
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "framework/base/File.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/PcmConvert.h"
#include "framework/sound/SoundStream.h"

namespace {

constexpr const char* kModule = "dslib";

// The stop flag of the music open running on this thread: a track stopped while it opened
// logs nothing more (the program may be gone by the time its reads come back).
thread_local const std::atomic<bool>* t_openStop = nullptr;

bool OpenStopped() { return t_openStop && t_openStop->load(); }

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  if (OpenStopped()) return;
  va_list args;
  va_start(args, format);
  LogPrintfV(format, args);
  va_end(args);
}

uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The block alignment in 32 bits: a file's channels x bits may not fit the 16-bit field (4096 x 128
// would wrap to 0), and a format whose alignment does not fit is no format at all (alignment 0).
WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits) {
  const uint32_t align = uint32_t{channels} * bits / 8;
  const WORD stored = align > 0xFFFF ? 0 : static_cast<WORD>(align);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, stored * rate, stored, bits, 0};
}

// ---- RIFF WAVE ------------------------------------------------------------------------------

class MemoryBytes : public SoundReader {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t Size() const override { return m_size; }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    if (offset >= m_size) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, m_size - offset));
    std::memcpy(out, m_data + offset, n);
    return n;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

class WaveSource final : public PcmSource {
 public:
  WaveSource(std::unique_ptr<SoundReader> reader, uint64_t offset, const WAVEFORMATEX& format,
             uint64_t dataSize, uint64_t available)
      : m_reader(std::move(reader)), m_offset(offset), m_available(available) {
    m_format = format;
    m_dataSize = dataSize;
  }
  uint32_t Read(uint8_t* out, uint32_t bytes) override {
    const uint64_t end = std::min<uint64_t>(m_dataSize, m_available);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, end - std::min<uint64_t>(end, m_pos)));
    n -= n % m_format.nBlockAlign;
    uint32_t got = n ? m_reader->ReadAt(m_offset + m_pos, out, n) : 0;
    m_readFailed = got < n && m_reader->Failed();
    got -= got % m_format.nBlockAlign;
    m_pos += got;
    return got;
  }
  bool Rewind() override {
    m_pos = 0;
    m_readFailed = false;
    return true;
  }

 private:
  std::unique_ptr<SoundReader> m_reader;
  uint64_t m_offset;
  uint64_t m_available;
  uint64_t m_pos = 0;
};

// The chunks of a RIFF WAVE file walked through the reader: only the headers and the format
// are read here, the samples as they are asked for.
std::unique_ptr<PcmSource> OpenWave(const char* path, std::unique_ptr<SoundReader> reader, bool whole) {
  auto fail = [&](const char* why) {
    Say("%s:WAVE Error(%s): %s", kModule, path, why);
    return nullptr;
  };
  const uint64_t n = reader->Size();
  uint8_t head[12];
  if (n < 44 || reader->ReadAt(0, head, 12) != 12) return fail("file too short.");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return fail("not a RIFF WAVE file.");
  bool haveFormat = false;
  WAVEFORMATEX f{};
  uint64_t pos = 12;
  // Chunk headers come through a window of the file, so that many small chunks cost few reads;
  // more chunks than any editor writes make no sound file.
  constexpr uint32_t kMaxChunks = 4096;
  uint8_t window[4096];
  uint64_t windowAt = 0;
  uint32_t windowBytes = 0;
  for (uint32_t chunks = 0; pos + 8 <= n; ++chunks) {
    if (chunks == kMaxChunks) return fail("too many chunks.");
    if (pos < windowAt || pos + 8 > windowAt + windowBytes) {
      windowAt = pos;
      windowBytes =
          reader->ReadAt(pos, window, static_cast<uint32_t>(std::min<uint64_t>(sizeof window, n - pos)));
      if (windowBytes < 8) break;
    }
    const uint8_t* chunk = window + (pos - windowAt);
    const uint64_t size = U32(chunk + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > n) return fail("format chunk too short.");
      uint8_t b[40] = {};
      const uint32_t have =
          reader->ReadAt(body, b, static_cast<uint32_t>(std::min<uint64_t>(size, sizeof b)));
      if (have < 16) return fail("format chunk too short.");
      WORD tag = U16(b);
      // WAVE_FORMAT_EXTENSIBLE names its real format in the first two bytes of its sub-format.
      if (tag == 0xFFFE && size >= 40 && body + 26 <= n && have >= 26) tag = U16(b + 24);
      if (tag != WAVE_FORMAT_PCM) return fail("not PCM.");
      f = PcmFormat(U16(b + 2), U32(b + 4), U16(b + 14));
      // Only what a sound buffer can play: the size arithmetic below divides by the alignment.
      if (f.nBlockAlign == 0 || U16(b + 12) != f.nBlockAlign || !audio::FormatSupported(&f))
        return fail("bad PCM format.");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return fail("data before format.");
      const uint64_t available = std::min<uint64_t>(n - body, 0xFFFFFFFFu);
      uint64_t dataSize = size - size % f.nBlockAlign;
      // A file cut short plays what it has.
      if (whole) dataSize = std::min<uint64_t>(dataSize, available - available % f.nBlockAlign);
      return std::make_unique<WaveSource>(std::move(reader), body, f, dataSize, available);
    }
    pos = body + size + (size & 1);
  }
  return fail("no data chunk.");
}

// ---- Ogg Vorbis -----------------------------------------------------------------------------

// Why a file is refused when its bytes could not be read (the reader has said so in the log).
constexpr const char* kUnreadable = "a read failed.";

// A range of a reader as libvorbisfile reads it: the file is read where the decoder asks, never
// held whole.
struct OggReaderStream {
  SoundReader* reader;
  uint64_t base;
  uint64_t size;
  uint64_t pos = 0;
  bool failed = false;  // a read stopped short on an error (not at the end): it is asked again
};

size_t OggReaderRead(void* ptr, size_t size, size_t count, void* source) {
  auto* s = static_cast<OggReaderStream*>(source);
  if (size == 0) return 0;
  const uint64_t left = s->size - std::min(s->pos, s->size);
  const uint64_t items = std::min<uint64_t>(count, left / size);
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(items * size, 0x100000));
  const uint32_t got = want ? s->reader->ReadAt(s->base + s->pos, ptr, want) : 0;
  // libvorbisfile takes a short read for the end of the stream: whole items only, and the
  // position stays where the next read starts again.
  const uint32_t whole = got - got % static_cast<uint32_t>(size);
  if (got < want && s->reader->Failed()) s->failed = true;
  s->pos += whole;
  return whole / size;
}

int OggReaderSeek(void* source, int64_t offset, int whence) {
  auto* s = static_cast<OggReaderStream*>(source);
  int64_t to = 0;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<int64_t>(s->pos) + offset; break;
    case SEEK_END: to = static_cast<int64_t>(s->size) + offset; break;
    default: return -1;
  }
  if (to < 0) return -1;
  s->pos = std::min<uint64_t>(static_cast<uint64_t>(to), s->size);
  return 0;
}

long OggReaderTell(void* source) { return static_cast<long>(static_cast<OggReaderStream*>(source)->pos); }

// The range of a reader as a reader of its own (positions from the range's start).
class RangeReader final : public SoundReader {
 public:
  explicit RangeReader(const OggReaderStream& range) : m_range(range) {}
  uint64_t Size() const override { return m_range.size; }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    if (offset >= m_range.size) return 0;
    bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, m_range.size - offset));
    return m_range.reader->ReadAt(m_range.base + offset, out, bytes);
  }
  bool Failed() const override { return m_range.reader->Failed(); }

 private:
  OggReaderStream m_range;
};

// The bits of a Vorbis header packet, least significant first, as libvorbis reads them.
class HeaderBits {
 public:
  HeaderBits(const uint8_t* p, size_t n) : m_p(p), m_bits(uint64_t{n} * 8) {}
  // Up to 32 bits; false past the end of the packet.
  bool Read(uint32_t count, uint32_t* value) {
    if (count > m_bits - m_at) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i, ++m_at) v |= uint32_t{(m_p[m_at >> 3] >> (m_at & 7)) & 1u} << i;
    *value = v;
    return true;
  }
  bool Skip(uint64_t count) {
    if (count > m_bits - m_at) return false;
    m_at += count;
    return true;
  }
  uint64_t Bits() const { return m_bits; }

 private:
  const uint8_t* m_p;
  uint64_t m_bits;
  uint64_t m_at = 0;
};

uint32_t BitsFor(uint32_t v) {
  uint32_t n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// The largest r with r^dimensions <= entries: the values of a lattice codebook.
uint64_t LatticeValues(uint32_t entries, uint32_t dimensions) {
  auto fits = [&](uint64_t r) {
    uint64_t product = 1;
    for (uint32_t i = 0; i < dimensions; ++i)
      if ((product *= r) > entries) return false;
    return true;
  };
  uint64_t r = static_cast<uint64_t>(std::pow(static_cast<double>(entries), 1.0 / dimensions));
  while (r > 0 && !fits(r)) --r;
  while (fits(r + 1)) ++r;
  return r;
}

// libvorbis sets aside each codebook's entries as it reads their declaration, before it knows
// whether the rest of the setup header holds together: a few bytes may declare 256 books of
// 2^23 entries each (2 GB). Encoders write books of up to a few thousand entries of up to
// eight dimensions, and every entry of a book not stored in length order costs at least one
// bit of the header. Declarations beyond both are refused; the walk mirrors libvorbis's own
// and stops where it would stop (what libvorbis then refuses costs no more than was checked).
const char* OversizedCodebooks(const uint8_t* p, size_t n) {
  constexpr uint32_t kMaxEntries = 1 << 16;       // per book; encoders write up to 3^8
  constexpr uint32_t kMaxDimensions = 32;         // encoders write up to 8
  constexpr uint64_t kMaxTotalEntries = 1 << 18;  // all books; encoders write about 20,000
  constexpr uint64_t kMaxTotalValues = 1 << 20;   // entries x dimensions; encoders about 90,000
  if (n < 7 || p[0] != 5 || std::memcmp(p + 1, "vorbis", 6) != 0) return nullptr;
  HeaderBits bits(p + 7, n - 7);
  uint32_t books = 0;
  if (!bits.Read(8, &books)) return nullptr;
  uint64_t totalEntries = 0, totalValues = 0;
  for (uint32_t book = 0; book <= books; ++book) {
    uint32_t sync = 0, dimensions = 0, entries = 0, ordered = 0;
    if (!bits.Read(24, &sync) || sync != 0x564342 || !bits.Read(16, &dimensions) || !bits.Read(24, &entries))
      return nullptr;
    totalEntries += entries;
    totalValues += uint64_t{entries} * dimensions;
    if (dimensions == 0 || dimensions > kMaxDimensions || entries > kMaxEntries ||
        totalEntries > kMaxTotalEntries || totalValues > kMaxTotalValues || totalEntries > bits.Bits())
      return "a codebook of the setup header is larger than any encoder writes.";
    if (!bits.Read(1, &ordered)) return nullptr;
    if (!ordered) {
      uint32_t sparse = 0, used = 1, length = 0;
      if (!bits.Read(1, &sparse)) return nullptr;
      for (uint32_t e = 0; e < entries; ++e)
        if ((sparse && !bits.Read(1, &used)) || (used && !bits.Read(5, &length))) return nullptr;
    } else {
      uint32_t length = 0;
      if (!bits.Read(5, &length)) return nullptr;
      ++length;
      for (uint32_t done = 0; done < entries; ++length) {
        uint32_t run = 0;
        if (!bits.Read(BitsFor(entries - done), &run) || length > 32 || run > entries - done) return nullptr;
        done += run;
      }
    }
    uint32_t lookup = 0;
    if (!bits.Read(4, &lookup)) return nullptr;
    if (lookup == 0) continue;
    if (lookup > 2) return nullptr;
    uint32_t ignored = 0, valueBits = 0;
    if (!bits.Read(32, &ignored) || !bits.Read(32, &ignored) || !bits.Read(4, &valueBits) ||
        !bits.Read(1, &ignored))
      return nullptr;
    const uint64_t values = lookup == 1 ? LatticeValues(entries, dimensions) : uint64_t{entries} * dimensions;
    if (!bits.Skip(values * (valueBits + 1))) return nullptr;
  }
  return nullptr;
}

// The setup header of a part's Vorbis stream, found as libvorbisfile finds it when it opens
// the part from its first byte: the first start page whose packet is a Vorbis identification
// header names the stream, and its third packet is the setup header. Refused when its
// codebooks are larger than any encoder writes; anything else is left to libvorbis.
const char* OversizedSetup(SoundReader& reader, uint64_t from, uint32_t n) {
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  bool haveStream = false;
  int packets = 0;
  const char* why = nullptr;
  bool done = false;
  for (uint32_t at = 0; !done;) {
    ogg_page page;
    const int got = ogg_sync_pageout(&sync, &page);
    if (got == 0) {
      if (at == n) break;
      const uint32_t piece = std::min<uint32_t>(n - at, 0x10000);
      char* buffer = ogg_sync_buffer(&sync, piece);
      if (!buffer) break;
      const uint32_t got = reader.ReadAt(from + at, buffer, piece);
      if (got < piece) {
        why = kUnreadable;
        break;
      }
      ogg_sync_wrote(&sync, piece);
      at += piece;
      continue;
    }
    if (got < 0) continue;
    const bool bos = ogg_page_bos(&page) != 0;
    if (!haveStream) {
      if (!bos) break;  // no Vorbis stream among the start pages
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      ogg_stream_pagein(&stream, &page);
      ogg_packet op;
      if (ogg_stream_packetout(&stream, &op) > 0 && op.bytes >= 7 && op.packet[0] == 1 &&
          std::memcmp(op.packet + 1, "vorbis", 6) == 0) {
        haveStream = true;
        packets = 1;
      } else {
        ogg_stream_clear(&stream);
      }
      continue;
    }
    if (bos) {
      // libvorbis refuses a part whose headers end before its setup; a later start page in
      // the same run belongs to another stream of the part.
      if (packets > 1) break;
      continue;
    }
    if (ogg_page_serialno(&page) != stream.serialno) continue;
    ogg_stream_pagein(&stream, &page);
    ogg_packet op;
    for (int r; !done && (r = ogg_stream_packetout(&stream, &op)) != 0;) {
      if (r < 0 || ++packets == 3) {
        if (r > 0) why = OversizedCodebooks(op.packet, static_cast<size_t>(op.bytes));
        done = true;
      }
    }
  }
  if (haveStream) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return why;
}

// The file through a window of a megabyte and the longest page beyond it, so that a whole page
// that starts in the window's first megabyte is in it: the walk reads the file once, a piece at
// a time, and holds no more than the window whatever the file's length.
constexpr uint32_t kPageWindowStep = 1 << 20;
std::atomic<uint32_t> g_pageWindowStep{kPageWindowStep};

class PageWindow {
 public:
  PageWindow(SoundReader& reader, uint32_t size) : m_reader(reader), m_size(size), m_step(g_pageWindowStep) {}
  // Where "OggS" first stands at or after `at` (the file's size when nowhere); the bytes from
  // there to the end of a page are then at Bytes(). False when a read failed.
  bool Find(uint32_t at, uint32_t* found) {
    for (;;) {
      if (!m_loaded || at < m_start || at - m_start >= m_step) {
        if (!Load(at)) return false;
      }
      const uint32_t end = m_start + static_cast<uint32_t>(m_bytes.size());
      const void* hit = at < end ? memmem(m_bytes.data() + (at - m_start), end - at, "OggS", 4) : nullptr;
      if (hit) {
        const uint32_t k = m_start + static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - m_bytes.data());
        if (k - m_start < m_step || end == m_size) {
          *found = k;
          return true;
        }
        at = k;
        continue;
      }
      if (end == m_size) {
        *found = m_size;
        return true;
      }
      at = end - 3;  // "OggS" may stand across the window's end
    }
  }
  // The file from `at`, a position Find returned, to the window's end (a whole page's worth,
  // or the rest of the file).
  const uint8_t* Bytes(uint32_t at) const { return m_bytes.data() + (at - m_start); }

 private:
  static constexpr uint32_t kLongestPage = 27 + 255 + 255 * 255;
  bool Load(uint32_t at) {
    const uint32_t want = std::min<uint32_t>(m_step + kLongestPage, m_size - at);
    m_bytes.resize(want);
    m_start = at;
    m_loaded = m_reader.ReadAt(at, m_bytes.data(), want) == want;
    return m_loaded;
  }
  SoundReader& m_reader;
  uint32_t m_size;
  uint32_t m_step;
  uint32_t m_start = 0;
  bool m_loaded = false;
  std::vector<uint8_t> m_bytes;
};

// libvorbisfile 1.3.7, walking the parts of a chained file on open, returns early when a part's
// headers do not load and leaves what it read of that part (and of the part before) allocated.
// The walk starts a part at a page that begins a stream (BOS) with a good checksum, and may
// land on any such page, even one inside another page's body; it also takes a page of a stream
// that no start page of its part began for the start of a new part. So every start page past
// the first part's own is opened here on its own first, without seeking: there libvorbisfile
// reads the same headers the same way and frees all on failure. A part may carry several
// streams (Vorbis beside Opus): their start pages stand together at its head, and only the
// first of them starts the part. A file with a part that does not open, or with a page of a
// stream its part never began, is refused before the walk.
// The pages are walked first, under a budget of bytes checked; only then is each later part
// opened, over its own bytes up to the next part: libogg checks every false page it passes as
// this walk does, so an open over the rest of the file would cost what the budget refuses.
const char* BrokenOggPart(SoundReader& reader, uint32_t n) {
  // A candidate's checksum runs over the whole page it claims to be, up to 64 KB: false page
  // headers a few bytes apart would each cost that. A real file's candidates are its own pages
  // and the odd "OggS" inside a packet; past this many bytes checked the file is a made one.
  const uint64_t budget = uint64_t{n} * 4 + (uint64_t{1} << 20);
  uint64_t checked = 0;
  const char* broken = nullptr;
  uint32_t groupEnd = 0;        // the end of the last run of BOS pages: one part's own streams
  std::vector<int> serials;     // the streams that run began
  std::vector<uint32_t> parts;  // where each later part begins
  uint32_t walked = n;          // where the walk stopped: a part opens up to here at most
  // No count of parts bounds the walk (a joiner of short clips writes hundreds): the bytes it
  // checks do, and each part is opened over its own bytes only.
  PageWindow window(reader, n);
  for (uint32_t k = 0; !broken && k + 27 <= n; ++k) {
    if (!window.Find(k, &k)) return kUnreadable;
    if (k + 27 > n) break;
    const uint8_t* at = window.Bytes(k);
    const uint32_t segments = at[26];
    if (segments > n - k - 27) continue;
    const uint32_t headerLen = 27 + segments;
    uint32_t len = headerLen;
    for (uint32_t i = 0; i < segments; ++i) len += at[27 + i];
    if (len > n - k) continue;  // no whole page here
    const bool bos = at[5] & 0x02;
    checked += len;
    if (checked > budget) return "too many damaged pages.";
    // The checksum over a copy of the header (its checksum field is cleared for the sum) and
    // the body where it lies.
    uint8_t header[27 + 255];
    std::memcpy(header, at, headerLen);
    ogg_page page{header, static_cast<long>(headerLen), const_cast<uint8_t*>(at + headerLen),
                  static_cast<long>(len - headerLen)};
    ogg_page_checksum_set(&page);
    if (std::memcmp(header + 22, at + 22, 4) != 0) continue;  // no page with a good checksum here
    const uint32_t whole = len;
    const int serial = ogg_page_serialno(&page);
    if (!bos) {
      if (std::find(serials.begin(), serials.end(), serial) == serials.end()) {
        broken = "a page of a stream its part does not begin.";
        walked = k;
      }
      continue;
    }
    // A page that follows another start page belongs to that one's part (the first part's own
    // start pages follow the file's start).
    const bool grouped = k == groupEnd;
    groupEnd = k + whole;
    if (!grouped) {
      serials.clear();
      parts.push_back(k);
      // An encoder's part takes more than 2 KB for its headers alone; tiny parts by the
      // thousand would each be opened, and kept open by libvorbisfile.
      if (parts.size() > n / 1024 + 16) return "more parts than a file of its size holds.";
    }
    serials.push_back(serial);
  }
  // The first part is opened by the decode itself; a part found broken before the walk stopped
  // is what the file is refused for. No part reaches libvorbis before its setup is checked.
  if (const char* why = OversizedSetup(reader, 0, parts.empty() ? walked : std::min(parts[0], walked)))
    return why;
  for (size_t i = 0; i < parts.size() && parts[i] < walked; ++i) {
    const uint32_t end = i + 1 < parts.size() ? std::min(parts[i + 1], walked) : walked;
    if (const char* why = OversizedSetup(reader, parts[i], end - parts[i])) return why;
    OggReaderStream stream{&reader, parts[i], end - parts[i]};
    OggVorbis_File part;
    const ov_callbacks forward{&OggReaderRead, nullptr, &DS_OggClose, nullptr};
    const int r = ov_open_callbacks(&stream, &part, nullptr, 0, forward);
    if (stream.failed) {
      if (r >= 0) ov_clear(&part);
      return kUnreadable;
    }
    if (r < 0) return "a later part's headers are broken.";
    ov_clear(&part);
  }
  return broken;
}

// Decoded frames waiting to be read, in the source's output format.
class PendingFrames {
 public:
  bool Empty() const { return m_at == m_samples.size(); }
  std::vector<int16_t>* Fill() {
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<ptrdiff_t>(m_at));
    m_at = 0;
    return &m_samples;
  }
  // Up to `frames` frames of `channels` into out; how many.
  uint32_t Take(uint8_t* out, uint32_t frames, uint32_t channels) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, (m_samples.size() - m_at) / channels));
    std::memcpy(out, m_samples.data() + m_at, size_t{n} * channels * 2);
    m_at += size_t{n} * channels;
    return n;
  }
  void Clear() {
    m_samples.clear();
    m_at = 0;
  }

 private:
  std::vector<int16_t> m_samples;
  size_t m_at = 0;
};

// The output format of a file whose first samples come in `channels` at `rate`: more than two
// channels are mixed down to two.
WAVEFORMATEX DecodedFormat(uint32_t channels, uint32_t rate) {
  return PcmFormat(static_cast<WORD>(std::min<uint32_t>(channels, 2)), rate, 16);
}

class OggSource final : public PcmSource {
 public:
  ~OggSource() override {
    if (m_open) ov_clear(&m_file);
  }
  // The file is read through `reader` from `start` for as long as the source lives.
  bool Open(const char* path, std::unique_ptr<SoundReader> reader, uint64_t start) {
    m_reader = std::move(reader);
    const uint64_t n = std::min<uint64_t>(m_reader->Size() - std::min(start, m_reader->Size()), 0xFFFFFFFFu);
    // The walk and the checks see the sound's bytes only, as the decoder does.
    OggReaderStream range{m_reader.get(), start, n};
    RangeReader bytes(range);
    if (const char* why = BrokenOggPart(bytes, static_cast<uint32_t>(n))) {
      Say("%s:Ogg/Vorbis Error(%s): %s", kModule, path, why);
      return false;
    }
    m_stream = range;
    const ov_callbacks callbacks{&OggReaderRead, &OggReaderSeek, &DS_OggClose, &OggReaderTell};
    const int r = ov_open_callbacks(&m_stream, &m_file, nullptr, 0, callbacks);
    if (r >= 0) m_open = true;
    if (m_stream.failed) {
      Say("%s:Ogg/Vorbis Error(%s): %s", kModule, path, kUnreadable);
      return false;
    }
    if (r < 0) {
      Say("%s:Ogg/Vorbis Error(%s): %s", kModule, path, DS_OggErrorText(r));
      return false;
    }
    const vorbis_info* info = ov_info(&m_file, -1);
    if (!info || info->channels < 1 || info->channels > 255 || info->rate < 1) {
      Say("%s:Ogg/Vorbis Error(%s): %s", kModule, path, DS_OggErrorText(OV_EBADHEADER));
      return false;
    }
    // Every part's rate, the first one's too, before a sample is decoded: a made-up one (1 Hz
    // after 48 kHz, or 2^31 Hz) resamples a few bytes of packets to gigabytes. A part at the
    // first one's rate is not resampled: any rate a sound buffer plays is played as it is.
    const WAVEFORMATEX first =
        DecodedFormat(static_cast<uint32_t>(info->channels), static_cast<uint32_t>(info->rate));
    const bool firstPlays = audio::FormatSupported(&first);
    for (long link = 0; link < ov_streams(&m_file); ++link) {
      const vorbis_info* part = ov_info(&m_file, static_cast<int>(link));
      if (part && !PcmConverter::RateAllowed(static_cast<uint64_t>(part->rate)) &&
          !(firstPlays && part->rate == info->rate)) {
        Say("%s:Ogg/Vorbis Error(%s): sound of %ld Hz refused (%u to %u Hz are played).", kModule, path,
            part->rate, PcmConverter::kMinRate, PcmConverter::kMaxRate);
        return false;
      }
    }
    m_format = DecodedFormat(static_cast<uint32_t>(info->channels), static_cast<uint32_t>(info->rate));
    m_convert = std::make_unique<PcmConverter>(m_format);
    // Every part of a chained file comes out in the first part's format: its length is what
    // its own sample count comes to at the first part's rate.
    // Granule positions a file makes up may claim up to 2^63 samples a part: the sum and the
    // size saturate rather than wrap to a small bound.
    uint64_t frames = 0;
    bool known = true;
    for (long link = 0; link < ov_streams(&m_file) && known; ++link) {
      const ogg_int64_t total = ov_pcm_total(&m_file, static_cast<int>(link));
      const vorbis_info* part = ov_info(&m_file, static_cast<int>(link));
      known = total >= 0 && part && part->rate > 0;
      if (known) {
        const uint64_t add = PcmConverter::FramesFor(
            static_cast<uint64_t>(total), static_cast<uint32_t>(part->rate), m_format.nSamplesPerSec);
        frames = add > UINT64_MAX - frames ? UINT64_MAX : frames + add;
      }
    }
    const uint64_t align = m_format.nBlockAlign;
    m_dataSize = !known ? 0 : frames > UINT64_MAX / align ? UINT64_MAX : frames * align;
    // What the file states is a bound, even 0: granules that all say 0 are a bomb's, not a
    // file without a length.
    m_sizeBinds = known;
    // In a chained file whose first part has all its sound on one page (a short part: that
    // page is also its last), libvorbisfile's open leaves the cursor at the end of that part
    // and decoding would begin with the second. Sound starts at its first sample.
    if (ov_pcm_tell(&m_file) != 0) Rewind();
    return true;
  }
  uint32_t Read(uint8_t* out, uint32_t bytes) override {
    const uint32_t channels = m_format.nChannels;
    const uint32_t frames = bytes / m_format.nBlockAlign;
    uint32_t done = 0;
    m_readFailed = false;
    while (done < frames) {
      if (!m_pending.Empty()) {
        done += m_pending.Take(out + size_t{done} * m_format.nBlockAlign, frames - done, channels);
        continue;
      }
      if (m_ended || !m_open) break;
      std::vector<int16_t>* fill = m_pending.Fill();
      float** pcm = nullptr;
      int link = 0;
      m_stream.failed = false;
      const long r =
          ov_read_float(&m_file, &pcm, static_cast<int>(std::min<uint32_t>(frames - done, 1 << 16)), &link);
      if (r <= 0 && m_stream.failed) {
        // Not the end: libvorbisfile keeps its place, and the next Read goes on from there.
        m_readFailed = true;
        break;
      }
      if (r == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
      const vorbis_info* info = r > 0 ? ov_info(&m_file, link) : nullptr;
      // Each part is a piece of its own, even beside one of the same rate: its length is what
      // its own sample count comes to, as the stated length counts it.
      if (link != m_link) {
        m_convert->Finish(fill);
        m_link = link;
      }
      if (!info || info->channels < 1 || info->rate < 1 ||
          !m_convert->PushFloat(pcm, static_cast<uint32_t>(r), static_cast<uint32_t>(info->rate),
                                static_cast<uint32_t>(info->channels), PcmConverter::Order::Vorbis, fill)) {
        m_convert->Finish(fill);
        m_ended = true;
      }
    }
    return done * m_format.nBlockAlign;
  }
  bool Rewind() override {
    m_ended = false;
    m_pending.Clear();
    m_convert->Reset();
    m_link = 0;
    m_stream.failed = false;
    bool back = false;
    if (m_lost) {
      // A seek that a failed read broke off leaves libvorbisfile unable to seek again: the file
      // is opened anew (its bytes were checked at its first open).
      if (m_open) ov_clear(&m_file);
      m_stream.pos = 0;
      const ov_callbacks callbacks{&OggReaderRead, &OggReaderSeek, &DS_OggClose, &OggReaderTell};
      m_open = ov_open_callbacks(&m_stream, &m_file, nullptr, 0, callbacks) >= 0;
      back = m_open && (ov_pcm_tell(&m_file) == 0 || ov_pcm_seek(&m_file, 0) == 0);
    } else {
      back = ov_pcm_seek(&m_file, 0) == 0;
    }
    m_readFailed = !back && m_stream.failed;
    m_lost = m_readFailed;
    return back;
  }

 private:
  std::unique_ptr<SoundReader> m_reader;
  OggReaderStream m_stream{};
  OggVorbis_File m_file{};
  bool m_open = false;
  bool m_lost = false;   // the last Rewind failed on a read
  bool m_ended = false;  // the last sample is decoded
  int m_link = 0;        // the part being decoded
  std::unique_ptr<PcmConverter> m_convert;
  PendingFrames m_pending;
};

// ---- MPEG audio -----------------------------------------------------------------------------

// A range of a reader as libmpg123 reads it.
struct MpegReader {
  SoundReader* reader;
  uint64_t base;
  uint64_t size;
  uint64_t pos;
  bool failed = false;  // a read stopped short on an error (not at the end)
};

mpg123_ssize_t MpegRead(void* handle, void* out, size_t count) {
  auto* m = static_cast<MpegReader*>(handle);
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>({count, m->size - m->pos, 0x100000}));
  const uint32_t got = want ? m->reader->ReadAt(m->base + m->pos, out, want) : 0;
  if (got < want && m->reader->Failed()) m->failed = true;
  m->pos += got;
  return static_cast<mpg123_ssize_t>(got);
}

off_t MpegSeek(void* handle, off_t offset, int whence) {
  auto* m = static_cast<MpegReader*>(handle);
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos)
                                      : static_cast<int64_t>(m->size);
  const int64_t to = base + offset;
  if (to < 0 || to > static_cast<int64_t>(m->size)) return -1;
  m->pos = static_cast<uint64_t>(to);
  return static_cast<off_t>(to);
}

class MpegSource final : public PcmSource {
 public:
  ~MpegSource() override {
    if (m_handle) {
      mpg123_close(m_handle);
      mpg123_delete(m_handle);
    }
  }
  // The file is read through `reader` from `start` for as long as the source lives.
  bool Open(const char* path, std::unique_ptr<SoundReader> reader, uint64_t start) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    m_file = std::move(reader);
    uint64_t n = m_file->Size() - std::min(start, m_file->Size());
    // An ID3v1 tag at the end is no audio.
    char tag[3] = {};
    if (n >= 128 && m_file->ReadAt(start + n - 128, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) n -= 128;
    // A reserved sample-rate index makes no playable frame.
    uint8_t head[4] = {};
    if (n < 4 || m_file->ReadAt(start, head, 4) != 4 || ((head[2] >> 2) & 3) == 3) return Fail(path, 512);
    m_reader = MpegReader{m_file.get(), start, n, 0};
    int err = MPG123_OK;
    m_handle = mpg123_new(nullptr, &err);
    if (!m_handle) return Fail(path, err == MPG123_OUT_OF_MEM ? 7 : 1);
    mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // A file whose rate changes is measured by decoding it once (libmpg123 counts each frame's
    // samples at its own rate), and then without the trim of an encoder's delay, which
    // libmpg123 applies differently after a seek: every pass comes to the same length.
    const bool rateChanges = RateChanges();
    if (rateChanges) mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(m_handle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
      mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_replace_reader_handle(m_handle, &MpegRead, &MpegSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(m_handle, &m_reader) != MPG123_OK)
      return Fail(path, 512);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1)
      return Fail(path, 512);
    m_format = DecodedFormat(static_cast<uint32_t>(channels), static_cast<uint32_t>(rate));
    m_firstChannels = static_cast<uint32_t>(channels);
    m_convert = std::make_unique<PcmConverter>(m_format);
    // Frames with other channels later on are mixed to these (libmpg123 does it when only
    // these channels are allowed); frames at another rate are resampled to the first one.
    mpg123_format_none(m_handle);
    for (size_t i = 0; i < count; ++i)
      mpg123_format(m_handle, rates[i], channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_scan(m_handle);
    const off_t samples = mpg123_length(m_handle);
    m_dataSize = samples > 0 ? static_cast<uint64_t>(samples) * m_format.nBlockAlign : 0;
    if (rateChanges) {
      Rewind();
      m_dataSize = MeasuredFrames() * m_format.nBlockAlign;
    }
    return Rewind();
  }
  uint32_t Read(uint8_t* out, uint32_t bytes) override {
    const uint32_t frames = bytes / m_format.nBlockAlign;
    uint32_t done = 0;
    m_readFailed = false;
    while (done < frames) {
      if (!m_pending.Empty()) {
        done += m_pending.Take(out + size_t{done} * m_format.nBlockAlign, frames - done, m_format.nChannels);
        continue;
      }
      if (m_ended) break;
      std::vector<int16_t>* fill = m_pending.Fill();
      uint32_t rate = 0, channels = 0;
      m_reader.failed = false;
      if (m_resume >= 0) {
        // Back to where the sound stopped: first to the start, so that libmpg123 moves in the
        // file (one seek to the frame it thinks it stands before would not).
        if (mpg123_seek(m_handle, 0, SEEK_SET) != 0 ||
            mpg123_seek(m_handle, m_resume, SEEK_SET) != m_resume) {
          m_readFailed = m_reader.failed;
          if (m_readFailed) break;
          m_convert->Finish(fill);
          m_ended = true;
          continue;
        }
        m_resume = -1;
      }
      const off_t at = mpg123_tell(m_handle);
      const uint32_t got = Decode(&rate, &channels);
      if (m_reader.failed && at >= 0) {
        // libmpg123 took the failed read for the end, maybe with a frame's header read and its
        // body not: the next decode goes back to where the sound it gave stops.
        m_resume = got ? mpg123_tell(m_handle) : at;
        if (got == 0) {
          m_readFailed = true;
          break;
        }
      }
      if (got == 0 || !m_convert->PushS16(m_raw.data(), got, rate, channels, fill)) {
        m_convert->Finish(fill);
        m_ended = true;
      }
    }
    return done * m_format.nBlockAlign;
  }
  bool Rewind() override {
    m_ended = false;
    m_pending.Clear();
    m_convert->Reset();
    m_inRate = m_format.nSamplesPerSec;
    m_inChannels = m_firstChannels;
    m_resume = -1;
    m_reader.failed = false;
    const bool back = mpg123_seek(m_handle, 0, SEEK_SET) == 0;
    m_readFailed = !back && m_reader.failed;
    return back;
  }

 private:
  bool Fail(const char* path, uint32_t code) {
    Say("%s:ACM Error(%s): %s", kModule, path, DS_AcmErrorText(code));
    return false;
  }
  // The next decoded frames into m_raw, with their rate and channels; 0 at the end. The
  // format is the one libmpg123 last announced (its current format may already be the next
  // frame's).
  uint32_t Decode(uint32_t* rate, uint32_t* channels) {
    m_raw.resize(0x4000);
    for (;;) {
      size_t got = 0;
      const int r = mpg123_read(m_handle, m_raw.data(), m_raw.size() * 2, &got);
      *rate = m_inRate;
      *channels = m_inChannels;
      if (r == MPG123_NEW_FORMAT) {
        long r0 = 0;
        int c0 = 0, encoding = 0;
        if (mpg123_getformat(m_handle, &r0, &c0, &encoding) != MPG123_OK || r0 <= 0 || c0 < 1 ||
            encoding != MPG123_ENC_SIGNED_16)
          return 0;
        m_inRate = static_cast<uint32_t>(r0);
        m_inChannels = static_cast<uint32_t>(c0);
      }
      if (got >= 2 * *channels) return static_cast<uint32_t>(got / (2 * *channels));
      if (r != MPG123_NEW_FORMAT) return 0;
    }
  }
  // Whether any frame's rate differs from the first one's, walked on a handle of its own.
  bool RateChanges() {
    long first = 0;
    int err = MPG123_OK;
    mpg123_handle* walk = mpg123_new(nullptr, &err);
    if (!walk) return false;
    MpegReader reader = m_reader;
    bool changes = false;
    mpg123_param(walk, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_replace_reader_handle(walk, &MpegRead, &MpegSeek, nullptr) == MPG123_OK &&
        mpg123_open_handle(walk, &reader) == MPG123_OK) {
      for (;;) {
        const int r = mpg123_framebyframe_next(walk);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        mpg123_frameinfo info{};
        if (mpg123_info(walk, &info) != MPG123_OK) continue;
        if (first == 0) first = info.rate;
        if (info.rate != first) {
          changes = true;
          break;
        }
      }
      mpg123_close(walk);
    }
    mpg123_delete(walk);
    return changes;
  }
  // The file's length at the first rate, decoded: each run of one rate as it resamples.
  uint64_t MeasuredFrames() {
    uint64_t frames = 0, run = 0;
    uint32_t runRate = m_format.nSamplesPerSec, rate = 0, channels = 0;
    while (uint32_t got = Decode(&rate, &channels)) {
      if (rate != runRate) {
        frames += PcmConverter::FramesFor(run, runRate, m_format.nSamplesPerSec);
        run = 0;
        runRate = rate;
      }
      run += got;
    }
    return frames + PcmConverter::FramesFor(run, runRate, m_format.nSamplesPerSec);
  }
  std::unique_ptr<SoundReader> m_file;
  MpegReader m_reader{};
  mpg123_handle* m_handle = nullptr;
  bool m_ended = false;  // the last frame is decoded
  off_t m_resume = -1;   // the sample a failed read left the decode to go back to
  uint32_t m_firstChannels = 0;
  uint32_t m_inRate = 0, m_inChannels = 0;  // of what libmpg123 decodes now
  std::vector<int16_t> m_raw;
  std::unique_ptr<PcmConverter> m_convert;
  PendingFrames m_pending;
};

// Another source's sound in a given PCM format (8 or 16 bits, one or two channels) through the
// decoder's converter: channels mixed down or repeated, the rate resampled, bounded as every
// conversion is.
class ConvertedSource final : public PcmSource {
 public:
  ConvertedSource(std::unique_ptr<PcmSource> inner, const WAVEFORMATEX& to)
      : m_inner(std::move(inner)),
        m_from(m_inner->Format()),
        m_convert(PcmFormat(to.nChannels, to.nSamplesPerSec, 16)) {
    m_format = to;
    const uint64_t inFrames = m_inner->DataSize() / m_from.nBlockAlign;
    m_dataSize = PcmConverter::FramesFor(inFrames, m_from.nSamplesPerSec, to.nSamplesPerSec) * to.nBlockAlign;
  }
  uint32_t Read(uint8_t* out, uint32_t bytes) override {
    const uint32_t channels = m_format.nChannels;
    const uint32_t frames = bytes / m_format.nBlockAlign;
    uint32_t done = 0;
    m_readFailed = false;
    while (done < frames) {
      if (!m_pending.Empty()) {
        uint8_t* at = out + size_t{done} * m_format.nBlockAlign;
        if (m_format.wBitsPerSample == 16) {
          done += m_pending.Take(at, frames - done, channels);
          continue;
        }
        m_wide.resize(size_t{frames - done} * channels);
        const uint32_t n = m_pending.Take(reinterpret_cast<uint8_t*>(m_wide.data()), frames - done, channels);
        for (size_t i = 0; i < size_t{n} * channels; ++i)
          at[i] = static_cast<uint8_t>((m_wide[i] >> 8) + 128);
        done += n;
        continue;
      }
      if (m_innerEnded) break;
      if (!Decode()) {
        m_readFailed = true;  // the same frames are read again next time
        break;
      }
    }
    return done * m_format.nBlockAlign;
  }
  bool Rewind() override {
    m_pending.Clear();
    m_convert.Reset();
    m_innerEnded = false;
    const bool back = m_inner->Rewind();
    m_readFailed = !back && m_inner->ReadFailed();
    return back;
  }

 private:
  // The next piece of the inner source through the converter; false when its read failed.
  bool Decode() {
    constexpr uint32_t kChunk = 1024;
    const uint32_t from = m_from.nChannels;
    m_samples.resize(size_t{kChunk} * from);
    m_raw.resize(size_t{kChunk} * m_from.nBlockAlign);
    const uint32_t got =
        m_inner->Read(m_raw.data(), static_cast<uint32_t>(m_raw.size())) / m_from.nBlockAlign;
    if (got == 0 && m_inner->ReadFailed()) return false;
    if (m_from.wBitsPerSample == 8) {
      for (size_t i = 0; i < size_t{got} * from; ++i)
        m_samples[i] = static_cast<int16_t>((m_raw[i] - 128) * 256);
    } else {
      std::memcpy(m_samples.data(), m_raw.data(), size_t{got} * from * 2);
    }
    std::vector<int16_t>* fill = m_pending.Fill();
    if (got == 0 || !m_convert.PushS16(m_samples.data(), got, m_from.nSamplesPerSec, from, fill)) {
      m_convert.Finish(fill);
      m_innerEnded = true;
    }
    return true;
  }

  std::unique_ptr<PcmSource> m_inner;
  WAVEFORMATEX m_from;
  PcmConverter m_convert;
  PendingFrames m_pending;
  std::vector<uint8_t> m_raw;
  std::vector<int16_t> m_samples, m_wide;
  bool m_innerEnded = false;
};

}  // namespace

// ---- Ogg callbacks over memory --------------------------------------------------------------

size_t DS_OggRead(void* ptr, size_t size, size_t count, void* source) {
  auto* s = static_cast<OggMemoryStream*>(source);
  if (!s) return static_cast<size_t>(-1);
  if (size == 0) return 0;
  const size_t left = s->size - std::min(s->pos, s->size);
  if (count > left / size) count = left / size;
  std::memcpy(ptr, s->data + s->pos, size * count);
  s->pos += static_cast<uint32_t>(size * count);
  return count;
}

int DS_OggSeek(void* source, int64_t offset, int whence) {
  auto* s = static_cast<OggMemoryStream*>(source);
  if (!s) return -1;
  int64_t to = 0;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<int64_t>(s->pos) + offset; break;
    case SEEK_END: to = static_cast<int64_t>(s->size) + offset; break;
    default: to = 0; break;
  }
  if (to < 0) return -1;
  s->pos = static_cast<uint32_t>(std::min<int64_t>(to, s->size));
  return 0;  // vorbisfile takes -1 as the only failure
}

int DS_OggClose(void* source) { return source ? 0 : -1; }

void DS_SetOggPageWindowForTest(uint32_t step) {
  g_pageWindowStep = step ? std::max<uint32_t>(step, 4) : kPageWindowStep;
}

long DS_OggTell(void* source) {
  auto* s = static_cast<OggMemoryStream*>(source);
  return s ? static_cast<long>(s->pos) : -1;
}

// ---- kinds and texts ------------------------------------------------------------------------

SoundKind DS_SoundKind(const uint8_t* bytes, size_t size, size_t* start) {
  size_t at = 0;
  if (size >= 10 && std::memcmp(bytes, "ID3", 3) == 0) {
    const uint32_t tag = 10 + (((bytes[6] & 0x7F) << 21) | ((bytes[7] & 0x7F) << 14) |
                               ((bytes[8] & 0x7F) << 7) | (bytes[9] & 0x7F));
    if (tag <= size) at = tag;
  }
  if (start) *start = at;
  const uint8_t* p = bytes + at;
  const size_t n = size - at;
  if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0) return SoundKind::Wave;
  if (n >= 4 && std::memcmp(p, "OggS", 4) == 0) return SoundKind::Ogg;
  if (n >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) return SoundKind::Mpeg;
  return SoundKind::Unknown;
}

const char* DS_AcmErrorText(uint32_t code) {
  static const char* const kTexts[] = {
      nullptr,
      "unspecified error.",
      "device ID out of range.",
      "driver failed enable.",
      "device already allocated.",
      "device handle is invalid.",
      "no device driver present.",
      "memory allocation error.",
      "function isn't supported.",
      "error value out of range.",
      "invalid flag passed.",
      "invalid parameter passed.",
      "handle being used.",
      "specified alias not found.",
      "bad registry database.",
      "registry key not found.",
      "registry read error.",
      "registry write error.",
      "registry delete error.",
      "registry value not found.",
      "driver does not call DriverCallback.",
      "more data to be returned.",
  };
  if (code >= 1 && code <= 21) return kTexts[code];
  switch (code) {
    case 512: return "The requested operation cannot be performed.";
    case 513: return "busy.";
    case 514: return "The stream header specified in pash is currently not prepared.";
    case 515:
      return "The user chose the Cancel button or the Close command on the System menu to close the dialog "
             "box.";
    default: return "unknown error.";
  }
}

const char* DS_OggErrorText(int code) {
  switch (code) {
    case OV_EVERSION: return "Vorbis version mismatch.";
    case OV_EBADHEADER: return "Invalid Vorbis bitstream header.";
    case OV_ENOTVORBIS: return "Bitstream does not contain any Vorbis data.";
    case OV_EFAULT: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case OV_EREAD: return "A read from media returned an error.";
    default: return "unknown error.";
  }
}

// ---- sources and the whole-file decode ------------------------------------------------------

std::unique_ptr<PcmSource> DS_OpenPcmSource(const char* path, const uint8_t* bytes, size_t size, bool whole) {
  if (!path) path = "";
  size_t start = 0;
  switch (DS_SoundKind(bytes, size, &start)) {
    case SoundKind::Wave:
      return OpenWave(path, std::make_unique<MemoryBytes>(bytes + start, size - start), whole);
    case SoundKind::Ogg: {
      auto s = std::make_unique<OggSource>();
      return s->Open(path, std::make_unique<MemoryBytes>(bytes, size), start) ? std::move(s) : nullptr;
    }
    case SoundKind::Mpeg: {
      auto s = std::make_unique<MpegSource>();
      return s->Open(path, std::make_unique<MemoryBytes>(bytes, size), start) ? std::move(s) : nullptr;
    }
    case SoundKind::Unknown: break;
  }
  Say("%s:Unknown sound file(%s)", kModule, path);
  return nullptr;
}

uint32_t DS_DecodeSoundMemory(const char* path, const uint8_t* bytes, size_t size, bool whole,
                              WAVEFORMATEX* format, std::vector<uint8_t>* pcm, uint32_t limit) {
  if (!path) path = "";
  std::unique_ptr<PcmSource> source = DS_OpenPcmSource(path, bytes, size, whole);
  if (!source) return 0;
  const WAVEFORMATEX& f = source->Format();
  const uint8_t silence = f.wBitsPerSample == 8 ? 0x80 : 0;
  const uint64_t most = 0xFFFFFFFFu - 0xFFFFFFFFu % f.nBlockAlign;
  uint64_t count = std::min<uint64_t>(limit ? limit : source->DataSize(), most);
  if (pcm && limit) {
    // Past the end of the sound the block holds silence.
    pcm->assign(static_cast<size_t>(count), silence);
    source->Read(pcm->data(), static_cast<uint32_t>(count));
  } else if (pcm) {
    // As much as decodes (a header may promise more than the file holds), but never more than
    // a sound buffer takes, nor more than the file says it holds when that is a bound: a few
    // bytes of packets may expand to gigabytes.
    const uint64_t bufferCap = audio::kMaxBufferBytes - audio::kMaxBufferBytes % f.nBlockAlign;
    const bool bound = source->SizeBinds() && source->DataSize() < bufferCap;
    if (source->DataSize() > bufferCap && (whole || source->SizeBinds())) {
      Say("%s:Error(%s): longer than a sound buffer holds.", kModule, path);
      return 0;
    }
    const uint64_t cap = bound ? source->DataSize() : bufferCap;
    // Past a bound a little more may decode and is cut without a word: an Ogg stream whose
    // last page lacks its end flag is not trimmed to its last granule position. More than a
    // second more is a file that says less than it holds (two encodes of one stream laid end
    // to end, or a bomb): what it says plays, with a log line.
    const uint64_t slack =
        bound ? std::min<uint64_t>(uint64_t{f.nSamplesPerSec} * f.nBlockAlign, bufferCap - cap) : 0;
    constexpr uint32_t kPiece = 0x10000;
    pcm->clear();
    bool over = false;
    for (;;) {
      const size_t at = pcm->size();
      // One frame past the slack tells whether the sound goes on beyond it.
      const uint32_t piece =
          static_cast<uint32_t>(std::min<uint64_t>(kPiece, cap + slack + f.nBlockAlign - at));
      pcm->resize(at + piece);
      const uint32_t got = source->Read(pcm->data() + at, piece);
      pcm->resize(at + got);
      if (got == 0) break;
      if (pcm->size() > cap + slack) {
        over = true;
        break;
      }
    }
    if (pcm->size() > cap) {
      if (over)
        Say("%s:Error(%s): %s", kModule, path,
            bound ? "decodes to more than the file says it holds; what it says plays."
                  : "longer than a sound buffer holds; its start plays.");
      pcm->resize(static_cast<size_t>(cap));
    }
    count = pcm->size();
  }
  if (format) *format = f;
  if (count == 0) Say("%s:Empty sound file(%s)", kModule, path);
  return static_cast<uint32_t>(count);
}

void DS_ApplyGain(uint8_t* pcm, uint32_t bytes, const WAVEFORMATEX& format, float gain) {
  if (gain == 1.0f || format.wFormatTag != WAVE_FORMAT_PCM) return;
  if (format.wBitsPerSample == 16) {
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
      int16_t s;
      std::memcpy(&s, pcm + i, 2);
      const double v = std::trunc(s * static_cast<double>(gain));
      s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      std::memcpy(pcm + i, &s, 2);
    }
  } else if (format.wBitsPerSample == 8) {
    for (uint32_t i = 0; i < bytes; ++i) {
      const double v = std::trunc((pcm[i] - 128) * static_cast<double>(gain));
      pcm[i] = static_cast<uint8_t>(std::clamp(v, -128.0, 127.0) + 128);
    }
  }
}

void DS_FreeSoundData(void* data) { std::free(data); }

namespace {

// A file on disk, read where it is asked.
class DiskBytes final : public SoundReader {
 public:
  bool Open(const char* path) {
    return m_file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0) && m_file.GetSize64(&m_size);
  }
  uint64_t Size() const override { return m_size; }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    m_failed = false;
    if (offset >= m_size) return 0;
    if (!m_file.Seek64(static_cast<int64_t>(offset), FILE_BEGIN)) {
      m_failed = true;
      return 0;
    }
    uint32_t got = 0;
    uint8_t* dst = static_cast<uint8_t*>(out);
    while (got < bytes) {
      uint32_t n = 0;
      // A failed read is not the end of the file: the same bytes are read again later.
      m_failed = !m_file.Read(dst + got, bytes - got, &n);
      got += n;
      if (m_failed || n == 0) break;
    }
    return got;
  }
  bool Failed() const override { return m_failed; }

 private:
  _CFile m_file;
  uint64_t m_size = 0;
  bool m_failed = false;
};

// A file from a pack, read where it is asked as one on disk is.
class PackBytes final : public SoundReader {
 public:
  explicit PackBytes(std::unique_ptr<PakEntryReader> entry) : m_entry(std::move(entry)) {}
  uint64_t Size() const override { return m_entry->Size(); }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    return m_entry->ReadAt(offset, out, bytes);
  }
  bool Failed() const override { return m_entry->Failed(); }

 private:
  std::unique_ptr<PakEntryReader> m_entry;
};

// A file that the file services found where no reader of its own is had (a pack source other
// than the packs'), whole.
class LoadedBytes final : public MemoryBytes {
 public:
  LoadedBytes(void* data, uint32_t size) : MemoryBytes(static_cast<uint8_t*>(data), size), m_owned(data) {}
  ~LoadedBytes() override { FreeFileData(m_owned); }

 private:
  void* m_owned;
};

std::atomic<SoundReaderOpener> g_openReader{&DS_OpenSoundReader};

// A music file's reader whose failed reads are read again at once, a few times (one line):
// a hiccup of the disk passes in a moment, and a decoder takes a short read for the file's end.
// A file that stays unreadable is reported as failed, never as cut short.
class PatientReader final : public SoundReader {
 public:
  PatientReader(std::unique_ptr<SoundReader> inner, const char* path, const std::atomic<bool>* stop)
      : m_inner(std::move(inner)), m_path(path), m_stop(stop) {}
  uint64_t Size() const override { return m_inner->Size(); }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    constexpr int kTries = 3, kRetryPauseMs = 50;
    uint32_t got = 0;
    m_failed = false;
    for (int failures = 0;;) {
      // A file no longer wanted is read no further: a long open gives up at its next read.
      if (m_stop && m_stop->load()) {
        m_failed = true;
        return got;
      }
      got += m_inner->ReadAt(offset + got, static_cast<uint8_t*>(out) + got, bytes - got);
      if (got >= bytes || !m_inner->Failed()) return got;
      if (!m_logged && !m_opened)
        Say("%s:Error(%s): a read failed; it is read again.", kModule, m_path.c_str());
      m_logged = true;
      if (++failures == kTries) {
        if (!m_opened) Say("%s:Error(%s): the file could not be read.", kModule, m_path.c_str());
        m_failed = true;
        return got;
      }
      // The tries are spaced (50 ms, then 100 ms), so that they do not all fall inside the
      // hiccup.
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs * failures));
    }
  }
  bool Failed() const override { return m_failed; }
  // From here on the file plays: a read that still fails after its tries is the player's to
  // report and to ask again, not a file that cannot be opened.
  void Opened() { m_opened = true; }
  std::unique_ptr<SoundReader> Release() { return std::move(m_inner); }

 private:
  std::unique_ptr<SoundReader> m_inner;
  std::string m_path;
  const std::atomic<bool>* m_stop;
  bool m_failed = false;
  bool m_logged = false;
  bool m_opened = false;
};

// A file whose reads fail at once once `stop` is set (a WAVE file is read without the retries).
class StoppableReader final : public SoundReader {
 public:
  StoppableReader(std::unique_ptr<SoundReader> inner, const std::atomic<bool>* stop)
      : m_inner(std::move(inner)), m_stop(stop) {}
  uint64_t Size() const override { return m_inner->Size(); }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    m_failed = m_stop->load();
    if (m_failed) return 0;
    const uint32_t got = m_inner->ReadAt(offset, out, bytes);
    m_failed = m_inner->Failed();
    return got;
  }
  bool Failed() const override { return m_failed; }

 private:
  std::unique_ptr<SoundReader> m_inner;
  const std::atomic<bool>* m_stop;
  bool m_failed = false;
};

// The stop flag of the open running on this thread, for as long as it runs.
struct OpenStopScope {
  explicit OpenStopScope(const std::atomic<bool>* stop) : m_saved(t_openStop) { t_openStop = stop; }
  ~OpenStopScope() { t_openStop = m_saved; }
  const std::atomic<bool>* m_saved;
};

}  // namespace

std::unique_ptr<SoundReader> DS_OpenSoundReader(const char* path) {
  if (!path || !*path) return nullptr;
  FileInfo info;
  uint32_t fromPack = 0;
  if (FindFile(path, &info, &fromPack)) {
    if (fromPack == 0) {
      auto disk = std::make_unique<DiskBytes>();
      if (disk->Open(path)) return disk;
    } else if (std::unique_ptr<PakEntryReader> entry = g_Pack.OpenReader(path)) {
      return std::make_unique<PackBytes>(std::move(entry));
    }
  }
  // LoadFile also says why a file cannot be found.
  uint32_t size = 0;
  void* data = LoadFile(path, &size, 0, nullptr);
  if (!data) return nullptr;
  return std::make_unique<LoadedBytes>(data, size);
}

void DS_SetSoundReaderOpenerForTest(SoundReaderOpener opener) {
  g_openReader.store(opener ? opener : &DS_OpenSoundReader);
}

std::unique_ptr<SoundStream> SoundStream::Open(const char* path, const std::atomic<bool>* stop) {
  OpenStopScope scope(stop);
  std::unique_ptr<SoundReader> reader = g_openReader.load()(path);
  if (!reader) return nullptr;
  auto stream = std::unique_ptr<SoundStream>(new SoundStream());
  auto patient = std::make_unique<PatientReader>(std::move(reader), path, stop);
  uint8_t head[12] = {};
  uint32_t got = patient->ReadAt(0, head, sizeof head);
  if (got < sizeof head && patient->Failed()) return nullptr;
  if (DS_SoundKind(head, got, nullptr) == SoundKind::Wave) {
    // Its samples are read as they are asked for, and a read that fails is asked again by
    // the player at its next refill.
    std::unique_ptr<SoundReader> file = patient->Release();
    if (stop) file = std::make_unique<StoppableReader>(std::move(file), stop);
    stream->m_source = OpenWave(path, std::move(file), true);
    return stream->m_source ? std::move(stream) : nullptr;
  }
  // Offsets within the file are counted in 32 bits by the Ogg page walk.
  const uint64_t size = patient->Size();
  if (size > 0xFFFFFFFFu) {
    Say("%s:Error(%s): file too large.", kModule, path);
    return nullptr;
  }
  // The sound starts after an ID3v2 tag that lies within the file.
  uint64_t start = 0;
  if (got >= 10 && std::memcmp(head, "ID3", 3) == 0) {
    const uint64_t tag = 10 + (((head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) | ((head[8] & 0x7F) << 7) |
                               (head[9] & 0x7F));
    if (tag <= size) {
      start = tag;
      std::memset(head, 0, sizeof head);
      got = patient->ReadAt(start, head, sizeof head);
      if (got < sizeof head && patient->Failed()) return nullptr;
    }
  }
  // Read from the file as it decodes: a track of hours holds no more than one of minutes.
  PatientReader* file = patient.get();
  switch (DS_SoundKind(head, got, nullptr)) {
    case SoundKind::Ogg: {
      auto ogg = std::make_unique<OggSource>();
      if (!ogg->Open(path, std::move(patient), start)) return nullptr;
      stream->m_source = std::move(ogg);
      break;
    }
    case SoundKind::Mpeg: {
      auto mpeg = std::make_unique<MpegSource>();
      if (!mpeg->Open(path, std::move(patient), start)) return nullptr;
      stream->m_source = std::move(mpeg);
      break;
    }
    default: Say("%s:Unknown sound file(%s)", kModule, path); return nullptr;
  }
  file->Opened();
  return stream;
}

std::unique_ptr<PcmSource> DS_OpenPcmSourceOver(const char* path, SoundKind kind,
                                                std::unique_ptr<SoundReader> reader, uint64_t start) {
  if (kind == SoundKind::Ogg) {
    auto ogg = std::make_unique<OggSource>();
    if (ogg->Open(path, std::move(reader), start)) return ogg;
  } else if (kind == SoundKind::Mpeg) {
    auto mpeg = std::make_unique<MpegSource>();
    if (mpeg->Open(path, std::move(reader), start)) return mpeg;
  }
  return nullptr;
}

std::unique_ptr<PcmSource> DS_ConvertPcmSource(std::unique_ptr<PcmSource> source,
                                               const WAVEFORMATEX& format) {
  const WAVEFORMATEX& f = source->Format();
  if (f.nChannels == format.nChannels && f.nSamplesPerSec == format.nSamplesPerSec &&
      f.wBitsPerSample == format.wBitsPerSample)
    return source;
  return std::make_unique<ConvertedSource>(std::move(source), format);
}

void SoundStream::ConvertTo(const WAVEFORMATEX& format) {
  m_source = DS_ConvertPcmSource(std::move(m_source), format);
}

uint32_t DirectSound::DecodeSoundFile(const char* path, WAVEFORMATEX* format, void** data, uint32_t limit,
                                      float gain) {
  if (!path) return 0;
  // Only the start of the file when no samples or only the first limit bytes are wanted:
  // room for the headers of a WAVE file (other kinds are read whole).
  constexpr uint32_t kHeaderRoom = 0x10000;
  const bool wantBlock = data != nullptr;
  const uint32_t readLimit =
      (!wantBlock || limit) ? (limit > 0xFFFFFFFFu - kHeaderRoom ? 0 : limit + kHeaderRoom) : 0;
  uint32_t size = 0;
  void* image = LoadFile(path, &size, readLimit, nullptr);
  if (!image) return 0;
  bool whole = readLimit == 0 || size < readLimit;
  if (!whole && DS_SoundKind(static_cast<const uint8_t*>(image), size, nullptr) != SoundKind::Wave) {
    FreeFileData(image);
    image = LoadFile(path, &size, 0, nullptr);
    if (!image) return 0;
    whole = true;
  }
  std::vector<uint8_t> pcm;
  WAVEFORMATEX f{};
  uint32_t count = DS_DecodeSoundMemory(path, static_cast<const uint8_t*>(image), size, whole, &f,
                                        wantBlock ? &pcm : nullptr, limit);
  FreeFileData(image);
  if (count == 0) return 0;
  if (wantBlock) {
    DS_ApplyGain(pcm.data(), count, f, gain);
    if (*data) {
      // The caller's block holds what a format-only call reports; a file may decode to more
      // than its header promised (a chained Ogg whose later part has more channels).
      const uint32_t room = limit ? limit : DecodeSoundFile(path, nullptr, nullptr, 0, 1.0f);
      count = std::min(count, room);
      if (count == 0) return 0;
      std::memcpy(*data, pcm.data(), count);
    } else {
      void* block = std::malloc(count);
      if (!block) return 0;
      std::memcpy(block, pcm.data(), count);
      *data = block;
    }
  }
  if (format) *format = f;
  return count;
}
