// The input object: snapshots and edges, the failure rules of a poll, the pad choice and its
// log lines, key repeat and the buffered family.
#include <gtest/gtest.h>

#include "framework/input/InputFixture.h"

namespace {

namespace hl = input::headless;
using DIApplicationTest = InputFixture;

// Drives the global input object through the headless backend: a test sets keys, buttons, pads or
// faults there, polls, and compares the object's snapshots, edges, return codes and log lines. The
// device argument is a bit mask, 1 for the keyboard, 2 for the mouse and 4 for the pad, so 7 means
// all three. A push is an edge between the last two polls: bit 7 set in the newest snapshot and
// clear in the one before. What a test sets in the backend therefore shows only after the next
// Poll.
TEST_F(DIApplicationTest, EdgesOnlyAfterThePollThatSawThePress) {
  CreateWithKeyboardAndMouse();
  hl::SetKey(dik::kZ, true);
  hl::SetMouseButton(0, true);
  ASSERT_EQ(g_pDIApp->Poll(7), S_OK);
  EXPECT_TRUE(g_pDIApp->IsKeyPushed(dik::kZ));
  EXPECT_TRUE(g_pDIApp->IsMousePushed(0));
  EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kX));
  g_pDIApp->Poll(7);
  EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kZ)) << "held across two polls";
  EXPECT_FALSE(g_pDIApp->IsMousePushed(0));
  EXPECT_EQ(g_pDIApp->keyState[dik::kZ], 0x80);
  hl::SetKey(dik::kZ, false);
  g_pDIApp->Poll(7);
  EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kZ)) << "a release is no push";
}

