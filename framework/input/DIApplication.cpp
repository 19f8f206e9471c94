/*
 * Keeps one keyboard, one mouse and one pad behind a global DirectInput object, and reads them
 * either as snapshots or as buffered events. Bits 1, 2 and 4 of a mask select keyboard, mouse and
 * pad, and DI_NextDevice turns such a mask into devices. DI_Create has to come first, then the
 * Set...Device calls, which create, configure and acquire a device; after that Poll moves each
 * current snapshot to the previous one and reads a new one. A device that loses its acquisition is
 * acquired again by the polling and buffered reading calls themselves. The methods share g_DILock.
 */
#include "framework/input/DIApplication.h"

#include <cstring>
#include <new>
#include <utility>

#include "framework/base/Log.h"
#include "platform/input/InputBackend.h"

DIApplication* g_pDIApp = nullptr;
// Taken again by the same thread in nested calls, as when SetKeyboardDevice calls SetAcquire, so
// it has to stay a lock its owner can re-enter.
CCritSec g_DILock;

namespace {

// The desktop's key repeat when it has no setting of its own: a delay setting of 1 and a
// speed setting of 31, through the same formulas as the desktop's values.
constexpr double kDefaultRepeatDelay = (1 + 1) * 0.25;
// The divisor is 27.5 + 2.5 = 30, so the interval is 1.2 / 30 = 0.04; the delay above comes to
// 0.5.
constexpr double kDefaultRepeatInterval = 1.2 / (31 * 27.5 / 31 + 2.5);

// Hands hr back unchanged, so a caller can log and return in one statement.
HRESULT LogFailure(const char* method, HRESULT hr) {
  LogPrintf("%s: %s", method, DIGetErrorName(hr));
  return hr;
}

// Only the low byte holds the type; the byte above it is the subtype and is masked off here.
const char* DeviceTypeName(DWORD devType) {
  switch (devType & 0xFF) {
    case 0x12: return "mouse";
    case 0x13: return "keyboard";
    case 0x14: return "joystick";
    case 0x15: return "game pad";
    case 0x16: return "steering type";
    case 0x17: return "for Flight Simulator";
    case 0x18: return "for 1st person";
    case 0x1A: return "screen pointer";
    case 0x1B: return "remote control device";
    case 0x1C: return "supplemental";
    default: return "unknown";
  }
}

// Failures that neither stop a poll nor get logged by it, though Poll still returns them.
bool Tolerated(HRESULT hr) { return hr == DIERR_OTHERAPPHASPRIO || hr == DIERR_UNPLUGGED; }
// Failures that acquiring the device again can cure.
bool Lost(HRESULT hr) { return hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED; }

// Takes the pointer by reference and clears it, so a second call on the same member does nothing.
void ReleaseDevice(IDirectInputDevice8A*& device) {
  if (!device) return;
  device->Unacquire();
  device->Release();
  device = nullptr;
}

// The first selected device that exists; E_FAIL when none.
HRESULT FirstDevice(DIApplication* app, uint32_t mask, IDirectInputDevice8A** device) {
  *device = nullptr;
  // mask is this function's own copy, so the bit DI_NextDevice clears stays set for the caller.
  // The order is keyboard, mouse, pad: mask 6 with no mouse gives the pad.
  return DI_NextDevice(app, &mask, device) ? S_OK : E_FAIL;
}

// On success the caller owns the one reference in out; on failure out is null and a
// half-configured device has been released. The data format is set here because DirectInput won't
// acquire a device without one.
HRESULT MakeDevice(IDirectInput8A* di, const GUID& guid, const DIDATAFORMAT* format, HWND hwnd, DWORD flags,
                   IDirectInputDevice8A** out) {
  *out = nullptr;
  if (!di) return E_FAIL;
  IDirectInputDevice8A* dev = nullptr;
  HRESULT hr = di->CreateDevice(guid, &dev, nullptr);
  if (SUCCEEDED(hr)) hr = dev->SetDataFormat(format);
  if (SUCCEEDED(hr)) hr = dev->SetCooperativeLevel(hwnd, flags);
  if (FAILED(hr)) {
    if (dev) dev->Release();
    return hr;
  }
  *out = dev;
  return hr;
}

DIPROPHEADER DeviceHeader(DWORD size) { return DIPROPHEADER{size, sizeof(DIPROPHEADER), 0, DIPH_DEVICE}; }

}  // namespace

