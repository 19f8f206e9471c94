// Sprite instances on the recording device: the frame clock, catching up, moves, mirroring,
// callbacks (also ones that destroy or replay their sprite), groups and blend modes.
#include <algorithm>
#include <cmath>

#include "framework/ui/SpriteFixture.h"

namespace {

// The tests drive sprites, mostly of one small file, through Play, Advance and the draw calls, and
// read back their state and what the recording device noted. Play shows the first frame of an
// animation; Advance adds time, runs the update, label and end callbacks and moves to the frame
// due. Callbacks are plain function pointers, so their lambdas capture nothing and report through
// static variables or the user value. Sprites from Make that a test does not destroy are left to
// the fixture's TearDown.
class SpriteTest : public SpriteFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpSprites(gfx::Backend::Recording);
    WriteTexture("t.png", 64, 32, [](UINT, UINT) { return 0xFFFFFFFFu; });
    WriteSound("se010.wav");
    // A cell line gives the frame, the texture, the source left, top, width and height, then the
    // offset from the position. Frames without an s command last 20 ms. In labels the label stands
    // between frames 1 and 2 and the sound between 3 and 4, so they are passed at 20 and 60 ms.
    WriteSprite("s",
                "texture t.png\n"
                "texture add.png 2\n"
                "cell 1 0 0 0 20 10 10 5\n"
                "cell 2 0 20 0 20 10 10 5\n"
                "cell 3 0 40 0 20 10 10 5\n"
                "cell 4 1 0 0 8 8 0 0\n"
                "points 1 3,-4 7,8\n"
                "animation three p1,2,3\n"
                "animation labels p1a2,3(se010)4\n"
                "animation sound p(se010)1\n"
                "animation walk s20p1-4m10,0\n"
                "animation restart p1 s40 p2\n"
                "animation empty \n"
                "animation other s30p3\n"
                "animation additive p4\n");
    // This picture may come after the file that names it, because textures are opened when Make
    // creates a sprite.
    WritePng("bin/sprite/add.png", 8, 8, [](UINT, UINT) { return 0xFF808080u; });
  }
  ISprite* Make() {
    ISprite* s = ISprite::Create("s");
    EXPECT_NE(s, nullptr);
    return s;
  }
};

constexpr uint32_t kShow = SPRITE_VISIBLE | SPRITE_PLAYING;

TEST_F(SpriteTest, PlayWithoutThePlayingFlagShowsNothing) {
  ISprite* s = Make();
  // Play succeeds, but without SPRITE_PLAYING the frame stays at 0xFFFFFFFF, the value for no
  // frame, and Advance does not move it.
  ASSERT_TRUE(s->Play("three", SPRITE_VISIBLE, 0));
  EXPECT_EQ(s->currentFrame, 0xFFFFFFFFu);
  EXPECT_TRUE(s->Advance(0.5));
  EXPECT_EQ(s->currentFrame, 0xFFFFFFFFu);
  EXPECT_FALSE(s->Play("nothing", kShow, 0));
  EXPECT_EQ(s->animationName, "three");
}

TEST_F(SpriteTest, FramesFollowTheClock) {
  ISprite* s = Make();
  ASSERT_TRUE(s->Play("THREE", kShow, 0));
  EXPECT_EQ(s->currentFrame, 1u);
  struct {
    uint32_t frame;
    bool playing;
  } const after[] = {{1, true}, {2, true}, {3, true}, {3, true}, {3, false}};
  // The clock stands at 15, 30, 45, 60 and 75 ms. At 60 ms, the end of the third frame, the
  // animation still counts as playing; the next step ends it and frame 3 stays shown.
  for (size_t i = 0; i < std::size(after); ++i) {
    EXPECT_TRUE(s->Advance(0.015));
    EXPECT_EQ(s->currentFrame, after[i].frame) << "advance " << i + 1;
    EXPECT_EQ((s->flags & SPRITE_PLAYING) != 0, after[i].playing) << "advance " << i + 1;
  }
  EXPECT_DOUBLE_EQ(s->GetAnimationLength(nullptr), 0.060);
  EXPECT_DOUBLE_EQ(s->GetAnimationLength("walk"), 0.080);
  EXPECT_EQ(s->GetAnimationLength("none"), 0.0);
}

