// Buffers and the device that makes them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/AudioInternal.h"
#include "platform/audio/AudioTest.h"

namespace audio {

// Makes sound buffers and their device, and turns buffer calls into changes to a Voice that the
// mixer reads. CreateSoundDevice opens the output, the device adds a voice to the core's list for
// a new buffer, and destroying the buffer takes it out. Writers call Lock, then Unlock, and work
// on a private copy of the samples in between. Play only sets flags; the mixer moves the position
// from there. Buffers and device share the core by shared_ptr, and its one mutex guards the voice
// list and the play state.
const char* ErrorName(HRESULT hr) {
  switch (hr) {
    case DS_OK: return "DS_OK";
    case DSERR_GENERIC: return "DSERR_GENERIC";
    case DSERR_NOINTERFACE: return "E_NOINTERFACE";
    case DSERR_OUTOFMEMORY: return "DSERR_OUTOFMEMORY";
    case DSERR_INVALIDPARAM: return "DSERR_INVALIDPARAM";
    case DSERR_CONTROLUNAVAIL: return "DSERR_CONTROLUNAVAIL";
    case DSERR_INVALIDCALL: return "DSERR_INVALIDCALL";
    case DSERR_BADFORMAT: return "DSERR_BADFORMAT";
    case DSERR_NODRIVER: return "DSERR_NODRIVER";
    case DSERR_UNINITIALIZED: return "DSERR_UNINITIALIZED";
    default: return "Unknown";
  }
}

// The two ends are answered without pow, so silence is exactly 0 and full volume exactly 1.
// Between them -2000 gives 10^-1 = 0.1.
float VolumeGain(LONG millibels) {
  if (millibels <= DSBVOLUME_MIN) return 0.0f;
  if (millibels >= DSBVOLUME_MAX) return 1.0f;
  return static_cast<float>(std::pow(10.0, millibels / 2000.0));
}

bool FormatSupported(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels != 1 && f->nChannels != 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nSamplesPerSec < 100 || f->nSamplesPerSec > 192000) return false;
  return f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

namespace {

// Source frames per output frame in 32.32 fixed point: 22050 Hz gives 0x80000000, half a frame.
// 44100 Hz gives exactly 1 << 32, which the mixer compares against to choose its path without
// interpolation. Widening before the shift keeps the rate's bits.
uint64_t StepFor(DWORD rate) { return (static_cast<uint64_t>(rate) << 32) / kOutputRate; }

}  // namespace

// ---- SoundBuffer ----------------------------------------------------------------------------

SoundBuffer::SoundBuffer(std::shared_ptr<DeviceCore> core, std::shared_ptr<Voice> voice, DWORD size,
                         DWORD flags)
    : m_core(std::move(core)), m_voice(std::move(voice)), m_size(size), m_flags(flags) {}

// The voice leaves the list under the lock, so the mixer is never walking the list while it
// changes. Samples shared with a duplicate live on with that duplicate's voice.
SoundBuffer::~SoundBuffer() {
  std::lock_guard<std::mutex> lock(m_core->lock);
  auto& v = m_core->voices;
  v.erase(std::remove(v.begin(), v.end(), m_voice), v.end());
}

// Hands out a copy of the current samples, so bytes the caller leaves alone go back as they were
// read. With a size of 1000, offset 800 and 300 bytes, the first region is 200 bytes at 800 and
// the second 100 bytes from the start.
HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
                          DWORD* bytes2, DWORD flags) {
  if (!region1 || !bytes1) return DSERR_INVALIDPARAM;
  if (test::GetControls().failLock && m_core->test) return DSERR_INVALIDCALL;
  // A second Lock would resize m_lockMemory and could leave the first caller's pointers dangling.
  if (m_locked) return DSERR_INVALIDCALL;
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = m_size;
  }
  // The offset test must come before m_size - offset below, which is unsigned and would wrap. The
  // limit on bytes keeps the wrapped part from running into the first.
  if (offset >= m_size || bytes == 0 || bytes > m_size) return DSERR_INVALIDPARAM;
  const DWORD first = std::min(bytes, m_size - offset);
  const DWORD second = bytes - first;
  // A range that wraps needs somewhere to report its second part; refusing here leaves the buffer
  // unlocked.
  if (second && (!region2 || !bytes2)) return DSERR_INVALIDPARAM;
  m_lockMemory.resize(bytes);
  {
    std::lock_guard<std::mutex> lock(m_core->lock);
    const uint8_t* d = m_voice->data->data();
    std::memcpy(m_lockMemory.data(), d + offset, first);
    if (second) std::memcpy(m_lockMemory.data() + first, d, second);
  }
  m_lockOffset = offset;
  m_locked = true;
  *region1 = m_lockMemory.data();
  *bytes1 = first;
  if (region2) *region2 = second ? m_lockMemory.data() + first : nullptr;
  if (bytes2) *bytes2 = second;
  return DS_OK;
}

