// The sound, message and voice pages of the settings dialog, and the voice volume dialog.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/ConfigDialog.h"
#include "app/ConfigPages.h"
#include "app/MainWindow.h"
#include "app/ScenarioServices.h"
#include "framework/base/FilePath.h"
#include "framework/base/Registry.h"
#include "framework/movie/DSMovie9.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/DirectSound.h"
#include "framework/sound/Music.h"
#include "platform/win/Win.h"
#include "resources/UiText.h"

namespace {

// The number Win32 uses for REG_BINARY. MessagePageDestroy passes it to store the four colour
// components as one block, while the other settings written directly here go through
// SetRegistryDword.
constexpr uint32_t REG_BINARY_TYPE = 3;
// GetFilePath takes one of these with a sample's name: the sound slider's sample uses the first,
// and the voice samples of the sound page and the volume dialog use the second.
constexpr int kSoundKind = 13, kVoiceKind = 15;
constexpr uint32_t kSampleFlags = 0x80;

// Sound page.
constexpr int IDC_MUSIC_SLIDER = 1134, IDC_MUSIC_BOX = 1366, IDC_SOUND_SLIDER = 1135, IDC_SOUND_BOX = 1367,
              IDC_VOICE_SLIDER = 1138, IDC_VOICE_BOX = 1368, IDC_VOICE_POWER = 1345, IDC_SOUND_RESET = 1369;
// Message page.
constexpr int IDC_HUE_SLIDER = 1006, IDC_HUE_BOX = 1377, IDC_SAT_SLIDER = 1108, IDC_SAT_BOX = 1378,
              IDC_VAL_SLIDER = 1009, IDC_VAL_BOX = 1379, IDC_ALPHA_SLIDER = 1256, IDC_ALPHA_BOX = 1369,
              IDC_SKIP_UNSEEN = 1188, IDC_SKIP_LOW_CANCEL = 1382, IDC_AUTO_SPEED = 1196,
              IDC_AUTO_LABEL = 1213, IDC_AUTO_NO_VOICE = 1189, IDC_RUBY = 1190, IDC_MESSAGE_RESET = 1372;
// Voice page and the voice volume dialog.
constexpr int IDC_MALE = 1214, IDC_FEMALE = 1217, IDC_VOICE_SKIP = 1149, IDC_VOICE_RESET = 1375;
// This dialog reuses IDC_VOICE_SLIDER and IDC_VOICE_BOX from the sound page. Control ids need to
// be unique only inside one dialog: 1369 is the reset button on the sound page and the alpha box
// on the message page, so an id means nothing without its window.
constexpr int IDD_VOICE_VOLUME = 247;
constexpr int IDC_CLOSE_TIP = 2;  // the tip tables name it; no page holds it

void SetMain(const char* name, int value) {
  SetRegistryDword(g_RegSectionMain, name, static_cast<uint32_t>(value));
}

// The gain is handed over when a sample is created or played, so a change of g_VoicePower has to
// be stored before this is called. With the switch off, 1.0 stands for no boost, whatever
// g_VoicePowerGain holds.
float VoiceGain() { return g_VoicePower ? g_VoicePowerGain : 1.0f; }

// HasSound is asked before the object is touched, because the pointer may outlive the sound in the
// device's list. The pointer is cleared in either case, so a second call does nothing and the next
// drag can start a new sample.
void ReleaseSample(DSSound** sample) {
  if (*sample && g_pDirectSound && g_pDirectSound->HasSound(*sample)) (*sample)->Release();
  *sample = nullptr;
}

// A looping sample of a file kind; null without a sound device or file.
DSSound* PlayLoopingSample(int kind, const char* name, float gain) {
  if (!g_pDirectSound) return nullptr;
  DSSound* s = nullptr;
  if (FAILED(g_pDirectSound->CreateWaveBuffer(GetFilePath(kind, name), &s, kSampleFlags, 0, gain)) || !s)
    return nullptr;
  // A sound without a buffer is still returned, silent, so the caller has one object to hand to
  // ReleaseSample either way.
  if (s->buffer) s->buffer->Play(0, 0, DSBPLAY_LOOPING);
  return s;
}

// The range goes in before the position because a trackbar limits the position to its current
// range: a hue of 200 would be cut to 100 under the default range. Setting the box text last sends
// EN_UPDATE to the page, so its command handler already runs during initialisation, and whatever
// that handler uses must be set before this call.
void SetUpSlider(HWND page, int slider, int box, int tickFrequency, int max, int pos, int boxChars) {
  SendDlgItemMessageA(page, slider, TBM_SETTICFREQ, static_cast<WPARAM>(tickFrequency), 0);
  SendDlgItemMessageA(page, slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, static_cast<WORD>(max)));
  SendDlgItemMessageA(page, slider, TBM_SETPOS, TRUE, pos);
  SendDlgItemMessageA(page, box, EM_LIMITTEXT, static_cast<WPARAM>(boxChars), 0);
  SetDlgItemInt(page, box, static_cast<UINT>(pos), FALSE);
}

int SliderPos(HWND page, int slider) {
  return static_cast<int>(SendDlgItemMessageA(page, slider, TBM_GETPOS, 0, 0));
}
// Without a success flag, an empty box or one with text that is no unsigned number reads as 0, so
// clearing a box acts like typing 0.
int BoxNumber(HWND page, int box) { return static_cast<int>(GetDlgItemInt(page, box, nullptr, FALSE)); }

