// Spoken lines: voice files (file kind 15) belong to a character through the first letters
// of their names. Each character's voice can be switched off or set to a volume, and all
// male or female voices switched off at once; the settings live here and in registry
// section "voice". Voices play through the sound device and stay in the voice list until
// the next StopAllVoices.
#pragma once
#include <cstdint>

#include "app/ScenarioServices.h"  // VoiceSetting, VoiceCharRow

inline constexpr int kVoiceCharacters = 16;
// Entry of a voice that matches no character.
inline constexpr int kVoiceOtherEntry = 16;

// 16 rows and a closing row of zeros.
extern VoiceCharRow g_VoiceCharTable[kVoiceCharacters + 1];
// One per row, then the entry for voices of no character, and one more.
extern VoiceSetting g_VoiceSettings[kVoiceCharacters + 2];

// Reads the master switches and every character's row. Rows the store cannot give now (no
// permission, an I/O error) keep their defaults, are never written over the stored values, and
// are read again by the next call and by the next voice spoken; what the player changed on them
// meanwhile is laid over the stored values then, and written.
void LoadVoiceSettings();
// The row whose name button has that id: volume percent (clamped to 0..100), on or off, and
// the master switch as the registry holds it now.
void SetVoiceSetting(uint32_t nameButtonId, int32_t volume, bool on);
// Percent of the voice volume at which the file plays; 0 when it must not play.
int GetVoiceVolume(const char* file, bool remember);
// False only when the sound cannot be made.
bool PlayVoice(const char* file, bool remember);
// The last voice file of a character, cut to fit MAX_PATH bytes with its terminator; false
// when there is none.
bool GetLastVoiceName(uint32_t characterIndex, char* out);
// Writes the last voice of every character to section "voice" (at the end of the program).
void SaveLastVoiceNames();
void StopAllVoices();
bool HasVoices();
bool IsVoicePlaying();
void _fadevoice(int volumePercent, double seconds);

void ConnectVoiceCommands();
void ResetVoicesForTest();
