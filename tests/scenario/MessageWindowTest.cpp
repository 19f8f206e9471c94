// The message window's frame and anchors, its objects on the recording device, the mode
// indicator's animation machine, the message buttons, and the page and key-repeat rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/input/DIApplication.h"
#include "framework/ui/Cursor.h"
#include "menu/SystemMenu.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/input/InputHeadless.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "scenario/MessageWindowFixture.h"

namespace {

// A frame whose FRAME animation carries `points` and whose four buttons have their states.
std::string FrameSprite(const std::string& points) {
  // The cell is 16 by 16 and shifted up by 16, so its lower edge rests on the bottom of the
  // screen: at 1280x720 it covers y 704 to 720. The mouse test relies on that spot.
  std::string d = "format SPA4\ntexture white.png 0\ncell 1 0 0 0 16 16 0 -16\n";
  // Without points the whole line is left out instead of being written empty, so the frame has no
  // point at all and the default anchors stay.
  if (!points.empty()) d += "points 1 " + points + "\n";
  d += "animation FRAME s100p1\n";
  // The names must come out as button, underscore, state, as in LOG_ENABLE, because the tests
  // compare them with the button sprites' animation names. The four buttons share cell 1 and
  // therefore lie on top of each other.
  for (const char* b : {"SKIP", "AUTO", "LOG", "MENU"})
    for (const char* s : {"ENABLE", "OVER", "DOWN", "DISABLE"})
      d += std::string("animation ") + b + "_" + s + " s100p1\n";
  return d;
}

// The resting animation and the two loops are written with "p1,1", the begin and end animations
// with "p1" alone. The mode test depends on the difference: 0.15 s ends SKIP_BEGIN, while 0.5 s
// leaves SKIP running.
const char* kIndicator =
    "format SPA4\ntexture white.png 0\ncell 1 0 0 0 4 4 0 0\n"
    "animation STANDARD s100p1,1\nanimation AUTO_BEGIN s100p1\nanimation AUTO s100p1,1\n"
    "animation AUTO_END s100p1\nanimation SKIP_BEGIN s100p1\nanimation SKIP s100p1,1\n"
    "animation SKIP_END s100p1\n";

class MessageWindowTest : public MessageWindowFixture {};

// Both checks are non-fatal, so a wrong anchor reports x and y together and the caller goes on to
// its other anchors.
void ExpectPoint(const MsgPoint& got, const MsgPoint& want, const std::string& what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
}

// The second row is the first one times 1.5, with fractions cut off: 1082 becomes 1623, and 535
// becomes 802.5 and then 802. In the third row only the indicator takes in the left border, 160 +
// 1082 = 1242.
TEST_F(MessageWindowTest, DefaultAnchorsFollowTheVisualArea) {
  struct Case {
    int w, h;
    MsgPoint indicator, name, text;
  } cases[] = {
      {1280, 720, {1082, 704}, {224, 535}, {224, 558}},
      {1920, 1080, {1623, 1056}, {336, 802}, {336, 837}},
      // Pillar-boxed: the visual area is 1280 wide from x 160; name and text x are relative
      // to its left edge, the indicator is absolute.
      {1600, 720, {1242, 704}, {224, 535}, {224, 558}},
  };
  for (const Case& c : cases) {
    SetScreen(c.w, c.h);
    // Releasing the window first makes the load below start afresh, so the anchors come from the
    // size just set and not from the previous row.
    ReleaseMessageWindow();
    // The result tells only whether there is a frame sprite. The anchors are set even when it is
    // false, which the checks below depend on.
    EXPECT_FALSE(LoadMessageFrame()) << "no message sprite";
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    ExpectPoint(g_MsgIndicatorPoint, c.indicator, at + " indicator");
    ExpectPoint(g_MsgNamePoint, c.name, at + " name");
    ExpectPoint(g_MsgTextPoint, c.text, at + " text");
  }
}

// Points are taken in the order indicator, name, text, back, and their y counts from the bottom of
// the screen: -10 gives 720 - 10 = 710. The name ends up 13 higher than its point: 720 - 150 =
// 570, less 13 is 557. A back point that is not given stays at -1, -1.
TEST_F(MessageWindowTest, TheFrameAnimationsPointsReplaceTheAnchorsAsFarAsItHasThem) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  struct Case {
    const char* name;
    std::string points;
    MsgPoint indicator, nameAt, text, back;
  } cases[] = {
      {"no points keep the defaults", "", {1082, 704}, {224, 535}, {224, 558}, {-1, -1}},
      {"one point moves the indicator only", "100,-10", {100, 710}, {224, 535}, {224, 558}, {-1, -1}},
      {"four points", "100,-10 50,-150 60,-120 0,-200", {100, 710}, {50, 557}, {60, 600}, {0, 520}},
  };
  for (const Case& c : cases) {
    // The reset drops the frame of the previous case. Otherwise its sprite and points could be
    // taken for the result of the sprite written next.
    ResetMessageWindowForTest();
    WriteSprite("message", FrameSprite(c.points));
    ASSERT_TRUE(LoadMessageFrame()) << c.name;
    ExpectPoint(g_MsgIndicatorPoint, c.indicator, std::string(c.name) + ": indicator");
    ExpectPoint(g_MsgNamePoint, c.nameAt, std::string(c.name) + ": name");
    ExpectPoint(g_MsgTextPoint, c.text, std::string(c.name) + ": text");
    ExpectPoint(g_MsgBackPoint, c.back, std::string(c.name) + ": back");
    // This stops the test on a null button, since one of them is dereferenced just below.
    for (ISprite* b : g_MsgButtonSprites) ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(g_MsgFrameSprite->textureFilter, 1u) << "point filtering at scale 1";
    // Index 2 is LOG, as the sprites stand in the order SKIP, AUTO, LOG, MENU. A freshly loaded
    // button starts in its ENABLE animation, before any rule about its state has been applied.
    EXPECT_EQ(g_MsgButtonSprites[2]->animationName, "LOG_ENABLE") << c.name;
  }
  // Any other scale filters linearly; "*" means no frame at all.
  ResetMessageWindowForTest();
  // The sprite written by the last case is still there, so this load succeeds at scale 1.5 and
  // only the filter differs.
  SetScreen(1920, 1080);
  ASSERT_TRUE(LoadMessageFrame());
  EXPECT_EQ(g_MsgFrameSprite->textureFilter, 2u);
  ResetMessageWindowForTest();
  g_MsgFrameName = "*";
  EXPECT_FALSE(LoadMessageFrame());
  EXPECT_EQ(g_MsgFrameSprite, nullptr);
}

