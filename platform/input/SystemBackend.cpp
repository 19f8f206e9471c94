// The system backend: keys and mouse from the raw events of the program's windows, game
// controllers through SDL2 (joystick and game-controller API only; SDL draws nothing).
#include <SDL.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/input/InputBackend.h"
#include "platform/win/RawInput.h"

namespace input {

int DikFromHardwareKeycode(unsigned keycode) {
  // Indexed by the evdev key code (hardware code - 8). Codes 1 to 88 are the PC's own scan
  // codes and need no entry; the rest are the extended keys DirectInput numbers from 0x80.
  struct Row {
    unsigned evdev;
    int dik;
  };
  static const Row kExtended[] = {
      {85, 0x94},  {89, 0x73},  {92, 0x79},  {93, 0x70},  {94, 0x7B},  {96, 0x9C},  {97, 0x9D},  {98, 0xB5},
      {99, 0xB7},  {100, 0xB8}, {102, 0xC7}, {103, 0xC8}, {104, 0xC9}, {105, 0xCB}, {106, 0xCD}, {107, 0xCF},
      {108, 0xD0}, {109, 0xD1}, {110, 0xD2}, {111, 0xD3}, {113, 0xA0}, {114, 0xAE}, {115, 0xB0}, {116, 0xDE},
      {117, 0x8D}, {119, 0xC5}, {121, 0xB3}, {124, 0x7D}, {125, 0xDB}, {126, 0xDC}, {127, 0xDD}, {140, 0xA1},
      {142, 0xDF}, {143, 0xE3}, {155, 0xEC}, {156, 0xE6}, {158, 0xEA}, {159, 0xE9}, {163, 0x99}, {164, 0xA2},
      {165, 0x90}, {166, 0xA4}, {172, 0xB2}, {173, 0xE7}, {183, 0x64}, {184, 0x65}, {185, 0x66}, {217, 0xE5},
  };
  if (keycode < 8) return 0;
  const unsigned evdev = keycode - 8;
  if (evdev >= 1 && evdev <= 88 && evdev != 84 && evdev != 85) return static_cast<int>(evdev);
  for (const Row& r : kExtended)
    if (r.evdev == evdev) return r.dik;
  return 0;
}

namespace {

constexpr uint8_t kDown = 0x80;

// The side buttons of X11 (8 back, 9 forward) are DirectInput's buttons 3 and 4.
int MouseButtonIndex(int x11Button) {
  switch (x11Button) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 8: return 3;
    case 9: return 4;
    default: return -1;
  }
}

uint32_t HatToPov(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
  }
}

// A game controller's buttons in the order a standard pad reports them (A, B, X, Y,
// shoulders, Back, Start, stick presses, Guide, then the extra ones).
const SDL_GameControllerButton kPadButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};
constexpr int kPadButtonCount = sizeof kPadButtons / sizeof kPadButtons[0];

// Triggers rest at 0 and run to 32767; as axes they span the whole range.
int32_t TriggerAxis(Sint16 v) { return std::clamp(v * 2 - 32767, -32768, 32767); }

struct OpenPadState {
  SDL_Joystick* joystick = nullptr;
  SDL_GameController* controller = nullptr;  // when SDL knows the pad's layout
  int users = 0;
};

class SystemBackend;
SystemBackend* g_system = nullptr;

class SystemBackend final : public Backend {
 public:
  SystemBackend() {
    g_system = this;
    win::SetRawInputHook(&OnRaw);
  }
  // SDL's pad start scans the devices and may reach for the desktop's session bus: it comes
  // when the pads are first wanted, after the game window is up, not with the first window.
  bool StartPads() {
    if (m_sdlTried) return m_sdl;
    m_sdlTried = true;
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    m_sdl = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
    if (m_sdl) {
      // Nothing reads SDL's event queue: pads are read directly.
      SDL_JoystickEventState(SDL_IGNORE);
      SDL_GameControllerEventState(SDL_IGNORE);
    }
    return m_sdl;
  }
  ~SystemBackend() override {
    // A backend installed in its place may already listen.
    if (g_system == this) {
      win::SetRawInputHook(nullptr);
      g_system = nullptr;
    }
    for (auto& [handle, p] : m_pads) Close(p);
    if (m_sdl) SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  }

  const char* Name() const override { return "system"; }

