// The music window in stream mode on the test output: files held whole or streamed through
// the ring buffer, the play modes with their partner file, fades, the master cap, position,
// and the CD mode that finds no drive.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VG_HAS_ASAN 1
#endif
#endif
#ifndef VG_HAS_ASAN
#define VG_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || VG_HAS_ASAN
// The allocator's own count (mallinfo2 does not see the sanitizer's heap).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "SoundFixture.h"
#include "framework/base/Pack.h"
#include "framework/base/PackBuilder.h"
#include "framework/sound/Music.h"
#include "framework/sound/SoundStream.h"

using namespace soundtest;

namespace {

constexpr uint32_t kStep = 4410;  // output frames between two refills (100 ms)

// Stereo frames whose both sides count up from `start`: each output frame names its source.
std::vector<uint8_t> Counter(uint32_t frames, int start) {
  std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i)
    v[2 * i] = v[2 * i + 1] = static_cast<int16_t>(start + static_cast<int>(i));
  return Samples16(v);
}

class MusicTest : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    ASSERT_TRUE(Music_Create(owner, 1));
    ASSERT_TRUE(Music_IsReady());
  }
  void TearDown() override {
    Music_Destroy();
    Music_SetRefillHookForTest(nullptr);
    SoundFixture::TearDown();
  }
  std::string PutMusic(const std::string& name, uint32_t frames, int start) {
    return Put("music\\" + name, MakeWav(2, 44100, 16, Counter(frames, start)));
  }
  // The left side of `frames` output frames, with a refill after every 100 ms.
  std::vector<int16_t> Listen(uint32_t frames) {
    std::vector<int16_t> left;
    while (frames > 0) {
      const uint32_t n = std::min(frames, kStep);
      const std::vector<int16_t> out = audio::test::Pull(n);
      for (uint32_t i = 0; i < n; ++i) left.push_back(out[2 * i]);
      frames -= n;
      Music_RunStreamStep();
    }
    return left;
  }
  // Where the heard frames first differ from the expected sequence (-1: none).
  template <typename Expected>
  static long FirstMismatch(const std::vector<int16_t>& heard, Expected expected) {
    for (size_t k = 0; k < heard.size(); ++k)
      if (heard[k] != static_cast<int16_t>(expected(k))) return static_cast<long>(k);
    return -1;
  }
  DSSound* Bgm() { return g_pDirectSound->Sounds().empty() ? nullptr : g_pDirectSound->Sounds().front(); }
};

TEST_F(MusicTest, ASmallFileIsHeldWholeAndLoopsOrPlaysOnce) {
  const std::string path = PutMusic("bgm01a.wav", 25600, 0);  // 100 KB
  Music_Play(0, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(audio::test::Plays()[0].bytes, 102400u);
  EXPECT_TRUE(audio::test::Plays()[0].looping);
  EXPECT_EQ(FirstMismatch(Listen(60000), [](size_t k) { return k % 25600; }), -1);
  EXPECT_TRUE(Music_IsPlaying());

  Music_Stop();
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_FALSE(Music_RunStreamStep());  // no thread left
  audio::test::ResetControls();
  Music_Play(0, path.c_str(), 0, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_FALSE(audio::test::Plays()[0].looping);
  EXPECT_EQ(FirstMismatch(Listen(40000), [](size_t k) { return k < 25600 ? k : 0; }), -1);
  EXPECT_TRUE(Music_IsPlaying());  // still "playing" after the end
}

TEST_F(MusicTest, ALargeFileStreamsThroughTheRingThenSilence) {
  const std::string path = PutMusic("bgm02a.wav", 262144, 7);  // 1 MB
  Music_Play(1, path.c_str(), 0, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(audio::test::Plays()[0].bytes, 0x40000u);
  EXPECT_TRUE(audio::test::Plays()[0].looping);
  const auto heard = Listen(262144 + 30000);
  EXPECT_EQ(FirstMismatch(heard, [](size_t k) { return k < 262144 ? 7 + k : 0; }), -1);
  EXPECT_TRUE(Music_IsPlaying());
  const uint32_t before = Music_GetPosition();
  Tick(500);
  EXPECT_EQ(Music_GetPosition(), before + 500);
}

TEST_F(MusicTest, ALargeFileLoopsInModeOne) {
  const std::string path = PutMusic("bgm03a.wav", 76800, 0);  // 300 KB
  Music_Play(2, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  EXPECT_EQ(FirstMismatch(Listen(170000), [](size_t k) { return k % 76800; }), -1);
}

TEST_F(MusicTest, ModeTwoGoesOnToTheBFileWithoutAGapAndLoopsIt) {
  // "a" shorter than the buffer (65,536 frames) ends in it: what follows must be "b", never
  // "a" again; a "b" longer than "a" plays whole.
  struct Case {
    uint32_t aFrames, bFrames;
  } cases[] = {{25600, 12800}, {32000, 12800}, {12000, 80000}, {32000, 80000}, {70000, 12800}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aFrames) + " then " + std::to_string(c.bFrames));
    audio::test::ResetControls();
    const std::string name = "bgm5" + std::to_string(n++);
    const std::string a = PutMusic(name + "a.wav", c.aFrames, 0);
    PutMusic(name + "b.wav", c.bFrames, 20000);
    char request[260];
    std::strcpy(request, a.c_str());
    Music_Play(4, request, 2, true);
    Music_WaitForTrackForTest();
    EXPECT_STREQ(request, a.c_str());  // the caller's buffer keeps its name
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    EXPECT_EQ(audio::test::Plays()[0].bytes, 0x40000u);
    const uint32_t frames = c.aFrames + 2 * c.bFrames + 20000;
    const uint32_t aFrames = c.aFrames, bFrames = c.bFrames;
    EXPECT_EQ(FirstMismatch(Listen(frames),
                            [&](size_t k) { return k < aFrames ? k : 20000 + (k - aFrames) % bFrames; }),
              -1);
    // The current file is now the b name: asking for a again starts it over.
    Music_Play(4, a.c_str(), 2, true);
    Music_WaitForTrackForTest();
    EXPECT_EQ(audio::test::Plays().size(), 2u);
    Music_Stop();
  }
}

// A sine of `hz` at half scale in the given PCM format.
std::string Tone(int channels, int rate, int bits, uint32_t frames, double hz) {
  std::vector<uint8_t> pcm;
  for (uint32_t i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * hz * i / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 8) {
        pcm.push_back(static_cast<uint8_t>(std::lrint(v * 127) + 128));
      } else {
        const int16_t w = static_cast<int16_t>(std::lrint(v * 32767));
        pcm.push_back(static_cast<uint8_t>(w & 0xFF));
        pcm.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
      }
    }
  }
  return MakeWav(channels, rate, bits, pcm);
}

TEST_F(MusicTest, ModeTwoPlaysALoopFileInAnotherFormatAtItsOwnPitch) {
  struct Format {
    int channels, rate, bits;
  };
  struct Case {
    Format a, b;
  };
  // The last rows differ only in the bit depth: the loop file is still read in its own.
  const Case cases[] = {
      {{2, 44100, 16}, {2, 44100, 16}}, {{1, 44100, 16}, {2, 44100, 16}}, {{2, 44100, 16}, {1, 44100, 16}},
      {{2, 44100, 16}, {2, 48000, 16}}, {{2, 48000, 16}, {1, 44100, 8}},  {{1, 48000, 8}, {2, 44100, 16}},
      {{1, 44100, 16}, {1, 48000, 8}},  {{1, 44100, 8}, {2, 48000, 16}},  {{2, 44100, 16}, {2, 44100, 8}},
      {{2, 44100, 8}, {2, 44100, 16}},  {{1, 22050, 8}, {1, 22050, 16}},
  };
  // Odd numbers of output frames between refills, so that the play cursor stops anywhere in a frame.
  const uint32_t steps[] = {4409, 3001, 5003, 4411, 2999};
  constexpr double kAHz = 300.0, kBHz = 1000.0;
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.a.channels) + "x" + std::to_string(c.a.rate) + "x" +
                             std::to_string(c.a.bits) + " then " + std::to_string(c.b.channels) + "x" +
                             std::to_string(c.b.rate) + "x" + std::to_string(c.b.bits);
    SCOPED_TRACE(what);
    audio::test::ResetControls();
    const std::string name = "bgm7" + std::to_string(n++);
    const uint32_t aFrames = c.a.rate * 3 / 10, bFrames = c.b.rate / 2;  // 0.3 s, then 0.5 s looped
    const std::string a =
        Put("music\\" + name + "a.wav", Tone(c.a.channels, c.a.rate, c.a.bits, aFrames, kAHz));
    Put("music\\" + name + "b.wav", Tone(c.b.channels, c.b.rate, c.b.bits, bFrames, kBHz));
    Debug().clear();
    Music_Play(0, a.c_str(), 2, true);
    Music_WaitForTrackForTest();
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    std::vector<int16_t> heard;
    for (size_t k = 0; heard.size() < 44100 * 3; ++k) {
      const uint32_t frames = steps[k % std::size(steps)];
      const std::vector<int16_t> out = audio::test::Pull(frames);
      for (uint32_t i = 0; i < frames; ++i) heard.push_back(out[2 * i]);
      Music_RunStreamStep();
    }
    // Never silence: every 50 ms has sound in it.
    for (size_t at = 0; at + 2205 <= heard.size(); at += 2205) {
      int16_t loudest = 0;
      for (size_t k = at; k < at + 2205; ++k) loudest = std::max<int16_t>(loudest, std::abs(heard[k]));
      ASSERT_GT(loudest, 8000) << "silent at frame " << at;
    }
    auto crossings = [&](size_t from, size_t frames) {
      std::vector<uint8_t> bytes(frames * 2);
      std::memcpy(bytes.data(), heard.data() + from, bytes.size());
      return Crossings(bytes, 1);
    };
    // "a" for its 0.3 s, then "b" at its own pitch through several refills and its loops.
    EXPECT_NEAR(crossings(0, 13000), kAHz * 13000 / 44100, 3);
    EXPECT_NEAR(crossings(14000, 110250), kBHz * 110250 / 44100, 8);
    // The loop file converts to the length it promised: it goes round without a line.
    EXPECT_EQ(Debug(), "");
    Music_Stop();
  }
}

