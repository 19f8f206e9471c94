// D3DObject on the recording device with the test sound output: loading a hierarchy with the
// object's own templates, two-track animation with cross-fades, sound and callback events on
// every pass, duplication, saving, the registry and the public model files.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "D3DFixture.h"
#include "framework/d3d/D3DObject.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "platform/audio/AudioTest.h"
#include "platform/gfx/XFile.h"

namespace {

// VG_X_FIXTURES is a macro from the build. The directory it names need not exist: the test of the
// public models skips itself when it is absent.
const std::filesystem::path kPublic = VG_X_FIXTURES;

// At 4800 ticks per second, "walk" has its last key at 1 s and "jump" at 2 s. "walk" slides Arm
// from (0,1,0) to (4,1,0). An event record is a tick, a kind and a value: 2400,0,12 plays a sound
// at 0.5 s, and 3600,3,7 hands {3, 7} to the callback at 0.75 s. The number after the set's name
// is 0 for a looping set and 1 for one that plays once. The second "walk" block is there to be
// ignored. Many tests below rest on these numbers, so a change here moves their expected times and
// positions.
const char kObject[] = R"(xof 0303txt 0032
template ObjectPlacement { <DC2BED6E-02A4-41C5-98E9-A38269DE0459> array FLOAT values[9]; }
template AnimationEvents { <46787183-A277-4CCB-B4FB-FA4ECA5676F6> STRING set; DWORD playback; DWORD count;
  array DWORD records[count][3]; }
ObjectPlacement { 2;2;2; 0;90;0; 0;0;10;; }
AnimationEvents { "walk"; 0; 2; 2400,0,12, 3600,3,7;; }
AnimationEvents { "walk"; 1; 1; 100,3,99;; }
AnimationEvents { "jump"; 1; 0;; }
AnimTicksPerSecond { 4800; }
Frame Root {
  Frame Arm {
    FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1;; }
    Mesh Hand {
      3; 0;0;0;, 1;0;0;, 0;1;0;;
      1; 3;0,1,2;;
      MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; }
      MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } }
      XSkinMeshHeader { 1; 1; 1; }
      SkinWeights { "Arm"; 3; 0,1,2; 1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
    }
  }
}
AnimationSet walk { Animation { { Arm } AnimationKey { 2; 2; 0;3;0,1,0;;, 4800;3;4,1,0;;; } } }
AnimationSet jump { Animation { { Arm } AnimationKey { 2; 2; 0;3;0,1,0;;, 9600;3;0,9,0;;; } } }
)";

// A short mono 16-bit WAVE file.
std::string Wav(uint32_t frames) {
  // The bytes are copied as they lie in memory, so the file comes out right on a little-endian
  // host, the order RIFF expects.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // Two bytes a frame, as the format is mono with 16-bit samples.
  const std::string data(frames * 2, '\x10');
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the head of the data chunk make 36, plus the samples. Wav(64) has 128 bytes of samples and so
  // writes 164. The byte rate of 44100 is 22050 frames of 2 bytes.
  return "RIFF" + u32(36 + (uint32_t)data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(22050) +
         u32(44100) + u16(2) + u16(16) + "data" + u32((uint32_t)data.size()) + data;
}

// One call of the event callback. For the end key, which carries no data, `end` is true and kind
// and value are 0, so a test must look at `end` before it reads the other two.
struct Seen {
  std::string set;
  uint32_t kind, value;
  bool end;
  uint32_t user;
};
// Filled by OnEvent and shared by the tests. SetUp empties it, and a test that records twice has
// to clear it itself.
std::vector<Seen> g_seen;
// Null data marks the end key of a pass. Other events point at two 32-bit words, the kind and then
// the value. The set's name is copied into a string, so the record does not depend on the object
// still being there.
void OnEvent(D3DObject*, const char* set, void* data, uint32_t user) {
  const auto* p = static_cast<const uint32_t*>(data);
  g_seen.push_back({set, p ? p[0] : 0, p ? p[1] : 0, p == nullptr, user});
}

// Fixture with a recording device and the test sound output. The order matters both ways: the
// audio backend is chosen before DS_Create opens the sound device, and on the way down the objects
// go first, while the sounds and the device they refer to still exist.
class ObjectTest : public D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
    audio::SetBackend(audio::Backend::Test);
    audio::test::ResetControls();
    ASSERT_EQ(DS_Create(nullptr, nullptr), DS_OK);
    // The sound that the kind 0 event with value 12 plays. It has to be on disk before Load,
    // because the events' sounds are already there once an object is loaded. The content is a WAVE
    // file in spite of the extension.
    ASSERT_TRUE(vgtest::WriteFile(dir / "bin/sound/se012.ogg", Wav(64)));
    g_seen.clear();
  }
  void TearDown() override {
    // Frees what a test left behind, also when a failed ASSERT ended it early, which is why many
    // tests do not release their object.
    D3D_ReleaseAllObjects();
    DS_Release();
    audio::test::ResetControls();
    D3DFixture::TearDown();
  }
  // Writes the text under tmp and loads it; the file name becomes the object's name. The checks
  // are EXPECT because a function that returns a value cannot use ASSERT, so each caller has to
  // test the result for null before using it.
  D3DObject* Load(const std::string& text, const char* name = "obj.x") {
    const std::string p = dir / (std::string("tmp/") + name);
    EXPECT_TRUE(vgtest::WriteFile(p, text));
    D3DObject* o = nullptr;
    EXPECT_EQ(D3D_CreateObjectFromFile(p.c_str(), &o, D3DXMESH_MANAGED), S_OK);
    return o;
  }
  // Steps of 1/8 s for `seconds`; the times at which a sound started, the sound drained after each.
  std::vector<double> Run(D3DObject* o, double seconds) {
    std::vector<double> started;
    double now = 0;
    // The count is cut to whole steps: 0.75 s gives 6 steps and 3 s gives 24. An eighth is exact
    // in binary, so `now` gathers no rounding error and the tests may compare the times with ==.
    for (int i = 0; i < (int)(seconds * 8); ++i) {
      const size_t before = audio::test::Plays().size();
      o->Advance(0.125);
      now += 0.125;
      // A start is dated at the end of the step in which it happened. The event at 0.5 s falls on
      // the fourth step and is reported as exactly 0.5. Two starts within one step would give one
      // entry.
      if (audio::test::Plays().size() > before) started.push_back(now);
      audio::test::Pull(4096);
    }
    return started;
  }
};

}  // namespace

