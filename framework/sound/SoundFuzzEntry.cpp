#include "framework/sound/SoundFuzzEntry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/sound/DirectSound.h"
#include "framework/sound/SoundStream.h"

namespace {

// The file in memory through a disk whose every `every`th read fails after giving half of what
// it was asked.
class FlakyReader final : public SoundReader {
 public:
  FlakyReader(const uint8_t* data, size_t size, uint32_t every)
      : m_data(data), m_size(size), m_every(every) {}
  uint64_t Size() const override { return m_size; }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    if (offset >= m_size) return 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, m_size - offset));
    m_failed = ++m_reads % m_every == 0;
    if (m_failed) n /= 2;
    std::memcpy(out, m_data + offset, n);
    return n;
  }
  bool Failed() const override { return m_failed; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  uint32_t m_every;
  uint32_t m_reads = 0;
  bool m_failed = false;
};

}  // namespace

int SoundFuzzDecode(const uint8_t* data, size_t size) {
  WAVEFORMATEX format{};
  std::vector<uint8_t> pcm;
  const uint32_t whole = DS_DecodeSoundMemory("fuzz", data, size, true, &format, &pcm, 0);
  std::vector<uint8_t> start;
  DS_DecodeSoundMemory("fuzz", data, size / 2, false, &format, &start, 0x1000);
  std::unique_ptr<PcmSource> source = DS_OpenPcmSource("fuzz", data, size, true);
  {
    // The page walk reads the file through a window: where its seams fall changes nothing.
    DS_SetOggPageWindowForTest(static_cast<uint32_t>(size / 3 + 4));
    const bool opens = DS_OpenPcmSource("fuzz", data, size, true) != nullptr;
    DS_SetOggPageWindowForTest(0);
    if (opens != (source != nullptr)) std::abort();
  }
  if (source) {
    // A file that tells how long it is decodes to no more than that.
    if (source->SizeBinds() && whole > source->DataSize()) std::abort();
    uint8_t piece[4096];
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 256 && source->Read(piece, sizeof piece) > 0; ++i) {
      }
      source->Rewind();
    }
    // As a loop file of music in another format: 8-bit mono at another rate.
    const WAVEFORMATEX& f = source->Format();
    const WAVEFORMATEX to{WAVE_FORMAT_PCM,
                          1,
                          f.nSamplesPerSec == 22050 ? 44100u : 22050u,
                          f.nSamplesPerSec == 22050 ? 44100u : 22050u,
                          1,
                          8,
                          0};
    std::unique_ptr<PcmSource> converted = DS_ConvertPcmSource(std::move(source), to);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 64 && converted->Read(piece, sizeof piece) > 0; ++i) {
      }
      converted->Rewind();
    }
  }
  {
    // Streamed over a disk that fails now and then: the decode goes on after each failure, and
    // round at its end, without end.
    size_t start = 0;
    const SoundKind kind = DS_SoundKind(data, size, &start);
    const uint32_t every = size ? 2 + data[size - 1] % 7 : 2;
    std::unique_ptr<PcmSource> flaky =
        DS_OpenPcmSourceOver("fuzz", kind, std::make_unique<FlakyReader>(data, size, every), start);
    uint8_t piece[4096];
    for (int i = 0, rounds = 0; flaky && i < 600 && rounds < 2; ++i) {
      if (flaky->Read(piece, sizeof piece) > 0 || flaky->ReadFailed()) continue;
      if (flaky->Rewind() || !flaky->ReadFailed()) ++rounds;
    }
  }
  return whole > 0 && !pcm.empty() ? 1 : 0;
}
