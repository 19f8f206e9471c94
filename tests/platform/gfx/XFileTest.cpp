// The .x reader: the public model files of other exporters (text, binary, compressed and a
// damaged one) with their independently counted contents, hand-written files for the
// template and data rules, hostile inputs, and the text writer's round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/gfx/XFile.h"
#include "platform/gfx/XModel.h"
#include "support/TestSupport.h"

namespace {

const std::filesystem::path kPublic = VG_X_FIXTURES;

bool Load(const std::string& bytes, xmodel::Model* m, std::string* error) {
  return xmodel::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m, error);
}

std::string PublicFile(const char* name) {
  if (!std::filesystem::is_directory(kPublic)) return {};
  return vgtest::ReadFile((kPublic / name).string());
}

const char kHeader[] = "xof 0303txt 0032\n";

// One quad, one triangle and one pentagon: 2 + 1 + 3 triangles, two materials.
const char kPolygons[] = R"(
Material Red { 1.0;0.0;0.0;1.0;; 8.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "red.png"; } }
Frame Body {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1;; }
  Mesh Shape {
    7;
    0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 2;0;0;, 3;1;0;, 2;2;0;;
    3;
    4;0,1,2,3;,
    3;1,4,2;,
    5;0,1,4,5,6;;
    MeshMaterialList { 2; 3; 0, 1, 0;; { Red } Material { 0.0;0.0;1.0;1.0;; 1.0; 0;0;0;; 0;0;0;; } }
  }
}
)";

struct Counts {
  DWORD frames, meshes, triangles, sets, skins;
};

void ExpectCounts(const xmodel::Model& m, const Counts& want, const std::string& what) {
  const auto c = m.Count();
  EXPECT_EQ(c.frames, want.frames) << what;
  EXPECT_EQ(c.meshes, want.meshes) << what;
  EXPECT_EQ(c.triangles, want.triangles) << what;
  EXPECT_EQ(c.animationSets, want.sets) << what;
  EXPECT_EQ(c.skinWeights, want.skins) << what;
}

}  // namespace

TEST(XFilePublic, ModelsOfOtherExportersLoadWithTheirCounts) {
  if (!std::filesystem::is_directory(kPublic)) GTEST_SKIP() << "no " << kPublic;
  struct Case {
    const char* file;
    Counts counts;
    DWORD ticks;
    bool hasTicks;
  } cases[] = {
      {"test_cube_text.x", {2, 1, 12, 0, 1}, 24, true},
      {"test_cube_binary.x", {2, 1, 12, 0, 1}, 24, true},
      {"test_cube_compressed.x", {2, 1, 12, 0, 1}, 24, true},
      {"kwxport_test_cubewithvcolors.x", {1, 1, 12, 0, 0}, 4800, false},
      {"anim_test.x", {4, 1, 840, 1, 4}, 24, true},
  };
  for (const Case& c : cases) {
    xmodel::Model m;
    std::string error;
    ASSERT_TRUE(Load(PublicFile(c.file), &m, &error)) << c.file << ": " << error;
    ExpectCounts(m, c.counts, c.file);
    EXPECT_EQ(m.ticksPerSecond, c.ticks) << c.file;
  }
}

TEST(XFilePublic, BinaryAndCompressedFormsHoldTheSameCubeAsTheText) {
  if (!std::filesystem::is_directory(kPublic)) GTEST_SKIP() << "no " << kPublic;
  xmodel::Model text, binary, packed;
  std::string error;
  ASSERT_TRUE(Load(PublicFile("test_cube_text.x"), &text, &error)) << error;
  ASSERT_TRUE(Load(PublicFile("test_cube_binary.x"), &binary, &error)) << error;
  ASSERT_TRUE(Load(PublicFile("test_cube_compressed.x"), &packed, &error)) << error;
  EXPECT_TRUE(binary.document.binary);
  EXPECT_TRUE(packed.document.compressed);
  const xmodel::Mesh& t = text.roots[0].children[0].meshes[0];
  for (const xmodel::Model* other : {&binary, &packed}) {
    const xmodel::Mesh& o = other->roots[0].children[0].meshes[0];
    EXPECT_EQ(o.fvf, t.fvf);
    ASSERT_EQ(o.vertices.size(), t.vertices.size());
    // Text prints six decimals; the binary forms hold the floats the text was made from.
    for (size_t i = 0; i + 4 <= t.vertices.size(); i += 4) {
      float a, b;
      std::memcpy(&a, &t.vertices[i], 4);
      std::memcpy(&b, &o.vertices[i], 4);
      EXPECT_NEAR(a, b, 1e-5f) << i;
    }
    EXPECT_EQ(o.indices, t.indices);
    ASSERT_EQ(o.bones.size(), 1u);
    EXPECT_EQ(o.bones[0].name, "Cube");
    EXPECT_EQ(o.bones[0].vertices, t.bones[0].vertices);
  }
  // The vertex colours of the kwxport cube come through as the diffuse part of the vertices.
  xmodel::Model colours;
  ASSERT_TRUE(Load(PublicFile("kwxport_test_cubewithvcolors.x"), &colours, &error)) << error;
  const xmodel::Mesh& c = colours.roots[0].meshes[0];
  EXPECT_TRUE(c.fvf & D3DFVF_DIFFUSE);
  EXPECT_EQ(c.materials.size(), 3u);
}

