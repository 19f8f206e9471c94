// PCM out of a sound file image, a piece at a time: RIFF WAVE (chunks walked, PCM only),
// Ogg Vorbis through libvorbisfile, MPEG audio through libmpg123. Sound effects decode
// through it whole; music reads it as it plays.
#pragma once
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
  // The next PCM bytes (whole frames); fewer than asked only at the end, 0 there.
  virtual uint32_t Read(uint8_t* out, uint32_t bytes) = 0;
  // Back to the first sample.
  virtual bool Rewind() = 0;

 protected:
  WAVEFORMATEX m_format{};
  uint64_t m_dataSize = 0;
};

// A source over the image bytes[0, size), which must outlive it. `whole` is false when the
// bytes are only the start of the file (a WAVE file then reports its header's data size).
// Null on failure, logged with `path`.
std::unique_ptr<PcmSource> DS_OpenPcmSource(const char* path, const uint8_t* bytes, size_t size, bool whole);

// A whole sound file loaded through the file layer and read as PCM.
class SoundStream {
 public:
  // Null when the file cannot be loaded or decoded (logged).
  static std::unique_ptr<SoundStream> Open(const char* path);
  PcmSource& Source() { return *m_source; }

 private:
  std::vector<uint8_t> m_image;
  std::unique_ptr<PcmSource> m_source;
};