// Copies back no more than was locked, even if the caller passes larger counts. A refused call
// leaves the buffer locked, so the caller can try again with the right pointers.
HRESULT SoundBuffer::Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) {
  if (!m_locked || region1 != m_lockMemory.data()) return DSERR_INVALIDPARAM;
  // Bounded by the end of the buffer and by the locked length, whichever is nearer: a lock of 300
  // bytes at 800 of 1000 gives 200, one of 50 bytes gives 50.
  const DWORD first = std::min<DWORD>(
      bytes1, std::min<DWORD>(m_size - m_lockOffset, static_cast<DWORD>(m_lockMemory.size())));
  DWORD second = 0;
  if (region2) {
    // The second region starts right after the first in m_lockMemory, so bytes1 has to be the full
    // first length when region2 is passed.
    if (region2 != m_lockMemory.data() + first) return DSERR_INVALIDPARAM;
    second = std::min<DWORD>(bytes2, static_cast<DWORD>(m_lockMemory.size()) - first);
  }
  {
    std::lock_guard<std::mutex> lock(m_core->lock);
    uint8_t* d = m_voice->data->data();
    std::memcpy(d + m_lockOffset, m_lockMemory.data(), first);
    if (second) std::memcpy(d, m_lockMemory.data() + first, second);
  }
  m_locked = false;
  return DS_OK;
}

HRESULT SoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  if (m_core->test && test::GetControls().failPlay) return DSERR_GENERIC;
  std::lock_guard<std::mutex> lock(m_core->lock);
  Voice& v = *m_voice;
  // A repeated Play leaves the looping flag as it was and adds no test record.
  if (v.playing) return DS_OK;
  v.playing = true;
  v.looping = (flags & DSBPLAY_LOOPING) != 0;
  // This takes the test lock while the device's lock is held. Pull releases the test lock before
  // it mixes, so the two cannot deadlock; keep that order.
  if (m_core->test) RecordTestPlay(v, v.looping);
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_voice->playing = false;
  return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD playCursor) {
  if (playCursor >= m_size) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(m_core->lock);
  Voice& v = *m_voice;
  // Rounds down to a whole frame: with 4-byte frames, byte 402 becomes frame 100.
  const uint64_t to = playCursor / v.format.nBlockAlign;
  // The shift takes up the jump so that the played count stands still: going from frame 250 to 100
  // adds 150, and 100 + 150 is still 250.
  v.playedShift += static_cast<int64_t>(v.pos >> 32) - static_cast<int64_t>(to);
  v.pos = to << 32;
  return DS_OK;
}

HRESULT SoundBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
  std::lock_guard<std::mutex> lock(m_core->lock);
  const Voice& v = *m_voice;
  const DWORD play = static_cast<DWORD>((v.pos >> 32) * v.format.nBlockAlign) % m_size;
  // The mixer copies what it plays under the device's lock, so everything from the play
  // cursor on may be written: the write cursor is the play cursor.
  if (playCursor) *playCursor = play;
  if (writeCursor) *writeCursor = play;
  return DS_OK;
}

