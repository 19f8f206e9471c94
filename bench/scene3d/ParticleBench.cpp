// The particle scene's spawning at its capacity: 16,384 particles spawned into an empty list,
// against as many billboards made and stored in a plain loop (each on the heap, as a particle
// is). Each iteration does both and reports spawn_ms, raw_ms and ratio (spawn / raw; the
// target is 2 at most): a search for a free slot that grows with the list shows here at once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <vector>

#include "framework/base/Log.h"
#include "scene3d/Billboard.h"
#include "scene3d/SceneMgr.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_SpawnAtCapacity(benchmark::State& state) {
  SetLogEnable(0);
  // Freed particles stay with the allocator, so that neither loop pays for the pages the
  // other gave back to the system.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  SceneSetInfo(0, 1, 1, 1, "*");  // snow: the type the pre-warm spawns most of
  constexpr size_t kCount = CParticleList::kMaxParticles;
  const BillboardDesc desc{1, 2, 3, 0.5f, 0.5f, 0, 0, 0, 0xCCFFFFFFu, 0, 0, 1, 1};
  std::vector<CBillboard*> raw;
  raw.reserve(kCount);
  double spawnMs = 0, rawMs = 0;
  bool spawnFirst = true;
  for (auto _ : state) {
    CParticleList list;
    auto spawn = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      for (size_t i = 0; i < kCount; ++i) list.Spawn();
      spawnMs += Ms(std::chrono::steady_clock::now() - t0);
    };
    auto write = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      for (size_t i = 0; i < kCount; ++i) raw.push_back(new CBillboard(&desc, 1.0 + (double)i, 2));
      rawMs += Ms(std::chrono::steady_clock::now() - t0);
    };
    // The loops take turns at going first: the allocator serves the first one from what the
    // last iteration freed and the second from fresh memory.
    if (spawnFirst) spawn(), write();
    else write(), spawn();
    spawnFirst = !spawnFirst;
    benchmark::DoNotOptimize(list.Size());
    benchmark::DoNotOptimize(raw.data());
    if (list.Size() != kCount) state.SkipWithError("the list did not fill");
    for (CBillboard* b : raw) delete b;
    raw.clear();
  }
  const double n = (double)state.iterations();
  state.counters["spawn_ms"] = spawnMs / n;
  state.counters["raw_ms"] = rawMs / n;
  state.counters["ratio"] = rawMs > 0 ? spawnMs / rawMs : 0;
}
BENCHMARK(BM_SpawnAtCapacity)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
