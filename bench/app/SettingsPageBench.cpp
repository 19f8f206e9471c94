// How long a settings page takes to come up on GTK (run under xvfb-run): the voice page, the
// one with the most check boxes, made in the settings dialog's tab as choosing its tab makes it,
// laid out and drawn, then destroyed; the page is made anew every time, as the dialog does.
// BM_VoicePageTicked has every box ticked (the player's usual page: every voice on), where
// each box shows the theme's check mark; BM_VoicePageUnticked has none.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "platform/win/Gtk.h"
#include "platform/win/Win.h"
#include "platform/win/WinInternal.h"
#include "resources/GameResources.h"

namespace {

constexpr int kSettingsDialog = 163, kVoicePage = 165, kTab = 1203;

bool g_tick = true;

INT_PTR QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
INT_PTR VoicePageProc(HWND page, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  for (const win::ControlTemplate& c : win::FindDialogTemplate(kVoicePage)->controls)
    if (c.kind == ControlKind::Check) CheckDlgButton(page, c.id, g_tick ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}
LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Everything GTK has to do now (layout, drawing) done.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    win::gtk::Pump();
  }
}

void MakePages(benchmark::State& state, bool tick) {
  if (!win::gtk::Install()) {
    state.SkipWithError("no display");
    return;
  }
  InstallGameResources();
  WNDCLASSA wc{};
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = "bench-owner";
  RegisterClassA(&wc);
  HWND owner = CreateWindowExA(0, "bench-owner", "Owner", WS_CAPTION, 100, 100, 320, 240, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(owner, SW_SHOW);
  HWND host = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kSettingsDialog), owner, &QuietProc, 0);
  Settle();
  g_tick = tick;
  for (auto _ : state) {
    HWND page =
        CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kVoicePage), GetDlgItem(host, kTab), &VoicePageProc, 0);
    Settle();
    DestroyWindow(page);
    Settle();
  }
  DestroyWindow(host);
  DestroyWindow(owner);
  Settle();
}

void BM_VoicePageTicked(benchmark::State& state) { MakePages(state, true); }
void BM_VoicePageUnticked(benchmark::State& state) { MakePages(state, false); }
BENCHMARK(BM_VoicePageTicked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoicePageUnticked)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