// Checks what loading builds from kObject: the name, the sets, the placement matrix, the event
// table and the skin. It then poses the skin once without playing anything.
TEST_F(ObjectTest, LoadReadsPlacementEventsAndSkin) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->GetName(nullptr), "obj.x");
  ASSERT_EQ(o->numAnimationSets, 2u);
  // Set names are found without regard to case.
  EXPECT_EQ(o->FindAnimation("WALK"), 0);
  EXPECT_EQ(o->FindAnimation("jump"), 1);
  // The last key at tick 9600, divided by 4800 ticks a second, gives 2 s.
  EXPECT_DOUBLE_EQ(o->GetAnimationPeriod("jump"), 2.0);
  EXPECT_DOUBLE_EQ(o->GetAnimationPeriod("nothing"), 0.0);  // currentPeriod before any start
  D3DXMATRIX s, r, t, want;
  D3DXMatrixScaling(&s, 2, 2, 2);
  D3DXMatrixRotationY(&r, 3.14159265f / 2);
  D3DXMatrixTranslation(&t, 0, 0, 10);
  // With row vectors the leftmost matrix acts first: scale by 2, turn 90 degrees about y, then
  // move 10 along z. The nine placement values hold these three triples in the same order, the
  // angles in degrees.
  want = s * r * t;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(o->baseMatrix.m[i / 4][i % 4], want.m[i / 4][i % 4], 1e-5f) << i;
  ASSERT_NE(o->eventTable, nullptr);
  ASSERT_EQ(o->eventTable->size(), 2u);
  const AnimationEventBlock* walk = o->eventTable->at("walk");
  EXPECT_EQ(walk->count, 2u);  // the first of the two blocks for "walk"
  EXPECT_EQ(walk->playbackType, 0u);
  // Sounds lie parallel to the event records. The first record is of kind 0 and has a sound; the
  // second is of kind 3, and its slot stays null.
  EXPECT_NE(walk->sounds[0], nullptr);
  EXPECT_EQ(walk->sounds[1], nullptr);
  EXPECT_TRUE(o->IsSkinned());
  D3DMesh* hand = o->rootFrame->FindMeshContainer("Hand", false);
  ASSERT_NE(hand, nullptr);
  D3DFrame* arm = o->rootFrame->Find("Arm", false);
  // The skin holds a pointer to the frame's combined matrix, not a copy, so a pose computed by
  // Advance reaches the skin by itself. It also means that the frame has to live as long as the
  // mesh.
  EXPECT_EQ(hand->boneMatrices[0], &arm->CombinedTransformationMatrix);
  // The skinned working copy follows the bone: the arm sits one up in the world.
  o->flags |= kObjectWorldDirty;
  // An identity placement takes the scale, the turn and the shift of 10 out of the result, leaving
  // only the arm's own offset. As the field is written directly, the dirty flag has to be set by
  // hand.
  o->baseMatrix = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  // Zero seconds: the matrices are worked out anew without any animation time passing.
  o->Advance(0);
  ASSERT_EQ(o->Render(-1), S_OK);
  float* v = nullptr;
  hand->MeshData.pMesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v));
  // The y of the first vertex. It is 0 in the source, the bone's offset matrix is the identity,
  // and Arm's matrix lifts it by 1.
  EXPECT_FLOAT_EQ(v[1], 1.0f);
  hand->MeshData.pMesh->UnlockVertexBuffer();
  D3DXVECTOR3 lo, hi;
  ASSERT_EQ(o->GetBoundingBox(&lo, &hi), S_OK);
  EXPECT_EQ(lo, D3DXVECTOR3(0, 1, 0));  // the skinned working copy, no world matrix applied
}

TEST_F(ObjectTest, EventsSoundAndCallOnEveryPassOnlyOnceStarted) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  o->eventCallback = OnEvent;
  o->eventCallbackValue = 77;
  // Advancing an object in which no set was started must not walk the event keys. Two seconds
  // would otherwise cover two passes of "walk".
  EXPECT_TRUE(Run(o, 2).empty());  // nothing before the first SetAnimation
  EXPECT_TRUE(g_seen.empty());
  ASSERT_EQ(o->SetAnimation("walk", 0.0), S_OK);
  EXPECT_TRUE(o->IsAnimationPlaying());
  // Three passes of a one-second period, each with its sound half a second in. A set that sounded
  // only on its first pass would give {0.5} alone.
  EXPECT_EQ(Run(o, 3), (std::vector<double>{0.5, 1.5, 2.5}));
  // Kind 3 reaches the callback with {3, 7} at 0.75 s of each pass, the end key once a pass.
  int kind3 = 0, ends = 0;
  // A call that is neither an end key nor {3, 7} is let through uncounted, but must still carry
  // the right set name and the user value.
  for (const Seen& s : g_seen) {
    EXPECT_EQ(s.set, "walk");
    EXPECT_EQ(s.user, 77u);
    if (s.end) ++ends;
    else if (s.kind == 3 && s.value == 7) ++kind3;
  }
  EXPECT_EQ(kind3, 3);
  // The third end key falls exactly on the last step, at 3 s, and belongs to the pass it closes.
  EXPECT_EQ(ends, 3);
  EXPECT_TRUE(o->IsAnimationPlaying());  // a looping set goes on
  // Three seconds are a whole number of periods, so the position has wrapped round to the start.
  EXPECT_DOUBLE_EQ(o->GetAnimationPosition(), 0.0);
}

// "jump" is marked to play once and lasts 2 s: it still runs after 1.5 s and has stopped by 2.5 s.
TEST_F(ObjectTest, PlayOnceSetStopsAtTheEndOfItsPeriod) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->SetAnimation(1, 0.0), S_OK);
  Run(o, 1.5);
  EXPECT_TRUE(o->IsAnimationPlaying());
  Run(o, 1);
  EXPECT_FALSE(o->IsAnimationPlaying());
}

