// The main window procedure's routing and its edge cases, headless.
#include <cstring>

#include "AppFixture.h"
#include "app/ScreenMode.h"
#include "platform/text/Cp932.h"
#include "resources/UiText.h"

namespace apptest {
namespace {

class MainWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenWindow();
  }
};

// Scenario fakes for the menu states.
bool g_confirmOpen = false, g_quitOpen = false, g_logOn = false, g_sysMenuOn = false, g_autoOn = false,
     g_skipOn = false;
std::vector<std::string> g_scenarioCalls;

void InstallScenarioFakes() {
  g_confirmOpen = g_quitOpen = g_logOn = g_sysMenuOn = g_autoOn = g_skipOn = false;
  g_scenarioCalls.clear();
  ScenarioServices s{};
  s.IsConfirmDialogOpen = [] { return g_confirmOpen; };
  s.IsQuitConfirmOpen = [] { return g_quitOpen; };
  s.IsLogButtonEnabled = [] { return g_logOn; };
  s.CanOpenSystemMenu = [] { return g_sysMenuOn; };
  s.IsAutoButtonEnabled = [] { return g_autoOn; };
  s.IsSkipButtonEnabled = [] { return g_skipOn; };
  s.UpdateSaveLoadMenus = [](HMENU, int force) { g_scenarioCalls.push_back("UpdateSaveLoadMenus " + std::to_string(force)); };
  s.ToggleSkipMode = [] { g_scenarioCalls.push_back("ToggleSkipMode"); };
  s.ToggleAutoMode = [] { g_scenarioCalls.push_back("ToggleAutoMode"); };
  s.PressLogButton = [] {
    g_scenarioCalls.push_back("PressLogButton");
    return true;
  };
  s.ToggleSystemMenu = [] { g_scenarioCalls.push_back("ToggleSystemMenu"); };
  s.ConfirmReturnToTitle = [] {
    g_scenarioCalls.push_back("ConfirmReturnToTitle");
    return true;
  };
  s.OnSaveLoadMenuCommand = [](uint32_t id) { g_scenarioCalls.push_back("SaveLoad " + std::to_string(id)); };
  s.DumpDebugInfo = [] { g_scenarioCalls.push_back("DumpDebugInfo"); };
  InstallScenarioServices(s);
}

bool Grey(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_GRAYED) != 0; }
bool GreyAt(HMENU m, int pos) { return (GetMenuState(m, static_cast<UINT>(pos), MF_BYPOSITION) & MF_GRAYED) != 0; }
bool Checked(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }

TEST_F(MainWindowTest, CreatedCentredVisibleWithItsMenuAndASecondCopyIsRefused) {
  RECT r;
  GetWindowRect(g_hWnd, &r);
  EXPECT_EQ(r.left, (1920 - 1280) / 2);
  EXPECT_EQ(r.top, (1080 - 720) / 2);
  EXPECT_EQ(r.right - r.left, 1280);
  EXPECT_TRUE(IsWindowVisible(g_hWnd));
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_EQ(GetMenuItemCount(g_hMenu), 3);
  EXPECT_EQ(CreateMainWindow(), nullptr);  // the same class and title already exist
  EXPECT_EQ(Debug().find("could not"), std::string::npos);  // another copy: no log line
  // The class is still registered once the window has gone: the failure is logged.
  DestroyWindow(g_hWnd);
  EXPECT_EQ(CreateMainWindow(), nullptr);
  EXPECT_NE(Debug().find("The game window's class could not be registered."), std::string::npos) << Debug();
}

TEST_F(MainWindowTest, StoredPlaceIsUsedButKeptOnTheScreen) {
  DestroyWindow(g_hWnd);
  UnregisterClassA("velmor_g", nullptr);
  g_Shell.LoadWindowRect = [](RECT* r) {
    *r = RECT{5000, -30, 0, 0};
    return true;
  };
  HWND h = CreateMainWindow();
  ASSERT_NE(h, nullptr);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 1920 - 1280);
  EXPECT_EQ(r.top, 0);
}

