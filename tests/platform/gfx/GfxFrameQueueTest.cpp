// A frame that repeats the last one drawn is neither drawn nor copied to the window; any
// change draws the whole frame again (on the recording device, whose backend counts the work
// it really runs).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/gfx/GfxInternal.h"
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

constexpr DWORD kTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class HeldFrames : public DeviceFixture {
 public:
  using DeviceFixture::dev;
  void SetUp() override {
    Make(gfx::Backend::Recording, 16, 16);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    ASSERT_EQ(dev->CreateVertexBuffer(4 * sizeof(ColorVertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                      D3DPOOL_MANAGED, &buffer, nullptr),
              S_OK);
    Fill(texture, 0xFF00FF00u);
    WriteBuffer(0xFF0000FFu);
  }
  void TearDown() override {
    gfx::PacePresents(false);
    if (texture) texture->Release();
    if (buffer) buffer->Release();
    DeviceFixture::TearDown();
  }

  static void Fill(IDirect3DTexture9* t, uint32_t argb) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &argb, 4);
    t->UnlockRect(0);
  }
  void WriteBuffer(D3DCOLOR color) {
    void* p = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &p, 0), S_OK);
    ColorVertex v[4] = {{0, 0, 0, 1, color}, {8, 0, 0, 1, color}, {0, 8, 0, 1, color}, {8, 8, 0, 1, color}};
    std::memcpy(p, v, sizeof v);
    buffer->Unlock();
  }

  // One scene: a clear, a textured quad from caller memory and a coloured quad from the vertex
  // buffer; a frame is the scene and a Present.
  struct Scene {
    D3DCOLOR clear = 0xFF101010u;
    float x = 2;
    DWORD factor = 0xFFFFFFFFu;
    IDirect3DSurface9* alsoInto = nullptr;  // a target the scene clears first, when set
  } scene;
  void DrawScene() {
    dev->BeginScene();
    if (scene.alsoInto) {
      IDirect3DSurface9* bb = nullptr;
      dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
      dev->SetRenderTarget(0, scene.alsoInto);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, scene.clear, 1.0f, 0);
      dev->SetRenderTarget(0, bb);
      bb->Release();
    }
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, scene.clear, 1.0f, 0);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, scene.factor);
    dev->SetFVF(kTexFvf);
    dev->SetTexture(0, texture);
    TLVertex quad[4] = {{scene.x, 2, 0, 1, 0xFFFFFFFFu, 0, 0},
                        {scene.x + 4, 2, 0, 1, 0xFFFFFFFFu, 1, 0},
                        {scene.x, 6, 0, 1, 0xFFFFFFFFu, 0, 1},
                        {scene.x + 4, 6, 0, 1, 0xFFFFFFFFu, 1, 1}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), S_OK);
    dev->SetTexture(0, nullptr);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetStreamSource(0, buffer, 0, sizeof(ColorVertex));
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    dev->EndScene();
  }
  void DrawFrame() {
    DrawScene();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  }

  // A 16x16 texture to draw into, and its surface.
  void MakeTarget(IDirect3DTexture9** target, IDirect3DSurface9** level) {
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target,
                                 nullptr),
              S_OK);
    (*target)->GetSurfaceLevel(0, level);
  }

  // The work the backend ran since the last call.
  struct Work {
    size_t draws, clears, presents;
    bool operator==(const Work& o) const {
      return draws == o.draws && clears == o.clears && presents == o.presents;
    }
  };
  Work Ran() {
    gfx::RecordedWork& w = gfx::RecordedRuns();
    Work ran{w.draws - seen.draws, w.clears - seen.clears, w.presents - seen.presents};
    seen = w;
    return ran;
  }
  static constexpr Work kEverything{2, 1, 1};
  static constexpr Work kNothing{0, 0, 0};

  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  gfx::RecordedWork seen;
};

void PrintTo(const HeldFrames::Work& w, std::ostream* os) {
  *os << w.draws << " draws, " << w.clears << " clears, " << w.presents << " presents";
}

