#include "platform/gfx/XModel.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace xmodel {

namespace {

bool Is(const xfile::Object& o, const char* type) { return strcasecmp(o.type.c_str(), type) == 0; }

// Whether a name of text-name characters needs a '_' in front to read back as itself: after
// its leading underscores it would read as a number or a keyword ("12", "template", "DWORD",
// "nan", "_12").
bool NeedsEscape(const std::string& name) {
  const size_t k = name.find_first_not_of('_');
  return k != std::string::npos && !xfile::IsTextName(name.substr(k));
}

// Our writer marks its files with a top-level data object of a template of its own: only in
// such a file does a name carry the '_' the writer put in front (see Ident). The file declares
// the template, and the binary form keeps declarations, so the mark survives the conversion.
const xfile::Guid kTidEscapedNames = {
    0xca65b547, 0x63a2, 0x4210, {0xb4, 0x5d, 0x8c, 0xd4, 0x1f, 0xd8, 0x8b, 0xf2}};

bool IsEscapeMark(const xfile::Object& o) { return !o.isReference && o.guid == kTidEscapedNames; }

// A name as the model holds it. In a file our writer marked, the '_' it put in front of a name
// that would not read back as itself comes off again, here and in the strings that name a
// frame, so that the names still match; other names there, "_Root" among them, stay as
// written. Every other file's names stay exactly as the file holds them: an exporter's
// "_01" is "_01", and an old file of ours without the mark keeps its '_' too.
std::string NameFromFile(const std::string& name, bool escaped) {
  if (!escaped || name.size() < 2 || name[0] != '_' || !xfile::IsTextName(name)) return name;
  std::string rest = name.substr(1);
  return NeedsEscape(rest) ? rest : name;
}

std::string Where(const std::string& mesh) { return mesh.empty() ? std::string("mesh") : "mesh " + mesh; }

D3DXMATRIX ReadMatrix(xfile::DataReader& r) {
  D3DXMATRIX m;
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = r.F32();
  return m;
}

bool ReadMaterial(const xfile::Object& o, Material* out, std::string* error) {
  xfile::DataReader r(o.data);
  D3DMATERIAL9& m = out->material;
  m.Diffuse = {r.F32(), r.F32(), r.F32(), r.F32()};
  m.Power = r.F32();
  m.Specular = {r.F32(), r.F32(), r.F32(), 1.0f};
  m.Emissive = {r.F32(), r.F32(), r.F32(), 1.0f};
  m.Ambient = {0, 0, 0, 0};
  if (!r.ok()) return *error = "material " + o.name + " is short", false;
  for (const auto& c : o.children) {
    const xfile::Object& t = c->Resolved();
    if (!Is(t, "TextureFilename")) continue;
    xfile::DataReader tr(t.data);
    out->texture = tr.Str();
    out->hasTexture = tr.ok();
  }
  return true;
}

class MeshBuilder {
 public:
  MeshBuilder(const xfile::Object& o, bool escaped, Mesh* out, std::string* error)
      : o_(o), escaped_(escaped), out_(out), error_(error) {}

