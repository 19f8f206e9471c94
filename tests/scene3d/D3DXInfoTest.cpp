// The frame context: the fog factor, the camera fields, the viewport mapping, the target copy
// once per frame, blit clipping and the projection helpers (perspective and orthographic).
#include <cmath>
#include <cstring>

#include "scene3d/Scene3dFixture.h"

namespace {

// Checks the fog, camera, target copy and blit code by putting known state on the test device or
// g_pD3DApp and comparing fields, return values, pixels and recorded calls. The fog factor test
// builds CFogState by hand, while the later tests share the fixture's device and the global
// g_D3DXInfo. That global works in frames: Begin takes in the camera and viewport, the target is
// copied between Begin and End, and End fails when no frame is open.
CFogState Linear(float start, float end) {
  CFogState f;
  f.enabled = true;
  f.mode = D3DFOG_LINEAR;
  f.densityOrStart = start;
  f.end = end;
  return f;
}

TEST(FogState, FactorsOfEveryMode) {
  struct Case {
    const char* name;
    CFogState fog;
    float depth;
    DWORD want;
  };
  CFogState exp;
  // Density 0.1 at depth 10 gives an exponent of 1, and 1 squared is still 1, so both exponential
  // modes expect 255 / e = 93.8, cut to 93.
  exp.mode = D3DFOG_EXP;
  exp.densityOrStart = 0.1f;
  CFogState exp2 = exp;
  exp2.mode = D3DFOG_EXP2;
  CFogState none;
  none.mode = 7;
  // Only the top byte carries the factor; 0x123456 must survive. With start equal to end there is
  // no range to divide by, so depths 9 and 10 stay unfogged and 11 is fully fogged. At depth 1e30
  // the exponential overflows and the factor must be 0.
  const Case cases[] = {
      {"linear at the start", Linear(10, 20), 10, 0xFF123456u},
      {"linear at the end", Linear(10, 20), 20, 0x00123456u},
      {"linear beyond the end", Linear(10, 20), 50, 0x00123456u},
      {"linear before the start", Linear(10, 20), 0, 0xFF123456u},
      {"linear without a range, before", Linear(10, 10), 9, 0xFF123456u},
      {"linear without a range, at", Linear(10, 10), 10, 0xFF123456u},
      {"linear without a range, after", Linear(10, 10), 11, 0x00123456u},
      {"exp", exp, 10, ((DWORD)(255.0f / 2.7182819843292236f) << 24) | 0x123456u},
      {"exp2", exp2, 10, ((DWORD)(255.0f / 2.7182819843292236f) << 24) | 0x123456u},
      {"exp overflowing", exp, 1e30f, 0x00123456u},
      {"another mode", none, 10, 0xAB123456u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fog.ApplyToSpecular(0xAB123456u, c.depth), c.want) << c.name;
}

class D3DXInfoT : public Scene3dFixture {};

TEST_F(D3DXInfoT, SnapshotReadsTheDeviceFog) {
  CFogState f;
  EXPECT_FALSE(f.Capture()) << "fog off on the device";
  Dev()->SetRenderState(D3DRS_FOGENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_RANGEFOGENABLE, 1);
  Dev()->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
  float density = 0.25f;
  DWORD bits;
  // SetRenderState takes a DWORD, so the float density travels as its bit pattern; a numeric cast
  // of 0.25 would arrive as 0.
  std::memcpy(&bits, &density, 4);
  Dev()->SetRenderState(D3DRS_FOGDENSITY, bits);
  Dev()->SetRenderState(D3DRS_FOGCOLOR, 0xFF102030u);
  EXPECT_TRUE(f.Capture());
  EXPECT_EQ(f.modeState, (DWORD)D3DRS_FOGVERTEXMODE);
  EXPECT_EQ(f.mode, (DWORD)D3DFOG_EXP);
  EXPECT_EQ(f.densityOrStart, 0.25f);
  EXPECT_EQ(f.color, 0xFF102030u);
}

TEST_F(D3DXInfoT, CameraFieldsAndViewportMapping) {
  // The direction is (10, -10, 0): length sqrt(200), yaw a quarter turn from +z towards +x, and a
  // downward pitch of 45 degrees, which counts as positive.
  const D3DXVECTOR3 eye(0, 10, 0), at(10, 0, 0), up(0, 1, 0);
  D3D_SetLookAt(&eye, &at, &up);
  D3D_SetPerspective(1.0471976f, 4.0f / 3.0f, 1, 100);
  D3DVIEWPORT9 v{16, 8, 32, 16, 0, 1};
  g_pD3DApp->SetViewport(&v);
  EXPECT_TRUE(g_D3DXInfo.Begin());
  EXPECT_FLOAT_EQ(g_D3DXInfo.distance, std::sqrt(200.0f));
  EXPECT_FLOAT_EQ(g_D3DXInfo.yaw, (float)(M_PI / 2));
  EXPECT_FLOAT_EQ(g_D3DXInfo.pitch, (float)(M_PI / 4));
  EXPECT_FLOAT_EQ(g_D3DXInfo.halfWidth, 16);
  // Both ratios agree with 1 + offset / half size: 1 + 16 / 16 across and 1 + 8 / 8 down.
  EXPECT_FLOAT_EQ(g_D3DXInfo.xOffsetRatio, 2);
  EXPECT_FLOAT_EQ(g_D3DXInfo.yOffsetRatio, 2);
  EXPECT_NEAR(g_D3DXInfo.projectedScale, g_pD3DApp->matProjection._11 * 16, 1e-4);
  EXPECT_TRUE(g_D3DXInfo.End());
  EXPECT_FALSE(g_D3DXInfo.End()) << "no frame begun";

  UseFullViewport();
  D3D_SetLookAt(&eye, &eye, &up);  // eye on the look-at point: defined, finite fields
  g_D3DXInfo.Begin();
  EXPECT_EQ(g_D3DXInfo.xOffsetRatio, 1.0f);
  EXPECT_EQ(g_D3DXInfo.yOffsetRatio, 1.0f);
  EXPECT_EQ(g_D3DXInfo.pitch, 0.0f);
  EXPECT_EQ(g_D3DXInfo.direction.z, 1.0f);
}

TEST_F(D3DXInfoT, TheTargetIsCopiedOncePerFrame) {
  EXPECT_FALSE(g_D3DXInfo.CopyTarget()) << "no frame";
  g_D3DXInfo.Begin();
  EXPECT_FALSE(g_D3DXInfo.CopyTarget()) << "no target";
  gfx::RecordedCalls().clear();
  D3DTexture* t = g_D3DXInfo.GetTarget();
  ASSERT_NE(t, nullptr);
  char name[64];
  EXPECT_STREQ(t->GetName(name), "EffectRnderTarget");
  EXPECT_EQ(Calls("StretchRect").size(), 1u) << "the new target is filled at once";
  EXPECT_TRUE(g_D3DXInfo.CopyTarget());
  // GetTarget has already filled the target in this frame, so CopyTarget reports success without a
  // second blit; the next Begin allows one more.
  EXPECT_EQ(Calls("StretchRect").size(), 1u);
  g_D3DXInfo.End();
  g_D3DXInfo.Begin();
  EXPECT_TRUE(g_D3DXInfo.CopyTarget());
  EXPECT_EQ(Calls("StretchRect").size(), 2u);
  D3DTexture* again = g_D3DXInfo.GetTarget();
  EXPECT_EQ(again, t);
  g_D3DXInfo.ReleaseTarget(again);
  EXPECT_EQ(g_D3DXInfo.target, t);
  g_D3DXInfo.ReleaseTarget();
  EXPECT_EQ(g_D3DXInfo.target, nullptr);
}

TEST_F(D3DXInfoT, StretchCopyPutsBackTheRenderTargetAndViewport) {
  // Direct3D resets the viewport to the whole surface when a render target is set, so a small,
  // offset viewport shows whether the copy really restores it.
  D3DVIEWPORT9 v{4, 4, 20, 10, 0, 1};
  Dev()->SetViewport(&v);
  IDirect3DSurface9* before = nullptr;
  Dev()->GetRenderTarget(0, &before);
  D3DTexture* dest = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&dest, 64, 48, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1, 0);
  EXPECT_TRUE(StretchCopySurface(nullptr, nullptr, dest, nullptr, D3DTEXF_NONE));
  IDirect3DSurface9* after = nullptr;
  Dev()->GetRenderTarget(0, &after);
  EXPECT_EQ(after, before);
  D3DVIEWPORT9 now{};
  Dev()->GetViewport(&now);
  EXPECT_EQ(now.X, 4u);
  EXPECT_EQ(now.Width, 20u);
  after->Release();
  before->Release();
  dest->Release();
}

TEST_F(D3DXInfoT, BlitClipping) {
  const D3DSURFACE_DESC desc{D3DFMT_A8R8G8B8, 0, 0, 0, 0, 0, 100, 50};
  struct Case {
    const char* name;
    int x, y;
    RECT rect;
    bool requested;
    RECT requestedRect;
    bool want;
    int wantX, wantY;
    RECT wantRect;
  };
  // A negative position moves to 0 and the source corner moves by the same amount: -5, -8 gives 5,
  // 8. At 90, 40 a 20 by 20 source is trimmed to the 10 by 10 that fits in 100 by 50. A source
  // already cut from a requested rectangle shifts the position by the cut: 5 - (-5) = 10 across, 5
  // - 0 = 5 down. That shift can push the blit out, as 95 + 10 = 105. The outputs can change even
  // when the result is false.
  const Case cases[] = {
      {"inside", 10, 10, {0, 0, 20, 20}, false, {}, true, 10, 10, {0, 0, 20, 20}},
      {"negative position", -5, -8, {0, 0, 20, 20}, false, {}, true, 0, 0, {5, 8, 20, 20}},
      {"over the right and bottom", 90, 40, {0, 0, 20, 20}, false, {}, true, 90, 40, {0, 0, 10, 10}},
      {"source cut from the requested",
       0,
       0,
       {5, 5, 20, 20},
       true,
       {-5, 0, 20, 20},
       true,
       10,
       5,
       {5, 5, 20, 20}},
      {"pushed out by the cut", 95, 0, {10, 0, 20, 20}, true, {0, 0, 20, 20}, false, 105, 0, {10, 0, 20, 20}},
      {"entirely left", -30, 0, {0, 0, 20, 20}, false, {}, false, 0, 0, {30, 0, 20, 20}},
  };
  for (const Case& c : cases) {
    int x = c.x, y = c.y;
    RECT r = c.rect;
    EXPECT_EQ(ClipBltRects(desc, &x, &y, &r, c.requested ? &c.requestedRect : nullptr), c.want) << c.name;
    EXPECT_EQ(x, c.wantX) << c.name;
    EXPECT_EQ(y, c.wantY) << c.name;
    EXPECT_EQ(r.left, c.wantRect.left) << c.name;
    EXPECT_EQ(r.top, c.wantRect.top) << c.name;
    EXPECT_EQ(r.right, c.wantRect.right) << c.name;
    EXPECT_EQ(r.bottom, c.wantRect.bottom) << c.name;
  }
}

TEST_F(D3DXInfoT, BlitCopiesCpuSurfacesRowByRow) {
  IDirect3DSurface9 *src = nullptr, *dst = nullptr;
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr),
            S_OK);
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &dst, nullptr),
            S_OK);
  D3DLOCKED_RECT lr;
  src->LockRect(&lr, nullptr, 0);
  // Each pixel holds its own index, so a copied value tells where it came from.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = (uint32_t)(y * 4 + x);
  src->UnlockRect();
  const POINT at{-1, 2};  // the left column and the lower half fall off
  EXPECT_TRUE(DXBitBlt(dst, &at, src, nullptr));
  dst->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  auto px = [&](int x, int y) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
  };
  // Destination (x, y) takes source (x + 1, y - 2): (0, 2) reads (1, 0) = 1 and (2, 3) reads (3,
  // 1) = 7.
  EXPECT_EQ(px(0, 2), 1u);
  EXPECT_EQ(px(2, 3), 7u);
  EXPECT_EQ(px(0, 0), 0u);
  dst->UnlockRect();
  IDirect3DSurface9* other = nullptr;
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &other, nullptr),
            S_OK);
  EXPECT_FALSE(DXBitBlt(other, nullptr, src, nullptr)) << "no conversion between formats";
  EXPECT_TRUE(Logged("DXBitBlt: error 3"));
  other->Release();
  dst->Release();
  src->Release();
}

