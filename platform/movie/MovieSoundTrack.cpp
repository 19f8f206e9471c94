#include "platform/movie/MovieSoundTrack.h"

#include <cmath>

#include "platform/audio/DSound.h"

namespace movie::detail {

namespace {
// Input samples resampled in one go: at most a tenth of a second of sound (or 4096 samples),
// so that what is held ahead stays within its bound, and a stop or rewind is seen between two
// such pieces.
constexpr int kResampleChunk = 4096;
int ResampleChunk(int rate) { return std::clamp(rate / 10, 64, kResampleChunk); }
// A jump beyond this is a broken timestamp, not a gap: the sound goes on end to end.
constexpr double kMaxSoundGap = 30.0;
// Where the sound begins, a gap up to this long (within the file's own time) is its place.
constexpr double kMostFirstGap = 600.0;
// The first sound stamped up to this much before the clip's start has that part cut.
constexpr double kMostTrim = 0.5;
// Played at its pace, the clip decodes ahead of its clock at most this much sound.
constexpr int64_t kSoundAhead = int64_t(kAudioRate) * 3 / 2;
// A pass's clock starts once this much sound is decoded (with its first picture).
constexpr int64_t kPreRollSound = kAudioRate / 2;
// The sound written into the card ahead of what it plays: the rest of its ring is silence.
constexpr int64_t kCardLead = kAudioRate / 2;
// Written into the card as the pass starts, before the mixer's next block.
constexpr int64_t kFirstWrite = 4096;
}  // namespace

SoundTrack::SoundTrack(Shared* shared, AVCodecContext* decoder, AVRational tb, double origin,
                       double firstDelay)
    : m_shared(shared), m_ctx(decoder), m_tb(tb), m_origin(origin), m_firstDelay(firstDelay) {
  m_frame = av_frame_alloc();
}

SoundTrack::~SoundTrack() {
  av_frame_free(&m_held);
  av_frame_free(&m_lead);
  av_frame_free(&m_frame);
  swr_free(&m_swr);
  av_channel_layout_uninit(&m_swrLayout);
  avcodec_free_context(&m_ctx);
}

void SoundTrack::Start(const std::shared_ptr<SoundTrack>& self, const std::shared_ptr<Shared>& shared) {
  self->m_thread.Start([self, shared] { self->Run(); });
}

void SoundTrack::Restart() {
  m_ring.clear();
  m_ringFrom = 0;
  m_unpaced.clear();
  // The card is written with silence again from where it plays: the last pass's sound
  // written ahead is not heard.
  m_writtenTo = std::min(m_writtenTo, m_shared->clock.CardPlayed());
  m_dataTo = 0;
}

void SoundTrack::Attach() { m_dataTo = m_writtenTo = 0; }

void SoundTrack::StartPass() {
  const MovieClock& c = m_shared->clock;
  // Silence up to the pass's start, and its first blocks of sound at once (left in the ring
  // for ServeCard).
  if (c.Card()) WriteCard(c.CardPlayed(), c.PassStart() - c.CardPlayed() + kFirstWrite);
  m_dataTo = 0;
}

bool SoundTrack::PreRolled() const {
  const Shared& s = *m_shared;
  // The file read to its end, or the reading ahead full, lets the pass start with less sound
  // only once the track has decoded every packet it has: a packet still to be decoded (its
  // thread not yet scheduled, its decoder slow on first use) would be heard late, its start
  // cut.
  return RingEnd() - m_ringFrom >= kPreRollSound || s.soundEnded || s.soundFull ||
         ((s.readEnded[Shared::kSound] || s.readFull[Shared::kSound]) && m_idle &&
          s.soundPackets.items.empty());
}

bool SoundTrack::Played(int64_t now) const {
  return m_ring.empty() && now >= std::max(m_ringFrom, m_shared->clock.Card() ? m_dataTo : 0);
}

bool SoundTrack::Writing() const {
  const MovieClock& c = m_shared->clock;
  return m_writtenTo < c.PassStart() + m_dataTo + int64_t(c.Card()->Size()) / 4;
}

void SoundTrack::TakeUnpaced(std::vector<int16_t>* out) {
  out->insert(out->end(), m_unpaced.begin(), m_unpaced.end());
  m_unpaced.clear();
}

void SoundTrack::Pass(int64_t now) {
  const int64_t drop = std::min<int64_t>(std::max<int64_t>(0, now - m_ringFrom), int64_t(m_ring.size() / 2));
  m_ring.erase(m_ring.begin(), m_ring.begin() + drop * kAudioChannels);
  m_ringFrom += drop;
}

// Writes `frames` frames from card frame `at` on into the card: the ring's sound where it
// holds some, silence elsewhere.
void SoundTrack::WriteCard(int64_t at, int64_t frames) {
  audio::SoundBuffer* card = m_shared->clock.Card();
  if (frames <= 0 || !card) return;
  const int64_t size = int64_t(card->Size()) / 4;
  frames = std::min(frames, size);
  const DWORD offset = DWORD(((m_shared->clock.CardOrigin() + at) % size) * 4);
  void *r1 = nullptr, *r2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (card->Lock(offset, DWORD(frames * 4), &r1, &n1, &r2, &n2, 0) != DS_OK) return;
  const bool started = m_shared->clock.Started();
  const int64_t passStart = m_shared->clock.PassStart();
  auto fill = [&](void* region, DWORD bytes, int64_t from) {
    auto* out = static_cast<int16_t*>(region);
    const int64_t count = bytes / 4;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t m = from + k - passStart;
      const bool have = started && m >= m_ringFrom && m < RingEnd();
      const size_t i = have ? size_t(m - m_ringFrom) * kAudioChannels : 0;
      out[2 * k] = have ? m_ring[i] : 0;
      out[2 * k + 1] = have ? m_ring[i + 1] : 0;
    }
  };
  fill(r1, n1, at);
  if (r2) fill(r2, n2, at + n1 / 4);
  card->Unlock(r1, n1, r2, n2);
}