TEST(XFilePublic, SkinWeightsPastTheVerticesAreRefusedWithAReason) {
  if (!std::filesystem::is_directory(kPublic)) GTEST_SKIP() << "no " << kPublic;
  xmodel::Model m;
  std::string error;
  EXPECT_FALSE(Load(PublicFile("malformed_skinweights_oob.x"), &m, &error));
  EXPECT_NE(error.find("skin weights of Cube name vertex 1000000 of 24"), std::string::npos) << error;
}

TEST(XFileText, PolygonsBecomeFansGroupedByMaterialAndReferencesResolve) {
  xmodel::Model m;
  std::string error;
  ASSERT_TRUE(Load(std::string(kHeader) + kPolygons, &m, &error)) << error;
  ExpectCounts(m, {1, 1, 6, 0, 0}, "polygons");
  const xmodel::Frame& f = m.roots[0];
  EXPECT_EQ(f.matrix._41, 5.0f);
  EXPECT_EQ(f.matrix._43, 7.0f);
  const xmodel::Mesh& mesh = f.meshes[0];
  EXPECT_EQ(mesh.polygons, 3u);
  // Material 0 (quad and pentagon: 5 triangles) first, then material 1 (the triangle).
  EXPECT_EQ(mesh.attributes, (std::vector<DWORD>{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(mesh.indices, (std::vector<DWORD>{0, 1, 2, 0, 2, 3, 0, 1, 4, 0, 4, 5, 0, 5, 6, 1, 4, 2}));
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_EQ(mesh.materials[0].texture, "red.png");
  EXPECT_EQ(mesh.materials[0].material.Power, 8.0f);
  EXPECT_FALSE(mesh.materials[1].hasTexture);
  EXPECT_EQ(mesh.materials[1].material.Diffuse.b, 1.0f);
}

TEST(XFileText, UserTemplatesComeOutAsRawBytes) {
  const std::string file = std::string(kHeader) + R"(
template Placement { <DC2BED6E-02A4-41C5-98E9-A38269DE0459> array FLOAT v[9]; }
template Events { <46787183-A277-4CCB-B4FB-FA4ECA5676F6> STRING set; DWORD playback; DWORD count;
  array DWORD records[count][3]; }
Placement { 2.0; 2.0; 2.0; 0.0; 90.0; 0.0; 0.0; 0.0; 10.0;; }
Events { "walk"; 1; 2; 2400, 0, 12, 4800, 3, 7;; }
Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)";
  xmodel::Model m;
  std::string error;
  ASSERT_TRUE(Load(file, &m, &error)) << error;
  ASSERT_EQ(m.topLevelExtras.size(), 2u);
  const xfile::Object& events = *m.topLevelExtras[1];
  xfile::Guid g;
  ASSERT_TRUE(xfile::ParseGuid("46787183-a277-4ccb-b4fb-fa4eca5676f6", &g));
  EXPECT_EQ(events.guid, g);
  const uint8_t want[] = {'w', 'a', 'l', 'k', 0, 1, 0,    0,    0, 2, 0, 0, 0, 0x60, 0x09, 0, 0, 0, 0,
                          0,   0,   12,  0,   0, 0, 0xC0, 0x12, 0, 0, 3, 0, 0, 0,    7,    0, 0, 0};
  EXPECT_EQ(events.data, std::vector<uint8_t>(want, want + sizeof want));
  EXPECT_EQ(m.topLevelExtras[0]->data.size(), 36u);
  // The loose mesh got a frame of its own that counts as none of the file's.
  ExpectCounts(m, {0, 1, 1, 0, 0}, "loose mesh");
}

TEST(XFileText, ReaderRefusesWhatDoesNotAddUp) {
  struct Case {
    const char* what;
    std::string body;
    const char* reason;
  } cases[] = {
      {"no header", "Mesh { }", "not an .x file"},
      {"unknown format", "xof 0303abc 0032", "unknown .x format"},
      {"face index", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }", "names vertex 3 of 3"},
      {"two-cornered face", "Mesh { 2; 0;0;0;, 1;0;0;; 1; 2;0,1;; }", "has 2 corners"},
      {"count past the data", "Mesh { 1000000; 0;0;0;; 0;; }", "more than the file holds"},
      {"unknown template", "Gadget { 1; }", "unknown template Gadget"},
      {"dangling reference", "Frame { { Nowhere } }", "unknown object 'Nowhere'"},
      {"material out of range",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 1;; } }",
       "face material 1 of 1"},
      {"missing materials", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 2; 1; 0;; } }",
       "holds 0"},
      {"normals of another face count",
       "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }",
       "normals name 2 faces of 1"},
      {"truncated", "Frame { FrameTransformMatrix { 1,0,0", "more than the file holds"},
      {"truncated value", "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1", "expected a number"},
      {"unterminated string", "Frame { \"abc }", "unterminated string"},
      {"bad animation key", "AnimationSet { Animation { AnimationKey { 7; 1; 0; 1; 1.0;;; } } }",
       "unknown type 7"},
      {"more references than a model holds",
       "Material M { 1;0;0;1;; 8; 0;0;0;; 0;0;0;; } Frame F { " +
           [] {
             std::string references;
             for (int i = 0; i < 131072; ++i) references += "{M}";
             return references;
           }() +
           " }",
       "more than 131072 braces"},
  };
  for (const Case& c : cases) {
    const std::string file =
        std::string(c.what) == std::string("no header") || std::string(c.what) == "unknown format"
            ? c.body + std::string(20, ' ')
            : std::string(kHeader) + c.body;
    xmodel::Model m;
    std::string error;
    EXPECT_FALSE(Load(file, &m, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(XFileText, NestingAndCompressedBlocksAreBounded) {
  // Frames nested past the limit are refused, not recursed into without end.
  std::string deep = kHeader;
  for (int i = 0; i < 200; ++i) deep += "Frame {";
  for (int i = 0; i < 200; ++i) deep += "}";
  xmodel::Model m;
  std::string error;
  EXPECT_FALSE(Load(deep, &m, &error));
  EXPECT_NE(error.find("nest too deeply"), std::string::npos) << error;
  // A compressed file that claims more than its block gives, or a block without "CK".
  std::string packed = "xof 0303bzip0032";
  const uint8_t size[] = {0x00, 0x01, 0, 0, 0x10, 0, 0x08, 0, 'X', 'Y', 0, 0, 0, 0, 0, 0};
  packed.append(reinterpret_cast<const char*>(size), sizeof size);
  EXPECT_FALSE(Load(packed, &m, &error));
  EXPECT_NE(error.find("bad compressed block"), std::string::npos) << error;
}

TEST(XFileWriter, EveryWrittenFormLoadsBackToTheSameData) {
  const std::string file = std::string(kHeader) + kPolygons + R"(
AnimTicksPerSecond { 4800; }
AnimationSet Wave { Animation { { Body } AnimationKey { 2; 2; 0; 3; 0,0,0;;, 4800; 3; 1,2,3;;; }
  AnimationKey { 0; 2; 0; 4; 1,0,0,0;;, 4800; 4; 0,0,1,0;;; } } }
)";
  xmodel::Model a;
  std::string error;
  ASSERT_TRUE(Load(file, &a, &error)) << error;
  struct Form {
    bool binary, compressed;
    const char* header;
  } forms[] = {{false, false, "xof 0303txt 0032"},
               {true, false, "xof 0303bin 0032"},
               {true, true, "xof 0303bzip0032"},
               {false, true, "xof 0303tzip0032"}};
  for (const Form& form : forms) {
    std::string written;
    ASSERT_TRUE(xfile::ConvertText(xmodel::WriteText(a), form.binary, form.compressed, &written, &error))
        << error;
    EXPECT_EQ(written.substr(0, 16), form.header);
    xmodel::Model b;
    ASSERT_TRUE(Load(written, &b, &error)) << form.header << ": " << error;
    ExpectCounts(b, {1, 1, 6, 1, 0}, form.header);
    EXPECT_EQ(b.roots[0].meshes[0].vertices, a.roots[0].meshes[0].vertices) << form.header;
  }
  xmodel::Model b;
  ASSERT_TRUE(Load(xmodel::WriteText(a), &b, &error)) << error;
  const xmodel::Mesh &ma = a.roots[0].meshes[0], &mb = b.roots[0].meshes[0];
  EXPECT_EQ(mb.vertices, ma.vertices);
  EXPECT_EQ(mb.indices, ma.indices);
  EXPECT_EQ(mb.attributes, ma.attributes);
  EXPECT_EQ(mb.materials[0].texture, "red.png");
  EXPECT_EQ(b.ticksPerSecond, 4800u);
  const xmodel::Animation& an = b.sets[0].animations[0];
  EXPECT_EQ(an.frame, "Body");
  ASSERT_EQ(an.translation.size(), 2u);
  EXPECT_EQ(an.translation[1].Time, 4800.0f);
  EXPECT_EQ(an.translation[1].Value.z, 3.0f);
  ASSERT_EQ(an.rotation.size(), 2u);
  EXPECT_EQ(an.rotation[1].Value.y, 1.0f);  // w, x, y, z in the file
  EXPECT_EQ(an.rotation[1].Value.w, 0.0f);
}

namespace {

// A skinned model: a frame (@F) that the mesh's skin weights (@B) and the animation name.
std::string SkinnedFile(const std::string& frameName, const std::string& boneName) {
  std::string file = std::string(kHeader) + R"(
Frame Root {
  Frame @F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; } }
  Mesh Skin { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
    XSkinMeshHeader { 1; 1; 1; }
    SkinWeights { "@B"; 3; 0,1,2; 1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  }
}
AnimationSet Walk { Animation { { @F } AnimationKey { 2; 1; 0; 3; 0,0,0;;; } } }
)";
  for (size_t at; (at = file.find("@F")) != std::string::npos;) file.replace(at, 2, frameName);
  file.replace(file.find("@B"), 2, boneName);
  return file;
}

// The names the model holds for the bone's frame, the bone, the animated frame and the set.
struct SkinNames {
  std::string frame, bone, animated, set;
};
SkinNames NamesOf(const xmodel::Model& m) {
  return {m.roots.at(0).children.at(0).name, m.roots.at(0).meshes.at(0).bones.at(0).name,
          m.sets.at(0).animations.at(0).frame, m.sets.at(0).name};
}

}  // namespace