HRESULT SoundBuffer::GetPlayedBytes(uint64_t* bytes, DWORD* playCursor) {
  if (!bytes) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(m_core->lock);
  const Voice& v = *m_voice;
  // With 1000 frames, 2 laps and position 300 this is 2300 frames, or 9200 bytes at 4 bytes a
  // frame. The shift is signed because a jump forward makes it smaller.
  const int64_t frames = static_cast<int64_t>(v.laps * v.frames + (v.pos >> 32)) + v.playedShift;
  *bytes = static_cast<uint64_t>(frames) * v.format.nBlockAlign;
  if (playCursor) *playCursor = static_cast<DWORD>((v.pos >> 32) * v.format.nBlockAlign) % m_size;
  return DS_OK;
}

HRESULT SoundBuffer::SetConsume(bool consume) {
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_voice->consume = consume;
  return DS_OK;
}

// Looping is reported only while the voice plays, though the flag itself outlasts Stop.
HRESULT SoundBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(m_core->lock);
  *status = m_voice->playing ? (DSBSTATUS_PLAYING | (m_voice->looping ? DSBSTATUS_LOOPING : 0)) : 0;
  return DS_OK;
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_voice->volume = volume;
  // Worked out once here, so the mixer only multiplies.
  m_voice->gain = VolumeGain(volume);
  return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LONG* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> lock(m_core->lock);
  *volume = m_voice->volume;
  return DS_OK;
}

// Takes no lock: the format is filled in before the voice joins the list and is not written
// afterwards.
HRESULT SoundBuffer::GetFormat(WAVEFORMATEX* format) {
  if (!format) return DSERR_INVALIDPARAM;
  *format = m_voice->format;
  return DS_OK;
}

HRESULT SoundBuffer::GetPosition(DSVECTOR3* pos) {
  if (!(m_flags & DSBCAPS_CTRL3D)) return DSERR_NOINTERFACE;
  if (!pos) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(m_core->lock);
  *pos = m_voice->position;
  return DS_OK;
}

HRESULT SoundBuffer::SetPosition(float x, float y, float z, DWORD) {
  if (!(m_flags & DSBCAPS_CTRL3D)) return DSERR_NOINTERFACE;
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_voice->position = {x, y, z};
  return DS_OK;
}

HRESULT SoundBuffer::SetMinDistance(float d, DWORD) {
  if (!(m_flags & DSBCAPS_CTRL3D)) return DSERR_NOINTERFACE;
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_voice->minDistance = d;
  return DS_OK;
}

HRESULT SoundBuffer::SetMaxDistance(float d, DWORD) {
  if (!(m_flags & DSBCAPS_CTRL3D)) return DSERR_NOINTERFACE;
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_voice->maxDistance = d;
  return DS_OK;
}

// ---- SoundDevice ----------------------------------------------------------------------------

SoundDevice::SoundDevice() : m_core(std::make_shared<DeviceCore>()) {}

// The SDL callback holds a bare pointer to the core, so the output must be closed, which waits for
// a running callback, before this device lets go of its share.
SoundDevice::~SoundDevice() {
  if (m_sdl) CloseSdlOutput(*m_core);
}