  bool IsForeground(HWND window) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focus && (!window || window == m_focus);
  }
  void ReadKeys(uint8_t keys[256]) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A key pressed and let go since the last read is seen down once: a tap shorter than a
    // frame still counts.
    for (int i = 0; i < 256; ++i) keys[i] = m_keys[i] | m_keysTapped[i];
    std::memset(m_keysTapped, 0, sizeof m_keysTapped);
  }
  void TakeMouse(MouseSample* out) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_mouse;
    for (int i = 0; i < 8; ++i) out->buttons[i] |= m_buttonsTapped[i];  // as with the keys
    std::memset(m_buttonsTapped, 0, sizeof m_buttonsTapped);
    m_mouse.dx = m_mouse.dy = m_mouse.wheel = 0;
  }
  bool KeyRepeat(double* delay, double* interval) override {
    // The desktop's keyboard settings, where it keeps them in GSettings.
    static const char* kSchema = "org.gnome.desktop.peripherals.keyboard";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (!schema) return false;
    const bool has =
        g_settings_schema_has_key(schema, "delay") && g_settings_schema_has_key(schema, "repeat-interval");
    g_settings_schema_unref(schema);
    if (!has) return false;
    GSettings* s = g_settings_new(kSchema);
    const guint d = g_settings_get_uint(s, "delay"), i = g_settings_get_uint(s, "repeat-interval");
    g_object_unref(s);
    if (d == 0 || i == 0) return false;
    *delay = d / 1000.0;
    *interval = i / 1000.0;
    return true;
  }

  std::vector<PadDesc> ListPads() override {
    std::vector<PadDesc> list;
    if (!StartPads()) return list;
    SDL_JoystickUpdate();  // notices pads plugged in or out
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
      PadDesc d;
      d.handle = SDL_JoystickGetDeviceInstanceID(i);
      if (d.handle < 0) continue;
      d.joystickId = i;
      const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
      std::memcpy(d.guid, guid.data, sizeof d.guid);
      const bool controller = SDL_IsGameController(i);
      const char* name = controller ? SDL_GameControllerNameForIndex(i) : SDL_JoystickNameForIndex(i);
      d.name = name ? name : "Joystick";
      switch (SDL_JoystickGetDeviceType(i)) {
        case SDL_JOYSTICK_TYPE_GAMECONTROLLER: d.devType = 0x15; break;
        case SDL_JOYSTICK_TYPE_WHEEL: d.devType = 0x16; break;
        case SDL_JOYSTICK_TYPE_FLIGHT_STICK: d.devType = 0x17; break;
        default: d.devType = controller ? 0x15 : 0x14; break;
      }
      d.devType |= 2u << 8;  // the standard sub-type
      if (controller) {
        d.axes = 6;
        d.buttons = kPadButtonCount;
        d.povs = 1;
      } else if (SDL_Joystick* j = SDL_JoystickOpen(i)) {
        d.axes = std::clamp(SDL_JoystickNumAxes(j), 0, 8);
        d.buttons = std::clamp(SDL_JoystickNumButtons(j), 0, 128);
        d.povs = std::clamp(SDL_JoystickNumHats(j), 0, 4);
        SDL_JoystickClose(j);
      }
      list.push_back(d);
    }
    return list;
  }

  bool OpenPad(int handle) override {
    if (!StartPads()) return false;
    auto it = m_pads.find(handle);
    if (it != m_pads.end()) {
      ++it->second.users;
      return true;
    }
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) != handle) continue;
      OpenPadState p;
      if (SDL_IsGameController(i)) {
        p.controller = SDL_GameControllerOpen(i);
        p.joystick = p.controller ? SDL_GameControllerGetJoystick(p.controller) : nullptr;
      } else {
        p.joystick = SDL_JoystickOpen(i);
      }
      if (!p.joystick) return false;
      p.users = 1;
      m_pads[handle] = p;
      return true;
    }
    return false;
  }

  void ClosePad(int handle) override {
    auto it = m_pads.find(handle);
    if (it == m_pads.end() || --it->second.users > 0) return;
    Close(it->second);
    m_pads.erase(it);
  }

  bool ReadPad(int handle, PadSample* out) override {
    auto it = m_pads.find(handle);
    if (it == m_pads.end()) return false;
    SDL_JoystickUpdate();
    const OpenPadState& p = it->second;
    if (!SDL_JoystickGetAttached(p.joystick)) return false;
    *out = PadSample{};
    if (SDL_GameController* c = p.controller) {
      out->axes[0] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
      out->axes[1] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
      out->axes[2] = TriggerAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
      out->axes[3] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
      out->axes[4] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
      out->axes[5] = TriggerAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
      for (int i = 0; i < kPadButtonCount; ++i)
        out->buttons[i] = SDL_GameControllerGetButton(c, kPadButtons[i]) ? kDown : 0;
      Uint8 hat = SDL_HAT_CENTERED;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) hat |= SDL_HAT_UP;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) hat |= SDL_HAT_DOWN;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) hat |= SDL_HAT_LEFT;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) hat |= SDL_HAT_RIGHT;
      out->povs[0] = HatToPov(hat);
      return true;
    }
    SDL_Joystick* j = p.joystick;
    for (int i = 0; i < std::min(8, SDL_JoystickNumAxes(j)); ++i) out->axes[i] = SDL_JoystickGetAxis(j, i);
    for (int i = 0; i < std::min(128, SDL_JoystickNumButtons(j)); ++i)
      out->buttons[i] = SDL_JoystickGetButton(j, i) ? kDown : 0;
    for (int i = 0; i < std::min(4, SDL_JoystickNumHats(j)); ++i)
      out->povs[i] = HatToPov(SDL_JoystickGetHat(j, i));
    return true;
  }

 private:
  static void Close(OpenPadState& p) {
    if (p.controller) SDL_GameControllerClose(p.controller);
    else if (p.joystick) SDL_JoystickClose(p.joystick);
    p = OpenPadState{};
  }

  static void OnRaw(const win::RawInputEvent& e) {
    if (g_system) g_system->Take(e);
  }

  void Take(const win::RawInputEvent& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    using K = win::RawInputEvent;
    switch (e.kind) {
      case K::KeyDown:
      case K::KeyUp:
      case K::KeyTaken:
        m_focus = e.hwnd ? e.hwnd : m_focus;  // a key reaches only the focused window
        if (const int dik = DikFromHardwareKeycode(e.keycode)) {
          // A taken key stays another's until it is let go, also through its repeats (Alt may
          // be let go first).
          if (e.kind == K::KeyTaken) m_keysTaken[dik] = true;
          else if (e.kind == K::KeyUp) m_keysTaken[dik] = false;
          const bool down = e.kind == K::KeyDown && !m_keysTaken[dik];
          m_keys[dik] = down ? kDown : 0;
          if (down) m_keysTapped[dik] = kDown;
          else if (e.kind == K::KeyTaken) m_keysTapped[dik] = 0;
        }
        break;
      case K::ButtonDown:
      case K::ButtonUp:
        if (e.kind == K::ButtonDown && e.hwnd) m_focus = e.hwnd;
        if (const int b = MouseButtonIndex(e.button); b >= 0) {
          m_mouse.buttons[b] = e.kind == K::ButtonDown ? kDown : 0;
          if (e.kind == K::ButtonDown) m_buttonsTapped[b] = kDown;
        }
        break;
      case K::Motion:
        if (m_havePointer) {
          m_mouse.dx += e.x - m_pointerX;
          m_mouse.dy += e.y - m_pointerY;
        }
        [[fallthrough]];
      case K::Warp:
        m_pointerX = e.x;
        m_pointerY = e.y;
        m_havePointer = true;
        break;
      case K::Wheel: m_mouse.wheel += e.wheel; break;
      case K::FocusIn: m_focus = e.hwnd; break;
      case K::FocusOut:
        if (e.hwnd == m_focus) {
          m_focus = nullptr;
          // What is held while the focus leaves is let go, as the desktop does.
          std::memset(m_keys, 0, sizeof m_keys);
          std::memset(m_keysTapped, 0, sizeof m_keysTapped);
          std::memset(m_keysTaken, 0, sizeof m_keysTaken);
          std::memset(m_mouse.buttons, 0, sizeof m_mouse.buttons);
          std::memset(m_buttonsTapped, 0, sizeof m_buttonsTapped);
        }
        break;
    }
  }

  bool m_sdl = false, m_sdlTried = false;
  std::map<int, OpenPadState> m_pads;
  std::mutex m_mutex;  // the raw events may come from the window thread
  HWND m_focus = nullptr;
  uint8_t m_keys[256] = {};
  uint8_t m_keysTapped[256] = {};  // pressed since the last read
  bool m_keysTaken[256] = {};      // down for another owner until let go
  MouseSample m_mouse;
  uint8_t m_buttonsTapped[8] = {};
  bool m_havePointer = false;
  int m_pointerX = 0, m_pointerY = 0;
};

}  // namespace

bool InstallSystemBackend(bool startPads) {
  auto b = std::make_unique<SystemBackend>();
  const bool pads = !startPads || b->StartPads();
  InstallBackend(std::move(b));
  return pads;
}

bool StartSystemPads() { return g_system && g_system->StartPads(); }

}  // namespace input
