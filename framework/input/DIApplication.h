// The one input object: keyboard, mouse and at most one game pad. Once a frame Poll keeps
// the last snapshot of each device as the previous one and reads a fresh one; consumers read
// the snapshots directly or ask the edge tests whether something went down between the two
// last polls. Device masks: 1 keyboard, 2 mouse, 4 pad (7 all), always visited in that order.
#pragma once
#include <cstdint>

#include "framework/base/CritSec.h"
#include "platform/input/DInput.h"

class DIApplication {
 public:
  HRESULT Initialize(HINSTANCE instance);
  // Destroys the object (null allowed); returns 0.
  static HRESULT Release(DIApplication* app);

  HRESULT SetKeyboardDevice(HWND hwnd, DWORD flags);
  HRESULT SetMouseDevice(HWND hwnd, DWORD flags);
  // The pad of that instance, or (null) the attached controller with the lowest joystick id.
  HRESULT SetPadDevice(HWND hwnd, const GUID* instance, DWORD flags);
  HRESULT SetAcquire(uint32_t mask, BOOL acquire);
  HRESULT Poll(uint32_t mask);
  HRESULT SetPadRange(LONG minimum, LONG maximum);

  // Went down between the two last polls. No lock: a few byte operations.
  bool IsKeyPushed(uint32_t key) const {
    return key < 256 && (((keyStatePrev[key] ^ keyState[key]) & keyState[key]) & 0x80) != 0;
  }
  bool IsMousePushed(uint32_t button) const {
    return button < 8 && (((mouseStatePrev.rgbButtons[button] ^ mouseState.rgbButtons[button]) &
                           mouseState.rgbButtons[button]) &
                          0x80) != 0;
  }
  bool IsPadPushed(uint32_t button) const {
    return button < 128 &&
           (((padStatePrev.rgbButtons[button] ^ padState.rgbButtons[button]) & padState.rgbButtons[button]) &
            0x80) != 0;
  }

  // Buffered input of the first selected device (no part of the game reads it).
  HRESULT SetBufferSize(uint32_t mask, DWORD size);
  HRESULT GetBufferSize(uint32_t mask, DWORD* size);
  HRESULT GetBufferedCount(uint32_t mask, DWORD* count);
  HRESULT GetBufferedData(uint32_t mask, DIDEVICEOBJECTDATA* event, DWORD flags);
  HRESULT GetBufferedDatas(uint32_t mask, DIDEVICEOBJECTDATA* events, DWORD* count, DWORD flags);
  HRESULT ClearBuffer(uint32_t mask);

  IDirectInput8A* pDirectInput = nullptr;
  IDirectInputDevice8A* pKeyboard = nullptr;
  IDirectInputDevice8A* pMouse = nullptr;
  IDirectInputDevice8A* pPad = nullptr;  // null: no pad
  HINSTANCE hInstance = nullptr;
  DIDEVCAPS keyboardCaps{};
  uint8_t keyState[256] = {};  // by key code; bit 7 = down
  uint8_t keyStatePrev[256] = {};
  double keyRepeatDelay = 0.0;     // seconds before a held key repeats
  double keyRepeatInterval = 0.0;  // seconds between repeats
  DIDEVCAPS mouseCaps{};
  BOOL swapButtons = 0;
  uint32_t wheelGranularity = 0;  // 0 when the mouse has no wheel axis
  DIMOUSESTATE2 mouseState{};     // lX, lY, lZ since the poll before; button 0 is the primary
  DIMOUSESTATE2 mouseStatePrev{};
  DIDEVCAPS padCaps{};
  LONG padRangeMin = 0;
  LONG padRangeMax = 0;
  DIJOYSTATE2 padState{};
  DIJOYSTATE2 padStatePrev{};

 private:
  ~DIApplication();
  friend HRESULT DI_Create(HINSTANCE instance);
};

extern DIApplication* g_pDIApp;
// Guards the input object; taken again by its own thread (the setters acquire under it).
extern CCritSec g_DILock;

// Replaces the input object with a new one; on failure there is none (g_pDIApp null).
HRESULT DI_Create(HINSTANCE instance);

// Acquire (nonzero) or unacquire the device.
HRESULT DI_AcquireDevice(IDirectInputDevice8A* device, BOOL acquire);
// Polls the device, acquiring it again when the poll fails.
HRESULT DI_PollDevice(IDirectInputDevice8A* device);
// The bit of the first selected device that exists, cleared from *mask; 0 when none is left.
uint32_t DI_NextDevice(DIApplication* app, uint32_t* mask, IDirectInputDevice8A** device);

struct PadEnumContext {
  IDirectInput8A* pDirectInput;
  IDirectInputDevice8A* pDevice;
  DWORD id;
};
BOOL DI_EnumPadCallback(const DIDEVICEINSTANCEA* instance, void* context);

struct AxisRangeContext {
  IDirectInputDevice8A* pDevice;
  LONG minimum;
  LONG maximum;
  HRESULT result;
};
BOOL DI_SetAxisRangeCallback(const DIDEVICEOBJECTINSTANCEA* object, void* context);
