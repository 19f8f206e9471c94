#include "scenario/SoundCommands.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <string>

#include "app/ConfigDialog.h"
#include "app/HookTable.h"
#include "app/ScenarioServices.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/movie/DSMovie9.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptVars.h"
#include "scenario/SoundHandle.h"
#include "scenario/VariableList.h"
#include "script/ScriptBindings.h"


namespace {

constexpr int kMusicFileKind = 2;
constexpr int kSoundFileKind = 13;

constexpr ScenarioMusic kMusicDevice{
    .Play = &Music_Play,
    .Stop = &Music_Stop,
    .Pause = &Music_Pause,
    .SetVolume = &Music_SetVolume,
    .Fade = &Music_Fade,
    .GetPosition = &Music_GetPosition,
    .IsPlaying = &Music_IsPlaying,
};

// The looping sounds the scripts started, by handle: a sound may be gone already (replaced by
// name, or with the device).
std::list<SoundHandle> g_loopingSounds;

// trunc(setting x percent / 100), in 64 bits: a script's percent may be any int.
int64_t PercentOf(int setting, int percent) { return static_cast<int64_t>(setting) * percent / 100; }

// A sound volume in hundredths of a decibel below full volume.
int32_t SoundVolumeFor(int percent) {
  return static_cast<int32_t>(std::clamp<int64_t>(PercentOf(g_SoundVolume, percent) - 10000, -10000, 0));
}

uint32_t MusicVolumeFor(int percent) {
  return static_cast<uint32_t>(std::clamp<int64_t>(PercentOf(g_MusicVolume, percent), 0, 10000));
}

// trunc(seconds x 1000) as a duration; negative and NaN give 0.
uint32_t Milliseconds(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  return ms > 0 ? static_cast<uint32_t>(std::min(ms, 4294967295.0)) : 0;
}

void ForgetLooping(const DSSound* sound) {
  g_loopingSounds.remove_if([sound](const SoundHandle& h) { return h.sound == sound; });
}

// The named sound (the first of that name), destroyed and out of the looping list.
void DestroyNamedSound(const char* name) {
  if (!g_pDirectSound) return;
  CCritSecLock lock(g_SoundLock);
  if (DSSound* s = g_pDirectSound->FindSound(name)) {
    ForgetLooping(s);
    delete s;
  }
}

}  // namespace

ScenarioMusic g_ScenarioMusic = kMusicDevice;

void InstallScenarioMusic(const ScenarioMusic& m) { InstallHookTable(g_ScenarioMusic, m); }

void _playsound(const char* file, const char* nameIn, int volumePercent, int loop) {
  if (g_SoundVolume == 0 || !file || !g_pDirectSound) return;
  const bool named = nameIn && nameIn[0] != '\0';
  const bool looping = loop == 1 || (loop < 0 && named);
  if (named) DestroyNamedSound(nameIn);
  DSSound* sound = nullptr;
  if (FAILED(g_pDirectSound->CreateWaveBuffer(GetFilePath(kSoundFileKind, file), &sound, DSBCAPS_CTRLVOLUME,
                                              0, 1.0f)))
    return;
  if (named) sound->SetName(nameIn);
  sound->SetVolume(SoundVolumeFor(volumePercent));
  if (looping) {
    if (sound->buffer) sound->buffer->Play(0, 0, DSBPLAY_LOOPING);
    g_loopingSounds.push_back(HoldSound(sound));
  } else {
    // The sound is its own owner from here on; it goes when it has played.
    sound->PlayAndDelete();
  }
}

void _stopsound(const char* name) {
  if (!name || name[0] == '\0') {
    StopAllSounds();
    return;
  }
  DestroyNamedSound(name);
}

void _fadesound(const char* name, int volumePercent, double seconds) {
  if (!name || !g_pDirectSound) return;
  CCritSecLock lock(g_SoundLock);
  if (DSSound* s = g_pDirectSound->FindSound(name))
    s->FadeVolume(SoundVolumeFor(volumePercent), Milliseconds(seconds));
}

void StopAllSounds() {
  for (const SoundHandle& h : g_loopingSounds) DestroySound(h);
  g_loopingSounds.clear();
}

int LoopingSoundCount() { return static_cast<int>(g_loopingSounds.size()); }

void _playmusic(int number, int playMode, int volumePercent) {
  if (number == GetVar("MusicNo")) return;  // the track plays already
  SetVar("MusicNo", number);
  g_ScenarioMusic.Stop();
  const std::string path = GetFilePath(kMusicFileKind, number);
  g_ScenarioMusic.Play(number - 1, path.c_str(), static_cast<uint32_t>(playMode), false);
  g_ScenarioMusic.SetVolume(MusicVolumeFor(volumePercent));
  g_ScenarioMusic.Pause(0);  // starts at the new volume
  RefreshVariableListWindow();
}

void _stopmusic() {
  g_ScenarioMusic.Stop();
  SetVar("MusicNo", 0);
  RefreshVariableListWindow();
}

void _volume(int volumePercent, double seconds) {
  const uint32_t duration = g_Skipping ? 0 : Milliseconds(seconds);
  g_ScenarioMusic.Fade(static_cast<int32_t>(std::min<uint32_t>(duration, INT32_MAX)),
                       MusicVolumeFor(volumePercent));
}

bool _waitmovie() { return !g_MovieSkip && Movie_IsPlaying(); }

void _stopmovie() { Movie_Close(); }

int OnMovieEvent(long event) {
  // A movie that cannot go on is closed like one that has ended, so nothing waits on it.
  if (event == movie::EC_COMPLETE || event == movie::EC_ERRORABORT) {
    Movie_Close();
    SetDialogMode(1);
    SetDialogMode(0);
  }
  return 0;
}

void ConnectSoundCommands() {
  ConnectScriptFunction("_playsound", [](const ScriptArg* a, ScriptResult*) {
    _playsound(a[0].text, a[1].text, a[2].integer, a[3].integer);
  });
  ConnectScriptFunction("_stopsound", [](const ScriptArg* a, ScriptResult*) { _stopsound(a[0].text); });
  ConnectScriptFunction("_fadesound", [](const ScriptArg* a, ScriptResult*) {
    _fadesound(a[0].text, a[1].integer, a[2].number);
  });
  ConnectScriptFunction("_playmusic", [](const ScriptArg* a, ScriptResult*) {
    _playmusic(a[0].integer, a[1].integer, a[2].integer);
  });
  ConnectScriptFunction("_stopmusic", [](const ScriptArg*, ScriptResult*) { _stopmusic(); });
  ConnectScriptFunction("_volume",
                        [](const ScriptArg* a, ScriptResult*) { _volume(a[0].integer, a[1].number); });
  ConnectScriptFunction("_waitmovie", [](const ScriptArg*, ScriptResult* r) { r->flag = _waitmovie(); });
  ConnectScriptFunction("_stopmovie", [](const ScriptArg*, ScriptResult*) { _stopmovie(); });
}

void ResetSoundCommandsForTest() {
  g_loopingSounds.clear();
  g_ScenarioMusic = kMusicDevice;
}