TEST_F(SpriteTest, TimeScaleSpeedsTheClockAndReachesTheUpdateCallback) {
  ISprite* s = Make();
  ASSERT_TRUE(s->Play("three", kShow, 0));
  s->timeScale = 2.0f;
  static double seen;
  seen = 0;
  s->updateCallback = [](ISprite*, double step, uint32_t user) {
    seen = step * user;
    return 1;
  };
  s->updateUser = 10;
  EXPECT_TRUE(s->Advance(0.015));
  EXPECT_EQ(s->currentFrame, 2u);
  // The callback gets the scaled step: 0.015 x 2 = 0.03 s, times the user value 10 is 0.3. The
  // same 30 ms put the clock inside frame 2.
  EXPECT_DOUBLE_EQ(seen, 0.3);
  s->updateCallback = [](ISprite*, double, uint32_t) { return 0; };
  EXPECT_FALSE(s->Advance(0.015));
}

TEST_F(SpriteTest, ALongAdvanceReportsTheLabelsOnTheWayButPlaysNoSoundsOfPassedSteps) {
  ISprite* s = Make();
  static int labels;
  labels = 0;
  s->labelCallback = [](ISprite*, uint8_t letter, uint32_t) {
    labels += letter == 0;
    return 1;
  };
  ASSERT_TRUE(s->Play("labels", kShow | SPRITE_LOOP, 0));
  // 80 ms a pass: 12 passes are finished on the way, the 13th is shown up to frame 3, just
  // before its sound.
  EXPECT_TRUE(s->Advance(1.005));
  EXPECT_EQ(labels, 13);
  EXPECT_EQ(SoundsStarted(), 0u);
  EXPECT_EQ(s->currentFrame, 3u);
  EXPECT_TRUE(s->flags & SPRITE_PLAYING);
  // 1.005 s less 12 passes of 0.08 s leaves 45 ms, inside frame 3 (40 to 60 ms).
  EXPECT_NEAR(s->stepTime, 0.045, 1e-9);
  s->Advance(0.02);
  EXPECT_EQ(SoundsStarted(), 1u);
  EXPECT_EQ(s->currentFrame, 4u);
}

TEST_F(SpriteTest, CatchingUpShowsTheFirstStepAndTheNextAdvanceFinishesThePassedOnes) {
  ISprite* s = Make();
  static int labels;
  labels = 0;
  s->labelCallback = [](ISprite*, uint8_t, uint32_t) { return ++labels, 1; };
  ASSERT_TRUE(s->Play("labels", kShow | SPRITE_LOOP, 0.5));
  // The first list is shown to its end, its sound with it.
  EXPECT_EQ(s->currentFrame, 4u);
  EXPECT_EQ(labels, 1);
  EXPECT_EQ(SoundsStarted(), 1u);
  // A sound that is still playing is not started again, which would hide a wrong second start from
  // the count below.
  FinishSounds();
  EXPECT_TRUE(s->Advance(0.001));
  // 0.501 s: the first list, then 5 whole passes of 80 ms, each with its label and none with
  // its sound; the next pass is shown up to frame 2.
  EXPECT_EQ(labels, 1 + 5 + 1);
  EXPECT_EQ(SoundsStarted(), 1u);
  EXPECT_EQ(s->currentFrame, 2u);
}

