// Sounds: reference count, name, volume under the limit, play-and-delete and fades on the
// device's owner window.
#include "framework/sound/DSSound.h"

#include <algorithm>
#include <cstring>

#include "framework/base/Log.h"
#include "platform/win/Win.h"

namespace {

// Gives one device sound its life: reference count, name, volume, playback and two timed
// behaviours. A sound hangs on its owner device, whose list the timer callbacks search by id,
// because a tick carries only a number. Play-and-delete and fade share that one id on the owner
// window, so starting either replaces the other's timer, and the fade takes over the deletion
// check. List searches and destruction run under g_SoundLock.
HWND OwnerWindow(const DSSound* s) { return s->owner ? s->owner->OwnerWindow() : nullptr; }

// The sound a timer belongs to, in the global device's list; call under g_SoundLock.
DSSound* SoundOfTimer(uintptr_t timerId) {
  if (!g_pDirectSound || timerId < 9000) return nullptr;
  for (DSSound* s : g_pDirectSound->Sounds())
    if (s->TimerId() == timerId) return s;
  return nullptr;
}

// A sound without a buffer, or whose status can't be read, counts as stopped, so the timer
// callbacks delete it rather than poll it forever.
bool IsPlaying(DSSound* s) {
  DWORD status = 0;
  return s->buffer && SUCCEEDED(s->buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

// The stored volume and limit stay unclamped; only the value sent to the buffer is cut to range.
// Volume -500 under limit -10000 plays at -10000, and returns to -500 once the limit is 0 again.
HRESULT ApplyVolume(DSSound* s) {
  if (!s->buffer) return DSERR_UNINITIALIZED;
  return s->buffer->SetVolume(std::clamp(std::min(s->volume, s->volumeLimit), DSBVOLUME_MIN, DSBVOLUME_MAX));
}

}  // namespace

DSSound::DSSound() = default;

DSSound::~DSSound() {
  // Held to the end, so no walk under the lock meets a sound that is half torn down.
  CCritSecLock lock(g_SoundLock);
  if (buffer) {
    buffer->Stop();
    buffer.reset();
  }
  delete[] name;
  name = nullptr;
  if (owner) {
    // Only a sound that set a timer touches the window's timers: the music thread releases
    // its own sound, which never has one.
    if (HWND w = OwnerWindow(this); w && timerSet) KillTimer(w, TimerId());
    auto& list = owner->m_sounds;
    // DirectSound::ReleaseAllSounds loops until the list is empty and relies on this removal to
    // finish.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

uint32_t DSSound::Release() {
  if (--refCount == 0) {
    // After a return of 0 the object is gone; PlayAndDelete therefore touches no member once it
    // has called Release.
    delete this;
    return 0;
  }
  return refCount;
}

HRESULT DSSound::SetVolume(int32_t v) {
  if (v == volume) return DS_OK;
  volume = v;
  return ApplyVolume(this);
}

HRESULT DSSound::SetVolumeLimit(int32_t limit) {
  if (limit == volumeLimit) return DS_OK;
  volumeLimit = limit;
  return ApplyVolume(this);
}

HRESULT DSSound::SetName(const char* text) {
  delete[] name;
  name = nullptr;
  if (!text) return DSERR_OUTOFMEMORY;
  const size_t n = std::strlen(text) + 1;
  name = new (std::nothrow) char[n];
  if (!name) return DSERR_OUTOFMEMORY;
  std::memcpy(name, text, n);
  return DS_OK;
}

const char* DSSound::GetName(char* out) const {
  if (name && out) std::strcpy(out, name);
  return name;
}

HRESULT DSSound::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  DWORD p = 0, w = 0;
  const HRESULT hr = buffer ? buffer->GetCurrentPosition(&p, &w) : DSERR_UNINITIALIZED;
  if (FAILED(hr)) {
    LogPrintf("%s: %s", "DSSound::GetCurrentPosition", audio::ErrorName(hr));
    // Failure is only logged: the caller gets DS_OK, and play and write keep what they held.
    return DS_OK;
  }
  if (play) *play = p;
  if (write) *write = w;
  return DS_OK;
}

HRESULT DSSound::PlayAndDelete() {
  const HRESULT hr = buffer ? buffer->Play(0, 0, 0) : DSERR_UNINITIALIZED;
  if (FAILED(hr)) {
    LogPrintf("%s: %s", "DSSound::PlayAndDelete", audio::ErrorName(hr));
    // The caller's reference was handed over: drop it, and only it.
    Release();
    return hr;
  }
  playAndDelete = true;
  // Polls once a second for the end, so the sound may outlive its last sample by about that long.
  if (HWND w = OwnerWindow(this)) timerSet = SetTimer(w, TimerId(), 1000, &DSSound::DeleteTimerProc) != 0;
  return DS_OK;
}

void DSSound::DeleteTimerProc(HWND, UINT, uintptr_t timerId, DWORD) {
  CCritSecLock lock(g_SoundLock);
  // Looking the id up again, instead of keeping a pointer, makes a late tick for a deleted sound
  // find nothing.
  DSSound* s = SoundOfTimer(timerId);
  if (s && !IsPlaying(s)) delete s;
}

uintptr_t DSSound::FadeVolume(int32_t target, uint32_t duration) {
  fadeStepsLeft = 100;
  // Integer division drops the remainder: from 0 to -1050 the step is -10, 99 ticks reach -990,
  // and the hundredth sets -1050 exactly.
  fadeStep = (target - volume) / 100;
  fadeTarget = target;
  HWND w = OwnerWindow(this);
  const uintptr_t timer = w ? SetTimer(w, TimerId(), duration / 100, &DSSound::FadeTimerProc) : 0;
  timerSet = timerSet || timer != 0;
  return timer;
}

void DSSound::FadeTimerProc(HWND, UINT, uintptr_t timerId, DWORD) {
  CCritSecLock lock(g_SoundLock);
  DSSound* s = SoundOfTimer(timerId);
  if (!s) return;
  // The fade took the timer of a play-and-delete sound: it still goes when it has ended.
  if (s->playAndDelete && !IsPlaying(s)) {
    delete s;
    return;
  }
  if (--s->fadeStepsLeft > 0) {
    s->SetVolume(s->volume + s->fadeStep);
    return;
  }
  s->SetVolume(s->fadeTarget);
  HWND w = OwnerWindow(s);
  if (!w) return;
  if (s->playAndDelete) {
    // Same id, so this replaces the fade timer with the one-second check for the end.
    SetTimer(w, s->TimerId(), 1000, &DSSound::DeleteTimerProc);
  } else {
    KillTimer(w, s->TimerId());
    s->timerSet = false;
  }
}

HRESULT DSSound::GetWorldPos(DSVECTOR3* pos) {
  const HRESULT hr = buffer ? buffer->GetPosition(pos) : DSERR_UNINITIALIZED;
  if (FAILED(hr)) LogPrintf("%s: %s", "DSSound::GetWorldPos", audio::ErrorName(hr));
  return DS_OK;
}

HRESULT DSSound::SetWorldPos(float x, float y, float z, uint32_t apply) {
  const HRESULT hr = buffer ? buffer->SetPosition(x, y, z, apply) : DSERR_UNINITIALIZED;
  if (FAILED(hr)) LogPrintf("%s: %s", "DSSound::SetWorldPos", audio::ErrorName(hr));
  return DS_OK;
}

HRESULT DSSound::SetWorldDistance(float minimum, float maximum, uint32_t apply) {
  HRESULT hr = buffer ? buffer->SetMinDistance(minimum, apply) : DSERR_UNINITIALIZED;
  // Reached only when the first call succeeded, which also proves that buffer is there.
  if (SUCCEEDED(hr)) hr = buffer->SetMaxDistance(maximum, apply);
  if (FAILED(hr)) LogPrintf("%s: %s", "DSSound::SetWorldDistance", audio::ErrorName(hr));
  return DS_OK;
}

HRESULT DS_PlaySound(const char* path, int32_t volume, DSSound** out, uint32_t flags, float gain) {
  if (out) *out = nullptr;
  if (!g_pDirectSound) return DSERR_UNINITIALIZED;
  DSSound* sound = nullptr;
  const HRESULT hr = g_pDirectSound->CreateWaveBuffer(path, &sound, flags, 0, gain);
  if (FAILED(hr)) return hr;
  // Set before playback starts, so a sound played at once is never heard at the default volume.
  sound->SetVolume(volume);
  if (out) *out = sound;
  else sound->PlayAndDelete();
  return hr;
}
