// A clean scenario: no script system, no processes, default services and switches; the log and
// Lua's print captured and script files written as the script tests do.
#pragma once
#include <sys/stat.h>

#include <string>

#include "SystemSounds.h"
#include "app/FrameStep.h"
#include "app/GameInput.h"
#include "app/MainWindow.h"
#include "app/Process.h"
#include "app/ScenarioServices.h"
#include "app/ShellHooks.h"
#include "framework/input/DIApplication.h"
#include "framework/input/InputCustom.h"
#include "framework/ui/Cursor.h"
#include "framework/ui/FrameWindow.h"
#include "menu/SaveLoad.h"
#include "menu/StaffRoll.h"
#include "menu/SystemMenu.h"
#include "platform/input/InputHeadless.h"
#include "scenario/BackView.h"
#include "scenario/ChoiceHistory.h"
#include "scenario/Choices.h"
#include "scenario/Layer.h"
#include "scenario/LinkEntry.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageLog.h"
#include "scenario/MessagePages.h"
#include "scenario/MessageWindow.h"
#include "scenario/ReadFlags.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "scenario/SkipAuto.h"
#include "scenario/SoundCommands.h"
#include "scenario/SpriteLayer.h"
#include "scenario/SystemCommands.h"
#include "scenario/Voices.h"
#include "script/ScriptFixture.h"


// The message window's units: window, layout, pages, skip and auto, read flags.
inline void ResetMessageWindowTestState() {
  ResetBackViewForTest();  // before the fonts, planes and sprites it holds go
  ResetMessageWindowForTest();
  ResetMessageLayoutForTest();
  ResetMessagePagesForTest();
  ResetSkipAutoForTest();
  ResetReadFlagsForTest();
}

// Each unit puts its own globals back.
inline void ResetScenarioForTest() {
  ResetSystemMenuForTest();
  ResetStaffrollForTest();
  ShutdownScriptSystem();
  while (GetProcessCount() > 0) FindProcess(nullptr)->Release();
  DisconnectScriptFunctions();
  ResetShellHooksForTest();
  ResetScenarioServicesForTest();
  ResetMainWindowForTest();
  ResetLuaHostForTest();
  ResetScenarioStateForTest();
  ResetFrameWindowsForTest();
  ResetLinksForTest();
  ResetLayersForTest();
  ResetSpriteLayersForTest();
  DIApplication::Release(g_pDIApp);
  g_pDIApp = nullptr;
  input::headless::Install();
  ResetInputCustomForTest();
  ReleaseCursor();
  ConnectCursorToShell();
  g_AppActive = 1;
  ResetMessageWindowTestState();
  ResetSystemCommandsForTest();
  ResetVoicesForTest();
  ResetSoundCommandsForTest();
  ResetSaveLoadForTest();
  ResetChoicesForTest();
  ResetChoiceHistoryForTest();
  ResetMessageLogForTest();
}

class ScenarioFixture : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    Clean();
    // Keyboard and mouse on the headless input backend, as start-up makes them.
    ASSERT_EQ(DI_Create(nullptr), S_OK);
    g_pDIApp->SetMouseDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    g_pDIApp->SetKeyboardDevice(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    InstallSystemSounds(dir / "bin");
    Debug().clear();  // the device's own lines
  }
  void TearDown() override {
    Clean();
    RemoveSystemSounds();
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
  // A frame window with one row of text that holds the focus; null when it cannot be made.
  static CFrameWindow* FocusedWindow(const char* text) {
    CFrameWindow* w = CreateFrameWindow(kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, 20, nullptr, 0, 0);
    if (!w) return nullptr;
    FrameItem item;
    item.text = const_cast<char*>(text);
    w->AddItem(&item);
    w->SetFocus();
    return w;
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
    Poll();
  }
  static void Poll() {
    if (g_pDIApp) g_pDIApp->Poll(7);
  }
  // A key goes down now: the next step sees it pushed, the steps after it held.
  static void Push(int dik) {
    input::headless::SetKey(dik, false);
    Poll();
    input::headless::SetKey(dik, true);
    Poll();
  }
  // A frame step in which the player pushes Return: a waiting page is turned.
  void Advance() {
    Push(dik::kReturn);
    Step(1.0 / 60);
  }
  std::string ProcessNames() {
    std::string s;
    for (CProcess* p : g_ProcessStack) s += p->name + " ";
    return s;
  }
};

// Gives a file or folder a mode for as long as the object lives, and its own mode back after.
class ModeFor {
 public:
  ModeFor(const std::string& path, mode_t mode) : m_path(path) {
    struct stat st {};
    m_ok = stat(path.c_str(), &st) == 0 && chmod(path.c_str(), mode) == 0;
    m_mode = st.st_mode & 07777;
  }
  ~ModeFor() {
    if (m_ok) chmod(m_path.c_str(), m_mode);
  }
  bool ok() const { return m_ok; }

 private:
  std::string m_path;
  mode_t m_mode = 0;
  bool m_ok = false;
};
