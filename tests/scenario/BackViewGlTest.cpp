// The back view drawn by the scenario on the OpenGL device (EGL) and read back: the veil, the
// highlight of the selected row, the text of each row in its quarter of the screen, the
// arrow buttons and the scroll-bar thumb cut from "frame4", and the fade.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scenario/MessageWindowFixture.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kCell = 32;  // "frame4" is a 2 x 2 grid of 32-pixel cells

// Colours of the cells of the test "frame4": upper left, upper right (the thumb), lower left
// (the down button), lower right (the up button).
constexpr uint32_t kCellColours[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFFFFFF00u}};

int R(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int G(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int B(uint32_t p) { return static_cast<int>(p & 0xFF); }
bool Near(int v, int want) { return std::abs(v - want) <= 3; }
bool Bright(uint32_t p) { return R(p) > 0xC0 && G(p) > 0xC0 && B(p) > 0xC0; }

class BackViewGlTest : public MessageWindowFixture {
 protected:
  void SetUp() override {
    MessageWindowFixture::SetUp();
    g_AdvEffectEnable = 0;
  }
  void TearDown() override {
    g_AdvEffectEnable = 1;
    MessageWindowFixture::TearDown();
  }
  void Start(bool withFrame) {
    ASSERT_NO_FATAL_FAILURE(SetUpScreen(gfx::Backend::OpenGL, kW, kH));
    if (withFrame) {
      ASSERT_NO_FATAL_FAILURE(WriteFrame());
    }
    new CScriptProcess();
    g_BackgroundColor = 0xFF808080u;  // the layers' clear: the veil darkens this grey
  }
  void WriteFrame() {
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(2 * kCell, 2 * kCell, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s,
                                                 nullptr),
              S_OK);
    D3DLOCKED_RECT lr;
    s->LockRect(&lr, nullptr, 0);
    for (int y = 0; y < 2 * kCell; ++y)
      for (int x = 0; x < 2 * kCell; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
            kCellColours[y / kCell][x / kCell];
    s->UnlockRect();
    const std::string path = std::string(dir / "bin/bmp/frame4.png");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, nullptr), S_OK);
    s->Release();
  }
  static void AddRecords(int n) {
    for (int i = 0; i < n; ++i)
      GetMessageLog().Record("\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0", "Aya", false,
                             "", false, "", false);  // eight times "あ"
  }
  // One frame of the scenario's drawing over its grey background.
  std::vector<uint32_t> Frame() {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    FindProcess(nullptr)->Draw();
    Dev()->EndScene();
    return gfxtest::ReadBackBuffer(Dev());
  }
  static uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    return px[static_cast<size_t>(y) * kW + x];
  }
  // Bright pixels of each row's quarter of the screen, left of the scroll-bar strip.
  static std::vector<int> BrightPerRow(const std::vector<uint32_t>& px) {
    std::vector<int> n(4, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW - 80; ++x) n[static_cast<size_t>(y / 180)] += Bright(At(px, x, y));
    return n;
  }
  // The rows of the screen's right-hand strip that show the thumb's green.
  static std::vector<int> GreenRows(const std::vector<uint32_t>& px) {
    std::vector<int> rows;
    for (int y = 0; y < kH; ++y) {
      const uint32_t p = At(px, kW - kCell / 2, y);
      if (G(p) > 0xC0 && R(p) < 0x40 && B(p) < 0x40) rows.push_back(y);
    }
    return rows;
  }
};

