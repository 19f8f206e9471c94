// libFuzzer target: archives and wrapped directories through the pack reader.
#include <cstddef>
#include <cstdint>

#include "framework/base/Log.h"
#include "framework/base/PackFuzzEntry.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetDebugOutput(&Quiet), true);
  (void)quiet;
  PackFuzzArchive(data, size);
  return 0;
}
