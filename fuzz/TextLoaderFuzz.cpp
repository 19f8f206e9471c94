// libFuzzer target: text through the tokenizer and a small record reader.
#include <cstddef>
#include <cstdint>

#include "scene3d/TextLoaderFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextLoaderFuzz(data, size);
  return 0;
}
