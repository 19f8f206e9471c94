// The test backend's controls: the mixer of the newest test device pulled by hand, faults to
// inject, and a record of every Play.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/audio/DSound.h"

namespace audio::test {

struct Controls {
  bool failCreateDevice = false;  // CreateSoundDevice answers DSERR_NODRIVER
  bool failCreateBuffer = false;  // CreateSoundBuffer answers DSERR_OUTOFMEMORY
  bool failLock = false;          // Lock answers DSERR_INVALIDCALL
  bool failPlay = false;          // Play answers DSERR_GENERIC
  uint32_t latencyFrames = 0;     // the test output is heard this many frames after it is mixed
};
Controls& GetControls();
// Controls back to their defaults, and the play record emptied.
void ResetControls();

// Mixes `frames` frames of the newest device made on the test backend (silence without one):
// interleaved stereo, 2 * frames values.
std::vector<int16_t> Pull(uint32_t frames);

// Each Play that started a buffer: its size, format and first 16-bit value.
struct PlayRecord {
  DWORD bytes;
  WAVEFORMATEX format;
  int16_t firstSample;
  bool looping;
};
const std::vector<PlayRecord>& Plays();

}  // namespace audio::test
