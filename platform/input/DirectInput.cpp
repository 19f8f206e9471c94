// The input object and its devices. A device takes a fresh sample from the backend whenever
// it is polled or read, turns every change since the sample before into a queued event (when
// it has a queue), and is lost as soon as its window loses the focus (foreground level) or
// its pad goes away, as DirectInput's devices are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/input/DInput.h"
#include "platform/input/InputBackend.h"

// Implements the input object and one device class that serves keyboard, mouse and pad by
// branching on its kind. DirectInput8Create makes the object, whose EnumDevices describes devices
// and whose CreateDevice opens one. A device needs SetDataFormat before Acquire, and Acquire
// before Poll, GetDeviceState or GetDeviceData. Those three go through CheckHeld, which notices a
// lost focus or pad, and then Sample, which reads the backend into the members and passes
// differences to Queue. State reads and event reads thus share one sample history, and either
// advances it for the other.
const GUID GUID_SysMouse = {0x6F1D2B60u, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61u, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The second number is the only thing SetDataFormat compares and the exact size GetDeviceState
// demands, so the three formats are told apart by 256, 20 and 272 bytes.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 256};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIMOUSESTATE2)};
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), sizeof(DIJOYSTATE2)};

GUID GuidFromBytes(const uint8_t b[16]) {
  GUID g;
  // Bytes 60 2B 1D 6F give 0x6F1D2B60. Each byte is widened to unsigned first, since shifting a
  // promoted int left by 24 could run into its sign bit.
  g.Data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  g.Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  g.Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  // The last eight bytes have no byte order of their own and are copied straight.
  std::memcpy(g.Data4, b + 8, 8);
  return g;
}

// Exact inverse of GuidFromBytes, written with shifts so the stored order does not depend on the
// machine's.
void GuidToBytes(const GUID& g, uint8_t b[16]) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
  b[4] = static_cast<uint8_t>(g.Data2);
  b[5] = static_cast<uint8_t>(g.Data2 >> 8);
  b[6] = static_cast<uint8_t>(g.Data3);
  b[7] = static_cast<uint8_t>(g.Data3 >> 8);
  std::memcpy(b + 8, g.Data4, 8);
}

// Only codes with a value of their own are listed. Aliases such as DIERR_GENERIC share a number
// with a general result code and fall through to DXGetErrorName; DIERR_OBJECTNOTFOUND equals
// DIERR_NOTFOUND, so it prints under that name and could not be a second case.
const char* DIGetErrorName(HRESULT hr) {
  switch (hr) {
    case DIERR_OLDDIRECTINPUTVERSION: return "DIERR_OLDDIRECTINPUTVERSION";
    case DIERR_BETADIRECTINPUTVERSION: return "DIERR_BETADIRECTINPUTVERSION";
    case DIERR_DEVICENOTREG: return "DIERR_DEVICENOTREG";
    case DIERR_NOTFOUND: return "DIERR_NOTFOUND";
    case DIERR_NOTINITIALIZED: return "DIERR_NOTINITIALIZED";
    case DIERR_ALREADYINITIALIZED: return "DIERR_ALREADYINITIALIZED";
    case DIERR_INPUTLOST: return "DIERR_INPUTLOST";
    case DIERR_ACQUIRED: return "DIERR_ACQUIRED";
    case DIERR_NOTACQUIRED: return "DIERR_NOTACQUIRED";
    case DIERR_OTHERAPPHASPRIO: return "DIERR_OTHERAPPHASPRIO";
    case DIERR_NOTBUFFERED: return "DIERR_NOTBUFFERED";
    case DIERR_UNPLUGGED: return "DIERR_UNPLUGGED";
    default: return DXGetErrorName(hr);
  }
}

namespace {

using input::Backend;
using input::CurrentBackend;
using input::DeviceCall;
using input::DeviceKind;

// Event time stamps come from the steady clock, so changing the system time does not disturb them.
// The cast keeps the low 32 bits, which wrap after about 49.7 days; unsigned subtraction of two
// stamps still gives the right distance across one wrap.
DWORD NowMs() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const DIDATAFORMAT* FormatOf(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Keyboard: return &c_dfDIKeyboard;
    case DeviceKind::Mouse: return &c_dfDIMouse2;
    default: return &c_dfDIJoystick2;
  }
}

