// libFuzzer target: the choice history file (save number 901).
#include <cstddef>
#include <cstdint>

#include "scenario/ChoiceFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScenarioFuzzChoiceHistory(data, size);
  return 0;
}
