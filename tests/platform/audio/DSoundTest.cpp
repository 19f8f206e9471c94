// Buffers and the mixer on the test output, pulled by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/audio/AudioTest.h"
#include "platform/audio/DSound.h"

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  const WORD align = static_cast<WORD>(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::SetBackend(audio::Backend::Test);
    audio::test::ResetControls();
    HRESULT hr = DSERR_GENERIC;
    device = audio::CreateSoundDevice(&hr);
    ASSERT_EQ(hr, DS_OK);
    ASSERT_TRUE(device);
  }
  void TearDown() override { audio::test::ResetControls(); }

  std::unique_ptr<audio::SoundBuffer> Make(const WAVEFORMATEX& f, DWORD bytes,
                                           DWORD flags = DSBCAPS_CTRLVOLUME) {
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), flags, bytes, 0, &f};
    std::unique_ptr<audio::SoundBuffer> b;
    EXPECT_EQ(device->CreateSoundBuffer(&d, &b), DS_OK);
    return b;
  }
  // Fills a buffer from 16-bit values.
  static void Fill(audio::SoundBuffer* b, const std::vector<int16_t>& values) {
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, values.size() * 2);
    std::memcpy(p1, values.data(), n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  static DWORD PlayCursor(audio::SoundBuffer* b) {
    DWORD play = 99, write = 99;
    EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, write);
    return play;
  }
  static DWORD Status(audio::SoundBuffer* b) {
    DWORD s = 99;
    EXPECT_EQ(b->GetStatus(&s), DS_OK);
    return s;
  }

  std::unique_ptr<audio::SoundDevice> device;
};

TEST_F(AudioTest, BufferCreationChecksFormatSizeAndFlags) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    DWORD bytes;
    DWORD flags;
    HRESULT expected;
  };
  WAVEFORMATEX adpcm = Pcm(2, 44100, 16);
  adpcm.wFormatTag = 2;
  WAVEFORMATEX badAlign = Pcm(2, 44100, 16);
  badAlign.nBlockAlign = 3;
  const Case cases[] = {
      {"16-bit stereo", Pcm(2, 44100, 16), 4000, 0x80, DS_OK},
      {"8-bit mono", Pcm(1, 11025, 8), 4001, 0x88, DS_OK},
      {"not PCM", adpcm, 4000, 0x80, DSERR_BADFORMAT},
      {"24-bit", Pcm(2, 44100, 24), 6000, 0x80, DSERR_BADFORMAT},
      {"three channels", Pcm(3, 44100, 16), 6000, 0x80, DSERR_BADFORMAT},
      {"block alignment wrong", badAlign, 3000, 0x80, DSERR_BADFORMAT},
      {"rate 0", Pcm(2, 0, 16), 4000, 0x80, DSERR_BADFORMAT},
      {"part of a frame", Pcm(2, 44100, 16), 4002, 0x80, DSERR_INVALIDPARAM},
      {"empty", Pcm(2, 44100, 16), 0, 0x80, DSERR_INVALIDPARAM},
      {"primary buffer", Pcm(2, 44100, 16), 4000, DSBCAPS_PRIMARYBUFFER, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), c.flags, c.bytes, 0, &c.format};
    std::unique_ptr<audio::SoundBuffer> b;
    EXPECT_EQ(device->CreateSoundBuffer(&d, &b), c.expected) << c.what;
    EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.what;
  }
}

TEST_F(AudioTest, LockWrapsIntoTwoRegionsAndUnlockStoresBoth) {
  auto b = Make(Pcm(1, 44100, 16), 100);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(80, 40, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 20u);
  EXPECT_EQ(n2, 20u);
  ASSERT_NE(p2, nullptr);
  std::memset(p1, 0x11, n1);
  std::memset(p2, 0x22, n2);
  // One lock at a time.
  void *q1, *q2;
  DWORD m1, m2;
  EXPECT_EQ(b->Lock(0, 10, &q1, &m1, &q2, &m2, 0), DSERR_INVALIDCALL);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  ASSERT_EQ(n1, 100u);
  EXPECT_EQ(n2, 0u);
  EXPECT_EQ(p2, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(p1);
  EXPECT_EQ(bytes[0], 0x22);
  EXPECT_EQ(bytes[19], 0x22);
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(bytes[79], 0);
  EXPECT_EQ(bytes[80], 0x11);
  EXPECT_EQ(bytes[99], 0x11);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  // Out of range and the injected fault.
  EXPECT_EQ(b->Lock(100, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 101, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  audio::test::GetControls().failLock = true;
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDCALL);
}

TEST_F(AudioTest, PlayAdvancesTheCursorsStopPausesAndPlayOnAPlayingBufferChangesNothing) {
  std::vector<int16_t> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  auto b = Make(Pcm(2, 44100, 16), 4000);  // 1000 frames
  Fill(b.get(), ramp);

  EXPECT_EQ(PlayCursor(b.get()), 0u);
  EXPECT_EQ(audio::test::Pull(10)[0], 0);  // not playing: silence
  EXPECT_EQ(PlayCursor(b.get()), 0u);

  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Status(b.get()), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  auto out = audio::test::Pull(100);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(out[i], i) << i;
  EXPECT_EQ(PlayCursor(b.get()), 400u);

  ASSERT_EQ(b->Stop(), DS_OK);
  EXPECT_EQ(Status(b.get()), 0u);
  out = audio::test::Pull(50);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[99], 0);
  EXPECT_EQ(PlayCursor(b.get()), 400u);

  // Resumes where it stopped; a second Play neither restarts nor drops the looping.
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Status(b.get()), DSBSTATUS_PLAYING);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Status(b.get()), DSBSTATUS_PLAYING);
  out = audio::test::Pull(1);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 201);
  EXPECT_EQ(PlayCursor(b.get()), 404u);

  ASSERT_EQ(b->SetCurrentPosition(3996), DS_OK);
  EXPECT_EQ(PlayCursor(b.get()), 3996u);
  EXPECT_EQ(b->SetCurrentPosition(4000), DSERR_INVALIDPARAM);
}

