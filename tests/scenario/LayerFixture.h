// Layers over a device of the recording backend (or EGL for the GL tests) with sprites and
// the sound device, a 128 x 72 back buffer that is the whole visual area (screen scale 0.1),
// and pictures, rule pictures and sprites written into the program's folders.
#pragma once
#include <filesystem>
#include <string>

#include "app/StartupSettings.h"
#include "framework/ui/SpriteFixture.h"
#include "scenario/Layer.h"
#include "scenario/LayerDraw.h"
#include "scenario/LayerEffects.h"
#include "scenario/ScenarioFixture.h"
#include "scenario/StandLayers.h"

class LayerFixture : public SpriteFixture {
 protected:
  static constexpr UINT W = 128, H = 72;

  void SetUpLayers(gfx::Backend backend) {
    ResetScenarioForTest();
    ResetStartupSettingsForTest();
    ComputeScreenScale(W, H);
    audio::SetBackend(audio::Backend::Test);
    audio::test::ResetControls();
    ASSERT_EQ(DS_Create(nullptr, nullptr), DS_OK);
    SetUpDevice(backend, W, H);
    for (const char* folder :
         {"bin/sprite", "bin/sound", "bin/bmp/visual", "bin/bmp/stand", "bin/bmp/trans", "bin/shader"})
      std::filesystem::create_directories(std::string(dir / folder));
  }
  void TearDown() override {
    ResetScenarioForTest();
    ResetStartupSettingsForTest();
    SpriteFixture::TearDown();
  }
  // bin/bmp/FOLDER/NAME.png of one colour.
  void WritePicture(const std::string& path, UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    WritePng("bin/bmp/" + path + ".png", w, h, texel);
  }
  static LayerEntry* Entry(const char* name) { return FindLayerEntry(name); }
  static std::string Names() {
    std::string s;
    for (const LayerEntry& e : g_LayerList) s += (s.empty() ? "" : " ") + e.name;
    return s;
  }
  static int Alpha(const char* name) { return static_cast<int>(FindLayerPlane(name)->color >> 24); }
};
