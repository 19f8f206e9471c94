// Present parameters from the settings and a fake adapter, the window's style for each mode,
// the switch between the modes and its refusals, the full-screen menu bar, the letterbox.
#include <set>

#include "AppFixture.h"
#include "app/ScreenMode.h"
#include "framework/base/Registry.h"

namespace apptest {
namespace {

// Stands in for the display adapter. A test sets the public fields first, and the code under test
// then gets its answers from them through IAdapterInfo.
class FakeAdapter : public IAdapterInfo {
 public:
  uint32_t ModeSupport() override { return modeSupport; }
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override {
    if (!displayModeOk) return D3DERR_NOTAVAILABLE;
    *mode = D3DDISPLAYMODE{1920, 1080, 60, desktopFormat};
    return S_OK;
  }
  // Only the depth format decides the answer; the colour format is ignored. The request is
  // recorded before it is answered, so refused formats appear in checkedDepths too.
  HRESULT CheckDepthStencilMatch(D3DFORMAT, D3DFORMAT depth) override {
    checkedDepths.push_back(depth);
    return depths.count(depth) ? S_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckMultiSampleType(D3DFORMAT format, BOOL, D3DMULTISAMPLE_TYPE type) override {
    // No multisampling is accepted whatever the set holds, so an empty multisampleFormats refuses
    // only the real sample types.
    if (type == D3DMULTISAMPLE_NONE) return S_OK;
    return multisampleFormats.count(format) ? S_OK : D3DERR_NOTAVAILABLE;
  }
  uint32_t modeSupport = kModeFullscreenX8R8G8B8 | kModeWindowedDesktop;
  bool displayModeOk = true;
  D3DFORMAT desktopFormat = D3DFMT_X8R8G8B8;
  std::set<D3DFORMAT> depths = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16, 75 /* D24S8 */};
  std::set<D3DFORMAT> multisampleFormats;
  std::vector<D3DFORMAT> checkedDepths;
};

// Puts a fake adapter and a fixed 1920 by 1080 screen under the common fixture. The centring and
// clamping sums in the tests below depend on that screen size.
class ScreenModeTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The global keeps a pointer to a member of this fixture, so TearDown must set it back to null
    // before the fixture object is destroyed.
    SetAdapterInfo(&adapter);
    win::headless::SetScreenSize(1920, 1080);
  }
  void TearDown() override {
    SetAdapterInfo(nullptr);
    AppTest::TearDown();
  }
  // Stores a value in the main settings section. A test that never calls it for a name exercises
  // the default for that setting.
  void SetMain(const char* name, uint32_t v) { SetRegistryDword(g_RegSectionMain, name, v); }
  // The window with the game's hooks for the screen size and the full-screen menu.
  HWND OpenGameWindow() {
    // The hooks read the globals each time they are called, so a change of screen size or menu
    // count after the window opens is still seen.
    g_Shell.ScreenWidth = [] { return g_ScreenWidth; };
    g_Shell.ScreenHeight = [] { return g_ScreenHeight; };
    g_Shell.FullScreenMenuCount = [] { return g_FullScreenMenuCount; };
    // Logs the argument among the other recorded calls, which lets tests check its order against
    // device calls.
    g_Shell.SetDialogMode = [](int e) { Call("SetDialogMode " + std::to_string(e)); };
    return OpenWindow();
  }
  FakeAdapter adapter;
};

// ---- SetupPresentParams ----------------------------------------------------------------------

struct PresentCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  BOOL windowed;
  // Minus one differs from 0 here: 0 is written to the settings and asks for 16-bit colour, while
  // minus one writes nothing and leaves the default.
  int fullcolor;    // -1: not stored
  uint32_t modeSupport;
  D3DFORMAT desktop;
  bool displayModeOk;
  int depthFormat;  // -1: not stored
  std::set<D3DFORMAT> depths;
  int vsync;        // -1: not stored
  D3DFORMAT wantFormat;
  D3DFORMAT wantDepth;
  UINT wantInterval;
  UINT wantRefresh;
};

class PresentParamsTest : public ScreenModeTest, public ::testing::WithParamInterface<PresentCase> {};