TEST_F(SpriteTest, MovesAreTruncatedPerFrameAndWholeWhenAppliedAtOnce) {
  ISprite* s = Make();
  s->position[0] = 100;
  // A move is spread over the frames before it: 10 / 4 = 2.5, truncated to 2 a frame, so frame 1
  // gives 102 and frame 4 ends at 108 instead of 110.
  ASSERT_TRUE(s->Play("walk", kShow, 0));
  EXPECT_EQ(s->position[0], 102.0f);
  for (int i = 0; i < 3; ++i) s->Advance(0.021);
  EXPECT_EQ(s->currentFrame, 4u);
  EXPECT_EQ(s->position[0], 108.0f);  // 2 + 2 + 2 + 2

  // An owner that cuts the list short before any frame was shown: the four steps land whole.
  ISprite* m = Make();
  m->flags = 0;
  m->position[0] = 100;
  ASSERT_TRUE(m->Play("walk", kShow | SPRITE_MIRROR_X, 0));
  EXPECT_EQ(m->position[0], 98.0f);
  m->position[0] = 100;
  m->moveStepsDone = 0;
  // These fields put the sprite back to a list that is over with no step of its move done. Advance
  // then adds the whole 10 at once, to the left because of the mirroring: 100 - 10 = 90.
  m->listActive = 0;
  m->Advance(0.1);
  EXPECT_EQ(m->position[0], 90.0f);
}

TEST_F(SpriteTest, AMoveWithoutFramesIsNoMove) {
  // The move comes before the first p, so there are no frames to spread its 8 over and it is
  // dropped.
  WriteSprite("m", "texture t.png\ncell 1 0 0 0 4 4 0 0\nanimation a m8,0p1-3\n");
  ISprite* s = ISprite::Create("m");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->Play("a", kShow, 0));
  s->Advance(0.1);
  EXPECT_EQ(s->position[0], 0.0f);
  EXPECT_EQ(s->currentFrame, 3u);
}

TEST_F(SpriteTest, WorldMovesOfExtendedFilesIgnoreMirroring) {
  WriteSprite("x", "format SPX4\ntexture t.png\ncell 1 0 0 0 4 4 0 0\nanimation a p1,2m1,-2,3\n");
  ISprite* s = ISprite::Create("x");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->Play("a", kShow | SPRITE_MIRROR_X, 0));
  // At 30 ms both frames have been shown, so the whole move has landed. It goes to worldOffset and
  // not to position, and x stays +1 in spite of SPRITE_MIRROR_X.
  s->Advance(0.03);
  EXPECT_EQ(s->worldOffset[0], 1.0f);
  EXPECT_EQ(s->worldOffset[1], -2.0f);
  EXPECT_EQ(s->worldOffset[2], 3.0f);
  EXPECT_EQ(s->position[0], 0.0f);
}

struct MirrorCase {
  uint32_t flags;
  RECT rect;
  float u0, u1;
};

// Mirroring in x puts the cell at 100 - 10 - 20 = 70 to 90, and in y at 50 - 5 - 10 = 35 to 45.
// The texture coordinates swap in x, 0 and 20 / 64 being the edges of the cell in a texture 64
// wide.
TEST_F(SpriteTest, MirroringFlipsTheCellAroundThePosition) {
  // A 20 x 10 cell at offset (10, 5), drawn at (100, 50).
  const MirrorCase cases[] = {
      {0, {110, 55, 130, 65}, 0.0f, 20.0f / 64},
      {SPRITE_MIRROR_X, {70, 55, 90, 65}, 20.0f / 64, 0.0f},
      {SPRITE_MIRROR_Y, {110, 35, 130, 45}, 0.0f, 20.0f / 64},
      {SPRITE_MIRROR_X | SPRITE_MIRROR_Y, {70, 35, 90, 45}, 20.0f / 64, 0.0f},
  };
  ISprite* s = Make();
  s->position[0] = 100;
  s->position[1] = 50;
  struct V {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
  };
  for (const MirrorCase& c : cases) {
    ASSERT_TRUE(s->Play("three", kShow | c.flags, 0));
    gfx::RecordedVertices().clear();
    s->Draw(false);
    RECT r;
    s->GetRect(&r);
    EXPECT_EQ(r.left, c.rect.left) << c.flags;
    EXPECT_EQ(r.top, c.rect.top) << c.flags;
    EXPECT_EQ(r.right, c.rect.right) << c.flags;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.flags;
    ASSERT_EQ(gfx::RecordedVertices().size(), 4 * sizeof(V));
    const V* v = reinterpret_cast<const V*>(gfx::RecordedVertices().data());
    // Direct3D 9 has pixel centres at whole coordinates, so vertices are drawn half a pixel to the
    // left; GetRect leaves that shift out.
    EXPECT_FLOAT_EQ(v[0].x, float(std::min(c.rect.left, c.rect.right)) - 0.5f) << c.flags;
    EXPECT_FLOAT_EQ(v[0].u, c.u0) << c.flags;
    EXPECT_FLOAT_EQ(v[1].u, c.u1) << c.flags;
  }
  s->scale[0] = 2;
  // The flags still hold both mirrorings of the last case. Scaling works on offset and size alike:
  // 100 + 2 x 10 = 120, and 120 + 2 x 20 = 160.
  s->flags = kShow;
  s->Draw(false);
  RECT r;
  s->GetRect(&r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.right, 160);
}

