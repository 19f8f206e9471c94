// What the framework draws on OpenGL (EGL surfaceless, llvmpipe), read back pixel by pixel:
// blend pairs and texture-stage set-ups the game uses, colour keys, planes, render-target
// captures and an effect pass.
#include <cmath>

#include "framework/d3d/D3DFixture.h"
#include "platform/gfx/GfxTestUtil.h"

namespace {

// Read-backs are one value per pixel in row order, so pixel (x, y) sits at index y * W + x. The
// two sizes differ, so mixing up the axes moves a pixel instead of passing unnoticed.
constexpr UINT W = 64, H = 48;

class D3DGl : public D3DFixture {
 protected:
  // Calls BaseFixture's SetUp by name, so an override in a class between the two does not run. The
  // device is then created here with the backend and size these tests need.
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, W, H);
  }
  // Copies the back buffer as it stands now, so it has to be called after the draw under test.
  // Values are used as 0xAARRGGBB with the top row first.
  std::vector<uint32_t> Pixels() { return gfxtest::ReadBackBuffer(Dev()); }
  static int Ch(uint32_t c, int shift) { return (int)((c >> shift) & 0xFF); }
  // Compares blue, green and red through the shifts 0, 8 and 16 and ignores alpha. The tolerance
  // is in 8-bit steps for each channel: with 1, 0x80 matches 0x81 but not 0x82.
  static void ExpectNear(uint32_t got, uint32_t want, int tol, const std::string& what) {
    for (int s : {0, 8, 16})
      EXPECT_LE(std::abs(Ch(got, s) - Ch(want, s)), tol) << what << std::hex << " got " << got << " want " << want;
  }
  // The ASSERT in this void helper returns from the helper only. After a failed draw the calling
  // test still goes on to its own checks and releases.
  void FullQuad(D3DTexture* t, D3DCOLOR diffuse) {
    float d[4] = {0, 0, (float)W, (float)H};
    ASSERT_EQ(t->DrawQuad(d, nullptr, diffuse), S_OK);
  }
};

// Holds only the inputs of a case; the expected colour is computed by Blend. Both colours are
// 0xAARRGGBB, and the alpha of the background plays no part in the result.
struct BlendCase {
  const char* name;
  DWORD src, dst;
  uint32_t background, color;
};

// Direct3D's blend equation on 8-bit channels, destination alpha 1 (X8R8G8B8 back buffer).
static uint32_t Blend(DWORD sf, DWORD df, uint32_t dst, uint32_t src) {
  // Returns a factor from 0 to 1 for the channel at shift s. The alpha factors are the same for
  // all three channels, while the colour factors differ by channel. A blend mode not listed counts
  // as 0, so a new case with another mode needs its own branch here.
  auto factor = [&](DWORD f, int s) -> double {
    double sa = (src >> 24) / 255.0, sc = ((src >> s) & 0xFF) / 255.0, dc = ((dst >> s) & 0xFF) / 255.0;
    switch (f) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_ONE: return 1;
      case D3DBLEND_SRCALPHA: return sa;
      case D3DBLEND_INVSRCALPHA: return 1 - sa;
      case D3DBLEND_SRCCOLOR: return sc;
      case D3DBLEND_INVSRCCOLOR: return 1 - sc;
      case D3DBLEND_DESTCOLOR: return dc;
      case D3DBLEND_INVDESTCOLOR: return 1 - dc;
      default: return 0;
    }
  };
  uint32_t out = 0xFF000000u;
  for (int s : {0, 8, 16}) {
    double v = ((src >> s) & 0xFF) * factor(sf, s) + ((dst >> s) & 0xFF) * factor(df, s);
    // The sum is capped before it is shifted: 200 + 100 must end at 255, as blending saturates,
    // and not carry into the next channel.
    out |= (uint32_t)std::min(255.0, std::round(v)) << s;
  }
  return out;
}

