// The DirectInput 8 calls the game makes: the input object, devices for the system keyboard,
// the system mouse and game controllers, their snapshots, properties and event queues.
// Result codes, key codes, offsets and property ids keep their original numbers, since the
// game logs, stores and compares them; the structures carry the members the game reads.
// Devices take their state from the input backend (InputBackend.h).
#pragma once
#include <cstdint>

#include "platform/gfx/D3D9Types.h"  // S_OK, E_FAIL and the other shared result codes
#include "platform/win/WinTypes.h"

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
// A GUID from its 16 stored bytes (the first three fields little-endian), and back.
GUID GuidFromBytes(const uint8_t bytes[16]);
void GuidToBytes(const GUID& guid, uint8_t bytes[16]);

extern const GUID GUID_SysMouse;
extern const GUID GUID_SysKeyboard;

// ---- result codes ----
constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = (HRESULT)0x8007047Eu;
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = (HRESULT)0x80070481u;
constexpr HRESULT DIERR_DEVICENOTREG = (HRESULT)0x80040154u;
constexpr HRESULT DIERR_NOTFOUND = (HRESULT)0x80070002u;
constexpr HRESULT DIERR_OBJECTNOTFOUND = DIERR_NOTFOUND;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_NOTINITIALIZED = (HRESULT)0x80070015u;
constexpr HRESULT DIERR_ALREADYINITIALIZED = (HRESULT)0x800704DFu;
constexpr HRESULT DIERR_INPUTLOST = (HRESULT)0x8007001Eu;
constexpr HRESULT DIERR_ACQUIRED = (HRESULT)0x800700AAu;
constexpr HRESULT DIERR_NOTACQUIRED = (HRESULT)0x8007000Cu;
constexpr HRESULT DIERR_OTHERAPPHASPRIO = (HRESULT)0x80070005u;
constexpr HRESULT DIERR_NOTBUFFERED = (HRESULT)0x80040207u;
constexpr HRESULT DIERR_UNPLUGGED = (HRESULT)0x80040209u;

// The DirectX name of a result code ("DIERR_INPUTLOST"); the device layer's names otherwise.
const char* DIGetErrorName(HRESULT hr);

// ---- cooperative levels, enumeration ----
constexpr DWORD DISCL_EXCLUSIVE = 0x01;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x02;
constexpr DWORD DISCL_FOREGROUND = 0x04;
constexpr DWORD DISCL_BACKGROUND = 0x08;
constexpr DWORD DISCL_NOWINKEY = 0x10;

constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_DEVICE = 1;
constexpr DWORD DI8DEVCLASS_POINTER = 2;
constexpr DWORD DI8DEVCLASS_KEYBOARD = 3;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DIEDFL_ALLDEVICES = 0;
constexpr DWORD DIEDFL_ATTACHEDONLY = 1;
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// Device types (low byte of dwDevType) and the sub-type of a standard controller.
constexpr DWORD DI8DEVTYPE_DEVICE = 0x11;
constexpr DWORD DI8DEVTYPE_MOUSE = 0x12;
constexpr DWORD DI8DEVTYPE_KEYBOARD = 0x13;
constexpr DWORD DI8DEVTYPE_JOYSTICK = 0x14;
constexpr DWORD DI8DEVTYPE_GAMEPAD = 0x15;
constexpr DWORD DI8DEVTYPE_DRIVING = 0x16;
constexpr DWORD DI8DEVTYPE_FLIGHT = 0x17;
constexpr DWORD DI8DEVTYPE_1STPERSON = 0x18;
constexpr DWORD DI8DEVTYPEJOYSTICK_STANDARD = 2;

// Object types of EnumObjects; an object's dwType carries its instance number in bits 8-23.
constexpr DWORD DIDFT_ALL = 0;
constexpr DWORD DIDFT_RELAXIS = 0x01;
constexpr DWORD DIDFT_ABSAXIS = 0x02;
constexpr DWORD DIDFT_AXIS = 0x03;
constexpr DWORD DIDFT_PSHBUTTON = 0x04;
constexpr DWORD DIDFT_TGLBUTTON = 0x08;
constexpr DWORD DIDFT_BUTTON = 0x0C;
constexpr DWORD DIDFT_POV = 0x10;
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) { return (n & 0xFFFFu) << 8; }
constexpr DWORD DIDFT_GETINSTANCE(DWORD t) { return (t >> 8) & 0xFFFFu; }

// ---- properties (ids as numbers) ----
constexpr int DIPROP_BUFFERSIZE = 1;
constexpr int DIPROP_AXISMODE = 2;
constexpr int DIPROP_GRANULARITY = 3;
constexpr int DIPROP_RANGE = 4;
constexpr int DIPROP_DEADZONE = 5;
constexpr int DIPROP_JOYSTICKID = 15;
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};
struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};
struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
};