// One volume of the sound page. A percent that already shows the stored setting leaves the
// setting alone: the scales do not round-trip (SoundVolume 9500 shows 77, and 77 stores 9478), so
// opening the page or moving another slider must not change it.
bool SyncVolume(HWND page, int slider, int box, int* setting, int percent, int (*toPercent)(int),
                int (*fromPercent)(int)) {
  // The controls are synchronised against this local copy, which takes any write in place of the
  // setting. The comparison uses the clamped percent, so typing 150 while the setting shows 100
  // also counts as unchanged. The false result tells callers that there is no new volume to apply.
  int shown = toPercent(*setting);
  if (std::clamp(percent, 0, 100) == shown) {
    SyncSliderEdit(page, slider, box, &shown, percent, 100, nullptr);
    return false;
  }
  return SyncSliderEdit(page, slider, box, setting, percent, 100, fromPercent);
}

// Sound page -------------------------------------------------------------------------------------

DSSound* g_soundSample = nullptr;

// The music setting drives two outputs with different scales: the music takes 0 to 10000 directly,
// and the movie takes a converted value. The clamp comes before the cast because a negative
// setting would turn into a huge unsigned number.
void ApplyMusicVolume() {
  Music_SetVolume(static_cast<uint32_t>(std::clamp(g_MusicVolume, 0, 10000)));
  Movie_SetVolume(MovieVolumeForMusic(g_MusicVolume));
}

// Slider moves and typed numbers both come through here. The new volume is applied only when the
// setting changed, so code that assigns g_MusicVolume itself must call ApplyMusicVolume as well.
void SetMusicVolumeFromSlider(HWND page, int value) {
  if (SyncVolume(page, IDC_MUSIC_SLIDER, IDC_MUSIC_BOX, &g_MusicVolume, value, &MusicVolumeToPercent,
                 &PercentToMusicVolume))
    ApplyMusicVolume();
}

// The result says whether the setting changed. SoundPageCommand uses it to decide whether to touch
// playing sounds; SoundPageScroll ignores it and applies the category's volume once at its end.
bool SyncSoundVolume(HWND page, int value) {
  return SyncVolume(page, IDC_SOUND_SLIDER, IDC_SOUND_BOX, &g_SoundVolume, value, &DsVolumeSettingToPercent,
                    &PercentToDsVolumeSetting);
}
bool SyncVoiceVolume(HWND page, int value) {
  return SyncVolume(page, IDC_VOICE_SLIDER, IDC_VOICE_BOX, &g_VoiceVolume, value, &DsVolumeSettingToPercent,
                    &PercentToDsVolumeSetting);
}

// Every live sound of a category (1 effects, 2 voices) at its volume for the setting.
void ApplyCategoryVolume(int category) {
  if (!g_pDirectSound) return;
  const int setting = category == 1 ? g_SoundVolume : g_VoiceVolume;
  // Held for the whole walk, so that the list of sounds stays put while each volume is set.
  CCritSecLock lock(g_SoundLock);
  // The setting is scaled by the sound's own percent and then moved from 0..10000 to -10000..0. A
  // setting of 9500 gives -500 at 100 percent, and at 50 percent 4750 - 10000 = -5250.
  for (DSSound* s : g_pDirectSound->Sounds())
    if (s->category == category) s->SetVolume(setting * s->volumePercent / 100 - 10000);
}

// What the sound, message and voice pages showed when they opened.
ShownSettings g_soundShown, g_messageShown, g_voiceShown;
// The colour as the page opened. It is kept apart from g_messageShown because MessagePageDestroy
// compares its four components itself before it decides whether to store them.
HSV g_messageShownHsv{};

