// The program's windows report their raw key, button, pointer, wheel and focus events here
// before they become window messages; the input devices keep their state from them.
#pragma once
#include "platform/win/WinTypes.h"

namespace win {

struct RawInputEvent {
  // KeyTaken: the key went down for another owner (an accelerator, a menu mnemonic, a key
  // pressed with Alt): it is no press for the input devices until it is let go.
  enum Kind { KeyDown, KeyUp, KeyTaken, ButtonDown, ButtonUp, Motion, Wheel, FocusIn, FocusOut, Warp };
  Kind kind = Motion;
  HWND hwnd = nullptr;   // the program's top-level window that got the event
  unsigned keycode = 0;  // keys: the hardware key code (X11: the evdev code + 8)
  int button = 0;        // buttons: 1 left, 2 middle, 3 right, 8 back, 9 forward
  int x = 0, y = 0;      // Motion, Warp: the pointer on the screen
  int wheel = 0;         // Wheel: 120 per notch, positive away from the player
};

using RawInputHook = void (*)(const RawInputEvent&);
// One listener (null: none).
void SetRawInputHook(RawInputHook hook);
// Called by the window backends, and by tests in their place.
void ReportRawInput(const RawInputEvent& event);

}  // namespace win
