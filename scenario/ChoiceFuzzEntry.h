// Entry point that feeds arbitrary bytes to the reader of the choice history file. The
// libFuzzer target calls it and the tests replay a corpus of good and damaged files through
// it. It may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the input as a history file. Whatever was read (all of it, or the whole records
// before the damage) must write out and read back the same. Returns 1 when the file was read
// whole, 0 when it is damaged; aborts on an inconsistency.
int ScenarioFuzzChoiceHistory(const uint8_t* data, size_t size);
