// The device's state tracker, resources and copies on the recording backend.
#include "platform/gfx/GfxTestUtil.h"

using namespace gfxtest;

namespace {

// Device for the state tests, 64 x 32 and with a depth buffer. The default of D3DRS_ZENABLE
// depends on that buffer being there.
class RecDevice : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::Recording, 64, 32, true); }
};

TEST_F(RecDevice, DefaultStatesAreDirect3DNines) {
  // Every state travels as a DWORD. A float state such as the fog end carries the bits of the
  // float, 0x3F800000 for 1.0f, and not the number 1.
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } cases[] = {{D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_CULLMODE, D3DCULL_CCW},   {D3DRS_SRCBLEND, D3DBLEND_ONE},
               {D3DRS_DESTBLEND, D3DBLEND_ZERO},   {D3DRS_LIGHTING, TRUE},          {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
               {D3DRS_COLORWRITEENABLE, 0xF},      {D3DRS_FOGEND, FloatToDword(1.0f)}, {D3DRS_ALPHABLENDENABLE, FALSE}};
  for (const Case& c : cases) {
    // Starts from a value that no case expects, so a Get that wrote nothing would fail the
    // comparison.
    DWORD v = 12345;
    ASSERT_EQ(dev->GetRenderState(c.state, &v), S_OK);
    EXPECT_EQ(v, c.value) << "state " << c.state;
  }
  DWORD op = 0;
  // Stage 0 modulates and stage 1 is disabled, which ends the texture cascade after the first
  // stage. A stage's coordinate index defaults to its own number, hence 3 for stage 3.
  dev->GetTextureStageState(0, D3DTSS_COLOROP, &op);
  EXPECT_EQ(op, (DWORD)D3DTOP_MODULATE);
  dev->GetTextureStageState(1, D3DTSS_COLOROP, &op);
  EXPECT_EQ(op, (DWORD)D3DTOP_DISABLE);
  dev->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &op);
  EXPECT_EQ(op, 3u);
  dev->GetSamplerState(2, D3DSAMP_ADDRESSU, &op);
  EXPECT_EQ(op, (DWORD)D3DTADDRESS_WRAP);
  // Without being set, the viewport covers the whole back buffer.
  D3DVIEWPORT9 vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 64u);
  EXPECT_EQ(vp.Height, 32u);
}

// Writes one value of each kind and reads it back, then checks that indices outside the tables are
// refused instead of being stored.
TEST_F(RecDevice, EveryGetAnswersWhatWasSet) {
  dev->SetRenderState(D3DRS_ALPHAREF, 77);
  dev->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_ADD);
  dev->SetSamplerState(5, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // Two different diagonal values in an otherwise zero matrix, so elements stored in the wrong
  // place would show.
  D3DMATRIX m{};
  m._11 = 2;
  m._44 = 3;
  dev->SetTransform(D3DTS_WORLD, &m);
  DWORD v;
  dev->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 77u);
  dev->GetTextureStageState(2, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, (DWORD)D3DTOP_ADD);
  dev->GetSamplerState(5, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, (DWORD)D3DTEXF_LINEAR);
  D3DMATRIX out;
  dev->GetTransform(D3DTS_WORLD, &out);
  EXPECT_EQ(out._11, 2.0f);
  EXPECT_EQ(out._44, 3.0f);
  // The count is one past the last valid state and D3D_MAX_STAGES one past the last stage, so both
  // probe the first index outside. 77 lies between the texture transforms and the world matrix.
  EXPECT_EQ(dev->SetRenderState(D3D_RENDERSTATE_COUNT, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTextureStageState(D3D_MAX_STAGES, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTransform(77, &m), D3DERR_INVALIDCALL);
}

// A 16 x 16 recording device without depth buffer.
class RecSmall : public DeviceFixture {
 protected:
  void SetUp() override { Make(gfx::Backend::Recording, 16, 16); }
  // Makes a plain surface, 8 x 8 ARGB unless told otherwise, which the caller releases. A failed
  // creation is reported and gives null.
  IDirect3DSurface9* Surface(D3DPOOL pool, D3DFORMAT f = D3DFMT_A8R8G8B8, UINT w = 8, UINT h = 8) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, f, pool, &s, nullptr), S_OK);
    return s;
  }
};

