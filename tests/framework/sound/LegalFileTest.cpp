// Legal sound files of many shapes, made at test time by the encoders the project links
// (libvorbisenc; FFmpeg's MP3, MP2, Vorbis and Opus encoders): each plays its whole length
// with no log line, decoded whole as sounds and voices are and read as music reads it. The
// hostile corpus beside them stays refused (SoundHostileTest).
#include <ogg/ogg.h>

#include <cmath>
#include <cstring>

#include "../../platform/movie/TestClip.h"
#include "SoundFixture.h"
#include "framework/sound/SoundStream.h"
#include "support/TestSupport.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace soundtest;

namespace {

// Ogg pages: where each one starts.
std::vector<size_t> OggPages(const std::string& ogg) {
  std::vector<size_t> pages;
  for (size_t at = 0; at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0;) {
    pages.push_back(at);
    const size_t segments = static_cast<uint8_t>(ogg[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<uint8_t>(ogg[at + 27 + i]);
    at += 27 + segments + body;
  }
  return pages;
}

// The file with its last page's end-of-stream flag cleared (the checksum redone), as a writer
// that never marks the end leaves it.
std::string WithoutEndFlag(std::string ogg) {
  const size_t last = OggPages(ogg).back();
  auto* p = reinterpret_cast<unsigned char*>(ogg.data() + last);
  p[5] &= static_cast<unsigned char>(~0x04);
  const size_t header = 27 + p[26];
  ogg_page page{p, static_cast<long>(header), p + header, static_cast<long>(ogg.size() - last - header)};
  ogg_page_checksum_set(&page);
  return ogg;
}

// A stream for Mux: an encoder by name and a tone of `hz` on every channel (0: silence).
struct Track {
  const char* encoder;
  int rate, channels;
  double hz;
};

// A file of `frames` frames of each track written by libavformat in `format` (an Ogg file of
// Vorbis beside Opus, an MP3 file with its ID3v2 tag and Info frame). Empty on failure.
std::string Mux(const std::string& path, const char* format, const std::vector<Track>& specs,
                uint32_t frames) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, format, path.c_str()) < 0) return {};
  struct Stream {
    Track spec;
    AVStream* stream = nullptr;
    AVCodecContext* ctx = nullptr;
    int64_t next = 0;
  };
  std::vector<Stream> tracks(specs.size());
  bool ok = true;
  for (size_t t = 0; t < specs.size() && ok; ++t) {
    const AVCodec* codec = avcodec_find_encoder_by_name(specs[t].encoder);
    if (!codec || !codec->sample_fmts) {
      ok = false;
      break;
    }
    Stream& k = tracks[t];
    k.spec = specs[t];
    k.stream = avformat_new_stream(oc, nullptr);
    k.ctx = avcodec_alloc_context3(codec);
    k.ctx->sample_fmt = codec->sample_fmts[0];
    k.ctx->sample_rate = k.spec.rate;
    k.ctx->bit_rate = 48000 * k.spec.channels;
    av_channel_layout_default(&k.ctx->ch_layout, k.spec.channels);
    k.ctx->time_base = {1, k.spec.rate};
    k.ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // FFmpeg's own Vorbis encoder
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) k.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = avcodec_open2(k.ctx, codec, nullptr) >= 0 &&
         avcodec_parameters_from_context(k.stream->codecpar, k.ctx) >= 0;
    k.stream->time_base = k.ctx->time_base;
  }
  ok =
      ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
  AVFrame* f = av_frame_alloc();
  // The tracks side by side, whichever is behind first; each drained at its end.
  for (;;) {
    Stream* k = nullptr;
    for (Stream& t : tracks)
      if (t.next != INT64_MAX && (!k || t.next * k->spec.rate < k->next * t.spec.rate)) k = &t;
    if (!ok || !k) break;
    if (k->next >= frames) {
      k->next = INT64_MAX;
      ok = movietest::detail::Send(oc, k->ctx, k->stream, nullptr);
      continue;
    }
    const bool whole = !(k->ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const int size = k->ctx->frame_size > 0 ? k->ctx->frame_size : 1024;
    f->format = k->ctx->sample_fmt;
    f->sample_rate = k->spec.rate;
    f->nb_samples = whole ? size : static_cast<int>(std::min<int64_t>(size, frames - k->next));
    ok = av_channel_layout_copy(&f->ch_layout, &k->ctx->ch_layout) >= 0 && av_frame_get_buffer(f, 0) >= 0;
    if (!ok) break;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int channels = k->spec.channels;
    for (int i = 0; i < f->nb_samples; ++i) {
      const double v = k->next + i < frames
                           ? 0.5 * std::sin(2 * M_PI * k->spec.hz * double(k->next + i) / k->spec.rate)
                           : 0;
      for (int c = 0; c < channels; ++c) {
        uint8_t* plane = f->data[planar ? c : 0];
        const int at = planar ? i : i * channels + c;
        switch (av_get_packed_sample_fmt(fmt)) {
          case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[at] = static_cast<float>(v); break;
          case AV_SAMPLE_FMT_S16:
            reinterpret_cast<int16_t*>(plane)[at] = static_cast<int16_t>(v * 32767);
            break;
          case AV_SAMPLE_FMT_S32:
            reinterpret_cast<int32_t*>(plane)[at] = static_cast<int32_t>(v * 2147483647.0);
            break;
          default: ok = false;
        }
      }
    }
    f->pts = k->next;
    k->next += f->nb_samples;
    ok = ok && movietest::detail::Send(oc, k->ctx, k->stream, f);
    av_frame_unref(f);
  }
  ok = ok && av_write_trailer(oc) >= 0;
  av_frame_free(&f);
  for (Stream& k : tracks) avcodec_free_context(&k.ctx);
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok ? vgtest::ReadFile(path) : std::string();
}

