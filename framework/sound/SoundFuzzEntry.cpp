#include "framework/sound/SoundFuzzEntry.h"

#include <cstdlib>
#include <vector>

#include "framework/sound/DirectSound.h"
#include "framework/sound/SoundStream.h"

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
  return whole > 0 && !pcm.empty() ? 1 : 0;
}