// Each start goes to the track that is not current, so the old set can fade out on one track while
// the new one fades in on the other.
TEST_F(ObjectTest, CrossFadesAlternateTracksAndLogBadNames) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->SetAnimation(0u, 0.0), S_OK);
  EXPECT_EQ(o->currentTrack, 1u);
  o->Advance(0.25);
  ASSERT_EQ(o->SetAnimation(1u, 0.5), S_OK);
  EXPECT_EQ(o->currentTrack, 0u);
  // The object's own flags change at once, when the fade is keyed. The controller's track 1 stays
  // enabled until the fade is over, as the descriptions below show, so the two must not be taken
  // for the same thing.
  EXPECT_EQ(o->trackEnabled[1], 0u);
  EXPECT_EQ(o->trackEnabled[0], 1u);
  o->Advance(0.25);
  D3DXTRACK_DESC oldTrack, newTrack;
  o->animController->GetTrackDesc(1, &oldTrack);
  o->animController->GetTrackDesc(0, &newTrack);
  // A quarter second into a half-second fade everything is half way: the old weight has gone from
  // 1 to 0.5, and the new weight and speed have risen from 0 to 0.5.
  EXPECT_NEAR(oldTrack.Weight, 0.5f, 1e-6);
  EXPECT_NEAR(newTrack.Weight, 0.5f, 1e-6);
  EXPECT_NEAR(newTrack.Speed, 0.5f, 1e-6);
  EXPECT_TRUE(oldTrack.Enable);
  o->Advance(0.25);
  o->animController->GetTrackDesc(1, &oldTrack);
  // The full 0.5 s has passed, and the old track is switched off by its keyed event.
  EXPECT_FALSE(oldTrack.Enable);
  Debug().clear();
  // An unknown name and an index past the last set give different errors. Both are logged with the
  // object's name and the argument that was refused.
  EXPECT_EQ(o->SetAnimation("nope", 0.0), E_FAIL);
  EXPECT_TRUE(Logged("D3DObject::SetAnimation: E_FAIL \"obj.x:nope\""));
  EXPECT_EQ(o->SetAnimation(9u, 0.0), D3DERR_INVALIDCALL);
  EXPECT_TRUE(Logged("D3DObject::SetAnimation: D3DERR_INVALIDCALL \"obj.x:9\""));
  EXPECT_EQ(o->SetMaterialValue(-1, 1), E_OUTOFMEMORY);
}

// A copy takes the hierarchy and the events but not the playing state, and shares user data and
// sounds by reference.
TEST_F(ObjectTest, CopiesDoNotPlayAndOutliveTheirSource) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  o->userData = D3D_AllocUserData(32);
  ASSERT_EQ(o->SetAnimation("walk", 0.0), S_OK);
  o->Advance(0.25);
  D3DObject* plain = o->Duplicate(0);
  ASSERT_NE(plain, nullptr);
  // Duplicate(0) leaves the user data out, while Duplicate(1) below shares the same block and does
  // not copy its bytes.
  EXPECT_EQ(plain->userData, nullptr);
  plain->Release();
  D3DObject* copy = o->Duplicate(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->userData, o->userData);
  // The source was 0.25 s into "walk" when it was copied. The copy has no current set, and both of
  // its tracks are off.
  EXPECT_FALSE(copy->IsAnimationPlaying());
  EXPECT_EQ(copy->currentAnimation, -1);
  for (UINT t = 0; t < 2; ++t) {
    D3DXTRACK_DESC d;
    copy->animController->GetTrackDesc(t, &d);
    EXPECT_FALSE(d.Enable) << t;
  }
  D3DMesh* hand = copy->rootFrame->FindMeshContainer("Hand", false);
  // The bones must point into the copy's own frames. Pointers carried over from the source would
  // dangle once the source is released below.
  EXPECT_EQ(hand->boneMatrices[0], &copy->rootFrame->Find("Arm", false)->CombinedTransformationMatrix);
  DSSound* sound = o->eventTable->at("walk")->sounds[0];
  // One reference from the source and one from the copy. The plain duplicate gave its own back
  // when it was released.
  EXPECT_EQ(sound->refCount, 2u);
  o->Release();  // the copy keeps the user data, the sound and its own event keys
  EXPECT_EQ(sound->refCount, 1u);
  ASSERT_EQ(copy->SetAnimation("walk", 0.0), S_OK);
  EXPECT_EQ(Run(copy, 1), (std::vector<double>{0.5}));
  copy->Release();
  // A source without frames cannot be copied.
  auto* empty = new D3DObject();
  Debug().clear();
  EXPECT_EQ(empty->Duplicate(0), nullptr);
  // One failure gives one line in the log, not a further line for each level it passes through.
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_TRUE(Logged("D3DObject::Duplicate: E_FAIL"));
  empty->Release();
}

// Saves the object in the four file forms, checks the header, and loads each file back to compare
// sets, skin and matrices with the source.
TEST_F(ObjectTest, SavedFileLoadsBackToTheSameHierarchyInEveryForm) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  struct Form {
    uint32_t flags;
    const char* header;
  } forms[] = {{D3DXF_FILEFORMAT_BINARY, "xof 0303bin 0032"},
               {D3DXF_FILEFORMAT_TEXT, "xof 0303txt 0032"},
               {D3DXF_FILEFORMAT_COMPRESSED, "xof 0303bzip0032"},
               {D3DXF_FILEFORMAT_TEXT | D3DXF_FILEFORMAT_COMPRESSED, "xof 0303tzip0032"}};
  for (const Form& form : forms) {
    const std::string saved = dir / "tmp/saved.x";
    ASSERT_EQ(o->Save(saved.c_str(), form.flags), S_OK);
    // The first 16 bytes of an .x file name its form: magic, version, format and float size. The
    // compressed flag alone means compressed binary; together with the text flag it means
    // compressed text.
    EXPECT_EQ(vgtest::ReadFile(saved).substr(0, 16), form.header);
    D3DObject* back = nullptr;
    ASSERT_EQ(D3D_CreateObjectFromFile(saved.c_str(), &back, D3DXMESH_MANAGED), S_OK) << form.header;
    ASSERT_EQ(back->numAnimationSets, 2u);
    EXPECT_STREQ(back->animationSetNames[1], "jump");
    EXPECT_DOUBLE_EQ(back->GetAnimationPeriod(1), 2.0);
    D3DMesh* a = o->rootFrame->FindMeshContainer("Hand", false);
    D3DMesh* b = back->rootFrame->FindMeshContainer("Hand", false);
    ASSERT_NE(b, nullptr);
    // The source mesh of the skin is compared, which holds the unposed vertices, and not the
    // working copy that rendering writes.
    EXPECT_EQ(b->skinSourceMesh->GetNumVertices(), a->skinSourceMesh->GetNumVertices());
    EXPECT_EQ(b->pSkinInfo->GetNumBones(), 1u);
    EXPECT_STREQ(b->pSkinInfo->GetBoneName(0), "Arm");
    // An exact match is fair here, as the object was not advanced and Arm still has the matrix
    // from the file.
    EXPECT_EQ(back->rootFrame->Find("Arm", false)->TransformationMatrix,
              o->rootFrame->Find("Arm", false)->TransformationMatrix);
    back->Release();
  }
  o->Release();
}

