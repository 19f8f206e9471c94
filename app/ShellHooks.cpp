#include "app/ShellHooks.h"

#include <time.h>

#include "app/Disguise.h"
#include "app/ConfigDialog.h"
#include "app/FrameStep.h"
#include "app/GameInput.h"
#include "app/HookTable.h"
#include "framework/base/Product.h"
#include "framework/base/Registry.h"
#include "framework/base/SysInfo.h"
#include "framework/base/Version.h"
#include "platform/win/Win.h"

namespace {

// Not owned: whoever sets the device must set null before destroying it.
IFrameDevice* g_device = nullptr;

void RealSleep(unsigned ms) {
  // nanosleep wants the nanoseconds below one second, so 1500 ms becomes 1 s and 500000000 ns. A
  // signal can end the sleep early, and the rest is not made up.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool No() { return false; }
void Nothing() {}
void NothingHwnd(HWND) {}
void NothingDt(double) {}
void NothingDtGroup(double, int) {}
void NothingGroupBlend(int, bool) {}
void NothingBlend(bool) {}
int NotHookedMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
int FullScreenMenuOne() { return 1; }
int Width1280() { return 1280; }
int Height720() { return 720; }
RECT DesignRect() { return RECT{0, 0, 1280, 720}; }
bool NoFont(int) { return false; }
void NoText(const char*, int, int, uint32_t) {}

// Until the About dialog exists: any button ends it.
INT_PTR PlainDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  // Windows sends IDCANCEL for Escape too, so the dialog can be closed from the keyboard.
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

const char* Title() { return GetFileDescription(); }

// Expects exactly 16 bytes: left, top, right, bottom. A value of another size counts as missing,
// and the caller's rectangle is then left as it was.
bool RegistryLoadWindowRect(RECT* rect) {
  int32_t v[4];
  uint32_t got = 0;
  if (!GetRegistry(g_RegSectionMain, "WindowRect", v, sizeof v, &got) || got != sizeof v) return false;
  *rect = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

void RegistrySaveWindowRect(const RECT& r) {
  // Same order as RegistryLoadWindowRect reads; edges are stored, not sizes, so a 1286 x 768
  // window at (100, 50) is written as 100, 50, 1386, 818.
  const int32_t v[4] = {r.left, r.top, r.right, r.bottom};
  SetRegistry(g_RegSectionMain, "WindowRect", 3 /* REG_BINARY */, v, sizeof v);
}

// Gives null for a command without an address, so callers must test the result.
const char* Web(int command) {
  switch (command) {
    case 41020: return "https://www.quorvaneworks.example/";
    case 41021: return "https://www.quorvaneworks.example/velmor_g/";
    case 41022: return "https://www.quorvaneworks.example/velmor_g/register/";
    default: return nullptr;
  }
}

constexpr ShellHooks kStandIn{
    .CurrentTimeSec = &GetCurrentTimeSec,
    .SleepMs = &RealSleep,
    .Movie_IsPlaying = &No,
    .Movie_HandleEvents = &NothingHwnd,
    .Movie_Close = &Nothing,
    .Movie_Redraw = &No,
    .IsDisguised = &IsDisguised,
    .DrawDisguise = &DrawDisguise,
    .DisguiseHandleMessage = &DisguiseHandleMessage,
    .DisguiseAskQuit = &DisguiseAskQuit,
    .DisguiseShowCommand = &DisguiseShowCommand,
    .ToggleDisguise = &ToggleDisguise,
    .PollInput = &PollGameInput,
    .SetInputAcquire = &SetGameInputAcquire,
    .UpdateSprites = &NothingDtGroup,
    .DrawSprites = &NothingGroupBlend,
    .UpdatePlanes = &NothingDt,
    .DrawPlanes = &NothingBlend,
    .UpdateFrameWindows = &NothingDt,
    .DrawFrameWindows = &Nothing,
    .RunEffectFrame = &NothingDt,
    .FrameWindowMsgHook = &NotHookedMessage,
    .UpdateCursor = &UpdateGameCursor,
    .UpdateCursorAutoMove = &UpdateGameCursorAutoMove,
    .SetCursorType = &SetGameCursorType,
    .IsHardwareCursor = &IsHardwareCursorOn,
    .HasSoftwareCursor = &HasSoftwareCursorImage,
    .DrawSoftwareCursor = &DrawSoftwareCursorAt,
    .SetDialogMode = &ApplyDialogMode,
    .OpenConfigDialog = &OpenConfigDialog,
    .ToggleScreenModeFromMenu = &Nothing,
    .FullScreenMenuCount = &FullScreenMenuOne,
    .SendSupportMail = &NothingHwnd,
    .AboutDlgProc = &PlainDialogProc,
    .ScreenWidth = &Width1280,
    .ScreenHeight = &Height720,
    .VisualRect = &DesignRect,
    .WindowTitle = &Title,
    .LoadWindowRect = &RegistryLoadWindowRect,
    .SaveWindowRect = &RegistrySaveWindowRect,
    .SetDeviceWindow = &NothingHwnd,
    .EnsureFpsFont = &NoFont,
    .DrawFpsText = &NoText,
    .WebAddress = &Web,
};

}  // namespace

ShellHooks g_Shell = kStandIn;

// Passing null cannot bring a default back, since null means "keep"; only the reset below does
// that.
void InstallShellHooks(const ShellHooks& h) { InstallHookTable(g_Shell, h); }

void ResetShellHooksForTest() {
  g_Shell = kStandIn;
  // Dialog mode and the settings dialog keep state of their own, which copying the table does not
  // touch.
  ResetConfigDialogForTest();
  g_device = nullptr;
}

void SetFrameDevice(IFrameDevice* device) { g_device = device; }
IFrameDevice* GetFrameDevice() { return g_device; }
// Asks the device itself, whereas IsFullScreen in ScreenMode.cpp reads the requested mode. The two
// can differ, for example when full screen is requested and no device is ready.
bool IsDeviceFullScreen() { return g_device && g_device->Ready() && !g_device->IsWindowed(); }