TEST_F(D3DGl, EveryBlendPairTheGameUsesGivesTheDirect3DColour) {
  const BlendCase cases[] = {
      {"layers and windows", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0xFF204080u, 0x80FF8000u},
      {"additive sprite", D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0xFF204080u, 0x80406080u},
      {"message shadow and mask", D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, 0xFFC0C0C0u, 0xFF808080u},
      {"inverting sprite", D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0xFF3060C0u, 0xFFFFFFFFu},
      {"message word", D3DBLEND_ONE, D3DBLEND_ONE, 0xFF102030u, 0xFF405060u},
      {"fixed transition", D3DBLEND_ONE, D3DBLEND_ZERO, 0xFF102030u, 0x20A0B0C0u},
  };
  for (const BlendCase& c : cases) {
    // Clear ignores the blend states, so the background is exact even though the previous case
    // left blending on.
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, c.background, 1.0f, 0);
    Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Dev()->SetRenderState(D3DRS_SRCBLEND, c.src);
    Dev()->SetRenderState(D3DRS_DESTBLEND, c.dst);
    // A null rectangle fills the whole target with one colour, so a single pixel stands for the
    // result.
    ASSERT_EQ(D3D_ColorFill(nullptr, c.color), S_OK);
    auto px = Pixels();
    // One step of tolerance allows the renderer to round differently from Blend's floating-point
    // arithmetic.
    ExpectNear(px[5 * W + 7], Blend(c.src, c.dst, c.background, c.color), 1, c.name);
  }
}

// The operations and arguments are those of stage 0, which combines the texel with the vertex's
// diffuse colour.
struct StageCase {
  const char* name;
  DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
  uint32_t texel, diffuse;
  uint32_t want;  // drawn with blending SRCALPHA/INVSRCALPHA over black, so alpha shows too
};

