// Shared by the mesh, loader and writer units of the helper library.
#pragma once
#include <vector>

#include "platform/gfx/D3DXMesh.h"

namespace gfx {

// Byte offsets of the parts of a vertex format with an untransformed position (XYZ); a zero
// stride marks a format meshes do not take. Offsets of absent parts are 0.
struct FvfLayout {
  explicit FvfLayout(DWORD fvf);
  DWORD fvf;
  UINT stride = 0;
  UINT normal = 0, diffuse = 0, specular = 0;
  UINT texCount = 0;
  UINT tex[8] = {}, texFloats[8] = {};
};

// Copies the parts both formats have; a colour the source lacks becomes opaque white.
void ConvertVertex(const FvfLayout& from, const uint8_t* in, const FvfLayout& to, uint8_t* out);

HRESULT CreateMesh(IDirect3DDevice9* device, DWORD options, DWORD fvf, const std::vector<uint8_t>& vertices,
                   DWORD numVertices, const std::vector<DWORD>& indices, const std::vector<DWORD>& attributes,
                   ID3DXMesh** out);

}  // namespace gfx
