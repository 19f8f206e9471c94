#include "platform/movie/MovieClip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/audio/DSound.h"
#include "platform/movie/MovieDemuxer.h"
#include "platform/movie/MoviePictureTrack.h"
#include "platform/movie/MovieSoundTrack.h"
#include "platform/sys/SysPaths.h"

namespace movie {

namespace test {
Controls& GetControls() {
  static Controls c;
  return c;
}
void ResetControls() { GetControls() = Controls{}; }
}  // namespace test

using namespace detail;

namespace {
// How often the clock thread looks at a playing card.
constexpr auto kCardTick = std::chrono::milliseconds(5);
// Without a card, the clock thread wakes at least this often while running.
constexpr double kLongestNap = 0.05;
// A pass whose first picture takes longer than this to decode starts without it.
constexpr double kMostPreRoll = 2.0;
// Sound that begins up to this much before the pictures (an AAC encoder's priming, 1024 to
// 2112 samples) does not begin the clip: the part before the pictures is cut.
constexpr double kEncoderDelay = 0.05;
// How long closing a clip waits for its threads to end, all together: one may be in a read
// that stalls (a network share) or in the decoding of a large picture; after that they end
// on their own, holding what they use.
constexpr double kCloseWait = 0.06;

// Makes thread `which` of the clip (test::Controls::failThread), or throws as std::thread does
// when the system has no more.
void MayMakeThread(int which) {
  if (test::GetControls().failThread == which)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// A decoder for stream `index`, stamping its frames in the stream's time base.
// `threads`: the picture decoder's threads (0: as many as the machine has).
AVCodecContext* OpenDecoder(AVFormatContext* fmt, int index, int threads = 0) {
  const AVStream* st = fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  // The decoder refuses a larger picture part way through before allocating it.
  ctx->max_pixels = kMaxPicturePixels;
  ctx->pkt_timebase = st->time_base;
  // Pictures are decoded on as many threads as the machine has: one core may be too slow for
  // a large movie.
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ctx->thread_count = threads;
  if (avcodec_parameters_to_context(ctx, st->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}
}  // namespace

// The clip owns its parts: the demuxer (shared with its reading thread), the two tracks, and
// the clock thread that starts each pass once it has decoded enough, has the sound written
// into the card, makes each picture current when its time comes, and tells the end.
struct Clip::Impl {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Demuxer> demuxer;
  std::shared_ptr<SoundTrack> sound;
  std::shared_ptr<PictureTrack> pictures;
  std::thread clockThread;
  double preRollSince = -1;  // clock thread: when the pass began waiting to start

  // The pass may start: some sound is decoded, or none can come; a clip without sound waits
  // for its first picture too. The sound does not wait for a picture (a large one on a slow
  // machine): the pictures follow its clock, the first shown as soon as it is decoded.
  bool PreRolled() {
    Shared& s = *shared;
    if (s.decodeDone) return true;
    if (preRollSince < 0) preRollSince = s.WallNow();
    const bool pictureReady =
        !pictures || sound || pictures->PreRolled() || s.WallNow() - preRollSince >= kMostPreRoll;
    const bool soundReady = !sound || sound->PreRolled();
    return pictureReady && soundReady;
  }

  void Tick(std::unique_lock<std::mutex>& lk) {
    Shared& s = *shared;
    MovieClock& clock = s.clock;
    const uint64_t gen = s.Generation();
    const bool card = clock.Card() != nullptr;
    if (s.Testing() && clock.Running() && s.WallNow() < s.clockHeldUntil) {
      // Tests: the thread is not scheduled; the card plays on unseen.
      s.clockSeenGen = gen;
      s.clockSeenSeq = s.decodeSeq;
      if (card) clock.Card()->GetCurrentPosition(&s.clockSeenCursor, nullptr);
      return;
    }
    if (card && clock.Running()) clock.ReadCard();
    if (!clock.Started() && clock.Running() && PreRolled()) {
      // The pass begins at the card's cursor, its first sound written there before the mixer
      // takes that block; when the mixer took it while the sound was written, at the next.
      for (int tries = 0;; ++tries) {
        clock.Start();
        if (sound) sound->StartPass();
        DWORD cursor = 0;
        if (!card || tries == 2 || clock.Card()->GetCurrentPosition(&cursor, nullptr) != DS_OK ||
            cursor == clock.LastCursor())
          break;
        clock.ReadCard();
      }
      preRollSince = -1;
    }
    if (card && clock.Running()) sound->ServeCard();
    const int64_t now = s.ClockFrames();
    if (!card && clock.Started() && sound) sound->Pass(now);
    const double seconds = double(clock.Heard()) / kAudioRate;
    bool news = clock.Started() && pictures && pictures->Present(seconds);
    if (clock.Started() && !s.ended && s.decodeDone && s.endCode == EC_COMPLETE &&
        (!pictures || pictures->Played(seconds)) && (!sound || sound->Played(now))) {
      s.ended = true;
      s.events.push_back(EC_COMPLETE);
      news = true;
    }
    s.clockSeenGen = gen;
    s.clockSeenSeq = s.decodeSeq;
    s.clockSeenCursor = clock.LastCursor();
    // Room for sound may have come with the time.
    if (now != s.wokeAt) {
      s.wokeAt = now;
      if (s.soundWaiting) s.WakeSound();
    }
    if (news) s.Notify(lk);
  }

  void ClockRun() {
    Shared& s = *shared;
    std::unique_lock<std::mutex> lk(s.lock);
    for (;;) {
      if (s.quit) return;
      Tick(lk);
      if (s.quit) return;
      const MovieClock& clock = s.clock;
      if (s.Testing()) {
        s.clockWake.wait_for(lk, kTestTick);
      } else if (clock.Running() && clock.Card() && (!s.ended || sound->Writing())) {
        // A playing card is followed closely, until it holds nothing but silence.
        s.clockWake.wait_for(lk, kCardTick);
      } else if (clock.Running() && !clock.Started() && preRollSince >= 0) {
        s.clockWake.wait_for(lk, std::chrono::duration<double>(kLongestNap));
      } else if (clock.Running() && clock.Started() && !s.ended) {
        // Without a card: until the next picture's time, or a while to let the sound pass.
        double next = kLongestNap;
        if (pictures) next = std::min(next, pictures->NextAt(next) - double(s.ClockFrames()) / kAudioRate);
        s.clockWake.wait_for(lk, std::chrono::duration<double>(std::max(next, 0.001)));
      } else {
        // Stopped, ended, or waiting to start: only news wakes it.
        s.clockWake.wait(lk);
      }
    }
  }
};

Clip::Clip(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Clip::~Clip() {
  Shared& s = *m_impl->shared;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.quit = true;
    s.quitFlag = true;
    s.WakeAll();
  }
  // A notification under way ends before the clip's owner may go.
  { std::lock_guard<std::mutex> g(s.notifyLock); }
  // The clock's thread touches the card, which goes with the clip: it never waits long.
  if (m_impl->clockThread.joinable()) m_impl->clockThread.join();
  // The others touch only what they hold: a decode or a read under way is not waited for.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(kCloseWait));
  if (m_impl->sound) m_impl->sound->Finish(until);
  if (m_impl->pictures) m_impl->pictures->Finish(until);
  if (m_impl->demuxer)
    m_impl->demuxer->Finish(
        std::max(0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count()));
}

std::unique_ptr<Clip> Clip::Open(const std::string& path, std::function<void()> notify, HRESULT* result,
                                 std::string* error) {
  auto fail = [&](HRESULT hr, std::string why) -> std::unique_ptr<Clip> {
    if (result) *result = hr;
    if (error) *error = std::move(why);
    return nullptr;
  };
  // Failures are reported through *error and the caller's log, not FFmpeg's own lines.
  av_log_set_level(AV_LOG_FATAL);
  const test::Controls& controls = test::GetControls();
  auto shared = std::make_shared<Shared>(controls.clock);
  // FFmpeg would wait in open() for a writer of a named pipe standing at the path: it reads
  // the descriptor checked to be a regular file instead, and opens nothing else.
  bool notRegular = false;
  const int fd = sys::OpenRegularFile(path, O_RDONLY, 0, &notRegular);
  if (fd < 0) return fail(VFW_E_NOT_FOUND, notRegular ? "not a regular file" : std::strerror(errno));
  auto demuxer = std::make_shared<Demuxer>(shared, path, fd, controls.beforeRead, controls.failSeek);
  std::string why;
  const HRESULT opened = demuxer->Open(&why);
  if (opened != S_OK) return fail(opened, why);
  AVFormatContext* fmt = demuxer->Format();
  const std::vector<std::pair<int, int>>& declared = demuxer->Declared();
  int videoIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int audioIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // The best stream is chosen among those whose rate and channels the probe learned; sound
  // that begins after what the probe read still plays, taking them from its decoded frames.
  for (unsigned i = 0; audioIndex < 0 && i < fmt->nb_streams; ++i)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id))
      audioIndex = int(i);
  auto refused = [&](int w, int h) {
    return fail(VFW_E_UNSUPPORTED_STREAM, "picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                              " refused (at most " + std::to_string(kMaxPictureSide) +
                                              " on a side and " + std::to_string(kMaxPicturePixels) +
                                              " pixels)");
  };
  // The decoder refuses to open at a size the container gives that is too large.
  if (videoIndex >= 0) {
    const AVCodecParameters* par = fmt->streams[videoIndex]->codecpar;
    if (par->width > 0 && par->height > 0 && !PictureSizeAllowed(par->width, par->height))
      return refused(par->width, par->height);
  }
  // Tests: a probe that decoded pictures (it learned their pixel format) did so on the
  // caller's thread, as slowly as the picture track decodes them: the call took that long.
  if (controls.clock && videoIndex >= 0 && fmt->streams[videoIndex]->codecpar->format != AV_PIX_FMT_NONE) {
    const AVRational rate = fmt->streams[videoIndex]->avg_frame_rate;
    const double period = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    controls.clock->Advance(std::max(0.0, controls.firstPictureDelay) +
                            std::max(0.0, controls.pictureCost) * period);
  }
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  // Whatever is not handed to a track is freed on the way out.
  struct Free {
    AVCodecContext** a;
    AVCodecContext** v;
    ~Free() {
      avcodec_free_context(a);
      avcodec_free_context(v);
    }
  } guard{&audio, &video};
  // Tests: a decoder whose pictures cost a share of their time is one thread's.
  const int pictureThreads = controls.clock && controls.pictureCost > 0 ? 1 : 0;
  if (videoIndex >= 0 && !(video = OpenDecoder(fmt, videoIndex, pictureThreads))) videoIndex = -1;
  if (audioIndex >= 0 && !(audio = OpenDecoder(fmt, audioIndex))) audioIndex = -1;
  // A sound stream whose decoder does not open gives way to another that does.
  for (unsigned i = 0; audioIndex < 0 && i < fmt->nb_streams; ++i)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (audio = OpenDecoder(fmt, int(i))))
      audioIndex = int(i);
  std::string leftOut;
  // A rate the probe did not learn (the sound begins after what it read) comes with the
  // decoded frames, which are checked one by one.
  if (audio && audio->sample_rate != 0 && !SoundRateAllowed(audio->sample_rate)) {
    leftOut = SoundRateRefused(audio->sample_rate);
    avcodec_free_context(&audio);
    audioIndex = -1;
  }
  // The clip's time begins where its pictures begin, or where its sound begins when that
  // comes first (by more than the few samples an encoder's delay makes): that sound is heard
  // before the pictures.
  auto startOf = [&](int index, double* start) {
    if (index < 0) return false;
    const AVStream* st = fmt->streams[index];
    int64_t first = st->start_time;
    // The probe decodes no picture: it does not learn when pictures whose decoding order
    // differs from their order on screen begin in a container that stamps each with its time
    // on screen alone (Matroska); their first packets tell.
    const AVCodecID codec = st->codecpar->codec_id;
    if (index == videoIndex && (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) &&
        std::strstr(fmt->iformat->name, "matroska")) {
      int64_t earliest = 0;
      if (demuxer->EarliestTime(index, &earliest)) first = earliest;
    }
    if (first == AV_NOPTS_VALUE) return false;
    *start = Finite(double(first) * av_q2d(st->time_base));
    return true;
  };
  double pictureStart = 0, soundStart = 0;
  const bool picturesTimed = startOf(videoIndex, &pictureStart),
             soundTimed = startOf(audioIndex, &soundStart);
  // A short first sound packet that stands apart from the sound after it, where that begins
  // with the pictures, is an encoder's priming (a fragmented MP4 without an edit list stamps
  // it at the stream's start, the pictures' start put off by their reordering): the sound
  // begins after it, where the file's index puts its second packet.
  if (picturesTimed && soundTimed && soundStart < pictureStart - kEncoderDelay) {
    AVStream* st = fmt->streams[audioIndex];
    const int rate = st->codecpar->sample_rate, frame = st->codecpar->frame_size;
    if (rate > 0 && frame > 0 && avformat_index_get_entries_count(st) >= 2) {
      const double tb = av_q2d(st->time_base);
      const double first = Finite(double(avformat_index_get_entry(st, 0)->timestamp) * tb),
                   second = Finite(double(avformat_index_get_entry(st, 1)->timestamp) * tb);
      const double firstEnd = first + double(frame) / rate;
      if (std::fabs(first - soundStart) <= kSoundSlack && double(frame) / rate <= kEncoderDelay &&
          second - firstEnd > kSoundSlack && std::fabs(second - pictureStart) <= kEncoderDelay)
        soundStart = second;
    }
  }
  double origin = picturesTimed ? pictureStart : soundTimed ? soundStart : 0;
  if (picturesTimed && soundTimed && soundStart < pictureStart - kEncoderDelay) origin = soundStart;
  if (video) {
    const int width = video->width, height = video->height;
    const bool known = width > 0 && height > 0;
    const auto& [w, h] = known || size_t(videoIndex) >= declared.size() ? std::pair<int, int>(width, height)
                                                                        : declared[size_t(videoIndex)];
    if (!PictureSizeAllowed(width, height)) return refused(w, h);
  }
  if (videoIndex < 0 && audioIndex < 0)
    return fail(VFW_E_CANNOT_RENDER, leftOut.empty() ? "no stream that can be decoded" : leftOut);
  // The end of the file's time from the origin, as the container gives it; < 0: unknown.
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
    const double start = fmt->start_time == AV_NOPTS_VALUE ? 0 : double(fmt->start_time) / AV_TIME_BASE;
    shared->containerEnd = Finite(start + double(fmt->duration) / AV_TIME_BASE - origin);
  }
  auto impl = std::make_unique<Impl>();
  impl->shared = shared;
  Shared& s = *shared;
  s.notify = std::move(notify);
  s.paced = !controls.unpaced;
  s.decodeDelay = controls.clock ? std::max(0.0, controls.decodeDelay) : 0;
  s.clockHold = controls.clock ? std::max(0.0, controls.clockHold) : 0;
  // The decoding of the first pass waits for Run when it is to be held up.
  if (s.decodeDelay > 0) s.delayUntil = kMostSeconds;
  if (video) {
    const AVStream* st = fmt->streams[videoIndex];
    impl->pictures =
        std::make_shared<PictureTrack>(&s, video, st->time_base, st->avg_frame_rate, origin, video->width,
                                       video->height, controls.clock ? controls.firstPictureDelay : 0);
    impl->pictures->SetTestCosts(controls.clock ? std::max(0.0, controls.pictureCost) : 0,
                                 controls.beforeDecode);
    video = nullptr;
    s.hasPictures = true;
  }
  if (audio) {
    impl->sound = std::make_shared<SoundTrack>(&s, audio, fmt->streams[audioIndex]->time_base, origin,
                                               controls.clock ? controls.firstSoundDelay : 0);
    impl->sound->SetBeforeDecode(controls.beforeDecode);
    audio = nullptr;
    s.hasSound = true;
  }
  // Where each stream says it begins: a track that begins far into the clip is not read for
  // until the clip nears it.
  if (picturesTimed) s.trackStart[Shared::kPictures] = pictureStart - origin;
  if (soundTimed) s.trackStart[Shared::kSound] = soundStart - origin;
  demuxer->Choose(audioIndex, videoIndex, origin);
  impl->demuxer = demuxer;
  Impl* raw = impl.get();
  try {
    MayMakeThread(0);
    Demuxer::Start(demuxer);
    MayMakeThread(1);
    if (impl->sound) SoundTrack::Start(impl->sound, shared);
    MayMakeThread(2);
    if (impl->pictures) PictureTrack::Start(impl->pictures, shared);
    MayMakeThread(3);
    if (s.paced) impl->clockThread = std::thread([raw] { raw->ClockRun(); });
  } catch (const std::system_error& e) {
    // The threads already made are told to quit and end on their own.
    {
      std::lock_guard<std::mutex> g(s.lock);
      s.quit = true;
      s.quitFlag = true;
      s.WakeAll();
    }
    return fail(E_OUTOFMEMORY, std::string("no thread for the movie: ") + e.what());
  }
  if (result) *result = S_OK;
  if (error) *error = leftOut;
  return std::unique_ptr<Clip>(new Clip(std::move(impl)));
}

int Clip::Width() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->pictures ? m_impl->pictures->Width() : 0;
}
int Clip::Height() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->pictures ? m_impl->pictures->Height() : 0;
}
bool Clip::HasAudio() const { return m_impl->sound != nullptr; }

