// The layer list and its effects on the recording device: the sort, releases, "#" copies,
// the script functions, the ease curve, sequential and parallel effects, loops and merge
// modes, the commit's edge cases, and captures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/ScreenMode.h"
#include "scenario/LayerFixture.h"

namespace {

// Drives the layer script functions on a device that records its calls, then checks the layer
// list, the fields of the planes and the recorded calls. Most tests make a layer with Field or
// _layer, queue effects with Queue and hand them to a layer with Commit; UpdateLayers then moves
// time on by the given seconds. For timed effects the first update only starts the timer, which is
// why a short step comes before the measured ones. List, pending effects, last layer name and
// background colour are globals, so the order of calls within a test matters.
class LayerTest : public LayerFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpLayers(gfx::Backend::Recording);
    // Has to follow SetUpLayers, which creates the bin/bmp/visual folder this is written to.
    WritePicture("visual/bg01", 16, 8, [](UINT, UINT) { return 0xFF336699u; });
  }
  // A 1280 x 720 colour field at `priority`.
  static void Field(const char* name, int priority, uint32_t rgb = 0x808080) {
    _layer("", name, 255, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, priority, -1, -1);
  }
  // Adds an effect to g_PendingEffects; no layer changes until a commit. A negative time lets the
  // effect run alongside the next one. With time 1000 the pivot, blend, priority and remove
  // effects below act within the commit itself.
  static void Queue(int kind, double p1, double p2, double time, int ease = 1000, const char* name = "") {
    _effect(kind, p1, p2, 0, 0, 0, 0, name, time, ease);
  }
  // Effect kind 0 is the commit: the layer goes in the name argument and the merge mode in the
  // first value. The layer is looked up by the beginning of its name, so "b" can reach a layer
  // called bg2.
  static void Commit(const char* layer, double mode = 0) { _effect(0, mode, 0, 0, 0, 0, 0, layer, 0, 0); }
  static CLayer* Plane(const char* name) { return FindLayerPlane(name); }
};

// At equal priority the larger posX comes first in the list and is therefore drawn first: right at
// 900 stands before left at 300. Both entries of priority 50 have a null plane and so no position
// to compare, which leaves sp1 before sp0 as they were added.
TEST_F(LayerTest, TheSortPutsLowerPrioritiesFirstThenTheRightmostAndKeepsTheRestInOrder) {
  Field("left", 110);
  Field("right", 110);
  Field("back", 5);
  Plane("left")->posX = 300;
  Plane("right")->posX = 900;
  // Entries without a plane (as sprite layers are) keep their order at equal priority.
  g_LayerList.emplace_back(kLayerSprite, 50, "sp1", nullptr, nullptr);
  g_LayerList.emplace_back(kLayerSprite, 50, "sp0", nullptr, nullptr);
  SortLayers();
  EXPECT_EQ(Names(), "back sp1 sp0 right left");
  SortLayers();
  EXPECT_EQ(Names(), "back sp1 sp0 right left") << "a second sort changes nothing";
}

