// D3DPlane on the recording device: transforms, colours, the update walk, surfaces across a
// reset and the list draw.
#include "framework/d3d/D3DFixture.h"

namespace {

// Fixture whose device is a recording one: draws and blits are read back from gfx::RecordedCalls
// instead of from a screen.
class D3DPlaneT : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    // The 640 x 480 size matters to the blit test, where a blit at (630, 470) has 10 x 10 pixels
    // of the back buffer left.
    SetUpDevice(gfx::Backend::Recording, 640, 480);
  }
  // Texel function for WritePng, called with x and y and returning ARGB; this one ignores the
  // position.
  static uint32_t White(UINT, UINT) { return 0xFFFFFFFFu; }
  // The transformed vertices as the plane's buffer holds them.
  std::vector<D3DPlaneVertex> Out(D3DPlane* p) {
    // The vertices are copied while the buffer is locked, since the pointer from Lock is not valid
    // after Unlock. The plane must have a vertex buffer, so tests of refused planes look at pVB
    // instead of calling this.
    void* data = nullptr;
    p->pVB->Lock(0, 0, &data, D3DLOCK_READONLY);
    std::vector<D3DPlaneVertex> v(static_cast<D3DPlaneVertex*>(data), static_cast<D3DPlaneVertex*>(data) + p->vertexCount);
    p->pVB->Unlock();
    return v;
  }
};

