// The devices over the headless backend: snapshots, focus loss, pads, ranges and queues.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/input/DInput.h"
#include "platform/input/InputHeadless.h"

namespace {

namespace hl = input::headless;

// Each test changes keys, mouse, pads or focus through the headless backend, then reads back
// through the DirectInput interfaces and checks both the return code and the data. The fixture
// installs the backend before it creates the interface, and Make hands out devices that are
// already acquired and recorded for release. The backend is state shared by the whole process, so
// what one test sets there reaches the next unless it is installed anew. The GUID conversion test
// at the end needs neither backend nor fixture.
class InputDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::Install();
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, &di), DI_OK);
  }
  // Tests leave pads attached and a creation fault set; the Install calls here and in SetUp are
  // what separates them from the next test.
  void TearDown() override {
    for (IDirectInputDevice8A* d : devices) d->Release();
    if (di) di->Release();
    hl::Install();
  }
  // The device is recorded as soon as it exists, so a later failed expectation cannot leak it. The
  // data format has to be set before Acquire, which fails without one. The checks are EXPECT
  // because gtest's ASSERT needs a void function; a failed creation therefore returns null.
  IDirectInputDevice8A* Make(const GUID& guid, const DIDATAFORMAT& format,
                             DWORD coop = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND) {
    IDirectInputDevice8A* d = nullptr;
    EXPECT_EQ(di->CreateDevice(guid, &d, nullptr), DI_OK);
    if (!d) return nullptr;
    devices.push_back(d);
    EXPECT_EQ(d->SetDataFormat(&format), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(nullptr, coop), DI_OK);
    EXPECT_EQ(d->Acquire(), DI_OK);
    return d;
  }
  // Only the first GUID byte is set, so two descriptions with the same guidByte name the same
  // device whatever their axes and buttons.
  static input::PadDesc Pad(int id, uint8_t guidByte, int axes = 2, int buttons = 12) {
    input::PadDesc p;
    p.joystickId = id;
    p.guid[0] = guidByte;
    p.name = "Pad " + std::to_string(id);
    p.devType = 0x15 | (2u << 8);
    p.axes = axes;
    p.buttons = buttons;
    p.povs = 1;
    return p;
  }
  IDirectInput8A* di = nullptr;
  std::vector<IDirectInputDevice8A*> devices;
};

TEST_F(InputDeviceTest, KeyboardSnapshotFollowsTheKeys) {
  IDirectInputDevice8A* kb = Make(GUID_SysKeyboard, c_dfDIKeyboard);
  uint8_t keys[256];
  hl::SetKey(dik::kZ, true);
  ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kZ], 0x80);
  EXPECT_EQ(keys[dik::kX], 0);
  hl::SetKey(dik::kZ, false);
  ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[dik::kZ], 0);
  // The buffer is big enough, but a size other than the format's 256 is still refused.
  EXPECT_EQ(kb->GetDeviceState(20, keys), DIERR_INVALIDPARAM) << "the size must be the format's";
}

TEST_F(InputDeviceTest, MouseMotionAndWheelAreSummedBetweenReads) {
  IDirectInputDevice8A* mouse = Make(GUID_SysMouse, c_dfDIMouse2);
  hl::MoveMouse(3, -2, 120);
  hl::MoveMouse(4, 1, 120);
  hl::SetMouseButton(1, true);
  DIMOUSESTATE2 m{};
  // Polling has nothing to do for a mouse, and it must not use up the motion: the read after it
  // still gets 3 + 4 = 7, -2 + 1 = -1 and two wheel steps of 120.
  ASSERT_EQ(mouse->Poll(), DI_NOEFFECT);
  ASSERT_EQ(mouse->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.lX, 7);
  EXPECT_EQ(m.lY, -1);
  EXPECT_EQ(m.lZ, 240);
  EXPECT_EQ(m.rgbButtons[1], 0x80);
  ASSERT_EQ(mouse->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.lX, 0) << "motion is reported once";
  EXPECT_EQ(m.lZ, 0);
  EXPECT_EQ(m.rgbButtons[1], 0x80) << "buttons stay as they are";
  DIPROPDWORD g{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), DIMOFS_Z, DIPH_BYOFFSET}, 0};
  ASSERT_EQ(mouse->GetProperty(DIPROP_GRANULARITY, &g.diph), DI_OK);
  EXPECT_EQ(g.dwData, 120u);
}

