// The user-interface sounds as files on a test sound device: each "se00N" is a short WAVE
// whose first sample is N, so the device's record of plays names the sounds played.
#pragma once
#include <string>
#include <vector>

#include "framework/sound/DirectSound.h"
#include "platform/audio/AudioTest.h"
#include "support/TestSupport.h"

// Writes the four sounds below the executable folder `exeDir` and makes the device.
inline void InstallSystemSounds(const std::string& exeDir) {
  for (int n = 1; n <= 4; ++n) {
    const auto samples = vgtest::Samples16(std::vector<int16_t>(100, static_cast<int16_t>(n)));
    vgtest::WriteFile(exeDir + "/sound/se00" + std::to_string(n) + ".wav",
                      vgtest::MakeWav(1, 44100, 16, samples));
  }
  audio::SetBackend(audio::Backend::Test);
  audio::test::ResetControls();
  DS_Create(nullptr, nullptr);
}

inline void RemoveSystemSounds() {
  DS_Release();
  audio::test::ResetControls();
}

// Forgets the sounds played so far (the device and the files stay).
inline void ForgetPlayedSystemSounds() { audio::test::ResetControls(); }

// The sounds started since the device was made (or last forgotten), by name.
inline std::vector<std::string> PlayedSystemSounds() {
  std::vector<std::string> names;
  for (const auto& p : audio::test::Plays()) names.push_back("se00" + std::to_string(p.firstSample));
  return names;
}