// The frame's points reach the window even when the indicator or the text asks for the anchors
// first: in the scenario's first step (the indicator is made before the script runs), and
// after "_frame" when "_text" follows before anything is drawn.
TEST_F(MessageWindowTest, AScenarioStepPlacesTheWindowAtTheFramesPoints) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  WriteSprite("zeku", kIndicator);
  WriteSprite("message", FrameSprite("1240,-20 96,-176 128,-150 0,-220"));
  WriteSprite("message2", FrameSprite("1200,-30 40,-190 64,-160 8,-210"));
  WriteScript("_global", "function reload() end\n");
  // The loop function is called again and again, so the global "done" keeps the text to a single
  // call. The label "top" matches no branch and shows the first frame; "frame" switches to
  // message2 just before the text, with nothing drawn in between.
  WriteScript("start", R"(
function _start_jump_(l) end
function _start_loop_(l)
  if done then return end
  done = true
  if l == "frame" then _frame("message2", "") end
  _text("hello")
end
)");
  // The expected values follow from the sprites' points at a height of 720. For "frame", -30 gives
  // 690, -190 gives 530 less 13 = 517, -160 gives 560 and -210 gives 510.
  struct Case {
    const char* label;
    MsgPoint indicator, name, text, back;
  } cases[] = {
      {"top", {1240, 700}, {96, 531}, {128, 570}, {0, 500}},
      {"frame", {1200, 690}, {40, 517}, {64, 560}, {8, 510}},
  };
  for (const Case& c : cases) {
    // The script system goes first, then the remaining processes, then the window's state. Each
    // label thus starts as a first step, and the "done" set by the first one does not silence the
    // second.
    ShutdownScriptSystem();
    while (GetProcessCount() > 0) FindProcess(nullptr)->Release();
    ResetMessageWindowTestState();
    ASSERT_EQ(ExecScript(GetFilePath(11, "start"), c.label, 1), 1) << c.label;
    // One step has to be enough: within it the indicator is made, the script runs and the text is
    // laid out. More steps would hide an anchor that arrives late.
    Step(1.0 / 60);
    ASSERT_NE(g_MsgTextTexture, nullptr) << c.label << ": the text was laid out";
    ExpectPoint(g_MsgIndicatorPoint, c.indicator, std::string(c.label) + ": indicator");
    ExpectPoint(g_MsgNamePoint, c.name, std::string(c.label) + ": name");
    ExpectPoint(g_MsgTextPoint, c.text, std::string(c.label) + ": text");
    ExpectPoint(g_MsgBackPoint, c.back, std::string(c.label) + ": back");
    ASSERT_NE(g_ModeIndicator, nullptr) << c.label;
    // Both labels expect the point of the first frame. The indicator sprite is placed before the
    // script runs, and in the "frame" case it stays at 1240, 700 although the anchor has already
    // moved to 1200, 690.
    EXPECT_EQ(g_ModeIndicator->position[0], 1240.0f)
        << c.label << ": the indicator stands at the first point";
    EXPECT_EQ(g_ModeIndicator->position[1], 700.0f) << c.label;
    // The texture's top follows the name point.
    EXPECT_EQ(g_MsgMaskPlane->posY, c.name.y - 0.5f) << c.label;
  }
}

TEST_F(MessageWindowTest, TheTextLayerPlanesAndBackFadeTogether) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  ASSERT_TRUE(BuildMessageTextLayer());
  ASSERT_NE(g_MsgTextTexture, nullptr);
  char name[64];
  EXPECT_STREQ(g_MsgTextTexture->GetName(name), "MSG");
  EXPECT_GE(g_MsgTextTexture->texWidth, 1280u);
  // The texture needs twice the height from the name anchor at 535 to the bottom at 720, so at
  // least 2 * 185 = 370 rows. Both sizes are lower bounds, which leaves room for a texture that is
  // larger than asked for.
  EXPECT_GE(g_MsgTextTexture->texHeight, 2u * (720 - 535));
  ASSERT_NE(g_MsgWordPlane, nullptr);
  EXPECT_EQ(*g_MsgShadowPlane->name, "MSG SHADOW");
  EXPECT_EQ(g_MsgWordPlane->srcBlend, static_cast<D3DBLEND>(D3DBLEND_ONE));
  // With this blend the screen is multiplied by one minus the mask's colour. A mask darkened to
  // black therefore leaves the screen as it is, which is why the fade below changes the colour and
  // keeps the alpha at FF.
  EXPECT_EQ(g_MsgMaskPlane->destBlend, static_cast<D3DBLEND>(D3DBLEND_INVSRCCOLOR));

  CreateMessageBackPlane();  // no message sprite: the gradient
  ASSERT_NE(g_MsgBackPlane, nullptr);
  EXPECT_EQ(*g_MsgBackPlane->name, "MSG BACK");
  D3DPlaneVertex* v = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(g_MsgBackPlane->GetVertices(&v, &count), 0u);
  // The count is asserted because v[4] is read below.
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(v[0].color >> 24, 0u) << "the band fades in from above";
  EXPECT_EQ(v[4].color, g_WndColor & 0x00FFFFFFu) << "hidden window: no alpha";

  // The fade time is what remains of 0.2 s. Half way in, 255 * 0.1 / 0.2 = 127.5 gives 128; a
  // quarter out, 255 * 0.15 / 0.2 = 191.25 gives 192. The pivot is 4 times the missing share,
  // taken before that rounding: exactly 2 and 1.
  struct Case {
    const char* name;
    int shown;
    float fade;
    uint32_t grey;
    float pivot;
  } cases[] = {
      {"shown", 1, 0.0f, 255, 0.0f},
      {"hidden", 0, 0.0f, 0, 4.0f},
      {"fading in, half way", 1, 0.1f, 128, 2.0f},
      {"fading out, a quarter gone", 0, 0.15f, 192, 1.0f},
  };
  for (const Case& c : cases) {
    g_MsgShown = c.shown;
    g_MsgFadeTime = c.fade;
    UpdateMessagePlanes();
    EXPECT_EQ(g_MsgMaskPlane->color, 0xFF000000u | c.grey << 16 | c.grey << 8 | c.grey) << c.name;
    EXPECT_FLOAT_EQ(g_MsgMaskPlane->pivotX, c.pivot) << c.name;
    // The shadow moves by the same amount as the mask but the other way, so the two drift apart as
    // the text fades out and meet again when it is fully shown.
    EXPECT_FLOAT_EQ(g_MsgShadowPlane->pivotX, -c.pivot) << c.name;
    g_MsgBackPlane->GetVertices(&v, &count);
    // The window colour's own alpha is scaled by the fade in integer arithmetic, so a translucent
    // window never becomes more opaque than its setting.
    EXPECT_EQ(v[4].color >> 24, (g_WndColor >> 24) * c.grey / 255) << c.name;
  }
  // Without the effects setting the page shows at once.
  g_AdvEffectEnable = 0;
  // The last case left the window hidden with 0.15 s to go, so the zero fade and the full alpha
  // below can only come from this call.
  _page(0, -1, false);
  EXPECT_EQ(g_MsgFadeTime, 0.0f);
  EXPECT_EQ(MessageFadeAlpha(), 255);
}

