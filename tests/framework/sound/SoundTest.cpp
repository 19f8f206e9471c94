// The device's sound list, sounds' volumes and limits, fades, play-and-delete and
// DS_PlaySound, with timers on a headless owner window and a test clock.
#include "SoundFixture.h"

using namespace soundtest;

namespace {

class SoundTest : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    wav = Put("sound\\click.wav", MakeWav(1, 44100, 16, Samples16(std::vector<int16_t>(441, 1000))));
  }
  DSSound* Make(uint32_t flags = 0x80) {
    DSSound* s = nullptr;
    EXPECT_EQ(g_pDirectSound->CreateWaveBuffer(wav.c_str(), &s, flags, 0, 1.0f), DS_OK);
    return s;
  }
  static LONG BufferVolume(DSSound* s) {
    LONG v = 1;
    EXPECT_EQ(s->buffer->GetVolume(&v), DS_OK);
    return v;
  }
  bool Alive(DSSound* s) { return g_pDirectSound->HasSound(s); }
  std::string wav;
};

TEST_F(SoundTest, DeviceReportsItsOutputAndMakesSoundsWithIds) {
  EXPECT_NE(Debug().find("Sound Driver Name: Test output"), std::string::npos);
  EXPECT_NE(Debug().find("Driver Version: 0.00.00.0000"), std::string::npos);
  ASSERT_EQ(DS_GetDriverCount(), 1u);
  EXPECT_EQ(DS_GetDriverInfo(0)->description, "Test output");
  EXPECT_EQ(DS_GetDriverInfo(1), nullptr);
  DSSound* a = Make();
  DSSound* b = Make(0x88);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, 0u);
  EXPECT_EQ(b->id, 1u);
  EXPECT_EQ(a->refCount, 1u);
  EXPECT_EQ(b->creationFlags, 0x88u);
  EXPECT_EQ(a->owner, g_pDirectSound);
  EXPECT_EQ(a->buffer->Size(), 882u);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_FALSE(Alive(a));
  b->refCount++;
  EXPECT_EQ(b->Release(), 1u);
  EXPECT_TRUE(Alive(b));
}

TEST_F(SoundTest, FindHasAndReleaseAll) {
  DSSound* a = Make();
  DSSound* b = Make();
  ASSERT_EQ(a->SetName("voice"), DS_OK);
  ASSERT_EQ(b->SetName("voice"), DS_OK);
  EXPECT_EQ(g_pDirectSound->FindSound("voice"), a);
  EXPECT_TRUE(g_pDirectSound->HasSound(b));  // moves b to the front
  EXPECT_EQ(g_pDirectSound->FindSound("voice"), b);
  EXPECT_EQ(g_pDirectSound->FindSound("Voice"), nullptr);
  EXPECT_EQ(g_pDirectSound->FindSound(nullptr), nullptr);
  char name[16] = {};
  EXPECT_STREQ(a->GetName(name), "voice");
  EXPECT_STREQ(name, "voice");
  EXPECT_EQ(a->SetName(nullptr), DSERR_OUTOFMEMORY);
  EXPECT_EQ(a->GetName(name), nullptr);
  a->refCount = 5;
  g_pDirectSound->ReleaseAllSounds();
  EXPECT_FALSE(g_pDirectSound->HasSound(a));
  EXPECT_FALSE(g_pDirectSound->HasSound(b));
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());
}

TEST_F(SoundTest, BufferGetsTheSmallerOfVolumeAndLimit) {
  DSSound* s = Make();
  struct Step {
    bool limit;
    int32_t value;
    LONG buffer;
  };
  const Step steps[] = {{false, -500, -500}, {true, -10000, -10000}, {false, -300, -10000},
                        {true, 0, -300},     {true, -1000, -1000},   {false, -2000, -2000}};
  for (const Step& st : steps) {
    EXPECT_EQ(st.limit ? s->SetVolumeLimit(st.value) : s->SetVolume(st.value), DS_OK);
    EXPECT_EQ(BufferVolume(s), st.buffer) << st.value;
  }
  // The same value again does not reach the buffer.
  ASSERT_EQ(s->buffer->SetVolume(-4000), DS_OK);
  EXPECT_EQ(s->SetVolume(-2000), DS_OK);
  EXPECT_EQ(s->SetVolumeLimit(-1000), DS_OK);
  EXPECT_EQ(BufferVolume(s), -4000);
  s->Release();
}

