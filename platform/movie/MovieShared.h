// What the parts of a playing clip share: the limits every part keeps, the packet queues the
// demuxer fills and the two tracks drain, the clock, and the clip's state (running, its pass,
// its events), all under one lock. The parts are the demuxer (MovieDemuxer), the sound track
// (MovieSoundTrack), the picture track (MoviePictureTrack) and the clock (MovieClock); Clip
// owns them and paces the pass.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/movie/MovieClip.h"
#include "platform/movie/MovieClock.h"

namespace movie::detail {

// No real movie has sound outside these rates or pictures beyond these sizes; past them one
// frame costs minutes of resampling or gigabytes of scaling.
inline constexpr int kMinSoundRate = 1000, kMaxSoundRate = 384000;
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = 32 << 20;
// A damaged packet is skipped; the clip gives up only when nothing has decoded for this much
// of its time, or for this many packets in a row that carry no time.
inline constexpr double kDamagedSeconds = 1.0;
inline constexpr int kDamagedPackets = 100;
// Where sound is placed by its timestamp, a gap longer than this (more than the millisecond
// containers round their times to, less than any sound packet) is filled with silence.
inline constexpr double kSoundSlack = 0.005;
// Each track's packets are read this far ahead of the clock. The demuxer reads on while a
// track that can still deliver is short of it; once the other track holds this much more
// than its own lead, or the queues reach their bounds, a second reader of the file serves
// the short track from its own place, so that a track stored far behind the other is
// reached in time and neither queue grows without bound.
inline constexpr double kReadLead = 3.0, kSplitSlack = 1.0;
inline constexpr size_t kMostQueuedBytes = size_t(48) << 20, kMostQueuedPackets = size_t(1) << 16;
// Picture times that go back, or forward by more than this, are a broken timestamp or two
// files joined end to end: the pictures go on from the last one instead.
inline constexpr double kMaxPictureJump = 10.0;
// No time in a file is taken past this (about 115 days): a crafted one cannot overflow a clock.
inline constexpr double kMostSeconds = 1e7;
// With a test's clock every thread looks again as soon as it can, as the test moves the time
// by hand.
inline constexpr auto kTestTick = std::chrono::microseconds(500);

inline double Finite(double seconds) {
  return std::isfinite(seconds) ? std::clamp(seconds, -kMostSeconds, kMostSeconds) : 0;
}
// A time base without a zero denominator.
inline double Q(AVRational r) { return r.num && r.den ? av_q2d(r) : 0; }
inline bool SoundRateAllowed(int rate) { return rate >= kMinSoundRate && rate <= kMaxSoundRate; }
std::string SoundRateRefused(int rate);
bool PictureSizeAllowed(int w, int h);

// A thread of the clip that may outlive it: its body holds what it uses by shared ownership,
// and the clip waits for it to end only so long. Start throws std::system_error when no
// thread can be made.
class ClipThread {
 public:
  template <class Body>
  void Start(Body body) {
    auto end = std::make_shared<End>();
    std::thread([end, body = std::move(body)]() mutable {
      body();
      std::lock_guard<std::mutex> g(end->lock);
      end->done = true;
      end->wake.notify_all();
    }).detach();
    m_end = std::move(end);
  }
  // Waits until `until` for the thread to end; true when it has (or never started).
  bool Finish(std::chrono::steady_clock::time_point until) {
    if (!m_end) return true;
    std::unique_lock<std::mutex> lk(m_end->lock);
    return m_end->wake.wait_until(lk, until, [&] { return m_end->done; });
  }

