#include "app/QuitSignals.h"

#include <atomic>
#include <csignal>

#include "app/MainWindow.h"
#include "framework/base/Log.h"
#include "platform/net/Net.h"
#include "platform/win/Win.h"

namespace {

// Lock-free, so the handler may touch it; it may run on any thread of the process.
std::atomic<int> g_signals{0};
std::atomic<int> g_firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Every network transfer of the process takes this as a cancel flag: a quit never waits on a
// server, whichever thread (the start-up's update check, the login) is talking to one.
std::atomic<bool> g_endTransfers{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr UINT kWatchMs = 50;
uintptr_t g_watchTimer = 0;

void OnQuitSignal(int sig) {
  if (g_signals.fetch_add(1) > 0) {
    // The first one did not end the game: this one does, as if nobody had caught it.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_firstSignal.store(sig);
  g_endTransfers.store(true);
}

void EndModalLoops(HWND, UINT, uintptr_t, DWORD) {
  if (g_signals.load() == 0) return;
  KillTimer(nullptr, g_watchTimer);
  g_watchTimer = 0;
  PostQuitMessage(0);
}

void WatchForRequest(HWND, UINT, uintptr_t, DWORD) {
  if (g_signals.load() == 0 || !g_hWnd || !IsWindow(g_hWnd)) return;
  KillTimer(nullptr, g_watchTimer);
  g_watchTimer = 0;
  LogQuitSignal();
  PostMessageA(g_hWnd, WM_APP_QUIT, 0, 0);
}

}  // namespace

void InstallQuitSignals() {
  struct sigaction action {};
  action.sa_handler = &OnQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  net::SetQuitFlag(&g_endTransfers);
}

void EndNetworkTransfers() { g_endTransfers.store(true); }

void WatchQuitSignals() {
  if (g_watchTimer) KillTimer(nullptr, g_watchTimer);
  g_watchTimer = SetTimer(nullptr, 0, kWatchMs, &WatchForRequest);
}

void WatchQuitSignalsBeforeWindow() {
  if (g_watchTimer) KillTimer(nullptr, g_watchTimer);
  g_watchTimer = SetTimer(nullptr, 0, kWatchMs, &EndModalLoops);
}

void StopWatchingQuitSignals() {
  if (g_watchTimer) KillTimer(nullptr, g_watchTimer);
  g_watchTimer = 0;
}

bool QuitSignalled() { return g_signals.load() > 0; }

void LogQuitSignal() { LogPrintf("Signal %d: the game quits.", g_firstSignal.load()); }
