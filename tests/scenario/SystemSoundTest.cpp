// The user-interface sounds: sound files of kind 13, played once at "SoundVolume" - 10000.
#include <gtest/gtest.h>

#include "ScenarioFixture.h"
#include "app/StartupSettings.h"
#include "framework/sound/DSSound.h"
#include "scenario/SystemSound.h"

namespace {

using SystemSoundTest = ScenarioFixture;

// Three sounds are played under three volume settings, and after each call the newest DSSound is
// inspected. The successful plays come first, so the test device's record then gives their order
// and a baseline count of 3 for the missing and null names.
TEST_F(SystemSoundTest, PlaysTheNamedSoundOnceAtTheSoundVolume) {
  struct Case {
    const char* name;
    int setting;
    int32_t volume;
  };
  const Case cases[] = {{"se002", 9500, -500}, {"se004", 10000, 0}, {"se001", 0, -10000}};
  const int saved = g_SoundVolume;
  for (const Case& c : cases) {
    g_SoundVolume = c.setting;
    PlaySystemSound(c.name);
    // The ASSERT stops the test on an empty list, on which back() must not be called.
    ASSERT_FALSE(g_pDirectSound->Sounds().empty()) << c.name;
    const DSSound* s = g_pDirectSound->Sounds().back();
    EXPECT_EQ(s->volume, c.volume) << c.name;
    EXPECT_EQ(s->creationFlags, 0x80u) << c.name;
    EXPECT_TRUE(s->playAndDelete) << c.name;
    EXPECT_EQ(s->name, nullptr) << c.name;
  }
  g_SoundVolume = saved;
  EXPECT_EQ(PlayedSystemSounds(), (std::vector<std::string>{"se002", "se004", "se001"}));
  // A sound that is not there plays nothing and says so.
  PlaySystemSound("se999");
  PlaySystemSound(nullptr);
  // Neither "se999" nor the null name may add a play, so the count stays 3.
  EXPECT_EQ(PlayedSystemSounds().size(), 3u);
  EXPECT_NE(TakeLog().find("DirectSound::CreateWaveBuffer: DSERR_GENERIC"), std::string::npos);
}

}  // namespace