TEST_F(HeldFrames, AnUnchangedFrameDrawsNothingAndAChangedOneDrawsEverything) {
  struct Case {
    const char* change;
    std::function<void(HeldFrames*)> apply;
  } cases[] = {
      {"a moved quad", [](HeldFrames* t) { t->scene.x += 1; }},
      {"another clear colour", [](HeldFrames* t) { t->scene.clear = 0xFF202020u; }},
      {"a render state", [](HeldFrames* t) { t->scene.factor = 0x80FFFFFFu; }},
      {"texels written through a lock", [](HeldFrames* t) { Fill(t->texture, 0xFFFF0000u); }},
      {"texels copied in by UpdateSurface",
       [](HeldFrames* t) {
         IDirect3DSurface9 *sys = nullptr, *level = nullptr;
         ASSERT_EQ(
             t->dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
             S_OK);
         IDirect3DTexture9* def = nullptr;
         ASSERT_EQ(t->dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr), S_OK);
         def->GetSurfaceLevel(0, &level);
         EXPECT_EQ(t->dev->UpdateSurface(sys, nullptr, level, nullptr), S_OK);
         level->Release();
         sys->Release();
         // The scene now samples the default-pool texture.
         t->texture->Release();
         t->texture = def;
       }},
      {"glyphs copied in by the helper library",
       [](HeldFrames* t) {
         IDirect3DSurface9 *sys = nullptr, *level = nullptr;
         ASSERT_EQ(
             t->dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
             S_OK);
         t->texture->GetSurfaceLevel(0, &level);
         EXPECT_EQ(
             D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, sys, nullptr, nullptr, D3DX_FILTER_NONE, 0),
             S_OK);
         level->Release();
         sys->Release();
       }},
      {"new vertices in the buffer", [](HeldFrames* t) { t->WriteBuffer(0xFFFFFF00u); }},
  };
  DrawFrame();
  EXPECT_EQ(Ran(), kEverything);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    DrawFrame();
    EXPECT_EQ(Ran(), kNothing) << "the frame repeats the last one";
    c.apply(this);
    DrawFrame();
    EXPECT_EQ(Ran(), kEverything) << "the frame changed";
  }
  // What the device was asked for is logged and kept either way.
  EXPECT_EQ(gfx::RecordedVertices().size(), 4 * sizeof(ColorVertex));
}

// A frame keeps each distinct state once and its draws refer to it: a frame that returns to
// a state it used before is still compared draw by draw with what each draw was asked with.
TEST_F(HeldFrames, StatesAFrameReturnsToAreComparedByWhatTheyHold) {
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other, nullptr), S_OK);
  Fill(other, 0xFFFF0000u);
  struct Step {
    bool other;
    DWORD factor;
  };
  auto frame = [&](const std::vector<Step>& steps) {
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF101010u, 1.0f, 0);
    dev->SetFVF(kTexFvf);
    TLVertex quad[4] = {{2, 2, 0, 1, 0xFFFFFFFFu, 0, 0},
                        {6, 2, 0, 1, 0xFFFFFFFFu, 1, 0},
                        {2, 6, 0, 1, 0xFFFFFFFFu, 0, 1},
                        {6, 6, 0, 1, 0xFFFFFFFFu, 1, 1}};
    for (const Step& st : steps) {
      dev->SetTexture(0, st.other ? other : texture);
      dev->SetRenderState(D3DRS_TEXTUREFACTOR, st.factor);
      EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), S_OK);
    }
    dev->SetTexture(0, nullptr);
    dev->EndScene();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  };
  constexpr DWORD kWhite = 0xFFFFFFFFu, kHalf = 0x80FFFFFFu;
  const std::vector<Step> base = {{false, kWhite}, {true, kWhite}, {false, kWhite}, {true, kWhite}};
  struct Case {
    const char* frame;
    std::vector<Step> steps;
    Work ran;
  } cases[] = {
      {"the same states in the same order", base, kNothing},
      {"two draws' states swapped",
       {{false, kWhite}, {true, kWhite}, {true, kWhite}, {false, kWhite}},
       Work{4, 1, 1}},
      {"a state changed where the frame returns to it",
       {{false, kWhite}, {true, kWhite}, {false, kHalf}, {true, kWhite}},
       Work{4, 1, 1}},
      {"a state changed where the frame goes on to it again",
       {{false, kWhite}, {true, kWhite}, {false, kWhite}, {true, kHalf}},
       Work{4, 1, 1}},
      {"a state changed where the frame first uses it",
       {{false, kHalf}, {true, kWhite}, {false, kWhite}, {true, kWhite}},
       Work{4, 1, 1}},
      {"one state for every draw",
       {{false, kWhite}, {false, kWhite}, {false, kWhite}, {false, kWhite}},
       Work{4, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    frame(base);
    Ran();
    frame(base);
    EXPECT_EQ(Ran(), kNothing) << "the frame repeats the last one";
    frame(c.steps);
    EXPECT_EQ(Ran(), c.ran);
  }
  other->Release();
}

TEST_F(HeldFrames, WhatAHeldFrameDrewIsThereWhenItIsRead) {
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
  EXPECT_EQ(ReadBackBuffer(dev)[0], 0xFFFF0000u) << "held drawing runs before a read";
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  Ran();
  // A write into the back buffer outside the frame's drawing: the same frame is drawn again.
  IDirect3DSurface9* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  dev->ColorFill(bb, nullptr, 0xFF0000FFu);
  bb->Release();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Ran(), (Work{0, 1, 1}));
  EXPECT_EQ(ReadBackBuffer(dev)[0], 0xFFFF0000u);
}

