// One idle frame step: empty process stack, no script, nothing to update or draw; the
// device does nothing, so Present is not part of the figure.
#include <benchmark/benchmark.h>

#include "app/FrameStep.h"
#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"
#include "tests/support/NullFrameDevice.h"

namespace {

using IdleDevice = vgtest::NullFrameDevice;

double g_now = 1.0;

void BM_IdleFrameStep(benchmark::State& state) {
  win::headless::Install();
  win::ResetForTest();
  ResetShellHooksForTest();
  ResetFrameStepForTest();
  // A clock that moves one sixtieth per reading, so the step never sleeps.
  g_Shell.CurrentTimeSec = [] { return g_now += 1.0 / 60.0; };
  g_Shell.WindowTitle = [] { return "bench"; };
  g_Shell.LoadWindowRect = [](RECT*) { return false; };
  IdleDevice device;
  SetFrameDevice(&device);
  if (!CreateMainWindow()) {
    state.SkipWithError("no window");
    return;
  }
  for (auto _ : state) RunFrame(1);
  SetFrameDevice(nullptr);
  win::ResetForTest();
  ResetShellHooksForTest();
}
BENCHMARK(BM_IdleFrameStep);

}  // namespace