namespace {

// An exporter's object whose names begin with '_', its set (@S) playing once with a sound at
// 0.5 s of its one-second period, the events object naming the set as the file spells it.
std::string ExporterObject(const std::string& set) {
  std::string file = R"(xof 0303txt 0032
template AnimationEvents { <46787183-A277-4CCB-B4FB-FA4ECA5676F6> STRING set; DWORD playback; DWORD count;
  array DWORD records[count][3]; }
AnimationEvents { "@S"; 1; 1; 2400,0,12;; }
AnimTicksPerSecond { 4800; }
Frame _Root {
  Frame _01 {
    Mesh _float {
      3; 0;0;0;, 1;0;0;, 0;1;0;;
      1; 3;0,1,2;;
      MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } }
      SkinWeights { "_01"; 3; 0,1,2; 1,1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
    }
  }
}
AnimationSet @S { Animation { { _01 } AnimationKey { 2; 2; 0;3;0,1,0;;, 4800;3;4,1,0;;; } } }
)";
  // Searches from the start until no mark is left, so `set` must not contain "@S" itself, or the
  // loop would not end. Both the events object and the animation set get the name.
  for (size_t at; (at = file.find("@S")) != std::string::npos;) file.replace(at, 2, set);
  return file;
}

}  // namespace

// Names that begin with '_' stay as the exporter wrote them, in the text and the binary form:
// the frames and the bone keep them, the events object finds its set by the name it spells
// (its sound plays, the play-once set stops), the frame tree shows them, and a set named like
// the frame its animation moves still moves it. Saved by our writer, the names come back.
TEST_F(ObjectTest, AnExportersUnderscoreNamesKeepTheirEventsAndFrames) {
  // The first name is used by nothing else, the second is also the mesh's and the third is also
  // the frame's, so a lookup that mixes up the kinds of object would show.
  for (const char* set : {"_01_walk", "_float", "_01"}) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(set) + (binary ? " binary" : " text"));
      std::string file = ExporterObject(set), error;
      if (binary) {
        // The text goes in as a copy because the result is written to the same string.
        ASSERT_TRUE(xfile::ConvertText(std::string(file), true, false, &file, &error)) << error;
      }
      D3DObject* o = Load(file, binary ? "exporter-bin.x" : "exporter.x");
      ASSERT_NE(o, nullptr);
      ASSERT_EQ(o->numAnimationSets, 1u);
      EXPECT_STREQ(o->animationSetNames[0], set);
      ASSERT_NE(o->eventTable, nullptr);
      // The table is keyed by the name as the file spells it. With a changed key the set would
      // find no events, and neither the sound nor the stop at the end would come.
      EXPECT_EQ(o->eventTable->count(set), 1u);
      D3DFrame* frame = o->rootFrame->Find("_01", false);
      D3DMesh* mesh = o->rootFrame->FindMeshContainer("_float", false);
      EXPECT_NE(frame, nullptr);
      EXPECT_NE(mesh, nullptr);
      if (frame && mesh) {
        EXPECT_STREQ(mesh->pSkinInfo->GetBoneName(0), "_01");
        EXPECT_EQ(mesh->boneMatrices[0], &frame->CombinedTransformationMatrix);
      }
      Debug().clear();
      // The tree indents each level by two spaces, which is why _01 is expected two columns
      // further in than _Root.
      D3D_DumpMeshesAndObjects(0x50);
      EXPECT_TRUE(Logged("                 |-_Root"));
      EXPECT_TRUE(Logged("                   |-_01"));

      ASSERT_EQ(o->SetAnimation(0u, 0.0), S_OK);
      // Six steps, past the sound at 0.5 s but short of the period's end at 1 s, so the play-once
      // set is still running.
      EXPECT_EQ(Run(o, 0.75), (std::vector<double>{0.5}));
      EXPECT_TRUE(o->IsAnimationPlaying());
      // Three quarters through the period the animation has moved the frame towards x = 4.
      if (frame) {
        // The keys move x from 0 to 4 over one second, which gives 3 at 0.75 s. In the case where
        // the set is named "_01" too, this shows that the animation still found the frame.
        EXPECT_NEAR(frame->TransformationMatrix._41, 3.0f, 1e-4f);
      }
      // Brings the total to 1.75 s, past the end of the set.
      Run(o, 1);
      EXPECT_FALSE(o->IsAnimationPlaying());

      // Our writer's file of the same object gives the same names back, in both forms.
      for (uint32_t format : {D3DXF_FILEFORMAT_TEXT, D3DXF_FILEFORMAT_BINARY}) {
        // Only names and bone links are compared from here on. The animation has moved the frame
        // by now, so its matrix is no longer the one in the first file.
        const std::string saved = dir / "tmp/saved.x";
        ASSERT_EQ(o->Save(saved.c_str(), format), S_OK);
        D3DObject* back = nullptr;
        ASSERT_EQ(D3D_CreateObjectFromFile(saved.c_str(), &back, D3DXMESH_MANAGED), S_OK) << format;
        ASSERT_EQ(back->numAnimationSets, 1u);
        EXPECT_STREQ(back->animationSetNames[0], set);
        D3DFrame* f = back->rootFrame->Find("_01", false);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(back->rootFrame->GetName(nullptr), "_Root");
        D3DMesh* m = back->rootFrame->FindMeshContainer("_float", false);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->pSkinInfo->GetBoneName(0), "_01");
        EXPECT_EQ(m->boneMatrices[0], &f->CombinedTransformationMatrix);
        back->Release();
      }
      o->Release();
    }
  }
}

// Covers the global lists: finding by name, the dump, and a release of everything that does not
// wait for outstanding references.
TEST_F(ObjectTest, RegistryFindsReleasesAndDumps) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  o->SetName("Hero");
  EXPECT_EQ(D3D_FindObject("HERO"), o);
  // Finding an object takes no reference, so a caller must not release what it got this way.
  EXPECT_EQ(o->refCount, 1u);
  // Stands for two holders that have not let go. D3D_ReleaseAllObjects must delete the object all
  // the same, and `o` dangles after that call.
  o->refCount += 2;
  Debug().clear();
  D3D_DumpMeshesAndObjects(0x50);
  EXPECT_TRUE(Logged("Frame Count: 1"));
  EXPECT_TRUE(Logged("                 |-Root"));
  EXPECT_TRUE(Logged("                   |-Arm"));
  // While a mesh holds device buffers, a second device is refused.
  D3DPRESENT_PARAMETERS params = gfxtest::Params(64, 48);
  EXPECT_EQ(g_pD3DApp->SetDevice(nullptr, &params, 0, D3DDEVTYPE_HAL, 0x44), D3DERR_INVALIDCALL);
  D3D_ReleaseAllObjects();
  EXPECT_TRUE(g_ObjectList.empty());
  EXPECT_TRUE(g_MeshList.empty());
  EXPECT_EQ(D3D_FindObject("hero"), nullptr);
}

