// Effects and surfaces on the recording device, and the effect file format's errors.
#include "framework/d3d/D3DFixture.h"

namespace {

// Parsed by the tests below, so its totals matter: three parameters (Smooth, Tint, Extra), two
// techniques and one glsl block. The blend and filter values in universal differ from the device's
// defaults, so a state that was set can be told from one that was put back.
const char kEffect[] = R"(// transition
float Smooth = 0.25;
float4 Tint = {1, 0.5, 0.25, 1};
texture Extra;
technique universal {
  pass P0 {
    AlphaBlendEnable = TRUE;
    SrcBlend = SRCALPHA;
    DestBlend = INVSRCALPHA;
    Sampler1.MagFilter = LINEAR;
    Sampler1.AddressU = CLAMP;
    PixelShader = glsl {
      uniform float Smooth;
      void main() { o_color = v_diffuse * Smooth; }
    };
  }
}
technique plain { pass P0 { CullMode = NONE; } }
)";

class D3DEffectT : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    // SetUpDevice clears the log when the device is ready, so tests that look for log lines start
    // without the start-up output.
    SetUpDevice(gfx::Backend::Recording);
    vgtest::WriteFile(dir / "tmp/transition.fx", kEffect);
    path = dir / "tmp/transition.fx";
  }
  std::string path;
};

TEST_F(D3DEffectT, EffectsAreNeverSharedButFoundByPath) {
  D3DEffect *a = nullptr, *b = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&a, path.c_str(), D3DXFX_NOT_CLONEABLE, nullptr), S_OK);
  ASSERT_EQ(D3D_CreateEffectFromFile(&b, path.c_str(), D3DXFX_NOT_CLONEABLE, nullptr), S_OK);
  EXPECT_NE(a, b);
  // Both effects match the path and the name, and each lookup returns a, the one created first.
  // The lookup by name takes no folder and ignores case.
  EXPECT_EQ(D3D_FindEffect(path.c_str()), a);
  EXPECT_EQ(D3D_FindEffectByName("TRANSITION.FX"), a);
  D3DXEFFECT_DESC d;
  ASSERT_EQ(a->pEffect->GetDesc(&d), S_OK);
  EXPECT_EQ(d.Techniques, 2u);
  EXPECT_EQ(d.Parameters, 3u);
  // The one function is the glsl block of universal; the technique plain only sets a state.
  EXPECT_EQ(d.Functions, 1u);
  a->Release();
  b->Release();
}

