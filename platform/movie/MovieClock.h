// The clip's one clock: the position of the sound the card plays (where its cursor last
// moved, less the block that move mixed and the output's latency, plus the time since, at
// most that block), or the wall clock when the clip has no sound or no card. Counted in
// frames of 44.1 kHz from the start of the pass; used with the clip's lock held.
#pragma once
#include <cstdint>

#include "platform/gfx/D3D9Types.h"
#include "platform/movie/MovieTestControls.h"

namespace audio {
class SoundBuffer;
}

namespace movie::detail {

class MovieClock {
 public:
  explicit MovieClock(const test::ManualClock* testClock) : m_testClock(testClock) {}

  double WallNow() const;
  // The test clock's moves so far (0 on the wall clock).
  uint64_t Generation() const { return m_testClock ? m_testClock->Generation() : 0; }
  bool Testing() const { return m_testClock != nullptr; }

  // The card the sound is written to; `latencyFrames` after a block is mixed it is heard.
  void Attach(audio::SoundBuffer* card, int latencyFrames);
  audio::SoundBuffer* Card() const { return m_card; }
  int64_t CardOrigin() const { return m_cardOrigin; }
  DWORD LastCursor() const { return m_lastCursor; }

  void Run();
  void Stop();
  bool Running() const { return m_running; }
  // The pass's time runs from now: with a card, from its cursor as last read.
  void Start();
  bool Started() const { return m_started; }
  // Back to before the start of a pass (a rewind): the card plays on from where it is.
  void Restart();

  // Counts what the card has played since the last look, and when its cursor moved.
  void ReadCard();
  // The card frame where this pass's time 0 is, and how far the card has played.
  int64_t PassStart() const { return m_passStart; }
  int64_t CardPlayed() const { return m_cardPlayed; }
  // The frames of this pass the card has mixed, or the wall clock while running; 0 before
  // the pass's clock starts.
  int64_t Frames() const;
  // The frames of this pass heard now; never back.
  int64_t Heard();

 private:
  const test::ManualClock* m_testClock;
  audio::SoundBuffer* m_card = nullptr;
  bool m_running = false, m_started = false;
  // The wall clock: media seconds at m_wallStart, counting while running.
  double m_wallBase = 0, m_wallStart = 0;
  int64_t m_cardOrigin = 0;  // the card frame its cursor stood at when attached
  DWORD m_lastCursor = 0;
  int64_t m_cardPlayed = 0, m_passStart = 0;
  int64_t m_lastStep = 0, m_latency = 0, m_heard = 0;
  double m_stampAt = 0;
};

}  // namespace movie::detail
