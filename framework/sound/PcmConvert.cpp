#include "framework/sound/PcmConvert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A channel count's layout in FFmpeg's order and, for Vorbis order, which Vorbis channel each
// of the layout's channels is. Past eight channels Vorbis leaves the order to the application:
// no layout (every channel then goes equally into each output channel).
bool LayoutFor(uint32_t channels, PcmConverter::Order order, AVChannelLayout* layout, int* fromVorbis) {
  struct Known {
    uint64_t mask;
    int vorbis[8];
  };
  static const Known kKnown[] = {
      {AV_CH_LAYOUT_MONO, {0}},
      {AV_CH_LAYOUT_STEREO, {0, 1}},
      {AV_CH_LAYOUT_SURROUND, {0, 2, 1}},
      {AV_CH_LAYOUT_QUAD, {0, 1, 2, 3}},
      {AV_CH_LAYOUT_5POINT0_BACK, {0, 2, 1, 3, 4}},
      {AV_CH_LAYOUT_5POINT1_BACK, {0, 2, 1, 5, 3, 4}},
      {AV_CH_LAYOUT_6POINT1, {0, 2, 1, 6, 5, 3, 4}},
      {AV_CH_LAYOUT_7POINT1, {0, 2, 1, 7, 5, 6, 3, 4}},
  };
  if (channels < 1 || channels > 8) {
    av_channel_layout_default(layout, static_cast<int>(channels));
    for (uint32_t c = 0; c < channels; ++c) fromVorbis[c] = static_cast<int>(c);
    return false;
  }
  const Known& k = kKnown[channels - 1];
  av_channel_layout_from_mask(layout, k.mask);
  for (uint32_t c = 0; c < channels; ++c)
    fromVorbis[c] = order == PcmConverter::Order::Vorbis ? k.vorbis[c] : static_cast<int>(c);
  return true;
}

int16_t ToS16(float v) { return static_cast<int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L)); }

}  // namespace

PcmConverter::PcmConverter(const WAVEFORMATEX& to)
    : m_to(to), m_maxFrames(audio::kMaxBufferBytes / (2u * std::max<uint32_t>(to.nChannels, 1))) {}

// libswresample is opened by the first sound that needs a resampler: a sound copied as it is
// never calls into it, not even to free nothing.
PcmConverter::~PcmConverter() {
  if (m_swr) swr_free(&m_swr);
}

uint64_t PcmConverter::FramesFor(uint64_t frames, uint32_t rate, uint32_t outRate) {
  if (rate == 0 || rate == outRate) return frames;
  // Divided first: a sample count a file makes up (up to 2^63) times a rate does not fit in
  // 64 bits. The whole seconds and the rest are each exact; a count past 64 bits saturates.
  const uint64_t whole = frames / rate, rest = frames % rate;
  const uint64_t part = (rest * outRate + rate / 2) / rate;
  if (outRate != 0 && whole > (UINT64_MAX - part) / outRate) return UINT64_MAX;
  return whole * outRate + part;
}

void PcmConverter::Reset() {
  if (m_swr) swr_free(&m_swr);
  m_active = false;
  m_inFrames = m_outFrames = 0;
}

bool PcmConverter::Begin(uint32_t rate, uint32_t channels, Order order, bool planarFloat,
                         std::vector<int16_t>* out) {
  if (m_active && rate == m_rate && channels == m_channels && order == m_order && planarFloat == m_float)
    return true;
  if (m_active) Finish(out);
  // At the output's rate nothing is resampled: any rate a buffer plays is copied as it is.
  const bool sameRate = rate == m_to.nSamplesPerSec && rate > 0;
  if ((!sameRate && !RateAllowed(rate)) || channels < 1 || channels > 255) return false;
  m_rate = rate;
  m_channels = channels;
  m_order = order;
  m_float = planarFloat;
  m_inFrames = m_outFrames = 0;
  const uint32_t to = m_to.nChannels;
  // One or two channels at the output's rate are copied, mixed (their mean) or repeated as
  // they are; everything else goes through the resampler.
  if (sameRate && channels <= 2) {
    m_active = true;
    return true;
  }
  AVChannelLayout in{}, outLayout{};
  m_perm.resize(channels);
  const bool known = LayoutFor(channels, order, &in, m_perm.data());
  m_planes.assign(channels, nullptr);
  av_channel_layout_default(&outLayout, static_cast<int>(to));
  int r = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(m_to.nSamplesPerSec),
                              &in, planarFloat ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16,
                              static_cast<int>(rate), 0, nullptr);
  // One or two channels mix as they do at the output's rate (above): mono repeated on both
  // sides at full level, stereo to their mean. Past eight channels, each goes equally into
  // every output channel.
  if (r >= 0 && (!known || channels <= 2)) {
    std::vector<double> matrix(size_t{to} * channels, 1.0 / channels);
    if (channels <= 2 && channels == to)
      for (uint32_t o = 0; o < to; ++o)
        for (uint32_t c = 0; c < channels; ++c) matrix[size_t{o} * channels + c] = o == c ? 1.0 : 0.0;
    r = swr_set_matrix(m_swr, matrix.data(), static_cast<int>(channels));
  }
  if (r >= 0) r = swr_init(m_swr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&outLayout);
  if (r < 0) {
    swr_free(&m_swr);
    return false;
  }
  m_active = true;
  return true;
}