void SoundPageInit(HWND page) {
  EnableDialogTheme(page);
  // Settings the store could not give at start-up are shown as the player left them if it
  // can be read now.
  ReadUnreadSettingsIntoGame();
  // Taken after the unread settings were tried again, so values that have just arrived count as
  // shown, and before the controls are filled, which can already run the page's handlers. The
  // names must match those written on WM_DESTROY.
  g_soundShown.Take({{"MusicVolume", &g_MusicVolume},
                     {"SoundVolume", &g_SoundVolume},
                     {"VoiceVolume", &g_VoiceVolume},
                     {"MusicDevice", &g_MusicDevice},
                     {"VoicePower", &g_VoicePower}});
  EnableWindow(GetDlgItem(page, IDC_VOICE_SLIDER), g_pDirectSound && g_VoiceEnable);
  SetUpSlider(page, IDC_MUSIC_SLIDER, IDC_MUSIC_BOX, 1000, 100, MusicVolumeToPercent(g_MusicVolume), 5);
  SetUpSlider(page, IDC_SOUND_SLIDER, IDC_SOUND_BOX, 1000, 100, DsVolumeSettingToPercent(g_SoundVolume), 5);
  SetUpSlider(page, IDC_VOICE_SLIDER, IDC_VOICE_BOX, 1000, 100, DsVolumeSettingToPercent(g_VoiceVolume), 5);
  CheckDlgButton(page, IDC_VOICE_POWER, g_VoicePower ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemToolTip(page, IDC_MUSIC_SLIDER, g_TextTipMusicVolume);
  SetDlgItemToolTip(page, IDC_MUSIC_BOX, g_TextTipMusicVolume);
  SetDlgItemToolTip(page, IDC_SOUND_SLIDER, g_TextTipSoundVolume);
  SetDlgItemToolTip(page, IDC_SOUND_BOX, g_TextTipSoundVolume);
  SetDlgItemToolTip(page, IDC_VOICE_SLIDER, g_TextTipVoiceVolume);
  SetDlgItemToolTip(page, IDC_VOICE_BOX, g_TextTipVoiceVolume);
  SetDlgItemToolTip(page, IDC_VOICE_POWER, g_TextTipVoicePower);
  SetDlgItemToolTip(page, IDC_SOUND_RESET, g_TextTipResetPage);
  SetDlgItemToolTip(page, IDC_CLOSE_TIP, g_TextTipClose);
}

// Every scroll message reads all three sliders, whichever moved. That is harmless for the other
// two because SyncVolume leaves a setting alone when its slider still shows it.
void SoundPageScroll(HWND page, WORD code, HWND slider) {
  SetMusicVolumeFromSlider(page, SliderPos(page, IDC_MUSIC_SLIDER));
  SyncSoundVolume(page, SliderPos(page, IDC_SOUND_SLIDER));
  SyncVoiceVolume(page, SliderPos(page, IDC_VOICE_SLIDER));
  const int id = GetDlgCtrlID(slider);
  // The music slider stops here: SetMusicVolumeFromSlider has already applied its change, and no
  // sample is played for it.
  if (id != IDC_SOUND_SLIDER && id != IDC_VOICE_SLIDER) return;
  // The sample plays while the thumb is held; a change without a drag ends at once.
  if (code == TB_THUMBPOSITION || code == TB_ENDTRACK) {
    ReleaseSample(&g_soundSample);
  } else if (code == TB_THUMBTRACK && !g_soundSample) {
    // TB_THUMBTRACK repeats while the thumb moves, and the test for an existing sample keeps one
    // loop playing instead of starting another at each step.
    g_soundSample = id == IDC_SOUND_SLIDER ? PlayLoopingSample(kSoundKind, kSampleSoundName, 1.0f)
                                           : PlayLoopingSample(kVoiceKind, kSampleVoiceName, VoiceGain());
    if (g_soundSample) {
      // The category is set before ApplyCategoryVolume below, which picks sounds by it; otherwise
      // the new sample would miss its volume. A percent of 100 lets it play at exactly the level
      // of the setting.
      g_soundSample->category = id == IDC_SOUND_SLIDER ? 1 : 2;
      g_soundSample->volumePercent = 100;
    }
  }
  ApplyCategoryVolume(id == IDC_SOUND_SLIDER ? 1 : 2);
}

void SoundPageReset(HWND page) {
  if (!AskResetPage(page)) return;
  g_MusicVolume = 8500;
  // The default is assigned first, so the percent passed here (8500 shows 85) equals the one shown
  // for it. SyncVolume then only moves the controls and reports no change, which is why the volume
  // is applied separately. The same order keeps SoundVolume at 9500; going through the percent
  // would store 9478.
  SetMusicVolumeFromSlider(page, MusicVolumeToPercent(g_MusicVolume));
  ApplyMusicVolume();
  g_SoundVolume = 9500;
  SyncSoundVolume(page, DsVolumeSettingToPercent(g_SoundVolume));
  ApplyCategoryVolume(1);
  g_VoiceVolume = 10000;
  SyncVoiceVolume(page, DsVolumeSettingToPercent(g_VoiceVolume));
  ApplyCategoryVolume(2);
  // A disabled switch keeps its state through a reset, and so does the gain that belongs to it.
  if (IsWindowEnabled(GetDlgItem(page, IDC_VOICE_POWER))) {
    g_VoicePower = 0;
    g_VoicePowerGain = 5.0f;
    CheckDlgButton(page, IDC_VOICE_POWER, BST_UNCHECKED);
  }
  g_MusicDevice = 1;
}

void SoundPageCommand(HWND page, int id, WORD code) {
  // Typed numbers take the same path as slider moves. The effects and voice categories are applied
  // only after a real change, and music needs no call here because its function applies the volume
  // itself.
  if (code == EN_UPDATE) {
    if (id == IDC_MUSIC_BOX) SetMusicVolumeFromSlider(page, BoxNumber(page, id));
    else if (id == IDC_SOUND_BOX && SyncSoundVolume(page, BoxNumber(page, id))) ApplyCategoryVolume(1);
    else if (id == IDC_VOICE_BOX && SyncVoiceVolume(page, BoxNumber(page, id))) ApplyCategoryVolume(2);
    return;
  }
  if (code != BN_CLICKED) return;
  if (id == IDC_VOICE_POWER) {
    // Stored before the sample is played, so that VoiceGain already returns the new gain and the
    // player hears the effect of the click at once.
    g_VoicePower = IsDlgButtonChecked(page, IDC_VOICE_POWER) ? 1 : 0;
    if (g_pDirectSound)
      DS_PlaySound(GetFilePath(kVoiceKind, kSampleVoiceName), g_VoiceVolume - 10000, nullptr, kSampleFlags,
                   VoiceGain());
  } else if (id == IDC_SOUND_RESET) {
    SoundPageReset(page);
  }
}

// Message page -----------------------------------------------------------------------------------

HSV g_workHsv{};

// The component must point into *work: the sync writes the single component, and then the whole of
// *work becomes the current colour. An unchanged value returns early, so untouched sliders cause
// no recolouring or repainting. Nothing is stored here; MessagePageDestroy does that.
bool OnWndColorSlider(HWND page, int slider, int box, HSV* work, int32_t* component, int value, int max) {
  if (!SyncSliderEdit(page, slider, box, component, value, max, nullptr)) return false;
  g_WndColorHSV = *work;
  g_WndColor = HsvToArgb(work);
  g_Scenario.ApplyMessageFrameColor();
  InvalidateRect(g_hWnd, nullptr, FALSE);
  return true;
}

// One colour component with its controls and upper limit. The member pointer lets the same loop
// fill, read and reset all four components on any HSV value.
struct ColorControl {
  int slider, box, max;
  int32_t HSV::*component;
};
// MessagePageInit pairs these entries with its tip texts by index, so both lists must keep the
// same order. Hue ends at 359 because 360 would be the same angle as 0.
constexpr ColorControl kColorControls[4] = {
    {IDC_HUE_SLIDER, IDC_HUE_BOX, 359, &HSV::h},
    {IDC_SAT_SLIDER, IDC_SAT_BOX, 255, &HSV::s},
    {IDC_VAL_SLIDER, IDC_VAL_BOX, 255, &HSV::v},
    {IDC_ALPHA_SLIDER, IDC_ALPHA_BOX, 255, &HSV::a},
};

// The position indexes the label texts unchecked, so it must be 0 to 4. Moving the slider by
// message sends no scroll notification, so showing a stored unit between two steps does not round
// it to the step.
void ShowAutoSpeed(HWND page, int pos) {
  SendDlgItemMessageA(page, IDC_AUTO_SPEED, TBM_SETPOS, TRUE, pos);
  SetDlgItemTextA(page, IDC_AUTO_LABEL, g_TextAutoSpeed[pos]);
}

// From here on the check boxes hold the state of these switches: MessagePageDestroy copies them
// back into the globals. Code that changes one of the globals while the page is open must call
// this too, or the old box state overwrites the new value on closing.
void ShowMessageSwitches(HWND page) {
  CheckDlgButton(page, IDC_SKIP_UNSEEN, g_MsgSkipUnseen ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, IDC_SKIP_LOW_CANCEL, g_MsgSkipLowCancel ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, IDC_RUBY, g_MsgUseRuby ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, IDC_AUTO_NO_VOICE, g_MsgAutoNoVoiceToSkip ? BST_CHECKED : BST_UNCHECKED);
}

void MessagePageInit(HWND page) {
  EnableDialogTheme(page);
  ReadUnreadSettingsIntoGame();
  g_messageShown.Take({{"MsgSkipUnseen", &g_MsgSkipUnseen},
                       {"MsgSkipLowCancel", &g_MsgSkipLowCancel},
                       {"MsgUseRuby", &g_MsgUseRuby},
                       {"MsgAutoInterval", &g_MsgAutoInterval},
                       {"MsgAutoUnit", &g_MsgAutoUnit},
                       {"MsgAutoNoVoiceToSkip", &g_MsgAutoNoVoiceToSkip}});
  g_messageShownHsv = g_WndColorHSV;
  // The working copy has to be ready before the loop below, because filling each box sends
  // EN_UPDATE and the handler works on g_workHsv. With the copy in place, it finds the values it
  // is about to show.
  g_workHsv = g_WndColorHSV;
  // The clamp applies to what is shown, so a stored component outside its range still gives a
  // valid slider position.
  for (const ColorControl& c : kColorControls)
    SetUpSlider(page, c.slider, c.box, 1, c.max, std::clamp<int>(g_workHsv.*c.component, 0, c.max), 3);
  ShowMessageSwitches(page);
  SendDlgItemMessageA(page, IDC_AUTO_SPEED, TBM_SETTICFREQ, 1, 0);
  SendDlgItemMessageA(page, IDC_AUTO_SPEED, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
  ShowAutoSpeed(page, AutoSpeedPosition(g_MsgAutoUnit));
  SetDlgItemToolTip(page, IDC_SKIP_UNSEEN, g_TextTipSkipUnseen);
  SetDlgItemToolTip(page, IDC_SKIP_LOW_CANCEL, g_TextTipSkipLowCancel);
  SetDlgItemToolTip(page, IDC_RUBY, g_TextTipRuby);
  SetDlgItemToolTip(page, IDC_AUTO_SPEED, g_TextTipAutoSpeed);
  SetDlgItemToolTip(page, IDC_AUTO_NO_VOICE, g_TextTipAutoNoVoiceSkip);
  const char* const colorTips[4] = {g_TextTipWndHue, g_TextTipWndSaturation, g_TextTipWndValue,
                                    g_TextTipWndAlpha};
  for (int i = 0; i < 4; ++i) {
    SetDlgItemToolTip(page, kColorControls[i].slider, colorTips[i]);
    SetDlgItemToolTip(page, kColorControls[i].box, colorTips[i]);
  }
  SetDlgItemToolTip(page, IDC_MESSAGE_RESET, g_TextTipResetPage);
  SetDlgItemToolTip(page, IDC_CLOSE_TIP, g_TextTipClose);
}

void MessagePageReset(HWND page) {
  if (!AskResetPage(page)) return;
  g_WndColor = HsvToArgb(&kDefaultWndColorHSV);
  // Both copies become the default before the controls move, so EN_UPDATE messages sent while the
  // boxes are filled already meet the new values.
  g_WndColorHSV = g_workHsv = kDefaultWndColorHSV;
  for (const ColorControl& c : kColorControls) {
    // The sync gets a local copy because the component already has its final value; only the
    // slider and the box need to follow.
    int scratch = g_workHsv.*c.component;
    SyncSliderEdit(page, c.slider, c.box, &scratch, scratch, c.max, nullptr);
  }
  g_Scenario.ApplyMessageFrameColor();
  InvalidateRect(g_hWnd, nullptr, FALSE);
  g_MsgUseRuby = 1;
  g_MsgSkipUnseen = 0;
  g_MsgSkipLowCancel = 0;
  g_MsgAutoUnit = 60;
  g_MsgAutoInterval = 1000;
  g_MsgAutoNoVoiceToSkip = 0;
  // The slider is put on its middle step directly, without looking up the unit, so the two
  // defaults above have to belong to that step.
  ShowAutoSpeed(page, 2);
  ShowMessageSwitches(page);
}

void MessagePageDestroy(HWND page) {
  // Clicks on these boxes are not handled while the page is open, so their state is collected
  // here. This must come before the writes below, which store by name the settings registered when
  // the page opened.
  g_MsgSkipUnseen = IsDlgButtonChecked(page, IDC_SKIP_UNSEEN) ? 1 : 0;
  g_MsgSkipLowCancel = IsDlgButtonChecked(page, IDC_SKIP_LOW_CANCEL) ? 1 : 0;
  g_MsgUseRuby = IsDlgButtonChecked(page, IDC_RUBY) ? 1 : 0;
  g_MsgAutoNoVoiceToSkip = IsDlgButtonChecked(page, IDC_AUTO_NO_VOICE) ? 1 : 0;
  for (const char* name : {"MsgSkipUnseen", "MsgSkipLowCancel", "MsgUseRuby", "MsgAutoInterval",
                           "MsgAutoUnit", "MsgAutoNoVoiceToSkip"})
    g_messageShown.Write(name);
  const HSV& shown = g_messageShownHsv;
  const bool colourKept = g_WndColorHSV.h == shown.h && g_WndColorHSV.s == shown.s &&
                          g_WndColorHSV.v == shown.v && g_WndColorHSV.a == shown.a;
  // A default colour shown for one the store could not give is not written over it.
  if (colourKept && SettingUnread("WndColorHSV")) return;
  SetMain("WndColor", static_cast<int>(g_WndColor));
  // The array fixes the stored layout as hue, saturation, value, alpha, four bytes each and 16 in
  // total. Another order would change the meaning of colours already stored.
  const int32_t hsv[4] = {g_WndColorHSV.h, g_WndColorHSV.s, g_WndColorHSV.v, g_WndColorHSV.a};
  SetRegistry(g_RegSectionMain, "WndColorHSV", REG_BINARY_TYPE, hsv, sizeof hsv);
}

// Voice page -------------------------------------------------------------------------------------

struct VoiceVolumeParams {
  HWND owner;
  HWND nameButton;
  // Indexes both the character table and the array of voice settings, which run in parallel.
  int row;
  uint32_t nameButtonId;
  int enabled;
  int volume;  // 0..100
};

// The table ends at the first row whose nameButtonId is 0 and may be null. Loops over it test
// both; functions that take a row index rely on the caller for a valid one.
const VoiceCharRow* VoiceRows() { return g_Scenario.VoiceCharTable(); }

// The rows in memory as the store holds them now: rows it could not give before (their defaults
// stand in) are read again before a click writes a row, so that no default is written over the
// player's value.
void ReadVoiceRows() { g_Scenario.LoadVoiceSettings(); }

bool MasterSwitch(const char* name) {
  // Starts as on, so a switch that the store does not give counts as on.
  uint32_t value = 1;
  GetRegistry(g_RegSectionVoice, name, &value, 0);
  return value != 0;
}

// Stores the packed number whole, so volume, mute and gender bits go out together. Memory must be
// up to date before the call, or old bits overwrite the player's value. Without settings nothing
// is written.
void WriteVoiceRow(int row) {
  const VoiceSetting* settings = g_Scenario.VoiceSettings();
  if (settings) SetRegistryDword(g_RegSectionVoice, VoiceRows()[row].registryKey, settings[row].packed);
}

// Changes that cover many characters ask this first and write only rows that already have a value.
// Creating one would make SetVoiceItemText reveal a character whose name is hidden until known.
bool RowHasRegistryValue(int row) {
  return GetRegistrySize(g_RegSectionVoice, VoiceRows()[row].registryKey, nullptr) != 0;
}

// The name without its " : NN%" tail.
std::string NameOf(HWND button) {
  char text[256] = {};
  GetWindowTextA(button, text, sizeof text);
  std::string name(text);
  // The button text is the only place the name is taken from, so the old percentage must go before
  // a new one is added. Otherwise a second update would give "Name : 80% : 70%".
  if (const size_t cut = name.find(" : "); cut != std::string::npos) name.resize(cut);
  return name;
}

// The row is read from the registry, not from the settings in memory, so callers write a changed
// row before they call this. The gender switches come in as arguments because they are separate
// values.
void SetVoiceItemText(HWND page, int row, bool maleOn, bool femaleOn) {
  const VoiceCharRow& r = VoiceRows()[row];
  HWND button = GetDlgItem(page, static_cast<int>(r.nameButtonId));
  HWND box = GetDlgItem(page, static_cast<int>(r.onOffCheckId));
  VoiceSetting s;
  uint32_t got = 0;
  // Only a value of exactly four bytes counts as found. Anything else hides a character marked
  // hiddenUntilKnown.
  const bool found = GetRegistry(g_RegSectionVoice, r.registryKey, &s.packed, 0, &got) && got == 4;
  if (!found && r.hiddenUntilKnown) {
    SetWindowTextA(button, g_TextUnknownName);
    EnableWindow(button, FALSE);
    EnableWindow(box, FALSE);
    CheckDlgButton(page, static_cast<int>(r.onOffCheckId), BST_CHECKED);
    return;
  }
  const bool genderOn = r.female ? femaleOn : maleOn;
  const bool muted = (s.packed & kVoiceMuted) != 0;
  // The volume is the low 16 bits of the packed value, read as signed: 0x0050 gives " : 80%". The
  // bits above it never reach the label.
  char label[300];
  std::snprintf(label, sizeof label, "%s : %d%%", NameOf(button).c_str(),
                static_cast<int>(static_cast<int16_t>(s.packed & 0xFFFF)));
  SetWindowTextA(button, label);
  // Muting disables only the volume button. The box stays usable so that the voice can be switched
  // on again, while switching off the gender disables both.
  EnableWindow(button, genderOn && !muted);
  EnableWindow(box, genderOn);
  CheckDlgButton(page, static_cast<int>(r.onOffCheckId), muted ? BST_UNCHECKED : BST_CHECKED);
}

// Each row owns two controls, and nameButton chooses which of them is compared. No match and a
// missing table both give -1, which VoicePageProc takes as "try the next kind of control".
int RowOfControl(int id, bool nameButton) {
  const VoiceCharRow* rows = VoiceRows();
  if (!rows) return -1;
  for (int row = 0; rows[row].nameButtonId != 0; ++row)
    if (static_cast<int>(nameButton ? rows[row].nameButtonId : rows[row].onOffCheckId) == id) return row;
  return -1;
}

void VoicePageInit(HWND page) {
  EnableDialogTheme(page);
  ReadUnreadSettingsIntoGame();
  ReadVoiceRows();
  g_voiceShown.Take({{"VoiceSkip", &g_VoiceSkip}});
  CheckDlgButton(page, IDC_VOICE_SKIP, g_VoiceSkip ? BST_CHECKED : BST_UNCHECKED);
  // Both switches are read once and handed to every row, so that all rows are drawn from the same
  // state.
  const bool male = MasterSwitch("male"), female = MasterSwitch("female");
  CheckDlgButton(page, IDC_MALE, male ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, IDC_FEMALE, female ? BST_CHECKED : BST_UNCHECKED);
  if (const VoiceCharRow* rows = VoiceRows()) {
    for (int row = 0; rows[row].nameButtonId != 0; ++row) {
      SetVoiceItemText(page, row, male, female);
      SetDlgItemToolTip(page, static_cast<int>(rows[row].nameButtonId), g_TextTipVoiceVolume);
      SetDlgItemToolTip(page, static_cast<int>(rows[row].onOffCheckId), g_TextTipVoiceOnOff);
    }
  }
  SetDlgItemToolTip(page, IDC_MALE, g_TextTipMaleVoices);
  SetDlgItemToolTip(page, IDC_FEMALE, g_TextTipFemaleVoices);
  SetDlgItemToolTip(page, IDC_VOICE_SKIP, g_TextTipVoiceSkip);
  SetDlgItemToolTip(page, IDC_VOICE_RESET, g_TextTipResetPage);
  SetDlgItemToolTip(page, IDC_CLOSE_TIP, g_TextTipClose);
}

void VoiceNameClicked(HWND page, int row) {
  ReadVoiceRows();
  // This pointer is used again after the second ReadVoiceRows below, so the array has to stay in
  // place when the settings are loaded again.
  VoiceSetting* settings = g_Scenario.VoiceSettings();
  if (!settings) return;
  const VoiceCharRow& r = VoiceRows()[row];
  const bool male = MasterSwitch("male"), female = MasterSwitch("female");
  // Lives on the stack, which is enough because DialogBoxParamA returns only after the dialog has
  // ended. The dialog changes p.volume while it is open; on a cancel the copy is simply dropped.
  VoiceVolumeParams p{page,
                      GetDlgItem(page, static_cast<int>(r.nameButtonId)),
                      row,
                      r.nameButtonId,
                      (settings[row].packed & kVoiceMuted) ? 0 : 1,
                      static_cast<int>(static_cast<int16_t>(settings[row].packed & 0xFFFF))};
  // Only OK counts: a dialog that could not be made (-1) changes nothing.
  if (DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_VOICE_VOLUME), page, &VoiceVolumeDlgProc,
                      reinterpret_cast<LPARAM>(&p)) != 1)
    return;
  // The store may have become readable while the dialog was open: the row is read again and
  // only the volume set here goes over it (its switch stays as the store holds it).
  ReadVoiceRows();
  g_Scenario.SetVoiceSetting(r.nameButtonId, p.volume, (settings[row].packed & kVoiceMuted) == 0);
  // Written before the label is refreshed, since SetVoiceItemText reads the row back from the
  // registry.
  WriteVoiceRow(row);
  SetVoiceItemText(page, row, male, female);
}

