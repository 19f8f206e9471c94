// The scenario game mode: one "Script" process on the process stack per frame of the script
// call stack. Its update turns input into page advances, skip, hide and cancel actions,
// counts the waits down and lets the scripts run; it also owns the life cycle of the script
// system (init, shutdown, reset, restart).
//
// Nothing here destroys the state a running Lua function stands on: a restart, a reset or a
// load that a script asks for is recorded and carried out at the end of the update, and the
// process whose update is running is deleted only when that update returns.
#pragma once
#include <string>

#include "app/Process.h"
#include "script/LuaScript.h"

class CScriptProcess : public CProcess {
 public:
  CScriptProcess();
  ~CScriptProcess() override;

  int Update(double dt) override;
  int Draw() override;
  int HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  std::string cancelLabel;

 private:
  void RunUpdate(double dt);
};

int OnScriptEvent(LuaScript* script, int event, int result, uint32_t user);
bool InitScriptSystem();
void ShutdownScriptSystem();
// Enters a script file at a label (a null path jumps within the current script). With
// report, a failure is also written to the debugger output. Returns 1 on success.
int ExecScript(const char* path, const char* label, int report = 0);
void ResetGame();
bool RestartGame();
void ReleaseScenarioScreen();
bool SetCancelLabel(const char* label);
void ChooseLink(int index);
int _wait(const char* name, double seconds);
void _patch(const char* file, const char* layer, int x, int y);
void _SetCancelLabel(const char* label);

// Drops one reference of a process; the process whose update is running is only taken off
// the stack and deleted when its update returns.
void ReleaseProcessSafely(CProcess* process);

// Which link an arrow key moves to from (refX, refY): the lowest score in that direction,
// the earlier link on equal scores; -1 when none. Links without a position take no part.
struct LinkPoint {
  int index;
  int x, y;
};
int PickLinkInDirection(const LinkPoint* links, int count, int current, int refX, int refY,
                        UINT vk);

// Scenario functions connected into the script function table.
void ConnectScenarioFunctions();
