// Sprite layers, link hot-spots and inner-voice texts on the recording device, with sprites
// whose animations are watched by name as they play.
#include <cmath>

#include "framework/ui/Sprite.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "scenario/LayerFixture.h"
#include "scenario/LinkEntry.h"
#include "scenario/SpriteLayer.h"

namespace {

// Checks sprite layers and the links laid over them by watching the name of the animation each
// sprite plays. Scripts' commands make the layers and links, Advance or UpdateLayers moves the
// time, and the sprite's end callback carries a link from its way in to its hover state. The
// links, the last layer name and the link mode are globals shared between the commands, so the
// order of calls within a test matters. Inner-voice texts use the same links but answer with a
// stronger or weaker tremble instead of an animation.
class SpriteLayerTest : public LayerFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpLayers(gfx::Backend::Recording);
    WriteTexture("btn.png", 40, 10, [](UINT, UINT) { return 0xFFFFFFFFu; });
    // in and out take two frames of 0.015 s each; the states loop or stay on one frame.
    WriteSprite("btn",
                "texture btn.png\n"
                "cell 1 0 0 0 10 10 0 0\n"
                "cell 2 0 10 0 10 10 0 0\n"
                "cell 3 0 20 0 10 10 0 0\n"
                "animation normal p1\n"
                "animation hover p2\n"
                "animation chosen p3\n"
                "animation in p1,2\n"
                "animation out p2,1\n");
  }
  static ISprite* Sprite(const char* layer) {
    // Null when there is no such sprite layer. Playing and Run use the result unchecked, so they
    // may be called only for a layer that exists.
    CSpriteLayer* l = FindLayerSprite(layer);
    return l ? l->sprite : nullptr;
  }
  static std::string Playing(const char* layer) { return Sprite(layer)->animationName; }
  // Lets the one-way animations end.
  static void Run(const char* layer) {
    // Six steps are 0.09 s, and a one-way animation lasts 2 x 0.015 = 0.03 s, so it ends and the
    // state after it has begun.
    for (int i = 0; i < 6; ++i) Sprite(layer)->Advance(0.015);
  }
};

TEST_F(SpriteLayerTest, UnnamedSpriteLayersAreNumberedAndCopiesShareTheSpriteData) {
  _sprite("btn", "", 0.5, 0.5, "normal", true);
  _sprite("btn", "", 0, 0, "", false);
  // A layer without a name gets "sp" and a four-digit number, counted from 0.
  EXPECT_EQ(Names(), "sp0000 sp0001");
  EXPECT_EQ(g_LastLayerName, "sp0001");
  LayerEntry* e = Entry("sp0000");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, kLayerSprite);
  EXPECT_EQ(e->priority, kScriptSpritePriority);
  // A sprite layer carries its picture in the sprite, so the entry has no plane.
  EXPECT_EQ(e->plane, nullptr);
  ISprite* s = Sprite("sp0000");
  // Positions are fractions of the 128 x 72 test screen: 0.5 x 128 = 64 and 0.5 x 72 = 36.
  EXPECT_FLOAT_EQ(s->position[0], 64.0f);
  EXPECT_FLOAT_EQ(s->position[1], 36.0f);
  EXPECT_FLOAT_EQ(s->scale[0], 0.1f) << "the screen scale";
  EXPECT_EQ(s->textureFilter, D3DTEXF_LINEAR);
  EXPECT_EQ(s->animationName, "normal");
  EXPECT_EQ(s->flags, SPRITE_PLAYING | SPRITE_LOOP);

  // A leading "#" names an existing layer to copy from instead of a sprite file.
  _sprite("#sp0000", "copy", 0.25, 0, "", false);
  ISprite* copy = Sprite("copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, s);
  EXPECT_EQ(copy->data, s->data) << "a second instance of the same sprite data";
  EXPECT_FLOAT_EQ(copy->position[0], 32.0f);
  // Source and target are the same layer here, so the sprite data has to outlive the layer that is
  // being replaced.
  _sprite("#copy", "copy", 0, 0, "", false);
  EXPECT_NE(Sprite("copy"), nullptr) << "a sprite layer copied onto its own name";

  _sprite("nosuch", "gone", 0, 0, "", false);
  EXPECT_EQ(Entry("gone"), nullptr);
  EXPECT_EQ(g_LastLayerName, "gone") << "recorded even when nothing was made";
  _clear("sp0000");
  EXPECT_EQ(Sprite("sp0000"), nullptr);
  // Three sprites lived (sp0000, sp0001 and copy); releasing the first leaves two.
  EXPECT_EQ(GetSpriteCount(), 2u) << "a released sprite layer gives up its sprite";
}

TEST_F(SpriteLayerTest, UpperCasingTheFileNameNeverTouchesATrailByte) {
  // "ソ" is 0x83 0x5C; "ａ" is 0x82 0x81: neither trail byte may change.
  const std::string name = text::Utf8ToCp932("ソａb");
  // Only the single-byte b changes. 0x5C, the second byte of "ソ", is also the code of the
  // backslash, so bytes have to be read in pairs.
  EXPECT_EQ(text::ToUpperDbcs(name), text::Utf8ToCp932("ソａB"));
}