// The box's state at the time of the click is taken as the wanted switch. The rows are read first
// so that the volume stored along with it is the current one.
void VoiceOnOffClicked(HWND page, int row) {
  ReadVoiceRows();
  const VoiceSetting* settings = g_Scenario.VoiceSettings();
  if (!settings) return;
  const VoiceCharRow& r = VoiceRows()[row];
  // Through the scenario's voices, which keep the volume and note that only the switch changed.
  g_Scenario.SetVoiceSetting(r.nameButtonId, static_cast<int16_t>(settings[row].packed & 0xFFFF),
                             IsDlgButtonChecked(page, static_cast<int>(r.onOffCheckId)) != 0);
  WriteVoiceRow(row);
  SetVoiceItemText(page, row, MasterSwitch("male"), MasterSwitch("female"));
}

void VoiceMasterClicked(HWND page, bool femaleSwitch) {
  const bool male = IsDlgButtonChecked(page, IDC_MALE) != 0,
             female = IsDlgButtonChecked(page, IDC_FEMALE) != 0;
  ReadVoiceRows();
  // Only the switch that was clicked: the other shows the store's value, or its default when
  // the store could not be read as the page opened.
  SetRegistryDword(g_RegSectionVoice, femaleSwitch ? "female" : "male",
                   (femaleSwitch ? female : male) ? 1 : 0);
  VoiceSetting* settings = g_Scenario.VoiceSettings();
  const VoiceCharRow* rows = VoiceRows();
  if (!settings || !rows) return;
  const bool on = femaleSwitch ? female : male;
  for (int row = 0; rows[row].nameButtonId != 0; ++row) {
    if ((rows[row].female != 0) != femaleSwitch) continue;
    uint32_t& packed = settings[row].packed;
    // Only the gender bit changes. Volume and mute stay as they were, so a character muted on its
    // own is still muted after its gender is switched off and on again.
    packed = on ? packed & ~kVoiceGenderOff : packed | kVoiceGenderOff;
    // Rows without a stored value take the change in memory only.
    if (RowHasRegistryValue(row)) WriteVoiceRow(row);
    SetVoiceItemText(page, row, male, female);
  }
}