TEST_F(MessageWindowTest, TheIndicatorAnimatesTheModes) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  WriteSprite("zeku", kIndicator);
  EnsureModeIndicator();
  ISprite* s = g_ModeIndicator;
  ASSERT_NE(s, nullptr);
  // A sprite that was found starts without flags, hence not visible, until ShowModeIndicator turns
  // it on. It stands at the default anchor because no message sprite was written.
  EXPECT_EQ(g_ModeIndicatorFlags, 0u);
  EXPECT_EQ(s->position[0], 1082.0f);
  ShowModeIndicator(true);
  EXPECT_EQ(g_ModeIndicatorFlags, kIndicatorVisible);

  // The rows form one sequence, and each starts from the animation the previous one left. A change
  // of mode is picked up by UpdateModeAnimation, so it shows with an advance of 0. The move from a
  // beginning to its loop, or from an end to rest, needs time: 0.15 s is enough to finish one.
  struct Step {
    const char* what;
    int autoMode, skipping;
    double advance;
    const char* animation;
  } steps[] = {
      {"at rest", 0, 0, 0.0, "STANDARD"},
      {"skipping begins", 0, 1, 0.0, "SKIP_BEGIN"},
      {"the beginning ends in the loop", 0, 1, 0.15, "SKIP"},
      {"the loop keeps going", 0, 1, 0.5, "SKIP"},
      {"skipping ends", 0, 0, 0.0, "SKIP_END"},
      {"the end leads back to rest", 0, 0, 0.15, "STANDARD"},
      {"auto mode begins", 1, 0, 0.0, "AUTO_BEGIN"},
      {"auto loop", 1, 0, 0.15, "AUTO"},
  };
  for (const Step& st : steps) {
    g_AutoMode = st.autoMode;
    g_Skipping = st.skipping;
    UpdateModeAnimation();
    if (st.advance > 0) s->Advance(st.advance);
    EXPECT_EQ(s->animationName, st.animation) << st.what;
    EXPECT_TRUE(s->flags & SPRITE_VISIBLE) << st.what;
  }
  // Auto mode switched off while its loop runs: the step callback notices and ends it.
  g_AutoMode = 0;
  // UpdateModeAnimation is left out on purpose here. The small advance alone has to bring the
  // change, which shows that the running loop checks the mode itself.
  s->Advance(0.01);
  EXPECT_EQ(s->animationName, "AUTO_END");
  s->Advance(0.15);
  EXPECT_EQ(s->animationName, "STANDARD");

  // A hidden indicator is left alone.
  ShowModeIndicator(false);
  g_Skipping = 1;
  UpdateModeAnimation();
  EXPECT_EQ(s->animationName, "STANDARD");
}

TEST_F(MessageWindowTest, AMissingIndicatorIsLookedForOnceAndDrawnAsTheFallbackMark) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  EnsureModeIndicator();
  EXPECT_EQ(g_ModeIndicator, nullptr);
  // Unlike a sprite that was found, a missing one is marked visible at once, without a call to
  // ShowModeIndicator.
  EXPECT_EQ(g_ModeIndicatorFlags, kIndicatorMissing | kIndicatorVisible);
  // The sprite exists from here on, so only the remembered failure can keep the pointer null after
  // the second call.
  WriteSprite("zeku", kIndicator);
  EnsureModeIndicator();
  EXPECT_EQ(g_ModeIndicator, nullptr) << "the answer of the first look is kept";
}

// A wait of -1 means that no time was given: the page then takes the automatic wait in auto mode
// and 0 otherwise. A given time is turned into milliseconds, 0.5 into 500, and is used in auto
// mode too. A wait of 0 seconds gives the same wait time as none.
TEST_F(MessageWindowTest, PagesWaitForThePlayerATimeOrTheAutoWait) {
  struct Case {
    const char* name;
    int autoMode;
    double wait;
    uint32_t waitTime;
  } cases[] = {
      {"the player only", 0, -1, 0},
      {"half a second", 0, 0.5, 500},
      {"zero seconds", 0, 0.0, 0},
      {"the auto wait the text earned", 1, -1, 1234},
      {"a given time wins over the auto wait", 1, 2.0, 2000},
  };
  for (const Case& c : cases) {
    g_AutoMode = c.autoMode;
    g_AutoWaitMs = 1234;
    // The window is set hidden, in mid-fade and with a speaker, so the checks after the call show
    // what _page changes and not values that were there before.
    g_MsgShown = 0;
    g_MsgFadeTime = 0.2f;
    std::snprintf(g_SpeakerName, sizeof g_SpeakerName, "Al");
    _page(0, c.wait, false);
    EXPECT_EQ(g_PageWait, 1) << c.name;
    EXPECT_EQ(g_WaitTime, c.waitTime) << c.name;
    EXPECT_EQ(g_MsgShown, 1) << c.name;
    EXPECT_EQ(g_MsgFadeTime, 0.0f) << c.name;
    EXPECT_EQ(g_VoiceNewPage, 1) << c.name;
    EXPECT_STREQ(g_SpeakerName, "") << c.name;
  }
  // The timed wait ends the page by itself.
  g_AutoMode = 0;
  // The process is not kept in a variable; it is found again through the process list. Step needs
  // it to run the timed wait down.
  new CScriptProcess();
  g_PageLine = 2;
  _page(0, 0.5, false);
  // After 0.3 s of the 0.5 s the page must still wait. The second step brings the total to 0.6 s
  // and ends it.
  Step(0.3);
  EXPECT_EQ(g_PageWait, 1);
  Step(0.3);
  EXPECT_EQ(g_PageWait, 0);
  // The line goes from 2 to -1, the value that makes the next text start a new page. The text
  // tests further down set it by hand for the same purpose.
  EXPECT_EQ(g_PageLine, -1);
}

TEST_F(MessageWindowTest, KeyRepeatActsAtOnceThenAfterTheDelayThenAtTheInterval) {
  // The player's delays: 0.5 s, then every 0.1 s.
  ASSERT_NE(g_pDIApp, nullptr);
  g_pDIApp->keyRepeatDelay = 0.5;
  g_pDIApp->keyRepeatInterval = 0.1;
  // Key 1 acts at once, stays quiet at 0.2 and 0.4 s, and acts at 0.51 s when the delay is over.
  // Then 0.05 is too short, while 0.05 + 0.06 passes the interval of 0.1. A change to key 2 acts
  // at once, and so does key 2 after a release (code 0). A single step of 0.6 s passes the delay
  // and acts.
  struct Step {
    double elapsed;
    uint16_t code, acts;
  } steps[] = {
      {0.016, 1, 1}, {0.2, 1, 0},  {0.2, 1, 0},  {0.11, 1, 1}, {0.05, 1, 0}, {0.06, 1, 1},
      {0.1, 1, 1},   {0.01, 2, 2}, {0.01, 2, 0}, {0.01, 0, 0}, {0.01, 2, 2}, {0.6, 2, 2},
  };
  KeyRepeat r;
  int i = 0;
  for (const Step& s : steps) EXPECT_EQ(r.Update(s.elapsed, s.code), s.acts) << "step " << i++;
}