// The global is null between the two objects. When Initialize fails, the failure is returned but
// g_pDIApp still points to the new object.
HRESULT DI_Create(HINSTANCE instance) {
  DIApplication::Release(g_pDIApp);
  g_pDIApp = nullptr;
  g_pDIApp = new (std::nothrow) DIApplication();
  if (!g_pDIApp) return E_OUTOFMEMORY;
  return g_pDIApp->Initialize(instance);
}

HRESULT DIApplication::Initialize(HINSTANCE instance) {
  CCritSecLock lock(g_DILock);
  const HRESULT hr = DirectInput8Create(instance, DIRECTINPUT_VERSION, &pDirectInput);
  // Without DirectInput the object stays, with no devices: every caller reads zero snapshots
  // and gets failures from the setters, instead of a missing object.
  if (FAILED(hr)) return LogFailure("DIApplication::Initialize", hr);
  hInstance = instance;
  return hr;
}

// The devices go before the DirectInput object that made them.
DIApplication::~DIApplication() {
  CCritSecLock lock(g_DILock);
  ReleaseDevice(pKeyboard);
  ReleaseDevice(pMouse);
  ReleaseDevice(pPad);
  if (pDirectInput) pDirectInput->Release();
  pDirectInput = nullptr;
}

// Null is accepted, which DI_Create relies on the first time it runs.
HRESULT DIApplication::Release(DIApplication* app) {
  delete app;
  return 0;
}

// The new device is fully made before the old one is released, so a failure in MakeDevice leaves
// the previous keyboard working. From the swap on, the new device stays even if a later step
// fails.
HRESULT DIApplication::SetKeyboardDevice(HWND hwnd, DWORD flags) {
  CCritSecLock lock(g_DILock);
  IDirectInputDevice8A* dev = nullptr;
  HRESULT hr = MakeDevice(pDirectInput, GUID_SysKeyboard, &c_dfDIKeyboard, hwnd, flags, &dev);
  if (FAILED(hr)) return LogFailure("DIApplication::SetKeyboardDevice", hr);
  ReleaseDevice(pKeyboard);
  pKeyboard = dev;
  keyboardCaps = DIDEVCAPS{};
  // DirectInput checks dwSize and rejects the call if it isn't filled in beforehand.
  keyboardCaps.dwSize = sizeof keyboardCaps;
  hr = pKeyboard->GetCapabilities(&keyboardCaps);
  if (FAILED(hr)) return LogFailure("DIApplication::SetKeyboardDevice", hr);
  if (!input::CurrentBackend().KeyRepeat(&keyRepeatDelay, &keyRepeatInterval)) {
    keyRepeatDelay = kDefaultRepeatDelay;
    keyRepeatInterval = kDefaultRepeatInterval;
  }
  // A failed acquire is returned, but the device is kept: DI_PollDevice tries again at a later
  // Poll.
  hr = SetAcquire(1, TRUE);
  if (FAILED(hr)) LogFailure("DIApplication::SetKeyboardDevice", hr);
  return hr;
}

HRESULT DIApplication::SetMouseDevice(HWND hwnd, DWORD flags) {
  CCritSecLock lock(g_DILock);
  IDirectInputDevice8A* dev = nullptr;
  HRESULT hr = MakeDevice(pDirectInput, GUID_SysMouse, &c_dfDIMouse2, hwnd, flags, &dev);
  if (FAILED(hr)) return LogFailure("DIApplication::SetMouseDevice", hr);
  // Read once here and applied by Poll, so a change of the desktop setting shows only after the
  // next SetMouseDevice.
  swapButtons = input::CurrentBackend().SwapButtons() ? TRUE : FALSE;
  ReleaseDevice(pMouse);
  pMouse = dev;
  mouseCaps = DIDEVCAPS{};
  mouseCaps.dwSize = sizeof mouseCaps;
  hr = pMouse->GetCapabilities(&mouseCaps);
  if (FAILED(hr)) return LogFailure("DIApplication::SetMouseDevice", hr);
  // Stays 0 when the mouse has no third axis or doesn't report a granularity for it.
  wheelGranularity = 0;
  if (mouseCaps.dwAxes > 2) {
    DIPROPDWORD g{DIPROPHEADER{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), DIMOFS_Z, DIPH_BYOFFSET}, 0};
    if (SUCCEEDED(pMouse->GetProperty(DIPROP_GRANULARITY, &g.diph))) wheelGranularity = g.dwData;
  }
  hr = SetAcquire(2, TRUE);
  if (FAILED(hr)) LogFailure("DIApplication::SetMouseDevice", hr);
  return hr;
}

