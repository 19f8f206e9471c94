// One second of output from 32 playing voices, mixed by the audio layer in the 1024-frame
// pieces SDL asks for, against a plain clamped sum of the same samples. The mixer also
// applies each voice's gain and follows its position; the target is within twice the sum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/AudioTest.h"
#include "platform/audio/DSound.h"

namespace {

constexpr int kVoices = 32;
constexpr uint32_t kFrames = 44100;  // one second of output
constexpr uint32_t kPiece = 1024;

// Two seconds of stereo noise per voice, the same for both contestants.
std::vector<std::vector<int16_t>> Sources() {
  std::vector<std::vector<int16_t>> v(kVoices, std::vector<int16_t>(2 * 2 * kFrames));
  uint32_t x = 2463534242u;
  for (auto& s : v)
    for (auto& sample : s) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      sample = static_cast<int16_t>(x >> 20);
    }
  return v;
}

void BM_MixerThirtyTwoVoices(benchmark::State& state) {
  audio::SetBackend(audio::Backend::Test);
  auto device = audio::CreateSoundDevice(nullptr);
  const auto sources = Sources();
  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  std::vector<std::unique_ptr<audio::SoundBuffer>> buffers;
  for (const auto& s : sources) {
    const DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, static_cast<DWORD>(s.size() * 2), 0, &f};
    std::unique_ptr<audio::SoundBuffer> b;
    device->CreateSoundBuffer(&d, &b);
    void *p1, *p2;
    DWORD n1, n2;
    b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
    std::memcpy(p1, s.data(), n1);
    b->Unlock(p1, n1, p2, n2);
    b->SetVolume(-600);
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(std::move(b));
  }
  std::vector<int16_t> out(2 * kPiece);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFrames; done += kPiece) {
      device->Mix(out.data(), std::min(kPiece, kFrames - done));
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_MixerThirtyTwoVoices)->Unit(benchmark::kMicrosecond);

void BM_PlainSumThirtyTwoVoices(benchmark::State& state) {
  const auto sources = Sources();
  std::vector<int32_t> acc(2 * kPiece);
  std::vector<int16_t> out(2 * kPiece);
  uint32_t pos = 0;
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFrames; done += kPiece) {
      const uint32_t n = std::min(kPiece, kFrames - done);
      std::fill(acc.begin(), acc.end(), 0);
      for (const auto& s : sources) {
        const int16_t* p = s.data() + 2 * pos;
        for (uint32_t i = 0; i < 2 * n; ++i) acc[i] += p[i];
      }
      for (uint32_t i = 0; i < 2 * n; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
      benchmark::DoNotOptimize(out.data());
      pos = (pos + n) % (2 * kFrames - kPiece);
    }
  }
}
BENCHMARK(BM_PlainSumThirtyTwoVoices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