TEST_F(BackViewGlTest, RowsVeilHighlightArrowsAndThumbAreWhereTheyBelong) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  AddRecords(10);
  OpenBackView(false);
  std::vector<uint32_t> px = Frame();
  ASSERT_EQ(px.size(), static_cast<size_t>(kW * kH));

  // The veil darkens the grey by half; the selected (last) row gets the blue added on top.
  const uint32_t veiled = At(px, 5, 100), selected = At(px, 5, 3 * 180 + 100);
  EXPECT_TRUE(Near(R(veiled), 64) && Near(G(veiled), 64) && Near(B(veiled), 64)) << std::hex << veiled;
  EXPECT_TRUE(Near(R(selected), 64) && Near(B(selected), 64 + 120)) << std::hex << selected;

  // Each of the four rows shows its name and text, starting at the centred 32-cell block.
  const std::vector<int> rows = BrightPerRow(px);
  for (int row = 0; row < 4; ++row) EXPECT_GT(rows[static_cast<size_t>(row)], 150) << row;
  const int C = static_cast<int>(1.1 * g_FontSize);
  const int left = (kW - 32 * C) / 2;
  int leftOfBlock = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < left - 4; ++x) leftOfBlock += Bright(At(px, x, y));
  EXPECT_EQ(leftOfBlock, 0) << "no voice marks, nothing left of the text block";

  // At the newest records: the up arrow (yellow) at the top right, no down arrow, and the
  // thumb (green) at the bottom of its track, just above the down arrow's place.
  const uint32_t up = At(px, kW - kCell / 2, kCell / 2);
  EXPECT_TRUE(R(up) > 0xC0 && G(up) > 0xC0 && B(up) < 0x40) << std::hex << up;
  const uint32_t downPlace = At(px, kW - kCell / 2, kH - kCell / 2);
  EXPECT_GT(R(downPlace), 0x30) << "no down arrow at the newest, only the veiled and highlighted grey";
  std::vector<int> green = GreenRows(px);
  ASSERT_FALSE(green.empty());
  EXPECT_NEAR(green.front(), kH - 2 * kCell, 2);
  EXPECT_NEAR(green.back(), kH - kCell - 1, 2);

  // Half way up, the thumb is half way down its track; both arrows show.
  ASSERT_TRUE(GetMessageLog().ScrollBackView(3));
  px = Frame();
  green = GreenRows(px);
  ASSERT_FALSE(green.empty());
  const int trackLength = kH - 3 * kCell;
  EXPECT_NEAR(green.front(), kCell + trackLength * 3 / 6, 2);
  const uint32_t down = At(px, kW - kCell / 2, kH - kCell / 2);
  EXPECT_TRUE(R(down) < 0x10 && B(down) > 0xF0) << std::hex << down << ": the down arrow";

  // At the oldest, the thumb is at the top of its track and the up arrow is gone.
  ASSERT_TRUE(GetMessageLog().ScrollBackView(0));
  px = Frame();
  green = GreenRows(px);
  ASSERT_FALSE(green.empty());
  EXPECT_NEAR(green.front(), kCell, 2);
  const uint32_t upPlace = At(px, kW - kCell / 2, kCell / 2);
  EXPECT_FALSE(R(upPlace) > 0xC0 && G(upPlace) > 0xC0) << "no up arrow at the oldest";
}

TEST_F(BackViewGlTest, TheThumbDragsAndTheArrowsAndTrackScroll) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  AddRecords(10);
  OpenBackView(false);
  const ScrollBar& bar = GetMessageLog().View()->scrollBar;
  ASSERT_TRUE(bar.exists);
  EXPECT_EQ(bar.range, 6);
  EXPECT_EQ(bar.trackTop, kCell);
  EXPECT_EQ(bar.trackLength, kH - 3 * kCell);
  const int cx = (bar.thumb.left + bar.thumb.right) / 2, cy = (bar.thumb.top + bar.thumb.bottom) / 2;
  auto frame = [](int x, int y) {
    bool used = false;
    BackViewInput(x, y, 1.0 / 60, &used);
    return used;
  };
  auto button = [](bool down) {
    input::headless::SetMouseButton(0, down);
    Poll();
  };

  // Dragging the thumb half its track up shows the middle; far beside the bar it snaps back.
  struct Drag {
    int dx, dy;
    int position;
  };
  button(true);
  const Drag drags[] = {
      {0, 0, 6}, {0, -(kH - 3 * kCell) / 2, 3}, {0, -2 * kH, 0}, {500, -200, 6}, {400, -104, 5}};
  for (const Drag& d : drags) {
    SCOPED_TRACE(testing::Message() << d.dx << "," << d.dy);
    EXPECT_TRUE(frame(cx + d.dx, cy + d.dy)) << "a drag uses the input";
    EXPECT_EQ(GetMessageLog().View()->position, d.position);
    Poll();
  }
  button(false);
  frame(cx, cy);
  EXPECT_EQ(bar.dragOrigin, kNoPoint) << "released";
  ASSERT_TRUE(GetMessageLog().ScrollBackView(6));

  // The arrows act as the keys do (the selection moves first); the track pages.
  ForgetPlayedSystemSounds();
  const RECT up = GetMessageLog().View()->upButton.rect;
  button(true);
  frame((up.left + up.right) / 2, (up.top + up.bottom) / 2);
  button(false);
  frame(kW - 5, kH / 2);  // off the rows
  EXPECT_EQ(GetMessageLog().View()->selectedRow, 2);
  EXPECT_EQ(GetMessageLog().View()->position, 6);
  button(true);
  frame(cx, bar.trackTop + 10);  // on the track above the thumb
  button(false);
  frame(kW - 5, kH / 2);  // off the rows
  EXPECT_EQ(GetMessageLog().View()->position, 3);
  EXPECT_EQ(PlayedSystemSounds(), (std::vector<std::string>{"se004", "se004"}));
}

