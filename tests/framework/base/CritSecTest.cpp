/*
 * Checks a re-entrant lock, a processor count taken from a bit mask, and a parallel loop given a
 * first value, a count and a step. The lock tests probe from a second thread, joined before its
 * result is read. The loop tests record what the body saw and compare it after the call, so they
 * rely on the loop waiting for its workers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "framework/base/CritSec.h"

TEST(CritSec, SameThreadMayReenter) {
  CCritSec cs;
  cs.Lock();
  cs.Lock();
  cs.Unlock();
  // Still held once: another thread must not get it.
  bool other = true;
  // The probe needs another thread, as this one may re-enter.
  std::thread([&] { other = cs.TryLock(); if (other) cs.Unlock(); }).join();
  EXPECT_FALSE(other);
  cs.Unlock();
  std::thread([&] { other = cs.TryLock(); if (other) cs.Unlock(); }).join();
  EXPECT_TRUE(other);
}

TEST(CritSec, ScopeGuardUnlocksOnExit) {
  CCritSec cs;
  { CCritSecLock guard(cs); }
  bool got = false;
  std::thread([&] { got = cs.TryLock(); if (got) cs.Unlock(); }).join();
  EXPECT_TRUE(got);
}

TEST(ProcessorCount, CountsConsecutiveBitsFromZero) {
  // 0x0D is binary 1101: bit 1 is clear, so counting stops at 1. Forty set bits are capped at 32,
  // and an empty mask still gives 1.
  struct Case { uint64_t mask; uint32_t count; } cases[] = {
      {0x3, 2}, {0x5, 1}, {0x0F, 4}, {0x0D, 1}, {0xFFFFFFFFull, 32}, {0xFFFFFFFFFFull, 32}, {0x0, 1}};
  for (const auto& c : cases) EXPECT_EQ(CountProcessorsFromMask(c.mask), c.count) << std::hex << c.mask;
  uint32_t n = GetProcessorCount();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 32u);
}

TEST(ParallelFor, CountOneRunsOnCallerWhateverSerialSays) {
  for (bool serial : {false, true}) {
    std::thread::id seen;
    ParallelFor(7, 1, 3, [&](uint32_t v) { EXPECT_EQ(v, 7u); seen = std::this_thread::get_id(); }, serial);
    EXPECT_EQ(seen, std::this_thread::get_id());
  }
}

TEST(ParallelFor, EveryValueOnceAndAtMostTwicePerProcessorAtOnce) {
  std::mutex m;
  std::multiset<uint32_t> values;
  std::atomic<int> running{0}, peak{0};
  ParallelForWithProcessors(4, 100, 20, 5, [&](uint32_t v) {
    int now = ++running;
    int p = peak.load();
    // A failed exchange reloads p, so the loop ends once the peak is at least now.
    while (now > p && !peak.compare_exchange_weak(p, now)) {}
    // Keeps calls overlapping; without it the peak could stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { std::lock_guard<std::mutex> l(m); values.insert(v); }
    --running;
  }, false);
  ASSERT_EQ(values.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(values.count(100 + i * 5), 1u);
  // 4 processors times 2.
  EXPECT_LE(peak.load(), 8);
  EXPECT_GE(peak.load(), 2);
}

TEST(ParallelFor, SerialRunsInOrderOnCaller) {
  std::vector<uint32_t> order;
  const auto caller = std::this_thread::get_id();
  ParallelForWithProcessors(8, 0, 5, 2, [&](uint32_t v) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(v);
  }, true);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 4, 6, 8}));
}