// A pad axis keeps its own range; raw values run -32768..32767.
struct AxisRange {
  LONG min = 0;
  LONG max = 65535;
  // Maps the raw range linearly onto min..max, both ends included, rounding towards min. With the
  // default range, -32768 gives 0, 0 gives 32768 and 32767 gives 65535; with -1000..1000, raw 0
  // gives -1000 + 32768 * 2000 / 65535 = 0.
  LONG Scale(int32_t raw) const {
    // Widened before subtracting, because max - min can exceed a LONG, and so can the product
    // below.
    const int64_t span = static_cast<int64_t>(max) - min;
    return static_cast<LONG>(min + (static_cast<int64_t>(raw) + 32768) * span / 65535);
  }
};

class Device final : public IDirectInputDevice8A {
 public:
  Device(DeviceKind kind, const input::PadDesc* pad) : m_kind(kind) {
    // The description is copied, since the caller's pointer leads into a list that dies when
    // CreateDevice returns.
    if (pad) m_pad = *pad;
  }

  ULONG AddRef() override { return ++m_refs; }
  // The last release closes the pad that CreateDevice opened, then frees the object; nothing may
  // touch a member after the delete.
  ULONG Release() override {
    if (--m_refs != 0) return m_refs;
    if (m_kind == DeviceKind::Pad) CurrentBackend().ClosePad(m_pad.handle);
    delete this;
    return 0;
  }

