// The sounds that sprite scripts name ("(se010)"): loaded once per sprite file into its sound
// slots and played by the instances.
//
// Stand-in until the sound unit lands: a sound "loads" when its file (file kind 13) exists on
// disk or in a pack, and playing it only writes a log line. The sound unit gives the slot its
// buffer and makes PlaySpriteSound play it.
#pragma once
#include <string>

struct SpriteSound {
  std::string name;  // as the script names it
};

// The sound of that name; null when it cannot be loaded.
SpriteSound* LoadSpriteSound(const char* name);
// Plays the sound once from where it stands, at the sound-volume setting.
void PlaySpriteSound(SpriteSound* sound);
void ReleaseSpriteSound(SpriteSound* sound);