TEST_F(RecSmall, CopiesKeepDirect3DsPoolRules) {
  IDirect3DSurface9* sys = Surface(D3DPOOL_SYSTEMMEM);
  IDirect3DSurface9* def = Surface(D3DPOOL_DEFAULT);
  IDirect3DSurface9* small = Surface(D3DPOOL_DEFAULT, D3DFMT_A8R8G8B8, 4, 4);
  // The 4 x 4 part placed at (2,2) ends at (6,6), inside the 8 x 8 target.
  POINT at{2, 2};
  RECT part{0, 0, 4, 4};
  EXPECT_EQ(dev->UpdateSurface(sys, &part, def, &at), S_OK);
  EXPECT_EQ(dev->UpdateSurface(def, nullptr, sys, nullptr), D3DERR_INVALIDCALL);  // wrong way round
  // UpdateSurface does not scale, so a whole 8 x 8 source has no place in a 4 x 4 target.
  // StretchRect below may shrink the same sizes.
  EXPECT_EQ(dev->UpdateSurface(sys, nullptr, small, nullptr), D3DERR_INVALIDCALL);  // does not fit
  // Added to the part's size of 4, the two huge values overflow a signed int and could look like
  // small or negative ends. -1 starts left of the surface, and 5 + 4 = 9 is one past its width of
  // 8.
  for (POINT far : {POINT{INT32_MAX - 1, 0}, POINT{0, INT32_MAX - 2}, POINT{-1, 0}, POINT{5, 0}})
    EXPECT_EQ(dev->UpdateSurface(sys, &part, def, &far), D3DERR_INVALIDCALL) << far.x << "," << far.y;
  // StretchRect and ColorFill work on the default pool, so the system memory surface is refused as
  // a source here and as a target further down.
  EXPECT_EQ(dev->StretchRect(sys, nullptr, def, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->StretchRect(def, nullptr, small, nullptr, D3DTEXF_LINEAR), S_OK);
  RECT outside{0, 0, 9, 8};
  EXPECT_EQ(dev->StretchRect(def, &outside, small, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->ColorFill(sys, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->ColorFill(def, &outside, 0), D3DERR_INVALIDCALL);
  // The back buffer is 16 x 16 and the system surface 8 x 8, while this copy needs equal sizes.
  // GetBackBuffer adds a reference, which is given back below.
  IDirect3DSurface9* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  EXPECT_EQ(dev->GetRenderTargetData(bb, sys), D3DERR_INVALIDCALL);  // sizes differ
  bb->Release();
  sys->Release();
  def->Release();
  small->Release();
}

TEST_F(RecSmall, LockingFollowsThePoolAndUsage) {
  IDirect3DTexture9 *managed = nullptr, *target = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &managed, nullptr), S_OK);
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr), S_OK);
  D3DLOCKED_RECT lr;
  RECT r{2, 3, 4, 5};
  ASSERT_EQ(managed->LockRect(0, &lr, &r, 0), S_OK);
  // Eight texels of 2 bytes make 16. Locking a part still reports the pitch of the whole row,
  // because that is the step from one row to the next.
  EXPECT_EQ(lr.Pitch, 16);
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  managed->UnlockRect(0);
  // The first unlock ended the only lock, so a second one has nothing to undo and is an error.
  EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);
  // A render target texture in the default pool cannot be locked, even though no lock is open on
  // it.
  EXPECT_EQ(target->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  RECT bad{0, 0, 9, 1};
  // The right edge 9 is past the width of 8, and the next call asks for level 3 of a texture with
  // one level. Both fail without taking a lock, so there is nothing to unlock.
  EXPECT_EQ(managed->LockRect(0, &lr, &bad, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(managed->LockRect(3, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  managed->Release();
  target->Release();
}

TEST_F(RecSmall, DrawsCheckTheirVerticesBeforeTouchingThem) {
  IDirect3DVertexBuffer9* vb = nullptr;
  // Room for four vertices of 20 bytes: 16 for the transformed position and 4 for the colour.
  ASSERT_EQ(dev->CreateVertexBuffer(4 * 20, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_SYSTEMMEM, &vb, nullptr), S_OK);
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  dev->SetStreamSource(0, vb, 0, 20);
  // A strip of two triangles reads four vertices, exactly what the buffer holds. Starting at
  // vertex 1 would need a fifth, and a list of two triangles needs six.
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);  // past the end
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
  dev->SetStreamSource(0, vb, 0, 28);
  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1), D3DERR_INVALIDCALL);  // stride is not the format's
  ColorVertex v[3] = {};
  // Index 5 is outside the three vertices the call declares. Changing it to 2 is all that the
  // accepted draw below differs in.
  uint16_t idx[3] = {0, 1, 5};
  EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, v, sizeof(ColorVertex)),
            D3DERR_INVALIDCALL);
  idx[2] = 2;
  EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, v, sizeof(ColorVertex)), S_OK);
  // Just the three vertices of this draw are there, although the strip drawn earlier also
  // succeeded: a draw replaces the recorded vertices and does not add to them.
  EXPECT_EQ(gfx::RecordedVertices().size(), 3 * sizeof(ColorVertex));
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, v, sizeof(ColorVertex)), D3DERR_INVALIDCALL);
  vb->Release();
}