TEST_F(SpriteTest, AProjectedSpriteFacesTheScreenAtItsWorldPoint) {
  D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  ASSERT_EQ(D3D_SetLookAt(&eye, &at, &up), S_OK);
  ASSERT_EQ(D3D_SetPerspective(1.0f, 64.0f / 48.0f, 1.0f, 100.0f), S_OK);
  D3D_UpdateCameraMatrices();
  auto project = [](float x, float y) {
    float out[4];
    D3DXVECTOR3 p(x, y, 0);
    EXPECT_TRUE(D3D_ProjectPoint(out, &p, nullptr));
    return std::pair<float, float>(out[0], out[1]);
  };
  ISprite* s = Make();
  ASSERT_TRUE(s->Play("three", kShow, 0));
  // Frame 1: a 20 x 10 cell at offset (10, 5); 10 sprite pixels a world unit, sprite y down.
  s->pixelsPerUnit = 10;
  s->position[0] = 0.5f;
  // position and worldOffset add up to world x = 1. With 10 pixels a unit the cell runs from 1 + 1
  // = 2 to 1 + 3 = 4 in x and from -0.5 to -1.5 in y.
  s->worldOffset[0] = 0.5f;
  struct V {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
  };
  auto corners = [&](float turn) {
    s->angle = turn;
    gfx::RecordedVertices().clear();
    s->DrawProjected(0);
    EXPECT_EQ(gfx::RecordedVertices().size(), 4 * sizeof(V));
    std::vector<std::pair<float, float>> out;
    const V* v = reinterpret_cast<const V*>(gfx::RecordedVertices().data());
    for (size_t i = 0; i < gfx::RecordedVertices().size() / sizeof(V); ++i)
      out.emplace_back(v[i].x + 0.5f, v[i].y + 0.5f);
    return out;
  };
  const auto flat = corners(0);
  ASSERT_EQ(flat.size(), 4u);
  const std::pair<float, float> wantFlat[] = {project(2, -0.5f), project(4, -0.5f), project(2, -1.5f),
                                              project(4, -1.5f)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(flat[i].first, wantFlat[i].first, 1e-3) << i;
    EXPECT_NEAR(flat[i].second, wantFlat[i].second, 1e-3) << i;
  }
  EXPECT_EQ(s->drawn, 1u);
  // A quarter turn: sprite (x, y) goes to (-y, x).
  const auto turned = corners(1.5707963f);
  ASSERT_EQ(turned.size(), 4u);
  // The first corner (10, 5) turns to (-5, 10), which is 1 - 0.5 = 0.5 and -1 in world units.
  const std::pair<float, float> wantTurned[] = {project(0.5f, -1), project(0.5f, -3), project(-0.5f, -1),
                                                project(-0.5f, -3)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(turned[i].first, wantTurned[i].first, 1e-3) << i;
    EXPECT_NEAR(turned[i].second, wantTurned[i].second, 1e-3) << i;
  }

  // Another blend mode, a transparent colour or a point behind the camera draw nothing.
  s->angle = 0;
  gfx::RecordedVertices().clear();
  // DrawProjected takes a blend mode and passes over a sprite of another one; frame 1 has mode 0.
  s->DrawProjected(2);
  EXPECT_TRUE(gfx::RecordedVertices().empty());
  s->color = 0x00FFFFFFu;
  s->DrawProjected(0);
  EXPECT_TRUE(gfx::RecordedVertices().empty());
  s->color = 0xFFFFFFFFu;
  s->position[2] = -20;
  // The eye is at z = -10, so z = -20 is behind it. drawn is still 1 from the earlier draws and
  // must be cleared to show that this call leaves it alone.
  s->drawn = 0;
  DrawSpritesProjected(0, 0);
  EXPECT_TRUE(gfx::RecordedVertices().empty());
  EXPECT_EQ(s->drawn, 0u);
}

