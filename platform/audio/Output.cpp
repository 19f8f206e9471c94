// Where the mixed sound goes: SDL2 audio in the game, or a test that pulls the mixer. Only
// SDL's audio subsystem is started here; SDL video stays untouched.
#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "platform/audio/AudioInternal.h"
#include "platform/audio/AudioTest.h"

namespace audio {

namespace {

std::atomic<Backend> g_backend{Backend::Test};
std::mutex g_testLock;
std::weak_ptr<DeviceCore> g_testDevice;
std::vector<test::PlayRecord> g_plays;
test::Controls g_controls;

std::atomic<test::SdlOpen> g_sdlOpen{nullptr};

void SdlCallback(void* user, Uint8* stream, int len) {
  auto* core = static_cast<DeviceCore*>(user);
  MixCore(*core, reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4);
}

}  // namespace

void SetBackend(Backend backend) { g_backend = backend; }
Backend GetBackend() { return g_backend; }

bool OpenSdlOutput(const std::shared_ptr<DeviceCore>& core) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "audio: SDL audio unavailable: %s\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kOutputRate);
  want.format = AUDIO_S16SYS;
  want.channels = kOutputChannels;
  want.samples = 1024;
  want.callback = &SdlCallback;
  want.userdata = core.get();
  SDL_AudioSpec have{};
  // SDL converts our 44.1 kHz 16-bit stereo to what the device takes; the buffer is the
  // device's own size when it has one, which is how long after a block is mixed it is heard
  // (OutputLatencyFrames).
  const test::SdlOpen open = g_sdlOpen.load();
  const SDL_AudioDeviceID id =
      open ? open(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE)
           : SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (id == 0) {
    std::fprintf(stderr, "audio: no SDL output device: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  core->sdlDevice = id;
  core->sdlFrames = have.samples;
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void CloseSdlOutput(DeviceCore& core) {
  if (!core.sdlDevice) return;
  SDL_CloseAudioDevice(core.sdlDevice);  // waits for a running callback
  core.sdlDevice = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void RegisterTestDevice(const std::shared_ptr<DeviceCore>& core) {
  std::lock_guard<std::mutex> lock(g_testLock);
  g_testDevice = core;
}

void RecordTestPlay(const Voice& voice, bool looping) {
  int16_t first = 0;
  if (voice.data->size() >= 2) {
    const uint8_t* d = voice.data->data();
    first = static_cast<int16_t>(d[0] | (d[1] << 8));
  }
  std::lock_guard<std::mutex> lock(g_testLock);
  g_plays.push_back({static_cast<DWORD>(voice.data->size()), voice.format, first, looping});
}

SoundDevice::OutputInfo SoundDevice::Info() const {
  OutputInfo info;
  if (!m_sdl) {
    info.description = "Test output";
    info.module = "none";
    return info;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  info.description = std::string("SDL2 audio (") + (driver ? driver : "?") + ")";
  info.module = "libSDL2-2.0.so.0";
  SDL_version v{};
  SDL_GetVersion(&v);
  info.versionMS = (static_cast<uint32_t>(v.major) << 16) | v.minor;
  info.versionLS = static_cast<uint32_t>(v.patch) << 16;
  return info;
}

bool CdProbeDrive(const char*, int* trackCount) {
  if (trackCount) *trackCount = 0;
  return false;
}

namespace test {

void SetSdlOpen(SdlOpen open) { g_sdlOpen = open; }

Controls& GetControls() { return g_controls; }

void ResetControls() {
  g_controls = Controls{};
  std::lock_guard<std::mutex> lock(g_testLock);
  g_plays.clear();
}

std::vector<int16_t> Pull(uint32_t frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0);
  std::shared_ptr<DeviceCore> core;
  {
    std::lock_guard<std::mutex> lock(g_testLock);
    core = g_testDevice.lock();
  }
  if (core) MixCore(*core, out.data(), frames);
  return out;
}

const std::vector<PlayRecord>& Plays() { return g_plays; }

}  // namespace test

}  // namespace audio
