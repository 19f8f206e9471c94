// The GDI text types: SIZE, and the 60-byte font description the game stores, compares and
// passes around (the Windows LOGFONTA layout, field for field). Fonts are shared by comparing these bytes, so the
// struct has no padding and callers zero it before filling it in.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

struct LOGFONTA {
  int32_t lfHeight;       // < 0: character (em) height; > 0: cell height; 0: default
  int32_t lfWidth;        // average character width; 0 = from the height
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;       // 400 normal, 700 bold
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;      // 128 = Shift-JIS
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;      // 3 = not antialiased, 4 = antialiased
  uint8_t lfPitchAndFamily;
  char lfFaceName[32];    // CP932, NUL-terminated
};
static_assert(sizeof(LOGFONTA) == 60, "LOGFONTA keeps its 60-byte layout");

// Width and height of a measured text (GDI's SIZE).
struct SIZE {
  int32_t cx;
  int32_t cy;
};

constexpr int32_t FW_DONTCARE = 0;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SHIFTJIS_CHARSET = 128;
constexpr uint8_t DEFAULT_QUALITY = 0;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t VARIABLE_PITCH = 2;

namespace text {

// A zeroed key with the given CP932 face name (cut to 31 bytes on a character boundary),
// height, weight, character set and quality.
LOGFONTA MakeLogFont(const char* cp932Face, int32_t height, int32_t weight = FW_NORMAL,
                     uint8_t charSet = SHIFTJIS_CHARSET, uint8_t quality = ANTIALIASED_QUALITY);

// The face name as a string, bounded by the 32-byte field even without a terminator.
std::string FaceName(const LOGFONTA& key);

inline bool SameKey(const LOGFONTA& a, const LOGFONTA& b) {
  return std::memcmp(&a, &b, sizeof(LOGFONTA)) == 0;
}

}  // namespace text
