// The headless input backend's controls for tests: keys, mouse and pads set by hand, the
// focus, the desktop's settings, and device calls made to fail.
#pragma once
#include <string>

#include "platform/input/InputBackend.h"

namespace input::headless {

// Makes the headless backend current (a fresh one: nothing held, no pads, focused).
void Install();

void SetKey(int dik, bool down);
// Adds motion and wheel (summed until the devices read them) and sets mouse buttons by
// their physical number.
void MoveMouse(int dx, int dy, int wheel = 0);
void SetMouseButton(int button, bool down);
// Whether the program has the input focus (foreground devices are lost without it).
void SetForeground(bool focused);
void SetSwapButtons(bool swapped);
// Whether the mouse has a wheel (it has one unless told otherwise).
void SetMouseWheel(bool present);
// The desktop's key repeat in seconds; negative: the desktop has none.
void SetKeyRepeat(double delay, double interval);

// Attaches a pad, listed after those already attached; returns its handle.
int AttachPad(const PadDesc& desc);
void DetachPad(int handle);
void SetPadAxis(int handle, int axis, int value);
void SetPadButton(int handle, int button, bool down);
void SetPadPov(int handle, int pov, uint32_t hundredthsOfDegree);

// Device calls that fail with the given code (S_OK: they work). Reset by Install.
struct Faults {
  HRESULT createInput = 0;  // DirectInput8Create
  HRESULT create[3] = {};   // by DeviceKind
  HRESULT acquire[3] = {};
  HRESULT poll[3] = {};
  HRESULT setDataFormat = 0;
  HRESULT getDeviceInfo = 0;
  HRESULT setRange = 0;
  HRESULT enumObjects = 0;
  HRESULT joystickId = 0;
};
Faults& GetFaults();

}  // namespace input::headless
