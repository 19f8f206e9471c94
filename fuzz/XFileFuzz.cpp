// libFuzzer target: .x model files through our reader and writer.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/XFileFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GfxFuzzXFile(data, size);
  return 0;
}