TEST_F(MessageWindowTest, TheWindowIsReadyOnlyWhenItsPageRests) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  ASSERT_TRUE(BuildMessageTextLayer());
  // The first row meets the four conditions: shown, at least one line, no fade left, back view
  // closed. Each other row breaks just one of them, so a failure names the condition that was
  // missed.
  struct Case {
    const char* name;
    int shown, line;
    float fade;
    bool backView, ready;
  } cases[] = {
      {"a shown page", 1, 1, 0, false, true},          {"hidden", 0, 1, 0, false, false},
      {"an empty page", 1, 0, 0, false, false},        {"fading", 1, 1, 0.1f, false, false},
      {"the back view is open", 1, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    g_MsgShown = c.shown;
    g_PageLine = c.line;
    g_MsgFadeTime = c.fade;
    // The view is set either way in each case, so one opened by an earlier case cannot decide a
    // later one.
    if (c.backView) OpenBackView();
    else CloseBackView();
    EXPECT_EQ(IsMessageWindowReady(), c.ready) << c.name;
  }
}

TEST_F(MessageWindowTest, ButtonsFollowTheirRulesAndThePressesAct) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  WriteSprite("message", FrameSprite(""));
  ASSERT_TRUE(LoadMessageFrame());
  new CScriptProcess();  // the scenario is the top process
  UpdateMessageButtons();
  EXPECT_TRUE(g_ButtonEnabled[kButtonSkip]);
  EXPECT_TRUE(g_ButtonEnabled[kButtonAuto]);
  EXPECT_FALSE(g_ButtonEnabled[kButtonLog]) << "nothing in the backlog";
  EXPECT_EQ(g_MsgButtonSprites[kButtonLog]->animationName, "LOG_DISABLE");

  // Skip lock: SKIP is disabled unless skip mode is already on.
  _SetSystemFlag(4, true);
  UpdateMessageButtons();
  EXPECT_FALSE(IsSkipButtonEnabled());
  g_SkipMode = 1;
  // UpdateMessageButtons is not called again after the mode changed, so the answer has to come
  // from the current state. The exception to the lock lets the player still leave a skip mode that
  // is running.
  EXPECT_TRUE(IsSkipButtonEnabled());
  _SetSystemFlag(4, false);
  EXPECT_EQ(g_SkipMode, 0) << "switch 4 ends skip mode";

  // The buttons toggle the modes, which exclude each other.
  EXPECT_TRUE(PressMessageButton(kButtonSkip, true));
  EXPECT_EQ(g_SkipMode, 1);
  EXPECT_EQ(g_Skipping, 1);
  // Auto mode is turned on while skip mode runs; the two checks below show that the press also
  // ends the other mode.
  EXPECT_TRUE(PressMessageButton(kButtonAuto, true));
  EXPECT_EQ(g_AutoMode, 1);
  EXPECT_EQ(g_SkipMode, 0);
  EXPECT_FALSE(PressMessageButton(kButtonLog, true)) << "an empty backlog";
  // MENU opens the system menu over the scenario and closes it again.
  EXPECT_TRUE(PressMessageButton(kButtonMenu, true));
  EXPECT_TRUE(IsSystemMenuOpen());
  EXPECT_TRUE(PressMessageButton(kButtonMenu, false));
  EXPECT_FALSE(IsSystemMenuActive());
  EXPECT_FALSE(PressMessageButton(7, true));
  // One sound belongs to each press, in order: SKIP and AUTO se001, the refused LOG se003, MENU
  // opening se001 and closing se002, the unknown button 7 se003. Another press added above needs
  // its sound in this list.
  EXPECT_EQ(PlayedSystemSounds(),
            (std::vector<std::string>{"se001", "se001", "se003", "se001", "se002", "se003"}));

  // The LOG button opens the back view once the backlog holds a record; auto mode closes it.
  MessageLogRecord("an older page", "", "", "");
  EXPECT_TRUE(PressLogButton());
  EXPECT_TRUE(IsBackViewOpen());
  // Auto mode is cleared first so that the toggle is sure to turn it on; turning it on is what
  // closes the back view.
  g_AutoMode = 0;
  ToggleAutoMode();
  EXPECT_FALSE(IsBackViewOpen());
  _SetSystemFlag(5, true);
  // The backlog still holds the record from above, so it is switch 5 alone that disables the
  // button.
  EXPECT_FALSE(IsLogButtonEnabled());

  // The remaining switches.
  const struct {
    int number;
    int* global;
  } switches[] = {{0, &g_LoadEnable}, {1, &g_SaveEnable},       {2, &g_ReturnTitleEnable},
                  {3, &g_AutoMode},   {6, &g_KeepEmptyRecords}, {7, &g_SysMenuDisable}};
  for (const auto& s : switches) {
    _SetSystemFlag(s.number, false);
    EXPECT_EQ(*s.global, 0) << s.number;
    _SetSystemFlag(s.number, true);
    EXPECT_EQ(*s.global, 1) << s.number;
  }
}

}  // namespace