TEST_F(RecSmall, ALostDeviceRefusesPresentAndResetUntilItMayBeReset) {
  // Sets what the device reports about itself. While it is lost both Present and Reset answer with
  // that code, and Reset goes through once the level is D3DERR_DEVICENOTRESET.
  gfx::Recording().cooperativeLevel = D3DERR_DEVICELOST;
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS p = Params(16, 16);
  EXPECT_EQ(dev->Reset(&p), D3DERR_DEVICELOST);
  gfx::Recording().cooperativeLevel = D3DERR_DEVICENOTRESET;
  EXPECT_EQ(dev->Reset(&p), S_OK);
  // The test does not put the level back itself: the successful Reset has done it.
  EXPECT_EQ(dev->TestCooperativeLevel(), S_OK);
  // Reset puts every state back to its default.
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  ASSERT_EQ(dev->Reset(&p), S_OK);
  DWORD v;
  dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, 0u);
}

// Sizes that would overflow the pitch or the rectangle arithmetic, or ask for gigabytes, are
// refused before any memory is sized.
TEST_F(RecSmall, SurfacesOfImpossibleSizesAreRefused) {
  // 0x40000001 * 4 bytes wraps to a pitch of 4 in 32 bits, and 0x80000000 is negative as a signed
  // int. 100000 and 16385 overflow nothing but are too wide, and 0 leaves no pixels.
  struct Case {
    UINT w, h;
  } cases[] = {{0x40000001u, 1}, {1, 0x80000000u}, {100000, 4}, {16385, 16}, {0, 4}};
  for (const Case& c : cases) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(c.w, c.h, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &s, nullptr),
              D3DERR_INVALIDCALL)
        << c.w << "x" << c.h;
    EXPECT_EQ(dev->CreateRenderTarget(c.w, c.h, D3DFMT_A8R8G8B8, 0, 0, TRUE, &s, nullptr), D3DERR_INVALIDCALL) << c.w;
    EXPECT_EQ(dev->CreateDepthStencilSurface(c.w, c.h, D3DFMT_D24S8, 0, 0, FALSE, &s, nullptr), D3DERR_INVALIDCALL)
        << c.w;
    // Still null after three refusals, so a failed creation leaves nothing for the caller to
    // release.
    EXPECT_EQ(s, nullptr);
  }
}

// A Reset whose parameters cannot make a swap chain is refused and leaves the old one working.
TEST_F(RecSmall, AResetWithImpossibleParametersKeepsTheOldSwapChain) {
  // A depth of 0 means that no depth buffer is asked for. The two format cases use formats that
  // are valid elsewhere but not in the role given here.
  struct Case {
    const char* what;
    UINT w;
    D3DFORMAT format;
    D3DFORMAT depth;
  } cases[] = {{"huge", 100000, D3DFMT_X8R8G8B8, 0},
               {"depth format as back buffer", 16, D3DFMT_D16, 0},
               {"colour format as depth", 16, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8}};
  for (const Case& c : cases) {
    D3DPRESENT_PARAMETERS p = Params(c.w, 8, c.depth != 0);
    p.BackBufferFormat = c.format;
    // Replaces the depth format chosen by Params, so this field is the reason for the refusal.
    if (c.depth) p.AutoDepthStencilFormat = c.depth;
    EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL) << c.what;
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), S_OK) << c.what;
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    // The fixture's 16-wide back buffer must still answer, and the Present below must work with
    // it.
    EXPECT_EQ(d.Width, 16u) << c.what;
    bb->Release();
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), S_OK) << c.what;
  }
  // After the three refusals a proper Reset still succeeds, so a failed one does not leave the
  // device stuck.
  D3DPRESENT_PARAMETERS good = Params(24, 8);
  EXPECT_EQ(dev->Reset(&good), S_OK);
}

TEST_F(RecSmall, ResourcesOutlivingTheirDeviceStaySafe) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  // Binding the texture makes the device let go of it while being destroyed. The test's own
  // reference has to survive that.
  dev->SetTexture(0, t);
  dev->Release();
  // This was the last use of the pointer: the texture does not keep its device alive, so the
  // device is gone from here on.
  dev = nullptr;
  IDirect3DDevice9* gone = nullptr;
  // With no device left there is nothing to hand out, so the call must fail and not return a stale
  // pointer.
  EXPECT_EQ(t->GetDevice(&gone), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);  // the CPU copy is still there
  t->UnlockRect(0);
  t->Release();
}