TEST_F(MainWindowTest, WhilePausedTheTopProcessSeesNothingButFrameWindowsSeeEverything) {
  auto* p = new LoggingProcess("Script");
  const UINT msgs[] = {WM_KEYDOWN, WM_MOUSEMOVE, WM_CHAR, WM_USER + 80, WM_USER + 81};
  for (int paused = 0; paused < 2; ++paused) {
    g_Paused = paused;
    p->messages.clear();
    g_calls.clear();
    for (UINT m : msgs) Send(m, 'A', 0);
    EXPECT_EQ(CallsStartingWith("FrameHook").size(), 5u);
    EXPECT_EQ(p->messages.size(), paused ? 0u : 5u);
  }
  // A frame window that takes a message keeps it from the process; a process that consumes
  // one keeps it from the shell.
  g_Paused = 0;
  g_frameHook = 1;
  p->messages.clear();
  Send(WM_CHAR, 'x');
  EXPECT_TRUE(p->messages.empty());
  g_frameHook = 0;
  p->consume = true;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
  Send(WM_CHAR, 'y');
  EXPECT_EQ(std::strlen(g_TypedChars), 0u);
}

TEST_F(MainWindowTest, AnActivatingClickIsSwallowedAndPollsInputOnce) {
  auto* p = new LoggingProcess("Script");
  Send(WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0));
  p->messages.clear();
  Send(WM_LBUTTONDOWN, MK_LBUTTON);
  EXPECT_EQ(CallsStartingWith("Poll"), (std::vector<std::string>{"Poll 7"}));
  EXPECT_TRUE(p->messages.empty());
  Send(WM_RBUTTONDOWN, MK_RBUTTON);
  ASSERT_EQ(p->messages.size(), 1u);
  // Activation by keyboard does not swallow anything.
  Send(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0));
  p->messages.clear();
  Send(WM_LBUTTONDOWN, MK_LBUTTON);
  EXPECT_EQ(p->messages.size(), 1u);
}

TEST_F(MainWindowTest, PauseConditionsSetAndClear) {
  struct Case {
    UINT msg;
    WPARAM wParam;
    int pausedBefore;
    bool disguised;
    int pausedAfter;
  };
  const Case cases[] = {
      {WM_ACTIVATEAPP, 0, 0, false, 1},    {WM_ACTIVATEAPP, 1, 1, false, 0},
      {WM_ACTIVATEAPP, 1, 1, true, 1},     {WM_ENTERSIZEMOVE, 0, 0, false, 1},
      {WM_EXITSIZEMOVE, 0, 1, false, 0},   {WM_EXITSIZEMOVE, 0, 1, true, 1},
      {WM_ENTERMENULOOP, 0, 0, false, 1},  {WM_EXITMENULOOP, 0, 1, false, 0},
      {WM_EXITMENULOOP, 0, 1, true, 1},
  };
  for (const Case& c : cases) {
    g_Paused = c.pausedBefore;
    g_disguised = c.disguised;
    g_calls.clear();
    Send(c.msg, c.wParam);
    EXPECT_EQ(g_Paused, c.pausedAfter) << c.msg << " " << c.wParam;
    if (c.msg == WM_ACTIVATEAPP) {
      EXPECT_EQ(g_AppActive, static_cast<int>(c.wParam));
      EXPECT_EQ(CallsStartingWith("Acquire"), (std::vector<std::string>{"Acquire 7 " + std::to_string(c.wParam)}));
    }
    if (c.msg == WM_ENTERMENULOOP) {
      EXPECT_EQ(CallsStartingWith("Acquire"), (std::vector<std::string>{"Acquire 7 0"}));
    }
    if (c.msg == WM_EXITMENULOOP) {
      EXPECT_EQ(CallsStartingWith("Poll"), (std::vector<std::string>{"Poll 7"}));
    }
  }
}

TEST_F(MainWindowTest, DeactivationInFullScreenMinimisesOrDoesWhatTheDisguiseSays) {
  device.windowed = false;
  Send(WM_ACTIVATEAPP, 0);
  EXPECT_TRUE(IsIconic(g_hWnd));
  Send(WM_ACTIVATEAPP, 1);
  EXPECT_TRUE(IsWindowVisible(g_hWnd));
  EXPECT_EQ(g_Paused, 0);
  ShowWindow(g_hWnd, SW_RESTORE);
  g_Shell.DisguiseShowCommand = [](int) { return SW_HIDE; };
  Send(WM_ACTIVATEAPP, 0);
  EXPECT_FALSE(IsWindowVisible(g_hWnd));
  EXPECT_FALSE(IsIconic(g_hWnd));
  // Without a device the message changes nothing.
  SetFrameDevice(nullptr);
  g_Paused = 0;
  Send(WM_ACTIVATEAPP, 0);
  EXPECT_EQ(g_Paused, 0);
}