namespace {

TEST_F(MessageWindowTest, TheScriptsMessageBoxWaitsForItsCloseAndIsRecorded) {
  SetVar("Code", 42);
  _Message("#1 says hi", false);
  ASSERT_EQ(g_FrameWindowList.size(), 1u);
  CFrameWindow* w = g_FrameWindowList.front();
  EXPECT_EQ(g_FocusedFrameWindow, w);
  ASSERT_EQ(w->ItemCount(), 1);
  // The "#1" in the text is replaced by the value of the variable before the window is made, and
  // the backlog gets the same finished text.
  EXPECT_STREQ(w->items[0]->text, "42 says hi");
  EXPECT_EQ(w->style & kFrameNoSelection, kFrameNoSelection);
  EXPECT_FALSE(AllFrameWindowsHaveStyle(4)) << "the scenario waits while it shows";
  EXPECT_EQ(GetMessageLog().Records().back().lines, std::vector<std::string>{"42 says hi"});

  // The first five rows must leave the box open, the last four must close it. For kFrameDown a
  // value of 0 means the last row was already reached and -1 that it was not; for kFrameWheel a
  // value above 0 is a turn towards the player.
  struct Case {
    const char* name;
    int message;
    intptr_t value;
    bool backView;
    double inputLock;
    int closes;
  } cases[] = {
      {"decide while the back view is open", kFrameDecide, 0, true, 0, 0},
      {"cancel during the input lock", kFrameCancel, 0, false, 0.1, 0},
      {"down before the last row", kFrameDown, -1, false, 0, 0},
      {"wheel towards the player with the back view open", kFrameWheel, 1, true, 0, 0},
      {"wheel not turned", kFrameWheel, 0, false, 0, 0},
      {"down at the last row", kFrameDown, 0, false, 0, 1},
      {"wheel towards the player", kFrameWheel, 2, false, 0, 1},
      {"decide", kFrameDecide, 0, false, 0, 1},
      {"cancel", kFrameCancel, 0, false, 0, 1},
  };
  for (const Case& c : cases) {
    // The focus is remembered before the box takes it, so that the check after a close can compare
    // with the window that really had it.
    CFrameWindow* focused = g_FocusedFrameWindow;
    CFrameWindow* box = ShowMessageWindow(kFrameAuto, 360, "x", true, nullptr);
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(box->style & kFrameModal, kFrameModal) << c.name;
    if (c.backView) OpenBackView();
    else CloseBackView();
    g_InputLockTime = c.inputLock;
    EXPECT_EQ(MessageWindowProc(box, c.message, c.value, 0), c.closes) << c.name;
    // A box that closed is gone by now. The test therefore only asks whether the pointer still
    // names a window and does not look into it.
    EXPECT_EQ(IsFrameWindow(box), c.closes == 0) << c.name;
    // Only a box that stayed open is destroyed here; one that closed has already been removed and
    // must not be destroyed twice.
    if (c.closes) EXPECT_EQ(g_FocusedFrameWindow, focused) << c.name << ": the focus goes back";
    else DestroyFrameWindow(box);
  }
  // The last case leaves its lock and view settings behind, so both are put back before the first
  // message's window is destroyed.
  g_InputLockTime = 0;
  CloseBackView();
  DestroyFrameWindow(w);
}

// The window that had the focus is gone when the message closes, and another window stands
// at its address: the focus is not handed to that other window.
TEST_F(MessageWindowTest, TheFocusGoesBackOnlyToTheWindowThatHadIt) {
  // Windows built in this buffer share one address, which a heap allocation could not promise. Its
  // alignment must suit CFrameWindow, and the windows need an explicit destructor call because
  // they do not come from a plain new.
  alignas(CFrameWindow) unsigned char storage[sizeof(CFrameWindow)];
  auto make = [&] {
    auto* w = new (storage) CFrameWindow;
    w->Init(kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, 20, nullptr, 0, 0);
    return w;
  };
  CFrameWindow* first = make();
  first->SetFocus();
  CFrameWindow* box = ShowMessageWindow(kFrameAuto, 360, "x", true, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(g_FocusedFrameWindow, box);
  first->~CFrameWindow();  // gone; its memory stays and serves the next window
  CFrameWindow* other = make();
  // This is the point of the setup: the pointer the box remembered is valid again but means
  // another window. Comparing addresses alone would hand the focus to the wrong one.
  ASSERT_EQ(other, first) << "the same address";
  EXPECT_EQ(MessageWindowProc(box, kFrameDecide, 0, 0), 1);
  EXPECT_NE(g_FocusedFrameWindow, other) << "an unrelated window";

  // The window that had it, still there, gets it back.
  other->SetFocus();
  box = ShowMessageWindow(kFrameAuto, 360, "y", true, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageWindowProc(box, kFrameDecide, 0, 0), 1);
  EXPECT_EQ(g_FocusedFrameWindow, other);
  // The destructor has to run before the buffer goes out of scope, since nothing else ends the
  // life of this window.
  other->~CFrameWindow();
}

}  // namespace

namespace {

TEST_F(MessageWindowTest, TheMouseHoversAndPressesTheTopmostButtonAndAReleaseElsewhereDoesNothing) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  WriteSprite("message", FrameSprite(""));
  ASSERT_TRUE(LoadMessageFrame());
  ASSERT_TRUE(BuildMessageTextLayer());
  new CScriptProcess();
  g_MsgShown = 1;
  g_PageLine = 1;
  g_PageWait = 1;
  UpdateMessageButtons();                                // SKIP and AUTO on; LOG and MENU off
  for (ISprite* b : g_MsgButtonSprites) b->Draw(false);  // all four over (0, 704)-(16, 720)
  RECT r;
  ASSERT_TRUE(GetMessageButtonRect(kButtonAuto, &r));
  // The four buttons cover the point 8, 712. LOG and MENU are disabled and do not count, and of
  // the two others AUTO has the higher number.
  EXPECT_EQ(UpdateMessageButtonHover(8, 712, true), kButtonAuto) << "the higher-numbered enabled button wins";
  EXPECT_EQ(g_ButtonMouseState[kButtonAuto], 1);
  EXPECT_EQ(UpdateMessageButtonHover(100, 100, true), kNoButton);
  EXPECT_EQ(g_ButtonMouseState[kButtonAuto], 0);

