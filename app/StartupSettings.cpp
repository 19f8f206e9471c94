/*
 * Loads the player's settings from registry section "main" into globals, and derives the window
 * colour, font size and picture rectangle from such values. Nearly all reads go through Read,
 * which leaves the default in place on failure and records in g_unreadSettings when the store
 * itself was unreadable. That record links the two directions: ReadUnreadSettings uses it to try
 * again, and WriteMainSetting uses it to avoid replacing a stored value with a default nobody
 * chose. ShownSettings keeps what a page displayed so that this comparison can be made when the
 * page closes.
 */
#include "app/StartupSettings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "app/QuitSignals.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "framework/base/Log.h"
#include "framework/base/Registry.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

// These initial values are the defaults for missing settings, since a failed Read changes nothing.
// ResetStartupSettingsForTest repeats them, so a new default has to be entered in both places.
int g_SoundVolume = 9500;
int g_MusicVolume = 8500;
int g_VoiceVolume = 10000;
int g_VoiceVolumeCurrent = 10000;
int g_VoicePower = 0;
float g_VoicePowerGain = 5.0f;
int g_MusicDevice = 1;
int g_BtlSkipEnable = 0;
int g_BtlTextVisible = 0;
int g_ShadowEnable = 1;
int g_GlareEnable = 1;
int g_BumpEnable = 1;
int g_ReflectLevel = 1;
HSV g_WndColorHSV = kDefaultWndColorHSV;
// Must stay the ARGB form of kDefaultWndColorHSV, as the two globals describe one colour.
uint32_t g_WndColor = 0xAA001E3Cu;
int g_BalloonEnable = 1;
int g_BalloonTime = 500;
int g_CursorAutoMove = 1;
int g_CursorSpeed = 4;
int g_WindowDisguiseType = 1;
int g_FullScreenDisguiseType = 1;
int g_DisableHitmark = 1;
int g_BitEffectVisible = 1;
int g_ShadowVisible = 1;
int g_BattleDifficulty = 0;
int g_EnableRescue = 1;
int g_ReserveRescue = 1;
int g_TextureFilterMin = 1;
int g_TextureFilterMag = 1;
int g_ConnectNetwork = 0;
int g_AutoUpdate = 0;
int g_Fullscreen = 0;
int g_DevType = 1;
int g_FieldReduce = 0;
int g_CharReduce = 0;
int g_HWCursor = 1;
int g_ShaderEnable = 1;
std::vector<uint8_t> g_UserAccount;

int g_FontSize = 24;
double g_ScreenScale = 1.0;
RECT g_VisualRect{0, 0, 1280, 720};

namespace {

// Larger account blocks than this are not ours: the stored block is a few hundred bytes.
constexpr uint32_t kMaxUserAccount = 64 * 1024;

// The settings that could not be read because the store could not be read then, with the
// global each was read into (null for a value read into a local): their globals hold
// defaults, not the player's values, which the store may well still have.
std::map<std::string, int*> g_unreadSettings;

// Notes whether the reads since `unreadableBefore` found the store unreadable.
void NoteRead(const char* name, int* global, uint64_t unreadableBefore) {
  // A changed count means a load failed on the store itself. A value that is merely absent leaves
  // the count alone and drops any older note, so its default may be saved normally.
  if (reg::UnreadableLoads() != unreadableBefore) g_unreadSettings[name] = global;
  else g_unreadSettings.erase(name);
}

// One 32-bit value of section "main"; a missing (or not 4-byte) value leaves *value as it is.
// `global`: *value is a global that a later ReadUnreadSettings may fill in.
bool Read(const char* name, int* value, bool global = true) {
  // Taken before GetRegistry, because NoteRead detects an unreadable store by comparing the count
  // with this one.
  const uint64_t before = reg::UnreadableLoads();
  int32_t v = 0;
  uint32_t got = 0;
  if (!GetRegistry(g_RegSectionMain, name, &v, 0, &got) || got != 4) {
    NoteRead(name, global ? value : nullptr, before);
    return false;
  }
  // A successful read ends an earlier failure, so WriteMainSetting no longer holds this setting
  // back.
  g_unreadSettings.erase(name);
  *value = v;
  return true;
}

// The colour in its ranges (hue 0..359, the rest 0..255): a stored colour is outside data, and
// larger components would overflow the conversion's products.
HSV InRange(const HSV& c) {
  // Hue is clamped, not wrapped: 400 becomes 359, not 40.
  return HSV{std::clamp(c.h, 0, 359), std::clamp(c.s, 0, 255), std::clamp(c.v, 0, 255), std::clamp(c.a, 0, 255)};
}

bool operator==(const HSV& x, const HSV& y) { return x.h == y.h && x.s == y.s && x.v == y.v && x.a == y.a; }

}  // namespace

