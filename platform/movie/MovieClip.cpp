#include "platform/movie/MovieClip.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/sys/SysPaths.h"

namespace movie {

namespace test {
Controls& GetControls() {
  static Controls c;
  return c;
}
void ResetControls() { GetControls() = Controls{}; }
}  // namespace test

namespace {
using Clock = std::chrono::steady_clock;

// No real movie has sound outside these rates or pictures beyond these sizes; past them one
// frame costs minutes of resampling or gigabytes of scaling.
constexpr int kMinSoundRate = 1000, kMaxSoundRate = 384000;
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = 32 << 20;
// A damaged packet is skipped; the clip gives up only when nothing has decoded for this much
// of its time, or for this many packets in a row that carry no time.
constexpr double kDamagedSeconds = 1.0;
constexpr int kDamagedPackets = 100;
// Input samples resampled in one go: at most about 4 s of output at the lowest rate, and a
// stop or rewind is seen between two such pieces.
constexpr int kResampleChunk = 4096;
// Where sound is placed by its timestamp (where it begins and after a packet skipped), a gap
// longer than this (more than the millisecond containers round their times to, less than any
// sound packet) is filled with silence. A jump beyond kMaxSoundGap is a broken timestamp, not
// a gap: the sound goes on end to end.
constexpr double kSoundSlack = 0.005;
constexpr double kMaxSoundGap = 30.0;

bool SoundRateAllowed(int rate) { return rate >= kMinSoundRate && rate <= kMaxSoundRate; }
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

AVCodecContext* OpenDecoder(AVFormatContext* fmt, int index) {
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  // The decoder refuses a larger picture part way through before allocating it.
  ctx->max_pixels = kMaxPicturePixels;
  if (avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}
}  // namespace

struct Clip::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int videoIndex = -1, audioIndex = -1;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  // The input the resampler was made for: a stream may change its channel layout, sample
  // format or rate part way (an MP3 track switching between mono and stereo), and the
  // resampler reads the planes of a frame by the format it was made for.
  AVChannelLayout swrLayout{};
  int swrFormat = -1, swrRate = 0;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int width = 0, height = 0;
  std::function<void()> notify;
  std::thread thread;

  // Shared with the decode thread, under `lock`.
  mutable std::mutex lock;
  std::condition_variable wake;
  bool quit = false, running = false, rewind = false, ended = false;
  bool notified = false;
  std::deque<long> events;
  std::vector<uint32_t> picture;  // newest decoded
  bool pictureNew = false, havePicture = false;
  std::vector<int16_t> sound;
  double clockBase = 0;  // media seconds at clockStart
  Clock::time_point clockStart;
  double position = 0;  // media seconds of the last picture or sound handed out

  int damaged = 0;  // packets skipped as damaged
  std::string leftOut;  // what was left out while playing, until taken

  // Decode thread only.
  std::vector<uint32_t> scratch;
  double goodAt = 0;     // media seconds of the end of the last packet that decoded
  bool anyGood = false;  // some packet decoded since the start
  int badRun = 0;        // damaged packets since the last good one
  double soundEnd = 0;   // media seconds of the end of the sound given to the resampler
  bool soundResync = true;  // the next timed sound frame is placed by its timestamp
  double soundPacketEnd = -1;  // media seconds of the end of the last sound packet; < 0: unknown
  bool soundOff = false;    // the sound turned to a rate no real file has: left out from there

  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
    sws_freeContext(sws);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
  }

  // Call with `lock` held.
  void Notify(std::unique_lock<std::mutex>& lk) {
    if (notified || !notify) return;
    notified = true;
    lk.unlock();
    notify();
    lk.lock();
  }
  void Queue(long code) {
    std::unique_lock<std::mutex> lk(lock);
    events.push_back(code);
    Notify(lk);
  }

  // The media time playing now by the clock that paces the clip: sound handed out after its
  // time has passed is heard at once, as the player's sound stream has run dry. Decoding
  // unpaced, everything handed out is taken in order and no time passes.
  double PlayingNow() {
    std::lock_guard<std::mutex> g(lock);
    if (test::GetControls().unpaced) return 0;
    if (!running) return position;
    return clockBase + std::chrono::duration<double>(Clock::now() - clockStart).count();
  }