TEST_F(ObjectTest, PublicModelsLoadAsObjects) {
  // Skipped, not failed, where the public models are not installed.
  if (!std::filesystem::is_directory(kPublic)) GTEST_SKIP() << "no " << kPublic;
  // The expected outcome for each file: whether it loads, how many animation sets it has and
  // whether a mesh in it is skinned. For a refused file the last two are not looked at.
  struct Case {
    const char* file;
    bool loads;
    uint32_t sets;
    bool skinned;
  } cases[] = {{"test_cube_text.x", true, 0, true},
               {"test_cube_binary.x", true, 0, true},
               {"test_cube_compressed.x", true, 0, true},
               {"kwxport_test_cubewithvcolors.x", true, 0, false},
               {"anim_test.x", true, 1, true},
               {"malformed_skinweights_oob.x", false, 0, false}};
  for (const Case& c : cases) {
    const std::string path = (kPublic / c.file).string();
    D3DObject* o = nullptr;
    Debug().clear();
    EXPECT_EQ(SUCCEEDED(D3D_CreateObjectFromFile(path.c_str(), &o, D3DXMESH_MANAGED)), c.loads) << c.file;
    if (!c.loads) {
      // A refused load must leave the caller's pointer null, and the log has to give the reason.
      EXPECT_EQ(o, nullptr);
      EXPECT_TRUE(Logged("D3DObject::Load: D3DXERR_INVALIDDATA")) << c.file;
      continue;
    }
    EXPECT_EQ(o->numAnimationSets, c.sets) << c.file;
    EXPECT_EQ(o->IsSkinned(), c.skinned) << c.file;
    // Only files with a set are started and moved on; the others go straight to the advance by
    // zero, which readies their matrices for Render.
    if (c.sets) {
      ASSERT_EQ(o->SetAnimation(0u, 0.0), S_OK);
      o->Advance(0.5);
    }
    o->Advance(0);
    EXPECT_EQ(o->Render(-1), S_OK) << c.file;
    o->Release();
  }
}

TEST_F(ObjectTest, WithoutEventTemplatesTheTopBitsDecideTheStopAtTheEnd) {
  // Takes out the three event objects but keeps their template. The strings must match kObject to
  // the letter: if one is not found, erase throws for a position past the end.
  std::string plain = kObject;
  for (const char* line :
       {"AnimationEvents { \"walk\"; 0; 2; 2400,0,12, 3600,3,7;; }\n",
        "AnimationEvents { \"walk\"; 1; 1; 100,3,99;; }\n", "AnimationEvents { \"jump\"; 1; 0;; }\n"})
    plain.erase(plain.find(line), std::strlen(line));
  // With no event table to say how a set ends, the object's flags decide. Only kObjectStopAtEnd
  // stops it after the one-second period; without it, or with just the other bit, "walk" loops.
  struct Case {
    uint32_t topBits;
    bool playingAfterAPeriod;
  } cases[] = {{0, true}, {kObjectStopAtEnd, false}, {0x20000000u, true}};
  for (const Case& c : cases) {
    D3DObject* o = Load(plain, "plain.x");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->eventTable, nullptr);
    // The bit is added before SetAnimation, so it is in force when the set starts.
    o->flags |= c.topBits;
    ASSERT_EQ(o->SetAnimation("walk", 0.0), S_OK);
    Run(o, 1.5);
    EXPECT_EQ(o->IsAnimationPlaying(), c.playingAfterAPeriod) << std::hex << c.topBits;
    o->Release();
  }
}

// Without an animation set there is no controller, and calls that need one return E_FAIL. Placing,
// advancing and measuring the object must still work.
TEST_F(ObjectTest, AModelWithoutAnimationOnlyMovesItsMatrices) {
  const std::string still =
      "xof 0303txt 0032\nFrame Root { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; } }\n";
  D3DObject* o = Load(still, "still.x");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->animController, nullptr);
  EXPECT_FALSE(o->IsAnimationPlaying());
  EXPECT_EQ(o->SetAnimation(0u, 0.0), E_FAIL);
  EXPECT_EQ(o->ResetTime(), E_FAIL);
  o->SetPosition(D3DXVECTOR3(5, 0, 0));
  ASSERT_EQ(o->Advance(0), S_OK);
  // The placement's x of 5 and the frame's own y of 2 both arrive in the combined matrix.
  // SetPosition needs no dirty flag set by the caller, unlike a direct write to baseMatrix.
  EXPECT_EQ(o->rootFrame->CombinedTransformationMatrix._41, 5.0f);
  EXPECT_EQ(o->rootFrame->CombinedTransformationMatrix._42, 2.0f);
  D3DXVECTOR3 lo, hi;
  // The box is inside out, its low corner at FLT_MAX and its high corner at -FLT_MAX, so a caller
  // has to check for lo > hi before using it.
  ASSERT_EQ(o->GetBoundingBox(&lo, &hi), S_OK);  // no containers: the empty box
  EXPECT_EQ(lo, D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(hi, D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
  EXPECT_FALSE(o->IsSkinned());
  o->Release();
}

// A mesh written at the top and placed by a frame of its own name (before the frame or after
// it, text or binary) is drawn once, in that frame, moved by the frame's matrix and by the
// animation of the frame's name.
TEST_F(ObjectTest, AMeshPlacedByAFrameOfItsNameMovesWithTheFrame) {
  const char kMesh[] = "Mesh Box { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
  const char kFrame[] =
      "Frame Box { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; } { Box } }\n";
  const char kSet[] =
      "AnimTicksPerSecond { 4800; }\n"
      "AnimationSet slide { Animation { { Box } AnimationKey { 2; 2; 0;3;5,0,0;;, 4800;3;5,0,0;;; } } }\n";
  // Four files: both orders of mesh and frame, each as text and as binary. A reference to a mesh
  // that comes later in the file has to resolve as well.
  for (bool meshFirst : {true, false}) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(meshFirst ? "mesh first" : "frame first") + (binary ? ", binary" : ", text"));
      std::string file = std::string("xof 0303txt 0032\n") + (meshFirst ? kMesh : kFrame) +
                         (meshFirst ? kFrame : kMesh) + kSet;
      std::string error;
      if (binary) {
        ASSERT_TRUE(xfile::ConvertText(std::string(file), true, false, &file, &error)) << error;
      }
      D3DObject* o = Load(file, binary ? "box-binary.x" : "box.x");
      ASSERT_NE(o, nullptr);
      int containers = 0;
      // Counts the containers through the untyped argument. A second one would mean that the
      // top-level mesh was also kept apart from the frame that refers to it.
      o->EnumMeshContainers(
          [](D3DObject*, D3DFrame*, D3DMesh*, void* n) -> BOOL {
            ++*static_cast<int*>(n);
            return TRUE;
          },
          &containers);
      EXPECT_EQ(containers, 1) << "drawn once, not again at the origin";
      auto* box = static_cast<D3DFrame*>(D3DXFrameFind(o->rootFrame, "Box"));
      ASSERT_NE(box, nullptr);
      ASSERT_NE(box->pMeshContainer, nullptr) << "the frame holds the mesh";
      ASSERT_EQ(o->SetAnimation("slide", 0.0), S_OK);
      ASSERT_EQ(o->Advance(0.5), S_OK);
      // Both keys of "slide" hold x at 5, so the value is the same at whatever time it is read.
      // The frame's own matrix has x at 0, so the 5 can only come from the animation.
      EXPECT_FLOAT_EQ(box->CombinedTransformationMatrix._41, 5.0f);
      o->Release();
    }
  }
}

