// One playable sound buffer of the device: a volume and a volume limit in hundredths of a
// decibel (the buffer gets the smaller), an optional name, a reference count, and two
// timer behaviours on the device's owner window (timer id 9000 + the sound's id): play once
// and delete when finished, and a volume fade in 100 steps.
#pragma once
#include <cstdint>
#include <memory>

#include "framework/sound/DirectSound.h"

class DSSound {
 public:
  DSSound();
  ~DSSound();
  DSSound(const DSSound&) = delete;
  DSSound& operator=(const DSSound&) = delete;

  uint32_t Release();
  HRESULT SetVolume(int32_t volume);
  HRESULT SetVolumeLimit(int32_t limit);
  // A heap copy; null unnames the sound and answers DSERR_OUTOFMEMORY.
  HRESULT SetName(const char* name);
  // The name (null when unnamed); copied into buffer too when both are there.
  const char* GetName(char* buffer) const;
  HRESULT GetCurrentPosition(uint32_t* play, uint32_t* write);
  // Plays once and deletes the sound when it has stopped. The caller's reference goes to
  // the sound itself; a failed Play drops that reference only.
  HRESULT PlayAndDelete();
  // To target in 100 steps over duration ms.
  uintptr_t FadeVolume(int32_t target, uint32_t duration);
  HRESULT GetWorldPos(DSVECTOR3* pos);
  HRESULT SetWorldPos(float x, float y, float z, uint32_t apply);
  HRESULT SetWorldDistance(float minimum, float maximum, uint32_t apply);

  static void DeleteTimerProc(HWND hwnd, UINT msg, uintptr_t id, DWORD time);
  static void FadeTimerProc(HWND hwnd, UINT msg, uintptr_t id, DWORD time);

  uint32_t refCount = 1;
  char* name = nullptr;
  int32_t volume = 0;
  int32_t volumeLimit = 0;
  int32_t category = 0;       // the creator's: 1 effects, 2 voices
  int32_t volumePercent = 0;  // the creator's
  uint32_t id = 0;
  uint32_t creationFlags = 0;
  DirectSound* owner = nullptr;
  std::unique_ptr<audio::SoundBuffer> buffer;
  int32_t fadeStepsLeft = 0;
  int32_t fadeStep = 0;
  int32_t fadeTarget = 0;
  bool playAndDelete = false;  // deleted once it stops, even while a fade runs
  bool timerSet = false;       // its timer runs on the owner window (main thread only)

  uintptr_t TimerId() const { return 9000u + id; }
};

// Loads a sound file into a new sound at `volume`: handed to *out when out is given, else
// played once and deleted when it stops.
HRESULT DS_PlaySound(const char* path, int32_t volume, DSSound** out, uint32_t flags, float gain);
