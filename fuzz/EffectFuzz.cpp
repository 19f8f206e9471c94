// libFuzzer target: effect files through the parser, on the recording device.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/GfxFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GfxFuzzEffect(data, size);
  return 0;
}
