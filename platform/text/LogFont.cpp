/*
 * Packs font settings into a fixed-size key and reads the face name back out.
 */
#include "platform/text/LogFont.h"

#include "platform/text/Cp932.h"

namespace text {

LOGFONTA MakeLogFont(const char* cp932Face, int32_t height, int32_t weight, uint8_t charSet,
                     uint8_t quality) {
  LOGFONTA lf;
  // SameKey compares raw bytes, so stray bytes in unset fields or after the name would make equal
  // fonts differ.
  std::memset(&lf, 0, sizeof(lf));
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = charSet;
  lf.lfQuality = quality;
  if (cp932Face) {
    // Stopping at 31 bytes leaves the last zeroed byte as terminator.
    std::string_view face = CutToLength(cp932Face, sizeof(lf.lfFaceName) - 1);
    std::memcpy(lf.lfFaceName, face.data(), face.size());
  }
  return lf;
}

std::string FaceName(const LOGFONTA& key) {
  size_t n = 0;
  while (n < sizeof(key.lfFaceName) && key.lfFaceName[n] != '\0') ++n;
  return std::string(key.lfFaceName, n);
}

}  // namespace text
