// Frame windows on the recording device (or on EGL for the GL tests): a 640 x 480 back
// buffer, the screen settings pointed at the fixture's own values, every frame global put
// back afterwards, and a callback that records the messages it is sent.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "framework/d3d/D3DFixture.h"
#include "framework/d3d/D3DFont.h"
#include "framework/ui/Balloon.h"
#include "framework/ui/FrameHost.h"
#include "framework/ui/FrameParams.h"
#include "framework/ui/FrameWindow.h"

class FrameFixture : public D3DFixture {
 protected:
  static constexpr int kWidth = 640, kHeight = 480;

  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(Backend(), kWidth, kHeight);
    ResetFrameWindowsForTest();
    screenW = kWidth;
    screenH = kHeight;
    host.screenWidth = &screenW;
    host.screenHeight = &screenH;
    host.balloonEnable = &balloonEnable;
    host.balloonTime = &balloonTime;
    SetFrameHost(host);
    Recorder() = this;
  }
  void TearDown() override {
    ResetFrameWindowsForTest();
    D3D_ReleaseAllFonts();
    Recorder() = nullptr;
    D3DFixture::TearDown();
  }
  virtual gfx::Backend Backend() { return gfx::Backend::Recording; }

  // A texture of w x h texels (contents do not matter on the recording device).
  D3DTexture* Texture(UINT w, UINT h) {
    D3DTexture* t = nullptr;
    EXPECT_EQ(D3D_CreateTexture(&t, w, h, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
    return t;
  }
  // A window whose messages are recorded as "name:message:param".
  CFrameWindow* Make(const std::string& name, int x, int y, int w, int h, int rowHeight, uint32_t style = 0) {
    names.push_back(name);
    return CreateFrameWindow(x, y, w, h, rowHeight, &Record, static_cast<uint32_t>(names.size() - 1), style);
  }
  static int AddRow(CFrameWindow* w, const char* text, uint32_t flags = 0, const char* tip = nullptr) {
    FrameItem item;
    item.flags = flags;
    item.text = const_cast<char*>(text);
    item.tip = const_cast<char*>(tip);
    return w->AddItem(&item);
  }
  std::vector<std::string> Messages(int message) const {
    std::vector<std::string> out;
    const std::string tag = ":" + std::to_string(message) + ":";
    for (const std::string& m : log)
      if (m.find(tag) != std::string::npos) out.push_back(m);
    return out;
  }

  static FrameFixture*& Recorder() {
    static FrameFixture* f = nullptr;
    return f;
  }
  static int Record(CFrameWindow* w, int message, intptr_t param, uint32_t user) {
    FrameFixture* f = Recorder();
    if (!f) return 0;
    const std::string name = user < f->names.size() ? f->names[user] : "?";
    f->log.push_back(name + ":" + std::to_string(message) + ":" +
                     std::to_string(message == kFrameDrawItem
                                        ? reinterpret_cast<FrameItemDrawInfo*>(param)->index
                                        : static_cast<long long>(param)));
    return f->answer ? f->answer(w, message, param) : 0;
  }

  FrameHost host;
  int screenW = kWidth, screenH = kHeight;
  int balloonEnable = 1, balloonTime = 500;
  std::vector<std::string> names;
  std::vector<std::string> log;
  // What the owner answers; null: 0 to everything.
  std::function<int(CFrameWindow*, int, intptr_t)> answer;
};
