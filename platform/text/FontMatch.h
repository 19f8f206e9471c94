// Face names of the game mapped to installed font files through fontconfig.
#pragma once
#include <string>
#include <string_view>
#include <thread>

namespace text {

struct FaceFile {
  std::string path;           // font file (UTF-8), empty when nothing matched
  int index = 0;              // face index inside a collection
  std::string family;         // family that fontconfig chose
  bool syntheticBold = false;    // bold asked for, the face has none: embolden the outlines
  bool syntheticItalic = false;  // italic asked for, the face has none: slant the outlines
};

// The installed family that stands in for a face name of the game (CP932 bytes), e.g.
// "ＭＳ ゴシック" -> "IPAGothic" and "ＭＳ Ｐ明朝" -> "IPAPMincho"; other names are returned
// as UTF-8 unchanged.
std::string MapFaceName(std::string_view cp932Face);

// Whether the name is one of the game's faces that an installed family stands in for.
// Those faces have no internal leading (their cell is one em high); the families drawn in
// their place have taller cells.
bool IsGameFace(std::string_view cp932Face);

// The font file for a face name (CP932), bold or not, italic or not. A name that is not
// installed falls back to a sans-serif face that covers Japanese. Results are cached; safe
// from any thread. False when fontconfig finds no scalable font at all.
bool MatchFace(std::string_view cp932Face, bool bold, bool italic, FaceFile* out);

// Loads fontconfig's configuration and font caches on a thread of its own while it lives, so
// that the first text laid out (the launcher's, the game's) finds them ready instead of loading
// them on the main thread. Made once at the program's start, before the window layer; its end
// waits for the load. MatchFace waits for it too, rather than loading a second configuration.
class FontConfigPreload {
 public:
  FontConfigPreload();
  // Tests: the same with load in place of fontconfig's (a load held until the test lets it go).
  explicit FontConfigPreload(void (*load)());
  ~FontConfigPreload();
  FontConfigPreload(const FontConfigPreload&) = delete;
  FontConfigPreload& operator=(const FontConfigPreload&) = delete;

 private:
  std::thread m_thread;
};

// Tests: the callers of MatchFace waiting for a preload now.
int FontPreloadWaitersForTest();

}  // namespace text
