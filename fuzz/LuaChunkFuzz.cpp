// libFuzzer target: precompiled Lua chunks, in this machine's form or another size_t's.
#include <cstddef>
#include <cstdint>

#include "script/ChunkFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptFuzzChunk(data, size);
  return 0;
}