// Looks for the pad with the lowest joystick id. The context owns a reference to the best one so
// far: with ids 2 then 0, pad 2 is kept first, then released in favour of pad 0. A device that
// can't be created or has no readable id is passed over.
BOOL DI_EnumPadCallback(const DIDEVICEINSTANCEA* instance, void* context) {
  auto* c = static_cast<PadEnumContext*>(context);
  IDirectInputDevice8A* dev = nullptr;
  if (FAILED(c->pDirectInput->CreateDevice(instance->guidInstance, &dev, nullptr))) return DIENUM_CONTINUE;
  DIPROPDWORD id{DeviceHeader(sizeof(DIPROPDWORD)), 0};
  if (FAILED(dev->GetProperty(DIPROP_JOYSTICKID, &id.diph))) {
    dev->Release();
    return DIENUM_CONTINUE;
  }
  if (id.dwData < c->id) {
    if (c->pDevice) c->pDevice->Release();
    c->pDevice = dev;
    c->id = id.dwData;
    // No id is below 0, so the search can end.
    return c->id == 0 ? DIENUM_STOP : DIENUM_CONTINUE;
  }
  dev->Release();
  return DIENUM_CONTINUE;
}

// With an instance GUID that very device is opened; with null, the attached pad with the lowest
// id. Finding no pad counts as success and leaves pPad as it was.
HRESULT DIApplication::SetPadDevice(HWND hwnd, const GUID* instance, DWORD flags) {
  CCritSecLock lock(g_DILock);
  if (!pDirectInput) return LogFailure("DIApplication::SetPadDevice", E_FAIL);
  IDirectInputDevice8A* dev = nullptr;
  HRESULT hr = S_OK;
  if (instance) {
    hr = pDirectInput->CreateDevice(*instance, &dev, nullptr);
    if (FAILED(hr)) return LogFailure("DIApplication::SetPadDevice", hr);
  } else {
    // The highest possible id as the start lets the first pad with a smaller one win.
    PadEnumContext context{pDirectInput, nullptr, 0xFFFFFFFFu};
    hr = pDirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, &DI_EnumPadCallback, &context, DIEDFL_ATTACHEDONLY);
    if (FAILED(hr)) {
      // The callback may already have stored a device before the enumeration failed.
      if (context.pDevice) context.pDevice->Release();
      return LogFailure("DIApplication::SetPadDevice", hr);
    }
    if (!context.pDevice) {
      LogPrintf("no devices.");
      return S_OK;
    }
    dev = context.pDevice;
  }
  // Filled as a local, so padCaps keeps describing the old pad until all the steps for the new one
  // have succeeded.
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  hr = dev->SetDataFormat(&c_dfDIJoystick2);
  if (SUCCEEDED(hr)) hr = dev->SetCooperativeLevel(hwnd, flags);
  if (SUCCEEDED(hr)) hr = dev->GetCapabilities(&caps);
  if (SUCCEEDED(hr)) hr = dev->GetDeviceInfo(&info);
  if (FAILED(hr)) {
    dev->Release();
    return LogFailure("DIApplication::SetPadDevice", hr);
  }
  padCaps = caps;
  LogPrintf("Device Name: %s(%s)", info.tszProductName, info.tszInstanceName);
  // For example, 0x0215 is logged as a game pad, type 0x15, sub 0x02.
  LogPrintf("Device Type: %s (0x%02x, sub:0x%02x)", DeviceTypeName(info.dwDevType), info.dwDevType & 0xFF,
            (info.dwDevType >> 8) & 0xFF);
  LogPrintf("Axes: %d", static_cast<int>(caps.dwAxes));
  LogPrintf("Buttons: %d", static_cast<int>(caps.dwButtons));
  LogPrintf("POVs: %d", static_cast<int>(caps.dwPOVs));
  LogPrintf("Firmware Revision: %d", static_cast<int>(caps.dwFirmwareRevision));
  LogPrintf("Hardware Revision: %d", static_cast<int>(caps.dwHardwareRevision));
  LogPrintf("Driver Version: %d", static_cast<int>(caps.dwFFDriverVersion));
  ReleaseDevice(pPad);
  pPad = dev;
  // Both snapshots are cleared, so the old pad's buttons can't appear as presses or releases on
  // the new one.
  std::memset(&padState, 0, sizeof padState);
  std::memset(&padStatePrev, 0, sizeof padStatePrev);
  hr = SetAcquire(4, TRUE);
  if (g_pDIApp) g_pDIApp->SetPadRange(-1000, 1000);
  if (FAILED(hr)) LogFailure("DIApplication::SetPadDevice", hr);
  return hr;
}

