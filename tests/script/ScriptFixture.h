// Folders pointed into a private folder, the log and Lua's print captured, and script files
// written beside the test "executable" (file kind 11: <exe folder>/script/<name>.scb).
#pragma once
#include <string>

#include "framework/base/BaseFixture.h"
#include "script/LuaHost.h"
#include "script/ScriptBindings.h"
#include "script/ScriptOutput.h"

class ScriptFixture : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    Printed().clear();
    SetScriptOutput(&CapturePrint);
    DisconnectScriptFunctions();
    ResetLuaHostForTest();
  }
  void TearDown() override {
    SetScriptOutput(nullptr);
    DisconnectScriptFunctions();
    ResetLuaHostForTest();
    BaseFixture::TearDown();
  }
  static std::string& Printed() {
    static std::string s;
    return s;
  }
  static void CapturePrint(const char* t) { Printed() += t; }

  // Writes script\<name>.scb below the executable folder.
  void WriteScript(const std::string& name, const std::string& source) {
    ASSERT_TRUE(vgtest::WriteFile(dir / ("bin/script/" + name + ".scb"), source));
  }
  // The log lines written since the last call.
  std::string TakeLog() {
    std::string s = Debug();
    Debug().clear();
    return s;
  }
};