// Below 1000 Hz nothing is resampled when the loop file has the intro's rate: its other bit
// depth or channels are converted, and it plays.
TEST_F(MusicTest, ModeTwoAtARateBelowAThousandHertzPlaysItsLoopFile) {
  int n = 0;
  for (const int rate : {100, 999}) {
    SCOPED_TRACE(rate);
    audio::test::ResetControls();
    const std::string name = "bgm9" + std::to_string(n++);
    // A constant level: 16-bit mono at 8000 for a tenth of a second, then 8-bit stereo at 0xC0.
    const std::string a = Put("music\\" + name + "a.wav",
                              MakeWav(1, rate, 16, Samples16(std::vector<int16_t>(rate / 10, 8000))));
    Put("music\\" + name + "b.wav", MakeWav(2, rate, 8, std::vector<uint8_t>(size_t(rate) * 2, 0xC0)));
    Debug().clear();
    Music_Play(0, a.c_str(), 2, true);
    Music_WaitForTrackForTest();
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    const auto heard = Listen(44100 * 3);
    // The intro, then the loop file without a gap, round and round.
    EXPECT_EQ(heard[100], 8000);
    EXPECT_EQ(heard.back(), 16384);
    for (size_t k = 0; k < heard.size(); ++k) ASSERT_GE(heard[k], 8000) << k;
    EXPECT_EQ(Debug(), "");
    Music_Stop();
  }
}

// Bytes of music files read on the thread that asked for the track, and on any thread.
std::atomic<uint64_t> g_callerBytes{0}, g_allBytes{0};
std::thread::id g_caller;

class CountingReader final : public SoundReader {
 public:
  explicit CountingReader(std::unique_ptr<SoundReader> inner) : m_inner(std::move(inner)) {}
  uint64_t Size() const override { return m_inner->Size(); }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    const uint32_t got = m_inner->ReadAt(offset, out, bytes);
    if (std::this_thread::get_id() == g_caller) g_callerBytes += got;
    g_allBytes += got;
    return got;
  }

 private:
  std::unique_ptr<SoundReader> m_inner;
};

std::unique_ptr<SoundReader> OpenCounting(const char* path) {
  std::unique_ptr<SoundReader> inner = DS_OpenSoundReader(path);
  return inner ? std::make_unique<CountingReader>(std::move(inner)) : nullptr;
}

// Positions in a compressed file are counted in 32 bits: one that claims more than 4 GB is
// refused with a log line, before anything is read or reserved for it.
class HugeOggReader final : public SoundReader {
 public:
  uint64_t Size() const override { return uint64_t{1} << 33; }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    std::memset(out, 0, bytes);
    if (offset == 0) std::memcpy(out, "OggS", std::min<uint32_t>(bytes, 4));
    return bytes;
  }
};

TEST_F(MusicTest, ACompressedFileTooLargeToHoldIsRefusedWithALogLine) {
  DS_SetSoundReaderOpenerForTest(
      [](const char*) -> std::unique_ptr<SoundReader> { return std::make_unique<HugeOggReader>(); });
  struct Restore {
    ~Restore() { DS_SetSoundReaderOpenerForTest(nullptr); }
  } restore;
  Debug().clear();
  EXPECT_EQ(SoundStream::Open("bgm\\huge.ogg"), nullptr);
  EXPECT_NE(Debug().find("dslib:Error(bgm\\huge.ogg): file too large."), std::string::npos) << Debug();
}

// Bytes this thread has read from files so far, as the system counts them: a file loaded whole
// anywhere below the play request shows here.
uint64_t ThreadReadBytes() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no /proc/thread-self/io";
  return 0;
}

// A play request reads nothing on the thread that asks (a slow disk would hold up its frame):
// the track opens on the music thread from its first buffer's worth, and the rest is read
// there as it plays.
TEST_F(MusicTest, APlayRequestReadsNothingAndTheTrackStartsFromItsFirstBuffer) {
  DS_SetSoundReaderOpenerForTest(&OpenCounting);
  struct Restore {
    ~Restore() { DS_SetSoundReaderOpenerForTest(nullptr); }
  } restore;
  g_caller = std::this_thread::get_id();
  const uint32_t frames = 1200000;  // 4.8 MB, 27 s
  const std::string a = PutMusic("bgm60a.wav", frames, 0);
  PutMusic("bgm60b.wav", frames, 5);
  constexpr uint64_t kHeaders = 16384;  // the two files' chunk headers, read a window at a time
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    audio::test::ResetControls();
    g_callerBytes = 0;
    g_allBytes = 0;
    const uint64_t before = ThreadReadBytes();
    Music_Play(0, a.c_str(), mode, true);
    // Counted below the reader too (the count's own read of the system's figures aside).
    EXPECT_LT(ThreadReadBytes() - before, 4096u);
    EXPECT_EQ(g_callerBytes.load(), 0u);
    ASSERT_TRUE(Music_WaitForTrackForTest());
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    // A loose file is read as it is asked for, never loaded whole.
    EXPECT_GE(g_allBytes.load(), 0x40000u);
    EXPECT_LE(g_allBytes.load(), 0x40000u + kHeaders);
    // And it plays on past the first buffer as the file says.
    EXPECT_EQ(FirstMismatch(Listen(100000), [](size_t k) { return k; }), -1);
    EXPECT_EQ(g_callerBytes.load(), 0u) << "the refills are not the caller's";
    Music_Stop();
  }
}

// A disk that stops answering: reads on any thread but the test's wait while the latch is shut.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  bool waiting = false;
  bool cut = false;  // reads after the wait find the file cut short
  int readers = 0;
} g_latch;

// A reader of a sound file behind the latch, counted in `g_latch.readers` while it exists.
class ReaderBehindTheLatch : public SoundReader {
 public:
  explicit ReaderBehindTheLatch(std::unique_ptr<SoundReader> inner) : m_inner(std::move(inner)) {
    std::lock_guard<std::mutex> lock(g_latch.m);
    ++g_latch.readers;
  }
  ~ReaderBehindTheLatch() override {
    std::lock_guard<std::mutex> lock(g_latch.m);
    --g_latch.readers;
    g_latch.cv.notify_all();
  }
  uint64_t Size() const override { return m_inner->Size(); }

 protected:
  std::unique_ptr<SoundReader> m_inner;
};

// Opens `path` through a reader of kind `R`; null when the file cannot be opened.
template <class R>
std::unique_ptr<SoundReader> OpenBehindTheLatch(const char* path) {
  std::unique_ptr<SoundReader> inner = DS_OpenSoundReader(path);
  return inner ? std::make_unique<R>(std::move(inner)) : nullptr;
}

class LatchedReader final : public ReaderBehindTheLatch {
 public:
  using ReaderBehindTheLatch::ReaderBehindTheLatch;
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    if (std::this_thread::get_id() != g_caller) {
      std::unique_lock<std::mutex> lock(g_latch.m);
      g_latch.waiting = !g_latch.open;
      g_latch.cv.notify_all();
      g_latch.cv.wait(lock, [] { return g_latch.open; });
      g_latch.waiting = false;
      if (g_latch.cut) return 0;
    }
    return m_inner->ReadAt(offset, out, bytes);
  }
};

std::unique_ptr<SoundReader> OpenLatched(const char* path) { return OpenBehindTheLatch<LatchedReader>(path); }