// Goes through the selected devices in order and stops at the first failure, so devices after it
// are left as they were. A mask that selects no existing device gives S_OK.
HRESULT DIApplication::SetAcquire(uint32_t mask, BOOL acquire) {
  CCritSecLock lock(g_DILock);
  if (!g_pDIApp) return E_FAIL;
  HRESULT hr = S_OK;
  IDirectInputDevice8A* dev = nullptr;
  while (DI_NextDevice(this, &mask, &dev)) {
    do {
      hr = DI_AcquireDevice(dev, acquire);
    } while (hr == DIERR_INPUTLOST);
    if (FAILED(hr)) break;
  }
  // Another application's priority is returned to the caller but not logged.
  if (FAILED(hr) && hr != DIERR_OTHERAPPHASPRIO) LogFailure("DIApplication::SetAcquire", hr);
  return hr;
}

// Returns the first failure met, or S_OK. A device that fails gets an all-zero snapshot, so
// whatever was held on it reads as released.
HRESULT DIApplication::Poll(uint32_t mask) {
  CCritSecLock lock(g_DILock);
  HRESULT kept = S_OK;
  bool stopped = false;
  // A device whose failure stops the poll still leaves every device after it with no edge
  // pending: its previous snapshot becomes its current one.
  auto visit = [&](IDirectInputDevice8A* dev, uint32_t bit, void* state, void* prev, size_t size) {
    // A device that isn't selected or doesn't exist keeps both snapshots untouched.
    if (!(mask & bit) || !dev) return;
    // Must come before the read: comparing the two snapshots is what shows a press or release.
    std::memcpy(prev, state, size);
    if (stopped) return;
    const HRESULT hr = DI_PollDevice(dev);
    if (SUCCEEDED(hr)) {
      dev->GetDeviceState(static_cast<DWORD>(size), state);
      return;
    }
    std::memset(state, 0, size);
    if (SUCCEEDED(kept)) kept = hr;
    if (!Tolerated(kept)) stopped = true;
  };
  visit(pKeyboard, 1, keyState, keyStatePrev, sizeof keyState);
  // Decided before the visit, because if the keyboard stopped the poll, mouseState still holds the
  // last reading with its buttons already swapped, and a second swap would undo that.
  const bool mouseRead = (mask & 2) && pMouse && !stopped;
  visit(pMouse, 2, &mouseState, &mouseStatePrev, sizeof mouseState);
  if (mouseRead && swapButtons) std::swap(mouseState.rgbButtons[0], mouseState.rgbButtons[1]);
  visit(pPad, 4, &padState, &padStatePrev, sizeof padState);
  if (FAILED(kept) && !Tolerated(kept)) LogFailure("DIApplication::Poll", kept);
  return kept;
}

