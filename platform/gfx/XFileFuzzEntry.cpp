#include "platform/gfx/XFileFuzzEntry.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/gfx/XModel.h"

namespace {

// The names of a model in a fixed order: frames (depth first), meshes, bones, animation sets
// and the frames the animations name.
struct Names {
  std::vector<std::string> frames, meshes, bones, sets, animated;
};

void CollectFrame(const xmodel::Frame& f, Names* n) {
  n->frames.push_back(f.name);
  for (const xmodel::Mesh& m : f.meshes) {
    n->meshes.push_back(m.name);
    for (const xmodel::Bone& b : m.bones) n->bones.push_back(b.name);
  }
  for (const xmodel::Frame& c : f.children) CollectFrame(c, n);
}

Names Collect(const xmodel::Model& model) {
  Names n;
  for (const xmodel::Frame& f : model.roots) CollectFrame(f, &n);
  for (const xmodel::AnimationSet& s : model.sets) {
    n.sets.push_back(s.name);
    for (const xmodel::Animation& a : s.animations) n.animated.push_back(a.frame);
  }
  return n;
}

// Made only of characters a name of the text form can hold.
bool HoldsAsText(const std::string& name) {
  for (char c : name)
    if (!std::isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.' && (unsigned char)c < 0x80)
      return false;
  return true;
}

// Names of text characters come back as they were (numbers and keywords too); any name
// comes back the same wherever the model repeats it, so a bone or an animation that named a
// frame still names one.
bool SameNames(const Names& a, const Names& b) {
  const std::vector<std::string> Names::*lists[] = {&Names::frames, &Names::meshes, &Names::bones,
                                                    &Names::sets, &Names::animated};
  for (auto list : lists) {
    if ((a.*list).size() != (b.*list).size()) return false;
    for (size_t i = 0; i < (a.*list).size(); ++i)
      if (HoldsAsText((a.*list)[i]) && (a.*list)[i] != (b.*list)[i]) return false;
  }
  const std::set<std::string> framesA(a.frames.begin(), a.frames.end()),
      framesB(b.frames.begin(), b.frames.end());
  for (auto list : {&Names::bones, &Names::animated})
    for (size_t i = 0; i < (a.*list).size(); ++i)
      if (framesA.count((a.*list)[i]) && !framesB.count((b.*list)[i])) return false;
  return true;
}

// Every reference the reader kept stands for an object, and never for one that holds it (a
// walk that follows references would then never end).
bool ReferencesResolveOutsideTheirHolders(const xfile::Object& o, std::vector<const xfile::Object*>* holders,
                                          int depth) {
  if (depth > 200) return false;
  for (const auto& c : o.children) {
    if (c->isReference) {
      if (!c->target || std::find(holders->begin(), holders->end(), c->target) != holders->end())
        return false;
      continue;
    }
    holders->push_back(c.get());
    const bool ok = ReferencesResolveOutsideTheirHolders(*c, holders, depth + 1);
    holders->pop_back();
    if (!ok) return false;
  }
  return true;
}

bool IsType(const xfile::Object& o, const char* type) { return strcasecmp(o.type.c_str(), type) == 0; }

// Every animation the file's sets hold is in the model, whatever frame it names or none.
bool EveryAnimationKept(const xmodel::Model& model) {
  size_t set = 0;
  for (const auto& o : model.document.objects) {
    const xfile::Object& s = o->Resolved();
    if (!IsType(s, "AnimationSet")) continue;
    if (set >= model.sets.size()) return false;
    size_t animations = 0;
    for (const auto& c : s.children) animations += IsType(c->Resolved(), "Animation");
    if (model.sets[set++].animations.size() != animations) return false;
  }
  return set == model.sets.size();
}

}  // namespace

int GfxFuzzXFile(const uint8_t* data, size_t size) {
  xmodel::Model model;
  std::string error;
  if (!xmodel::Load(data, size, &model, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const auto& o : model.document.objects) {
    std::vector<const xfile::Object*> holders{o.get()};
    if (!o->isReference && !ReferencesResolveOutsideTheirHolders(*o, &holders, 0)) std::abort();
  }
  if (!EveryAnimationKept(model)) std::abort();
  const std::string text = xmodel::WriteText(model);
  const auto a = model.Count();
  const Names names = Collect(model);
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
    if (!SameNames(names, Collect(again))) std::abort();
  }
  return 1;
}
