// Sound, music and movie commands of the scripts, on the test sound device, a recording music
// device and recording movie hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScenarioFixture.h"
#include "app/StartupSettings.h"
#include "framework/sound/DSSound.h"
#include "platform/audio/AudioTest.h"
#include "scenario/SoundCommands.h"

namespace {

// Checks the script commands for sound, music and movies by what reaches the layer below them.
// Sounds go to the test sound device and are read back from g_pDirectSound and the recorded plays.
// Music and movie hooks turn their calls into strings, so a test compares both the order and the
// arguments. The log is shared by the whole program: SetUp empties it, and a test clears it again
// before a step it wants to see alone.
std::vector<std::string> g_calls;

void Record(const std::string& call) { g_calls.push_back(call); }

class SoundCommandsTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    // Sounds whose first sample names them: "tick" 7, "rain" 9.
    WriteSound("tick", 7);
    WriteSound("rain", 9);
    audio::test::ResetControls();
    g_calls.clear();
    ScenarioMusic m{};
    m.Play = [](int32_t track, const char* path, uint32_t mode, bool start) {
      Record("play " + std::to_string(track) + " " + path + " " + std::to_string(mode) + " " +
             std::to_string(start));
    };
    m.Stop = [] { Record("stop"); };
    m.Pause = [](uint32_t pause) { Record("pause " + std::to_string(pause)); };
    m.SetVolume = [](uint32_t v) { Record("volume " + std::to_string(v)); };
    m.Fade = [](int32_t ms, uint32_t target) {
      Record("fade " + std::to_string(ms) + " " + std::to_string(target));
    };
    InstallScenarioMusic(m);
    // The two settings are globals that outlive the fixture, so their old values are kept here and
    // put back in TearDown.
    savedSound = g_SoundVolume;
    savedMusic = g_MusicVolume;
    // The sound and music settings differ, and neither is the full 10000, so a command that scales
    // by the wrong one or by none gives a visibly wrong number.
    g_SoundVolume = 9500;
    g_MusicVolume = 8500;
  }
  void TearDown() override {
    g_SoundVolume = savedSound;
    g_MusicVolume = savedMusic;
    ScenarioFixture::TearDown();
  }
  // All 64 samples carry the same value, so the first sample found in a recorded play tells which
  // sound was started.
  void WriteSound(const std::string& name, int16_t first) {
    ASSERT_TRUE(
        vgtest::WriteFile(dir / ("bin/sound/" + name + ".wav"),
                          vgtest::MakeWav(1, 22050, 16, vgtest::Samples16(std::vector<int16_t>(64, first)))));
  }
  static int SoundCount() { return static_cast<int>(g_pDirectSound->Sounds().size()); }
  static int Named(const char* name) {
    int n = 0;
    // A sound may have no name, so the pointer is tested before it is compared; each match adds 1.
    for (DSSound* s : g_pDirectSound->Sounds()) n += s->name && std::string(s->name) == name;
    return n;
  }
  int savedSound = 0, savedMusic = 0;
};