// Sets the range of one axis, addressed by its object id. The first refusal ends the enumeration
// and stays in result, since EnumObjects doesn't report it itself.
BOOL DI_SetAxisRangeCallback(const DIDEVICEOBJECTINSTANCEA* object, void* context) {
  auto* c = static_cast<AxisRangeContext*>(context);
  DIPROPRANGE range{DIPROPHEADER{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID},
                    c->minimum, c->maximum};
  c->result = c->pDevice->SetProperty(DIPROP_RANGE, &range.diph);
  return SUCCEEDED(c->result) ? DIENUM_CONTINUE : DIENUM_STOP;
}

// All axes get the range or the old one is put back: padRangeMin and padRangeMax change only after
// full success, so they still hold the values to restore.
HRESULT DIApplication::SetPadRange(LONG minimum, LONG maximum) {
  CCritSecLock lock(g_DILock);
  if (!pPad) return E_FAIL;
  AxisRangeContext context{pPad, minimum, maximum, S_OK};
  const HRESULT hr = pPad->EnumObjects(&DI_SetAxisRangeCallback, &context, DIDFT_AXIS);
  if (SUCCEEDED(hr) && SUCCEEDED(context.result)) {
    padRangeMin = minimum;
    padRangeMax = maximum;
    return hr;
  }
  if (FAILED(context.result)) LogFailure("DIApplication::SetPadRange", context.result);
  if (FAILED(hr)) LogFailure("DIApplication::SetPadRange", hr);
  AxisRangeContext restore{pPad, padRangeMin, padRangeMax, S_OK};
  pPad->EnumObjects(&DI_SetAxisRangeCallback, &restore, DIDFT_AXIS);
  // An axis's refusal takes precedence over the result of the enumeration.
  return FAILED(context.result) ? context.result : hr;
}

HRESULT DI_AcquireDevice(IDirectInputDevice8A* device, BOOL acquire) {
  return acquire ? device->Acquire() : device->Unacquire();
}

// When Poll fails, the result is that of the new Acquire, so success means the device can be read,
// not that Poll itself succeeded.
HRESULT DI_PollDevice(IDirectInputDevice8A* device) {
  const HRESULT hr = device->Poll();
  return SUCCEEDED(hr) ? hr : DI_AcquireDevice(device, TRUE);
}

// Steps through a mask: clears the bit of the device it hands out and returns that bit, or 0 at
// the end. With keyboard and pad present, mask 5 gives 1, then 4, then 0. The bit of an absent
// device stays set and is skipped. The pointer carries no added reference.
uint32_t DI_NextDevice(DIApplication* app, uint32_t* mask, IDirectInputDevice8A** device) {
  IDirectInputDevice8A* const devices[3] = {app->pKeyboard, app->pMouse, app->pPad};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t bit = 1u << i;
    if (!(*mask & bit) || !devices[i]) continue;
    *mask &= ~bit;
    *device = devices[i];
    return bit;
  }
  return 0;
}

// ---- buffered input ----

HRESULT DIApplication::SetBufferSize(uint32_t mask, DWORD size) {
  CCritSecLock lock(g_DILock);
  HRESULT kept = S_OK;
  bool any = false;
  IDirectInputDevice8A* dev = nullptr;
  while (const uint32_t bit = DI_NextDevice(this, &mask, &dev)) {
    any = true;
    // DirectInput refuses a new buffer size on an acquired device. It isn't acquired again here;
    // DI_PollDevice does that once its Poll fails.
    SetAcquire(bit, FALSE);
    DIPROPDWORD p{DeviceHeader(sizeof(DIPROPDWORD)), size};
    const HRESULT hr = dev->SetProperty(DIPROP_BUFFERSIZE, &p.diph);
    // The remaining devices are still tried after a failure, and the first failure is the one
    // returned.
    if (FAILED(hr) && SUCCEEDED(kept)) kept = hr;
  }
  if (!any) return E_FAIL;
  if (FAILED(kept)) LogFailure("DIApplication::SetBufferSize", kept);
  return kept;
}

