// Decoded sound of any rate and channel layout brought to one 16-bit format of one or two
// channels: the later parts of a chained Ogg file, MPEG frames that change their rate, and
// files of more than two channels all play in the format their first samples set.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/audio/DSound.h"

struct SwrContext;

class PcmConverter {
 public:
  // How the channels of a piece are ordered: Vorbis order (front left, centre, front right, ...)
  // or WAVE order (front left, front right, centre, ...).
  enum class Order { Vorbis, Wave };

  // No real sound file has samples outside these rates; past them one packet of a made file
  // resamples to gigabytes.
  static constexpr uint32_t kMinRate = 1000, kMaxRate = 384000;
  static bool RateAllowed(uint64_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

  // `to`: 16 bits, one or two channels, at an allowed rate.
  explicit PcmConverter(const WAVEFORMATEX& to);
  ~PcmConverter();
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;

  // Appends the output of `frames` frames of planar float samples (full scale 1.0), or of
  // interleaved 16-bit ones, to `out` (interleaved frames of the output format). A piece in
  // another rate or channel count than the one before ends that one first (Finish).
  // False when the piece cannot be converted (nothing is appended then): a rate outside the
  // allowed ones (unless it is the output's own, where nothing is resampled), or a call whose
  // output would come to more than the largest sound buffer holds (checked before its output
  // is made). A piece of many calls may come to any length.
  bool PushFloat(const float* const* planes, uint32_t frames, uint32_t rate, uint32_t channels, Order order,
                 std::vector<int16_t>* out);
  bool PushS16(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t channels,
               std::vector<int16_t>* out);
  // The end of the current piece: the resampler's last frames, so that the piece comes to
  // FramesFor(its frames) output frames (evened out by at most a second).
  void Finish(std::vector<int16_t>* out);
  // Forgets the current piece (a rewind).
  void Reset();

  // Output frames that `frames` frames at `rate` come to at `outRate`.
  static uint64_t FramesFor(uint64_t frames, uint32_t rate, uint32_t outRate);

 private:
  bool Begin(uint32_t rate, uint32_t channels, Order order, bool planarFloat, std::vector<int16_t>* out);
  bool Convert(const uint8_t* const* in, uint32_t frames, std::vector<int16_t>* out);

  WAVEFORMATEX m_to;
  uint64_t m_maxFrames;  // output frames the largest sound buffer holds
  SwrContext* m_swr = nullptr;
  // The piece under way.
  bool m_active = false;
  uint32_t m_rate = 0, m_channels = 0;
  Order m_order = Order::Wave;
  bool m_float = false;
  uint64_t m_inFrames = 0, m_outFrames = 0;
  std::vector<int> m_perm;             // the input channel of each of the layout's channels
  std::vector<const float*> m_planes;  // the piece's planes in the layout's order
};
