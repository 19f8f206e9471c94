// A device for the shadow tests, a box mesh written as a .x file, and the shadow light table
// emptied around every test.
#pragma once
#include <string>

#include "framework/d3d/D3DFixture.h"
#include "framework/d3d/D3DMesh.h"
#include "scene3d/shadow/ShadowLights.h"

// A box from lo to hi as eight shared corners and twelve faces (clockwise seen from outside),
// with the faces of the top (+y) in material `top` (1 by default) and the rest in material 0.
// The diffuse colours of the two materials are given as "r;g;b;a;".
inline std::string BoxMesh(D3DXVECTOR3 lo, D3DXVECTOR3 hi, const std::string& colour0 = "1;1;1;1;",
                           const std::string& colour1 = "1;1;1;1;", int top = 1) {
  std::string s = "Mesh Box { 8;";
  const D3DXVECTOR3 c[8] = {{lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z},
                            {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}};
  for (int i = 0; i < 8; ++i)
    s += " " + std::to_string(c[i].x) + ";" + std::to_string(c[i].y) + ";" + std::to_string(c[i].z) + ";" +
         (i < 7 ? "," : ";");
  // -z, +z, -x, +x, +y (material 1), -y
  s += " 12; 3;0,1,2;, 3;0,2,3;, 3;7,6,5;, 3;7,5,4;, 3;4,5,1;, 3;4,1,0;, 3;3,2,6;, 3;3,6,7;,"
       " 3;1,5,6;, 3;1,6,2;, 3;3,7,4;, 3;3,4,0;;\n"
       " MeshMaterialList { 2; 12; 0,0,0,0,0,0,0,0," +
       std::to_string(top) + "," + std::to_string(top) +
       ",0,0;;\n"
       "  Material { " +
       colour0 +
       "; 0; 0;0;0;; 0;0;0;; }\n"
       "  Material { " +
       colour1 + "; 0; 0;0;0;; 0;0;0;; } } }\n";
  return s;
}
// The same box as a .x file of its own.
inline std::string BoxX(D3DXVECTOR3 lo, D3DXVECTOR3 hi, const std::string& colour0 = "1;1;1;1;",
                        const std::string& colour1 = "1;1;1;1;", int top = 1) {
  return "xof 0303txt 0032\n" + BoxMesh(lo, hi, colour0, colour1, top);
}

class ShadowFixture : public D3DFixture {
 protected:
  void TearDown() override {
    g_ShadowLights.clear();
    D3DFixture::TearDown();
  }
  // The box loaded as a mesh container (one reference for the caller).
  D3DMesh* LoadBox(D3DXVECTOR3 lo, D3DXVECTOR3 hi, const std::string& colour0 = "1;1;1;1;",
                   const std::string& colour1 = "1;1;1;1;", int top = 1) {
    const std::string path = dir / ("tmp/box" + std::to_string(++boxes) + ".x");
    EXPECT_TRUE(vgtest::WriteFile(path, BoxX(lo, hi, colour0, colour1, top)));
    D3DMesh* mesh = nullptr;
    EXPECT_EQ(D3D_CreateMeshFromFile(path.c_str(), &mesh, D3DXMESH_MANAGED), S_OK);
    return mesh;
  }
  static D3DLIGHT9 Directional(float x, float y, float z) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Direction = {x, y, z};
    return l;
  }
  static D3DLIGHT9 Point(float x, float y, float z) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_POINT;
    l.Position = {x, y, z};
    return l;
  }
  int boxes = 0;
};