TEST_F(HeldFrames, AResourceAHeldDrawUsesMayGoBeforePresent) {
  DrawFrame();
  Ran();
  dev->SetFVF(kTexFvf);
  dev->SetTexture(0, texture);
  TLVertex quad[4] = {};
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
  EXPECT_EQ(Ran(), kNothing) << "held";
  dev->SetTexture(0, nullptr);
  texture->Release();
  texture = nullptr;
  EXPECT_EQ(Ran(), (Work{1, 0, 0})) << "drawn before its texture went";
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Ran(), (Work{0, 0, 1}));
}

TEST_F(HeldFrames, ATargetTextureIsComparedByHowTheFrameMadeIt) {
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9 *level = nullptr, *bb = nullptr;
  MakeTarget(&target, &level);
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  TLVertex quad[4] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0},
                      {16, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                      {0, 16, 0, 1, 0xFFFFFFFFu, 0, 1},
                      {16, 16, 0, 1, 0xFFFFFFFFu, 1, 1}};
  // Drawn into, then shown. Cleared first within the frame, the texture is the same every
  // frame; drawn over what the last frame left there, it changes every frame.
  auto frame = [&](bool cleared) {
    dev->SetRenderTarget(0, level);
    if (cleared) dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    dev->SetFVF(kTexFvf);
    dev->SetTexture(0, texture);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
    dev->SetRenderTarget(0, bb);
    dev->SetTexture(0, target);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
    dev->SetTexture(0, nullptr);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  };
  frame(true);
  Ran();
  frame(true);
  EXPECT_EQ(Ran(), kNothing);
  frame(false);
  Ran();
  frame(false);
  EXPECT_EQ(Ran(), (Work{2, 0, 1}));
  level->Release();
  bb->Release();
  target->Release();
}

// A target that a frame draws into gets contents from outside the frame's drawing between two
// otherwise identical frames: the second one must be drawn, so that a later frame that only
// samples the target shows what the second frame drew there.
TEST_F(HeldFrames, ATargetWrittenBetweenFramesIsDrawnIntoAgain) {
  TLVertex quad[4] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0},
                      {16, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                      {0, 16, 0, 1, 0xFFFFFFFFu, 0, 1},
                      {16, 16, 0, 1, 0xFFFFFFFFu, 1, 1}};
  IDirect3DSurface9* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9* level = nullptr;
  auto make = [&] { MakeTarget(&target, &level); };
  auto release = [&] {
    level->Release();
    target->Release();
    level = nullptr;
    target = nullptr;
  };
  auto show = [&] {
    dev->SetRenderTarget(0, bb);
    dev->SetFVF(kTexFvf);
    dev->SetTexture(0, target);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
    dev->SetTexture(0, nullptr);
  };
  // The target filled green, then shown (the recording device fills targets by clears).
  auto frame = [&] {
    dev->SetRenderTarget(0, level);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
    show();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  };
  struct Case {
    const char* between;
    std::function<void()> apply;
  } cases[] = {
      {"blue pixels loaded into the target",
       [&] {
         IDirect3DSurface9* sys = nullptr;
         ASSERT_EQ(
             dev->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
             S_OK);
         D3DLOCKED_RECT lr;
         ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), S_OK);
         for (int y = 0; y < 16; ++y)
           for (int x = 0; x < 16; ++x)
             reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF0000FFu;
         sys->UnlockRect();
         EXPECT_EQ(
             D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, sys, nullptr, nullptr, D3DX_FILTER_NONE, 0),
             S_OK);
         sys->Release();
       }},
      {"the target released and made again",
       [&] {
         // Where the allocator gives the new target the old one's place (as it mostly does
         // outside a sanitizer's quarantine), the two differ only in what they hold.
         const void* was = target;
         release();
         std::vector<IDirect3DTexture9*> others;
         for (int i = 0;; ++i) {
           make();
           if (target == was || i == 7) break;
           level->Release();
           others.push_back(target);
         }
         for (IDirect3DTexture9* t : others) t->Release();
         if (target == was) std::printf("the new target took the old one's place\n");
       }},
  };
  for (const Case& c : cases) {
    make();
    frame();
    c.apply();
    frame();
    // Only sampled now: the target must hold what the last frame drew into it.
    show();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(ReadSurface(dev, level)[8 * 16 + 8], 0xFF00FF00u) << c.between;
    release();
  }
  bb->Release();
}

