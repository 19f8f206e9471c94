// How soon a 1080p movie is heard after Run, and after the script's call (the open, the card
// and Run), on the wall clock: movies made with the ffmpeg command line (`testsrc2` with
// temporal noise over it at a real bitrate, a tone from the first sample), each opened and run
// at once as a script does, the test mixer pulled every 1024 frames of real time from a block
// taken just before Run (or the call). Reports the mean and the most milliseconds from there
// to the first sound mixed (one block is the least: the block under way is already mixed),
// over the iterations. The movies: a fragmented MP4 of Motion JPEG 1080p30 and MP2, a
// fragmented MP4 of H.264 1080p30 with B-frames and AAC, an MPEG-2 program stream at 1080p25
// with MP2, H.264 and AAC in Matroska, VP9 and Opus in WebM, and H.264 with B-frames and AAC
// in an MPEG transport stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioTest.h"
#include "platform/audio/DSound.h"
#include "platform/movie/MovieClip.h"

namespace {

constexpr int kBlock = 1024;

struct Shape {
  const char* file;
  const char* options;  // the encoders' and the muxer's
};
const Shape kShapes[] = {
    {"frag.mp4", "-r 30 -c:v mjpeg -q:v 4 -c:a mp2 -movflags frag_keyframe+empty_moov+default_base_moof"},
    {"bframes.mp4",
     "-r 30 -c:v libx264 -preset veryfast -b:v 16M -bf 2 -g 30 -pix_fmt yuv420p -c:a aac "
     "-movflags frag_keyframe+empty_moov"},
    {"program.vob", "-r 25 -c:v mpeg2video -b:v 16M -maxrate 16M -bufsize 8M -c:a mp2 -f vob"},
    {"h264.mkv", "-r 25 -c:v libx264 -preset veryfast -b:v 16M -g 25 -pix_fmt yuv420p -c:a aac"},
    {"vp9.webm", "-r 25 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 16M -c:a libopus -ar 48000"},
    {"h264.ts", "-r 25 -c:v libx264 -preset veryfast -b:v 16M -bf 2 -g 25 -pix_fmt yuv420p -c:a aac"},
};

std::string MakeMovie(const std::filesystem::path& dir, const Shape& shape) {
  const std::string path = (dir / shape.file).string();
  if (std::filesystem::exists(path)) return path;
  const std::string command =
      std::string(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=2 -f lavfi -i "
          "sine=frequency=441:sample_rate=44100:duration=2 -vf noise=alls=24:allf=t ") +
      shape.options + " " + path;
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// Milliseconds from Run (or, `fromCall`, from the script's call: the open, the card and Run
// together) to the first sound the mixer takes; < 0 when none came in a second.
double StartMs(const std::string& path, audio::SoundDevice* device, bool fromCall) {
  HRESULT hr = E_FAIL;
  std::string why;
  WAVEFORMATEX fmt{1, 2, 44100, 44100 * 4, 4, 16, 0};
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 44100 * 4, 0, &fmt};
  std::unique_ptr<audio::SoundBuffer> card;
  if (device->CreateSoundBuffer(&desc, &card) != DS_OK) return -1;
  card->Play(0, 0, DSBPLAY_LOOPING);
  // The mixer takes its block as the call comes; its blocks come on their own schedule from
  // there, however long the call takes.
  if (fromCall) audio::test::Pull(kBlock);
  auto next = std::chrono::steady_clock::now();
  auto clip = movie::Clip::Open(path, nullptr, &hr, &why);
  if (!clip) return -1;
  clip->AttachSound(card.get(), 0);
  if (!fromCall) {
    audio::test::Pull(kBlock);
    next = std::chrono::steady_clock::now();
  }
  clip->Run();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(double(kBlock) / 44100));
  double ms = -1;
  for (int block = 1; block <= 44100 / kBlock && ms < 0; ++block) {
    next += period;
    std::this_thread::sleep_until(next);
    const std::vector<int16_t> mixed = audio::test::Pull(kBlock);
    for (size_t i = 0; i < mixed.size(); i += 2)
      if (std::abs(int(mixed[i])) >= 50) {
        ms = 1000.0 * (double(block * kBlock) + double(i / 2)) / 44100;
        break;
      }
  }
  clip.reset();
  return ms;
}

void Start(benchmark::State& state, bool fromCall) {
  const Shape& shape = kShapes[state.range(0)];
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vg_movie_start_bench";
  std::filesystem::create_directories(dir);
  const std::string path = MakeMovie(dir, shape);
  if (path.empty()) {
    state.SkipWithError("no ffmpeg to make the movie");
    return;
  }
  audio::SetBackend(audio::Backend::Test);
  HRESULT hr = E_FAIL;
  auto device = audio::CreateSoundDevice(&hr);
  if (!device) {
    state.SkipWithError("no test sound device");
    return;
  }
  double sum = 0, most = 0;
  for (auto _ : state) {
    const double ms = StartMs(path, device.get(), fromCall);
    if (ms < 0) {
      state.SkipWithError("the movie was not heard");
      return;
    }
    sum += ms;
    most = std::max(most, ms);
  }
  state.SetLabel(shape.file);
  state.counters["mean_ms"] = sum / double(state.iterations());
  state.counters["most_ms"] = most;
  std::filesystem::remove_all(dir);
}
void BM_StartAfterRun(benchmark::State& state) { Start(state, false); }
void BM_StartAfterTheCall(benchmark::State& state) { Start(state, true); }
constexpr int kLastShape = int(sizeof kShapes / sizeof kShapes[0]) - 1;
BENCHMARK(BM_StartAfterRun)
    ->DenseRange(0, kLastShape)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StartAfterTheCall)
    ->DenseRange(0, kLastShape)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
