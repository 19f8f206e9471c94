// Entry point that feeds arbitrary bytes to the staff roll's reader and layout. The
// libFuzzer target calls it and the tests replay a corpus of good and hostile files through
// it. It may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Loads the input as a staff-roll data file (without fonts or a device) and plays it at a
// few times. When it is accepted, checks that every line has a font, a text inside its field
// and times in order, and that the records written out again read back the same. Returns 1
// when accepted, 0 when refused; aborts on an inconsistency.
int MenuFuzzStaffRoll(const uint8_t* data, size_t size);
