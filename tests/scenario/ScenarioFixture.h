// A clean scenario: no script system, no processes, stand-ins and switches reset, the log and
// Lua's print captured, and script files written beside the test "executable".
#pragma once
#include <cstring>
#include <string>

#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ShellHooks.h"
#include "framework/base/BaseFixture.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "script/ScriptBindings.h"
#include "script/ScriptOutput.h"

using namespace standin;

class ScenarioFixture : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    Clean();
    SetScriptOutput(&CapturePrint);
    Printed().clear();
  }
  void TearDown() override {
    Clean();
    SetScriptOutput(nullptr);
    BaseFixture::TearDown();
  }
  static void Clean() {
    ShutdownScriptSystem();
    while (GetProcessCount() > 0) FindProcess(nullptr)->Release();
    DisconnectScriptFunctions();
    ResetScenarioStandIns();
    ResetShellHooks();
    std::memset(g_TypedChars, 0, sizeof g_TypedChars);
    SetStartScriptName("start");
    g_ScriptErrorCount = 0;
    g_InputLockTime = g_WheelLockTime = 0;
    g_PageWait = 0;
    g_WaitTime = 0;
    g_CurtainTime = 0;
    g_LinkMode = 0;
    g_LinkCancelAllowed = false;
    g_LinkCursor = -1;
    g_LinkWaitCount = 0;
    g_RestartRequested = false;
    g_LoadRequested = false;
    g_Skipping = g_SkipMode = g_AutoMode = 0;
    g_SkipLock = 0;
    g_MsgShown = 0;
    g_PageLine = -1;
    g_AdvEffectEnable = 1;
    g_SaveEnable = 1;
    g_LimitDifferenceCG = 0;
  }
  static std::string& Printed() {
    static std::string s;
    return s;
  }
  static void CapturePrint(const char* t) { Printed() += t; }
  std::string TakePrinted() {
    std::string s = Printed();
    Printed().clear();
    return s;
  }
  std::string TakeDebug() {
    std::string s = Debug();
    Debug().clear();
    return s;
  }
  void WriteScript(const std::string& name, const std::string& source) {
    ASSERT_TRUE(vgtest::WriteFile(dir / ("bin/script/" + name + ".scb"), source));
  }
  // One frame step of the shell for the top process.
  void Step(double dt) {
    CProcess* top = FindProcess(nullptr);
    ASSERT_NE(top, nullptr);
    top->Update(dt);
    PollScenarioInput(7);
  }
  std::string ProcessNames() {
    std::string s;
    for (CProcess* p : g_ProcessStack) s += p->name + " ";
    return s;
  }
};
