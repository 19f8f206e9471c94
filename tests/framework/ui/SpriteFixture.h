// Sprite files written from descriptions into the program's sprite folder, with their
// textures, over a device of the recording backend (or EGL for the GL tests).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "framework/d3d/D3DFixture.h"
#include "framework/ui/Sprite.h"
#include "framework/ui/SpriteBuilder.h"
#include "framework/ui/SpriteData.h"

class SpriteFixture : public D3DFixture {
 protected:
  void SetUpSprites(gfx::Backend backend) {
    SetUpDevice(backend, 64, 48);
    std::filesystem::create_directories(std::string(dir / "bin/sprite"));
    std::filesystem::create_directories(std::string(dir / "bin/sound"));
  }
  void TearDown() override {
    DestroyAllSprites();
    EXPECT_TRUE(g_SpriteList.empty());
    EXPECT_TRUE(g_SpriteDataList.empty()) << "sprite data left behind";
    ResetSpritesForTest();
    D3DFixture::TearDown();
  }
  // bin/sprite/NAME.spr from a description.
  void WriteSprite(const std::string& name, const std::string& description) {
    SpriteSource source;
    std::string error, image;
    ASSERT_TRUE(SpriteParseDescription(description, &source, &error)) << error;
    ASSERT_TRUE(SpriteWriteImage(source, &image, &error)) << error;
    vgtest::WriteFile(std::string(dir / ("bin/sprite/" + name + ".spr")), image);
  }
  // bin/sprite/NAME: a picture of w x h pixels made by texel(x, y).
  void WriteTexture(const std::string& name, UINT w, UINT h, uint32_t (*texel)(UINT, UINT)) {
    WritePng("bin/sprite/" + name, w, h, texel);
  }
  void WriteSound(const std::string& name) {
    vgtest::WriteFile(std::string(dir / ("bin/sound/" + name)), "OggS");
  }
  // The command words of an animation's record, its end word included.
  static std::vector<uint16_t> Words(const SpriteData* data, const std::string& name) {
    std::vector<uint16_t> out;
    data->ForEachAnimation([&](const char* n, const uint16_t* w, size_t count) {
      if (out.empty() && n == name) out.assign(w, w + count);
    });
    return out;
  }
};
