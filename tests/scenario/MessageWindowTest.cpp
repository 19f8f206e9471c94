// The message window's frame and anchors, its objects on the recording device, the mode
// indicator's animation machine, the message buttons, and the page and key-repeat rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/input/DIApplication.h"
#include "scenario/MessageWindowFixture.h"

namespace {

// A frame whose FRAME animation carries `points` and whose four buttons have their states.
std::string FrameSprite(const std::string& points) {
  std::string d = "format SPA4\ntexture white.png 0\ncell 1 0 0 0 16 16 0 -16\n";
  if (!points.empty()) d += "points 1 " + points + "\n";
  d += "animation FRAME s100p1\n";
  for (const char* b : {"SKIP", "AUTO", "LOG", "MENU"})
    for (const char* s : {"ENABLE", "OVER", "DOWN", "DISABLE"})
      d += std::string("animation ") + b + "_" + s + " s100p1\n";
  return d;
}

const char* kIndicator =
    "format SPA4\ntexture white.png 0\ncell 1 0 0 0 4 4 0 0\n"
    "animation STANDARD s100p1,1\nanimation AUTO_BEGIN s100p1\nanimation AUTO s100p1,1\n"
    "animation AUTO_END s100p1\nanimation SKIP_BEGIN s100p1\nanimation SKIP s100p1,1\n"
    "animation SKIP_END s100p1\n";

class MessageWindowTest : public MessageWindowFixture {};

void ExpectPoint(const MsgPoint& got, const MsgPoint& want, const std::string& what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
}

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
    ReleaseMessageWindow();
    EXPECT_FALSE(LoadMessageFrame()) << "no message sprite";
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    ExpectPoint(g_MsgIndicatorPoint, c.indicator, at + " indicator");
    ExpectPoint(g_MsgNamePoint, c.name, at + " name");
    ExpectPoint(g_MsgTextPoint, c.text, at + " text");
  }
}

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
    ResetMessageWindowForTest();
    WriteSprite("message", FrameSprite(c.points));
    ASSERT_TRUE(LoadMessageFrame()) << c.name;
    ExpectPoint(g_MsgIndicatorPoint, c.indicator, std::string(c.name) + ": indicator");
    ExpectPoint(g_MsgNamePoint, c.nameAt, std::string(c.name) + ": name");
    ExpectPoint(g_MsgTextPoint, c.text, std::string(c.name) + ": text");
    ExpectPoint(g_MsgBackPoint, c.back, std::string(c.name) + ": back");
    for (ISprite* b : g_MsgButtonSprites) ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(g_MsgFrameSprite->textureFilter, 1u) << "point filtering at scale 1";
    EXPECT_EQ(g_MsgButtonSprites[2]->animationName, "LOG_ENABLE") << c.name;
  }
  // Any other scale filters linearly; "*" means no frame at all.
  ResetMessageWindowForTest();
  SetScreen(1920, 1080);
  ASSERT_TRUE(LoadMessageFrame());
  EXPECT_EQ(g_MsgFrameSprite->textureFilter, 2u);
  ResetMessageWindowForTest();
  g_MsgFrameName = "*";
  EXPECT_FALSE(LoadMessageFrame());
  EXPECT_EQ(g_MsgFrameSprite, nullptr);
}

