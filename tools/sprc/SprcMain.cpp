// sprc SOURCE OUTPUT.spr   compiles a sprite description (see framework/ui/SpriteBuilder.h)
// sprc dump FILE.spr       prints a sprite file as the runtime loads it
#include <cstdio>
#include <fstream>
#include <string>

#include "framework/base/Log.h"
#include "framework/ui/SpriteBuilder.h"
#include "framework/ui/SpriteData.h"
#include "tools/ToolFiles.h"

namespace {

// The loader says why it refuses a file; no log file is written (no file kinds are set up).
void ToStderr(const char* text) { std::fputs(text, stderr); }

int Usage() {
  std::fprintf(stderr, "usage: sprc SOURCE OUTPUT.spr\n       sprc dump FILE.spr\n");
  return 2;
}

int Dump(const char* path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    std::fprintf(stderr, "sprc: cannot read %s\n", path);
    return 1;
  }
  SpriteData* data = SpriteLoadStructure(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
  if (!data) {
    std::fprintf(stderr, "sprc: %s is not a sprite file the game can load\n", path);
    return 1;
  }
  std::fputs(SpriteDescribe(*data).c_str(), stdout);
  data->Release();
  return 0;
}

int Compile(const char* sourcePath, const char* outPath) {
  std::string text, error, image;
  SpriteSource source;
  if (!ReadWholeFile(sourcePath, &text)) {
    std::fprintf(stderr, "sprc: cannot read %s\n", sourcePath);
    return 1;
  }
  if (!SpriteParseDescription(text, &source, &error) || !SpriteWriteImage(source, &image, &error)) {
    std::fprintf(stderr, "sprc: %s: %s\n", sourcePath, error.c_str());
    return 1;
  }
  // What the game would refuse is not written.
  SpriteData* check =
      SpriteLoadStructure(reinterpret_cast<const uint8_t*>(image.data()), image.size(), outPath);
  if (!check) {
    std::fprintf(stderr, "sprc: %s: the game would refuse this sprite\n", sourcePath);
    return 1;
  }
  check->Release();
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  if (!out.write(image.data(), std::streamsize(image.size())) || !out.flush()) {
    std::fprintf(stderr, "sprc: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetDebugOutput(&ToStderr);
  if (argc == 3 && std::string(argv[1]) == "dump") return Dump(argv[2]);
  if (argc == 3) return Compile(argv[1], argv[2]);
  return Usage();
}