TEST_F(SoundTest, SoundsMadeDuringTheMuteStayMuteUntilItEnds) {
  g_pDirectSound->SetVolumeLimit(-10000);
  DSSound* loud = Make();
  DSSound* quiet = Make();
  EXPECT_EQ(loud->volumeLimit, -10000);
  EXPECT_EQ(BufferVolume(loud), -10000);
  loud->SetVolume(0);
  quiet->SetVolume(-500);
  EXPECT_EQ(BufferVolume(loud), -10000);
  EXPECT_EQ(BufferVolume(quiet), -10000);
  g_pDirectSound->SetVolumeLimit(0);
  EXPECT_EQ(g_pDirectSound->GetVolumeLimit(), 0);
  EXPECT_EQ(BufferVolume(loud), 0);
  EXPECT_EQ(BufferVolume(quiet), -500);
  loud->Release();
  quiet->Release();
}

TEST_F(SoundTest, FadeTakesOneHundredStepsAndEndsExactly) {
  DSSound* s = Make();
  struct Case {
    int32_t from, to, step, after99;
  };
  // The second distance is no multiple of 100: the last tick sets the target, it does not
  // add a step (that would end at -1200).
  const Case cases[] = {{-500, -10000, -95, -9905}, {0, -1234, -12, -1188}};
  for (const Case& c : cases) {
    s->SetVolume(c.from);
    ASSERT_NE(s->FadeVolume(c.to, 1000), 0u) << c.to;  // a tick every 10 ms
    EXPECT_EQ(s->fadeStep, c.step) << c.to;
    for (int i = 1; i <= 99; ++i) Tick(10);
    EXPECT_EQ(s->volume, c.after99) << c.to;
    EXPECT_EQ(BufferVolume(s), c.after99) << c.to;
    Tick(10);
    EXPECT_EQ(s->volume, c.to) << c.to;
    EXPECT_EQ(BufferVolume(s), c.to) << c.to;
    EXPECT_FALSE(KillTimer(owner, s->TimerId())) << c.to;  // the fade's timer is gone
  }
  // A fade started during another replaces it, from the volume reached.
  s->SetVolume(0);
  s->FadeVolume(-1000, 1000);
  for (int i = 0; i < 50; ++i) Tick(10);
  EXPECT_EQ(s->volume, -500);
  s->FadeVolume(-3000, 2000);
  EXPECT_EQ(s->fadeStep, -25);
  for (int i = 0; i < 100; ++i) Tick(20);
  EXPECT_EQ(s->volume, -3000);
  // A timer for a sound that no longer exists does nothing.
  const uintptr_t id = s->TimerId();
  s->FadeVolume(0, 1000);
  s->Release();
  EXPECT_FALSE(KillTimer(owner, id));
  DSSound::FadeTimerProc(owner, WM_TIMER, id, 0);
  DSSound::DeleteTimerProc(owner, WM_TIMER, 8999, 0);
}

TEST_F(SoundTest, PlayAndDeleteGoesOnceTheSoundHasEnded) {
  DSSound* s = Make();
  ASSERT_EQ(s->PlayAndDelete(), DS_OK);
  Tick(1000);
  EXPECT_TRUE(Alive(s));  // still playing
  audio::test::Pull(441);
  Tick(1000);
  EXPECT_FALSE(Alive(s));
}

TEST_F(SoundTest, AFadeDoesNotKeepAPlayAndDeleteSoundAlive) {
  // Ends during the fade.
  DSSound* a = Make();
  ASSERT_EQ(a->PlayAndDelete(), DS_OK);
  a->FadeVolume(-5000, 5000);
  Tick(50);
  audio::test::Pull(441);
  Tick(50);
  EXPECT_FALSE(Alive(a));
  // The fade ends first: the delete poll comes back.
  DSSound* b = Make();
  ASSERT_EQ(b->PlayAndDelete(), DS_OK);
  b->FadeVolume(-100, 1000);
  for (int i = 0; i < 100; ++i) Tick(10);
  EXPECT_EQ(b->volume, -100);
  EXPECT_TRUE(Alive(b));
  audio::test::Pull(441);
  Tick(1000);
  EXPECT_FALSE(Alive(b));
}