TEST_F(BackViewGlTest, AnEmptyLogAndASingleRowDrawOnlyWhatTheyHave) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  OpenBackView(false);
  std::vector<uint32_t> px = Frame();
  EXPECT_EQ(BrightPerRow(px), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(GreenRows(px).empty()) << "no scroll bar for four records or fewer";
  const uint32_t veiled = At(px, 640, 360);
  EXPECT_TRUE(Near(R(veiled), 64)) << std::hex << veiled;

  CloseBackView();
  AddRecords(1);
  OpenBackView(false);
  px = Frame();
  const std::vector<int> rows = BrightPerRow(px);
  EXPECT_EQ(rows[0] + rows[1] + rows[2], 0);
  EXPECT_GT(rows[3], 150) << "one record sits in the last row";
  EXPECT_TRUE(GreenRows(px).empty());
}

TEST_F(BackViewGlTest, ARowInAnotherFontIsDrawnInAFontKeptForTheView) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  CreateMessageFont();
  ASSERT_NE(g_MsgFont, nullptr);
  LOGFONTA big = g_MsgFont->logFont;
  big.lfHeight *= 2;
  MessageLogAddText("Aya", "\x82\xa0\x82\xa0\x82\xa0");
  GetMessageLog().SetCurrentFont(big);
  MessageLogPushRecord();
  AddRecords(1);  // in the message font
  OpenBackView(false);
  ASSERT_EQ(g_LogFonts.size(), 1u);
  EXPECT_EQ(g_LogFonts[0]->logFont.lfHeight, big.lfHeight);
  EXPECT_EQ(FindLogFont(big), g_LogFonts[0]);
  EXPECT_EQ(FindLogFont(g_MsgFont->logFont), g_MsgFont);

  // Screen lines with text in each row: the row in the doubled font reaches much farther down.
  const std::vector<uint32_t> px = Frame();
  int lines[4] = {};
  for (int y = 0; y < kH; ++y) {
    bool lit = false;
    for (int x = 0; x < kW - 80 && !lit; ++x) lit = Bright(At(px, x, y));
    lines[y / 180] += lit;
  }
  const int C = static_cast<int>(1.1 * g_FontSize);
  EXPECT_GT(lines[2], lines[3] + C / 2) << lines[2] << " " << lines[3];

  // Each view makes its fonts afresh; none is left when they are released.
  CloseBackView();
  OpenBackView(false);
  EXPECT_EQ(g_LogFonts.size(), 1u);
  ReleaseLogFonts();
  EXPECT_TRUE(g_LogFonts.empty());
}

