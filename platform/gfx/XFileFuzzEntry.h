// Entry point that feeds arbitrary bytes to the .x reader. The libFuzzer target calls it and
// the tests replay a corpus of good and hostile files through it, so both exercise the same
// code. It may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the input as an .x file (any form); when it loads, writes it out in every form (text,
// binary, each compressed or not) and reads those back, aborting when the counts of frames,
// meshes, triangles, animation sets or skin weights differ, when a name of text characters
// changed, or when a bone or an animation no longer names a frame it named. Returns 1 when
// the file loaded, 0 when it was refused.
int GfxFuzzXFile(const uint8_t* data, size_t size);