bool PcmConverter::PushFloat(const float* const* planes, uint32_t frames, uint32_t rate, uint32_t channels,
                             Order order, std::vector<int16_t>* out) {
  if (!Begin(rate, channels, order, true, out)) return false;
  m_inFrames += frames;
  const uint32_t to = m_to.nChannels;
  if (!m_swr) {
    for (uint32_t i = 0; i < frames; ++i) {
      for (uint32_t c = 0; c < to; ++c) {
        float v;
        if (channels == to) v = planes[c][i];
        else if (to == 1) v = (planes[0][i] + planes[1][i]) / 2;
        else v = planes[0][i];
        out->push_back(ToS16(v));
      }
    }
    m_outFrames += frames;
    return true;
  }
  for (uint32_t c = 0; c < channels; ++c) m_planes[c] = planes[m_perm[c]];
  return Convert(reinterpret_cast<const uint8_t* const*>(m_planes.data()), frames, out);
}

bool PcmConverter::PushS16(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t channels,
                           std::vector<int16_t>* out) {
  if (!Begin(rate, channels, Order::Wave, false, out)) return false;
  m_inFrames += frames;
  const uint32_t to = m_to.nChannels;
  if (!m_swr) {
    for (uint32_t i = 0; i < frames; ++i) {
      const int16_t* f = samples + size_t{i} * channels;
      for (uint32_t c = 0; c < to; ++c) {
        if (channels == to) out->push_back(f[c]);
        else if (to == 1) out->push_back(static_cast<int16_t>((f[0] + f[1]) / 2));
        else out->push_back(f[0]);
      }
    }
    m_outFrames += frames;
    return true;
  }
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
  return Convert(in, frames, out);
}

bool PcmConverter::Convert(const uint8_t* const* in, uint32_t frames, std::vector<int16_t>* out) {
  const uint32_t to = m_to.nChannels;
  const int room = swr_get_out_samples(m_swr, static_cast<int>(frames));
  // One call that comes to more than a sound buffer holds is no sound: refused before its
  // output is made. A piece as a whole may run on (music streams for as long as it plays);
  // the whole-file decode bounds what it keeps itself.
  if (room < 0 || static_cast<uint64_t>(room) > m_maxFrames) return false;
  const size_t at = out->size();
  out->resize(at + size_t{static_cast<uint32_t>(room)} * to);
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out->data() + at)};
  const int got = swr_convert(m_swr, dst, room, const_cast<const uint8_t**>(in), static_cast<int>(frames));
  out->resize(at + size_t{static_cast<uint32_t>(std::max(got, 0))} * to);
  if (got < 0) return false;
  m_outFrames += static_cast<uint32_t>(got);
  return true;
}

void PcmConverter::Finish(std::vector<int16_t>* out) {
  if (!m_active) return;
  m_active = false;
  if (!m_swr) return;
  const uint32_t to = m_to.nChannels;
  const uint64_t expected = FramesFor(m_inFrames, m_rate, m_to.nSamplesPerSec);
  uint64_t drained = 0;
  // The resampler holds back no more than its filter's delay; the bound only stops a loop.
  while (drained < m_maxFrames) {
    constexpr int kPiece = 4096;
    const size_t at = out->size();
    out->resize(at + size_t{kPiece} * to);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out->data() + at)};
    const int got = swr_convert(m_swr, dst, kPiece, nullptr, 0);
    out->resize(at + size_t{static_cast<uint32_t>(std::max(got, 0))} * to);
    if (got <= 0) break;
    drained += static_cast<uint32_t>(got);
    m_outFrames += static_cast<uint32_t>(got);
  }
  // The resampler's rounding is evened out at the end of the piece: it comes to its length.
  // More than a second short is no rounding (a piece whose last call was refused): that is
  // never padded past a second.
  if (m_outFrames < expected) {
    const uint64_t pad = std::min({expected - m_outFrames, uint64_t{m_to.nSamplesPerSec}, m_maxFrames});
    out->resize(out->size() + static_cast<size_t>(pad) * to, 0);
  } else if (m_outFrames > expected) {
    const uint64_t cut = std::min(m_outFrames - expected, drained);
    out->resize(out->size() - static_cast<size_t>(cut) * to);
  }
  swr_free(&m_swr);
}
