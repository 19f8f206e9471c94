// Movies for the tests that play in real time: one beep and one flash a second, the beep of
// second k a 441 Hz tone 2000 * (k + 1) high for its first tenth of a second (so each second
// is told apart by its loudness), the flash a blue picture among red ones (or pictures that
// each have a colour of their own). The packets are written in an order and with timestamps
// the row chooses (sound stored behind the pictures, a sound block stamped off, a jump), at
// the size the row chooses, by FFmpeg's encoders. And a harness that plays a clip against a
// clock the test moves, with the test mixer pulled 1024 frames at a time: after the clip has
// settled at each block, or on the mixer's own schedule while the clock moves in small steps.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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
#include <libavutil/opt.h>
}

#include "platform/audio/AudioTest.h"
#include "platform/audio/DSound.h"
#include "platform/movie/MovieClip.h"
#include "platform/movie/TestClip.h"

namespace movietest {

inline constexpr uint32_t kFlash = 0x0000FF, kPlain = 0xFF0000;
inline constexpr int kBeepPitch = 441;

// The sound of a beeping clip at sample `i` of `rate` (a multiple of 10).
inline int16_t BeepSample(int64_t i, int rate = 44100) {
  const int64_t second = i / rate, within = i % rate;
  if (within >= rate / 10) return 0;
  return int16_t(
      std::lround(2000.0 * double(second + 1) * std::sin(2 * M_PI * kBeepPitch * double(i) / rate)));
}

struct BeepSpec {
  // Pictures: their times in seconds; a picture at a whole second is the flash.
  std::vector<double> pictures;
  double soundFrom = 0, soundTo = 0;  // the sound's span (none when equal)
  AVCodecID video = AV_CODEC_ID_MJPEG;
  AVCodecID audio = AV_CODEC_ID_FLAC;
  int soundRate = 44100;  // the sound's sample rate (Opus: 48 kHz)
  int audioFrame = 4410;  // samples per sound packet (FLAC); others take their encoder's
  // Sound packets stored this much later in the file than their time (by writing them in
  // that order; < 0: the pictures stored behind the sound); 0: interleaved by the muxer.
  double soundBehind = 0;
  // Moves the timestamp (seconds) of sound packet `index` (in time order), or drops it (NaN);
  // null: none. The packets keep their order in the file.
  std::function<double(int index, double at)> restamp;
  int width = 16, height = 16;
  // Pictures at this rate (their times rounded to it); 0: times in milliseconds.
  int fps = 0;
  // Pictures between key pictures, and pictures that refer to a later one (B-frames) in a row.
  int gop = 1, bFrames = 0;
  // How long the last picture lasts.
  double lastPictureLength = 0.1;
  // The colour (0xRRGGBB) of picture `index`; null: the flash at whole seconds, red between.
  std::function<uint32_t(size_t index, double at)> colour;
  // Options of the muxer ("movflags=frag_keyframe+empty_moov").
  std::string muxOptions;
  // The pictures' decoder buffer in bits (0: the encoder's): a program stream muxer stores
  // pictures ahead of their sound by as much as this buffer and its delay allow.
  int videoBuffer = 0;
  // Real content: noise this high (0: none) over all of each picture but its middle third
  // (which keeps the picture's colour), new in every picture, so that nothing
  // compresses; encoded at `bitRate` bits a second (H.264, with the encoder's fastest preset)
  // or, for Motion JPEG, at the fixed quality of large pictures.
  int noise = 0;
  int64_t bitRate = 0;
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
// Noise around mid-grey up to `amount` high, new in every picture, over every plane of
// picture `index` but for its middle third of rows (where the harness reads the picture's
// colour): each picture takes its rows from its own place in one long run of noise.
inline void AddNoise(AVFrame* f, int width, int height, size_t index, int amount) {
  static std::vector<uint8_t> noise;
  static int made = -1;
  constexpr size_t kRun = size_t(8) << 20;
  if (made != amount) {
    noise.resize(kRun);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kRun; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (size_t k = 0; k < 8; ++k)
        noise[i + k] = uint8_t(128 + int((state >> (8 * k)) & 0xFF) * (2 * amount + 1) / 256 - amount);
    }
    made = amount;
  }
  size_t at = (index * 2654435761u) % (kRun / 2);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
    for (int y = 0; y < h; ++y) {
      if (y >= h / 3 && y < h - h / 3) continue;
      uint8_t* row = f->data[plane] + size_t(y) * size_t(f->linesize[plane]);
      std::memcpy(row, noise.data() + at, size_t(w));
      at = (at + size_t(w) + 7) % (kRun - size_t(w));
    }
  }
}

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
    v->width = spec.width;
    v->height = spec.height;
    v->time_base = {1, spec.fps > 0 ? spec.fps : 1000};
    v->framerate = {spec.fps > 0 ? spec.fps : 10, 1};
    v->pix_fmt = pix;
    v->gop_size = spec.gop;
    v->max_b_frames = spec.bFrames;
    if (spec.bitRate > 0) {
      v->bit_rate = spec.bitRate;
      v->rc_max_rate = spec.bitRate;
      v->rc_buffer_size = int(std::min<int64_t>(spec.bitRate, INT32_MAX));
      if (spec.video == AV_CODEC_ID_H264) av_opt_set(v->priv_data, "preset", "ultrafast", 0);
      // libvpx at its fastest.
      if (spec.video == AV_CODEC_ID_VP8 || spec.video == AV_CODEC_ID_VP9) {
        av_opt_set(v->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(v->priv_data, "cpu-used", 8, 0);
      }
    } else if (spec.width * spec.height > 256) {
      // Large flat pictures at a fixed quality: no rate control to satisfy.
      v->flags |= AV_CODEC_FLAG_QSCALE;
      v->global_quality = FF_QP2LAMBDA * 8;
    } else {
      v->bit_rate = 200000;
    }
    if (spec.videoBuffer > 0) {
      v->rc_buffer_size = spec.videoBuffer;
      v->rc_max_rate = 40000000;
    }
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = ok && avcodec_open2(v, vc, nullptr) >= 0 && avcodec_parameters_from_context(vs->codecpar, v) >= 0;
    // The buffer the encoder declares, which the muxer reads from the stream.
    for (int k = 0; ok && k < v->nb_coded_side_data; ++k) {
      const AVPacketSideData& sd = v->coded_side_data[k];
      uint8_t* to = av_stream_new_side_data(vs, sd.type, sd.size);
      ok = to != nullptr;
      if (ok) std::memcpy(to, sd.data, sd.size);
    }
    vs->time_base = v->time_base;
  }
  if (spec.soundTo > spec.soundFrom) {
    const AVCodec* ac = avcodec_find_encoder(spec.audio);
    as = avformat_new_stream(oc, nullptr);
    a = detail::SoundEncoder(ac, spec.soundRate);
    a->frame_size = spec.audio == AV_CODEC_ID_FLAC ? spec.audioFrame : 0;
    a->bit_rate = 128000;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = ok && avcodec_open2(a, ac, nullptr) >= 0 && avcodec_parameters_from_context(as->codecpar, a) >= 0;
    as->time_base = {1, spec.soundRate};
  }
  std::vector<detail::Packet> videoPackets, soundPackets;
  AVFrame* f = av_frame_alloc();
  for (size_t i = 0; ok && v && i < spec.pictures.size(); ++i) {
    const double at = spec.pictures[i];
    f->format = pix;
    f->width = spec.width;
    f->height = spec.height;
    ok = av_frame_get_buffer(f, 0) >= 0;
    if (!ok) break;
    const bool flash = std::fabs(at - std::round(at)) < 1e-6;
    // Blue or red (or the row's colour), in limited or full range.
    const uint32_t rgb = spec.colour ? spec.colour(i, at) : flash ? kFlash : kPlain;
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    const double scale = mjpeg ? 1.0 : 219.0 / 255, chroma = mjpeg ? 1.0 : 224.0 / 255, base = mjpeg ? 0 : 16;
    auto byte = [](double x) { return uint8_t(std::clamp(std::lround(x), 0L, 255L)); };
    const uint8_t yy = byte(base + luma * scale);
    const uint8_t uu = byte(128 + (b - luma) / 1.772 * chroma), vv = byte(128 + (r - luma) / 1.402 * chroma);
    for (int y = 0; y < spec.height; ++y)
      std::memset(f->data[0] + y * f->linesize[0], yy, size_t(spec.width));
    for (int y = 0; y < (spec.height + 1) / 2; ++y) {
      std::memset(f->data[1] + y * f->linesize[1], uu, size_t(spec.width + 1) / 2);
      std::memset(f->data[2] + y * f->linesize[2], vv, size_t(spec.width + 1) / 2);
    }
    if (spec.noise > 0) detail::AddNoise(f, spec.width, spec.height, i, spec.noise);
    f->pts = std::llround(at * v->time_base.den);
    ok = avcodec_send_frame(v, f) >= 0 && detail::Drain(v, vs, &videoPackets);
    av_frame_unref(f);
    // A picture lasts until the next one (or a tenth of a second, the last).
    if (ok && !videoPackets.empty()) {
      const double next = i + 1 < spec.pictures.size() ? spec.pictures[i + 1] : at + spec.lastPictureLength;
      videoPackets.back().p->duration = std::llround((next - at) * v->time_base.den);
    }
  }
  if (ok && v) ok = avcodec_send_frame(v, nullptr) >= 0 && detail::Drain(v, vs, &videoPackets);
  if (ok && a) {
    const int step = a->frame_size > 0 ? a->frame_size : 1024;
    const int rate = spec.soundRate;
    const int64_t from = std::llround(spec.soundFrom * rate), to = std::llround(spec.soundTo * rate);
    for (int64_t at = from; ok && at < to; at += step) {
      f->format = a->sample_fmt;
      f->nb_samples = int(std::min<int64_t>(step, to - at));
      f->sample_rate = rate;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      av_channel_layout_copy(&f->ch_layout, &stereo);
      ok = av_frame_get_buffer(f, 0) >= 0;
      if (!ok) break;
      const bool planar = av_sample_fmt_is_planar(a->sample_fmt);
      for (int k = 0; k < f->nb_samples; ++k) {
        const int16_t s = BeepSample(at + k, rate);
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
  for (auto& p : videoPackets) p.key = double(p.p->dts) * av_q2d(v->time_base);
  const double rate = spec.soundRate;
  for (auto& p : soundPackets) p.key = double(p.p->dts) / rate + spec.soundBehind;
  // Written in an order of their own, each stream's first packet goes first: the muxer shifts
  // every stream alike by the earliest time it sees first. Written after a picture at 0, AAC's
  // priming packet (stamped 1024 samples before 0) would be stamped 0 beside the first real
  // one instead.
  if (spec.soundBehind != 0) {
    if (!videoPackets.empty())
      videoPackets.front().key = double(videoPackets.front().p->dts) * av_q2d(v->time_base) - 1e9;
    if (!soundPackets.empty()) soundPackets.front().key = double(soundPackets.front().p->dts) / rate - 1e9;
  }
  // Restamped sound packets, in their place in the file.
  std::vector<detail::Packet> kept;
  for (size_t i = 0; i < soundPackets.size(); ++i) {
    AVPacket* p = soundPackets[i].p;
    const double to = spec.restamp ? spec.restamp(int(i), double(p->pts) / rate) : double(p->pts) / rate;
    if (std::isnan(to)) {
      av_packet_free(&p);
      continue;
    }
    const int64_t moved = std::llround(to * rate) - p->pts;
    p->pts += moved;
    p->dts += moved;
    kept.push_back(soundPackets[i]);
  }
  soundPackets = kept;
  AVDictionary* options = nullptr;
  if (!spec.muxOptions.empty())
    ok = ok && av_dict_parse_string(&options, spec.muxOptions.c_str(), "=", ":", 0) >= 0;
  ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
       avformat_write_header(oc, &options) >= 0;
  av_dict_free(&options);
  for (auto& p : videoPackets) av_packet_rescale_ts(p.p, v->time_base, vs->time_base);
  for (auto& p : soundPackets) av_packet_rescale_ts(p.p, a->time_base, as->time_base);
  std::vector<detail::Packet> all = videoPackets;
  all.insert(all.end(), soundPackets.begin(), soundPackets.end());
  std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
  for (auto& p : all) {
    if (ok) ok = (spec.soundBehind != 0 ? av_write_frame(oc, p.p) : av_interleaved_write_frame(oc, p.p)) >= 0;
    av_packet_free(&p.p);
  }
  if (ok && spec.soundBehind == 0) ok = av_interleaved_write_frame(oc, nullptr) >= 0;
  if (ok) ok = av_write_trailer(oc) >= 0;
  avcodec_free_context(&v);
  avcodec_free_context(&a);
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}

// How far behind its pictures a file stores its sound, on average over the sound packets
// read in file order (or the farthest, with `farthest`): the time of the latest picture read
// before each, less its own; < 0: the pictures stored behind.
inline double SoundStoredBehind(const std::string& path, bool farthest = false) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return 0;
  }
  AVPacket* p = av_packet_alloc();
  double latestPicture = -1, sum = 0, most = 0;
  int count = 0;
  while (av_read_frame(fmt, p) >= 0) {
    const AVStream* st = fmt->streams[p->stream_index];
    const double at = p->pts == AV_NOPTS_VALUE ? -1 : double(p->pts) * av_q2d(st->time_base);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) latestPicture = std::max(latestPicture, at);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && latestPicture >= 0 && at >= 0) {
      sum += latestPicture - at;
      if (count == 0 || std::fabs(latestPicture - at) > std::fabs(most)) most = latestPicture - at;
      ++count;
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&fmt);
  if (farthest) return most;
  return count > 0 ? sum / count : 0;
}