TEST_F(MessageWindowTest, TheTextLayerPlanesAndBackFadeTogether) {
  SetUpScreen(gfx::Backend::Recording, 1280, 720);
  ASSERT_TRUE(BuildMessageTextLayer());
  ASSERT_NE(g_MsgTextTexture, nullptr);
  char name[64];
  EXPECT_STREQ(g_MsgTextTexture->GetName(name), "MSG");
  EXPECT_GE(g_MsgTextTexture->texWidth, 1280u);
  EXPECT_GE(g_MsgTextTexture->texHeight, 2u * (720 - 535));
  ASSERT_NE(g_MsgWordPlane, nullptr);
  EXPECT_EQ(*g_MsgShadowPlane->name, "MSG SHADOW");
  EXPECT_EQ(g_MsgWordPlane->srcBlend, static_cast<D3DBLEND>(D3DBLEND_ONE));
  EXPECT_EQ(g_MsgMaskPlane->destBlend, static_cast<D3DBLEND>(D3DBLEND_INVSRCCOLOR));

  CreateMessageBackPlane();  // no message sprite: the gradient
  ASSERT_NE(g_MsgBackPlane, nullptr);
  EXPECT_EQ(*g_MsgBackPlane->name, "MSG BACK");
  D3DPlaneVertex* v = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(g_MsgBackPlane->GetVertices(&v, &count), 0u);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(v[0].color >> 24, 0u) << "the band fades in from above";
  EXPECT_EQ(v[4].color, g_WndColor & 0x00FFFFFFu) << "hidden window: no alpha";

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
    EXPECT_FLOAT_EQ(g_MsgShadowPlane->pivotX, -c.pivot) << c.name;
    g_MsgBackPlane->GetVertices(&v, &count);
    EXPECT_EQ(v[4].color >> 24, (g_WndColor >> 24) * c.grey / 255) << c.name;
  }
  // Without the effects setting the page shows at once.
  g_AdvEffectEnable = 0;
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
  EXPECT_EQ(g_ModeIndicatorFlags, 0u);
  EXPECT_EQ(s->position[0], 1082.0f);
  ShowModeIndicator(true);
  EXPECT_EQ(g_ModeIndicatorFlags, kIndicatorVisible);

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
  EXPECT_EQ(g_ModeIndicatorFlags, kIndicatorMissing | kIndicatorVisible);
  WriteSprite("zeku", kIndicator);
  EnsureModeIndicator();
  EXPECT_EQ(g_ModeIndicator, nullptr) << "the answer of the first look is kept";
}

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
  new CScriptProcess();
  g_PageLine = 2;
  _page(0, 0.5, false);
  Step(0.3);
  EXPECT_EQ(g_PageWait, 1);
  Step(0.3);
  EXPECT_EQ(g_PageWait, 0);
  EXPECT_EQ(g_PageLine, -1);
}

TEST_F(MessageWindowTest, KeyRepeatActsAtOnceThenAfterTheDelayThenAtTheInterval) {
  // The player's delays: 0.5 s, then every 0.1 s.
  ASSERT_NE(g_pDIApp, nullptr);
  g_pDIApp->keyRepeatDelay = 0.5;
  g_pDIApp->keyRepeatInterval = 0.1;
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
  EXPECT_TRUE(IsSkipButtonEnabled());
  _SetSystemFlag(4, false);
  EXPECT_EQ(g_SkipMode, 0) << "switch 4 ends skip mode";

  // The buttons toggle the modes, which exclude each other.
  EXPECT_TRUE(PressMessageButton(kButtonSkip, true));
  EXPECT_EQ(g_SkipMode, 1);
  EXPECT_EQ(g_Skipping, 1);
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
  EXPECT_EQ(PlayedSystemSounds(),
            (std::vector<std::string>{"se001", "se001", "se003", "se001", "se002", "se003"}));

  // The LOG button opens the back view once the backlog holds a record; auto mode closes it.
  MessageLogRecord("an older page", "", "", "");
  EXPECT_TRUE(PressLogButton());
  EXPECT_TRUE(IsBackViewOpen());
  g_AutoMode = 0;
  ToggleAutoMode();
  EXPECT_FALSE(IsBackViewOpen());
  _SetSystemFlag(5, true);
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
  EXPECT_STREQ(w->items[0]->text, "42 says hi");
  EXPECT_EQ(w->style & kFrameNoSelection, kFrameNoSelection);
  EXPECT_FALSE(AllFrameWindowsHaveStyle(4)) << "the scenario waits while it shows";
  EXPECT_EQ(GetMessageLog().Records().back().lines, std::vector<std::string>{"42 says hi"});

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
    CFrameWindow* focused = g_FocusedFrameWindow;
    CFrameWindow* box = ShowMessageWindow(kFrameAuto, 360, "x", true, nullptr);
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(box->style & kFrameModal, kFrameModal) << c.name;
    if (c.backView) OpenBackView();
    else CloseBackView();
    g_InputLockTime = c.inputLock;
    EXPECT_EQ(MessageWindowProc(box, c.message, c.value, 0), c.closes) << c.name;
    EXPECT_EQ(IsFrameWindow(box), c.closes == 0) << c.name;
    if (c.closes) EXPECT_EQ(g_FocusedFrameWindow, focused) << c.name << ": the focus goes back";
    else DestroyFrameWindow(box);
  }
  g_InputLockTime = 0;
  CloseBackView();
  DestroyFrameWindow(w);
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
  EXPECT_EQ(g_ButtonMouseState[kButtonAuto], 0);
  frame(300, 300, false, false);
  EXPECT_EQ(g_PressedButton, kNoButton);
  EXPECT_EQ(g_AutoMode, 0);
  // Pressed and released over it: auto mode toggles.
  frame(8, 712, true, true);
  EXPECT_TRUE(frame(8, 712, false, false));
  EXPECT_EQ(g_AutoMode, 1);
  EXPECT_EQ(g_PressedButton, kNoButton);
}

}  // namespace