TEST_F(D3DGl, TextureStageCombinationsGiveTheirColours) {
  // Traces of some rows: in the first, the colour 0xFF8040 has alpha 0x80, so over black it is
  // about halved to 0x804020. In the second, CURRENT at stage 0 means the diffuse colour, and its
  // alpha 0x20 is ignored in favour of the texture's 0xFF. "modulate 2x" gives 2 * 0x60 * 0x80 /
  // 255 = 96, or 0x60, in green. "add" saturates 0x40 + 0xD0 to 0xFF in red. The complement turns
  // 0x20 into 0xDF, and the replicated diffuse alpha keeps the result opaque.
  const StageCase cases[] = {
      {"modulate both", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       0xFFFF8040u, 0x80FFFFFFu, 0xFF804020u},
      {"default: modulate, texture alpha", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_CURRENT, 0xFF808080u, 0x20FF0000u, 0xFF800000u},
      {"modulate 2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, 0xFF806040u, 0xFF8080FFu, 0xFF806080u},
      {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFF40C020u,
       0xFFD04010u, 0xFFFFFF30u},
      {"select texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, 0xFF123456u, 0xFFFFFFFFu, 0xFF123456u},
      {"select diffuse", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, 0xFF123456u, 0xFF654321u, 0xFF654321u},
      {"stage disabled: diffuse", D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, 0xFF123456u, 0xFF00FF00u, 0xFF00FF00u},
      {"complement and replicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE,
       D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0xFF204060u, 0xFFFFFFFFu, 0xFFDFBF9Fu},
  };
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  Dev()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  for (const StageCase& c : cases) {
    D3DTexture* t = Solid(c.texel);
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // The guards have to be named locals: unnamed temporaries would be destroyed at the semicolon,
    // before the draw. As locals of the loop body they live through both the draw and the
    // read-back.
    D3DTextureStageStateGuard g1(0, D3DTSS_COLOROP, c.colorOp), g2(0, D3DTSS_COLORARG1, c.colorArg1),
        g3(0, D3DTSS_COLORARG2, c.colorArg2), g4(0, D3DTSS_ALPHAOP, c.alphaOp), g5(0, D3DTSS_ALPHAARG1, c.alphaArg1),
        g6(0, D3DTSS_ALPHAARG2, c.alphaArg2);
    FullQuad(t, c.diffuse);
    // The tolerance is 2 here because a value can be rounded twice, once in the texture stage and
    // once in the blend.
    ExpectNear(Pixels()[10 * W + 10], c.want, 2, c.name);
    t->Release();
  }
}

// Stage 0 supplies the layer's colour and alpha, stage 1 passes the colour on and multiplies the
// alpha by the rule's, and the alpha test then keeps or drops the whole pixel. The layer's opacity
// enters only through the reference value, since the quad is drawn with an opaque diffuse.
TEST_F(D3DGl, TheFixedFunctionTransitionRevealsByTheRuleAlpha) {
  // Layer: opaque red. Rule: left half alpha 0x40, right half alpha 0xC0.
  D3DTexture* layer = Solid(0xFFFF0000u, 4, 4);
  D3DTexture* rule = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&rule, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  D3DLOCKED_RECT lr;
  rule->pTexture->LockRect(0, &lr, nullptr, 0);
  // The texture is one row high, so both texels can be written by index. A second row would have
  // to be reached through lr.Pitch.
  static_cast<uint32_t*>(lr.pBits)[0] = 0x40FFFFFFu;
  static_cast<uint32_t*>(lr.pBits)[1] = 0xC0FFFFFFu;
  rule->pTexture->UnlockRect(0);
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
  // Layer alpha 128 of 255: reference trunc((1 - 128/255) * 256) = 127.
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_ALPHAREF, 127);
  Dev()->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // ONE/ZERO makes a pixel that passes the test replace the background outright, so the result is
  // pure red or pure blue and never a mix of the two.
  Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  Dev()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  Dev()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Dev()->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // Stage 1 samples with the same coordinates as stage 0, which stretches the two rule texels over
  // the same area as the layer: the border falls at x = 32.
  Dev()->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  // SELECTARG2 with CURRENT hands on the colour from stage 0, so the white stored in the rule
  // texture never reaches the screen.
  Dev()->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  Dev()->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  // The layer and the diffuse are opaque, so the product is the rule's alpha alone: 64 on the left
  // fails against 127, and 192 on the right passes.
  Dev()->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Dev()->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  Dev()->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  D3D_SetTexture(1, rule);
  FullQuad(layer, 0xFFFFFFFFu);
  auto px = Pixels();
  EXPECT_EQ(px[10 * W + 5] & 0xFFFFFF, 0x0000FFu);   // rule alpha 0x40 < 127: not yet shown
  EXPECT_EQ(px[10 * W + 50] & 0xFFFFFF, 0xFF0000u);  // rule alpha 0xC0: shown
  D3D_SetTexture(1, nullptr);
  layer->Release();
  rule->Release();
}

TEST_F(D3DGl, TheColourKeyMakesPixelsTransparent) {
  // The two left columns hold the key colour and the two right ones an opaque green, so both
  // outcomes lie next to each other in a row.
  std::string png = PngBytes(4, 4, [](UINT x, UINT) { return x < 2 ? 0xFFFF00FFu : 0xFF00FF00u; });
  D3DTexture* t = nullptr;
  // The last argument is the colour key, compared with alpha included, so only opaque magenta
  // matches. D3DX replaces matching texels with transparent black, which the SRCALPHA blend below
  // turns into untouched background.
  ASSERT_EQ(D3D_CreateTextureFromMemory(png.data(), (uint32_t)png.size(), &t, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        D3DX_FILTER_NONE, 0xFFFF00FFu),
            S_OK);
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000080u, 1.0f, 0);
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  Dev()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  ASSERT_EQ(t->DrawAt(8, 8, nullptr, 0xFFFFFFFFu), S_OK);
  auto px = Pixels();
  // Drawn at (8, 8), the 4 by 4 image covers x and y from 8 to 11. The key ends between x = 9 and
  // x = 10, and y = 12 is the first row below the image.
  EXPECT_EQ(px[8 * W + 8], 0xFF000080u);   // keyed: the background shows
  EXPECT_EQ(px[8 * W + 9], 0xFF000080u);
  EXPECT_EQ(px[8 * W + 10], 0xFF00FF00u);  // not keyed
  EXPECT_EQ(px[11 * W + 11], 0xFF00FF00u);
  EXPECT_EQ(px[12 * W + 11], 0xFF000080u);  // outside the image
  t->Release();
}