TEST_F(DIApplicationTest, EdgeTestsAtTheirLimits) {
  CreateWithKeyboardAndMouse();
  DIApplication& a = *g_pDIApp;
  a.keyState[255] = 0x80;
  a.mouseState.rgbButtons[7] = 0x80;
  a.padState.rgbButtons[127] = 0x80;
  a.keyState[10] = 0x7F;  // set bits, but not bit 7
  // The snapshots are written by hand, without a poll. The got values are computed while this
  // table is built, before keyStatePrev changes below. The first index past each array (256 keys,
  // 8 mouse buttons, 128 pad buttons) must answer false and not read beyond it.
  const struct {
    const char* what;
    bool got, want;
  } cases[] = {
      {"key 255", a.IsKeyPushed(255), true},  {"key 256", a.IsKeyPushed(256), false},
      {"mouse 7", a.IsMousePushed(7), true},  {"mouse 8", a.IsMousePushed(8), false},
      {"pad 127", a.IsPadPushed(127), true},  {"pad 128", a.IsPadPushed(128), false},
      {"no bit 7", a.IsKeyPushed(10), false}, {"huge index", a.IsKeyPushed(0xFFFFFFFFu), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  a.keyStatePrev[255] = 0x80;
  EXPECT_FALSE(a.IsKeyPushed(255)) << "down in both polls";
}

TEST_F(DIApplicationTest, SwappedButtonsMakeThePhysicalRightButtonZero) {
  hl::SetSwapButtons(true);
  CreateWithKeyboardAndMouse();
  EXPECT_TRUE(g_pDIApp->swapButtons);
  hl::SetMouseButton(1, true);
  g_pDIApp->Poll(2);
  EXPECT_EQ(g_pDIApp->mouseState.rgbButtons[0], 0x80);
  EXPECT_EQ(g_pDIApp->mouseState.rgbButtons[1], 0);
  EXPECT_TRUE(g_pDIApp->IsMousePushed(0));
}

TEST_F(DIApplicationTest, FailedKeyboardPollStopsThePollWithoutStaleEdges) {
  CreateWithKeyboardAndMouse();
  hl::SetMouseButton(0, true);
  hl::SetKey(dik::kX, true);
  g_pDIApp->Poll(7);
  ASSERT_TRUE(g_pDIApp->IsMousePushed(0));
  const int kb = static_cast<int>(input::DeviceKind::Keyboard);
  // The read reports lost input, and the try to acquire again fails too. Poll returns the
  // acquire's error, which is not a tolerated one, so the mouse after the keyboard is not read.
  hl::GetFaults().poll[kb] = DIERR_INPUTLOST;
  hl::GetFaults().acquire[kb] = DIERR_NOTACQUIRED;
  // Released in the backend, so the 0x80 still found below shows that the mouse was skipped. Its
  // previous snapshot must have been made equal, or the press of the first poll would be reported
  // again.
  hl::SetMouseButton(0, false);
  Debug().clear();
  EXPECT_EQ(g_pDIApp->Poll(7), DIERR_NOTACQUIRED);
  EXPECT_EQ(g_pDIApp->keyState[dik::kX], 0) << "the failed device reads as all up";
  EXPECT_EQ(g_pDIApp->mouseState.rgbButtons[0], 0x80) << "the skipped mouse keeps its snapshot";
  EXPECT_FALSE(g_pDIApp->IsMousePushed(0)) << "but no edge stays pending";
  EXPECT_EQ(Count("DIApplication::Poll: DIERR_NOTACQUIRED"), 1);
  g_pDIApp->Poll(7);
  EXPECT_FALSE(g_pDIApp->IsMousePushed(0));
}

TEST_F(DIApplicationTest, ToleratedFailuresNeitherStopNorLog) {
  CreateWithKeyboardAndMouse();
  hl::SetMouseButton(0, true);
  hl::SetForeground(false);
  Debug().clear();
  // The error is returned although it is tolerated: it neither stops the devices after it nor
  // writes a line.
  EXPECT_EQ(g_pDIApp->Poll(7), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(Debug(), "");
  EXPECT_EQ(g_pDIApp->mouseState.rgbButtons[0], 0) << "the mouse was polled too, and lost";
  hl::SetForeground(true);
  EXPECT_EQ(g_pDIApp->Poll(7), S_OK) << "the poll acquires again";
  // The button was held all along, but the failed poll read it as up, so the next good poll sees a
  // new push.
  EXPECT_TRUE(g_pDIApp->IsMousePushed(0));
}

TEST_F(DIApplicationTest, NoPadAttachedLogsNoDevices) {
  CreateWithKeyboardAndMouse();
  Debug().clear();
  EXPECT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
  EXPECT_EQ(Debug(), "no devices.\r\n");
  EXPECT_EQ(g_pDIApp->pPad, nullptr);
  g_pDIApp->Poll(7);
  EXPECT_FALSE(g_pDIApp->IsPadPushed(0));
}

TEST_F(DIApplicationTest, LowestJoystickIdIsChosenAndLogged) {
  const int one = hl::AttachPad(Pad(1, "First", 0x01));
  const int zero = hl::AttachPad(Pad(0, "Second", 0x02));
  // Id 0 beats id 1 although that pad was attached first, and between the two with id 0 the
  // earlier one, Second, wins.
  hl::AttachPad(Pad(0, "Third", 0x03));
  CreateWithKeyboardAndMouse();
  Debug().clear();
  ASSERT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
  ASSERT_NE(g_pDIApp->pPad, nullptr);
  EXPECT_EQ(
      Debug(),
      "Device Name: Second(Second)\r\nDevice Type: game pad (0x15, sub:0x02)\r\nAxes: 2\r\nButtons: 12\r\n"
      "POVs: 1\r\nFirmware Revision: 0\r\nHardware Revision: 0\r\nDriver Version: 0\r\n");
  EXPECT_EQ(g_pDIApp->padRangeMin, -1000);
  EXPECT_EQ(g_pDIApp->padRangeMax, 1000);
  hl::SetPadAxis(zero, 0, 32767);
  hl::SetPadButton(zero, 3, true);
  hl::SetPadButton(one, 5, true);
  g_pDIApp->Poll(7);
  EXPECT_EQ(g_pDIApp->padState.lX, 1000);
  EXPECT_TRUE(g_pDIApp->IsPadPushed(3));
  EXPECT_FALSE(g_pDIApp->IsPadPushed(5)) << "the other pad is not read";
}

TEST_F(DIApplicationTest, ThePadsTypeIsNamedByItsLowByte) {
  const struct {
    uint32_t devType;
    const char* want;
  } cases[] = {
      {0x14, "joystick (0x14, sub:0x00)"},
      {0x16 | (3u << 8), "steering type (0x16, sub:0x03)"},
      {0x17, "for Flight Simulator (0x17, sub:0x00)"},
      {0x18, "for 1st person (0x18, sub:0x00)"},
      {0x19, "unknown (0x19, sub:0x00)"},
      {0x1A, "screen pointer (0x1a, sub:0x00)"},
      {0x1B, "remote control device (0x1b, sub:0x00)"},
      {0x1C, "supplemental (0x1c, sub:0x00)"},
      {0x1D, "unknown (0x1d, sub:0x00)"},
      {0x12, "mouse (0x12, sub:0x00)"},
  };
  for (const auto& c : cases) {
    // Starts the case with a new backend, as the pad of the case before has id 0 too and, attached
    // first, would be chosen.
    hl::Install();
    input::PadDesc pad = Pad(0, "P");
    // The low byte picks the name and the next byte is the sub type: 0x16 | (3u << 8) is 0x316,
    // logged as 0x16 and sub 0x03.
    pad.devType = c.devType;
    hl::AttachPad(pad);
    DIApplication::Release(g_pDIApp);
    g_pDIApp = nullptr;
    CreateWithKeyboardAndMouse();
    Debug().clear();
    ASSERT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
    EXPECT_EQ(Count(std::string("Device Type: ") + c.want), 1) << c.want << "\n" << Debug();
  }
}

TEST_F(DIApplicationTest, AMouseWithoutAWheelHasNoWheelGranularity) {
  CreateWithKeyboardAndMouse();
  ASSERT_EQ(g_pDIApp->wheelGranularity, 120u);
  // The mouse is set again, now one without a wheel: nothing of the old one's wheel stays.
  hl::SetMouseWheel(false);
  ASSERT_EQ(g_pDIApp->SetMouseDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), S_OK);
  EXPECT_EQ(g_pDIApp->mouseCaps.dwAxes, 2u);
  EXPECT_EQ(g_pDIApp->wheelGranularity, 0u);
}

TEST_F(DIApplicationTest, PadByGuidAndFailedRangeKeepsThePrevious) {
  const input::PadDesc desc = Pad(2, "Named", 0x55);
  const int h = hl::AttachPad(desc);
  CreateWithKeyboardAndMouse();
  const GUID guid = GuidFromBytes(desc.guid);
  ASSERT_EQ(g_pDIApp->SetPadDevice(nullptr, &guid, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
  hl::GetFaults().setRange = DIERR_INVALIDPARAM;
  Debug().clear();
  EXPECT_EQ(g_pDIApp->SetPadRange(0, 10), DIERR_INVALIDPARAM);
  // DIERR_INVALIDPARAM and E_INVALIDARG are the same HRESULT, so the log shows the general name.
  EXPECT_EQ(Debug(), "DIApplication::SetPadRange: E_INVALIDARG\r\n");
  EXPECT_EQ(g_pDIApp->padRangeMin, -1000);
  EXPECT_EQ(g_pDIApp->padRangeMax, 1000);
  hl::GetFaults().setRange = S_OK;
  hl::SetPadAxis(h, 1, -32768);
  g_pDIApp->Poll(4);
  // The lowest axis value lands on -1000; with the refused range of 0 to 10 it would have been 0.
  EXPECT_EQ(g_pDIApp->padState.lY, -1000) << "the axes keep the range of before";
  const uint8_t other[16] = {0x99};
  const GUID missing = GuidFromBytes(other);
  EXPECT_EQ(g_pDIApp->SetPadDevice(nullptr, &missing, 5), DIERR_DEVICENOTREG);
}

TEST_F(DIApplicationTest, KeyRepeatComesFromTheDesktopOrDefaults) {
  CreateWithKeyboardAndMouse();
  EXPECT_DOUBLE_EQ(g_pDIApp->keyRepeatDelay, 0.5);
  EXPECT_DOUBLE_EQ(g_pDIApp->keyRepeatInterval, 0.04);
  hl::SetKeyRepeat(0.25, 0.03);
  // Setting the keyboard again picks up the new desktop values; the mouse's wheel granularity must
  // survive it.
  g_pDIApp->SetKeyboardDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  EXPECT_DOUBLE_EQ(g_pDIApp->keyRepeatDelay, 0.25);
  EXPECT_DOUBLE_EQ(g_pDIApp->keyRepeatInterval, 0.03);
  EXPECT_EQ(g_pDIApp->wheelGranularity, 120u);
}

TEST_F(DIApplicationTest, FailedCreateLeavesAnInertObject) {
  hl::GetFaults().createInput = E_FAIL;
  EXPECT_EQ(DI_Create(nullptr), E_FAIL);
  // The object exists even though DI_Create failed. Setting a device on it gives E_FAIL again,
  // while Poll and SetAcquire find no device to work on and succeed.
  ASSERT_NE(g_pDIApp, nullptr);
  EXPECT_TRUE(Debug().find("DIApplication::Initialize: E_FAIL\r\n") != std::string::npos);
  EXPECT_EQ(g_pDIApp->SetKeyboardDevice(nullptr, 6), E_FAIL);
  EXPECT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, 5), E_FAIL);
  EXPECT_EQ(g_pDIApp->Poll(7), S_OK);
  EXPECT_EQ(g_pDIApp->SetAcquire(7, TRUE), S_OK);
  EXPECT_FALSE(g_pDIApp->IsKeyPushed(dik::kZ));
}

TEST_F(DIApplicationTest, SetAcquireWithoutTheGlobalObjectFails) {
  CreateWithKeyboardAndMouse();
  DIApplication* app = g_pDIApp;
  g_pDIApp = nullptr;
  EXPECT_EQ(app->SetAcquire(7, TRUE), E_FAIL);
  // Put back because TearDown releases the object through this pointer.
  g_pDIApp = app;
  EXPECT_EQ(app->SetAcquire(7, FALSE), S_OK);
  EXPECT_EQ(app->SetAcquire(7, TRUE), S_OK);
}

TEST_F(DIApplicationTest, BufferedFamilyReadsTheFirstSelectedDevice) {
  CreateWithKeyboardAndMouse();
  DIApplication& a = *g_pDIApp;
  DWORD n = 99;
  EXPECT_EQ(a.GetBufferedCount(4, &n), E_FAIL) << "no pad";
  EXPECT_EQ(n, 0u);
  // The size goes in before SetAcquire, because DirectInput refuses to change it on an acquired
  // device.
  ASSERT_EQ(a.SetBufferSize(3, 8), S_OK);
  DWORD size = 0;
  ASSERT_EQ(a.GetBufferSize(2, &size), S_OK);
  EXPECT_EQ(size, 8u);
  ASSERT_EQ(a.SetAcquire(3, TRUE), S_OK);
  hl::SetKey(dik::kSpace, true);
  hl::MoveMouse(5, 0);
  // Mask 3 names both devices, each with one event waiting, yet the answer is 1 and not 2: only
  // the first selected device is read.
  ASSERT_EQ(a.GetBufferedCount(3, &n), S_OK);
  EXPECT_EQ(n, 1u) << "the keyboard comes first";
  DIDEVICEOBJECTDATA ev[4];
  n = 4;
  ASSERT_EQ(a.GetBufferedDatas(2, ev, &n, 0), S_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ev[0].dwOfs, DIMOFS_X);
  EXPECT_EQ(ev[0].dwData, 5u);
  ASSERT_EQ(a.ClearBuffer(3), S_OK);
  // The keyboard's event was counted but not fetched, so it is ClearBuffer that removed it.
  ASSERT_EQ(a.GetBufferedCount(1, &n), S_OK);
  EXPECT_EQ(n, 0u);
  Debug().clear();
  EXPECT_EQ(a.GetBufferedDatas(1, nullptr, &n, 0), E_FAIL);
  EXPECT_EQ(Debug(), "DIApplication::GetBufferedDatas: E_FAIL\r\n");
}

}  // namespace
