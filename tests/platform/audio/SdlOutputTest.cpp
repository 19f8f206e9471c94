// The SDL2 output on SDL's disk driver: what the mixer hands SDL arrives in the file; without
// SDL, no device and one line that says why.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/audio/AudioInternal.h"
#include "platform/audio/DSound.h"
#include "support/FreshProcess.h"
#include "support/TestSupport.h"

namespace {

TEST(AudioSdl, MixedSoundReachesTheDiskDriver) {
  vgtest::TempDir dir;
  const std::string file = dir / "out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  audio::SetBackend(audio::Backend::Sdl);
  HRESULT hr = DSERR_GENERIC;
  auto device = audio::CreateSoundDevice(&hr);
  ASSERT_EQ(hr, DS_OK);
  ASSERT_TRUE(device);
  EXPECT_STREQ(device->OutputName(), "sdl");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  const WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 4000, 0, &f};
  std::unique_ptr<audio::SoundBuffer> b;
  ASSERT_EQ(device->CreateSoundBuffer(&d, &b), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(0, 4000, &p1, &n1, &p2, &n2, 0), DS_OK);
  auto* s = static_cast<int16_t*>(p1);
  for (int i = 0; i < 2000; ++i) s[i] = static_cast<int16_t>(i % 2 ? -1234 : 1234);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  // Waits for SDL's thread to have taken some sound; bounded so that a dead driver fails.
  DWORD play = 0;
  EXPECT_TRUE(vgtest::WaitUntil([&] { return b->GetCurrentPosition(&play, nullptr) == DS_OK && play != 0; }));
  EXPECT_NE(play, 0u);
  b.reset();
  device.reset();
  audio::SetBackend(audio::Backend::Test);

  const std::string raw = vgtest::ReadFile(file);
  ASSERT_GE(raw.size(), 8u);
  size_t matches = 0;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    int16_t l, r;
    std::memcpy(&l, raw.data() + i, 2);
    std::memcpy(&r, raw.data() + i + 2, 2);
    if (l == 1234 && r == -1234) ++matches;
  }
  EXPECT_GT(matches, 0u);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);  // the device took SDL's audio down with it
}

// A device with a buffer of its own size in front of SDL's disk driver, as a sound server's
// output is: it takes that size when SDL may change the size asked for; else SDL keeps the
// size asked for (and buffers between the two) and says so.
uint16_t g_deviceFrames = 0;
uint32_t OpenWithTheDevicesOwnSize(const char* device, int capture, const void* desired, void* obtained,
                                   int allowedChanges) {
  SDL_AudioSpec want = *static_cast<const SDL_AudioSpec*>(desired);
  if (g_deviceFrames > 0 && (allowedChanges & SDL_AUDIO_ALLOW_SAMPLES_CHANGE)) want.samples = g_deviceFrames;
  return SDL_OpenAudioDevice(device, capture, &want, static_cast<SDL_AudioSpec*>(obtained), allowedChanges);
}

TEST(AudioSdl, TheOutputsLatencyIsTheBufferTheDeviceTookNotTheOneAskedFor) {
  // What the mixer hands SDL is heard a buffer later: the movie clock takes that off the
  // card's position (OutputLatencyFrames), so it must be the buffer the device took.
  struct Case {
    const char* name;
    uint16_t deviceFrames;  // 0: the device takes the size asked for
    int heardAfter;
  };
  const Case cases[] = {
      {"a device of 441 frames (10 ms)", 441, 441},
      {"a device of 2048 frames", 2048, 2048},
      {"a device that takes the size asked for", 0, 1024},
  };
  vgtest::TempDir dir;
  const vgtest::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const vgtest::ScopedEnv file("SDL_DISKAUDIOFILE", dir / "out.raw");
  audio::test::SetSdlOpen(&OpenWithTheDevicesOwnSize);
  audio::SetBackend(audio::Backend::Sdl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_deviceFrames = c.deviceFrames;
    HRESULT hr = DSERR_GENERIC;
    auto device = audio::CreateSoundDevice(&hr);
    ASSERT_EQ(hr, DS_OK);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->OutputLatencyFrames(), c.heardAfter);
  }
  audio::SetBackend(audio::Backend::Test);
  audio::test::SetSdlOpen(nullptr);
  g_deviceFrames = 0;
}

// SDL is opened by the first sound device; in a process of its own, whose first device it is.
TEST(AudioSdl, WithoutTheLibraryNoDeviceOpensAndOneLineSaysWhy) {
  if (!vgtest::FreshProcessRow()) {
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("no SDL");
    EXPECT_TRUE(r.passed) << r.output;
    return;
  }
  // An output SDL always has, so that only the missing library can fail the device.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  vgtest::MissingLibrary missing("libSDL2-2.0.so.0");
  audio::SetBackend(audio::Backend::Sdl);
  HRESULT hr = DS_OK;
  EXPECT_FALSE(audio::CreateSoundDevice(&hr));
  EXPECT_EQ(hr, DSERR_NODRIVER);
  audio::SetBackend(audio::Backend::Test);
  EXPECT_TRUE(missing.OneLineSaysItCannotBeLoaded());
}

// SDL's audio start asks libdbus for the session bus. A test has none: libdbus must fail at once
// rather than start one with dbus-launch (a fork from the test's threads, whose child can hang
// in the sanitizer's allocator before its exec). A dbus-launch of the test's own, found first
// in PATH, tells whether it was run. In a fresh process, whose first SDL start it is.
TEST(AudioSdl, TheFirstDeviceOfATestStartsNoSessionBus) {
  constexpr const char* kLaunched = "VG_TEST_DBUS_LAUNCHED";
  if (!vgtest::FreshProcessRow()) {
    vgtest::TempDir dir;
    ASSERT_TRUE(vgtest::WriteFile(dir / "bin/dbus-launch",
                                  "#!/bin/sh\necho \"$@\" > \"$VG_TEST_DBUS_LAUNCHED\"\nexit 1\n"));
    ASSERT_EQ(chmod((dir / "bin/dbus-launch").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const vgtest::ScopedEnv searched("PATH", dir / "bin" + (path ? ":" + std::string(path) : ""));
    const vgtest::ScopedEnv told(kLaunched, dir / "launched");
    // libdbus starts a bus only for an X display (any name will do: it is not opened).
    const char* display = std::getenv("DISPLAY");
    const vgtest::ScopedEnv x("DISPLAY", display && *display ? display : ":0");
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("first SDL start");
    EXPECT_TRUE(r.passed) << r.output;
    EXPECT_FALSE(vgtest::Exists(dir / "launched"))
        << "dbus-launch ran: " << vgtest::ReadFile(dir / "launched");
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  audio::SetBackend(audio::Backend::Sdl);
  HRESULT hr = DSERR_GENERIC;
  auto device = audio::CreateSoundDevice(&hr);
  EXPECT_EQ(hr, DS_OK);
  EXPECT_TRUE(device);
  device.reset();
  audio::SetBackend(audio::Backend::Test);
}

}  // namespace