// Whatever a model's names are, the written file gives them back, in every form, and the
// skin's bone still names its frame: a name that would read as a number or a keyword gets a
// '_' in front in the file, taken off again when it is read, in the bone's string as well.
TEST(XFileWriter, NamesComeBackUnchangedAndTheBoneStaysBound) {
  xmodel::Model a;
  std::string error;
  ASSERT_TRUE(Load(SkinnedFile("Bone", "Bone"), &a, &error)) << error;
  const char* const names[] = {"12",   "template",   "DWORD",    "nan",      "1e5", "-x",
                               "_12",  "__template", "_Root",    "__init__", "_",   "Bip01.L-Hand",
                               "Bone", "_01",        "_01_walk", "_float"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    a.roots[0].children[0].name = name;
    a.roots[0].meshes[0].bones[0].name = name;
    a.sets[0].animations[0].frame = name;
    // The set named like the frame its animation moves, or a name of its own.
    for (const std::string& setName : {std::string(name), std::string(name) + "_set"})
      for (bool binary : {false, true}) {
        a.sets[0].name = setName;
        std::string written;
        ASSERT_TRUE(xfile::ConvertText(xmodel::WriteText(a), binary, false, &written, &error)) << error;
        xmodel::Model b;
        ASSERT_TRUE(Load(written, &b, &error)) << error << "\n" << written;
        const SkinNames got = NamesOf(b);
        EXPECT_EQ(got.frame, name) << written;
        EXPECT_EQ(got.bone, name) << written;
        EXPECT_EQ(got.animated, name);
        EXPECT_EQ(got.set, setName);
      }
  }
  // A name a text file cannot spell changes, the same way for the frame and its bone.
  a.roots[0].children[0].name = a.roots[0].meshes[0].bones[0].name = a.sets[0].animations[0].frame =
      "Bip01 L Hand";
  xmodel::Model b;
  ASSERT_TRUE(Load(xmodel::WriteText(a), &b, &error)) << error;
  EXPECT_EQ(NamesOf(b).frame, "Bip01_L_Hand");
  EXPECT_EQ(NamesOf(b).bone, "Bip01_L_Hand");
}

