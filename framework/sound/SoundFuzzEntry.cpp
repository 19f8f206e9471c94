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
  if (auto source = DS_OpenPcmSource("fuzz", data, size, true)) {
    // A file that tells how long it is decodes to no more than that.
    if (source->SizeBinds() && whole > source->DataSize()) std::abort();
    uint8_t piece[4096];
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 256 && source->Read(piece, sizeof piece) > 0; ++i) {
      }
      source->Rewind();
    }
  }
  return whole > 0 && !pcm.empty() ? 1 : 0;
}