void VoicePageReset(HWND page) {
  if (!AskResetPage(page)) return;
  ReadVoiceRows();
  g_VoiceSkip = 0;
  // The box is cleared along with the variable because WM_DESTROY reads g_VoiceSkip back from it.
  // The other voice settings are stored at the click itself.
  CheckDlgButton(page, IDC_VOICE_SKIP, BST_UNCHECKED);
  SetRegistryDword(g_RegSectionVoice, "male", 1);
  SetRegistryDword(g_RegSectionVoice, "female", 1);
  CheckDlgButton(page, IDC_MALE, BST_CHECKED);
  CheckDlgButton(page, IDC_FEMALE, BST_CHECKED);
  const VoiceCharRow* rows = VoiceRows();
  // The gender switches are reset before this point, so they return to on even without a character
  // table.
  if (!rows) return;
  for (int row = 0; rows[row].nameButtonId != 0; ++row) {
    g_Scenario.SetVoiceSetting(rows[row].nameButtonId, 100, true);
    // A character that has not spoken gets no value from a reset.
    if (RowHasRegistryValue(row)) WriteVoiceRow(row);
    SetVoiceItemText(page, row, true, true);
  }
}

// Voice volume dialog ----------------------------------------------------------------------------

VoiceVolumeParams* g_voiceParams = nullptr;
// Exists only while the thumb is dragged and is null otherwise, which VoiceVolumeScroll uses to
// tell the first step of a drag from later ones.
DSSound* g_voiceSample = nullptr;

