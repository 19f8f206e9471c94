// The movie layer's FFmpeg part, a shared module of its own (libvg_movie.so beside the
// executable): FFmpeg and the codec libraries it brings are loaded when the first movie opens,
// not at every start. movie::Clip (MovieClip.h) reaches the module through this table; the
// module holds the clip code itself (MovieClip.cpp and the parts it owns) and takes what it
// needs of the program's own libraries (the sound card) from the executable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/movie/MovieClip.h"

namespace movie {

inline constexpr const char* kMovieModuleFile = "libvg_movie.so";
inline constexpr int kMovieModuleVersion = 3;

// Each entry is the Clip operation of the same name on the module's own clip.
struct ClipModule {
  int version;  // kMovieModuleVersion
  void* (*open)(const std::string& path, std::function<void()> notify, HRESULT* result, std::string* error);
  void (*destroy)(void* clip);
  int (*width)(const void* clip);
  int (*height)(const void* clip);
  bool (*hasAudio)(const void* clip);
  void (*fitPictures)(void* clip, int maxWidth, int maxHeight);
  void (*attachSound)(void* clip, audio::SoundBuffer* card, int latencyFrames);
  void (*run)(void* clip);
  void (*stop)(void* clip);
  void (*rewind)(void* clip);
  bool (*running)(const void* clip);
  bool (*getEvent)(void* clip, long* code);
  bool (*takeFrame)(void* clip, std::vector<uint32_t>* argb);
  bool (*takeFrameInto)(void* clip, void* bits, size_t pitch, int rows);
  bool (*currentFrame)(void* clip, std::vector<uint32_t>* argb);
  void (*takeAudio)(void* clip, std::vector<int16_t>* out);
  int (*damagedPackets)(const void* clip);
  std::string (*takeLeftOut)(void* clip);
  void (*acknowledge)(void* clip);
  bool (*settled)(const void* clip);
  int (*picturesPassedOver)(const void* clip);
  int64_t (*mostSoundHeld)(const void* clip);
  size_t (*mostQueuedBytes)(const void* clip);
  test::Controls& (*controls)();
  void (*resetControls)();
};

namespace test {
// The next clip loads the module again (after sys::SetModuleDirOverride); a module already
// loaded stays in memory.
void ForgetModule();
}  // namespace test

}  // namespace movie

// The module's one entry point.
extern "C" const movie::ClipModule* vg_movie_module();
