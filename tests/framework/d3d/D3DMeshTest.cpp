// D3DMesh, D3DFrame and AllocateHierarchy on the recording device: the texture-name
// conventions of materials, drawing by material value, alpha scaling, name searches and the
// material-name pre-scan.
#include <cstring>
#include <string>

#include "D3DFixture.h"
#include "framework/d3d/D3DMesh.h"
#include "framework/d3d/D3DObject.h"

namespace {

// Writes small .x files as text, loads them on a device that records its calls, and checks the
// names, values, colours and draws that come out. Quad() and TexturedMaterial() build file text,
// Write() stores it under tmp, and Draws() counts the indexed draws in the recorded log. That log
// keeps earlier calls, so a test clears it just before the drawing it wants to count. The later
// tests turn to the pre-scan, which collects material names from the raw text into records, and to
// objects that share or copy what was loaded.
uint32_t Grey(UINT, UINT) { return 0xFF808080u; }

// Face 0 takes material 0 and face 1 takes material 1, so the argument has to supply exactly two
// materials. Each material then covers one triangle, and the number of draws equals the number of
// materials drawn.
std::string Quad(const std::string& materials) {
  return "xof 0303txt 0032\nMesh Quad { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,3;;\n"
         "MeshMaterialList { 2; 2; 0, 1;; " +
         materials + " } }\n";
}

std::string TexturedMaterial(const std::string& texture) {
  return "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"" + texture + "\"; } }";
}

class MeshFixture : public D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
  // Objects go before the base teardown. This also collects meshes left behind when an ASSERT ends
  // a test early.
  void TearDown() override {
    D3D_ReleaseAllObjects();
    D3DFixture::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string p = dir / ("tmp/" + name);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(vgtest::WriteFile(p, text));
    return p;
  }
  int Draws() {
    int n = 0;
    // rfind with position 0 can match only at the start, so this is a prefix test. The space at
    // the end of the prefix keeps out calls whose names merely begin the same way.
    for (const std::string& c : gfx::RecordedCalls()) n += c.rfind("DrawIndexedPrimitive ", 0) == 0;
    return n;
  }
};

}  // namespace

TEST_F(MeshFixture, TextureNamesGiveNamesTexturesAndValues) {
  WritePng("tmp/@glass.png", 2, 2, Grey);
  WritePng("tmp/wood.png", 2, 2, Grey);
  struct Case {
    const char* texture;
    const char* name;  // null: no name
    bool textured;
    uint32_t value;
  } cases[] = {
      {"@glass#window.png", "window", true, 1}, {"#window.png", "window", false, 0},
      {"wood.png", nullptr, true, 0},           {"far\\away\\wood#plank.png", "plank", true, 0},
      {"missing.png", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    const std::string path =
        Write("quad.x", Quad(TexturedMaterial(c.texture) + TexturedMaterial("wood.png")));
    D3DMesh* m = nullptr;
    ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &m, D3DXMESH_MANAGED), S_OK) << c.texture;
    ASSERT_EQ(m->NumMaterials, 2u);
    if (c.name) EXPECT_STREQ(m->materialNames[0], c.name) << c.texture;
    else EXPECT_EQ(m->materialNames[0], nullptr) << c.texture;
    EXPECT_EQ(m->textures[0] != nullptr, c.textured) << c.texture;
    EXPECT_EQ(m->materialValues[0], c.value) << c.texture;
    // The name has been split into texture, name and value by now, and the loaded material no
    // longer carries the file name.
    EXPECT_EQ(m->pMaterials[0].pTextureFilename, nullptr);
    // A Material in a .x file has no ambient field, so the ambient colour has to be taken from the
    // diffuse one.
    EXPECT_EQ(m->pMaterials[0].MatD3D.Ambient.r, m->pMaterials[0].MatD3D.Diffuse.r);
    // A mesh loaded directly from a file is named after the file, without its directory, and not
    // after the "Quad" in the text.
    EXPECT_STREQ(m->GetName(nullptr), "quad.x");
    m->Release();
  }
}