TEST_F(MainWindowTest, TypedCharactersKeepTheLast79) {
  std::string typed;
  for (int i = 0; i < 100; ++i) {
    const char c = static_cast<char>('A' + i % 26);
    typed += c;
    Send(WM_CHAR, static_cast<unsigned char>(c));
  }
  EXPECT_EQ(std::string(g_TypedChars), typed.substr(21));
  // Double-byte input arrives as two WM_CHARs and is kept byte by byte.
  Send(WM_CHAR, 0x82);
  Send(WM_CHAR, 0xA0);
  EXPECT_EQ(std::strlen(g_TypedChars), 79u);
  EXPECT_EQ(static_cast<unsigned char>(g_TypedChars[77]), 0x82);
}

TEST_F(MainWindowTest, QuitConfirmationAnsweredNoKeepsTheGameAndYesEndsIt) {
  // The scenario asks the question (its own tests cover the question and its box); the window
  // hands both ways of quitting to it and ends the game on the WM_USER+10 a "yes" posts.
  static bool yes = false;
  yes = false;
  InstallScenarioFakes();
  ScenarioServices s{};
  s.ConfirmQuitGame = [] {
    g_scenarioCalls.push_back("ConfirmQuitGame");
    if (yes) PostMessageA(g_hWnd, 0x40A /* WM_USER+10 */, 0, 0);
  };
  InstallScenarioServices(s);
  g_Shell.SaveWindowRect = [](const RECT& r) { Call("SaveWindowRect " + std::to_string(r.left)); };
  // Alt+F4 comes as command 40001, which closes the window through WM_CLOSE.
  Send(WM_COMMAND, MAKEWPARAM(IDM_QUIT, 1));
  DrainQueue();
  EXPECT_EQ(g_scenarioCalls, (std::vector<std::string>{"ConfirmQuitGame"}));
  EXPECT_TRUE(IsWindow(g_hWnd));
  EXPECT_FALSE(quitSeen);
  EXPECT_TRUE(CallsStartingWith("SaveWindowRect").empty());

  yes = true;
  Send(WM_CLOSE);
  DrainQueue();  // WM_USER+10: save the place, hide, destroy; WM_QUIT follows
  EXPECT_EQ(g_scenarioCalls, (std::vector<std::string>{"ConfirmQuitGame", "ConfirmQuitGame"}));
  EXPECT_FALSE(IsWindow(g_hWnd));
  EXPECT_TRUE(quitSeen);
  EXPECT_EQ(g_SysMenuDisable, 1);
  EXPECT_EQ(CallsStartingWith("SaveWindowRect"), (std::vector<std::string>{"SaveWindowRect 320"}));
}

TEST_F(MainWindowTest, ClosingInFullScreenKeepsTheStoredPlace) {
  device.windowed = false;
  Send(WM_APP_QUIT);
  EXPECT_FALSE(IsWindow(g_hWnd));
  EXPECT_TRUE(CallsStartingWith("SaveWindowRect").empty());
}

TEST_F(MainWindowTest, WhileDisguisedTheDisguiseDecidesAboutClosing) {
  g_disguised = true;
  g_askQuit = 1;  // the player said No
  Send(WM_CLOSE);
  EXPECT_TRUE(IsWindow(g_hWnd));
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  g_askQuit = 0;  // Yes: close at once
  Send(WM_CLOSE);
  EXPECT_FALSE(IsWindow(g_hWnd));
}

TEST_F(MainWindowTest, TheDisguiseSeesEveryMessageFirst) {
  auto* p = new LoggingProcess("Script");
  g_Shell.DisguiseHandleMessage = [](HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_CHAR ? 0 : 1; };
  Send(WM_CHAR, 'a');
  EXPECT_TRUE(CallsStartingWith("FrameHook").empty());
  EXPECT_TRUE(p->messages.empty());
  EXPECT_EQ(std::strlen(g_TypedChars), 0u);
}