TEST_F(SpriteTest, TheEndCallbackFiresOnceAndALoopRestartsAtTwentyMilliseconds) {
  ISprite* s = Make();
  static int ends;
  ends = 0;
  s->endCallback = [](ISprite*, double, uint32_t) { return ++ends, 1; };
  ASSERT_TRUE(s->Play("three", kShow, 0));
  for (int i = 0; i < 20; ++i) s->Advance(0.02);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(s->currentFrame, 3u);
  EXPECT_FALSE(s->flags & SPRITE_PLAYING);

  ends = 0;
  // The s40 in the stream leaves the duration at 40 ms; a restart has to put back 20, or the
  // second pass would show frame 1 too long.
  ASSERT_TRUE(s->Play("restart", kShow | SPRITE_LOOP, 0));
  s->Advance(0.02 + 0.04 + 0.001);  // p1 at 20 ms, p2 at 40 ms, then the stream ends
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(s->frameDuration, 20u);
  EXPECT_EQ(s->currentFrame, 1u);
  EXPECT_TRUE(s->flags & SPRITE_PLAYING);
}

TEST_F(SpriteTest, AnEndCallbackThatStopsLeavesTheStreamAtItsEnd) {
  ISprite* s = Make();
  s->endCallback = [](ISprite*, double, uint32_t) { return 0; };
  ASSERT_TRUE(s->Play("three", kShow, 0));
  // The callback's 0 makes Advance return false: the cursor stays on the end word and
  // SPRITE_PLAYING is kept, where an answer of 1 lets it be cleared.
  EXPECT_FALSE(s->Advance(0.1));
  EXPECT_EQ(*s->commandCursor, SPRITE_END);
  EXPECT_TRUE(s->flags & SPRITE_PLAYING);
}

TEST_F(SpriteTest, PlayFromItsOwnEndCallbackStartsTheNewAnimation) {
  ISprite* s = Make();
  s->endCallback = [](ISprite* self, double, uint32_t) {
    // This Play happens inside the Advance of the old animation, whose ending must not clear the
    // flags just set.
    EXPECT_TRUE(self->Play("other", kShow | SPRITE_LOOP, 0));
    return 1;
  };
  ASSERT_TRUE(s->Play("three", kShow, 0));
  s->Advance(0.061);
  EXPECT_EQ(s->animationName, "other");
  EXPECT_TRUE(s->flags & SPRITE_LOOP);
  s->endCallback = nullptr;
  s->Advance(0.02);
  EXPECT_EQ(s->currentFrame, 3u);
  EXPECT_EQ(s->frameDuration, 30u);
  EXPECT_TRUE(s->flags & SPRITE_PLAYING);
}