TEST_P(PresentParamsTest, FillsFormatDepthIntervalAndRefreshFromTheSettingsAndTheAdapter) {
  const PresentCase& c = GetParam();
  // Windowed is an input to SetupPresentParams and must be set before the call, as format,
  // interval and refresh rate all depend on it.
  g_PresentParams.Windowed = c.windowed;
  // Expected back only in the full-screen rows; windowed rows want 0. The same number 75 is also
  // used as a depth format in this table, and the two are unrelated.
  g_RefreshRate = 75;
  if (c.fullcolor >= 0) SetMain("Fullcolor", static_cast<uint32_t>(c.fullcolor));
  if (c.depthFormat >= 0) SetMain("DepthFormat", static_cast<uint32_t>(c.depthFormat));
  if (c.vsync >= 0) SetMain("Vsync", static_cast<uint32_t>(c.vsync));
  adapter.modeSupport = c.modeSupport;
  adapter.desktopFormat = c.desktop;
  adapter.displayModeOk = c.displayModeOk;
  adapter.depths = c.depths;
  SetupPresentParams();
  EXPECT_EQ(g_PresentParams.BackBufferFormat, c.wantFormat);
  EXPECT_EQ(g_PresentParams.AutoDepthStencilFormat, c.wantDepth);
  EXPECT_EQ(g_PresentParams.PresentationInterval, c.wantInterval);
  EXPECT_EQ(g_PresentParams.FullScreen_RefreshRateInHz, c.wantRefresh);
  // Untouched members.
  EXPECT_EQ(g_PresentParams.BackBufferCount, 1u);
  // Flags, like the back buffer count and swap effect, must come through the call with its initial
  // value.
  EXPECT_EQ(g_PresentParams.Flags, 3u);
  EXPECT_EQ(g_PresentParams.SwapEffect, static_cast<uint32_t>(D3DSWAPEFFECT_DISCARD));
}

const std::set<D3DFORMAT> kAllDepths = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16, 75};
constexpr uint32_t kBoth = kModeFullscreenX8R8G8B8 | kModeWindowedDesktop;
constexpr UINT kImmediate = D3DPRESENT_INTERVAL_IMMEDIATE, kDefault = D3DPRESENT_INTERVAL_DEFAULT;

// The rows are filled by position, so a new field in PresentCase means editing each of them. Full
// screen takes X8R8G8B8 only if Fullcolor is not 0 and the adapter supports it, otherwise R5G6B5.
// Windowed rows ignore Fullcolor and take the desktop format, or R5G6B5 when the query fails.
// Vsync 1 gives the default interval in full screen only. A stored depth format is used if the
// adapter accepts it; otherwise the choice falls to D32, then D24X8, then D16.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentParamsTest,
    ::testing::Values(
        PresentCase{"full_defaults", FALSE, -1, kBoth, D3DFMT_X8R8G8B8, true, -1, kAllDepths, -1, D3DFMT_X8R8G8B8,
                    D3DFMT_D32, kImmediate, 75},
        PresentCase{"full_16bit", FALSE, 0, kBoth, D3DFMT_X8R8G8B8, true, -1, kAllDepths, -1, D3DFMT_R5G6B5,
                    D3DFMT_D32, kImmediate, 75},
        PresentCase{"full_no_x8r8g8b8", FALSE, 1, kModeWindowedDesktop, D3DFMT_X8R8G8B8, true, -1, kAllDepths, -1,
                    D3DFMT_R5G6B5, D3DFMT_D32, kImmediate, 75},
        PresentCase{"windowed_desktop_format", TRUE, 0, kBoth, D3DFMT_X8R8G8B8, true, -1, kAllDepths, -1,
                    D3DFMT_X8R8G8B8, D3DFMT_D32, kImmediate, 0},
        PresentCase{"windowed_16bit_desktop", TRUE, 1, kBoth, D3DFMT_R5G6B5, true, -1, kAllDepths, -1, D3DFMT_R5G6B5,
                    D3DFMT_D32, kImmediate, 0},
        PresentCase{"windowed_mode_query_fails", TRUE, 0, kBoth, D3DFMT_X8R8G8B8, false, -1, kAllDepths, -1,
                    D3DFMT_R5G6B5, D3DFMT_D32, kImmediate, 0},
        PresentCase{"vsync_full", FALSE, -1, kBoth, D3DFMT_X8R8G8B8, true, -1, kAllDepths, 1, D3DFMT_X8R8G8B8,
                    D3DFMT_D32, kDefault, 75},
        PresentCase{"vsync_windowed_never_waits", TRUE, -1, kBoth, D3DFMT_X8R8G8B8, true, -1, kAllDepths, 1,
                    D3DFMT_X8R8G8B8, D3DFMT_D32, kImmediate, 0},
        PresentCase{"stored_depth_matches", TRUE, -1, kBoth, D3DFMT_X8R8G8B8, true, 75, kAllDepths, -1,
                    D3DFMT_X8R8G8B8, 75, kImmediate, 0},
        PresentCase{"stored_depth_refused", TRUE, -1, kBoth, D3DFMT_X8R8G8B8, true, 75, {D3DFMT_D24X8}, -1,
                    D3DFMT_X8R8G8B8, D3DFMT_D24X8, kImmediate, 0},
        PresentCase{"no_d32_takes_d24x8", TRUE, -1, kBoth, D3DFMT_X8R8G8B8, true, -1, {D3DFMT_D24X8}, -1,
                    D3DFMT_X8R8G8B8, D3DFMT_D24X8, kImmediate, 0},
        PresentCase{"neither_gives_d16_unchecked", TRUE, -1, kBoth, D3DFMT_X8R8G8B8, true, -1, {}, -1,
                    D3DFMT_X8R8G8B8, D3DFMT_D16, kImmediate, 0}),
    [](const ::testing::TestParamInfo<PresentCase>& i) { return std::string(i.param.name); });