  // One step with the left button as given; pushed: it went down since the last poll.
  auto frame = [](int x, int y, bool pushed, bool held) {
    if (pushed) input::headless::SetMouseButton(0, false);
    Poll();
    input::headless::SetMouseButton(0, held);
    Poll();
    bool used = false, inside = true;
    MessageButtonsInput(x, y, 1.0 / 60, &used, &inside);
    return used;
  };
  // Pressed over AUTO, released away from it: AUTO is restored and nothing toggles.
  frame(8, 712, true, true);
  EXPECT_EQ(g_PressedButton, kButtonAuto);
  EXPECT_EQ(g_ButtonMouseState[kButtonAuto], 2);
  EXPECT_TRUE(frame(300, 300, false, true)) << "held away from the button: the press is kept";
  // The look goes back to normal as soon as the cursor leaves, while g_PressedButton keeps AUTO
  // until the release.
  EXPECT_EQ(g_ButtonMouseState[kButtonAuto], 0);
  frame(300, 300, false, false);
  EXPECT_EQ(g_PressedButton, kNoButton);
  EXPECT_EQ(g_AutoMode, 0);
  // Pressed and released over it: auto mode toggles.
  frame(8, 712, true, true);
  // The mode changes on the release, not on the push, and only when the cursor is still over the
  // button that was pressed.
  EXPECT_TRUE(frame(8, 712, false, false));
  EXPECT_EQ(g_AutoMode, 1);
  EXPECT_EQ(g_PressedButton, kNoButton);
}

// ---- the text of a page ----------------------------------------------------------------------

struct AutoWaitCase {
  const char* name;
  int interval;
  bool newPage;
  const char* speaker;  // null: none
  std::string text;
  uint32_t want;
};

// A byte earns half the unit, 20 / 2 = 10 ms. The long line earns 62 * 10 = 620 on top of the
// interval, 920 in total. A text that earns less gets the minimum, which is the interval but at
// least 200: 300 for an interval of 300, 200 for one of 100.
TEST_F(MessageWindowTest, TextEarnsTheAutoWaitOfItsBytesButAtLeastTheMinimum) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  g_MsgAutoNoVoiceToSkip = 0;
  g_MsgAutoUnit = 20;
  std::string longLine;
  for (int i = 0; i < 30; ++i) longLine += text::Utf8ToCp932("あ");  // 60 bytes and the indent: 62
  // clang-format off
  const AutoWaitCase cases[] = {
      {"a short page waits the interval and the minimum", 300, true, nullptr, "ab", 300 + 300},
      {"a long page waits the interval and its bytes", 300, true, nullptr, longLine, 300 + 62 * 20 / 2},
      {"a second text on the page adds at least the minimum", 300, false, nullptr, "ab", 920 + 300},
      {"a new page starts again from the interval", 300, true, nullptr, "ab", 300 + 300},
      {"the minimum is never below 200 ms", 100, true, nullptr, "ab", 100 + 200},
      {"the name's bytes count too; the body does not clear the page again", 300, true, "Al", longLine,
       300 + (2 + 62) * 20 / 2},
  };
  // clang-format on
  for (const AutoWaitCase& c : cases) {
    g_MsgAutoInterval = c.interval;
    if (c.newPage) {
      // A line of -1 makes the next text start a new page and with it a new wait. The name is
      // cleared as well so that it does not carry over from the previous page.
      g_PageLine = -1;
      ClearSpeakerName();
    }
    // The name comes before the text, as in a script. Its 2 bytes join the body's 62 to give 300 +
    // 640 = 940; they do not earn a minimum of their own.
    if (c.speaker) _name(c.speaker);
    EXPECT_TRUE(_text(c.text.c_str())) << c.name;
    EXPECT_EQ(g_AutoWaitMs, c.want) << c.name;
  }
}

TEST_F(MessageWindowTest, TextIsLaidOutInTheFontOfFontAndTheRecordKeepsItsKey) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  CreateMessageFont();
  ASSERT_NE(g_MsgFont, nullptr);
  // The line heights below are worked out from 26, so another height ends the test here.
  ASSERT_EQ(g_MsgFont->logFont.lfHeight, 26);
  // The key is a copy of the message font's with only the height changed, so the differences below
  // come from the height alone.
  g_TextFontKey = g_MsgFont->logFont;
  g_TextFontKey.lfHeight = 40;
  g_PageLine = -1;
  ASSERT_TRUE(_text("ab"));
  // A line is 10 higher than its font, 36 - 26. The body font of 40 gives 50 and the message font
  // of 26 gives 36.
  EXPECT_EQ(g_LineHeights[0], 40 + 36 - 26) << "the line is as high as the body font";
  EXPECT_EQ(GetMessageLog().Current().font.lfHeight, 40);
  // An empty key stands for no font of its own, so the next page falls back to the message font.
  g_TextFontKey = LOGFONTA{};
  g_PageLine = -1;
  ASSERT_TRUE(_text("ab"));
  EXPECT_EQ(g_LineHeights[0], 26 + 36 - 26) << "back to the message font";
  EXPECT_EQ(GetMessageLog().Current().font.lfHeight, 26);
  EXPECT_EQ(g_MsgFont->refCount, 1u) << "the body font was released";
}

TEST_F(MessageWindowTest, AReplacedCharacterLogsTheTextAndTheBacklogBetweenEmptyLines) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  _RecordLog("the page before", "Bo", "", "");  // the backlog's newest record, dumped with the warning
  _name("Al");
  // The literal is split because a hexadecimal escape takes as many digits as follow: "\x01b"
  // would be the single character 0x1B and not 0x01 followed by b.
  const std::string bad =
      "a\x01"
      "b";
  // The debug output is emptied first so that the comparison holds only what _text writes.
  Debug().clear();
  EXPECT_FALSE(_text(bad.c_str()));
  const std::string logged = Debug();
  Debug().clear();
  // The expected dump is produced by the real function, so the test does not repeat its format.
  DumpMessageLog();
  const std::string dump = Debug();
  // The earlier page must appear in the dump; without this an empty dump on both sides would pass
  // the comparison below.
  ASSERT_NE(dump.find(" msg   : the page before"), std::string::npos) << dump;
  EXPECT_EQ(logged, "\r\nscript:_text: warning. " + bad + "\r\n" + dump + "\r\n");
}

struct FaceCase {
  const char* name;
  int shown;
  float fade;
  uint32_t alpha;
  float slid;  // share of the picture's width moved out to the left
};

