// Writes small AVI clips with libavformat for the movie tests: MPEG-4 pictures of one colour
// each and 16-bit PCM sound of one value; and bare MPEG audio streams whose parts differ in
// their channel count.
#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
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
  std::vector<uint32_t> frames;  // one RGB colour per frame
  int16_t sample = 0;            // the value of every sample; 0 = no sound track
};

namespace detail {
inline bool Send(AVFormatContext* oc, AVCodecContext* ctx, AVStream* st, const AVFrame* f) {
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
  if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0) return false;
  bool ok = true;
  const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVStream* vs = avformat_new_stream(oc, nullptr);
  AVCodecContext* v = avcodec_alloc_context3(vc);
  v->width = spec.width;
  v->height = spec.height;
  v->time_base = {1, spec.fps};
  v->framerate = {spec.fps, 1};
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->gop_size = 1;
  v->bit_rate = 400000;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ok = ok && avcodec_open2(v, vc, nullptr) >= 0 && avcodec_parameters_from_context(vs->codecpar, v) >= 0;
  vs->time_base = v->time_base;
  AVStream* as = nullptr;
  AVCodecContext* a = nullptr;
  if (spec.sample) {
    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    as = avformat_new_stream(oc, nullptr);
    a = avcodec_alloc_context3(ac);
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = 44100;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&a->ch_layout, &stereo);
    a->time_base = {1, 44100};
    ok = ok && avcodec_open2(a, ac, nullptr) >= 0 && avcodec_parameters_from_context(as->codecpar, a) >= 0;
    as->time_base = a->time_base;
  }
  ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  ok = ok && avformat_write_header(oc, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  const int samplesPerFrame = 44100 / spec.fps;
  for (size_t i = 0; ok && i < spec.frames.size(); ++i) {
    f->format = AV_PIX_FMT_YUV420P;
    f->width = spec.width;
    f->height = spec.height;
    ok = av_frame_get_buffer(f, 0) >= 0;
    if (!ok) break;
    const uint32_t c = spec.frames[i];
    const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    const int yy = int(16 + 0.257 * r + 0.504 * g + 0.098 * b + 0.5);
    const int uu = int(128 - 0.148 * r - 0.291 * g + 0.439 * b + 0.5);
    const int vv = int(128 + 0.439 * r - 0.368 * g - 0.071 * b + 0.5);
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
    if (ok && a) {
      f->format = AV_SAMPLE_FMT_S16;
      f->nb_samples = samplesPerFrame;
      f->sample_rate = 44100;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      av_channel_layout_copy(&f->ch_layout, &stereo);
      ok = av_frame_get_buffer(f, 0) >= 0;
      if (!ok) break;
      auto* s = reinterpret_cast<int16_t*>(f->data[0]);
      for (int k = 0; k < samplesPerFrame * 2; ++k) s[k] = spec.sample;
      f->pts = int64_t(i) * samplesPerFrame;
      ok = detail::Send(oc, a, as, f);
      av_frame_unref(f);
    }
  }
  ok = ok && detail::Send(oc, v, vs, nullptr);
  if (a) ok = ok && detail::Send(oc, a, as, nullptr);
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
  int frames;  // encoder frames of 1152 samples at 44.1 kHz
};

// Writes an MPEG audio layer II stream without a container, one part after the other, each
// encoded on its own: a 441 Hz tone on the first channel, silence on the second of a stereo
// part. Decoders take the channel count from every frame's header, so the sound changes
// its layout where a part begins. False on any failure.
inline bool WriteMpegAudioParts(const std::string& path, const std::vector<AudioPart>& parts) {
  std::string bytes;
  int64_t at = 0;
  for (const AudioPart& part : parts) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->sample_rate = 44100;
    ctx->bit_rate = 96000 * part.channels;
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
      f->format = AV_SAMPLE_FMT_S16;
      f->nb_samples = ctx->frame_size;
      f->sample_rate = 44100;
      ok = av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout) >= 0 && av_frame_get_buffer(f, 0) >= 0;
      if (!ok) break;
      auto* s = reinterpret_cast<int16_t*>(f->data[0]);
      for (int k = 0; k < f->nb_samples; ++k, ++at) {
        s[k * part.channels] = int16_t(8000 * std::sin(2 * M_PI * 441 * double(at) / 44100));
        if (part.channels == 2) s[k * 2 + 1] = 0;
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

}  // namespace movietest
