// xinfo FILE.x: reads a model through the runtime's own .x reader and prints what it holds,
//   frames N meshes N triangles N animation-sets N skin-weights N
// A file the reader refuses gets one line saying why and exit status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/gfx/XModel.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xinfo FILE.x\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "xinfo: %s: cannot open the file\n", argv[1]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  xmodel::Model model;
  std::string error;
  if (!xmodel::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &model, &error)) {
    std::fprintf(stderr, "xinfo: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const xmodel::Model::Counts c = model.Count();
  std::printf("frames %u meshes %u triangles %u animation-sets %u skin-weights %u\n", c.frames, c.meshes,
              c.triangles, c.animationSets, c.skinWeights);
  return 0;
}