TEST_F(MainWindowTest, SystemCommandsOfScreenSaverAndFullScreenAreDropped) {
  auto* p = new LoggingProcess("Script");
  struct Case {
    bool fullScreen;
    WPARAM sc;
    bool reachesProcess;
  };
  const Case cases[] = {
      {false, SC_SCREENSAVE, false}, {false, SC_MONITORPOWER | 2, false}, {false, SC_KEYMENU, true},
      {true, SC_KEYMENU, false},     {true, SC_MOVE, false},              {true, SC_SIZE, false},
      {true, SC_MINIMIZE, false},    {true, SC_CLOSE, true},              {true, SC_MOUSEMENU, true},
  };
  for (const Case& c : cases) {
    device.windowed = !c.fullScreen;
    p->messages.clear();
    EXPECT_EQ(Send(WM_SYSCOMMAND, c.sc), 0);
    EXPECT_EQ(!p->messages.empty(), c.reachesProcess) << std::hex << c.sc;
  }
  EXPECT_FALSE(IsIconic(g_hWnd));
}

TEST_F(MainWindowTest, MenuStatesFollowTheGame) {
  InstallScenarioFakes();
  HMENU file = GetSubMenu(g_hMenu, 0), config = GetSubMenu(g_hMenu, 1), help = GetSubMenu(g_hMenu, 2);
  // Nothing is possible: grey where the game says so.
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(config));
  EXPECT_TRUE(Grey(config, IDM_BACKLOG));
  EXPECT_TRUE(Grey(config, IDM_SYSTEM_MENU));
  EXPECT_TRUE(Grey(config, IDM_AUTO));
  EXPECT_TRUE(Grey(config, IDM_SKIP));
  EXPECT_FALSE(Grey(config, IDM_SCREEN_MODE));
  EXPECT_FALSE(Checked(config, IDM_SCREEN_MODE));
  EXPECT_EQ(g_scenarioCalls, (std::vector<std::string>{"UpdateSaveLoadMenus 0"}));

  g_logOn = g_sysMenuOn = g_autoOn = g_skipOn = true;
  g_Skipping = 1;
  device.windowed = false;
  device.canWindowed = false;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(config));
  EXPECT_FALSE(Grey(config, IDM_BACKLOG));
  EXPECT_FALSE(Grey(config, IDM_SYSTEM_MENU));
  EXPECT_FALSE(Grey(config, IDM_AUTO));
  EXPECT_TRUE(Checked(config, IDM_SKIP));
  EXPECT_FALSE(Checked(config, IDM_AUTO));
  EXPECT_TRUE(Checked(config, IDM_SCREEN_MODE));
  EXPECT_TRUE(Grey(config, IDM_SCREEN_MODE));

  // An open confirmation greys load, save, return to title, backlog and system menu.
  g_confirmOpen = true;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file));
  EXPECT_TRUE(GreyAt(file, 0));
  EXPECT_TRUE(GreyAt(file, 1));
  EXPECT_TRUE(Grey(file, IDM_RETURN_TITLE));
  EXPECT_FALSE(Grey(file, IDM_QUIT));
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(config));
  EXPECT_TRUE(Grey(config, IDM_BACKLOG));
  EXPECT_TRUE(Grey(config, IDM_SYSTEM_MENU));
  EXPECT_FALSE(Grey(config, IDM_AUTO));  // auto and skip do not depend on it
  g_quitOpen = true;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file));
  EXPECT_TRUE(Grey(file, IDM_QUIT));

  // The scripts' switches.
  g_confirmOpen = g_quitOpen = false;
  g_LoadEnable = 0;
  g_ReturnTitleEnable = 0;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file));
  EXPECT_TRUE(GreyAt(file, 0));
  EXPECT_FALSE(GreyAt(file, 1));
  EXPECT_TRUE(Grey(file, IDM_RETURN_TITLE));
  EXPECT_FALSE(Grey(file, IDM_QUIT));

  // Disguised: everything grey but quit and the boss key, which is checked.
  g_LoadEnable = g_ReturnTitleEnable = 1;
  g_disguised = true;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(help));
  EXPECT_TRUE(Checked(help, IDM_DISGUISE));
  EXPECT_FALSE(Grey(help, IDM_DISGUISE));
  EXPECT_FALSE(Grey(file, IDM_QUIT));
  EXPECT_TRUE(GreyAt(help, 0));
  EXPECT_TRUE(Grey(help, IDM_ABOUT));
  EXPECT_TRUE(Grey(config, IDM_CONFIG_SOUND));
  EXPECT_TRUE(GreyAt(file, 0));
  // Back from the disguise, opening a pop-up enables the rest again.
  g_disguised = false;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(help));
  EXPECT_FALSE(Grey(help, IDM_ABOUT));
  EXPECT_FALSE(Grey(config, IDM_CONFIG_SOUND));
}

