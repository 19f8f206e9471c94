// A mesh drawn on OpenGL (EGL surfaceless, llvmpipe) from its device buffers, read back pixel
// by pixel: vertex colours reach the screen, and an alpha change reaches the device buffer.
#include "framework/d3d/D3DFixture.h"
#include "framework/d3d/D3DMesh.h"
#include "framework/d3d/D3DObject.h"
#include "platform/gfx/GfxTestUtil.h"

namespace {

// Loads a red quad that fills the viewport, draws it on an OpenGL device and judges the result
// from the single pixel at the centre. The fixture holds the device and the mesh pointer, and
// Centre() draws with the render states set so far, so a test sets its states and loads the mesh
// before calling it.
constexpr UINT W = 32, H = 32;

// A quad over the whole clip space in red vertex colours.
const char kQuad[] = R"(xof 0303txt 0032
Mesh Quad { 4; -1;-1;0.5;, -1;1;0.5;, 1;1;0.5;, 1;-1;0.5;; 2; 3;0,1,2;, 3;0,2,3;;
  MeshVertexColors { 4; 0;1;0;0;1;;, 1;1;0;0;1;;, 2;1;0;0;1;;, 3;1;0;0;1;;; } }
)";

class MeshGl : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, W, H);
  }
  // The test does not release its mesh; that happens here, ahead of the base teardown.
  void TearDown() override {
    D3D_ReleaseAllObjects();
    D3DFixture::TearDown();
  }
  uint32_t Centre() {
    // Over opaque black a blended draw leaves just the source colour times its alpha.
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Dev()->BeginScene();
    EXPECT_EQ(mesh->Draw(-1), S_OK);
    Dev()->EndScene();
    return gfxtest::ReadBackBuffer(Dev())[(H / 2) * W + W / 2];
  }
  D3DMesh* mesh = nullptr;
};

}  // namespace

TEST_F(MeshGl, VertexColoursAndAlphaReachThePixels) {
  const std::string path = dir / "tmp/quad.x";
  ASSERT_TRUE(vgtest::WriteFile(path, kQuad));
  ASSERT_EQ(D3D_CreateMeshFromFile(path.c_str(), &mesh, D3DXMESH_MANAGED), S_OK);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
    Dev()->SetTransform(t, &identity);
  // With lighting off and stage 0 selecting diffuse, the vertex colour becomes the pixel colour.
  Dev()->SetRenderState(D3DRS_LIGHTING, FALSE);
  Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Dev()->SetRenderState(D3DRS_ZENABLE, FALSE);
  Dev()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Dev()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  Dev()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Dev()->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  EXPECT_EQ(Centre() & 0xFFFFFFu, 0xFF0000u);
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  Dev()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  ASSERT_EQ(mesh->SetAlpha(128), S_OK);
  const uint32_t half = Centre();
  // Red 255 at alpha 128 over black gives 255 * 128 / 255 = 128; the margin of 2 allows for
  // rounding.
  EXPECT_NEAR((int)((half >> 16) & 0xFF), 128, 2) << std::hex << half;
  EXPECT_EQ(half & 0xFFFFu, 0u);
}