TEST_F(D3DEffectT, PassesSetTheirStatesAndEndPutsThemBack) {
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, path.c_str(), 0, nullptr), S_OK);
  ID3DXEffect* fx = e->pEffect;
  D3DXHANDLE tech = fx->GetTechniqueByName("universal");
  ASSERT_NE(tech, nullptr);
  EXPECT_EQ(fx->GetTechniqueByName("missing"), nullptr);
  ASSERT_EQ(fx->SetTechnique(tech), S_OK);
  uint32_t passes = 0;
  // SetTechnique has to come first, because the pass count is that of the chosen technique: 1 for
  // universal. Begin also makes e the active effect, before any pass is begun.
  ASSERT_EQ(e->Begin(&passes, 0), S_OK);
  EXPECT_EQ(passes, 1u);
  EXPECT_EQ(D3D_GetActiveEffect(), e);
  ASSERT_EQ(fx->BeginPass(0), S_OK);
  DWORD v;
  Dev()->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, (DWORD)D3DBLEND_SRCALPHA);
  Dev()->GetSamplerState(1, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, (DWORD)D3DTEXF_LINEAR);
  Dev()->GetSamplerState(1, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, (DWORD)D3DTADDRESS_CLAMP);
  // Here the parameter's name itself serves as the handle, while GetFloat below takes the handle
  // from GetParameterByName. Both must reach the same value, 0.75 instead of the 0.25 in the file.
  EXPECT_EQ(fx->SetFloat("Smooth", 0.75f), S_OK);
  float f = 0;
  fx->GetFloat(fx->GetParameterByName(nullptr, "Smooth"), &f);
  EXPECT_EQ(f, 0.75f);
  EXPECT_EQ(fx->SetFloat("Tint", 1.0f), S_OK);  // a float4 takes a float in its first slot
  EXPECT_EQ(fx->SetMatrix("Smooth", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(fx->SetFloat("Nope", 1.0f), D3DERR_INVALIDCALL);
  // The two refused calls above only return an error code; the pass stays open and can still
  // commit its changes.
  EXPECT_EQ(fx->CommitChanges(), S_OK);
  fx->EndPass();
  EXPECT_EQ(e->End(), S_OK);
  EXPECT_EQ(D3D_GetActiveEffect(), nullptr);
  Dev()->GetRenderState(D3DRS_SRCBLEND, &v);
  // ONE and POINT are Direct3D 9's defaults, which this fresh device held before Begin. They are
  // read only after End, since End is the call expected to restore what the pass changed.
  EXPECT_EQ(v, (DWORD)D3DBLEND_ONE);
  Dev()->GetSamplerState(1, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, (DWORD)D3DTEXF_POINT);
  e->Release();
}

TEST_F(D3DEffectT, OnlyOneEffectIsActive) {
  D3DEffect *a = nullptr, *b = nullptr;
  D3D_CreateEffectFromFile(&a, path.c_str(), 0, nullptr);
  D3D_CreateEffectFromFile(&b, path.c_str(), 0, nullptr);
  // The name is set before Begin because the warning checked below ends with it.
  a->SetName("first");
  ASSERT_EQ(a->Begin(nullptr, 0), S_OK);
  ASSERT_EQ(a->Begin(nullptr, 0), S_OK);  // again: ends itself with a warning
  EXPECT_TRUE(Logged("D3DEffect::Begin: first"));
  // b begins while a is still active and simply takes its place; no End on a is needed first.
  ASSERT_EQ(b->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(D3D_GetActiveEffect(), b);
  // Ending an effect that is not the active one leaves the active one alone.
  a->End();
  EXPECT_EQ(D3D_GetActiveEffect(), b);
  b->SetName(nullptr);
  // Clearing the log here means the destructor line can only come from the Release that follows.
  Debug().clear();
  // b is released while active and without an End. Its destruction must also reset the active
  // effect to null, or later code would hold a dangling pointer.
  b->Release();
  EXPECT_TRUE(Logged("D3DEffect::destructor: (no name)"));
  EXPECT_EQ(D3D_GetActiveEffect(), nullptr);
  a->Release();
}

// One broken effect text and the message expected in the log. The message is searched for as a
// substring, so it need not be a whole log line.
struct BadEffect {
  const char* text;
  const char* message;
};

TEST_F(D3DEffectT, LoadFailuresLogTheCompilerMessage) {
  // The number in brackets is the line, counted from 1, where parsing stopped: "// nothing\n"
  // fails at 2 because its newline was already passed. 1e39 is out of range because a float ends
  // near 3.4e38. In the last row the space after \xFE is needed, since the b of "binary" is a hex
  // digit and would be read as part of the escape.
  const BadEffect cases[] = {
      {"technique t { pass p { Bogus = 1; } }", "effect(1): error: unknown render state 'Bogus'"},
      {"float x = ;", "effect(1): error: bad number ';'"},
      {"float4 v = {1, 2};\ntechnique t { pass p { } }", "effect(1): error: parameter 'v' needs 4 values"},
      {"// nothing\n", "effect(2): error: no technique"},
      {"technique t { pass p { SrcBlend = PURPLE; } }", "effect(1): error: bad value 'PURPLE' for SrcBlend"},
      {"technique t { pass p { Sampler9.MinFilter = LINEAR; } }",
       "effect(1): error: bad sampler in 'Sampler9.MinFilter'"},
      {"technique t { pass p { Sampler0.Colour = LINEAR; } }",
       "effect(1): error: unknown sampler state 'Colour'"},
      {"technique t { pass p { } }\ntechnique none { }", "effect(2): error: technique 'none' has no pass"},
      {"float4 Lights[1024];\ntechnique t { pass p { } }",
       "effect(1): error: array 'Lights' has 1024 elements; at most 256"},
      {"float Far = 1e39;\ntechnique t { pass p { } }", "effect(1): error: float value '1e39' out of range"},
      {"float2 Edge = { 1, -1e39 };\ntechnique t { pass p { } }",
       "effect(1): error: float value '-1e39' out of range"},
      {"\x01\x09\xFF\xFE binary",
       "effect: compiled effect binaries cannot be read; the effect must be in the text format"},
  };
  for (const BadEffect& c : cases) {
    vgtest::WriteFile(dir / "tmp/bad.fx", c.text);
    Debug().clear();
    // A non-null start value proves that a failed creation writes null to the pointer. It is never
    // dereferenced.
    D3DEffect* e = reinterpret_cast<D3DEffect*>(1);
    EXPECT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/bad.fx").c_str(), 0, nullptr), D3DXERR_INVALIDDATA)
        << c.text;
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(Debug().find(c.message), std::string::npos) << Debug();
    EXPECT_TRUE(Logged("D3DEffect::Load: D3DXERR_INVALIDDATA"));
    EXPECT_TRUE(Logged("D3DEffect::Load: " + (dir / "tmp/bad.fx"))) << Debug();
  }
  // After a dozen failed loads the global list must be empty: a failed effect may not stay
  // registered.
  EXPECT_TRUE(g_EffectList.empty());
}

TEST_F(D3DEffectT, TheShaderKindFindsTheTextEffectWhenNoCompiledOneExists) {
  vgtest::WriteFile(dir / "bin/shader/transition.fx", kEffect);
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, GetFilePath(17, "transition"), D3DXFX_NOT_CLONEABLE, nullptr), S_OK);
  // The effect's name is the file name with its extension but without its folders.
  EXPECT_STREQ(e->name, "transition.fx");
  e->Release();
  // A compiled binary beside it is taken first, and cannot be read.
  vgtest::WriteFile(dir / "bin/shader/transition.fxo", std::string("\x01\x09\xFF\xFE\0\0\0\0", 8));
  Debug().clear();
  // The text effect is still in the folder, so this failure also shows that there is no falling
  // back to it once a binary is found.
  EXPECT_EQ(D3D_CreateEffectFromFile(&e, GetFilePath(17, "transition"), D3DXFX_NOT_CLONEABLE, nullptr),
            D3DXERR_INVALIDDATA);
  EXPECT_NE(Debug().find("compiled effect binaries cannot be read"), std::string::npos);
}

