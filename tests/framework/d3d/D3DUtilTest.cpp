// State guards, format and pool names, the power-of-two size and the resource dump.
#include <regex>
#include <string>
#include <utility>

#include "framework/d3d/D3DFixture.h"

namespace {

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
    uint32_t bits = 999;
    EXPECT_STREQ(D3D_GetFormatName(c.format, &bits), c.name);
    EXPECT_EQ(bits, c.bits) << c.name;
  }
  EXPECT_STREQ(D3D_GetFormatName(D3DFMT_A8R8G8B8, nullptr), "A8R8G8B8");
  EXPECT_STREQ(D3D_GetPoolName(D3DPOOL_SYSTEMMEM), "SYSTEM");
  EXPECT_STREQ(D3D_GetPoolName(D3DPOOL_SCRATCH), "SCRATCH");
  EXPECT_STREQ(D3D_GetPoolName(9), "Unknown");
}

TEST(D3DNextPow2, StrictlyAboveAndNeverStuck) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 2}, {255, 256}, {256, 512}, {300, 512},
                                                 {0x7FFFFFFFu, 0x80000000u}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (auto [n, want] : cases) EXPECT_EQ(D3D_NextPow2(n), want) << n;
}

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
  gfx::RecordedCalls().clear();
  {
    D3DRenderStateGuard outer(D3DRS_ALPHAREF, 20);
    {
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
  for (auto& l : c)
    if (l.rfind("SetRenderState 24 ", 0) == 0) alpha.push_back(l);
  EXPECT_EQ(alpha, (std::vector<std::string>{"SetRenderState 24 20", "SetRenderState 24 30", "SetRenderState 24 20",
                                             "SetRenderState 24 10"}));
}

TEST_F(D3DUtilT, TheStartUpDumpWritesOnlyTheMemorySection) {
  D3DTexture* t = nullptr;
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