TEST_F(MainWindowTest, CommandsReachTheirUnitsAndMostAreRefusedWhileDisguised) {
  InstallScenarioFakes();
  struct Case {
    int id;
    const char* scenario;  // scenario call expected, or null
    const char* shell;     // shell call expected, or null
  };
  const Case cases[] = {
      {IDM_SKIP, "ToggleSkipMode", nullptr},
      {IDM_AUTO, "ToggleAutoMode", nullptr},
      {IDM_BACKLOG, "PressLogButton", nullptr},
      {IDM_SYSTEM_MENU, "ToggleSystemMenu", nullptr},
      {IDM_RETURN_TITLE, "ConfirmReturnToTitle", nullptr},
      {40215, "SaveLoad 40215", nullptr},
      {IDM_CONFIG_VOICE, nullptr, "OpenConfigDialog 40097"},
      {IDM_CONFIG_SYSINFO, nullptr, "OpenConfigDialog 40078"},
      {IDM_SCREEN_MODE, nullptr, "ToggleScreenModeFromMenu"},
      {IDM_SUPPORT_MAIL, nullptr, "SendSupportMail"},
  };
  for (int disguised = 0; disguised < 2; ++disguised) {
    for (const Case& c : cases) {
      g_disguised = disguised;
      g_scenarioCalls.clear();
      g_calls.clear();
      Send(WM_COMMAND, MAKEWPARAM(c.id, 0));
      const bool refused = disguised && c.id != IDM_SUPPORT_MAIL;
      if (c.scenario) {
        EXPECT_EQ(g_scenarioCalls, refused ? std::vector<std::string>{} : std::vector<std::string>{c.scenario}) << c.id;
      }
      if (c.shell) {
        EXPECT_EQ(CallsStartingWith(c.shell).size(), refused ? 0u : 1u) << c.id;
      }
    }
  }
  g_disguised = false;
  Send(WM_COMMAND, MAKEWPARAM(IDM_SHOW_FPS, 1));
  EXPECT_EQ(g_ShowFps, 1);
  Send(WM_COMMAND, MAKEWPARAM(IDM_SHOW_FPS, 1));
  EXPECT_EQ(g_ShowFps, 0);
}

TEST_F(MainWindowTest, BossKeyTogglesAndUnpausesWhenTheDisguiseIsGone) {
  g_Paused = 1;
  g_moviePlaying = true;
  Send(WM_COMMAND, MAKEWPARAM(IDM_DISGUISE, 1));
  EXPECT_EQ(CallsStartingWith("Movie_Close").size(), 1u);
  EXPECT_TRUE(g_disguised);
  RunFrame(1);  // the step keeps a disguised game paused
  EXPECT_EQ(g_Paused, 1);
  Send(WM_COMMAND, MAKEWPARAM(IDM_NOTEPAD_RESTORE, 1));  // the notepad's restore works as F1
  EXPECT_FALSE(g_disguised);
  EXPECT_EQ(g_Paused, 0);
  g_calls.clear();
  Send(WM_COMMAND, MAKEWPARAM(IDM_NOTEPAD_RESTORE, 1));  // not disguised: nothing
  EXPECT_TRUE(CallsStartingWith("ToggleDisguise").empty());
}

TEST_F(MainWindowTest, WebLinksOpenTheirAddressesAfterTheFullScreenWarning) {
  Send(WM_COMMAND, MAKEWPARAM(IDM_WEB_PRODUCT, 0));
  ASSERT_EQ(win::headless::OpenedUris().size(), 1u);
  EXPECT_EQ(win::headless::OpenedUris()[0], "https://www.quorvaneworks.example/velmor_g/");
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  device.windowed = false;
  win::headless::QueueMessageBoxAnswer(IDNO);
  Send(WM_COMMAND, MAKEWPARAM(IDM_WEB_MAKER, 0));
  EXPECT_EQ(win::headless::OpenedUris().size(), 1u);
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextWarning);
  EXPECT_EQ(win::headless::MessageBoxes()[0].type, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
  win::headless::QueueMessageBoxAnswer(IDYES);
  Send(WM_COMMAND, MAKEWPARAM(IDM_WEB_REGISTER, 0));
  EXPECT_EQ(CallsStartingWith("ToggleScreenModeFromMenu").size(), 1u);
  EXPECT_EQ(win::headless::OpenedUris().size(), 2u);
}