TEST_F(SpriteLayerTest, ASpriteLayerShakesAroundThePlaceItHadWhenTheShakeStarted) {
  _sprite("btn", "s", 0.5, 0.5, "normal", true);
  // The layer was made at x 64. A shake around that place instead of the present 50 would leave
  // the range checked below.
  Sprite("s")->position[0] = 50;  // moved after it was made
  _effect(kEffectShake, 30, 30, 0, 0, 0, 0, "s", -1, 1000);
  // The calls before this one gather effects; the call with kind 0 applies them to the layer it
  // names. That is why the animation effect further down can pass "hover" where the others pass a
  // layer.
  _effect(0, 0, 0, 0, 0, 0, 0, "s", 0, 0);
  bool moved = false;
  for (int i = 0; i < 30; ++i) {
    UpdateLayers(1.0 / 30);
    // The shake of 30 is multiplied by the screen scale of 0.1, so it reaches at most 3 pixels to
    // either side.
    EXPECT_LE(std::fabs(Sprite("s")->position[0] - 50), 3.0f);
    EXPECT_EQ(Sprite("s")->position[0], std::trunc(Sprite("s")->position[0])) << "whole pixels";
    // A single step may happen to land on 50, so only one of the 30 steps has to show a move.
    moved |= Sprite("s")->position[0] != 50;
  }
  EXPECT_TRUE(moved);
  _effect(kEffectShake, 0, 0, 0, 0, 0, 0, "s", 1000, 1000);
  _effect(kEffectAnimate, 1, 0, 0, 0, 0, 0, "hover", 1000, 1000);
  _effect(0, 0, 0, 0, 0, 0, 0, "s", 0, 0);
  // A shake of size 0 ends the movement and puts back the exact starting place, without another
  // UpdateLayers.
  EXPECT_EQ(Sprite("s")->position[0], 50.0f);
  EXPECT_EQ(Playing("s"), "hover");
  EXPECT_EQ(Sprite("s")->flags, 25u) << "a looping animation effect";
}

TEST_F(SpriteLayerTest, PointingAtALinkPlaysItsWayInThenItsHoverAndBack) {
  _sprite("btn", "b", 0.5, 0.5, "", false);
  // The names are the states in order: normal, hover and chosen, then the ways in and out. The
  // number 7 is the code that choosing the link reports.
  _setlink("b", 7, "normal", "hover", "chosen", "in", "out");
  ASSERT_EQ(LinkCount(), 1);
  EXPECT_EQ(Playing("b"), "normal");
  EXPECT_EQ(Sprite("b")->flags, 25u);
  LinkHoverOn(0);
  EXPECT_EQ(Playing("b"), "in");
  // The hover state is not queued behind "in"; this callback switches to it when the way in ends.
  EXPECT_EQ(Sprite("b")->endCallback, &OnLinkEnterDone);
  Run("b");
  EXPECT_EQ(Playing("b"), "hover") << "then the hover state loops";
  EXPECT_EQ(Sprite("b")->endCallback, nullptr) << "the callback removes itself";
  LinkHoverOff(0);
  EXPECT_EQ(Playing("b"), "out");
  Run("b");
  EXPECT_EQ(Playing("b"), "normal");

  _setlink("b", 8, "normal", "hover", "", "", "");
  EXPECT_EQ(LinkCount(), 1) << "a second _setlink on one layer replaces its link";
  EXPECT_EQ(LinkCode(0), 8);
  LinkHoverOn(0);
  EXPECT_EQ(Playing("b"), "hover") << "without a way in it switches at once";

  // The hover name is empty and "hover" stands in the place of the chosen state, so pointing at
  // the link must not pick it up.
  _setlink("b", 9, "normal", "", "hover", "", "");
  LinkHoverOn(0);
  EXPECT_EQ(Playing("b"), "normal") << "only state 0 is defined";

  _setlink("nolayer", 1, "normal", "", "", "", "");
  EXPECT_EQ(LinkCount(), 1) << "not a sprite layer: nothing is added";
  // With one link only index 0 exists. Other indexes are ignored, and the queries answer 0 or
  // false.
  LinkHoverOn(5);
  LinkHoverOff(-1);
  EXPECT_EQ(LinkCode(9), 0);
  EXPECT_FALSE(LinkHit(3, 0, 0));
}

