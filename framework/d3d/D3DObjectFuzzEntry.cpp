/*
 * Saves a byte buffer as an .x file, loads it through the object loader and drives the result
 * through animation, drawing, bounds, logging and duplication. The device is made on first need
 * and stays in g_pD3DApp, so later calls reuse it. Trouble with the set-up or a broken promise of
 * the loader ends in abort, while a refused input is an ordinary 0.
 */
#include "framework/d3d/D3DObjectFuzzEntry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DObject.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/sys/SysPaths.h"

namespace {

bool HaveDevice() {
  if (g_pD3DApp && g_pD3DApp->pDevice) return true;
  // An application that exists without a device is not set up a second time.
  if (g_pD3DApp) return false;
  gfx::SetBackend(gfx::Backend::Recording);
  if (!D3D_CreateApplication() || FAILED(g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL))) return false;
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 16;
  p.BackBufferHeight = 16;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  return SUCCEEDED(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, 0x44)) && g_pD3DApp->pDevice;
}

// One file per process in the temporary folder, so that fuzzers running side by side do not
// share it.
std::string InputPath() {
  return (std::filesystem::path(sys::TempDir()) / ("vg-object-fuzz-" + std::to_string(getpid()) + ".x"))
      .string();
}

}  // namespace

int D3DObjectFuzzFile(const uint8_t* data, size_t size) {
  if (!HaveDevice()) std::abort();
  const std::string path = InputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  const bool written = std::fwrite(data, 1, size, f) == size;
  // A short write must not pass for a refused input, so it aborts.
  if (std::fclose(f) != 0 || !written) std::abort();

  D3DObject* o = nullptr;
  const HRESULT hr = D3D_CreateObjectFromFile(path.c_str(), &o, D3DXMESH_MANAGED);
  std::remove(path.c_str());
  if (FAILED(hr)) {
    // The loader has to leave the pointer null on failure and set it on success.
    if (o) std::abort();
    return 0;
  }
  if (!o) std::abort();
  // From no time at all to a million seconds, so that both standing still and running far past a
  // set's end are covered.
  static const double kSteps[] = {0.0, 0.016, 0.5, 3.0, 1e6};
  const int32_t sets = o->animController ? static_cast<int32_t>(o->animController->GetNumAnimationSets()) : 0;
  // Eight sets at most keep the time for one input bounded.
  for (int32_t s = 0; s < sets && s < 8; ++s) {
    o->SetAnimation(static_cast<uint32_t>(s), s ? 0.25 : 0.0);
    o->GetAnimationPeriod(s);
    for (double dt : kSteps) {
      o->Advance(dt);
      o->Render(0);
    }
  }
  o->Advance(0.0);
  o->Render(0);
  D3DXVECTOR3 lo, hi;
  o->GetBoundingBox(&lo, &hi);
  o->SetAlpha(128);
  D3D_DumpMeshesAndObjects(0x70);
  if (D3DObject* copy = o->Duplicate(0)) {
    copy->Advance(0.016);
    copy->Render(0);
    copy->Release();
  }
  o->Release();
  return 1;
}
