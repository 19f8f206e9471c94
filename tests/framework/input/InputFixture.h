// The input object over the headless backend, with the program's folders and log of a test.
#pragma once
#include <string>

#include "framework/base/BaseFixture.h"
#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "platform/input/InputHeadless.h"

// Gives each input test a fresh headless backend and unloaded button tables. SetUp makes no input
// object, so a test can attach pads or set faults before it creates one. TearDown releases the
// object first and then resets backend and tables, so nothing passes to the next test.
class InputFixture : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    input::headless::Install();
    ResetInputCustomForTest();
  }
  void TearDown() override {
    DIApplication::Release(g_pDIApp);
    g_pDIApp = nullptr;
    input::headless::Install();
    ResetInputCustomForTest();
    BaseFixture::TearDown();
  }
  // DI_Create with mouse and keyboard, as start-up makes them.
  void CreateWithKeyboardAndMouse() {
    ASSERT_EQ(DI_Create(nullptr), S_OK);
    ASSERT_EQ(g_pDIApp->SetMouseDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), S_OK);
    ASSERT_EQ(g_pDIApp->SetKeyboardDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), S_OK);
  }
  static input::PadDesc Pad(int id, const char* name, uint8_t guidByte = 0x11) {
    input::PadDesc p;
    p.joystickId = id;
    p.guid[0] = guidByte;
    p.guid[15] = 0xAB;
    p.name = name;
    // The low byte is the type and the next the sub type, logged as 0x15, sub:0x02.
    p.devType = 0x15 | (2u << 8);
    p.axes = 2;
    p.buttons = 12;
    p.povs = 1;
    return p;
  }
  int Count(const std::string& line) {
    int n = 0;
    // With the line end added, the text must close its line but may start anywhere in it.
    for (size_t at = 0; (at = Debug().find(line + "\r\n", at)) != std::string::npos; at += line.size()) ++n;
    return n;
  }
};
