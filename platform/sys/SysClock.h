// Monotonic clocks. Tests may install a clock of their own so that time is deterministic.
#pragma once
#include <cstdint>
#include <functional>

namespace sys {

// Seconds on the monotonic clock (or the injected clock).
double MonotonicSeconds();
// Milliseconds on the monotonic clock, wrapping at 2^32 like the Windows millisecond timer.
uint32_t Milliseconds();
// Installs a test clock giving seconds; an empty function restores the real clock.
void SetClockOverride(std::function<double()> clock);

}  // namespace sys