TEST(GfxErrorNames, NamesTheCodesTheLogUses) {
  EXPECT_STREQ(DXGetErrorName(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
  EXPECT_STREQ(DXGetErrorName(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
  EXPECT_STREQ(DXGetErrorName(E_OUTOFMEMORY), "E_OUTOFMEMORY");
  EXPECT_STREQ(DXGetErrorName(D3DXERR_INVALIDDATA), "D3DXERR_INVALIDDATA");
  EXPECT_STREQ(DXGetErrorName(S_OK), "S_OK");
  // A code outside the table gives a fixed text instead of null, so the result can be printed
  // without a check.
  EXPECT_STREQ(DXGetErrorName(0x12345), "Unknown");
  EXPECT_EQ(D3DERR_DEVICELOST, (HRESULT)0x88760868u);
  EXPECT_EQ(D3DERR_INVALIDCALL, (HRESULT)0x8876086Cu);
  // 0x144 is a transformed position of 16 bytes, a colour of 4 and one texture coordinate pair of
  // 8: 28. The next format is 12 + 12 + 2 * 8 = 40.
  EXPECT_EQ(GfxFvfVertexSize(0x144), 28u);
  EXPECT_EQ(GfxFvfVertexSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2), 40u);
  EXPECT_EQ(GfxFvfVertexSize(0), 0u);
}

TEST(GfxMath, LeftHandedRowVectorConventions) {
  D3DXMATRIX t, r, m;
  D3DXMatrixTranslation(&t, 10, 0, 0);
  D3DXMatrixRotationZ(&r, 3.14159265f / 2);
  D3DXVECTOR3 p(1, 0, 0), out;
  // Rotate first, then translate: (1,0,0) -> (0,1,0) -> (10,1,0).
  m = r * t;
  D3DXVec3TransformCoord(&out, &p, &m);
  EXPECT_NEAR(out.x, 10.0f, 1e-5);
  EXPECT_NEAR(out.y, 1.0f, 1e-5);
  // Looking down +z from the origin leaves points in front with positive z.
  D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0), front(0, 0, 5);
  D3DXMatrixLookAtLH(&m, &eye, &at, &up);
  D3DXVec3TransformCoord(&out, &front, &m);
  EXPECT_NEAR(out.z, 5.0f, 1e-5);
  // The perspective maps the near plane to depth 0 and the far plane to 1.
  D3DXMatrixPerspectiveFovLH(&m, 1.0f, 1.0f, 1.0f, 100.0f);
  D3DXVECTOR3 n(0, 0, 1), f(0, 0, 100);
  // TransformCoord divides by w, which is the view depth here. At z = 1 the scaled depth 100/99
  // less 100/99 is 0, and at z = 100 it is 100, divided by 100.
  D3DXVec3TransformCoord(&out, &n, &m);
  EXPECT_NEAR(out.z, 0.0f, 1e-6);
  D3DXVec3TransformCoord(&out, &f, &m);
  EXPECT_NEAR(out.z, 1.0f, 1e-6);
  // Inverse and quaternions agree with the matrices.
  D3DXMATRIX inv, id;
  D3DXMATRIX rt = r * t;
  ASSERT_NE(D3DXMatrixInverse(&inv, nullptr, &rt), nullptr);
  D3DXMatrixMultiply(&id, &rt, &inv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-5);
  D3DXMATRIX singular;
  // A matrix without an inverse is reported by a null result, so callers must test the pointer
  // before using the output.
  EXPECT_EQ(D3DXMatrixInverse(&inv, nullptr, &singular), nullptr);
  D3DXQUATERNION q;
  D3DXVECTOR3 z(0, 0, 1);
  // The same quarter turn about z built from a quaternion must equal the earlier rotation matrix,
  // which ties the turning direction of both paths together.
  D3DXQuaternionRotationAxis(&q, &z, 3.14159265f / 2);
  D3DXMatrixRotationQuaternion(&m, &q);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], r.m[i][j], 1e-5);
  D3DXQUATERNION a, b, s;
  D3DXQuaternionRotationAxis(&a, &z, 0);
  D3DXQuaternionRotationAxis(&b, &z, 1.0f);
  D3DXQuaternionSlerp(&s, &a, &b, 0.5f);
  // Halfway between angles 0 and 1 is 0.5, and a quaternion stores the sine of half its angle:
  // sin(0.25).
  EXPECT_NEAR(s.z, std::sin(0.25f), 1e-5);
}