  // Waits until the media time `t` is due; false when a rewind or quit came first.
  bool WaitUntil(double t) {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      if (quit || rewind) return false;
      if (!running) {
        wake.wait(lk);
        continue;
      }
      if (test::GetControls().unpaced) break;
      auto due = clockStart +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t - clockBase));
      if (Clock::now() >= due) break;
      wake.wait_until(lk, due);
    }
    if (t > position) position = t;
    return true;
  }

  double Seconds(const AVFrame* f, int index) const {
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return position;
    AVRational tb = fmt->streams[index]->time_base;
    double start = fmt->streams[index]->start_time == AV_NOPTS_VALUE ? 0 : fmt->streams[index]->start_time;
    return (pts - start) * av_q2d(tb);
  }

  // The media seconds of a timed sound frame, counted from where the pictures begin (sound
  // that begins after them keeps its place), or in a clip without pictures from where the
  // sound begins.
  double SoundSeconds(const AVFrame* f) const {
    const AVStream* sound = fmt->streams[audioIndex];
    const AVStream* from = videoIndex >= 0 ? fmt->streams[videoIndex] : sound;
    const double origin = from->start_time == AV_NOPTS_VALUE ? 0 : from->start_time * av_q2d(from->time_base);
    return f->best_effort_timestamp * av_q2d(sound->time_base) - origin;
  }

  bool PutVideo(const AVFrame* f) {
    if (!PictureSizeAllowed(f->width, f->height)) return false;
    sws = sws_getCachedContext(sws, f->width, f->height, (AVPixelFormat)f->format, width, height,
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    scratch.resize(size_t(width) * height);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(scratch.data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {width * 4, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    if (!WaitUntil(Seconds(f, videoIndex))) return true;
    std::unique_lock<std::mutex> lk(lock);
    picture.swap(scratch);
    pictureNew = havePicture = true;
    Notify(lk);
    return true;
  }

  // Resamples `count` samples of `in` (null: what the resampler still holds) onto the end
  // of pcm.
  bool Resample(const uint8_t** in, int count, std::vector<int16_t>* pcm) {
    const int room = swr_get_out_samples(swr, count);
    if (room < 0) return false;
    const size_t at = pcm->size();
    pcm->resize(at + size_t(room) * kAudioChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm->data() + at)};
    const int got = swr_convert(swr, out, room, in, count);
    if (got < 0) return false;
    pcm->resize(at + size_t(got) * kAudioChannels);
    return true;
  }

  // Hands resampled sound out; false when a stop of the clip or a rewind came first. Sound
  // is handed out a little ahead of its time, so the mixer never runs dry; a clip without
  // pictures is paced by its sound alone.
  bool HandOut(std::vector<int16_t>* pcm, double t) {
    if (videoIndex < 0 && !WaitUntil(t - 0.25)) return false;
    std::unique_lock<std::mutex> lk(lock);
    sound.insert(sound.end(), pcm->begin(), pcm->end());
    pcm->clear();
    Notify(lk);
    return !quit && !rewind;
  }

  // What the resampler still holds, at the end of the stream.
  bool FlushAudio() {
    if (!swr) return true;
    std::vector<int16_t> pcm;
    if (!Resample(nullptr, 0, &pcm)) return false;
    HandOut(&pcm, position);
    return true;
  }

  // Resamples `count` samples in the format of `f` and hands them out piece by piece from
  // media second `at` on. `planes` hold the samples, or with `repeat` one piece of them that
  // stands for every piece. False when the resampler fails; *cut when a rewind or quit came
  // first.
  bool Feed(const AVFrame* f, uint8_t* const* planes, int64_t count, bool repeat, double at, bool* cut) {
    const bool planar = av_sample_fmt_is_planar((AVSampleFormat)f->format);
    const int planeCount = planar ? f->ch_layout.nb_channels : 1;
    const int step =
        av_get_bytes_per_sample((AVSampleFormat)f->format) * (planar ? 1 : f->ch_layout.nb_channels);
    std::vector<const uint8_t*> in(size_t(std::max(planeCount, 1)));
    std::vector<int16_t> pcm;
    for (int64_t done = 0; done < count;) {
      const int n = int(std::min<int64_t>(kResampleChunk, count - done));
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
  bool FeedSilence(const AVFrame* f, double at, double seconds, bool* cut) {
    const int channels = f->ch_layout.nb_channels;
    std::vector<uint8_t*> planes(size_t(std::max(channels, 1)), nullptr);
    if (av_samples_alloc(planes.data(), nullptr, channels, kResampleChunk, (AVSampleFormat)f->format, 0) < 0)
      return false;
    av_samples_set_silence(planes.data(), 0, kResampleChunk, channels, (AVSampleFormat)f->format);
    const bool ok = Feed(f, planes.data(), std::llround(seconds * f->sample_rate), true, at, cut);
    av_freep(&planes[0]);
    return ok;
  }

  bool PutAudio(const AVFrame* f) {
    if (soundOff) return true;
    std::vector<int16_t> pcm;
    if (!SoundRateAllowed(f->sample_rate)) {
      // The sound turned to a rate no real file has: what came before is heard, the rest of
      // the clip plays without sound.
      if (swr && Resample(nullptr, 0, &pcm)) HandOut(&pcm, soundEnd);
      swr_free(&swr);
      soundOff = true;
      std::unique_lock<std::mutex> lk(lock);
      leftOut = SoundRateRefused(f->sample_rate);
      Notify(lk);
      return true;
    }
    if (swr && (av_channel_layout_compare(&swrLayout, &f->ch_layout) != 0 || swrFormat != f->format ||
                swrRate != f->sample_rate)) {
      // A new input format: what the old resampler still holds comes first, then a new one.
      if (!Resample(nullptr, 0, &pcm)) return false;
      swr_free(&swr);
      if (!HandOut(&pcm, soundEnd)) return true;
    }
    if (!swr) {
      AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
      if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kAudioRate,
                              const_cast<AVChannelLayout*>(&f->ch_layout), (AVSampleFormat)f->format,
                              f->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr) < 0 || av_channel_layout_copy(&swrLayout, &f->ch_layout) < 0) {
        swr_free(&swr);
        return false;
      }
      swrFormat = f->format;
      swrRate = f->sample_rate;
    }
    // After a skipped packet, and where the sound begins, it goes where its timestamp puts it:
    // silence fills the gap, else later sound would run ahead of the pictures for the rest of
    // the clip. Elsewhere it is laid end to end: the times some demuxers count for a raw
    // stream that changes its rate part way are not those of its samples.
    bool cut = false;
    if (soundResync && f->best_effort_timestamp != AV_NOPTS_VALUE) {
      soundResync = false;
      const double start = SoundSeconds(f), gap = start - soundEnd;
      if (gap > kSoundSlack && gap <= kMaxSoundGap) {
        // Only the part of the gap still to come is silence: the rest has passed unheard.
        const double from = std::max(soundEnd, PlayingNow());
        if (start - from > kSoundSlack) {
          if (!FeedSilence(f, from, start - from, &cut)) return false;
          if (cut) return true;
        }
        soundEnd = start;
      }
    }
    // A long frame is resampled and handed out piece by piece.
    const double at = soundEnd;
    soundEnd += double(f->nb_samples) / f->sample_rate;
    return Feed(f, f->extended_data, f->nb_samples, false, at, &cut);
  }

  // Takes every frame the decoder has ready; false when the decoder reports damage or a
  // frame cannot be shown or heard.
  bool Drain(AVCodecContext* ctx, int index) {
    bool ok = true;
    for (;;) {
      int r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ok;
      if (r < 0) return false;
      if (!(index == videoIndex ? PutVideo(frame) : PutAudio(frame))) ok = false;
      av_frame_unref(frame);
      std::lock_guard<std::mutex> g(lock);
      if (quit || rewind) return ok;
    }
  }

  // Sends one packet (null: the end of the stream) and takes what comes out.
  bool Decode(const AVPacket* p, int index) {
    AVCodecContext* ctx = index == videoIndex ? video : audio;
    bool ok = true;
    int r = avcodec_send_packet(ctx, p);
    if (r == AVERROR(EAGAIN)) {
      // The decoder's output is full: take it, then the packet goes in.
      ok = Drain(ctx, index);
      r = avcodec_send_packet(ctx, p);
    }
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ok = false;
    return Drain(ctx, index) && ok;
  }

  // The media seconds of a packet; `goodAt` when it carries no time.
  double PacketSeconds(const AVPacket* p) const {
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) return goodAt;
    const AVStream* st = fmt->streams[p->stream_index];
    return (ts - (st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time)) * av_q2d(st->time_base);
  }

  // A sound packet that begins after the end of the one before it follows packets the
  // demuxer dropped (an Ogg page whose checksum fails): the sound from there goes by its
  // timestamp too, as after a packet that did not decode.
  void NoteSoundPacket(const AVPacket* p) {
    if (p->pts == AV_NOPTS_VALUE && p->dts == AV_NOPTS_VALUE) {
      soundPacketEnd = -1;
      return;
    }
    const double start = PacketSeconds(p);
    if (soundPacketEnd >= 0 && start - soundPacketEnd > kSoundSlack) soundResync = true;
    soundPacketEnd = p->duration > 0 ? PacketEnd(p) : -1;
  }

  // The media seconds of the end of a packet: its start and its length, or one picture's when
  // the container gives none.
  double PacketEnd(const AVPacket* p) const {
    const AVStream* st = fmt->streams[p->stream_index];
    double length = p->duration > 0 ? p->duration * av_q2d(st->time_base) : 0;
    if (length <= 0 && p->stream_index == videoIndex && st->avg_frame_rate.num > 0 &&
        st->avg_frame_rate.den > 0)
      length = av_q2d(av_inv_q(st->avg_frame_rate));
    return PacketSeconds(p) + length;
  }

  // Counts a packet starting at `t` and ending at `end` that did or did not decode; false
  // when the clip should give up: nothing has decoded for a second of its time since the end
  // of the last packet that did (a clip of one picture a second loses one whole second to a
  // damaged picture and plays on).
  bool Judge(bool ok, double t, double end) {
    if (ok) {
      goodAt = std::max(goodAt, end);
      anyGood = true;
      badRun = 0;
      return true;
    }
    {
      std::lock_guard<std::mutex> g(lock);
      ++damaged;
    }
    ++badRun;
    return t - goodAt < kDamagedSeconds && badRun < kDamagedPackets;
  }

  void End(long code) {
    {
      std::lock_guard<std::mutex> g(lock);
      ended = true;
    }
    Queue(code);
  }

  void DoRewind() {
    av_seek_frame(fmt, -1, fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time, AVSEEK_FLAG_BACKWARD);
    if (video) avcodec_flush_buffers(video);
    if (audio) avcodec_flush_buffers(audio);
    // The resampler was flushed at the end: fed again it would click at each loop.
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
    swrFormat = -1;
    swrRate = 0;
    soundEnd = 0;
    soundResync = true;
    soundPacketEnd = -1;
    std::lock_guard<std::mutex> g(lock);
    rewind = false;
    ended = false;
    position = clockBase = 0;
    clockStart = Clock::now();
    goodAt = 0;
    anyGood = false;
    badRun = 0;
  }

  void Run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(lock);
        wake.wait(lk, [&] { return quit || rewind || (running && !ended); });
        if (quit) return;
      }
      bool again;
      {
        std::lock_guard<std::mutex> g(lock);
        again = rewind;
      }
      if (again) {
        DoRewind();
        continue;
      }
      int r = av_read_frame(fmt, packet);
      if (r == AVERROR_EOF) {
        // The end: what the decoders and the resampler hold back comes out, then the event.
        // A damaged tail is skipped like any damaged packet.
        if (video) Judge(Decode(nullptr, videoIndex), goodAt, goodAt);
        if (audio && !soundOff) Judge(Decode(nullptr, audioIndex) && FlushAudio(), goodAt, goodAt);
        std::unique_lock<std::mutex> lk(lock);
        if (rewind || quit) continue;
        lk.unlock();
        End(anyGood ? EC_COMPLETE : EC_ERRORABORT);
        continue;
      }
      if (r < 0) {
        End(EC_ERRORABORT);
        continue;
      }
      bool go = true;
      // Sound left out is not decoded at all.
      if (packet->stream_index == videoIndex || (packet->stream_index == audioIndex && !soundOff)) {
        if (packet->stream_index == audioIndex) NoteSoundPacket(packet);
        const bool ok = Decode(packet, packet->stream_index);
        if (!ok && packet->stream_index == audioIndex) soundResync = true;
        go = Judge(ok, PacketSeconds(packet), PacketEnd(packet));
      }
      av_packet_unref(packet);
      if (!go) End(EC_ERRORABORT);
    }
  }
};