namespace {

// The mark our writer puts in its files, and a template of the same name that is not it.
const char kEscapeMark[] =
    "template EscapedNames { <CA65B547-63A2-4210-B45D-8CD41FD88BF2> }\nEscapedNames { }\n";
const char kForeignMark[] =
    "template EscapedNames { <3b7e1a20-1111-4222-8333-944455556666> }\nEscapedNames { }\n";

std::string WithMark(const char* mark, const std::string& file) {
  return std::string(kHeader) + mark + file.substr(std::strlen(kHeader));
}

}  // namespace

// Only a file our writer marked loses a '_': the one in front of what would read as a number
// or a keyword, in the frame's name and in the strings that name it alike, so a bone bound in
// the file stays bound. Every other file keeps its names as it spells them: an exporter's
// "_01", and an old file of our writer's from before the mark.
TEST(XFileText, NamesKeepTheirUnderscoreUnlessOurWriterMarkedTheFile) {
  struct Case {
    const char* mark;   // "" for none
    const char* frame;  // as the file spells the frame
    const char* bone;   // as the file spells the skin's string
    const char* frameName;
    const char* boneName;  // what they read as
  };
  const Case cases[] = {
      {"", "_01", "_01", "_01", "_01"},
      {"", "_float", "_float", "_float", "_float"},
      {"", "_12", "_12", "_12", "_12"},
      {"", "__DWORD", "__DWORD", "__DWORD", "__DWORD"},
      {"", "_Root", "_Root", "_Root", "_Root"},
      {"", "_12", "12", "_12", "12"},  // a bone as the writer spelled it before it escaped strings
      {kForeignMark, "_01", "_01", "_01", "_01"},
      {kEscapeMark, "_Root", "_Root", "_Root", "_Root"},
      {kEscapeMark, "__init__", "__init__", "__init__", "__init__"},
      {kEscapeMark, "_", "_", "_", "_"},
      {kEscapeMark, "_x12", "_x12", "_x12", "_x12"},
      {kEscapeMark, "_12", "_12", "12", "12"},
      {kEscapeMark, "__DWORD", "__DWORD", "_DWORD", "_DWORD"},
      {kEscapeMark, "_float", "_float", "float", "float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frame) + " / " + c.bone + (*c.mark ? " marked " : " ") + c.mark);
    for (bool binary : {false, true}) {
      std::string file = WithMark(c.mark, SkinnedFile(c.frame, c.bone)), error;
      if (binary) {
        ASSERT_TRUE(xfile::ConvertText(std::string(file), true, false, &file, &error)) << error;
      }
      xmodel::Model m;
      ASSERT_TRUE(Load(file, &m, &error)) << error;
      const SkinNames got = NamesOf(m);
      EXPECT_EQ(got.frame, c.frameName) << binary;
      EXPECT_EQ(got.bone, c.boneName) << binary;
      EXPECT_EQ(got.animated, c.frameName) << binary;
      EXPECT_EQ(m.roots[0].name, "Root");
      if (c.mark == kEscapeMark) {
        EXPECT_TRUE(m.topLevelExtras.empty()) << "the mark is no data of the model";
      }
    }
  }
}

// An exporter's names as its file holds them, in every form.
TEST(XFileText, AnExportersUnderscoreNamesStayAsWrittenInEveryForm) {
  const std::string text = std::string(kHeader) + R"(
Frame _Root {
  Frame _01 {
    Mesh _float { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
      SkinWeights { "_01"; 3; 0,1,2; 1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
  }
}
AnimationSet _01_walk { Animation { { _01 } AnimationKey { 2; 1; 0; 3; 0,0,0;;; } } }
AnimationSet _float { Animation { { _01 } AnimationKey { 2; 1; 0; 3; 0,1,0;;; } } }
)";
  for (int form = 0; form < 4; ++form) {
    SCOPED_TRACE(form);
    std::string file, error;
    ASSERT_TRUE(xfile::ConvertText(text, form & 1, form & 2, &file, &error)) << error;
    xmodel::Model m;
    ASSERT_TRUE(Load(file, &m, &error)) << error;
    ASSERT_EQ(m.roots.size(), 1u);
    EXPECT_EQ(m.roots[0].name, "_Root");
    const xmodel::Frame& f = m.roots[0].children.at(0);
    EXPECT_EQ(f.name, "_01");
    EXPECT_EQ(f.meshes.at(0).name, "_float");
    EXPECT_EQ(f.meshes.at(0).bones.at(0).name, "_01");
    ASSERT_EQ(m.sets.size(), 2u);
    EXPECT_EQ(m.sets[0].name, "_01_walk");
    EXPECT_EQ(m.sets[1].name, "_float");
    for (const xmodel::AnimationSet& s : m.sets) {
      ASSERT_EQ(s.animations.size(), 1u) << s.name;
      EXPECT_EQ(s.animations[0].frame, "_01") << s.name;
    }
  }
}

// A reference in an animation names the frame it moves, whatever else shares that name and
// wherever it stands; one in a material list names a material.
TEST(XFileText, AReferenceBindsToTheKindOfObjectItsHolderTakes) {
  const char kFrame[] =
      "Frame Body { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;"
      " MeshMaterialList { 1; 1; 0;; { Body } } } }\n";
  const char kSet[] = "AnimationSet Body { Animation { { Body } AnimationKey { 2; 1; 0; 3; 1,2,3;;; } } }\n";
  const char kMaterial[] = "Material Body { 1;0;0;1;; 8; 0;0;0;; 0;0;0;; }\n";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"set after the frame", std::string(kMaterial) + kFrame + kSet},
      {"set before the frame", std::string(kMaterial) + kSet + kFrame},
      {"material last", std::string(kSet) + kFrame + kMaterial},
      {"nested frame of the name after the set",
       std::string(kMaterial) + kSet + "Frame Root { " + kFrame + "}\n"},
  };
  for (const Case& c : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " text"));
      std::string file = std::string(kHeader) + c.body, error;
      if (binary) {
        ASSERT_TRUE(xfile::ConvertText(std::string(file), true, false, &file, &error)) << error;
      }
      xmodel::Model m;
      ASSERT_TRUE(Load(file, &m, &error)) << error;
      ASSERT_EQ(m.sets.size(), 1u);
      EXPECT_EQ(m.sets[0].name, "Body");
      ASSERT_EQ(m.sets[0].animations.size(), 1u);
      EXPECT_EQ(m.sets[0].animations[0].frame, "Body");
      EXPECT_EQ(m.sets[0].animations[0].translation.at(0).Value.z, 3.0f);
      const xmodel::Mesh* mesh = nullptr;
      for (const xmodel::Frame& r : m.roots)
        for (const xmodel::Frame* f : {&r, r.children.empty() ? &r : &r.children[0]})
          if (!f->meshes.empty()) mesh = &f->meshes[0];
      ASSERT_NE(mesh, nullptr);
      EXPECT_EQ(mesh->materials.at(0).material.Power, 8.0f);
    }
  }
}