// Changes only the caller's parameter block and the sample, so a cancelled dialog leaves the
// character's setting as it was. g_voiceParams must be set.
void VoiceVolumeScroll(HWND dialog, WORD code) {
  const int pos = SliderPos(dialog, IDC_VOICE_SLIDER);
  SyncSliderEdit(dialog, IDC_VOICE_SLIDER, IDC_VOICE_BOX, &g_voiceParams->volume, pos, 100, nullptr);
  if (code == TB_THUMBPOSITION || code == TB_ENDTRACK) {
    ReleaseSample(&g_voiceSample);
  } else if (code == TB_THUMBTRACK && !g_voiceSample) {
    char name[MAX_PATH + 1] = {};
    const VoiceCharRow& r = VoiceRows()[g_voiceParams->row];
    // The name from GetLastVoiceName is tried first, then the row's own sample, then the general
    // one, so a character without a recorded line can still be heard.
    if (!g_Scenario.GetLastVoiceName(static_cast<uint32_t>(g_voiceParams->row), name) || !name[0]) {
      const char* fallback = r.sampleVoice && r.sampleVoice[0] ? r.sampleVoice : kSampleVoiceName;
      std::snprintf(name, sizeof name, "%s", fallback);
    }
    g_voiceSample = PlayLoopingSample(kVoiceKind, name, VoiceGain());
  }
  if (g_voiceSample) {
    // The character's percent scales the loudness, not the logarithmic volume, so the value is
    // made linear, multiplied and converted back. With the voice setting at 10000 and the slider
    // at 77, the level 0.77 becomes -522. At 100 the voice volume is used as it is, without a
    // conversion.
    int32_t volume = g_VoiceVolume - 10000;
    if (pos < 100) volume = DS_LinearToVolume(DS_VolumeToLinear(volume) * pos / 100.0);
    g_voiceSample->SetVolume(volume);
  }
}

}  // namespace

