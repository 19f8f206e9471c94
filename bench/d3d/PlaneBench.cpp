// Frame cost of 2,000 textured 64 x 64 quads at 1280 x 720 on the EGL surfaceless context:
// once through D3DPlane::Draw (the device layer's state tracking and generated shaders), once
// as the same quads with raw GL calls. Each frame clears, draws every quad and waits for the
// GPU (glFinish), so both figures include the rasterising.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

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

void BM_D3DPlanes(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  IDirect3DDevice9* dev = g_pD3DApp->pDevice;
  bool moving = state.range(0) != 0;
  for (auto _ : state) {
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
    glFinish();
  }
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_D3DPlanes)->Arg(0)->Arg(1)->ArgName("moving")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same quads drawn the way sprites, fonts and frame windows draw: D3DTexture::DrawRect,
// vertices handed over with every call.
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
      RECT r{(int32_t)pos[i].x, (int32_t)pos[i].y, (int32_t)pos[i].x + kSize, (int32_t)pos[i].y + kSize};
      s.textures[i % kTextures]->DrawRect(&r, nullptr, 0xFFFFFFFFu);
    }
    dev->EndScene();
    glFinish();
  }
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_D3DTextureRects)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGlQuads(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no EGL device");
    return;
  }
  // The same quads, textures and blending, drawn straight into a framebuffer of our own.
  GLuint prog = RawGlQuadProgram(kRawGlTextureFs, kW, kH);
  if (!prog) {
    state.SkipWithError("the raw GL shaders do not build");
    return;
  }
  GLuint tex[kTextures];
  std::vector<uint32_t> px(kSize * kSize);
  for (int t = 0; t < kTextures; ++t) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) px[y * kSize + x] = Texel(t, x, y);
    tex[t] = RawGlTexture(kSize, kSize, px.data(), GL_NEAREST);
  }
  std::vector<RawGlVertex> verts;
  for (const Layout& l : Positions()) RawGlAddQuad(&verts, l.x, l.y, l.x + kSize, l.y + kSize);
  RawGlFrame frame(kW, kH, verts);
  glUseProgram(prog);
  bool moving = state.range(0) != 0;
  for (auto _ : state) {
    frame.Begin();
    if (moving) {
      // Each quad moves as a whole, wrapping as the planes do; its four corners keep their shape.
      for (size_t q = 0; q < verts.size(); q += 4) {
        float x = (float)(((int)verts[q].x + 1) % (kW - kSize));
        verts[q].x = verts[q + 2].x = x;
        verts[q + 1].x = verts[q + 3].x = x + kSize;
      }
      frame.Upload(verts);
    }
    for (int i = 0; i < kQuads; ++i) {
      glBindTexture(GL_TEXTURE_2D, tex[i % kTextures]);
      glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
    }
    glFinish();
  }
  glDeleteTextures(kTextures, tex);
  glDeleteProgram(prog);
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_RawGlQuads)->Arg(0)->Arg(1)->ArgName("moving")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