// Output frames a part of `frames` frames at `rate` comes to at `outRate`.
uint32_t At(uint32_t frames, int rate, uint32_t outRate) {
  return static_cast<uint32_t>(std::llround(double(frames) * outRate / rate));
}

class LegalFileTest : public SoundFixture {};

TEST_F(LegalFileTest, EveryShapePlaysItsWholeLengthWithoutALogLine) {
  struct Part {
    uint32_t frames;  // at its own rate
    int rate;
    double hz;  // the tone's pitch, heard on the first channel
  };
  struct Case {
    const char* what;
    std::string bytes;
    int channels;
    uint32_t rate;  // of what plays
    std::vector<Part> parts;
    uint32_t slack;  // frames an encoder may add to each part, at its rate (the MPEG encoders' delay)
  };
  auto mpeg = [&](const char* name, const std::vector<movietest::AudioPart>& parts, AVCodecID id) {
    const std::string file = dir / name;
    EXPECT_TRUE(movietest::WriteMpegAudioParts(file, parts, id)) << name;
    return vgtest::ReadFile(file);
  };
  const std::vector<float> six(6, 0.5f);
  const std::string opus =
      Mux(dir / "beside.ogg", "ogg", {{"libvorbis", 48000, 2, 1500.0}, {"libopus", 48000, 2, 0.0}}, 24000);
  ASSERT_FALSE(opus.empty()) << "libavformat could not write Vorbis beside Opus";
  // Two MP3 files laid end to end, each with its tag and Info frame (that counts only its own
  // frames), as a player's playlist joiner leaves them.
  auto mp3 = [&](int rate, int channels, uint32_t frames) {
    const std::string one = Mux(dir / "part.mp3", "mp3", {{"libmp3lame", rate, channels, 441.0}}, frames);
    EXPECT_FALSE(one.empty()) << "libavformat could not write MP3 at " << rate << " Hz";
    return one;
  };
  std::vector<uint8_t> pcm8(11025);
  for (size_t i = 0; i < pcm8.size(); ++i)
    pcm8[i] = static_cast<uint8_t>(128 + std::lrint(100 * std::sin(2 * M_PI * 500 * double(i) / 11025)));
  std::vector<int16_t> pcm16(2 * 20000);
  for (size_t i = 0; i < 20000; ++i)
    pcm16[2 * i] = pcm16[2 * i + 1] =
        static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * 700 * double(i) / 44100)));
  const Case cases[] = {
      {"Vorbis, mono 22050 Hz", MakeOgg(1, 22050, 11025, 440.0), 1, 22050, {{11025, 22050, 440.0}}, 0},
      {"Vorbis, stereo 44100 Hz", MakeOgg(2, 44100, 30000, 1000.0), 2, 44100, {{30000, 44100, 1000.0}}, 0},
      {"Vorbis, 5.1 at 48000 Hz",
       MakeOggChannels(six, 48000, 24000, 600.0),
       2,
       48000,
       {{24000, 48000, 600.0}},
       0},
      // Every encoder's codebooks pass the bound on a setup header's: libvorbisenc's lowest
      // and highest quality, mono to 5.1, 8 to 96 kHz, and FFmpeg's own encoder.
      {"Vorbis at the lowest quality, mono 8000 Hz",
       MakeOggChannels({0.5f}, 8000, 4000, 300.0, 1, -0.1f),
       1,
       8000,
       {{4000, 8000, 300.0}},
       0},
      {"Vorbis at the lowest quality, stereo 44100 Hz",
       MakeOggChannels({0.5f, 0.5f}, 44100, 20000, 440.0, 1, -0.1f),
       2,
       44100,
       {{20000, 44100, 440.0}},
       0},
      {"Vorbis at the highest quality, 5.1 at 44100 Hz",
       MakeOggChannels(six, 44100, 20000, 600.0, 1, 1.0f),
       2,
       44100,
       {{20000, 44100, 600.0}},
       0},
      {"Vorbis at the highest quality, stereo 96000 Hz",
       MakeOggChannels({0.5f, 0.5f}, 96000, 40000, 900.0, 1, 1.0f),
       2,
       96000,
       {{40000, 96000, 900.0}},
       0},
      {"FFmpeg's own Vorbis encoder, stereo 44100 Hz",
       Mux(dir / "native.ogg", "ogg", {{"vorbis", 44100, 2, 440.0}}, 20000),
       2,
       44100,
       {{20000, 44100, 440.0}},
       64},  // its last block is not trimmed to the last sample
      {"Vorbis whose last page has no end flag",
       WithoutEndFlag(MakeOgg(1, 22050, 10000, 440.0)),
       1,
       22050,
       {{10000, 22050, 440.0}},
       0},
      {"chained Vorbis, 22050 Hz then 44100 Hz",
       MakeOgg(1, 22050, 6000, 440.0, 1) + MakeOgg(1, 44100, 8000, 1500.0, 2),
       1,
       22050,
       {{6000, 22050, 440.0}, {8000, 44100, 1500.0}},
       0},
      {"chained Vorbis, 44100 Hz stereo then 22050 Hz mono",
       MakeOgg(2, 44100, 20000, 440.0, 1) + MakeOgg(1, 22050, 10000, 1500.0, 2),
       2,
       44100,
       {{20000, 44100, 440.0}, {10000, 22050, 1500.0}},
       0},
      {"chained Vorbis, stereo then 5.1 at 48000 Hz",
       MakeOgg(2, 44100, 20000, 440.0, 1) + MakeOggChannels(six, 48000, 24000, 1500.0, 2),
       2,
       44100,
       {{20000, 44100, 440.0}, {24000, 48000, 1500.0}},
       0},
      {"chained Vorbis whose second part carries Opus beside it",
       MakeOgg(2, 48000, 24000, 440.0, 1000) + opus,
       2,
       48000,
       {{24000, 48000, 440.0}, {24000, 48000, 1500.0}},
       0},
      {"MP3, stereo 44100 Hz",
       mpeg("one.mp3", {{2, 20, 44100}}, AV_CODEC_ID_MP3),
       2,
       44100,
       {{20 * 1152, 44100, 441.0}},
       4 * 1152},
      {"MP3 whose frames go from 44100 Hz to 22050 Hz",
       mpeg("down.mp3", {{2, 20, 44100}, {2, 40, 22050}}, AV_CODEC_ID_MP3),
       2,
       44100,
       {{20 * 1152, 44100, 441.0}, {40 * 576, 22050, 441.0}},
       4 * 1152},
      {"MP3 whose frames go from 22050 Hz to 48000 Hz",
       mpeg("up.mp3", {{1, 40, 22050}, {1, 20, 48000}}, AV_CODEC_ID_MP3),
       1,
       22050,
       {{40 * 576, 22050, 441.0}, {20 * 1152, 48000, 441.0}},
       4 * 1152},
      {"two MP3 files, 44100 Hz then 22050 Hz",
       mp3(44100, 2, 30000) + mp3(22050, 2, 20000),
       2,
       44100,
       {{30000, 44100, 441.0}, {20000, 22050, 441.0}},
       4 * 1152},
      {"two MP3 files, 48000 Hz then 11025 Hz",
       mp3(48000, 2, 30000) + mp3(11025, 2, 10000),
       2,
       48000,
       {{30000, 48000, 441.0}, {10000, 11025, 441.0}},
       4 * 1152},
      {"two MP3 files, 22050 Hz mono then 44100 Hz",
       mp3(22050, 1, 20000) + mp3(44100, 1, 30000),
       1,
       22050,
       {{20000, 22050, 441.0}, {30000, 44100, 441.0}},
       4 * 1152},
      {"MP2 whose frames go from 48000 Hz to 32000 Hz",
       mpeg("down.mp2", {{2, 20, 48000}, {2, 20, 32000}}, AV_CODEC_ID_MP2),
       2,
       48000,
       {{20 * 1152, 48000, 441.0}, {20 * 1152, 32000, 441.0}},
       4 * 1152},
      {"WAVE, 8-bit mono 11025 Hz", MakeWav(1, 11025, 8, pcm8), 1, 11025, {{11025, 11025, 500.0}}, 0},
      {"WAVE, 16-bit stereo 44100 Hz",
       MakeWav(2, 44100, 16, Samples16(pcm16)),
       2,
       44100,
       {{20000, 44100, 700.0}},
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Put("sound\\legal" + std::to_string(n++) + ".snd", c.bytes);
    Debug().clear();
    // As a sound or a voice: decoded whole.
    WAVEFORMATEX f{};
    void* block = nullptr;
    const uint32_t bytes = g_pDirectSound->DecodeSoundFile(path.c_str(), &f, &block, 0, 1.0f);
    std::vector<uint8_t> pcm(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + bytes);
    DS_FreeSoundData(block);
    ASSERT_GT(bytes, 0u);
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.nSamplesPerSec, c.rate);
    uint32_t expected = 0, slack = 0;
    for (const Part& p : c.parts) {
      expected += At(p.frames, p.rate, c.rate);
      slack += At(c.slack, p.rate, c.rate);
    }
    const uint32_t frames = bytes / f.nBlockAlign;
    EXPECT_GE(frames, expected);
    EXPECT_LE(frames, expected + slack);
    // Each part at its own pitch: the middle half of where it lies (after what the encoder
    // added before it).
    const uint32_t added =
        frames > expected ? (frames - expected) / static_cast<uint32_t>(c.parts.size()) : 0;
    uint32_t at = 0;
    for (const Part& p : c.parts) {
      const uint32_t span = At(p.frames, p.rate, c.rate);
      const uint32_t to = std::min(at + span * 3 / 4, frames), from = std::min(at + span / 4, to);
      if (f.wBitsPerSample == 16) {
        const std::vector<uint8_t> middle(pcm.begin() + size_t{from} * f.nBlockAlign,
                                          pcm.begin() + size_t{to} * f.nBlockAlign);
        EXPECT_NEAR(Crossings(middle, c.channels), p.hz * (to - from) / c.rate, 3.0) << p.hz << " Hz";
      }
      at += span + added;
    }
    // A sound buffer takes it.
    DSSound* sound = nullptr;
    EXPECT_TRUE(SUCCEEDED(g_pDirectSound->CreateWaveBuffer(path.c_str(), &sound, 0x80, 0, 1.0f)));
    if (sound) sound->Release();
    // As music: read a piece at a time to the length the file reports, which is all of it.
    std::unique_ptr<SoundStream> stream = SoundStream::Open(path.c_str());
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> piece(4096 * f.nBlockAlign);
    uint64_t read = 0;
    while (uint32_t got = stream->Source().Read(piece.data(), static_cast<uint32_t>(piece.size())))
      read += got;
    EXPECT_EQ(stream->Source().DataSize(), read);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(Debug(), "");
  }
}

}  // namespace
