// The system backend: key and mouse state from the windows' raw events, pads from SDL's
// virtual joysticks (no hardware needed).
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/input/DInput.h"
#include "platform/input/InputBackend.h"
#include "platform/input/InputHeadless.h"
#include "platform/win/RawInput.h"
#include "support/FreshProcess.h"

namespace {

using Raw = win::RawInputEvent;
HWND const kWindow = reinterpret_cast<HWND>(0x1000);

void Report(Raw::Kind kind, unsigned keycode = 0, int x = 0, int y = 0, int button = 0, int wheel = 0) {
  Raw e;
  e.kind = kind;
  e.hwnd = kWindow;
  e.keycode = keycode;
  e.x = x;
  e.y = y;
  e.button = button;
  e.wheel = wheel;
  win::ReportRawInput(e);
}

TEST(KeycodeTable, HardwareCodesBecomeKeyCodes) {
  const struct {
    unsigned keycode;
    int dik;
  } cases[] = {{9, dik::kEscape},
               {36, dik::kReturn},
               {52, dik::kZ},
               {65, dik::kSpace},
               {95, dik::kF11},
               {104, dik::kNumpadEnter},
               {105, dik::kRControl},
               {111, dik::kUp},
               {113, dik::kLeft},
               {114, dik::kRight},
               {116, dik::kDown},
               {119, dik::kDelete},
               {0, 0},
               {7, 0},
               {92, 0},
               {300, 0}};
  for (const auto& c : cases) EXPECT_EQ(input::DikFromHardwareKeycode(c.keycode), c.dik) << c.keycode;
}

class SystemInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pads = input::InstallSystemBackend();
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, &di), DI_OK);
  }
  void TearDown() override {
    if (dev) dev->Release();
    di->Release();
    input::headless::Install();
  }
  void Open(const GUID& guid, const DIDATAFORMAT& format) {
    ASSERT_EQ(di->CreateDevice(guid, &dev, nullptr), DI_OK);
    ASSERT_EQ(dev->SetDataFormat(&format), DI_OK);
    ASSERT_EQ(dev->SetCooperativeLevel(kWindow, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  }
  bool pads = false;
  IDirectInput8A* di = nullptr;
  IDirectInputDevice8A* dev = nullptr;
};

TEST_F(SystemInputTest, KeysFollowRawEventsWhileTheWindowHasTheFocus) {
  Open(GUID_SysKeyboard, c_dfDIKeyboard);
  EXPECT_EQ(dev->Acquire(), DIERR_OTHERAPPHASPRIO) << "no window of ours has the focus yet";
  Report(Raw::FocusIn);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  Report(Raw::KeyDown, 52);
  uint8_t keys[256];
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kZ], 0x80);
  Report(Raw::FocusOut);
  EXPECT_EQ(dev->GetDeviceState(256, keys), DIERR_INPUTLOST);
  Report(Raw::FocusIn);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kZ], 0) << "a key held while the focus left is let go";
}

// A press and release between two reads (a quick tap, or keys sent by a tool) is seen down
// in exactly the next read, for keys and buttons alike.
TEST_F(SystemInputTest, ATapBetweenTwoReadsIsSeenDownOnce) {
  Open(GUID_SysKeyboard, c_dfDIKeyboard);
  Report(Raw::FocusIn);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  uint8_t keys[256];
  Report(Raw::KeyDown, 36);
  Report(Raw::KeyUp, 36);
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kReturn], 0x80);
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kReturn], 0) << "seen once, then up";
  // The game polls, then reads the state, in one frame: the tap reaches the state.
  Report(Raw::KeyDown, 36);
  Report(Raw::KeyUp, 36);
  dev->Poll();
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kReturn], 0x80);
  dev->Poll();
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kReturn], 0);
  // A tap while the focus leaves is dropped with the held keys.
  Report(Raw::KeyDown, 36);
  Report(Raw::KeyUp, 36);
  Report(Raw::FocusOut);
  EXPECT_EQ(dev->GetDeviceState(256, keys), DIERR_INPUTLOST);
  Report(Raw::FocusIn);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kReturn], 0);
  dev->Release();
  dev = nullptr;

  Open(GUID_SysMouse, c_dfDIMouse2);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  DIMOUSESTATE2 m{};
  Report(Raw::ButtonDown, 0, 0, 0, 1);
  Report(Raw::ButtonUp, 0, 0, 0, 1);
  dev->Poll();
  ASSERT_EQ(dev->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.rgbButtons[0], 0x80);
  ASSERT_EQ(dev->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.rgbButtons[0], 0);
}

// A key taken by another owner (an accelerator, Alt+Enter) is no press, nor are its repeats,
// also once Alt is let go before it; its release ends that, and it takes a key already held.
TEST_F(SystemInputTest, ATakenKeyIsNoPressUntilItIsLetGo) {
  Open(GUID_SysKeyboard, c_dfDIKeyboard);
  Report(Raw::FocusIn);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  uint8_t keys[256];
  const struct {
    const char* name;
    std::vector<Raw::Kind> events;  // for Return, before a read
    uint8_t seen;
  } rows[] = {
      {"taken", {Raw::KeyTaken}, 0},
      {"its repeats", {Raw::KeyDown, Raw::KeyDown}, 0},
      {"let go", {Raw::KeyUp}, 0},
      {"pressed anew", {Raw::KeyDown}, 0x80},
      {"taken while held", {Raw::KeyTaken}, 0},
      {"taken and let go between two reads", {Raw::KeyUp, Raw::KeyTaken, Raw::KeyUp}, 0},
      {"a tap after it", {Raw::KeyDown, Raw::KeyUp}, 0x80},
  };
  for (const auto& row : rows) {
    for (Raw::Kind kind : row.events) Report(kind, 36);
    ASSERT_EQ(dev->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[dik::kReturn], row.seen) << row.name;
  }
}

