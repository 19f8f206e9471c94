// Writes small clips with libavformat for the movie tests: pictures of one colour each (MPEG-4,
// Motion JPEG, H.264) and sound of one value or a tone, with a marker value from a given time
// on (PCM, FLAC, MPEG, AAC, Vorbis), in the container the file name's extension names (.avi,
// .mkv, .mp4, .ts, .ogg, .flac); and bare MPEG audio streams whose parts differ in their
// channel count or sample rate.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace movietest {

struct ClipSpec {
  int width = 16, height = 16, fps = 10;
  std::vector<uint32_t> frames;  // one RGB colour per frame; none: no picture track
  AVCodecID video = AV_CODEC_ID_MPEG4;
  int16_t sample = 0;  // the value of every sample; 0 = no sound track
  int tone = 0;        // a tone of this pitch as high as `sample` instead (0: one value)
  AVCodecID audio = AV_CODEC_ID_PCM_S16LE;
  int rate = 44100;
  double seconds = 1;  // the sound's length in a clip without pictures
  int audioFrame = 0;  // samples per encoded sound frame; 0: the encoder's choice
  double soundFrom = 0;  // where the sound begins in a clip with pictures (not beside them)
  // From markerAt seconds on the sound has the value `marker` instead (markerAt < 0: never).
  double markerAt = -1;
  int16_t marker = 0;
  // From laterFrom seconds on the sound is encoded at laterRate by an encoder of its own into
  // the same stream (0: never): FLAC carries the rate in each frame.
  int laterRate = 0;
  double laterFrom = 0;
};

namespace detail {
// A stereo sound encoder's context at `rate`, taking 16-bit samples side by side where the
// encoder takes them, else its own first format; not yet opened.
inline AVCodecContext* SoundEncoder(const AVCodec* ac, int rate) {
  AVCodecContext* c = avcodec_alloc_context3(ac);
  if (!c) return nullptr;
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  if (ac && ac->sample_fmts) {
    bool s16 = false;
    for (const AVSampleFormat* f = ac->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      s16 = s16 || *f == AV_SAMPLE_FMT_S16;
    if (!s16) c->sample_fmt = ac->sample_fmts[0];
  }
  c->sample_rate = rate;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av_channel_layout_copy(&c->ch_layout, &stereo);
  c->time_base = {1, rate};
  return c;
}

// `ownHeader` false: the stream keeps the header of an encoder before this one, which a muxer
// would otherwise replace by the one this encoder hands out at its end.
inline bool Send(AVFormatContext* oc, AVCodecContext* ctx, AVStream* st, const AVFrame* f,
                 bool ownHeader = true) {
  if (avcodec_send_frame(ctx, f) < 0) return false;
  AVPacket* p = av_packet_alloc();
  bool ok = true;
  for (;;) {
    int r = avcodec_receive_packet(ctx, p);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      ok = false;
      break;
    }
    if (!ownHeader) av_packet_free_side_data(p);
    // A picture lasts one frame (an MP4 track without the last one's length ends before it).
    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO && p->duration == 0) p->duration = 1;
    av_packet_rescale_ts(p, ctx->time_base, st->time_base);
    p->stream_index = st->index;
    if (av_interleaved_write_frame(oc, p) < 0) ok = false;
  }
  av_packet_free(&p);
  return ok;
}
}  // namespace detail