TEST_F(BackViewGlTest, RowsWithAVoiceToHearShowAMarkLeftOfTheirName) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  GetMessageLog().Record("\x82\xa0\x82\xa0", "Aya", false, "ma001", false, "", false);
  AddRecords(1);  // no voice
  OpenBackView(false);
  const int C = static_cast<int>(1.1 * g_FontSize);
  const int left = (kW - 32 * C) / 2;
  // Pixels left of the text block, per row, that pass the test.
  auto marks = [&](const std::vector<uint32_t>& px, bool (*is)(uint32_t)) {
    std::vector<int> n(4, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < left - 2; ++x) n[static_cast<size_t>(y / 180)] += is(At(px, x, y));
    return n;
  };
  auto yellow = [](uint32_t p) { return R(p) > 0xC0 && G(p) > 0xC0 && B(p) < 0x40; };
  auto white = [](uint32_t p) { return Bright(p); };

  // Without the sprite "voice": a yellow note, only on the voiced row.
  std::vector<int> n = marks(Frame(), yellow);
  EXPECT_GT(n[2], 20);
  EXPECT_EQ(n[3], 0);
  // With voices turned down, no row has a voice to hear: no mark.
  g_VoiceVolume = 0;
  n = marks(Frame(), yellow);
  EXPECT_EQ(n[2], 0);
  g_VoiceVolume = 10000;

  // With the sprite, each voiced row plays its own instance; the others have none.
  ASSERT_NO_FATAL_FAILURE(WriteSprite("voice",
                                      "format SPA4\ntexture white.png 0\ncell 1 0 0 0 16 16 -8 -8\n"
                                      "animation VOICE s100p1\n"));
  CloseBackView();
  ResetBackViewForTest();  // the sprite file is looked for again
  OpenBackView(false);
  n = marks(Frame(), white);
  EXPECT_GT(n[2], 100) << "the 16 x 16 white cell";
  EXPECT_EQ(n[3], 0);
  EXPECT_NE(GetMessageLog().View()->rowSprites[2], 0u);
  EXPECT_EQ(GetMessageLog().View()->rowSprites[3], 0u);
  n = marks(Frame(), yellow);
  EXPECT_EQ(n[2], 0) << "no note beside the sprite";
}

TEST_F(BackViewGlTest, TheViewFadesInAndOutAndGoesAwayAfterItsFade) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  g_AdvEffectEnable = 1;
  AddRecords(2);
  OpenBackView(false);
  struct Step {
    double elapsed;
    bool close;
    int veilGrey;  // the grey at a spot without text
  };
  // Visible ratio r: the veil's alpha is (int)(128 r), over a grey of 128.
  const Step steps[] = {{0.0, false, 128},
                        {0.1, false, 128 - 64 * 128 / 255},
                        {0.1, false, 64},
                        {0.0, true, 64},
                        {0.05, false, 128 - 96 * 128 / 255}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.elapsed << (s.close ? " close" : ""));
    if (s.close) CloseBackView();
    bool used = true;  // only the fade counts down
    BackViewInput(0, 0, s.elapsed, &used);
    const std::vector<uint32_t> px = Frame();
    EXPECT_TRUE(Near(R(At(px, 5, 100)), s.veilGrey)) << R(At(px, 5, 100));
  }
  bool used = true;
  BackViewInput(0, 0, 0.5, &used);
  Frame();
  EXPECT_EQ(GetMessageLog().View(), nullptr) << "gone once faded out";
  const std::vector<uint32_t> px = Frame();
  EXPECT_EQ(R(At(px, 5, 100)), 128);
}

// A line holding a global word the game does not have is expanded when its row comes into
// view, not in every frame: its log line does not repeat at the frame rate.
TEST_F(BackViewGlTest, AMissingGlobalWordIsLoggedOnceARowNotEveryFrame) {
  ASSERT_NO_FATAL_FAILURE(SetUpScreen(gfx::Backend::Recording, kW, kH));
  new CScriptProcess();
  GetMessageLog().Record("word #2 here", "Aya", false, "", false, "", false);
  GetMessageLog().Record("plain", "Aya", false, "", false, "", false);
  OpenBackView();
  ASSERT_TRUE(IsBackViewOpen());
  TakeLog();
  auto count = [](const std::string& log) {
    int n = 0;
    for (size_t at = log.find("GetGlobalWord: error"); at != std::string::npos;
         at = log.find("GetGlobalWord: error", at + 1))
      ++n;
    return n;
  };
  for (int frame = 0; frame < 240; ++frame) DrawBackView();
  const int logged = count(TakeLog());
  EXPECT_GE(logged, 1) << "the word is looked up";
  EXPECT_LE(logged, 2) << "not once a frame";
}

}  // namespace