// Works on a clamped copy, so the caller's colour is not altered. Hue picks one of six 60-degree
// sectors; in each, one channel is v, one is the minimum p, and the third moves between them.
uint32_t HsvToArgb(const HSV* hsv) {
  const HSV c = InRange(*hsv);
  int32_t r, g, b;
  const int32_t v = c.v, s = c.s;
  if (s == 0) {
    r = g = b = v;
  } else {
    // The default {210, 255, 60, 170} gives sector 3 and f 30, then p = 0 and q = 7650 * 60 /
    // 15300 = 30. Case 3 yields r 0, g 30, b 60, which with alpha 170 is 0xAA001E3C.
    const int32_t sector = (c.h / 60) % 6, f = c.h % 60;
    const int32_t p = (255 - s) * v / 255;
    // 15300 is 255 * 60, the full scale of s times f, which keeps the arithmetic in integers. With
    // clamped input the largest product is 15300 * 255, about 3.9 million, well inside 32 bits.
    const int32_t q = (15300 - s * f) * v / 15300;
    const int32_t t = (15300 - (60 - f) * s) * v / 15300;
    switch (sector) {
      case 0: r = v; g = t; b = p; break;
      case 1: r = q; g = v; b = p; break;
      case 2: r = p; g = v; b = t; break;
      case 3: r = p; g = q; b = v; break;
      case 4: r = t; g = p; b = v; break;
      default: r = v; g = p; b = q; break;
    }
  }
  // Alpha is made unsigned before the shift, since 128 or more would otherwise reach the sign bit.
  return static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(r & 255) << 16 |
         static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(b & 255);
}

// Divisions truncate, so a round trip can lose a step: RGB (100, 101, 200) becomes h 240, s 127, v
// 200, and HsvToArgb turns that into (100, 100, 200).
HSV* ArgbToHsv(HSV* out, uint32_t argb) {
  const int32_t r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  out->a = static_cast<int32_t>(argb >> 24);
  // Grey has no hue, and d would be 0 as a divisor. In the other branch mx exceeds mn, so neither
  // d nor mx can be zero.
  if (mx == mn) {
    out->h = 0;
    out->s = 0;
  } else {
    const int32_t d = mx - mn;
    int32_t h;
    if (r == mx) h = (g - b) * 60 / d;
    else if (g != mx) h = (r - g) * 60 / d + 240;
    else h = (b - r) * 60 / d + 120;
    // Only the red case can go negative, when blue exceeds green: (255, 0, 128) gives -30, which
    // becomes 330.
    if (h < 0) h += 360;
    out->h = h;
    out->s = d * 255 / mx;
  }
  out->v = mx;
  return out;
}

