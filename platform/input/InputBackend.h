// Where the input devices get their state: the system backend (the game window's key and
// mouse events, SDL2 game controllers) for the game, the headless backend (injected state,
// InputHeadless.h) for tests and until another one is installed. The devices of DInput.h
// are the same code on both.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace input {

// Motion and wheel summed since the previous TakeMouse, and the buttons as they are now
// (0 left, 1 right, 2 middle, 3 and 4 the side buttons; bit 7 = down). The wheel counts
// 120 per notch, positive away from the player.
struct MouseSample {
  int32_t dx = 0, dy = 0, wheel = 0;
  uint8_t buttons[8] = {};
};

// One game controller as the system lists it.
struct PadDesc {
  int handle = -1;                      // the backend's name for it while it stays attached
  int joystickId = 0;                   // the system's joystick number; the lowest is the first pad
  uint8_t guid[16] = {};                // stable identity of the model (SDL's joystick GUID)
  std::string name;                     // product name, UTF-8
  uint32_t devType = 0;                 // DI8DEVTYPE_* with the sub-type in the second byte
  int axes = 0, buttons = 0, povs = 0;  // at most 8, 128 and 4 are seen
};

// A pad's controls as read: axes -32768..32767 (X, Y, Z, Rx, Ry, Rz, two sliders), POVs in
// hundredths of a degree clockwise from up or 0xFFFFFFFF when centred, buttons bit 7 = down.
struct PadSample {
  int32_t axes[8] = {};
  uint32_t povs[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint8_t buttons[128] = {};
};

// Device calls whose failure a test may inject (the device's kind and the call; the input
// object itself counts as the keyboard's).
enum class DeviceKind { Keyboard, Mouse, Pad };
enum class DeviceCall {
  CreateInput,
  Create,
  SetDataFormat,
  SetCooperativeLevel,
  GetCapabilities,
  GetDeviceInfo,
  Acquire,
  Poll,
  SetRange,
  EnumObjects,
  JoystickId
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;

  // Whether the program's window (null: any of its windows) has the input focus; devices
  // with a foreground cooperative level are lost while it does not.
  virtual bool IsForeground(HWND /*window*/) { return true; }
  // Keyboard snapshot by DirectInput key code, bit 7 = down.
  virtual void ReadKeys(uint8_t keys[256]) {
    for (int i = 0; i < 256; ++i) keys[i] = 0;
  }
  virtual void TakeMouse(MouseSample* out) { *out = MouseSample{}; }
  // The desktop swaps the primary and secondary buttons (the samples are physical).
  virtual bool SwapButtons() { return false; }
  // The mouse has a wheel (a third, relative axis).
  virtual bool MouseHasWheel() { return true; }
  // The desktop's key repeat: delay before the first repeat and between repeats, seconds.
  // False when the desktop has no such setting.
  virtual bool KeyRepeat(double* /*delay*/, double* /*interval*/) { return false; }

  virtual std::vector<PadDesc> ListPads() { return {}; }
  // Opens the pad for reading; false when it is gone.
  virtual bool OpenPad(int /*handle*/) { return false; }
  virtual void ClosePad(int /*handle*/) {}
  // False when the pad is gone (unplugged).
  virtual bool ReadPad(int /*handle*/, PadSample* /*out*/) { return false; }

  // A failure to report instead of doing the call (tests); S_OK to go on.
  virtual HRESULT Fault(DeviceKind, DeviceCall) { return 0; }
};

// The backend in use; the headless one when none was installed.
Backend& CurrentBackend();
// Installs a backend (null: back to headless). The previous one is destroyed.
void InstallBackend(std::unique_ptr<Backend> backend);

// Installs the system backend: keys and mouse from the window layer's raw events of the
// program's windows, pads through SDL2's joystick and game-controller API. False when SDL's
// joystick subsystem cannot start: there are no pads then, keys and mouse still work. Without
// startPads the pads start when first listed or opened, or with StartSystemPads (true then).
bool InstallSystemBackend(bool startPads = true);
// Starts the system backend's pads now; false when SDL's joystick subsystem cannot start or
// the system backend is not the one installed.
bool StartSystemPads();

// The DirectInput key code of an X11/evdev hardware key code (evdev code + 8); 0 when the
// key has none.
int DikFromHardwareKeycode(unsigned keycode);

}  // namespace input