void SoundTrack::ServeCard() {
  const MovieClock& c = m_shared->clock;
  const int64_t size = int64_t(c.Card()->Size()) / 4;
  const int64_t passStart = c.PassStart(), played = c.CardPlayed();
  if (c.Started()) {
    const int64_t now = played - passStart;
    // Sound whose time the card has already played is passed over.
    const int64_t from = std::max(m_dataTo, now);
    while (!m_ring.empty() && m_ringFrom < from) {
      const int64_t drop = std::min<int64_t>(from - m_ringFrom, int64_t(m_ring.size() / kAudioChannels));
      m_ring.erase(m_ring.begin(), m_ring.begin() + drop * kAudioChannels);
      m_ringFrom += drop;
    }
    const int64_t dataEnd = m_ring.empty() ? from : std::min(RingEnd(), now + kCardLead);
    if (dataEnd > from) {
      WriteCard(passStart + from, dataEnd - from);
      const int64_t done = std::min<int64_t>(dataEnd - m_ringFrom, int64_t(m_ring.size() / kAudioChannels));
      if (done > 0) {
        m_ring.erase(m_ring.begin(), m_ring.begin() + done * kAudioChannels);
        m_ringFrom += done;
      }
      m_dataTo = dataEnd;
    }
  }
  // Silence after the sound, up to the play cursor round the ring, so that a card the clip
  // cannot keep up with never plays old sound again.
  const int64_t silentFrom = std::max({c.Started() ? passStart + m_dataTo : 0, m_writtenTo, played});
  const int64_t silentTo = played + size - 1;
  WriteCard(silentFrom, silentTo - silentFrom);
  m_writtenTo = std::max(m_writtenTo, silentTo);
}

// The media time playing now: sound handed out for a time that has passed is heard at once.
double SoundTrack::PlayingNow() {
  std::lock_guard<std::mutex> g(m_shared->lock);
  return double(m_shared->ClockFrames()) / kAudioRate;
}

bool SoundTrack::Cut() {
  std::lock_guard<std::mutex> g(m_shared->lock);
  return m_shared->quit || m_shared->pass != m_pass;
}

// Every state of the sound's placing back to the start of a pass.
void SoundTrack::NewPass(uint64_t pass) {
  avcodec_flush_buffers(m_ctx);
  // The resampler was flushed at the end: fed again it would click at each loop.
  swr_free(&m_swr);
  av_channel_layout_uninit(&m_swrLayout);
  av_frame_free(&m_held);
  av_frame_free(&m_lead);
  Hold(false);
  m_swrFormat = -1;
  m_swrRate = 0;
  m_soundEnd = 0;
  m_resync = true;
  m_packetEnd = -1;
  m_packetEndPending = false;
  m_shift = 0;
  m_off = false;
  m_pass = pass;
  m_first = true;
}