  bool Build() {
    out_->name = NameFromFile(o_.name, escaped_);
    xfile::DataReader r(o_.data);
    const DWORD nv = r.U32();
    if (!r.Fits(nv, 12)) return Fail("vertex count " + std::to_string(nv) + " exceeds the data");
    positions_.resize(nv);
    for (auto& p : positions_) p = {r.F32(), r.F32(), r.F32()};
    const DWORD nf = r.U32();
    if (!r.Fits(nf, 4)) return Fail("face count exceeds the data");
    faces_.resize(nf);
    for (DWORD f = 0; f < nf; ++f) {
      const DWORD n = r.U32();
      if (!r.Fits(n, 4)) return Fail("face " + std::to_string(f) + " exceeds the data");
      if (n < 3) return Fail("face " + std::to_string(f) + " has " + std::to_string(n) + " corners");
      faces_[f].resize(n);
      for (DWORD& v : faces_[f]) {
        v = r.U32();
        if (v >= nv)
          return Fail("face " + std::to_string(f) + " names vertex " + std::to_string(v) + " of " +
                      std::to_string(nv));
      }
    }
    if (!r.ok()) return Fail("data is short");
    out_->polygons = nf;
    for (const auto& c : o_.children) {
      const xfile::Object& ch = c->Resolved();
      bool ok = true;
      if (Is(ch, "MeshNormals")) ok = Normals(ch);
      else if (Is(ch, "MeshTextureCoords")) ok = TexCoords(ch);
      else if (Is(ch, "MeshVertexColors")) ok = Colors(ch);
      else if (Is(ch, "MeshMaterialList")) ok = MaterialList(ch);
      else if (Is(ch, "SkinWeights")) skinObjects_.push_back(&ch);
      else if (Is(ch, "XSkinMeshHeader") || Is(ch, "VertexDuplicationIndices") || Is(ch, "DeclData") ||
               Is(ch, "FVFData") || Is(ch, "MeshFaceWraps") || Is(ch, "EffectInstance"))
        ;
      else out_->extras.push_back(c.get());
      if (!ok) return false;
    }
    return Assemble();
  }

 private:
  bool Fail(const std::string& what) {
    *error_ = Where(o_.name) + ": " + what;
    return false;
  }

  bool Normals(const xfile::Object& ch) {
    xfile::DataReader r(ch.data);
    const DWORD n = r.U32();
    if (!r.Fits(n, 12)) return Fail("normal count exceeds the data");
    normals_.resize(n);
    for (auto& v : normals_) v = {r.F32(), r.F32(), r.F32()};
    const DWORD nf = r.U32();
    if (nf != faces_.size())
      return Fail("normals name " + std::to_string(nf) + " faces of " + std::to_string(faces_.size()));
    faceNormals_.resize(nf);
    for (DWORD f = 0; f < nf; ++f) {
      const DWORD k = r.U32();
      if (k != faces_[f].size() || !r.Fits(k, 4))
        return Fail("normals of face " + std::to_string(f) + " do not match it");
      faceNormals_[f].resize(k);
      for (DWORD& v : faceNormals_[f]) {
        v = r.U32();
        if (v >= n)
          return Fail("face " + std::to_string(f) + " names normal " + std::to_string(v) + " of " +
                      std::to_string(n));
      }
    }
    return r.ok() || Fail("normals are short");
  }

  bool TexCoords(const xfile::Object& ch) {
    xfile::DataReader r(ch.data);
    const DWORD n = r.U32();
    if (!r.Fits(n, 8)) return Fail("texture coordinate count exceeds the data");
    if (n < positions_.size())
      return Fail(std::to_string(n) + " texture coordinates for " + std::to_string(positions_.size()) +
                  " vertices");
    uv_.resize(positions_.size());
    for (DWORD i = 0; i < n; ++i) {
      float u = r.F32(), v = r.F32();
      if (i < uv_.size()) uv_[i] = {u, v};
    }
    return r.ok() || Fail("texture coordinates are short");
  }

