#include "scenario/Voices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Registry.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "platform/text/Cp932.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessagePages.h"
#include "scenario/ScenarioState.h"
#include "scenario/SoundHandle.h"
#include "script/ScriptBindings.h"

// The characters of the voice page: six men and the other men, eight women and the other women;
// the sample game's Ren speaks in the first men's row ("ma"), Aoi in the first women's ("fa").
// Name buttons and on/off boxes of the voice page are 1400 + 2 x row and the id after it;
// the named characters stay hidden on that page until they have spoken.
VoiceCharRow g_VoiceCharTable[kVoiceCharacters + 1] = {
    {1400, 1401, 1, 0, "ma", "Aldric", nullptr},   {1402, 1403, 1, 0, "mb", "Bastien", nullptr},
    {1404, 1405, 1, 0, "mc", "Corvin", nullptr},   {1406, 1407, 1, 0, "md", "Dorian", nullptr},
    {1408, 1409, 1, 0, "me", "Edric", nullptr},    {1410, 1411, 1, 0, "mf", "Faolan", nullptr},
    {1412, 1413, 0, 0, "mz", "OtherMen", nullptr}, {1414, 1415, 1, 1, "fa", "Ailis", nullptr},
    {1416, 1417, 1, 1, "fb", "Brielle", nullptr},  {1418, 1419, 1, 1, "fc", "Celene", nullptr},
    {1420, 1421, 1, 1, "fd", "Delphine", nullptr}, {1422, 1423, 1, 1, "fe", "Elowen", nullptr},
    {1424, 1425, 1, 1, "ff", "Fiora", nullptr},    {1426, 1427, 1, 1, "fg", "Giselle", nullptr},
    {1428, 1429, 1, 1, "fh", "Halia", nullptr},    {1430, 1431, 0, 1, "fz", "OtherWomen", nullptr},
    {0, 0, 0, 0, nullptr, nullptr, nullptr},
};

VoiceSetting g_VoiceSettings[kVoiceCharacters + 2];

namespace {

constexpr int kVoiceFileKind = 15;
constexpr size_t kNameSize = MAX_PATH;

std::vector<SoundHandle> g_voices;

std::string LastVoiceValueName(int row) { return std::string("S_") + g_VoiceCharTable[row].registryKey; }

// The store could not be read as the voice settings were last read (no permission, an I/O
// error): the rows it could not give hold defaults, which are neither the player's values nor
// to be written over them, until the store can be read again.
bool g_voiceStoreUnread = false;
bool g_rowUnread[kVoiceCharacters] = {};
// Per row, the bits the player changed on the voice page while the row was unread: laid over
// the stored value once it is read, and written.
uint32_t g_playerBits[kVoiceCharacters] = {};

// One 4-byte value of section "voice"; `unreadable` says whether the store could not be read,
// so that a value not found is not known to be missing.
bool ReadVoiceValue(const char* name, uint32_t* value, bool* unreadable) {
  const uint64_t before = reg::UnreadableLoads();
  uint32_t v = 0, got = 0;
  const bool found = GetRegistry(g_RegSectionVoice, name, &v, 0, &got) && got == 4;
  if (found) *value = v;
  *unreadable = !found && reg::UnreadableLoads() != before;
  return found;
}

// A master switch of section "voice"; on when the value is missing or cannot be read now.
bool MasterSwitchOn(const char* name, bool* unreadable = nullptr) {
  uint32_t value = 1;
  bool notRead = false;
  ReadVoiceValue(name, &value, &notRead);
  if (unreadable) *unreadable = *unreadable || notRead;
  return value != 0;
}

// The master switches as the rows were last given them here. The voice page switches the rows
// itself and writes the switch; a switch it could not write (the store unreadable) shows as
// rows that no longer match: the player's choice, kept until the store takes it.
bool g_masterGiven[2] = {true, true};  // men, women
int g_masterPending[2] = {-1, -1};     // the player's choice not yet stored: 0 off, 1 on

int FirstRowOf(bool female) {
  for (int row = 0; g_VoiceCharTable[row].nameButtonId != 0; ++row)
    if ((g_VoiceCharTable[row].female != 0) == female) return row;
  return -1;
}

// The switch the player chose on the voice page that the store does not hold yet, if any.
bool PlayersMasterSwitch(bool female, bool* on) {
  const int row = FirstRowOf(female);
  if (row < 0) return false;
  *on = (g_VoiceSettings[row].packed & kVoiceGenderOff) == 0;
  return *on != g_masterGiven[female ? 1 : 0];
}

// A master switch as the store holds it, or the player's choice that it could not take yet
// (written now if it can be).
bool MasterSwitchFor(bool female, bool* unreadable) {
  const char* name = female ? "female" : "male";
  const int g = female ? 1 : 0;
  bool players = false;
  if (PlayersMasterSwitch(female, &players)) g_masterPending[g] = players ? 1 : 0;
  bool notRead = false;
  bool on = MasterSwitchOn(name, &notRead);
  if (g_masterPending[g] >= 0) {
    on = g_masterPending[g] != 0;
    if (!notRead && SetRegistryDword(g_RegSectionVoice, name, on ? 1 : 0)) g_masterPending[g] = -1;
  }
  *unreadable = *unreadable || notRead;
  g_masterGiven[g] = on;
  return on;
}

void ApplyMasterSwitch(int row, bool maleOn, bool femaleOn) {
  const bool on = g_VoiceCharTable[row].female ? femaleOn : maleOn;
  uint32_t& packed = g_VoiceSettings[row].packed;
  packed = on ? packed & ~kVoiceGenderOff : packed | kVoiceGenderOff;
}

// Reads one character's row. A row the store cannot give now keeps what it holds and is
// marked unread; what the player changed meanwhile is laid over the stored value and written.
void ReadVoiceRow(int row) {
  VoiceSetting& s = g_VoiceSettings[row];
  uint32_t stored = 0;
  bool unreadable = false;
  const bool found = ReadVoiceValue(g_VoiceCharTable[row].registryKey, &stored, &unreadable);
  if (unreadable) {
    // Not known to be missing: the first words of the character must not store the default.
    g_rowUnread[row] = true;
    s.missing = 0;
    return;
  }
  const uint32_t mine = g_playerBits[row];
  g_rowUnread[row] = false;
  g_playerBits[row] = 0;
  if (found) s.packed = (stored & ~mine) | (s.packed & mine);
  s.missing = found || mine ? 0 : 1;
  if (mine) SetRegistryDword(g_RegSectionVoice, g_VoiceCharTable[row].registryKey, s.packed);
}

// Character index -> the last voice file it spoke; read from the registry on first use.
std::map<int, std::string> g_lastVoices;
bool g_lastVoicesRead = false;

std::map<int, std::string>& LastVoices() {
  if (g_lastVoicesRead) return g_lastVoices;
  g_lastVoicesRead = true;
  for (int row = 0; g_VoiceCharTable[row].nameButtonId != 0; ++row) {
    char buffer[kNameSize + 1] = {};
    if (GetRegistry(g_RegSectionVoice, LastVoiceValueName(row).c_str(), buffer, kNameSize) &&
        buffer[0] != '\0')
      g_lastVoices[row] = buffer;
  }
  return g_lastVoices;
}

bool PrefixMatches(const char* file, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strlen(file) < n) return false;
  return text::CompareNoCase(std::string_view(file, n), prefix) == 0;
}