void SoundTrack::Hold(bool on) {
  std::lock_guard<std::mutex> g(m_shared->lock);
  m_shared->soundHeldAt = on ? std::max(m_heldAt, 0.0) : -1;
}

bool SoundTrack::Resample(const uint8_t** in, int count, std::vector<int16_t>* pcm) {
  const int room = swr_get_out_samples(m_swr, count);
  if (room < 0) return false;
  const size_t at = pcm->size();
  pcm->resize(at + size_t(room) * kAudioChannels);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm->data() + at)};
  const int got = swr_convert(m_swr, out, room, in, count);
  if (got < 0) return false;
  pcm->resize(at + size_t(got) * kAudioChannels);
  return true;
}

// Hands resampled sound out, to be heard from media second `t` on where it comes after a gap;
// false when a stop of the clip or a rewind came first. Played at its pace, the sound waits
// for room in the ring.
bool SoundTrack::HandOut(std::vector<int16_t>* pcm, double t) {
  Shared& s = *m_shared;
  std::unique_lock<std::mutex> lk(s.lock);
  if (!s.paced) {
    m_unpaced.insert(m_unpaced.end(), pcm->begin(), pcm->end());
    pcm->clear();
    s.Notify(lk);
    return !s.quit && s.pass == m_pass;
  }
  for (;;) {
    if (s.quit || s.pass != m_pass) {
      s.soundWaiting = s.soundFull = false;
      return false;
    }
    if (RingEnd() - s.ClockFrames() < kSoundAhead) break;
    if (!s.soundFull) {
      s.soundFull = true;
      s.clockWake.notify_all();
    }
    s.soundWaiting = true;
    s.soundSeenGen = s.Generation();
    s.Wait(s.soundWake, lk);
  }
  s.soundWaiting = s.soundFull = false;
  // Sound after a gap that has passed unheard begins where its time puts it.
  const int64_t at = int64_t(std::llround(Finite(t) * kAudioRate));
  if (m_ring.empty() && at > m_ringFrom) m_ringFrom = at;
  m_ring.insert(m_ring.end(), pcm->begin(), pcm->end());
  pcm->clear();
  m_mostHeld = std::max(m_mostHeld, RingEnd() - s.ClockFrames());
  s.Decoded();
  return true;
}

// What the resampler still holds, at the end of the stream.
bool SoundTrack::FlushAudio() {
  if (!m_swr) return true;
  std::vector<int16_t> pcm;
  if (!Resample(nullptr, 0, &pcm)) return false;
  HandOut(&pcm, m_soundEnd);
  return true;
}

// Resamples `count` samples in the format of `f` and hands them out piece by piece from media
// second `at` on. `planes` hold the samples, or with `repeat` one piece of them that stands
// for every piece. False when the resampler fails; *cut when a rewind or quit came first.
bool SoundTrack::Feed(const AVFrame* f, uint8_t* const* planes, int64_t count, bool repeat, double at,
                      bool* cut) {
  const bool planar = av_sample_fmt_is_planar((AVSampleFormat)f->format);
  const int planeCount = planar ? f->ch_layout.nb_channels : 1;
  const int step =
      av_get_bytes_per_sample((AVSampleFormat)f->format) * (planar ? 1 : f->ch_layout.nb_channels);
  std::vector<const uint8_t*> in(size_t(std::max(planeCount, 1)));
  std::vector<int16_t> pcm;
  for (int64_t done = 0; done < count;) {
    const int n = int(std::min<int64_t>(ResampleChunk(f->sample_rate), count - done));
    for (int p = 0; p < planeCount; ++p) in[size_t(p)] = planes[p] + (repeat ? 0 : size_t(done) * step);
    if (!Resample(in.data(), n, &pcm)) return false;
    if (!HandOut(&pcm, at + double(done) / f->sample_rate)) {
      *cut = true;
      return true;
    }
    done += n;
  }
  return true;
}