TEST_F(SoundTest, AFailedPlayDropsOnlyTheCallersReference) {
  audio::test::GetControls().failPlay = true;
  DSSound* shared = Make();
  shared->refCount++;  // someone else holds it too
  EXPECT_EQ(shared->PlayAndDelete(), DSERR_GENERIC);
  EXPECT_TRUE(Alive(shared));
  EXPECT_EQ(shared->refCount, 1u);
  EXPECT_NE(Debug().find("DSSound::PlayAndDelete: DSERR_GENERIC"), std::string::npos);
  DSSound* alone = Make();
  alone->PlayAndDelete();
  EXPECT_FALSE(Alive(alone));
  shared->Release();
}

TEST_F(SoundTest, PlaySoundKeepsOrForgetsTheSound) {
  DSSound* kept = nullptr;
  ASSERT_EQ(DS_PlaySound(wav.c_str(), -700, &kept, 0x80, 1.0f), DS_OK);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->volume, -700);
  EXPECT_TRUE(audio::test::Plays().empty());  // the caller plays it
  kept->Release();

  ASSERT_EQ(DS_PlaySound(wav.c_str(), -500, nullptr, 0x80, 1.0f), DS_OK);
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_EQ(audio::test::Plays()[0].firstSample, 1000);
  ASSERT_EQ(g_pDirectSound->Sounds().size(), 1u);
  EXPECT_EQ(g_pDirectSound->Sounds()[0]->volume, -500);
  audio::test::Pull(441);
  Tick(1000);
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());

  Debug().clear();
  EXPECT_TRUE(FAILED(DS_PlaySound("sound\\none.wav", 0, nullptr, 0x80, 1.0f)));
  EXPECT_NE(Debug().find("DirectSound::CreateWaveBuffer: DSERR_GENERIC \"sound\\none.wav\""),
            std::string::npos);
}

TEST_F(SoundTest, CreationFailuresAreLogged) {
  audio::test::GetControls().failCreateBuffer = true;
  DSSound* s = reinterpret_cast<DSSound*>(1);
  EXPECT_EQ(g_pDirectSound->CreateWaveBuffer(wav.c_str(), &s, 0x80, 0, 1.0f), DSERR_OUTOFMEMORY);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(Debug().find("DirectSound::CreateBuffer: DSERR_OUTOFMEMORY"), std::string::npos);
  EXPECT_NE(Debug().find("DirectSound::CreateWaveBuffer: DSERR_OUTOFMEMORY \""), std::string::npos);
  EXPECT_TRUE(g_pDirectSound->Sounds().empty());
}

TEST_F(SoundTest, DuplicatesPlayTheSameSamples) {
  DSSound* a = Make();
  DSSound* d = nullptr;
  ASSERT_EQ(g_pDirectSound->DuplicateBuffer(a, &d), DS_OK);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->id, a->id);
  ASSERT_EQ(d->buffer->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(audio::test::Pull(1)[0], 1000);
  a->Release();
  d->Release();
}

TEST_F(SoundTest, WorldPositionNeedsThe3DControl) {
  DSSound* flat = Make();
  flat->SetWorldPos(1, 2, 3, 0);
  EXPECT_NE(Debug().find("DSSound::SetWorldPos: E_NOINTERFACE"), std::string::npos);
  DSSound* spatial = Make(0x90);
  Debug().clear();
  spatial->SetWorldPos(1, 2, 3, 0);
  spatial->SetWorldDistance(1, 50, 0);
  DSVECTOR3 pos{};
  spatial->GetWorldPos(&pos);
  EXPECT_EQ(pos.z, 3.0f);
  EXPECT_EQ(Debug().find("DSSound::"), std::string::npos);
  flat->Release();
  spatial->Release();
}

TEST(SoundWithoutDevice, EveryCallFailsCleanly) {
  DS_Release();
  audio::SetBackend(audio::Backend::Test);
  audio::test::GetControls().failCreateDevice = true;
  EXPECT_EQ(DS_Create(nullptr, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(g_pDirectSound, nullptr);
  DSSound* out = reinterpret_cast<DSSound*>(1);
  EXPECT_EQ(DS_PlaySound("sound\\se001", 0, &out, 0x80, 1.0f), DSERR_UNINITIALIZED);
  EXPECT_EQ(out, nullptr);
  audio::test::ResetControls();
}

}  // namespace
