#include "framework/ui/SpriteSound.h"

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"

// Stand-in until the sound unit lands.
SpriteSound* LoadSpriteSound(const char* name) {
  FileInfo info;
  uint32_t fromPack = 0;
  if (!name || !FindFile(GetFilePath(13, name), &info, &fromPack)) return nullptr;
  return new SpriteSound{name};
}

// Stand-in until the sound unit lands: there is no sound device to play on.
void PlaySpriteSound(SpriteSound* sound) {
  if (sound) LogPrintf("PlaySpriteSound: %s : no sound device yet", sound->name.c_str());
}

void ReleaseSpriteSound(SpriteSound* sound) { delete sound; }