// `seconds` of silence from media second `at` on in the format of `f`, through the resampler
// so that what it still holds comes first.
bool SoundTrack::FeedSilence(const AVFrame* f, double at, double seconds, bool* cut) {
  const int channels = f->ch_layout.nb_channels;
  std::vector<uint8_t*> planes(size_t(std::max(channels, 1)), nullptr);
  if (av_samples_alloc(planes.data(), nullptr, channels, kResampleChunk, (AVSampleFormat)f->format, 0) < 0)
    return false;
  av_samples_set_silence(planes.data(), 0, kResampleChunk, channels, (AVSampleFormat)f->format);
  const bool ok = Feed(f, planes.data(), std::llround(seconds * f->sample_rate), true, at, cut);
  av_freep(&planes[0]);
  return ok;
}

// The media seconds of a timed sound frame from the clip's origin.
double SoundTrack::SoundSeconds(const AVFrame* f) const {
  return Finite(double(f->best_effort_timestamp) * Q(m_tb) - m_origin + m_shift);
}

// Makes a resampler for the format of `f` when it has none or the format changed; false when
// one cannot be made; *cut when a rewind or quit came first.
bool SoundTrack::Resampler(const AVFrame* f, bool* cut) {
  if (m_swr && (av_channel_layout_compare(&m_swrLayout, &f->ch_layout) != 0 || m_swrFormat != f->format ||
                m_swrRate != f->sample_rate)) {
    // A new input format: what the old resampler still holds comes first, then a new one.
    std::vector<int16_t> pcm;
    if (!Resample(nullptr, 0, &pcm)) return false;
    swr_free(&m_swr);
    if (!HandOut(&pcm, m_soundEnd)) {
      *cut = true;
      return true;
    }
  }
  if (m_swr) return true;
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, kAudioRate,
                          const_cast<AVChannelLayout*>(&f->ch_layout), (AVSampleFormat)f->format,
                          f->sample_rate, 0, nullptr) < 0 ||
      swr_init(m_swr) < 0 || av_channel_layout_copy(&m_swrLayout, &f->ch_layout) < 0) {
    swr_free(&m_swr);
    return false;
  }
  m_swrFormat = f->format;
  m_swrRate = f->sample_rate;
  return true;
}

// Resamples and hands out one decoded frame from sample `skip` on; `gapTo` > m_soundEnd:
// silence up to there first.
bool SoundTrack::PlaceSound(const AVFrame* f, double gapTo, int64_t skip) {
  bool cut = false;
  if (!Resampler(f, &cut)) return false;
  if (cut) return true;
  if (gapTo > m_soundEnd) {
    // Only the part of the gap still to come is silence: the rest has passed unheard.
    const double from = std::max(m_soundEnd, m_shared->paced ? PlayingNow() : 0.0);
    if (gapTo - from > kSoundSlack) {
      if (!FeedSilence(f, from, gapTo - from, &cut)) return false;
      if (cut) return true;
    }
    m_soundEnd = gapTo;
  }
  // A long frame is resampled and handed out piece by piece.
  const double at = m_soundEnd;
  skip = std::clamp<int64_t>(skip, 0, f->nb_samples);
  m_soundEnd += double(f->nb_samples - skip) / f->sample_rate;
  if (skip == 0) return Feed(f, f->extended_data, f->nb_samples, false, at, &cut);
  const bool planar = av_sample_fmt_is_planar((AVSampleFormat)f->format);
  const int planes = planar ? f->ch_layout.nb_channels : 1;
  const size_t step = size_t(av_get_bytes_per_sample((AVSampleFormat)f->format)) *
                      (planar ? 1 : size_t(f->ch_layout.nb_channels));
  std::vector<uint8_t*> from(size_t(std::max(planes, 1)));
  for (int p = 0; p < planes; ++p) from[size_t(p)] = f->extended_data[p] + size_t(skip) * step;
  return Feed(f, from.data(), f->nb_samples - skip, false, at, &cut);
}

// The frame held back after a gap goes out: at its own time when `filled`, else end to end.
bool SoundTrack::ReleaseHeld(bool filled) {
  if (!m_held) return true;
  const bool ok = PlaceSound(m_held, filled ? m_heldAt : m_soundEnd);
  av_frame_free(&m_held);
  Hold(false);
  return ok;
}

// The frame without a time where the sound begins, when nothing with a time came after it.
bool SoundTrack::ReleaseLead() {
  if (!m_lead) return true;
  const bool ok = PlaceSound(m_lead, 0);
  av_frame_free(&m_lead);
  return ok;
}