// A frame's reference bearing the name of that frame (or of a frame holding it) cannot stand
// for it: it names the object of that name outside, here the mesh, wherever the mesh stands and
// whichever form the file takes; the mesh is drawn where the frame puts it (not again at the
// origin), and the animation of the frame's name moves the frame. A reference that could only
// name what holds it is left out: a walk of the file that follows references would otherwise
// never end.
TEST(XFileText, AFramesReferenceToItsOwnNameTakesTheMeshOutsideIt) {
  const char kMesh[] = "Mesh Box { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
  const char kFrame[] =
      "Frame Box { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; } { Box } }\n";
  const char kOuter[] =
      "Frame Box { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; } Frame Inner { { Box } } }\n";
  const char kSet[] = "AnimationSet Box { Animation { { Box } AnimationKey { 2; 1; 0; 3; 5,0,0;;; } } }\n";
  struct Case {
    const char* what;
    std::string body;
    const char* holder;  // the frame that holds the mesh
  } cases[] = {
      {"mesh before the frame", std::string(kMesh) + kFrame + kSet, "Box"},
      {"mesh after the frame", std::string(kFrame) + kMesh + kSet, "Box"},
      {"set first, mesh last", std::string(kSet) + kFrame + kMesh, "Box"},
      {"mesh before a frame inside the frame of its name", std::string(kMesh) + kOuter + kSet, "Inner"},
  };
  for (const Case& c : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " text"));
      std::string file = std::string(kHeader) + c.body, error;
      if (binary) {
        ASSERT_TRUE(xfile::ConvertText(std::string(file), true, false, &file, &error)) << error;
      }
      xmodel::Model m;
      ASSERT_TRUE(Load(file, &m, &error)) << error;
      ASSERT_EQ(m.roots.size(), 1u) << "no second copy of the mesh at the origin";
      const xmodel::Frame& box = m.roots[0];
      EXPECT_EQ(box.name, "Box");
      EXPECT_EQ(box.matrix._42, 2.0f);
      const xmodel::Frame& holder = box.children.empty() ? box : box.children[0];
      EXPECT_EQ(holder.name, c.holder);
      ASSERT_EQ(holder.meshes.size(), 1u) << "the frame holds the mesh";
      EXPECT_EQ(holder.meshes[0].numVertices, 3u);
      EXPECT_EQ(m.Count().meshes, 1u);
      ASSERT_EQ(m.sets.size(), 1u);
      ASSERT_EQ(m.sets[0].animations.size(), 1u);
      EXPECT_EQ(m.sets[0].animations[0].frame, "Box");
    }
  }
  {
    // The frame's first child holds a mesh of the frame's name: the reach of the frame is its
    // whole subtree, grandchildren too, so the reference takes the mesh outside (4 vertices).
    const char body[] =
        "Mesh Box { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 1; 3;0,1,2;; }\n"
        "Frame Box { Frame Inner { Mesh Box { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n"
        "            Frame Other { { Box } } }\n";
    xmodel::Model m;
    std::string error;
    ASSERT_TRUE(Load(std::string(kHeader) + body, &m, &error)) << error;
    const xmodel::Frame* other = nullptr;
    for (const xmodel::Frame& r : m.roots)
      for (const xmodel::Frame& c : r.children)
        if (c.name == "Other") other = &c;
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->meshes.size(), 1u);
    EXPECT_EQ(other->meshes[0].numVertices, 4u) << "not the mesh inside the frame of its name";
  }
  for (const char* body : {"Frame Box { Frame Inner { { Box } } }\n", "Frame Box { { Box } }\n"}) {
    SCOPED_TRACE(body);
    xmodel::Model m;
    std::string error;
    ASSERT_TRUE(Load(std::string(kHeader) + body, &m, &error)) << error;
    const xfile::Object& box = *m.document.objects.at(0);
    const xfile::Object& holder =
        box.children.empty() || box.children[0]->isReference ? box : *box.children[0];
    for (const auto& c : holder.children) EXPECT_FALSE(c->isReference) << "the reference is left out";
    ASSERT_EQ(m.roots.size(), 1u);
    EXPECT_TRUE(m.roots[0].meshes.empty());
  }
}