bool ReadUnreadSettingsIntoGame() {
  // Which settings are unread must be noted before the retry. Only one that was unread here and is
  // readable afterwards is applied, so opening a page does not disturb sounds or colours that were
  // already right.
  const bool music = SettingUnread("MusicVolume"), sound = SettingUnread("SoundVolume"),
             voice = SettingUnread("VoiceVolume"), colour = SettingUnread("WndColorHSV");
  const bool read = ReadUnreadSettings();
  // Whichever page opened first, what the store gave now is heard and seen at once.
  if (music && !SettingUnread("MusicVolume")) ApplyMusicVolume();
  if (sound && !SettingUnread("SoundVolume")) ApplyCategoryVolume(1);
  if (voice && !SettingUnread("VoiceVolume")) ApplyCategoryVolume(2);
  if (colour && !SettingUnread("WndColorHSV")) {
    g_Scenario.ApplyMessageFrameColor();
    InvalidateRect(g_hWnd, nullptr, FALSE);
  }
  return read;
}

// Integer division drops the remainder: 8550 shows 85, and 85 converts back to 8500. SyncVolume
// exists to keep that loss out of the setting.
int MusicVolumeToPercent(int setting) { return std::clamp(setting, 0, 10000) * 100 / 10000; }
int PercentToMusicVolume(int percent) { return std::clamp(percent, 0, 100) * 10000 / 100; }
// The setting is a volume raised by 10000, and the percent is its linear level cut to a whole
// number: 9500 is -500, about 0.778, shown as 77.
int DsVolumeSettingToPercent(int setting) {
  return static_cast<int>(DS_VolumeToLinear(std::clamp(setting, 0, 10000) - 10000) * 100);
}
int PercentToDsVolumeSetting(int percent) {
  return DS_LinearToVolume(std::clamp(percent, 0, 100) / 100.0) + 10000;
}

// The root is cut to a whole number before it is multiplied, so results move in steps of 100. A
// setting of 8500 has the root 92, giving 9200 - 10000 = -800; 2500 gives -5000, 0 gives -10000
// and 10000 gives 0.
int32_t MovieVolumeForMusic(int musicVolume) {
  // A negative setting has no square root; one above full is full.
  return static_cast<int32_t>(std::sqrt(static_cast<double>(std::clamp(musicVolume, 0, 10000)))) * 100 -
         10000;
}

// Takes the first entry whose unit is not above the given one, which relies on the table running
// from large units to small. A unit below all five falls back to the middle position.
int AutoSpeedPosition(int unit) {
  for (int i = 0; i < 5; ++i)
    if (kAutoSpeeds[i].unit <= unit) return i;
  return 2;
}