TEST_F(MeshFixture, DrawTakesTheMaterialsOfOneValueOrAll) {
  WritePng("tmp/@glass.png", 2, 2, Grey);
  WritePng("tmp/wood.png", 2, 2, Grey);
  const std::string path =
      Write("quad.x", Quad(TexturedMaterial("@glass#window.png") + TexturedMaterial("wood.png")));
  D3DMesh* m = nullptr;
  ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &m, D3DXMESH_MANAGED), S_OK);
  // Material 0 has value 1 because of its '@' and material 1 has value 0. So 1 and 0 select one
  // draw each, -1 selects both, and 5 matches nothing yet still returns S_OK.
  struct Case {
    int32_t value;
    int draws;
  } cases[] = {{1, 1}, {0, 1}, {-1, 2}, {5, 0}};
  for (const Case& c : cases) {
    gfx::RecordedCalls().clear();
    EXPECT_EQ(m->Draw(c.value), S_OK);
    EXPECT_EQ(Draws(), c.draws) << c.value;
  }
  // With two materials the valid indices are 0 and 1, so index 2 is refused.
  EXPECT_EQ(m->SetMaterialValue(2, 1), E_OUTOFMEMORY);
  EXPECT_EQ(m->SetAllMaterialValues(1), S_OK);
  gfx::RecordedCalls().clear();
  m->Draw(1);
  EXPECT_EQ(Draws(), 2);
  // The search ignores case and returns the material's index, or -1 when no name matches.
  EXPECT_EQ(m->FindMaterial("WINDOW"), 0);
  EXPECT_EQ(m->FindMaterial("door"), -1);
  m->Release();
}

TEST_F(MeshFixture, MeshesDrawAfterAResetAndGoWithTheirRegistry) {
  const std::string path = Write("quad.x", Quad(TexturedMaterial("none.png") + TexturedMaterial("none.png")));
  D3DMesh* m = nullptr;
  ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &m, D3DXMESH_MANAGED), S_OK);
  // The reset also changes the back buffer size; the mesh must draw again without being reloaded.
  D3DPRESENT_PARAMETERS params = gfxtest::Params(64, 48);
  ASSERT_EQ(g_pD3DApp->Reset(&params), S_OK);
  gfx::RecordedCalls().clear();
  EXPECT_EQ(m->Draw(-1), S_OK);
  EXPECT_EQ(Draws(), 2);
  // A count lowered to 0 by hand does not keep the registry walk from ending.
  D3DMesh* other = new D3DMesh();
  other->refCount = 0;
  // The walk has to remove a mesh whatever its count says: 3 here needs more than one release, and
  // 0 above is already below a live count. Neither mesh is released by the test itself.
  m->refCount = 3;
  D3D_ReleaseAllObjects();
  EXPECT_TRUE(g_MeshList.empty());
}

TEST_F(MeshFixture, AlphaScalesTheCapturedColoursWithoutCompounding) {
  const std::string path = Write("quad.x", Quad(TexturedMaterial("none.png") + TexturedMaterial("none.png")));
  D3DMesh* m = nullptr;
  ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &m, D3DXMESH_MANAGED), S_OK);
  // The file gives no vertex colours, so the first SetAlpha has to add a diffuse component to the
  // vertices.
  EXPECT_FALSE(m->MeshData.pMesh->GetFVF() & D3DFVF_DIFFUSE);
  auto alphas = [&] {
    std::vector<uint32_t> out;
    uint8_t* v = nullptr;
    m->MeshData.pMesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v));
    for (DWORD i = 0; i < m->MeshData.pMesh->GetNumVertices(); ++i) {
      uint32_t c;
      // The colour follows the three position floats, hence offset 12. The stride is asked for on
      // each read because SetAlpha changes the vertex layout.
      std::memcpy(&c, v + i * m->MeshData.pMesh->GetNumBytesPerVertex() + 12, 4);
      out.push_back(c);
    }
    m->MeshData.pMesh->UnlockVertexBuffer();
    return out;
  };
  struct Case {
    int32_t request;
    int32_t stored;
    uint32_t colour;
  } cases[] = {{128, 128, 0x80FFFFFFu}, {64, 64, 0x40FFFFFFu}, {300, 255, 0xFFFFFFFFu}, {0, 0, 0x00FFFFFFu}};
  for (const Case& c : cases) {
    ASSERT_EQ(m->SetAlpha(c.request), S_OK);
    EXPECT_EQ(m->alpha, c.stored);
    EXPECT_EQ(alphas(), std::vector<uint32_t>(4, c.colour)) << c.request;
  }
  // The positions must survive the change of vertex layout, so the box still ends at (1, 1, 0).
  D3DXVECTOR3 lo, hi;
  ASSERT_EQ(m->ComputeBoundingBox(&lo, &hi), S_OK);
  EXPECT_EQ(hi, D3DXVECTOR3(1, 1, 0));
  m->Release();
}