// Writes the clip to path; false on any failure.
inline bool WriteClip(const std::string& path, const ClipSpec& spec) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, nullptr, path.c_str()) < 0) return false;
  bool ok = true;
  const bool mjpeg = spec.video == AV_CODEC_ID_MJPEG;
  const AVPixelFormat pix = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  AVStream* vs = nullptr;
  AVCodecContext* v = nullptr;
  if (!spec.frames.empty()) {
    const AVCodec* vc = avcodec_find_encoder(spec.video);
    vs = avformat_new_stream(oc, nullptr);
    v = avcodec_alloc_context3(vc);
    v->width = spec.width;
    v->height = spec.height;
    v->time_base = {1, spec.fps};
    v->framerate = {spec.fps, 1};
    v->pix_fmt = pix;
    v->gop_size = 1;
    v->bit_rate = 400000;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = ok && avcodec_open2(v, vc, nullptr) >= 0 && avcodec_parameters_from_context(vs->codecpar, v) >= 0;
    vs->time_base = v->time_base;
  }
  // A sound encoder at `rate`.
  auto openSound = [&](int rate) -> AVCodecContext* {
    const AVCodec* ac = avcodec_find_encoder(spec.audio);
    AVCodecContext* c = detail::SoundEncoder(ac, rate);
    if (!c) return c;
    c->frame_size = spec.audioFrame;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, ac, nullptr) < 0) avcodec_free_context(&c);
    return c;
  };
  AVStream* as = nullptr;
  AVCodecContext* a = nullptr;
  bool later = false;  // `a` is the encoder of the later rate
  if (spec.sample) {
    as = avformat_new_stream(oc, nullptr);
    a = openSound(spec.rate);
    ok = ok && a && avcodec_parameters_from_context(as->codecpar, a) >= 0;
    if (a) as->time_base = a->time_base;
  }
  ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  ok = ok && avformat_write_header(oc, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  // Sound of `count` samples at `rate` from sample `at` of the clip on.
  auto sendSound = [&](int rate, int64_t at, int count) {
    f->format = a->sample_fmt;
    f->nb_samples = count;
    f->sample_rate = rate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&f->ch_layout, &stereo);
    if (av_frame_get_buffer(f, 0) < 0) return false;
    const AVSampleFormat fmt = a->sample_fmt;
    const bool planar = av_sample_fmt_is_planar(fmt);
    auto put = [&](int k, int ch, int16_t value) {
      uint8_t* base = f->extended_data[planar ? ch : 0];
      const int i = planar ? k : 2 * k + ch;
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(base)[i] = value; break;
        case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(base)[i] = int32_t(value) * 65536; break;
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[i] = float(value) / 32768; break;
        default: break;
      }
    };
    const int64_t markFrom = spec.markerAt < 0 ? INT64_MAX : int64_t(spec.markerAt * rate);
    for (int k = 0; k < count; ++k) {
      const double wave = spec.tone ? std::sin(2 * M_PI * spec.tone * double(at + k) / rate) : 1.0;
      const int16_t value = at + k >= markFrom ? spec.marker : int16_t(std::lround(spec.sample * wave));
      put(k, 0, value);
      put(k, 1, value);
    }
    f->pts = at;
    const bool sent = detail::Send(oc, a, as, f, !later);
    av_frame_unref(f);
    return sent;
  };
  // Sound from `from` to `to` seconds at `rate`, in the encoder's frames.
  auto sendSpan = [&](int rate, double from, double to) {
    const int64_t end = int64_t(to * rate);
    const int step = a->frame_size > 0 ? a->frame_size : spec.audioFrame > 0 ? spec.audioFrame : 1024;
    bool sent = true;
    for (int64_t at = int64_t(from * rate); sent && at < end; at += step)
      sent = sendSound(rate, at, int(std::min<int64_t>(step, end - at)));
    return sent;
  };
  // PCM sound goes beside each picture; other sound in the encoder's frames after them.
  const bool soundBeside = a && v && spec.audio == AV_CODEC_ID_PCM_S16LE;
  const int samplesPerFrame = spec.rate / spec.fps;
  for (size_t i = 0; ok && v && i < spec.frames.size(); ++i) {
    f->format = pix;
    f->width = spec.width;
    f->height = spec.height;
    ok = av_frame_get_buffer(f, 0) >= 0;
    if (!ok) break;
    const uint32_t c = spec.frames[i];
    const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Limited-range BT.601 for MPEG-4, full range for JPEG.
    const double ys = mjpeg ? 1.0 : 219.0 / 255, cs = mjpeg ? 1.0 : 224.0 / 255, y0 = mjpeg ? 0 : 16;
    auto byte = [](double x) { return std::clamp(int(x + 0.5), 0, 255); };
    const int yy = byte(y0 + ys * (0.299 * r + 0.587 * g + 0.114 * b));
    const int uu = byte(128 + cs * (-0.168736 * r - 0.331264 * g + 0.5 * b));
    const int vv = byte(128 + cs * (0.5 * r - 0.418688 * g - 0.081312 * b));
    for (int y = 0; y < spec.height; ++y)
      for (int x = 0; x < spec.width; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(yy);
    for (int y = 0; y < spec.height / 2; ++y)
      for (int x = 0; x < spec.width / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = uint8_t(uu);
        f->data[2][y * f->linesize[2] + x] = uint8_t(vv);
      }
    f->pts = int64_t(i);
    ok = detail::Send(oc, v, vs, f);
    av_frame_unref(f);
    if (ok && soundBeside) ok = sendSound(spec.rate, int64_t(i) * samplesPerFrame, samplesPerFrame);
  }
  if (ok && a && !soundBeside) {
    const double seconds = v ? double(spec.frames.size()) / spec.fps : spec.seconds;
    const double switchAt = spec.laterRate ? spec.laterFrom : seconds;
    ok = sendSpan(spec.rate, spec.soundFrom, switchAt);
    if (ok && spec.laterRate) {
      // The first encoder's frames end where the second's begin.
      ok = detail::Send(oc, a, as, nullptr);
      avcodec_free_context(&a);
      a = openSound(spec.laterRate);
      later = true;
      ok = ok && a && sendSpan(spec.laterRate, switchAt, seconds);
    }
  }
  if (v) ok = ok && detail::Send(oc, v, vs, nullptr);
  if (a) ok = ok && detail::Send(oc, a, as, nullptr, !later);
  if (ok) ok = av_write_trailer(oc) >= 0;
  av_frame_free(&f);
  avcodec_free_context(&v);
  avcodec_free_context(&a);
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}