TEST_F(InputDeviceTest, FocusLossLosesForegroundDevicesOnly) {
  IDirectInputDevice8A* kb = Make(GUID_SysKeyboard, c_dfDIKeyboard);
  IDirectInputDevice8A* bg = Make(GUID_SysKeyboard, c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  uint8_t keys[256];
  hl::SetForeground(false);
  // The loss is reported once, by the first call that meets it; from then on the device simply
  // counts as not acquired. Regaining the foreground does not bring it back without a new Acquire.
  EXPECT_EQ(kb->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
  EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(bg->GetDeviceState(256, keys), DI_OK);
  hl::SetForeground(true);
  EXPECT_EQ(kb->Acquire(), DI_OK);
  EXPECT_EQ(kb->Acquire(), S_FALSE) << "already acquired";
  EXPECT_EQ(kb->GetDeviceState(256, keys), DI_OK);
}

TEST_F(InputDeviceTest, PadAxesFollowTheirRangeAndAnUnpluggedPadIsLost) {
  const int h = hl::AttachPad(Pad(0, 0x42, 3, 16));
  // Used only for its GUID, so its two axes need not match the three of the attached pad.
  const input::PadDesc desc = Pad(0, 0x42);
  IDirectInputDevice8A* pad =
      Make(GuidFromBytes(desc.guid), c_dfDIJoystick2, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  ASSERT_NE(pad, nullptr);
  DIPROPRANGE r{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1000, 1000};
  ASSERT_EQ(pad->SetProperty(DIPROP_RANGE, &r.diph), DI_OK);
  // The Y range comes after the device-wide one, which covers every axis and would otherwise
  // overwrite it.
  DIPROPRANGE y{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), DIJOFS_Y, DIPH_BYOFFSET}, 0, 100};
  ASSERT_EQ(pad->SetProperty(DIPROP_RANGE, &y.diph), DI_OK);
  const struct {
    int raw;
    LONG x, y;
  } cases[] = {{-32768, -1000, 0}, {0, 0, 50}, {32767, 1000, 100}};
  for (const auto& c : cases) {
    hl::SetPadAxis(h, 0, c.raw);
    hl::SetPadAxis(h, 1, c.raw);
    DIJOYSTATE2 j{};
    ASSERT_EQ(pad->Poll(), DI_OK);
    ASSERT_EQ(pad->GetDeviceState(sizeof j, &j), DI_OK);
    EXPECT_EQ(j.lX, c.x) << c.raw;
    EXPECT_EQ(j.lY, c.y) << c.raw;
    EXPECT_EQ(j.rgdwPOV[0], 0xFFFFFFFFu);
  }
  // An object ID carries the instance number above the low type byte, so this asks for axis 7
  // where only 0 to 2 exist.
  DIPROPRANGE bad{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 7u << 8 | DIDFT_ABSAXIS, DIPH_BYID}, 0, 1};
  EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_OBJECTNOTFOUND) << "the pad has three axes";
  hl::DetachPad(h);
  EXPECT_EQ(pad->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(pad->Acquire(), DIERR_UNPLUGGED);
}

