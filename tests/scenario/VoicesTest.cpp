// Voice settings of section "voice", the volume of a voice file, playing, fading and stopping
// voices, and the last voice of each character.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ScenarioFixture.h"
#include "app/ConfigDialog.h"
#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/Registry.h"
#include "framework/sound/DSSound.h"
#include "platform/audio/AudioTest.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "scenario/Voices.h"

namespace {

// Rows of the table used below: 0 "ma" Aldric, 1 "mb" Bastien, 2 "mc" Corvin (men), 7 "fa"
// Ailis (a woman).
class VoicesTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    for (const char* name : {"ma001", "mb001", "fa001", "zz001", "_sys"}) WriteVoice(name, 100);
    audio::test::ResetControls();
    g_VoiceVolume = g_VoiceVolumeCurrent = 10000;
    g_VoicePower = 0;
  }
  // The game's own voice settings behind the scenario, and the dialog templates of the voice page.
  static void InstallVoicePageServices() {
    ScenarioServices services{};
    services.LoadVoiceSettings = &LoadVoiceSettings;
    services.SetVoiceSetting = &SetVoiceSetting;
    services.GetLastVoiceName = &GetLastVoiceName;
    services.VoiceSettings = [] { return g_VoiceSettings; };
    services.VoiceCharTable = [] { return static_cast<const VoiceCharRow*>(g_VoiceCharTable); };
    InstallScenarioServices(services);
    InstallGameResources();
  }
  void TearDown() override {
    g_VoiceVolume = g_VoiceVolumeCurrent = 10000;
    g_VoicePower = 0;
    ScenarioFixture::TearDown();
  }
  void WriteVoice(const std::string& name, int16_t first) {
    ASSERT_TRUE(
        vgtest::WriteFile(dir / ("bin/voice/" + name + ".wav"),
                          vgtest::MakeWav(1, 22050, 16, vgtest::Samples16(std::vector<int16_t>(64, first)))));
  }
  static void SetVoiceValue(const char* name, uint32_t v) { SetRegistryDword(g_RegSectionVoice, name, v); }
  static bool HasVoiceValue(const char* name) {
    return GetRegistrySize(g_RegSectionVoice, name, nullptr) != 0;
  }
};

TEST_F(VoicesTest, TheTableHasSixteenRowsAndAClosingRow) {
  int rows = 0;
  while (g_VoiceCharTable[rows].nameButtonId != 0) {
    EXPECT_EQ(std::string(g_VoiceCharTable[rows].filePrefix).size(), 2u);
    ++rows;
  }
  EXPECT_EQ(rows, kVoiceCharacters);
  EXPECT_EQ(g_VoiceCharTable[rows].filePrefix, nullptr);
}

TEST_F(VoicesTest, VolumeOfAVoiceFileFollowsItsCharacter) {
  SetVoiceValue("Aldric", 60);
  SetVoiceValue("Bastien", kVoiceMuted | 80);
  SetVoiceValue("Ailis", 100);
  SetVoiceValue("female", 0);  // every woman off
  LoadVoiceSettings();
  EXPECT_EQ(g_VoiceSettings[7].packed, 100u | kVoiceGenderOff);
  struct Case {
    const char* file;
    int percent;
  };
  const Case cases[] = {
      {"_anyone", 100},                 // '_' plays at full volume whatever the settings
      {"*ma001", 0},                    // '*' never plays
      {"ma001", 60},    {"MA002", 60},  // the prefix ignores letter case
      {"mb001", 0},                     // switched off
      {"fa001", 0},                     // the female master switch is off
      {"mc001", 100},                   // no stored value: full volume, and it is stored now
      {"zz001", 100},                   // no character
      {"m", 100},                       // shorter than any prefix: no character
      {"", 0},          {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetVoiceVolume(c.file, false), c.percent) << (c.file ? c.file : "(null)");
  EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "Corvin"), 100u);
  EXPECT_FALSE(HasVoiceValue("S_Corvin")) << "nothing remembered without the request";

  // A woman without a stored value stays silent while the switch is off.
  EXPECT_EQ(GetVoiceVolume("fb001", false), 0);
  g_VoiceVolume = 0;
  EXPECT_EQ(GetVoiceVolume("ma001", false), 0);
  EXPECT_EQ(GetVoiceVolume("_anyone", false), 100);
}