// A set's length is its latest key over all its animations, those that move no frame of the
// hierarchy too (a frame inside a mesh or written in the animation, unnamed, a mesh's name or
// no frame at all): a set made only of those lasts as long as its keys, and one key past the
// others makes a mixed set longer.
TEST_F(ObjectTest, AnimationsOfFramesOutsideTheHierarchyCountTowardsTheSetsLength) {
  const std::string file = R"(xof 0303txt 0032
AnimTicksPerSecond { 4800; }
Frame Root { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; Frame Hidden { } } }
Frame F { Mesh Box { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }
AnimationSet ghost { Animation { Frame Inline { } AnimationKey { 2; 2; 0;3;0,0,0;;, 9600;3;1,1,1;;; } } }
AnimationSet mixed {
  Animation { { Root } AnimationKey { 2; 2; 0;3;0,0,0;;, 4800;3;1,1,1;;; } }
  Animation { { Hidden } AnimationKey { 2; 2; 0;3;0,0,0;;, 14400;3;1,1,1;;; } }
}
AnimationSet ofAMesh { Animation { { Box } AnimationKey { 2; 2; 0;3;0,0,0;;, 9600;3;1,1,1;;; } } }
AnimationSet unnamedFrame { Animation { Frame { } AnimationKey { 2; 2; 0;3;0,0,0;;, 7200;3;1,1,1;;; } } }
AnimationSet noFrame { Animation { AnimationKey { 2; 2; 0;3;0,0,0;;, 12000;3;1,1,1;;; } } }
)";
  D3DObject* o = Load(file, "hidden.x");
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->animController, nullptr);
  // Each period is the last key's tick over 4800: 9600 gives 2 s, 7200 gives 1.5 s and 12000 gives
  // 2.5 s. In "mixed" the animation of Root ends at 1 s, but the one of Hidden has a key at 14400,
  // and the set lasts 3 s.
  const struct {
    const char* set;
    double period;
  } cases[] = {{"ghost", 2.0}, {"mixed", 3.0}, {"ofAMesh", 2.0}, {"unnamedFrame", 1.5}, {"noFrame", 2.5}};
  for (const auto& c : cases) {
    ID3DXAnimationSet* set = nullptr;
    ASSERT_EQ(o->animController->GetAnimationSetByName(c.set, &set), S_OK) << c.set;
    EXPECT_DOUBLE_EQ(set->GetPeriod(), c.period) << c.set;
    // GetAnimationSetByName hands out a reference, which has to be given back here.
    set->Release();
  }
  o->Release();
}

// Turns the usual order round: the sound device goes while an object is playing a set with a
// sound. The object must drop its pointers to the deleted sounds, and a copy made afterwards must
// not pick them up.
TEST_F(ObjectTest, ASoundDeviceGoneFirstLeavesObjectsSafe) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->SetAnimation("walk", 0.0), S_OK);
  DS_Release();  // deletes the event sounds with every other sound
  EXPECT_TRUE(Run(o, 1).empty());
  D3DObject* copy = o->Duplicate(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->eventTable->at("walk")->sounds[0], nullptr);
  copy->Release();
  o->Release();
  // Opens the sound device again, so that TearDown finds the state SetUp made.
  ASSERT_EQ(DS_Create(nullptr, nullptr), DS_OK);
}

namespace {

// Objects an event callback releases: its own object, then the others listed.
std::vector<D3DObject*> g_releasedByCallback;
// Counts the events that carried data. It doubles as the latch that lets the release happen once,
// so it must be set to 0 before each use.
int g_releasingCalls = 0;
// The end key is turned away before the counter is touched. The first event with data sees 0 and
// goes on; later ones would see more and return. The object releases itself while its own Advance
// is still on the stack, so its deletion has to wait until that call is done with it.
void ReleaseFromCallback(D3DObject* o, const char*, void* data, uint32_t) {
  if (!data || g_releasingCalls++) return;  // the kind-3 event, once
  o->Release();
  for (D3DObject* other : g_releasedByCallback) other->Release();
}

}  // namespace

// Releases objects from inside an event callback, first in a plain Advance and then in the walk
// over the registry. Deletion must be put off until the walk no longer needs the object.
TEST_F(ObjectTest, ObjectsReleasedFromTheirOwnCallbacksGoWhenTheWalkEnds) {
  // Alone: released inside its controller's AdvanceTime, gone when Advance returns.
  g_releasedByCallback.clear();
  g_releasingCalls = 0;
  D3DObject* alone = Load(kObject, "alone.x");
  ASSERT_NE(alone, nullptr);
  alone->eventCallback = ReleaseFromCallback;
  ASSERT_EQ(alone->SetAnimation("walk", 0.0), S_OK);
  // The callback comes in the sixth step, at 0.75 s. The condition is tested before `alone` is
  // used again, since the pointer is dead once the callback has run; 16 steps are only a limit in
  // case it does not come.
  for (int i = 0; i < 16 && !g_releasingCalls; ++i) {
    ASSERT_EQ(g_ObjectList.size(), 1u);
    alone->Advance(0.125);
  }
  EXPECT_EQ(g_releasingCalls, 1);
  EXPECT_TRUE(g_ObjectList.empty());

  // In the registry walks: the callback of the first releases it and the one after it. The
  // three play in step, so the second reaches its own callback event in the very advance
  // in which it is released: released, it is not advanced, and its callback never runs.
  g_releasingCalls = 0;
  g_seen.clear();
  D3DObject* first = Load(kObject, "first.x");
  D3DObject* second = Load(kObject, "second.x");
  D3DObject* kept = Load(kObject, "kept.x");
  ASSERT_TRUE(first && second && kept);
  // The order is what makes the test work: `second` must come after `first` in the walk, so that
  // it is released before its own turn in the same step.
  ASSERT_EQ(g_ObjectList, (std::list<D3DObject*>{first, second, kept})) << "walk order";
  g_releasedByCallback = {second};
  first->eventCallback = ReleaseFromCallback;
  second->eventCallback = kept->eventCallback = OnEvent;
  second->eventCallbackValue = 2;
  kept->eventCallbackValue = 3;
  for (D3DObject* o : {first, second, kept}) ASSERT_EQ(o->SetAnimation("walk", 0.0), S_OK);
  // Two seconds, or two passes of "walk". Rendering after each step also walks the list just after
  // objects have left it.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(D3D_AdvanceObjects(0.125), S_OK);
    EXPECT_EQ(D3D_RenderObjects(-1), S_OK);
  }
  EXPECT_EQ(g_releasingCalls, 1);
  int secondCalls = 0, keptCalls = 0;
  // The user values 2 and 3 tell the two objects apart, as both record through OnEvent. End keys
  // count too: any call from `second` would be one too many.
  for (const Seen& s : g_seen) (s.user == 2 ? secondCalls : keptCalls) += 1;
  EXPECT_EQ(secondCalls, 0) << "the released object ran a callback in the walk";
  EXPECT_GT(keptCalls, 0) << "the object after it goes on";
  EXPECT_EQ(g_ObjectList, (std::list<D3DObject*>{kept}));
  EXPECT_EQ(D3D_FindObject("first.x"), nullptr);
  kept->Release();
  // The list still holds a pointer to the deleted `second`, so it is emptied before another test
  // can use it.
  g_releasedByCallback.clear();
}

