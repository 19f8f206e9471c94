// Entry point that feeds arbitrary bytes to the loading of a chunk: the rewriting of chunks of
// another size_t, then Lua's own loader. The libFuzzer target calls it, and the tests replay a
// corpus of good and hostile chunks through it, so both exercise the same code. It may not
// crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Prepares the input as a chunk and loads it (without running it) into a fresh Lua state.
// Returns 1 when it loaded, 0 when it was refused by the rewriting or by Lua.
int ScriptFuzzChunk(const uint8_t* data, size_t size);