TEST_F(ScreenModeTest, D16IsTakenWithoutACheck) {
  adapter.depths = {};
  SetupPresentParams();
  EXPECT_EQ(g_PresentParams.AutoDepthStencilFormat, static_cast<D3DFORMAT>(D3DFMT_D16));
  // The list also fixes the order of the attempts. D16 is missing from it because it is the last
  // resort and is taken without asking.
  EXPECT_EQ(adapter.checkedDepths, (std::vector<D3DFORMAT>{D3DFMT_D32, D3DFMT_D24X8}));
}

TEST_F(ScreenModeTest, MultisamplingStaysOnlyWhenBothBufferFormatsSupportIt) {
  g_PresentParams.MultiSampleType = 4;
  g_PresentParams.MultiSampleQuality = 2;
  // One set serves both questions: X8R8G8B8 is the back buffer format and D32 the depth format
  // chosen under the fixture's defaults, so both checks pass.
  adapter.multisampleFormats = {D3DFMT_X8R8G8B8, D3DFMT_D32};
  SetupPresentParams();
  EXPECT_EQ(g_PresentParams.MultiSampleType, 4u);
  // Without D32 the depth buffer check fails although the back buffer check still passes. The type
  // is still 4 from the first call, so the change to none comes from this one.
  adapter.multisampleFormats = {D3DFMT_X8R8G8B8};
  SetupPresentParams();
  EXPECT_EQ(g_PresentParams.MultiSampleType, D3DMULTISAMPLE_NONE);
  // Only the type is reset; the quality value is left as it was.
  EXPECT_EQ(g_PresentParams.MultiSampleQuality, 2u);
}

TEST_F(ScreenModeTest, TheInitialPresentParametersAreWindowed1280x720WithAD16DepthBuffer) {
  EXPECT_EQ(g_PresentParams.BackBufferWidth, 1280u);
  EXPECT_EQ(g_PresentParams.BackBufferHeight, 720u);
  EXPECT_EQ(g_PresentParams.BackBufferFormat, static_cast<D3DFORMAT>(D3DFMT_UNKNOWN));
  // Later tests rely on this start: their first ToggleScreenMode is expected to lead to full
  // screen.
  EXPECT_EQ(g_PresentParams.Windowed, TRUE);
  EXPECT_EQ(g_PresentParams.EnableAutoDepthStencil, TRUE);
  EXPECT_EQ(g_PresentParams.AutoDepthStencilFormat, static_cast<D3DFORMAT>(D3DFMT_D16));
  EXPECT_EQ(g_PresentParams.Flags, 3u);
  EXPECT_EQ(g_PresentParams.PresentationInterval, 0u);
  EXPECT_EQ(g_FullScreenMenuCount, 1);
}

// ---- ApplyWindowStyle -------------------------------------------------------------------------

