/*
 * Uploads the device's fixed-function state to D3DX effects under their parameter names.
 * CreateFrom finds or loads the effect, BeginTechnique opens its first pass, the upload methods
 * read transforms, lights, material and fog back from the device, and End closes the pass.
 * Parameters set while a pass is open reach the next draw only through CommitChanges, which is why
 * each object upload finishes with it. The device state therefore has to be in place before the
 * upload. Without an effect nothing is uploaded.
 */
#include "scene3d/shader/ShaderEffects.h"

#include <cstring>

#include "framework/base/FilePath.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DEffect.h"
#include "framework/d3d/D3DTexture.h"
#include "scene3d/shader/FixedFunctionState.h"

namespace {

IDirect3DDevice9* Device() { return g_pD3DApp ? g_pD3DApp->pDevice : nullptr; }

DWORD RenderState(D3DRENDERSTATETYPE state) {
  DWORD v = 0;
  if (IDirect3DDevice9* dev = Device()) dev->GetRenderState(state, &v);
  return v;
}

// Float render states are held as the bits of the float in a DWORD, so the bits are copied; a
// numeric cast would turn a stored 1.0f into 1065353216.
float FloatState(D3DRENDERSTATETYPE state) {
  const DWORD bits = RenderState(state);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX out;
  // A matrix with no inverse, such as a world scaled to zero, makes the call return null; the
  // identity then stands in, so the result is never left unset.
  if (!D3DXMatrixInverse(&out, nullptr, &m)) D3DXMatrixIdentity(&out);
  return out;
}

D3DXVECTOR4 Transform(float x, float y, float z, float w, const D3DXMATRIX& m) {
  const D3DXVECTOR4 v(x, y, z, w);
  D3DXVECTOR4 out;
  D3DXVec4Transform(&out, &v, &m);
  return out;
}

// w passes through untouched. Only x, y and z are brought to length 1, which takes out the scale
// the inverse world matrix puts on a direction.
D3DXVECTOR4 NormalisedXyz(const D3DXVECTOR4& v) {
  D3DXVECTOR3 xyz(v.x, v.y, v.z), n;
  D3DXVec3Normalize(&n, &xyz);
  return {n.x, n.y, n.z, v.w};
}

// Reads 0xAARRGGBB and drops the alpha: 0xFF804020 gives about (0.50, 0.25, 0.13, 0) with scales
// of 1.
D3DXVECTOR4 ColourOf(D3DCOLOR c, float scaleR = 1, float scaleG = 1, float scaleB = 1) {
  return {((c >> 16) & 0xFF) * scaleR / 255.0f, ((c >> 8) & 0xFF) * scaleG / 255.0f,
          (c & 0xFF) * scaleB / 255.0f, 0};
}

IDirect3DBaseTexture9* Texture(D3DTexture* t) { return t ? t->pTexture : nullptr; }

// The light as the material effect reads it: object-space position and direction, and some
// fields rewritten into flags per type.
D3DLIGHT9 EffectLight(uint32_t index, bool lighting, const D3DXMATRIX& inverseWorld) {
  IDirect3DDevice9* dev = Device();
  BOOL enabled = FALSE;
  D3DLIGHT9 l{};
  if (FAILED(dev->GetLightEnable(index, &enabled))) enabled = FALSE;
  dev->GetLight(index, &l);
  const D3DCOLORVALUE black{0, 0, 0, 0}, white{1, 1, 1, 1};
  if (enabled && index < g_pD3DApp->caps.MaxActiveLights) {
    // w = 0 keeps the translation of the world out of the direction, while the position below
    // takes it in with w = 1.
    const D3DXVECTOR4 d =
        NormalisedXyz(Transform(l.Direction.x, l.Direction.y, l.Direction.z, 0, inverseWorld));
    const D3DXVECTOR4 p = Transform(l.Position.x, l.Position.y, l.Position.z, 1, inverseWorld);
    l.Direction = {d.x, d.y, d.z};
    l.Position = {p.x, p.y, p.z};
    if (!lighting) l.Diffuse = white, l.Specular = black, l.Ambient = black;
  } else {
    // A light that is off, or past the device's limit, gets a type that matches no case, so the
    // default branch clears its remaining fields.
    l.Type = D3DLIGHT_FORCE_DWORD;
    l.Diffuse = l.Specular = l.Ambient = black;
  }
  switch (l.Type) {
    case D3DLIGHT_POINT:
      l.Direction = {0, 0, 0};
      l.Range = 1, l.Falloff = 0, l.Theta = 0, l.Phi = 0;
      break;
    case D3DLIGHT_SPOT: l.Attenuation0 = 1, l.Attenuation1 = 0, l.Attenuation2 = 0; break;
    case D3DLIGHT_DIRECTIONAL:
      l.Position = {0, 0, 0};
      l.Range = 0, l.Falloff = 0, l.Attenuation0 = 1, l.Attenuation1 = 0, l.Attenuation2 = 0;
      // The cone angles mean nothing for a directional light, so they carry the lighting flag: 1
      // and 0 with lighting on, 0 and 1 with it off.
      l.Theta = lighting ? 1.0f : 0.0f;
      l.Phi = lighting ? 0.0f : 1.0f;
      break;
    default:
      l.Position = l.Direction = {0, 0, 0};
      l.Range = 0, l.Falloff = 0, l.Attenuation0 = 1, l.Attenuation1 = 0, l.Attenuation2 = 0, l.Theta = 0,
      l.Phi = 0;
      break;
  }
  return l;
}

}  // namespace

