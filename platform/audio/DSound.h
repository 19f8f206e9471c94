// Sound buffers shaped like DirectSound's: lockable PCM buffers with play and write cursors,
// status bits and a volume in hundredths of a decibel, mixed by our own mixer into 44.1 kHz
// 16-bit stereo. The values are the original API's where the game stores or compares them.
//
// Every call may come from any thread: the device's one lock guards the voices, and the
// output (SDL's audio thread, or a test pulling the mixer) takes the same lock while it mixes.
// A Lock hands out memory of the buffer's own; Unlock copies it in under the device's lock,
// so a writer never races the mixer over the samples.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

// PCM formats; only the first 16 bytes (up to the bits per sample) are read.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
inline constexpr WORD WAVE_FORMAT_PCM = 1;

struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  const WAVEFORMATEX* lpwfxFormat;
};

struct DSVECTOR3 {
  float x, y, z;
};

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
inline constexpr DWORD DSBCAPS_CTRL3D = 0x10;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr DWORD DSBSTATUS_PLAYING = 0x1;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x4;
inline constexpr DWORD DSBPLAY_LOOPING = 0x1;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;

inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT DSERR_GENERIC = (HRESULT)0x80004005u;
inline constexpr HRESULT DSERR_NOINTERFACE = (HRESULT)0x80004002u;
inline constexpr HRESULT DSERR_OUTOFMEMORY = (HRESULT)0x8007000Eu;
inline constexpr HRESULT DSERR_INVALIDPARAM = (HRESULT)0x80070057u;
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = (HRESULT)0x8878001Eu;
inline constexpr HRESULT DSERR_INVALIDCALL = (HRESULT)0x88780032u;
inline constexpr HRESULT DSERR_BADFORMAT = (HRESULT)0x88780064u;
inline constexpr HRESULT DSERR_NODRIVER = (HRESULT)0x88780078u;
inline constexpr HRESULT DSERR_UNINITIALIZED = (HRESULT)0x887800AAu;

namespace audio {

// The name of a result code as the log writes it ("DSERR_BADFORMAT"); "Unknown" otherwise.
const char* ErrorName(HRESULT hr);

// Whether a buffer of this format can be made: PCM, 1 or 2 channels, 8 or 16 bits, 100 Hz to
// 192 kHz, and the block alignment those make.
bool FormatSupported(const WAVEFORMATEX* f);

// The largest buffer a device makes (256 MB): nearly 25 minutes of 44.1 kHz 16-bit stereo.
inline constexpr DWORD kMaxBufferBytes = 0x10000000;

// Gain of a volume in hundredths of a decibel: 10^(mB / 2000); -10000 and below is silence.
float VolumeGain(LONG millibels);

// The output every device mixes into.
inline constexpr DWORD kOutputRate = 44100;
inline constexpr int kOutputChannels = 2;

struct DeviceCore;
struct Voice;

// IDirectSoundBuffer8-shaped. Made by SoundDevice; destroying it stops the voice.
class SoundBuffer {
 public:
  ~SoundBuffer();
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  // Up to two regions from `offset` for `bytes` (DSBLOCK_ENTIREBUFFER: the whole buffer);
  // the second is non-null when the range wraps past the end. One lock at a time.
  HRESULT Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2, DWORD* bytes2,
               DWORD flags);
  HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2);
  // Starts from the current position; on a playing buffer nothing changes.
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags);
  // Pauses: the position is kept.
  HRESULT Stop();
  HRESULT SetCurrentPosition(DWORD playCursor);
  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor);
  // How far play has gone since the buffer was made, in bytes: the play cursor without its
  // wrap at the end of the buffer (laps x size + cursor). It never goes back: a play cursor
  // set by hand, or put back to the start when a buffer ends, moves it by nothing. With
  // playCursor, the play cursor at the same moment (a writer that takes them apart may see a
  // mixer block pass between the two).
  HRESULT GetPlayedBytes(uint64_t* bytes, DWORD* playCursor = nullptr);
  // A ring that a writer keeps ahead of play: with consume on, every frame the mixer plays
  // turns to silence, so that a writer that falls behind (a read that blocks) is heard as
  // silence, never as the sound the ring held a lap before.
  HRESULT SetConsume(bool consume);
  HRESULT GetStatus(DWORD* status);
  // Hundredths of a decibel, -10000..0; needs DSBCAPS_CTRLVOLUME.
  HRESULT SetVolume(LONG volume);
  HRESULT GetVolume(LONG* volume);
  HRESULT GetFormat(WAVEFORMATEX* format);
  DWORD Size() const { return m_size; }
  DWORD Flags() const { return m_flags; }

  // The 3D position and distances (kept, not heard: the mixer plays every voice as is).
  // Need DSBCAPS_CTRL3D.
  HRESULT GetPosition(DSVECTOR3* pos);
  HRESULT SetPosition(float x, float y, float z, DWORD apply);
  HRESULT SetMinDistance(float d, DWORD apply);
  HRESULT SetMaxDistance(float d, DWORD apply);

 private:
  friend class SoundDevice;
  SoundBuffer(std::shared_ptr<DeviceCore> core, std::shared_ptr<Voice> voice, DWORD size, DWORD flags);

  std::shared_ptr<DeviceCore> m_core;
  std::shared_ptr<Voice> m_voice;
  DWORD m_size;
  DWORD m_flags;
  std::vector<uint8_t> m_lockMemory;
  DWORD m_lockOffset = 0;
  bool m_locked = false;
};

// IDirectSound8-shaped: makes buffers and mixes every playing one.
class SoundDevice {
 public:
  ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  // PCM 8 or 16 bits, 1 or 2 channels, 100..192000 Hz; size a whole number of frames.
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, std::unique_ptr<SoundBuffer>* out);
  // A second buffer over the same samples, with a position and volume of its own.
  HRESULT DuplicateSoundBuffer(const SoundBuffer* source, std::unique_ptr<SoundBuffer>* out);
  // The listener of the primary buffer: kept, not heard.
  void SetListenerPosition(float x, float y, float z);
  DSVECTOR3 ListenerPosition() const;

  // Mixes `frames` output frames (interleaved stereo) and advances every playing voice.
  void Mix(int16_t* out, uint32_t frames);
  // Voices now playing.
  int PlayingCount() const;

  // The output in use: "sdl" or "test".
  const char* OutputName() const;
  // How long after a block is mixed the output starts to play it, in frames: SDL's buffer as
  // the device was opened with it (the block mixed while the one before plays); on the test
  // output, what the test sets.
  int OutputLatencyFrames() const;
  // What the device plays through, for the log and the system-information page.
  struct OutputInfo {
    std::string description;
    std::string module;
    uint32_t versionMS = 0, versionLS = 0;  // as a file version: major.minor, patch.build
  };
  OutputInfo Info() const;

 private:
  friend std::unique_ptr<SoundDevice> CreateSoundDevice(HRESULT* result);
  SoundDevice();
  std::shared_ptr<DeviceCore> m_core;
  bool m_sdl = false;
};

// Opens the output of the current backend and makes the device; null (with the reason in
// *result) when there is no output.
std::unique_ptr<SoundDevice> CreateSoundDevice(HRESULT* result);

enum class Backend { Sdl, Test };
// Where devices made from now on send their output: SDL2 audio (the game) or nowhere, pulled
// by hand through AudioTest.h (tests; the default).
void SetBackend(Backend backend);
Backend GetBackend();

// CD audio. No drive is ever found: this build plays no discs.
bool CdProbeDrive(const char* root, int* trackCount);

}  // namespace audio