  bool Colors(const xfile::Object& ch) {
    xfile::DataReader r(ch.data);
    const DWORD n = r.U32();
    if (!r.Fits(n, 20)) return Fail("vertex colour count exceeds the data");
    colors_.assign(positions_.size(), 0xFFFFFFFFu);
    for (DWORD i = 0; i < n; ++i) {
      const DWORD index = r.U32();
      float c[4] = {r.F32(), r.F32(), r.F32(), r.F32()};
      if (index >= positions_.size())
        return Fail("vertex colour for vertex " + std::to_string(index) + " of " +
                    std::to_string(positions_.size()));
      auto b = [](float f) { return (DWORD)(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
      colors_[index] = b(c[3]) << 24 | b(c[0]) << 16 | b(c[1]) << 8 | b(c[2]);
    }
    return r.ok() || Fail("vertex colours are short");
  }

  bool MaterialList(const xfile::Object& ch) {
    xfile::DataReader r(ch.data);
    const DWORD nm = r.U32();
    const DWORD ni = r.U32();
    if (!r.Fits(ni, 4)) return Fail("material list exceeds the data");
    std::vector<DWORD> index(ni);
    for (DWORD& i : index) {
      i = r.U32();
      if (i >= nm) return Fail("face material " + std::to_string(i) + " of " + std::to_string(nm));
    }
    if (ni == 0 && !faces_.empty()) return Fail("material list names no faces");
    faceMaterial_.resize(faces_.size());
    for (size_t f = 0; f < faces_.size(); ++f) faceMaterial_[f] = index[std::min(f, index.size() - 1)];
    std::vector<Material> materials;
    for (const auto& c : ch.children) {
      const xfile::Object& m = c->Resolved();
      if (!Is(m, "Material")) continue;
      Material mat;
      if (!ReadMaterial(m, &mat, error_)) return false;
      materials.push_back(std::move(mat));
    }
    if (materials.size() < nm)
      return Fail("material list names " + std::to_string(nm) + " materials but holds " +
                  std::to_string(materials.size()));
    materials.resize(nm);
    out_->materials = std::move(materials);
    return true;
  }

  bool Assemble() {
    const size_t nv = positions_.size();
    // A vertex used with two different normals is split; the first normal keeps the original.
    std::vector<DWORD> origin(nv);
    std::vector<DWORD> normalOf(nv, 0xFFFFFFFFu);
    for (DWORD v = 0; v < nv; ++v) origin[v] = v;
    std::map<std::pair<DWORD, DWORD>, DWORD> split;
    std::vector<std::vector<DWORD>> corners(faces_.size());
    for (size_t f = 0; f < faces_.size(); ++f) {
      corners[f] = faces_[f];
      if (faceNormals_.empty()) continue;
      for (size_t k = 0; k < faces_[f].size(); ++k) {
        const DWORD v = faces_[f][k], n = faceNormals_[f][k];
        if (normalOf[v] == 0xFFFFFFFFu || normalOf[v] == n) {
          normalOf[v] = n;
          continue;
        }
        auto [it, added] = split.emplace(std::make_pair(v, n), (DWORD)origin.size());
        if (added) {
          origin.push_back(v);
          normalOf.push_back(n);
        }
        corners[f][k] = it->second;
      }
    }
    DWORD fvf = D3DFVF_XYZ;
    if (!normals_.empty()) fvf |= D3DFVF_NORMAL;
    if (!colors_.empty()) fvf |= D3DFVF_DIFFUSE;
    if (!uv_.empty()) fvf |= D3DFVF_TEX1;
    const UINT stride = GfxFvfVertexSize(fvf);
    out_->fvf = fvf;
    out_->numVertices = (DWORD)origin.size();
    out_->vertices.assign((size_t)out_->numVertices * stride, 0);
    for (DWORD v = 0; v < out_->numVertices; ++v) {
      uint8_t* p = out_->vertices.data() + (size_t)v * stride;
      const DWORD o = origin[v];
      std::memcpy(p, &positions_[o], 12);
      p += 12;
      if (fvf & D3DFVF_NORMAL) {
        D3DXVECTOR3 n = normalOf[v] < normals_.size() ? normals_[normalOf[v]] : D3DXVECTOR3(0, 0, 0);
        std::memcpy(p, &n, 12);
        p += 12;
      }
      if (fvf & D3DFVF_DIFFUSE) {
        std::memcpy(p, &colors_[o], 4);
        p += 4;
      }
      if (fvf & D3DFVF_TEX1) std::memcpy(p, &uv_[o], 8);
    }
    // Triangles: each n-sided face as a fan of n-2, grouped by material in a stable order.
    struct Tri {
      DWORD attr, a, b, c;
    };
    std::vector<Tri> tris;
    for (size_t f = 0; f < corners.size(); ++f) {
      const DWORD attr = faceMaterial_.empty() ? 0 : faceMaterial_[f];
      for (size_t k = 1; k + 1 < corners[f].size(); ++k)
        tris.push_back({attr, corners[f][0], corners[f][k], corners[f][k + 1]});
    }
    std::stable_sort(tris.begin(), tris.end(), [](const Tri& x, const Tri& y) { return x.attr < y.attr; });
    for (const Tri& t : tris) {
      out_->indices.insert(out_->indices.end(), {t.a, t.b, t.c});
      out_->attributes.push_back(t.attr);
    }
    if (out_->materials.empty()) {
      Material m;
      m.material.Diffuse = {1, 1, 1, 1};
      out_->materials.push_back(m);
    }
    // Skin weights name the file's vertices; each reaches every copy made by the split.
    std::vector<std::vector<DWORD>> copies(nv);
    for (DWORD v = 0; v < out_->numVertices; ++v) copies[origin[v]].push_back(v);
    for (const xfile::Object* s : skinObjects_) {
      xfile::DataReader r(s->data);
      Bone b;
      b.name = NameFromFile(r.Str(), escaped_);
      const DWORD n = r.U32();
      if (!r.Fits(n, 8)) return Fail("skin weights of " + b.name + " exceed the data");
      std::vector<DWORD> idx(n);
      for (DWORD& i : idx) {
        i = r.U32();
        if (i >= nv)
          return Fail("skin weights of " + b.name + " name vertex " + std::to_string(i) + " of " +
                      std::to_string(nv));
      }
      std::vector<float> w(n);
      for (float& x : w) x = r.F32();
      b.offset = ReadMatrix(r);
      if (!r.ok()) return Fail("skin weights of " + b.name + " are short");
      for (DWORD k = 0; k < n; ++k)
        for (DWORD v : copies[idx[k]]) {
          b.vertices.push_back(v);
          b.weights.push_back(w[k]);
        }
      out_->bones.push_back(std::move(b));
    }
    return true;
  }

  const xfile::Object& o_;
  const bool escaped_;
  Mesh* out_;
  std::string* error_;
  std::vector<D3DXVECTOR3> positions_, normals_;
  std::vector<std::vector<DWORD>> faces_, faceNormals_;
  std::vector<D3DXVECTOR2> uv_;
  std::vector<DWORD> colors_, faceMaterial_;
  std::vector<const xfile::Object*> skinObjects_;
};

constexpr int kMaxFrameDepth = 64;

bool BuildFrame(const xfile::Object& o, bool escaped, Frame* out, std::string* error, int depth) {
  if (depth > kMaxFrameDepth) return *error = "frames nest too deeply", false;
  out->name = NameFromFile(o.name, escaped);
  D3DXMatrixIdentity(&out->matrix);
  for (const auto& c : o.children) {
    const xfile::Object& ch = c->Resolved();
    if (Is(ch, "FrameTransformMatrix")) {
      xfile::DataReader r(ch.data);
      out->matrix = ReadMatrix(r);
      if (!r.ok()) return *error = "frame " + o.name + ": matrix is short", false;
    } else if (Is(ch, "Frame")) {
      if (c->isReference) continue;  // a reference to a frame does not copy it
      Frame f;
      if (!BuildFrame(ch, escaped, &f, error, depth + 1)) return false;
      out->children.push_back(std::move(f));
    } else if (Is(ch, "Mesh")) {
      Mesh m;
      if (!MeshBuilder(ch, escaped, &m, error).Build()) return false;
      out->meshes.push_back(std::move(m));
    } else {
      out->extras.push_back(c.get());
    }
  }
  return true;
}

bool BuildAnimation(const xfile::Object& o, bool escaped, Animation* out, std::string* error) {
  for (const auto& c : o.children) {
    const xfile::Object& ch = c->Resolved();
    if (c->isReference || Is(ch, "Frame")) {
      // The name it moves, whatever the reference found of that name: where no frame of the
      // hierarchy bears it, the animation moves nothing but still lasts as long as its keys.
      out->frame = NameFromFile(c->isReference ? c->name : ch.name, escaped);
      continue;
    }
    if (!Is(ch, "AnimationKey")) continue;
    xfile::DataReader r(ch.data);
    const DWORD type = r.U32();
    const DWORD n = r.U32();
    if (!r.Fits(n, 8)) return *error = "animation key count exceeds the data", false;
    static const DWORD kValues[] = {4, 3, 3, 0, 16};
    if (type > 4 || type == 3) return *error = "animation key of unknown type " + std::to_string(type), false;
    for (DWORD k = 0; k < n; ++k) {
      const float time = (float)r.U32();
      const DWORD nv = r.U32();
      if (nv != kValues[type])
        return *error =
                   "animation key with " + std::to_string(nv) + " values for type " + std::to_string(type),
               false;
      float v[16];
      for (DWORD i = 0; i < nv; ++i) v[i] = r.F32();
      if (!r.ok()) return *error = "animation keys are short", false;
      if (type == 0) {
        out->rotation.push_back({time, D3DXQUATERNION(v[1], v[2], v[3], v[0])});
      } else if (type == 1) {
        out->scale.push_back({time, D3DXVECTOR3(v[0], v[1], v[2])});
      } else if (type == 2) {
        out->translation.push_back({time, D3DXVECTOR3(v[0], v[1], v[2])});
      } else {
        D3DXMATRIX m;
        std::memcpy(m.m, v, sizeof v);
        D3DXVECTOR3 s, t;
        D3DXQUATERNION q;
        if (FAILED(D3DXMatrixDecompose(&s, &q, &t, &m)))
          return *error = "animation matrix key cannot be decomposed", false;
        out->scale.push_back({time, s});
        out->rotation.push_back({time, q});
        out->translation.push_back({time, t});
      }
    }
  }
  return true;
}

void CountFrame(const Frame& f, Model::Counts* c) {
  if (!f.synthesized) ++c->frames;
  for (const Mesh& m : f.meshes) {
    ++c->meshes;
    c->triangles += (DWORD)m.attributes.size();
    c->skinWeights += (DWORD)m.bones.size();
  }
  for (const Frame& ch : f.children) CountFrame(ch, c);
}

void CollectFrameNames(const Frame& f, std::set<std::string>* names) {
  names->insert(f.name);
  for (const Frame& c : f.children) CollectFrameNames(c, names);
}

// The names of the hierarchy's frames: what an animation can move.
std::set<std::string> FrameNames(const Model& model) {
  std::set<std::string> names;
  for (const Frame& f : model.roots) CollectFrameNames(f, &names);
  return names;
}

}  // namespace

Model::Counts Model::Count() const {
  Counts c;
  for (const Frame& f : roots) CountFrame(f, &c);
  c.animationSets = (DWORD)sets.size();
  return c;
}

namespace {

// The meshes that the frames of the hierarchy hold by reference.
void CollectMeshReferences(const xfile::Object& frame, std::set<const xfile::Object*>* out, int depth) {
  if (depth > kMaxFrameDepth) return;
  for (const auto& c : frame.children) {
    if (c->isReference && c->target && Is(*c->target, "Mesh")) out->insert(c->target);
    else if (!c->isReference && Is(*c, "Frame")) CollectMeshReferences(*c, out, depth + 1);
  }
}

}  // namespace

bool Load(const uint8_t* data, size_t size, Model* out, std::string* error) {
  *out = Model();
  if (!xfile::Parse(data, size, &out->document, error)) return false;
  const auto& objects = out->document.objects;
  const bool escaped =
      std::any_of(objects.begin(), objects.end(), [](const auto& o) { return IsEscapeMark(*o); });
  // A mesh written at the top and placed by a frame's reference is drawn where the frame puts
  // it, not a second time at the origin.
  std::set<const xfile::Object*> placed;
  for (const auto& o : objects)
    if (!o->isReference && Is(*o, "Frame")) CollectMeshReferences(*o, &placed, 0);
  for (const auto& o : objects) {
    const xfile::Object& ob = o->Resolved();
    if (IsEscapeMark(*o) || placed.count(&ob)) {
    } else if (Is(ob, "Frame")) {
      Frame f;
      if (!BuildFrame(ob, escaped, &f, error, 0)) return false;
      out->roots.push_back(std::move(f));
    } else if (Is(ob, "Mesh")) {
      Frame f;
      f.synthesized = true;
      D3DXMatrixIdentity(&f.matrix);
      Mesh m;
      if (!MeshBuilder(ob, escaped, &m, error).Build()) return false;
      f.meshes.push_back(std::move(m));
      out->roots.push_back(std::move(f));
    } else if (Is(ob, "AnimationSet")) {
      AnimationSet s;
      s.name = NameFromFile(ob.name, escaped);
      for (const auto& c : ob.children) {
        const xfile::Object& a = c->Resolved();
        if (!Is(a, "Animation")) continue;
        Animation anim;
        if (!BuildAnimation(a, escaped, &anim, error)) return false;
        s.animations.push_back(std::move(anim));
      }
      out->sets.push_back(std::move(s));
    } else if (Is(ob, "AnimTicksPerSecond")) {
      xfile::DataReader r(ob.data);
      const DWORD t = r.U32();
      if (!r.ok() || t == 0) return *error = "AnimTicksPerSecond must be a positive number", false;
      out->ticksPerSecond = t;
      out->hasTicksPerSecond = true;
    } else if (Is(ob, "Material") || Is(ob, "Header")) {
    } else {
      out->topLevelExtras.push_back(o.get());
    }
  }
  // An animation of a frame outside the hierarchy (one inside a mesh, written inline in the
  // animation, unnamed, a mesh's name or none at all) moves nothing, but is kept: its keys
  // count towards the set's length, so that a loop, a play-once set and its events run as
  // long as the file says.
  return true;
}

// ---- writer ----
namespace {

void Put(std::string* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Written in place at the end of the text: a name may be longer than any fixed buffer, and a
// cut line would leave the file without its braces.
void Put(std::string* s, const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n > 0) {
    const size_t at = s->size();
    s->resize(at + (size_t)n + 1);
    std::vsnprintf(&(*s)[at], (size_t)n + 1, fmt, again);
    s->resize(at + (size_t)n);
  }
  va_end(again);
}

// A key's time is kept as a float, in which the largest tick a file can hold (2^32 - 1)
// rounds up to 2^32: it goes back to the file's DWORD range, not past it.
DWORD KeyTime(float time) {
  if (!(time > 0.0f)) return 0;
  if (time >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<DWORD>(time);
}

std::string Quote(const std::string& text) {
  std::string q;
  for (char c : text)
    if (c != '"') q += c;
  return q;
}

// A name as the file holds it, the same wherever it stands (an object's name, a reference, a
// skin's bone), so that what named a frame still does: a character a text name cannot hold
// becomes '_', and a name that would not read back as itself gets one '_' in front, which
// NameFromFile takes off again in a file with the mark. "12" is written "_12" and "_12"
// "__12"; "_Root" stays.
std::string Ident(const std::string& name) {
  std::string s;
  for (char c : name) {
    const bool held =
        std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.' || (unsigned char)c >= 0x80;
    s += held ? c : '_';
  }
  if (NeedsEscape(s)) s.insert(s.begin(), '_');
  return s;
}

void WriteMatrix(std::string* s, const D3DXMATRIX& m) {
  for (int i = 0; i < 16; ++i) Put(s, "%.9g%s", m.m[i / 4][i % 4], i == 15 ? ";;\n" : ",");
}

void WriteMesh(std::string* s, const Mesh& m) {
  const UINT stride = GfxFvfVertexSize(m.fvf);
  auto vertex = [&](DWORD v) { return m.vertices.data() + (size_t)v * stride; };
  auto floats = [&](DWORD v, size_t offset, float* out, int n) {
    std::memcpy(out, vertex(v) + offset, 4 * n);
  };
  Put(s, "Mesh %s {\n%u;\n", Ident(m.name).c_str(), m.numVertices);
  for (DWORD v = 0; v < m.numVertices; ++v) {
    float p[3];
    floats(v, 0, p, 3);
    Put(s, "%.9g;%.9g;%.9g;%s\n", p[0], p[1], p[2], v + 1 == m.numVertices ? ";" : ",");
  }
  const DWORD nt = (DWORD)m.attributes.size();
  Put(s, "%u;\n", nt);
  for (DWORD t = 0; t < nt; ++t)
    Put(s, "3;%u,%u,%u;%s\n", m.indices[t * 3], m.indices[t * 3 + 1], m.indices[t * 3 + 2],
        t + 1 == nt ? ";" : ",");
  size_t offset = 12;
  if (m.fvf & D3DFVF_NORMAL) {
    Put(s, "MeshNormals {\n%u;\n", m.numVertices);
    for (DWORD v = 0; v < m.numVertices; ++v) {
      float n[3];
      floats(v, offset, n, 3);
      Put(s, "%.9g;%.9g;%.9g;%s\n", n[0], n[1], n[2], v + 1 == m.numVertices ? ";" : ",");
    }
    Put(s, "%u;\n", nt);
    for (DWORD t = 0; t < nt; ++t)
      Put(s, "3;%u,%u,%u;%s\n", m.indices[t * 3], m.indices[t * 3 + 1], m.indices[t * 3 + 2],
          t + 1 == nt ? ";" : ",");
    Put(s, "}\n");
    offset += 12;
  }
  if (m.fvf & D3DFVF_DIFFUSE) {
    Put(s, "MeshVertexColors {\n%u;\n", m.numVertices);
    for (DWORD v = 0; v < m.numVertices; ++v) {
      DWORD c;
      std::memcpy(&c, vertex(v) + offset, 4);
      Put(s, "%u;%.9g;%.9g;%.9g;%.9g;;%s\n", v, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
          (c & 255) / 255.0, (c >> 24) / 255.0, v + 1 == m.numVertices ? ";" : ",");
    }
    Put(s, "}\n");
    offset += 4;
  }
  if (m.fvf & D3DFVF_TEX1) {
    Put(s, "MeshTextureCoords {\n%u;\n", m.numVertices);
    for (DWORD v = 0; v < m.numVertices; ++v) {
      float uv[2];
      floats(v, offset, uv, 2);
      Put(s, "%.9g;%.9g;%s\n", uv[0], uv[1], v + 1 == m.numVertices ? ";" : ",");
    }
    Put(s, "}\n");
  }
  Put(s, "MeshMaterialList {\n%u;\n%u;\n", (DWORD)m.materials.size(), nt);
  for (DWORD t = 0; t < nt; ++t) Put(s, "%u%s\n", m.attributes[t], t + 1 == nt ? ";" : ",");
  for (const Material& mat : m.materials) {
    const D3DMATERIAL9& d = mat.material;
    Put(s, "Material {\n%.9g;%.9g;%.9g;%.9g;;\n%.9g;\n%.9g;%.9g;%.9g;;\n%.9g;%.9g;%.9g;;\n", d.Diffuse.r,
        d.Diffuse.g, d.Diffuse.b, d.Diffuse.a, d.Power, d.Specular.r, d.Specular.g, d.Specular.b,
        d.Emissive.r, d.Emissive.g, d.Emissive.b);
    if (mat.hasTexture) s->append("TextureFilename {\n\"" + Quote(mat.texture) + "\";\n}\n");
    Put(s, "}\n");
  }
  Put(s, "}\n");
  if (!m.bones.empty()) {
    Put(s, "XSkinMeshHeader {\n0;\n0;\n%u;\n}\n", (DWORD)m.bones.size());
    for (const Bone& b : m.bones) {
      s->append("SkinWeights {\n\"" + Ident(b.name) + "\";\n");
      Put(s, "%u;\n", (DWORD)b.vertices.size());
      for (size_t i = 0; i < b.vertices.size(); ++i)
        Put(s, "%u%s\n", b.vertices[i], i + 1 == b.vertices.size() ? ";" : ",");
      for (size_t i = 0; i < b.weights.size(); ++i)
        Put(s, "%.9g%s\n", b.weights[i], i + 1 == b.weights.size() ? ";" : ",");
      WriteMatrix(s, b.offset);
      Put(s, "}\n");
    }
  }
  Put(s, "}\n");
}

void WriteFrame(std::string* s, const Frame& f) {
  Put(s, "Frame %s {\nFrameTransformMatrix {\n", Ident(f.name).c_str());
  WriteMatrix(s, f.matrix);
  Put(s, "}\n");
  for (const Mesh& m : f.meshes) WriteMesh(s, m);
  for (const Frame& c : f.children) WriteFrame(s, c);
  Put(s, "}\n");
}

}  // namespace

std::string WriteText(const Model& model) {
  std::string s = "xof 0303txt 0032\n";
  s += "template EscapedNames {\n <" + xfile::GuidText(kTidEscapedNames) + ">\n}\nEscapedNames {\n}\n";
  Put(&s, "AnimTicksPerSecond {\n%u;\n}\n", model.ticksPerSecond);
  for (const Frame& f : model.roots) WriteFrame(&s, f);
  // A reference to a frame the model does not hold would not load again: an animation of
  // such a frame (or of none) holds a frame of that name (or an unnamed one) of its own,
  // outside the hierarchy as it was, so that its keys still count towards the set's length.
  const std::set<std::string> frames = FrameNames(model);
  for (const AnimationSet& set : model.sets) {
    Put(&s, "AnimationSet %s {\n", Ident(set.name).c_str());
    for (const Animation& a : set.animations) {
      if (!a.frame.empty() && frames.count(a.frame)) Put(&s, "Animation {\n{ %s }\n", Ident(a.frame).c_str());
      else Put(&s, "Animation {\nFrame %s {\n}\n", Ident(a.frame).c_str());
      if (!a.rotation.empty()) {
        Put(&s, "AnimationKey {\n0;\n%u;\n", (DWORD)a.rotation.size());
        for (size_t i = 0; i < a.rotation.size(); ++i) {
          const auto& k = a.rotation[i];
          Put(&s, "%u;4;%.9g,%.9g,%.9g,%.9g;;%s\n", KeyTime(k.Time), k.Value.w, k.Value.x, k.Value.y, k.Value.z,
              i + 1 == a.rotation.size() ? ";" : ",");
        }
        Put(&s, "}\n");
      }
      const std::vector<D3DXKEY_VECTOR3>* vec[2] = {&a.scale, &a.translation};
      for (int type = 1; type <= 2; ++type) {
        const auto& keys = *vec[type - 1];
        if (keys.empty()) continue;
        Put(&s, "AnimationKey {\n%d;\n%u;\n", type, (DWORD)keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
          Put(&s, "%u;3;%.9g,%.9g,%.9g;;%s\n", KeyTime(keys[i].Time), keys[i].Value.x, keys[i].Value.y,
              keys[i].Value.z, i + 1 == keys.size() ? ";" : ",");
        Put(&s, "}\n");
      }
      Put(&s, "}\n");
    }
    Put(&s, "}\n");
  }
  return s;
}

}  // namespace xmodel
