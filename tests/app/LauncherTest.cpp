// The launcher's procedures, run headless: the controls a start shows from the stored
// settings, what the player's changes write, the login at start, and the edge cases of the
// resolution list.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "NetworkFixture.h"
#include "app/InfoQuery.h"
#include "app/Launcher.h"
#include "app/ScreenMode.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Internet.h"
#include "framework/base/Version.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/registry/RegStore.h"
#include "resources/UiText.h"
#include "support/TestSupport.h"

namespace apptest {
namespace {

using win::headless::Click;
using win::headless::SelectItem;
using win::headless::SelectTab;
using win::headless::SetCheck;

std::string Tall() { return g_TextAspectTall; }

class LauncherAdapter : public IAdapterInfo {
 public:
  uint32_t ModeSupport() override { return kModeFullscreenX8R8G8B8 | kModeWindowedDesktop; }
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override {
    *mode = desktop;
    return S_OK;
  }
  HRESULT CheckDepthStencilMatch(D3DFORMAT, D3DFORMAT) override { return S_OK; }
  HRESULT CheckMultiSampleType(D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE type) override {
    return type == D3DMULTISAMPLE_NONE ? S_OK : D3DERR_NOTAVAILABLE;
  }
  UINT ModeCount(D3DFORMAT format) override {
    return format == D3DFMT_X8R8G8B8 ? static_cast<UINT>(modes.size()) : 0;
  }
  HRESULT EnumMode(D3DFORMAT format, UINT i, D3DDISPLAYMODE* mode) override {
    if (format != D3DFMT_X8R8G8B8 || i >= modes.size()) return D3DERR_INVALIDCALL;
    *mode = modes[i];
    return S_OK;
  }
  D3DDISPLAYMODE desktop{1920, 1080, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes = {
      {1920, 1200, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 60, D3DFMT_X8R8G8B8}, {1600, 900, 60, D3DFMT_X8R8G8B8},
      {1600, 900, 75, D3DFMT_X8R8G8B8},  {1280, 720, 60, D3DFMT_X8R8G8B8},  {1024, 768, 60, D3DFMT_X8R8G8B8},
      {800, 600, 60, D3DFMT_X8R8G8B8},   {600, 400, 60, D3DFMT_X8R8G8B8},
  };
};

class LauncherTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    SetAdapterInfo(&adapter);
    SetMain("ConnectNetwork", 0);
    ReadNetworkSettings();
  }
  void TearDown() override {
    win::headless::SetDialogDriver(nullptr);
    SetAdapterInfo(nullptr);
    NetworkTest::TearDown();
  }
  static void SetMain(const char* name, uint32_t v) { SetRegistryDword(g_RegSectionMain, name, v); }
  static uint32_t Main(const char* name) { return GetRegistryDword(g_RegSectionMain, name); }
  // Runs the launcher with a driver that works it and ends it.
  int Run(std::function<void(HWND)> drive) {
    win::headless::SetDialogDriver([drive](HWND dialog, int id) {
      if (id == 220) drive(dialog);
    });
    return RunLauncher(LauncherOptions{});
  }
  static void ArchivesMounted(HWND dialog) { SendMessageA(dialog, WM_TIMER, 2, 0); }
  static HWND SettingsPage(HWND dialog) {
    EXPECT_TRUE(SelectTab(dialog, 1203, 1));
    return LauncherPage();
  }
  static std::string Text(HWND window, int id) {
    char b[256] = {};
    GetDlgItemTextA(window, id, b, sizeof b);
    return b;
  }
  static std::vector<std::string> Items(HWND page, int id) {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      char b[256] = {};
      SendDlgItemMessageA(page, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(b));
      out.push_back(b);
    }
    return out;
  }
  static std::string Selected(HWND page, int id) {
    const LRESULT i = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
    const auto items = Items(page, id);
    return i < 0 || static_cast<size_t>(i) >= items.size() ? "" : items[static_cast<size_t>(i)];
  }
  static bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
  static bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != 0; }

  LauncherAdapter adapter;
};

