// D3DApplication on the recording device: device creation and its log, the reset sequence
// in all its paths, cached transforms and camera helpers.
#include <cmath>

#include "framework/d3d/D3DFixture.h"

namespace {

class D3DApp : public D3DFixture {
 protected:
  // Calls BaseFixture directly and makes no device, so that each test can set up the adapter
  // before SetDevice looks at it.
  void SetUp() override { BaseFixture::SetUp(); }
  // A fresh application whose device is made by the test itself.
  void NewApp() {
    gfx::SetBackend(gfx::Backend::Recording);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(D3D_CreateApplication());
  }
};

struct BehaviourCase {
  uint32_t flags;
  DWORD vertexShader;
  const char* text;
};

TEST_F(D3DApp, SetDeviceChoosesAndLogsTheBehaviour) {
  // 0x40 asks for hardware vertex processing, 0x80 for mixed, and 0x04 adds multithreading. With
  // no flags at all the device reports hardware when the adapter has vertex shader 3.0. In the
  // second case hardware is asked for but version 1.1 turns it into software.
  const BehaviourCase cases[] = {
      {0, 0xFFFE0300u, "Behavior: Hardware vp"},
      {0x44, 0xFFFE0101u, "Behavior: Software vp"},  // vertex shader 1.1 is too old
      {0x84, 0xFFFE0300u, "Behavior: Unknown"},      // mixed: neither flag
  };
  for (const BehaviourCase& c : cases) {
    gfx::ResetRecording();
    // Set after the recording is reset and before SetDevice, whose choice depends on it.
    gfx::Recording().vertexShaderVersion = c.vertexShader;
    NewApp();
    // Without this, lines logged for the previous case could satisfy the checks below.
    Debug().clear();
    D3DPRESENT_PARAMETERS p = gfxtest::Params(64, 48);
    ASSERT_EQ(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, c.flags), S_OK);
    EXPECT_TRUE(Logged(c.text)) << Debug();
    EXPECT_TRUE(Logged("Device Type: HAL"));
    EXPECT_TRUE(Logged("Desktop: 1920x1080x32(60Hz)"));
    EXPECT_TRUE(Logged("Back Buffer: 64x48(X8R8G8B8)"));
    EXPECT_TRUE(Logged("Driver Version: 6.14.10.1234"));
    EXPECT_TRUE(Logged("WHQL Certified."));
    EXPECT_TRUE(Logged("Changed windowed mode: 64x48x32:60Hz"));
    EXPECT_EQ(g_pD3DApp->viewport.Width, 64u);
    g_pD3DApp->Release();
  }
}

TEST_F(D3DApp, SoftwareDeviceTypeAndRefreshRateZeroAreLoggedAsSuch) {
  gfx::Recording().desktop.RefreshRate = 0;
  NewApp();
  // The third argument asks for a depth buffer, which is why a depth line is expected in the log.
  D3DPRESENT_PARAMETERS p = gfxtest::Params(32, 32, true);
  ASSERT_EQ(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_SW, 0x44), S_OK);
  EXPECT_TRUE(Logged("Device Type: Unknown"));
  EXPECT_TRUE(Logged("Desktop: 1920x1080x32"));
  EXPECT_TRUE(Logged("Depth Buffer: 32x32(D24S8)"));
}

TEST_F(D3DApp, AnAdapterThatCannotRunWindowedFailsEvenFullScreen) {
  gfx::Recording().windowedInDesktopFormat = false;
  NewApp();
  D3DPRESENT_PARAMETERS p = gfxtest::Params(32, 32, false);
  // Full screen is requested, but SetDevice still insists on windowed support and fails.
  // modeSupport then shows just the full-screen bit.
  p.Windowed = FALSE;
  EXPECT_EQ(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, 0x44), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(g_pD3DApp->pDevice, nullptr);
  EXPECT_TRUE(Logged(": D3DERR_NOTAVAILABLE"));
  EXPECT_TRUE(Logged("D3DApp::SetDevice: D3DERR_NOTAVAILABLE"));
  EXPECT_EQ(g_pD3DApp->modeSupport, 1u);  // full screen was fine
}