// The mesh has one material, so 0 is the only valid index and 1 is just past the end. An index of
// -1 gives an error of its own, E_OUTOFMEMORY, and does not mean all materials. The valid case
// comes last because it is the one that changes the value the others expect to find.
TEST_F(ObjectTest, SetMaterialValueTakesOnlyMaterialIndices) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  D3DMesh* hand = o->rootFrame->FindMeshContainer("Hand", false);
  ASSERT_NE(hand, nullptr);
  ASSERT_EQ(hand->NumMaterials, 1u);
  ASSERT_NE(hand->materialValues, nullptr);
  ASSERT_EQ(o->SetAllMaterialValues(5), S_OK);
  struct Case {
    int32_t index;
    HRESULT result;
    uint32_t value;  // the material's value afterwards
  } cases[] = {{-1, E_OUTOFMEMORY, 5}, {-2, E_FAIL, 5}, {1, E_FAIL, 5}, {0, S_OK, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(o->SetMaterialValue(c.index, 9), c.result) << c.index;
    EXPECT_EQ(hand->materialValues[0], c.value) << c.index;
  }
}

namespace {

// A controller that passes every call to the object's own, logs the track calls and fails
// the one numbered `failAt` (counted from 1) among them.
class TrackCallLog final : public ID3DXAnimationController {
 public:
  // Takes over the caller's reference to the inner controller without adding one; the destructor
  // gives it back. The object can therefore swap its pointer for the wrapper with no change to the
  // counts.
  explicit TrackCallLog(ID3DXAnimationController* inner) : inner_(inner) {}
  ~TrackCallLog() override { inner_->Release(); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  UINT GetMaxNumAnimationOutputs() override { return inner_->GetMaxNumAnimationOutputs(); }
  UINT GetMaxNumAnimationSets() override { return inner_->GetMaxNumAnimationSets(); }
  UINT GetMaxNumTracks() override { return inner_->GetMaxNumTracks(); }
  UINT GetMaxNumEvents() override { return inner_->GetMaxNumEvents(); }
  HRESULT RegisterAnimationOutput(const char* name, D3DXMATRIX* m, D3DXVECTOR3* s, D3DXQUATERNION* r,
                                  D3DXVECTOR3* t) override {
    return inner_->RegisterAnimationOutput(name, m, s, r, t);
  }
  HRESULT RegisterAnimationSet(ID3DXAnimationSet* set) override { return inner_->RegisterAnimationSet(set); }
  HRESULT UnregisterAnimationSet(ID3DXAnimationSet* set) override {
    return inner_->UnregisterAnimationSet(set);
  }
  UINT GetNumAnimationSets() override { return inner_->GetNumAnimationSets(); }
  HRESULT GetAnimationSet(UINT i, ID3DXAnimationSet** set) override {
    return inner_->GetAnimationSet(i, set);
  }
  HRESULT GetAnimationSetByName(const char* name, ID3DXAnimationSet** set) override {
    return inner_->GetAnimationSetByName(name, set);
  }
  HRESULT AdvanceTime(double dt, ID3DXAnimationCallbackHandler* h) override {
    return inner_->AdvanceTime(dt, h);
  }
  HRESULT ResetTime() override { return inner_->ResetTime(); }
  double GetTime() override { return inner_->GetTime(); }
  // Passed on without being logged, so choosing the set does not count towards failAt and does not
  // appear in the expected lists.
  HRESULT SetTrackAnimationSet(UINT track, ID3DXAnimationSet* set) override {
    return inner_->SetTrackAnimationSet(track, set);
  }
  HRESULT GetTrackAnimationSet(UINT track, ID3DXAnimationSet** set) override {
    return inner_->GetTrackAnimationSet(track, set);
  }
  // A call chosen to fail is logged but does not reach the inner controller, whose state then
  // shows just the calls that went through.
  HRESULT SetTrackSpeed(UINT track, float v) override {
    return Call("Speed", track, v) ? inner_->SetTrackSpeed(track, v) : E_NOTIMPL;
  }
  HRESULT SetTrackWeight(UINT track, float v) override {
    return Call("Weight", track, v) ? inner_->SetTrackWeight(track, v) : E_NOTIMPL;
  }
  HRESULT SetTrackPosition(UINT track, double v) override {
    return Call("Position", track, (float)v) ? inner_->SetTrackPosition(track, v) : E_NOTIMPL;
  }
  HRESULT SetTrackEnable(UINT track, BOOL v) override {
    return Call("Enable", track, (float)v) ? inner_->SetTrackEnable(track, v) : E_NOTIMPL;
  }
  HRESULT GetTrackDesc(UINT track, D3DXTRACK_DESC* desc) override {
    return inner_->GetTrackDesc(track, desc);
  }
  HRESULT UnkeyAllTrackEvents(UINT track) override { return inner_->UnkeyAllTrackEvents(track); }
  D3DXEVENTHANDLE KeyTrackSpeed(UINT track, float v, double start, double length,
                                D3DXTRANSITION_TYPE type) override {
    return inner_->KeyTrackSpeed(track, v, start, length, type);
  }
  D3DXEVENTHANDLE KeyTrackWeight(UINT track, float v, double start, double length,
                                 D3DXTRANSITION_TYPE type) override {
    return inner_->KeyTrackWeight(track, v, start, length, type);
  }
  D3DXEVENTHANDLE KeyTrackEnable(UINT track, BOOL v, double start) override {
    return inner_->KeyTrackEnable(track, v, start);
  }
  HRESULT CloneAnimationController(UINT a, UINT b, UINT c, UINT d, ID3DXAnimationController** out) override {
    return inner_->CloneAnimationController(a, b, c, d, out);
  }

  std::vector<std::string> calls;
  // Zero means no failure: Call adds its entry before comparing, so the size is at least 1 by
  // then.
  int failAt = 0;

 private:
  bool Call(const char* what, UINT track, float v) {
    // The value is cut to a whole number, which is enough for the 0 and 1 of an immediate switch;
    // a weight of 0.5 would be logged as 0.
    calls.push_back(std::string(what) + " " + std::to_string(track) + " " + std::to_string((int)v));
    return (int)calls.size() != failAt;
  }
  ID3DXAnimationController* inner_;
  ULONG refs_ = 1;
};

}  // namespace

// A switch without a fade is a chain of track calls. It must stop at the first one that fails,
// return that error, and leave the object's own record as it was, so that the switch can be tried
// again.
TEST_F(ObjectTest, ImmediateSwitchStopsAtTheFirstFailingTrackCall) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->SetAnimation(0u, 0.0), S_OK);  // playing on track 1
  // The wrapper starts with one reference, which the object now owns and gives up when it is
  // released.
  auto* log = new TrackCallLog(o->animController);
  o->animController = log;
  // The third call is the weight of the old track, so its enable and speed have already been
  // changed when the switch breaks off.
  log->failAt = 3;
  Debug().clear();
  EXPECT_EQ(o->SetAnimation(1u, 0.0), E_NOTIMPL);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"Enable 1 0", "Speed 1 0", "Weight 1 0"}));
  EXPECT_TRUE(Logged("D3DObject::SetAnimation: E_NOTIMPL \"obj.x:1\""));
  // Nothing of the switch is recorded; what the controller was told stays.
  EXPECT_EQ(o->currentTrack, 1u);
  EXPECT_EQ(o->currentAnimation, 0);
  // The object still counts track 1 as enabled although the controller has it off: the record
  // describes the last switch that was completed.
  EXPECT_EQ(o->trackEnabled[1], 1u);
  D3DXTRACK_DESC track;
  ASSERT_EQ(o->animController->GetTrackDesc(1, &track), S_OK);
  EXPECT_FALSE(track.Enable);
  EXPECT_EQ(track.Speed, 0.0f);

  // Both are reset together, as failAt is compared with the length of the list.
  log->calls.clear();
  log->failAt = 0;
  ASSERT_EQ(o->SetAnimation(1u, 0.0), S_OK);
  // The old track is silenced first, then the new one is enabled, rewound and given full speed and
  // weight. The second try repeats the whole chain from the start, since nothing of the first was
  // recorded.
  EXPECT_EQ(log->calls, (std::vector<std::string>{"Enable 1 0", "Speed 1 0", "Weight 1 0", "Enable 0 1",
                                                  "Position 0 0", "Speed 0 1", "Weight 0 1"}));
  EXPECT_EQ(o->currentTrack, 0u);
}

