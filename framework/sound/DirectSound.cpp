// The sound device: its audio-layer device, the list of live sounds, the volume limit, and
// the buffers made from files or PCM.
#include "framework/sound/DirectSound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/base/Log.h"
#include "framework/sound/DSSound.h"

// Keeps the one global sound device and makes its sounds, from a file, from PCM or from another
// sound's buffer. A file is decoded to a memory block, copied into a device buffer, then wrapped
// by Adopt, which numbers the sound, applies the device's limit and lists it. The list holds plain
// pointers: each sound's destructor takes itself out, and deleting the device deletes what
// remains. g_SoundLock covers the list.
CCritSec g_SoundLock;
DirectSound* g_pDirectSound = nullptr;

namespace {
// Rebuilt only by an Initialize without a driver; pointers from DS_GetDriverInfo point into it and
// end with that rebuild.
std::vector<SoundDriverInfo> g_drivers;
}

// Uses the natural logarithm, matched by exp in DS_VolumeToLinear, so the two must change
// together. 0.5 gives 2000 * -0.6931, truncated to -1386, which converts back to about 0.5. Below
// about 0.0067 the result stays at -10000.
int32_t DS_LinearToVolume(double x) {
  if (x <= 0.0) return -10000;
  if (x >= 1.0) return 0;
  const double v = std::trunc(2000.0 * std::log(x));
  return v < -10000.0 ? -10000 : static_cast<int32_t>(v);
}

double DS_VolumeToLinear(int32_t v) {
  // The floor means silence; the formula alone would give about 0.0067 here.
  if (v <= -10000) return 0.0;
  if (v >= 0) return 1.0;
  return std::clamp(std::exp(v / 100.0 / 20.0), 0.0, 1.0);
}

uint32_t DS_GetDriverCount() { return static_cast<uint32_t>(g_drivers.size()); }

const SoundDriverInfo* DS_GetDriverInfo(uint32_t index) {
  return index < g_drivers.size() ? &g_drivers[index] : nullptr;
}

HRESULT DS_Create(HWND owner, const GUID* driver) {
  // The old device goes first, so a failed create leaves none at all, and the global is set only
  // after Initialize succeeds.
  DS_Release();
  auto* device = new (std::nothrow) DirectSound();
  if (!device) return DSERR_OUTOFMEMORY;
  const HRESULT hr = device->Initialize(owner, driver);
  if (FAILED(hr)) {
    delete device;
    return hr;
  }
  g_pDirectSound = device;
  return hr;
}

void DS_Release() {
  delete g_pDirectSound;
  g_pDirectSound = nullptr;
}

DirectSound::DirectSound() = default;

DirectSound::~DirectSound() {
  // Must run while the members still live: each sound's destructor reaches back into m_sounds and
  // m_owner.
  ReleaseAllSounds();
  m_device.reset();
}

HRESULT DirectSound::Initialize(HWND owner, const GUID* driver) {
  if (!driver) g_drivers.clear();
  HRESULT hr = DS_OK;
  m_device = audio::CreateSoundDevice(&hr);
  if (!m_device) {
    LogPrintf("%s: %s", "DirectSound::Initialize", audio::ErrorName(hr));
    return hr;
  }
  m_owner = owner;
  if (driver) {
    m_driver = *driver;
    m_hasDriver = true;
  } else {
    // The one output there is: the audio layer's, mixed to 44100 Hz, 16-bit stereo.
    const audio::SoundDevice::OutputInfo info = m_device->Info();
    SoundDriverInfo d{info.description, info.module, info.versionMS, info.versionLS};
    LogPrintf("Sound Driver Name: %s", d.description.c_str());
    LogPrintf("Driver File Name: %s", d.module.c_str());
    // Each version word packs two 16-bit numbers: 0x00050001 and 0x0A280000 print as
    // 5.01.2600.0000.
    LogPrintf("Driver Version: %d.%02d.%02d.%04d", static_cast<int>(d.versionMS >> 16),
              static_cast<int>(d.versionMS & 0xFFFF), static_cast<int>(d.versionLS >> 16),
              static_cast<int>(d.versionLS & 0xFFFF));
    g_drivers.push_back(std::move(d));
  }
  return DS_OK;
}

HRESULT DirectSound::CreateWaveBuffer(const char* path, DSSound** out, uint32_t flags, uint32_t minSize,
                                      float gain) {
  WAVEFORMATEX format{};
  void* block = nullptr;
  HRESULT hr = DSERR_GENERIC;
  const uint32_t size = DecodeSoundFile(path, &format, &block, minSize, gain);
  // minSize also went to the decoder as its limit, so a nonzero value sets the size both ways: a
  // shorter sound is padded with zeros up to it, a longer one cut to it.
  if (size) hr = CreateBuffer(out, flags, &format, block, std::max(size, minSize));
  if (FAILED(hr))
    LogPrintf("%s: %s \"%s\"", "DirectSound::CreateWaveBuffer", audio::ErrorName(hr), path ? path : "");
  // CreateBuffer has copied the samples by now, so the block is given back on success and failure
  // alike.
  DS_FreeSoundData(block);
  return hr;
}

