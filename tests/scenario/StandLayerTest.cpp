// Stand pictures on the recording device: places, moves, replacement by the same character,
// fades through the "FADE" snapshot, skipping, and places outside the table.
#include "scenario/LayerFixture.h"

namespace {

// Checks where stand pictures are placed and how they come, change and go. _stand starts effects
// on the layer's plane or on a "FADE" layer, and UpdateLayers plays them out, so a test looks at
// the queued effects first and at the result after Settle. A third argument of -1 takes the
// default fade, and 0 shows or removes the stand without one. Place 1 stands for no place of its
// own: it keeps the present one, or means all stands when the name is empty.
class StandLayerTest : public LayerFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpLayers(gfx::Backend::Recording);
    for (const char* name : {"stand/s_x01", "stand/s_x02", "stand/s_xA", "stand/s_xB", "stand/s_y01"})
      WritePicture(name, 10, 20, [](UINT, UINT) { return 0xFFFFFFFFu; });
  }
  static std::vector<int> Kinds(const char* name) {
    std::vector<int> kinds;
    // The plane is used unchecked, so the layer must exist.
    for (const FadeTimer& t : FindLayerPlane(name)->data.effects) kinds.push_back(t.kind);
    return kinds;
  }
  // Empty names make the background layer, which is listed as "BG".
  static void Field() { _layer("", "", 255, 0, 0, 0, -1, -1, -1); }
  static void Settle() {
    // Ten steps of 0.1 s are 1 s, well past the default fade of 0.3 s.
    for (int i = 0; i < 10; ++i) UpdateLayers(0.1);
  }
};

TEST_F(StandLayerTest, AStandFadesInAtItsPlaceWithItsBottomOnTheVisualArea) {
  _stand("s_x01", 4, -1, 0);
  LayerEntry* e = Entry("s_x01");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, kLayerStand);
  EXPECT_EQ(e->priority, 108);
  // On the 128 x 72 test screen place 4 is at 0.25 x 128 = 32. Place 5, used further down, is at
  // 0.75 x 128 = 96.
  EXPECT_FLOAT_EQ(e->plane->posX, 32.0f) << "left + 0.25 x width";
  EXPECT_FLOAT_EQ(e->plane->posY, 72.0f);
  EXPECT_FLOAT_EQ(e->plane->pivotY, 20.0f) << "the bottom edge is the pivot";
  EXPECT_FLOAT_EQ(e->plane->scaleX, 0.1f) << "the screen scale is in the plane scale";
  EXPECT_EQ(e->plane->standPos, 4);
  ASSERT_EQ(e->plane->data.effects.size(), 2u);
  // The expected value is the float 0.3f widened to double; the double 0.3 is too far from it for
  // this comparison.
  EXPECT_DOUBLE_EQ(e->plane->data.effects[1].duration, 0.3f);
  UpdateLayers(0.1);
  EXPECT_EQ(Alpha("s_x01"), 0) << "it starts invisible";
  Settle();
  EXPECT_EQ(Alpha("s_x01"), 255);
  EXPECT_EQ(g_LastLayerName, "s_x01");

  // The pointer is kept because an equal name alone would not tell a moved layer from a new one.
  CLayer* same = e->plane;
  _stand("s_x01", 5, -1, 0);
  EXPECT_EQ(FindLayerPlane("s_x01"), same) << "moved, not made again";
  EXPECT_EQ(Entry("s_x01")->priority, 109);
  EXPECT_EQ(same->standPos, 5);
  Settle();
  EXPECT_FLOAT_EQ(same->posX, 96.0f);
  EXPECT_EQ(Names(), "s_x01");
  _stand("s_x01", 1, -1, 0);
  EXPECT_TRUE(same->data.effects.empty()) << "place 1: it stays where it stands";
}