namespace {

// The message window's colour: "WndColorHSV", else "WndColor" (both unread together).
void ReadWndColor() {
  // One count spans both reads, so trouble with either value marks both names as unread at the
  // end, even if "WndColor" itself was then read.
  const uint64_t before = reg::UnreadableLoads();
  int32_t hsv[4];
  uint32_t got = 0;
  // All four components must be there; a block of another length is treated like a missing one and
  // "WndColor" is tried.
  if (GetRegistry(g_RegSectionMain, "WndColorHSV", hsv, sizeof hsv, &got) && got == sizeof hsv) {
    const HSV stored{hsv[0], hsv[1], hsv[2], hsv[3]};
    g_WndColorHSV = InRange(stored);
    if (!(g_WndColorHSV == stored))
      LogPrintf("WndColorHSV {%d, %d, %d, %d} is out of range; {%d, %d, %d, %d} is used.", stored.h, stored.s,
                stored.v, stored.a, g_WndColorHSV.h, g_WndColorHSV.s, g_WndColorHSV.v, g_WndColorHSV.a);
    g_WndColor = HsvToArgb(&g_WndColorHSV);
  } else {
    // Starts from the current colour, so when "WndColor" is missing too the colour stays and only
    // its HSV form is worked out again.
    int argb = static_cast<int>(g_WndColor);
    Read("WndColor", &argb, false);
    g_WndColor = static_cast<uint32_t>(argb);
    ArgbToHsv(&g_WndColorHSV, g_WndColor);
  }
  // Noted with a null global because a colour needs conversion as well; ReadUnreadSettings handles
  // it by calling ReadWndColor.
  NoteRead("WndColorHSV", nullptr, before);
  NoteRead("WndColor", nullptr, before);
}

}  // namespace

void ReadMainSettings() {
  Read("MsgSkipUnseen", &g_MsgSkipUnseen);
  Read("MsgSkipLowCancel", &g_MsgSkipLowCancel);
  Read("MsgAutoInterval", &g_MsgAutoInterval);
  Read("MsgAutoUnit", &g_MsgAutoUnit);
  Read("MsgAutoNoVoiceToSkip", &g_MsgAutoNoVoiceToSkip);
  Read("MsgUseRuby", &g_MsgUseRuby);
  Read("VoiceSkip", &g_VoiceSkip);
  Read("SoundVolume", &g_SoundVolume);
  Read("MusicVolume", &g_MusicVolume);
  Read("VoiceVolume", &g_VoiceVolume);
  Read("VoicePower", &g_VoicePower);
  Read("AdvEffectEnable", &g_AdvEffectEnable);
  Read("BtlSkipEnable", &g_BtlSkipEnable);
  Read("BtlTextVisible", &g_BtlTextVisible);
  Read("LimitDifferenceCG", &g_LimitDifferenceCG);
  Read("MovieSkip", &g_MovieSkip);
  Read("HSceneSkip", &g_HSceneSkip);
  Read("ShadowEnable", &g_ShadowEnable);
  Read("GlareEnable", &g_GlareEnable);
  Read("BumpEnable", &g_BumpEnable);
  Read("ReflectLevel", &g_ReflectLevel);
  ReadWndColor();
  Read("BalloonEnable", &g_BalloonEnable);
  Read("BalloonTime", &g_BalloonTime);
  Read("CursorAutoMove", &g_CursorAutoMove);
  Read("CursorSpeed", &g_CursorSpeed);
  Read("WindowDisguiseType", &g_WindowDisguiseType);
  Read("FullScreenDisguiseType", &g_FullScreenDisguiseType);
  Read("DisableHitmark", &g_DisableHitmark);
  Read("BitEffectVisible", &g_BitEffectVisible);
  Read("ShadowVisible", &g_ShadowVisible);
  Read("BattleDifficulty", &g_BattleDifficulty);
  // Copied after the read so that playback starts at the player's volume; with nothing stored both
  // hold the default.
  g_VoiceVolumeCurrent = g_VoiceVolume;
}

// A value that is not 4 bytes long also counts as unanswered, because Read rejects it.
void ReadNetworkSettings() {
  if (!Read("ConnectNetwork", &g_ConnectNetwork)) {
    const int answer = MessageBoxA(nullptr, g_TextAskConnectNetwork, g_TextConfirm, MB_YESNO | MB_ICONINFORMATION);
    g_ConnectNetwork = answer == IDYES ? 1 : 0;
    // A quit signal ended the question: nobody answered it, so it is asked again next time.
    if (QuitSignalled()) return;
    SetRegistryDword(g_RegSectionMain, "ConnectNetwork", static_cast<uint32_t>(g_ConnectNetwork));
  }
  // On a first start this follows the answer just given. Once stored it is a setting of its own,
  // and later changes to "ConnectNetwork" no longer affect it.
  if (!Read("AutoUpdate", &g_AutoUpdate)) {
    g_AutoUpdate = g_ConnectNetwork;
    SetRegistryDword(g_RegSectionMain, "AutoUpdate", static_cast<uint32_t>(g_AutoUpdate));
  }
}