TEST_F(ScreenModeTest, WindowedModeHasTheCaptionStyleTheMenuAndACentredPlace) {
  HWND h = OpenGameWindow();
  // Takes the menu off first, so finding it again below proves that ApplyWindowStyle attached it.
  SetMenu(h, nullptr);
  ApplyWindowStyle();
  // The mask leaves out the low 16 bits of the style, which this test does not check.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & 0xFFFF0000u, 0x00CA0000u | WS_VISIBLE);
  EXPECT_EQ(GetMenu(h), g_hMenu);
  // Grows the 1280 by 720 client area to the outer window size, menu included. Centring uses that
  // outer size: the left edge is half of what remains of 1920 after the outer width.
  RECT outer{0, 0, 1280, 720};
  AdjustWindowRectEx(&outer, 0x00CA0000, TRUE, WS_EX_APPWINDOW);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, (1920 - (outer.right - outer.left)) / 2);
  EXPECT_EQ(r.top, (1080 - (outer.bottom - outer.top)) / 2);
  RECT c;
  GetClientRect(h, &c);
  // A client rectangle starts at 0, 0, so right and bottom are the client width and height.
  EXPECT_EQ(c.right, 1280);
  EXPECT_EQ(c.bottom, 720);
  EXPECT_TRUE(IsWindowVisible(h));
}

TEST_F(ScreenModeTest, AStoredWindowPlacePartlyOffTheScreenIsPulledBack) {
  HWND h = OpenGameWindow();
  struct Case {
    RECT stored;
    LONG wantLeft, wantTop;
  };
  RECT outer{0, 0, 1280, 720};
  AdjustWindowRectEx(&outer, 0x00CA0000, TRUE, WS_EX_APPWINDOW);
  const LONG w = outer.right - outer.left, hgt = outer.bottom - outer.top;
  // Static so that the lambda below can read it without a capture; the loop changes it before each
  // call.
  static RECT s_stored;
  g_Shell.LoadWindowRect = [](RECT* r) {
    *r = s_stored;
    return true;
  };
  // The first place fits and is kept. The second is clamped to 0, 0. The third would run past the
  // right and bottom edges, so it moves back by the outer size. The stored right and bottom are 0
  // in each case, so the window size cannot come from them.
  for (const Case& c : {Case{{100, 50, 0, 0}, 100, 50}, Case{{-300, -20, 0, 0}, 0, 0},
                        Case{{1800, 1000, 0, 0}, 1920 - w, 1080 - hgt}}) {
    s_stored = c.stored;
    ApplyWindowStyle();
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, c.wantLeft) << c.stored.left;
    EXPECT_EQ(r.top, c.wantTop) << c.stored.top;
  }
}

TEST_F(ScreenModeTest, FullScreenModeHasThePopUpStyleNoMenuAndTheTopLeftCorner) {
  HWND h = OpenGameWindow();
  // Changes the mode flag directly, without ToggleScreenMode, so the test covers the restyling
  // alone.
  g_PresentParams.Windowed = FALSE;
  ApplyWindowStyle();
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & 0xFFFF0000u, 0x90080000u);
  EXPECT_EQ(GetMenu(h), nullptr);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  // The present parameters follow the mode.
  EXPECT_EQ(g_PresentParams.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));
  // Neither Fullcolor nor Vsync is stored, so this is the full_defaults row of the table above:
  // X8R8G8B8 and no waiting.
  EXPECT_EQ(g_PresentParams.BackBufferFormat, static_cast<D3DFORMAT>(D3DFMT_X8R8G8B8));
}

// ---- ToggleScreenMode --------------------------------------------------------------------------

TEST_F(ScreenModeTest, TheSwitchResetsTheDeviceAndRestylesTheWindow) {
  HWND h = OpenGameWindow();
  ToggleScreenMode();
  EXPECT_TRUE(IsFullScreen());
  EXPECT_EQ(GetMenu(h), nullptr);
  // Compares the whole log, so an extra recorded call fails too. The device is tested before it is
  // reset, and dialog mode goes on and off again only after the reset.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"TestCooperativeLevel", "Reset", "SetDialogMode 1", "SetDialogMode 0"}));
  // Emptied so that the single Reset counted below belongs to the switch back.
  g_calls.clear();
  ToggleScreenMode();
  EXPECT_FALSE(IsFullScreen());
  EXPECT_EQ(GetMenu(h), g_hMenu);
  EXPECT_EQ(CallsStartingWith("Reset").size(), 1u);
}