TEST_F(StandLayerTest, TheSameCharactersNewPictureReplacesItThroughACrossFade) {
  _stand("s_x01", 6, 0, 0);
  // The names differ only in their digits, so this is the same character. Place 1 lets the new
  // picture take over place 6 with its priority, scale and height.
  _stand("s_x02", 1, -1, 0);
  EXPECT_EQ(Entry("s_x01"), nullptr);
  LayerEntry* e = Entry("s_x02");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->plane->standPos, 6);
  EXPECT_EQ(e->priority, 100);
  EXPECT_FLOAT_EQ(e->plane->scaleX, 0.075f);
  EXPECT_FLOAT_EQ(e->plane->posY, 72 * 0.87f);
  LayerEntry* fade = Entry(kFadeLayerName);
  ASSERT_NE(fade, nullptr) << "the old state is photographed";
  EXPECT_EQ(fade->priority, kFadeLayerPriority);
  // The snapshot first fades and then removes its own layer, so no later command has to clean it
  // up.
  EXPECT_EQ(Kinds(kFadeLayerName), (std::vector<int>{kEffectAlpha, kEffectRemove}));
  Settle();
  EXPECT_EQ(Entry(kFadeLayerName), nullptr) << "the snapshot removes itself";
}

TEST_F(StandLayerTest, ANameDifferingAtALetterIsAnotherCharacter) {
  _stand("s_xA", 6, 0, 0);
  _stand("s_xB", 1, 0, 0);
  ASSERT_NE(Entry("s_xA"), nullptr);
  ASSERT_NE(Entry("s_xB"), nullptr);
  // Nothing was replaced, so place 1 has no place to take over and becomes place 3, the middle:
  // 0.5 x 128 = 64.
  EXPECT_EQ(Entry("s_xB")->plane->standPos, 3);
  EXPECT_FLOAT_EQ(Entry("s_xB")->plane->posX, 64.0f);
}

TEST_F(StandLayerTest, EmptyNamesFadeOutAllStandsOrTheOneAtAPlace) {
  Field();
  _stand("s_x01", 4, 0, 0);
  _stand("s_y01", 5, 0, 0);
  _stand("", 5, -1, 0);
  // One stand at a place fades by itself and is then removed; no snapshot is needed for it.
  EXPECT_EQ(Kinds("s_y01"), (std::vector<int>{kEffectAlpha, kEffectRemove}));
  EXPECT_TRUE(FindLayerPlane("s_x01")->data.effects.empty());
  // A marker that no layer bears, so any change of the last name would show.
  g_LastLayerName = "kept";
  _stand("", 1, -1, 0);
  EXPECT_EQ(Names(), "BG FADE") << "every stand goes at once behind the snapshot";
  EXPECT_EQ(g_LastLayerName, "kept") << "not changed by the fade-out of all";
}

// A stand shown again while it fades out to its removal (a player clicking through the fade)
// is there afterwards, fully visible, at its old place or at a new one.
TEST_F(StandLayerTest, AStandShownAgainWhileItFadesOutStays) {
  // Place 4 is the stand's old place and place 5 a new one, which also moves it.
  for (int place : {4, 5}) {
    ResetLayersForTest();
    _stand("s_x01", 4, 0, 0);
    _stand("", 4, -1, 0);
    // Two steps of 0.1 s end inside the 0.3 s fade, while the stand is half gone and its removal
    // still waits.
    UpdateLayers(0.1);
    UpdateLayers(0.1);
    ASSERT_LT(Alpha("s_x01"), 255) << place << ": fading out";
    ASSERT_GT(Alpha("s_x01"), 0) << place << ": not gone yet";
    _stand("s_x01", place, -1, 0);
    // This runs past the time of the old removal, so a removal left waiting would take the stand
    // away here.
    Settle();
    LayerEntry* e = Entry("s_x01");
    ASSERT_NE(e, nullptr) << "shown at place " << place;
    EXPECT_EQ(Alpha("s_x01"), 255) << place;
    EXPECT_EQ(e->plane->standPos, place);
    int count = 0;
    // Entry gives back a single layer, so the list itself is counted to find a second one of the
    // same name.
    for (const LayerEntry& l : g_LayerList) count += l.name == "s_x01";
    EXPECT_EQ(count, 1) << place << ": the old one went";
  }
}

TEST_F(StandLayerTest, WhileSkippingAndWithoutAdvancedEffectsNothingFades) {
  g_Skipping = 1;
  // A fade of 2 s is asked for, yet skipping leaves no effect on the plane at all.
  _stand("s_x01", 4, 2, 0);
  EXPECT_TRUE(FindLayerPlane("s_x01")->data.effects.empty());
  _stand("s_x02", 1, 2, 0);
  EXPECT_EQ(Names(), "s_x02") << "no snapshot";
  // Skipping is switched off again, so the second half depends on g_AdvEffectEnable alone. The
  // stand is at place 4, which the second picture took over from the first.
  g_Skipping = 0;
  g_AdvEffectEnable = 0;
  _stand("", 4, 2, 0);
  EXPECT_EQ(Names(), "") << "released at once";
}