Clip::Clip(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Clip::~Clip() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->quit = true;
  }
  m_impl->wake.notify_all();
  if (m_impl->thread.joinable()) m_impl->thread.join();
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
  auto impl = std::make_unique<Impl>();
  // FFmpeg would wait in open() for a writer of a named pipe standing at the path.
  bool notRegular = false;
  const int fd = sys::OpenRegularFile(path, O_RDONLY, 0, &notRegular);
  if (fd < 0) return fail(VFW_E_NOT_FOUND, notRegular ? "not a regular file" : std::strerror(errno));
  close(fd);
  int r = avformat_open_input(&impl->fmt, path.c_str(), nullptr, nullptr);
  if (r < 0) return fail(VFW_E_NOT_FOUND, AvError(r));
  // The probe decodes a picture too: it refuses a huge one as the player's decoder does, and
  // then knows no size; the container's own says what was refused.
  std::vector<std::pair<int, int>> declared;
  for (unsigned i = 0; i < impl->fmt->nb_streams; ++i)
    declared.emplace_back(impl->fmt->streams[i]->codecpar->width, impl->fmt->streams[i]->codecpar->height);
  std::vector<AVDictionary*> probe(impl->fmt->nb_streams, nullptr);
  for (AVDictionary*& d : probe) av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
  r = avformat_find_stream_info(impl->fmt, probe.data());
  for (AVDictionary*& d : probe) av_dict_free(&d);
  if (r < 0) return fail(VFW_E_UNSUPPORTED_STREAM, AvError(r));
  impl->videoIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  impl->audioIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // The best stream is chosen among those whose rate and channels the probe learned; sound
  // that begins after what the probe read still plays, taking them from its decoded frames.
  for (unsigned i = 0; impl->audioIndex < 0 && i < impl->fmt->nb_streams; ++i)
    if (impl->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        avcodec_find_decoder(impl->fmt->streams[i]->codecpar->codec_id))
      impl->audioIndex = int(i);
  if (impl->videoIndex >= 0 && !(impl->video = OpenDecoder(impl->fmt, impl->videoIndex)))
    impl->videoIndex = -1;
  if (impl->audioIndex >= 0 && !(impl->audio = OpenDecoder(impl->fmt, impl->audioIndex)))
    impl->audioIndex = -1;
  std::string leftOut;
  // A rate the probe did not learn (the sound begins after what it read) comes with the
  // decoded frames, which are checked one by one.
  if (impl->audio && impl->audio->sample_rate != 0 && !SoundRateAllowed(impl->audio->sample_rate)) {
    leftOut = SoundRateRefused(impl->audio->sample_rate);
    avcodec_free_context(&impl->audio);
    impl->audioIndex = -1;
  }
  if (impl->video) {
    impl->width = impl->video->width;
    impl->height = impl->video->height;
    const bool known = impl->width > 0 && impl->height > 0;
    const auto& [w, h] = known || size_t(impl->videoIndex) >= declared.size()
                             ? std::pair<int, int>(impl->width, impl->height)
                             : declared[size_t(impl->videoIndex)];
    if (!PictureSizeAllowed(impl->width, impl->height))
      return fail(VFW_E_UNSUPPORTED_STREAM, "picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                                " refused (at most " + std::to_string(kMaxPictureSide) +
                                                " on a side and " + std::to_string(kMaxPicturePixels) +
                                                " pixels)");
  }
  if (impl->videoIndex < 0 && impl->audioIndex < 0)
    return fail(VFW_E_CANNOT_RENDER, leftOut.empty() ? "no stream that can be decoded" : leftOut);
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->packet || !impl->frame) return fail(E_OUTOFMEMORY, "out of memory");
  impl->notify = std::move(notify);
  impl->clockStart = Clock::now();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  if (result) *result = S_OK;
  if (error) *error = leftOut;
  return std::unique_ptr<Clip>(new Clip(std::move(impl)));
}

