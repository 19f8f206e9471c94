// What the buffers, the mixer and the outputs share inside the audio layer.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/DSound.h"

namespace audio {

struct Voice {
  std::shared_ptr<std::vector<uint8_t>> data;  // shared by duplicates
  WAVEFORMATEX format{};
  DWORD flags = 0;
  uint32_t frames = 0;  // whole frames in data
  uint64_t pos = 0;     // play position in frames, 32.32 fixed point
  uint64_t step = 0;    // source frames per output frame, 32.32
  bool playing = false;
  bool looping = false;
  uint64_t laps = 0;     // times a looping voice went round its data
  // Frames played that laps and pos no longer show (the play position moved by hand, or put
  // back to the start at the end), so that the played count never goes back.
  int64_t playedShift = 0;
  bool consume = false;  // what is played turns to silence (a streaming ring)
  LONG volume = 0;
  float gain = 1.0f;
  DSVECTOR3 position{};
  float minDistance = 1.0f, maxDistance = 1e9f;
};

struct DeviceCore {
  std::mutex lock;
  std::vector<std::shared_ptr<Voice>> voices;
  std::vector<float> accum;  // the mixer's sum, reused
  DSVECTOR3 listener{};
  bool test = false;
  uint32_t sdlDevice = 0;  // SDL_AudioDeviceID, 0 when not opened
  uint32_t sdlFrames = 0;  // the frames of the buffer SDL obtained from the device
};

// Sums every playing voice into out (frames stereo frames) and advances them. Takes the lock.
void MixCore(DeviceCore& core, int16_t* out, uint32_t frames);

// Outputs: open SDL audio feeding the core (false when SDL has no output), close it again.
bool OpenSdlOutput(const std::shared_ptr<DeviceCore>& core);
namespace test {
// What opens the SDL output device, SDL_OpenAudioDevice's shape (SDL types as void* here):
// a test puts a device of its own in front of SDL's drivers; null: SDL_OpenAudioDevice.
using SdlOpen = uint32_t (*)(const char* device, int capture, const void* desired, void* obtained,
                             int allowedChanges);
void SetSdlOpen(SdlOpen open);
}  // namespace test
void CloseSdlOutput(DeviceCore& core);
// The test output: remembers the newest test device; records plays.
void RegisterTestDevice(const std::shared_ptr<DeviceCore>& core);
void RecordTestPlay(const Voice& voice, bool looping);

}  // namespace audio