TEST_F(ScreenModeTest, ASwitchIsRefusedWithoutWindowedSupportOrWhileTheDeviceIsLost) {
  OpenGameWindow();
  // The window is windowed at this point, so even the way into full screen is refused when there
  // would be no way back.
  adapter.modeSupport = kModeFullscreenX8R8G8B8;
  ToggleScreenMode();
  EXPECT_FALSE(IsFullScreen());
  EXPECT_TRUE(CallsStartingWith("Reset").empty());

  // Restores the support bits, leaving the lost device as the only reason for the second refusal.
  adapter.modeSupport = kModeFullscreenX8R8G8B8 | kModeWindowedDesktop;
  device.cooperative = kDeviceLost;
  ToggleScreenMode();
  EXPECT_FALSE(IsFullScreen());
  EXPECT_TRUE(CallsStartingWith("Reset").empty());
  // Both refusals are silent.
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
}

TEST_F(ScreenModeTest, AFailedResetKeepsTheNewModeAndLeavesTheResetToTheFrameSteps) {
  OpenGameWindow();
  device.resetResult = E_FAIL;
  ToggleScreenMode();
  EXPECT_TRUE(IsFullScreen());
  // The failed reset does not roll the mode back; the pending flag keeps the work for later.
  EXPECT_EQ(g_ResetPending, 1);
}

TEST_F(ScreenModeTest, APlayingMovieIsClosedBeforeTheSwitch) {
  OpenGameWindow();
  g_moviePlaying = true;
  ToggleScreenMode();
  // Stops the test before the indexing below if too few calls were logged.
  ASSERT_GE(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0], "Movie_Close");
  // Follows the close directly: no device test or reset is logged between them, unlike in a switch
  // without a movie.
  EXPECT_EQ(g_calls[1], "SetDialogMode 1");
  EXPECT_EQ(g_calls[2], "SetDialogMode 0");
  EXPECT_TRUE(IsFullScreen());
}

TEST_F(ScreenModeTest, FromTheMenuTheFullScreenMenuBarGoesFirstAndDialogModeEnds) {
  HWND h = OpenGameWindow();
  ToggleScreenMode();
  // The rest makes sense only from full screen, so a failed first switch ends the test here.
  ASSERT_TRUE(IsFullScreen());
  // The bar shown by the mouse at the top edge.
  SetMenu(h, g_hMenu);
  g_calls.clear();
  ToggleScreenModeFromMenu();
  EXPECT_FALSE(IsFullScreen());
  ASSERT_GE(g_calls.size(), 2u);
  // With the bar attached, the cursor call and the end of dialog mode come before anything the
  // switch itself logs.
  EXPECT_EQ(g_calls[0], "ShowCursor 1");
  EXPECT_EQ(g_calls[1], "SetDialogMode 0");
  EXPECT_EQ(GetMenu(h), g_hMenu);  // windowed again, with its menu

  // Windowed: just the switch.
  g_calls.clear();
  ToggleScreenModeFromMenu();
  EXPECT_TRUE(IsFullScreen());
  // The device test is the first call, so nothing was done for the cursor or dialog mode
  // beforehand.
  EXPECT_EQ(g_calls.front(), "TestCooperativeLevel");
}

TEST_F(ScreenModeTest, TheMenuCommandSwitchesThroughTheWindowProcedure) {
  HWND h = OpenGameWindow();
  // OpenGameWindow does not set this hook; the window procedure reaches the switch through it when
  // the command arrives.
  g_Shell.ToggleScreenModeFromMenu = &ToggleScreenModeFromMenu;
  Send(WM_COMMAND, IDM_SCREEN_MODE);
  EXPECT_TRUE(IsFullScreen());
  EXPECT_EQ(GetMenu(h), nullptr);
  EXPECT_EQ(CallsStartingWith("Reset").size(), 1u);
}

// The allowance is a counter, not a flag, and each call returns the state after its change. From
// 1, disabling gives 0 and false; enabling twice gives 1 and then 2, both true. After that, one
// disable would still leave the menu allowed, so callers have to pair their calls.
TEST_F(ScreenModeTest, TheFullScreenMenuAllowanceCounts) {
  EXPECT_TRUE(IsFullScreenMenuEnabled());
  EXPECT_FALSE(EnableFullScreenMenu(false));
  EXPECT_FALSE(IsFullScreenMenuEnabled());
  EXPECT_TRUE(EnableFullScreenMenu(true));
  EXPECT_TRUE(EnableFullScreenMenu(true));
  EXPECT_EQ(g_FullScreenMenuCount, 2);
}

}  // namespace
}  // namespace apptest
