// The entry point that feeds arbitrary bytes to the movie clip. The libFuzzer target calls it
// and the tests replay a corpus through it; it may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Plays the bytes as a movie file twice: decoded unpaced to its end, then against a clock the
// entry moves by hand (a minute of the clip's time at most), rewinding once. Returns 1 when
// the clip opened and ended with EC_COMPLETE, 0 otherwise. A picture handed out is never of
// another size than the clip says, and the clip never holds more than two seconds of sound
// ahead of its clock.
int MovieFuzzPlay(const uint8_t* data, size_t size);