// The picture is drawn at 0.8 of the screen scale, 0.8 * 1.5 = 1.2, but slides by its width at the
// full scale. Hidden, it stands at -40 * 1.5 = -60, while its drawn width is only 48, so it is
// completely off the left edge.
TEST_F(MessageWindowTest, AFaceStandsOnTheWindowsCornerAndSlidesOutAsItFades) {
  SetUpScreen(gfx::Backend::Recording, 1920, 1080);  // scale 1.5, the visual area the whole screen
  WhitePicture("bin/bmp/face/aya.png", 40, 60);
  g_MsgShown = 1;
  g_MsgFadeTime = 0;
  SetFace("aya");
  ASSERT_NE(g_MsgFacePlane, nullptr);
  EXPECT_FLOAT_EQ(g_MsgFacePlane->scaleX, 0.8f * 1.5f);
  EXPECT_FLOAT_EQ(g_MsgFacePlane->scaleY, 0.8f * 1.5f);
  EXPECT_FLOAT_EQ(g_MsgFacePlane->pivotX, 0.0f);
  EXPECT_FLOAT_EQ(g_MsgFacePlane->pivotY, 60.0f) << "it stands on its bottom-left corner";
  EXPECT_EQ(g_MsgFacePlane->samplerFilter, static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(GetMessageLog().Current().face, "aya");
  const FaceCase cases[] = {
      {"shown", 1, 0.0f, 255, 0.0f},
      {"fading out, half way", 0, 0.1f, 128, 0.5f},
      {"hidden", 0, 0.0f, 0, 1.0f},
  };
  for (const FaceCase& c : cases) {
    g_MsgShown = c.shown;
    g_MsgFadeTime = c.fade;
    // The plane takes the window's state during its own update. A step of 0 refreshes it without
    // letting time pass.
    g_MsgFacePlane->Update(0);
    EXPECT_EQ(g_MsgFacePlane->color >> 24, c.alpha) << c.name;
    EXPECT_EQ(g_MsgFacePlane->color & 0x00FFFFFFu, 0x00FFFFFFu) << c.name;
    EXPECT_FLOAT_EQ(g_MsgFacePlane->posX, -40.0f * c.slid * 1.5f) << c.name;
    EXPECT_FLOAT_EQ(g_MsgFacePlane->posY, 1080.0f) << c.name;
  }
  SetFace("*");
  EXPECT_EQ(g_MsgFacePlane, nullptr);
  // After "*" there is no plane, and a name without a picture must not create one.
  SetFace("missing");
  EXPECT_EQ(g_MsgFacePlane, nullptr);
}

TEST_F(MessageWindowTest, MsgBackIsTheBackPlaneInTheWindowColourAtTheFade) {
  SetUpScreen(gfx::Backend::Recording, 1920, 1080);
  WriteSprite("message", FrameSprite(""));
  WhitePicture("bin/sprite/MsgBack.png", 64, 32);
  g_WndColor = 0x80402010u;
  g_MsgShown = 1;
  g_MsgFadeTime = 0;
  CreateMessageBackPlane();
  ASSERT_NE(g_MsgBackPlane, nullptr);
  EXPECT_EQ(g_MsgBackPlane->width, 64u) << "the picture, not the gradient";
  EXPECT_EQ(g_MsgBackPlane->updateUserValue, 5u);
  EXPECT_EQ(g_MsgBackPlane->color, 0x80402010u);
  EXPECT_FLOAT_EQ(g_MsgBackPlane->posX, 0.0f);
  // The picture is 32 high and scaled by 1.5, so its top is at 1080 - 48 = 1032.
  EXPECT_FLOAT_EQ(g_MsgBackPlane->posY, 1080.0f - 48.0f) << "its scaled height above the bottom";
  EXPECT_FLOAT_EQ(g_MsgBackPlane->scaleX, 1.5f);
  g_MsgFadeTime = 0.1f;  // fading in, half way: alpha 128 of 255
  UpdateMessagePlanes();
  // Only the alpha fades: 0x80 is 128, and 128 * 128 / 255 cut to a whole number is 64, or 0x40.
  // The colour bytes stay as they are.
  EXPECT_EQ(g_MsgBackPlane->color, 0x40402010u);
  g_WndColor = 0xFF00FF00u;
  ApplyMessageFrameColor();
  // The fade is still half way, so the new colour is applied with it: 255 * 128 / 255 = 128, or
  // 0x80.
  EXPECT_EQ(g_MsgBackPlane->color, 0x8000FF00u);
}

// ---- the screen ---------------------------------------------------------------------------------

TEST_F(MessageWindowTest, TheScreenDrawsTheWindowBackToFrontAndFiltersTheTextLinearlyOnlyWhileFading) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  WriteSprite("message", FrameSprite(""));
  WhitePicture("bin/sprite/MsgBack.png", 64, 32);
  WhitePicture("bin/bmp/face/aya.png", 40, 60);
  new CScriptProcess();
  _name("Al");
  ASSERT_TRUE(_text("ab"));
  SetFace("aya");
  g_MsgShown = 1;
  ASSERT_NE(g_MsgTextTexture, nullptr);
  for (float fade : {0.0f, 0.1f}) {
    g_MsgFadeTime = fade;
    // Emptying the record leaves just the calls of the one Draw that follows, so the two fades do
    // not mix.
    gfx::RecordedCalls().clear();
    FindProcess(nullptr)->Draw();
    ASSERT_NE(g_MsgBackPlane, nullptr);
    ASSERT_NE(g_MsgFacePlane, nullptr);
    char buffer[32];
    // The recorded calls name textures by their pointer as text, so the pointers are printed the
    // same way to be compared.
    auto id = [&buffer](const void* p) {
      std::snprintf(buffer, sizeof buffer, "%p", p);
      return std::string(buffer);
    };
    const std::string back = id(g_MsgBackPlane->texture->pTexture),
                      face = id(g_MsgFacePlane->texture->pTexture), text = id(g_MsgTextTexture->pTexture);
    // Each draw named by the texture it used; runs of the same name counted once.
    std::vector<std::string> order;
    std::vector<std::string> textFilters;
    std::string texture, minFilter, magFilter;
    // Texture and filters are device state that lasts until it is set again. The loop therefore
    // carries the latest values along and reads them at each draw call. Sampler states 6 and 5 are
    // Direct3D 9's minification and magnification filters.
    for (const std::string& call : gfx::RecordedCalls()) {
      if (call.rfind("SetTexture 0 ", 0) == 0) texture = call.substr(13);
      if (call.rfind("SetSamplerState 0 6 ", 0) == 0) minFilter = call.substr(20);
      if (call.rfind("SetSamplerState 0 5 ", 0) == 0) magFilter = call.substr(20);
      if (call.rfind("Draw", 0) != 0) continue;
      const std::string name = texture == back   ? "back"
                               : texture == face ? "face"
                               : texture == text ? "text"
                                                 : "other";
      // The text texture is drawn three times, once each for the shadow, the mask and the words,
      // so three entries are expected below.
      if (name == "text") textFilters.push_back(minFilter + "/" + magFilter);
      if (order.empty() || order.back() != name) order.push_back(name);
    }
    // This guards begin() + 4 below. What is drawn after the first four groups is not compared.
    ASSERT_GE(order.size(), 4u) << fade;
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"back", "other", "face", "text"}))
        << "the back, the frame and its buttons, the face, the text; at fade " << fade;
    const std::string filter = fade == 0.0f ? "1/1" : "2/2";  // point at rest, linear while fading
    EXPECT_EQ(textFilters, (std::vector<std::string>{filter, filter, filter})) << fade;
  }
}

// ---- the buttons by keys, pad and cursor ------------------------------------------------------

// A frame whose buttons stand apart: SKIP at x 0, AUTO at 100, LOG at 200 on the bottom row
// (704 to 720), MENU at x 300 higher up (520 to 536).
std::string FrameSpriteApart() {
  // The cells differ only in their offsets. Cell b + 1 belongs to button b, so the order of the
  // names below has to match the button numbers.
  std::string d =
      "format SPA4\ntexture white.png 0\ncell 1 0 0 0 16 16 0 -16\ncell 2 0 0 0 16 16 100 -16\n"
      "cell 3 0 0 0 16 16 200 -16\ncell 4 0 0 0 16 16 300 -200\nanimation FRAME s100p1\n";
  const char* buttons[] = {"SKIP", "AUTO", "LOG", "MENU"};
  for (int b = 0; b < 4; ++b)
    for (const char* s : {"ENABLE", "OVER", "DOWN", "DISABLE"})
      d += std::string("animation ") + buttons[b] + "_" + s + " s100p" + std::to_string(b + 1) + "\n";
  return d;
}