 private:
  struct End {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
  };
  std::shared_ptr<End> m_end;
};

// Sends one packet to a track's decoder (null: the end of the stream) and takes what comes out
// with `drain` (true when all it took was good). A decoder whose output is full takes the
// packet once that output has been drained. False when the decoder refused the packet or a
// frame was bad.
template <class Drain>
bool SendAndDrain(AVCodecContext* ctx, const AVPacket* p, Drain drain) {
  bool ok = true;
  int r = avcodec_send_packet(ctx, p);
  if (r == AVERROR(EAGAIN)) {
    ok = drain();
    r = avcodec_send_packet(ctx, p);
  }
  if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ok = false;
  return drain() && ok;
}
std::string AvError(int code);

// A packet read for a track, with its media seconds (from the clip's origin) worked out by
// the demuxer, which alone touches the container. A null packet ends the pass's packets.
struct Queued {
  AVPacket* p = nullptr;
  uint64_t pass = 0;
  uint64_t seq = 0;        // its place among all packets read
  double at = 0, end = 0;  // media seconds, for judging damage
  bool timed = false;      // the packet carries a time
  bool hasLength = false;  // the container gives its length
  // Sound: how far the file's other packets had gone when it was read, and the place of the
  // last of them.
  double otherAt = -1;
  uint64_t otherSeq = 0;
};

struct PacketQueue {
  std::deque<Queued> items;
  size_t bytes = 0;
  // How far this pass's packets have been read (media seconds of the latest end), and
  // whether its last packet has been read.
  double readTo = 0;
  // How far the track has taken them.
  double takenTo = 0;
  bool done = false;
  // The next packet for the track (with the lock held); false when none is queued.
  bool Pop(Queued* out) {
    if (items.empty()) return false;
    *out = items.front();
    items.pop_front();
    if (out->p) bytes -= size_t(out->p->size);
    takenTo = std::max(takenTo, out->end);
    return true;
  }
  void Clear() {
    for (Queued& q : items) av_packet_free(&q.p);
    items.clear();
    bytes = 0;
    readTo = takenTo = 0;
    done = false;
  }
  ~PacketQueue() { Clear(); }
};

// The state the clip's threads share, all under `lock`.
struct Shared {
  explicit Shared(const test::ManualClock* testClock) : clock(testClock) {}
  ~Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  mutable std::mutex lock;
  std::condition_variable demuxWake, soundWake, pictureWake, clockWake;
  MovieClock clock;
  bool paced = true;
  bool hasSound = false, hasPictures = false;
  bool quit = false, ended = false;
  // Read without the lock by the file's reads, which give up once the clip goes.
  std::atomic<bool> quitFlag{false};
  uint64_t pass = 0;           // counts the rewinds
  bool rewindPending = false;  // the demuxer is still to go back to the start
  bool everRun = false;
  double decodeDelay = 0, delayUntil = 0;  // tests: the decoding of this pass waits until then
  double clockHold = 0, clockHeldUntil = 0;  // tests: the clock's thread sleeps until then
  double containerEnd = -1;                // the end of the file's time from the origin; < 0: unknown

  PacketQueue soundPackets, picturePackets;
  uint64_t readSeq = 0;
  // The latest media seconds of a picture packet read, and its place: sound held after a
  // gap is let go once the file has gone past its time.
  double otherReadAt = -1;
  uint64_t otherReadSeq = 0;
  // The time of the sound held after a gap (< 0: none), for the demuxer to wake the sound
  // track once the file has gone past it.
  double soundHeldAt = -1;
  bool soundFull = false;  // the sound track waits for room in its ring

  // The demuxer has read the file to its end, each track has decoded all of it; together
  // they end the pass's decoding, and the event it ends with.
  bool demuxEnded = false, soundEnded = false, picturesEnded = false;
  bool decodeDone = false;
  long endCode = EC_COMPLETE;
  // Reading, per track (kSound, kPictures): its reader wants no more for now, and it has
  // read the track to the end of the file.
  bool readFull[2] = {false, false};
  bool readEnded[2] = {false, false};
  // Once a track is starved behind the other, a second reader serves it (`splitTrack`) from
  // its own place in the file, and the first reads only the other. The first counts the
  // packets of each track it handed on, and the place in the file of the last, for the second
  // to pass over.
  bool split = false;
  int splitTrack = -1;
  uint64_t handedOn[2] = {0, 0};
  int64_t lastHandedPos[2] = {-1, -1};
  // The second reader of this pass: waiting for room, and gone (at the file's end or failed).
  bool helperWaiting = false, helperDone = false;
  uint64_t helperSeenGen = 0;
  // Where each track's stream says its packets begin (media seconds from the origin): a track
  // cannot deliver before then, and is not read for until the clip nears it.
  double trackStart[2] = {0, 0};
  // The pass, read without the lock by the second reader's reads.
  std::atomic<uint64_t> passFlag{0};
  size_t mostQueuedBytes = 0;  // tests: the most bytes the queues held together
  void ResetReading() {
    for (int t : {kSound, kPictures}) {
      readFull[t] = readEnded[t] = false;
      handedOn[t] = 0;
      lastHandedPos[t] = -1;
    }
    split = false;
    splitTrack = -1;
    helperWaiting = helperDone = false;
  }
  // Where the clip is being played (with the lock held): the furthest either track has taken.
  double TakenTo() const { return std::max(soundPackets.takenTo, picturePackets.takenTo); }
  PacketQueue& Queue(int track) { return track == kSound ? soundPackets : picturePackets; }
  const PacketQueue& Queue(int track) const { return track == kSound ? soundPackets : picturePackets; }
  bool Has(int track) const { return track == kSound ? hasSound : hasPictures; }
  // Track `track` may still have packets to come and is short of its lead (with the lock
  // held); a track whose stream begins beyond the lead is not short yet.
  bool Short(int track) const {
    const PacketQueue& q = Queue(track);
    return Has(track) && !q.done && !readEnded[track] && trackStart[track] <= TakenTo() + kReadLead &&
           q.readTo - q.takenTo < kReadLead;
  }