TEST_F(VoicesTest, MissingValuesKeepTheDefaults) {
  LoadVoiceSettings();
  for (int row = 0; row < kVoiceCharacters; ++row) {
    EXPECT_EQ(g_VoiceSettings[row].missing, 1u) << row;
    EXPECT_EQ(g_VoiceSettings[row].packed, 100u) << row;  // both switches default to on
  }
  EXPECT_EQ(GetVoiceVolume("zz001", false), 100);
  EXPECT_EQ(g_VoiceSettings[kVoiceOtherEntry].missing, 0u);
}

// The store could not be read as start-up read the voice settings, and can be read again
// later: the rows it could not give are read then, before a character speaks or the voice page
// writes a row, so that no default stands in for the player's value or is written over it.
// Aldric is stored at 40 and muted, Bastien at 70, Ailis (a woman) at 60; Corvin has no value.
TEST_F(VoicesTest, VoiceSettingsTheStoreCouldNotGiveAtStartUpAreReadLaterAndNotWrittenOver) {
  InstallVoicePageServices();
  namespace hl = win::headless;
  // The voice page open while `work` clicks its controls; closed with the close button.
  const auto onVoicePage = [](const std::function<void(HWND page)>& work) {
    hl::SetDialogDriver([&](HWND dialog, int id) {
      if (id != IDD_CONFIG) return;
      work(GetDlgItem(dialog, 0));
      hl::Click(dialog, IDOK);
    });
    OpenConfigDialog(40097);
    hl::SetDialogDriver(nullptr);
  };
  constexpr uint32_t kAldric = 40 | kVoiceMuted, kBastien = 70, kAilis = 60;
  struct Case {
    const char* what;
    std::function<void()> work;             // once the store can be read
    uint32_t aldric, bastien, ailis, male;  // the store afterwards
    bool corvinStored;
  };
  const Case cases[] = {
      {"Aldric speaks", [] { EXPECT_EQ(GetVoiceVolume("ma001", true), 0) << "muted"; }, kAldric, kBastien,
       kAilis, 1, false},
      {"Aldric plays his line", [] { EXPECT_TRUE(PlayVoice("ma001", false)); }, kAldric, kBastien, kAilis, 1,
       false},
      {"Bastien speaks", [] { EXPECT_EQ(GetVoiceVolume("mb001", false), 70); }, kAldric, kBastien, kAilis, 1,
       false},
      {"Corvin, who has no value, speaks", [] { EXPECT_EQ(GetVoiceVolume("mc001", false), 100); }, kAldric,
       kBastien, kAilis, 1, true},
      {"the voice page opens", [&] { onVoicePage([](HWND) {}); }, kAldric, kBastien, kAilis, 1, false},
      {"Bastien's on/off box", [&] { onVoicePage([](HWND page) { hl::Click(page, 1403); }); }, kAldric,
       kBastien | kVoiceMuted, kAilis, 1, false},
      {"the male switch", [&] { onVoicePage([](HWND page) { hl::Click(page, 1214); }); },
       kAldric | kVoiceGenderOff, kBastien | kVoiceGenderOff, kAilis, 0, false},
      {"the female switch", [&] { onVoicePage([](HWND page) { hl::Click(page, 1217); }); }, kAldric, kBastien,
       kAilis | kVoiceGenderOff, 1, false},
  };
  const std::string store = reg::StorePath();
  uint32_t run = 0;
  for (bool spokeMeanwhile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (spokeMeanwhile ? ", after Aldric spoke while unreadable" : ""));
      DeleteRegistry(g_RegSectionVoice, "Corvin");
      DeleteRegistry(g_RegSectionVoice, "male");
      SetVoiceValue("female", 1);
      SetVoiceValue("Aldric", kAldric);
      SetVoiceValue("Bastien", kBastien);
      SetVoiceValue("Ailis", kAilis);
      SetRegistryDword(g_RegSectionMain, "Case", run++);  // a file new to the case
      ResetVoicesForTest();
      {
        vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
        ASSERT_TRUE(unreadable.ok());
        LoadVoiceSettings();
        // Nothing is known of him meanwhile: his line plays as a default one would, and
        // nothing is stored for him.
        if (spokeMeanwhile) {
          EXPECT_EQ(GetVoiceVolume("ma001", true), 100);
        }
      }
      c.work();
      EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "Aldric"), c.aldric);
      EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "Bastien"), c.bastien);
      EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "Ailis"), c.ailis);
      EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "female"), c.ailis & kVoiceGenderOff ? 0u : 1u);
      EXPECT_EQ(HasVoiceValue("male") ? GetRegistryDword(g_RegSectionVoice, "male") : 1u, c.male);
      EXPECT_EQ(HasVoiceValue("Corvin"), c.corvinStored);
      EXPECT_EQ(GetVoiceVolume("ma001", false), 0) << "Aldric stays silent";
    }
  }
  EXPECT_TRUE(audio::test::Plays().empty()) << "no line of Aldric was heard";
}