// The backends set again what the device's serials say changed. A frame of draws under one
// state moves them the same whether or not a light was ever enabled: the light table, the same
// for every draw, is no change between them.
TEST_F(HeldFrames, OneEnabledLightLeavesTheFramesStateReuseAlone) {
  auto* d = static_cast<gfx::DeviceImpl*>(dev);
  auto serials = [&] {
    uint64_t sum = d->shaderSerial + d->uniformSerial;
    for (uint64_t s : d->samplerSerial) sum += s;
    return sum;
  };
  // The serials' moves while a frame of 40 quads (moved by `x`, so that it is drawn) runs.
  auto frame = [&](float x) {
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF101010u, 1.0f, 0);
    dev->SetFVF(kTexFvf);
    dev->SetTexture(0, texture);
    for (int i = 0; i < 40; ++i) {
      const float l = x + (float)(i % 8);
      TLVertex quad[4] = {{l, 2, 0, 1, 0xFFFFFFFFu, 0, 0},
                          {l + 4, 2, 0, 1, 0xFFFFFFFFu, 1, 0},
                          {l, 6, 0, 1, 0xFFFFFFFFu, 0, 1},
                          {l + 4, 6, 0, 1, 0xFFFFFFFFu, 1, 1}};
      EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), S_OK);
    }
    dev->SetTexture(0, nullptr);
    dev->EndScene();
    const uint64_t before = serials();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Ran().draws, 40u);
    return serials() - before;
  };
  frame(0);
  const uint64_t unlit = frame(1);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0, 0, 1};
  ASSERT_EQ(dev->SetLight(0, &light), S_OK);
  ASSERT_EQ(dev->LightEnable(0, TRUE), S_OK);
  EXPECT_EQ(frame(2), unlit);
  ASSERT_EQ(dev->LightEnable(0, FALSE), S_OK);
  EXPECT_EQ(frame(3), unlit);
}

TEST_F(HeldFrames, PacedCopiesWaitForTheWindowsRefresh) {
  gfx::PacePresents(true);
  DrawFrame();
  EXPECT_EQ(Ran(), kEverything);
  EXPECT_FALSE(gfx::PresentOwed());
  // Before the window showed the copy, a changed frame that only the window would see is not drawn.
  scene.x = 7;
  DrawFrame();
  EXPECT_EQ(Ran(), kNothing);
  EXPECT_TRUE(gfx::PresentOwed());
  EXPECT_TRUE(gfx::WindowRefreshed()) << "a newer picture is owed";
  DrawFrame();
  EXPECT_EQ(Ran(), kEverything);
  EXPECT_FALSE(gfx::PresentOwed());
  // The window lost its picture: the unchanged frame is copied again, not drawn.
  EXPECT_FALSE(gfx::WindowRefreshed());
  gfx::WindowPictureLost();
  DrawFrame();
  EXPECT_EQ(Ran(), (Work{0, 0, 1}));
  // Drawing into a texture is not left out while the window waits: the texture keeps it.
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9* level = nullptr;
  MakeTarget(&target, &level);
  dev->SetRenderTarget(0, level);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
  dev->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Ran(), (Work{0, 1, 0}));
  EXPECT_TRUE(gfx::PresentOwed());
  EXPECT_EQ(ReadSurface(dev, level)[0], 0xFF00FF00u);
  level->Release();
  target->Release();
}