// Files that differ only in a mesh's name load alike: a frame's reference that names a frame
// (the mesh's or one holding the reference) never takes the mesh of that name instead, which
// would draw the mesh a second time without its frame's matrix.
TEST(XFileText, AMeshsNameAloneDoesNotChangeWhatIsDrawn) {
  const char kMove[] = "FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; }";
  const auto mesh = [](const std::string& name) {
    return "Mesh " + name + " { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }";
  };
  // The frames as nested names, each with the vertices of the meshes it holds.
  struct Shape {
    static void Of(const xmodel::Frame& f, std::string* out) {
      *out += f.name + "(";
      for (const xmodel::Mesh& m : f.meshes) *out += std::to_string(m.numVertices) + " ";
      for (const xmodel::Frame& c : f.children) Of(c, out);
      *out += ")";
    }
  };
  const struct {
    const char* what;
    std::string (*body)(const std::string& mesh, const char* move);
  } cases[] = {
      {"another frame names the mesh's frame",
       [](const std::string& m, const char* move) {
         return "Frame Body { " + std::string(move) + m + " } Frame Scene { {Body} }\n";
       }},
      {"the same, the referring frame first",
       [](const std::string& m, const char* move) {
         return "Frame Scene { {Body} } Frame Body { " + std::string(move) + m + " }\n";
       }},
      {"a child frame names the mesh's frame",
       [](const std::string& m, const char* move) {
         return "Frame Body { " + std::string(move) + m + " Frame Child { {Body} } }\n";
       }},
      {"a child frame names the frame holding the mesh's frame",
       [](const std::string& m, const char* move) {
         return "Frame Body { " + std::string(move) + " Frame Sub { " + m + " } Frame Child { {Body} } }\n";
       }},
  };
  for (const auto& c : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " text"));
      std::string shapes[2];
      for (int renamed = 0; renamed < 2; ++renamed) {
        std::string file = kHeader + c.body(mesh(renamed ? "Other" : "Body"), kMove), error;
        if (binary) {
          ASSERT_TRUE(xfile::ConvertText(std::string(file), true, false, &file, &error)) << error;
        }
        xmodel::Model m;
        ASSERT_TRUE(Load(file, &m, &error)) << error;
        EXPECT_EQ(m.Count().meshes, 1u) << "drawn once";
        for (const xmodel::Frame& f : m.roots) Shape::Of(f, &shapes[renamed]);
      }
      EXPECT_EQ(shapes[0], shapes[1]);
    }
  }
}

