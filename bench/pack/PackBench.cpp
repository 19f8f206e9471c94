// Pack reader speed.
//  - Reading one packed 64 MiB file through _CPack against inflating the same raw deflate
//    stream from memory with zlib alone: inflate is the limit, so the reader should stay
//    within 1.25x of it (the "ratio" counter of BM_PackReadVsInflate).
//  - Mounting an archive of 20,000 entries: time and heap memory per entry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <random>
#include <string>
#include <zlib.h>

#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"

namespace fs = std::filesystem;

namespace {

// 67,108,864 bytes, which fits the uint32_t and uInt the size is narrowed to below. It must stay a
// multiple of 4096, since the fill loop writes whole blocks without checking the end.
constexpr size_t kBigSize = 64u << 20;
constexpr int kFolders = 100, kFilesPerFolder = 199;  // 100 folders + 19,900 files = 20,000 entries

// Everything the benchmarks share: expected, stream and bigPak carry the same bytes, both
// compressed with 6 as the last setting, so the reader and plain zlib do comparable work.
struct Fixture {
  fs::path dir;
  std::string bigPak, manyPak;
  std::string stream;  // the raw deflate stream of the big file
  std::string expected;

  Fixture() {
    char templ[] = "/tmp/pack-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence a writable array and not a string
    // literal.
    dir = mkdtemp(templ);
    // Game-like data: stretches of noise (pictures, sound) between compressible text.
    std::mt19937 rng(1);
    expected.resize(kBigSize);
    for (size_t i = 0; i < kBigSize; i += 4096) {
      // Blocks 0, 3, 6 and so on are noise, the other two of each three are letters picked at
      // random from the 44-character phrase. The fixed seed gives the same data on every run.
      const bool noise = (i / 4096) % 3 == 0;
      for (size_t j = i; j < i + 4096; ++j)
        expected[j] = noise ? char(rng()) : "the quick brown fox jumps over the lazy dog "[rng() % 44];
    }
    PakSource big;
    big.name = "big.bin";
    big.data = expected;
    bigPak = (dir / "big.pak").string();
    std::string error;
    if (!PakWriteArchive(bigPak, {big}, 6, &error)) std::abort();
    stream = PakRawDeflate(expected, 6);

    std::vector<PakSource> root;
    for (int f = 0; f < kFolders; ++f) {
      PakSource folder;
      folder.name = "folder" + std::to_string(f);
      folder.isFolder = true;
      for (int i = 0; i < kFilesPerFolder; ++i) {
        PakSource file;
        file.name = "picture_" + std::to_string(i) + ".png";
        // The contents differ in every file, as the index stays below 1000: folder 3, file 7 holds
        // "data 3007".
        file.data = "data " + std::to_string(f * 1000 + i);
        folder.children.push_back(std::move(file));
      }
      root.push_back(std::move(folder));
    }
    manyPak = (dir / "many.pak").string();
    if (!PakWriteArchive(manyPak, std::move(root), 6, &error)) std::abort();
  }
  ~Fixture() { fs::remove_all(dir); }
};

// The first call builds the fixture, which is slow, so each benchmark calls this before its timing
// loop.
Fixture& Data() {
  static Fixture f;
  return f;
}

void RawInflate(const std::string& stream, char* out, size_t size) {
  z_stream z{};
  // Negative window bits mean raw deflate, with no zlib header or checksum, over a 32 KiB window.
  // This has to match what PakRawDeflate made.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = uInt(size);
  // One call is enough because the whole input and the whole output buffer are present; a stream
  // that is cut short or longer than `size` does not reach Z_STREAM_END and aborts.
  if (inflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  inflateEnd(&z);
}

void BM_PackRead64MiB(benchmark::State& state) {
  Fixture& d = Data();
  _CPack pack;
  if (!pack.Open(d.bigPak.c_str(), 0, nullptr)) std::abort();
  std::string buf(kBigSize, '\0');
  for (auto _ : state) {
    uint32_t got = 0;
    if (!pack.Read("big.bin", buf.data(), uint32_t(buf.size()), &got) || got != kBigSize) std::abort();
    benchmark::DoNotOptimize(buf.data());
  }
  // Compared once, after the loop, so the check costs no measured time; it sees what the last
  // iteration read.
  if (buf != d.expected) std::abort();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
BENCHMARK(BM_PackRead64MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_RawInflate64MiB(benchmark::State& state) {
  Fixture& d = Data();
  std::string buf(kBigSize, '\0');
  for (auto _ : state) {
    RawInflate(d.stream, buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
BENCHMARK(BM_RawInflate64MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Both in turn on each iteration, so that the ratio compares like with like.
void BM_PackReadVsInflate(benchmark::State& state) {
  Fixture& d = Data();
  _CPack pack;
  if (!pack.Open(d.bigPak.c_str(), 0, nullptr)) std::abort();
  std::string buf(kBigSize, '\0');
  double packSec = 0, inflateSec = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    uint32_t got = 0;
    pack.Read("big.bin", buf.data(), uint32_t(buf.size()), &got);
    auto t1 = Clock::now();
    RawInflate(d.stream, buf.data(), buf.size());
    auto t2 = Clock::now();
    packSec += std::chrono::duration<double>(t1 - t0).count();
    inflateSec += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["pack_ms"] = packSec / n * 1e3;
  state.counters["inflate_ms"] = inflateSec / n * 1e3;
  // A ratio of totals, so the iteration count cancels out: 50 ms against 40 ms gives 1.25.
  state.counters["ratio"] = packSec / inflateSec;
}
BENCHMARK(BM_PackReadVsInflate)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Mount20000Entries(benchmark::State& state) {
  Fixture& d = Data();
  // The 1 is the folder itself: 100 * (199 + 1) = 20,000. GetFileCount is checked against the
  // 19,900 files alone.
  constexpr double kEntries = kFolders * (kFilesPerFolder + 1);
  double bytes = 0;
  for (auto _ : state) {
    // Hands free heap memory back to the system, so that each mount starts from a similar heap.
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    _CPack pack;
    if (!pack.Open(d.manyPak.c_str(), 0, nullptr) || pack.GetFileCount() != kFolders * kFilesPerFolder)
      std::abort();
    // Taken while the archive is still open, so it counts what a mount keeps. Each iteration
    // overwrites it, and the counter shows the last one.
    bytes = double(mallinfo2().uordblks - before);
    // Closing is kept out of the mount time.
    state.PauseTiming();
    pack.Close();
    state.ResumeTiming();
  }
  state.counters["entries"] = kEntries;
  // The flags multiply by the iterations, divide by the time and invert, giving seconds per entry:
  // a 20 ms mount shows as 1 microsecond.
  state.counters["time_per_entry"] = benchmark::Counter(
      kEntries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytes / kEntries;
}
BENCHMARK(BM_Mount20000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before any benchmark runs; the handler ignores the text it is given, which is why main is
  // written out here.
  SetDebugOutput([](const char*) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
