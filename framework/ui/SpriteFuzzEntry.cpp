/*
 * Drives one sprite instance through all the animations of a file built from arbitrary bytes, so
 * that playing, drawing and point queries meet whatever the parser lets through.
 */
#include "framework/ui/SpriteFuzzEntry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/ui/Sprite.h"
#include "framework/ui/SpriteBuilder.h"

int SpriteFuzzFile(const uint8_t* bytes, size_t size) {
  SpriteData* data = SpriteLoadStructure(bytes, size, "sprite\\fuzz.spr");
  if (!data) return 0;
  std::vector<std::string> names;
  data->ForEachAnimation([&](const char* name, const uint16_t*, size_t) { names.emplace_back(name); });

  ISprite sprite;
  sprite.data = data;  // the instance holds the one reference
  sprite.scale[0] = sprite.scale[1] = sprite.scale[2] = 1.0f;
  // Mixes zero, tiny, negative and huge steps, in seconds, to reach the edges of the time
  // handling.
  static const double kSteps[] = {0.0, 0.001, 0.015, 0.02, 0.5, 3.0, -0.01, 1e7};
  for (const std::string& name : names) {
    for (uint32_t flags :
         {SPRITE_VISIBLE | SPRITE_PLAYING, SPRITE_VISIBLE | SPRITE_PLAYING | SPRITE_LOOP | 6u}) {
      // A name the loader listed must be playable, so a refusal here is made to count as a crash.
      if (!sprite.Play(name.c_str(), flags, 0.05)) std::abort();
      for (double dt : kSteps) {
        sprite.Advance(dt);
        sprite.Draw(true);
        int32_t x, y;
        for (int32_t i = -1; i < 3; ++i) sprite.GetPoint(&x, &y, i, kSpriteCurrentFrame);
        sprite.GetPointCount(kSpriteCurrentFrame);
      }
      sprite.GetAnimationLength(nullptr);
    }
  }
  for (uint32_t f = 0; f < 4; ++f) sprite.GetPointCount(f);
  return 1;
}