TEST_F(MeshFixture, NameSearchesMatchWholeNamesOrEndings) {
  struct Case {
    const char* wanted;
    bool suffix;
    // The chain is searched in order and the first match wins, so the ending "arm" finds "L_arm"
    // before "arm". Whole-name searches need equal length: "rm" finds nothing. "x_arms" is longer
    // than any name in the chain and must fail as an ending too. Case is ignored throughout.
    const char* found;  // null: none
  } cases[] = {{"arm", true, "L_arm"}, {"ARM", false, "arm"},    {"arms", false, "arms"},
               {"rm", false, nullptr}, {"L_ARM", true, "L_arm"}, {"x_arms", true, nullptr}};
  D3DMesh* chain[4];
  // The first mesh has no name, so each search has to step over a null name.
  const char* names[4] = {nullptr, "L_arm", "arm", "arms"};
  for (int i = 0; i < 4; ++i) {
    chain[i] = new D3DMesh();
    if (names[i]) chain[i]->SetName(names[i]);
    if (i) chain[i - 1]->pNextMeshContainer = chain[i];
  }
  for (const Case& c : cases) {
    D3DMesh* m = chain[0]->FindMeshContainer(c.wanted, c.suffix);
    if (c.found) EXPECT_STREQ(m ? m->Name : "(none)", c.found) << c.wanted;
    else EXPECT_EQ(m, nullptr) << c.wanted;
  }
  // Frames: the frame, its siblings' subtrees, then its children.
  AllocateHierarchy alloc;
  D3DXFRAME *root, *sibling, *child;
  alloc.CreateFrame("root", &root);
  alloc.CreateFrame("right_hand", &sibling);
  alloc.CreateFrame("left_hand", &child);
  root->pFrameSibling = sibling;
  root->pFrameFirstChild = child;
  sibling->pMeshContainer = chain[2];
  auto* r = static_cast<D3DFrame*>(root);
  // Both the sibling and the child end in "hand"; the sibling wins because siblings are visited
  // before children.
  EXPECT_EQ(r->Find("hand", true), sibling);
  EXPECT_EQ(r->Find("LEFT_HAND", false), child);
  EXPECT_EQ(r->FindMeshContainer("arm", true), chain[2]);
  // The chain belongs to this test. Detaching it keeps the frame release away from meshes that the
  // loop below releases.
  sibling->pMeshContainer = nullptr;
  EXPECT_EQ(r->Release(&alloc), 0u);
  for (D3DMesh* m : chain) m->Release();
}

TEST_F(MeshFixture, PreScanNamesMaterialsOfEachMesh) {
  // Four named materials before the first mesh; Body's two nameless materials take the first
  // two names; Legs names its own by reference; Arms's nameless second material takes the
  // file's second name over the one its texture file gives.
  const std::string file = R"(xof 0303txt 0032
Material Skin { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Material Cloth { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Material Metal { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Material Glass { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Frame Root {
 Mesh Body { 3; 0;0;0;, 1;0;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,1;;
  MeshMaterialList { 2; 2; 0, 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }
 Mesh Legs { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
  MeshMaterialList { 1; 1; 0;; { Glass } } }
 Mesh Arms { 3; 0;0;0;, 1;0;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,1;;
  MeshMaterialList { 2; 2; 0, 1;; Material Only { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
   Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "#sleeve.png"; } } } }
}
)";
  // The pre-scan is run by itself on the text first, so its records can be checked before the same
  // text goes through the object loader.
  AllocateHierarchy alloc;
  ASSERT_EQ(alloc.LoadMaterialNames(file.data(), (uint32_t)file.size()), S_OK);
  ASSERT_EQ(alloc.records.size(), 4u);
  // Record 0 belongs to the file itself and holds the top-level names; the meshes follow in file
  // order from record 1.
  EXPECT_EQ(alloc.records[0].names, (std::vector<std::string>{"Skin", "Cloth", "Metal", "Glass"}));
  EXPECT_EQ(alloc.records[1].meshName, "Body");
  EXPECT_EQ(alloc.records[1].names, (std::vector<std::string>{"Skin", "Cloth"}));
  EXPECT_EQ(alloc.records[2].names, (std::vector<std::string>{"Glass"}));
  EXPECT_EQ(alloc.records[3].names, (std::vector<std::string>{"Only", "Cloth"}));
  const std::string path = Write("named.x", file);
  D3DObject* o = nullptr;
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &o, D3DXMESH_MANAGED), S_OK);
  D3DMesh* body = o->rootFrame->FindMeshContainer("Body", false);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body->materialNames[1], "Cloth");
  EXPECT_STREQ(o->rootFrame->FindMeshContainer("Arms", false)->materialNames[1], "Cloth");
  std::vector<D3DMesh*> found;
  EXPECT_EQ(o->FindMaterial("glass", &found), -1);  // the last container lacks it
  EXPECT_EQ(found.size(), 1u);
  // Without a list to fill, the search stops at the first hit and returns its index, 0 in Legs.
  // With a list it visits every container, and the result is that of the last one.
  EXPECT_EQ(o->FindMaterial("glass", nullptr), 0);
  o->Release();
  // A damaged file is logged by the pre-scan and refused by the loader.
  AllocateHierarchy bad;
  EXPECT_EQ(bad.LoadMaterialNames("xof 0303txt 0032\nFrame {", 23), D3DXERR_INVALIDDATA);
  EXPECT_TRUE(Logged("AllocateHierarchy::LoadMaterialNames: D3DXERR_INVALIDDATA"));
}