// How long after the file's earliest stream its pictures begin (seconds), by the streams'
// start times: an H.264 stream with B-frames and no edit list begins its pictures a few
// pictures late.
inline double PicturesBegin(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
  double earliest = 0, pictures = 0;
  bool any = false;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* st = fmt->streams[i];
      if (st->start_time == AV_NOPTS_VALUE) continue;
      const double at = double(st->start_time) * av_q2d(st->time_base);
      earliest = any ? std::min(earliest, at) : at;
      any = true;
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) pictures = at;
    }
  }
  avformat_close_input(&fmt);
  return pictures - earliest;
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
  // Each new picture taken: when, and the colour at its centre (0xRRGGBB).
  std::vector<std::pair<double, uint32_t>> shown;
  bool settled = true;            // the clip always came to rest within the deadline
  long lastEvent = 0;
};

// Each beep heard: when it began (seconds, to the sample), which second it is by its loudness,
// and how long it lasted.
struct Beep {
  double at;
  int second;
  double length = 0;
};
inline std::vector<Beep> Beeps(const std::vector<int16_t>& heard) {
  std::vector<Beep> out;
  constexpr size_t kWindow = 441;  // 10 ms
  constexpr int kAudible = 50;
  bool on = false, counted = false;
  size_t onAt = 0, lastLoud = 0;
  for (size_t w = 0; w + kWindow <= heard.size(); w += kWindow) {
    double sum = 0;
    for (size_t i = w; i < w + kWindow; ++i) sum += double(heard[i]) * heard[i];
    const double rms = std::sqrt(sum / kWindow);
    if (!on && rms > 300) {
      // It begins at its first audible sample, which may lie in the window before.
      const size_t from = w >= kWindow ? w - kWindow : 0;
      onAt = w;
      for (size_t i = from; i < w + kWindow; ++i)
        if (std::abs(int(heard[i])) >= kAudible) {
          onAt = i;
          break;
        }
      counted = false;
    }
    if (rms > 300)
      for (size_t i = w; i < w + kWindow; ++i)
        if (std::abs(int(heard[i])) >= kAudible) lastLoud = i;
    if (rms > 600 && !counted) {
      counted = true;
      // Its loudness in the next 50 ms: the peak of a sine is its rms times the root of 2.
      double s2 = 0;
      const size_t end = std::min(heard.size(), w + 5 * kWindow);
      for (size_t i = w + kWindow; i < end; ++i) s2 += double(heard[i]) * heard[i];
      const double peak = end > w + kWindow ? std::sqrt(s2 / double(end - w - kWindow)) * std::sqrt(2.0) : 0;
      out.push_back({double(onAt) / 44100, int(std::lround(peak / 2000)) - 1});
    }
    on = rms > 300;
    if (counted) out.back().length = double(lastLoud + 1 - onAt) / 44100;
  }
  return out;
}

