// The backend registry and the headless backend: state set by hand through InputHeadless.h.
#include "platform/input/InputHeadless.h"

#include <algorithm>
#include <cstring>

#include "platform/input/InputBackend.h"

namespace input {
namespace {

// A pad attached by a test, with the state it reports. Detaching only clears attached; the entry
// stays in the list, because handles are derived from the list's length.
struct HeldPad {
  PadDesc desc;
  PadSample sample;
  bool attached = true;
};

class HeadlessBackend final : public Backend {
 public:
  const char* Name() const override { return "headless"; }
  bool IsForeground(HWND) override { return focused; }
  void ReadKeys(uint8_t out[256]) override { std::memcpy(out, keys, sizeof keys); }
  void TakeMouse(MouseSample* out) override {
    *out = mouse;
    // Motion and wheel are handed out once, while the buttons stay as set: two moves of dx 3 read
    // as 6, and the next read gives 0 with a held button still down.
    mouse.dx = mouse.dy = mouse.wheel = 0;
  }
  bool SwapButtons() override { return swapped; }
  bool MouseHasWheel() override { return wheel; }
  bool KeyRepeat(double* delay, double* interval) override {
    // A negative value in either setting means no key repeat, and the outputs are then left
    // untouched.
    if (repeatDelay < 0 || repeatInterval < 0) return false;
    *delay = repeatDelay;
    *interval = repeatInterval;
    return true;
  }
  std::vector<PadDesc> ListPads() override {
    std::vector<PadDesc> list;
    for (const HeldPad& p : pads)
      if (p.attached) list.push_back(p.desc);
    return list;
  }
  bool OpenPad(int handle) override { return Find(handle) != nullptr; }
  bool ReadPad(int handle, PadSample* out) override {
    const HeldPad* p = Find(handle);
    if (!p) return false;
    *out = p->sample;
    return true;
  }
  HRESULT Fault(DeviceKind kind, DeviceCall call) override {
    // Keyboard, Mouse and Pad give 0, 1 and 2, the index into the three-element fault arrays; the
    // other faults ignore the kind.
    const int k = static_cast<int>(kind);
    switch (call) {
      case DeviceCall::CreateInput: return faults.createInput;
      case DeviceCall::Create: return faults.create[k];
      case DeviceCall::Acquire: return faults.acquire[k];
      case DeviceCall::Poll: return faults.poll[k];
      case DeviceCall::SetDataFormat: return faults.setDataFormat;
      case DeviceCall::GetDeviceInfo: return faults.getDeviceInfo;
      case DeviceCall::SetRange: return faults.setRange;
      case DeviceCall::EnumObjects: return faults.enumObjects;
      case DeviceCall::JoystickId: return faults.joystickId;
      default: return 0;
    }
  }

  // Treats a detached pad as unknown, so opening, reading and setting its controls all stop
  // working at once. The pointer is into the vector and holds only until the next AttachPad.
  HeldPad* Find(int handle) {
    for (HeldPad& p : pads)
      if (p.desc.handle == handle && p.attached) return &p;
    return nullptr;
  }

  uint8_t keys[256] = {};
  MouseSample mouse;
  bool focused = true;
  bool swapped = false;
  bool wheel = true;
  double repeatDelay = -1, repeatInterval = -1;
  std::vector<HeldPad> pads;
  headless::Faults faults;
};

std::unique_ptr<Backend> g_backend;
HeadlessBackend* g_headless = nullptr;  // the current backend when it is the headless one

// The controls act on the current headless backend; with another backend installed they
// change a spare one that nothing reads.
HeadlessBackend& Headless() {
  static HeadlessBackend spare;
  CurrentBackend();
  return g_headless ? *g_headless : spare;
}

}  // namespace

Backend& CurrentBackend() {
  if (!g_backend) {
    auto b = std::make_unique<HeadlessBackend>();
    // Taken before the move below, which leaves b empty.
    g_headless = b.get();
    g_backend = std::move(b);
  }
  return *g_backend;
}

// The old backend is destroyed before the new one is stored, though the caller has already
// constructed the new one. With null the slot stays empty until CurrentBackend next fills it.
void InstallBackend(std::unique_ptr<Backend> backend) {
  g_backend.reset();
  g_headless = nullptr;
  g_backend = std::move(backend);
}

namespace headless {

void Install() {
  InstallBackend(nullptr);
  CurrentBackend();
}

void SetKey(int dik, bool down) {
  if (dik >= 0 && dik < 256) Headless().keys[dik] = down ? 0x80 : 0;
}

void MoveMouse(int dx, int dy, int wheel) {
  MouseSample& m = Headless().mouse;
  m.dx += dx;
  m.dy += dy;
  m.wheel += wheel;
}

void SetMouseButton(int button, bool down) {
  if (button >= 0 && button < 8) Headless().mouse.buttons[button] = down ? 0x80 : 0;
}

void SetForeground(bool focused) { Headless().focused = focused; }
void SetSwapButtons(bool swapped) { Headless().swapped = swapped; }
void SetMouseWheel(bool present) { Headless().wheel = present; }
void SetKeyRepeat(double delay, double interval) {
  Headless().repeatDelay = delay;
  Headless().repeatInterval = interval;
}

int AttachPad(const PadDesc& desc) {
  HeadlessBackend& h = Headless();
  HeldPad p;
  p.desc = desc;
  // Overrides the handle in the caller's desc. As entries are not removed, handles are not reused:
  // attach 1 and 2, detach 1, and the next pad gets 3.
  p.desc.handle = static_cast<int>(h.pads.size()) + 1;
  h.pads.push_back(p);
  return p.desc.handle;
}

void DetachPad(int handle) {
  if (HeldPad* p = Headless().Find(handle)) p->attached = false;
}

void SetPadAxis(int handle, int axis, int value) {
  // An unknown handle or axis is ignored, and the value is held to the range PadSample promises:
  // 40000 is stored as 32767.
  if (HeldPad* p = Headless().Find(handle); p && axis >= 0 && axis < 8)
    p->sample.axes[axis] = std::clamp(value, -32768, 32767);
}

void SetPadButton(int handle, int button, bool down) {
  if (HeldPad* p = Headless().Find(handle); p && button >= 0 && button < 128)
    p->sample.buttons[button] = down ? 0x80 : 0;
}

void SetPadPov(int handle, int pov, uint32_t hundredthsOfDegree) {
  if (HeldPad* p = Headless().Find(handle); p && pov >= 0 && pov < 4)
    p->sample.povs[pov] = hundredthsOfDegree;
}

// The reference belongs to the backend current at the call; fetch it again after Install, which
// destroys that backend.
Faults& GetFaults() { return Headless().faults; }

}  // namespace headless
}  // namespace input