void OpenLatch(bool cut = false) {
  std::lock_guard<std::mutex> lock(g_latch.m);
  g_latch.open = true;
  g_latch.cut = cut;
  g_latch.cv.notify_all();
}

// Opens the latch, as the disk answering would, when the calls it watches have not come back
// within `limit`.
class LatchDeadline {
 public:
  explicit LatchDeadline(std::chrono::milliseconds limit)
      : m_thread([this, limit] {
          std::unique_lock<std::mutex> lock(m_m);
          if (!m_cv.wait_for(lock, limit, [this] { return m_back; })) {
            m_late = true;
            OpenLatch();
          }
        }) {}
  ~LatchDeadline() { Back(); }
  // The calls came back; true when the latch had to be opened for them.
  bool Back() {
    {
      std::lock_guard<std::mutex> lock(m_m);
      m_back = true;
      m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    return m_late;
  }

 private:
  std::mutex m_m;
  std::condition_variable m_cv;
  bool m_back = false, m_late = false;
  std::thread m_thread;
};

TEST_F(MusicTest, AReadThatHangsHoldsUpNeitherTheVolumeNorPauseNorStop) {
  DS_SetSoundReaderOpenerForTest(&OpenLatched);
  struct Restore {
    ~Restore() {
      OpenLatch();
      DS_SetSoundReaderOpenerForTest(nullptr);
    }
  } restore;
  g_caller = std::this_thread::get_id();
  const std::string a = PutMusic("bgm80a.wav", 1200000, 0);
  Music_Play(0, a.c_str(), 1, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  {
    std::lock_guard<std::mutex> lock(g_latch.m);
    g_latch.open = false;
  }
  // Half a second heard: the music thread refills on its own next wake, and its read hangs.
  audio::test::Pull(22050);
  {
    std::unique_lock<std::mutex> lock(g_latch.m);
    ASSERT_TRUE(g_latch.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_latch.waiting; }));
  }
  // A watchdog that frees the reader when the calls below do not come back in time.
  LatchDeadline deadline(std::chrono::seconds(20));
  Debug().clear();
  Music_SetVolume(5000);
  ASSERT_NE(Bgm(), nullptr);
  EXPECT_EQ(Bgm()->volume, -2500);
  Music_Pause(1);
  Music_Pause(0);
  Music_Stop();
  EXPECT_FALSE(deadline.Back()) << "a music call waited for the hanging read";
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());
  EXPECT_NE(Debug().find("Music: the stream thread is still reading; it ends by itself."), std::string::npos)
      << Debug();
  // Once the disk answers (with the file cut short meanwhile) the thread ends and lets its
  // file go, touching nothing of the music device's and logging nothing: the program may be
  // gone by then.
  Debug().clear();
  OpenLatch(true);
  {
    std::unique_lock<std::mutex> lock(g_latch.m);
    EXPECT_TRUE(g_latch.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_latch.readers == 0; }));
    g_latch.cut = false;
  }
  EXPECT_EQ(Debug(), "");
}

// A track change whose first read hangs (a disk spinning up) holds up no frame: the request
// comes back at once, the frame's calls answer and the output goes on; the new track starts
// when the read returns.
TEST_F(MusicTest, ATrackChangeWhoseReadHangsHoldsUpNoFrame) {
  DS_SetSoundReaderOpenerForTest(&OpenLatched);
  struct Restore {
    ~Restore() {
      OpenLatch();
      DS_SetSoundReaderOpenerForTest(nullptr);
    }
  } restore;
  g_caller = std::thread::id();  // a read on any thread hangs while the latch is shut
  const std::string a = PutMusic("bgm90a.wav", 25600, 0);
  const std::string b = PutMusic("bgm91a.wav", 25600, 3000);
  Music_Play(0, a.c_str(), 1, true);
  ASSERT_TRUE(Music_WaitForTrackForTest());
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  {
    std::lock_guard<std::mutex> lock(g_latch.m);
    g_latch.open = false;
  }
  // The disk answers after two seconds if the request has not come back by then.
  LatchDeadline disk(std::chrono::seconds(2));
  Music_Play(0, b.c_str(), 1, true);
  ASSERT_FALSE(disk.Back()) << "the play request waited for the disk";
  {
    std::unique_lock<std::mutex> lock(g_latch.m);
    ASSERT_TRUE(g_latch.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_latch.waiting; }));
  }
  // Frames go on while the read hangs: the calls of a frame answer, the output mixes silence.
  Music_SetVolume(5000);
  EXPECT_TRUE(Music_IsPlaying());
  EXPECT_EQ(Music_GetPosition(), 0u);
  const std::vector<int16_t> meanwhile = audio::test::Pull(kStep);
  EXPECT_EQ(std::count(meanwhile.begin(), meanwhile.end(), 0), static_cast<ptrdiff_t>(meanwhile.size()));
  EXPECT_EQ(audio::test::Plays().size(), 1u);
  OpenLatch();
  ASSERT_TRUE(Music_WaitForTrackForTest());
  ASSERT_EQ(audio::test::Plays().size(), 2u);
  ASSERT_NE(Bgm(), nullptr);
  EXPECT_EQ(Bgm()->volume, Music_VolumeToDecibels(5000));
  Music_SetVolume(10000);
  EXPECT_EQ(FirstMismatch(Listen(30000), [](size_t k) { return 3000 + k % 25600; }), -1);
  Music_Stop();
}

// A slow disk for the open of a long track: reads from byte `g_holdFrom` on wait while the
// latch is shut; what the files give once it has opened is counted.
std::atomic<uint64_t> g_holdFrom{0}, g_bytesAfterRelease{0};
std::atomic<bool> g_released{false};
int g_heldReads = 0;  // reads waiting behind the latch now (under g_latch.m)

class HeldReader final : public ReaderBehindTheLatch {
 public:
  using ReaderBehindTheLatch::ReaderBehindTheLatch;
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    if (offset + bytes > g_holdFrom) {
      std::unique_lock<std::mutex> lock(g_latch.m);
      ++g_heldReads;
      g_latch.cv.notify_all();
      g_latch.cv.wait(lock, [] { return g_latch.open; });
      --g_heldReads;
    }
    const uint32_t got = m_inner->ReadAt(offset, out, bytes);
    if (g_released) g_bytesAfterRelease += got;
    return got;
  }
  bool Failed() const override { return m_inner->Failed(); }
};

std::unique_ptr<SoundReader> OpenHeld(const char* path) { return OpenBehindTheLatch<HeldReader>(path); }

// Waits until `n` reads wait behind the latch.
::testing::AssertionResult ReadsWait(int n) {
  std::unique_lock<std::mutex> lock(g_latch.m);
  if (g_latch.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_heldReads == n; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no read reached the slow part of the disk";
}

// A long track's open reads and checks the whole file on the music thread: a track change
// and then a stop while it (and then the next track's open) waits on a slow disk each come
// back within a frame, the opens give up at their next read, and neither track is heard.
TEST_F(MusicTest, AChangeAndAStopWhileALongTrackOpensComeBackWithinAFrame) {
  DS_SetSoundReaderOpenerForTest(&OpenHeld);
  struct Restore {
    ~Restore() {
      OpenLatch();
      DS_SetSoundReaderOpenerForTest(nullptr);
      g_holdFrom = 0;
      g_released = false;
      g_bytesAfterRelease = 0;
    }
  } restore;
  constexpr uint32_t kRate = 44100;
  const std::string longOgg = MakeLongOgg(2, kRate, kRate * 10, uint64_t{kRate} * 60 * 10, 1.0f);
  ASSERT_GE(longOgg.size(), 8u << 20);
  const std::string a = Put("music\\bgm70a.ogg", longOgg);
  // The next track: a WAVE file whose data chunk, after a chunk of notes, lies on the slow
  // part of the disk too, so that its open gets as far as its first read of sound.
  const uint32_t notes = 2 << 20;
  const std::string junk =
      "JUNK" + std::string(reinterpret_cast<const char*>(&notes), 4) + std::string(notes, '\0');
  const std::string b = Put("music\\bgm71a.wav", MakeWav(2, kRate, 16, Counter(25600, 0), junk));
  g_holdFrom = 1 << 20;
  {
    std::lock_guard<std::mutex> lock(g_latch.m);
    g_latch.open = false;
  }
  Music_Play(0, a.c_str(), 1, true);
  ASSERT_TRUE(ReadsWait(1));  // the walk of the long file has reached the slow part
  Debug().clear();
  {
    LatchDeadline frame(std::chrono::milliseconds(16));
    Music_Play(0, b.c_str(), 1, true);
    EXPECT_FALSE(frame.Back()) << "the track change waited for the open's read";
  }
  ASSERT_TRUE(ReadsWait(2));  // the next track's open waits on its data chunk's header
  {
    LatchDeadline frame(std::chrono::milliseconds(16));
    Music_Stop();
    EXPECT_FALSE(frame.Back()) << "the stop waited for the open's read";
  }
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_NE(Debug().find("Music: the stream thread is still reading; it ends by itself."), std::string::npos)
      << Debug();
  // The disk answers: each open takes the read it waited for and reads no more (the rest of
  // the long file is never walked), nothing is logged and nothing plays.
  Debug().clear();
  g_released = true;
  OpenLatch();
  {
    std::unique_lock<std::mutex> lock(g_latch.m);
    ASSERT_TRUE(g_latch.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_latch.readers == 0; }));
  }
  EXPECT_LT(g_bytesAfterRelease.load(), uint64_t{2} << 20) << "of a file of " << longOgg.size() << " bytes";
  EXPECT_EQ(Debug(), "");
  EXPECT_TRUE(audio::test::Plays().empty());
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());
  // And music plays again as before.
  g_released = false;
  g_holdFrom = UINT64_MAX;
  Music_Play(0, b.c_str(), 1, true);
  ASSERT_TRUE(Music_WaitForTrackForTest());
  EXPECT_EQ(FirstMismatch(Listen(30000), [](size_t k) { return k % 25600; }), -1);
  Music_Stop();
}

