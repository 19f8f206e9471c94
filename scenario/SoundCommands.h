// The script functions that play sound effects, background music and movies. A script gives
// volumes in percent of the player's setting ("SoundVolume" for sounds, "MusicVolume" for
// music); sounds are named sounds of the sound device, music is one track at a time on the
// music device, remembered in the variable "MusicNo".
#pragma once
#include <cstdint>

// The music device as the scenario uses it: the music window's operations, replaced by a
// recording one (and a music clock of the test's own) in tests. Every entry is always set
// (see app/HookTable.h).
struct ScenarioMusic {
  void (*Play)(int32_t track, const char* path, uint32_t playMode, bool start);
  void (*Stop)();
  void (*Pause)(uint32_t pause);
  void (*SetVolume)(uint32_t volume);
  void (*Fade)(int32_t duration, uint32_t target);
  // Milliseconds since the track started, and whether a track plays: the staff roll keeps
  // its time by them.
  uint32_t (*GetPosition)();
  bool (*IsPlaying)();
};
extern ScenarioMusic g_ScenarioMusic;
// Replaces the entries of m that are not null.
void InstallScenarioMusic(const ScenarioMusic& m);

void _playsound(const char* file, const char* name, int volumePercent, int loop);
void _stopsound(const char* name);
void _fadesound(const char* name, int volumePercent, double seconds);
void _playmusic(int number, int playMode, int volumePercent);
void _stopmusic();
void _volume(int volumePercent, double seconds);
bool _waitmovie();
void _stopmovie();

// Destroys every looping sound that the scripts started and that is still there.
void StopAllSounds();
// The movie player's event callback: the end of the movie (event 1) closes it. Always 0.
int OnMovieEvent(long event);
// How many looping sounds the list holds (alive or not).
int LoopingSoundCount();

void ConnectSoundCommands();
// The looping list emptied (the device's sounds are left alone) and the real music device
// back in place.
void ResetSoundCommandsForTest();