// What the player sets on the voice page while the store cannot be read (a row shown at its
// default, as "OtherMen" is) is laid over the stored row once it can be read: only what was
// changed, the rest of the row as the store holds it.
TEST_F(VoicesTest, WhatThePlayerSetsWhileTheStoreCannotBeReadIsLaidOverTheStoredRow) {
  struct Case {
    const char* what;
    int32_t volume;
    bool on;
    uint32_t stored;  // afterwards
    int percent;
    bool storedBefore = true;  // the store holds 30 for the row
  };
  const Case cases[] = {
      {"switched off", 100, false, 30 | kVoiceMuted, 0},
      {"a volume set", 55, true, 55, 55},
      {"the default confirmed", 100, true, 30, 30},
      {"switched off where the store holds nothing", 100, false, 100 | kVoiceMuted, 0, false},
      {"a volume set where the store holds nothing", 55, true, 55, 55, false},
  };
  const std::string store = reg::StorePath();
  uint32_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.storedBefore) SetVoiceValue("OtherMen", 30);
    else DeleteRegistry(g_RegSectionVoice, "OtherMen");
    SetRegistryDword(g_RegSectionMain, "Case", run++);  // a file new to the case
    ResetVoicesForTest();
    {
      vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
      ASSERT_TRUE(unreadable.ok());
      LoadVoiceSettings();
      SetVoiceSetting(1412, c.volume, c.on);
      EXPECT_EQ(GetVoiceVolume("mz001", false), c.on ? c.volume : 0) << "as the player set it";
    }
    EXPECT_EQ(GetVoiceVolume("mz001", false), c.percent);
    EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, "OtherMen"), c.stored);
  }
}

// The store cannot be read as the voice page opens and as the player clicks a name, and can be
// read again while the volume dialog is open: the volume set there goes over the row the store
// holds, whose switch stays as it was.
TEST_F(VoicesTest, AVolumeSetWhileTheStoreTurnsReadableKeepsTheStoredSwitch) {
  InstallVoicePageServices();
  namespace hl = win::headless;
  constexpr int kVolumeDialog = 247, kVolumeBox = 1368;
  struct Case {
    const char* what;
    const char* name;
    uint32_t nameButton;
    const char* file;
  };
  const Case cases[] = {
      {"the other men", "OtherMen", 1412, "mz001"},
      {"the other women", "OtherWomen", 1430, "fz001"},
  };
  const std::string store = reg::StorePath();
  uint32_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetVoiceValue(c.name, 30 | kVoiceMuted);
    SetRegistryDword(g_RegSectionMain, "Case", run++);  // a file new to the case
    ResetVoicesForTest();
    vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
    ASSERT_TRUE(unreadable.ok());
    LoadVoiceSettings();
    hl::SetDialogDriver([&](HWND dialog, int id) {
      if (id == IDD_CONFIG) {
        hl::Click(GetDlgItem(dialog, 0), static_cast<int>(c.nameButton));
        hl::Click(dialog, IDOK);
      } else if (id == kVolumeDialog) {
        unreadable.Restore();
        hl::TypeText(dialog, kVolumeBox, "55");
        hl::Click(dialog, IDOK);
      }
    });
    OpenConfigDialog(40097);
    hl::SetDialogDriver(nullptr);
    EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, c.name), 55u | kVoiceMuted);
    EXPECT_EQ(GetVoiceVolume(c.file, false), 0) << "still switched off";
  }
}

