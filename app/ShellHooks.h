// The units that the frame step and the main window reach but that are built elsewhere
// (the device, input, sprites, planes, frame windows, cursor, movie, boss key, dialog mode,
// settings dialog, screen modes, support mail, About dialog, the FPS font). Each is one
// replaceable entry: the unit that implements it installs its entries at start-up, by name,
//
//     ShellHooks h{};                // entries left null keep what they were
//     h.Movie_IsPlaying = &Movie_IsPlaying;
//     h.Movie_Close = &Movie_Close;
//     InstallShellHooks(h);
//     SetFrameDevice(&myDeviceAdapter);
//
// Until then the defaults stand in: no device, no movie, nothing to update or draw. Input,
// the mouse cursor (app/GameInput), the boss key (app/Disguise), dialog mode and the
// settings dialog (app/ConfigDialog) are the real units from the start. Every entry is
// always set (never null).
#pragma once
#include <cstdint>

#include "platform/win/WinTypes.h"

// What the frame step and the window procedure ask of the Direct3D application and device.
class IFrameDevice {
 public:
  virtual ~IFrameDevice() = default;
  // The Direct3D application exists; its device exists.
  virtual bool HasApplication() { return true; }
  virtual bool Ready() { return true; }
  virtual HRESULT TestCooperativeLevel() = 0;
  // Resets the device with the present parameters in use.
  virtual HRESULT Reset() = 0;
  virtual void BeginScene() = 0;
  virtual void EndScene() = 0;
  // Clear(0 rectangles, D3DCLEAR_TARGET, argb, z 1.0, stencil 0).
  virtual void ClearTarget(uint32_t argb) = 0;
  // Sampler 0 MIN/MAG point; Z write, Z test and fog off; alpha blending SRCALPHA/INVSRCALPHA.
  virtual void SetOverlayStates() = 0;
  // Alpha blending on, SRCALPHA/INVSRCALPHA.
  virtual void SetAlphaBlendStates() = 0;
  virtual HRESULT Present() = 0;
  // The device's present parameters say windowed.
  virtual bool IsWindowed() = 0;
  // The adapter can run windowed (mode-support bit 2).
  virtual bool CanRunWindowed() = 0;
  // The hardware cursor.
  virtual void ShowCursor(bool show) = 0;
  virtual void SetCursorPosition(int x, int y) = 0;
  // For the FPS text: the adapter's display mode and the depth format, by name.
  virtual unsigned RefreshRate() = 0;
  virtual const char* DisplayFormatName() = 0;
  virtual const char* DepthFormatName() = 0;
};

inline constexpr HRESULT kDeviceLost = static_cast<HRESULT>(0x88760868u);
inline constexpr HRESULT kDriverInternalError = static_cast<HRESULT>(0x88760827u);

// The device in use; null (or not Ready) while there is none: the frame step draws nothing.
void SetFrameDevice(IFrameDevice* device);
IFrameDevice* GetFrameDevice();
// True when the device exists and runs full-screen.
bool IsDeviceFullScreen();

// Every member is a function pointer (see app/HookTable.h).
struct ShellHooks {
  // Time.
  double (*CurrentTimeSec)();
  void (*SleepMs)(unsigned ms);
  // Movie player.
  bool (*Movie_IsPlaying)();
  void (*Movie_HandleEvents)(HWND hwnd);
  void (*Movie_Close)();
  // Draws the playing movie's current picture again; false when there is none to draw.
  bool (*Movie_Redraw)();
  // Boss key.
  bool (*IsDisguised)();
  bool (*DrawDisguise)();
  int (*DisguiseHandleMessage)(HWND, UINT, WPARAM, LPARAM);
  int (*DisguiseAskQuit)();
  int (*DisguiseShowCommand)(int command);
  bool (*ToggleDisguise)();
  // Input.
  void (*PollInput)(uint32_t mask);
  void (*SetInputAcquire)(uint32_t mask, bool acquire);
  // Sprites, planes, frame windows.
  void (*UpdateSprites)(double dt, int group);
  void (*DrawSprites)(int group, bool setBlend);
  void (*UpdatePlanes)(double dt);
  void (*DrawPlanes)(bool setBlend);
  void (*UpdateFrameWindows)(double dt);
  void (*DrawFrameWindows)();
  // The 3D effect frame (update by dt, then draw), after the top process has drawn.
  void (*RunEffectFrame)(double dt);
  int (*FrameWindowMsgHook)(HWND, UINT, WPARAM, LPARAM);
  // Mouse cursor.
  void (*UpdateCursor)();
  void (*UpdateCursorAutoMove)();
  void (*SetCursorType)(int type);
  bool (*IsHardwareCursor)();
  bool (*HasSoftwareCursor)();
  // Draws the software cursor of the requested type with its hot spot at (x, y).
  void (*DrawSoftwareCursor)(int x, int y);
  // Dialog mode (nested; pauses the frame timing).
  void (*SetDialogMode)(int enter);
  // Settings dialog, screen modes, support mail, About dialog.
  void (*OpenConfigDialog)(int menuId);
  void (*ToggleScreenModeFromMenu)();
  int (*FullScreenMenuCount)();
  void (*SendSupportMail)(HWND hwnd);
  DLGPROC AboutDlgProc;
  // Screen size and the visual rectangle of the 1280 x 720 design area.
  int (*ScreenWidth)();
  int (*ScreenHeight)();
  RECT (*VisualRect)();
  // The window's title and where it was last ("WindowRect" of section "main").
  const char* (*WindowTitle)();
  bool (*LoadWindowRect)(RECT* rect);
  void (*SaveWindowRect)(const RECT& rect);
  // Hands the window to the present parameters (hDeviceWindow).
  void (*SetDeviceWindow)(HWND hwnd);
  // FPS font: made on first use with the given height; false when there is none.
  bool (*EnsureFpsFont)(int height);
  void (*DrawFpsText)(const char* text, int x, int y, uint32_t argb);
  // Web addresses of the help menu (maker, product page, user registration).
  const char* (*WebAddress)(int command);
};

extern ShellHooks g_Shell;
// Replaces the entries of h that are not null; the others keep what they were.
void InstallShellHooks(const ShellHooks& h);
// Puts every entry back to its default and forgets the frame device, the dialog-mode nesting
// and the settings dialog's last page.
void ResetShellHooksForTest();
