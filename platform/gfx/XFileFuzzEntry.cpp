#include "platform/gfx/XFileFuzzEntry.h"

#include <cstdlib>
#include <string>

#include "platform/gfx/XModel.h"

int GfxFuzzXFile(const uint8_t* data, size_t size) {
  xmodel::Model model;
  std::string error;
  if (!xmodel::Load(data, size, &model, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const std::string text = xmodel::WriteText(model);
  const auto a = model.Count();
  for (int form = 0; form < 4; ++form) {
    std::string written;
    if (!xfile::ConvertText(text, form & 1, form & 2, &written, &error)) std::abort();
    xmodel::Model again;
    if (!xmodel::Load(reinterpret_cast<const uint8_t*>(written.data()), written.size(), &again, &error))
      std::abort();
    const auto b = again.Count();
    // Frames written for loose meshes come back as real frames; everything else must agree.
    if (a.meshes != b.meshes || a.triangles != b.triangles || a.animationSets != b.animationSets ||
        a.skinWeights != b.skinWeights || b.frames < a.frames)
      std::abort();
  }
  return 1;
}
