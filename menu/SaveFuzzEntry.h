// Entry point that feeds arbitrary bytes to the reader of a save file's content (what its
// "ZF" block holds). The libFuzzer target calls it and the tests replay a corpus of good and
// hostile contents through it. It may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the input as save content. When it is accepted, checks that the texts end inside
// their fields, that the body lies inside the input, and that the save written out again
// reads back the same; also reads the body as a variable block. Returns 1 when accepted,
// 0 when refused; aborts on an inconsistency.
int MenuFuzzSaveContent(const uint8_t* data, size_t size);