// Exporters write skins naming bones their hierarchy lacks (the public anim_test.x names four
// and holds two): such a bone follows the frame of the mesh, the model loads and copies.
TEST_F(ObjectTest, ABoneWithoutAFrameFollowsTheMeshsFrame) {
  std::string text = kObject;
  const std::string arm = "SkinWeights { \"Arm\";";
  // Gives the bone a name no frame has. The search text must match kObject exactly, or replace
  // throws.
  text.replace(text.find(arm), arm.size(), "SkinWeights { \"Nobody\";");
  Debug().clear();
  D3DObject* o = Load(text, "nobody.x");
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(Logged("D3D_SetupBoneMatrices: no frame for bone Nobody"));
  D3DFrame* armFrame = o->rootFrame->Find("Arm", false);
  D3DMesh* hand = o->rootFrame->FindMeshContainer("Hand", false);
  ASSERT_TRUE(armFrame && hand);
  EXPECT_EQ(hand->boneMatrices[0], &armFrame->CombinedTransformationMatrix);
  D3DObject* copy = o->Duplicate(0);
  ASSERT_NE(copy, nullptr);
  // The copy must fall back to its own Arm and not keep a pointer into the source.
  EXPECT_EQ(copy->rootFrame->FindMeshContainer("Hand", false)->boneMatrices[0],
            &copy->rootFrame->Find("Arm", false)->CombinedTransformationMatrix);
  copy->Release();
}

// Setting an alpha on a mesh without vertex colours changes its vertex layout. The skin and the
// working copy have to follow, or the posed vertices would be read and written with the wrong
// stride.
TEST_F(ObjectTest, SkinnedModelTakesAlphaAndStaysPosed) {
  D3DObject* o = Load(kObject);
  ASSERT_NE(o, nullptr);
  D3DMesh* hand = o->rootFrame->FindMeshContainer("Hand", false);
  ASSERT_NE(hand, nullptr);
  // The starting point the test needs: the source has no colour yet, so SetAlpha has to add one.
  ASSERT_FALSE(hand->skinSourceMesh->GetFVF() & D3DFVF_DIFFUSE);
  ASSERT_EQ(o->SetAnimation("walk", 0.0), S_OK);
  o->Advance(0.5);  // the arm at (2, 1, 0)
  ASSERT_EQ(o->SetAlpha(64), S_OK);
  ASSERT_EQ(o->Render(-1), S_OK);
  ID3DXMesh* working = hand->MeshData.pMesh;
  const DWORD fvf = working->GetFVF();
  ASSERT_TRUE(fvf & D3DFVF_DIFFUSE);
  ASSERT_EQ(hand->pSkinInfo->GetFVF(), fvf) << "the skin reads the source in its new layout";
  const float source[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  uint8_t* v = nullptr;
  ASSERT_EQ(working->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)), S_OK);
  for (int i = 0; i < 3; ++i) {
    // The stride is asked of the mesh, as the added colour has made each vertex longer than its
    // position and normal.
    const uint8_t* vertex = v + i * working->GetNumBytesPerVertex();
    float p[3];
    uint32_t colour;
    std::memcpy(p, vertex, 12);
    std::memcpy(&colour, vertex + 24, 4);  // after the position and the normal
    // The source vertex moved by the arm's (2, 1, 0). The object's placement, with its scale of 2
    // and its shift along z, is not in these vertices: the second one has x = 3, not 6.
    EXPECT_FLOAT_EQ(p[0], source[i][0] + 2) << i;
    EXPECT_FLOAT_EQ(p[1], source[i][1] + 1) << i;
    EXPECT_FLOAT_EQ(p[2], source[i][2]) << i;
    // An alpha of 64 is 0x40 in the top byte, and the colour added below it is white.
    EXPECT_EQ(colour, 0x40FFFFFFu) << i;
  }
  working->UnlockVertexBuffer();
}
