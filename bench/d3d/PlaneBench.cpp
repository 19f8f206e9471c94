// Frame cost of 2,000 textured 64 x 64 quads at 1280 x 720 on the EGL surfaceless context:
// once through D3DPlane::Draw (the device layer's state tracking and generated shaders), once
// as the same quads with raw GL calls. Each frame clears, draws every quad and waits for the
// GPU (glFinish), so both figures include the rasterising.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <vector>

#include "bench/RawGl.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DPlane.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/gfx/EglContext.h"
#include "platform/gfx/GfxBackend.h"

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
  gfx::EglContext egl;
  std::vector<D3DTexture*> textures;
  std::vector<D3DPlane*> planes;
  bool ok = false;

  Scene() {
    if (!egl.ok()) return;
    SetLogEnable(0);
    gfx::SetBackend(gfx::Backend::OpenGL);
    if (!D3D_CreateApplication()) return;
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = kW;
    p.BackBufferHeight = kH;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.Windowed = TRUE;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    if (FAILED(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, 0x44))) return;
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
  ~Scene() {
    if (g_pD3DApp) g_pD3DApp->Release();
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
  glGenTextures(kTextures, tex);
  std::vector<uint32_t> px(kSize * kSize);
  for (int t = 0; t < kTextures; ++t) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) px[y * kSize + x] = Texel(t, x, y);
    glBindTexture(GL_TEXTURE_2D, tex[t]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  GLuint color, fbo;
  glGenTextures(1, &color);
  glBindTexture(GL_TEXTURE_2D, color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kW, kH, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  auto pos = Positions();
  std::vector<float> verts;
  for (const Layout& l : pos) {
    float q[16] = {l.x, l.y, 0, 0, l.x + kSize, l.y, 1, 0, l.x, l.y + kSize, 0, 1, l.x + kSize, l.y + kSize, 1, 1};
    verts.insert(verts.end(), q, q + 16);
  }
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(verts.size() * 4), verts.data(), GL_DYNAMIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
  glUseProgram(prog);
  glBindSampler(0, 0);
  glActiveTexture(GL_TEXTURE0);
  bool moving = state.range(0) != 0;
  for (auto _ : state) {
    glViewport(0, 0, kW, kH);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (moving) {
      // Each quad moves as a whole, wrapping as the planes do; its four corners keep their shape.
      for (size_t q = 0; q < verts.size(); q += 16) {
        float x = (float)(((int)verts[q] + 1) % (kW - kSize));
        verts[q] = verts[q + 8] = x;
        verts[q + 4] = verts[q + 12] = x + kSize;
      }
      glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(verts.size() * 4), verts.data());
    }
    for (int i = 0; i < kQuads; ++i) {
      glBindTexture(GL_TEXTURE_2D, tex[i % kTextures]);
      glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
    }
    glFinish();
  }
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &color);
  glDeleteTextures(kTextures, tex);
  glDeleteProgram(prog);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  state.counters["quads/frame"] = kQuads;
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_RawGlQuads)->Arg(0)->Arg(1)->ArgName("moving")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
