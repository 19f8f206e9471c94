// Entry points that feed arbitrary bytes to the archive reader and to the "ZF" block
// reader. The libFuzzer targets call them, and the tests replay a corpus of hostile inputs
// through them, so both exercise the same code. Neither may crash, hang or leak whatever
// the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Input starting with 'D': a directory wrapped into an otherwise valid archive (bytes 1-4
// root count, 5-6 data-area length, then the directory, then the data area). Anything
// else: a whole archive file. Mounts it, walks the tree, finds and reads its files.
// Returns 1 when the archive mounted, 0 when it was refused.
int PackFuzzArchive(const uint8_t* data, size_t size);

// Unpacks the input as a "ZF" block (whole and streamed), and checks that packing the
// input and unpacking it again gives it back. Returns 1 when the block unpacked.
int PackFuzzZBlock(const uint8_t* data, size_t size);
