// Frame cost of 2,000 textured 64 x 64 quads at 1280 x 720 on the EGL surfaceless context:
// once through D3DPlane::Draw (the device layer's state tracking, frame queue and generated
// shaders), once as the same quads with raw GL calls. Every quad moves by a pixel each frame,
// so both sides draw every frame; each frame clears, draws every quad, is copied into the
// window's stand-in (the device's Present, the same copy on the raw side) and waits for the
// GPU (glFinish), so the figures include the rasterising. BM_D3DPlanesUnchanged gives what
// a frame that repeats the last one costs: the device leaves its drawing out.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchDevice.h"
#include "bench/RawGl.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"

namespace {

constexpr int kQuads = 2000, kSize = 64, kTextures = 16, kW = 1280, kH = 720;

struct Layout {
  float x, y;
};
std::vector<Layout> Positions() {
  std::vector<Layout> v;
  for (int i = 0; i < kQuads; ++i) v.push_back({(float)((i * 37) % (kW - kSize)), (float)((i * 53) % (kH - kSize))});
  return v;
}

uint32_t Texel(int t, int x, int y) {
  return 0x80000000u | (uint32_t)((t * 16 + x * 3) & 0xFF) << 16 | (uint32_t)((y * 4) & 0xFF) << 8 | (uint32_t)(t * 8);
}

struct Scene {
  BenchDevice device{kW, kH};
  std::vector<D3DTexture*> textures;
  std::vector<D3DPlane*> planes;
  bool ok = false;

