// The shell's input at start-up: keyboard, mouse and the pad that "PadGUID" names, or the
// lowest joystick id without one; and the shell entries that poll it.
#include <gtest/gtest.h>

#include "app/GameInput.h"
#include "app/ShellHooks.h"
#include "framework/base/BaseFixture.h"
#include "framework/base/Registry.h"
#include "framework/input/DIApplication.h"
#include "platform/input/InputHeadless.h"

namespace {

namespace hl = input::headless;

// Each test gets a fresh headless input layer with two pads attached; handles is indexed by
// joystick id, not by attach order.
class GameInputTest : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    hl::Install();
    ResetShellHooksForTest();
    // Id 1 is attached before id 0, so choosing the first pad attached instead of the lowest id
    // would fail the cases that expect Pad0.
    for (int id : {1, 0}) {
      input::PadDesc d;
      d.joystickId = id;
      d.guid[0] = static_cast<uint8_t>(0x40 + id);
      d.name = "Pad" + std::to_string(id);
      d.devType = 0x15;
      d.axes = 2;
      d.buttons = 8;
      handles[id] = hl::AttachPad(d);
    }
  }
  void TearDown() override {
    // Also runs after a failed ASSERT, so an input object left by one test does not reach the
    // next; after a test that released it already, this is a second release.
    ReleaseGameInput();
    hl::Install();
    BaseFixture::TearDown();
  }
  int handles[2] = {};
};

TEST_F(GameInputTest, ThePadNamedByPadGuidIsChosenElseTheLowestId) {
  const struct {
    const char* what;
    int storedId;  // -1: no "PadGUID"
    uint32_t storedSize;
    const char* chosen;
  } cases[] = {
      {"no PadGUID", -1, 16, "Device Name: Pad0(Pad0)"},
      {"PadGUID of the second pad", 1, 16, "Device Name: Pad1(Pad1)"},
      {"PadGUID of no attached pad", 7, 16, "Device Name: Pad0(Pad0)"},
      {"a short PadGUID", 1, 8, "Device Name: Pad0(Pad0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteRegistry(g_RegSectionCustom, "PadGUID");
    if (c.storedId >= 0) {
      // The first byte tells the pads apart: id 1 gives 0x41, Pad1's; id 7 gives 0x47, which
      // neither pad has.
      uint8_t guid[16] = {static_cast<uint8_t>(0x40 + c.storedId)};
      // With storedSize 8 only half of Pad1's GUID is stored; its first byte still matches, yet
      // Pad0 is expected.
      ASSERT_TRUE(SetRegistry(g_RegSectionCustom, "PadGUID", 3 /* REG_BINARY */, guid, c.storedSize));
    }
    // Emptied so that the device name found below comes from this row's creation.
    Debug().clear();
    CreateGameInput(nullptr);
    ASSERT_NE(g_pDIApp, nullptr);
    EXPECT_NE(g_pDIApp->pKeyboard, nullptr);
    EXPECT_NE(g_pDIApp->pMouse, nullptr);
    ASSERT_NE(g_pDIApp->pPad, nullptr);
    EXPECT_NE(Debug().find(std::string(c.chosen) + "\r\n"), std::string::npos) << Debug();
    ReleaseGameInput();
  }
}

TEST_F(GameInputTest, TheShellEntriesPollAndAcquireTheInputObject) {
  g_Shell.PollInput(7);  // no input object yet: nothing happens
  CreateGameInput(nullptr);
  hl::SetKey(dik::kSpace, true);
  // No PadGUID is stored in this test, so the button is set on Pad0, the lowest id.
  hl::SetPadButton(handles[0], 3, true);
  g_Shell.PollInput(7);
  EXPECT_TRUE(g_pDIApp->IsKeyPushed(dik::kSpace));
  EXPECT_TRUE(g_pDIApp->IsPadPushed(3));
  g_Shell.SetInputAcquire(7, false);
  uint8_t keys[256];
  // The device is read directly because its return code shows whether it is acquired.
  EXPECT_EQ(g_pDIApp->pKeyboard->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
  g_Shell.SetInputAcquire(7, true);
  EXPECT_EQ(g_pDIApp->pKeyboard->GetDeviceState(256, keys), DI_OK);
  ReleaseGameInput();
  EXPECT_EQ(g_pDIApp, nullptr);
  g_Shell.SetInputAcquire(7, true);  // nothing to acquire
}

}  // namespace