TEST_F(AudioTest, BufferEndsStopOrLoop) {
  std::vector<int16_t> ramp(20);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(100 + i);
  auto once = Make(Pcm(1, 44100, 16), 40);
  Fill(once.get(), ramp);
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  auto out = audio::test::Pull(30);
  EXPECT_EQ(out[2 * 19], 119);
  EXPECT_EQ(out[2 * 19 + 1], 119);  // mono reaches both sides
  EXPECT_EQ(out[2 * 20], 0);        // the end: nothing after it
  EXPECT_EQ(Status(once.get()), 0u);
  EXPECT_EQ(PlayCursor(once.get()), 0u);
  EXPECT_EQ(device->PlayingCount(), 0);

  ASSERT_EQ(once->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  out = audio::test::Pull(50);
  EXPECT_EQ(out[2 * 19], 119);
  EXPECT_EQ(out[2 * 20], 100);
  EXPECT_EQ(out[2 * 45], 105);
  EXPECT_EQ(PlayCursor(once.get()), 20u);
  EXPECT_EQ(Status(once.get()), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

// A streaming ring: the count of bytes played goes on past the end of the buffer, and with
// consume on what has been played is silence the next time round (0x80 in 8-bit sound), at
// the output's rate and through the resampler alike.
TEST_F(AudioTest, ThePlayedCountDoesNotWrapAndAConsumingRingPlaysEachFillOnce) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    uint32_t pull;  // output frames for two laps and a bit
    int16_t loud;   // what the fill sounds like
    DWORD frames;   // of the buffer
  };
  const Case cases[] = {
      {"16-bit stereo at the output's rate", Pcm(2, 44100, 16), 45, 1000, 20},
      {"8-bit mono at half the rate", Pcm(1, 22050, 8), 90, 16384, 20},
      {"16-bit stereo at 48 kHz", Pcm(2, 48000, 16), 45, 1000, 20},
      {"16-bit mono at 96 kHz", Pcm(1, 96000, 16), 25, 1000, 20},
  };
  // The whole buffer written with the case's loud samples (0xC0 in 8-bit sound).
  const auto Fill = [](audio::SoundBuffer* b, const Case& c) {
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    if (c.format.wBitsPerSample == 8) {
      std::memset(p1, 0xC0, n1);
    } else {
      const std::vector<int16_t> v(n1 / 2, c.loud);
      std::memcpy(p1, v.data(), n1);
    }
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD bytes = c.frames * c.format.nBlockAlign;
    for (const bool consume : {false, true}) {
      auto b = Make(c.format, bytes);
      ASSERT_NO_FATAL_FAILURE(Fill(b.get(), c));
      ASSERT_EQ(b->SetConsume(consume), DS_OK);
      ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
      const auto out = audio::test::Pull(c.pull);
      uint64_t played = 0;
      ASSERT_EQ(b->GetPlayedBytes(&played), DS_OK);
      // Two laps and a bit, counted on; the cursor wraps.
      const uint64_t frames = uint64_t{c.pull} * c.format.nSamplesPerSec / 44100;
      EXPECT_EQ(played, frames * c.format.nBlockAlign);
      EXPECT_EQ(PlayCursor(b.get()), (frames % c.frames) * c.format.nBlockAlign);
      // The first lap is the fill; past it, the fill again or silence.
      const uint32_t lap = c.frames * 44100 / c.format.nSamplesPerSec;
      EXPECT_EQ(out[2 * (lap - 2)], c.loud);
      for (uint32_t i = lap + 1; i < c.pull; ++i) ASSERT_EQ(out[2 * i], consume ? 0 : c.loud) << i;
      b->Stop();
    }
    // A ring written again while it plays, as a stream writes it: a lap past that write every
    // frame has been played, whatever the ring's length and wherever play stood. Play that
    // steps over more than one frame may pass the first frame at a wrap; it is played too.
    for (DWORD frames = 21; frames < 421; ++frames) {
      SCOPED_TRACE(frames);
      const DWORD bytes = frames * c.format.nBlockAlign;
      auto b = Make(c.format, bytes);
      ASSERT_EQ(b->SetConsume(true), DS_OK);
      ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
      const uint32_t lap = static_cast<uint32_t>(uint64_t{frames} * 44100 / c.format.nSamplesPerSec);
      audio::test::Pull(lap / 3 + frames % 7);
      ASSERT_NO_FATAL_FAILURE(Fill(b.get(), c));
      const auto out = audio::test::Pull(3 * lap + 8);
      EXPECT_NE(out[0], 0);
      for (uint32_t i = lap + 2; i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], 0) << i;
    }
  }
}

