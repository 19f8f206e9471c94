// A clean scenario: no script system, no processes, stand-ins and switches reset; the log and
// Lua's print captured and script files written as the script tests do.
#pragma once
#include <cstring>
#include <string>

#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ShellHooks.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "script/ScriptFixture.h"

using namespace standin;

class ScenarioFixture : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Clean();
  }
  void TearDown() override {
    Clean();
    ScriptFixture::TearDown();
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
  std::string TakePrinted() {
    std::string s = Printed();
    Printed().clear();
    return s;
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