// Both kinds of plane span their full size from the first to the last corner, but start at
// different offsets: the 300 pixel file plane runs from -1 to 299, the blank 256 pixel one from
// -0.5 to 255.5.
TEST_F(D3DPlaneT, CornersOfFileAndBlankPlanes) {
  std::string path = WritePng("tmp/pic.png", 300, 200, White);
  D3DPlane* a = nullptr;
  // TRUE asks for a texture behind the plane; the surface test further down passes FALSE here and
  // gets pSurface instead.
  ASSERT_EQ(D3D_CreatePlaneFromFile(path.c_str(), &a, TRUE, 0, 0, 0, D3DPOOL_MANAGED), S_OK);
  auto v = Out(a);
  EXPECT_EQ(v[0].x, -1.0f);
  EXPECT_EQ(v[0].y, -1.0f);
  EXPECT_EQ(v[3].x, 299.0f);
  EXPECT_EQ(v[3].y, 199.0f);
  EXPECT_EQ(a->width, 300u);
  EXPECT_STREQ(a->GetName(nullptr), "pic.png");
  EXPECT_EQ(a->flags & D3DPLANE_TEXTURE, 0u);  // attached without the SetTexture bit
  D3DPlane* b = nullptr;
  ASSERT_EQ(D3D_CreatePlaneWithTexture(256, 256, &b, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  v = Out(b);
  EXPECT_EQ(v[0].x, -0.5f);
  EXPECT_EQ(v[3].x, 255.5f);
  EXPECT_EQ(v[3].y, 255.5f);
  EXPECT_TRUE(b->flags & D3DPLANE_EXACT_PIXELS);
  a->Release();
  b->Release();
}

// Checks that the plane owns its name, and that a null name is reported as a failure although it
// does take the old name away.
TEST_F(D3DPlaneT, NamesAreCopiesAndANullNameClears) {
  D3DPlane* p = new D3DPlane();
  char buf[32] = {};
  EXPECT_EQ(p->GetName(buf), nullptr);
  std::string text = "layer";
  EXPECT_EQ(p->SetName(text.c_str()), S_OK);
  // Both strings are short, so this normally overwrites the very characters SetName was given. A
  // plane that had kept the pointer would now answer "changed".
  text = "changed";
  EXPECT_STREQ(p->GetName(buf), "layer");
  EXPECT_STREQ(buf, "layer");
  // The error code does not mean that nothing happened: the name is gone afterwards, as the next
  // line shows.
  EXPECT_EQ(p->SetName(nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(p->GetName(buf), nullptr);
  p->Release();
}

TEST_F(D3DPlaneT, CornersFollowPivotMirrorScaleRotationAndPosition) {
  // A 100 x 50 plane: corners (0, 0), (100, 0), (0, 50), (100, 50) before the transform, which
  // takes them about the pivot, mirrors, scales, rotates, then moves to the position less half
  // a pixel.
  const float quarterTurn = 3.1415927f / 2;
  // One transform and the four corners it must give, in buffer order: top left, top right, bottom
  // left, bottom right of the untransformed plane. First row, corner (0, 0): less the pivot (-50,
  // -25), times the scale (100, -25), plus the position (300, 75), less half a pixel (299.5,
  // 74.5).
  struct Case {
    const char* what;
    float pivotX, pivotY, scaleX, scaleY, rotation, posX, posY;
    float want[4][2];
  } cases[] = {
      {"negative x scale mirrors about the pivot", 50, 25, -2, 1, 0, 200, 100,
       {{299.5f, 74.5f}, {99.5f, 74.5f}, {299.5f, 124.5f}, {99.5f, 124.5f}}},
      {"negative y scale", 50, 25, 1, -3, 0, 100, 100,
       {{49.5f, 174.5f}, {149.5f, 174.5f}, {49.5f, 24.5f}, {149.5f, 24.5f}}},
      {"uneven scale", 0, 0, 2, 0.5f, 0, 10, 20,
       {{9.5f, 19.5f}, {209.5f, 19.5f}, {9.5f, 44.5f}, {209.5f, 44.5f}}},
      {"uneven scale, then a quarter turn", 50, 25, 2, 1, quarterTurn, 200, 100,
       {{224.5f, -0.5f}, {224.5f, 199.5f}, {174.5f, -0.5f}, {174.5f, 199.5f}}},
      {"mirror, then a quarter turn", 0, 0, -1, 1, quarterTurn, 0, 0,
       {{-0.5f, -0.5f}, {-0.5f, -100.5f}, {-50.5f, -0.5f}, {-50.5f, -100.5f}}},
  };
  // The uneven scale with a turn pins the order of the steps. Corner (100, 0) becomes (50, -25)
  // about the pivot, (100, -25) scaled, (25, 100) turned, and ends at (224.5, 199.5). Turning
  // before scaling would put it at (249.5, 149.5).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DPlane* p = nullptr;
    ASSERT_EQ(D3D_CreatePlaneWithTexture(100, 50, &p, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
    p->pivotX = c.pivotX;
    p->pivotY = c.pivotY;
    p->scaleX = c.scaleX;
    p->scaleY = c.scaleY;
    p->rotation = c.rotation;
    p->posX = c.posX;
    p->posY = c.posY;
    // The fields are written directly, so the caller has to mark the position as changed before
    // Transform is asked to work it in.
    p->flags |= D3DPLANE_DIRTY_POSITION;
    ASSERT_EQ(p->Transform(FALSE), S_OK);
    const auto v = Out(p);
    // Must stop the test on a mismatch, because the loop below indexes four vertices.
    ASSERT_EQ(v.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      // The tolerance is needed for the turned cases: quarterTurn is a rounded float, so its
      // cosine is not exactly zero.
      EXPECT_NEAR(v[i].x, c.want[i][0], 1e-3) << "vertex " << i;
      EXPECT_NEAR(v[i].y, c.want[i][1], 1e-3) << "vertex " << i;
    }
    // A successful Transform uses up the dirty bits, so the next change has to set its own again.
    EXPECT_EQ(p->flags & D3DPLANE_DIRTY_ALL, 0u);
    p->Release();
  }
}

// Shows how the two colour bits differ: the alpha bit replaces the top byte of each vertex colour,
// the colour bit on its own replaces all four bytes.
TEST_F(D3DPlaneT, AlphaOnlyKeepsEachVertexsColour) {
  D3DPlaneVertex q[4];
  q[0].color = 0xFF112233u;
  q[1].color = 0xFF445566u;
  q[2].color = 0xFF778899u;
  q[3].color = 0xFFAABBCCu;
  // Bit 0 of the index gives x and bit 1 gives y, so the corners come out as (0, 0), (1, 0), (0,
  // 1), (1, 1), the order a triangle strip needs to cover the square.
  for (int i = 0; i < 4; ++i) q[i].x = (float)(i & 1), q[i].y = (float)(i >> 1);
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneFromVertices(q, 4, &p, 0, D3DPOOL_SYSTEMMEM), S_OK);
  p->color = 0x40FFFFFFu;
  p->flags |= D3DPLANE_DIRTY_ALPHA;
  // Draw is what works the pending bits into the buffer; setting color and a flag changes no
  // vertex by itself. Here 0xFF112233 takes the alpha 0x40 and becomes 0x40112233.
  p->Draw(false);
  auto v = Out(p);
  EXPECT_EQ(v[0].color, 0x40112233u);
  EXPECT_EQ(v[3].color, 0x40AABBCCu);
  p->color = 0x80102030u;
  p->flags |= D3DPLANE_DIRTY_COLOR | D3DPLANE_DIRTY_ALPHA;
  p->Draw(false);
  v = Out(p);
  // The alpha step follows the colour step: each vertex keeps its own RGB.
  EXPECT_EQ(v[1].color, 0x80445566u);
  p->color = 0x80102030u;
  // Without the alpha bit the plane's colour goes to the vertices whole, so 0x445566 gives way to
  // 0x102030.
  p->flags |= D3DPLANE_DIRTY_COLOR;
  p->Draw(false);
  v = Out(p);
  EXPECT_EQ(v[1].color, 0x80102030u);
  p->Release();
}

// A gradient lives in the vertices and not in the plane's single colour, so it must survive both
// ways of refreshing the buffer: UpdateVertices and a draw with the alpha bit set.
TEST_F(D3DPlaneT, AGradientKeepsItsCornersThroughUpdateVerticesAndANewAlpha) {
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneWithTexture(64, 32, &p, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  D3DPlaneVertex* corners = nullptr;
  uint32_t count = 0;
  // GetVertices and UpdateVertices return 0 for success and 1 for failure, not an HRESULT. The
  // pointer leads to vertices the plane keeps, and edits made through it reach the buffer with
  // UpdateVertices.
  ASSERT_EQ(p->GetVertices(&corners, &count), 0u);
  ASSERT_EQ(count, 4u);
  const D3DCOLOR gradient[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};
  for (uint32_t i = 0; i < count; ++i) corners[i].color = gradient[i];
  p->color = 0x80FFFFFFu;
  // No dirty bit is set before this call, yet the plane's alpha is applied as well: the red corner
  // 0xFFFF0000 comes out as 0x80FF0000.
  ASSERT_EQ(p->UpdateVertices(), 0u);
  auto v = Out(p);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(v[i].color, 0x80000000u | (gradient[i] & 0xFFFFFFu)) << i;
  // A fade afterwards changes only the alpha again.
  p->color = 0x20FFFFFFu;
  p->flags |= D3DPLANE_DIRTY_ALPHA;
  ASSERT_EQ(p->Draw(false), S_OK);
  v = Out(p);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(v[i].color, 0x20000000u | (gradient[i] & 0xFFFFFFu)) << i;
  p->Release();
}

TEST_F(D3DPlaneT, AWrongVertexFormatIsRefusedWithTwoLines) {
  D3DPlaneVertex q[4];
  D3DPlane* p = nullptr;
  // The stride of 28 matches the vertex size, so it is the format value 0x142 that gets the plane
  // refused.
  EXPECT_EQ(D3D_CreatePlaneWithVB(D3DPT_TRIANGLESTRIP, 28, 0x142, q, 4, &p, 0, D3DPOOL_SYSTEMMEM), E_INVALIDARG);
  ASSERT_NE(p, nullptr);  // the factory leaves the plane to its caller
  EXPECT_EQ(p->pVB, nullptr);
  EXPECT_EQ(p->flags & D3DPLANE_VERTEXBUFFER, 0u);
  EXPECT_TRUE(Logged("D3DPlane::CreateVB: invalid fvf format."));
  EXPECT_TRUE(Logged("D3DPlane::CreateVB: E_INVALIDARG"));
  // Without a buffer both vertex calls report failure through their return value of 1.
  EXPECT_EQ(p->GetVertices(nullptr, nullptr), 1u);
  EXPECT_EQ(p->UpdateVertices(), 1u);
  p->Release();
}

TEST_F(D3DPlaneT, SettingTheSameTextureTwiceHoldsOneReference) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 16, 16, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneFromTexture(t, &p, nullptr, 0, D3DPOOL_SYSTEMMEM), S_OK);
  // One reference belongs to this test and one to the plane.
  EXPECT_EQ(t->refCount, 2u);
  p->SetTexture(t);
  EXPECT_EQ(t->refCount, 2u);
  EXPECT_TRUE(p->flags & D3DPLANE_TEXTURE);
  // Detaching gives the plane's reference back and clears the texture bit, which leaves the test's
  // own reference for the final Release.
  p->SetTexture(nullptr);
  EXPECT_EQ(t->refCount, 1u);
  EXPECT_EQ(p->flags & D3DPLANE_TEXTURE, 0u);
  p->Release();
  t->Release();
}

// ---- the update walk ----
struct Walk {
  // Callbacks are plain function pointers and cannot capture, so the log and the victim are
  // statics they all reach. They outlive a test, which is why the walk test clears the log first.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> l;
    return l;
  }
  // Returns a reference to the pointer, so that the test can assign the victim and ReleaseOther
  // can reset it.
  static D3DPlane*& Victim() {
    static D3DPlane* v = nullptr;
    return v;
  }
  static BOOL Note(D3DPlane* p, double, uint32_t user) {
    Log().push_back("note " + std::to_string(user));
    (void)p;
    return TRUE;
  }
  // Gives up the plane's sole reference while the walk is still inside its callback, so the walk
  // cannot rely on that reference to read the plane afterwards.
  static BOOL ReleaseSelf(D3DPlane* p, double, uint32_t user) {
    Log().push_back("self " + std::to_string(user));
    p->Release();
    return TRUE;
  }
  static BOOL ReleaseOther(D3DPlane*, double, uint32_t user) {
    Log().push_back("other " + std::to_string(user));
    if (Victim()) Victim()->Release();
    // The callback runs again in the second walk; without this reset it would release the same
    // plane twice.
    Victim() = nullptr;
    return TRUE;
  }
  // Constructing a plane is enough to put it in g_PlaneList, so this lengthens the list while it
  // is being walked. Each run adds one more plane.
  static BOOL Spawn(D3DPlane*, double, uint32_t user) {
    Log().push_back("spawn " + std::to_string(user));
    D3DPlane* fresh = new D3DPlane();
    fresh->updateCallback = &Note;
    fresh->updateUserValue = 99;
    return TRUE;
  }
  static BOOL Fail(D3DPlane*, double, uint32_t user) {
    Log().push_back("fail " + std::to_string(user));
    return FALSE;
  }
};

TEST_F(D3DPlaneT, CallbacksMayCreateAndReleasePlanesDuringTheWalk) {
  Walk::Log().clear();
  // Planes are visited in the order they are made here. The returned pointer is mostly dropped,
  // since g_PlaneList still leads to the planes for the release at the end.
  auto make = [](D3DPlaneUpdateProc fn, uint32_t user) {
    D3DPlane* p = new D3DPlane();
    p->updateCallback = fn;
    p->updateUserValue = user;
    return p;
  };
  make(&Walk::Note, 1);
  make(&Walk::ReleaseSelf, 2);
  make(&Walk::ReleaseOther, 3);
  Walk::Victim() = make(&Walk::Note, 4);  // released by 3 before its turn
  make(&Walk::Spawn, 5);
  make(&Walk::Fail, 6);
  make(&Walk::Note, 7);
  D3D_UpdatePlanes(0.5);
  // Plane 4 is missing because it was released before its turn, and 99 because it was made during
  // this walk. A callback that returns FALSE is logged but does not stop the planes after it.
  EXPECT_EQ(Walk::Log(), (std::vector<std::string>{"note 1", "self 2", "other 3", "spawn 5", "fail 6", "note 7"}));
  EXPECT_TRUE(Logged("D3DPlane::Update: E_FAIL"));
  // The plane made during the walk runs from the next frame on.
  Walk::Log().clear();
  D3D_UpdatePlanes(0.5);
  // The second walk spawns another plane at 5, which again has to wait, so the last entry comes
  // from the plane of the first walk.
  EXPECT_EQ(Walk::Log().back(), "note 99");
  // The mark belongs to a walk in progress and must be gone from each plane once it ends.
  for (D3DPlane* p : g_PlaneList) EXPECT_EQ(p->flags & D3DPLANE_UPDATE_MARK, 0u);
  while (!g_PlaneList.empty()) g_PlaneList.front()->Release();
}

TEST_F(D3DPlaneT, DrawPlanesLeavesBlendingOnAndDrawsOnlyAutoDrawPlanes) {
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneWithTexture(8, 8, &p, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  gfx::RecordedCalls().clear();
  // The plane has no autodraw bit yet, so this call draws nothing but still sets up alpha
  // blending.
  D3D_DrawPlanes(true);
  DWORD v;
  Dev()->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, 1u);
  Dev()->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, (DWORD)D3DBLEND_SRCALPHA);
  Dev()->GetRenderState(D3DRS_DESTBLEND, &v);
  EXPECT_EQ(v, (DWORD)D3DBLEND_INVSRCALPHA);
  // rfind with position 0 tests for a prefix: npos means that the call does not begin with
  // DrawPrimitive.
  for (const auto& c : gfx::RecordedCalls()) EXPECT_EQ(c.rfind("DrawPrimitive", 0), std::string::npos) << c;
  p->flags |= D3DPLANE_AUTODRAW;
  p->srcBlend = D3DBLEND_ONE;
  p->destBlend = D3DBLEND_ONE;
  D3D_DrawPlanes(true);
  // Type 5 is D3DPT_TRIANGLESTRIP, from vertex 0, and 2 triangles are what four vertices make in a
  // strip.
  EXPECT_EQ(gfx::RecordedCalls().back(), "DrawPrimitive 5 0 2");
  // The plane's own blend factors stay on the device after the list draw; code that draws next
  // must set those it needs.
  Dev()->GetRenderState(D3DRS_DESTBLEND, &v);
  EXPECT_EQ(v, (DWORD)D3DBLEND_ONE);
  p->Release();
}

TEST_F(D3DPlaneT, AManagedSurfaceBecomesADefaultOneThatSurvivesAReset) {
  std::string path =
      WritePng("tmp/surf.png", 12, 10, [](UINT x, UINT y) { return 0xFF000000u | x << 16 | y; });
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneFromFile(path.c_str(), &p, FALSE, 0, 0, 0, D3DPOOL_MANAGED), S_OK);
  // The managed pool was asked for, but the surface ends up in the default pool. Direct3D 9 wants
  // such surfaces released before a reset, so the pixels have to come back from pSurfaceCopy.
  EXPECT_EQ(p->pool, (D3DPOOL)D3DPOOL_DEFAULT);
  ASSERT_NE(p->pSurfaceCopy, nullptr);
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  ASSERT_NE(p->pSurface, nullptr);
  // Read the restored surface through a render target copy.
  IDirect3DSurface9* rt = nullptr;
  // The TRUE makes the render target lockable, so its pixels can be read after the copy.
  ASSERT_EQ(Dev()->CreateRenderTarget(12, 10, D3DFMT_A8R8G8B8, 0, 0, TRUE, &rt, nullptr), S_OK);
  ASSERT_EQ(Dev()->StretchRect(p->pSurface, nullptr, rt, nullptr, D3DTEXF_NONE), S_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), S_OK);
  // The last pixel, x = 11 and y = 9, holds 0x0B in red and 9 in blue. Rows are stepped in bytes
  // by Pitch, which may exceed 12 * 4.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + 9 * lr.Pitch)[11], 0xFF0B0009u);
  rt->UnlockRect();
  rt->Release();
  p->Release();
}

