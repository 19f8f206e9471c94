// The bundled sample game's scripts, written from the source tree where the scenario tests
// look for scripts. The one the build precompiles is given as its source.
#pragma once
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace vgtest {

// `write(name, source)` for every script; returns false when the folder cannot be read.
template <typename Write>
bool WriteSampleGameScripts(Write write) {
  const std::string game = std::string(VG_SOURCE_DIR) + "/game";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(game + "/script", error)) {
    if (entry.path().extension() != ".scb") continue;
    write(entry.path().stem().string(), ReadFile(entry.path().string()));
  }
  write("epilogue", ReadFile(game + "/source/epilogue.lua"));
  return !error;
}

}  // namespace vgtest
