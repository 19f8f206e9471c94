// Movies for the tests that play in real time: one beep and one flash a second, the beep of
// second k a 441 Hz tone 2000 * (k + 1) high for its first tenth of a second (so each second
// is told apart by its loudness), the flash a blue picture among red ones. The packets are
// written in an order and with timestamps the row chooses (sound stored behind the pictures,
// a sound block stamped off, a jump), by FFmpeg's encoders. And a harness that plays a clip
// against a clock the test moves, with the test mixer pulled 1024 frames at a time.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/audio/AudioTest.h"
#include "platform/audio/DSound.h"
#include "platform/movie/MovieClip.h"
#include "platform/movie/TestClip.h"

namespace movietest {

inline constexpr uint32_t kFlash = 0x0000FF, kPlain = 0xFF0000;
inline constexpr int kBeepPitch = 441;

// The sound of a beeping clip at sample `i` of 44.1 kHz.
inline int16_t BeepSample(int64_t i) {
  const int64_t second = i / 44100, within = i % 44100;
  if (within >= 4410) return 0;
  return int16_t(
      std::lround(2000.0 * double(second + 1) * std::sin(2 * M_PI * kBeepPitch * double(i) / 44100)));
}

struct BeepSpec {
  // Pictures: their times in seconds; a picture at a whole second is the flash.
  std::vector<double> pictures;
  double soundFrom = 0, soundTo = 0;  // the sound's span (none when equal)
  AVCodecID video = AV_CODEC_ID_MJPEG;
  AVCodecID audio = AV_CODEC_ID_FLAC;
  int audioFrame = 4410;  // samples per sound packet (FLAC); others take their encoder's
  // Sound packets stored this much later in the file than their time (by writing them in
  // that order); 0: interleaved by the muxer.
  double soundBehind = 0;
  // Moves the timestamp (seconds) of sound packet `index` (in time order), or drops it (NaN);
  // null: none. The packets keep their order in the file.
  std::function<double(int index, double at)> restamp;
};

// Pictures every `step` seconds from `from` to `to`.
inline std::vector<double> PictureTimes(double from, double to, double step) {
  std::vector<double> out;
  for (int i = 0; from + i * step < to - 1e-9; ++i) out.push_back(from + i * step);
  return out;
}

namespace detail {
struct Packet {
  AVPacket* p;
  double key;  // the order they are written in
};
inline bool Drain(AVCodecContext* ctx, AVStream* st, std::vector<Packet>* out) {
  for (;;) {
    AVPacket* p = av_packet_alloc();
    const int r = avcodec_receive_packet(ctx, p);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
      av_packet_free(&p);
      return true;
    }
    if (r < 0) {
      av_packet_free(&p);
      return false;
    }
    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO && p->duration == 0) p->duration = 1;
    // In the encoder's time base until the muxer has chosen the stream's.
    p->stream_index = st->index;
    out->push_back({p, 0});
  }
}
}  // namespace detail

