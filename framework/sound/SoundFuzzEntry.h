// The entry point that feeds arbitrary bytes to the sound decoder. The libFuzzer target calls
// it and the tests replay a corpus through it; it may not crash, hang or leak whatever the
// input.
#pragma once
#include <cstddef>
#include <cstdint>

// Decodes the bytes as a whole sound file, then its first half as the start of one, then
// reads it as music does (a piece at a time, round once). Returns 1 when the whole file
// decoded to samples, 0 when it was refused. A file that says how long it is never decodes to
// more (it stops there).
int SoundFuzzDecode(const uint8_t* data, size_t size);
