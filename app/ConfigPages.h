// The five pages of the settings dialog. Each works on the live settings (most changes apply
// to the running game at once) and writes its registry values of section "main" when it is
// destroyed; the voice page writes section "voice" at every click.
#pragma once
#include <cstdint>
#include <string>

#include "app/StartupSettings.h"
#include "platform/win/WinTypes.h"

// Sound page (dialog 137): music, effect and voice volumes, the voice gain.
INT_PTR SoundPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
// Message page (dialog 166): the message window's colour, skip and auto-mode switches, ruby.
INT_PTR MessagePageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
// Voice page (dialog 165): per-character voices, the male and female master switches.
INT_PTR VoicePageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
// The volume of one character (dialog 247), opened modally from the voice page.
INT_PTR VoiceVolumeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Other page (dialog 145): cursor, balloons, disguises, effects and the hidden settings.
INT_PTR OtherPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
// System information page (dialog 167): the machine summary and the log, with a copy button.
INT_PTR SysInfoPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);

// Reads again the settings of "main" that the store could not give at start-up
// (ReadUnreadSettings) and applies what it gives now to the running game, whichever page opens
// first: the music and movie volume, the sounds and voices playing, the message window's colour.
// True when the store gave any of them.
bool ReadUnreadSettingsIntoGame();

// The volume scales. Settings run 0..10000, sliders 0..100. Music is linear; effects and voices
// store a DirectSound volume + 10000 (hundredths of a decibel above silence).
int MusicVolumeToPercent(int setting);
int PercentToMusicVolume(int percent);
int DsVolumeSettingToPercent(int setting);
int PercentToDsVolumeSetting(int percent);
// The movie's DirectSound volume for a music setting: (int)sqrt(setting) x 100 - 10000.
int32_t MovieVolumeForMusic(int musicVolume);

// Auto-mode speed table: unit and interval of a slider position 0..4, and the position shown
// for a stored unit (the first row whose unit is not above it; 2 when none is).
struct AutoSpeed {
  int unit, interval;
};
inline constexpr AutoSpeed kAutoSpeeds[5] = {{100, 2000}, {80, 1500}, {60, 1000}, {35, 700}, {10, 300}};
int AutoSpeedPosition(int unit);

// The system-information texts: the clock in units of 10 kHz ("2.86GHz", "999.99MHz") and a
// driver version "%d.%02d.%02d.%04d" from its two 32-bit halves.
std::string ClockText(uint32_t tenKHz);
std::string DriverVersionText(uint32_t high, uint32_t low);

// The labels of the other page: "表示まで 1.5秒" and "速度(低速)" (run 1 or 2 of the names).
std::string BalloonDelayText(int balloonTime);
std::string CursorSpeedText(int cursorSpeed, int run);

// The voice sample played while a voice slider moves, when no character has spoken yet.
inline constexpr const char* kSampleVoiceName = "sample";
// The sound played while the effects slider moves.
inline constexpr const char* kSampleSoundName = "se108";
