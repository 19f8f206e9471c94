/*
 * Pairs a sound's address with its id and later checks both against the device's list before
 * handing the pointer out. Destroying and querying hold g_SoundLock across lookup and use; the
 * lock nests, since a critical section is recursive.
 */
#include "scenario/SoundHandle.h"

#include <algorithm>

#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"

SoundHandle HoldSound(DSSound* sound) { return sound ? SoundHandle{sound, sound->id} : SoundHandle{}; }

DSSound* LiveSound(const SoundHandle& handle) {
  if (!handle.sound || !g_pDirectSound) return nullptr;
  CCritSecLock lock(g_SoundLock);
  const auto& list = g_pDirectSound->Sounds();
  const bool alive = std::find(list.begin(), list.end(), handle.sound) != list.end();
  // The id is read only once the address is found in the list, as a stale pointer must not be
  // dereferenced.
  return alive && handle.sound->id == handle.id ? handle.sound : nullptr;
}

void DestroySound(const SoundHandle& handle) {
  CCritSecLock lock(g_SoundLock);
  delete LiveSound(handle);
}

bool IsSoundPlaying(const SoundHandle& handle) {
  CCritSecLock lock(g_SoundLock);
  DSSound* s = LiveSound(handle);
  DWORD status = 0;
  return s && s->buffer && SUCCEEDED(s->buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}