TEST_F(InputDeviceTest, PadsAreListedAndOpenedByGuid) {
  // Attached with the higher joystick id first, to show that the listing keeps the order of
  // attachment.
  hl::AttachPad(Pad(1, 0x10));
  hl::AttachPad(Pad(0, 0x20));
  std::vector<std::pair<std::string, DWORD>> seen;
  auto cb = [](const DIDEVICEINSTANCEA* i, void* ref) -> BOOL {
    static_cast<decltype(seen)*>(ref)->emplace_back(i->tszProductName, i->guidInstance.Data1);
    return DIENUM_CONTINUE;
  };
  ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, cb, &seen, DIEDFL_ATTACHEDONLY), DI_OK);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, DWORD>>{{"Pad 1", 0x10}, {"Pad 0", 0x20}}));
  IDirectInputDevice8A* d = nullptr;
  const uint8_t unknown[16] = {0x77};
  EXPECT_EQ(di->CreateDevice(GuidFromBytes(unknown), &d, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(d, nullptr);
}

TEST_F(InputDeviceTest, QueuedEventsReportEachChangeInOrder) {
  // Built by hand because Make acquires at once, and the buffer size can only be changed while the
  // device is not acquired.
  IDirectInputDevice8A* kb = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &kb, nullptr), DI_OK);
  devices.push_back(kb);
  kb->SetDataFormat(&c_dfDIKeyboard);
  kb->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  DWORD n = 8;
  DIDEVICEOBJECTDATA ev[8];
  DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 2};
  ASSERT_EQ(kb->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), ev, &n, 0), DIERR_NOTACQUIRED);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  EXPECT_EQ(kb->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_ACQUIRED);
  hl::SetKey(dik::kA, true);
  // Polling after each change lets the press and the release be noticed separately; a single look
  // afterwards would find the key up, as before.
  kb->Poll();
  hl::SetKey(dik::kA, false);
  kb->Poll();
  n = 8;
  // The count is capacity going in and events coming out, hence the reset before each call. A null
  // buffer with the peek flag counts without removing, so the next read still gets both events.
  ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &n, DIGDD_PEEK), DI_OK);
  EXPECT_EQ(n, 2u);
  n = 8;
  ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), ev, &n, 0), DI_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ev[0].dwOfs, static_cast<DWORD>(dik::kA));
  EXPECT_EQ(ev[0].dwData, 0x80u);
  EXPECT_EQ(ev[1].dwData, 0u);
  EXPECT_LT(ev[0].dwSequence, ev[1].dwSequence);
  // A third change overflows a queue of two: the oldest goes.
  for (bool down : {true, false, true}) {
    hl::SetKey(dik::kC, down);
    kb->Poll();
  }
  n = 8;
  // The overflow code is a success code, so the count and events are valid: of down, up, down the
  // last two remain.
  EXPECT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), ev, &n, 0), DI_BUFFEROVERFLOW);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ev[0].dwData, 0u);
  EXPECT_EQ(ev[1].dwData, 0x80u);
}

TEST_F(InputDeviceTest, InjectedFaultsAndVersionChecks) {
  IDirectInput8A* other = nullptr;
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, &other), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0900, &other), DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(other, nullptr);
  // Faults are indexed by device kind; the result set here is returned by CreateDevice, and the
  // out pointer stays null.
  hl::GetFaults().create[static_cast<int>(input::DeviceKind::Mouse)] = E_FAIL;
  IDirectInputDevice8A* d = nullptr;
  EXPECT_EQ(di->CreateDevice(GUID_SysMouse, &d, nullptr), E_FAIL);
  EXPECT_EQ(d, nullptr);
  EXPECT_STREQ(DIGetErrorName(DIERR_OTHERAPPHASPRIO), "DIERR_OTHERAPPHASPRIO");
  // DirectInput's generic error has the same value as E_FAIL, so the lookup must pick one name.
  EXPECT_STREQ(DIGetErrorName(E_FAIL), "E_FAIL") << "shared codes keep their own names";
}

TEST(GuidBytes, RoundTripKeepsTheStoredOrder) {
  const uint8_t bytes[16] = {0x03, 0x00, 0x00, 0x00, 0x5E, 0x04, 0x00, 0x00,
                             0x8E, 0x02, 0x00, 0x00, 0x14, 0x01, 0x00, 0x00};
  const GUID g = GuidFromBytes(bytes);
  EXPECT_EQ(g.Data1, 3u);
  // The integer fields are read low byte first, so 5E 04 becomes 0x045E, while Data4 keeps its
  // bytes in place.
  EXPECT_EQ(g.Data2, 0x045E);
  EXPECT_EQ(g.Data4[0], 0x8E);
  uint8_t back[16];
  GuidToBytes(g, back);
  EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
}

}  // namespace
