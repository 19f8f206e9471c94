// Sprite files written from descriptions into the program's sprite folder, with their
// textures, over a device of the recording backend (or EGL for the GL tests).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "framework/d3d/D3DFixture.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "framework/ui/Sprite.h"
#include "framework/ui/SpriteBuilder.h"
#include "framework/ui/SpriteData.h"
#include "platform/audio/AudioTest.h"

class SpriteFixture : public D3DFixture {
 protected:
  void SetUpSprites(gfx::Backend backend) {
    audio::SetBackend(audio::Backend::Test);
    audio::test::ResetControls();
    ASSERT_EQ(DS_Create(nullptr, nullptr), DS_OK);
    SetUpDevice(backend, 64, 48);
    std::filesystem::create_directories(std::string(dir / "bin/sprite"));
    std::filesystem::create_directories(std::string(dir / "bin/sound"));
  }
  void TearDown() override {
    DestroyAllSprites();
    EXPECT_TRUE(g_SpriteList.empty());
    EXPECT_TRUE(g_SpriteDataList.empty()) << "sprite data left behind";
    ResetSpritesForTest();
    SetSpriteSoundSetting(nullptr);
    DS_Release();
    audio::test::ResetControls();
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
  // bin/sound/NAME: a WAVE file of a few 16-bit mono samples.
  void WriteSound(const std::string& name) {
    const std::string samples("\x10\x00\x20\x00\x30\x00\x40\x00\x50\x00\x60\x00\x70\x00\x80\x00", 16);
    std::string wav = "RIFF";
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) wav += char(v >> (8 * i));
    };
    put32(36 + uint32_t(samples.size()));
    wav += "WAVEfmt ";
    put32(16);
    wav += std::string("\x01\x00\x01\x00", 4);  // PCM, mono
    put32(22050);
    put32(44100);
    wav += std::string("\x02\x00\x10\x00", 4);  // 2 bytes a frame, 16 bits
    wav += "data";
    put32(uint32_t(samples.size()));
    vgtest::WriteFile(std::string(dir / ("bin/sound/" + name)), wav + samples);
  }
  // Sounds started on the test output so far; FinishSounds lets every playing sound end.
  static size_t SoundsStarted() { return audio::test::Plays().size(); }
  static void FinishSounds() { audio::test::Pull(256); }
  // The command words of an animation's record, its end word included.
  static std::vector<uint16_t> Words(const SpriteData* data, const std::string& name) {
    std::vector<uint16_t> out;
    data->ForEachAnimation([&](const char* n, const uint16_t* w, size_t count) {
      if (out.empty() && n == name) out.assign(w, w + count);
    });
    return out;
  }
};