TEST_F(SpriteTest, PlayFromItsOwnUpdateCallbackTakesOverFromTheNextAdvance) {
  ISprite* s = Make();
  // As the mode indicator does: the step callback switches the animation and stops.
  s->updateCallback = [](ISprite* self, double, uint32_t) {
    EXPECT_TRUE(self->Play("other", kShow | SPRITE_LOOP, 0));
    self->updateCallback = nullptr;
    return 0;
  };
  ASSERT_TRUE(s->Play("three", kShow, 0));
  // The 50 ms of this call are not spent on the new animation; frame 3 is shown by Play itself.
  EXPECT_FALSE(s->Advance(0.05));
  EXPECT_EQ(s->animationName, "other");
  EXPECT_EQ(s->currentFrame, 3u);
  EXPECT_TRUE(s->Advance(0.05));
  EXPECT_EQ(s->currentFrame, 3u);
  EXPECT_EQ(s->frameDuration, 30u);
  EXPECT_TRUE(s->flags & SPRITE_PLAYING);
}

TEST_F(SpriteTest, ALabelCallbackThatLoadsAnotherFileEndsTheOldAnimationSafely) {
  WriteSprite("next", "texture t.png\ncell 1 0 0 0 4 4 0 0\nanimation a p1");
  ISprite* s = Make();
  // The old address is kept for comparison and not read after the Advance. The callback drops the
  // last reference to this data while Advance is still at work on its words.
  SpriteData* old = s->data;
  s->labelCallback = [](ISprite* self, uint8_t, uint32_t) {
    EXPECT_TRUE(self->Load("next"));
    return 1;
  };
  ASSERT_TRUE(s->Play("labels", kShow | SPRITE_LOOP, 0));
  // The old file's words stay readable until the advance is over, then the file goes.
  EXPECT_TRUE(s->Advance(0.5));
  EXPECT_NE(s->data, old);
  EXPECT_EQ(g_SpriteDataList.size(), 1u);
  EXPECT_EQ(s->currentFrame, 0xFFFFFFFFu);
  EXPECT_TRUE(s->Play("A", kShow, 0));
  EXPECT_EQ(s->currentFrame, 1u);
}

TEST_F(SpriteTest, ALoopingAnimationThatTakesNoTimeStopsInsteadOfSpinning) {
  ISprite* s = Make();
  // No pass of this animation uses up time, so looping until the 0.5 s are spent would not end.
  ASSERT_TRUE(s->Play("empty", kShow | SPRITE_LOOP, 0));
  EXPECT_TRUE(s->Advance(0.5));
  EXPECT_FALSE(s->flags & SPRITE_PLAYING);
  EXPECT_TRUE(Logged("ISprite::Advance: " + std::string(s->data->path) +
                     " : the animation empty takes no time; stopped"));
  ASSERT_TRUE(s->Play("three", kShow | SPRITE_LOOP, 0));
  // A NaN compares false with every time, and 1e12 s hold far too many 60 ms passes to walk one by
  // one, yet both calls must return and leave the sprite playing.
  EXPECT_TRUE(s->Advance(NAN));
  EXPECT_TRUE(s->Advance(1e12));
  EXPECT_TRUE(s->flags & SPRITE_PLAYING);
}

TEST_F(SpriteTest, PointsAreThoseOfTheFrameShown) {
  ISprite* s = Make();
  int32_t x = 0, y = 0;
  EXPECT_FALSE(s->GetPoint(&x, &y, 0, kSpriteCurrentFrame));
  EXPECT_EQ(s->GetPointCount(kSpriteCurrentFrame), 0u);
  ASSERT_TRUE(s->Play("three", kShow, 0));
  EXPECT_EQ(s->GetPointCount(kSpriteCurrentFrame), 2u);
  ASSERT_TRUE(s->GetPoint(&x, &y, 0, kSpriteCurrentFrame));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -4);
  // A null x is skipped. Index 2 equals the count of points and is refused, as is -1.
  EXPECT_TRUE(s->GetPoint(nullptr, &y, 1, 1));
  EXPECT_EQ(y, 8);
  EXPECT_FALSE(s->GetPoint(&x, &y, 2, 1));
  EXPECT_FALSE(s->GetPoint(&x, &y, -1, 1));
  EXPECT_EQ(s->GetPointCount(7), 0u);
}