TEST_F(LayerTest, ReleasesByNameByExceptionAndAll) {
  struct Case {
    const char* release;
    const char* left;
  };
  // Each row starts from the same four layers. "CH" removes ch but leaves Ch2, because a release
  // compares whole names, unlike _priority and commits, which accept a beginning.
  const Case cases[] = {
      {"bg", "ch Ch2 s_a"},  // one name, letter case ignored
      {"CH", "BG Ch2 s_a"},  // whole names only
      {"*BG", "BG"},         // everything but BG
      {"*bg", "BG"},
      {nullptr, ""},  // everything
      {"nothing", "BG ch Ch2 s_a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release ? c.release : "(null)");
    ReleaseLayers(nullptr);
    for (const char* name : {"BG", "ch", "Ch2", "s_a"}) Field(name, 1);
    ReleaseLayers(c.release);
    EXPECT_EQ(Names(), c.left);
  }
  g_BackgroundColor = 0xFF123456u;
  _clear("*BG");
  EXPECT_EQ(Names(), "BG");
  // The star form leaves the colour alone; the empty name further down is what resets it.
  EXPECT_EQ(g_BackgroundColor, 0xFF123456u);
  _clear("");
  EXPECT_EQ(Names(), "");
  EXPECT_EQ(g_BackgroundColor, 0xFF000000u) << "an empty name also blackens the background";
}

TEST_F(LayerTest, AnEmptyLayerCallMakesAnOpaqueBlackFieldOfTheVisualArea) {
  _layer("", "", 255, 0, 0, 0, -1, -1, -1);
  LayerEntry* e = Entry("BG");
  ASSERT_NE(e, nullptr);
  // A negative priority asks for the default, which is 0 for the unnamed BG layer and 1 for a
  // named one, as the -5 below shows.
  EXPECT_EQ(e->priority, 0);
  EXPECT_EQ(e->plane->color, 0xFF000000u);
  D3DPlaneVertex* v = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(e->plane->GetVertices(&v, &count), 0u);
  ASSERT_EQ(count, 4u);
  // Vertex 3 is the corner opposite the origin, so its x and y are the width and height of the
  // field.
  EXPECT_FLOAT_EQ(v[3].x, 128.0f) << "1280 design pixels at scale 0.1";
  EXPECT_FLOAT_EQ(v[3].y, 72.0f);
  EXPECT_EQ(g_LastLayerName, "BG");
  _layer("", "named", 255, 1, 2, 3, -5, 640, 360);
  EXPECT_EQ(Entry("named")->priority, 1) << "a named layer's default priority";
  EXPECT_EQ(Entry("named")->plane->color, 0xFF010203u);
}

TEST_F(LayerTest, HashCopiesShowTheSourcePictureWithoutItsEffects) {
  _layer("bg01", "", 255, 0, 0, 0, -1, -1, -1);
  ASSERT_NE(Plane("BG"), nullptr) << Debug();
  // Kept to show that a copy shares the very same texture object instead of loading the picture
  // again.
  D3DTexture* picture = Plane("BG")->texture;
  EXPECT_EQ(Plane("BG")->width, 16u);
  Queue(kEffectAlpha, 0, 0, 5);
  Commit("BG");
  ASSERT_EQ(Plane("BG")->data.effects.size(), 1u);

  _layer("#", "copy", 255, 0, 0, 0, -1, -1, -1);
  ASSERT_NE(Plane("copy"), nullptr);
  EXPECT_EQ(Plane("copy")->texture, picture);
  EXPECT_EQ(Plane("copy")->posX, Plane("BG")->posX);
  EXPECT_TRUE(Plane("copy")->data.effects.empty());
  EXPECT_EQ(Plane("BG")->data.effects.size(), 1u) << "the source keeps its effects";

  // Source and target are the same layer here, so the picture must outlive the release of the old
  // BG. The new BG is added at the end of the list, which is why copy now comes first.
  _layer("#BG", "", 255, 0, 0, 0, -1, -1, -1);
  ASSERT_NE(Plane("BG"), nullptr) << "BG copied onto BG";
  EXPECT_EQ(Plane("BG")->texture, picture);
  EXPECT_EQ(Names(), "copy BG");

  _layer("#none", "x", 255, 0, 0, 0, -1, -1, -1);
  EXPECT_EQ(Entry("x"), nullptr) << "a missing source makes nothing";
  // A missing source is not reported as a failure here, whereas CreateCaptureLayer returns 1 for
  // one.
  EXPECT_EQ(CreateImageLayer("#none", kLayerPicture, "x", 0, 1, 1), S_OK);

  // A copy from a missing source onto a name in use: the layer of that name goes, whether
  // the copy is of a picture, of a sprite layer or a capture of a layer.
  struct Case {
    const char* what;
    // Captureless lambdas convert to plain function pointers, which lets three functions with
    // different argument lists share one table.
    void (*copy)();
  } cases[] = {
      {"_layer", [] { _layer("#gone", "X", 255, 0, 0, 0, -1, -1, -1); }},
      {"_sprite", [] { _sprite("#gone", "X", 0, 0, "", false); }},
      {"_capture", [] { _capture("X", "gone", -1, 1.0, 0); }},
  };
  for (const Case& c : cases) {
    _layer("", "X", 255, 1, 2, 3, -1, 64, 64);
    ASSERT_NE(Entry("X"), nullptr) << c.what;
    c.copy();
    EXPECT_EQ(Entry("X"), nullptr) << c.what << ": the old X is released";
    EXPECT_EQ(g_LastLayerName, "X") << c.what;
  }

  // The name copy is still in use from the "#" copy above, so the null entry proves that a failed
  // load also releases the old layer.
  _layer("missing", "copy", 255, 0, 0, 0, -1, -1, -1);
  EXPECT_EQ(Entry("copy"), nullptr) << "a picture that does not load leaves no layer of the name";
}

TEST_F(LayerTest, PriorityAndRenameFindTheFirstLayerByPrefix) {
  Field("CHa", 1);
  Field("chb", 1);
  // Both names begin with "ch" when letter case is ignored; CHa was added first and is the one
  // changed.
  _priority("ch", 5);
  EXPECT_EQ(Entry("CHa")->priority, 5);
  EXPECT_EQ(Entry("chb")->priority, 1);
  EXPECT_EQ(g_LastLayerName, "ch");
  _priority("Ch", -1);
  EXPECT_EQ(Entry("CHa")->priority, 5) << "a negative priority changes nothing";
  _priority("zz", 9);
  // The last layer name moves only when a layer was found: the refused -1 above still set it to
  // Ch, while zz leaves it there.
  EXPECT_EQ(g_LastLayerName, "Ch") << "no match: nothing happens";

  _rename("CHa", "hero");
  EXPECT_EQ(g_LastLayerName, "hero");
  // Making a layer replaces one of the same name. The renamed layer must be known as hero alone by
  // now, or this call would release it.
  Field("CHa", 2);
  EXPECT_EQ(Names(), "hero chb CHa") << "a new layer of the old name; the renamed one stays";
}

TEST_F(LayerTest, TheEaseCurveStartsSlowlyOrFast) {
  struct Case {
    int ease;
    float half;
  };
  // With half of the time gone, a positive ease e gives 1 / (2 + e): 1/3 for 1 and 1/4 for 2. Ease
  // -1 mirrors ease 1 and gives 1 - 1/3 = 2/3, and 0 is linear.
  const Case cases[] = {{0, 0.5f}, {1, 0.333333f}, {-1, 0.666667f}, {2, 0.25f}};
  for (const Case& c : cases) {
    FadeTimer t;
    t.Init(kEffectAlpha, 0, 0, 2.0, c.ease);
    EXPECT_EQ(t.flags, kFadeActive | kFadeSequential);
    EXPECT_EQ(t.Step(0.25), 0.0f) << "the first step only starts the timer";
    // One second of two is exactly half. Had the 0.25 of the first step counted, the timer would
    // stand at 1.25 / 2 = 0.625.
    EXPECT_NEAR(t.Step(1.0), c.half, 1e-5) << "ease " << c.ease;
    // Steps beyond the duration are held at 1, so an effect cannot run past its target.
    EXPECT_EQ(t.Step(5.0), 1.0f);
  }
}

TEST_F(LayerTest, TimerStepsFinishAtOnceWithoutDurationWhileSkippingAndForNegativeSteps) {
  FadeTimer t;
  t.Init(kEffectMoveTo, 0, 0, -3.0, 0);
  EXPECT_EQ(t.flags, kFadeActive) << "a negative duration runs alongside the next effect";
  EXPECT_EQ(t.duration, 3.0);
  t.Step(0.1);
  EXPECT_EQ(t.Step(-1), 1.0f);
  EXPECT_EQ(t.Step(0), 0.0f);
  EXPECT_EQ(t.started, 0u) << "a zero step starts the timer over";
  g_Skipping = 1;
  // The timer was just started over, so an ordinary step would return 0 here; skipping overrides
  // that.
  EXPECT_EQ(t.Step(0.1), 1.0f);
  // Skipping has to be off again, or the timer below would finish because of it and not because
  // its duration is zero.
  g_Skipping = 0;
  FadeTimer now;
  now.Init(kEffectMoveTo, 0, 0, 0, 0);
  EXPECT_EQ(now.Step(0.1), 1.0f);
}

TEST_F(LayerTest, AParallelMoveRunsWithTheNextEffectAndASequentialOneBeforeIt) {
  Field("BG", 0);
  // Move targets are fractions of the visual area: 0.5 of 128 pixels is 64. The time of -1 means
  // one second, run together with the scale queued next.
  Queue(kEffectMoveTo, 0.5, 0.5, -1);
  Queue(kEffectScale, 2, 2, 1);
  Commit("BG");
  UpdateLayers(0.1);  // both start
  UpdateLayers(0.5);
  EXPECT_FLOAT_EQ(Plane("BG")->posX, 32.0f) << "half way from 0 to 64";
  EXPECT_FLOAT_EQ(Plane("BG")->scaleX, 1.5f);
  UpdateLayers(0.5);
  EXPECT_FLOAT_EQ(Plane("BG")->posX, 64.0f);
  EXPECT_FLOAT_EQ(Plane("BG")->scaleY, 2.0f);
  EXPECT_TRUE(Plane("BG")->data.effects.empty()) << "a finished list is emptied";
  EXPECT_EQ(Plane("BG")->samplerFilter, D3DTEXF_LINEAR) << "scaled";

  Field("seq", 1);
  // A sequential move by 0.1 x 128 = 12.8 pixels over two seconds; the fade behind it may not
  // start before it ends.
  Queue(kEffectMoveBy, 0.1, 0, 2);
  Queue(kEffectAlpha, 0, 0, 1);
  Commit("seq");
  UpdateLayers(0.1);
  UpdateLayers(1.0);
  EXPECT_EQ(Alpha("seq"), 255) << "the fade waits for the move";
  UpdateLayers(1.0);
  EXPECT_FLOAT_EQ(Plane("seq")->posX, 12.8f);
  EXPECT_EQ(Alpha("seq"), 255);
  // The update that ended the move also gave the fade its starting step, so this half second
  // already counts in full. Half of 255 is 127.5 and ends up as 128, whereas the colour effect
  // cuts the same value to 127.
  UpdateLayers(0.5);
  EXPECT_EQ(Alpha("seq"), 128);
  UpdateLayers(0.5);
  EXPECT_EQ(Alpha("seq"), 0);
}

TEST_F(LayerTest, AFadeEndingInRemoveTakesTheLayerAway) {
  Field("BG", 0);
  Queue(kEffectAlpha, 0, 0, 1);
  Queue(kEffectRemove, 0, 0, 1000);
  Commit("BG");
  EXPECT_TRUE(g_PendingEffects.empty());
  UpdateLayers(0.1);
  UpdateLayers(0.5);
  EXPECT_EQ(Alpha("BG"), 128);
  int effects = 0;
  EXPECT_TRUE(FindLayerEffects("BG", &effects));
  // Both the running fade and the remove behind it are counted, so a script waiting on the layer
  // waits until it is gone.
  EXPECT_EQ(effects, 2) << "what _wait sees";
  // The fade ends and the remove acts in the same update, which deletes the entry; pointers to the
  // layer from before are dead after it.
  UpdateLayers(0.5);
  EXPECT_EQ(Entry("BG"), nullptr);
  EXPECT_EQ(_wait("BG", 0), 0);
}

TEST_F(LayerTest, ALoopMakesTheMovesRepeatForever) {
  Field("BG", 0);
  Queue(kEffectMoveTo, 0.1, 0, 1);
  Queue(kEffectMoveTo, 0.5, 0, 1);
  Queue(kEffectLoop, 0, 0, 1000);
  Commit("BG");
  std::vector<float> stops;
  for (int round = 0; round < 2; ++round) {
    // Each round needs this step, since the loop sets the first move back to its unstarted state.
    // The second move needs none: it starts in the update that ends the first.
    UpdateLayers(0.1);  // (re)start
    UpdateLayers(1.0);
    stops.push_back(Plane("BG")->posX);
    UpdateLayers(1.0);
    stops.push_back(Plane("BG")->posX);
  }
  const float want[] = {12.8f, 64.0f, 12.8f, 64.0f};
  ASSERT_EQ(stops.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(stops[i], want[i], 1e-4) << "stop " << i;
  // With a loop the list is not emptied, so waiting for the effects to run out would not end.
  EXPECT_FALSE(Plane("BG")->data.effects.empty());
}

TEST_F(LayerTest, MergeModesReplacePrependAppendOrKeep) {
  struct Case {
    int mode;
    std::vector<int> kinds;
  };
  // Mode 0 replaces, 1 puts the new effects before the old ones, 2 behind them, and the unknown
  // mode 7 keeps the old list. The source is emptied in each case, even when nothing of it was
  // taken.
  const Case cases[] = {{0, {3}}, {1, {3, 1, 2}}, {2, {1, 2, 3}}, {7, {1, 2}}};
  for (const Case& c : cases) {
    std::vector<FadeTimer> dest(2), source(1);
    dest[0].kind = 1;
    dest[1].kind = 2;
    source[0].kind = 3;
    MergeEffectList(c.mode, dest, source);
    std::vector<int> kinds;
    for (const FadeTimer& t : dest) kinds.push_back(t.kind);
    EXPECT_EQ(kinds, c.kinds) << "mode " << c.mode;
    EXPECT_TRUE(source.empty());
  }
  Field("BG", 0);
  Queue(kEffectMoveTo, 0, 0, 5);
  Commit("BG");
  Queue(kEffectAlpha, 0, 0, 5);
  Commit("BG", 2);
  ASSERT_EQ(Plane("BG")->data.effects.size(), 2u);
  EXPECT_EQ(Plane("BG")->data.effects[1].kind, kEffectAlpha) << "commit mode 2 appends";
  EXPECT_EQ(Plane("BG")->standPos, 1) << "a move effect takes the layer off its stand place";
}

TEST_F(LayerTest, WithoutAdvancedEffectsAMoveGoesStraightToTheCentre) {
  Field("BG", 0);
  g_AdvEffectEnable = 0;
  Queue(kEffectMoveTo, 0, 0, 3);
  Commit("BG");
  // No update has run, so the commit itself moved the layer. The target (0, 0) and the three
  // seconds are not used: 64 and 36 are half of 128 and 72.
  EXPECT_FLOAT_EQ(Plane("BG")->posX, 64.0f);
  EXPECT_FLOAT_EQ(Plane("BG")->posY, 36.0f);
}

TEST_F(LayerTest, WhileSkippingACommitSetsTheFinalValuesAtOnce) {
  Field("BG", 0);
  g_Skipping = 1;
  Queue(kEffectAlpha, 0.5, 0, 5);
  // The four numbers after the two values are alpha, red, green and blue, so the commit must leave
  // 0x80FF0000 without an update.
  _effect(kEffectColor, 0, 0, 0x80, 0xFF, 0, 0, "", 5, 1000);
  Commit("BG");
  EXPECT_EQ(Plane("BG")->color, 0x80FF0000u);
  EXPECT_TRUE(Plane("BG")->data.effects.empty());
}

TEST_F(LayerTest, CommitAndPriorityEffectsActOnTheEntryTheyFound) {
  Field("bg2", 0);
  Field("b", 0);
  Queue(kEffectRemove, 0, 0, 1000);
  Commit("b");  // the first layer beginning with "b" is bg2
  EXPECT_EQ(Names(), "b") << "the layer found is removed, not another of the exact name";

  Field("x", 0);
  // The plane was created under the name x, and x2 begins with x. Finding the layer again by its
  // plane's name would therefore give x2 the priority 50.
  _rename("x", "late");
  Field("x2", 3);
  Queue(kEffectPriority, 50, 0, 1000);
  Commit("late");
  EXPECT_EQ(Entry("late")->priority, 50);
  EXPECT_EQ(Entry("x2")->priority, 3) << "the plane's creation name is not looked up again";

  Queue(kEffectAlpha, 0, 0, 1);
  Commit("nothing");
  // Effects left in the queue would otherwise land on whichever layer is committed next.
  EXPECT_TRUE(g_PendingEffects.empty()) << "a commit that finds nothing still empties the queue";
}

TEST_F(LayerTest, ShakingStaysWithinTheAmplitudeAndReturnsHome) {
  Field("BG", 0);
  Queue(kEffectShake, 40, 20, -1);  // 4 x 2 pixels at scale 0.1
  Commit("BG");
  bool moved = false;
  for (int i = 0; i < 40; ++i) {
    UpdateLayers(1.0 / 30);
    EXPECT_LE(std::fabs(Plane("BG")->posX), 4.0f);
    EXPECT_LE(std::fabs(Plane("BG")->posY), 2.0f);
    // Collected over all forty frames, because a single frame may happen to have no offset.
    moved |= Plane("BG")->posX != 0;
  }
  EXPECT_TRUE(moved);
  // Zero amplitude ends the shake within the commit: the position is home before another update
  // runs.
  Queue(kEffectShake, 0, 0, 1000);
  Commit("BG");
  EXPECT_EQ(Plane("BG")->posX, 0.0f);
  EXPECT_EQ(Plane("BG")->posY, 0.0f);
  Queue(kEffectShake, 1e30, 1e30, 1000);
  Commit("BG");
  UpdateLayers(0.1);  // a huge amplitude is clamped, not overflowed
  EXPECT_LE(std::fabs(Plane("BG")->data.shakeX), 100000.0f);
}

TEST_F(LayerTest, ScrollingMovesTheTextureAndWrapsAfterARepeat) {
  _layer("bg01", "", 255, 0, 0, 0, -1, 2, 1);
  Queue(kEffectScroll, 0.5, 0, 1000);
  Commit("BG");
  // Six seconds at 0.5 a second move u by 3, so without wrapping the left edge would stand at 3.
  for (int i = 0; i < 6; ++i) UpdateLayers(1.0);
  D3DPlaneVertex* v = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(Plane("BG")->GetVertices(&v, &count), 0u);
  EXPECT_LE(v[0].u, 1.0f) << "the strip is brought back after a whole repeat";
  EXPECT_FLOAT_EQ(v[1].u - v[0].u, 2.0f) << "size factor 2 repeats the picture twice";
  EXPECT_EQ(Plane("BG")->samplerFilter, D3DTEXF_LINEAR);
}

TEST_F(LayerTest, ScrollingBackwardsWrapsOnlyOnceTheWholeStripIsPastMinusOne) {
  _layer("bg01", "", 255, 0, 0, 0, -1, 2, 1);  // u runs over two repeats: 0 to 2
  Queue(kEffectScroll, -0.5, 0, 1000);
  Commit("BG");
  // Gives the lowest and highest u of the strip, whatever the order of its vertices.
  auto range = [this] {
    D3DPlaneVertex* v = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(Plane("BG")->GetVertices(&v, &count), 0u);
    float lo = v[0].u, hi = v[0].u;
    for (uint32_t i = 1; i < count; ++i) lo = std::min(lo, v[i].u), hi = std::max(hi, v[i].u);
    return std::pair<float, float>(lo, hi);
  };
  // Scrolling counts from the first update: six steps of -0.5 take the range 0 to 2 down to -3 to
  // -1. The next step makes it -3.5 to -1.5, and since the right edge is now below -1, 1 is added.
  for (int i = 0; i < 6; ++i) UpdateLayers(1.0);
  EXPECT_EQ(range(), (std::pair<float, float>(-3.0f, -1.0f))) << "the right edge at -1 is not yet past it";
  UpdateLayers(1.0);
  EXPECT_EQ(range(), (std::pair<float, float>(-2.5f, -0.5f))) << "at -1.5 the strip comes back by one repeat";
}

TEST_F(LayerTest, AColourEffectMovesEachChannelOnItsOwn) {
  Field("BG", 0);  // 0xFF808080
  // Blue moves by a single step, 128 to 129, so that half way, at 128.5, the cut to 128 becomes
  // visible.
  _effect(kEffectColor, 0, 0, 0x00, 0xFF, 0x00, 0x81, "", 2, 1000);
  Commit("BG");
  UpdateLayers(0.1);  // the first step starts the effect
  UpdateLayers(1.0);  // half way
  // Alpha 255 -> 0, red 128 -> 255, green 128 -> 0, blue 128 -> 129; each cut towards zero.
  EXPECT_EQ(Plane("BG")->color, 0x7FBF4080u);
  UpdateLayers(1.0);
  EXPECT_EQ(Plane("BG")->color, 0x00FF0081u);
}

TEST_F(LayerTest, ALiveCaptureRefreshesEachTimeItsIntervalHasPassedKeepingTheRemainder) {
  _capture("live", "", 1, 1, 0.5);
  ASSERT_NE(Plane("live"), nullptr);
  std::vector<int> copies;
  for (double dt : {0.3, 0.3, 0.3, 0.15, 1.2}) {
    // Emptied before each update so that the count below belongs to that one step.
    gfx::RecordedCalls().clear();
    UpdateLayers(dt);
    int n = 0;
    for (const std::string& call : gfx::RecordedCalls()) n += call == "StretchRect 2";
    copies.push_back(n);
  }
  // 0.3, 0.6 (copy, 0.1 left), 0.4, 0.55 (copy, 0.05 left), 1.25 (one copy, 0.25 left).
  EXPECT_EQ(copies, (std::vector<int>{0, 1, 0, 1, 1}));
}

// One state of the curtain and what it must draw. A wantAlpha of 0 marks a case without draws, and
// wantFrom is then not looked at.
struct CurtainCase {
  const char* name;
  int screenW, screenH;
  int on;
  double time;
  float wantFrom;  // where the second bar begins, along x for a pillar box, y for a letter box
  uint32_t wantAlpha;
};

TEST_F(LayerTest, TheCurtainDrawsItsTwoBarsInTheBorderOfTheVisualArea) {
  // Has to match the recorded vertex bytes field for field, since they are copied straight into
  // it.
  struct Vertex {
    float x, y, z, rhw;
    uint32_t color;
  };
  // clang-format off
  const CurtainCase cases[] = {
      {"closing pillar box, 40 % left: bars at full width", 160, 72, 1, 0.2, 144.0f, 153},
      {"opening pillar box, 0.1 s left: bars 40 % wide", 160, 72, 0, 0.1, 153.6f, 51},
      {"closing letter box: the bottom bar", 128, 90, 1, 0.45, 90.0f - 0.2f * 9, 25},
      {"no border: nothing", 128, 72, 1, 0.2, 0, 0},
      {"open and at rest: nothing", 160, 72, 0, 0, 0, 0},
  };
  // clang-format on
  for (const CurtainCase& c : cases) {
    g_ScreenWidth = c.screenW;
    g_ScreenHeight = c.screenH;
    // The visual area is worked out from the screen size, so this must run before drawing; the
    // difference between the two is the border the bars fill.
    ComputeScreenScale(c.screenW, c.screenH);
    g_CurtainOn = c.on;
    g_CurtainTime = c.time;
    gfx::RecordedCalls().clear();
    DrawLayers(1.0f);
    int draws = 0;
    for (const std::string& call : gfx::RecordedCalls()) draws += call.rfind("Draw", 0) == 0;
    if (c.wantAlpha == 0) {
      EXPECT_EQ(draws, 0) << c.name;
      continue;
    }
    EXPECT_EQ(draws, 2) << c.name;
    const std::vector<uint8_t>& bytes = gfx::RecordedVertices();
    // Two bars are drawn, yet the recording holds four vertices: those of the last draw, which is
    // the right or bottom bar.
    ASSERT_EQ(bytes.size(), 4 * sizeof(Vertex)) << c.name;
    Vertex v[4];
    std::memcpy(v, bytes.data(), sizeof v);
    // Wider than 16:9 means bars at the sides: 160 x 9 = 1440 exceeds 72 x 16 = 1152, while 128 x
    // 9 = 1152 stays below 90 x 16 = 1440.
    const bool pillar = c.screenW * 9 > c.screenH * 16;
    EXPECT_FLOAT_EQ(pillar ? v[0].x : v[0].y, c.wantFrom) << c.name;
    EXPECT_FLOAT_EQ(pillar ? v[3].x : v[3].y, pillar ? c.screenW : c.screenH) << c.name;
    EXPECT_FLOAT_EQ(pillar ? v[3].y : v[3].x, pillar ? c.screenH : c.screenW)
        << c.name << ": across the screen";
    EXPECT_EQ(v[0].color, c.wantAlpha << 24) << c.name;
  }
  // These are globals that the loop has changed, so they are put back by hand, together with the
  // scale of the fixture's screen.
  g_CurtainOn = 0;
  g_CurtainTime = 0;
  g_ScreenWidth = 1280;
  g_ScreenHeight = 720;
  ComputeScreenScale(W, H);
}

TEST_F(LayerTest, CapturesTakeTheBackBufferOrALayer) {
  Field("BG", 0);
  Field("keep", 1);
  _capture("", "", -1, 1, 0);
  EXPECT_EQ(Names(), "BG") << "an empty name releases every layer first";
  EXPECT_EQ(Plane("BG")->width, W);
  EXPECT_EQ(Plane("BG")->height, H);
  EXPECT_FLOAT_EQ(Plane("BG")->posX, 64.0f);
  // The default priority of a capture is 1 even for BG, where _layer would choose 0.
  EXPECT_EQ(Entry("BG")->priority, 1);

  Field("cap", 3);
  _capture("keep", "none", 2, 1, 0);
  ASSERT_NE(Entry("cap"), nullptr) << "a missing source releases only the layers of the name";
  EXPECT_EQ(CreateCaptureLayer("x", "none", 0, 1), 1);

  // The source has to be copied before the layer of the same name is released. At scale 0.5 the
  // picture is 64 pixels wide.
  _capture("BG", "BG", 4, 0.5, 0);
  ASSERT_NE(Plane("BG"), nullptr) << "a layer captured onto its own name";
  EXPECT_EQ(Plane("BG")->width, W / 2);
  EXPECT_EQ(g_LastLayerName, "BG");

  _capture("live", "", 1, 1, 0.5);
  EXPECT_EQ(g_LiveCaptureName, "live");
  EXPECT_EQ(g_LiveCaptureInterval, 0.5);
  _clear("live");
  // Clearing the layer does not have to stop the live capture itself; after the next update its
  // interval is 0.
  UpdateLayers(0.1);
  EXPECT_EQ(g_LiveCaptureInterval, 0.0) << "the live capture stops with its layer";
}

}  // namespace

namespace {

TEST_F(LayerTest, TheLayerScriptRowsAreConnectedAndFrameNamesReachTheMessageWindow) {
  // Has to run before the check, because it binds the script functions that the loop looks up by
  // name.
  ConnectScenarioFunctions();
  for (const char* name :
       {"_frame", "_layer", "_clear", "_priority", "_rename", "_effect", "_trans", "_stand", "_capture",
        "_sprite", "_SetMindVoice", "_SelectMindVoice", "_setlink", "_startlink"})
    EXPECT_TRUE(IsScriptFunctionConnected(FindScriptFunction(name))) << name;
  _frame("frame4", "*");
  EXPECT_EQ(g_MsgFrameName, "frame4");
  EXPECT_EQ(g_MsgBackPictureName, "*");
}

}  // namespace

namespace {

TEST_F(LayerTest, PivotRotationAndBlendEffectsOfAPictureLayer) {
  Field("BG", 0);
  Queue(kEffectPivot, 0.5, 0.5, 1000);  // at once: the picture stays where it is on the screen
  Commit("BG");
  EXPECT_FLOAT_EQ(Plane("BG")->pivotX, 64.0f);
  // Pivot and position both move by 64 pixels, half of the width, and cancel out on the screen.
  // The home position moves too, or a later shake would return the layer to its old place.
  EXPECT_FLOAT_EQ(Plane("BG")->posX, 64.0f);
  EXPECT_FLOAT_EQ(Plane("BG")->data.homeY, 36.0f);
  Queue(kEffectRotate, 0.25, 0, 1);
  Commit("BG");
  UpdateLayers(0.1);
  UpdateLayers(0.5);
  // A value of 0.25 is a quarter turn. Half of its second gives 45 degrees, stored in radians.
  EXPECT_NEAR(Plane("BG")->rotation, 45 * 0.017453292f, 1e-5);
  struct Case {
    double mode;
    D3DBLEND src, dst;
  };
  // The order of the rows matters: mode 9 is unknown and must show the factors that mode 4 set
  // just before it.
  const Case cases[] = {{0, D3DBLEND_ONE, D3DBLEND_ZERO},
                        {1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                        {2, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                        {3, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
                        {4, D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR},
                        {9, D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR}};  // other values change nothing
  for (const Case& c : cases) {
    Queue(kEffectBlend, c.mode, 0, 1000);
    Commit("BG");
    EXPECT_EQ(Plane("BG")->srcBlend, c.src) << c.mode;
    EXPECT_EQ(Plane("BG")->destBlend, c.dst) << c.mode;
  }
}

TEST_F(LayerTest, ASoundEffectPlaysOnceAtTheClampedVolume) {
  WriteSound("se010.wav");
  Field("BG", 0);
  _effect(kEffectSound, 1e12, 0, 0, 0, 0, 0, "se010", -0.5, 1000);  // far above full volume
  _effect(kEffectSound, 100, 0, 0, 0, 0, 0, "nosuch", 1000, 1000);  // cannot be made: skipped
  Commit("BG");
  for (int i = 0; i < 5; ++i) UpdateLayers(0.2);
  // The five updates span a full second, longer than the effect's half second, so a sound
  // restarted in each frame would be counted more than once.
  EXPECT_EQ(SoundsStarted(), 1u) << "once, not once per frame";
  EXPECT_TRUE(Plane("BG")->data.effects.empty());
  Queue(kEffectSound, 50, 0, 1000, 1000, "se010");
  // The volume is scaled by the global sound volume when the effect is queued, before any commit.
  // With a global volume of 80, for example, 50 would be stored as 40.
  EXPECT_EQ(g_PendingEffects.back().value1.i(), 50 * g_SoundVolume / 100);
}

// A visible game mode other than the scenario's own draws the screen itself; a hidden one
// lets the background colour show.
class FullScreenMode : public CProcess {
 public:
  FullScreenMode() : CProcess("Staffroll") {}
  int Draw() override {
    ++draws;
    return 1;
  }
  int draws = 0;
};

TEST_F(LayerTest, AnotherVisibleGameModeDrawsInsteadOfTheBackground) {
  // Constructing the mode is enough for DrawLayers to find it, as no pointer is handed over.
  auto* mode = new FullScreenMode();
  new CScriptProcess();  // on top; passed over
  gfx::ResetRecording();
  DrawLayers(1.0f);
  EXPECT_EQ(mode->draws, 1);
  mode->visible = false;
  g_BackgroundColor = 0xFF112233u;
  DrawLayers(1.0f);
  EXPECT_EQ(mode->draws, 1);
  const std::vector<std::string>& calls = gfx::RecordedCalls();
  // Only the second DrawLayers may clear to this colour, since the mode was hidden and the colour
  // set after the first.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Clear 0 1 ff112233"), calls.end());
}

}  // namespace

namespace {

TEST_F(LayerTest, ArgumentsOutsideEveryRangeMakeNothingOrClampInsteadOfFailing) {
  const double nan = std::nan("");
  // A width far out of range and a height that is not a number still give a plane, which the later
  // calls act on.
  _layer("", "huge", 255, 1, 2, 3, -1, 1e300, nan);
  ASSERT_NE(Plane("huge"), nullptr);
  // Zero, not a number and negative are refused as capture scales before the release step, so the
  // existing layer survives.
  _capture("cap", "", 1, 0, 0);
  _capture("cap2", "", 1, nan, 0);
  _capture("cap3", "", 1, -2, 0);
  EXPECT_EQ(Entry("cap"), nullptr);
  EXPECT_EQ(Entry("cap2"), nullptr);
  EXPECT_EQ(Entry("cap3"), nullptr);
  EXPECT_NE(Entry("huge"), nullptr) << "a refused capture releases nothing";
  _effect(kEffectAlpha, nan, nan, 0, 0, 0, 0, "", nan, 1000);
  // The smallest int is written as a difference because 2147483648 on its own does not fit an int.
  _effect(kEffectRotate, 1e300, 0, 0, 0, 0, 0, "", 1, -2147483647 - 1);
  _effect(99, 1, 1, 0, 0, 0, 0, "", 1000, 1000);
  // The effects queued above, the unknown kind 99 among them, go to the layer under a merge mode
  // far outside the int range; the updates that follow must get through whatever was taken over.
  _effect(0, 1e300, 0, 0, 0, 0, 0, "huge", 0, 0);
  for (int i = 0; i < 5; ++i) UpdateLayers(0.5);
  EXPECT_NE(Entry("huge"), nullptr);
  _trans("huge", "", nan);
  EXPECT_EQ(Entry("huge")->transValue, 0.0f);
  _stand("s_none", 3, nan, 0);
  _sprite("", "", nan, nan, "", false);
  _SetMindVoice(2147483647, "");
  // Neither the stand, sprite and inner voice calls nor the refused captures may leave an entry
  // behind.
  EXPECT_EQ(Names(), "huge");
}

}  // namespace