// Writes the beeping clip to `path` (the container by its extension); false on any failure.
inline bool WriteBeepClip(const std::string& path, const BeepSpec& spec) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, nullptr, path.c_str()) < 0) return false;
  bool ok = true;
  AVStream *vs = nullptr, *as = nullptr;
  AVCodecContext *v = nullptr, *a = nullptr;
  const bool mjpeg = spec.video == AV_CODEC_ID_MJPEG;
  const AVPixelFormat pix = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  if (!spec.pictures.empty()) {
    const AVCodec* vc = avcodec_find_encoder(spec.video);
    vs = avformat_new_stream(oc, nullptr);
    v = avcodec_alloc_context3(vc);
    v->width = v->height = 16;
    v->time_base = {1, 1000};
    v->framerate = {10, 1};
    v->pix_fmt = pix;
    v->gop_size = 1;
    v->max_b_frames = 0;
    v->bit_rate = 200000;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = ok && avcodec_open2(v, vc, nullptr) >= 0 && avcodec_parameters_from_context(vs->codecpar, v) >= 0;
    vs->time_base = {1, 1000};
  }
  if (spec.soundTo > spec.soundFrom) {
    const AVCodec* ac = avcodec_find_encoder(spec.audio);
    as = avformat_new_stream(oc, nullptr);
    a = detail::SoundEncoder(ac, 44100);
    a->frame_size = spec.audio == AV_CODEC_ID_FLAC ? spec.audioFrame : 0;
    a->bit_rate = 128000;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = ok && avcodec_open2(a, ac, nullptr) >= 0 && avcodec_parameters_from_context(as->codecpar, a) >= 0;
    as->time_base = {1, 44100};
  }
  std::vector<detail::Packet> videoPackets, soundPackets;
  AVFrame* f = av_frame_alloc();
  for (size_t i = 0; ok && v && i < spec.pictures.size(); ++i) {
    const double at = spec.pictures[i];
    f->format = pix;
    f->width = f->height = 16;
    ok = av_frame_get_buffer(f, 0) >= 0;
    if (!ok) break;
    const bool flash = std::fabs(at - std::round(at)) < 1e-6;
    // Blue or red, in limited or full range.
    const int yy = flash ? (mjpeg ? 29 : 41) : (mjpeg ? 76 : 81);
    const int uu = flash ? (mjpeg ? 255 : 240) : (mjpeg ? 85 : 90);
    const int vv = flash ? (mjpeg ? 107 : 110) : (mjpeg ? 255 : 240);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(yy);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        f->data[1][y * f->linesize[1] + x] = uint8_t(uu);
        f->data[2][y * f->linesize[2] + x] = uint8_t(vv);
      }
    f->pts = std::llround(at * 1000);
    ok = avcodec_send_frame(v, f) >= 0 && detail::Drain(v, vs, &videoPackets);
    av_frame_unref(f);
    // A picture lasts until the next one (or a tenth of a second, the last).
    if (ok && !videoPackets.empty()) {
      const double next = i + 1 < spec.pictures.size() ? spec.pictures[i + 1] : at + 0.1;
      videoPackets.back().p->duration = std::llround((next - at) * 1000);
    }
  }
  if (ok && v) ok = avcodec_send_frame(v, nullptr) >= 0 && detail::Drain(v, vs, &videoPackets);
  if (ok && a) {
    const int step = a->frame_size > 0 ? a->frame_size : 1024;
    const int64_t from = std::llround(spec.soundFrom * 44100), to = std::llround(spec.soundTo * 44100);
    for (int64_t at = from; ok && at < to; at += step) {
      f->format = a->sample_fmt;
      f->nb_samples = int(std::min<int64_t>(step, to - at));
      f->sample_rate = 44100;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      av_channel_layout_copy(&f->ch_layout, &stereo);
      ok = av_frame_get_buffer(f, 0) >= 0;
      if (!ok) break;
      const bool planar = av_sample_fmt_is_planar(a->sample_fmt);
      for (int k = 0; k < f->nb_samples; ++k) {
        const int16_t s = BeepSample(at + k);
        for (int ch = 0; ch < 2; ++ch) {
          const int i = planar ? k : 2 * k + ch;
          uint8_t* base = f->extended_data[planar ? ch : 0];
          if (av_get_packed_sample_fmt(a->sample_fmt) == AV_SAMPLE_FMT_FLT)
            reinterpret_cast<float*>(base)[i] = float(s) / 32768;
          else reinterpret_cast<int16_t*>(base)[i] = s;
        }
      }
      f->pts = at;
      ok = avcodec_send_frame(a, f) >= 0 && detail::Drain(a, as, &soundPackets);
      av_frame_unref(f);
    }
    if (ok) ok = avcodec_send_frame(a, nullptr) >= 0 && detail::Drain(a, as, &soundPackets);
  }
  av_frame_free(&f);
  for (auto& p : videoPackets) p.key = double(p.p->dts) / 1000;
  for (auto& p : soundPackets) p.key = double(p.p->dts) / 44100 + spec.soundBehind;
  // Restamped sound packets, in their place in the file.
  std::vector<detail::Packet> kept;
  for (size_t i = 0; i < soundPackets.size(); ++i) {
    AVPacket* p = soundPackets[i].p;
    const double to = spec.restamp ? spec.restamp(int(i), double(p->pts) / 44100) : double(p->pts) / 44100;
    if (std::isnan(to)) {
      av_packet_free(&p);
      continue;
    }
    const int64_t moved = std::llround(to * 44100) - p->pts;
    p->pts += moved;
    p->dts += moved;
    kept.push_back(soundPackets[i]);
  }
  soundPackets = kept;
  ok =
      ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
  for (auto& p : videoPackets) av_packet_rescale_ts(p.p, v->time_base, vs->time_base);
  for (auto& p : soundPackets) av_packet_rescale_ts(p.p, a->time_base, as->time_base);
  std::vector<detail::Packet> all = videoPackets;
  all.insert(all.end(), soundPackets.begin(), soundPackets.end());
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
  for (auto& p : all) {
    if (ok) ok = (spec.soundBehind > 0 ? av_write_frame(oc, p.p) : av_interleaved_write_frame(oc, p.p)) >= 0;
    av_packet_free(&p.p);
  }
  if (ok && spec.soundBehind <= 0) ok = av_interleaved_write_frame(oc, nullptr) >= 0;
  if (ok) ok = av_write_trailer(oc) >= 0;
  avcodec_free_context(&v);
  avcodec_free_context(&a);
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}

