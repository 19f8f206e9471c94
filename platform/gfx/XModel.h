// The meaning of an .x file's standard templates: frames with their matrices, meshes with
// vertices, faces, normals, texture coordinates, vertex colours, materials and skin weights,
// and animation sets. Every count and index is checked against the data it refers to; a file
// that does not add up is refused with one line saying why.
#pragma once
#include <string>
#include <vector>

#include "platform/gfx/D3DXMesh.h"
#include "platform/gfx/XFile.h"

namespace xmodel {

struct Material {
  D3DMATERIAL9 material{};
  std::string texture;
  bool hasTexture = false;
};

struct Bone {
  std::string name;
  std::vector<DWORD> vertices;  // indices into Mesh vertices (after splitting)
  std::vector<float> weights;
  D3DXMATRIX offset;
};

struct Mesh {
  std::string name;
  DWORD fvf = D3DFVF_XYZ;
  DWORD numVertices = 0;
  std::vector<uint8_t> vertices;  // numVertices x GfxFvfVertexSize(fvf)
  std::vector<DWORD> indices;     // three per triangle, sorted by attribute
  std::vector<DWORD> attributes;  // one per triangle
  std::vector<Material> materials;
  std::vector<Bone> bones;
  DWORD polygons = 0;                        // faces as the file wrote them
  std::vector<const xfile::Object*> extras;  // children that are not standard templates
};

struct Frame {
  std::string name;
  D3DXMATRIX matrix;
  bool synthesized = false;  // made to hold a mesh written outside any frame
  std::vector<Mesh> meshes;
  std::vector<Frame> children;
  std::vector<const xfile::Object*> extras;
};

struct Animation {
  std::string frame;
  std::vector<D3DXKEY_VECTOR3> scale, translation;
  std::vector<D3DXKEY_QUATERNION> rotation;
};
struct AnimationSet {
  std::string name;
  std::vector<Animation> animations;
};

struct Model {
  xfile::Document document;
  std::vector<Frame> roots;  // top-level frames in file order
  std::vector<AnimationSet> sets;
  DWORD ticksPerSecond = 4800;
  bool hasTicksPerSecond = false;
  std::vector<const xfile::Object*> topLevelExtras;

  struct Counts {
    DWORD frames = 0, meshes = 0, triangles = 0, animationSets = 0, skinWeights = 0;
  };
  Counts Count() const;
};

bool Load(const uint8_t* data, size_t size, Model* out, std::string* error);

// Writes a model in the text form; Load gives the same frames, meshes and animations back.
std::string WriteText(const Model& model);

}  // namespace xmodel