int Clip::Width() const { return m_impl->width; }
int Clip::Height() const { return m_impl->height; }
bool Clip::HasAudio() const { return m_impl->audio != nullptr; }

void Clip::Run() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    if (m_impl->running) return;
    m_impl->running = true;
    m_impl->clockBase = m_impl->position;
    m_impl->clockStart = Clock::now();
  }
  m_impl->wake.notify_all();
}

void Clip::Stop() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->running = false;
  }
  m_impl->wake.notify_all();
}

void Clip::Rewind() {
  {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->rewind = true;
    m_impl->sound.clear();
  }
  m_impl->wake.notify_all();
}

bool Clip::Running() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->running;
}

bool Clip::GetEvent(long* code) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  if (m_impl->events.empty()) return false;
  *code = m_impl->events.front();
  m_impl->events.pop_front();
  return true;
}

bool Clip::TakeFrame(std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  if (!m_impl->pictureNew) return false;
  m_impl->pictureNew = false;
  *argb = m_impl->picture;
  return true;
}

bool Clip::CurrentFrame(std::vector<uint32_t>* argb) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  if (!m_impl->havePicture) return false;
  m_impl->pictureNew = false;
  *argb = m_impl->picture;
  return true;
}

void Clip::TakeAudio(std::vector<int16_t>* out) {
  std::lock_guard<std::mutex> g(m_impl->lock);
  out->insert(out->end(), m_impl->sound.begin(), m_impl->sound.end());
  m_impl->sound.clear();
}

int Clip::DamagedPackets() const {
  std::lock_guard<std::mutex> g(m_impl->lock);
  return m_impl->damaged;
}

std::string Clip::TakeLeftOut() {
  std::lock_guard<std::mutex> g(m_impl->lock);
  std::string why;
  why.swap(m_impl->leftOut);
  return why;
}

void Clip::Acknowledge() {
  std::lock_guard<std::mutex> g(m_impl->lock);
  m_impl->notified = false;
}

}  // namespace movie