int CharacterOf(const char* file) {
  for (int row = 0; g_VoiceCharTable[row].nameButtonId != 0; ++row)
    if (PrefixMatches(file, g_VoiceCharTable[row].filePrefix)) return row;
  return kVoiceOtherEntry;
}

}  // namespace

void LoadVoiceSettings() {
  bool unreadable = false;
  const bool maleOn = MasterSwitchFor(false, &unreadable);
  const bool femaleOn = MasterSwitchFor(true, &unreadable);
  for (int row = 0; g_VoiceCharTable[row].nameButtonId != 0; ++row) {
    ReadVoiceRow(row);
    unreadable = unreadable || g_rowUnread[row];
    ApplyMasterSwitch(row, maleOn, femaleOn);
  }
  g_voiceStoreUnread = unreadable;
}

void SetVoiceSetting(uint32_t nameButtonId, int32_t volume, bool on) {
  bool unreadable = false;
  const bool maleOn = MasterSwitchFor(false, &unreadable);
  const bool femaleOn = MasterSwitchFor(true, &unreadable);
  for (int row = 0; g_VoiceCharTable[row].nameButtonId != 0; ++row) {
    if (g_VoiceCharTable[row].nameButtonId != nameButtonId) continue;
    uint32_t& packed = g_VoiceSettings[row].packed;
    const uint32_t before = packed;
    const uint32_t percent = static_cast<uint32_t>(std::clamp(volume, 0, 100));
    packed = (packed & ~0xFFFFu) | percent;
    packed = on ? packed & ~kVoiceMuted : packed | kVoiceMuted;
    ApplyMasterSwitch(row, maleOn, femaleOn);
    // Only what the player changed wins over the stored value the row could not read.
    // The volume counts as one field, the switch as one bit.
    if (row < kVoiceCharacters && g_rowUnread[row]) {
      if ((before ^ packed) & 0xFFFFu) g_playerBits[row] |= 0xFFFFu;
      g_playerBits[row] |= (before ^ packed) & kVoiceMuted;
    }
    return;
  }
}

