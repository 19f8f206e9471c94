// A sound of the sound device held across frames by the scenario: its address together with
// its id. A sound can go without the holder knowing (a one-shot deletes itself when it has
// played, the device deletes every sound when it goes), so a holder asks for the live sound
// each time and never touches one that is gone.
#pragma once
#include <cstdint>

class DSSound;

struct SoundHandle {
  DSSound* sound = nullptr;
  uint32_t id = 0;
};

SoundHandle HoldSound(DSSound* sound);
// The sound when the device still holds it (same address and id), else null. Call under
// g_SoundLock when the result is used afterwards.
DSSound* LiveSound(const SoundHandle& handle);
// Deletes the sound when it is still alive (whatever its reference count: the scenario's
// sounds have no other owner).
void DestroySound(const SoundHandle& handle);
// The sound is alive and its buffer plays.
bool IsSoundPlaying(const SoundHandle& handle);
