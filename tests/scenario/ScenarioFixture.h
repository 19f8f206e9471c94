// A clean scenario: no script system, no processes, stand-ins and switches reset; the log and
// Lua's print captured and script files written as the script tests do.
#pragma once
#include <string>

#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ShellHooks.h"
#include "framework/ui/FrameWindow.h"
#include "scenario/Layer.h"
#include "scenario/LinkEntry.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "scenario/SpriteLayer.h"
#include "script/ScriptFixture.h"

using namespace standin;

// Each unit puts its own globals back.
inline void ResetScenarioForTest() {
  ShutdownScriptSystem();
  while (GetProcessCount() > 0) FindProcess(nullptr)->Release();
  DisconnectScriptFunctions();
  ResetScenarioStandInsForTest();
  ResetShellHooksForTest();
  ResetScenarioServicesForTest();
  ResetMainWindowForTest();
  ResetLuaHostForTest();
  ResetScenarioStateForTest();
  ResetFrameWindowsForTest();
  ResetLinksForTest();
  ResetLayersForTest();
  ResetSpriteLayersForTest();
}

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
  static void Clean() { ResetScenarioForTest(); }
  // A picture layer at (x, y) whose hit rectangle reaches `half` pixels each way (no device
  // needed: it is never drawn), made a link with `code`.
  static CLayer* AddPictureLink(const char* name, int code, float x, float y, float half) {
    auto* plane = new CLayer();
    plane->posX = x;
    plane->posY = y;
    plane->pivotX = plane->pivotY = half;
    plane->data.shakeX = plane->data.shakeY = kLinkRestShake;
    g_LayerList.emplace_back(kLayerPicture, kMindVoicePriority, name, plane, nullptr);
    AddLink(LinkEntry{name, code, {}});
    return plane;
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
