// A device (recording, or EGL for the GL tests) with the 3D scene's global state put back
// after every test: the effect registry, the particle scene with its settings and camera,
// and the frame context.
#pragma once
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/base/Random.h"
#include "framework/d3d/D3DFixture.h"
#include "scene3d/D3DXInfo.h"
#include "scene3d/Effect.h"
#include "scene3d/SceneMgr.h"

class Scene3dFixture : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording, 64, 48);
    UseFullViewport();
  }
  void UseFullViewport() {
    D3DVIEWPORT9 v{0, 0, 64, 48, 0.0f, 1.0f};
    g_pD3DApp->SetViewport(&v);
  }
  void TearDown() override {
    SceneRelease();
    ShutdownEffects();
    *GetSceneInfo() = CSceneInfo();
    *GetSceneCamera() = CSceneCamera();
    g_SceneFov = 0;
    g_EffectFrameEnabled = false;
    g_EffectUpdateMask = g_EffectDrawMask = 0xFFFFFFFFu;
    g_EffectCurrentGroup = CEffect::kGroupCount;
    g_D3DXInfo.End();
    D3DFixture::TearDown();
  }
  // The calls of the recording device that start with the prefix.
  static std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : gfx::RecordedCalls())
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  // Linear table fog from start to end (view depths).
  void LinearFog(float start, float end) {
    Dev()->SetRenderState(D3DRS_FOGENABLE, TRUE);
    Dev()->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    DWORD bits;
    std::memcpy(&bits, &start, 4);
    Dev()->SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &end, 4);
    Dev()->SetRenderState(D3DRS_FOGEND, bits);
  }
  // A camera at the origin looking down +z with a 60 degree perspective.
  void LookDownZ() {
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    D3D_SetLookAt(&eye, &at, &up);
    D3D_SetPerspective(1.0471976f, 64.0f / 48.0f, 1.0f, 2000.0f);
  }
};
