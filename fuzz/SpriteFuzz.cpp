// libFuzzer target: sprite files through the loader and the player.
#include <cstddef>
#include <cstdint>

#include "framework/base/Log.h"
#include "framework/ui/SpriteFuzzEntry.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetDebugOutput(&Quiet), true);
  (void)quiet;
  SpriteFuzzFile(data, size);
  return 0;
}
