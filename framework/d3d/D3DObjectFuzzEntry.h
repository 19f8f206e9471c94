// The entry point that feeds arbitrary bytes to the animated-object loader: the .x file goes
// through D3D_CreateObjectFromFile (the material-name pre-scan, the hierarchy, the object's own
// templates and its animation events) on a recording device. The libFuzzer target calls it and
// the tests replay a corpus of good and hostile files through it, so both exercise the same
// code. It may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the input to a file of its own below the temporary folder and loads it as an object;
// what loads is played through every animation set, drawn, dumped to the log, duplicated and
// released. Uses the Direct3D application there is, or makes one on the recording backend
// (kept for the next call). Returns 1 when the object loaded, 0 when it was refused.
int D3DObjectFuzzFile(const uint8_t* data, size_t size);
