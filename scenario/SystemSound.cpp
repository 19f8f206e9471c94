/*
 * Plays a named sound once; g_SoundVolume minus 10000 gives DirectSound's attenuation, so 10000 is
 * full volume.
 */
#include "scenario/SystemSound.h"

#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/sound/DSSound.h"

void PlaySystemSound(const char* name) {
  if (!name) return;
  DS_PlaySound(GetFilePath(13, name), g_SoundVolume - 10000, nullptr, DSBCAPS_CTRLVOLUME, 1.0f);
}
