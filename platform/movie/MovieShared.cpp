#include "platform/movie/MovieShared.h"

namespace movie::detail {

std::string SoundRateRefused(int rate) {
  return "sound of " + std::to_string(rate) + " Hz refused (" + std::to_string(kMinSoundRate) + " to " +
         std::to_string(kMaxSoundRate) + " Hz are played)";
}

bool PictureSizeAllowed(int w, int h) {
  return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide &&
         int64_t(w) * h <= kMaxPicturePixels;
}

std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void Shared::Notify(std::unique_lock<std::mutex>& lk) {
  if (notified || !notify || quit) return;
  notified = true;
  lk.unlock();
  {
    // The clip's owner may go as soon as the clip has: it is not called once the clip has
    // gone (the clip takes this lock after saying so).
    std::lock_guard<std::mutex> g(notifyLock);
    if (!quitFlag.load()) notify();
  }
  lk.lock();
}

// A clip of one picture a second loses one whole second to a damaged picture and plays on;
// nothing decoding for a second of its time since the end of the last packet that did ends
// it.
bool Shared::Judge(int track, bool ok, double t, double end) {
  std::lock_guard<std::mutex> g(lock);
  if (ok) {
    goodAt = std::max(goodAt, end);
    anyGood = true;
    badRun[track] = 0;
    failing[track] = false;
    return true;
  }
  ++damaged;
  ++badRun[track];
  badAt[track] = t;
  return !Doomed();
}

bool Shared::Doomed() {
  const bool has[2] = {hasSound, hasPictures};
  const bool ended[2] = {soundEnded, picturesEnded};
  bool any = false;
  for (int t : {kSound, kPictures}) {
    if (badRun[t] > 0) failing[t] = badAt[t] - goodAt >= kDamagedSeconds || badRun[t] >= kDamagedPackets;
    if (!has[t] || ended[t]) continue;
    if (!failing[t]) return false;
    any = true;
  }
  return any;
}

void Shared::Fail(uint64_t forPass) {
  std::unique_lock<std::mutex> lk(lock);
  if (quit || forPass != pass || decodeDone) return;
  decodeDone = true;
  endCode = EC_ERRORABORT;
  ended = true;
  events.push_back(EC_ERRORABORT);
  Decoded();
  WakeAll();
  Notify(lk);
}

// The end is told when the last picture's time has passed and the last sound has been played
// (unpaced: at once); nothing decoded is a failure.
void Shared::MaybeFinish(std::unique_lock<std::mutex>& lk) {
  if (decodeDone || !demuxEnded || (hasPictures && !picturesEnded) || (hasSound && !soundEnded)) return;
  decodeDone = true;
  endCode = anyGood ? EC_COMPLETE : EC_ERRORABORT;
  Decoded();
  if (paced && endCode == EC_COMPLETE) return;
  ended = true;
  events.push_back(endCode);
  Notify(lk);
}

void Shared::TrackEnded(uint64_t forPass, bool& trackEnded) {
  std::unique_lock<std::mutex> lk(lock);
  if (forPass != pass) return;
  trackEnded = true;
  const bool doomed = Doomed();
  lk.unlock();
  if (doomed) Fail(forPass);
  lk.lock();
  MaybeFinish(lk);
}

void Shared::HoldFirst(double delay, uint64_t forPass, bool& waiting, uint64_t& seenGen,
                       std::condition_variable& wake) {
  std::unique_lock<std::mutex> lk(lock);
  const double until = WallNow() + delay;
  while (!quit && pass == forPass && WallNow() < until) {
    waiting = true;
    seenGen = Generation();
    Wait(wake, lk);
  }
  waiting = false;
}

}  // namespace movie::detail
