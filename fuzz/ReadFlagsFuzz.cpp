// libFuzzer target: the read-flags file.
#include <cstddef>
#include <cstdint>

#include "scenario/ScenarioFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScenarioFuzzReadFlags(data, size);
  return 0;
}