// How a clip is played on the test's clock.
struct PlayOptions {
  int loops = 0;      // rewinds at EC_COMPLETE this many times
  double tail = 0.5;  // then plays on this long
  // The mixer pulled on its own schedule, every 1024 frames of the test's clock, whether or
  // not the clip has caught up, while the clock moves in steps of `step` seconds (steps
  // longer than a block: the blocks due are all mixed at each step); else in lockstep: each
  // 1024 frames once the clip has come to rest.
  bool ownSchedule = false;
  double step = 0.005;
  // On the mixer's own schedule: once, at this time of the clock, the game and the mixer
  // stall for `stallFor` seconds (the blocks due are then mixed together); < 0: never.
  double stallAt = -1, stallFor = 0;
  // What the mixer mixes is heard this many frames later, as an output's buffer plays it.
  int latency = 0;
  // Once, at this time of the clock, the game stops the clip for `pauseFor` seconds, then
  // runs it again; < 0: never.
  double pauseAt = -1, pauseFor = 0;
  // The clip was opened and run by one call that came at this time of the clock, as the
  // mixer took a block (the call may have taken the clock on); the blocks due since are
  // mixed first. < 0: run here, now.
  double calledAt = -1;
};

// Plays `clip` on the test's clock: each step the clip comes to rest, the test takes its
// picture and events, the card plays 1024 frames and the clock moves on by as much (or, on
// the mixer's own schedule, the clock moves in small steps, the card plays 1024 frames when
// their time comes, then the clip comes to rest and the test looks). Rewinds at EC_COMPLETE
// `loops` times, then plays on for `tail` seconds more; gives up after `seconds` of the
// clip's time.
inline Playback PlayOnTestClock(movie::Clip& clip, movie::test::ManualClock& clock, double seconds,
                                const PlayOptions& how) {
  Playback out;
  constexpr int kBlock = 1024;
  constexpr double kBlockSeconds = double(kBlock) / 44100;
  const double start = how.calledAt >= 0 ? how.calledAt : clock.Now();
  if (how.calledAt < 0) clip.Run();
  out.passes.push_back(0);
  bool flashOn = false;
  double endAt = -1, nextPull = 0, nextLook = 0, resumeAt = -1;
  bool stalled = false;
  auto pull = [&] {
    if (out.heard.empty()) out.heard.assign(size_t(std::max(how.latency, 0)), 0);
    const std::vector<int16_t> mixed = audio::test::Pull(kBlock);
    for (size_t i = 0; i < mixed.size(); i += 2) out.heard.push_back(mixed[i]);
  };
  for (;;) {
    const double now = clock.Now() - start;
    if (now > seconds || (endAt >= 0 && now >= endAt)) break;
    if (how.ownSchedule) {
      for (; nextPull <= now + 2e-6; nextPull += kBlockSeconds) pull();
    }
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
      out.shown.emplace_back(now, c & 0xFFFFFF);
      const bool flash = (c & 0xFF) > 160 && ((c >> 16) & 0xFF) < 100;
      if (flash && !flashOn) out.flashes.push_back(now);
      flashOn = flash;
    }
    if (how.pauseAt >= 0 && resumeAt < 0 && now >= how.pauseAt) {
      clip.Stop();
      resumeAt = now + how.pauseFor;
    }
    if (resumeAt >= 0 && !clip.Running() && now >= resumeAt - 1e-6) clip.Run();
    long code = 0;
    while (clip.GetEvent(&code)) {
      out.lastEvent = code;
      if (code != movie::EC_COMPLETE) {
        endAt = now;
        continue;
      }
      out.completes.push_back(now);
      if (int(out.completes.size()) <= how.loops) {
        clip.Rewind();
        out.passes.push_back(now);
        flashOn = false;
      } else {
        endAt = now + how.tail;
      }
    }
    if (!how.ownSchedule) {
      pull();
      clock.Advance(kBlockSeconds);
      continue;
    }
    // The next step of the clock, or the mixer's next block when that comes first (steps
    // longer than a block: the blocks due are mixed together, as after a stall).
    if (nextLook <= now + 2e-6) nextLook += how.step;
    double to = how.step >= kBlockSeconds ? nextLook : std::min(nextLook, nextPull);
    if (how.stallAt >= 0 && !stalled && now >= how.stallAt) {
      stalled = true;
      to = nextLook = now + how.stallFor;
    }
    clock.Advance(std::max(to - now, 2e-6));
  }
  return out;
}
inline Playback PlayOnTestClock(movie::Clip& clip, movie::test::ManualClock& clock, double seconds,
                                int loops = 0, double tail = 0.5) {
  PlayOptions how;
  how.loops = loops;
  how.tail = tail;
  return PlayOnTestClock(clip, clock, seconds, how);
}

}  // namespace movietest
