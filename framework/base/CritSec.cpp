/*
 * Counts the processors this process may run on and spreads a loop over short-lived threads
 * accordingly. ParallelFor gets the count from GetProcessorCount and hands over to
 * ParallelForWithProcessors. Its threaded path starts a thread per value, with a mutex, a
 * condition variable and a counter on the stack limiting how many run at once.
 */
#include "framework/base/CritSec.h"

#include <condition_variable>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

uint32_t CountProcessorsFromMask(uint64_t mask) {
  // Starting at 1 makes a mask of 0 yield one processor; 0b1011 gives 2, since the clear bit 2
  // ends the run.
  uint32_t count = 1;
  while (count < 32 && (mask >> count) & 1u) ++count;
  return count;
}

uint32_t GetProcessorCount() {
  static CCritSec lock;
  static uint32_t cached = 0;
  CCritSecLock guard(lock);
  // 0 stands for not yet computed; a computed count is at least 1.
  if (cached) return cached;
  uint32_t count = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
      if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
    count = CountProcessorsFromMask(mask);
  }
  cached = count;
  return cached;
}

void ParallelFor(uint32_t begin, uint32_t count, uint32_t step,
                 const std::function<void(uint32_t)>& body, bool serial) {
  if (count == 0) return;
  if (count == 1) {
    body(begin);
    return;
  }
  ParallelForWithProcessors(GetProcessorCount(), begin, count, step, body, serial);
}

void ParallelForWithProcessors(uint32_t processors, uint32_t begin, uint32_t count, uint32_t step,
                               const std::function<void(uint32_t)>& body, bool serial) {
  if (count == 0) return;
  if (count == 1) {
    body(begin);
    return;
  }
  if (serial || processors <= 1) {
    for (uint32_t i = 0; i < count; ++i) body(begin + i * step);
    return;
  }
  // 3 processors allow 6 bodies at once; 20 are capped at 32.
  const uint32_t limit = processors * 2 > 32 ? 32 : processors * 2;

  std::mutex mutex;
  std::condition_variable cv;
  uint32_t active = 0;
  std::vector<std::thread> threads;
  threads.reserve(count < 64 ? count : 64);

  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = begin + i * step;
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return active < limit; });
      ++active;
    }
    try {
      threads.emplace_back([&, value] {
        body(value);
        std::lock_guard<std::mutex> lock(mutex);
        --active;
        cv.notify_all();
      });
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // The slot was taken before the start, so a failed start gives it back. Nobody needs
        // waking, as only this thread waits.
        --active;
      }
      body(value);
    }
    // Join finished threads now and then so a long loop does not pile up thread objects.
    if (threads.size() >= 64) {
      for (auto& t : threads) t.join();
      threads.clear();
    }
  }
  // The threads use locals of this frame by reference, so none may outlive the call.
  for (auto& t : threads) t.join();
}