TEST_F(AudioTest, ThePlayedCountNeverGoesBack) {
  // A writer that keeps a ring ahead of play takes a count that went back for play that ran
  // far ahead. Moving the cursor by hand, or a buffer put back to its start at its end, plays
  // nothing: the count stays, and goes on from there with what plays.
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    bool looping;
    uint32_t before;  // output frames pulled first
    long setTo;       // the play cursor then set, in frames (-1: none)
    uint32_t after;   // output frames pulled then
    uint64_t played;  // frames counted at the end
    DWORD cursor;     // in frames
  };
  const Case cases[] = {
      {"a looping buffer set back by hand", Pcm(2, 44100, 16), true, 30, 10, 5, 35, 15},
      {"a looping buffer set forward by hand", Pcm(2, 44100, 16), true, 30, 90, 20, 50, 10},
      {"a buffer that ends", Pcm(2, 44100, 16), false, 130, -1, 0, 100, 0},
      {"a buffer that ends and plays again", Pcm(1, 22050, 8), false, 250, -1, 20, 110, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Make(c.format, 100 * c.format.nBlockAlign);
    ASSERT_EQ(b->Play(0, 0, c.looping ? DSBPLAY_LOOPING : 0), DS_OK);
    audio::test::Pull(c.before);
    uint64_t first = 0;
    ASSERT_EQ(b->GetPlayedBytes(&first), DS_OK);
    if (c.setTo >= 0)
      ASSERT_EQ(b->SetCurrentPosition(static_cast<DWORD>(c.setTo) * c.format.nBlockAlign), DS_OK);
    uint64_t now = 0;
    ASSERT_EQ(b->GetPlayedBytes(&now), DS_OK);
    EXPECT_EQ(now, first);
    if (!c.looping) ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    audio::test::Pull(c.after);
    DWORD cursor = 99;
    ASSERT_EQ(b->GetPlayedBytes(&now, &cursor), DS_OK);
    EXPECT_EQ(now, c.played * c.format.nBlockAlign);
    EXPECT_EQ(cursor, c.cursor * c.format.nBlockAlign);
    EXPECT_EQ(cursor, PlayCursor(b.get()));
  }
}

TEST_F(AudioTest, VolumeIsHundredthsOfADecibel) {
  struct Case {
    LONG volume;
    int16_t expected;  // of a sample of 10000
  };
  const Case cases[] = {{0, 10000}, {-2000, 1000}, {-4000, 100}, {-600, 5011}, {-10000, 0}};
  auto b = Make(Pcm(1, 44100, 16), 2000);
  Fill(b.get(), std::vector<int16_t>(1000, 10000));
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (const Case& c : cases) {
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    LONG v = 1;
    ASSERT_EQ(b->GetVolume(&v), DS_OK);
    EXPECT_EQ(v, c.volume);
    EXPECT_NEAR(audio::test::Pull(1)[0], c.expected, 1) << c.volume;
  }
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  auto fixed = Make(Pcm(1, 44100, 16), 2000, 0);
  EXPECT_EQ(fixed->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_FLOAT_EQ(audio::VolumeGain(-1000), static_cast<float>(std::pow(10.0, -0.5)));
}

TEST_F(AudioTest, OtherRatesAndFormatsAreResampledLinearly) {
  // 22050 Hz 8-bit mono: every source frame lasts two output frames, the second halfway to
  // the next one.
  auto b = Make(Pcm(1, 22050, 8), 4);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
  const uint8_t samples[4] = {128, 192, 64, 128};  // 0, +16384, -16384, 0
  std::memcpy(p1, samples, 4);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = audio::test::Pull(10);
  const int16_t expected[] = {0, 8192, 16384, 0, -16384, -8192, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], expected[i]) << i;
  EXPECT_EQ(Status(b.get()), 0u);
}

