// The clip's sound track: on a thread of its own, decodes the sound packets the demuxer
// queues, resamples them to 44.1 kHz 16-bit stereo, places them where their time falls
// (silence in a gap, end to end elsewhere) in a ring of at most a second and a half ahead of
// the clock, and writes that ring into the card where the card will play it.
#pragma once
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/movie/MovieShared.h"

namespace movie::detail {

class SoundTrack {
 public:
  // Takes the decoder; `tb` is its stream's time base, `origin` where the clip's time begins;
  // `firstDelay` (tests): seconds of the test's clock the first sound of each pass takes.
  SoundTrack(Shared* shared, AVCodecContext* decoder, AVRational tb, double origin, double firstDelay = 0);
  ~SoundTrack();
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  // Starts the track's thread, which holds `self` and `shared` until it ends; throws
  // std::system_error when it cannot be made.
  static void Start(const std::shared_ptr<SoundTrack>& self, const std::shared_ptr<Shared>& shared);
  // Waits until `until` for the thread, which has been told to quit; false when it has not
  // ended (a decode under way), and then ends on its own.
  bool Finish(std::chrono::steady_clock::time_point until) { return m_thread.Finish(until); }

  // Tests: called before each packet is decoded.
  void SetBeforeDecode(std::function<void(bool)> f) { m_beforeDecode = std::move(f); }

  // The rest with the clip's lock held.
  // A rewind: nothing decoded for the last pass is heard.
  void Restart();
  // The card is new: it is written with silence from where it plays.
  void Attach();
  // The pass's clock starts: the card is silent up to its first frame, and its first sound
  // follows.
  void StartPass();
  // Writes the sound due within the lead where its time falls, and silence through the rest
  // of the card's ring.
  void ServeCard();
  // Without a card the sound is heard as its time passes.
  void Pass(int64_t now);
  // Enough is decoded for the pass to start.
  bool PreRolled() const;
  // Everything decoded has been played by `now`.
  bool Played(int64_t now) const;
  // More is written into the card than silence.
  bool Writing() const;
  void TakeUnpaced(std::vector<int16_t>* out);
  int64_t MostHeld() const { return m_mostHeld; }

 private:
  void Run();
  void NewPass(uint64_t pass);
  bool Cut();
  int64_t RingEnd() const { return m_ringFrom + int64_t(m_ring.size() / kAudioChannels); }
  void WriteCard(int64_t at, int64_t frames);
  double PlayingNow();
  bool Decode(const AVPacket* p);
  bool Drain();
  bool Resample(const uint8_t** in, int count, std::vector<int16_t>* pcm);
  bool HandOut(std::vector<int16_t>* pcm, double t);
  bool FlushAudio();
  bool Feed(const AVFrame* f, uint8_t* const* planes, int64_t count, bool repeat, double at, bool* cut);
  bool FeedSilence(const AVFrame* f, double at, double seconds, bool* cut);
  double SoundSeconds(const AVFrame* f) const;
  bool Resampler(const AVFrame* f, bool* cut);
  bool PlaceSound(const AVFrame* f, double gapTo, int64_t skip = 0);
  bool ReleaseHeld(bool filled);
  bool ReleaseLead();
  bool PutAudio(const AVFrame* f);
  void NoteSoundPacket(const Queued& q);
  void Hold(bool on);

  Shared* m_shared;
  AVCodecContext* m_ctx;
  AVRational m_tb;
  double m_origin;
  double m_firstDelay;
  std::function<void(bool)> m_beforeDecode;
  bool m_first = true;  // the next packet is its pass's first
  AVFrame* m_frame = nullptr;
  ClipThread m_thread;
  uint64_t m_pass = 0;

  // The thread's own.
  SwrContext* m_swr = nullptr;
  // The input the resampler was made for: a stream may change its channel layout, sample
  // format or rate part way (an MP3 track switching between mono and stereo), and the
  // resampler reads the planes of a frame by the format it was made for.
  AVChannelLayout m_swrLayout{};
  int m_swrFormat = -1, m_swrRate = 0;
  double m_soundEnd = 0;            // media seconds of the end of the sound given to the resampler
  bool m_resync = true;             // the next timed sound frame is placed by its timestamp
  double m_packetEnd = -1;          // media seconds of the end of the last sound packet; < 0: unknown
  bool m_packetEndPending = false;  // the last packet gave no length: its frames tell it
  double m_packetAt = 0;
  uint64_t m_packetSeq = 0;  // the place in the file of the packet being decoded
  double m_shift = 0;        // added to sound timestamps since one jumped past a gap worth filling
  bool m_off = false;        // the sound turned to a rate no real file has: left out from there
  // A sound frame whose timestamp leaves a gap, held back until what follows says whether the
  // sound goes on from there (a gap to fill) or from where it was (one stray timestamp).
  AVFrame* m_held = nullptr;
  AVFrame* m_lead = nullptr;  // the first frame, without a time, until the next says where it goes
  double m_heldAt = 0;
  uint64_t m_heldSeq = 0;

  // Under the clip's lock. Sound decoded ahead, in output frames: the ring holds frames
  // m_ringFrom .. RingEnd() of the clip's time (interleaved stereo). Unpaced, the sound goes
  // to m_unpaced for TakeAudio.
  std::deque<int16_t> m_ring;
  int64_t m_ringFrom = 0;
  bool m_idle = false;  // the thread waits for a packet with nothing of its own to do
  int64_t m_mostHeld = 0;
  std::vector<int16_t> m_unpaced;
  // How far (in this pass's frames) the card holds this pass's sound for good, and (in card
  // frames) how far it has been written at all.
  int64_t m_dataTo = 0, m_writtenTo = 0;
};

}  // namespace movie::detail
