// How fast the movie layer decodes a real movie's pictures: 10 s of 1080p60 H.264 at
// 20 Mbit/s (the test source with noise over it, so that it does not compress), decoded by a
// clip as fast as it can (the picture track's decoder and its scaling to ARGB, which every
// picture shown goes through), beside `ffmpeg -threads 0 -i FILE -f null -` on the same file
// and the same cores. Reports both in pictures a second and `ratio` (FFmpeg's rate over the
// clip's; the goal is 1.2 at most). The movie is made with the ffmpeg command line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/movie/MovieClip.h"

namespace {

constexpr int kSeconds = 10, kFps = 60;

// Runs a shell command; true when it succeeded.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string MakeMovie(const std::filesystem::path& dir) {
  const std::string path = (dir / "hd60.mkv").string();
  if (std::filesystem::exists(path)) return path;
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=" + std::to_string(kFps) +
      ":duration=" + std::to_string(kSeconds) +
      " -vf noise=alls=24:allf=t -c:v libx264 -preset veryfast -b:v 20M -maxrate 20M -bufsize 20M -g " +
      std::to_string(kFps) + " -pix_fmt yuv420p " + path;
  return Run(command) ? path : std::string();
}

// The pictures a clip decodes from `path` unpaced, and the seconds it takes.
double ClipSeconds(const std::string& path, int* pictures) {
  movie::test::ResetControls();
  movie::test::GetControls().unpaced = true;
  std::mutex m;
  std::condition_variable cv;
  bool news = false;
  HRESULT hr = E_FAIL;
  std::string why;
  const auto t0 = std::chrono::steady_clock::now();
  auto clip = movie::Clip::Open(
      path,
      [&] {
        std::lock_guard<std::mutex> g(m);
        news = true;
        cv.notify_all();
      },
      &hr, &why);
  if (!clip) return -1;
  clip->Run();
  std::vector<uint32_t> picture;
  *pictures = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return news; });
      news = false;
    }
    clip->Acknowledge();
    long code = 0;
    const bool ended = clip->GetEvent(&code);
    if (clip->TakeFrame(&picture)) ++*pictures;
    if (ended) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clip.reset();
  movie::test::ResetControls();
  return seconds;
}

double FfmpegSeconds(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!Run("ffmpeg -v error -threads 0 -i " + path + " -f null -")) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PictureDecode1080p60BesideFfmpeg(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vg_picture_decode_bench";
  std::filesystem::create_directories(dir);
  const std::string path = MakeMovie(dir);
  if (path.empty()) {
    state.SkipWithError("no ffmpeg to make the movie");
    return;
  }
  double clip = 0, ffmpeg = 0;
  int pictures = 0;
  for (auto _ : state) {
    const double c = ClipSeconds(path, &pictures), f = FfmpegSeconds(path);
    if (c <= 0 || f <= 0) {
      state.SkipWithError("the movie did not play");
      return;
    }
    clip += c;
    ffmpeg += f;
  }
  const double n = double(state.iterations()), total = double(kSeconds * kFps);
  state.counters["clip_fps"] = total * n / clip;
  state.counters["ffmpeg_fps"] = total * n / ffmpeg;
  state.counters["shown"] = pictures;
  state.counters["ratio"] = clip / ffmpeg;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PictureDecode1080p60BesideFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