bool SoundTrack::PutAudio(const AVFrame* f) {
  if (m_off) return true;
  if (!SoundRateAllowed(f->sample_rate)) {
    // The sound turned to a rate no real file has: what came before is heard, the rest of the
    // clip plays without sound.
    if (!ReleaseHeld(false)) return false;
    std::vector<int16_t> pcm;
    if (m_swr && Resample(nullptr, 0, &pcm)) HandOut(&pcm, m_soundEnd);
    swr_free(&m_swr);
    m_off = true;
    std::unique_lock<std::mutex> lk(m_shared->lock);
    m_shared->leftOut = SoundRateRefused(f->sample_rate);
    m_shared->Notify(lk);
    return true;
  }
  const bool timed = f->best_effort_timestamp != AV_NOPTS_VALUE;
  // Where the sound begins, a frame without a time (an encoder's priming that the demuxer
  // could not stamp) waits for the next: it ends where that one begins.
  if (m_resync && !timed && m_soundEnd == 0 && !m_swr && !m_held && !m_lead) {
    m_lead = av_frame_clone(f);
    return m_lead != nullptr;
  }
  if (m_lead) {
    AVFrame* lead = m_lead;
    m_lead = nullptr;
    const double length = double(lead->nb_samples) / lead->sample_rate;
    const double at = timed ? SoundSeconds(f) - length : 0;
    bool ok = true;
    if (at < 0 && at > -kMostTrim - length) {
      ok = PlaceSound(lead, 0, std::llround(-at * lead->sample_rate));
    } else {
      ok = PlaceSound(lead, at > 0 && at <= kMaxSoundGap ? at : 0);
    }
    av_frame_free(&lead);
    if (!ok) return false;
    m_resync = false;
    return PlaceSound(f, m_soundEnd);
  }
  if (m_held) {
    // The frame after a gap says what the gap was: sound that goes on from the held frame's
    // end fills it; sound that goes on from before it says the held frame's timestamp was
    // stray, and it is laid end to end; sound after a gap of its own leaves the held frame at
    // its own time too (a burst of one packet, sparse sound effects), and is placed like any
    // sound after a gap.
    const double heldLength = double(m_held->nb_samples) / m_held->sample_rate;
    const double at = timed ? SoundSeconds(f) : 0;
    auto near = [&](double t) { return std::fabs(at - t) <= 0.05 + kSoundSlack; };
    const bool goesOn = timed && near(m_heldAt + heldLength);
    const bool stray = !goesOn && (!timed || near(m_soundEnd) || near(m_soundEnd + heldLength));
    if (!ReleaseHeld(!stray)) return false;
    if (goesOn || stray) return PlaceSound(f, m_soundEnd);
    m_resync = true;
  }
  // After a skipped packet, and where the sound begins, it goes where its timestamp puts it:
  // silence fills the gap, else later sound would run ahead of the pictures for the rest of
  // the clip. Elsewhere it is laid end to end: the times some demuxers count for a raw stream
  // that changes its rate part way are not those of its samples.
  if (m_resync && timed) {
    m_resync = false;
    const double start = SoundSeconds(f), gap = start - m_soundEnd;
    // At the start nothing comes before the gap to fall back on: it is filled at once.
    const bool first = m_soundEnd == 0 && !m_swr;
    // A late track or an edit list may begin the sound long after the pictures: where the
    // sound begins, a gap within the file's time is its place.
    const double end = m_shared->containerEnd;
    const bool declared = first && gap <= std::min(kMostFirstGap, end + kSoundSlack);
    // The first sound stamped a little before the clip's time begins (an encoder's priming
    // that the container does not mark, read after the probe had given up on the stream's
    // start): what lies before the start is not heard, else all the sound would come late.
    if (first && gap < -kSoundSlack && gap > -kMostTrim) {
      const int64_t skip = std::llround(-gap * f->sample_rate);
      if (skip >= f->nb_samples) {
        m_resync = true;
        return true;
      }
      return PlaceSound(f, 0, skip);
    }
    if (gap > kSoundSlack && (gap <= kMaxSoundGap || declared)) {
      if (first) return PlaceSound(f, start);
      m_held = av_frame_clone(f);
      if (!m_held) return false;
      m_heldAt = start;
      m_heldSeq = m_packetSeq;
      Hold(true);
      return true;
    }
    // A jump back, or past any gap worth filling: the sound goes on where it was, and later
    // timestamps count from here.
    if (gap < -kSoundSlack || gap > kMaxSoundGap) m_shift -= gap;
  }
  return PlaceSound(f, m_soundEnd);
}

