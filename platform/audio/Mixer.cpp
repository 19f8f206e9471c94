// The mixer: every playing voice, resampled linearly to the output rate, scaled by its gain
// and summed, then clamped to 16 bits.
#include <algorithm>
#include <cstring>

#include "platform/audio/AudioInternal.h"

namespace audio {

namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;

template <int Bits>
inline float Load(const uint8_t* p) {
  if constexpr (Bits == 16) {
    int16_t s;
    std::memcpy(&s, p, 2);
    return s;
  } else {
    return (static_cast<int>(*p) - 128) * 256.0f;
  }
}

template <int Bits, int Channels>
inline void Frame(const uint8_t* data, uint32_t index, float* l, float* r) {
  const uint8_t* p = data + static_cast<size_t>(index) * (Bits / 8) * Channels;
  *l = Load<Bits>(p);
  *r = Channels == 2 ? Load<Bits>(p + Bits / 8) : *l;
}

// The common case, 16-bit stereo at the output rate: one flat run of samples. Written so that
// the compiler vectorizes it (size_t count, no aliasing between the sum and the samples).
void AddScaled16(float* __restrict out, const uint8_t* __restrict samples, size_t count, float gain) {
  for (size_t k = 0; k < count; ++k) {
    int16_t v;
    std::memcpy(&v, samples + 2 * k, 2);
    out[k] += v * gain;
  }
}

// A voice that has run off the end of its data: a looping one goes round, another stops at
// the start (as a finished DirectSound buffer does). False when it stopped.
inline bool Wrap(Voice& v) {
  const uint64_t end = static_cast<uint64_t>(v.frames) << 32;
  if (v.pos < end) return true;
  if (v.looping) {
    v.laps += v.pos / end;
    v.pos %= end;
    return true;
  }
  v.playing = false;
  v.playedShift += static_cast<int64_t>(v.pos >> 32);
  v.pos = 0;
  return false;
}

// Frames [from, to) of a consuming voice, played: silence from here on.
template <int Bits, int Channels>
inline void Consume(Voice& v, uint32_t from, uint32_t to) {
  if (!v.consume || to <= from) return;
  constexpr size_t kAlign = (Bits / 8) * Channels;
  std::memset(v.data->data() + from * kAlign, Bits == 8 ? 0x80 : 0, (to - from) * kAlign);
}

template <int Bits, int Channels>
void MixVoice(Voice& v, float* acc, uint32_t frames) {
  uint8_t* data = v.data->data();
  const uint32_t n = v.frames;
  const float g = v.gain;
  uint32_t i = 0;
  if (v.step == kOne && (v.pos & (kOne - 1)) == 0) {
    // Same rate as the output: whole frames, copied in runs up to the end of the data.
    while (i < frames) {
      if (!Wrap(v)) return;
      const uint32_t at = static_cast<uint32_t>(v.pos >> 32);
      const uint32_t run = std::min(frames - i, n - at);
      float* o = acc + 2 * i;
      if constexpr (Bits == 16 && Channels == 2) {
        AddScaled16(o, data + static_cast<size_t>(at) * 4, 2 * static_cast<size_t>(run), g);
      } else {
        for (uint32_t k = 0; k < run; ++k) {
          float l, r;
          Frame<Bits, Channels>(data, at + k, &l, &r);
          o[2 * k] += l * g;
          o[2 * k + 1] += r * g;
        }
      }
      Consume<Bits, Channels>(v, at, at + run);
      i += run;
      v.pos += static_cast<uint64_t>(run) << 32;
    }
    Wrap(v);
    return;
  }
  constexpr float kFrac = 1.0f / 4294967296.0f;
  for (; i < frames; ++i) {
    if (!Wrap(v)) return;
    const uint32_t at = static_cast<uint32_t>(v.pos >> 32);
    uint32_t next = at + 1;
    if (next >= n) next = v.looping ? 0 : at;
    const float f = static_cast<float>(v.pos & (kOne - 1)) * kFrac;
    float l0, r0, l1, r1;
    Frame<Bits, Channels>(data, at, &l0, &r0);
    Frame<Bits, Channels>(data, next, &l1, &r1);
    acc[2 * i] += (l0 + (l1 - l0) * f) * g;
    acc[2 * i + 1] += (r0 + (r1 - r0) * f) * g;
    v.pos += v.step;
    // A frame is done with once play has moved past it (the one after it is still to be
    // heard as the next one's neighbour). A step of more than one frame may carry play round
    // the end and past the first frames too: those are done with as well, or they would keep
    // a lap-old sample for the next lap.
    const uint64_t to = v.pos >> 32;
    Consume<Bits, Channels>(v, at, static_cast<uint32_t>(std::min<uint64_t>(to, n)));
    if (to > n && v.looping)
      Consume<Bits, Channels>(v, 0, static_cast<uint32_t>(std::min<uint64_t>(to - n, n)));
  }
  Wrap(v);
}

}  // namespace

void MixCore(DeviceCore& core, int16_t* out, uint32_t frames) {
  std::lock_guard<std::mutex> lock(core.lock);
  core.accum.assign(static_cast<size_t>(frames) * 2, 0.0f);
  float* acc = core.accum.data();
  for (auto& vp : core.voices) {
    Voice& v = *vp;
    if (!v.playing || v.frames == 0) continue;
    const int kind = (v.format.wBitsPerSample == 16 ? 2 : 0) + (v.format.nChannels == 2 ? 1 : 0);
    switch (kind) {
      case 0: MixVoice<8, 1>(v, acc, frames); break;
      case 1: MixVoice<8, 2>(v, acc, frames); break;
      case 2: MixVoice<16, 1>(v, acc, frames); break;
      default: MixVoice<16, 2>(v, acc, frames); break;
    }
  }
  for (size_t k = 0; k < static_cast<size_t>(frames) * 2; ++k) {
    const float s = std::clamp(acc[k], -32768.0f, 32767.0f);
    out[k] = static_cast<int16_t>(s);
  }
}

}  // namespace audio
