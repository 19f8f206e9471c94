// libFuzzer target: sound files through the decoder, whole, cut short and streamed.
#include <cstddef>
#include <cstdint>

#include "framework/sound/SoundFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SoundFuzzDecode(data, size);
  return 0;
}