TEST_F(RecSmall, TheHardwareCursorImageIsKeptForTheWindow) {
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(4, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), S_OK);
  D3DLOCKED_RECT lr;
  s->LockRect(&lr, nullptr, 0);
  // Pixel 3 is the last of the first row of four, so its place does not depend on the row pitch.
  static_cast<uint32_t*>(lr.pBits)[3] = 0x80FF0000u;
  s->UnlockRect();
  EXPECT_EQ(dev->SetCursorProperties(5, 0, s), D3DERR_INVALIDCALL);  // hot spot outside
  ASSERT_EQ(dev->SetCursorProperties(1, 1, s), S_OK);
  // ShowCursor returns the previous visibility, which was off, and not the new one.
  EXPECT_EQ(dev->ShowCursor(TRUE), FALSE);
  dev->SetCursorPosition(30, 40, 0);
  gfx::CursorShape c;
  ASSERT_TRUE(gfx::GetCursorShape(dev, &c));
  EXPECT_EQ(c.width, 4u);
  EXPECT_EQ(c.hotY, 1u);
  EXPECT_EQ(c.argb[3], 0x80FF0000u);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.x, 30);
  // The serial counts accepted images. The refused hot spot did not raise it, nor did showing or
  // moving the cursor.
  EXPECT_EQ(c.serial, 1u);
  s->Release();
}

TEST_F(RecSmall, IndexedDrawsReadTheirVerticesThroughTheBaseVertex) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(6 * sizeof(ColorVertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), S_OK);
  ColorVertex* v = nullptr;
  vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  // The colour is the vertex's own number, so the recorded vertices tell which ones the draw read.
  for (int i = 0; i < 6; ++i) v[i] = ColorVertex{(float)i, 0, 0, 1, (D3DCOLOR)i};
  vb->Unlock();
  uint16_t* ix = nullptr;
  ib->Lock(0, 0, reinterpret_cast<void**>(&ix), 0);
  const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(ix, order, sizeof order);
  ib->Unlock();
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  dev->SetStreamSource(0, vb, 0, sizeof(ColorVertex));
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no indices set
  dev->SetIndices(ib);
  // With base vertex 2 the indices 0, 1, 2, 2, 1, 3 read vertices 2, 3, 4, 4, 3, 5. The first and
  // last recorded colours are therefore 2 and 5.
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), S_OK);
  auto& got = gfx::RecordedVertices();
  ASSERT_EQ(got.size(), 6 * sizeof(ColorVertex));
  const ColorVertex* g = reinterpret_cast<const ColorVertex*>(got.data());
  EXPECT_EQ(g[0].color, 2u);
  EXPECT_EQ(g[5].color, 5u);
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 3, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // index 3 + 3 is past the end
  // Two triangles from index 4 need indices 4 to 9, but the buffer holds six. The base of -1 in
  // the next call would turn index 0 into vertex -1.
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 4, 2), D3DERR_INVALIDCALL);  // indices past the end
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  IDirect3DIndexBuffer9* back = nullptr;
  // GetIndices adds a reference to the buffer it returns, so it is released apart from the test's
  // own.
  dev->GetIndices(&back);
  EXPECT_EQ(back, ib);
  back->Release();
  D3DINDEXBUFFER_DESC d;
  ib->GetDesc(&d);
  EXPECT_EQ(d.Format, (D3DFORMAT)D3DFMT_INDEX16);
  dev->SetIndices(nullptr);
  ib->Release();
  vb->Release();
}

// Gives one device objects made by another device of the same Direct3D object. The calls that bind
// a resource or fill a surface must check the owner, not just the type.
TEST_F(RecSmall, ObjectsOfAnotherDeviceAreRefused) {
  D3DPRESENT_PARAMETERS p = Params(8, 8);
  IDirect3DDevice9* other = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &p, &other), S_OK);
  IDirect3DTexture9* t = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(other->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  ASSERT_EQ(other->CreateVertexBuffer(80, 0, 0x44, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  ASSERT_EQ(other->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, 0, 0, FALSE, &rt, nullptr), S_OK);
  EXPECT_EQ(dev->SetTexture(0, t), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetStreamSource(0, vb, 0, 20), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetRenderTarget(0, rt), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->ColorFill(rt, nullptr, 0), D3DERR_INVALIDCALL);
  // The owner accepts the same texture, so the refusal above was due to the device and not to the
  // texture. It is unbound again before the releases.
  EXPECT_EQ(other->SetTexture(0, t), S_OK);
  other->SetTexture(0, nullptr);
  t->Release();
  vb->Release();
  rt->Release();
  other->Release();
}

}  // namespace