TEST_F(SpriteTest, UpdateAdvancesOneGroupAndZeroSecondsOnlyClearsTheDrawnFlags) {
  ISprite* a = Make();
  ISprite* b = Make();
  b->group = 2;
  ASSERT_TRUE(a->Play("three", kShow, 0));
  ASSERT_TRUE(b->Play("three", kShow, 0));
  a->drawn = b->drawn = 1;
  // Zero seconds clears drawn for b too, although b is in group 2.
  UpdateSprites(0, 0);
  EXPECT_EQ(a->drawn + b->drawn, 0u);
  EXPECT_EQ(a->currentFrame, 1u);
  UpdateSprites(0.03, 0);
  EXPECT_EQ(a->currentFrame, 2u);
  EXPECT_EQ(b->currentFrame, 1u);
  UpdateSprites(0.03, 2);
  EXPECT_EQ(b->currentFrame, 2u);
}

TEST_F(SpriteTest, DrawSpritesDrawsEachVisibleSpriteOfTheGroupOnce) {
  ISprite* a = Make();
  ISprite* hidden = Make();
  ISprite* other = Make();
  ISprite unloaded;
  // A visible sprite without data sits in the same group and must be skipped; it still counts as a
  // sprite below.
  unloaded.flags = kShow;
  other->group = 1;
  for (ISprite* s : {a, hidden, other}) ASSERT_TRUE(s->Play("three", kShow, 0));
  hidden->flags &= ~SPRITE_VISIBLE;
  gfx::RecordedCalls().clear();
  DrawSprites(0, false);
  DrawSprites(0, false);
  const auto draws = std::count_if(gfx::RecordedCalls().begin(), gfx::RecordedCalls().end(),
                                   [](const std::string& c) { return c.rfind("DrawPrimitiveUP", 0) == 0; });
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(a->drawn, 1u);
  EXPECT_EQ(hidden->drawn, 0u);
  EXPECT_EQ(other->drawn, 0u);
  EXPECT_EQ(GetSpriteCount(), 4u);
}

struct BlendCase {
  const char* animation;
  int32_t instanceMode;
  uint32_t src, dst;
};

