// The frame step on the graphics device's recording backend: the device calls of a step in
// their order, and the lost-device and reset paths as the device reports them.
#include "AppFixture.h"
#include "app/D3DFrameDevice.h"
#include "app/Letterbox.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxTestUtil.h"

namespace apptest {
namespace {

// Runs frame steps against a real application object whose device calls are only recorded, as
// strings the tests compare. SetUp creates the device after choosing the recording backend, and
// TearDown releases it before switching back to OpenGL.
class D3DFrameDeviceTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenWindow();
    gfx::SetBackend(gfx::Backend::Recording);
    gfx::ResetRecording();
    SetFrameDevice(&frameDevice);
    ASSERT_TRUE(D3D_CreateApplication());
    ASSERT_EQ(g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL), S_OK);
    params = gfxtest::Params(1280, 720);
    ASSERT_EQ(g_pD3DApp->SetDevice(g_hWnd, &params, 0, D3DDEVTYPE_HAL, 0x44), S_OK);
    // Creating the device records calls too; dropping them leaves each test only what its own
    // steps add.
    gfx::RecordedCalls().clear();
  }
  void TearDown() override {
    if (g_pD3DApp) g_pD3DApp->Release();
    g_pD3DApp = nullptr;
    g_ResetCallbacks.clear();
    gfx::SetBackend(gfx::Backend::OpenGL);
    gfx::ResetRecording();
    AppTest::TearDown();
  }
  // The recorded calls without the queries: rfind at position 0 matches only a leading "Get", so
  // "Present" or "Reset" stays and the order is kept.
  std::vector<std::string> DeviceCalls() {
    std::vector<std::string> out;
    for (const auto& c : gfx::RecordedCalls())
      if (c.rfind("Get", 0) != 0) out.push_back(c);
    return out;
  }
  D3DPRESENT_PARAMETERS params{};
  // Keeps the address of params, so SetUp may fill params after the frame device is registered.
  D3DFrameDevice frameDevice{&params};
};

TEST_F(D3DFrameDeviceTest, AStepWithoutAScriptClearsBlackSetsTheOverlayStatesAndPresents) {
  g_now += 0.02;
  RunFrame(1);
  const std::vector<std::string> want = {
      "BeginScene",           "Clear 0 1 ff000000",   "SetSamplerState 0 6 1", "SetSamplerState 0 5 1",
      "SetRenderState 14 0",  "SetRenderState 7 0",   "SetRenderState 28 0",   "SetRenderState 27 1",
      "SetRenderState 19 5",  "SetRenderState 20 6",  "EndScene",              "Present"};
  // Compares the whole list, so an extra, missing or reordered call fails, except for a "Get"
  // query.
  EXPECT_EQ(DeviceCalls(), want);
}

TEST_F(D3DFrameDeviceTest, TheGameWindowsDeviceCountsItsFramesAndLogsTheFirstOnce) {
  LetterboxFrameDevice letterbox{&params};
  SetFrameDevice(&letterbox);
  Debug().clear();
  for (int i = 0; i < 3; ++i) {
    g_now += 0.02;
    RunFrame(1);
  }
  EXPECT_EQ(PresentedFrameCount(), 3u);
  EXPECT_EQ(DeviceCalls().back(), "Present");
  const std::string log = Debug();
  const size_t first = log.find("First frame presented\r\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("First frame presented", first + 1), std::string::npos) << "only the first frame logs";
  // letterbox is a local of this test, so the fixture's device goes back in before it is
  // destroyed.
  SetFrameDevice(&frameDevice);
}

TEST_F(D3DFrameDeviceTest, ALostDeviceSkipsTheStepAndANotResetDeviceIsReset) {
  gfx::Recording().cooperativeLevel = D3DERR_DEVICELOST;
  RunFrame(1);
  EXPECT_TRUE(DeviceCalls().empty());
  gfx::Recording().cooperativeLevel = D3DERR_DEVICENOTRESET;
  // Cleared again so that calls[0] below belongs to the second step, which must reset first and
  // still present in the same step.
  gfx::RecordedCalls().clear();
  RunFrame(1);
  const auto calls = DeviceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "Reset");
  EXPECT_EQ(calls.back(), "Present");
  EXPECT_EQ(CallsStartingWith("SetCursorType"), (std::vector<std::string>{"SetCursorType 4"}));
}

TEST_F(D3DFrameDeviceTest, WithoutADeviceNothingRuns) {
  g_pD3DApp->Release();
  // With the pointer null, TearDown does not release the application a second time.
  g_pD3DApp = nullptr;
  RunFrame(1);
  // Checks the unfiltered list, so even a "Get" query would fail here.
  EXPECT_TRUE(gfx::RecordedCalls().empty());
  EXPECT_FALSE(frameDevice.HasApplication());
  Send(WM_ACTIVATEAPP, 0);  // no application: nothing happens
  EXPECT_EQ(g_Paused, 0);
}

TEST_F(D3DFrameDeviceTest, FpsTextNamesTheModeAndFormats) {
  char text[260];
  FormatFpsText(text, sizeof text, 1, 1.0, 1280, 720, frameDevice.IsWindowed(), frameDevice.RefreshRate(),
                frameDevice.DisplayFormatName(), frameDevice.DepthFormatName());
  // 30 characters cover the first two lines: 10 for "FPS=1.00" and 20 for the mode, each with its
  // \r\n.
  EXPECT_EQ(std::string(text).substr(0, 30), "FPS=1.00\r\n1280x720(Win:60Hz)\r\n");
  EXPECT_NE(std::string(text).find("X8R8G8B8"), std::string::npos);
}

}  // namespace
}  // namespace apptest
