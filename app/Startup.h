// The program's start and end. WinMain runs the start-up steps in their fixed order, the
// message loop, and then the shutdown sequence, which also ends every start-up that fails.
//
// Every step that reaches a device, a window or a unit built elsewhere goes through
// StartupServices, so tests run the order with fakes; DefaultStartupServices (StartupServices.cpp)
// holds the game's own. A member left empty does nothing (and a step that answers does its
// neutral thing: nothing failed, nothing cancelled).
//
// "SafetyQuit" (section "main") is 1 from just before the main window is made until the
// message loop has ended normally; a start that finds it set knows the last run did not end
// cleanly. A single-instance lock in the documents folder comes first, so a second copy
// never mistakes the running copy's "SafetyQuit" for a crash.
#pragma once
#include <functional>
#include <string>

#include "platform/text/LogFont.h"
#include "platform/win/WinTypes.h"

struct StartupServices {
  // The single-instance lock; false: another copy holds it.
  std::function<bool()> AcquireSingleInstance;
  std::function<void()> ReleaseSingleInstance;
  // Shown when "SafetyQuit" was found set; 2 = the player returns to the desktop.
  std::function<int()> ShowEmergencyDialog;
  // Every archive beside the executable, each on its own thread.
  std::function<void()> MountArchives;
  std::function<void()> CollectSystemInfo;
  std::function<bool()> CreateApplication;
  // Nonzero: an installer was started and the program ends.
  std::function<int(int)> CheckUpdate;
  // 2 = cancelled.
  std::function<int()> RunLauncher;
  std::function<HWND()> CreateMainWindow;
  std::function<void(HWND)> CreateSound;
  std::function<void(HWND, int musicDevice)> CreateMusic;
  std::function<HRESULT(HWND)> CreateDevice;
  std::function<void()> DumpResources;
  std::function<void()> ClearBackBuffer;
  std::function<void(HWND)> CreateInput;
  std::function<bool()> StartGdiplus;
  std::function<void(const char* skinPath, const LOGFONTA& font)> SetUpFrameSkin;
  // Hands the scenario's operations to the shell (g_Scenario).
  std::function<void()> InstallScriptHost;
  std::function<std::string()> StartScriptName;
  std::function<HACCEL()> LoadAccelerators;
  std::function<int(HACCEL)> RunMessageLoop;
  // Shutdown; each must accept that its object was never made. The first makes sure the
  // device's objects can be released (the window that drew them may be gone).
  std::function<void()> PrepareTeardown;
  std::function<void()> ReleaseCursor;
  std::function<void()> ReleaseFonts;
  std::function<void()> StopGdiplus;
  std::function<void()> ReleaseInput;
  std::function<void()> ReleaseApplication;
  std::function<void()> ReleaseSound;
  std::function<void()> CloseArchives;
};

// Runs the program; returns 0 on every path.
int WinMain(const StartupServices& services);

// The settings-backed shell entries of this unit (screen size, visual rectangle, screen-mode
// switch, full-screen menu allowance, device window, About dialog) and the plane list's
// update and draw go into g_Shell.
void InstallStartupShellHooks();

// "Product: %s %d.%02d%c" and "Path: %s".
void LogProductLines();

// "%s\%s" of the company and product keys: the documents sub-folder.
std::string DocumentsSubFolder();
