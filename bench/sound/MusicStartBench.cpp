// What a play request costs the caller (the main thread) for a 5-second and a 5-minute WAVE
// track: the request reads the first buffer's worth and the music thread the rest, so the
// long track should start as fast as the short one. Reports both and `ratio` (long / short;
// the target is 1.5 at most, that is no more within the noise).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "platform/audio/AudioTest.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"

namespace {

// A 44.1 kHz stereo 16-bit WAVE file of `seconds` of a ramp.
std::string WriteWave(const std::filesystem::path& path, uint32_t seconds) {
  const uint32_t bytes = seconds * 44100u * 4u;
  auto put32 = [](std::ofstream& o, uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    o.write(b, 4);
  };
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write("RIFF", 4);
  put32(o, 36 + bytes);
  o.write("WAVEfmt ", 8);
  put32(o, 16);
  const char fmt[16] = {1, 0, 2, 0,  0x44, static_cast<char>(0xAC), 0, 0, 0x10, static_cast<char>(0xB1), 2,
                        0, 4, 0, 16, 0};
  o.write(fmt, 16);
  o.write("data", 4);
  put32(o, bytes);
  std::vector<char> second(44100u * 4u);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>(i * 7);
  for (uint32_t s = 0; s < seconds; ++s) o.write(second.data(), static_cast<std::streamsize>(second.size()));
  return path.string();
}

LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

double StartMs(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  Music_Play(0, path.c_str(), 1, true);
  const auto t1 = std::chrono::steady_clock::now();
  Music_Stop();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void BM_MusicStartShortAndLongWave(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vg_music_start_bench";
  std::filesystem::create_directories(dir);
  const std::string shortTrack = WriteWave(dir / "short.wav", 5);
  const std::string longTrack = WriteWave(dir / "long.wav", 300);
  win::headless::Install();
  WNDCLASSA wc{};
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = "MusicBenchOwner";
  RegisterClassA(&wc);
  HWND owner =
      CreateWindowExA(0, "MusicBenchOwner", "owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  audio::SetBackend(audio::Backend::Test);
  if (!owner || DS_Create(owner, nullptr) != DS_OK || !Music_Create(owner, 1)) {
    state.SkipWithError("no music device");
    return;
  }
  double shortMs = 0, longMs = 0;
  for (auto _ : state) {
    shortMs += StartMs(shortTrack);
    longMs += StartMs(longTrack);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["short_ms"] = shortMs / n;
  state.counters["long_ms"] = longMs / n;
  state.counters["ratio"] = shortMs > 0 ? longMs / shortMs : 0;
  Music_Destroy();
  DS_Release();
  DestroyWindow(owner);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MusicStartShortAndLongWave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