// Takes every frame the decoder has ready; false when the decoder reports damage or a frame
// cannot be heard.
bool SoundTrack::Drain() {
  bool ok = true;
  for (;;) {
    const int r = avcodec_receive_frame(m_ctx, m_frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ok;
    if (r < 0) return false;
    // A packet that gives no length ends where the sound decoded from it ends.
    if (m_packetEndPending && m_frame->sample_rate > 0) {
      const double from = m_frame->best_effort_timestamp != AV_NOPTS_VALUE
                              ? Finite(double(m_frame->best_effort_timestamp) * Q(m_tb) - m_origin)
                              : m_packetAt;
      m_packetEnd = std::max(m_packetEnd, Finite(from + double(m_frame->nb_samples) / m_frame->sample_rate));
    }
    if (!PutAudio(m_frame)) ok = false;
    av_frame_unref(m_frame);
    if (Cut()) return ok;
  }
}

// Sends one packet (null: the end of the stream) and takes what comes out.
bool SoundTrack::Decode(const AVPacket* p) {
  return SendAndDrain(m_ctx, p, [this] { return Drain(); });
}

// A sound packet that begins after the end of the one before it follows packets the demuxer
// dropped (an Ogg page whose checksum fails) or a gap in the sound: the sound from there goes
// by its timestamp too, as after a packet that did not decode.
void SoundTrack::NoteSoundPacket(const Queued& q) {
  m_packetEndPending = false;
  if (!q.timed) {
    m_packetEnd = -1;
    return;
  }
  if (m_packetEnd >= 0 && q.at - m_packetEnd > kSoundSlack) m_resync = true;
  m_packetEnd = q.hasLength ? q.end : -1;
  m_packetEndPending = !q.hasLength;
  m_packetAt = q.at;
}

void SoundTrack::Run() {
  Shared& s = *m_shared;
  for (;;) {
    Queued q;
    bool release = false;
    {
      std::unique_lock<std::mutex> lk(s.lock);
      for (;;) {
        if (s.quit) return;
        // A burst of sound held after a gap is heard at its time once the file has gone past
        // it with nothing to say it was stray.
        if (m_held && m_pass == s.pass) {
          const bool next = !s.soundPackets.items.empty();
          const double otherAt = next ? s.soundPackets.items.front().otherAt : s.otherReadAt;
          const uint64_t otherSeq = next ? s.soundPackets.items.front().otherSeq : s.otherReadSeq;
          if (otherSeq > m_heldSeq && otherAt >= m_heldAt) {
            release = true;
            break;
          }
        }
        if (!s.Failed() && s.soundPackets.Pop(&q)) break;
        m_idle = true;
        s.soundWaiting = true;
        s.soundSeenGen = s.Generation();
        s.Wait(s.soundWake, lk);
      }
      m_idle = false;
      s.soundWaiting = false;
      s.WakeDemux();
    }
    if (release) {
      if (!ReleaseHeld(true)) s.Fail(m_pass);
      continue;
    }
    if (q.pass != m_pass) NewPass(q.pass);
    if (!q.p) {
      // The end: what the decoder and the resampler hold back comes out. A damaged tail is
      // skipped like any damaged packet.
      if (!m_off)
        s.Judge(Shared::kSound, Decode(nullptr) && ReleaseLead() && ReleaseHeld(true) && FlushAudio(),
                s.GoodAt(), s.GoodAt());
      s.TrackEnded(q.pass, s.soundEnded);
      continue;
    }
    // Tests: the first sound takes its time on the test's clock.
    if (m_first && m_firstDelay > 0)
      s.HoldFirst(m_firstDelay, m_pass, s.soundWaiting, s.soundSeenGen, s.soundWake);
    m_first = false;
    bool go = true;
    if (!m_off) {
      // Sound left out is not decoded at all.
      NoteSoundPacket(q);
      m_packetSeq = q.seq;
      if (m_beforeDecode) m_beforeDecode(false);
      const bool ok = Decode(q.p);
      m_packetEndPending = false;
      if (!ok) m_resync = true;
      go = s.Judge(Shared::kSound, ok, q.at, q.end);
    }
    av_packet_free(&q.p);
    if (!go) s.Fail(q.pass);
  }
}

}  // namespace movie::detail
