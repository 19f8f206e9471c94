#include "platform/movie/MovieClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/audio/DSound.h"
#include "platform/movie/MovieClip.h"

namespace movie::detail {

double MovieClock::WallNow() const {
  if (m_testClock) return m_testClock->Now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MovieClock::Attach(audio::SoundBuffer* card, int latencyFrames) {
  m_card = card;
  DWORD play = 0;
  card->GetCurrentPosition(&play, nullptr);
  m_lastCursor = play;
  m_cardOrigin = int64_t(play / 4);
  m_cardPlayed = m_passStart = 0;
  m_lastStep = 0;
  m_latency = std::clamp<int64_t>(latencyFrames, 0, kAudioRate);
}

void MovieClock::Run() {
  if (m_running) return;
  m_running = true;
  m_wallStart = WallNow();
}

void MovieClock::Stop() {
  if (m_running && m_started) m_wallBase += WallNow() - m_wallStart;
  m_running = false;
}

void MovieClock::Start() {
  m_started = true;
  // At the cursor: the mixer takes its next block from there.
  m_passStart = m_cardPlayed;
  m_heard = -int64_t(kAudioRate);
  m_wallBase = 0;
  m_wallStart = WallNow();
}

void MovieClock::Restart() {
  m_started = false;
  m_wallBase = 0;
  m_wallStart = WallNow();
  m_passStart = m_cardPlayed;
  m_heard = 0;
}

void MovieClock::ReadCard() {
  DWORD play = 0;
  if (!m_card || m_card->GetCurrentPosition(&play, nullptr) != DS_OK) return;
  const DWORD bytes = m_card->Size();
  const int64_t step = ((play + bytes - m_lastCursor) % bytes) / 4;
  m_lastCursor = play;
  if (step <= 0) return;
  m_cardPlayed += step;
  // The mixer's block: a look that finds several blocks mixed since the last one still
  // extrapolates by one block at most.
  m_lastStep = std::min<int64_t>(m_lastStep > 0 ? std::min(m_lastStep, step) : step, bytes / 8);
  m_stampAt = WallNow();
}

int64_t MovieClock::Frames() const {
  if (!m_started) return 0;
  if (m_card) return std::max<int64_t>(0, m_cardPlayed - m_passStart);
  double t = m_wallBase;
  if (m_running) t += WallNow() - m_wallStart;
  return int64_t(std::llround(std::isfinite(t) ? std::clamp(t, -1e7, 1e7) * kAudioRate : 0.0));
}

int64_t MovieClock::Heard() {
  if (!m_started) return 0;
  if (!m_card) return Frames();
  // Negative until the card has reached the pass's first frame.
  const int64_t mixed = m_cardPlayed - m_passStart;
  int64_t now = mixed;
  if (m_lastStep > 0) {
    const double since =
        m_running ? std::clamp(WallNow() - m_stampAt, 0.0, double(m_lastStep) / kAudioRate) : 0.0;
    now = mixed - m_lastStep + int64_t(std::llround(since * kAudioRate));
  }
  // Before the card has played the pass's first frame, its time is still to come.
  now -= m_latency;
  m_heard = std::max(m_heard, std::min(now, mixed));
  return m_heard;
}

}  // namespace movie::detail