int GetVoiceVolume(const char* file, bool remember) {
  if (!file || file[0] == '\0') return 0;
  if (file[0] == '_') return 100;
  const int index = CharacterOf(file);
  if (remember) LastVoices()[index] = file;
  // Settings the store could not give at start-up are read as soon as it can give them.
  if (g_voiceStoreUnread) LoadVoiceSettings();
  VoiceSetting& s = g_VoiceSettings[index];
  if (s.missing) {
    // First words of a character without a stored setting: full volume and on. The master
    // switch still counts, so its bit is kept.
    s.missing = 0;
    s.packed = 100 | (s.packed & kVoiceGenderOff);
    if (index < kVoiceCharacters)
      SetRegistryDword(g_RegSectionVoice, g_VoiceCharTable[index].registryKey, s.packed);
  }
  if (g_VoiceVolume == 0 || file[0] == '*') return 0;
  if (s.packed & (kVoiceMuted | kVoiceGenderOff)) return 0;
  return static_cast<int>(s.packed & 0xFFFF);
}

bool PlayVoice(const char* file, bool remember) {
  g_VoicePlayed = 1;
  const int percent = GetVoiceVolume(file, remember);
  if (percent <= 0 || g_Skipping) return true;
  if (g_VoiceNewPage) StopAllVoices();
  if (!g_pDirectSound) return false;
  const float gain = g_VoicePower ? g_VoicePowerGain : 1.0f;
  DSSound* sound = nullptr;
  if (FAILED(g_pDirectSound->CreateWaveBuffer(GetFilePath(kVoiceFileKind, file), &sound, DSBCAPS_CTRLVOLUME,
                                              0, gain)))
    return false;
  const int32_t base = g_VoiceVolume - 10000;
  int32_t volume = base;
  if (percent < 100) {
    volume = DS_LinearToVolume(DS_VolumeToLinear(base) * percent / 100.0);
    g_VoiceVolumeCurrent = volume + 10000;
  } else {
    g_VoiceVolumeCurrent = g_VoiceVolume;
  }
  sound->SetVolume(volume);
  if (sound->buffer) sound->buffer->Play(0, 0, 0);
  g_WaitTime = 0;  // a voice ends a running timed wait
  g_voices.push_back(HoldSound(sound));
  return true;
}

bool GetLastVoiceName(uint32_t characterIndex, char* out) {
  if (!out) return false;
  out[0] = '\0';
  const auto& table = LastVoices();
  const auto it = table.find(static_cast<int>(characterIndex));
  if (it == table.end() || it->second.empty()) return false;
  const std::string_view name = text::CutToLength(it->second, kNameSize - 1);
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  return true;
}

void SaveLastVoiceNames() {
  for (const auto& [index, name] : LastVoices()) {
    if (index < 0 || index >= kVoiceCharacters) continue;  // voices of no character
    SetRegistry(g_RegSectionVoice, LastVoiceValueName(index).c_str(), REG_SZ, name.c_str(), 0);
  }
}

void StopAllVoices() {
  {
    CCritSecLock lock(g_SoundLock);
    for (const SoundHandle& h : g_voices)
      if (DSSound* s = LiveSound(h)) s->Release();
  }
  g_voices.clear();
  g_VoiceNewPage = 0;
  g_VoicePlayed = 0;
}

bool HasVoices() { return !g_voices.empty(); }

bool IsVoicePlaying() {
  return std::any_of(g_voices.begin(), g_voices.end(),
                     [](const SoundHandle& h) { return IsSoundPlaying(h); });
}

void _fadevoice(int volumePercent, double seconds) {
  const int64_t level = static_cast<int64_t>(g_VoiceVolumeCurrent) * volumePercent / 100;
  const int32_t target = static_cast<int32_t>(std::clamp<int64_t>(level - 10000, INT32_MIN, INT32_MAX));
  const double ms = std::trunc(seconds * 1000.0);
  const uint32_t duration = ms > 0 ? static_cast<uint32_t>(std::min(ms, 4294967295.0)) : 0;
  CCritSecLock lock(g_SoundLock);
  for (const SoundHandle& h : g_voices)
    if (DSSound* s = LiveSound(h)) s->FadeVolume(target, duration);
}

void ConnectVoiceCommands() {
  ConnectScriptFunction("_stopvoice", [](const ScriptArg*, ScriptResult*) { StopAllVoices(); });
  ConnectScriptFunction("_fadevoice",
                        [](const ScriptArg* a, ScriptResult*) { _fadevoice(a[0].integer, a[1].number); });
}

void ResetVoicesForTest() {
  StopAllVoices();
  for (VoiceSetting& s : g_VoiceSettings) s = VoiceSetting();
  for (VoiceCharRow& row : g_VoiceCharTable) row.sampleVoice = nullptr;
  g_lastVoices.clear();
  g_lastVoicesRead = false;
  g_voiceStoreUnread = false;
  g_masterGiven[0] = g_masterGiven[1] = true;
  g_masterPending[0] = g_masterPending[1] = -1;
  for (int row = 0; row < kVoiceCharacters; ++row) {
    g_rowUnread[row] = false;
    g_playerBits[row] = 0;
  }
  g_VoicePowerGain = 5.0f;
}