void Clip::FitPictures(int maxWidth, int maxHeight) {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  if (m_impl->pictures) m_impl->pictures->Fit(maxWidth, maxHeight);
}

void Clip::AttachSound(audio::SoundBuffer* card, int latencyFrames) {
  Shared& s = *m_impl->shared;
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.paced || !m_impl->sound || !card || card->Size() < 4) return;
  s.clock.Attach(card, latencyFrames);
  m_impl->sound->Attach();
  s.clockSeenCursor = s.clock.LastCursor();
  s.clockWake.notify_all();
}

void Clip::Run() {
  Shared& s = *m_impl->shared;
  std::lock_guard<std::mutex> g(s.lock);
  if (s.clock.Running()) return;
  s.clock.Run();
  if (!s.everRun) {
    s.everRun = true;
    s.delayUntil = s.WallNow() + s.decodeDelay;
    s.clockHeldUntil = s.WallNow() + s.clockHold;
  }
  s.WakeAll();
}

void Clip::Stop() {
  Shared& s = *m_impl->shared;
  std::lock_guard<std::mutex> g(s.lock);
  s.clock.Stop();
  s.WakeAll();
}

void Clip::Rewind() {
  Shared& s = *m_impl->shared;
  std::lock_guard<std::mutex> g(s.lock);
  // Nothing of the last pass is shown or heard any more, and the new pass's time begins once
  // it has decoded enough; the demuxer goes back to the start of the file.
  ++s.pass;
  s.rewindPending = true;
  s.ended = s.decodeDone = s.demuxEnded = s.soundEnded = s.picturesEnded = false;
  s.endCode = EC_COMPLETE;
  s.soundPackets.Clear();
  s.picturePackets.Clear();
  // A second reader of the last pass ends on its own; the new pass begins with one.
  s.ResetReading();
  s.passFlag = s.pass;
  s.otherReadAt = -1;
  s.otherReadSeq = 0;
  s.soundHeldAt = -1;
  if (m_impl->pictures) m_impl->pictures->Restart();
  s.clock.Restart();
  if (m_impl->sound) m_impl->sound->Restart();
  m_impl->preRollSince = -1;
  s.ResetDamage();
  s.delayUntil = s.WallNow() + s.decodeDelay;
  s.clockHeldUntil = s.WallNow() + s.clockHold;
  s.Decoded();
  s.WakeAll();
}

