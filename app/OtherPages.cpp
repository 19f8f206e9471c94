// The other page and the system information page of the settings dialog.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/ConfigDialog.h"
#include "app/ConfigPages.h"
#include "app/FrameStep.h"
#include "app/ScenarioServices.h"
#include "framework/base/DiskPath.h"
#include "framework/base/FilePath.h"
#include "framework/base/Product.h"
#include "framework/base/Registry.h"
#include "framework/base/SysInfo.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/sound/DirectSound.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

namespace {

// Other page.
constexpr int IDC_CURSOR_AUTO = 1211, IDC_CURSOR_LABEL = 1219, IDC_CURSOR_SPEED = 1213, IDC_BALLOON = 1209,
              IDC_BALLOON_LABEL = 1212, IDC_BALLOON_TIME = 1210, IDC_WINDOW_DISGUISE = 1362,
              IDC_FULLSCREEN_DISGUISE = 1363, IDC_ADV_EFFECT = 1241, IDC_BTL_SKIP = 2243, IDC_BTL_TEXT = 2244,
              IDC_FILTER_MIN = 1255, IDC_FILTER_MAG = 1258, IDC_RESCUE = 1298, IDC_RESCUE_LABEL = 1420,
              IDC_RESERVE_RESCUE = 1364, IDC_OTHER_RESET = 1371;
// System information page.
constexpr int IDC_CPU = 1225, IDC_CLOCK = 1236, IDC_OS = 1229, IDC_MEMORY = 1226, IDC_DRIVE = 1228,
              IDC_DRIVE_SIZE = 1230, IDC_DRIVE_FREE = 1231, IDC_VIDEO = 1232, IDC_VIDEO_VERSION = 1233,
              IDC_SOUND = 1234, IDC_SOUND_VERSION = 1235, IDC_DETAIL = 1227, IDC_REPORT = 1207,
              IDC_COPY = 1206;
// The controls that ShowDetail hides while the full report is shown. A summary field added to the
// page must be listed here too, or it stays visible over the report. The size is fixed at 11, so
// it has to grow with the list.
constexpr int kSummaryFields[11] = {IDC_CPU,        IDC_MEMORY,        IDC_DRIVE, IDC_OS,
                                    IDC_DRIVE_SIZE, IDC_DRIVE_FREE,    IDC_VIDEO, IDC_VIDEO_VERSION,
                                    IDC_SOUND,      IDC_SOUND_VERSION, IDC_CLOCK};
constexpr int IDC_CLOSE_TIP = 2;

// Writes to the main registry section at once. The two texture filters use this path; the page's
// other settings wait for OtherPageDestroy.
void SetMain(const char* name, int value) {
  SetRegistryDword(g_RegSectionMain, name, static_cast<uint32_t>(value));
}
void Enable(HWND page, int id, bool on) { EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE); }
// Any nonzero state counts as checked, so the result is a plain 0 or 1 when it is stored in the
// int settings.
bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) != 0; }
void Check(HWND page, int id, int on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Other page -------------------------------------------------------------------------------------

// The page's reset set "LimitDifferenceCG" and "MovieSkip": only then are they written, as the
// page has no controls of its own for them.
bool g_scenarioSwitchesReset = false;

// The slider moves in steps of 500, so g_BalloonTime 1500 puts it at 3. A stored 700 puts it at 1,
// but the label is made from the exact value and still tells 0 and 7. WM_HSCROLL does the reverse
// sum, pos * 500.
void ShowBalloon(HWND page) {
  SendDlgItemMessageA(page, IDC_BALLOON_TIME, TBM_SETPOS, TRUE, g_BalloonTime / 500);
  SetDlgItemTextA(page, IDC_BALLOON_LABEL, BalloonDelayText(g_BalloonTime).c_str());
  Enable(page, IDC_BALLOON_LABEL, g_BalloonEnable);
  Enable(page, IDC_BALLOON_TIME, g_BalloonEnable);
}

// The slider runs against the setting: position = 5 - speed, so speed 4 sits at position 1 and
// speed 1 at position 4. WM_HSCROLL uses the same formula to get back, and the two must change
// together. `run` picks the table of names in CursorSpeedText.
void ShowCursorSpeed(HWND page, int run) {
  SendDlgItemMessageA(page, IDC_CURSOR_SPEED, TBM_SETPOS, TRUE, 5 - g_CursorSpeed);
  SetDlgItemTextA(page, IDC_CURSOR_LABEL, CursorSpeedText(g_CursorSpeed, run).c_str());
  Enable(page, IDC_CURSOR_LABEL, g_CursorAutoMove);
  Enable(page, IDC_CURSOR_SPEED, g_CursorAutoMove);
}

// The filters the device can do, from point (0) and linear (1) to anisotropic x2..x16.
void FillFilterList(HWND page, int id, bool magnification, int selected) {
  SendDlgItemMessageA(page, id, CB_RESETCONTENT, 0, 0);
  // Without a device there are no capabilities to ask, so the list stays empty and nothing can be
  // chosen from it.
  if (!g_pD3DApp) return;
  const D3DCAPS9& caps = g_pD3DApp->caps;
  for (int i = 0; i <= 5; ++i) {
    uint32_t need;
    // Entry i from 2 on stands for a degree of 1 << (i - 1): 2 gives x2 and 5 gives x16. With a
    // MaxAnisotropy of 8, entry 4 (x8) still passes and entry 5 is skipped.
    if (i == 0) need = magnification ? D3DPTFILTERCAPS_MAGFPOINT : D3DPTFILTERCAPS_MINFPOINT;
    else if (i == 1) need = magnification ? D3DPTFILTERCAPS_MAGFLINEAR : D3DPTFILTERCAPS_MINFLINEAR;
    else if ((1u << (i - 1)) <= caps.MaxAnisotropy)
      need = magnification ? D3DPTFILTERCAPS_MAGFANISOTROPIC : D3DPTFILTERCAPS_MINFANISOTROPIC;
    else continue;
    // The degree alone is not enough: the device must also report the filter type for this
    // direction, as minification and magnification have separate capability bits.
    if (!(caps.TextureFilterCaps & need)) continue;
    const LRESULT at =
        SendDlgItemMessageA(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_TextFilterName[i]));
    // The filter number goes into the item data because skipped entries make list positions and
    // filter numbers differ. If point is not offered, linear may stand at position 0 while its
    // number is still 1.
    SendDlgItemMessageA(page, id, CB_SETITEMDATA, static_cast<WPARAM>(at), i);
    // When the device cannot do the stored filter, no entry matches and the list opens with
    // nothing selected; the setting itself is not changed.
    if (i == selected) SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
}

// Searches by item data, not by position, for the reason given in FillFilterList. A value that is
// not listed leaves the selection as it was. CB_SETCURSEL sends no CBN_SELCHANGE, so FilterChosen
// does not run and the caller must set and store the value itself.
void SelectFilter(HWND page, int id, int value) {
  const LRESULT n = SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i)
    if (SendDlgItemMessageA(page, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == value)
      SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

// What the page showed when it opened.
ShownSettings g_otherShown;

void OtherPageInit(HWND page) {
  EnableDialogTheme(page);
  // Cleared at each opening, so that a reset made in an earlier showing of the page does not cause
  // the two switches to be written now.
  g_scenarioSwitchesReset = false;
  ReadUnreadSettingsIntoGame();
  // Ties each registry name to the global that holds its value. OtherPageDestroy writes by these
  // names, so a name used there needs an entry here. Several entries, such as "ShadowEnable" and
  // "DisableHitmark", have no control on this page. The texture filters are left out because they
  // are stored as soon as they change.
  g_otherShown.Take({{"BalloonEnable", &g_BalloonEnable},
                     {"BalloonTime", &g_BalloonTime},
                     {"AdvEffectEnable", &g_AdvEffectEnable},
                     {"BtlSkipEnable", &g_BtlSkipEnable},
                     {"BtlTextVisible", &g_BtlTextVisible},
                     {"ShadowEnable", &g_ShadowEnable},
                     {"GlareEnable", &g_GlareEnable},
                     {"BumpEnable", &g_BumpEnable},
                     {"ReflectLevel", &g_ReflectLevel},
                     {"CursorAutoMove", &g_CursorAutoMove},
                     {"CursorSpeed", &g_CursorSpeed},
                     {"LimitDifferenceCG", &g_LimitDifferenceCG},
                     {"MovieSkip", &g_MovieSkip},
                     {"HSceneSkip", &g_HSceneSkip},
                     {"WindowDisguiseType", &g_WindowDisguiseType},
                     {"FullScreenDisguiseType", &g_FullScreenDisguiseType},
                     {"DisableHitmark", &g_DisableHitmark},
                     {"BitEffectVisible", &g_BitEffectVisible},
                     {"ShadowVisible", &g_ShadowVisible},
                     {"BattleDifficulty", &g_BattleDifficulty},
                     {"EnableRescue", &g_EnableRescue},
                     {"ReserveRescue", &g_ReserveRescue}});
  // These three boxes have no case in OtherPageCommand; their state reaches the globals when
  // OtherPageDestroy reads it.
  Check(page, IDC_ADV_EFFECT, g_AdvEffectEnable);
  Check(page, IDC_BTL_SKIP, g_BtlSkipEnable);
  Check(page, IDC_BTL_TEXT, g_BtlTextVisible);
  // Both lists get the same names in the same order, and the list position is itself the stored
  // disguise type.
  for (int id : {IDC_WINDOW_DISGUISE, IDC_FULLSCREEN_DISGUISE}) {
    for (const char* name : g_TextDisguiseType)
      SendDlgItemMessageA(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    const int type = id == IDC_WINDOW_DISGUISE ? g_WindowDisguiseType : g_FullScreenDisguiseType;
    SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(type), 0);
  }
  Check(page, IDC_BALLOON, g_BalloonEnable);
  SendDlgItemMessageA(page, IDC_BALLOON_TIME, TBM_SETTICFREQ, 1, 0);
  // Positions 0 to 3 stand for delays of 0, 500, 1000 and 1500.
  SendDlgItemMessageA(page, IDC_BALLOON_TIME, TBM_SETRANGE, TRUE, MAKELPARAM(0, 3));
  ShowBalloon(page);
  Check(page, IDC_CURSOR_AUTO, g_CursorAutoMove);
  SendDlgItemMessageA(page, IDC_CURSOR_SPEED, TBM_SETTICFREQ, 1, 0);
  SendDlgItemMessageA(page, IDC_CURSOR_SPEED, TBM_SETRANGE, TRUE, MAKELPARAM(1, 4));
  ShowCursorSpeed(page, 1);

  // Without a user account or with the network off, the rescue controls are greyed but still show
  // the current settings, and OtherPageDestroy still handles them.
  const bool rescue = !g_UserAccount.empty() && g_ConnectNetwork;
  for (int id : {IDC_RESCUE, IDC_RESERVE_RESCUE, IDC_RESCUE_LABEL}) Enable(page, id, rescue);
  Check(page, IDC_RESCUE, g_EnableRescue);
  SendDlgItemMessageA(page, IDC_RESERVE_RESCUE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(""));
  SendDlgItemMessageA(page, IDC_RESERVE_RESCUE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(""));
  SendDlgItemMessageA(page, IDC_RESERVE_RESCUE, CB_SETCURSEL, static_cast<WPARAM>(g_ReserveRescue), 0);

  // Must come before the two lists are filled, as they take their selection from
  // g_TextureFilterMin and g_TextureFilterMag.
  ReadTextureFilters();
  FillFilterList(page, IDC_FILTER_MIN, false, g_TextureFilterMin);
  FillFilterList(page, IDC_FILTER_MAG, true, g_TextureFilterMag);

  SetDlgItemToolTip(page, IDC_BALLOON, g_TextTipBalloonEnable);
  SetDlgItemToolTip(page, IDC_BALLOON_TIME, g_TextTipBalloonTime);
  SetDlgItemToolTip(page, IDC_CURSOR_AUTO, g_TextTipCursorAutoMove);
  SetDlgItemToolTip(page, IDC_CURSOR_SPEED, g_TextTipCursorSpeed);
  SetDlgItemToolTip(page, IDC_ADV_EFFECT, g_TextTipAdvEffect);
  SetDlgItemToolTip(page, IDC_BTL_SKIP, g_TextTipBtlSkip);
  SetDlgItemToolTip(page, IDC_BTL_TEXT, g_TextTipBtlText);
  SetDlgItemToolTip(page, IDC_FILTER_MIN, g_TextTipTextureFilter);
  SetDlgItemToolTip(page, IDC_FILTER_MAG, g_TextTipTextureFilter);
  SetDlgItemToolTip(page, IDC_WINDOW_DISGUISE, g_TextTipWindowDisguise);
  SetDlgItemToolTip(page, IDC_FULLSCREEN_DISGUISE, g_TextTipFullscreenDisguise);
  SetDlgItemToolTip(page, IDC_OTHER_RESET, g_TextTipResetPage);
  SetDlgItemToolTip(page, IDC_RESCUE, "");
  SetDlgItemToolTip(page, IDC_RESERVE_RESCUE, "");
  SetDlgItemToolTip(page, IDC_CLOSE_TIP, g_TextTipClose);
}

// A filter choice takes effect and is stored immediately, unlike the disguise lists, whose choice
// waits in a global until the page goes. The global is set before RunFrame so that the frame drawn
// there can use it.
void FilterChosen(HWND page, int id) {
  const LRESULT sel = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected, and that must not be used as an index for the
  // item data.
  if (sel < 0) return;
  const int value =
      static_cast<int>(SendDlgItemMessageA(page, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  if (id == IDC_FILTER_MIN) {
    g_TextureFilterMin = value;
    SetMain("TextureFilterMin", value);
  } else {
    g_TextureFilterMag = value;
    SetMain("TextureFilterMag", value);
  }
  RunFrame(0);  // the game draws again with the new filter
}

// Sets the globals and the controls together. Apart from the filters, nothing is written here;
// that happens in OtherPageDestroy. Settings not named below, such as the rescue ones, keep their
// values, and a refused question changes nothing.
void OtherPageReset(HWND page) {
  if (!AskResetPage(page)) return;
  g_CursorAutoMove = 1;
  g_CursorSpeed = 4;
  Check(page, IDC_CURSOR_AUTO, 1);
  ShowCursorSpeed(page, 1);
  g_BalloonEnable = 1;
  g_BalloonTime = 500;
  Check(page, IDC_BALLOON, 1);
  ShowBalloon(page);
  g_WindowDisguiseType = g_FullScreenDisguiseType = 1;
  SendDlgItemMessageA(page, IDC_WINDOW_DISGUISE, CB_SETCURSEL, 1, 0);
  SendDlgItemMessageA(page, IDC_FULLSCREEN_DISGUISE, CB_SETCURSEL, 1, 0);
  g_TextureFilterMin = g_TextureFilterMag = 1;
  // The filters are not in g_otherShown, so closing the page would not store them; they are
  // written here.
  SetMain("TextureFilterMin", 1);
  SetMain("TextureFilterMag", 1);
  SelectFilter(page, IDC_FILTER_MIN, 1);
  SelectFilter(page, IDC_FILTER_MAG, 1);
  g_AdvEffectEnable = 1;
  g_BtlSkipEnable = 0;
  g_BtlTextVisible = 0;
  g_LimitDifferenceCG = 0;
  g_MovieSkip = 0;
  g_HSceneSkip = 1;
  g_scenarioSwitchesReset = true;
  // The boxes must follow the globals set above: OtherPageDestroy reads these three back from the
  // controls and would otherwise undo the reset.
  Check(page, IDC_ADV_EFFECT, 1);
  Check(page, IDC_BTL_SKIP, 0);
  Check(page, IDC_BTL_TEXT, 0);
}

// The notification code is tested before the id, since list boxes and buttons report through the
// same WM_COMMAND message.
void OtherPageCommand(HWND page, int id, WORD code) {
  if (code == CBN_SELCHANGE) {
    if (id == IDC_FILTER_MIN || id == IDC_FILTER_MAG) {
      FilterChosen(page, id);
    } else if (id == IDC_WINDOW_DISGUISE || id == IDC_FULLSCREEN_DISGUISE) {
      const int sel = static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
      if (sel >= 0) (id == IDC_WINDOW_DISGUISE ? g_WindowDisguiseType : g_FullScreenDisguiseType) = sel;
    }
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_BALLOON:
      g_BalloonEnable = Checked(page, id);
      ShowBalloon(page);
      break;
    case IDC_CURSOR_AUTO:
      g_CursorAutoMove = Checked(page, id);
      // Only the enabled state changes here. Calling ShowCursorSpeed would also rewrite the label,
      // and `run` would decide which name table it came from.
      Enable(page, IDC_CURSOR_LABEL, g_CursorAutoMove);
      Enable(page, IDC_CURSOR_SPEED, g_CursorAutoMove);
      break;
    case IDC_RESCUE: g_EnableRescue = Checked(page, id); break;
    case IDC_OTHER_RESET: OtherPageReset(page); break;
    default: break;
  }
}

// WM_DESTROY reaches the page before its child controls are destroyed, so their states can still
// be read. It comes however the dialog is closed, so there is no way here to leave the page
// without storing. The three boxes are read first because Write below works from the globals.
void OtherPageDestroy(HWND page) {
  g_AdvEffectEnable = Checked(page, IDC_ADV_EFFECT);
  g_BtlSkipEnable = Checked(page, IDC_BTL_SKIP);
  g_BtlTextVisible = Checked(page, IDC_BTL_TEXT);
  // Each setting as the page showed it, unless that stood for a value the store could not give.
  for (const char* name :
       {"BalloonEnable", "BalloonTime", "AdvEffectEnable", "BtlSkipEnable", "BtlTextVisible", "ShadowEnable",
        "GlareEnable", "BumpEnable", "ReflectLevel", "CursorAutoMove", "CursorSpeed"})
    g_otherShown.Write(name);
  if (g_scenarioSwitchesReset) {
    g_otherShown.Write("LimitDifferenceCG");
    g_otherShown.Write("MovieSkip");
  }
  for (const char* name : {"HSceneSkip", "WindowDisguiseType", "FullScreenDisguiseType", "DisableHitmark",
                           "BitEffectVisible", "ShadowVisible"})
    g_otherShown.Write(name);
  // The page has no control for the difficulty; it is written only when the stored "HardMode" is
  // nonzero.
  if (GetRegistryDword(g_RegSectionMain, "HardMode") != 0) g_otherShown.Write("BattleDifficulty");
  g_otherShown.Write("EnableRescue");
  // This list has no case in OtherPageCommand, so its choice is read here. With nothing selected
  // (-1), both the global and the stored value stay as they are.
  const int reserve = static_cast<int>(SendDlgItemMessageA(page, IDC_RESERVE_RESCUE, CB_GETCURSEL, 0, 0));
  if (reserve >= 0) {
    g_ReserveRescue = reserve;
    g_otherShown.Write("ReserveRescue");
  }
}

// System information page ------------------------------------------------------------------------

// The log file's text (empty without one), cut at its first zero byte.
std::string LoadLogText() {
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s.log", g_ProductId);
  uint32_t size = 0;
  void* data = LoadFile(GetFilePath(5, name), &size, 0, nullptr);
  if (!data) return {};
  // Copied by length, since file data need not end in a zero, and copied before the buffer is
  // freed.
  std::string text(static_cast<const char*>(data), size);
  FreeFileData(data);
  // Without a zero byte, find gives npos, the largest size_t, so min keeps the full size and
  // resize changes nothing.
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

void ShowSummary(HWND page) {
  if (const SystemInfo* info = g_SysInfo) {
    SetDlgItemTextA(page, IDC_CPU, info->processorName);
    SetDlgItemTextA(page, IDC_CLOCK, ClockText(info->frequency).c_str());
    SetDlgItemTextA(page, IDC_OS, info->osText);
    SetDlgItemTextA(page, IDC_MEMORY, FormatByteSize(info->memory).c_str());
    // No drive letters here: the file system of the game's folder (the report's first entry),
    // named by the first character of that folder.
    const std::string folder = GetExeFolder();
    SetDlgItemTextA(page, IDC_DRIVE, folder.substr(0, 1).c_str());
    SetDlgItemTextA(page, IDC_DRIVE_SIZE, FormatByteSize(info->drives[0].totalBytes).c_str());
    SetDlgItemTextA(page, IDC_DRIVE_FREE, FormatByteSize(info->drives[0].freeBytes).c_str());
  }
  if (g_pD3DApp) {
    // The description is a fixed array; strnlen keeps the read inside it even if no terminating
    // zero is there.
    const D3DADAPTER_IDENTIFIER9& id = g_pD3DApp->adapterIdentifier;
    SetDlgItemTextA(page, IDC_VIDEO,
                    std::string(id.Description, strnlen(id.Description, sizeof id.Description)).c_str());
    SetDlgItemTextA(
        page, IDC_VIDEO_VERSION,
        DriverVersionText(static_cast<uint32_t>(id.DriverVersion.HighPart), id.DriverVersion.LowPart)
            .c_str());
  }
  // Only the first driver is shown. Without one, the name is empty and the version reads
  // "0.00.00.0000".
  const SoundDriverInfo* sound = DS_GetDriverCount() > 0 ? DS_GetDriverInfo(0) : nullptr;
  SetDlgItemTextA(page, IDC_SOUND, sound ? sound->description.c_str() : "");
  SetDlgItemTextA(page, IDC_SOUND_VERSION,
                  DriverVersionText(sound ? sound->versionMS : 0, sound ? sound->versionLS : 0).c_str());
}

void SysInfoPageInit(HWND page) {
  EnableDialogTheme(page);
  Check(page, IDC_DETAIL, 0);
  ShowWindow(GetDlgItem(page, IDC_REPORT), SW_HIDE);
  // The report is filled once, while hidden, so ShowDetail only has to switch visibility. The copy
  // button loads the log afresh and may therefore hold newer lines than the report on screen.
  win::SetWindowTextUtf8(GetDlgItem(page, IDC_REPORT), ProgramTextToUtf8(LoadLogText()));
  ShowSummary(page);
  SetDlgItemToolTip(page, IDC_DETAIL, g_TextTipSysInfoDetail);
  SetDlgItemToolTip(page, IDC_COPY, g_TextTipSysInfoCopy);
  SetDlgItemToolTip(page, IDC_CLOSE_TIP, g_TextTipClose);
}

// The summary fields and the report trade places, so exactly one of the two sets is enabled and
// visible after each call.
void ShowDetail(HWND page, bool detail) {
  for (int id : kSummaryFields) {
    Enable(page, id, !detail);
    ShowWindow(GetDlgItem(page, id), detail ? SW_HIDE : SW_SHOW);
  }
  Enable(page, IDC_REPORT, detail);
  ShowWindow(GetDlgItem(page, IDC_REPORT), detail ? SW_SHOW : SW_HIDE);
}

}  // namespace

std::string ClockText(uint32_t tenKHz) { return FrequencyText(tenKHz); }

// Each argument packs two 16-bit parts, the higher one first. For example, high 0x00060002 and low
// 0x00030004 give "6.02.03.0004". The widths are minimums, so a part such as 12345 is printed in
// full.
std::string DriverVersionText(uint32_t high, uint32_t low) {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%02d.%02d.%04d", static_cast<int>(high >> 16),
                static_cast<int>(high & 0xFFFF), static_cast<int>(low >> 16), static_cast<int>(low & 0xFFFF));
  return text;
}

// Splits the time into whole seconds and tenths: 1500 gives 1 and 5, 500 gives 0 and 5. The format
// in g_TextBalloonDelay must take exactly these two ints, in this order.
std::string BalloonDelayText(int balloonTime) {
  char text[64];
  std::snprintf(text, sizeof text, g_TextBalloonDelay, balloonTime / 1000, (balloonTime / 100) % 10);
  return text;
}

// Entry 0 of either table is the format, which must take one string; entries 1 to 4 are the speed
// names. That is why the clamp starts at 1: a speed of 0 would otherwise insert the format into
// itself.
std::string CursorSpeedText(int cursorSpeed, int run) {
  const char* const* names = run == 2 ? g_TextCursorSpeed2 : g_TextCursorSpeed;
  // A stored speed outside 1..4 names the nearest one.
  const char* name = names[std::clamp(cursorSpeed, 1, 4)];
  char text[64];
  std::snprintf(text, sizeof text, names[0], name);
  return text;
}

INT_PTR OtherPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: OtherPageInit(page); return TRUE;
    case WM_HSCROLL: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      // The position is asked of the slider because WM_HSCROLL carries it in wParam only for thumb
      // movements, not for keys or clicks on the track.
      const int pos = static_cast<int>(SendDlgItemMessageA(page, id, TBM_GETPOS, 0, 0));
      if (id == IDC_BALLOON_TIME) {
        g_BalloonTime = pos * 500;
        SetDlgItemTextA(page, IDC_BALLOON_LABEL, BalloonDelayText(g_BalloonTime).c_str());
      } else if (id == IDC_CURSOR_SPEED) {
        g_CursorSpeed = 5 - pos;
        SetDlgItemTextA(page, IDC_CURSOR_LABEL, CursorSpeedText(g_CursorSpeed, 2).c_str());
      }
      return TRUE;
    }
    case WM_COMMAND: OtherPageCommand(page, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_DESTROY: OtherPageDestroy(page); return FALSE;
    default: return FALSE;
  }
}

INT_PTR SysInfoPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: SysInfoPageInit(page); return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return TRUE;
      if (LOWORD(wParam) == IDC_DETAIL) {
        ShowDetail(page, Checked(page, IDC_DETAIL));
      } else if (LOWORD(wParam) == IDC_COPY) {
        // The log is code-page-932 text whose paths keep the system's own bytes; the desktop
        // gets UTF-8 with those folders as they are.
        const std::string text = LoadLogText();
        // An empty or absent log leaves the clipboard's present contents alone.
        if (!text.empty()) win::SetClipboardTextUtf8(ProgramTextToUtf8(text));
      }
      return TRUE;
    default: return FALSE;
  }
}