TEST_F(AudioTest, VoicesAreSummedAndClamped) {
  auto a = Make(Pcm(2, 44100, 16), 40);
  auto b = Make(Pcm(2, 44100, 16), 40);
  Fill(a.get(), std::vector<int16_t>(20, 30000));
  Fill(b.get(), std::vector<int16_t>(20, 5000));
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(audio::test::Pull(1)[0], 32767);
  ASSERT_EQ(b->SetVolume(-10000), DS_OK);
  EXPECT_EQ(audio::test::Pull(1)[0], 30000);
  Fill(b.get(), std::vector<int16_t>(20, -20000));
  ASSERT_EQ(b->SetVolume(0), DS_OK);
  EXPECT_EQ(audio::test::Pull(1)[0], 10000);
  EXPECT_EQ(device->PlayingCount(), 2);
  b.reset();  // a destroyed buffer leaves the mix
  EXPECT_EQ(audio::test::Pull(1)[0], 30000);
}

TEST_F(AudioTest, DuplicateSharesTheSamplesButNotThePositionOrVolume) {
  auto a = Make(Pcm(1, 44100, 16), 20);
  std::unique_ptr<audio::SoundBuffer> d;
  ASSERT_EQ(device->DuplicateSoundBuffer(a.get(), &d), DS_OK);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Size(), 20u);
  std::vector<int16_t> ramp(10);
  for (int i = 0; i < 10; ++i) ramp[i] = static_cast<int16_t>(1000 * i);
  Fill(a.get(), ramp);  // written after duplicating: the duplicate hears it too
  ASSERT_EQ(d->SetCurrentPosition(10), DS_OK);
  ASSERT_EQ(d->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(audio::test::Pull(1)[0], 5000);
  EXPECT_EQ(PlayCursor(a.get()), 0u);
  ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(a->SetVolume(-10000), DS_OK);
  EXPECT_EQ(audio::test::Pull(1)[0], 6000);
  EXPECT_EQ(device->DuplicateSoundBuffer(nullptr, &d), DSERR_INVALIDPARAM);
}

TEST_F(AudioTest, ThreeDPositionsNeedTheControl) {
  auto plain = Make(Pcm(1, 44100, 16), 20);
  DSVECTOR3 pos{};
  EXPECT_EQ(plain->SetPosition(1, 2, 3, 0), DSERR_NOINTERFACE);
  EXPECT_EQ(plain->GetPosition(&pos), DSERR_NOINTERFACE);
  auto spatial = Make(Pcm(1, 44100, 16), 20, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
  ASSERT_EQ(spatial->SetPosition(1, 2, 3, 0), DS_OK);
  ASSERT_EQ(spatial->GetPosition(&pos), DS_OK);
  EXPECT_EQ(pos.y, 2.0f);
  EXPECT_EQ(spatial->SetMinDistance(1, 0), DS_OK);
  EXPECT_EQ(spatial->SetMaxDistance(100, 0), DS_OK);
}

TEST_F(AudioTest, InjectedFaultsAndThePlayRecord) {
  auto b = Make(Pcm(1, 44100, 16), 20);
  Fill(b.get(), std::vector<int16_t>(10, 77));
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(audio::test::Plays()[0].bytes, 20u);
  EXPECT_EQ(audio::test::Plays()[0].firstSample, 77);
  EXPECT_TRUE(audio::test::Plays()[0].looping);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);  // already playing: not a new start
  EXPECT_EQ(audio::test::Plays().size(), 1u);

  audio::test::GetControls().failPlay = true;
  ASSERT_EQ(b->Stop(), DS_OK);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_GENERIC);
  audio::test::GetControls().failCreateBuffer = true;
  const WAVEFORMATEX f = Pcm(1, 44100, 16);
  DSBUFFERDESC d{sizeof(DSBUFFERDESC), 0x80, 20, 0, &f};
  std::unique_ptr<audio::SoundBuffer> none;
  EXPECT_EQ(device->CreateSoundBuffer(&d, &none), DSERR_OUTOFMEMORY);
  audio::test::GetControls().failCreateDevice = true;
  HRESULT hr = DS_OK;
  EXPECT_EQ(audio::CreateSoundDevice(&hr), nullptr);
  EXPECT_EQ(hr, DSERR_NODRIVER);
}

TEST(AudioCd, NoDriveIsEverFound) {
  int tracks = 5;
  EXPECT_FALSE(audio::CdProbeDrive("d:\\", &tracks));
  EXPECT_EQ(tracks, 0);
}

}  // namespace
