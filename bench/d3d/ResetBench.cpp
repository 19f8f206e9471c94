// What a change of screen mode costs the device: D3DApplication::Reset with the window flag
// turned over, then the next frame drawn and copied to the window's stand-in, at 1280 x 720 on
// the EGL surfaceless context (llvmpipe). The scene is the sample game's at its heaviest: two
// 1280 x 720 layers that are render targets in R5G6B5 (as the sprite layers and the message
// window make them), and 24 pictures of 512 x 512 in the managed pool, all drawn each frame.
// The counters give, per mode change, the texels uploaded and the pictures read back.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <vector>

#include "bench/BenchDevice.h"
#include "framework/d3d/D3DTexture.h"

namespace {

constexpr int kW = 1280, kH = 720, kPictures = 24, kPictureSide = 512, kLayers = 2;

struct Scene {
  BenchDevice device{kW, kH};
  std::vector<D3DTexture*> pictures, layers;
  bool ok = false;

  Scene() {
    if (!device.ok()) return;
    std::vector<uint32_t> px((size_t)kPictureSide * kPictureSide);
    for (int t = 0; t < kPictures; ++t) {
      D3DTexture* tex = nullptr;
      if (FAILED(D3D_CreateTexture(&tex, kPictureSide, kPictureSide, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED)))
        return;
      D3DLOCKED_RECT lr;
      if (FAILED(tex->pTexture->LockRect(0, &lr, nullptr, 0))) return;
      for (int y = 0; y < kPictureSide; ++y)
        for (int x = 0; x < kPictureSide; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
              0xFF000000u | (uint32_t)(t * 9 + x) << 8 | (uint32_t)(y & 0xFF);
      tex->pTexture->UnlockRect(0);
      pictures.push_back(tex);
    }
    for (int l = 0; l < kLayers; ++l) {
      D3DTexture* tex = nullptr;
      if (FAILED(D3D_CreateTexture(&tex, kW, kH, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT)))
        return;
      layers.push_back(tex);
    }
    ok = true;
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// One frame as the game draws one: each layer gets the pictures drawn into it, then the layers
// are drawn onto the back buffer and the frame is presented.
void Frame(Scene& s, int shift) {
  IDirect3DDevice9* dev = s.device.Dev();
  dev->BeginScene();
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  for (size_t l = 0; l < s.layers.size(); ++l) {
    D3D_SetRenderTarget(g_pD3DApp, s.layers[l]);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    for (size_t i = 0; i < s.pictures.size(); ++i) {
      const int x = (int)((i * 97 + l * 31 + shift) % (kW - kPictureSide));
      const int y = (int)((i * 53) % (kH - kPictureSide));
      RECT r{x, y, x + kPictureSide, y + kPictureSide};
      s.pictures[i]->DrawRect(&r, nullptr, 0xFFFFFFFFu);
    }
  }
  D3D_SetRenderTarget(g_pD3DApp, nullptr);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  for (D3DTexture* layer : s.layers) {
    RECT r{0, 0, kW, kH};
    layer->DrawRect(&r, nullptr, 0xFFFFFFFFu);
  }
  dev->EndScene();
  s.device.Present();
}

void BM_ScreenModeChange(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  for (int i = 0; i < 3; ++i) Frame(s, i);  // programs built, pictures uploaded
  const gfx::FrameCounts before = gfx::GetFrameCounts();
  int shift = 0;
  for (auto _ : state) {
    D3DPRESENT_PARAMETERS p = g_pD3DApp->presentParams;
    p.Windowed = p.Windowed ? FALSE : TRUE;
    if (FAILED(g_pD3DApp->Reset(&p))) {
      state.SkipWithError("reset failed");
      return;
    }
    Frame(s, ++shift);
  }
  const gfx::FrameCounts after = gfx::GetFrameCounts();
  const double n = (double)state.iterations();
  state.counters["uploaded_texels"] = (double)(after.uploadedTexels - before.uploadedTexels) / n;
  state.counters["read_backs"] = (double)(after.readBacks - before.readBacks) / n;
}
BENCHMARK(BM_ScreenModeChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame without a mode change: what the change adds is the difference.
void BM_FrameWithoutModeChange(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  int shift = 0;
  for (int i = 0; i < 3; ++i) Frame(s, ++shift);
  const gfx::FrameCounts before = gfx::GetFrameCounts();
  for (auto _ : state) Frame(s, ++shift);
  const gfx::FrameCounts after = gfx::GetFrameCounts();
  const double n = (double)state.iterations();
  state.counters["uploaded_texels"] = (double)(after.uploadedTexels - before.uploadedTexels) / n;
  state.counters["read_backs"] = (double)(after.readBacks - before.readBacks) / n;
}
BENCHMARK(BM_FrameWithoutModeChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
