// PCM out of a sound file image, a piece at a time: RIFF WAVE (chunks walked, PCM only),
// Ogg Vorbis through libvorbisfile, MPEG audio through libmpg123. Sound effects decode
// through it whole; music reads it as it plays.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/DSound.h"

enum class SoundKind { Unknown, Wave, Ogg, Mpeg };

// The kind of a file image from its first bytes; *start receives where the sound begins
// (after an ID3v2 tag that lies wholly within the bytes).
SoundKind DS_SoundKind(const uint8_t* bytes, size_t size, size_t* start);

class PcmSource {
 public:
  virtual ~PcmSource() = default;
  const WAVEFORMATEX& Format() const { return m_format; }
  // Bytes of PCM the whole sound has (as far as the file tells).
  uint64_t DataSize() const { return m_dataSize; }
  // Whether DataSize is a bound the decode may not pass: an Ogg stream's sample count comes
  // from its own granule positions, so more samples than those say is a damaged or made file.
  bool SizeBinds() const { return m_sizeBinds; }
  // The next PCM bytes (whole frames); fewer than asked only at the end, 0 there.
  virtual uint32_t Read(uint8_t* out, uint32_t bytes) = 0;
  // Back to the first sample.
  virtual bool Rewind() = 0;
  // Whether the last Read stopped short on a read error rather than at the end: the bytes it
  // did not give are asked for again by the next Read. After a Rewind that failed: whether a
  // read failed (the Rewind may be made again) rather than the file being broken.
  bool ReadFailed() const { return m_readFailed; }

 protected:
  WAVEFORMATEX m_format{};
  uint64_t m_dataSize = 0;
  bool m_sizeBinds = false;
  bool m_readFailed = false;
};

// A source over the image bytes[0, size), which must outlive it. `whole` is false when the
// bytes are only the start of the file (a WAVE file then reports its header's data size).
// Null on failure, logged with `path`.
std::unique_ptr<PcmSource> DS_OpenPcmSource(const char* path, const uint8_t* bytes, size_t size, bool whole);

// The source's sound in `format` (8 or 16 bits, one or two channels, a rate of
// PcmConverter's): the source itself when it is in that format already.
std::unique_ptr<PcmSource> DS_ConvertPcmSource(std::unique_ptr<PcmSource> source, const WAVEFORMATEX& format);

// Where a sound file's bytes come from, read at any position (one thread at a time).
class SoundReader {
 public:
  virtual ~SoundReader() = default;
  virtual uint64_t Size() const = 0;
  // Up to `bytes` bytes from `offset`; fewer only at the end of the file or on a read error.
  virtual uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) = 0;
  // Whether the last ReadAt stopped short on a read error (not at the end of the file).
  virtual bool Failed() const { return false; }
};

// An Ogg or MPEG source (`kind`) over a file read through `reader`, its sound from byte `start`,
// whose read failures reach the source's Read and Rewind as a music file's do (tests and the
// fuzz entry: a disk that fails). Null on failure, logged with `path`.
std::unique_ptr<PcmSource> DS_OpenPcmSourceOver(const char* path, SoundKind kind,
                                                std::unique_ptr<SoundReader> reader, uint64_t start);

// A file through the file layer, on disk or in a pack, read piece by piece as it is asked for.
// Null when it cannot be opened (logged).
std::unique_ptr<SoundReader> DS_OpenSoundReader(const char* path);
// Tests: how SoundStream opens its files (nullptr restores DS_OpenSoundReader).
using SoundReaderOpener = std::unique_ptr<SoundReader> (*)(const char* path);
void DS_SetSoundReaderOpenerForTest(SoundReaderOpener opener);

// A sound file read as PCM for as long as it plays, from its file as its sound is asked for (an
// Ogg file's pages are walked through a window of the file when it opens), so what it holds does
// not grow with its length.
class SoundStream {
 public:
  // Null when the file cannot be opened or decoded (logged). Once `stop` is set (the track is no
  // longer wanted) every further read of the file fails at once, the open gives up as soon as
  // it reads again, and nothing more is logged, then or later.
  static std::unique_ptr<SoundStream> Open(const char* path, const std::atomic<bool>* stop = nullptr);
  PcmSource& Source() { return *m_source; }
  // From here on the samples come in this format (8 or 16 bits, any channels and rate).
  void ConvertTo(const WAVEFORMATEX& format);

 private:
  std::unique_ptr<PcmSource> m_source;
};
