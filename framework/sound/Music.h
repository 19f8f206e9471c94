// Background music through a hidden window named "MUSIC" that holds the music state and
// takes every command as a window message on the main thread. Mode 1 streams a sound file
// (WAVE, Ogg Vorbis or MPEG audio, decoded as it plays) through one 256 KB looping buffer
// that a worker thread opens and refills (a play request reads nothing: the track starts
// when its first buffer's worth is read); mode 2 is CD audio, which finds no drive in this build, so
// its play requests answer 0. Volumes here are linear 0..10000 under a master cap.
#pragma once
#include <cstdint>

#include "platform/win/WinTypes.h"

inline constexpr UINT WM_MUSIC_PLAY = 0x400;  // wParam play mode; lParam path (stream) or track
inline constexpr UINT WM_MUSIC_STOP = 0x401;
inline constexpr UINT WM_MUSIC_PAUSE = 0x402;      // wParam 1 pause, 0 resume
inline constexpr UINT WM_MUSIC_SETVOLUME = 0x403;  // wParam 0..10000
inline constexpr UINT WM_MUSIC_GETPOSITION = 0x404;

bool Music_Create(HWND owner, uint32_t mode);
void Music_Destroy();
// Play modes: 0 once, 1 loop, 2 once and then loop the partner file (the name's last letter
// before the extension one higher: "bgm05a" then "bgm05b"), or loop the file without one.
// With start false the track waits, paused, for Music_Pause(0).
void Music_Play(int32_t track, const char* path, uint32_t playMode, bool start);
void Music_Stop();
void Music_Pause(uint32_t pause);
void Music_SetVolume(uint32_t volume);
uint32_t Music_GetMasterVolume();
void Music_SetMasterVolume(uint32_t volume);
// To target over duration ms in 50 ms steps (at least one).
void Music_Fade(int32_t duration, uint32_t target);
// Milliseconds since the track started (pauses included); 0 when nothing plays.
uint32_t Music_GetPosition();
bool Music_IsFading();
bool Music_IsReady();
bool Music_IsPlaying();
uint32_t Music_GetPlayMode();
void Music_SelectCDDrive(const char* path);
// The music window's volume rule: hundredths of a decibel for a 0..10000 volume.
int32_t Music_VolumeToDecibels(int32_t volume);

// Waits until the track asked for last has opened on its streaming thread (or failed to);
// true when it is in its sound buffer (tests).
bool Music_WaitForTrackForTest();
// Has the streaming thread run one refill now and waits until it has (tests). False when no
// thread streams.
bool Music_RunStreamStep();
// Runs `hook` on the streaming thread at each refill between taking play's position and
// writing what was read (tests: a mixer block there); nullptr: none.
void Music_SetRefillHookForTest(void (*hook)());
