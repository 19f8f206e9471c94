/*
 * Makes the keyboard, mouse and pad devices on the game window and passes the shell's input and
 * cursor calls on to them. CreateGameInput must run before polling or acquiring has an effect;
 * without the input object those calls do nothing.
 */
#include "app/GameInput.h"

#include <cstring>

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/base/Log.h"
#include "framework/base/Registry.h"
#include "framework/input/DIApplication.h"
#include "framework/ui/Cursor.h"
#include "platform/input/InputBackend.h"
#include "platform/win/Gtk.h"
#include "platform/win/Win.h"

void CreateGameInput(HWND hwnd) {
  // The game window's own key and mouse events, and the pads, once there is a window system.
  // The pads start here, after the game window is up.
  if (win::gtk::IsInstalled()) {
    const bool system = std::strcmp(input::CurrentBackend().Name(), "system") == 0;
    // When the system backend is already current only its pads are started; otherwise the backend
    // is installed as a whole.
    if (!(system ? input::StartSystemPads() : input::InstallSystemBackend()))
      LogPrintf("Input: game controllers cannot be read on this system.");
  }
  DI_Create(g_hInstance);
  if (!g_pDIApp) return;
  g_pDIApp->SetMouseDevice(hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  g_pDIApp->SetKeyboardDevice(hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  constexpr DWORD kPadLevel = DISCL_EXCLUSIVE | DISCL_FOREGROUND;
  uint8_t bytes[16];
  uint32_t got = 0;
  // Starts as a failure, so a missing PadGUID, or one that is not exactly 16 bytes, leads to the
  // fallback pad below.
  HRESULT hr = E_FAIL;
  if (GetRegistry(g_RegSectionCustom, "PadGUID", bytes, sizeof bytes, &got) && got == sizeof bytes) {
    const GUID guid = GuidFromBytes(bytes);
    hr = g_pDIApp->SetPadDevice(hwnd, &guid, kPadLevel);
    // Another program holding the pad counts as success: the player's chosen pad stays selected
    // instead of being replaced by the fallback.
    if (hr == DIERR_OTHERAPPHASPRIO) hr = S_OK;
  }
  if (FAILED(hr)) g_pDIApp->SetPadDevice(hwnd, nullptr, kPadLevel);
}

void ReleaseGameInput() {
  DIApplication::Release(g_pDIApp);
  // Cleared so that a later poll or acquire finds no object and returns.
  g_pDIApp = nullptr;
}

void PollGameInput(uint32_t mask) {
  if (g_pDIApp) g_pDIApp->Poll(mask);
}

void SetGameInputAcquire(uint32_t mask, bool acquire) {
  if (g_pDIApp) g_pDIApp->SetAcquire(mask, acquire ? TRUE : FALSE);
}

void UpdateGameCursor() {
  UpdateCursor();
  // Comes after UpdateCursor so that the window layer gets this frame's image, not the previous
  // one.
  SyncHardwareCursor();
}

void UpdateGameCursorAutoMove() { UpdateCursorAutoMove(0.0); }
void SetGameCursorType(int type) { SetCursorType(type); }
bool IsHardwareCursorOn() { return g_HWCursor != 0; }
bool HasSoftwareCursorImage() { return g_HWCursor == 0 && g_SWCursor != nullptr; }

void DrawSoftwareCursorAt(int x, int y) { DrawSoftwareCursor(x, y); }

void ConnectCursorToShell() {
  SetCursorHost(CursorHost{&g_HWCursor, &g_CursorAutoMove, &g_CursorSpeed, [] { return g_hWnd; },
                           [] { return g_Shell.IsDisguised(); }});
}