HRESULT SoundDevice::CreateSoundBuffer(const DSBUFFERDESC* desc, std::unique_ptr<SoundBuffer>* out) {
  if (!desc || !out) return DSERR_INVALIDPARAM;
  // Any buffer already in *out is destroyed here, and its destructor takes the device's lock, so
  // this must stay outside the locked block below.
  out->reset();
  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return DSERR_INVALIDPARAM;  // the output is ours
  if (!FormatSupported(desc->lpwfxFormat)) return DSERR_BADFORMAT;
  const WAVEFORMATEX& f = *desc->lpwfxFormat;
  // A part of a frame at the end is refused, so frames times the block alignment equals the size
  // exactly.
  if (desc->dwBufferBytes < 4 || desc->dwBufferBytes > kMaxBufferBytes || desc->dwBufferBytes % f.nBlockAlign)
    return DSERR_INVALIDPARAM;
  if (m_core->test && test::GetControls().failCreateBuffer) return DSERR_OUTOFMEMORY;
  auto voice = std::make_shared<Voice>();
  try {
    // New buffers start silent: 8-bit samples are unsigned with their middle at 0x80, 16-bit ones
    // are signed around 0.
    voice->data =
        std::make_shared<std::vector<uint8_t>>(desc->dwBufferBytes, f.wBitsPerSample == 8 ? 0x80 : 0);
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  voice->format = f;
  voice->format.cbSize = 0;
  voice->flags = desc->dwFlags;
  voice->frames = desc->dwBufferBytes / f.nBlockAlign;
  voice->step = StepFor(f.nSamplesPerSec);
  {
    // The voice joins the list only once it is filled in, because the mixer may run as soon as the
    // lock is released.
    std::lock_guard<std::mutex> lock(m_core->lock);
    m_core->voices.push_back(voice);
  }
  out->reset(new SoundBuffer(m_core, std::move(voice), desc->dwBufferBytes, desc->dwFlags));
  return DS_OK;
}

HRESULT SoundDevice::DuplicateSoundBuffer(const SoundBuffer* source, std::unique_ptr<SoundBuffer>* out) {
  // Both buffers must belong to this device, since its lock is the one that guards the shared
  // samples.
  if (!source || !out || source->m_core != m_core) return DSERR_INVALIDPARAM;
  out->reset();
  auto voice = std::make_shared<Voice>();
  {
    std::lock_guard<std::mutex> lock(m_core->lock);
    const Voice& s = *source->m_voice;
    // Only the pointer is copied, so an Unlock on either buffer changes what both play. Fields not
    // copied here keep their defaults: stopped, at the start, at full volume.
    voice->data = s.data;
    voice->format = s.format;
    voice->flags = s.flags;
    voice->frames = s.frames;
    voice->step = s.step;
    m_core->voices.push_back(voice);
  }
  out->reset(new SoundBuffer(m_core, std::move(voice), source->m_size, source->m_flags));
  return DS_OK;
}

void SoundDevice::SetListenerPosition(float x, float y, float z) {
  std::lock_guard<std::mutex> lock(m_core->lock);
  m_core->listener = {x, y, z};
}

DSVECTOR3 SoundDevice::ListenerPosition() const {
  std::lock_guard<std::mutex> lock(m_core->lock);
  return m_core->listener;
}

void SoundDevice::Mix(int16_t* out, uint32_t frames) { MixCore(*m_core, out, frames); }

int SoundDevice::PlayingCount() const {
  std::lock_guard<std::mutex> lock(m_core->lock);
  int n = 0;
  // A voice that does not loop leaves this count when the mixer reaches its end.
  for (auto& v : m_core->voices) n += v->playing ? 1 : 0;
  return n;
}

const char* SoundDevice::OutputName() const { return m_sdl ? "sdl" : "test"; }
int SoundDevice::OutputLatencyFrames() const {
  return int(m_sdl ? m_core->sdlFrames : test::GetControls().latencyFrames);
}

// On failure the half-made device is destroyed on return; m_sdl is still false then, so its
// destructor does not close an output that never opened.
std::unique_ptr<SoundDevice> CreateSoundDevice(HRESULT* result) {
  HRESULT dummy;
  if (!result) result = &dummy;
  std::unique_ptr<SoundDevice> device(new SoundDevice());
  if (GetBackend() == Backend::Sdl) {
    if (!OpenSdlOutput(device->m_core)) {
      *result = DSERR_NODRIVER;
      return nullptr;
    }
    device->m_sdl = true;
  } else {
    if (test::GetControls().failCreateDevice) {
      *result = DSERR_NODRIVER;
      return nullptr;
    }
    // This flag is what makes the injected faults and the play record apply to the device's
    // buffers.
    device->m_core->test = true;
    RegisterTestDevice(device->m_core);
  }
  *result = DS_OK;
  return device;
}

}  // namespace audio
