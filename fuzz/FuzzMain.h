// The libFuzzer entry the targets over the framework share: the log's debug output is silenced once, then
// the bytes go to the unit's own fuzz entry (the same one its replayed corpus test calls).
#pragma once
#include <cstddef>
#include <cstdint>

#include "framework/base/Log.h"

#define VG_FUZZ_TARGET(entry)                                                \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    static const bool quiet = (SetDebugOutput(+[](const char*) {}), true);  \
    (void)quiet;                                                             \
    entry(data, size);                                                       \
    return 0;                                                                \
  }