TEST_F(MeshFixture, MeshesSharingAMaterialListBothGetItsNames) {
  // A list is skipped only while it is being scanned (a reference to an enclosing object);
  // a list named again from elsewhere gives its names to every mesh that names it.
  const std::string tri = "3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n";
  const std::string red = "Material Red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }";
  const std::string green = "Material Green { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }";
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string file;
    // Pairs of mesh name and the material names expected on it, in index order.
    std::vector<std::pair<const char*, Names>> containers;  // empty: the file is refused
  } cases[] = {
      {"shared top-level list",
       "xof 0303txt 0032\nMeshMaterialList Shared { 2; 1; 0;; " + red + " " + green +
           " }\nFrame Root {\n Mesh A { " + tri + " { Shared } }\n Mesh B { " + tri + " { Shared } }\n}\n",
       {{"A", {"Red", "Green"}}, {"B", {"Red", "Green"}}}},
      {"inline list named by another mesh",
       "xof 0303txt 0032\nFrame Root {\n Mesh A { " + tri + " MeshMaterialList L { 2; 1; 0;; " + red + " " +
           green + " } }\n Mesh B { " + tri + " { L } }\n}\n",
       {{"A", {"Red", "Green"}}, {"B", {"Red", "Green"}}}},
      {"mesh naming itself",
       "xof 0303txt 0032\nFrame Root {\n Mesh M { " + tri + " MeshMaterialList { 1; 1; 0;; { M } } }\n}\n",
       {}},
      {"list naming itself",
       "xof 0303txt 0032\nFrame Root {\n Mesh Body { " + tri + " MeshMaterialList L { 1; 1; 0;; " + red +
           " { L } } }\n}\n",
       {{"Body", {"Red"}}}},
  };
  for (const Case& c : cases) {
    const std::string path = Write("shared.x", c.file);
    D3DObject* o = nullptr;
    const HRESULT hr = D3D_CreateObjectFromFile(path.c_str(), &o, D3DXMESH_MANAGED);
    // A refused file must also leave the output pointer null, so there is nothing to release.
    if (c.containers.empty()) {
      EXPECT_TRUE(FAILED(hr)) << c.what;
      EXPECT_EQ(o, nullptr) << c.what;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.what << "\n" << Debug();
    for (const auto& [name, names] : c.containers) {
      D3DMesh* m = o->rootFrame->FindMeshContainer(name, false);
      ASSERT_NE(m, nullptr) << c.what << ": " << name;
      // The count and the array are asserted first because the loop below indexes materialNames by
      // the expected size.
      ASSERT_EQ(m->NumMaterials, names.size()) << c.what << ": " << name;
      ASSERT_NE(m->materialNames, nullptr) << c.what << ": " << name;
      Names got;
      for (size_t i = 0; i < names.size(); ++i)
        got.push_back(m->materialNames[i] ? m->materialNames[i] : "(none)");
      EXPECT_EQ(got, names) << c.what << ": " << name;
    }
    // Every container has the first name: none is left out of the search.
    std::vector<D3DMesh*> found;
    // The first expected name, "Red", sits at index 0 in each container. The last container has it
    // too, so the result is 0 here and not -1.
    EXPECT_EQ(o->FindMaterial(c.containers[0].second[0].c_str(), &found), 0) << c.what;
    EXPECT_EQ(found.size(), c.containers.size()) << c.what;
    o->Release();
  }
}

