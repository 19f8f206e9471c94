// State guards, format and pool names, the power-of-two size and the resource dump.
#include <regex>
#include <string>
#include <utility>

#include "framework/d3d/D3DFixture.h"

namespace {

// Checks the Direct3D helpers in two groups. The name, size and path functions run from tables of
// input and expected result, without a device. The guards, savers and the resource dump need one,
// so their tests use this fixture, which makes the device on the Recording backend. They judge the
// helpers by the state the device reports, the calls in gfx::RecordedCalls() and the text in
// Debug(). Both logs grow through a test, so a test clears them just before the step it wants to
// see alone.
class D3DUtilT : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
};

struct FormatCase {
  D3DFORMAT format;
  const char* name;
  uint32_t bits;
};

TEST(D3DFormatNames, NamesAndBitCounts) {
  const FormatCase cases[] = {
      {D3DFMT_X8R8G8B8, "X8R8G8B8", 32}, {D3DFMT_R5G6B5, "R5G6B5", 16},   {D3DFMT_D24X4S4, "D24X4S4", 32},
      {D3DFMT_A32B32G32R32F, "A32B32G32R32F", 128}, {D3DFMT_R8G8_B8G8, "R8G8_B8G8", 32},
      {D3DFMT_INDEX16, "INDEX16", 16},   {D3DFMT_DXT1, "DXT1", 0},         {D3DFMT_UYVY, "UYVY", 0},
      {D3DFMT_VERTEXDATA, "VERTEXDATA", 0}, {D3DFMT_CxV8U8, "CxV8U8", 16}, {D3DFMT_UNKNOWN, "Unknown", 0},
      {12345, "Unknown", 0},
  };
  for (const FormatCase& c : cases) {
    // No case expects 999, so a lookup that left the count unwritten would fail, also where the
    // right count is 0, as for DXT1 or the unknown 12345.
    uint32_t bits = 999;
    EXPECT_STREQ(D3D_GetFormatName(c.format, &bits), c.name);
    EXPECT_EQ(bits, c.bits) << c.name;
  }
  EXPECT_STREQ(D3D_GetFormatName(D3DFMT_A8R8G8B8, nullptr), "A8R8G8B8");
  EXPECT_STREQ(D3D_GetPoolName(D3DPOOL_SYSTEMMEM), "SYSTEM");
  EXPECT_STREQ(D3D_GetPoolName(D3DPOOL_SCRATCH), "SCRATCH");
  EXPECT_STREQ(D3D_GetPoolName(9), "Unknown");
}

// The result is strictly greater than the input, so 255 gives 256 but 256 gives 512. From
// 0x80000000 up the next power would be 2^32, which 32 bits cannot hold, and the answer is 0.
TEST(D3DNextPow2, StrictlyAboveAndNeverStuck) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 2}, {255, 256}, {256, 512}, {300, 512},
                                                 {0x7FFFFFFFu, 0x80000000u}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (auto [n, want] : cases) EXPECT_EQ(D3D_NextPow2(n), want) << n;
}

// Backslash, slash and colon each end the folder part. Where the name itself is the character 0x95
// 0x5C, a plain search for the last backslash would stop inside it and return an empty name.
TEST(D3DFileNamePart, AfterTheLastSeparatorThatIsNoTrailByte) {
  // "表" is 0x95 0x5C: its trail byte is a backslash and must not split the name.
  const std::pair<std::string, std::string> cases[] = {
      {"a\\b\\c.png", "c.png"},
      {"shader/x.fx", "x.fx"},
      {"C:file.png", "file.png"},
      {"plain.png", "plain.png"},
      {"\x95\x5C.png", "\x95\x5C.png"},
      {"dir\\\x95\x5C", "\x95\x5C"},
      {"dir\\a\x95", "a\x95"},  // a lead byte cut off by the end
      {"dir\\", ""},
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(std::string(D3D_FileNamePart(path.c_str())), want) << path;
}

TEST_F(D3DUtilT, NestedGuardsRestoreInnerFirstAndOuterLast) {
  Dev()->SetRenderState(D3DRS_ALPHAREF, 10);
  // Drops the set to 10, so the log holds only what the guards send.
  gfx::RecordedCalls().clear();
  {
    D3DRenderStateGuard outer(D3DRS_ALPHAREF, 20);
    {
      // Leaving this block destroys the three guards in reverse order, and inner puts back the 20
      // it found, not the 10 from before outer.
      D3DRenderStateGuard inner(D3DRS_ALPHAREF, 30);
      D3DTextureStageStateGuard stage(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      D3DSamplerStateGuard sampler(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      DWORD v;
      Dev()->GetTextureStageState(1, D3DTSS_COLOROP, &v);
      EXPECT_EQ(v, (DWORD)D3DTOP_SELECTARG2);
    }
    DWORD v;
    Dev()->GetRenderState(D3DRS_ALPHAREF, &v);
    EXPECT_EQ(v, 20u);
  }
  DWORD v;
  Dev()->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 10u);
  Dev()->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, (DWORD)D3DTOP_DISABLE);
  Dev()->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, (DWORD)D3DTEXF_POINT);
  auto& c = gfx::RecordedCalls();
  std::vector<std::string> alpha;
  // 24 is D3DRS_ALPHAREF in the log. The space after it keeps a longer number such as 240 from
  // matching.
  for (auto& l : c)
    if (l.rfind("SetRenderState 24 ", 0) == 0) alpha.push_back(l);
  EXPECT_EQ(alpha, (std::vector<std::string>{"SetRenderState 24 20", "SetRenderState 24 30", "SetRenderState 24 20",
                                             "SetRenderState 24 10"}));
}

