/*
 * Gives the frame layer pointers to the shell's settings, and points the shell's frame-window
 * hooks back at that layer.
 */
#include "app/FrameLayer.h"

#include "app/MainWindow.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/ui/FrameHost.h"
#include "framework/ui/FrameInput.h"
#include "framework/ui/FrameWindow.h"

void ConnectFrameLayer(const char* skinPath, const LOGFONTA& font) {
  FrameHost host;
  host.screenWidth = &g_ScreenWidth;
  host.screenHeight = &g_ScreenHeight;
  host.balloonEnable = &g_BalloonEnable;
  host.balloonTime = &g_BalloonTime;
  host.fontSize = &g_FontSize;
  // g_hWnd is read at each call, so a window made or replaced later is the one returned.
  host.window = [] { return g_hWnd; };
  SetFrameHost(host);

  ShellHooks hooks{};
  hooks.UpdateFrameWindows = &UpdateFrameWindows;
  hooks.DrawFrameWindows = &DrawFrameWindows;
  hooks.FrameWindowMsgHook = &FrameWindowMsgHook;
  InstallShellHooks(hooks);
  SetUpFrameSkin(skinPath, font);
}