TEST_F(D3DApp, ASecondDeviceIsRefusedWhileResourcesHoldTheFirst) {
  SetUpDevice(gfx::Backend::Recording);
  IDirect3DDevice9* first = Dev();
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 16, 16, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  // A live texture belongs to the current device, so SetDevice refuses and leaves that device in
  // place. Once the texture is released, the same call goes through.
  EXPECT_EQ(g_pD3DApp->SetDevice(nullptr, nullptr, 0, D3DDEVTYPE_HAL, 0x44), D3DERR_INVALIDCALL);
  EXPECT_EQ(Dev(), first);
  EXPECT_TRUE(Logged("D3DApp::SetDevice: D3DERR_INVALIDCALL"));
  // The texture still works on the device it was made on.
  EXPECT_EQ(t->ColorFill(nullptr, 0xFF00FF00u), D3DERR_INVALIDCALL);  // managed: not fillable, but alive
  t->Release();
  EXPECT_EQ(g_pD3DApp->SetDevice(nullptr, nullptr, 0, D3DDEVTYPE_HAL, 0x44), S_OK);
  // Checks for non-null rather than for a different pointer, since the new device may be given the
  // old one's address.
  EXPECT_NE(Dev(), nullptr);
}

// Records each reset callback as "phase/ok/user". Phase 0 comes before the reset and phase 1 after
// it, with ok set to 1 if the whole reset succeeded. The callback is a plain function pointer, so
// the list is static and lasts across tests.
struct CallbackLog {
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> c;
    return c;
  }
  static void Fn(uint32_t phase, uint32_t ok, uint32_t user) {
    Calls().push_back(std::to_string(phase) + "/" + std::to_string(ok) + "/" + std::to_string(user));
  }
};

// Starts with a 64x48 device with a depth buffer and one registered callback. The shared call list
// is emptied first, so a test sees only its own entries.
class D3DReset : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording, 64, 48, true);
    CallbackLog::Calls().clear();
    g_pD3DApp->AddResetCallback(&CallbackLog::Fn, 7);
  }
  // Reads one texel through a system-memory copy, because a default-pool render target cannot be
  // locked directly. It expects 32-bit texels and a position inside the texture.
  uint32_t Texel(D3DTexture* t, UINT x, UINT y) {
    IDirect3DTexture9* sys = nullptr;
    t->Backup(&sys);
    D3DLOCKED_RECT lr;
    sys->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    // The pitch is in bytes and may exceed the width, so the row is found with byte arithmetic
    // before the pointer is cast.
    uint32_t v = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
    sys->UnlockRect(0);
    sys->Release();
    return v;
  }
};

TEST_F(D3DReset, AHealthyDeviceStillReleasesResetsAndRestoresEverything) {
  D3DTexture* rt = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&rt, 32, 16, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  ASSERT_EQ(rt->ColorFill(nullptr, 0xFF123456u), S_OK);
  D3DSurface* depth = nullptr;
  ASSERT_EQ(D3D_CreateDepthStencilSurface(32, 32, D3DFMT_D16, 0, 0, FALSE, &depth, nullptr), S_OK);
  D3DPlane* plane = nullptr;
  ASSERT_EQ(D3D_CreatePlaneWithSurface(8, 8, &plane, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  // Kept only as an address to compare; the surface itself is gone after the reset.
  IDirect3DSurface9* oldDepth = depth->pSurface;
  D3DPRESENT_PARAMETERS p = gfxtest::Params(80, 60, true);
  // Leaves only the calls made by the reset itself for the order check at the end.
  gfx::RecordedCalls().clear();
  ASSERT_EQ(g_pD3DApp->Reset(&p), S_OK);
  EXPECT_EQ(g_pD3DApp->presentParams.BackBufferWidth, 80u);
  // The last texel of 32x16, so the copy has to reach the far corner.
  EXPECT_EQ(Texel(rt, 31, 15), 0xFF123456u);  // copied back from the backup
  EXPECT_NE(rt->pBackup, nullptr);
  ASSERT_NE(depth->pSurface, nullptr);
  EXPECT_NE(depth->pSurface, oldDepth);
  // The depth surface is made again from its stored description, so the discard flag and the
  // format must survive.
  EXPECT_EQ(depth->discard, FALSE);
  EXPECT_EQ(depth->desc.Format, (D3DFORMAT)D3DFMT_D16);
  EXPECT_NE(plane->pSurface, nullptr);
  EXPECT_EQ(CallbackLog::Calls(), (std::vector<std::string>{"0/0/7", "1/1/7"}));
  EXPECT_TRUE(Logged("Changed windowed mode: 80x60x32:60Hz"));
  // The device was reset once, after the default-pool copies were made.
  const auto& calls = gfx::RecordedCalls();
  auto reset = std::find(calls.begin(), calls.end(), "Reset");
  ASSERT_NE(reset, calls.end());
  // A search that ends at the reset, so a copy made later does not count. The entry reads 32x16,
  // one level, no usage, format 21 (A8R8G8B8) and pool 2, which is system memory.
  EXPECT_NE(std::find(calls.begin(), reset, "CreateTexture 32 16 1 0 21 2"), reset);
  rt->Release();
  depth->Release();
  plane->Release();
}

TEST_F(D3DReset, ALostDeviceReturnsAtOnceWithEverythingAsItWas) {
  D3DTexture* rt = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&rt, 8, 8, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  // The same pointer must still be there afterwards, which shows that the texture was neither
  // released nor made again.
  IDirect3DTexture9* held = rt->pTexture;
  gfx::Recording().cooperativeLevel = D3DERR_DEVICELOST;
  Debug().clear();
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), D3DERR_DEVICELOST);
  // Compares the whole log, so a lost device may leave this one line and nothing else.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"D3DApplication::Reset: D3DERR_DEVICELOST"}));
  EXPECT_TRUE(CallbackLog::Calls().empty());
  EXPECT_EQ(rt->pTexture, held);
  rt->Release();
}