TEST_F(D3DGl, APlaneFromAFileLandsOnItsPixels) {
  std::string path =
      WritePng("tmp/p.png", 20, 10, [](UINT x, UINT y) { return 0xFF000000u | x * 10 << 16 | y * 20 << 8; });
  D3DPlane* p = nullptr;
  ASSERT_EQ(D3D_CreatePlaneFromFile(path.c_str(), &p, TRUE, 0, 0, 0, D3DPOOL_MANAGED), S_OK);
  p->posX = 5.5f;  // the transform's half pixel is undone by the caller's, as layers do
  p->posY = 7.5f;
  // The position fields are written directly, so the flag has to report the change before Draw.
  p->flags |= D3DPLANE_DIRTY_POSITION;
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  ASSERT_EQ(p->Draw(false), S_OK);
  auto px = Pixels();
  // Every pixel is compared, so a stray edge outside the plane fails as well. Screen pixel (7, 8)
  // comes from image pixel (2, 1), which is 0xFF141400.
  for (int y = 0; y < (int)H; ++y)
    for (int x = 0; x < (int)W; ++x) {
      bool in = x >= 5 && x < 25 && y >= 7 && y < 17;
      uint32_t want = in ? 0xFF000000u | (x - 5) * 10 << 16 | (y - 7) * 20 << 8 : 0xFF000000u;
      ASSERT_EQ(px[y * W + x], want) << x << "," << y;
    }
  p->Release();
}