// A disk whose reads on the music thread fail for a while: from the `g_failFrom`th read on,
// `g_failCount` of them. Reads that start before byte `g_failPast` (the file's headers)
// are spared and not counted. A failing read gives the first `g_failGives` bytes of what was
// asked (in 1/256ths: 0 none, 128 half) before it fails; with `g_failEvery` at 2 only every
// other read past g_failFrom fails.
std::atomic<int> g_failFrom{0}, g_failCount{0}, g_failGives{0}, g_failEvery{1};
std::atomic<uint64_t> g_failPast{0};
// Reads that ask for fewer bytes than this are spared and not counted.
std::atomic<uint32_t> g_failAtLeast{0};
// With g_failBlocks set, the next read on the music thread first waits for g_latch to open
// (a disk that hangs before it answers), then fails or not as above.
std::atomic<bool> g_failBlocks{false};
// With g_failAtEnd set, reads fail (as above) from the one after a read that reaches the end of
// the file on: the reads of the loop point.
std::atomic<bool> g_failAtEnd{false};

class FailingReader final : public SoundReader {
 public:
  explicit FailingReader(std::unique_ptr<SoundReader> inner) : m_inner(std::move(inner)) {}
  uint64_t Size() const override { return m_inner->Size(); }
  uint32_t ReadAt(uint64_t offset, void* out, uint32_t bytes) override {
    if (std::this_thread::get_id() != g_caller && g_failBlocks.exchange(false)) {
      std::unique_lock<std::mutex> lock(g_latch.m);
      g_latch.waiting = true;
      g_latch.cv.notify_all();
      g_latch.cv.wait(lock, [] { return g_latch.open; });
      g_latch.waiting = false;
    }
    if (std::this_thread::get_id() != g_caller && offset >= g_failPast && bytes >= g_failAtLeast &&
        g_failFrom-- <= 0 && g_failCount > 0 && (g_failEvery <= 1 || g_failFrom % g_failEvery == 0)) {
      --g_failCount;
      const uint32_t gives =
          static_cast<uint32_t>(uint64_t{bytes} * static_cast<uint32_t>(g_failGives) / 256);
      const uint32_t got = gives ? m_inner->ReadAt(offset, out, gives) : 0;
      m_failed = true;
      return got;
    }
    const uint32_t got = m_inner->ReadAt(offset, out, bytes);
    m_failed = m_inner->Failed();
    if (got && offset + got >= m_inner->Size() && g_failAtEnd.exchange(false)) g_failFrom = 0;
    return got;
  }
  bool Failed() const override { return m_failed; }

 private:
  std::unique_ptr<SoundReader> m_inner;
  bool m_failed = false;
};

std::unique_ptr<SoundReader> OpenFailing(const char* path) {
  std::unique_ptr<SoundReader> inner = DS_OpenSoundReader(path);
  return inner ? std::make_unique<FailingReader>(std::move(inner)) : nullptr;
}

// The music's files open through FailingReader while it lives.
struct FailingDisk {
  FailingDisk() { DS_SetSoundReaderOpenerForTest(&OpenFailing); }
  ~FailingDisk() {
    g_failBlocks = false;
    g_failAtEnd = false;
    OpenLatch();
    DS_SetSoundReaderOpenerForTest(nullptr);
    g_failPast = 0;
    g_failAtLeast = 0;
    g_failCount = 0;
    g_failGives = 0;
    g_failEvery = 1;
  }
};

TEST_F(MusicTest, AFailedReadIsReadAgainAtTheNextRefillWithOneLogLine) {
  struct Case {
    const char* what;
    int failCount, gives, every;
  };
  const Case cases[] = {
      // Two refills in a row fail, well inside the first pass of a looping 1 MB track.
      {"two reads that give nothing", 2, 0, 1},
      // The part read before the failure is written, the rest of the free ring is not passed
      // over: no old sound of the ring plays before the re-read part.
      {"two reads that fail half way", 2, 128, 1},
      // Every other refill fails for a while: still one line for the track.
      {"every other read fails", 24, 0, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingDisk disk;
    audio::test::ResetControls();
    g_caller = std::this_thread::get_id();
    const std::string path =
        PutMusic("bgm82" + std::string(1, static_cast<char>('a' + 2 * n++)) + ".wav", 262144, 0);
    Music_Play(0, path.c_str(), 1, true);
    Music_WaitForTrackForTest();
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    // The first buffer is read; refills fail from here on.
    g_failFrom = 2;
    g_failCount = c.failCount;
    g_failGives = c.gives;
    g_failEvery = c.every;
    Debug().clear();
    const auto heard = Listen(2 * 262144 + 20000);
    EXPECT_EQ(g_failCount.load(), 0);
    // Nothing lost, nothing repeated, and the loop still goes round the whole file.
    EXPECT_EQ(FirstMismatch(heard, [](size_t k) { return k % 262144; }), -1);
    const std::string line = "Music: a read of " + path + " failed; it is read again.";
    EXPECT_NE(Debug().find(line), std::string::npos) << Debug();
    EXPECT_EQ(Debug().find(line), Debug().rfind(line)) << Debug();
    EXPECT_EQ(Debug().find("ends before"), std::string::npos) << Debug();
    EXPECT_TRUE(Music_IsPlaying());
    Music_Stop();
  }
}

TEST_F(MusicTest, ADiskThatKeepsFailingIsHeardAsSilenceAfterTheLeadNeverAsOldMusic) {
  FailingDisk disk;
  g_caller = std::this_thread::get_id();
  const std::string path = PutMusic("bgm85a.wav", 262144, 1);  // 1 MB, looping
  Music_Play(0, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  // The first buffer is read; every read fails from here on.
  g_failFrom = 0;
  g_failCount = 1 << 30;
  Debug().clear();
  // The first buffer (65,536 frames) plays, then silence for as long as the disk fails.
  const auto heard = Listen(65536 * 3 + 5000);
  EXPECT_EQ(FirstMismatch(heard, [](size_t k) { return k < 65536 ? 1 + k : 0; }), -1);
  const std::string line = "Music: a read of " + path + " failed; it is read again.";
  EXPECT_EQ(Debug().find(line), Debug().rfind(line)) << Debug();
  EXPECT_NE(Debug().find(line), std::string::npos) << Debug();
  EXPECT_TRUE(Music_IsPlaying());
  // Once the disk answers, the track goes on where the reads stopped.
  g_failCount = 0;
  const auto later = Listen(40000);
  const auto start = std::find_if(later.begin(), later.end(), [](int16_t v) { return v != 0; });
  ASSERT_NE(start, later.end());
  const std::vector<int16_t> resumed(start, later.end());
  EXPECT_EQ(FirstMismatch(resumed, [](size_t k) { return 1 + 65536 + k; }), -1);
}

// Stereo frames that each name their place in the file: 1 + i, its low 16 bits on the left, its
// high ones on the right (the ring holds 65,536 frames: a counter of 16 bits would say the same
// at the same place of every lap).
std::vector<uint8_t> Ids(uint32_t frames) {
  std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<int16_t>((1 + i) & 0xFFFF);
    v[2 * i + 1] = static_cast<int16_t>((1 + i) >> 16);
  }
  return Samples16(v);
}

// Pulls `frames` output frames (no refill asked) onto `heard` as the frames' places, 0 for silence.
void PullIds(uint32_t frames, std::vector<uint32_t>* heard) {
  const std::vector<int16_t> out = audio::test::Pull(frames);
  for (uint32_t i = 0; i < frames; ++i)
    heard->push_back(static_cast<uint16_t>(out[2 * i]) |
                     (static_cast<uint32_t>(static_cast<uint16_t>(out[2 * i + 1])) << 16));
}

// Lets the music thread run into a read that hangs (its own 100 ms wake), while pulling what
// plays meanwhile.
void PullUntilTheReadHangs(std::vector<uint32_t>* heard) {
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 300) << "the music thread never read";
    PullIds(kStep / 2, heard);
    std::unique_lock<std::mutex> lock(g_latch.m);
    if (g_latch.cv.wait_for(lock, std::chrono::milliseconds(100), [] { return g_latch.waiting; })) return;
  }
}

