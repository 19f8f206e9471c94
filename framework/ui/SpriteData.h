// Sprite files (".spr", file kind 10): the textures a figure is cut from, the cells that make
// up each numbered frame, anchor points per frame and named animations. Loading turns a file
// into one SpriteData, shared by every instance that plays it, with each animation script
// compiled into a stream of 16-bit command words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "framework/base/FilePath.h"
#include "platform/win/WinTypes.h"

class D3DTexture;
class DirectSound;
class DSSound;

// Command words of a compiled animation; lower values are frame numbers.
enum : uint16_t {
  SPRITE_END_LIST = 0xFF01,  // end of a frame list
  SPRITE_LABEL = 0xFF03,     // + letter index (0 for a)
  SPRITE_SOUND = 0xFF04,     // + sound slot
  SPRITE_MOVE = 0xFFFC,      // + i16 dx, dy ("SPA") or float dx, dy, dz ("SPX")
  SPRITE_FRAMES = 0xFFFD,    // + frame list ending with SPRITE_END_LIST
  SPRITE_DURATION = 0xFFFE,  // + milliseconds per frame
  SPRITE_END = 0xFFFF,       // end of the animation
};
// Frame numbers stay below the command words.
constexpr uint32_t kSpriteFirstCommand = 0xFF00;

constexpr int kSpriteMaxTextures = 256;
constexpr int kSpriteMaxSounds = 64;
// Every compiled animation of one file together fits in this many bytes.
constexpr size_t kSpriteAnimationBlockSize = 65536;

struct SpriteCell {
  uint16_t frame = 0;
  uint32_t texture = 0;
  int32_t offsetX = 0, offsetY = 0;
  RECT source{};
  float transformA[3] = {0, 0, 0};
  float transformB[3] = {1, 1, 1};
};

// The anchor points of one frame; a packed point holds x in the low and y in the high
// signed 16 bits.
struct SpritePointSet {
  uint32_t count = 0;
  const uint32_t* points = nullptr;
};

// Animation names compare without letter case.
struct SpriteNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class SpriteData {
 public:
  SpriteData();
  ~SpriteData();
  SpriteData(const SpriteData&) = delete;
  SpriteData& operator=(const SpriteData&) = delete;

  // Drops one reference; at 0 releases the textures and sounds and deletes the object.
  int32_t Release();

  // Plays the sound of a slot once from where it stands, at the sound-volume setting; a
  // sound that went with its device is left alone.
  void PlaySound(uint32_t slot) const;

  // The compiled record of the named animation (first match, letter case ignored): its
  // command words, or null.
  const uint16_t* FindAnimation(const char* name) const;
  // Calls fn(name, commands, wordCount) for every record in file order.
  template <typename Fn>
  void ForEachAnimation(Fn fn) const;

  int32_t refCount = 1;
  char path[kMaxFilePath] = {};
  int32_t textureCount = 0;
  int32_t cellCount = 0;
  int32_t pointSetCount = 0;
  int32_t animationCount = 0;
  int32_t soundCount = 0;
  int32_t extendedMoves = 0;              // 1 for "SPX" files: moves are three floats
  std::vector<SpritePointSet> pointSets;  // empty in versions without points
  std::vector<uint32_t> points;           // what the point sets point into
  D3DTexture* textures[kSpriteMaxTextures] = {};
  uint32_t textureBlend[kSpriteMaxTextures] = {};
  DSSound* sounds[kSpriteMaxSounds] = {};
  // The device that made the sounds; they go with it. Null: the sounds are the loader's own.
  DirectSound* soundDevice = nullptr;
  std::vector<SpriteCell> cells;
  // The records back to back: u16 byte length, the name padded to an even length, the
  // command words ending with SPRITE_END.
  std::vector<uint16_t> animations;
  std::map<std::string, uint32_t, SpriteNameLess> animationLengths;  // milliseconds
};

extern std::list<SpriteData*> g_SpriteDataList;

// Where a file's textures and script sounds come from. The game loads them through the
// texture registry and the sound service; tools and fuzzers that look only at the file's
// structure pass their own.
struct SpriteLoaders {
  D3DTexture* (*texture)(const char* path) = nullptr;  // null = the file fails
  DSSound* (*sound)(const char* name) = nullptr;       // null = the sound is left out
};
const SpriteLoaders& DefaultSpriteLoaders();

// Where the "SoundVolume" setting (0..10000) is read when a sprite plays a sound; until one
// is set, 10000.
void SetSpriteSoundSetting(int (*setting)());

// Fills a freshly constructed SpriteData from a file image; `path` names the file (textures
// are found beside it). False, with a log line and everything loaded so far released, for a
// damaged file.
bool ParseSpriteImage(const uint8_t* bytes, size_t size, const char* path, SpriteData* data,
                      const SpriteLoaders& loaders);
// ParseSpriteImage of the file at path with the default loaders.
bool ParseSpriteFile(const char* path, SpriteData* data);
// Reads a number of a script at *cursor (optional '-', digits, one '.') and moves the cursor
// past it; never reads at or beyond end (null end: up to the first other character).
float ParseSpriteNumber(const char** cursor, const char* end);

// The shared data of the sprite file at path: a live one whose path matches without letter
// case gains a reference; otherwise the file is parsed. Null when it cannot be loaded.
SpriteData* AcquireSpriteData(const char* path);

template <typename Fn>
void SpriteData::ForEachAnimation(Fn fn) const {
  size_t at = 0;
  for (int32_t i = 0; i < animationCount && at < animations.size(); ++i) {
    const size_t words = animations[at] / 2;
    const char* name = reinterpret_cast<const char*>(&animations[at + 1]);
    const size_t nameWords = (std::char_traits<char>::length(name) + 2) / 2;
    fn(name, &animations[at + 1 + nameWords], words - 1 - nameWords);
    at += words;
  }
}
