// libFuzzer target: precompiled Lua chunks, in this machine's form or another size_t's.
#include "FuzzMain.h"
#include "script/ChunkFuzzEntry.h"

VG_FUZZ_TARGET(ScriptFuzzChunk)