// A master switch clicked on the voice page while the store cannot be read holds: the next
// line of a character it switched off is silent, and the store takes the switch once it can.
TEST_F(VoicesTest, AMasterSwitchClickedWhileTheStoreCannotBeReadHolds) {
  InstallVoicePageServices();
  namespace hl = win::headless;
  struct Case {
    const char* what;
    int switchId;
    const char* name;
    const char* file;   // a line of a character the switch turns off
    const char* other;  // one it leaves alone
  };
  const Case cases[] = {
      {"the male switch", 1214, "male", "mb001", "fa001"},
      {"the female switch", 1217, "female", "fa001", "mb001"},
  };
  const std::string store = reg::StorePath();
  uint32_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetVoiceValue("male", 1);
    SetVoiceValue("female", 1);
    SetVoiceValue("Bastien", 70);
    SetVoiceValue("Ailis", 60);
    SetRegistryDword(g_RegSectionMain, "Case", run++);  // a file new to the case
    ResetVoicesForTest();
    {
      vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
      ASSERT_TRUE(unreadable.ok());
      LoadVoiceSettings();
      hl::SetDialogDriver([&](HWND dialog, int id) {
        if (id != IDD_CONFIG) return;
        hl::Click(GetDlgItem(dialog, 0), c.switchId);
        hl::Click(dialog, IDOK);
      });
      OpenConfigDialog(40097);
      hl::SetDialogDriver(nullptr);
      EXPECT_EQ(GetVoiceVolume(c.file, false), 0) << "switched off while the store cannot be read";
      EXPECT_EQ(GetVoiceVolume(c.other, false), 100);
    }
    EXPECT_EQ(GetVoiceVolume(c.file, false), 0) << "and once it can";
    EXPECT_GT(GetVoiceVolume(c.other, false), 0);
    EXPECT_EQ(GetRegistryDword(g_RegSectionVoice, c.name), 0u);
  }
}

TEST_F(VoicesTest, TheSettingsPageSetsVolumeSwitchAndMaster) {
  SetVoiceValue("male", 0);
  SetVoiceSetting(1400, 150, true);
  EXPECT_EQ(g_VoiceSettings[0].packed, 100u | kVoiceGenderOff);
  SetVoiceValue("male", 1);
  SetVoiceSetting(1400, -3, false);
  EXPECT_EQ(g_VoiceSettings[0].packed, kVoiceMuted);
  SetVoiceSetting(1400, 42, true);
  EXPECT_EQ(g_VoiceSettings[0].packed, 42u);
  SetVoiceSetting(9999, 10, false);  // no such row
  EXPECT_EQ(g_VoiceSettings[1].packed, 100u);
}

TEST_F(VoicesTest, PlayingAVoiceSetsItsVolumeAndEndsATimedWait) {
  SetVoiceValue("Aldric", 50);
  LoadVoiceSettings();
  g_WaitTime = 500;
  ASSERT_TRUE(PlayVoice("ma001", true));
  ASSERT_EQ(audio::test::Plays().size(), 1u);
  EXPECT_FALSE(audio::test::Plays()[0].looping);
  EXPECT_EQ(g_WaitTime, 0u);
  EXPECT_TRUE(HasVoices());
  EXPECT_TRUE(IsVoicePlaying());
  EXPECT_EQ(g_VoicePlayed, 1);
  DSSound* s = g_pDirectSound->Sounds().front();
  EXPECT_NEAR(s->volume, 2000 * std::log(0.5), 1.0);  // about -1386
  EXPECT_NEAR(g_VoiceVolumeCurrent, 10000 + 2000 * std::log(0.5), 1.0);

  // At 100 % the voice plays at the setting; with "VoicePower" it is amplified.
  g_VoiceVolume = 9000;
  g_VoicePower = 1;
  ASSERT_TRUE(PlayVoice("fa001", false));
  EXPECT_EQ(g_VoiceVolumeCurrent, 9000);
  EXPECT_EQ(audio::test::Plays()[1].firstSample, 500) << "gain 5";

  EXPECT_FALSE(PlayVoice("ma404", false)) << "no such file";
  EXPECT_EQ(audio::test::Plays().size(), 2u);
}

