// Geometry utilities on helper-library meshes and the framework's mesh containers: triangle
// adjacency from a face list, bounds (optionally after a transform), an in-place transform,
// the merge of two meshes with optional welding, and the vertices, box, centre and dominant
// end points of one subset (attribute group) of a container.
//
// A vertex position is the first 12 bytes of each vertex and indices are 16-bit, three per
// face; meshes with 32-bit indices are refused with E_FAIL. Every lock taken is released
// before returning.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/gfx/D3DXMesh.h"

struct D3DMesh;

using MeshFace = std::array<uint16_t, 3>;
// Per face, per edge e (corner e to corner (e + 1) mod 3): the face across it or kNoNeighbour.
using FaceAdjacency = std::array<uint32_t, 3>;
constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;

// Pairwise search over the faces; an edge matches whichever way the two faces run along it.
// FALSE (adjacency untouched) for an empty face list.
BOOL BuildTriangleAdjacency(std::vector<FaceAdjacency>& adjacency, const std::vector<MeshFace>& faces);

HRESULT ComputeMeshBoundingBox(ID3DXMesh* mesh, D3DXVECTOR3* min, D3DXVECTOR3* max,
                               const D3DXMATRIX* transform);
// Without a transform the helper library's sphere; with one, the sphere around the box of the
// transformed positions (centre of the box, half its diagonal).
HRESULT ComputeMeshBoundingSphere(ID3DXMesh* mesh, D3DXVECTOR3* centre, float* radius,
                                  const D3DXMATRIX* transform);
// Transforms every vertex position in place; the rest of each vertex is kept.
HRESULT TransformMeshVertices(ID3DXMesh* mesh, const D3DXMATRIX* transform);

// A new mesh (on the application's device) holding first's faces and vertices, then second's,
// in the union of their vertex formats. second's attribute ids are moved by attributeOffset.
// Unless weldDistance is FLT_MAX, each vertex of second within weldDistance of a vertex of
// first is joined to it at their midpoint. Both the range table and the per-face attributes
// are set. Meshes with 32-bit indices, or more vertices together than 16-bit indices can
// name, are refused with E_FAIL (logged) and *merged is left alone.
HRESULT MergeMeshes(ID3DXMesh** merged, DWORD options, float weldDistance, ID3DXMesh* first,
                    DWORD attributeOffset, ID3DXMesh* second);

// The vertices used by the faces of the container's ranges with the attribute id. Ranges past
// the mesh's faces are cut to the faces it has.
HRESULT CollectSubsetVertices(D3DMesh* container, DWORD attribId, std::set<uint16_t>& vertices);
// The same as an ascending list.
HRESULT GetSubsetVertexList(D3DMesh* container, DWORD attribId, std::vector<uint16_t>& vertices);
// Box of the listed vertices; indices past the mesh's vertices are skipped. An empty list
// leaves min at FLT_MAX and max at -FLT_MAX.
HRESULT ComputeSubsetBoundingBox(D3DMesh* container, DWORD attribId, const std::vector<uint16_t>& vertices,
                                 D3DXVECTOR3* min, D3DXVECTOR3* max);
HRESULT ComputeSubsetCenter(D3DMesh* container, DWORD attribId, const std::vector<uint16_t>& vertices,
                            D3DXVECTOR3* centre);
// Two end points reaching the extreme offsets from the centre along the directions where the
// vertices lie farthest on the negative and on the positive side, and per end the largest
// sideways distance of the vertices on its side. A side without vertices gets its end at the
// centre.
HRESULT ComputeSubsetEndPoints(D3DMesh* container, DWORD attribId, const std::vector<uint16_t>& vertices,
                               const D3DXVECTOR3* centre, D3DXVECTOR3 ends[2], float radii[2]);