// One mixer block on the music thread, between where it takes play's position and its write,
// heard onto g_blockHeard; once.
std::vector<uint32_t>* g_blockHeard = nullptr;
void MixOneBlock() {
  if (g_blockHeard) PullIds(1024, g_blockHeard);
  g_blockHeard = nullptr;
}

TEST_F(MusicTest, AReadThatHangsLongerThanTheRingIsHeardAsSilenceNeverAsOldMusic) {
  struct Case {
    const char* what;
    bool fails;     // when the disk answers at last
    uint32_t rate;  // of the music (the ring plays at the output's rate or is resampled)
    int refills;    // before the read hangs
    bool block;     // the output mixes a block as the late answer is written
  };
  // Resampled play steps over more than one frame and may pass the ring's first frame at a
  // wrap: at 48 kHz first at the fifth wrap, at 96 kHz at the second. The read hangs in the
  // lap before that, after a refill has written the first frame.
  const Case cases[] = {{"then succeeds late", false, 44100, 5, false},
                        {"then fails late", true, 44100, 5, false},
                        {"then succeeds late as the output mixes", false, 44100, 5, true},
                        {"at 48 kHz", false, 48000, 60, false},
                        {"at 96 kHz", false, 96000, 9, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingDisk disk;
    audio::test::ResetControls();
    g_caller = std::this_thread::get_id();  // the first buffer is read
    const uint32_t frames = 500000;         // 2 MB, looping
    const std::string path = Put("music\\bgm89" + std::string(1, static_cast<char>('a' + 2 * n++)) + ".wav",
                                 MakeWav(2, c.rate, 16, Ids(frames)));
    Music_Play(0, path.c_str(), 1, true);
    Music_WaitForTrackForTest();
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    std::vector<uint32_t> heard;
    for (int i = 0; i < c.refills; ++i) {
      PullIds(kStep, &heard);
      Music_RunStreamStep();
    }
    {
      std::lock_guard<std::mutex> lock(g_latch.m);
      g_latch.open = false;
    }
    g_failBlocks = true;
    PullUntilTheReadHangs(&heard);
    const size_t hung = heard.size();
    // Three laps of the ring go by while the read hangs.
    const uint32_t lap = static_cast<uint32_t>(uint64_t{65536} * 44100 / c.rate);
    for (int i = 0; i < 3 * 16; ++i) PullIds(lap / 16 + 1, &heard);
    const size_t answered = heard.size();
    g_failFrom = 0;
    g_failCount = c.fails ? 1 : 0;
    if (c.block) {
      g_blockHeard = &heard;
      Music_SetRefillHookForTest(&MixOneBlock);
    }
    OpenLatch();
    // The late answer is written, and after a failure the read is made again.
    Music_RunStreamStep();
    Music_RunStreamStep();
    Music_SetRefillHookForTest(nullptr);
    EXPECT_EQ(g_blockHeard, nullptr);
    for (int i = 0; i < 10; ++i) {
      PullIds(kStep, &heard);
      Music_RunStreamStep();
    }
    EXPECT_EQ(g_failCount.load(), 0);
    // A lap past the last write before the read, every frame of the ring has been played:
    // exactly silence from there until the late answer.
    for (size_t k = hung + lap + 2; k < answered; ++k) ASSERT_EQ(heard[k], 0u) << k - hung;
    if (c.rate != 44100) {
      // Resampled, the places blend: only that the track goes on.
      EXPECT_NE(std::count(heard.begin() + static_cast<ptrdiff_t>(answered), heard.end(), 0u),
                static_cast<ptrdiff_t>(heard.size() - answered));
      Music_Stop();
      continue;
    }
    // The lead (what was written before the read), silence, and the track on from where the
    // lead stopped: never a frame heard before.
    size_t lead = 0;
    while (lead < heard.size() && heard[lead] == 1 + lead) ++lead;
    size_t gap = lead;
    while (gap < heard.size() && heard[gap] == 0) ++gap;
    EXPECT_GE(lead, 5u * kStep);
    EXPECT_GT(gap - lead, 65536u) << "no silence after a lead of " << lead;
    ASSERT_LT(gap, heard.size() - 10000) << "the track never went on";
    for (size_t k = gap; k < heard.size(); ++k)
      ASSERT_EQ(heard[k], 1 + lead + (k - gap))
          << "frame " << k << " after a lead of " << lead << " and " << gap - lead << " of silence";
    Music_Stop();
  }
}

// 8-bit music that streams through the ring: where a read hangs, silence (0x80), not full scale
// below it.
TEST_F(MusicTest, TheGapOf8BitMusicThatStreamsIsSilence) {
  FailingDisk disk;
  g_caller = std::this_thread::get_id();
  // 8-bit mono at 0xC0 throughout, longer than the ring: a quarter of full scale above silence.
  const std::string path = Put("music\\bgm8ba.wav", MakeWav(1, 44100, 8, std::vector<uint8_t>(400000, 0xC0)));
  Music_Play(0, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  const auto before = Listen(3 * kStep);
  {
    std::lock_guard<std::mutex> lock(g_latch.m);
    g_latch.open = false;
  }
  g_failBlocks = true;
  std::vector<uint32_t> ids;
  PullUntilTheReadHangs(&ids);
  for (int i = 0; i < 48; ++i) PullIds(262144 / 16, &ids);
  OpenLatch();
  Music_RunStreamStep();
  // The tone goes on a moment ahead of where play stood when it came.
  const auto after = Listen(4 * kStep);
  std::vector<int16_t> heard(before);
  for (uint32_t id : ids) heard.push_back(static_cast<int16_t>(id & 0xFFFF));
  heard.insert(heard.end(), after.begin(), after.end());
  // The tone, then silence, then the tone again: nothing else.
  const int16_t tone = heard[0];
  EXPECT_EQ(tone, 16384);
  size_t k = 0;
  while (k < heard.size() && heard[k] == tone) ++k;
  const size_t lead = k;
  while (k < heard.size() && heard[k] == 0) ++k;
  EXPECT_GT(k - lead, 65536u);
  EXPECT_EQ(FirstMismatch(std::vector<int16_t>(heard.begin() + static_cast<ptrdiff_t>(k), heard.end()),
                          [&](size_t) { return tone; }),
            -1);
  EXPECT_GT(heard.size() - k, 2u * kStep);
}

TEST_F(MusicTest, TheGapOfAFailedFirstReadOf8BitMusicIsSilence) {
  FailingDisk disk;
  g_caller = std::thread::id();
  g_failPast = 44;
  g_failFrom = 0;
  g_failCount = 1;
  // 8-bit mono at 0xC0 throughout: a quarter of full scale above silence (0x80).
  const std::string path = Put("music\\bgm86a.wav", MakeWav(1, 44100, 8, std::vector<uint8_t>(25600, 0xC0)));
  Music_Play(0, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(g_failCount.load(), 0);
  const auto heard = Listen(2 * kStep);
  // The first step's frames are silence, not full negative; after the re-read, the track.
  EXPECT_GT(heard[kStep], 8000);
  EXPECT_EQ(FirstMismatch(heard, [&](size_t k) { return k < kStep ? 0 : heard[kStep]; }), -1);
}

// All PCM a source gives from where it stands.
std::vector<uint8_t> ReadAll(PcmSource& source) {
  std::vector<uint8_t> pcm;
  uint8_t piece[4096];
  while (const uint32_t got = source.Read(piece, sizeof piece)) pcm.insert(pcm.end(), piece, piece + got);
  return pcm;
}

// A sound file decoded whole from memory, as the reference of what the music must play, with
// the bytes of one frame in `align`; empty when the file does not decode.
std::vector<uint8_t> CleanPcm(const std::string& file, uint32_t* align = nullptr) {
  auto clean = DS_OpenPcmSource("clean", reinterpret_cast<const uint8_t*>(file.data()), file.size(), true);
  if (!clean) return {};
  if (align) *align = clean->Format().nBlockAlign;
  return ReadAll(*clean);
}

TEST_F(MusicTest, OggMusicWhoseReadFailsAtOpenIsReadAgainWithOneLogLine) {
  const std::string ogg = MakeOgg(2, 44100, 44100, 500.0);
  const std::string path = Put("music\\bgm87a.ogg", ogg);
  const std::vector<uint8_t> expected = CleanPcm(ogg);
  ASSERT_EQ(expected.size(), 44100u * 4);
  struct Case {
    const char* what;
    int from;   // reads before the one that fails
    int gives;  // of the failing read, in 1/256ths
  };
  // A read that fails part way leaves the rest to be read from where it stopped.
  const Case cases[] = {{"the whole read fails", 1, 0},
                        {"the read fails half way", 1, 128},
                        {"near the end", 1, 250},
                        {"the read of its first bytes, that tell its kind, fails", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingDisk disk;
    g_caller = std::thread::id();
    g_failFrom = c.from;  // the read after the kind's fails once
    g_failCount = 1;
    g_failGives = c.gives;
    Debug().clear();
    std::unique_ptr<SoundStream> stream = SoundStream::Open(path.c_str());
    ASSERT_NE(stream, nullptr) << Debug();
    EXPECT_EQ(g_failCount.load(), 0);
    EXPECT_EQ(stream->Source().DataSize(), 44100u * 4);
    EXPECT_EQ(Count(Debug(), "dslib:Error(" + path + "): a read failed; it is read again."), 1u) << Debug();
    EXPECT_TRUE(ReadAll(stream->Source()) == expected) << "the sound is not the file's";
  }
  // A disk that never answers: the track is refused, never played cut short. Its tries are
  // spaced (a hiccup that lasts a moment is not met three times in a row).
  FailingDisk disk;
  g_caller = std::thread::id();
  g_failFrom = 1;
  g_failCount = 1 << 30;
  Debug().clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SoundStream::Open(path.c_str()), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(Count(Debug(), "dslib:Error(" + path + "): a read failed; it is read again."), 1u) << Debug();
  EXPECT_NE(Debug().find("dslib:Error(" + path + "): the file could not be read."), std::string::npos)
      << Debug();
}

// MPEG-1 layer III frames of the tone fixture (after its tag and its info frame, whose frame
// count would bound the file) over and over, `bytes` at least; `frames` receives the samples.
std::string LongMpeg(uint64_t bytes, uint64_t* frames) {
  const std::string file = Fixture("tone-1khz.mp3");
  constexpr size_t kFirstFrame = 94;     // after the ID3v2 tag
  const size_t end = file.size() - 128;  // the ID3v1 tag
  auto frameBytes = [&](size_t at) -> size_t {
    static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    const auto* h = reinterpret_cast<const uint8_t*>(file.data() + at);
    EXPECT_TRUE(h[0] == 0xFF && (h[1] & 0xFE) == 0xFA && (h[2] & 0x0C) == 0) << "not 44.1 kHz layer III";
    return 144000 * kKbps[h[2] >> 4] / 44100 + ((h[2] >> 1) & 1);
  };
  const size_t first = kFirstFrame + frameBytes(kFirstFrame);
  uint64_t perPart = 0;
  for (size_t at = first; at < end; at += frameBytes(at)) ++perPart;
  const std::string part = file.substr(first, end - first);
  std::string out;
  out.reserve(static_cast<size_t>(bytes) + part.size());
  while (out.size() < bytes) out += part;
  *frames = out.size() / part.size() * perPart * 1152;
  return out;
}

// Compressed music is read as it plays: a read that fails then (after the decoder's own tries)
// is read again at a later refill, and the sound goes on as the file has it, nothing lost or
// repeated.
TEST_F(MusicTest, CompressedMusicWhoseReadFailsWhileItPlaysGoesOnWhereItStopped) {
  uint64_t mpegFrames = 0;
  const std::string files[] = {MakeOgg(2, 44100, 44100 * 12, 500.0), LongMpeg(200000, &mpegFrames)};
  struct Case {
    const char* what;
    int failCount, every;
    uint32_t atLeast;  // bytes a read asks for to fail
    int gives;         // of each failing read, in 1/256ths
    bool told[2];      // the music says a read failed (Ogg, MPEG)
  };
  const Case cases[] = {
      // libmpg123 asks once more by itself after a read that gave nothing.
      {"one read's tries all fail", 3, 1, 0, 0, {true, false}},
      // libmpg123 has decoded sound before the read that fails: the decode goes back in the
      // file to where that sound stops, and the music is not told.
      {"the reads of two refills in a row fail", 6, 1, 0, 0, {true, false}},
      // What a failing read gives is part of a frame: the decoders take the rest of it later.
      {"the reads of two refills in a row fail half way", 6, 1, 0, 128, {false, false}},
      // The reads of frames' bodies only: libmpg123 has taken a frame's header, which the
      // decode goes back to.
      {"the reads of two refills in a row fail after a frame's header", 6, 1, 16, 0, {true, false}},
      // Each failed read is read again at once, by the decoder: the music never sees it.
      {"every other read fails for a while", 4, 2, 0, 0, {false, false}},
  };
  int n = 0;
  for (const std::string& file : files) {
    const bool mpeg = &file != files;
    // Over 2 MB of sound: the ring is refilled.
    uint32_t align = 0;
    const std::vector<uint8_t> pcm = CleanPcm(file, &align);
    ASSERT_FALSE(pcm.empty());
    const size_t frames = pcm.size() / align;
    ASSERT_GT(frames, 262144u);
    for (const Case& c : cases) {
      const std::string name = "bgm3" + std::to_string(n++) + (mpeg ? "a.mp3" : "a.ogg");
      SCOPED_TRACE(name + ": " + c.what);
      FailingDisk disk;
      audio::test::ResetControls();
      g_caller = std::this_thread::get_id();
      const std::string path = Put("music\\" + name, file);
      Music_Play(0, path.c_str(), 0, true);
      ASSERT_TRUE(Music_WaitForTrackForTest());
      // The track is open and its first buffer read; reads fail from here on.
      g_failFrom = 4;
      g_failCount = c.failCount;
      g_failEvery = c.every;
      g_failAtLeast = c.atLeast;
      g_failGives = c.gives;
      Debug().clear();
      const auto heard = Listen(static_cast<uint32_t>(frames) + 10000);
      EXPECT_EQ(g_failCount.load(), 0);
      // Nothing lost or repeated. libmpg123 decodes the first sample after it has gone back in
      // the file within a step of rounding of where it had it.
      size_t wrong = 0;
      for (size_t k = 0; k < heard.size() && !wrong; ++k) {
        int16_t left = 0;
        if (k < frames) std::memcpy(&left, pcm.data() + align * k, 2);
        if (std::abs(heard[k] - left) > (mpeg ? 1 : 0)) wrong = k + 1;
      }
      EXPECT_EQ(wrong, 0u) << "at frame " << wrong - 1;
      const std::string line = "Music: a read of " + path + " failed; it is read again.";
      EXPECT_EQ(Debug().find(line) != std::string::npos, c.told[mpeg]) << Debug();
      EXPECT_EQ(Debug().find(line), Debug().rfind(line)) << Debug();
      EXPECT_EQ(Debug().find("ends before"), std::string::npos) << Debug();
      EXPECT_EQ(Debug().find("could not be read"), std::string::npos) << Debug();
      Music_Stop();
    }
  }
}

// Looping compressed music whose reads fail at the loop point (going back to the start reads
// the file) comes back from the loop point once the disk answers, after a gap of silence of
// no more than a couple of refills.
TEST_F(MusicTest, LoopingMusicWhoseReadsFailAtTheLoopPointComesBackFromIt) {
  uint64_t mpegFrames = 0;
  const std::string files[] = {MakeOgg(2, 44100, 44100 * 3, 500.0), LongMpeg(100000, &mpegFrames)};
  int n = 0;
  for (const std::string& file : files) {
    const bool mpeg = &file != files;
    uint32_t align = 0;
    const std::vector<uint8_t> pcm = CleanPcm(file, &align);
    ASSERT_FALSE(pcm.empty());
    const size_t frames = pcm.size() / align;
    ASSERT_GT(frames * align, 0x40000u);  // the ring is refilled
    auto left = [&](size_t k) {
      int16_t v = 0;
      std::memcpy(&v, pcm.data() + align * k, 2);
      return v;
    };
    size_t firstSound = 0;
    while (left(firstSound) == 0) ++firstSound;
    // One to six reads fail: the decoder's own tries take the first ones, a refill fails
    // from the third on.
    for (int failing = 1; failing <= 6; ++failing) {
      const std::string name = "bgm5" + std::to_string(n++) + (mpeg ? "a.mp3" : "a.ogg");
      SCOPED_TRACE(name + ": " + std::to_string(failing) + " failing reads");
      FailingDisk disk;
      audio::test::ResetControls();
      g_caller = std::this_thread::get_id();
      const std::string path = Put("music\\" + name, file);
      Music_Play(0, path.c_str(), 1, true);
      ASSERT_TRUE(Music_WaitForTrackForTest());
      g_failFrom = 1 << 30;
      g_failCount = failing;
      g_failAtEnd = true;
      const auto heard = Listen(static_cast<uint32_t>(frames) + 8 * kStep);
      EXPECT_EQ(g_failCount.load(), 0);
      // The first pass whole, then silence, then the track from its start.
      EXPECT_EQ(
          FirstMismatch(std::vector<int16_t>(heard.begin(), heard.begin() + static_cast<ptrdiff_t>(frames)),
                        left),
          -1);
      size_t back = frames;
      while (back < heard.size() && heard[back] == 0) ++back;
      if (back == heard.size() || back < frames + firstSound) {
        ADD_FAILURE() << "the music never came back from its loop point";
        Music_Stop();
        continue;
      }
      const size_t from = back - firstSound;
      EXPECT_LE(from - frames, 3u * kStep) << "the gap of silence";
      EXPECT_EQ(FirstMismatch(std::vector<int16_t>(heard.begin() + static_cast<ptrdiff_t>(from), heard.end()),
                              [&](size_t k) { return left(k % frames); }),
                -1);
      EXPECT_TRUE(Music_IsPlaying());
      Music_Stop();
    }
  }
}

TEST_F(MusicTest, AFailedReadOfATrackHeldWholeIsReadAgainAtTheNextStep) {
  FailingDisk disk;
  // No thread is spared: the first read of the sound, the first fill's on the caller's
  // thread, fails once.
  g_caller = std::thread::id();
  g_failPast = 44;
  for (const uint32_t playMode : {1u, 0u}) {
    SCOPED_TRACE(playMode);
    audio::test::ResetControls();
    g_failFrom = 0;
    g_failCount = 1;
    const std::string path = PutMusic(playMode ? "bgm83a.wav" : "bgm84a.wav", 25600, 1000);  // 100 KB
    Debug().clear();
    Music_Play(0, path.c_str(), playMode, true);
    Music_WaitForTrackForTest();
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    EXPECT_EQ(audio::test::Plays()[0].bytes, 102400u);
    EXPECT_EQ(g_failCount.load(), 0);
    const auto heard = Listen(2 * 25600 + 1000);
    // The first step's frames went by as silence; from there the track is whole, and a
    // looping one goes round all of it.
    const std::vector<int16_t> after(heard.begin() + kStep, heard.end());
    EXPECT_EQ(FirstMismatch(after,
                            [&](size_t k) {
                              const size_t at = k + kStep;
                              return playMode || at < 25600 ? 1000 + at % 25600 : 0;
                            }),
              -1);
    const std::string line = "Music: a read of " + path + " failed; it is read again.";
    EXPECT_NE(Debug().find(line), std::string::npos) << Debug();
    EXPECT_EQ(Debug().find(line), Debug().rfind(line)) << Debug();
    Music_Stop();
  }
}

TEST_F(MusicTest, ALoopTrackCutShortOnDiskLoopsWhatIsLeftWithALogLine) {
  const uint32_t frames = 262144, left = 40000;  // 1 MB, cut to 160,000 bytes of sound
  const std::string path = PutMusic("bgm81a.wav", frames, 0);
  Music_Play(0, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  Debug().clear();
  // The first buffer (65,536 frames) is read; the rest of the file goes.
  std::filesystem::resize_file(ExePath("music\\bgm81a.wav"), 44 + left * 4);
  const auto heard = Listen(65536 + 4 * left);
  EXPECT_EQ(FirstMismatch(heard, [&](size_t k) { return k < 65536 ? k : (k - 65536) % left; }), -1);
  EXPECT_NE(Debug().find("Music: " + path + " ends before its header says; what there is plays."),
            std::string::npos)
      << Debug();
  EXPECT_TRUE(Music_IsPlaying());
}

TEST_F(MusicTest, ModeTwoWithoutABFileLoopsTheAFile) {
  const std::string a = PutMusic("bgm06a.wav", 25600, 100);
  Music_Play(5, a.c_str(), 2, true);
  Music_WaitForTrackForTest();
  EXPECT_EQ(FirstMismatch(Listen(60000), [](size_t k) { return 100 + k % 25600; }), -1);
}

TEST_F(MusicTest, TheSameTrackAgainChangesNothing) {
  const std::string path = PutMusic("bgm07a.wav", 25600, 0);
  Music_Play(6, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  Listen(1000);
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Music_Play(6, upper.c_str(), 1, true);
  Music_WaitForTrackForTest();
  EXPECT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(Listen(1)[0], 1000);
}

TEST_F(MusicTest, OggMpegAndChunkedWaveMusicIsDecoded) {
  struct Case {
    const char* name;
    std::string bytes;
    int channels;
    double crossingsPerSecond;
  };
  std::string list = std::string("LIST\x04\0\0\0INFO", 12);
  const Case cases[] = {
      {"bgm10a.wav", MakeOgg(2, 44100, 44100, 500.0), 2, 500.0},
      {"bgm11a.wav", Fixture("tone-1khz.mp3"), 1, 1000.0},
      {"bgm12a.wav", MakeWav(2, 44100, 16, Counter(20000, 0), list), 2, -1},
      // A chained file: its short first part is what is heard first.
      {"bgm13a.wav", MakeOgg(2, 44100, 11025, 500.0, 1) + MakeOgg(2, 44100, 44100, 2000.0, 2), 2, 500.0},
  };
  for (const Case& c : cases) {
    audio::test::ResetControls();
    const std::string path = Put("music\\" + std::string(c.name), c.bytes);
    Music_Play(0, path.c_str(), 0, true);
    Music_WaitForTrackForTest();
    ASSERT_EQ(audio::test::Plays().size(), 1u) << c.name;
    EXPECT_EQ(audio::test::Plays()[0].format.nChannels, c.channels) << c.name;
    const auto heard = Listen(11025);
    if (c.crossingsPerSecond < 0) {
      EXPECT_EQ(FirstMismatch(heard, [](size_t k) { return k; }), -1) << c.name;  // no header bytes heard
      continue;
    }
    std::vector<uint8_t> bytes(heard.size() * 2);
    std::memcpy(bytes.data(), heard.data(), bytes.size());
    EXPECT_NEAR(Crossings(bytes, 1), c.crossingsPerSecond / 4, 6) << c.name;
  }
}

// The heap in use, as the allocator counts it.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || VG_HAS_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Half an hour of compressed music is read from its file as it plays: what the music holds stays
// flat from the track's start to its end, far below the file's size.
TEST_F(MusicTest, ALongCompressedTrackIsReadAsItPlaysAndHoldsLittleWhateverItsLength) {
  constexpr uint32_t kRate = 44100;
  const uint64_t halfHour = uint64_t{kRate} * 60 * 30;
  struct Case {
    const char* name;
    uint64_t frames;
    std::string bytes;
  };
  uint64_t mpegFrames = 0;
  std::string mpeg = LongMpeg(halfHour / 1152 * 209, &mpegFrames);
  Case cases[] = {
      {"bgm40a.ogg", halfHour, MakeLongOgg(2, kRate, kRate * 10, halfHour, 1.0f)},
      {"bgm41a.mp3", mpegFrames, std::move(mpeg)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::test::ResetControls();
    const uint64_t fileSize = c.bytes.size();
    ASSERT_GE(fileSize, 12u << 20);
    const std::string path = Put("music\\" + std::string(c.name), c.bytes);
    c.bytes = std::string();
    const size_t before = HeapInUse();
    Music_Play(0, path.c_str(), 0, true);
    ASSERT_TRUE(Music_WaitForTrackForTest()) << Debug();
    size_t most = HeapInUse();
    uint64_t heard = 0, lastSound = 0;
    while (heard < c.frames + 10 * kRate) {
      const std::vector<int16_t> out = audio::test::Pull(kStep);
      for (uint32_t i = 0; i < kStep; ++i)
        if (out[2 * i] != 0) lastSound = heard + i;
      heard += kStep;
      Music_RunStreamStep();
      if (heard % (uint64_t{kRate} * 60) < kStep) most = std::max(most, HeapInUse());
    }
    EXPECT_LT(most - std::min(most, before), size_t{2} << 20) << "of a file of " << fileSize << " bytes";
    // It plays to its end, and only to its end (play mode 0: silence after it).
    EXPECT_GE(lastSound + kRate, c.frames);
    EXPECT_LE(lastSound, c.frames + kRate);
    Music_Stop();
  }
}

// Half an hour of Ogg music inside a pack is read from the archive as it plays, as a loose file
// is: it plays whole, and what the music holds meanwhile is about what the loose file's takes,
// whether the archive stores the file or compresses it.
TEST_F(MusicTest, AnOggTrackInAPackPlaysWholeHoldingAboutAsLittleAsALooseOne) {
  constexpr uint32_t kRate = 44100;
  const uint64_t halfHour = uint64_t{kRate} * 60 * 30;
  const std::string ogg = MakeLongOgg(2, kRate, kRate * 10, halfHour, 0.3f);
  ASSERT_GE(ogg.size(), 12u << 20);
  struct Case {
    const char* what;
    int level;  // of the archive; -1: a loose file
  };
  const Case cases[] = {{"a loose file", -1}, {"stored in a pack", 0}, {"compressed in a pack", 6}};
  int64_t looseHeld = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audio::test::ResetControls();
    const std::string name = "bgm4" + std::to_string(5 + n++) + "a.ogg";
    std::string path;
    if (c.level < 0) {
      path = Put("music\\" + name, ogg);
    } else {
      PakSource music;
      music.name = "music";
      music.isFolder = true;
      PakSource track;
      track.name = name;
      track.data = ogg;
      music.children.push_back(std::move(track));
      const std::string archive = ExePath("music" + std::to_string(n) + ".pak");
      std::string error;
      ASSERT_TRUE(PakWriteArchive(archive, {std::move(music)}, c.level, &error)) << error;
      ASSERT_TRUE(g_Pack.OpenSystemPath(archive.c_str(), PAK_POLICY_NEWER, nullptr));
      path = GetExeFolder() + "music\\" + name;
      uint32_t fromPack = 0;
      ASSERT_TRUE(FindFile(path.c_str(), nullptr, &fromPack));
      ASSERT_EQ(fromPack, 1u);
    }
    ASSERT_TRUE(vgtest::HeapPeak::Available());
    vgtest::HeapPeak::Reset();
    Music_Play(0, path.c_str(), 0, true);
    ASSERT_TRUE(Music_WaitForTrackForTest()) << Debug();
    uint64_t heard = 0, lastSound = 0;
    // Half a second between refills (the ring holds one and a half).
    constexpr uint32_t kHalf = kRate / 2;
    while (heard < halfHour + 10 * kRate) {
      const std::vector<int16_t> out = audio::test::Pull(kHalf);
      for (uint32_t i = 0; i < kHalf; ++i)
        if (out[2 * i] != 0) lastSound = heard + i;
      heard += kHalf;
      Music_RunStreamStep();
    }
    const int64_t held = vgtest::HeapPeak::Peak();
    Music_Stop();
    ClosePackFiles();
    // It plays to its end, and only to its end (play mode 0: silence after it).
    EXPECT_GE(lastSound + kRate, halfHour);
    EXPECT_LE(lastSound, halfHour + kRate);
    if (c.level < 0) {
      looseHeld = held;
      EXPECT_LT(held, int64_t{3} << 20);
    } else {
      EXPECT_LT(held, looseHeld + (int64_t{1} << 20)) << "of a file of " << ogg.size() << " bytes";
    }
  }
}

TEST_F(MusicTest, AFileThatCannotBeOpenedPlaysNothing) {
  Music_Play(0, "music\\bgm99a.wav", 1, true);
  Music_WaitForTrackForTest();
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_FALSE(Music_RunStreamStep());
  EXPECT_TRUE(audio::test::Plays().empty());
  EXPECT_EQ(Music_GetPosition(), 0u);
  Music_Play(0, Put("music\\bgm98a.wav", "not music at all").c_str(), 1, true);
  Music_WaitForTrackForTest();
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());
}

TEST_F(MusicTest, FadeStepsEveryFiftyMillisecondsToTheTarget) {
  const std::string path = PutMusic("bgm01a.wav", 25600, 0);
  Music_Play(0, path.c_str(), 1, true);
  Music_WaitForTrackForTest();
  Music_SetVolume(8500);
  ASSERT_NE(Bgm(), nullptr);
  EXPECT_EQ(Bgm()->volume, Music_VolumeToDecibels(8500));
  Music_Fade(1000, 0);
  EXPECT_TRUE(Music_IsFading());
  for (int tick = 1; tick <= 20; ++tick) {
    Tick(50);
    EXPECT_EQ(Bgm()->volume, Music_VolumeToDecibels(8500 - 425 * tick)) << tick;
    EXPECT_EQ(Music_IsFading(), tick < 20) << tick;
  }
  EXPECT_EQ(Bgm()->volume, -10000);
  // Over 0 ms the first tick applies the target.
  Music_Fade(0, 10000);
  Tick(50);
  EXPECT_EQ(Bgm()->volume, 0);
  EXPECT_FALSE(Music_IsFading());
  // A new track during a fade stops the fade.
  Music_Fade(1000, 0);
  Music_Play(1, PutMusic("bgm02a.wav", 1000, 0).c_str(), 1, true);
  Music_WaitForTrackForTest();
  EXPECT_FALSE(Music_IsFading());
}

TEST_F(MusicTest, VolumeRuleAndMasterCap) {
  struct Case {
    int32_t volume, decibels;
  };
  const Case cases[] = {{10000, 0}, {5000, -2500}, {100, -4950}, {99, -10000}, {0, -10000}};
  for (const Case& c : cases) EXPECT_EQ(Music_VolumeToDecibels(c.volume), c.decibels) << c.volume;

  Music_Play(0, PutMusic("bgm01a.wav", 25600, 0).c_str(), 1, true);
  Music_WaitForTrackForTest();
  Music_SetMasterVolume(0);
  EXPECT_EQ(Music_GetMasterVolume(), 0u);
  EXPECT_EQ(Bgm()->volume, -10000);
  Music_SetVolume(10000);
  EXPECT_EQ(Bgm()->volume, -10000);
  Music_SetMasterVolume(5000);
  EXPECT_EQ(Bgm()->volume, -2500);
  // A track started under the cap starts at the volume without it, until the next change.
  Music_Play(1, PutMusic("bgm02a.wav", 25600, 0).c_str(), 1, true);
  Music_WaitForTrackForTest();
  EXPECT_EQ(Bgm()->volume, 0);
  Music_SetVolume(10000);
  EXPECT_EQ(Bgm()->volume, -2500);
  Music_SetMasterVolume(10000);
}

TEST_F(MusicTest, PauseResumeAndPosition) {
  const std::string path = PutMusic("bgm01a.wav", 25600, 0);
  Music_Play(0, path.c_str(), 1, false);
  Music_WaitForTrackForTest();
  EXPECT_TRUE(audio::test::Plays().empty());  // waits for its volume and the resume
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_EQ(Music_GetPosition(), 0u);
  Music_Pause(0);
  EXPECT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_TRUE(Music_IsPlaying());
  Tick(1234);
  EXPECT_EQ(Music_GetPosition(), 1234u);
  Listen(100);
  Music_Pause(1);
  EXPECT_EQ(Music_GetPosition(), 0u);
  EXPECT_EQ(Listen(10)[0], 0);  // held
  Music_Pause(0);
  EXPECT_EQ(Listen(1)[0], 100);  // goes on where it was held
  Music_Stop();
  EXPECT_EQ(Music_GetPosition(), 0u);
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());
}

TEST_F(MusicTest, TheThreadEndsWhenTheDeviceDropsItsSound) {
  Music_Play(1, PutMusic("bgm02a.wav", 262144, 0).c_str(), 0, true);
  Music_WaitForTrackForTest();
  EXPECT_TRUE(Music_IsPlaying());
  g_pDirectSound->ReleaseAllSounds();
  Music_RunStreamStep();
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_FALSE(Music_RunStreamStep());
}

TEST_F(MusicTest, TheWindowGoesWithItsOwner) {
  Music_Play(1, PutMusic("bgm02a.wav", 262144, 0).c_str(), 0, true);
  Music_WaitForTrackForTest();
  DestroyWindow(owner);
  owner = nullptr;
  EXPECT_FALSE(Music_IsReady());
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_FALSE(Music_RunStreamStep());
  Music_Play(1, "music\\bgm01a.wav", 0, true);  // no window: nothing happens
  Music_WaitForTrackForTest();
  EXPECT_EQ(Music_GetPosition(), 0u);
}

TEST_F(MusicTest, OtherModesAndNoDevice) {
  Music_Destroy();
  EXPECT_FALSE(Music_Create(owner, 0));
  EXPECT_FALSE(Music_Create(owner, 3));
  // CD audio: a window, but no drive to play.
  ASSERT_TRUE(Music_Create(owner, 2));
  Music_Play(0, nullptr, 1, true);
  Music_WaitForTrackForTest();
  EXPECT_FALSE(Music_IsPlaying());
  EXPECT_EQ(Music_GetPosition(), 0u);
  Music_SetVolume(3000);
  Music_Fade(100, 0);
  Tick(50);
  Tick(50);
  EXPECT_FALSE(Music_IsFading());
  Music_Stop();
  Music_Destroy();
  // Without a sound device stream mode makes no window, and every call does nothing.
  DS_Release();
  EXPECT_FALSE(Music_Create(owner, 1));
  EXPECT_FALSE(Music_IsReady());
  Music_Play(0, "music\\bgm01a.wav", 1, true);
  Music_WaitForTrackForTest();
  Music_Fade(1000, 0);
  EXPECT_FALSE(Music_IsFading());
  EXPECT_EQ(Music_GetPosition(), 0u);
}

}  // namespace
