// Entry points that feed arbitrary bytes to the reader of a save file's content (what its
// "ZF" block holds) and to the reader of the file of kept system-variable changes. The libFuzzer
// targets call them and the tests replay a corpus of good and hostile inputs through them. They
// may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the input as save content. When it is accepted, checks that the texts end inside
// their fields, that the body lies inside the input, and that the save written out again
// reads back the same; also reads the body as a variable block. Returns 1 when accepted,
// 0 when refused; aborts on an inconsistency.
int MenuFuzzSaveContent(const uint8_t* data, size_t size);

// Reads the input as the file of kept changes. When it is accepted, checks that no bit is both
// set and cleared, that the maze count is in range, and that the changes written out again give
// the input's very bytes; when refused, that nothing is left in the output. Returns 1 when
// accepted, 0 when refused; aborts on an inconsistency.
int MenuFuzzKeptChanges(const uint8_t* data, size_t size);
