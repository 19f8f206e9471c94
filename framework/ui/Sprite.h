// Sprite instances: one placed, animated copy of a sprite file. An instance shares its file's
// SpriteData, plays one named animation at a time against the frame clock, moves itself by
// the script's moves, plays the script's sounds, reports labels and the animation's end
// through callbacks and draws the cells of its current frame. Every instance is kept in one
// list; the frame step advances and draws group 0, owners draw their own groups.
//
// Main thread only. An instance destroyed while sprite callbacks run (from a callback, or
// during UpdateSprites) leaves the list at once and is freed when the outermost advance ends.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "framework/ui/SpriteData.h"
#include "platform/gfx/D3D9Types.h"

class ISprite;

// Callbacks return 0 to stop the advance.
using SpriteUpdateCallback = int (*)(ISprite* sprite, double step, uint32_t user);
using SpriteEndCallback = int (*)(ISprite* sprite, double stepTime, uint32_t user);
using SpriteLabelCallback = int (*)(ISprite* sprite, uint8_t letter, uint32_t user);

enum : uint32_t {
  SPRITE_VISIBLE = 0x01,
  SPRITE_MIRROR_X = 0x02,
  SPRITE_MIRROR_Y = 0x04,
  SPRITE_PLAYING = 0x08,
  SPRITE_LOOP = 0x10,
};
// GetPointCount / GetPoint: the frame shown now.
constexpr uint32_t kSpriteCurrentFrame = 0xFFFFFFFFu;

class ISprite {
 public:
  ISprite();
  ~ISprite();
  ISprite(const ISprite&) = delete;
  // Copies every field; the target holds its own reference on the data.
  ISprite& operator=(const ISprite& source);

  // A new loaded instance, or null when the sprite cannot be loaded.
  static ISprite* Create(const char* name);
  // Frees the instance (later, when sprite callbacks are running). Returns 0.
  static int Destroy(ISprite* sprite);

  // Gives the instance the data of the sprite name (file kind 10). False, instance unchanged,
  // when the file cannot be loaded.
  bool Load(const char* name);
  ISprite* CopyTo(ISprite* target) const;
  ISprite* Clone() const;

  // Starts the named animation with the given flags (they replace all flags) and catches up
  // `start` seconds. False for an unknown name (nothing changes), without data, or when a
  // callback destroyed the instance.
  bool Play(const char* name, uint32_t flags, double start);
  // False without data, when a callback asked to stop, or when the instance was destroyed.
  bool Advance(double seconds);
  void Draw(bool setBlend);
  // Draws the cells of the current frame whose blend mode is `blendMode` as a quad facing the
  // screen at position + world offset, projected through the camera: a cell is its size /
  // pixels per unit wide in world units, scaled, mirrored, then turned by the angle and its
  // cell transform (a: x, y offset and turn in radians; b: x, y scale). Nothing is drawn when
  // the point lies outside the depth range.
  void DrawProjected(int32_t blendMode);

  void GetRect(RECT* out) const;
  uint32_t GetPointCount(uint32_t frame) const;
  bool GetPoint(int32_t* x, int32_t* y, int32_t index, uint32_t frame) const;
  double GetAnimationLength(const char* name) const;
  bool IsLoaded() const { return data != nullptr; }

  SpriteData* data = nullptr;
  uint32_t flags = 0;
  // Unique for the run: code that remembers sprites across frames tells a new sprite made at a
  // freed one's address from the old one.
  uint32_t serial = 0;
  float worldOffset[3] = {0, 0, 0};
  float position[3] = {0, 0, 0};
  float moveStep[3] = {0, 0, 0};
  float angle = 0;
  double animationTime = 0;
  double stepDuration = 0;
  double stepTime = 0;
  uint32_t currentFrame = 0;
  uint32_t frameDuration = 0;
  double frameTime = 0;
  uint32_t moveStepsTotal = 0, moveStepsDone = 0;
  uint32_t listActive = 0;
  std::string animationName;
  const uint16_t* animationStart = nullptr;
  const uint16_t* frameCursor = nullptr;
  const uint16_t* commandCursor = nullptr;
  RECT bounds{0, 0, 0, 0};
  uint32_t drawn = 0;
  int32_t blendMode = 5;  // 5: each texture's own mode
  float scale[3] = {0, 0, 0};
  D3DCOLOR color = 0;
  float timeScale = 0;
  uint32_t textureFilter = 0;
  uint32_t group = 0;
  float pixelsPerUnit = 64.0f;
  uint32_t user[64] = {};
  SpriteUpdateCallback updateCallback = nullptr;
  uint32_t updateUser = 0;
  SpriteEndCallback endCallback = nullptr;
  uint32_t endUser = 0;
  SpriteLabelCallback labelCallback = nullptr;
  uint32_t labelUser = 0;

 private:
  bool Step(double dt, bool catchUp);
  uint32_t CellBlendMode(const SpriteCell& cell) const;
  bool LoadStep();
  bool Label(uint16_t letter);
  void MoveOnce();
  void MoveRemaining();
  void ForgetAnimation();

  bool m_destroyed = false;  // waits to be freed at the end of the outermost advance
};

extern std::list<ISprite*> g_SpriteList;

// Advances every instance of the group (seconds != 0), or clears every drawn flag (0).
void UpdateSprites(double seconds, uint32_t group);
// Draws every visible loaded instance of the group not yet drawn in this frame.
void DrawSprites(uint32_t group, bool setBlend);
// DrawProjected of every visible loaded instance of the group, for one blend mode.
void DrawSpritesProjected(int32_t blendMode, uint32_t group);
void ResetSpriteDrawFlags();
void ResetSpriteBounds();
void DestroyAllSprites();
std::list<ISprite*>::iterator SpritesBegin();
std::list<ISprite*>::iterator SpritesEnd();
uint32_t GetSpriteCount();
// A ready-made callback that destroys its instance and stops.
int DestroySpriteCallback(ISprite* sprite, uint8_t letter, uint32_t user);

// Frees every instance (those waiting to be freed too) and every sprite file's data.
void ResetSpritesForTest();
