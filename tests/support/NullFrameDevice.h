// A frame device that does nothing and always succeeds: windowed, 60 Hz. Tests and
// benchmarks derive from it and override only what they watch.
#pragma once
#include "app/ShellHooks.h"

namespace vgtest {

class NullFrameDevice : public IFrameDevice {
 public:
  HRESULT TestCooperativeLevel() override { return 0; }
  HRESULT Reset() override { return 0; }
  void BeginScene() override {}
  void EndScene() override {}
  void ClearTarget(uint32_t) override {}
  void SetOverlayStates() override {}
  void SetAlphaBlendStates() override {}
  HRESULT Present() override { return 0; }
  bool IsWindowed() override { return true; }
  bool CanRunWindowed() override { return true; }
  void ShowCursor(bool) override {}
  void SetCursorPosition(int, int) override {}
  unsigned RefreshRate() override { return 60; }
  const char* DisplayFormatName() override { return "X8R8G8B8"; }
  const char* DepthFormatName() override { return "D24S8"; }
};

}  // namespace vgtest