TEST_F(StandLayerTest, PlacesOutsideTheTableAndMissingPicturesMakeNothing) {
  for (int place : {-1, 10, 1000}) {
    _stand("s_x01", place, 0, 0);
    EXPECT_EQ(Names(), "") << place;
  }
  EXPECT_NE(Debug().find("no stand place 10"), std::string::npos);
  _stand("s_missing", 4, 0, 0);
  EXPECT_EQ(Names(), "");
  _stand("s_x01", 0, 0, 0);
  EXPECT_EQ(Entry("s_x01")->plane->standPos, 0) << "place 0 is in the table (a zero row)";
}

// One picture size and place with the pivot, position, scale and priority expected for them; the
// scale holds for both directions.
struct StandPictureCase {
  const char* name;
  UINT w, h;
  int place;
  float pivotX, pivotY;
  float posX, posY, scale;
  int priority;
};

// The pivot is half the width across and the full height down. Above 720 it rises by half the
// excess, cut to a whole number: 801 - 720 = 81, half is 40, and 801 - 40 = 761. The width is
// halved exactly, so 11 gives 5.5. Place 2 lies at 72 x 1.2 = 86.4, below the screen's edge.
TEST_F(StandLayerTest, TallPicturesStandLowerOddSizesHalveWholeAndEachPlaceHasItsSpot) {
  // clang-format off
  const StandPictureCase cases[] = {
      {"shorter than 720: the bottom edge is the pivot", 10, 719, 3, 5, 719, 64, 72, 0.1f, 110},
      {"720 high: still its bottom edge", 10, 720, 3, 5, 720, 64, 72, 0.1f, 110},
      {"taller: the pivot rises by half the excess, halved whole", 11, 801, 3, 5.5f, 761, 64, 72, 0.1f, 110},
      {"place 2: lower and larger", 10, 20, 2, 5, 20, 64, 72 * 1.2f, 0.125f, 120},
      {"place 6: smaller", 10, 20, 6, 5, 20, 64, 72 * 0.87f, 0.075f, 100},
  };
  // clang-format on
  for (const StandPictureCase& c : cases) {
    // Each case reuses the name "s_t". A layer left from the last case would only be moved, not
    // made again from the new picture.
    ReleaseLayers(nullptr);
    WritePicture("stand/s_t", c.w, c.h, [](UINT, UINT) { return 0xFFFFFFFFu; });
    _stand("s_t", c.place, 0, 0);
    LayerEntry* e = Entry("s_t");
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_FLOAT_EQ(e->plane->pivotX, c.pivotX) << c.name;
    EXPECT_FLOAT_EQ(e->plane->pivotY, c.pivotY) << c.name;
    EXPECT_FLOAT_EQ(e->plane->posX, c.posX) << c.name;
    EXPECT_FLOAT_EQ(e->plane->posY, c.posY) << c.name;
    EXPECT_FLOAT_EQ(e->plane->scaleX, c.scale) << c.name;
    EXPECT_FLOAT_EQ(e->plane->scaleY, c.scale) << c.name;
    EXPECT_EQ(e->priority, c.priority) << c.name;
  }
  // A picture layer of odd size stands at its whole half.
  WritePicture("visual/odd", 11, 7, [](UINT, UINT) { return 0xFFFFFFFFu; });
  _layer("odd", "odd", 255, 0, 0, 0, 10, -1, -1);
  ASSERT_NE(FindLayerPlane("odd"), nullptr);
  // The place is cut to whole pixels, 11 / 2 = 5 and 7 / 2 = 3, while the pivot below keeps its
  // half.
  EXPECT_FLOAT_EQ(FindLayerPlane("odd")->posX, 5.0f);
  EXPECT_FLOAT_EQ(FindLayerPlane("odd")->posY, 3.0f);
  EXPECT_FLOAT_EQ(FindLayerPlane("odd")->pivotX, 5.5f);
}

}  // namespace