TEST_F(D3DGl, ARenderTargetCaptureEqualsWhatWasDrawn) {
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
  float r1[4] = {3, 4, 30, 20}, r2[4] = {20, 10, 60, 40};
  D3D_ColorFill(r1, 0xFFFF0000u);
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  Dev()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  D3D_ColorFill(r2, 0x8000FF00u);
  // This picture is the reference for all three comparisons below: the capture, the redraw and the
  // capture after the reset.
  auto drawn = Pixels();
  // The live capture: the whole back buffer stretched onto a layer's render-target texture.
  D3DTexture* layer = nullptr;
  // The texture has the size of the back buffer, so the stretch is one to one and linear filtering
  // has nothing to mix. That is why exact equality can be asked for.
  ASSERT_EQ(D3D_CreateTexture(&layer, W, H, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  IDirect3DSurface9 *bb = nullptr, *level = nullptr;
  Dev()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  layer->pTexture->GetSurfaceLevel(0, &level);
  ASSERT_EQ(Dev()->StretchRect(bb, nullptr, level, nullptr, D3DTEXF_LINEAR), S_OK);
  EXPECT_EQ(gfxtest::ReadSurface(Dev(), level), drawn);
  // Drawn back with the layer quad, over a cleared screen, it is the same picture again.
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  // With blending off the layer replaces the white clear colour, so a pixel the quad misses stands
  // out.
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  float whole[4] = {0, 0, (float)W, (float)H};
  ASSERT_EQ(layer->DrawQuad(whole, nullptr, 0xFFFFFFFFu), S_OK);
  EXPECT_EQ(Pixels(), drawn);
  // And a reset keeps the capture through its system-memory backup.
  level->Release();
  bb->Release();
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  // The surface is fetched again through the layer, as the pointer from before the reset has been
  // released.
  layer->pTexture->GetSurfaceLevel(0, &level);
  EXPECT_EQ(gfxtest::ReadSurface(Dev(), level), drawn);
  level->Release();
  layer->Release();
}

TEST_F(D3DGl, DrawingIntoATextureTargetAndBack) {
  D3DTexture* rt = nullptr;
  // R5G6B5 has fewer bits per channel, but the colours used are 0 or full in every channel and
  // survive the conversion exactly.
  ASSERT_EQ(D3D_CreateTexture(&rt, 32, 32, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT), S_OK);
  ASSERT_EQ(rt->ColorFill(nullptr, 0xFF000000u), S_OK);
  ASSERT_EQ(D3D_SetRenderTarget(rt), S_OK);
  // Changing the target has to bring the application's viewport along, here from the back buffer's
  // width to the texture's 32.
  EXPECT_EQ(g_pD3DApp->viewport.Width, 32u);
  float r[4] = {0, 0, 16, 32};
  D3D_ColorFill(r, 0xFFFF0000u);
  // Null puts the back buffer back as the target. This has to come before the clear and before the
  // texture is drawn from.
  ASSERT_EQ(D3D_SetRenderTarget(nullptr), S_OK);
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
  ASSERT_EQ(rt->DrawAt(0, 0, nullptr, 0xFFFFFFFFu), S_OK);
  auto px = Pixels();
  // The red fill covers columns 0 to 15, the black of the texture goes on to 31, and column 32 is
  // the first that shows the blue clear.
  EXPECT_EQ(px[5 * W + 15], 0xFFFF0000u);
  EXPECT_EQ(px[5 * W + 16], 0xFF000000u);
  EXPECT_EQ(px[5 * W + 32], 0xFF0000FFu);
  rt->Release();
}

TEST_F(D3DGl, AnEffectPassDrawsWithItsProgramAndParameters) {
  // The shader reads the layer from s0 and the rule from s1. step(Smooth, rule) is 1 when the
  // rule's alpha is at least Smooth and 0 otherwise, so the output is either the layer's colour or
  // black, always opaque.
  vgtest::WriteFile(dir / "tmp/transition.fx", R"(
float Smooth = 0.0;
technique universal {
  pass P0 {
    AlphaBlendEnable = FALSE;
    PixelShader = glsl {
      uniform float Smooth;
      void main() {
        vec4 layer = texture(s0, v_tex0.xy) * v_diffuse;
        float rule = texture(s1, v_tex0.xy).a;
        o_color = vec4(layer.rgb * step(Smooth, rule), 1.0);
      }
    };
  }
}
)");
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/transition.fx").c_str(), D3DXFX_NOT_CLONEABLE, nullptr),
            S_OK);
  D3DTexture* layer = Solid(0xFF00FF00u);
  D3DTexture* rule = Solid(0x80FFFFFFu);
  ID3DXEffect* fx = e->pEffect;
  fx->SetTechnique(fx->GetTechniqueByName("universal"));
  // The rule's alpha is 0x80, or about 0.502: it passes 0.25 and gives green, and fails 0.75 and
  // gives black. The blue clear is neither, so a draw that does nothing fails both rounds.
  for (float smooth : {0.25f, 0.75f}) {
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    uint32_t passes = 0;
    ASSERT_EQ(e->Begin(&passes, 0), S_OK);
    ASSERT_EQ(fx->BeginPass(0), S_OK);
    fx->SetFloat("Smooth", smooth);
    // A parameter changed between BeginPass and the draw reaches the shader only through
    // CommitChanges. Without it the draw would use the value from when the pass began.
    fx->CommitChanges();
    D3D_SetTexture(1, rule);
    FullQuad(layer, 0xFFFFFFFFu);
    fx->EndPass();
    e->End();
    // The rule is taken off stage 1 so that the later fixed-function draw does not find it bound.
    D3D_SetTexture(1, nullptr);
    EXPECT_EQ(Pixels()[3 * W + 3], smooth < 0.5f ? 0xFF00FF00u : 0xFF000000u) << smooth;
  }
  // After the effect the fixed-function stages draw again.
  FullQuad(layer, 0xFFFFFFFFu);
  EXPECT_EQ(Pixels()[3 * W + 3], 0xFF00FF00u);
  layer->Release();
  rule->Release();
  e->Release();
}

TEST_F(D3DGl, AnEffectsVertexCodeTransformsWithItsMatrixParameter) {
  // The vertex stands to the left of the matrix because D3DX matrices are laid out for row
  // vectors. The uniform shares its name with the effect's parameter, which is how SetMatrix
  // reaches it.
  vgtest::WriteFile(dir / "tmp/move.fx", R"(
float4x4 Transform;
technique t {
  pass p {
    VertexShader = glsl {
      uniform mat4 Transform;
      void main() {
        v_diffuse = d3d_diffuse();
        gl_Position = d3d_position(vec4(a_pos.xyz, 1.0) * Transform);
      }
    };
  }
}
)");
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/move.fx").c_str(), 0, nullptr), S_OK);
  // World units are pixels: an orthographic matrix over the back buffer, y up.
  D3DXMATRIX m;
  // The vertex (10, 48) becomes x = 10 * 2/64 - 1 = -0.6875 and y = 48 * 2/48 - 1 = 1, which is
  // column 10 at the top edge of the screen.
  D3DXMatrixOrthoOffCenterLH(&m, 0, (float)W, 0, (float)H, 0, 1);
  // Set before BeginPass, so the pass picks it up without CommitChanges.
  ASSERT_EQ(e->pEffect->SetMatrix("Transform", &m), S_OK);
  // The field order has to match the XYZ and DIFFUSE format set below, and the vertices run top
  // left, top right, bottom left, bottom right for the strip.
  struct V {
    float x, y, z;
    D3DCOLOR c;
  } v[4] = {{10, 48, 0, 0xFF00FF00u}, {20, 48, 0, 0xFF00FF00u}, {10, 38, 0, 0xFF00FF00u}, {20, 38, 0, 0xFF00FF00u}};
  Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  // Culling is off so that the winding of the strip cannot hide the quad.
  Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  D3D_SetTexture(0, nullptr);
  ASSERT_EQ(e->Begin(nullptr, 0), S_OK);
  ASSERT_EQ(e->pEffect->BeginPass(0), S_OK);
  Dev()->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), S_OK);
  e->pEffect->EndPass();
  e->End();
  auto px = Pixels();
  // The area checked reaches past the right and bottom edges of the quad, so one that is too large
  // or misplaced fails too.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) {
      bool in = x >= 10 && x < 20 && y < 10;  // world y 38..48 is the top ten rows
      ASSERT_EQ(px[y * W + x], in ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    }
  e->Release();
}