TEST_F(VoicesTest, SkippingPlaysNothingButRemembersTheVoice) {
  g_Skipping = 1;
  EXPECT_TRUE(PlayVoice("ma001", true));
  EXPECT_TRUE(audio::test::Plays().empty());
  EXPECT_FALSE(HasVoices());
  char name[MAX_PATH];
  ASSERT_TRUE(GetLastVoiceName(0, name));
  EXPECT_STREQ(name, "ma001");
  EXPECT_FALSE(GetLastVoiceName(1, name));
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(PlayVoice("*ma002", false));
  EXPECT_STREQ((GetLastVoiceName(0, name), name), "ma001");
}

TEST_F(VoicesTest, ANewPageStopsTheOldVoicesFirst) {
  ASSERT_TRUE(PlayVoice("ma001", false));
  ASSERT_TRUE(PlayVoice("mb001", false));
  const size_t withTwo = g_pDirectSound->Sounds().size();
  g_VoiceNewPage = 1;
  ASSERT_TRUE(PlayVoice("fa001", false));
  EXPECT_EQ(g_pDirectSound->Sounds().size(), withTwo - 1);
  EXPECT_EQ(g_VoiceNewPage, 0);
  StopAllVoices();
  EXPECT_FALSE(HasVoices());
  EXPECT_FALSE(IsVoicePlaying());
  EXPECT_EQ(g_VoicePlayed, 0);
  EXPECT_EQ(g_pDirectSound->Sounds().size(), withTwo - 2);
}

TEST_F(VoicesTest, FadingMovesEveryVoiceToOneTarget) {
  SetVoiceValue("Aldric", 50);
  LoadVoiceSettings();
  ASSERT_TRUE(PlayVoice("mb001", false));
  ASSERT_TRUE(PlayVoice("ma001", false));  // the last one sets the current voice volume
  const int current = g_VoiceVolumeCurrent;
  WriteScript("_global", "function reload() end\n");
  InitScriptSystem();
  ASSERT_TRUE(g_pLuaScript->LoadString(nullptr, "_fadevoice(50, 1)"));
  int faded = 0;
  for (DSSound* s : g_pDirectSound->Sounds()) {
    if (s->fadeStepsLeft == 0) continue;
    EXPECT_EQ(s->fadeTarget, current * 50 / 100 - 10000);
    ++faded;
  }
  EXPECT_EQ(faded, 2);
  ASSERT_TRUE(g_pLuaScript->LoadString(nullptr, "_stopvoice()"));
  EXPECT_FALSE(HasVoices());
  // A device that went takes the voices with it; the list forgets them safely.
  ASSERT_TRUE(PlayVoice("ma001", false));
  DS_Release();
  DS_Create(nullptr, nullptr);
  EXPECT_FALSE(IsVoicePlaying());
  StopAllVoices();
}

TEST_F(VoicesTest, LastVoicesComeFromAndGoBackToTheRegistry) {
  SetRegistry(g_RegSectionVoice, "S_Bastien", REG_SZ, "mb123", 0);
  SetRegistry(g_RegSectionVoice, "S_Ailis", REG_SZ, "", 0);
  char name[MAX_PATH];
  ASSERT_TRUE(GetLastVoiceName(1, name));
  EXPECT_STREQ(name, "mb123");
  EXPECT_FALSE(GetLastVoiceName(7, name)) << "an empty value counts as none";
  EXPECT_EQ(GetVoiceVolume("ma777", true), 100);
  EXPECT_EQ(GetVoiceVolume("zz001", true), 100);  // no character: not written
  SaveLastVoiceNames();
  char stored[32] = {};
  ASSERT_TRUE(GetRegistry(g_RegSectionVoice, "S_Aldric", stored, sizeof stored));
  EXPECT_STREQ(stored, "ma777");
  EXPECT_EQ(GetRegistrySize(g_RegSectionVoice, "S_Aldric", nullptr), 6u) << "with its terminator";
  // A name longer than the caller's buffer is cut.
  const std::string longName = "ma" + std::string(400, 'x');
  GetVoiceVolume(longName.c_str(), true);
  ASSERT_TRUE(GetLastVoiceName(0, name));
  EXPECT_EQ(std::string(name), longName.substr(0, MAX_PATH - 1));
}

}  // namespace