  Scene() {
    if (!device.ok()) return;
    for (int t = 0; t < kTextures; ++t) {
      D3DTexture* tex = nullptr;
      if (FAILED(D3D_CreateTexture(&tex, kSize, kSize, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED))) return;
      D3DLOCKED_RECT lr;
      tex->pTexture->LockRect(0, &lr, nullptr, 0);
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = Texel(t, x, y);
      tex->pTexture->UnlockRect(0);
      textures.push_back(tex);
    }
    auto pos = Positions();
    for (int i = 0; i < kQuads; ++i) {
      D3DPlane* plane = nullptr;
      if (FAILED(D3D_CreatePlaneFromTexture(textures[i % kTextures], &plane, nullptr, 0, D3DPOOL_SYSTEMMEM))) return;
      plane->posX = pos[i].x;
      plane->posY = pos[i].y;
      plane->flags |= D3DPLANE_DIRTY_POSITION;
      planes.push_back(plane);
    }
    ok = true;
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void FrameStates(IDirect3DDevice9* dev) {
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
}

// One frame of the planes; moving, each plane first moves a pixel to the right (wrapping).
void DrawPlanes(Scene& s, bool moving) {
  IDirect3DDevice9* dev = s.device.Dev();
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  FrameStates(dev);
  for (D3DPlane* p : s.planes) {
    if (moving) {
      p->posX = (float)(((int)p->posX + 1) % (kW - kSize));
      p->flags |= D3DPLANE_DIRTY_POSITION;
    }
    p->Draw(true);
  }
  dev->EndScene();
  s.device.Present();
}

void BM_D3DPlanes(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  for (int i = 0; i < 3; ++i) DrawPlanes(s, true);  // buffers placed, programs built
  for (auto _ : state) DrawPlanes(s, true);
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_D3DPlanes)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame every time: the planes' calls, the queue's recording and its comparison
// with the frame drawn last, and no drawing.
void BM_D3DPlanesUnchanged(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  DrawPlanes(s, true);
  for (auto _ : state) DrawPlanes(s, false);
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_D3DPlanesUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same quads drawn the way sprites, fonts and frame windows draw: D3DTexture::DrawRect,
// vertices handed over with every call; they move as the planes do.
void BM_D3DTextureRects(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  auto pos = Positions();
  for (auto _ : state) {
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    FrameStates(dev);
    for (int i = 0; i < kQuads; ++i) {
      pos[i].x = (float)(((int)pos[i].x + 1) % (kW - kSize));
      RECT r{(int32_t)pos[i].x, (int32_t)pos[i].y, (int32_t)pos[i].x + kSize, (int32_t)pos[i].y + kSize};
      s.textures[i % kTextures]->DrawRect(&r, nullptr, 0xFFFFFFFFu);
    }
    dev->EndScene();
    s.device.Present();
  }
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_D3DTextureRects)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same quads, textures and blending, drawn straight into a framebuffer of their own.
class RawQuads {
 public:
  explicit RawQuads(const std::vector<Layout>& at) {
    m_prog = RawGlQuadProgram(kRawGlTextureFs, kW, kH);
    std::vector<uint32_t> px(kSize * kSize);
    for (int t = 0; t < kTextures; ++t) {
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) px[y * kSize + x] = Texel(t, x, y);
      m_tex[t] = RawGlTexture(kSize, kSize, px.data(), GL_NEAREST);
    }
    for (const Layout& l : at) RawGlAddQuad(&m_verts, l.x, l.y, l.x + kSize, l.y + kSize);
    m_frame = std::make_unique<RawGlFrame>(kW, kH, m_verts);
  }
  ~RawQuads() {
    m_frame.reset();
    glDeleteTextures(kTextures, m_tex);
    glDeleteProgram(m_prog);
  }
  RawQuads(const RawQuads&) = delete;
  RawQuads& operator=(const RawQuads&) = delete;
  bool ok() const { return m_prog != 0; }

  // One frame: each quad moves a pixel as a whole, wrapping as the planes do.
  void Frame() {
    m_frame->Begin();
    glUseProgram(m_prog);
    for (size_t q = 0; q < m_verts.size(); q += 4) {
      float x = (float)(((int)m_verts[q].x + 1) % (kW - kSize));
      m_verts[q].x = m_verts[q + 2].x = x;
      m_verts[q + 1].x = m_verts[q + 3].x = x + kSize;
    }
    m_frame->Upload(m_verts);
    for (int i = 0; i < kQuads; ++i) {
      glBindTexture(GL_TEXTURE_2D, m_tex[i % kTextures]);
      glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
    }
    m_frame->End();
  }

 private:
  GLuint m_prog = 0;
  GLuint m_tex[kTextures] = {};
  std::vector<RawGlVertex> m_verts;
  std::unique_ptr<RawGlFrame> m_frame;
};

void BM_RawGlQuads(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  RawQuads raw(Positions());
  if (!raw.ok()) {
    state.SkipWithError("the raw GL shaders do not build");
    return;
  }
  for (auto _ : state) raw.Frame();
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_RawGlQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three side by side within every iteration, so that load from elsewhere on the machine
// falls on all alike: the planes' moving frame (d3d_ms), the same frame again, unchanged
// (unchanged_ms: the device's whole cost for a 2,000-draw frame short of drawing it, which
// holds the queue's bookkeeping), and the raw GL frame (raw_ms). ratio = d3d / raw;
// bookkeeping = unchanged / raw.
void PlanesVsRawGl(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  std::vector<Layout> at;
  for (const D3DPlane* p : s.planes) at.push_back({p->posX, p->posY});
  RawQuads raw(at);
  if (!raw.ok()) {
    state.SkipWithError("the raw GL shaders do not build");
    return;
  }
  // The first frames place buffers, upload textures and build programs on both sides.
  for (int i = 0; i < 3; ++i) {
    DrawPlanes(s, true);
    raw.Frame();
  }
  using Clock = std::chrono::steady_clock;
  double d3dSeconds = 0, unchangedSeconds = 0, rawSeconds = 0;
  const gfx::FrameCounts before = gfx::GetFrameCounts();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    DrawPlanes(s, true);
    const auto t1 = Clock::now();
    DrawPlanes(s, false);
    const auto t2 = Clock::now();
    raw.Frame();
    const auto t3 = Clock::now();
    d3dSeconds += std::chrono::duration<double>(t1 - t0).count();
    unchangedSeconds += std::chrono::duration<double>(t2 - t1).count();
    rawSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  // Frames drawn per iteration: the moving one (1), not the unchanged one.
  state.counters["drawn"] = static_cast<double>(gfx::GetFrameCounts().drawn - before.drawn) / n;
  state.counters["d3d_ms"] = d3dSeconds / n * 1e3;
  state.counters["unchanged_ms"] = unchangedSeconds / n * 1e3;
  state.counters["raw_ms"] = rawSeconds / n * 1e3;
  state.counters["ratio"] = rawSeconds > 0 ? d3dSeconds / rawSeconds : 0;
  state.counters["bookkeeping"] = rawSeconds > 0 ? unchangedSeconds / rawSeconds : 0;
}

void BM_PlanesVsRawGl(benchmark::State& state) { PlanesVsRawGl(state); }
BENCHMARK(BM_PlanesVsRawGl)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same after a light was enabled once, as a scene with one lit object leaves the device:
// the light stays in the device's table for the rest of the run, and the planes (which are not
// lit) must keep their state reuse all the same. Registered last, since the light stays.
void BM_PlanesVsRawGlAfterLightEnable(benchmark::State& state) {
  Scene& s = TheScene();
  if (s.ok) {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0, -1, 1};
    s.device.Dev()->SetLight(0, &light);
    s.device.Dev()->LightEnable(0, TRUE);
  }
  PlanesVsRawGl(state);
}
BENCHMARK(BM_PlanesVsRawGlAfterLightEnable)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