// Full screen as the window layer shows it: the window covers the 1920 x 1080 screen and the
// 1280 x 720 back buffer is scaled into it.
void CoverTheScreen() {
  SetMenu(g_hWnd, nullptr);
  SetWindowLongPtrA(g_hWnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_SYSMENU));
  SetWindowPos(g_hWnd, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER);
}

TEST_F(MainWindowTest, FullScreenMenuBarAppearsAtTheTopEdgeAndGoesAtTheNextMove) {
  device.windowed = false;
  CoverTheScreen();
  auto* p = new LoggingProcess("Script");
  win::headless::SetCursorPos(300, 0);
  Send(WM_MOUSEMOVE, MK_LBUTTON);  // a held button: no bar
  EXPECT_EQ(GetMenu(g_hWnd), nullptr);
  Send(WM_MOUSEMOVE, 0);
  EXPECT_EQ(GetMenu(g_hWnd), g_hMenu);
  EXPECT_EQ(g_DialogMode, 1);
  EXPECT_EQ(p->dts, std::vector<double>{0.0});  // redrawn once with dt 0
  EXPECT_EQ(CallsStartingWith("ShowCursor"), (std::vector<std::string>{"ShowCursor 0"}));
  win::headless::SetCursorPos(300, 200);
  g_calls.clear();
  Send(WM_MOUSEMOVE, 0);
  EXPECT_EQ(GetMenu(g_hWnd), nullptr);
  EXPECT_EQ(g_DialogMode, 0);
  EXPECT_EQ(g_Paused, 0);
  EXPECT_EQ(CallsStartingWith("ShowCursor"), (std::vector<std::string>{"ShowCursor 1"}));
  // Without the full-screen menu the top edge does nothing.
  g_Shell.FullScreenMenuCount = [] { return 0; };
  win::headless::SetCursorPos(300, 0);
  Send(WM_MOUSEMOVE, 0);
  EXPECT_EQ(GetMenu(g_hWnd), nullptr);
}

TEST_F(MainWindowTest, MouseMoveHidesTheSystemCursorAndMovesTheHardwareOne) {
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  g_hwCursor = true;
  win::headless::SetCursorPos(400, 300);
  Send(WM_MOUSEMOVE, 0);
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_EQ(CallsStartingWith("SetCursorPosition"), (std::vector<std::string>{"SetCursorPosition 400 300"}));
  EXPECT_EQ(Send(WM_NCMOUSEMOVE, 0), 0);
  EXPECT_NE(GetCursor(), nullptr);
  // In full screen the hardware cursor goes where the pointer is in the back buffer.
  device.windowed = false;
  CoverTheScreen();
  win::headless::SetCursorPos(960, 540);
  g_calls.clear();
  Send(WM_MOUSEMOVE, 0);
  EXPECT_EQ(CallsStartingWith("SetCursorPosition"), (std::vector<std::string>{"SetCursorPosition 640 360"}));
}

TEST_F(MainWindowTest, RestoredSizeRefitsTheWindowInWindowedMode) {
  SetWindowPos(g_hWnd, nullptr, 0, 0, 800, 600, SWP_NOMOVE);  // WM_SIZE restored posts the refit
  DrainQueue();
  RECT r;
  GetWindowRect(g_hWnd, &r);
  EXPECT_EQ(r.right - r.left, 1280);
  EXPECT_EQ(r.bottom - r.top, 720 + 20);  // the client area plus the menu bar
  // The window follows the mode it is styled for: after a switch to full screen whose device
  // reset failed, the device still says windowed, but the window is no longer refitted.
  g_PresentParams.Windowed = FALSE;
  SetWindowPos(g_hWnd, nullptr, 0, 0, 800, 600, SWP_NOMOVE);
  DrainQueue();
  GetWindowRect(g_hWnd, &r);
  EXPECT_EQ(r.right - r.left, 800);
  // Back in windowed mode while the device still runs full-screen: refitted again.
  g_PresentParams.Windowed = TRUE;
  device.windowed = false;
  SetWindowPos(g_hWnd, nullptr, 0, 0, 900, 600, SWP_NOMOVE);
  DrainQueue();
  GetWindowRect(g_hWnd, &r);
  EXPECT_EQ(r.right - r.left, 1280);
  MINMAXINFO mm{};
  EXPECT_EQ(Send(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm)), 0);
  EXPECT_EQ(mm.ptMaxTrackSize.x, 0x7FFFFFFF);
  EXPECT_EQ(Send(WM_GETMINMAXINFO, 0, 0), 0);
}