// How often each Set call of the device was made for one state, from the call log.
static int CountCalls(const std::string& call) {
  int n = 0;
  for (const auto& c : gfx::RecordedCalls()) n += c == call;
  return n;
}

TEST_F(D3DUtilT, SaversRestoreOnceAndAFailedSaveRestoresNothing) {
  IDirect3DDevice9* d = Dev();
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  {
    CRenderStateSaver s;
    EXPECT_EQ(s.Restore(), D3DERR_INVALIDCALL) << "nothing saved yet";
    EXPECT_EQ(s.Set(D3DRS_CULLMODE, D3DCULL_NONE), S_OK);
    // Set has already been logged; clearing here leaves only the restoring call to count: state 22
    // (cull mode) back to 2 (D3DCULL_CW). Restore empties the saver, so its destructor must add no
    // second one.
    gfx::RecordedCalls().clear();
    EXPECT_EQ(s.Restore(), S_OK);
    EXPECT_TRUE(s.IsEmpty());
  }
  EXPECT_EQ(CountCalls("SetRenderState 22 2"), 1) << "Restore, then destruction: one set";
  {
    CRenderStateSaver s;
    gfx::RecordedCalls().clear();
    EXPECT_EQ(s.Set((D3DRENDERSTATETYPE)5000, 1), D3DERR_INVALIDCALL);  // the device has no such state
    EXPECT_TRUE(s.IsEmpty());
  }
  // Checked after the block, so a restore by the destructor would show as well.
  EXPECT_TRUE(gfx::RecordedCalls().empty()) << "a failed save leaves the device alone";

  // A second Set restores the first, so the value from before both comes back.
  {
    CRenderStateSaver s;
    s.Set(D3DRS_CULLMODE, D3DCULL_NONE);
    s.Set(D3DRS_CULLMODE, D3DCULL_CCW);
  }
  DWORD v = 0;
  d->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, (DWORD)D3DCULL_CW);
  {
    CTextureStageStateSaver t;
    CSamplerStateSaver s;
    t.Set(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    s.Set(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    // This Set names another state, so COLOROP must come back here; the destructor then has only
    // ALPHAOP left to restore.
    t.Set(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  DWORD colorop = 0, alphaop = 0, address = 0;
  d->GetTextureStageState(1, D3DTSS_COLOROP, &colorop);
  d->GetTextureStageState(1, D3DTSS_ALPHAOP, &alphaop);
  d->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
  // Stage 2 is not touched by this test and serves as the reference for the defaults of stage 1.
  DWORD freshColorop = 0, freshAlphaop = 0;
  d->GetTextureStageState(2, D3DTSS_COLOROP, &freshColorop);
  d->GetTextureStageState(2, D3DTSS_ALPHAOP, &freshAlphaop);
  EXPECT_EQ(colorop, freshColorop);
  EXPECT_EQ(alphaop, freshAlphaop);
  EXPECT_EQ(address, (DWORD)D3DTADDRESS_WRAP);
}

TEST_F(D3DUtilT, PointerSaversHoldAndGiveBackTheirReference) {
  IDirect3DDevice9* d = Dev();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(64, 0, 0x1C4, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(d->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), S_OK);
  D3DTexture* tex = Solid(0xFFFFFFFFu);
  {
    // Nothing bound: the empty binding comes back and nothing is released.
    CStreamSourceSaver stream;
    CIndicesSaver indices;
    CTextureSaver texture;
    EXPECT_EQ(stream.Set(0, vb, 0, 32), S_OK);
    EXPECT_EQ(indices.Set(ib), S_OK);
    EXPECT_EQ(texture.Set(0, tex->pTexture), S_OK);
  }
  IDirect3DVertexBuffer9* boundVb = nullptr;
  // Starts at 1 so that the stride of 0 checked below must have been written by GetStreamSource.
  UINT offset = 1, stride = 1;
  d->GetStreamSource(0, &boundVb, &offset, &stride);
  EXPECT_EQ(boundVb, nullptr);
  EXPECT_EQ(stride, 0u);
  IDirect3DIndexBuffer9* boundIb = ib;
  d->GetIndices(&boundIb);
  EXPECT_EQ(boundIb, nullptr);

  d->SetStreamSource(0, vb, 0, 32);
  {
    CStreamSourceSaver stream;
    stream.Set(0, nullptr, 0, 0);
    // AddRef and Release as a pair only read the count, since Release returns what remains.
    vb->AddRef();
    EXPECT_EQ(vb->Release(), 2u) << "ours and the saver's: the device let it go";
    EXPECT_EQ(stream.Restore(), S_OK);
  }
  d->GetStreamSource(0, &boundVb, &offset, &stride);
  EXPECT_EQ(boundVb, vb);
  EXPECT_EQ(stride, 32u);
  // GetStreamSource added a reference for the caller, and the device holds one while the buffer is
  // bound. Both must go before our last Release can return 0, which shows that the savers leaked
  // none.
  boundVb->Release();
  d->SetStreamSource(0, nullptr, 0, 0);
  EXPECT_EQ(vb->Release(), 0u);
  EXPECT_EQ(ib->Release(), 0u);
  tex->Release();
}

TEST_F(D3DUtilT, TheStartUpDumpWritesOnlyTheMemorySection) {
  D3DTexture* t = nullptr;
  // A live texture, so that the missing Texture Count below comes from the flag and not from an
  // empty list.
  D3D_CreateTexture(&t, 8, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  D3D_DumpResources(1);
  auto lines = Lines();
  // Without a memory report from the driver the failure line comes before each amount.
  EXPECT_TRUE(Logged("AvailableTextureMem     : 256.00MB"));
  EXPECT_TRUE(Logged(": D3DERR_NOTAVAILABLE"));
  EXPECT_TRUE(Logged("Video Memory            : 0byte(free: 0byte)"));
  EXPECT_TRUE(Logged("Texture Memory          : 0byte(free: 0byte)"));
  EXPECT_EQ(Debug().find("Texture Count"), std::string::npos);
  Debug().clear();
  gfx::Recording().videoMemoryTotal = 512ull << 20;
  gfx::Recording().videoMemoryFree = 100ull << 20;
  D3D_DumpResources(1);
  EXPECT_TRUE(Logged("Local Video Memory      : 512.00MB(free: 100.00MB)"));
  EXPECT_FALSE(Logged(": D3DERR_NOTAVAILABLE"));
  t->Release();
}

TEST_F(D3DUtilT, TablesAppearWithTheirBitsAndEmptyListsOnlyCount) {
  D3DTexture* t = nullptr;
  D3D_CreateTexture(&t, 8, 4, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED);
  t->SetName("ANSI:font(12)");
  D3DPlane* p = nullptr;
  // The plane holds a reference to its texture, hence the 2 in the texture's row and the texture's
  // address after the arrow in the plane's row.
  D3D_CreatePlaneFromTexture(t, &p, nullptr, 0, D3DPOOL_SYSTEMMEM);
  D3DPlane* empty = new D3DPlane();
  D3D_DumpResources(0x80 | 0x100 | 0x4 | 0x8);
  EXPECT_TRUE(Logged("Effect Count: 0"));
  EXPECT_TRUE(Logged("Surface Count: 0"));
  EXPECT_TRUE(Logged("Texture Count: 1"));
  EXPECT_TRUE(Logged("Plane Count: 2"));
  EXPECT_TRUE(Logged("Ptr        Ref          Size   Pool          Format              Name"));
  EXPECT_TRUE(Logged(std::string(91, '-')));
  std::string all = Debug();
  EXPECT_TRUE(std::regex_search(all, std::regex("[0-9a-f]{8}     2      8 x    4   MANAGED       A4R4G4B4            ANSI:font\\(12\\)")))
      << all;
  EXPECT_TRUE(std::regex_search(all, std::regex("[0-9a-f]{8}     1         4 FVF   SYSTEM        ->[0-9a-f]{8}          \\(no name\\)")))
      << all;
  EXPECT_TRUE(std::regex_search(all, std::regex("[0-9a-f]{8}     1   Empty plane\\.                                    \\(no name\\)")));
  // Addresses are masked to eight hex digits even on 64-bit builds.
  EXPECT_FALSE(std::regex_search(all, std::regex("[0-9a-f]{9}")));
  p->Release();
  empty->Release();
  t->Release();
}

}  // namespace
