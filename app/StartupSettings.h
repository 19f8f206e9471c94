// The settings of registry section "main" that start-up reads into globals, with their
// defaults (the values the globals hold before the registry is read; a missing value leaves
// its global unchanged), and the screen scale derived from the back-buffer size.
//
// The message-window switches (g_MsgSkipUnseen...) and the scenario switches
// (g_AdvEffectEnable...) are defined with the scenario services (ScenarioServices.h).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

// The message window's colour in HSV form: hue 0..359, saturation, value, alpha 0..255.
struct HSV {
  int32_t h, s, v, a;
};
// Components outside their ranges count as the nearest end of the range.
uint32_t HsvToArgb(const HSV* hsv);
HSV* ArgbToHsv(HSV* out, uint32_t argb);
inline constexpr HSV kDefaultWndColorHSV{210, 255, 60, 170};

extern int g_SoundVolume;          // 9500
extern int g_MusicVolume;          // 8500
extern int g_VoiceVolume;          // 10000
extern int g_VoiceVolumeCurrent;   // the voice being played; copied from g_VoiceVolume
extern int g_VoicePower;           // 0
extern float g_VoicePowerGain;     // 5.0: the voice gain while "VoicePower" is on
extern int g_MusicDevice;          // 1 streamed, 2 CD audio, else none
extern int g_BtlSkipEnable;        // 0
extern int g_BtlTextVisible;       // 0
extern int g_ShadowEnable;         // 1
extern int g_GlareEnable;          // 1
extern int g_BumpEnable;           // 1
extern int g_ReflectLevel;         // 1
extern HSV g_WndColorHSV;          // {210, 255, 60, 170}
extern uint32_t g_WndColor;        // ARGB of the HSV form
extern int g_BalloonEnable;        // 1
extern int g_BalloonTime;          // 500
extern int g_CursorAutoMove;       // 1
extern int g_CursorSpeed;          // 4
extern int g_WindowDisguiseType;   // 1
extern int g_FullScreenDisguiseType;  // 1
extern int g_DisableHitmark;       // 1
extern int g_BitEffectVisible;     // 1
extern int g_ShadowVisible;        // 1
extern int g_BattleDifficulty;     // 0
extern int g_EnableRescue;         // 1
extern int g_ReserveRescue;        // 1
extern int g_TextureFilterMin;     // 1
extern int g_TextureFilterMag;     // 1
extern int g_ConnectNetwork;       // asked on the first start
extern int g_AutoUpdate;           // "ConnectNetwork" when absent
extern int g_Fullscreen;           // 0
extern int g_DevType;              // 1 (HAL)
extern int g_FieldReduce;          // 0
extern int g_CharReduce;           // 0
extern int g_HWCursor;             // 1
extern int g_ShaderEnable;         // 1
extern std::vector<uint8_t> g_UserAccount;  // the stored account block

extern int g_FontSize;             // base font height for the screen size
extern double g_ScreenScale;       // scale of the 1280 x 720 design area
extern RECT g_VisualRect;          // the scaled design area centred in the back buffer

// The values read one after the other in start-up: the message, sound, scenario, 3D,
// colour, balloon, cursor and disguise settings; then the voice volume in play.
void ReadMainSettings();
// "ConnectNetwork": asked once (and stored) when absent; "AutoUpdate": takes its value when
// absent (and is stored).
void ReadNetworkSettings();
// The stored account block, whatever its length (a hostile store's huge value is refused
// with a log line).
void ReadUserAccount();
void ReadRescueSettings();
// "MusicDevice" (the music device is made with it).
void ReadMusicDevice();
void ReadTextureFilters();
// The screen settings the launcher keeps: back-buffer size (nonsense falls back to
// 1280 x 720), refresh rate, full-screen, device type, reduction levels, cursor, shaders.
void ReadScreenSettings();

// A setting of "main" that the reads above could not take from the store because the store
// could not be read then (no permission, an I/O error): its global holds the default, and the
// store may well hold the player's value.
bool SettingUnread(const char* name);
// Reads again the unread settings into their globals; true when the store gave any of them now.
bool ReadUnreadSettings();
// Writes one setting of "main" as a settings page does when it closes, unless the player left
// it as the page showed it (`shown`) and that was a default standing in for an unread value.
bool WriteMainSetting(const char* name, int value, int shown);

// The settings of a page as it showed them when it opened, to be written back when it closes
// (WriteMainSetting): what the player changed, and what was read from the store.
class ShownSettings {
 public:
  // Each setting's name (a literal) and its global, as it is now.
  void Take(std::initializer_list<std::pair<const char*, int*>> settings);
  void Write(const char* name) const;

 private:
  struct Entry {
    const char* name;
    int* value;
    int shown;
  };
  std::vector<Entry> m_entries;
};

// Base font height for a back-buffer size.
int ComputeFontSize(int width, int height);
// g_ScreenScale and g_VisualRect for a back-buffer size.
void ComputeScreenScale(int width, int height);

// Every global back to its default (tests).
void ResetStartupSettingsForTest();