TEST_F(MainWindowTest, ShiftPrintScreenDumpsDebugInformation) {
  InstallScenarioFakes();
  Send(WM_KEYUP, VK_SNAPSHOT);
  EXPECT_TRUE(g_scenarioCalls.empty());
  win::SetKeyDown(VK_SHIFT, true);
  Send(WM_KEYUP, VK_SNAPSHOT);
  win::SetKeyDown(VK_SHIFT, false);
  EXPECT_EQ(g_scenarioCalls, (std::vector<std::string>{"DumpDebugInfo"}));
}

TEST_F(MainWindowTest, PaintRedrawsWithoutTimeOrShowsTheMoviePictureDuringAMovie) {
  auto* p = new LoggingProcess("Script");
  InvalidateRect(g_hWnd, nullptr, FALSE);
  Send(WM_PAINT);
  EXPECT_EQ(p->dts, std::vector<double>{0.0});
  EXPECT_TRUE(CallsStartingWith("Poll").empty());
  EXPECT_TRUE(CallsStartingWith("Movie_Redraw").empty());
  g_moviePlaying = true;
  Send(WM_PAINT);
  EXPECT_EQ(p->dts.size(), 1u);
  EXPECT_EQ(CallsStartingWith("Movie_Redraw").size(), 1u);
}

// --- queued message boxes ---

TEST_F(MainWindowTest, QueuedMessageBoxIsShownInDialogModeAndFreed) {
  const std::string text = text::Utf8ToCp932("セーブしました");
  ASSERT_TRUE(PostMessageBox(g_hWnd, text.c_str(), g_TextNotice, MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(PendingMessageBoxCount(), 1u);
  bool dialogMode = false;
  win::headless::OnMessageBox([&](const win::headless::ShownMessageBox&) { dialogMode = g_DialogMode == 1; });
  DrainQueue();
  ASSERT_EQ(win::headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(win::headless::MessageBoxes()[0].text, text);
  EXPECT_EQ(win::headless::MessageBoxes()[0].caption, g_TextNotice);
  EXPECT_TRUE(dialogMode);
  EXPECT_EQ(g_DialogMode, 0);
  EXPECT_EQ(PendingMessageBoxCount(), 0u);
}

TEST_F(MainWindowTest, QueuedMessageBoxNeverLeaks) {
  // Consumed on the way by the top process: not shown, still freed.
  auto* p = new LoggingProcess("Script");
  p->consumeMessage = WM_APP_MESSAGEBOX;
  PostMessageBox(g_hWnd, "a", "b", MB_OK);
  DrainQueue();
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  EXPECT_EQ(PendingMessageBoxCount(), 0u);
  // A forged lParam is no record: nothing is shown or freed.
  p->consumeMessage = 0;
  QueuedMessageBox fake{nullptr, "x", "y", 0};
  Send(WM_APP_MESSAGEBOX, 0, reinterpret_cast<LPARAM>(&fake));
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  // The window goes while the box waits.
  PostMessageBox(g_hWnd, "a", "b", MB_OK);
  EXPECT_EQ(PendingMessageBoxCount(), 1u);
  DestroyWindow(g_hWnd);
  EXPECT_EQ(PendingMessageBoxCount(), 0u);
  // No window at all: the post fails and the record is freed at once.
  EXPECT_FALSE(PostMessageBox(nullptr, "a", "b", MB_OK));
  g_hWnd = nullptr;
  EXPECT_FALSE(PostMessageBox(nullptr, "a", "b", MB_OK));
  EXPECT_EQ(PendingMessageBoxCount(), 0u);
}

}  // namespace
}  // namespace apptest
