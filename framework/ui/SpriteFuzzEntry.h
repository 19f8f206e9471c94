// The entry point that feeds arbitrary bytes to the sprite file loader and plays what it
// accepts. The libFuzzer target calls it, and the tests replay a corpus of hostile inputs
// through it, so both exercise the same code. It may not crash, hang or leak whatever the
// input.
#pragma once
#include <cstddef>
#include <cstdint>

// Loads the input as a sprite file (textures and sounds as stand-ins that carry only their
// names), then plays every animation with and without looping, advances it by a range of
// time steps, draws it (no device: nothing reaches a screen) and asks for its points.
// Returns 1 when the file loaded, 0 when it was refused.
int SpriteFuzzFile(const uint8_t* data, size_t size);