// Answers for the first selected device only. size may be null, and reads 0 after a failure.
HRESULT DIApplication::GetBufferSize(uint32_t mask, DWORD* size) {
  CCritSecLock lock(g_DILock);
  if (size) *size = 0;
  IDirectInputDevice8A* dev = nullptr;
  if (FAILED(FirstDevice(this, mask, &dev))) return E_FAIL;
  DIPROPDWORD p{DeviceHeader(sizeof(DIPROPDWORD)), 0};
  const HRESULT hr = dev->GetProperty(DIPROP_BUFFERSIZE, &p.diph);
  if (FAILED(hr)) return LogFailure("DIApplication::SetBufferSize", hr);
  if (size) *size = p.dwData;
  return hr;
}

HRESULT DIApplication::GetBufferedCount(uint32_t mask, DWORD* count) {
  CCritSecLock lock(g_DILock);
  if (!count) return LogFailure("DIApplication::GetBufferedCount", E_FAIL);
  *count = 0;
  IDirectInputDevice8A* dev = nullptr;
  if (FAILED(FirstDevice(this, mask, &dev))) return E_FAIL;
  // A null array with the highest count asks DirectInput how many events wait, and DIGDD_PEEK
  // leaves them in the buffer.
  DWORD n = 0xFFFFFFFFu;
  const HRESULT hr = dev->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &n, DIGDD_PEEK);
  if (SUCCEEDED(hr)) {
    *count = n;
    return hr;
  }
  // The device is acquired again for the next call, but this one still returns the failure,
  // unlogged and with a count of 0.
  if (Lost(hr)) {
    DI_AcquireDevice(dev, TRUE);
    return hr;
  }
  return LogFailure("DIApplication::GetBufferedCount", hr);
}

HRESULT DIApplication::GetBufferedData(uint32_t mask, DIDEVICEOBJECTDATA* event, DWORD flags) {
  CCritSecLock lock(g_DILock);
  IDirectInputDevice8A* dev = nullptr;
  if (FAILED(FirstDevice(this, mask, &dev))) return E_FAIL;
  // Asks for one event at most, and for none when event is null.
  DWORD n = event ? 1 : 0;
  const HRESULT hr = dev->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), event, &n, flags);
  if (FAILED(hr)) {
    if (Lost(hr)) DI_AcquireDevice(dev, TRUE);
    LogFailure("DIApplication::GetBufferedData", hr);
  }
  return hr;
}

// count is the capacity of events on entry and the number delivered on return; on failure it is
// set to 0, so a caller's loop over it does nothing.
HRESULT DIApplication::GetBufferedDatas(uint32_t mask, DIDEVICEOBJECTDATA* events, DWORD* count,
                                        DWORD flags) {
  CCritSecLock lock(g_DILock);
  if (!events || !count) {
    if (count) *count = 0;
    return LogFailure("DIApplication::GetBufferedDatas", E_FAIL);
  }
  IDirectInputDevice8A* dev = nullptr;
  if (FAILED(FirstDevice(this, mask, &dev))) {
    *count = 0;
    return E_FAIL;
  }
  const HRESULT hr = dev->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, count, flags);
  if (FAILED(hr)) {
    *count = 0;
    if (Lost(hr)) DI_AcquireDevice(dev, TRUE);
    LogFailure("DIApplication::GetBufferedDatas", hr);
  }
  return hr;
}

HRESULT DIApplication::ClearBuffer(uint32_t mask) {
  CCritSecLock lock(g_DILock);
  HRESULT kept = S_OK;
  bool any = false;
  IDirectInputDevice8A* dev = nullptr;
  while (DI_NextDevice(this, &mask, &dev)) {
    any = true;
    DWORD n = 0xFFFFFFFFu;
    // Without DIGDD_PEEK the same null-array call removes the waiting events instead of just
    // counting them.
    const HRESULT hr = dev->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &n, 0);
    // A lost device is acquired again and doesn't count as a failure of the clearing.
    if (FAILED(hr) && Lost(hr)) {
      DI_AcquireDevice(dev, TRUE);
    } else if (FAILED(hr) && SUCCEEDED(kept)) {
      kept = hr;
    }
  }
  if (!any) return E_FAIL;
  if (FAILED(kept)) LogFailure("DIApplication::ClearBuffer", kept);
  return kept;
}