// Moves the time of Matroska block `index` of stream `stream` (in file order) by `ms`
// milliseconds in place, in the block's own header (its time from its cluster's); false when
// it cannot.
inline bool ShiftMatroskaBlock(const std::string& path, int stream, int index, int ms) {
  const std::vector<PacketPlace> places = PacketPlaces(path, stream);
  if (index < 0 || size_t(index) >= places.size() || places[size_t(index)].offset < 4) return false;
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The header: the track number (one byte), the time (16 bits, big-endian), the flags.
  const size_t at = places[size_t(index)].offset - 3;
  const int time = int16_t(uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]))) + ms;
  if (time < -32768 || time > 32767) return false;
  bytes[at] = char((time >> 8) & 0xFF);
  bytes[at + 1] = char(time & 0xFF);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// What a listener and a viewer took in while a clip played against the test's clock.
struct Playback {
  std::vector<int16_t> heard;     // the left channel of everything mixed, from the start
  std::vector<double> flashes;    // seconds when a flash came on screen
  std::vector<double> passes;     // seconds when each pass began (the start, then each rewind)
  std::vector<double> completes;  // seconds of each EC_COMPLETE
  bool settled = true;            // the clip always came to rest within the deadline
  long lastEvent = 0;
};

// Each beep heard: when it began (seconds) and which second it is by its loudness.
struct Beep {
  double at;
  int second;
};
inline std::vector<Beep> Beeps(const std::vector<int16_t>& heard) {
  std::vector<Beep> out;
  constexpr size_t kWindow = 441;  // 10 ms
  bool on = false;
  for (size_t w = 0; w + kWindow <= heard.size(); w += kWindow) {
    double sum = 0;
    for (size_t i = w; i < w + kWindow; ++i) sum += double(heard[i]) * heard[i];
    const double rms = std::sqrt(sum / kWindow);
    if (!on && rms > 600) {
      // Its loudness in the next 50 ms: the peak of a sine is its rms times the root of 2.
      double s2 = 0;
      const size_t end = std::min(heard.size(), w + 5 * kWindow);
      for (size_t i = w + kWindow; i < end; ++i) s2 += double(heard[i]) * heard[i];
      const double peak = end > w + kWindow ? std::sqrt(s2 / double(end - w - kWindow)) * std::sqrt(2.0) : 0;
      out.push_back({double(w) / 44100, int(std::lround(peak / 2000)) - 1});
    }
    on = rms > 300;
  }
  return out;
}

// Plays `clip` on the test's clock: each step the clip comes to rest, the test takes its
// picture and events, the card plays 1024 frames and the clock moves on by as much. Rewinds
// at EC_COMPLETE `loops` times, then plays on for `tail` seconds more; gives up after
// `seconds` of the clip's time.
inline Playback PlayOnTestClock(movie::Clip& clip, movie::test::ManualClock& clock, double seconds,
                                int loops = 0, double tail = 0.5) {
  Playback out;
  constexpr int kStep = 1024;
  const double start = clock.Now();
  clip.Run();
  out.passes.push_back(0);
  bool flashOn = false;
  double endAt = -1;
  for (int64_t step = 0;; ++step) {
    const double now = clock.Now() - start;
    if (now > seconds || (endAt >= 0 && now >= endAt)) break;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!clip.Settled()) {
      if (std::chrono::steady_clock::now() > deadline) {
        out.settled = false;
        return out;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    clip.Acknowledge();
    std::vector<uint32_t> pic;
    if (clip.TakeFrame(&pic) && !pic.empty()) {
      const uint32_t c = pic[pic.size() / 2];
      const bool flash = (c & 0xFF) > 160 && ((c >> 16) & 0xFF) < 100;
      if (flash && !flashOn) out.flashes.push_back(now);
      flashOn = flash;
    }
    long code = 0;
    while (clip.GetEvent(&code)) {
      out.lastEvent = code;
      if (code != movie::EC_COMPLETE) {
        endAt = now;
        continue;
      }
      out.completes.push_back(now);
      if (int(out.completes.size()) <= loops) {
        clip.Rewind();
        out.passes.push_back(now);
        flashOn = false;
      } else {
        endAt = now + tail;
      }
    }
    const std::vector<int16_t> mixed = audio::test::Pull(kStep);
    for (size_t i = 0; i < mixed.size(); i += 2) out.heard.push_back(mixed[i]);
    clock.Advance(double(kStep) / 44100);
  }
  return out;
}

}  // namespace movietest