// A reference that could only name what holds it is left out; tens of thousands of them load
// in about the time as many good references take, whether written out or packed into a few
// hundred bytes.
TEST(XFileText, ManyReferencesToTheirOwnHolderLoadInTimeProportionalToTheFile) {
  constexpr size_t kReferences = 20000;
  std::string own, good;
  for (size_t i = 0; i < kReferences; ++i) own += "{S}", good += "{R}";
  const std::string material = "Material R { 1;0;0;1;; 8; 0;0;0;; 0;0;0;; }\n";
  const struct {
    const char* what;
    std::string body;
    size_t kept;  // references the frame holding them keeps
  } cases[] = {
      {"good references", material + "Frame S { " + good + " }\n", kReferences},
      {"references to their own frame", "Frame S { " + own + " }\n", 0},
      {"references to the frame holding theirs", "Frame S { Frame Inner { " + own + " } }\n", 0},
  };
  for (bool compressed : {false, true}) {
    double goodSeconds = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (compressed ? " compressed" : " text"));
      std::string file = kHeader + c.body, error;
      if (compressed) {
        ASSERT_TRUE(xfile::ConvertText(std::string(file), false, true, &file, &error)) << error;
      }
      const auto start = std::chrono::steady_clock::now();
      xmodel::Model m;
      ASSERT_TRUE(Load(file, &m, &error)) << error;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const xfile::Object* holder = m.document.objects.back().get();
      if (!holder->children.empty() && !holder->children[0]->isReference) holder = holder->children[0].get();
      size_t kept = 0;
      for (const auto& child : holder->children) kept += child->isReference;
      EXPECT_EQ(kept, c.kept);
      if (c.kept) goodSeconds = seconds;
      // A generous bound: the time of the good references, many times over.
      else EXPECT_LT(seconds, 10 * goodSeconds + 1.0);
    }
  }
}