TEST_F(SoundCommandsTest, SoundVolumesArePercentOfTheSetting) {
  struct Case {
    int setting, percent;
    int32_t volume;
  };
  // The volume is setting x percent / 100, cut to a whole number and capped at 10000, minus 10000.
  // So 9999 at 33% is 3299.67, cut to 3299, which gives -6701; 9500 at 300% is 28500, capped,
  // which gives 0.
  const Case cases[] = {{9500, 100, -500}, {9500, 50, -5250}, {10000, 100, 0},
                        {9500, 0, -10000}, {9500, 300, 0},    {9999, 33, -6701}};
  for (const Case& c : cases) {
    g_SoundVolume = c.setting;
    _playsound("tick", "t", c.percent, 1);
    // Each pass reuses the name "t", and the new sound replaces the last one, so this finds the
    // sound of the current case.
    DSSound* s = g_pDirectSound->FindSound("t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->volume, c.volume) << c.setting << " " << c.percent;
    EXPECT_EQ(s->creationFlags, 0x80u);
  }
  // With the setting at 0 no sound is made, so a fade finds nothing of that name.
  _stopsound("");
  // Counted after everything was stopped, so even one sound made with the setting at 0 would show
  // as a difference.
  const int before = SoundCount();
  g_SoundVolume = 0;
  _playsound("tick", "quiet", 100, 1);
  _fadesound("quiet", 50, 1.0);
  EXPECT_EQ(SoundCount(), before);
  EXPECT_EQ(LoopingSoundCount(), 0);
}

TEST_F(SoundCommandsTest, LoopRulesFollowTheNameAndTheLoopValue) {
  struct Case {
    const char* name;
    int loop;
    bool looping;
  };
  // A loop value of -1 leaves the choice to the name: "bg" loops, an empty name plays once. A
  // value of 1 loops even without a name, while 0 and 2 play once even with one.
  const Case cases[] = {{"bg", -1, true}, {"", -1, false},  {"bg", 2, false},
                        {"", 1, true},    {"bg", 0, false}, {nullptr, -5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(nil)") + " " + std::to_string(c.loop));
    _stopsound("");
    // The recorded plays are emptied for each case, so that exactly one play, the one under test,
    // is found below.
    audio::test::ResetControls();
    _playsound("rain", c.name, 100, c.loop);
    ASSERT_EQ(audio::test::Plays().size(), 1u);
    EXPECT_EQ(audio::test::Plays()[0].firstSample, 9);
    EXPECT_EQ(audio::test::Plays()[0].looping, c.looping);
    EXPECT_EQ(LoopingSoundCount(), c.looping ? 1 : 0);
    const auto& all = g_pDirectSound->Sounds();
    // Some cases have no name to search for, so the sound just made is found by its highest id.
    const DSSound* newest = *std::max_element(
        all.begin(), all.end(), [](const DSSound* a, const DSSound* b) { return a->id < b->id; });
    // A one-shot deletes itself when it ends; a looping sound has no end and has to stay until it
    // is stopped.
    EXPECT_EQ(newest->playAndDelete, !c.looping);
  }
}

TEST_F(SoundCommandsTest, ANamedSoundIsReplacedOrStoppedWhateverItsKind) {
  const int base = SoundCount();
  // Looping, then replaced by a one-shot of the same name, then by a looping one again.
  _playsound("rain", "amb", 100, 1);
  _playsound("tick", "amb", 100, 0);
  EXPECT_EQ(Named("amb"), 1);
  EXPECT_EQ(LoopingSoundCount(), 0) << "the replaced looping sound left the list";
  _playsound("rain", "amb", 100, 1);
  EXPECT_EQ(Named("amb"), 1);
  // One more than at the start: the two replaced sounds are gone from the device, not merely
  // hidden behind the newest one.
  EXPECT_EQ(SoundCount(), base + 1);
  // A self-deleting one-shot that bears a name is stopped by it, once.
  _playsound("tick", "shot", 100, 0);
  _stopsound("shot");
  // The second call finds no sound of that name any more and must do nothing.
  _stopsound("shot");
  EXPECT_EQ(Named("shot"), 0);
  _stopsound("nobody");
  _stopsound(nullptr);  // nil stops everything, as the empty name does
  EXPECT_EQ(SoundCount(), base);
  EXPECT_EQ(LoopingSoundCount(), 0);
}

TEST_F(SoundCommandsTest, StopAllSoundsLeavesOneShotsAndSoundsThatAreGone) {
  _playsound("rain", "a", 100, 1);
  _playsound("rain", "b", 100, 1);
  _playsound("tick", "", 100, 0);         // plays once and deletes itself
  delete g_pDirectSound->FindSound("a");  // gone behind the list's back
  // Taken after "a" was deleted, so the looping "b" is the only sound to subtract; the
  // self-deleting one stays in the count.
  const int oneShots = SoundCount() - 1;
  StopAllSounds();
  EXPECT_EQ(LoopingSoundCount(), 0);
  EXPECT_EQ(SoundCount(), oneShots);
  // The device goes with its sounds; the list must not touch them afterwards.
  _playsound("rain", "c", 100, 1);
  DS_Release();
  DS_Create(nullptr, nullptr);
  StopAllSounds();
  EXPECT_EQ(LoopingSoundCount(), 0);
}

TEST_F(SoundCommandsTest, FadesGoToPercentOfTheSoundSetting) {
  _playsound("rain", "amb", 100, 1);
  _fadesound("amb", 50, 2.5);
  DSSound* s = g_pDirectSound->FindSound("amb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fadeTarget, -5250);
  // A fade of 2.5 s is 100 steps, which is 40 steps a second. The target above uses the same
  // formula as a played volume: 9500 x 50 / 100 - 10000 = -5250.
  EXPECT_EQ(s->fadeStepsLeft, 100);
  // An unknown name and nil match no sound; both calls only have to return.
  _fadesound("none", 10, 1.0);
  _fadesound(nullptr, 10, 1.0);
}

TEST_F(SoundCommandsTest, MusicNumbersFilesAndVolumes) {
  _playmusic(3, 1, 100);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0], "stop");
  // The script counts tracks from 1 and the music device from 0, so number 3 is track 2, while the
  // file name keeps the 3. The final 0 in the recorded call means that Play does not start the
  // track itself: the volume is set first, and lifting the pause comes last.
  EXPECT_EQ(g_calls[1].substr(0, 7), "play 2 ");
  EXPECT_NE(g_calls[1].find("music\\bgm03a.wav 1 0"), std::string::npos) << g_calls[1];
  EXPECT_EQ(g_calls[2], "volume 8500");
  EXPECT_EQ(g_calls[3], "pause 0");
  // The variable holds the script's number, not the device's track index.
  EXPECT_EQ(GetVar("MusicNo"), 3);

  g_calls.clear();
  // Mode and volume differ from the first call, yet the equal track number alone makes the command
  // do nothing.
  _playmusic(3, 0, 10);
  EXPECT_TRUE(g_calls.empty()) << "the track plays already: no restart, no volume change";

  _playmusic(12, 2, 50);
  // The log was empty before this call, so entry 0 is again the stop and entry 1 the play.
  EXPECT_NE(g_calls[1].find("play 11 "), std::string::npos);
  EXPECT_NE(g_calls[1].find("music\\bgm12a.wav 2 0"), std::string::npos);
  EXPECT_EQ(g_calls[2], "volume 4250");

  g_calls.clear();
  _stopmusic();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(GetVar("MusicNo"), 0);

  g_calls.clear();
  _volume(50, 2.0);
  g_Skipping = 1;
  _volume(50, 2.0);
  g_Skipping = 0;
  _volume(200, -1.0);
  // Seconds become milliseconds, and the level is a percentage of the music setting: 8500 x 50 /
  // 100 = 4250. Skipping makes the fade immediate, a negative time counts as 0, and 200% would be
  // 17000 but is capped at 10000.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fade 2000 4250", "fade 0 4250", "fade 0 10000"}));
}

// Kept outside the test because the hook that writes to it is a lambda without captures.
std::vector<std::string> g_movie;

TEST_F(SoundCommandsTest, MovieCommandsAndTheMovieEnd) {
  g_movie.clear();
  ShellHooks h{};
  h.SetDialogMode = [](int enter) { g_movie.push_back("dialog " + std::to_string(enter)); };
  InstallShellHooks(h);

  EXPECT_FALSE(_waitmovie()) << "no movie plays";
  g_MovieSkip = 1;
  EXPECT_FALSE(_waitmovie()) << "a skipped movie is never waited for";
  g_MovieSkip = 0;

  EXPECT_EQ(OnMovieEvent(2), 0);
  EXPECT_TRUE(g_movie.empty()) << "another event changes nothing";
  for (long code : {1L, 3L}) {  // the end, and a movie that cannot go on
    g_movie.clear();
    EXPECT_EQ(OnMovieEvent(code), 0);
    // Either code enters the dialog mode and leaves it again at once, in this order.
    EXPECT_EQ(g_movie, (std::vector<std::string>{"dialog 1", "dialog 0"}));
  }
  // Stopping without a movie is allowed and leaves nothing to wait for.
  _stopmovie();
  EXPECT_FALSE(_waitmovie());
}

TEST_F(SoundCommandsTest, ScriptsReachTheCommands) {
  WriteScript("_global", "function reload() end\n");
  InitScriptSystem();
  ASSERT_TRUE(
      g_pLuaScript->LoadString(nullptr,
                               "_playsound('rain', 'amb', 100, -1) _playmusic(5, 1, 100) _volume(100, 0)"
                               " print(_waitmovie()) _stopsound('amb') _stopmusic() _stopmovie()"));
  EXPECT_EQ(TakePrinted(), "false\n");
  EXPECT_EQ(audio::test::Plays().size(), 1u);
  // Four calls come from _playmusic (stop, play, volume, pause), one fade from _volume and one
  // stop from _stopmusic.
  EXPECT_EQ(g_calls.size(), 6u);
  EXPECT_EQ(TakeLog().find("not connected"), std::string::npos);
}

}  // namespace
