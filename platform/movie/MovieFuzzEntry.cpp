#include "platform/movie/MovieFuzzEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/movie/MovieClip.h"

namespace {

// A temporary file holding the bytes; removed when it goes.
struct TempMovie {
  std::string path;
  explicit TempMovie(const uint8_t* data, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vg-movie-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
    path = name.data();
  }
  ~TempMovie() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// The picture handed out has the clip's size.
void CheckPicture(movie::Clip& clip) {
  std::vector<uint32_t> argb;
  if (clip.TakeFrame(&argb) && argb.size() != size_t(clip.Width()) * size_t(clip.Height())) std::abort();
}

// Unpaced: takes what the clip hands out until it ends; the code it ended with.
long PlayUnpaced(const std::string& path) {
  movie::test::ResetControls();
  movie::test::GetControls().unpaced = true;
  std::mutex m;
  std::condition_variable cv;
  bool note = false;
  HRESULT hr = E_FAIL;
  std::string why;
  auto clip = movie::Clip::Open(
      path,
      [&] {
        std::lock_guard<std::mutex> g(m);
        note = true;
        cv.notify_all();
      },
      &hr, &why);
  if (!clip) return 0;
  clip->Run();
  std::vector<int16_t> sound;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(m);
      // The fuzzer's own timeout catches a clip that never ends.
      cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return note; });
      note = false;
    }
    clip->Acknowledge();
    long code = 0;
    const bool event = clip->GetEvent(&code);
    CheckPicture(*clip);
    sound.clear();
    clip->TakeAudio(&sound);
    if (event) return code;
  }
}

// Against a clock moved a tenth of a second at a time once the clip has come to rest: the
// code it ended with, or 0 when a minute passed first.
long PlayPaced(const std::string& path) {
  movie::test::ResetControls();
  movie::test::ManualClock clock;
  movie::test::GetControls().clock = &clock;
  HRESULT hr = E_FAIL;
  std::string why;
  auto clip = movie::Clip::Open(path, nullptr, &hr, &why);
  movie::test::ResetControls();
  if (!clip) return 0;
  clip->Run();
  long last = 0;
  bool rewound = false;
  for (int step = 0; step < 600; ++step) {
    while (!clip->Settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    CheckPicture(*clip);
    if (clip->MostSoundHeld() > 2 * movie::kAudioRate) std::abort();
    long code = 0;
    while (clip->GetEvent(&code)) last = code;
    if (last != 0) {
      if (rewound || last != movie::EC_COMPLETE) break;
      rewound = true;
      last = 0;
      clip->Rewind();
    }
    clock.Advance(0.1);
  }
  return last;
}

}  // namespace

int MovieFuzzPlay(const uint8_t* data, size_t size) {
  TempMovie file(data, size);
  if (file.path.empty()) return 0;
  const long unpaced = PlayUnpaced(file.path);
  const long paced = PlayPaced(file.path);
  movie::test::ResetControls();
  return unpaced == movie::EC_COMPLETE && paced == movie::EC_COMPLETE ? 1 : 0;
}