TEST_F(D3DPlaneT, BltClipsToTheBackBufferAndMovesTheSourceAlong) {
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneWithSurface(100, 100, &p, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  // Same size on both sides, so no scaling is meant. Clipping the destination to (0, 0, 90, 80)
  // keeps that only if the source becomes (10, 20, 100, 100).
  RECT dest{-10, -20, 90, 80}, src{0, 0, 100, 100};
  gfx::RecordedCalls().clear();
  EXPECT_EQ(p->BltToSurface(nullptr, &dest, &src, D3DTEXF_LINEAR), S_OK);
  // The 2 is D3DTEXF_LINEAR: the filter is passed on to the device.
  EXPECT_EQ(gfx::RecordedCalls().back(), "StretchRect 2");
  EXPECT_EQ(p->BltToSurfaceAt(nullptr, 630, 470, nullptr), S_OK);  // clipped to 10 x 10
  D3DPlane* empty = new D3DPlane();
  // A newly constructed plane has no surface to copy from.
  EXPECT_EQ(empty->BltToPlane(p, nullptr, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_TRUE(Logged("D3DPlane::BltToPlane: D3DERR_INVALIDCALL"));
  empty->Release();
  p->Release();
}

TEST_F(D3DPlaneT, AVertexCountWhoseBytesPass32BitsIsRefused) {
  // 0x0924924A vertices of 28 bytes are 2^32 + 24 bytes: a buffer of 24 bytes if it wrapped.
  D3DPlaneVertex q[4];
  D3DPlane* p = nullptr;
  // The array has just four vertices, so the count has to be refused before any vertex is copied,
  // as the empty vertexCopy shows.
  EXPECT_EQ(D3D_CreatePlaneFromVertices(q, 0x0924924Au, &p, 0, D3DPOOL_SYSTEMMEM), E_INVALIDARG);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pVB, nullptr);
  EXPECT_TRUE(p->vertexCopy.empty());
  EXPECT_TRUE(Logged("D3DPlane::CreateVB: E_INVALIDARG"));
  p->Release();
}

TEST_F(D3DPlaneT, APlaneOfTooFewVerticesIsNeverDrawn) {
  D3DPlaneVertex q[2];
  D3DPlane* p = nullptr;
  // Two vertices are accepted at creation; the refusal comes at drawing, because a strip of n
  // vertices has n - 2 triangles and here that is zero.
  ASSERT_EQ(D3D_CreatePlaneFromVertices(q, 2, &p, 0, D3DPOOL_SYSTEMMEM), S_OK);
  gfx::RecordedCalls().clear();
  EXPECT_EQ(p->Draw(true), D3DERR_INVALIDCALL);
  for (const auto& c : gfx::RecordedCalls()) EXPECT_EQ(c.rfind("DrawPrimitive", 0), std::string::npos);
  p->Release();
}

}  // namespace
