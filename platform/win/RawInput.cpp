/*
 * Passes each reported input event straight to the single installed hook, or drops it.
 */
#include "platform/win/RawInput.h"

#include <atomic>

namespace win {
namespace {
std::atomic<RawInputHook> g_hook{nullptr};
}

void SetRawInputHook(RawInputHook hook) { g_hook = hook; }

void ReportRawInput(const RawInputEvent& event) {
  if (RawInputHook hook = g_hook.load()) hook(event);
}

}  // namespace win