  std::deque<long> events;
  bool notified = false;
  std::function<void()> notify;
  // Held while the notification is called, so that once the clip has gone it is never called
  // again.
  std::mutex notifyLock;

  int damaged = 0;       // packets skipped as damaged
  std::string leftOut;   // what was left out while playing, until taken
  double goodAt = 0;     // media seconds of the end of the last packet that decoded
  bool anyGood = false;  // some packet decoded since the start
  // Each track's damage (kSound, kPictures): damaged packets since its last good one, the
  // time of the last, and whether it has gone a second without decoding.
  static constexpr int kSound = 0, kPictures = 1;
  int badRun[2] = {0, 0};
  double badAt[2] = {0, 0};
  bool failing[2] = {false, false};
  void ResetDamage() {
    goodAt = 0;
    anyGood = false;
    for (int t : {kSound, kPictures}) {
      badRun[t] = 0;
      badAt[t] = 0;
      failing[t] = false;
    }
  }

  // Settled: what the threads have seen.
  bool demuxWaiting = false, soundWaiting = false, pictureWaiting = false;
  uint64_t demuxSeenGen = 0, soundSeenGen = 0, pictureSeenGen = 0, clockSeenGen = 0;
  uint64_t decodeSeq = 0, clockSeenSeq = 0;
  DWORD clockSeenCursor = 0;
  int64_t wokeAt = -1;  // the clock when the waiting threads were last told it moved

  double WallNow() const { return clock.WallNow(); }
  uint64_t Generation() const { return clock.Generation(); }
  bool Testing() const { return clock.Testing(); }
  // Waits for news on `cv` (with `lock` held through `lk`); with a test's clock, for a moment.
  void Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lk) {
    if (Testing()) {
      cv.wait_for(lk, kTestTick);
    } else {
      cv.wait(lk);
    }
  }
  // A thread is given news that may let it go on: until it has looked, it is not settled
  // (with `lock` held).
  void WakeDemux() {
    demuxWaiting = false;
    demuxWake.notify_all();
  }
  void WakeSound() {
    soundWaiting = false;
    soundWake.notify_all();
  }
  void WakePictures() {
    pictureWaiting = false;
    pictureWake.notify_all();
  }
  void WakeAll() {
    demuxWake.notify_all();
    soundWake.notify_all();
    pictureWake.notify_all();
    clockWake.notify_all();
  }
  // Something decoded or ended: the clock looks again.
  void Decoded() {
    ++decodeSeq;
    clockWake.notify_all();
  }

  // Calls the notification unless one is pending (with `lock` held).
  void Notify(std::unique_lock<std::mutex>& lk);
  // Counts a packet of `track` starting at `t` and ending at `end` that did or did not
  // decode; false when the clip should give up.
  bool Judge(int track, bool ok, double t, double end);
  // Every track that still decodes has gone a second without decoding (with `lock` held):
  // the clip gives up. A track that fails beside one that plays on skips its damage.
  bool Doomed();
  double GoodAt() const {
    std::lock_guard<std::mutex> g(lock);
    return goodAt;
  }
  // Pass `forPass` has failed: told at once.
  void Fail(uint64_t forPass);
  // The pass's decoding ends once every part has reached the end (with `lock` held).
  void MaybeFinish(std::unique_lock<std::mutex>& lk);
  // A track has decoded all of pass `forPass` (`trackEnded` is its flag): the pass fails when no
  // track can go on, and its decoding ends once every part has.
  void TrackEnded(uint64_t forPass, bool& trackEnded);
  // Tests: a track's packet of pass `forPass` (its first, or each picture at a cost) waits
  // `delay` s on the test's clock, the track counted as settled (`waiting`, `seenGen`) while it waits on
  // `wake`.
  void HoldFirst(double delay, uint64_t forPass, bool& waiting, uint64_t& seenGen,
                 std::condition_variable& wake);
  // The pass has failed: its tracks decode no more of it (with `lock` held).
  bool Failed() const { return decodeDone && endCode == EC_ERRORABORT; }
  // The frames of this pass the clock has reached (with `lock` held); 0 unpaced.
  int64_t ClockFrames() const { return paced ? clock.Frames() : 0; }
};

}  // namespace movie::detail
