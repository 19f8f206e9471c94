// libFuzzer target: the script variables' "SCR " block of a save file.
#include <cstddef>
#include <cstdint>

#include "framework/base/Log.h"
#include "scenario/ScenarioFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetLogEnable(0), true);  // refusals are logged; not needed here
  (void)quiet;
  ScenarioFuzzScriptBlock(data, size);
  return 0;
}