TEST_F(SpriteLayerTest, ClearingOrChoosingLinksTakesTheirCallbacksAway) {
  _sprite("btn", "b", 0.5, 0.5, "", false);
  _setlink("b", 7, "normal", "hover", "chosen", "in", "out");
  LinkHoverOn(0);
  ASSERT_NE(Sprite("b")->endCallback, nullptr);
  // The sprite lives on without its link, so its callback has to go too; otherwise the end of "in"
  // would still call into the link list.
  RemoveAllLinks();
  EXPECT_EQ(Sprite("b")->endCallback, nullptr);
  Run("b");
  EXPECT_EQ(Playing("b"), "in") << "nothing follows the way in any more";

  _setlink("b", 7, "normal", "hover", "chosen", "in", "out");
  LinkHoverOn(0);
  // Unlike RemoveAllLinks, this leaves the callback on the sprite, so it runs with an index that
  // no longer has a link.
  ResetLinksForTest();
  Run("b");  // a callback whose link index is gone does nothing harmful
  EXPECT_EQ(Sprite("b")->endCallback, nullptr);

  _setlink("b", 7, "normal", "hover", "chosen", "in", "out");
  g_LinkMode = 1;
  LinkHoverOn(0);
  ChooseLink(0);
  // Choosing interrupts the way in. Its callback is dropped as well, since at the end of an
  // animation it would replace "chosen" by the hover state.
  EXPECT_EQ(Playing("b"), "chosen");
  EXPECT_EQ(Sprite("b")->endCallback, nullptr);
  EXPECT_EQ(GetVar("Code"), 7);
  EXPECT_EQ(LinkCount(), 0);
}

TEST_F(SpriteLayerTest, StartingALinkSelectionMovesTheCursorOnlyWhenAutomaticMovementIsOn) {
  _sprite("btn", "b", 0.5, 0.25, "", false);
  g_MsgShown = 1;
  g_CursorAutoMove = 0;
  win::headless::SetCursorPos(3, 0);
  _startlink(true, "b");
  POINT pt;
  GetCursorPos(&pt);
  EXPECT_EQ(pt.x, 3);
  EXPECT_EQ(g_MsgShown, 0) << "the message window is hidden";
  EXPECT_EQ(g_LinkMode, 1);
  EXPECT_TRUE(g_LinkCancelAllowed);
  // No link is pointed at when a selection starts.
  EXPECT_EQ(g_LinkCursor, -1);
  EXPECT_EQ(g_LinkWaitCount, 1);
  EXPECT_EQ(GetCursorType(), 1);
  g_CursorAutoMove = 1;
  _startlink(false, "b");
  GetCursorPos(&pt);
  // The cursor goes to the layer's own place: 0.5 x 128 = 64 and 0.25 x 72 = 18.
  EXPECT_EQ(pt.x, 64);
  EXPECT_EQ(pt.y, 18);
  // Every _startlink adds one to the count, here the second.
  EXPECT_EQ(g_LinkWaitCount, 2);
}

TEST_F(SpriteLayerTest, InnerVoiceTextsBecomeLinksThatTrembleWhenPointedAt) {
  const std::string line = text::Utf8ToCp932("こころの声");
  _SetMindVoice(1, line.c_str());
  _SetMindVoice(3, line.c_str());
  _SetMindVoice(3, line.c_str());
  EXPECT_EQ(g_LastLayerName, "@3");
  _layer("", "", 255, 0, 0, 0, -1, -1, -1);
  EXPECT_EQ(Names(), "@1 @3 BG") << "a slot's second text replaces its layer";
  CLayer* voice = FindLayerPlane("@3");
  ASSERT_NE(voice, nullptr);
  ASSERT_NE(voice->texture, nullptr);
  EXPECT_GT(voice->width, 0u);
  // The pivot is the middle of the text, so half its width lies on either side of its place.
  EXPECT_FLOAT_EQ(voice->pivotX, voice->width * 0.5f);
  EXPECT_EQ(voice->data.shakeX, kLinkRestShake);
  EXPECT_EQ(Entry("@3")->priority, kMindVoicePriority);

  g_LinkMode = 1;
  _SetMindVoice(2, "");
  EXPECT_EQ(Entry("@2"), nullptr) << "an empty text makes no layer";
  EXPECT_EQ(g_LinkMode, 0) << "a pending link selection is switched off";

  _SelectMindVoice();
  ASSERT_EQ(LinkCount(), 2);
  // Links are made in slot order and report the slot as their code. Slot 2 is empty and skipped,
  // so index 1 belongs to slot 3.
  EXPECT_EQ(LinkCode(0), 1);
  EXPECT_EQ(LinkCode(1), 3);
  EXPECT_EQ(g_LinkMode, 1);
  EXPECT_FALSE(g_LinkCancelAllowed);
  LinkHoverOn(1);
  EXPECT_EQ(voice->data.shakeX, kLinkHoverShake);
  LinkHoverOff(1);
  EXPECT_EQ(voice->data.shakeX, kLinkRestShake);
  int x = 0, y = 0;
  ASSERT_TRUE(LinkPosition(1, &x, &y));
  EXPECT_TRUE(LinkHit(1, x, y));
  // The position lies inside the text, so a step of its full width to the right always leaves it.
  EXPECT_FALSE(LinkHit(1, x + static_cast<int>(voice->width), y));
  LinkHoverOn(1);
  ChooseLink(1);
  EXPECT_EQ(GetVar("Code"), 3);
  // The layer is still there after the choice, so the stronger tremble of pointing has to be taken
  // back.
  EXPECT_EQ(voice->data.shakeX, kLinkRestShake);
}

}  // namespace