bool Clip::Running() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->shared->clock.Running();
}

bool Clip::GetEvent(long* code) {
  Shared& s = *m_impl->shared;
  std::lock_guard<std::mutex> g(s.lock);
  if (s.events.empty()) return false;
  *code = s.events.front();
  s.events.pop_front();
  return true;
}

bool Clip::TakeFrame(std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->pictures && m_impl->pictures->TakeFrame(argb);
}

bool Clip::TakeFrameInto(void* bits, size_t pitch, int rows) {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->pictures && m_impl->pictures->TakeFrameInto(bits, pitch, rows);
}

bool Clip::CurrentFrame(std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->pictures && m_impl->pictures->CurrentFrame(argb);
}

void Clip::TakeAudio(std::vector<int16_t>* out) {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  if (m_impl->sound) m_impl->sound->TakeUnpaced(out);
}

int Clip::DamagedPackets() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->shared->damaged;
}

std::string Clip::TakeLeftOut() {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  std::string why;
  why.swap(m_impl->shared->leftOut);
  return why;
}

void Clip::Acknowledge() {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  m_impl->shared->notified = false;
}

bool Clip::Settled() const {
  const Shared& s = *m_impl->shared;
  std::lock_guard<std::mutex> g(s.lock);
  const uint64_t gen = s.Generation();
  DWORD cursor = s.clockSeenCursor;
  if (s.clock.Card() && s.clock.Running()) s.clock.Card()->GetCurrentPosition(&cursor, nullptr);
  const bool second = !s.split || s.helperDone || (s.helperWaiting && s.helperSeenGen == gen);
  return s.demuxWaiting && s.demuxSeenGen == gen && second &&
         (!m_impl->sound || (s.soundWaiting && s.soundSeenGen == gen)) &&
         (!m_impl->pictures || (s.pictureWaiting && s.pictureSeenGen == gen)) && s.clockSeenGen == gen &&
         s.clockSeenSeq == s.decodeSeq && cursor == s.clockSeenCursor && !s.rewindPending;
}

int Clip::PicturesPassedOver() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->pictures ? m_impl->pictures->PassedOver() : 0;
}

int64_t Clip::MostSoundHeld() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->sound ? m_impl->sound->MostHeld() : 0;
}

size_t Clip::MostQueuedBytes() const {
  std::lock_guard<std::mutex> g(m_impl->shared->lock);
  return m_impl->shared->mostQueuedBytes;
}

}  // namespace movie
