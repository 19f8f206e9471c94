// libFuzzer target: picture files through the helper library's decoders and info query.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/GfxFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GfxFuzzImage(data, size);
  return 0;
}
