// The program's one sound device and its sound loader. DirectSound owns the audio layer's
// device and the list of every live DSSound; DecodeSoundFile turns a sound file (RIFF WAVE,
// Ogg Vorbis, MPEG audio, with or without an ID3v2 tag) into PCM in memory. The kind of a
// file is chosen by its first bytes, never by its name.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/CritSec.h"
#include "platform/audio/DSound.h"
#include "platform/win/WinTypes.h"

class DSSound;

struct SoundDriverInfo {
  std::string description;
  std::string module;
  uint32_t versionMS = 0;
  uint32_t versionLS = 0;
};

// Guards every device's sound list; recursive, so a destructor run under it takes it again.
extern CCritSec g_SoundLock;

class DirectSound {
 public:
  DirectSound();
  ~DirectSound();
  DirectSound(const DirectSound&) = delete;
  DirectSound& operator=(const DirectSound&) = delete;

  HRESULT Initialize(HWND owner, const GUID* driver);

  // PCM of a sound file: the byte count (0 on failure) and its format. *data null: a new
  // zero-filled block (free it with DS_FreeSoundData); non-null: that block is filled, and
  // must hold the count a format-only call reports. data null: format and size only.
  // limit 0: the whole sound, else at most limit bytes (the block is then limit bytes,
  // zero past the sound). gain 1.0 leaves the samples alone.
  uint32_t DecodeSoundFile(const char* path, WAVEFORMATEX* format, void** data, uint32_t limit, float gain);
  HRESULT CreateWaveBuffer(const char* path, DSSound** out, uint32_t flags, uint32_t minSize, float gain);
  HRESULT CreateBuffer(DSSound** out, uint32_t flags, const WAVEFORMATEX* format, const void* data,
                       uint32_t size);
  HRESULT DuplicateBuffer(DSSound* source, DSSound** out);
  // The listener position of the device (nothing else of the listener is kept).
  HRESULT Get3DListener(DSVECTOR3* position);

  DSSound* FindSound(const char* name);
  // Whether the sound is alive; moves it to the front of the list when it is.
  bool HasSound(const DSSound* sound);
  void ReleaseAllSounds();
  void SetVolumeLimit(int32_t limit);
  int32_t GetVolumeLimit() const { return m_volumeLimit; }

  HWND OwnerWindow() const { return m_owner; }
  // The list itself, for walks under g_SoundLock (the settings page rescales by category).
  std::vector<DSSound*>& Sounds() { return m_sounds; }
  audio::SoundDevice* Device() { return m_device.get(); }

 private:
  friend class DSSound;
  // A new sound around the buffer, entered in the list, its limit the device's; under the lock.
  DSSound* Adopt(std::unique_ptr<audio::SoundBuffer> buffer, uint32_t flags);
  std::unique_ptr<audio::SoundDevice> m_device;
  HWND m_owner = nullptr;
  GUID m_driver{};
  bool m_hasDriver = false;
  std::vector<DSSound*> m_sounds;
  uint32_t m_nextId = 0;
  int32_t m_volumeLimit = 0;
};

extern DirectSound* g_pDirectSound;

HRESULT DS_Create(HWND owner, const GUID* driver);
// Deletes the device (every sound with it).
void DS_Release();
uint32_t DS_GetDriverCount();
const SoundDriverInfo* DS_GetDriverInfo(uint32_t index);
int32_t DS_LinearToVolume(double x);
double DS_VolumeToLinear(int32_t v);
void DS_FreeSoundData(void* data);

// Decoding from memory, shared by DecodeSoundFile, the music stream and the fuzzer.
// `bytes` is the file image (or its first `size` bytes when `whole` is false). Fills the
// format and, when pcm is given, the samples (at most limit bytes when limit is nonzero).
// Returns the PCM byte count the sound has (or limit), 0 on failure (logged with `path`).
uint32_t DS_DecodeSoundMemory(const char* path, const uint8_t* bytes, size_t size, bool whole,
                              WAVEFORMATEX* format, std::vector<uint8_t>* pcm, uint32_t limit);
// Scales 8- or 16-bit PCM in place: truncated toward zero, clamped.
void DS_ApplyGain(uint8_t* pcm, uint32_t bytes, const WAVEFORMATEX& format, float gain);
// The texts of the decoder's log lines.
const char* DS_AcmErrorText(uint32_t code);
const char* DS_OggErrorText(int code);

// The in-memory data source of the Ogg callbacks.
struct OggMemoryStream {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
};
size_t DS_OggRead(void* ptr, size_t size, size_t count, void* source);
int DS_OggSeek(void* source, int64_t offset, int whence);
int DS_OggClose(void* source);
long DS_OggTell(void* source);
// Tests and the fuzzer: how far the window that an Ogg file's pages are walked through moves at
// a time (at least 4 bytes); 0 puts back the megabyte it moves by.
void DS_SetOggPageWindowForTest(uint32_t step);
