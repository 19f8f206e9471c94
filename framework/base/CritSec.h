// The one lock of the platform layer and a small parallel loop.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

// A critical section: may be taken again by the thread that holds it; every Lock needs
// its own Unlock.
class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  bool TryLock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Scope guard: locks on construction, unlocks on destruction.
class CCritSecLock {
 public:
  explicit CCritSecLock(CCritSec* cs) : m_cs(cs) { m_cs->Lock(); }
  explicit CCritSecLock(CCritSec& cs) : m_cs(&cs) { m_cs->Lock(); }
  ~CCritSecLock() { m_cs->Unlock(); }
  CCritSecLock(const CCritSecLock&) = delete;
  CCritSecLock& operator=(const CCritSecLock&) = delete;

 private:
  CCritSec* m_cs;
};

// Number of consecutive set bits of an affinity mask from bit 0, 1 to 32 (bit 0 is taken
// as present).
uint32_t CountProcessorsFromMask(uint64_t mask);
// Number of usable processors, 1 to 32, from this process's affinity mask; computed once.
uint32_t GetProcessorCount();

// Calls body(begin + i * step) for i in [0, count). Runs on up to twice the processor
// count of threads (at most 32) unless `serial` is set or there is one processor; returns
// when every call has finished. A value whose thread cannot be started runs on the caller.
void ParallelFor(uint32_t begin, uint32_t count, uint32_t step,
                 const std::function<void(uint32_t)>& body, bool serial);
// ParallelFor with an explicit processor count (the loop's thread limit follows from it).
void ParallelForWithProcessors(uint32_t processors, uint32_t begin, uint32_t count, uint32_t step,
                               const std::function<void(uint32_t)>& body, bool serial);