// A frame larger than the queue holds is run once the queue holds too much, counting the copy
// of the device's state each distinct state takes; and what the queue grew to then is given
// back at the next Present, so memory stays flat however often that happens.
TEST_F(HeldFrames, AFrameOverTheQueuesLimitKeepsNoMoreThanTheQueueHolds) {
  auto* d = static_cast<gfx::DeviceImpl*>(dev);
  DrawFrame();
  DrawFrame();
  const size_t settled = d->frames.KeptBytes();
  // Quads whose texture factor moves each time: each draw's state is a new one.
  auto huge = [&](DWORD first, int quads, size_t* peak) {
    dev->BeginScene();
    for (int f = 0; f < quads; ++f) {
      dev->SetRenderState(D3DRS_TEXTUREFACTOR, first + (DWORD)f);
      dev->SetFVF(kTexFvf);
      dev->SetTexture(0, texture);
      TLVertex quad[4] = {{2, 2, 0, 1, 0xFFFFFFFFu, 0, 0},
                          {6, 2, 0, 1, 0xFFFFFFFFu, 1, 0},
                          {2, 6, 0, 1, 0xFFFFFFFFu, 0, 1},
                          {6, 6, 0, 1, 0xFFFFFFFFu, 1, 1}};
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), S_OK);
      dev->SetTexture(0, nullptr);
      *peak = std::max(*peak, d->frames.KeptBytes());
    }
    dev->EndScene();
  };
  constexpr size_t kMiB = 1u << 20;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    size_t peak = 0;
    huge(0x10000000u * (DWORD)(round + 1), 40000, &peak);
    // The queue holds 64 MiB of a frame at most; its lists may have grown to twice what they
    // hold. 40000 states alone take over 120 MiB.
    EXPECT_LE(peak, 2 * 64 * kMiB + 4 * kMiB);
    // Given back whether a Present ends that frame or the next scene begins without one.
    if (round != 1) {
      EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    }
    DrawFrame();
    DrawFrame();
    EXPECT_LE(d->frames.KeptBytes(), settled + kMiB);
  }
}

// A scene that ends with no Present before the next one begins (the game drawing on under the
// boss key's notepad, or a frame a movie's start cut short) is one the window never shows.
// Drawn only into the back buffer, it is left out like a frame the window could not show yet;
// drawn into a texture too, it runs before the next scene begins. Either way the driver is
// handed one scene at a time, not every scene since the last Present at once.
TEST_F(HeldFrames, AScenesNoPresentShowsRunsOnlyForWhatItDrewElsewhere) {
  DrawFrame();
  Ran();
  constexpr int kScenes = 1000;
  for (int i = 0; i < kScenes; ++i) {
    scene.clear = 0xFF000000u | (D3DCOLOR)i;
    scene.x = (float)(i % 8);
    DrawScene();
  }
  EXPECT_EQ(Ran(), kNothing) << "no scene ran before the Present";
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Ran(), kEverything) << "the Present draws the last scene alone";
  EXPECT_EQ(ReadBackBuffer(dev)[0], 0xFF000000u | (D3DCOLOR)(kScenes - 1));
  DrawFrame();
  EXPECT_EQ(Ran(), kNothing) << "the frame after it repeats what was drawn";

  // Scenes that clear a texture as well: what each drew there stays.
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9* level = nullptr;
  MakeTarget(&target, &level);
  scene.alsoInto = level;
  for (int i = 0; i < kScenes; ++i) {
    SCOPED_TRACE(i);
    scene.clear = 0xFF000000u | (D3DCOLOR)i;
    DrawScene();
    if (i > 0) {
      ASSERT_EQ(Ran(), (Work{2, 2, 0})) << "the scene before this one ran, and only it";
    }
  }
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(ReadSurface(dev, level)[0], 0xFF000000u | (D3DCOLOR)(kScenes - 1));
  scene.alsoInto = nullptr;
  level->Release();
  target->Release();
}

}  // namespace