// With fog on, the device's fog follows an effect's fragment code, by the factor its vertex
// code writes, or without vertex code the fixed-function one (here the specular alpha, 0:
// wholly fogged). Vertex code that writes no factor draws unfogged; fog off changes nothing.
TEST_F(D3DGl, TheDevicesFogFollowsAnEffectsFragmentCode) {
  // Each technique with vertex code puts its own fog() in front of the shared Quad source, which
  // calls it. Quad turns pixel positions into clip space with the viewport size: x = 32 of 64
  // becomes 0, and y is flipped. A v_fog of 0 means fully fogged and 1 means no fog.
  vgtest::WriteFile(dir / "tmp/fogged.fx", R"(
glsl Quad {
  void main() {
    fog();
    v_diffuse = d3d_diffuse();
    gl_Position = vec4(a_pos.x / u_vp.z * 2.0 - 1.0, 1.0 - a_pos.y / u_vp.w * 2.0, 0.0, 1.0);
  }
};
glsl Plain { void main() { o_color = v_diffuse; } };
technique FixedVertices { pass p { PixelShader = Plain; } }
technique Far { pass p { VertexShader = glsl { void fog() { v_fog = 0.0; } } + Quad; PixelShader = Plain; } }
technique Near { pass p { VertexShader = glsl { void fog() { v_fog = 1.0; } } + Quad; PixelShader = Plain; } }
technique Silent { pass p { VertexShader = glsl { void fog() {} } + Quad; PixelShader = Plain; } }
)");
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/fogged.fx").c_str(), 0, nullptr), S_OK) << Debug();
  ID3DXEffect* fx = e->pEffect;
  // The fixed-function case takes its fog factor from the specular alpha, so the zero in that
  // field is what makes FixedVertices come out fogged.
  struct V {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
  } v[4] = {{0, 0, 0, 1, 0xFF00FF00u, 0},
            {(float)W, 0, 0, 1, 0xFF00FF00u, 0},
            {0, (float)H, 0, 1, 0xFF00FF00u, 0},
            {(float)W, (float)H, 0, 1, 0xFF00FF00u, 0}};
  struct Case {
    const char* technique;
    bool fogged;
  } cases[] = {{"FixedVertices", true}, {"Far", true}, {"Near", false}, {"Silent", false}};
  Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Dev()->SetRenderState(D3DRS_ZENABLE, FALSE);
  // Fog is blue, the quad green and the clear black, so a missing draw cannot be taken for either
  // expected result.
  Dev()->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
  D3D_SetTexture(0, nullptr);
  // The round without fog comes first and expects green from all four techniques, which shows that
  // they draw at all before fog is judged.
  for (BOOL fog : {FALSE, TRUE})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.technique << (fog ? " with fog" : " without fog"));
      Dev()->SetRenderState(D3DRS_FOGENABLE, fog);
      Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      ASSERT_EQ(fx->SetTechnique(fx->GetTechniqueByName(c.technique)), S_OK);
      ASSERT_EQ(e->Begin(nullptr, 0), S_OK);
      ASSERT_EQ(fx->BeginPass(0), S_OK);
      Dev()->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
      ASSERT_EQ(Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), S_OK);
      fx->EndPass();
      e->End();
      EXPECT_EQ(Pixels()[(H / 2) * W + W / 2], fog && c.fogged ? 0xFF0000FFu : 0xFF00FF00u);
    }
  e->Release();
}

