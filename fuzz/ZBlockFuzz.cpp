// libFuzzer target: "ZF" blocks, whole and streamed, and the pack/unpack round trip.
#include <cstddef>
#include <cstdint>

#include "framework/base/PackFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PackFuzzZBlock(data, size);
  return 0;
}
