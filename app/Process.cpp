#include "app/Process.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "app/MainWindow.h"
#include "platform/win/Win.h"

std::vector<CProcess*> g_ProcessStack;

namespace {
uint64_t g_lastProcessSerial = 0;
}  // namespace

CProcess::CProcess(const char* name) : name(name ? name : ""), serial(++g_lastProcessSerial) {
  PushProcess(this);
}

CProcess::~CProcess() { RemoveProcess(this); }

uint32_t CProcess::Release() {
  if (--refCount == 0) {
    delete this;
    return 0;
  }
  return refCount;
}

int CProcess::Update(double) { return 1; }
int CProcess::Draw() { return 1; }
int CProcess::HandleMessage(HWND, UINT, WPARAM, LPARAM) { return 1; }

bool PushProcess(CProcess* process) {
  const size_t before = g_ProcessStack.size();
  g_ProcessStack.push_back(process);
  return g_ProcessStack.size() > before;
}

bool RemoveProcess(CProcess* process) {
  auto it = std::find(g_ProcessStack.begin(), g_ProcessStack.end(), process);
  if (it == g_ProcessStack.end()) return false;
  g_ProcessStack.erase(it);
  return true;
}

CProcess* FindProcess(const char* name) {
  if (!name) return g_ProcessStack.empty() ? nullptr : g_ProcessStack.back();
  for (auto it = g_ProcessStack.rbegin(); it != g_ProcessStack.rend(); ++it)
    if ((*it)->name == name) return *it;
  return nullptr;
}

CProcess* BringProcessToTop(const char* name) {
  CProcess* p = name ? FindProcess(name) : nullptr;
  if (!p) return nullptr;
  // Remove this exact entry (the topmost with the name), then push it again.
  for (auto it = g_ProcessStack.end(); it != g_ProcessStack.begin();) {
    --it;
    if (*it == p) {
      g_ProcessStack.erase(it);
      break;
    }
  }
  PushProcess(p);
  return p;
}

bool IsTopProcess(const char* name) {
  return name && !g_ProcessStack.empty() && g_ProcessStack.back()->name == name;
}

uint32_t GetProcessCount() { return static_cast<uint32_t>(g_ProcessStack.size()); }

CProcess* GetProcessFromTop(uint32_t n) {
  if (n >= g_ProcessStack.size()) return nullptr;
  return g_ProcessStack[g_ProcessStack.size() - 1 - n];
}

uint64_t TopProcessSerial() { return g_ProcessStack.empty() ? 0 : g_ProcessStack.back()->serial; }

// --- queued message boxes ---
// Records live in this registry until the window procedure takes one or the queue gives it
// back; so a forged or stale lParam is never taken for a record.

namespace {
std::mutex g_boxLock;
std::map<LPARAM, std::unique_ptr<QueuedMessageBox>> g_boxes;

void ReleaseQueuedMessageBox(LPARAM lParam) { TakeQueuedMessageBox(lParam); }
}  // namespace

BOOL PostMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  // Without the window the message would become a thread message that nobody handles.
  if (!IsWindow(g_hWnd)) return FALSE;
  auto box = std::make_unique<QueuedMessageBox>();
  box->owner = owner;
  box->text = text ? text : "";
  box->caption = caption ? caption : "";
  box->type = type;
  const LPARAM key = reinterpret_cast<LPARAM>(box.get());
  {
    std::lock_guard<std::mutex> lock(g_boxLock);
    g_boxes[key] = std::move(box);
  }
  // A refused post releases the box itself.
  return win::PostOwnedMessage(g_hWnd, WM_APP_MESSAGEBOX, 0, key, &ReleaseQueuedMessageBox) ? TRUE : FALSE;
}

std::unique_ptr<QueuedMessageBox> TakeQueuedMessageBox(LPARAM lParam) {
  std::lock_guard<std::mutex> lock(g_boxLock);
  auto it = g_boxes.find(lParam);
  if (it == g_boxes.end()) return nullptr;
  std::unique_ptr<QueuedMessageBox> box = std::move(it->second);
  g_boxes.erase(it);
  return box;
}

size_t PendingMessageBoxCount() {
  std::lock_guard<std::mutex> lock(g_boxLock);
  return g_boxes.size();
}