struct AudioPart {
  int channels;
  int frames;  // encoder frames (1152 samples of layer II, 1152 or 576 of layer III)
  int rate = 44100;
};

// Writes an MPEG audio layer II (or, with AV_CODEC_ID_MP3, layer III) stream without a
// container, one part after the other, each encoded on its own: a 441 Hz tone on the first
// channel, silence on the second of a stereo part. Decoders take the channel count and rate
// from every frame's header, so the sound changes its layout or rate where a part begins.
// False on any failure.
inline bool WriteMpegAudioParts(const std::string& path, const std::vector<AudioPart>& parts,
                                AVCodecID id = AV_CODEC_ID_MP2) {
  std::string bytes;
  int64_t at = 0;
  for (const AudioPart& part : parts) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The layer II encoder takes interleaved samples, LAME planar ones.
    const bool planar = id == AV_CODEC_ID_MP3;
    ctx->sample_fmt = planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    ctx->sample_rate = part.rate;
    // The half rates of MPEG-2 allow at most 160 kbit/s.
    ctx->bit_rate = (part.rate >= 32000 ? 96000 : 64000) * part.channels;
    av_channel_layout_default(&ctx->ch_layout, part.channels);
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    bool ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    auto take = [&] {
      for (;;) {
        const int r = avcodec_receive_packet(ctx, p);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        bytes.append(reinterpret_cast<const char*>(p->data), p->size);
        av_packet_unref(p);
      }
    };
    for (int i = 0; ok && i < part.frames; ++i) {
      f->format = ctx->sample_fmt;
      f->nb_samples = ctx->frame_size;
      f->sample_rate = part.rate;
      ok = av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout) >= 0 && av_frame_get_buffer(f, 0) >= 0;
      if (!ok) break;
      auto* s = reinterpret_cast<int16_t*>(f->data[0]);
      const int step = planar ? 1 : part.channels;
      for (int k = 0; k < f->nb_samples; ++k, ++at) {
        s[k * step] = int16_t(8000 * std::sin(2 * M_PI * 441 * double(at) / part.rate));
        if (part.channels == 2) (planar ? reinterpret_cast<int16_t*>(f->data[1])[k] : s[k * 2 + 1]) = 0;
      }
      f->pts = at - f->nb_samples;
      ok = avcodec_send_frame(ctx, f) >= 0 && take();
      av_frame_unref(f);
    }
    ok = ok && avcodec_send_frame(ctx, nullptr) >= 0 && take();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    if (!ok) return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// Where the data of each packet of stream `stream` lies in the file, in file order.
struct PacketPlace {
  size_t offset, size;
};
inline std::vector<PacketPlace> PacketPlaces(const std::string& path, int stream) {
  std::vector<PacketPlace> out;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* p = av_packet_alloc();
  size_t from = 0;
  while (av_read_frame(fmt, p) >= 0) {
    if (p->stream_index == stream && p->size > 0) {
      // The packet's bytes as they stand in the file, at or after its chunk.
      const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(p->data), size_t(p->size)),
                                   p->pos >= 0 ? size_t(p->pos) : from);
      if (at != std::string::npos) {
        out.push_back({at, size_t(p->size)});
        from = at + size_t(p->size);
      }
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&fmt);
  return out;
}

// How a packet is damaged: the second half of its bytes inverted, which the MPEG-4 and Motion
// JPEG decoders both report as an error; all of them, which also breaks a FLAC frame's sync
// code; or the four bytes before them, the container's own header of the packet (a Matroska
// block's track number and time), so that the demuxer drops it.
enum class Damage { SecondHalf, Whole, Header };

// Damages the packets of stream `stream` with these numbers (in file order).
inline bool DamagePacketList(const std::string& path, int stream, const std::vector<int>& which,
                             Damage how = Damage::SecondHalf) {
  const std::vector<PacketPlace> places = PacketPlaces(path, stream);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (int i : which) {
    if (i < 0 || size_t(i) >= places.size()) return false;
    const PacketPlace& p = places[size_t(i)];
    if (how == Damage::Header && p.offset < 4) return false;
    const size_t from = how == Damage::Header  ? p.offset - 4
                        : how == Damage::Whole ? p.offset
                                               : p.offset + p.size / 2;
    const size_t to = how == Damage::Header ? p.offset : p.offset + p.size;
    for (size_t k = from; k < to; ++k) bytes[k] = char(~bytes[k]);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// Damages `count` packets of stream `stream` from packet `from` on, as above.
inline bool DamagePackets(const std::string& path, int stream, int from, int count) {
  std::vector<int> which;
  for (int i = from; i < from + count; ++i) which.push_back(i);
  return DamagePacketList(path, stream, which);
}

}  // namespace movietest