  HRESULT GetCapabilities(DIDEVCAPS* caps) override {
    // The caller must fill in dwSize beforehand; any other size is refused before the structure is
    // written.
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    // The backend can make a call fail by answering with a result of its own; zero lets it go on.
    // The check stands ahead of the work, so a refused call leaves the output untouched.
    if (const HRESULT f = Fault(DeviceCall::GetCapabilities)) return f;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = DevType();
    if (m_kind == DeviceKind::Keyboard) {
      caps->dwButtons = 128;
    } else if (m_kind == DeviceKind::Mouse) {
      caps->dwAxes = static_cast<DWORD>(MouseAxes());
      caps->dwButtons = 5;
    } else {
      caps->dwAxes = static_cast<DWORD>(Axes());
      // Clamped to what DIJOYSTATE2 can hold, 128 buttons and 4 POVs, so the reported counts match
      // the snapshot.
      caps->dwButtons = static_cast<DWORD>(std::clamp(m_pad.buttons, 0, 128));
      caps->dwPOVs = static_cast<DWORD>(std::clamp(m_pad.povs, 0, 4));
    }
    return DI_OK;
  }

  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref, DWORD flags) override {
    if (!callback) return DIERR_INVALIDPARAM;
    if (const HRESULT f = Fault(DeviceCall::EnumObjects)) return f;
    const bool all = flags == DIDFT_ALL;
    // Describes one object and hands it to the callback; false means the callback asked to stop.
    // Pad axis 1 gets type 0x02 | 1 << 8 = 0x102. The structure lives on the stack, so the pointer
    // is valid only during the callback.
    auto offer = [&](DWORD ofs, DWORD type, const char* what, int n) {
      DIDEVICEOBJECTINSTANCEA o{};
      o.dwSize = sizeof o;
      o.dwOfs = ofs;
      o.dwType = type | DIDFT_MAKEINSTANCE(static_cast<DWORD>(n));
      std::snprintf(o.tszName, sizeof o.tszName, "%s %d", what, n);
      return callback(&o, ref) != DIENUM_STOP;
    };
    const int axes = m_kind == DeviceKind::Mouse ? MouseAxes() : m_kind == DeviceKind::Pad ? Axes() : 0;
    const int buttons = m_kind == DeviceKind::Mouse ? 5
                        : m_kind == DeviceKind::Pad ? std::clamp(m_pad.buttons, 0, 128)
                                                    : 0;
    const int povs = m_kind == DeviceKind::Pad ? std::clamp(m_pad.povs, 0, 4) : 0;
    const DWORD axisType = m_kind == DeviceKind::Mouse ? DIDFT_RELAXIS : DIDFT_ABSAXIS;
    // Offsets follow the snapshot layout: axis i lies at 4 * i, so mouse axis 2 is at 8, which is
    // DIMOFS_Z. A stop from the callback ends the whole enumeration and still counts as success.
    if (all || (flags & DIDFT_AXIS))
      for (int i = 0; i < axes; ++i)
        if (!offer(static_cast<DWORD>(4 * i), axisType, "Axis", i)) return DI_OK;
    if (all || (flags & DIDFT_BUTTON))
      for (int i = 0; i < buttons; ++i)
        if (!offer(ButtonOffset(i), DIDFT_PSHBUTTON, "Button", i)) return DI_OK;
    if (all || (flags & DIDFT_POV))
      for (int i = 0; i < povs; ++i)
        if (!offer(DIJOFS_POV0 + 4u * static_cast<DWORD>(i), DIDFT_POV, "POV", i)) return DI_OK;
    return DI_OK;
  }

  HRESULT GetProperty(int prop, DIPROPHEADER* h) override {
    if (!h) return DIERR_INVALIDPARAM;
    switch (prop) {
      case DIPROP_BUFFERSIZE:
        // The header is the front of a larger structure, and dwSize tells which one. It must be
        // checked before the cast, or the write could land beyond the caller's memory.
        if (h->dwSize != sizeof(DIPROPDWORD) || h->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
        reinterpret_cast<DIPROPDWORD*>(h)->dwData = m_bufferSize;
        return DI_OK;
      case DIPROP_GRANULARITY: {
        if (h->dwSize != sizeof(DIPROPDWORD) || m_kind != DeviceKind::Mouse) return DIERR_UNSUPPORTED;
        // FindAxis knows only ids and offsets, so asking with DIPH_DEVICE ends in
        // DIERR_OBJECTNOTFOUND.
        const int axis = FindAxis(h->dwObj, h->dwHow, MouseAxes());
        if (axis < 0) return DIERR_OBJECTNOTFOUND;
        reinterpret_cast<DIPROPDWORD*>(h)->dwData = axis == 2 ? 120 : 1;
        return DI_OK;
      }
      case DIPROP_RANGE: {
        if (h->dwSize != sizeof(DIPROPRANGE) || m_kind != DeviceKind::Pad) return DIERR_UNSUPPORTED;
        const int axis = FindAxis(h->dwObj, h->dwHow, Axes());
        if (axis < 0) return DIERR_OBJECTNOTFOUND;
        reinterpret_cast<DIPROPRANGE*>(h)->lMin = m_ranges[axis].min;
        reinterpret_cast<DIPROPRANGE*>(h)->lMax = m_ranges[axis].max;
        return DI_OK;
      }
      case DIPROP_JOYSTICKID:
        if (h->dwSize != sizeof(DIPROPDWORD) || m_kind != DeviceKind::Pad) return DIERR_UNSUPPORTED;
        if (const HRESULT f = Fault(DeviceCall::JoystickId)) return f;
        reinterpret_cast<DIPROPDWORD*>(h)->dwData = static_cast<DWORD>(m_pad.joystickId);
        return DI_OK;
      default: return DIERR_UNSUPPORTED;
    }
  }

  HRESULT SetProperty(int prop, const DIPROPHEADER* h) override {
    if (!h) return DIERR_INVALIDPARAM;
    switch (prop) {
      case DIPROP_BUFFERSIZE:
        if (h->dwSize != sizeof(DIPROPDWORD) || h->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
        // The queue size is fixed while the device is acquired; the caller must Unacquire first.
        if (m_acquired) return DIERR_ACQUIRED;
        // A size of 0 turns queuing off. Shrinking discards the oldest events and leaves the
        // overflow mark as it was.
        m_bufferSize = reinterpret_cast<const DIPROPDWORD*>(h)->dwData;
        while (m_queue.size() > m_bufferSize) m_queue.pop_front();
        return DI_OK;
      case DIPROP_RANGE: {
        if (h->dwSize != sizeof(DIPROPRANGE) || m_kind != DeviceKind::Pad) return DIERR_UNSUPPORTED;
        const auto* r = reinterpret_cast<const DIPROPRANGE*>(h);
        // Keeps min below max, so the span in AxisRange::Scale stays positive.
        if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
        if (const HRESULT f = Fault(DeviceCall::SetRange)) return f;
        if (h->dwHow == DIPH_DEVICE) {
          // All eight entries are set, including those beyond the axes this pad has. Samples are
          // stored raw, so a new range already applies at the next state read.
          for (AxisRange& a : m_ranges) a = AxisRange{r->lMin, r->lMax};
          return DI_OK;
        }
        const int axis = FindAxis(h->dwObj, h->dwHow, Axes());
        if (axis < 0) return DIERR_OBJECTNOTFOUND;
        m_ranges[axis] = AxisRange{r->lMin, r->lMax};
        return DI_OK;
      }
      default: return DIERR_UNSUPPORTED;
    }
  }

  HRESULT Acquire() override {
    // Without a format there is no agreed snapshot shape to read into.
    if (!m_format) return DIERR_INVALIDPARAM;
    if (const HRESULT f = Fault(DeviceCall::Acquire)) return f;
    if (m_kind == DeviceKind::Pad) {
      input::PadSample s;
      // The sample is thrown away; the read only tests whether the pad is still there.
      if (!CurrentBackend().ReadPad(m_pad.handle, &s)) return DIERR_UNPLUGGED;
    }
    if ((m_coop & DISCL_FOREGROUND) && !CurrentBackend().IsForeground(m_window)) return DIERR_OTHERAPPHASPRIO;
    // Tested after the pad and focus checks, so S_FALSE also means that both still hold.
    if (m_acquired) return S_FALSE;
    m_acquired = true;
    // What happened while the device was not ours is not reported.
    Sample(false);
    // The silent sample above has made the present state the baseline. What it gathered on the
    // side must go too, or the first state read would show old taps and motion.
    std::memset(m_keysSeen, 0, sizeof m_keysSeen);
    std::memset(m_buttonsSeen, 0, sizeof m_buttonsSeen);
    m_mouse = input::MouseSample{};
    // Resetting m_mouse wiped the buttons along with the motion; they are put back so a button
    // held during Acquire still reads as down.
    std::memcpy(m_mouse.buttons, m_lastMouseButtons, sizeof m_mouse.buttons);
    return DI_OK;
  }

  HRESULT Unacquire() override {
    if (!m_acquired) return DI_NOEFFECT;
    // Queued events are kept and can be read after the next Acquire.
    m_acquired = false;
    return DI_OK;
  }

  HRESULT Poll() override {
    // A failure from the backend here also costs the device its acquisition, so the caller has to
    // Acquire again as after a real loss.
    if (const HRESULT f = Fault(DeviceCall::Poll)) {
      m_acquired = false;
      return f;
    }
    if (const HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
    Sample(true);
    // Keyboard and mouse deliver on their own; polling them has no effect.
    return m_kind == DeviceKind::Pad ? DI_OK : DI_NOEFFECT;
  }

  // Reading consumes: summed mouse motion and the marks of short taps are cleared, so two reads in
  // a row do not report them twice. Queued events are not removed.
  HRESULT GetDeviceState(DWORD size, void* data) override {
    if (!data || !m_format || size != m_format->dwDataSize) return DIERR_INVALIDPARAM;
    if (const HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
    Sample(true);
    if (m_kind == DeviceKind::Keyboard) {
      auto* out = static_cast<uint8_t*>(data);
      // A key pressed at one poll and up again by this read is 0 in m_keys but still marked in
      // m_keysSeen, so the tap shows once.
      for (int i = 0; i < 256; ++i) out[i] = m_keys[i] | m_keysSeen[i];
      std::memset(m_keysSeen, 0, sizeof m_keysSeen);
    } else if (m_kind == DeviceKind::Mouse) {
      DIMOUSESTATE2 m{};
      // Motion is the sum since the last read: polls that took 3 and 4 give lX 7, and the
      // following read gives 0 if the mouse rests.
      m.lX = m_mouse.dx;
      m.lY = m_mouse.dy;
      m.lZ = m_mouse.wheel;
      for (int i = 0; i < 8; ++i) m.rgbButtons[i] = m_mouse.buttons[i] | m_buttonsSeen[i];
      std::memset(m_buttonsSeen, 0, sizeof m_buttonsSeen);
      m_mouse.dx = m_mouse.dy = m_mouse.wheel = 0;
      std::memcpy(data, &m, sizeof m);
    } else {
      DIJOYSTATE2 j{};
      LONG* axes[8] = {&j.lX, &j.lY, &j.lZ, &j.lRx, &j.lRy, &j.lRz, &j.rglSlider[0], &j.rglSlider[1]};
      // Axes the pad lacks read 0 whatever their range, and missing POVs read as centred.
      for (int i = 0; i < 8; ++i) *axes[i] = i < Axes() ? m_ranges[i].Scale(m_padSample.axes[i]) : 0;
      for (int i = 0; i < 4; ++i) j.rgdwPOV[i] = i < m_pad.povs ? m_padSample.povs[i] : 0xFFFFFFFFu;
      std::memcpy(j.rgbButtons, m_padSample.buttons, sizeof j.rgbButtons);
      std::memcpy(data, &j, sizeof j);
    }
    return DI_OK;
  }

  // Takes up to *inOut events from the front of the queue, oldest first. With capacity 16 and 3
  // queued it returns 3; with capacity 2 it returns 2 and leaves one for the next call.
  HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA* events, DWORD* inOut, DWORD flags) override {
    if (objectSize != sizeof(DIDEVICEOBJECTDATA) || !inOut || !m_format) return DIERR_INVALIDPARAM;
    if (m_bufferSize == 0) return DIERR_NOTBUFFERED;
    if (const HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
    Sample(true);
    const DWORD n = static_cast<DWORD>(std::min<size_t>(*inOut, m_queue.size()));
    if (events) std::copy_n(m_queue.begin(), n, events);
    // Remembered before the flag is cleared, so the loss is reported by this call. A peek leaves
    // both events and flag in place. DI_BUFFEROVERFLOW is a success code, so FAILED does not catch
    // it.
    const bool overflowed = m_overflow;
    if (!(flags & DIGDD_PEEK)) {
      m_queue.erase(m_queue.begin(), m_queue.begin() + n);
      m_overflow = false;
    }
    *inOut = n;
    return overflowed ? DI_BUFFEROVERFLOW : DI_OK;
  }

  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    if (!format) return DIERR_INVALIDPARAM;
    if (m_acquired) return DIERR_ACQUIRED;
    if (const HRESULT f = Fault(DeviceCall::SetDataFormat)) return f;
    // Each device offers the one snapshot shape it has.
    if (format->dwDataSize != FormatOf(m_kind)->dwDataSize) return DIERR_INVALIDPARAM;
    // Only the pointer is kept, so the format must outlive the device, as the global c_df formats
    // do.
    m_format = format;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override {
    // Each != works as an exclusive or: exactly one flag of either pair must be set. 0x05
    // (exclusive, foreground) passes, while 0x03 and a lone 0x04 are refused.
    const bool oneAccess = ((flags & DISCL_EXCLUSIVE) != 0) != ((flags & DISCL_NONEXCLUSIVE) != 0);
    const bool oneGround = ((flags & DISCL_FOREGROUND) != 0) != ((flags & DISCL_BACKGROUND) != 0);
    if (!oneAccess || !oneGround) return DIERR_INVALIDPARAM;
    if (const HRESULT f = Fault(DeviceCall::SetCooperativeLevel)) return f;
    m_window = hwnd;
    m_coop = flags;
    return DI_OK;
  }

  HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override {
    if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
    if (const HRESULT f = Fault(DeviceCall::GetDeviceInfo)) return f;
    FillInstance(m_kind, m_pad, info);
    return DI_OK;
  }

  // Static, so that EnumDevices can describe a device without creating or opening it. The pad
  // argument is read only for pads.
  static void FillInstance(DeviceKind kind, const input::PadDesc& pad, DIDEVICEINSTANCEA* info) {
    std::memset(info, 0, sizeof *info);
    info->dwSize = sizeof *info;
    if (kind == DeviceKind::Keyboard) {
      info->guidInstance = info->guidProduct = GUID_SysKeyboard;
      info->dwDevType = DI8DEVTYPE_KEYBOARD | (4u << 8);
      std::snprintf(info->tszInstanceName, sizeof info->tszInstanceName, "Keyboard");
    } else if (kind == DeviceKind::Mouse) {
      info->guidInstance = info->guidProduct = GUID_SysMouse;
      // Must stay equal to what DevType returns for the same kind, since GetCapabilities reports
      // that one.
      info->dwDevType = DI8DEVTYPE_MOUSE | (2u << 8);
      std::snprintf(info->tszInstanceName, sizeof info->tszInstanceName, "Mouse");
    } else {
      info->guidInstance = info->guidProduct = GuidFromBytes(pad.guid);
      info->dwDevType = pad.devType;
      std::snprintf(info->tszInstanceName, sizeof info->tszInstanceName, "%s", pad.name.c_str());
    }
    // Copies the instance name, so it has to come after the branches. Names longer than 259
    // characters are cut, with the terminator kept.
    std::snprintf(info->tszProductName, sizeof info->tszProductName, "%s", info->tszInstanceName);
  }

 private:
  ~Device() override = default;

  HRESULT Fault(DeviceCall call) { return CurrentBackend().Fault(m_kind, call); }
  int Axes() const { return std::clamp(m_pad.axes, 0, 8); }
  // Asks the backend at each call instead of storing the answer.
  static int MouseAxes() { return CurrentBackend().MouseHasWheel() ? 3 : 2; }
  DWORD DevType() const {
    if (m_kind == DeviceKind::Keyboard) return DI8DEVTYPE_KEYBOARD | (4u << 8);
    if (m_kind == DeviceKind::Mouse) return DI8DEVTYPE_MOUSE | (2u << 8);
    return m_pad.devType;
  }
  DWORD ButtonOffset(int i) const {
    return (m_kind == DeviceKind::Mouse ? DIMOFS_BUTTON0 : DIJOFS_BUTTON0) + static_cast<DWORD>(i);
  }
  // The axis an object id or offset names; -1 when there is none.
  static int FindAxis(DWORD obj, DWORD how, int axes) {
    int axis = -1;
    // The instance number sits above the type byte, so id 0x202 names axis 2, as does offset 8. An
    // id without an axis bit, or an offset off a 4-byte boundary, names none.
    if (how == DIPH_BYID && (obj & DIDFT_AXIS)) axis = static_cast<int>(DIDFT_GETINSTANCE(obj));
    else if (how == DIPH_BYOFFSET && obj % 4 == 0) axis = static_cast<int>(obj / 4);
    // The upper bound protects m_ranges: callers index it with the result.
    return axis >= 0 && axis < axes ? axis : -1;
  }

  // Acquired, and still ours: a foreground device is lost with the focus, a pad when unplugged.
  HRESULT CheckHeld() {
    // After a loss, the first call returns DIERR_INPUTLOST and later ones DIERR_NOTACQUIRED, until
    // Acquire succeeds. A caller that wants the device back must react to both.
    if (!m_acquired) return DIERR_NOTACQUIRED;
    bool lost = (m_coop & DISCL_FOREGROUND) && !CurrentBackend().IsForeground(m_window);
    if (!lost && m_kind == DeviceKind::Pad) {
      input::PadSample s;
      lost = !CurrentBackend().ReadPad(m_pad.handle, &s);
    }
    if (!lost) return DI_OK;
    m_acquired = false;
    return DIERR_INPUTLOST;
  }

  void Queue(DWORD ofs, DWORD data, bool queue) {
    if (!queue || m_bufferSize == 0) return;
    // A full queue gives up its oldest event for the new one. With room for 2, events 1, 2 and 3
    // leave 2 and 3, and the sequence numbers still show the order.
    if (m_queue.size() >= m_bufferSize) {
      m_queue.pop_front();
      m_overflow = true;
    }
    m_queue.push_back(DIDEVICEOBJECTDATA{ofs, data, NowMs(), ++m_sequence, 0});
  }

  // Reads the backend; changes since the last sample become events when `queue` is set.
  void Sample(bool queue) {
    Backend& b = CurrentBackend();
    if (m_kind == DeviceKind::Keyboard) {
      uint8_t now[256];
      b.ReadKeys(now);
      for (int i = 0; i < 256; ++i)
        if (now[i] != m_keys[i]) Queue(static_cast<DWORD>(i), now[i], queue);
      // Replaced only after the comparison, which needs the previous sample.
      std::memcpy(m_keys, now, sizeof m_keys);
      for (int i = 0; i < 256; ++i) m_keysSeen[i] |= now[i];
    } else if (m_kind == DeviceKind::Mouse) {
      input::MouseSample s;
      b.TakeMouse(&s);
      // Motion is relative, so any nonzero amount is an event in itself. A negative one is stored
      // as its unsigned pattern, -3 as 0xFFFFFFFD, and the reader casts it back to LONG.
      if (s.dx) Queue(DIMOFS_X, static_cast<DWORD>(s.dx), queue);
      if (s.dy) Queue(DIMOFS_Y, static_cast<DWORD>(s.dy), queue);
      if (s.wheel) Queue(DIMOFS_Z, static_cast<DWORD>(s.wheel), queue);
      for (int i = 0; i < 8; ++i)
        if (s.buttons[i] != m_lastMouseButtons[i]) Queue(ButtonOffset(i), s.buttons[i], queue);
      // Motion is added up while buttons are replaced, because TakeMouse delivers only what this
      // sample brought.
      m_mouse.dx += s.dx;
      m_mouse.dy += s.dy;
      m_mouse.wheel += s.wheel;
      std::memcpy(m_mouse.buttons, s.buttons, sizeof m_mouse.buttons);
      std::memcpy(m_lastMouseButtons, s.buttons, sizeof m_lastMouseButtons);
      for (int i = 0; i < 8; ++i) m_buttonsSeen[i] |= s.buttons[i];
    } else {
      input::PadSample s;
      // A pad that fails between CheckHeld and here keeps its last sample; the next CheckHeld
      // deals with the loss.
      if (!b.ReadPad(m_pad.handle, &s)) return;
      // Raw values are compared, but the event carries the scaled one, matching what
      // GetDeviceState would give.
      for (int i = 0; i < Axes(); ++i)
        if (s.axes[i] != m_padSample.axes[i])
          Queue(static_cast<DWORD>(4 * i), static_cast<DWORD>(m_ranges[i].Scale(s.axes[i])), queue);
      for (int i = 0; i < std::clamp(m_pad.povs, 0, 4); ++i)
        if (s.povs[i] != m_padSample.povs[i])
          Queue(DIJOFS_POV0 + 4u * static_cast<DWORD>(i), s.povs[i], queue);
      for (int i = 0; i < 128; ++i)
        if (s.buttons[i] != m_padSample.buttons[i]) Queue(ButtonOffset(i), s.buttons[i], queue);
      m_padSample = s;
    }
  }

  DeviceKind m_kind;
  input::PadDesc m_pad;
  // Starts at 1: the reference handed to whoever created the device.
  ULONG m_refs = 1;
  const DIDATAFORMAT* m_format = nullptr;
  HWND m_window = nullptr;
  // Stays 0 until SetCooperativeLevel is called, which leaves the focus tests switched off.
  DWORD m_coop = 0;
  bool m_acquired = false;
  AxisRange m_ranges[8];
  uint8_t m_keys[256] = {};
  // Down in some sample since the state was last read: a poll and a state read in one frame
  // both sample, and a tap seen only by the first must still reach the state.
  uint8_t m_keysSeen[256] = {};
  uint8_t m_buttonsSeen[8] = {};
  input::MouseSample m_mouse;  // motion summed until the next GetDeviceState
  // The baseline for button events, which also lets Acquire restore the buttons after clearing
  // m_mouse.
  uint8_t m_lastMouseButtons[8] = {};
  input::PadSample m_padSample;
  DWORD m_bufferSize = 0;
  std::deque<DIDEVICEOBJECTDATA> m_queue;
  // Set when Queue drops an event, cleared by the next GetDeviceData that is not a peek.
  bool m_overflow = false;
  DWORD m_sequence = 0;
};

class DirectInput final : public IDirectInput8A {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    if (--m_refs != 0) return m_refs;
    delete this;
    return 0;
  }

  HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8A** out, void*) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    Backend& b = CurrentBackend();
    DeviceKind kind = DeviceKind::Pad;
    const input::PadDesc* pad = nullptr;
    // Declared out here because pad points into it and must remain valid until the Device has
    // copied the entry.
    std::vector<input::PadDesc> pads;
    if (instance == GUID_SysKeyboard) {
      kind = DeviceKind::Keyboard;
    } else if (instance == GUID_SysMouse) {
      kind = DeviceKind::Mouse;
    } else {
      pads = b.ListPads();
      for (const input::PadDesc& p : pads)
        if (GuidFromBytes(p.guid) == instance) {
          pad = &p;
          break;
        }
      if (!pad) return DIERR_DEVICENOTREG;
    }
    // Asked before OpenPad, so a refused creation leaves no pad open without a device to close it.
    if (const HRESULT f = b.Fault(kind, DeviceCall::Create)) return f;
    if (pad && !b.OpenPad(pad->handle)) return DIERR_DEVICENOTREG;
    *out = new Device(kind, pad);
    return DI_OK;
  }

  HRESULT EnumDevices(DWORD devClass, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD) override {
    if (!callback) return DIERR_INVALIDPARAM;
    DIDEVICEINSTANCEA info;
    // A placeholder for keyboard and mouse, whose branches in FillInstance do not look at it.
    const input::PadDesc none;
    if (devClass == DI8DEVCLASS_ALL || devClass == DI8DEVCLASS_KEYBOARD) {
      Device::FillInstance(DeviceKind::Keyboard, none, &info);
      if (callback(&info, ref) == DIENUM_STOP) return DI_OK;
    }
    if (devClass == DI8DEVCLASS_ALL || devClass == DI8DEVCLASS_POINTER) {
      Device::FillInstance(DeviceKind::Mouse, none, &info);
      if (callback(&info, ref) == DIENUM_STOP) return DI_OK;
    }
    if (devClass == DI8DEVCLASS_ALL || devClass == DI8DEVCLASS_GAMECTRL) {
      for (const input::PadDesc& p : CurrentBackend().ListPads()) {
        // One structure serves the whole enumeration and is refilled for each device, so a
        // callback must copy what it wants to keep.
        Device::FillInstance(DeviceKind::Pad, p, &info);
        if (callback(&info, ref) == DIENUM_STOP) return DI_OK;
      }
    }
    return DI_OK;
  }

 private:
  ~DirectInput() override = default;
  ULONG m_refs = 1;
};

}  // namespace

HRESULT DirectInput8Create(HINSTANCE, DWORD version, IDirectInput8A** out) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  // There is no device yet, so the backend is asked under the keyboard's kind.
  if (const HRESULT f = CurrentBackend().Fault(DeviceKind::Keyboard, DeviceCall::CreateInput)) return f;
  // Only 0x0800 is accepted: 0x0700 counts as too old, 0x0900 as too new. In both cases *out is
  // already null.
  if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
  *out = new DirectInput;
  return DI_OK;
}
