/*
 * Gives the time from an installed clock or, without one, from CLOCK_MONOTONIC.
 */
#include "platform/sys/SysClock.h"

#include <ctime>
#include <mutex>

namespace sys {
namespace {
std::mutex g_clockMutex;
std::function<double()> g_clock;

double RealSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

double MonotonicSeconds() {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // Runs with the mutex held, so the installed clock must not call back into these functions.
    if (g_clock) return g_clock();
  }
  return RealSeconds();
}

uint32_t Milliseconds() {
  // Going through 64 bits makes the value wrap: 4294968 seconds give 704.
  return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicSeconds() * 1000.0));
}

void SetClockOverride(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

}  // namespace sys