// ---- common ----

void CShaderEffect::Release() {
  if (effect) effect->Release();
  effect = nullptr;
}

ID3DXEffect* CShaderEffect::Fx() const { return effect ? effect->pEffect : nullptr; }

HRESULT CShaderEffect::CreateFrom(const char* path, const char* defaultName) {
  // The old reference goes first, so a refused path leaves the wrapper empty rather than on its
  // former effect.
  Release();
  if (!path && defaultName) path = GetFilePath(17, defaultName);
  if (!path) return E_INVALIDARG;
  if (D3DEffect* shared = D3D_FindEffect(path)) {
    effect = shared;
    ++effect->refCount;
    return S_OK;
  }
  return D3D_CreateEffectFromFile(&effect, path, D3DXFX_NOT_CLONEABLE, nullptr);
}

void CShaderEffect::BeginTechnique(const char* technique) {
  if (!Fx()) return;
  // Begin starts whichever technique is current, so it has to be chosen first, and BeginPass is
  // valid only after Begin.
  Fx()->SetTechnique(Fx()->GetTechniqueByName(technique));
  effect->Begin(nullptr, 0);
  Fx()->BeginPass(0);
}

void CShaderEffect::End() {
  if (!Fx()) return;
  Fx()->EndPass();
  effect->End();
}

// ---- CMaterialEffect ----

const char* const CMaterialEffect::kTechniques[kTechniqueCount] = {"DefaultMap",  "DefaultMap2",  "NormalMap",
                                                                   "ParallaxMap", "ReflectMap",   "WaterMap",
                                                                   "UnderMap",    "WaterUnderMap"};

HRESULT CMaterialEffect::SetTechnique(int index) {
  // As unsigned, -1 becomes 4294967295, so one comparison refuses both ends of the range.
  if ((unsigned)index >= (unsigned)kTechniqueCount) return E_FAIL;
  technique = index;
  BeginTechnique(kTechniques[index]);
  return S_OK;
}

int CMaterialEffect::SetProjection() {
  if (Fx()) {
    const D3DXMATRIX p = DeviceTransform(D3DTS_PROJECTION);
    Fx()->SetMatrix("mP", &p);
  }
  return 0;
}

float CMaterialEffect::Aspect() const {
  // 1024 by 768 gives 0.75; a viewport not yet set has width 0 and gives 1 instead of a division
  // by zero.
  return reflectionViewport.Width ? (float)reflectionViewport.Height / (float)reflectionViewport.Width : 1.0f;
}

HRESULT CMaterialEffect::SetParameters(D3DTexture* decal, D3DTexture* normalMap, D3DTexture* reflectionMap,
                                       D3DTexture* underMap, float waterWave, float underWave,
                                       float heightScale) {
  ID3DXEffect* fx = Fx();
  if (!fx || !Device()) return E_FAIL;
  const D3DXMATRIX world = DeviceTransform(D3DTS_WORLD);
  D3DXMATRIX wv;
  const D3DXMATRIX view = DeviceTransform(D3DTS_VIEW);
  D3DXMatrixMultiply(&wv, &world, &view);
  fx->SetMatrix("mWV", &wv);
  // The eye is the origin of view space, so taking it back through world * view gives it in object
  // space, where the lights below are placed too.
  const D3DXVECTOR4 eye = Transform(0, 0, 0, 1, Inverse(wv));
  fx->SetVector("vEyePos", &eye);

  const bool lighting = RenderState(D3DRS_LIGHTING) != 0;
  const D3DXVECTOR4 ambient = lighting ? ColourOf(RenderState(D3DRS_AMBIENT)) : D3DXVECTOR4(0, 0, 0, 0);
  fx->SetVector("AmbientColor", &ambient);

  const D3DXMATRIX inverseWorld = Inverse(world);
  D3DLIGHT9 lights[8];
  for (uint32_t i = 0; i < 8; ++i) lights[i] = EffectLight(i, lighting, inverseWorld);
  // Copied as raw bytes, so LightObj in the effect has to keep the field order of D3DLIGHT9; the
  // same holds for Material and D3DMATERIAL9.
  fx->SetValue("LightObj", lights, sizeof lights);

  D3DMATERIAL9 material{};
  Device()->GetMaterial(&material);
  fx->SetValue("Material", &material, sizeof material);
  const D3DXVECTOR4 specular =
      lighting ? D3DXVECTOR4(material.Specular.r, material.Specular.g, material.Specular.b, 0)
               : D3DXVECTOR4(0, 0, 0, 0);
  fx->SetVector("LightSpecular", &specular);
  fx->SetFloat("Power", lighting ? material.Power : 0.0f);

  D3DXVECTOR4 fog(0, 0, 0, 0);
  if (RenderState(D3DRS_FOGENABLE)) {
    const float s = FloatState(D3DRS_FOGSTART), e = FloatState(D3DRS_FOGEND);
    // A fog without depth (start = end) has no linear factor: it is a hard edge at the start,
    // as for the billboards (CFogState::ApplyToSpecular), sent with z set and x the start.
    if (e != s) fog = {e / (e - s), -1.0f / (e - s), 0, 0};
    else fog = {s, 0, 1, 0};
  }
  fx->SetVector("vFog", &fog);
  fx->SetTexture("DecaleTex", Texture(decal));
  const D3DXMATRIX tex0 = DeviceTextureTransform(0), tex1 = DeviceTextureTransform(1);
  fx->SetMatrix("mTex0", &tex0);
  fx->SetMatrix("mTex1", &tex1);
  // Techniques 0 and 1 stop here, and the map parameters below keep what they held.
  if (technique == 0 || technique == 1) return fx->CommitChanges();

  if (normalMap) fx->SetTexture("NormalMap", Texture(normalMap));
  if (reflectionMap) {
    fx->SetTexture("ReflectMap", Texture(reflectionMap));
    fx->SetFloat("Aspect", Aspect());
    fx->SetFloat("WaterWave", waterWave);
  }
  // Sent in both cases, because a null reflectionMap leaves the earlier ReflectMap texture set in
  // the effect.
  fx->SetBool("ReflectEnable", reflectionMap != nullptr);
  if (underMap) {
    fx->SetTexture("UnderMap", Texture(underMap));
    fx->SetFloat("UnderWave", underWave);
  }
  fx->SetFloat("HeightScale", heightScale);
  return fx->CommitChanges();
}