// ---- data formats and snapshots ----
struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwDataSize;  // bytes of a snapshot
};
extern const DIDATAFORMAT c_dfDIKeyboard;   // 256 bytes, one per key code
extern const DIDATAFORMAT c_dfDIMouse2;     // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick2;  // DIJOYSTATE2

struct DIMOUSESTATE2 {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[8];
};
static_assert(sizeof(DIMOUSESTATE2) == 20);

struct DIJOYSTATE2 {
  LONG lX, lY, lZ, lRx, lRy, lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4];  // hundredths of a degree clockwise from up; 0xFFFFFFFF centred
  BYTE rgbButtons[128];
  LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
  LONG rglVSlider[2];
  LONG lAX, lAY, lAZ, lARx, lARy, lARz;
  LONG rglASlider[2];
  LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
  LONG rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);

// Offsets of the snapshot members (dwOfs of events and objects).
constexpr DWORD DIMOFS_X = 0, DIMOFS_Y = 4, DIMOFS_Z = 8, DIMOFS_BUTTON0 = 12;
constexpr DWORD DIJOFS_X = 0, DIJOFS_Y = 4, DIJOFS_Z = 8, DIJOFS_RX = 12, DIJOFS_RY = 16, DIJOFS_RZ = 20;
constexpr DWORD DIJOFS_SLIDER0 = 24, DIJOFS_POV0 = 32, DIJOFS_BUTTON0 = 48;

struct DIDEVCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
};
static_assert(sizeof(DIDEVCAPS) == 44);
constexpr DWORD DIDC_ATTACHED = 0x01;

struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  char tszInstanceName[260];
  char tszProductName[260];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};
static_assert(sizeof(DIDEVICEINSTANCEA) == 580);

struct DIDEVICEOBJECTINSTANCEA {
  DWORD dwSize;
  GUID guidType;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
  char tszName[260];
};

// One queued event: the member's offset, its new value (or the motion), when, in which order.
struct DIDEVICEOBJECTDATA {
  DWORD dwOfs;
  DWORD dwData;
  DWORD dwTimeStamp;
  DWORD dwSequence;
  DWORD uAppData;
};
static_assert(sizeof(DIDEVICEOBJECTDATA) == 20);
constexpr DWORD DIGDD_PEEK = 0x01;

// ---- key codes (the keyboard snapshot's index) ----
namespace dik {
inline constexpr int kEscape = 0x01, k1 = 0x02, k0 = 0x0B, kBack = 0x0E, kTab = 0x0F, kQ = 0x10,
                     kReturn = 0x1C, kLControl = 0x1D, kA = 0x1E, kLShift = 0x2A, kZ = 0x2C, kX = 0x2D,
                     kC = 0x2E, kV = 0x2F, kRShift = 0x36, kLMenu = 0x38, kSpace = 0x39, kF1 = 0x3B,
                     kF10 = 0x44, kF11 = 0x57, kF12 = 0x58, kNumpadEnter = 0x9C, kRControl = 0x9D,
                     kRMenu = 0xB8, kHome = 0xC7, kUp = 0xC8, kPrior = 0xC9, kLeft = 0xCB, kRight = 0xCD,
                     kEnd = 0xCF, kDown = 0xD0, kNext = 0xD1, kInsert = 0xD2, kDelete = 0xD3;
}

// ---- interfaces ----
class IDirectInputDevice8A;
using LPDIENUMDEVICESCALLBACKA = BOOL (*)(const DIDEVICEINSTANCEA* instance, void* ref);
using LPDIENUMDEVICEOBJECTSCALLBACKA = BOOL (*)(const DIDEVICEOBJECTINSTANCEA* object, void* ref);

class IDirectInputDevice8A {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
  virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref, DWORD flags) = 0;
  virtual HRESULT GetProperty(int prop, DIPROPHEADER* header) = 0;
  virtual HRESULT SetProperty(int prop, const DIPROPHEADER* header) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
  // events null: reads (or with DIGDD_PEEK counts) without copying; *inOut is the capacity
  // in and the number of events out.
  virtual HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA* events, DWORD* inOut, DWORD flags) = 0;
  virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) = 0;
  virtual HRESULT Poll() = 0;

 protected:
  virtual ~IDirectInputDevice8A() = default;
};

class IDirectInput8A {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8A** out, void* outer) = 0;
  virtual HRESULT EnumDevices(DWORD devClass, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD flags) = 0;

 protected:
  virtual ~IDirectInput8A() = default;
};

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, IDirectInput8A** out);