// With a depth buffer: whether a draw wrote depth shows in whether a later draw behind it is hidden.
class D3DGlDepth : public D3DGl {
 protected:
  // Repeats the base steps instead of calling D3DGl's SetUp, which would already have created a
  // device; the extra true asks for the depth buffer.
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::OpenGL, W, H, true);
  }
  // A pre-transformed quad over the whole target at depth z.
  HRESULT Quad(float z, D3DCOLOR diffuse) {
    // With XYZRHW and rhw 1 the positions are already pixels and z goes to the depth test as
    // given.
    struct V {
      float x, y, z, rhw;
      D3DCOLOR diffuse;
    } v[4] = {{0, 0, z, 1, diffuse},
              {(float)W, 0, z, 1, diffuse},
              {0, (float)H, z, 1, diffuse},
              {(float)W, (float)H, z, 1, diffuse}};
    Dev()->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    return Dev()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
  }
};

// As after a pixel shader on Direct3D 9, the device's alpha test judges the alpha an effect's
// fragment code writes: a failing fragment leaves colour and depth alone, so a quad drawn
// behind it afterwards shows; with the test off every fragment is written.
TEST_F(D3DGlDepth, TheDevicesAlphaTestFollowsAnEffectsFragmentCode) {
  vgtest::WriteFile(
      dir / "tmp/plain.fx",
      "technique t { pass p { PixelShader = glsl { void main() { o_color = v_diffuse; } }; } }");
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/plain.fx").c_str(), 0, nullptr), S_OK) << Debug();
  ID3DXEffect* fx = e->pEffect;
  // Where the test is on, written is the outcome of comparing alpha with ref by func. Most
  // functions are probed right at the reference: GREATER 8 drops 8 and keeps 9. Where the test is
  // off, the function must not matter, even NEVER.
  struct Case {
    BOOL test;
    DWORD func, ref, alpha;
    bool written;
  } cases[] = {{FALSE, D3DCMP_GREATER, 8, 0, true},
               {TRUE, D3DCMP_GREATER, 8, 8, false},
               {TRUE, D3DCMP_GREATER, 8, 9, true},
               {TRUE, D3DCMP_GREATEREQUAL, 128, 127, false},
               {TRUE, D3DCMP_GREATEREQUAL, 128, 128, true},
               {TRUE, D3DCMP_LESS, 10, 10, false},
               {TRUE, D3DCMP_LESS, 10, 9, true},
               {TRUE, D3DCMP_EQUAL, 77, 77, true},
               {TRUE, D3DCMP_NOTEQUAL, 77, 77, false},
               {TRUE, D3DCMP_NEVER, 0, 255, false},
               {TRUE, D3DCMP_ALWAYS, 255, 0, true},
               {FALSE, D3DCMP_NEVER, 0, 255, true}};
  Dev()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Dev()->SetRenderState(D3DRS_ZENABLE, TRUE);
  // Without blending, a quad with alpha 0 still writes its full green, so the colour on screen
  // depends on the alpha test alone.
  Dev()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  D3D_SetTexture(0, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "test " << c.test << " function " << c.func << " reference " << c.ref
                                    << " alpha " << c.alpha);
    // Depth is cleared to the far value 1.0 in each case, so the first quad at 0.25 can only be
    // stopped by the alpha test.
    Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    Dev()->SetRenderState(D3DRS_ALPHATESTENABLE, c.test);
    Dev()->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    Dev()->SetRenderState(D3DRS_ALPHAREF, c.ref);
    ASSERT_EQ(e->Begin(nullptr, 0), S_OK);
    ASSERT_EQ(fx->BeginPass(0), S_OK);
    ASSERT_EQ(Quad(0.25f, c.alpha << 24 | 0x0000FF00u), S_OK);
    fx->EndPass();
    e->End();
    EXPECT_EQ(Pixels()[(H / 2) * W + W / 2], c.written ? 0xFF00FF00u : 0xFF000000u) << "colour";
    // The test is switched off for the second quad, so that depth alone decides whether it shows.
    Dev()->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // At 0.5 the red quad lies behind 0.25 but in front of the cleared 1.0: it stays hidden if the
    // first quad wrote depth and shows if it did not.
    ASSERT_EQ(Quad(0.5f, 0xFFFF0000u), S_OK);
    EXPECT_EQ(Pixels()[(H / 2) * W + W / 2], c.written ? 0xFF00FF00u : 0xFFFF0000u) << "depth";
  }
  e->Release();
}

// The failure has to come from creating the effect, not from its first use. The log must name the
// technique and pass, and the compiler's message must carry the undeclared identifier through.
TEST_F(D3DGl, ABrokenShaderIsACompileErrorInTheLog) {
  vgtest::WriteFile(dir / "tmp/broken.fx",
                    "technique t { pass p { PixelShader = glsl { void main() { o_color = nonsense; } }; } }");
  D3DEffect* e = nullptr;
  EXPECT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/broken.fx").c_str(), 0, nullptr), D3DXERR_INVALIDDATA);
  EXPECT_NE(Debug().find("effect: technique t, pass p:"), std::string::npos) << Debug();
  EXPECT_NE(Debug().find("nonsense"), std::string::npos);
}

}  // namespace