void ReadUserAccount() {
  // Cleared first, so that each early return below leaves an empty account and not an older one.
  g_UserAccount.clear();
  const uint32_t size = GetRegistrySize(g_RegSectionMain, "UserAccount", nullptr);
  if (size == 0) return;
  // Checked before the buffer is allocated, so the stored length cannot demand an arbitrary amount
  // of memory.
  if (size > kMaxUserAccount) {
    LogPrintf("The stored account block is %u bytes long and is ignored.", size);
    return;
  }
  std::vector<uint8_t> block(size);
  uint32_t got = 0;
  if (!GetRegistry(g_RegSectionMain, "UserAccount", block.data(), size, &got)) return;
  // The size and the data come from two separate calls, so the block is cut to what the second one
  // reported, and never grows past the buffer.
  block.resize(std::min(got, size));
  g_UserAccount = std::move(block);
}

void ReadMusicDevice() { Read("MusicDevice", &g_MusicDevice); }

bool SettingUnread(const char* name) { return g_unreadSettings.count(name) != 0; }

bool ReadUnreadSettings() {
  if (g_unreadSettings.empty()) return false;
  // Iterates over a copy because Read adds and erases entries of g_unreadSettings as it goes.
  const std::map<std::string, int*> unread = g_unreadSettings;
  bool read = false;
  // Read stands on the left of ||, so every setting with a global is tried even after one has
  // succeeded. Entries without a global, such as "ScreenWidth", are passed over.
  for (const auto& [name, global] : unread)
    if (global) read = Read(name.c_str(), global) || read;
  if (unread.count("WndColorHSV")) {
    ReadWndColor();
    read = read || !SettingUnread("WndColorHSV");
  }
  // Follows the setting only if "VoiceVolume" was among the unread ones and no longer is;
  // otherwise the volume in play is left alone.
  if (unread.count("VoiceVolume") && !SettingUnread("VoiceVolume")) g_VoiceVolumeCurrent = g_VoiceVolume;
  return read;
}

// With "BalloonTime" unread and 500 shown, closing at 500 writes nothing, while choosing 800 is
// written. False means that nothing was stored, whether held back or failed.
bool WriteMainSetting(const char* name, int value, int shown) {
  // Left as shown, where the page showed a default for a value the store could not give:
  // the store keeps the player's value.
  if (value == shown && SettingUnread(name)) return false;
  if (!SetRegistryDword(g_RegSectionMain, name, static_cast<uint32_t>(value))) return false;
  // Dropped only after the write succeeded, so a failed write leaves the stored value protected.
  g_unreadSettings.erase(name);
  return true;
}

// Replaces any earlier snapshot. The name and global pointers are kept, not copied, so both must
// outlive this object; only the value shown is copied.
void ShownSettings::Take(std::initializer_list<std::pair<const char*, int*>> settings) {
  m_entries.clear();
  for (const auto& [name, value] : settings) m_entries.push_back(Entry{name, value, *value});
}

// Compares the global's present value with the one Take saved. A name that was not taken writes
// nothing.
void ShownSettings::Write(const char* name) const {
  for (const Entry& e : m_entries)
    if (std::strcmp(e.name, name) == 0) WriteMainSetting(e.name, *e.value, e.shown);
}

void ReadRescueSettings() {
  Read("EnableRescue", &g_EnableRescue);
  Read("ReserveRescue", &g_ReserveRescue);
}

void ReadTextureFilters() {
  Read("TextureFilterMin", &g_TextureFilterMin);
  Read("TextureFilterMag", &g_TextureFilterMag);
}