// The release phase has already run when the device refuses, so the texture is gone and its pixels
// live only in the backup. The second reset starts with no device texture and must not replace
// that backup with an empty one; the green read at the end proves it.
TEST_F(D3DReset, AFailedResetKeepsTheBackupsUntilTheNextOneSucceeds) {
  D3DTexture* rt = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&rt, 8, 8, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  rt->ColorFill(nullptr, 0xFF00FF00u);
  // Just the next reset fails; the one after it succeeds.
  gfx::Recording().failResets = 1;
  gfx::Recording().resetFailure = D3DERR_DRIVERINTERNALERROR;
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), D3DERR_DRIVERINTERNALERROR);
  EXPECT_TRUE(Logged("D3DApplication::Reset: D3DERR_DRIVERINTERNALERROR"));
  EXPECT_EQ(rt->pTexture, nullptr);
  EXPECT_NE(rt->pBackup, nullptr);
  // Phase 1 is reported after a failure too, with ok at 0, so callbacks can rely on the pair.
  EXPECT_EQ(CallbackLog::Calls(), (std::vector<std::string>{"0/0/7", "1/0/7"}));
  // The device now asks for a reset; the next one brings the texture back.
  EXPECT_EQ(g_pD3DApp->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  ASSERT_NE(rt->pTexture, nullptr);
  EXPECT_EQ(Texel(rt, 3, 3), 0xFF00FF00u);
  rt->Release();
}

// Direct3D 9 refuses a reset while any default-pool resource is alive. This texture comes straight
// from the device, so the application does not know to release it; once the test does, the same
// reset succeeds.
TEST_F(D3DReset, ADefaultPoolObjectOutsideTheRegistriesMakesTheResetFail) {
  IDirect3DTexture9* stray = nullptr;
  ASSERT_EQ(Dev()->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &stray, nullptr), S_OK);
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), D3DERR_INVALIDCALL);
  EXPECT_TRUE(Logged("D3DApplication::Reset: D3DERR_INVALIDCALL"));
  stray->Release();
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
}

TEST_F(D3DReset, ATextureWhoseCreationFailedIsMadeByTheRestorePhase) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 16, 16, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  // Lose the device texture as a failed creation would; no backup exists either.
  t->pTexture->Release();
  // Cleared because the pointer is dead after the Release, and null is how the restore phase sees
  // that the texture must be made.
  t->pTexture = nullptr;
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  ASSERT_NE(t->pTexture, nullptr);
  EXPECT_EQ(Texel(t, 5, 5), 0xFF000000u);  // restored without a backup: opaque black
  t->Release();
}

TEST_F(D3DReset, AFailingRestoreEndsTheResetWithItsError) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 16, 16, D3DUSAGE_RENDERTARGET, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT), S_OK);
  gfx::Recording().failCreateFormats = {D3DFMT_A4R4G4B4};
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), D3DERR_OUTOFVIDEOMEMORY);
  // The error is logged twice, first by the texture that could not be restored and then by the
  // reset that passes it on. The object stays registered, so the later reset restores it.
  EXPECT_TRUE(Logged("D3DTexture::Restore: D3DERR_OUTOFVIDEOMEMORY"));
  EXPECT_TRUE(Logged("D3DApplication::Reset: D3DERR_OUTOFVIDEOMEMORY"));
  EXPECT_EQ(CallbackLog::Calls().back(), "1/0/7");
  gfx::Recording().failCreateFormats.clear();
  EXPECT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  EXPECT_NE(t->pTexture, nullptr);
  t->Release();
}