INT_PTR SoundPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: SoundPageInit(page); return TRUE;
    case WM_HSCROLL: SoundPageScroll(page, LOWORD(wParam), reinterpret_cast<HWND>(lParam)); return TRUE;
    case WM_COMMAND: SoundPageCommand(page, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_DESTROY:
      // The page can close while a thumb is still held, and the loop would go on playing without
      // this. Volumes were already applied as they changed; here they are only stored.
      ReleaseSample(&g_soundSample);
      for (const char* name : {"MusicVolume", "SoundVolume", "VoiceVolume", "MusicDevice", "VoicePower"})
        g_soundShown.Write(name);
      return FALSE;
    default: return FALSE;
  }
}

INT_PTR MessagePageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: MessagePageInit(page); return TRUE;
    case WM_HSCROLL: {
      // The speed slider is handled apart and returns early, so that moving it does not touch the
      // colour.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_AUTO_SPEED) {
        const int pos = std::clamp(SliderPos(page, IDC_AUTO_SPEED), 0, 4);
        // Unit and interval come from the same table entry and must change together.
        g_MsgAutoUnit = kAutoSpeeds[pos].unit;
        g_MsgAutoInterval = kAutoSpeeds[pos].interval;
        SetDlgItemTextA(page, IDC_AUTO_LABEL, g_TextAutoSpeed[pos]);
        return TRUE;
      }
      // The message window changes colour while the slider moves.
      for (const ColorControl& c : kColorControls)
        OnWndColorSlider(page, c.slider, c.box, &g_workHsv, &(g_workHsv.*c.component),
                         SliderPos(page, c.slider), c.max);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Only colour boxes and the reset button act here. The check boxes send their clicks too,
      // but their state is read when the page is destroyed.
      if (HIWORD(wParam) == EN_UPDATE) {
        for (const ColorControl& c : kColorControls)
          if (c.box == id)
            OnWndColorSlider(page, c.slider, c.box, &g_workHsv, &(g_workHsv.*c.component),
                             BoxNumber(page, id), c.max);
      } else if (HIWORD(wParam) == BN_CLICKED && id == IDC_MESSAGE_RESET) {
        MessagePageReset(page);
      }
      return TRUE;
    }
    case WM_DESTROY: MessagePageDestroy(page); return FALSE;
    default: return FALSE;
  }
}

INT_PTR VoicePageProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: VoicePageInit(page); return TRUE;
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return TRUE;
      const int id = LOWORD(wParam);
      // The character table is searched before the fixed ids: first as a name button, which opens
      // the volume dialog, then as an on/off box.
      if (const int row = RowOfControl(id, true); row >= 0) VoiceNameClicked(page, row);
      else if (const int box = RowOfControl(id, false); box >= 0) VoiceOnOffClicked(page, box);
      else if (id == IDC_MALE || id == IDC_FEMALE) VoiceMasterClicked(page, id == IDC_FEMALE);
      else if (id == IDC_VOICE_RESET) VoicePageReset(page);
      return TRUE;
    }
    case WM_DESTROY:
      g_VoiceSkip = IsDlgButtonChecked(page, IDC_VOICE_SKIP) ? 1 : 0;
      g_voiceShown.Write("VoiceSkip");
      return FALSE;
    default: return FALSE;
  }
}

INT_PTR VoiceVolumeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Must come before SetUpSlider, which needs the volume and, by filling the box, sends
      // EN_UPDATE to this procedure.
      g_voiceParams = reinterpret_cast<VoiceVolumeParams*>(lParam);
      SetUpSlider(dialog, IDC_VOICE_SLIDER, IDC_VOICE_BOX, 10, 100, std::clamp(g_voiceParams->volume, 0, 100),
                  3);
      if (g_voiceParams->nameButton) {
        SetWindowTextA(dialog, NameOf(g_voiceParams->nameButton).c_str());
        // Centred on the pointer, the caption bar above it.
        POINT cursor{0, 0};
        GetCursorPos(&cursor);
        RECT client{};
        GetClientRect(dialog, &client);
        // client.right and client.bottom are the size, since a client area starts at 0,0. With a
        // client of 200 by 100, a caption of 20 and the pointer at 500,400, the window goes to
        // 400,330.
        SetWindowPos(dialog, nullptr, cursor.x - client.right / 2,
                     cursor.y - (client.bottom / 2 + GetSystemMetrics(SM_CYSMCAPTION)), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
      }
      SetDlgItemToolTip(dialog, IDC_VOICE_SLIDER, g_TextTipVoiceVolume);
      SetDlgItemToolTip(dialog, IDC_VOICE_BOX, g_TextTipVoiceVolume);
      return TRUE;
    }
    case WM_HSCROLL:
      // The pointer is null before WM_INITDIALOG and after WM_DESTROY, so messages at those times
      // are ignored.
      if (g_voiceParams) VoiceVolumeScroll(dialog, LOWORD(wParam));
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDC_VOICE_BOX && HIWORD(wParam) == EN_UPDATE && g_voiceParams) {
        SyncSliderEdit(dialog, IDC_VOICE_SLIDER, IDC_VOICE_BOX, &g_voiceParams->volume, BoxNumber(dialog, id),
                       100, nullptr);
      } else if (id == IDOK || id == IDCANCEL) {
        // VoiceNameClicked takes 1 alone as consent to store the volume. Cancelling and closing
        // the window both give 0.
        EndDialog(dialog, id == IDOK ? 1 : 0);
      }
      return TRUE;
    }
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    case WM_DESTROY:
      // Stops a loop still playing from an unfinished drag. The parameter pointer is cleared
      // because it leads into the stack frame of VoiceNameClicked.
      ReleaseSample(&g_voiceSample);
      g_voiceParams = nullptr;
      return FALSE;
    default: return FALSE;
  }
}
