// Game modes (scenario, system menu, staff roll) are processes on one stack; the top one is
// what the player is dealing with. A process pushes itself when constructed and leaves the
// stack when destroyed; only its reference count owns it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class CProcess {
 public:
  explicit CProcess(const char* name);
  virtual ~CProcess();
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  // Lowers the count; at 0 the process is deleted (and leaves the stack). Returns what is left.
  uint32_t Release();

  // dt in seconds, 0 for a repeat pass within one frame. Only the "SystemMenu" process's
  // result matters: nonzero lets the process below it update in the same pass.
  virtual int Update(double dt);
  virtual int Draw();
  // 0: the message was consumed; nonzero: the window procedure goes on with it.
  virtual int HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::string name;
  uint32_t refCount = 1;
  bool active = true;
  bool visible = true;
  // Unique for the run: a process made where another of the same name was (even at its
  // address) is still told apart.
  const uint64_t serial;
};

// Bottom first, top last. Owns nothing.
extern std::vector<CProcess*> g_ProcessStack;

bool PushProcess(CProcess* process);
bool RemoveProcess(CProcess* process);
CProcess* FindProcess(const char* name);
CProcess* BringProcessToTop(const char* name);
bool IsTopProcess(const char* name);
uint32_t GetProcessCount();
CProcess* GetProcessFromTop(uint32_t n);
// The serial of the top process, 0 when the stack is empty.
uint64_t TopProcessSerial();

// A message box waiting in the main window's queue (WM_USER+17, lParam = the record).
struct QueuedMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};

// Posts a copy of the texts to the main window g_hWnd as WM_USER+17; the window procedure
// shows and frees it. When the post fails, or the window goes before the message is
// handled, the record is freed here. Returns the result of the post.
BOOL PostMessageBox(HWND owner, const char* text, const char* caption, UINT type);
// The window procedure's side: takes ownership of the record posted as lParam, or null when
// lParam is no record of ours (or was taken already).
std::unique_ptr<QueuedMessageBox> TakeQueuedMessageBox(LPARAM lParam);
// Records posted and not yet taken or freed.
size_t PendingMessageBoxCount();
