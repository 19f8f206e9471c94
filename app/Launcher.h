// The launcher: the modal dialog (resource 220) shown before the game window exists, with a
// news page (222) and a settings page (221) under its tab. It fills the present parameters
// from the stored settings whether or not the player opens the settings page; its start
// button stays disabled until every archive is mounted; cancelling it ends the program.
// Settings are written the moment a control changes; nothing is written when it closes.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/D3D9Types.h"
#include "platform/win/WinTypes.h"

struct LauncherOptions {
  // The update check the settings page runs when both network switches are turned on;
  // nonzero: an installer was started and the program ends.
  std::function<int(HWND)> checkUpdate;
  // Presses the start button as soon as it is enabled (window tests, VG_TEST_LAUNCHER=start).
  bool startWhenReady = false;
};

// Shows the launcher; 1: the player started the game, 2: the player quit.
int RunLauncher(const LauncherOptions& options);

// The entries of the resolution list, in list order.
extern std::vector<D3DDISPLAYMODE> g_DisplayModes;

// Reads the screen settings, recomputes the present parameters and, with the settings page,
// refills its controls (with any other window only the settings are computed).
void InitScreenPage(HWND window);
// Sort order of the resolution list: bit count of the format, width, height, refresh rate.
bool CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);
// "%d x %d x %d %dHz %s": width, height, bits, refresh, and "（ワイド）" or "（普通より縦長）"
// when the shape differs from 16:9 by more than 0.01.
std::string DisplayModeText(const D3DDISPLAYMODE& mode);

// The network part of the settings page: switches, account boxes, connection test button.
void InitAccountControls(HWND page);

// The page under the launcher's tab (null when none): tests drive its controls.
HWND LauncherPage();