class MessageButtonsTest : public MessageWindowTest {
 protected:
  // The order counts: the frame and the backlog record must be there before UpdateMessageButtons
  // works out the states. A failed ASSERT in here makes gtest skip the test body, so the tests can
  // rely on the frame.
  void SetUp() override {
    MessageWindowTest::SetUp();
    SetUpScreen(gfx::Backend::Recording, 1280, 720);
    WriteSprite("message", FrameSpriteApart());
    ASSERT_TRUE(LoadMessageFrame());
    ASSERT_TRUE(BuildMessageTextLayer());
    new CScriptProcess();
    _RecordLog("x", "n", "", "");  // the backlog holds a record: LOG is enabled
    g_MsgShown = 1;
    g_PageLine = 1;
    g_PageWait = 1;
    UpdateMessageButtons();
    for (ISprite* b : g_MsgButtonSprites) b->Draw(false);
  }
};

// A case has either a key or a pad position. The wanted target is a button's centre, as in 108,
// 712 for AUTO at 100 to 116 and 704 to 720, or a point just off it.
struct NavCase {
  const char* name;
  int key;    // pushed (0: none)
  long padX;  // of a range of 1000
  POINT cursor;
  POINT want;  // the cursor's move target; -1: none
};

TEST_F(MessageButtonsTest, KeysAndThePadMoveTheCursorBetweenTheButtons) {
  RECT r;
  ASSERT_TRUE(GetMessageButtonRect(kButtonAuto, &r));
  ASSERT_EQ(r.left, 100);
  ASSERT_EQ(r.bottom, 720);
  // With automatic moves on, the cursor is given a target instead of jumping, which is why the
  // checks read g_CursorTargetX and g_CursorTargetY.
  g_CursorAutoMove = 1;
  g_pDIApp->padRangeMax = 1000;
  // clang-format off
  const NavCase cases[] = {
      {"Right with no button under the cursor: the nearest one", dik::kRight, 0, {90, 600}, {108, 712}},
      {"Left with no button under the cursor: the nearest one", dik::kLeft, 0, {190, 600}, {208, 712}},
      {"Right from AUTO: LOG", dik::kRight, 0, {108, 712}, {208, 712}},
      {"Left from AUTO: SKIP", dik::kLeft, 0, {108, 712}, {8, 712}},
      {"Left from SKIP: it stays", dik::kLeft, 0, {8, 712}, {-1, -1}},
      {"the pad pushed right from SKIP: AUTO", 0, 950, {8, 712}, {108, 712}},
      {"the pad pushed left from LOG: AUTO", 0, -950, {208, 712}, {108, 712}},
      {"the pad short of 90 %: nothing", 0, 850, {8, 712}, {-1, -1}},
      {"Escape on a button low on the screen: off it upwards", dik::kEscape, 0, {108, 712}, {108, 694}},
  };
  // clang-format on
  for (const NavCase& c : cases) {
    // The keys are released and polled twice, so that neither a held key nor a fresh change is
    // left over from the case before.
    for (int k : {dik::kLeft, dik::kRight, dik::kEscape}) input::headless::SetKey(k, false);
    Poll();
    Poll();
    bool used = false, inside = true;
    MessageButtonsInput(500, 300, 1.0, &used, &inside);  // nothing held: the repeat starts over
    // The target is set to -1, the value that stands for none, so a case in which nothing happens
    // can be told from one that moves.
    SetCursorAutoMoveTarget(-1, -1);
    if (c.key) Push(c.key);
    g_pDIApp->padState.lX = c.padX;
    used = false;
    MessageButtonsInput(c.cursor.x, c.cursor.y, 1.0 / 60, &used, &inside);
    g_pDIApp->padState.lX = 0;
    EXPECT_EQ(g_CursorTargetX, c.want.x) << c.name;
    EXPECT_EQ(g_CursorTargetY, c.want.y) << c.name;
    // The input counts as used exactly when the cursor got a target, so a press that does nothing
    // remains available to others.
    EXPECT_EQ(used, c.want.x >= 0) << c.name;
    if (c.want.x >= 0) {
      EXPECT_EQ(GetCursorType(), 2) << c.name;
    }
  }
  // The Escape case stood on a button and only moved the cursor away; it must not have opened the
  // menu as well.
  EXPECT_FALSE(IsSystemMenuActive());
}

TEST_F(MessageButtonsTest, EscapeAwayFromTheButtonsOpensTheSystemMenu) {
  Push(dik::kEscape);
  bool used = false, inside = true;
  MessageButtonsInput(600, 300, 1.0 / 60, &used, &inside);
  EXPECT_TRUE(used);
  EXPECT_TRUE(IsSystemMenuActive());
  CloseSystemMenu(1);
  // Not in auto mode.
  g_AutoMode = 1;
  Push(dik::kEscape);
  used = false;
  MessageButtonsInput(600, 300, 1.0 / 60, &used, &inside);
  EXPECT_FALSE(IsSystemMenuActive());
  CloseSystemMenu(1);  // a menu opened all the same is closed before the fonts go
}

struct OffCase {
  const char* name;
  POINT at;
  bool autoMove;
  bool want;
  POINT target;  // where the cursor goes
  int cursorType;
};

// The cursor stops 10 pixels beyond the button's edge: 704 - 10 = 694 above the bottom row, 536 +
// 10 = 546 below MENU. The point 50, 712 lies in the gap between SKIP and AUTO and moves nothing.
TEST_F(MessageButtonsTest, TheCursorIsMovedOffTheButtonItStandsOn) {
  // clang-format off
  const OffCase cases[] = {
      {"a button low on the screen: above it", {108, 712}, true, true, {108, 694}, 2},
      {"a button higher up: below it", {308, 530}, true, true, {308, 546}, 2},
      {"at once without automatic moves", {208, 705}, false, true, {208, 694}, 1},
      {"on no button: nothing", {50, 712}, true, false, {-1, -1}, 0},
  };
  // clang-format on
  for (const OffCase& c : cases) {
    g_CursorAutoMove = c.autoMove ? 1 : 0;
    // Target, cursor type and position are put back to known values, so that what is read after
    // the call was set by it.
    SetCursorAutoMoveTarget(-1, -1);
    SetCursorType(0);
    win::headless::SetCursorPos(0, 0);
    bool inside = false;
    EXPECT_EQ(MoveCursorOffMessageButton(c.at.x, c.at.y, &inside), c.want) << c.name;
    POINT p{};
    GetCursorPos(&p);
    // With automatic moves the result is the target the cursor travels to; without them the system
    // cursor itself has been moved, so its real position is read.
    const POINT got = c.autoMove ? POINT{g_CursorTargetX, g_CursorTargetY} : p;
    EXPECT_EQ(got.x, c.target.x) << c.name;
    EXPECT_EQ(got.y, c.target.y) << c.name;
    EXPECT_EQ(GetCursorType(), c.cursorType) << c.name;
  }
}

}  // namespace