TEST_F(D3DXInfoT, ProjectionHelpers) {
  LookDownZ();
  const D3DXVECTOR3 p(0, 0, 10);
  EXPECT_FLOAT_EQ(GetViewDepth(&p), 10.0f);
  EXPECT_FLOAT_EQ(GetInvViewDepth(&p), 0.1f);
  const D3DXMATRIX& P = g_pD3DApp->matProjection;
  // This is clip z over clip w, which is the view depth under perspective. Depth 0 cannot be
  // divided by and gives 0.
  EXPECT_FLOAT_EQ(ViewDepthToZ(10.0f), (10 * P._33 + P._43) / 10);
  EXPECT_EQ(ViewDepthToZ(0.0f), 0.0f);
  const D3DXVECTOR3 eye(0, 0, 0);
  EXPECT_EQ(GetInvViewDepth(&eye), 0.0f);

  D3DXMATRIX ortho;
  D3DXMatrixOrthoOffCenterLH(&ortho, -8, 8, -6, 6, 0, 100);
  D3DVIEWPORT9 v{0, 0, 64, 48, 0, 1};
  EXPECT_FLOAT_EQ(GetProjectedScale(&ortho, &v), 4.0f) << "64 pixels over 16 units at any depth";
  // ViewDepthToZ uses the projection held by the app, so this must come first. An orthographic w
  // is 1, so depth does not divide: 50 / 100 = 0.5.
  g_pD3DApp->SetTransform(D3DTS_PROJECTION, &ortho);
  EXPECT_FLOAT_EQ(ViewDepthToZ(50.0f), 0.5f);
  EXPECT_TRUE(std::isfinite(GetProjectedScale(nullptr, nullptr)));
}

}  // namespace
