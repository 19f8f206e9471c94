#include "app/Launcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/Account.h"
#include "app/ConfigDialog.h"
#include "app/InfoQuery.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/ScreenMode.h"
#include "app/Servers.h"
#include "app/StartupSettings.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Internet.h"
#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/base/Registry.h"
#include "framework/base/Version.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DUtil.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

std::vector<D3DDISPLAYMODE> g_DisplayModes;

namespace {

constexpr int kLauncherDialog = 220, kSettingsPage = 221, kNewsPage = 222;
constexpr int kTab = 1203, kKeyConfigButton = 1354, kNewsView = 1297;
constexpr uintptr_t kKeyConfigTimer = 1, kMountTimer = 2;

// Launcher state; main thread only.
struct Launcher {
  LauncherOptions options;
  HWND dialog = nullptr;
  HWND page = nullptr;
  int tabIndex = 0;
  int lastCommand = 0;
  bool mountTimer = false;
  long keyConfigPid = -1;
  bool startLogin = false;  // the login running is the start button's own, not a connection test
};
Launcher g_launcher;

void WriteMain(const char* name, int value) {
  SetRegistryDword(g_RegSectionMain, name, static_cast<uint32_t>(value));
}

int ReadMain(const char* name, int fallback) {
  uint32_t v = 0;
  return GetRegistry(g_RegSectionMain, name, &v, 0) ? static_cast<int>(v) : fallback;
}

bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

void Check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

void Enable(HWND page, int id, bool on) { EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE); }

D3DDISPLAYMODE DesktopMode() {
  D3DDISPLAYMODE mode{1280, 720, 60, D3DFMT_X8R8G8B8};
  GetAdapterInfo()->GetDisplayMode(&mode);
  return mode;
}

uint32_t FormatBits(D3DFORMAT format) {
  uint32_t bits = 0;
  D3D_GetFormatName(format, &bits);
  return bits;
}

// Capabilities the settings depend on; without a Direct3D object everything is allowed.
struct DeviceAbilities {
  bool colourCursor = true;
  bool pixelShader20 = true;
};

DeviceAbilities ReadAbilities() {
  DeviceAbilities a;
  if (g_pD3DApp && g_pD3DApp->pD3D) {
    g_pD3DApp->GetDeviceCaps(0, g_DevType == 2 ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL);
    a.colourCursor = (g_pD3DApp->caps.CursorCaps & 1) != 0;  // D3DCURSORCAPS_COLOR
    a.pixelShader20 = g_pD3DApp->caps.PixelShaderVersion >= 0xFFFF0200u;
  }
  return a;
}

void FillCombo(HWND page, int id, const char* const* texts, int count, int selected) {
  SendDlgItemMessageA(page, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i)
    SendDlgItemMessageA(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i]));
  SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// The resolution list for the current settings; selects the stored size, or, when no entry