TEST_F(SystemInputTest, MouseMotionIsRelativeAndWarpsAreNoMotion) {
  Open(GUID_SysMouse, c_dfDIMouse2);
  Report(Raw::FocusIn);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  Report(Raw::Motion, 0, 100, 100);
  Report(Raw::Motion, 0, 110, 95);
  Report(Raw::Warp, 0, 500, 500);
  Report(Raw::Motion, 0, 502, 501);
  Report(Raw::Wheel, 0, 0, 0, 0, -120);
  Report(Raw::ButtonDown, 0, 0, 0, 3);
  Report(Raw::ButtonDown, 0, 0, 0, 9);
  DIMOUSESTATE2 m{};
  ASSERT_EQ(dev->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.lX, 12);
  EXPECT_EQ(m.lY, -4);
  EXPECT_EQ(m.lZ, -120);
  EXPECT_EQ(m.rgbButtons[0], 0);
  EXPECT_EQ(m.rgbButtons[1], 0x80) << "X11 button 3 is the right button";
  EXPECT_EQ(m.rgbButtons[4], 0x80) << "X11 button 9 is the forward side button";
}

TEST_F(SystemInputTest, VirtualJoystickIsReadAsAPad) {
  if (!pads) GTEST_SKIP() << "SDL's joystick subsystem is not available";
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = 2;
  desc.nbuttons = 4;
  desc.nhats = 1;
  desc.name = "Test Stick";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(index);
  SDL_Joystick* feed = SDL_JoystickOpen(index);
  ASSERT_NE(feed, nullptr);

  Report(Raw::FocusIn);
  Open(GuidFromBytes(guid.data), c_dfDIJoystick2);
  ASSERT_EQ(dev->Acquire(), DI_OK);
  DIPROPRANGE r{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1000, 1000};
  ASSERT_EQ(dev->SetProperty(DIPROP_RANGE, &r.diph), DI_OK);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(dev->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 2u);
  EXPECT_EQ(caps.dwButtons, 4u);
  EXPECT_EQ(caps.dwPOVs, 1u);

  SDL_JoystickSetVirtualAxis(feed, 0, 32767);
  SDL_JoystickSetVirtualAxis(feed, 1, -32768);
  SDL_JoystickSetVirtualButton(feed, 2, 1);
  SDL_JoystickSetVirtualHat(feed, 0, SDL_HAT_RIGHT);
  DIJOYSTATE2 j{};
  ASSERT_EQ(dev->Poll(), DI_OK);
  ASSERT_EQ(dev->GetDeviceState(sizeof j, &j), DI_OK);
  EXPECT_EQ(j.lX, 1000);
  EXPECT_EQ(j.lY, -1000);
  EXPECT_EQ(j.rgbButtons[2], 0x80);
  EXPECT_EQ(j.rgbButtons[1], 0);
  EXPECT_EQ(j.rgdwPOV[0], 9000u);

  SDL_JoystickClose(feed);
  SDL_JoystickDetachVirtual(index);
  EXPECT_EQ(dev->Poll(), DIERR_INPUTLOST) << "an unplugged pad is lost";
  EXPECT_EQ(dev->Acquire(), DIERR_UNPLUGGED);
}

}  // namespace

// The game installs the backend with its first window and starts the pads only after the game
// window: until they are first wanted SDL's joystick subsystem stays down (it scans devices and
// may reach for the session bus), and the keys work meanwhile.
TEST(SystemInputStart, PadsStartWhenFirstWantedNotWithTheBackend) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "another test left SDL's joysticks up";
  ASSERT_TRUE(input::InstallSystemBackend(/*startPads=*/false));
  EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "started with the backend";
  uint8_t keys[256] = {};
  Report(Raw::FocusIn);
  Report(Raw::KeyDown, 36);
  input::CurrentBackend().ReadKeys(keys);
  EXPECT_EQ(keys[dik::kReturn], 0x80) << "keys need no pads";
  Report(Raw::KeyUp, 36);
  const bool pads = input::StartSystemPads();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK) != 0, pads);
  EXPECT_EQ(input::StartSystemPads(), pads) << "a second start changes nothing";
  input::headless::Install();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the backend's end takes the pads down";
  EXPECT_FALSE(input::StartSystemPads()) << "no system backend installed";
}

// SDL is opened when the pads start; in a process of its own, whose first start it is.
TEST(SystemInputStart, WithoutTheLibraryThePadsDoNotStartAndTheKeysStillWork) {
  if (!vgtest::FreshProcessRow()) {
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("no SDL");
    EXPECT_TRUE(r.passed) << r.output;
    return;
  }
  vgtest::MissingLibrary missing("libSDL2-2.0.so.0");
  EXPECT_FALSE(input::InstallSystemBackend());
  EXPECT_FALSE(input::StartSystemPads()) << "tried once";
  EXPECT_TRUE(input::CurrentBackend().ListPads().empty());
  uint8_t keys[256] = {};
  Report(Raw::FocusIn);
  Report(Raw::KeyDown, 36);
  input::CurrentBackend().ReadKeys(keys);
  EXPECT_EQ(keys[dik::kReturn], 0x80) << "keys need no pads";
  input::headless::Install();
  EXPECT_TRUE(missing.OneLineSaysItCannotBeLoaded());
}