HRESULT DirectSound::CreateBuffer(DSSound** out, uint32_t flags, const WAVEFORMATEX* format, const void* data,
                                  uint32_t size) {
  CCritSecLock lock(g_SoundLock);
  if (!out || !format) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (!m_device) return DSERR_UNINITIALIZED;
  WAVEFORMATEX f = *format;
  // The copy holds only the fixed part of the format, so it must not announce extra bytes behind
  // it.
  f.cbSize = 0;
  // Volume control is forced on because every sound's volume and limit go through the buffer's
  // SetVolume.
  const DSBUFFERDESC desc{sizeof(DSBUFFERDESC), flags | DSBCAPS_CTRLVOLUME, size, 0, &f};
  std::unique_ptr<audio::SoundBuffer> buffer;
  HRESULT hr = m_device->CreateSoundBuffer(&desc, &buffer);
  // Without data the buffer is left for the caller to fill, as the music stream does.
  if (SUCCEEDED(hr) && data) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    hr = buffer->Lock(0, size, &p1, &n1, &p2, &n2, 0);
    if (SUCCEEDED(hr)) {
      std::memcpy(p1, data, n1);
      // A lock may come back in two pieces; the second continues the data where the first stopped.
      if (p2) std::memcpy(p2, static_cast<const uint8_t*>(data) + n1, n2);
      hr = buffer->Unlock(p1, n1, p2, n2);
    }
  }
  if (FAILED(hr)) {
    LogPrintf("%s: %s", "DirectSound::CreateBuffer", audio::ErrorName(hr));
    return hr;
  }
  *out = Adopt(std::move(buffer), flags);
  return DS_OK;
}

DSSound* DirectSound::Adopt(std::unique_ptr<audio::SoundBuffer> buffer, uint32_t flags) {
  auto* sound = new DSSound();
  sound->buffer = std::move(buffer);
  // The sound's timer id is built from this, so it must differ among live sounds.
  sound->id = m_nextId++;
  sound->owner = this;
  sound->creationFlags = flags;
  // A sound made while the device is held down (the boss key's mute) starts held down too.
  sound->volumeLimit = m_volumeLimit;
  // Sent directly, since SetVolumeLimit returns early when the limit is unchanged and the new
  // buffer would never hear of it.
  sound->buffer->SetVolume(std::min(sound->volume, sound->volumeLimit));
  m_sounds.push_back(sound);
  return sound;
}

// Only the buffer and creation flags carry over; the copy starts unnamed, at volume 0, with its
// own id.
HRESULT DirectSound::DuplicateBuffer(DSSound* source, DSSound** out) {
  CCritSecLock lock(g_SoundLock);
  if (!out || !source || !source->buffer) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (!m_device) return DSERR_UNINITIALIZED;
  std::unique_ptr<audio::SoundBuffer> buffer;
  const HRESULT hr = m_device->DuplicateSoundBuffer(source->buffer.get(), &buffer);
  if (FAILED(hr)) {
    LogPrintf("%s: %s", "DirectSound::DuplicateBuffer", audio::ErrorName(hr));
    return hr;
  }
  *out = Adopt(std::move(buffer), source->creationFlags);
  return DS_OK;
}

HRESULT DirectSound::Get3DListener(DSVECTOR3* position) {
  if (!position) return DS_OK;
  if (!m_device) return DSERR_UNINITIALIZED;
  *position = m_device->ListenerPosition();
  return DS_OK;
}

DSSound* DirectSound::FindSound(const char* name) {
  if (!name) return nullptr;
  CCritSecLock lock(g_SoundLock);
  // With duplicate names the first in list order wins, and HasSound changes that order.
  for (DSSound* s : m_sounds)
    if (s->name && std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

bool DirectSound::HasSound(const DSSound* sound) {
  if (!sound) return false;
  CCritSecLock lock(g_SoundLock);
  // Compares addresses without dereferencing, so a pointer to a deleted sound may be asked about.
  auto it = std::find(m_sounds.begin(), m_sounds.end(), sound);
  if (it == m_sounds.end()) return false;
  // Moves the hit to the front and keeps the others in order: A B C D asked for C becomes C A B D.
  std::rotate(m_sounds.begin(), it, it + 1);
  return true;
}

void DirectSound::ReleaseAllSounds() {
  CCritSecLock lock(g_SoundLock);
  while (!m_sounds.empty()) delete m_sounds.back();  // each destructor leaves the list
}

void DirectSound::SetVolumeLimit(int32_t limit) {
  CCritSecLock lock(g_SoundLock);
  // Kept as well as passed on, so that sounds made later start under the same limit.
  m_volumeLimit = limit;
  for (DSSound* s : m_sounds) s->SetVolumeLimit(limit);
}