TEST_F(MeshFixture, ReferencesThatFanOutEndThePreScan) {
  // Each list names the one before twice: walked path by path, the last one would take
  // 2^30 steps. The pre-scan gives up with a log line and names nothing; the object loads.
  std::string file =
      "xof 0303txt 0032\nMeshMaterialList L0 { 1; 1; 0;; Material Red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } }\n";
  constexpr int kLists = 30;
  // L1 names L0 twice, L2 names L1 twice, and so on: the paths down to L0 double with each list, 2
  // for L1, 4 for L2 and 2^30 for L30.
  for (int i = 1; i <= kLists; ++i)
    file += "MeshMaterialList L" + std::to_string(i) + " { 1; 1; 0;; { L" + std::to_string(i - 1) + " } { L" +
            std::to_string(i - 1) + " } }\n";
  file +=
      "Frame Root { Mesh A { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; "
      "Material Own { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } { L" +
      std::to_string(kLists) + " } } } }\n";
  AllocateHierarchy alloc;
  EXPECT_EQ(alloc.LoadMaterialNames(file.data(), (uint32_t)file.size()), D3DXERR_INVALIDDATA);
  // No partial records are kept, not even the file's own.
  EXPECT_TRUE(alloc.records.empty());
  EXPECT_TRUE(Logged("AllocateHierarchy::LoadMaterialNames: references name the same objects too often"));
  const std::string path = Write("fan.x", file);
  D3DObject* o = nullptr;
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &o, D3DXMESH_MANAGED), S_OK) << Debug();
  auto* m = static_cast<D3DMesh*>(o->rootFrame->pMeshContainer);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumMaterials, 1u);
  // The material is called "Own" in the file, but names come from the records and there are none,
  // so the entry stays null.
  EXPECT_EQ(m->materialNames[0], nullptr);
  o->Release();
}

TEST_F(MeshFixture, ANameRecordOfAnotherLengthIsIgnored) {
  // The unnamed mesh falls back to the file's own record of three names for its two
  // materials: the record does not fit and its names stay unset.
  const std::string file = R"(xof 0303txt 0032
Material Skin { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Material Cloth { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Material Metal { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
Frame Root {
 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,1;;
  MeshMaterialList { 2; 2; 0, 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }
}
)";
  const std::string path = Write("unfit.x", file);
  D3DObject* o = nullptr;
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &o, D3DXMESH_MANAGED), S_OK);
  auto* m = static_cast<D3DMesh*>(o->rootFrame->pMeshContainer);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->NumMaterials, 2u);
  // The array exists with one entry per material even though the entries are null, so the name
  // search below has to cope with null entries.
  ASSERT_NE(m->materialNames, nullptr);
  EXPECT_EQ(m->materialNames[0], nullptr);
  EXPECT_EQ(m->materialNames[1], nullptr);
  EXPECT_EQ(o->FindMaterial("skin", nullptr), -1);
  o->Release();
}

TEST_F(MeshFixture, ACopysTexturesOutliveItsSource) {
  WritePng("tmp/wood.png", 2, 2, Grey);
  // substr(17) cuts the header line, 16 characters and a newline, from Quad's text, because the
  // mesh goes inside a frame of a file that already has its header.
  const std::string path = Write(
      "textured.x", "xof 0303txt 0032\nFrame Root {\n" +
                        Quad(TexturedMaterial("wood.png") + TexturedMaterial("wood.png")).substr(17) + "}\n");
  D3DObject* source = nullptr;
  ASSERT_EQ(D3D_CreateObjectFromFile(path.c_str(), &source, D3DXMESH_MANAGED), S_OK);
  D3DTexture* wood = static_cast<D3DMesh*>(source->rootFrame->pMeshContainer)->textures[0];
  ASSERT_NE(wood, nullptr);
  // Both materials use wood.png, so this count covers all the references the source took. It is
  // read before the copy is made and serves as the unit for the checks below.
  const uint32_t held = wood->refCount;
  D3DObject* copy = source->Duplicate(0);
  ASSERT_NE(copy, nullptr);
  auto* m = static_cast<D3DMesh*>(copy->rootFrame->pMeshContainer);
  EXPECT_EQ(m->textures[0], wood) << "shared, not loaded again";
  // The copy takes as many references as the source holds. Without them, releasing the source
  // would free a texture the copy still draws with.
  EXPECT_EQ(wood->refCount, 2 * held);
  source->Release();
  EXPECT_EQ(wood->refCount, held);
  ASSERT_NE(wood->pTexture, nullptr);
  copy->Advance(0);
  // Cleared after Advance, so that only the draws of Render are counted: one for each of the two
  // materials.
  gfx::RecordedCalls().clear();
  EXPECT_EQ(copy->Render(-1), S_OK);
  EXPECT_EQ(Draws(), 2);
  copy->Release();
}