TEST_F(LauncherTest, ControlsStartFromTheStoredSettingsAndCancelWritesNothing) {
  SetMain("ScreenWidth", 1600);
  SetMain("ScreenHeight", 900);
  SetMain("Fullscreen", 0);
  SetMain("Vsync", 1);
  SetMain("HWCursor", 0);
  SetMain("ShaderEnable", 1);
  const std::string storeBefore = vgtest::ReadFile(reg::StorePath());
  bool drove = false;
  const int result = Run([&](HWND dialog) {
    drove = true;
    // The start button waits for the archives.
    EXPECT_EQ(Text(dialog, IDOK), g_TextLoading);
    EXPECT_FALSE(Enabled(dialog, IDOK));
    ArchivesMounted(dialog);
    EXPECT_EQ(Text(dialog, IDOK), g_TextStartGame);
    EXPECT_TRUE(Enabled(dialog, IDOK));
    // Without the network the news come from the documentation folder, with the query.
    const std::string news = win::headless::WebViewAddress(LauncherPage(), 1297);
    const size_t query = news.find('?');
    ASSERT_NE(query, std::string::npos) << news;
    EXPECT_EQ(news.substr(query + 1), MakeInfoQuery());
    ASSERT_EQ(news.rfind("file:///", 0), 0u) << news;
    EXPECT_EQ(UrlDecode(news.substr(7, query - 7)), ToDiskSpelling(GetFilePath(4, "index.html")))
        << "the folder's name is percent-encoded byte for byte: " << news;
    for (unsigned char c : news) EXPECT_LT(c, 0x80) << news;

    HWND page = SettingsPage(dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Checked(page, 1001));
    EXPECT_TRUE(Enabled(page, 1001));
    EXPECT_TRUE(Checked(page, 1002)) << "a 32-bit desktop";
    EXPECT_FALSE(Enabled(page, 1002)) << "colour depth is chosen in full screen only";
    EXPECT_FALSE(Checked(page, 1003)) << "no vertical sync in a window";
    EXPECT_FALSE(Enabled(page, 1003));
    EXPECT_FALSE(Checked(page, 1216));
    EXPECT_TRUE(Checked(page, 1217));
    // In a window only the modes inside the desktop at its refresh rate are listed.
    EXPECT_EQ(Items(page, 1264),
              (std::vector<std::string>{"800 x 600 x 32 60Hz " + Tall(), "1024 x 768 x 32 60Hz " + Tall(),
                                        "1280 x 720 x 32 60Hz ", "1600 x 900 x 32 60Hz "}));
    EXPECT_EQ(Selected(page, 1264), "1600 x 900 x 32 60Hz ");
    EXPECT_FALSE(Checked(page, 1293));
    EXPECT_FALSE(Enabled(page, 1294)) << "the update switch needs the network";
    EXPECT_EQ(Items(page, 1201),
              (std::vector<std::string>{g_TextDrawMode[0], g_TextDrawMode[1], g_TextDrawMode[2]}));
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_TRUE(drove);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(vgtest::ReadFile(reg::StorePath()), storeBefore);
  // The present parameters were filled from the settings all the same.
  EXPECT_EQ(g_PresentParams.BackBufferWidth, 1600u);
  EXPECT_EQ(g_PresentParams.Windowed, TRUE);
}

TEST_F(LauncherTest, EachPageSitsOnTheDialogWhereTheTabControlShowsIt) {
  Run([&](HWND dialog) {
    RECT tab;
    ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, 1203), &tab));
    // The news page from the start, then each page made again by a tab change.
    for (int index : {-1, 1, 0}) {
      if (index >= 0) {
        ASSERT_TRUE(SelectTab(dialog, 1203, index));
      }
      const HWND page = LauncherPage();
      ASSERT_TRUE(IsWindow(page)) << index;
      EXPECT_EQ(GetParent(page), dialog) << index;
      RECT pr;
      ASSERT_TRUE(GetWindowRect(page, &pr));
      EXPECT_GT(pr.left, tab.left) << index;
      EXPECT_GT(pr.top, tab.top) << index;
      EXPECT_LT(pr.right, tab.right) << index;
      EXPECT_LT(pr.bottom, tab.bottom) << index;
    }
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
}

TEST_F(LauncherTest, ThePlayersChangesAreWrittenAndStartTheGame) {
  const int result = Run([&](HWND dialog) {
    ArchivesMounted(dialog);
    HWND page = SettingsPage(dialog);
    ASSERT_TRUE(SetCheck(page, 1001, true));
    EXPECT_EQ(Main("Fullscreen"), 1u);
    // Full screen lists every mode of the desktop's format that fits the screen: the picture
    // is scaled to the screen, so 1920 x 1200 on a 1920 x 1080 screen is not offered.
    const auto items = Items(page, 1264);
    EXPECT_EQ(items.size(), 6u);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const std::string& i) { return i.rfind("1920 x 1200", 0) == 0; }),
              0);
    const auto at = std::find(items.begin(), items.end(), "1600 x 900 x 32 75Hz ");
    ASSERT_NE(at, items.end());
    ASSERT_TRUE(SelectItem(page, 1264, static_cast<int>(at - items.begin())));
    EXPECT_EQ(Main("ScreenWidth"), 1600u);
    EXPECT_EQ(Main("ScreenHeight"), 900u);
    EXPECT_EQ(Main("RefreshRate"), 75u);
    ASSERT_TRUE(SetCheck(page, 1003, true));
    EXPECT_EQ(Main("Vsync"), 1u);
    ASSERT_TRUE(SetCheck(page, 1293, true));
    EXPECT_EQ(Main("ConnectNetwork"), 1u);
    EXPECT_TRUE(Enabled(page, 1294));
    EXPECT_TRUE(Click(dialog, IDOK));
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_PresentParams.Windowed, FALSE);
  EXPECT_EQ(g_PresentParams.BackBufferWidth, 1600u);
  EXPECT_EQ(g_PresentParams.BackBufferHeight, 900u);
  EXPECT_EQ(g_PresentParams.FullScreen_RefreshRateInHz, 75u);
  EXPECT_EQ(g_PresentParams.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_DEFAULT));
}

