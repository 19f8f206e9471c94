// Precompiled Lua 5.1 chunks written on another machine. The game's data was compiled by a
// 32-bit compiler: its chunks store every string length as a 4-byte size_t, which a 64-bit Lua
// refuses ("bad header in precompiled chunk"). Such a chunk differs from the native form only
// in the header's size_t byte and in the string lengths, so it is rewritten before loading.
#pragma once
#include <cstddef>
#include <string>

enum class ChunkForm {
  kAsIs,        // source text, or a chunk in this machine's own form: load the buffer itself
  kTranslated,  // a chunk of another size_t: load `native`
  kRefused,     // a chunk that cannot be loaded here: `why` says what is wrong
};

// Looks at a buffer about to be loaded. A chunk whose header differs from this machine's only
// in the size of size_t is rewritten into `native`, walking the whole chunk (header, function
// prototypes with their constants and nested prototypes, debug info) with every read bounded
// by `size`; a chunk that ends or breaks off inside its structure is refused, in this
// machine's form too. A chunk of another byte order, int, instruction or number size is
// refused. Chunks with a header Lua cannot even read (too short, another version) are left to
// Lua, which reports them.
ChunkForm PrepareChunk(const char* data, size_t size, std::string* native, std::string* why);
