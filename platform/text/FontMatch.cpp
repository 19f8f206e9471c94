#include "platform/text/FontMatch.h"

#include <fontconfig/fontconfig.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "platform/text/Cp932.h"

namespace text {
namespace {

// The faces the game names, with the installed families drawn in their place. The game's
// gothic is fixed pitch (half-width characters exactly half an em), as IPAGothic is.
struct FaceAlias {
  const char* game;  // UTF-8
  const char* family;
};
constexpr FaceAlias kAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"},     {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"ＭＳ 明朝", "IPAMincho"},         {"ＭＳ Ｐ明朝", "IPAPMincho"},
    {"ＭＳ ＵＩ Gothic", "IPAPGothic"}, {"MS Gothic", "IPAGothic"},
    {"MS PGothic", "IPAPGothic"},       {"MS UI Gothic", "IPAPGothic"},
    {"MS Mincho", "IPAMincho"},         {"MS PMincho", "IPAPMincho"},
};

std::mutex g_matchMutex;
std::map<std::tuple<std::string, bool, bool>, FaceFile> g_matchCache;

// The preload of the configuration, while it runs: a face asked for meanwhile waits for it.
std::mutex g_preloadMutex;
std::condition_variable g_preloadDone;
bool g_preloading = false;  // under g_preloadMutex
int g_preloadWaiters = 0;   // under g_preloadMutex

void WaitForPreload() {
  std::unique_lock<std::mutex> lock(g_preloadMutex);
  if (!g_preloading) return;
  ++g_preloadWaiters;
  g_preloadDone.wait(lock, [] { return !g_preloading; });
  --g_preloadWaiters;
}

void EndPreload() {
  std::lock_guard<std::mutex> lock(g_preloadMutex);
  g_preloading = false;
  g_preloadDone.notify_all();
}

void LoadConfiguration() { FcInit(); }

// *named: whether one of the found face's family names is the one asked for.
bool Match(FcConfig* config, const std::string& family, bool bold, bool italic, FaceFile* out,
           bool* named = nullptr) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  if (!family.empty())
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!found) return false;
  bool ok = false;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file) {
    out->path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) out->index = index;
    FcChar8* fam = nullptr;
    if (FcPatternGetString(found, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
      out->family = reinterpret_cast<const char*>(fam);
    if (named) {
      *named = false;
      for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
        if (fam && CompareNoCase(reinterpret_cast<const char*>(fam), family) == 0) *named = true;
      }
    }
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(found, FC_SLANT, 0, &slant);
    // fontconfig's own rules may already have marked the match as emboldened or slanted
    // by a matrix, reporting the weight and slant asked for.
    FcBool embolden = FcFalse;
    FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden);
    FcMatrix* matrix = nullptr;
    bool slanted = FcPatternGetMatrix(found, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix &&
                   matrix->xy != 0;
    out->syntheticBold = bold && (embolden || weight < FC_WEIGHT_DEMIBOLD);
    out->syntheticItalic = italic && (slanted || slant == FC_SLANT_ROMAN);
    ok = true;
  }
  FcPatternDestroy(found);
  return ok;
}

}  // namespace

namespace {
const FaceAlias* FindAlias(const std::string& utf8) {
  for (const FaceAlias& a : kAliases) {
    if (CompareNoCase(utf8, a.game) == 0) return &a;
  }
  return nullptr;
}
}  // namespace

std::string MapFaceName(std::string_view cp932Face) {
  std::string utf8 = Cp932ToUtf8(cp932Face);
  const FaceAlias* alias = FindAlias(utf8);
  return alias ? alias->family : utf8;
}

bool IsGameFace(std::string_view cp932Face) { return FindAlias(Cp932ToUtf8(cp932Face)) != nullptr; }

bool MatchFace(std::string_view cp932Face, bool bold, bool italic, FaceFile* out) {
  // A second load of the whole configuration beside the preload's would cost as much again.
  WaitForPreload();
  std::string family = MapFaceName(cp932Face);
  auto key = std::make_tuple(family, bold, italic);
  std::lock_guard<std::mutex> lock(g_matchMutex);
  auto it = g_matchCache.find(key);
  if (it != g_matchCache.end()) {
    *out = it->second;
    return true;
  }
  if (!FcInit()) return false;
  FcConfig* config = FcConfigGetCurrent();
  FaceFile face;
  bool named = false;
  if (!Match(config, family, bold, italic, &face, &named)) return false;
  // A name that is not installed: fontconfig answers with its best guess; make that the
  // generic sans-serif face for Japanese rather than whatever comes first.
  if (!named) {
    FaceFile fallback;
    if (Match(config, "sans-serif", bold, italic, &fallback)) face = fallback;
  }
  g_matchCache.emplace(key, face);
  *out = face;
  return true;
}

// fontconfig installs its configuration with a compare-and-swap: a thread that asks it for the
// configuration while this load runs builds a whole one of its own instead of waiting. The faces
// the program matches wait for this load (MatchFace); others (GTK's own text) do not block on it.
FontConfigPreload::FontConfigPreload() : FontConfigPreload(&LoadConfiguration) {}

FontConfigPreload::FontConfigPreload(void (*load)()) {
  {
    std::lock_guard<std::mutex> lock(g_preloadMutex);
    g_preloading = true;
  }
  try {
    m_thread = std::thread([load] {
      load();
      EndPreload();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the first text loads it where it is needed, as before.
    EndPreload();
  }
}

int FontPreloadWaitersForTest() {
  std::lock_guard<std::mutex> lock(g_preloadMutex);
  return g_preloadWaiters;
}

FontConfigPreload::~FontConfigPreload() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace text