// has it, snaps the size to the listed 1280 x 720 (or the largest entry) for this run.
void FillModeList(HWND page, bool windowed, const D3DDISPLAYMODE& desktop) {
  const D3DFORMAT format = g_PresentParams.BackBufferFormat;
  const int refreshToUse =
      windowed || g_RefreshRate == 0 ? static_cast<int>(desktop.RefreshRate) : g_RefreshRate;
  g_DisplayModes.clear();
  IAdapterInfo* adapter = GetAdapterInfo();
  for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
    const UINT count = adapter->ModeCount(f);
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE m{};
      if (FAILED(adapter->EnumMode(f, i, &m)) || m.Format != format || m.Width < 640 || m.Height < 360)
        continue;
      if (windowed &&
          (m.Width >= desktop.Width || m.Height >= desktop.Height || m.RefreshRate != desktop.RefreshRate))
        continue;
      // Full screen shows the picture scaled to the screen: a size beyond it would only be
      // drawn larger to be shrunk again.
      if (!windowed && (m.Width > desktop.Width || m.Height > desktop.Height)) continue;
      if (std::find_if(g_DisplayModes.begin(), g_DisplayModes.end(), [&](const D3DDISPLAYMODE& o) {
            return o.Width == m.Width && o.Height == m.Height && o.RefreshRate == m.RefreshRate;
          }) == g_DisplayModes.end())
        g_DisplayModes.push_back(m);
    }
  }
  const bool has720 = std::any_of(g_DisplayModes.begin(), g_DisplayModes.end(),
                                  [](const D3DDISPLAYMODE& m) { return m.Width == 1280 && m.Height == 720; });
  const UINT refresh = static_cast<UINT>(refreshToUse);
  if (!has720) {
    if (desktop.Width < 1280 || desktop.Height < 720) {
      g_DisplayModes.push_back({640, 360, refresh, format});
      if (g_ScreenWidth > 1279 || g_ScreenHeight > 719) {
        g_ScreenWidth = 640;
        g_ScreenHeight = 360;
      }
    } else {
      g_DisplayModes.push_back({1280, 720, refresh, format});
    }
  }
  std::stable_sort(g_DisplayModes.begin(), g_DisplayModes.end(), CompareDisplayModes);

  auto matches = [&](const D3DDISPLAYMODE& m, bool refreshToo) {
    return static_cast<int>(m.Width) == g_ScreenWidth && static_cast<int>(m.Height) == g_ScreenHeight &&
           (!refreshToo || static_cast<int>(m.RefreshRate) == refreshToUse);
  };
  auto pick =
      std::find_if(g_DisplayModes.begin(), g_DisplayModes.end(), [&](auto& m) { return matches(m, true); });
  if (pick != g_DisplayModes.end()) {
    g_RefreshRate = static_cast<int>(pick->RefreshRate);
  } else {
    // The stored size at another refresh rate keeps the stored rate.
    pick = std::find_if(g_DisplayModes.begin(), g_DisplayModes.end(),
                        [&](auto& m) { return matches(m, false); });
  }
  if (pick == g_DisplayModes.end()) {
    pick = std::find_if(g_DisplayModes.begin(), g_DisplayModes.end(),
                        [](const D3DDISPLAYMODE& m) { return m.Width == 1280 && m.Height == 720; });
    if (pick == g_DisplayModes.end()) pick = g_DisplayModes.end() - 1;
    LogPrintf("Launcher: %d x %d is not among the screen modes; %u x %u is used.", g_ScreenWidth,
              g_ScreenHeight, pick->Width, pick->Height);
    g_ScreenWidth = static_cast<int>(pick->Width);
    g_ScreenHeight = static_cast<int>(pick->Height);
    g_RefreshRate = static_cast<int>(pick->RefreshRate);
  }
  g_PresentParams.BackBufferWidth = static_cast<UINT>(g_ScreenWidth);
  g_PresentParams.BackBufferHeight = static_cast<UINT>(g_ScreenHeight);

  if (!page) return;
  SendDlgItemMessageA(page, 1264, CB_RESETCONTENT, 0, 0);
  for (const D3DDISPLAYMODE& m : g_DisplayModes) {
    const std::string text = DisplayModeText(m);
    SendDlgItemMessageA(page, 1264, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendDlgItemMessageA(page, 1264, CB_SETCURSEL, static_cast<WPARAM>(pick - g_DisplayModes.begin()), 0);
}

void AddDepthFormatItem(HWND page, const char* text, D3DFORMAT format, D3DFORMAT selected) {
  if (format != 0 &&
      FAILED(GetAdapterInfo()->CheckDepthStencilMatch(g_PresentParams.BackBufferFormat, format)))
    return;
  const LRESULT index = SendDlgItemMessageA(page, 1242, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (index < 0) return;
  SendDlgItemMessageA(page, 1242, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(format));
  if (format == selected) SendDlgItemMessageA(page, 1242, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// The launcher itself has none of the settings page's controls.
bool IsSettingsPage(HWND window) { return window && GetDlgItem(window, 1264); }

// A stored size that a window cannot have goes back to the design size.
void ResetSizeWhenItCannotBeWindowed(bool fullScreen) {
  const D3DDISPLAYMODE desktop = DesktopMode();
  const int w = ReadMain("ScreenWidth", 1280), h = ReadMain("ScreenHeight", 720);
  if (!fullScreen && (w >= static_cast<int>(desktop.Width) || h >= static_cast<int>(desktop.Height))) {
    g_ScreenWidth = 1280;
    g_ScreenHeight = 720;
    WriteMain("ScreenWidth", 1280);
    WriteMain("ScreenHeight", 720);
  }
}

void WriteSize(int w, int h, int refresh) {
  g_ScreenWidth = w;
  g_ScreenHeight = h;
  WriteMain("ScreenWidth", w);
  WriteMain("ScreenHeight", h);
  WriteMain("RefreshRate", refresh);
}

// The settings page shown now, if any, offers the connection test again.
void OfferLoginTest() {
  if (!IsSettingsPage(g_launcher.page)) return;
  Enable(g_launcher.page, 1419, g_ConnectNetwork != 0);
  SetDlgItemTextA(g_launcher.page, 1419, g_TextLoginTest);
}

// The result of a connection test, on the page that started it.
void ShowLoginResult(HWND page, const LoginResult& result) {
  if (net::Quitting()) {
    // The quit ended it: the player is leaving and is told nothing.
  } else if (!result.fetched) {
    MessageBoxA(page, g_TextConnectFailed, g_TextError, MB_OK | MB_ICONEXCLAMATION);
  } else {
    const bool ok = result.reply.code == 100;
    MessageBoxA(page, result.reply.message.c_str(), ok ? g_TextLoginSucceeded : g_TextError,
                MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
  }
  Enable(page, 1419, true);
  SetDlgItemTextA(page, 1419, g_TextLoginTest);
}

// Commands of the network part of the settings page; true when handled.
bool AccountCommand(HWND page, int id, int code) {
  switch (id) {
    case 1293:
    case 1294:
      if (code != BN_CLICKED) return true;
      if (id == 1293) {
        g_ConnectNetwork = Checked(page, 1293) ? 1 : 0;
        WriteMain("ConnectNetwork", g_ConnectNetwork);
      } else {
        g_AutoUpdate = Checked(page, 1294) ? 1 : 0;
        WriteMain("AutoUpdate", g_AutoUpdate);
      }
      InitAccountControls(page);
      if (id == 1294 && g_ConnectNetwork && g_AutoUpdate && g_launcher.options.checkUpdate &&
          g_launcher.options.checkUpdate(page) != 0)
        EndDialog(g_launcher.dialog, 2);
      return true;
    case 1366:
    case 1367: {
      if (code != EN_KILLFOCUS) return true;
      char user[kAccountFieldBytes + 1] = {}, password[kAccountFieldBytes + 1] = {};
      GetDlgItemTextA(page, 1366, user, sizeof user);
      GetDlgItemTextA(page, 1367, password, sizeof password);
      StoreAccount(user, password);
      std::fill(std::begin(password), std::end(password), '\0');
      return true;
    }
    case 1419:
      // The launcher itself hears of the end: the page may be gone by then (another tab).
      if (code == BN_CLICKED && StartLogin(g_launcher.dialog ? g_launcher.dialog : page)) {
        Enable(page, 1419, false);
        SetDlgItemTextA(page, 1419, g_TextLoggingIn);
      }
      return true;
    case 1420:
      if (code == BN_CLICKED && MessageBoxA(page, g_TextAskClearAccount, g_TextConfirm,
                                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        ClearAccount();
        SetDlgItemTextA(page, 1366, "");
        SetDlgItemTextA(page, 1367, "");
      }
      return true;
    default: return false;
  }
}

void ScreenPageCommand(HWND page, int id, int code) {
  switch (id) {
    case 1002:
    case 1003:
    case 1216:
    case 1217:
      if (code != BN_CLICKED) return;
      g_HWCursor = Checked(page, 1216);
      g_ShaderEnable = Checked(page, 1217);
      // Only the box that was clicked: the others show the store's values, or defaults where
      // it could not be read as the page was filled, which must not be written over it.
      if (id == 1003) WriteMain("Vsync", Checked(page, 1003));
      if (id == 1216) WriteMain("HWCursor", g_HWCursor);
      if (id == 1217) WriteMain("ShaderEnable", g_ShaderEnable);
      if (id == 1002) WriteMain("Fullcolor", Checked(page, 1002));
      [[fallthrough]];
    case 1001: {
      if (code != BN_CLICKED) return;
      const bool fullScreen = Checked(page, 1001);
      ResetSizeWhenItCannotBeWindowed(fullScreen);
      if (id == 1001) WriteMain("Fullscreen", fullScreen);
      InitScreenPage(page);
      return;
    }
    case 1264: {
      if (code != CBN_SELCHANGE) return;
      const LRESULT i = SendDlgItemMessageA(page, 1264, CB_GETCURSEL, 0, 0);
      if (i < 0 || static_cast<size_t>(i) >= g_DisplayModes.size()) return;
      const D3DDISPLAYMODE m = g_DisplayModes[static_cast<size_t>(i)];
      WriteSize(static_cast<int>(m.Width), static_cast<int>(m.Height), static_cast<int>(m.RefreshRate));
      InitScreenPage(page);
      return;
    }
    case 1265:
    case 1267: {
      if (code != BN_CLICKED) return;
      const D3DDISPLAYMODE desktop = DesktopMode();
      if (id == 1265) {
        WriteMain("Fullscreen", 1);
        WriteSize(static_cast<int>(desktop.Width), static_cast<int>(desktop.Height),
                  static_cast<int>(desktop.RefreshRate));
      } else {
        WriteMain("Fullscreen", 0);
        WriteSize(1280, 720, 0);
      }
      WriteMain("Fullcolor", FormatBits(desktop.Format) > 16);
      InitScreenPage(page);
      return;
    }
    case 1266:
      if (code != BN_CLICKED) return;
      WriteSize(1280, 720, 0);
      InitScreenPage(page);
      return;
    case 1201: {
      if (code != CBN_SELCHANGE) return;
      const int q = std::clamp(static_cast<int>(SendDlgItemMessageA(page, 1201, CB_GETCURSEL, 0, 0)), 0, 2);
      WriteMain("DrawMode", q);
      WriteMain("DepthFormat", q < 2 ? 0 : static_cast<int>(D3DFMT_D16));
      WriteMain("FieldReduce", q > 0);
      WriteMain("CharReduce", q > 1);
      InitScreenPage(page);
      return;
    }
    case 1374:
      if (code != BN_CLICKED || MessageBoxA(page, g_TextAskResetPage, g_TextConfirm,
                                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
      for (const char* name :
           {"Fullscreen", "Fullcolor", "DepthFormat", "FieldReduce", "CharReduce", "HWCursor", "Vsync"})
        DeleteRegistry(g_RegSectionMain, name);
      g_ShaderEnable = 1;
      DeleteRegistry(g_RegSectionMain, "ShaderEnable");
      WriteSize(1280, 720, 0);
      if (IsWindowEnabled(GetDlgItem(page, 1216))) {
        g_HWCursor = 1;
        Check(page, 1216, true);
        WriteMain("HWCursor", 1);
      }
      WriteMain("DrawMode", 0);
      SendDlgItemMessageA(page, 1201, CB_SETCURSEL, 0, 0);
      SendMessageA(page, WM_COMMAND, MAKEWPARAM(1201, CBN_SELCHANGE), 0);
      g_ConnectNetwork = 1;
      g_AutoUpdate = 1;
      WriteMain("ConnectNetwork", 1);
      WriteMain("AutoUpdate", 1);
      InitAccountControls(page);
      return;
    default: AccountCommand(page, id, code); return;
  }
}

// The settings page's explanation tips; the account boxes get theirs although the template
// hides them. 1408 (resetting the other settings) is not on this page and gets nothing.
void AttachScreenPageTips(HWND page) {
  const struct {
    int id;
    const char* text;
  } tips[] = {
      {1001, g_TextTipFullscreen},        {1002, g_TextTipFullcolor},    {1264, g_TextTipResolution},
      {1266, g_TextTipRestoreResolution}, {1267, g_TextTipStandardMode}, {1265, g_TextTipDesktopMode},
      {1408, g_TextTipResetOther},        {1201, g_TextTipDrawMode},     {1242, g_TextTipDepthFormat},
      {1243, g_TextTipFieldReduce},       {1244, g_TextTipCharReduce},   {1003, g_TextTipVsync},
      {1216, g_TextTipHWCursor},          {1217, g_TextTipShader},       {1374, g_TextTipResetPage},
      {1293, g_TextTipConnectNetwork},    {1294, g_TextTipAutoUpdate},   {1366, g_TextTipUserName},
      {1367, g_TextTipPassword},          {1419, g_TextTipLoginTest},    {1420, g_TextTipClearAccount},
  };
  for (const auto& tip : tips) SetDlgItemToolTip(page, tip.id, tip.text);
}

INT_PTR ScreenPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      EnableDialogTheme(page);
      SetClassLongPtrA(page, GCL_HICON,
                       reinterpret_cast<uintptr_t>(LoadIconA(g_hInstance, MAKEINTRESOURCEA(IDI_MAINICON))));
      SetWindowTextA(page, GetFileDescription());
      AttachScreenPageTips(page);
      InitScreenPage(page);
      InitAccountControls(page);
      return TRUE;
    case WM_COMMAND: ScreenPageCommand(page, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_LOGIN_DONE:
      if (auto result = CollectLogin(0)) ShowLoginResult(page, *result);
      return TRUE;
    default: return FALSE;
  }
}

// A local file as a URI: each part of the path percent-encoded, the slashes kept.
std::string FileUri(const std::string& diskPath) {
  std::string uri = "file://";
  for (size_t start = 0;;) {
    const size_t slash = diskPath.find('/', start);
    uri += UrlEncode(std::string_view(diskPath).substr(start, slash - start));
    if (slash == std::string::npos) return uri;
    uri += '/';
    start = slash + 1;
  }
}

// The news come from the information server with the network on, else from the manual's
// index page beside the program; both get the identification query. The address is never
// logged: the query may carry the stored account.
INT_PTR NewsPageProc(HWND page, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  EnableDialogTheme(page);
  const std::string base =
      g_ConnectNetwork ? GetInfoServerUrl() : FileUri(ToDiskSpelling(GetFilePath(4, "index.html")));
  SetDlgItemTextA(page, kNewsView, (base + "?" + MakeInfoQueryFor(base, g_UserAccount, "News page")).c_str());
  return TRUE;
}

// A page is made in the tab control; its procedure then moves it onto the dialog where the
// tab shows it.
HWND CreateLauncherPage(HWND tab, int index) {
  g_launcher.tabIndex = index;
  switch (index) {
    case 0: return CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(kNewsPage), tab, &NewsPageProc, 0);
    case 1: return CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(kSettingsPage), tab, &ScreenPageProc, 0);
    default: return nullptr;
  }
}

void ShowPage(HWND dialog, int index) {
  if (g_launcher.page) DestroyWindow(g_launcher.page);
  g_launcher.page = CreateLauncherPage(GetDlgItem(dialog, kTab), index);
  if (g_launcher.page) ShowWindow(g_launcher.page, SW_SHOW);
}

// The start button: a login still running is waited for briefly; with the network on and an
// account stored, the login runs now (5 s at most) and a failure asks whether to start anyway.
// A login that outlasts the wait is still collected when it ends (WM_LOGIN_DONE, or after the
// launcher has closed its timer), so its parameters reach the game whenever they come.
void StartGame(HWND dialog) {
  if (IsLoginRunning() && CollectLogin(1000)) {
    g_launcher.startLogin = false;
    OfferLoginTest();
  }
  if (!IsLoginRunning() && g_ConnectNetwork && !g_UserAccount.empty()) {
    g_launcher.startLogin = StartLogin(dialog);
    if (g_launcher.startLogin && IsSettingsPage(g_launcher.page)) {
      Enable(g_launcher.page, 1419, false);
      SetDlgItemTextA(g_launcher.page, 1419, g_TextLoggingIn);
    }
    if (CollectLogin(5000)) {
      g_launcher.startLogin = false;
      OfferLoginTest();
    }
    // A login the quit ended did not fail: nothing is asked, and the quit ends the launcher.
    if (net::Quitting()) return;
    if (!g_LoginSucceeded && MessageBoxA(dialog, g_TextAskStartAfterLoginFailed, g_TextError,
                                         MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
      return;
  }
  EndDialog(dialog, 1);
}

void StartKeyConfig(HWND dialog) {
  // The program beside the executable, given the launcher's window as a decimal number.
  const std::string path = ToDiskSpelling(GetFilePath(0, "padconfig.exe"));
  const long pid = win::StartProgram(path, {std::to_string(reinterpret_cast<uintptr_t>(dialog))});
  if (pid < 0) {
    MessageBoxA(dialog, g_TextKeyConfigFailed, g_TextError, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  g_launcher.keyConfigPid = pid;
  SetTimer(dialog, kKeyConfigTimer, 100, nullptr);
}

INT_PTR LauncherDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_launcher.dialog = dialog;
      SetClassLongPtrA(dialog, GCL_HICON,
                       reinterpret_cast<uintptr_t>(LoadIconA(g_hInstance, MAKEINTRESOURCEA(IDI_MAINICON))));
      SetWindowTextA(dialog, GetFileDescription());
      const char* tabs[2] = {g_TextTabNews, g_TextTabSettings};
      for (int i = 0; i < 2; ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(tabs[i]);
        SendDlgItemMessageA(dialog, kTab, TCM_INSERTITEMA, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(&item));
      }
      SendDlgItemMessageA(dialog, kTab, TCM_SETCURSEL, 0, 0);
      ShowPage(dialog, 0);
      g_launcher.lastCommand = 0;
      InitScreenPage(dialog);
      SetDlgItemTextA(dialog, IDOK, g_TextLoading);
      Enable(dialog, IDOK, false);
      g_launcher.mountTimer = SetTimer(dialog, kMountTimer, 100, nullptr) != 0;
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kKeyConfigTimer && g_launcher.keyConfigPid >= 0 &&
          win::WaitProgram(g_launcher.keyConfigPid, 0)) {
        KillTimer(dialog, kKeyConfigTimer);
        g_launcher.keyConfigPid = -1;
      }
      if (wParam == kMountTimer && g_launcher.mountTimer && IsPackMounted()) {
        SetDlgItemTextA(dialog, IDOK, g_TextStartGame);
        Enable(dialog, IDOK, true);
        KillTimer(dialog, kMountTimer);
        g_launcher.mountTimer = false;
        if (g_launcher.options.startWhenReady) {
          LogPrintf("test: the launcher starts the game");
          PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
      }
      return TRUE;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lParam);
      if (n && n->idFrom == static_cast<uintptr_t>(kTab) && n->code == TCN_SELCHANGE) {
        const int index = static_cast<int>(SendDlgItemMessageA(dialog, kTab, TCM_GETCURSEL, 0, 0));
        ShowPage(dialog, index);
      }
      return TRUE;
    }
    case WM_LOGIN_DONE:
      if (auto result = CollectLogin(0)) {
        if (g_launcher.startLogin) {
          // The start button's login shows nothing of its own: its result is published now.
          g_launcher.startLogin = false;
          OfferLoginTest();
        } else {
          // The connection test's answer goes to the page that shows the test now, if any.
          ShowLoginResult(IsSettingsPage(g_launcher.page) ? g_launcher.page : dialog, *result);
        }
      }
      return TRUE;
    case WM_COMMAND:
      g_launcher.lastCommand = LOWORD(wParam);
      switch (LOWORD(wParam)) {
        case IDOK: StartGame(dialog); break;
        case IDCANCEL: EndDialog(dialog, 2); break;
        case kKeyConfigButton: StartKeyConfig(dialog); break;
        default: break;
      }
      return TRUE;
    case WM_CLOSE: EndDialog(dialog, 2); return TRUE;
    case WM_DESTROY:
      if (g_launcher.keyConfigPid >= 0) {
        KillTimer(dialog, kKeyConfigTimer);
        // Still running: nobody watches it any more, so it is reaped whenever it ends.
        win::ForgetProgram(g_launcher.keyConfigPid);
      }
      if (g_launcher.mountTimer) KillTimer(dialog, kMountTimer);
      // A login still running is collected when it ends, in the game's loop.
      if (IsLoginRunning()) {
        SetLoginNotify(nullptr);
        CollectLoginWhenDone();
      }
      g_launcher.keyConfigPid = -1;
      g_launcher.mountTimer = false;
      g_launcher.page = nullptr;
      g_launcher.dialog = nullptr;
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

bool CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  const uint32_t ba = FormatBits(a.Format), bb = FormatBits(b.Format);
  if (ba != bb) return ba < bb;
  if (a.Width != b.Width) return a.Width < b.Width;
  if (a.Height != b.Height) return a.Height < b.Height;
  return a.RefreshRate < b.RefreshRate;
}

std::string DisplayModeText(const D3DDISPLAYMODE& m) {
  const double shape = static_cast<double>(m.Width) / static_cast<double>(m.Height) - 1.7777778;
  const char* suffix = shape > 0.01 ? g_TextAspectWide : shape < -0.01 ? g_TextAspectTall : "";
  char text[128];
  std::snprintf(text, sizeof text, "%d x %d x %d %dHz %s", static_cast<int>(m.Width),
                static_cast<int>(m.Height), static_cast<int>(FormatBits(m.Format)),
                static_cast<int>(m.RefreshRate), suffix);
  return text;
}

void InitScreenPage(HWND window) {
  ReadScreenSettings();
  const DeviceAbilities abilities = ReadAbilities();
  const uint32_t support = GetAdapterInfo()->ModeSupport();
  bool fullScreen = g_Fullscreen != 0;
  if (!(support & kModeWindowedDesktop)) fullScreen = true;
  g_Fullscreen = fullScreen ? 1 : 0;
  g_PresentParams.Windowed = fullScreen ? FALSE : TRUE;
  if (!abilities.colourCursor) g_HWCursor = 0;
  if (!abilities.pixelShader20) g_ShaderEnable = 0;
  SetupPresentParams();

  HWND page = IsSettingsPage(window) ? window : nullptr;
  const D3DDISPLAYMODE desktop = DesktopMode();
  FillModeList(page, !fullScreen, desktop);
  SetupPresentParams();  // the refresh rate of the chosen mode
  LogPrintf("Launcher: %dx%d %s", g_ScreenWidth, g_ScreenHeight, fullScreen ? "full-screen" : "windowed");
  if (!page) return;

  FillCombo(page, 1201, g_TextDrawMode, 3, std::clamp(ReadMain("DrawMode", 0), 0, 2));
  const uint32_t bits = FormatBits(g_PresentParams.BackBufferFormat);
  Check(page, 1001, fullScreen);
  Check(page, 1002, bits > 16);
  Enable(page, 1001, (support & kModeWindowedDesktop) != 0);
  Enable(page, 1002, fullScreen && (support & kModeFullscreenX8R8G8B8) != 0);
  Check(page, 1003, g_PresentParams.PresentationInterval == D3DPRESENT_INTERVAL_DEFAULT);
  Enable(page, 1003, fullScreen);
  Enable(page, 1216, abilities.colourCursor);
  Check(page, 1216, g_HWCursor != 0);
  Enable(page, 1217, abilities.pixelShader20);
  Check(page, 1217, g_ShaderEnable != 0);

  FillCombo(page, 1243, g_TextReduce, 3, std::clamp(g_FieldReduce, 0, 2));
  FillCombo(page, 1244, g_TextReduce, 2, std::clamp(g_CharReduce, 0, 1));
  SendDlgItemMessageA(page, 1242, CB_RESETCONTENT, 0, 0);
  if (!g_PresentParams.EnableAutoDepthStencil) {
    Enable(page, 1253, false);
    Enable(page, 1242, false);
  } else {
    const D3DFORMAT stored = static_cast<D3DFORMAT>(ReadMain("DepthFormat", 0));
    AddDepthFormatItem(page, "AUTO", static_cast<D3DFORMAT>(0), stored);
    AddDepthFormatItem(page, "16bit", D3DFMT_D16, stored);
    AddDepthFormatItem(page, "24bit", D3DFMT_D24X8, stored);
    AddDepthFormatItem(page, "32bit", D3DFMT_D32, stored);
  }
}

void InitAccountControls(HWND page) {
  Check(page, 1293, g_ConnectNetwork != 0);
  Check(page, 1294, g_AutoUpdate != 0);
  for (int id : {1294, 1417, 1418, 1366, 1367, 1420, 1419}) Enable(page, id, g_ConnectNetwork != 0);
  // A test still running (started on a page since closed) ends on the launcher, which then
  // gives the button back.
  if (IsLoginRunning()) Enable(page, 1419, false);
  std::string user, password;
  if (ReadAccount(&user, &password)) {
    SetDlgItemTextA(page, 1366, user.c_str());
    SetDlgItemTextA(page, 1367, password.c_str());
  }
  std::fill(password.begin(), password.end(), '\0');
  SetDlgItemTextA(page, 1419, IsLoginRunning() ? g_TextLoggingIn : g_TextLoginTest);
}

HWND LauncherPage() { return g_launcher.page; }

int RunLauncher(const LauncherOptions& options) {
  g_launcher = Launcher{};
  g_launcher.options = options;
  InstallGameResources();
  const INT_PTR result =
      DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(kLauncherDialog), nullptr, &LauncherDlgProc, 0);
  if (result != 1 && result != 2) {
    // A quit signal ends the dialog's loop: the program ends as it does on cancel.
    if (QuitSignalled()) return 2;
    LogPrintf("Launcher: the dialog could not be shown (%d)", static_cast<int>(result));
    return 2;
  }
  return static_cast<int>(result);
}