// ---- CAlphaMaskEffect ----

int CAlphaMaskEffect::Begin() {
  ID3DXEffect* fx = Fx();
  if (!fx || !Device()) return 0;
  BeginTechnique("AlphaMask");
  D3DLIGHT9 light{};
  Device()->GetLight(0, &light);
  fx->SetInt("LightType", (int)light.Type);
  const D3DXMATRIX inverseWorld = Inverse(DeviceTransform(D3DTS_WORLD));
  const D3DXVECTOR4 dir =
      NormalisedXyz(Transform(light.Direction.x, light.Direction.y, light.Direction.z, 0, inverseWorld));
  const D3DXVECTOR4 pos = Transform(light.Position.x, light.Position.y, light.Position.z, 1, inverseWorld);
  fx->SetVector("vLightDir", &dir);
  fx->SetVector("vLightPos", &pos);
  // Negative values become 0, and so does NaN, which fails the comparison.
  auto positive = [](float v) { return v > 0 ? v : 0.0f; };
  const D3DXVECTOR4 att(positive(light.Attenuation0), positive(light.Attenuation1),
                        positive(light.Attenuation2), light.Range);
  fx->SetVector("LightAtt", &att);
  D3DMATERIAL9 m{};
  Device()->GetMaterial(&m);
  // Material and light colours are multiplied here, so the effect gets one product; alpha comes
  // from the material alone.
  const D3DXVECTOR4 diffuse(m.Diffuse.r * light.Diffuse.r, m.Diffuse.g * light.Diffuse.g,
                            m.Diffuse.b * light.Diffuse.b, m.Diffuse.a);
  const D3DXVECTOR4 lightAmbient(m.Ambient.r * light.Ambient.r, m.Ambient.g * light.Ambient.g,
                                 m.Ambient.b * light.Ambient.b, 0);
  const D3DXVECTOR4 specular(m.Specular.r, m.Specular.g, m.Specular.b, 0);
  fx->SetVector("LightDiffuse", &diffuse);
  fx->SetVector("LightAmbient", &lightAmbient);
  fx->SetVector("LightSpecular", &specular);
  fx->SetFloat("Power", m.Power);
  const D3DXVECTOR4 ambient = ColourOf(RenderState(D3DRS_AMBIENT), m.Ambient.r, m.Ambient.g, m.Ambient.b);
  fx->SetVector("AmbientColor", &ambient);
  const D3DXMATRIX projection = DeviceTransform(D3DTS_PROJECTION);
  fx->SetMatrix("mP", &projection);
  return 0;
}

void CAlphaMaskEffect::SetTransform(D3DTexture* decal) {
  ID3DXEffect* fx = Fx();
  if (!fx) return;
  D3DXMATRIX wv;
  const D3DXMATRIX world = DeviceTransform(D3DTS_WORLD), view = DeviceTransform(D3DTS_VIEW);
  D3DXMatrixMultiply(&wv, &world, &view);
  fx->SetMatrix("mWV", &wv);
  fx->SetTexture("DecaleTex", Texture(decal));
  // Also sends the light, material and projection values that Begin set in the open pass without
  // committing them.
  fx->CommitChanges();
}

// ---- CGlareEffect ----

void CGlareEffect::Begin() { BeginTechnique("Glare"); }

void CGlareEffect::SetTexture(D3DTexture* decal) {
  if (!Fx()) return;
  Fx()->SetTexture("DecaleTex", Texture(decal));
  Fx()->CommitChanges();
}
