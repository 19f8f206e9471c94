// Writes sprite files from a readable description, and describes a loaded sprite in the same
// words. The sprite compiler (tools/sprc) and the tests use it.
//
// Description: one statement per line; blank lines and lines starting with '#' are skipped.
//   format SPA5                          SPA2..SPA5, SPX0, SPX3..SPX5 (default SPA5)
//   texture NAME [BLEND]                 a picture beside the sprite file; blend mode 0..4
//   cell FRAME TEXTURE X Y W H OX OY     a rectangle of a texture placed at an offset
//   points FRAME X,Y [X,Y ...]           the anchor points of a frame
//   transform FRAME PART A0 A1 A2 B0 B1 B2   (version 5) the transform of a frame's cell
//   animation NAME SCRIPT                the script is the rest of the line
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SpriteData;

struct SpriteSource {
  std::string magic = "SPA5";
  struct Texture {
    std::string name;
    uint32_t blend = 0;
  };
  struct Cell {
    int frame = 0, texture = 0, x = 0, y = 0, w = 0, h = 0, ox = 0, oy = 0;
  };
  struct Points {
    int frame = 0;
    std::vector<std::pair<int, int>> xy;
  };
  struct Transform {
    int frame = 0, part = 0;
    float values[6] = {0, 0, 0, 1, 1, 1};
  };
  struct Animation {
    std::string name, script;
  };
  std::vector<Texture> textures;
  std::vector<Cell> cells;
  std::vector<Points> points;
  std::vector<Transform> transforms;
  std::vector<Animation> animations;
};

// False with `error` ("line N: ...") for a description that cannot be read.
bool SpriteParseDescription(std::string_view text, SpriteSource* out, std::string* error);
// The file image; false with `error` for a source no sprite file can hold (names too long,
// values out of range, scripts beyond the first 64 KB of the file).
bool SpriteWriteImage(const SpriteSource& source, std::string* image, std::string* error);
// A description of loaded data: the statements above, the animations as their compiled
// commands and lengths.
std::string SpriteDescribe(const SpriteData& data);
// Loads a file image without a device: textures and sounds are stand-ins that carry only
// their paths and names, so the file's structure can be looked at by tools and fuzzers.
// The caller releases the data; null (with a log line) when the file is refused.
SpriteData* SpriteLoadStructure(const uint8_t* bytes, size_t size, const char* path);