void ReadScreenSettings() {
  // Read into locals because the two sides are checked together before they reach the globals.
  int w = 1280, h = 720;
  Read("ScreenWidth", &w, false);
  Read("ScreenHeight", &h, false);
  // A size the picture cannot have (0, negative, absurdly large) falls back to the design size.
  if (w < 320 || h < 240 || w > 8192 || h > 8192) {
    // One bad side replaces both, which keeps the shape: 1920 x 100 becomes 1280 x 720, not 1920 x
    // 720.
    LogPrintf("ScreenWidth/ScreenHeight %d x %d cannot be used; 1280 x 720 instead.", w, h);
    w = 1280;
    h = 720;
  }
  g_ScreenWidth = w;
  g_ScreenHeight = h;
  int refresh = 0;
  Read("RefreshRate", &refresh, false);
  // A missing, negative or over-1000 rate ends up as 0.
  g_RefreshRate = refresh < 0 || refresh > 1000 ? 0 : refresh;
  Read("Fullscreen", &g_Fullscreen);
  Read("DevType", &g_DevType);
  Read("FieldReduce", &g_FieldReduce);
  Read("CharReduce", &g_CharReduce);
  Read("HWCursor", &g_HWCursor);
  Read("ShaderEnable", &g_ShaderEnable);
}

// The tighter side decides, and the fraction is dropped: 1920 x 1080 gives 36, while 1024 x 768
// gives 0.8 * 24 = 19.2, so 19.
int ComputeFontSize(int width, int height) {
  return static_cast<int>(std::min(width / 1280.0, height / 720.0) * 24.0);
}

// At 1024 x 768 the scale is 0.8 and the area 1024 x 576. The 192 spare rows are split into 96
// above and below, giving {0, 96, 1024, 672}.
void ComputeScreenScale(int width, int height) {
  g_ScreenScale = std::min(width / 1280.0, height / 720.0);
  RECT r{0, 0, static_cast<LONG>(1280.0 * g_ScreenScale), static_cast<LONG>(720.0 * g_ScreenScale)};
  const LONG dx = (width - r.right) / 2, dy = (height - r.bottom) / 2;
  g_VisualRect = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Also resets the message and scenario switches defined elsewhere. g_ScreenWidth, g_ScreenHeight
// and g_RefreshRate are not touched.
void ResetStartupSettingsForTest() {
  g_SoundVolume = 9500;
  g_MusicVolume = 8500;
  g_VoiceVolume = g_VoiceVolumeCurrent = 10000;
  g_VoicePower = 0;
  g_VoicePowerGain = 5.0f;
  g_MusicDevice = 1;
  g_BtlSkipEnable = g_BtlTextVisible = 0;
  g_ShadowEnable = g_GlareEnable = g_BumpEnable = g_ReflectLevel = 1;
  g_WndColorHSV = kDefaultWndColorHSV;
  g_WndColor = 0xAA001E3Cu;
  g_BalloonEnable = 1;
  g_BalloonTime = 500;
  g_CursorAutoMove = 1;
  g_CursorSpeed = 4;
  g_WindowDisguiseType = g_FullScreenDisguiseType = 1;
  g_DisableHitmark = g_BitEffectVisible = g_ShadowVisible = 1;
  g_BattleDifficulty = 0;
  g_EnableRescue = g_ReserveRescue = 1;
  g_TextureFilterMin = g_TextureFilterMag = 1;
  g_ConnectNetwork = g_AutoUpdate = 0;
  g_Fullscreen = 0;
  g_DevType = 1;
  g_FieldReduce = g_CharReduce = 0;
  g_HWCursor = g_ShaderEnable = 1;
  g_UserAccount.clear();
  g_FontSize = 24;
  g_ScreenScale = 1.0;
  g_VisualRect = RECT{0, 0, 1280, 720};
  g_MsgSkipUnseen = g_MsgSkipLowCancel = g_MsgAutoNoVoiceToSkip = 0;
  g_MsgAutoInterval = 1000;
  g_MsgAutoUnit = 60;
  g_MsgUseRuby = 1;
  g_VoiceSkip = 0;
  g_AdvEffectEnable = g_HSceneSkip = 1;
  g_LimitDifferenceCG = g_MovieSkip = 0;
  // A note left from one test would make WriteMainSetting hold back an unchanged value in the
  // next.
  g_unreadSettings.clear();
}