TEST_F(LauncherTest, TheButtonsOfTheScreenGroupAndTheReset) {
  adapter.desktop = {1920, 1200, 60, D3DFMT_X8R8G8B8};
  struct Case {
    int button;
    uint32_t fullscreen, width, height, refresh;
  } cases[] = {{1265, 1, 1920, 1200, 60}, {1267, 0, 1280, 720, 0}, {1266, 0, 1280, 720, 0}};
  for (const auto& c : cases) {
    SetMain("Fullscreen", 0);
    SetMain("ScreenWidth", 1024);
    SetMain("ScreenHeight", 768);
    Run([&](HWND dialog) {
      HWND page = SettingsPage(dialog);
      EXPECT_TRUE(Click(page, c.button));
      SendMessageA(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(Main("Fullscreen"), c.fullscreen) << c.button;
    EXPECT_EQ(Main("ScreenWidth"), c.width) << c.button;
    EXPECT_EQ(Main("ScreenHeight"), c.height) << c.button;
    EXPECT_EQ(Main("RefreshRate"), c.refresh) << c.button;
  }
  // The page's reset asks first; yes puts the defaults back and turns the network on.
  SetMain("Vsync", 1);
  win::headless::QueueMessageBoxAnswer(IDYES);
  Run([&](HWND dialog) {
    HWND page = SettingsPage(dialog);
    EXPECT_TRUE(Click(page, 1374));
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextAskResetPage);
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextConfirm);
  EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "Vsync", nullptr), 0u);
  EXPECT_EQ(Main("ConnectNetwork"), 1u);
  EXPECT_EQ(Main("AutoUpdate"), 1u);
  EXPECT_EQ(Main("ScreenWidth"), 1280u);
}

// The tip a control shows while the pointer rests on it ("(none)" without one); the pointer
// then leaves, which takes the tip away again.
std::string TipOf(HWND control) {
  const auto pump = [] {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  win::headless::SendMouse(control, WM_MOUSEMOVE, 0, 1, 1);
  pump();
  std::string text = "(none)";
  if (HWND tip = FindWindowA(TOOLTIPS_CLASSA, nullptr); tip && GetParent(tip) == control) {
    char b[512] = {};
    GetWindowTextA(tip, b, sizeof b);
    text = b;
  }
  win::headless::SendMouse(control, WM_MOUSEMOVE, 0, -5, -5);
  pump();
  return text;
}

TEST_F(LauncherTest, TheSettingsPageExplainsItsControlsTheHiddenAccountBoxesToo) {
  g_BalloonEnable = 1;
  const struct {
    int id;
    const char* tip;
    bool shown;
  } cases[] = {
      {1001, g_TextTipFullscreen, true},     {1002, g_TextTipFullcolor, true},
      {1264, g_TextTipResolution, true},     {1266, g_TextTipRestoreResolution, true},
      {1267, g_TextTipStandardMode, true},   {1265, g_TextTipDesktopMode, true},
      {1201, g_TextTipDrawMode, false},      {1242, g_TextTipDepthFormat, false},
      {1243, g_TextTipFieldReduce, false},   {1244, g_TextTipCharReduce, false},
      {1003, g_TextTipVsync, true},          {1216, g_TextTipHWCursor, true},
      {1217, g_TextTipShader, true},         {1374, g_TextTipResetPage, true},
      {1293, g_TextTipConnectNetwork, true}, {1294, g_TextTipAutoUpdate, true},
      {1366, g_TextTipUserName, false},      {1367, g_TextTipPassword, false},
      {1419, g_TextTipLoginTest, false},     {1420, g_TextTipClearAccount, false},
  };
  Run([&](HWND dialog) {
    HWND page = SettingsPage(dialog);
    ASSERT_NE(page, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id);
      HWND control = GetDlgItem(page, c.id);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(IsWindowVisible(control) != 0, c.shown);
      EXPECT_EQ(TipOf(control), c.tip);
    }
    EXPECT_EQ(GetDlgItem(page, 1408), nullptr) << "the other settings' reset is not on this page";
    EXPECT_EQ(TipOf(GetDlgItem(page, 1417)), "(none)") << "a label explains nothing";
    char caption[256] = {};
    GetWindowTextA(page, caption, sizeof caption);
    EXPECT_STREQ(caption, GetFileDescription());
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
}

TEST_F(LauncherTest, AWindowedSizeThatDoesNotFitIsResetByAnyBox) {
  for (int box : {1001, 1002, 1003, 1216, 1217}) {
    SetMain("Fullscreen", 0);
    SetMain("ScreenWidth", 1920);
    SetMain("ScreenHeight", 1080);
    Run([&](HWND dialog) {
      HWND page = SettingsPage(dialog);
      // 1920 x 1080 is the desktop itself: in a window it shows as the nearest listed mode.
      EXPECT_EQ(Selected(page, 1264), "1280 x 720 x 32 60Hz ") << box;
      SendMessageA(page, WM_COMMAND, MAKEWPARAM(box, BN_CLICKED), 0);
      SendMessageA(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(Main("ScreenWidth"), 1280u) << box;
    EXPECT_EQ(Main("ScreenHeight"), 720u) << box;
  }
}

// The store could not be read as the settings page was filled (its boxes show defaults) and
// can be read again when the player clicks one box: the other boxes' values stay the player's.
TEST_F(LauncherTest, ABoxClickedWritesItsOwnValueOnlyNotTheDefaultsOfAStoreThatWasUnreadable) {
  const std::string store = reg::StorePath();
  for (int box : {1002, 1003, 1216, 1217}) {
    SCOPED_TRACE(box);
    const std::pair<const char*, uint32_t> players[] = {
        {"Fullscreen", 1}, {"Vsync", 1}, {"Fullcolor", 0}, {"HWCursor", 0}, {"ShaderEnable", 0}};
    for (const auto& [name, value] : players) SetMain(name, value);
    SetMain("Case", static_cast<uint32_t>(box));  // a file new to this case
    ResetStartupSettingsForTest();
    {
      vgtest::ModeHeld unreadable(store, 0);  // root would read it all the same
      ASSERT_TRUE(unreadable.ok());
      Run([&](HWND dialog) {
        HWND page = SettingsPage(dialog);
        EXPECT_FALSE(Checked(page, 1001)) << "the default meanwhile";
        unreadable.Restore();
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(box, BN_CLICKED), 0);
        SendMessageA(dialog, WM_CLOSE, 0, 0);
      });
    }
    const int clicked = box == 1002 ? 2 : box == 1003 ? 1 : box == 1216 ? 3 : 4;
    for (int i = 0; i < 5; ++i) {
      if (i != clicked) {
        EXPECT_EQ(Main(players[i].first), players[i].second) << players[i].first;
      }
    }
  }
}

TEST_F(LauncherTest, ADesktopSmallerThanTheDesignSize) {
  adapter.desktop = {1024, 700, 60, D3DFMT_X8R8G8B8};
  SetMain("ScreenWidth", 1280);
  SetMain("ScreenHeight", 720);
  Run([&](HWND dialog) {
    HWND page = SettingsPage(dialog);
    EXPECT_EQ(Items(page, 1264),
              (std::vector<std::string>{"640 x 360 x 32 60Hz ", "800 x 600 x 32 60Hz " + Tall()}));
    EXPECT_EQ(Selected(page, 1264), "640 x 360 x 32 60Hz ");
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(g_ScreenWidth, 640);
  EXPECT_EQ(g_ScreenHeight, 360);
  EXPECT_EQ(Main("ScreenWidth"), 1280u) << "for this run only";
}

TEST_F(LauncherTest, ModeTextsAndOrder) {
  struct Case {
    D3DDISPLAYMODE mode;
    std::string text;
  } cases[] = {
      {{1920, 1200, 60, D3DFMT_X8R8G8B8}, "1920 x 1200 x 32 60Hz " + Tall()},
      {{1280, 720, 60, D3DFMT_X8R8G8B8}, "1280 x 720 x 32 60Hz "},
      {{1366, 768, 60, D3DFMT_X8R8G8B8}, "1366 x 768 x 32 60Hz "},
      {{2560, 1080, 50, D3DFMT_R5G6B5}, "2560 x 1080 x 16 50Hz " + std::string(g_TextAspectWide)},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayModeText(c.mode), c.text);
  EXPECT_TRUE(CompareDisplayModes({2560, 1080, 60, D3DFMT_R5G6B5}, {640, 480, 60, D3DFMT_X8R8G8B8}));
  EXPECT_TRUE(CompareDisplayModes({640, 480, 60, D3DFMT_X8R8G8B8}, {640, 480, 75, D3DFMT_X8R8G8B8}));
  EXPECT_FALSE(CompareDisplayModes({800, 480, 60, D3DFMT_X8R8G8B8}, {640, 600, 60, D3DFMT_X8R8G8B8}));
}

TEST_F(LauncherTest, TheStartLogsInWhenTheNetworkIsOn) {
  Online();
  ReplyToLogin("100 OK\nnickname=abc\n");
  int asked = 0;
  win::headless::OnMessageBox([&](const win::headless::ShownMessageBox&) { ++asked; });
  EXPECT_EQ(Run([&](HWND dialog) {
              // The news page loads the information server's page with the identification
              // query; a plain http server gets it without the account.
              const std::string news = win::headless::WebViewAddress(LauncherPage(), 1297);
              EXPECT_EQ(news, server.Url("/info/") + "?" + MakeInfoQuery(std::vector<uint8_t>{}));
              EXPECT_FALSE(g_UserAccount.empty());
              EXPECT_NE(Debug().find("News page: the server's address is not https; the account is not sent"),
                        std::string::npos)
                  << Debug();
              ArchivesMounted(dialog);
              Click(dialog, IDOK);
            }),
            1);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(g_LoginSucceeded, 1);
  EXPECT_STREQ(_GetLoginParam("nickname"), "abc");
}

TEST_F(LauncherTest, AFailedLoginAsksWhetherToStartAnyway) {
  Online();
  ReplyToLogin("401 NG\n");
  win::headless::QueueMessageBoxAnswer(IDNO);
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(Run([&](HWND dialog) {
              ArchivesMounted(dialog);
              Click(dialog, IDOK);
              EXPECT_TRUE(IsWindow(dialog)) << "no keeps the launcher open";
              Click(dialog, IDOK);
            }),
            1);
  ASSERT_EQ(win::headless::MessageBoxes().size(), 2u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextAskStartAfterLoginFailed);
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextError);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(g_LoginSucceeded, 0);
}

// The start button waits 5 s for its login; one that takes longer is still collected when it
// ends: with the launcher still open (the player answered No) the page offers the test again
// and a new one runs; with the game started (Yes) the parameters reach the game then.
class SlowStartLoginTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    SetMain("ConnectNetwork", 1);
    Online();
    server.SetReply("/info/login.html",
                    net::test::Reply().WithBody("100 OK\nnickname=abc\n").WithDelay(6000));
  }
  // Dispatches what comes until done().
  static bool PumpUntil(const std::function<bool()>& done) {
    return vgtest::WaitUntil([&] {
      MSG msg{};
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      return done();
    });
  }
};

TEST_F(SlowStartLoginTest, AnsweredNoTheLauncherCollectsItAndOffersTheTestAgain) {
  win::headless::QueueMessageBoxAnswer(IDNO);
  Run([&](HWND dialog) {
    HWND page = SettingsPage(dialog);
    ArchivesMounted(dialog);
    Click(dialog, IDOK);
    ASSERT_TRUE(IsWindow(dialog)) << "no keeps the launcher open";
    EXPECT_EQ(Text(page, 1419), g_TextLoggingIn);
    EXPECT_FALSE(Enabled(page, 1419));
    EXPECT_EQ(_GetLoginParam("nickname"), nullptr);
    server.EndDelays();
    EXPECT_TRUE(PumpUntil([&] { return Text(page, 1419) == g_TextLoginTest; }));
    EXPECT_TRUE(Enabled(page, 1419));
    EXPECT_FALSE(IsLoginRunning());
    EXPECT_EQ(g_LoginSucceeded, 1);
    EXPECT_STREQ(_GetLoginParam("nickname"), "abc");
    // A connection test runs again.
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(1419, BN_CLICKED), 0);
    EXPECT_TRUE(IsLoginRunning());
    EXPECT_EQ(Text(page, 1419), g_TextLoggingIn);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  // Only the question: the start's own login shows nothing.
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextAskStartAfterLoginFailed);
}

TEST_F(SlowStartLoginTest, AnsweredYesTheGameGetsTheParametersWhenItEnds) {
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(Run([&](HWND dialog) {
              ArchivesMounted(dialog);
              Click(dialog, IDOK);
            }),
            1);
  EXPECT_EQ(_GetLoginParam("nickname"), nullptr) << "the server still holds the login";
  server.EndDelays();
  EXPECT_TRUE(PumpUntil([] { return !IsLoginRunning(); }));
  EXPECT_EQ(g_LoginSucceeded, 1);
  EXPECT_STREQ(_GetLoginParam("nickname"), "abc");
}

TEST_F(LauncherTest, TheConnectionTestReportsOnThePage) {
  g_ConnectNetwork = 1;
  SetMain("ConnectNetwork", 1);
  ASSERT_TRUE(StoreAccount("player", "secret"));
  ReplyToLogin("100 welcome back\n");
  Run([&](HWND dialog) {
    HWND page = SettingsPage(dialog);
    EXPECT_EQ(Text(page, 1366), "player");
    EXPECT_EQ(Text(page, 1367), "secret");
    EXPECT_EQ(Text(page, 1419), g_TextLoginTest);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(1419, BN_CLICKED), 0);
    EXPECT_FALSE(Enabled(page, 1419));
    EXPECT_EQ(Text(page, 1419), g_TextLoggingIn);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(1419, BN_CLICKED), 0);  // refused: one runs
    // The page hears of the end through its queue and shows the answer.
    vgtest::WaitUntil([] {
      MSG msg{};
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      return !win::headless::MessageBoxes().empty();
    });
    EXPECT_TRUE(Enabled(page, 1419));
    EXPECT_EQ(Text(page, 1419), g_TextLoginTest);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, "welcome back");
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextLoginSucceeded);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The page that started the test may be gone (another tab) when the answer comes: the
// launcher still takes the answer, and the page shown then offers the test again.
TEST_F(LauncherTest, TheConnectionTestEndsAfterTheTabChanged) {
  g_ConnectNetwork = 1;
  SetMain("ConnectNetwork", 1);
  ASSERT_TRUE(StoreAccount("player", "secret"));
  server.SetReply("/info/login.html", net::test::Reply().WithMode(net::test::Reply::Mode::Stall));
  Run([&](HWND dialog) {
    HWND page = SettingsPage(dialog);
    // The template keeps the button hidden: its command comes as the button would send it.
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(1419, BN_CLICKED), 0);
    EXPECT_TRUE(IsLoginRunning());
    ASSERT_TRUE(SelectTab(dialog, 1203, 0));
    page = SettingsPage(dialog);
    EXPECT_EQ(Text(page, 1419), g_TextLoggingIn);
    EXPECT_FALSE(Enabled(page, 1419)) << "one test runs";
    // The server gives up: the test ends without a reply.
    server.Stop();
    for (int i = 0; i < 2000 && win::headless::MessageBoxes().empty(); ++i) {
      MSG msg{};
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextConnectFailed);
    EXPECT_EQ(Text(page, 1419), g_TextLoginTest);
    EXPECT_TRUE(Enabled(page, 1419));
    // A second test starts.
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(1419, BN_CLICKED), 0);
    EXPECT_EQ(Text(page, 1419), g_TextLoggingIn);
    EXPECT_TRUE(IsLoginRunning());
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
}

// The player logs out (the quit) while a login the server holds runs: neither the start
// button's login nor the connection test shows a box or logs its request as failed, and the
// start button leaves the launcher to the quit.
TEST_F(LauncherTest, ALoginTheQuitEndsShowsAndLogsNothing) {
  struct Case {
    const char* name;
    bool startButton;  // else the connection test
  } cases[] = {{"start button", true}, {"connection test", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::headless::ClearMessageBoxes();
    Debug().clear();
    g_ConnectNetwork = 1;
    SetMain("ConnectNetwork", 1);
    ASSERT_TRUE(StoreAccount("player", "secret"));
    server.SetReply("/info/login.html", net::test::Reply().WithMode(net::test::Reply::Mode::Stall));
    std::atomic<bool> quit{false};
    net::SetQuitFlag(&quit);
    const size_t requestsBefore = server.Requests().size();
    // The quit comes once the server holds the login.
    std::thread logOut([&] {
      EXPECT_TRUE(vgtest::WaitUntil([&] { return server.Requests().size() > requestsBefore; }));
      quit = true;
    });
    Run([&](HWND dialog) {
      HWND page = SettingsPage(dialog);
      if (c.startButton) {
        ArchivesMounted(dialog);
        Click(dialog, IDOK);
        EXPECT_TRUE(IsWindow(dialog)) << "the quit, not the start button, ends the launcher";
      } else {
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(1419, BN_CLICKED), 0);
        EXPECT_TRUE(vgtest::WaitUntil([&] {
          MSG msg{};
          while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
          return !IsLoginRunning() && Text(page, 1419) == g_TextLoginTest;
        }));
      }
      SendMessageA(dialog, WM_CLOSE, 0, 0);
    });
    logOut.join();
    net::SetQuitFlag(nullptr);
    EXPECT_TRUE(win::headless::MessageBoxes().empty()) << win::headless::MessageBoxes()[0].text;
    // The only line of the request is the notice that plain http gets no account.
    std::string log = Debug();
    const std::string notice = "FetchInfoPage: ../login.html: the server's address is not https";
    for (size_t at; (at = log.find(notice)) != std::string::npos;) log.erase(at, notice.size());
    EXPECT_EQ(log.find("FetchInfoPage"), std::string::npos) << Debug();
    EXPECT_FALSE(IsLoginRunning());
  }
}

// The update box switched on with the network on runs the check at once; an installer it
// started ends the launcher as a quit does.
TEST_F(LauncherTest, TheUpdateBoxRunsTheCheckAndAStartedInstallerEndsTheLauncher) {
  g_ConnectNetwork = 1;
  SetMain("ConnectNetwork", 1);
  SetMain("AutoUpdate", 0);
  ReadNetworkSettings();
  for (int started : {0, 1}) {
    SCOPED_TRACE(started);
    std::vector<HWND> owners;
    LauncherOptions options;
    options.checkUpdate = [&](HWND owner) {
      owners.push_back(owner);
      return started;
    };
    HWND shown = nullptr;
    win::headless::SetDialogDriver([&](HWND dialog, int id) {
      if (id != 220) return;
      ArchivesMounted(dialog);
      shown = SettingsPage(dialog);
      ASSERT_TRUE(SetCheck(shown, 1294, true));
      // A started installer has ended the launcher; else the player starts the game.
      EXPECT_EQ(win::headless::PumpUntilDialogEnds(dialog, 0), started == 1);
      if (!started) {
        EXPECT_TRUE(Click(dialog, IDOK));
      }
    });
    EXPECT_EQ(RunLauncher(options), started ? 2 : 1);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0], shown) << "asked over the page";
    EXPECT_EQ(Main("AutoUpdate"), 1u);
    SetMain("AutoUpdate", 0);
    ReadNetworkSettings();
  }
}

// The key configuration program gets the launcher's window; its end is collected while the
// launcher runs, and one still running when the launcher closes is collected when it ends.
TEST_F(LauncherTest, TheKeyConfigurationProgramRunsAndLeavesNoZombie) {
  const std::string program = ToDiskSpelling(GetFilePath(0, "padconfig.exe"));
  const std::string pidFile = dir / "padconfig.pid", argFile = dir / "padconfig.args",
                    release = dir / "release";
  // The arguments first: the pid file tells the test that both are there.
  ASSERT_TRUE(vgtest::WriteFile(program, "#!/bin/sh\necho \"$@\" > '" + argFile + "'\necho $$ > '" + pidFile +
                                             ".tmp'\nmv '" + pidFile + ".tmp' '" + pidFile +
                                             "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.05; done\n"));
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  auto gone = [](long pid) { return !vgtest::Exists("/proc/" + std::to_string(pid)); };
  auto zombie = [](long pid) {
    const std::string stat = vgtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
  };
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "the launcher closes first" : "the program ends first");
    std::filesystem::remove(pidFile);
    std::filesystem::remove(argFile);
    std::filesystem::remove(release);
    long pid = 0;
    std::string window;
    Run([&](HWND dialog) {
      window = std::to_string(reinterpret_cast<uintptr_t>(dialog));
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1354, BN_CLICKED), 0);
      ASSERT_TRUE(waitFor([&] { return vgtest::Exists(pidFile); }));
      pid = std::atol(vgtest::ReadFile(pidFile).c_str());
      if (!closeFirst) {
        ASSERT_TRUE(vgtest::WriteFile(release, ""));
        ASSERT_TRUE(waitFor([&] { return zombie(pid) || gone(pid); }));
        // The launcher's watch collects it.
        ASSERT_TRUE(waitFor([&] {
          win::headless::FireTimer(dialog, 1);
          MSG msg{};
          while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
          return gone(pid);
        }));
      }
      SendMessageA(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_TRUE(win::headless::MessageBoxes().empty());
    EXPECT_EQ(vgtest::ReadFile(argFile), window + "\n");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(vgtest::WriteFile(release, ""));
    EXPECT_TRUE(waitFor([&] { return gone(pid); })) << (zombie(pid) ? "left a zombie" : "still running");
  }
}