TEST_F(SpriteTest, BlendModesComeFromTheTextureUnlessTheInstanceOverrides) {
  // Instance mode 5 leaves the choice to the texture, so three gets ordinary alpha blending and
  // additive its mode 2.
  const BlendCase cases[] = {
      {"three", 5, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {"three", 2, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {"three", 3, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
      {"three", 4, D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR},
      {"additive", 5, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {"additive", 4, D3DBLEND_SRCALPHA, D3DBLEND_ONE},  // a texture of mode 2 keeps it
  };
  ISprite* s = Make();
  for (const BlendCase& c : cases) {
    ASSERT_TRUE(s->Play(c.animation, kShow, 0));
    s->blendMode = c.instanceMode;
    gfx::RecordedCalls().clear();
    s->Draw(true);
    const auto& calls = gfx::RecordedCalls();
    auto has = [&](const std::string& line) {
      return std::find(calls.begin(), calls.end(), line) != calls.end();
    };
    EXPECT_TRUE(has("SetRenderState 19 " + std::to_string(c.src))) << c.animation << " " << c.instanceMode;
    EXPECT_TRUE(has("SetRenderState 20 " + std::to_string(c.dst))) << c.animation << " " << c.instanceMode;
  }
}

TEST_F(SpriteTest, CopiesShareTheDataByReference) {
  ISprite* s = Make();
  ASSERT_TRUE(s->Play("three", kShow, 0));
  s->position[0] = 42;
  ISprite* c = s->Clone();
  EXPECT_EQ(c->data, s->data);
  EXPECT_EQ(s->data->refCount, 2);
  EXPECT_EQ(c->position[0], 42.0f);
  EXPECT_EQ(c->currentFrame, 1u);
  ISprite target;
  EXPECT_EQ(s->CopyTo(&target), &target);
  EXPECT_EQ(s->data->refCount, 3);
  *c = *c;
  EXPECT_EQ(s->data->refCount, 3);
  ISprite::Destroy(s);
  // The copy goes on by its own clock after the original is gone, because its reference keeps the
  // data alive.
  c->Advance(0.03);
  EXPECT_EQ(c->currentFrame, 2u);
}

TEST_F(SpriteTest, SpritesOfOneFileShareTheirSoundsAtTheSoundVolumeSetting) {
  SetSpriteSoundSetting([] { return 9000; });
  ISprite* a = Make();
  ISprite* b = Make();
  // Every sound a script names takes a slot of its own: "labels" has slot 0, "sound" slot 1.
  ASSERT_EQ(a->data->soundCount, 2);
  ASSERT_TRUE(a->Play("sound", kShow, 0));
  EXPECT_EQ(SoundsStarted(), 1u);
  // DirectSound volumes are in hundredths of a decibel, so the setting of 9000 gives -10 dB.
  EXPECT_EQ(a->data->sounds[1]->volume, -1000);
  // The shared buffer still plays: no second copy.
  ASSERT_TRUE(b->Play("sound", kShow, 0));
  EXPECT_EQ(SoundsStarted(), 1u);
  FinishSounds();
  ASSERT_TRUE(b->Play("sound", kShow, 0));
  EXPECT_EQ(SoundsStarted(), 2u);
}

TEST_F(SpriteTest, SoundsThatWentWithTheirDeviceAreLeftAlone) {
  ISprite* s = Make();
  DS_Release();
  // The sprite was loaded while the old device existed. Play shows the frame in silence, and a new
  // device does not bring the old sounds back.
  ASSERT_TRUE(s->Play("sound", kShow, 0));
  EXPECT_EQ(s->currentFrame, 1u);
  ASSERT_EQ(DS_Create(nullptr, nullptr), DS_OK);
  ASSERT_TRUE(s->Play("sound", kShow, 0));
  EXPECT_EQ(SoundsStarted(), 0u);
}

// Destroying from callbacks while UpdateSprites walks the list.
int g_advanced[3];

TEST_F(SpriteTest, SpritesDestroyedByCallbacksLeaveTheWalkAndAreFreedAfterIt) {
  ISprite* first = Make();
  ISprite* second = Make();
  ISprite* third = Make();
  static ISprite* victim;
  victim = third;
  std::fill(std::begin(g_advanced), std::end(g_advanced), 0);
  // The first sprite's label destroys itself (by returning 0) and the third one.
  first->labelCallback = [](ISprite*, uint8_t, uint32_t) {
    // Destroy runs while UpdateSprites is on the first sprite. The third has not had its turn, so
    // its counter must stay 0.
    ISprite::Destroy(victim);
    return 0;
  };
  int index = 0;
  for (ISprite* s : {first, second, third}) {
    s->updateCallback = [](ISprite*, double, uint32_t i) { return ++g_advanced[i], 1; };
    s->updateUser = uint32_t(index++);
    // Play at time 0 does not reach the label at 20 ms, so nothing is destroyed before the walk.
    ASSERT_TRUE(s->Play("labels", kShow | SPRITE_LOOP, 0));
  }
  UpdateSprites(0.05, 0);
  EXPECT_EQ(g_advanced[0], 1);  // its update comes before the frame with its label
  EXPECT_EQ(g_advanced[1], 1);
  EXPECT_EQ(g_advanced[2], 0);
  EXPECT_EQ(GetSpriteCount(), 1u);
  EXPECT_EQ(*SpritesBegin(), second);
  EXPECT_EQ(g_SpriteDataList.front()->refCount, 1);
}

TEST_F(SpriteTest, ALabelThatDestroysItsSpriteOutsideTheWalkEndsAdvance) {
  ISprite* s = Make();
  s->labelCallback = &DestroySpriteCallback;
  ASSERT_TRUE(s->Play("labels", kShow, 0));
  // The sprite is gone once this returns false, so s is not read again.
  EXPECT_FALSE(s->Advance(0.03));
  EXPECT_EQ(GetSpriteCount(), 0u);
}

}  // namespace