// Both entries use the same function, so the user value tells them apart. Removing 7 a second time
// finds nothing, and the reset then calls only the entry with 9.
TEST_F(D3DReset, CallbacksAreAddedAtTheFrontAndRemovedByValue) {
  g_pD3DApp->AddResetCallback(&CallbackLog::Fn, 9);
  EXPECT_TRUE(g_pD3DApp->RemoveResetCallback(&CallbackLog::Fn, 7));
  EXPECT_FALSE(g_pD3DApp->RemoveResetCallback(&CallbackLog::Fn, 7));
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  EXPECT_EQ(CallbackLog::Calls(), (std::vector<std::string>{"0/0/9", "1/1/9"}));
}

class D3DAppDevice : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
};

TEST_F(D3DAppDevice, TransformsAreCachedOnlyForWorldViewAndProjection) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  EXPECT_EQ(g_pD3DApp->SetTransform(D3DTS_WORLD, &m), S_OK);
  EXPECT_EQ(g_pD3DApp->matWorld, m);
  // A copy taken before the call: a texture transform must reach the device, as the read-back
  // below shows, without touching the cached view.
  D3DXMATRIX before = g_pD3DApp->matView;
  EXPECT_EQ(g_pD3DApp->SetTransform(D3DTS_TEXTURE0, &m), S_OK);
  EXPECT_EQ(g_pD3DApp->matView, before);
  D3DXMATRIX out;
  g_pD3DApp->GetTransform(D3DTS_TEXTURE0, &out);
  EXPECT_EQ(out, m);
}

TEST_F(D3DAppDevice, PerspectiveIsTheLeftHandedMatrixUnchanged) {
  ASSERT_EQ(D3D_SetPerspective(0.8f, 16.0f / 9.0f, 1.0f, 100.0f), S_OK);
  D3DXMATRIX want;
  D3DXMatrixPerspectiveFovLH(&want, 0.8f, 16.0f / 9.0f, 1.0f, 100.0f);
  // An exact comparison, so the projection must be stored as the D3DX function returns it, with no
  // adjustment.
  EXPECT_EQ(g_pD3DApp->matProjection, want);
  EXPECT_EQ(g_pD3DApp->zFar, 100.0f);
}

// The eye stands at z -10 and looks towards +z, with depths from 1 to 100. The origin lands in the
// middle of the 64x48 viewport, at (32, 24). The point at -20 lies 10 behind the eye, and the one
// at 500 is 510 away, beyond the far plane.
TEST_F(D3DAppDevice, ProjectPointRejectsDepthsOutsideTheViewport) {
  D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3D_SetLookAt(&eye, &at, &up);
  D3D_SetPerspective(1.0f, 64.0f / 48.0f, 1.0f, 100.0f);
  // Comes after both the look-at and the perspective are set, so that the projection and the view
  // direction below reflect them.
  D3D_UpdateCameraMatrices();
  float out[4];
  D3DXVECTOR3 centre(0, 0, 0), behind(0, 0, -20), far(0, 0, 500);
  ASSERT_TRUE(D3D_ProjectPoint(out, &centre, nullptr));
  EXPECT_NEAR(out[0], 32.0f, 1e-3);
  EXPECT_NEAR(out[1], 24.0f, 1e-3);
  EXPECT_FALSE(D3D_ProjectPoint(out, &behind, nullptr));
  EXPECT_FALSE(D3D_ProjectPoint(out, &far, nullptr));
  EXPECT_NEAR(g_pD3DApp->viewDir.z, 1.0f, 1e-6);
  D3DXVECTOR3 e2, a2;
  D3D_GetLookAt(&e2, &a2, nullptr);
  EXPECT_EQ(e2, eye);
}

TEST_F(D3DAppDevice, SetRenderTargetReadsTheViewportBackEvenWhenItFails) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 16, 8, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  ASSERT_EQ(D3D_SetRenderTarget(t), S_OK);
  EXPECT_EQ(g_pD3DApp->viewport.Width, 16u);
  // A wrong value planted on purpose. After the failed call, 999 would mean that nothing was read
  // back and 4 that the managed texture was taken; 16 is the target still bound.
  g_pD3DApp->viewport.Width = 999;
  D3DTexture* managed = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&managed, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  EXPECT_EQ(D3D_SetRenderTarget(managed), D3DERR_INVALIDCALL);  // not a render target
  EXPECT_EQ(g_pD3DApp->viewport.Width, 16u);
  EXPECT_TRUE(Logged("D3D_SetRenderTarget: D3DERR_INVALIDCALL"));
  // Null selects the back buffer again, and with it the 64-pixel width.
  ASSERT_EQ(D3D_SetRenderTarget(nullptr), S_OK);
  EXPECT_EQ(g_pD3DApp->viewport.Width, 64u);
  t->Release();
  managed->Release();
}