// An animation moves a frame of the hierarchy; one whose frame lies outside it (inside a mesh,
// inline in the animation, unnamed, or no frame at all) moves nothing but is kept, so that its
// keys count towards the set's length. The writer keeps it too, as an animation of a frame of
// its own (an unnamed one for none, even beside an unnamed frame of the hierarchy), so that
// what it writes loads again with the same animations.
TEST(XFileText, AnAnimationOfAFrameOutsideTheHierarchyIsKept) {
  const std::string file = std::string(kHeader) + R"(
Frame Root { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; Frame Hidden { } } Frame { } }
AnimationSet Walk {
  Animation { { Hidden } AnimationKey { 2; 1; 9600; 3; 1,2,3;;; } }
  Animation { Frame Inline { } AnimationKey { 2; 1; 7200; 3; 1,2,3;;; } }
  Animation { { Root } AnimationKey { 2; 1; 0; 3; 4,5,6;;; } }
  Animation { Frame { } AnimationKey { 2; 1; 4800; 3; 1,2,3;;; } }
  Animation { AnimationKey { 2; 1; 2400; 3; 1,2,3;;; } }
}
)";
  xmodel::Model m;
  std::string error;
  ASSERT_TRUE(Load(file, &m, &error)) << error;
  ASSERT_EQ(m.sets.at(0).animations.size(), 5u);
  EXPECT_EQ(m.sets[0].animations[0].frame, "Hidden");
  EXPECT_EQ(m.sets[0].animations[0].translation.at(0).Time, 9600.0f);
  EXPECT_EQ(m.sets[0].animations[1].frame, "Inline");
  EXPECT_EQ(m.sets[0].animations[2].frame, "Root");
  EXPECT_EQ(m.sets[0].animations[3].frame, "");
  EXPECT_EQ(m.sets[0].animations[4].frame, "");
  EXPECT_EQ(m.sets[0].animations[4].translation.at(0).Time, 2400.0f);
  xmodel::Animation nowhere = m.sets[0].animations[2];
  nowhere.frame = "Nowhere";
  m.sets[0].animations.insert(m.sets[0].animations.begin(), nowhere);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    std::string written;
    ASSERT_TRUE(xfile::ConvertText(xmodel::WriteText(m), binary, false, &written, &error)) << error;
    xmodel::Model back;
    ASSERT_TRUE(Load(written, &back, &error)) << error;
    ASSERT_EQ(back.roots.size(), 1u);
    ASSERT_EQ(back.roots[0].children.size(), 1u) << "no frame joins the hierarchy";
    EXPECT_EQ(back.roots[0].children[0].name, "");
    ASSERT_EQ(back.sets.at(0).animations.size(), 6u);
    const char* frames[] = {"Nowhere", "Hidden", "Inline", "Root", "", ""};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(back.sets[0].animations[i].frame, frames[i]);
    EXPECT_EQ(back.sets[0].animations[1].translation.at(0).Time, 9600.0f);
    EXPECT_EQ(back.sets[0].animations[3].translation.at(0).Value.z, 6.0f);
    EXPECT_EQ(back.sets[0].animations[5].translation.at(0).Time, 2400.0f);
  }
}