TEST_F(LauncherTest, AKeyConfigurationProgramThatCannotStartIsReported) {
  Run([&](HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1354, BN_CLICKED), 0);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, g_TextKeyConfigFailed);
}

// The stored settings fill the present parameters; the adapter's abilities overrule them.
TEST_F(LauncherTest, TheStoredLauncherSettingsFillThePresentParameters) {
  SetAdapterInfo(nullptr);
  gfx::SetBackend(gfx::Backend::Recording);
  gfx::ResetRecording();
  ASSERT_TRUE(D3D_CreateApplication());
  SetRegistryDword(g_RegSectionMain, "ScreenWidth", 1600);
  SetRegistryDword(g_RegSectionMain, "ScreenHeight", 900);
  SetRegistryDword(g_RegSectionMain, "Fullscreen", 1);
  SetRegistryDword(g_RegSectionMain, "RefreshRate", 75);
  EXPECT_EQ(Run([](HWND dialog) {
              ArchivesMounted(dialog);
              Click(dialog, IDOK);
            }),
            1);
  EXPECT_EQ(g_PresentParams.BackBufferWidth, 1600u);
  EXPECT_EQ(g_PresentParams.BackBufferHeight, 900u);
  EXPECT_EQ(g_PresentParams.Windowed, FALSE);
  EXPECT_EQ(g_PresentParams.FullScreen_RefreshRateInHz, 75u);

  // An adapter that cannot run windowed forces full screen; one without pixel shader 2.0
  // turns shaders off.
  gfx::Recording().windowedInDesktopFormat = false;
  gfx::Recording().pixelShaderVersion = 0xFFFF0104u;
  SetRegistryDword(g_RegSectionMain, "Fullscreen", 0);
  g_pD3DApp->modeSupport = 0;
  InitScreenPage(nullptr);
  EXPECT_EQ(g_PresentParams.Windowed, FALSE);
  EXPECT_EQ(g_ShaderEnable, 0);
  g_pD3DApp->Release();
  g_pD3DApp = nullptr;
  gfx::SetBackend(gfx::Backend::OpenGL);
  gfx::ResetRecording();
}

}  // namespace
}  // namespace apptest