TEST_F(D3DAppDevice, ColorFillCoversTheBackBufferWithExactCorners) {
  ASSERT_EQ(D3D_ColorFill(nullptr, 0x80FF0000u), S_OK);
  // Must match the layout of the recorded vertices: four floats and a colour, 20 bytes each, so
  // four corners make 80 bytes.
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
  };
  auto& bytes = gfx::RecordedVertices();
  ASSERT_EQ(bytes.size(), 4 * sizeof(V));
  const V* v = reinterpret_cast<const V*>(bytes.data());
  EXPECT_EQ(v[0].x, 0.0f);
  EXPECT_EQ(v[0].y, 0.0f);
  // Corners lie on whole pixels, 0 to 64 and 0 to 48, with no half-pixel shift.
  EXPECT_EQ(v[3].x, 64.0f);
  EXPECT_EQ(v[3].y, 48.0f);
  EXPECT_EQ(v[2].c, 0x80FF0000u);
  RECT box{1, 2, 5, 6};
  ASSERT_EQ(D3D_ColorBoxRect(&box, 0xFFFFFFFFu), S_OK);
  // Five points, as the last one returns to the first to close the outline, here at the top edge,
  // y 2. The size also shows that the recording holds the latest draw only, not nine vertices.
  ASSERT_EQ(bytes.size(), 5 * sizeof(V));
  // Taken again because the buffer was refilled and may have moved.
  v = reinterpret_cast<const V*>(bytes.data());
  EXPECT_EQ(v[2].x, 5.0f);
  EXPECT_EQ(v[4].y, 2.0f);
}

TEST_F(D3DAppDevice, TextureDivisorNeverDropsBelowOne) {
  D3D_SetTextureDivisor(0);
  EXPECT_EQ(D3D_GetTextureDivisor(), 1u);
  D3D_SetTextureDivisor(4);
  EXPECT_EQ(D3D_GetTextureDivisor(), 4u);
}

TEST_F(D3DAppDevice, PresentAndRenderTargetNeedADevice) {
  EXPECT_EQ(g_pD3DApp->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  gfx::Recording().cooperativeLevel = D3DERR_DEVICELOST;
  EXPECT_EQ(g_pD3DApp->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_TRUE(Logged("D3DApplication::Present: D3DERR_DEVICELOST"));
  // Restored first, so the E_FAIL below comes from the missing target and not from a lost device.
  // Unlike the one-argument call, this form does not read null as the back buffer.
  gfx::Recording().cooperativeLevel = S_OK;
  EXPECT_EQ(D3D_SetRenderTarget(nullptr, nullptr), E_FAIL);
}

TEST_F(D3DAppDevice, BackBufferCopyRoundTrips) {
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
  ASSERT_EQ(g_pD3DApp->BackupRenderTarget(), S_OK);
  ASSERT_NE(g_pD3DApp->pBackBufferCopy, nullptr);
  // Overwrites the colour, so that finding it again can only be the work of the restore.
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(g_pD3DApp->RestoreRenderTarget(), S_OK);
  IDirect3DSurface9* bb = nullptr;
  Dev()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  IDirect3DSurface9* sys = nullptr;
  // GetRenderTargetData needs a system-memory surface with the size and format of its source.
  Dev()->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
  ASSERT_EQ(Dev()->GetRenderTargetData(bb, sys), S_OK);
  D3DLOCKED_RECT lr;
  sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  // Pixel 10 is in the first row, so no pitch is needed. The mask drops the unused top byte of
  // X8R8G8B8.
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[10] & 0xFFFFFF, 0x336699u);
  sys->UnlockRect();
  sys->Release();
  bb->Release();
}

// Tearing down the application destroys registered objects whatever their reference counts, so the
// three local pointers must not be used after Release.
TEST_F(D3DAppDevice, ReleaseEmptiesEveryRegistry) {
  D3DTexture* t = nullptr;
  D3D_CreateTexture(&t, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  t->AddRef();  // two references: the teardown still destroys it
  D3DPlane* p = nullptr;
  D3D_CreatePlaneWithSurface(4, 4, &p, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT);
  D3DSurface* s = nullptr;
  D3D_CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr);
  EXPECT_EQ(g_pD3DApp->Release(), 0u);
  EXPECT_EQ(g_pD3DApp, nullptr);
  EXPECT_TRUE(g_TextureList.empty());
  EXPECT_TRUE(g_PlaneList.empty());
  EXPECT_TRUE(g_SurfaceList.empty());
}

}  // namespace
