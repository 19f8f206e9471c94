// Entry points that feed arbitrary bytes to the helper library's image decoders and to the
// effect file parser. The libFuzzer targets call them, and the tests replay a corpus of
// hostile inputs through them, so both exercise the same code. Neither may crash, hang or
// leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the input as a picture file (PNG, JPEG, BMP or TGA): the image-info query, the
// decoders' header-only pass and the full decode. Aborts when they disagree (one accepts what
// the other refuses, different sizes or formats, a pixel count that is not width x height).
// Returns 1 when the picture decoded, 0 when it was refused.
int GfxFuzzImage(const uint8_t* data, size_t size);

// Compiles the input as an effect file on a device of the recording backend (no GPU; the
// GLSL blocks are taken but not compiled), then runs every pass of every technique. A
// refused file must come with an error text. The recording backend's call log is cleared
// afterwards so that it does not grow from run to run.
// Returns 1 when the effect compiled, 0 when it was refused.
int GfxFuzzEffect(const uint8_t* data, size_t size);
