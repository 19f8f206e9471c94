// Controls of the movie layer for tests: a clock the test moves by hand, decoding unpaced, and
// faults of the file (a slow start, a seek that fails, a read that stalls).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace movie::test {

// A clock the test moves by hand.
class ManualClock {
 public:
  double Now() const { return double(m_micros.load()) / 1e6; }
  void Advance(double seconds) {
    m_micros += int64_t(seconds * 1e6);
    ++m_generation;
  }
  uint64_t Generation() const { return m_generation.load(); }

 private:
  std::atomic<int64_t> m_micros{0};
  std::atomic<uint64_t> m_generation{0};
};

struct Controls {
  // Decode as fast as possible instead of at the pace of the timestamps; the sound is taken
  // with TakeAudio.
  bool unpaced = false;
  // The wall clock of clips opened from now on (null: the steady clock). The opening moves it
  // on by what it costs on the caller's thread (the pictures its probe decodes, at the costs
  // below).
  ManualClock* clock = nullptr;
  // With a test clock: the decoding of each pass (at the first Run and at each rewind) waits
  // this many seconds of it, as a slow disk or machine would.
  double decodeDelay = 0;
  // With a test clock: the first picture of each pass is decoded only this many seconds of it
  // after its packet is taken, as a large picture on a slow machine would be.
  double firstPictureDelay = 0;
  // With a test clock: the first sound of each pass is decoded only this many seconds of it
  // after its packet is taken, as a decoder's first use on a busy machine would be.
  double firstSoundDelay = 0;
  // With a test clock: at the start of each pass (the first Run and each rewind) the clock's
  // thread is not scheduled for this many seconds of it, while the card plays on.
  double clockHold = 0;
  // With a test clock: each picture decoded costs this share of its picture period of it (1.2:
  // a decoder a fifth slower than the pictures come), as on a machine too slow for the movie.
  double pictureCost = 0;
  // Called before each packet a track decodes (`pictures`: the picture track's, else the
  // sound track's), from the track's thread: a decode that takes long. It may still be
  // called after the clip has gone, until it returns.
  std::function<void(bool pictures)> beforeDecode;
  // The thread of the clip that cannot be made when it opens (0: the reading, 1: the sound's,
  // 2: the pictures', 3: the clock's; -1: none), as when the system has no more.
  int failThread = -1;
  // Every rewind's seek fails, as on a file that cannot seek back.
  bool failSeek = false;
  // Called before each read of the movie file (from the clip's reading thread): a read that
  // stalls. It may still be called after the clip has gone, until it returns.
  std::function<void()> beforeRead;
};
Controls& GetControls();
void ResetControls();

}  // namespace movie::test
