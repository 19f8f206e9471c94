// libFuzzer target: the content of a save file.
#include <cstddef>
#include <cstdint>

#include "framework/base/Log.h"
#include "menu/SaveFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetLogEnable(0), true);  // refused variable blocks are logged
  (void)quiet;
  MenuFuzzSaveContent(data, size);
  return 0;
}