TEST_F(D3DEffectT, AnEffectLivesThroughADeviceReset) {
  D3DEffect* e = nullptr;
  ASSERT_EQ(D3D_CreateEffectFromFile(&e, path.c_str(), 0, nullptr), S_OK);
  // 0.5 differs from the 0.25 in the file, so reading it after the reset shows that the value was
  // kept and not loaded afresh.
  e->pEffect->SetFloat("Smooth", 0.5f);
  gfx::RecordedCalls().clear();
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  float f = 0;
  e->pEffect->GetFloat("Smooth", &f);
  EXPECT_EQ(f, 0.5f);  // parameters survive, as they do across OnLostDevice/OnResetDevice
  uint32_t passes = 0;
  ASSERT_EQ(e->Begin(&passes, 0), S_OK);
  EXPECT_EQ(e->pEffect->BeginPass(0), S_OK);
  e->pEffect->EndPass();
  e->End();
  e->Release();
}

TEST_F(D3DEffectT, AMissingShaderFileIsOutOfMemory) {
  D3DEffect* e = nullptr;
  // A file that cannot be found gives a different code from one that cannot be parsed, which gives
  // D3DXERR_INVALIDDATA.
  EXPECT_EQ(D3D_CreateEffectFromFile(&e, (dir / "tmp/none.fx").c_str(), 0, nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(e, nullptr);
}

TEST_F(D3DEffectT, SurfacesRememberHowTheyWereMade) {
  D3DSurface *rt = nullptr, *ds = nullptr, *off = nullptr;
  ASSERT_EQ(D3D_CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, 0, 0, TRUE, &rt, nullptr), S_OK);
  ASSERT_EQ(D3D_CreateDepthStencilSurface(32, 16, D3DFMT_D24X8, 0, 0, FALSE, &ds, nullptr), S_OK);
  ASSERT_EQ(D3D_CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &off, nullptr), S_OK);
  // -1 marks a flag that the kind of surface does not have. A render target has lockable but no
  // discard, a depth-stencil surface has no lockable, and a plain surface has no discard.
  EXPECT_EQ(rt->lockable, TRUE);
  EXPECT_EQ(rt->discard, -1);
  EXPECT_EQ(ds->lockable, -1);
  EXPECT_EQ(off->discard, -1);
  // Kept to compare by address after the reset: the same pointer means the surface was not made
  // again.
  IDirect3DSurface9* sysSurface = off->pSurface;
  ASSERT_EQ(g_pD3DApp->Reset(nullptr), S_OK);
  // Default-pool surfaces were made again alike; the system-memory one was untouched.
  D3DSURFACE_DESC d;
  ds->pSurface->GetDesc(&d);
  EXPECT_EQ(d.Format, (D3DFORMAT)D3DFMT_D24X8);
  EXPECT_EQ(d.Width, 32u);
  EXPECT_EQ(off->pSurface, sysSurface);
  auto& calls = gfx::RecordedCalls();
  // The recorded text is width, height, format number and the last flag. D3DFMT_D24X8 is 77 and
  // was made with discard FALSE, hence 0; D3DFMT_A8R8G8B8 is 21 and was made lockable, hence 1.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CreateDepthStencilSurface 32 16 77 0"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CreateRenderTarget 32 16 21 1"), calls.end());
  D3DSurface* failed = nullptr;
  EXPECT_EQ(D3D_CreateRenderTarget(0, 0, D3DFMT_A8R8G8B8, 0, 0, FALSE, &failed, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(failed, nullptr);
  EXPECT_TRUE(Logged("D3DSurface::CreateRenderTarget: D3DERR_INVALIDCALL"));
  rt->Release();
  ds->Release();
  off->Release();
}

}  // namespace
