/*
 * Implements script functions that change or query the program around the scenario and connects
 * them by name. ConnectSystemCommands walks kConnections, whose entries unpack the script's
 * argument slots, call a function here or in another module and store a result where there is one.
 * Settings such as the font key, the colours, the curtain and the menu position go into shared
 * globals. Quitting, saving and loading by slot are posted as messages to the main window, so they
 * happen after the calling script function has returned.
 */
#include "scenario/SystemCommands.h"

#include <cmath>
#include <cstring>
#include <string>

#include "app/MainWindow.h"
#include "app/ScenarioServices.h"
#include "app/ScreenMode.h"
#include "app/ShellHooks.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Random.h"
#include "framework/base/Registry.h"
#include "framework/base/Version.h"
#include "menu/SaveLoadMenu.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessageWindow.h"
#include "scenario/ScenarioState.h"
#include "script/LuaScript.h"
#include "script/ScriptBindings.h"


float g_MenuPosX = 0.5f, g_MenuPosY = 0.5f;

namespace {

constexpr int kDesignWidth = 1280, kDesignHeight = 720;
// Slot commands are consecutive ids: saving slot 7 sends 40407, loading it sends 40207. Loading
// accepts one slot more, 100, which becomes 40300.
constexpr UINT kSaveMenuFirst = 40400, kLoadMenuFirst = 40200;
constexpr int kLastSaveSlot = 99, kLastLoadSlot = 100;
// A script's size factor is kept to this range, so the height stays a sane positive number.
constexpr float kMinFontFactor = 0.1f, kMaxFontFactor = 10.0f;

// Only the low 8 bits of each part count, so 256 acts as 0. Red 255, green 128, blue 0 gives
// 0xFFFF8000.
uint32_t OpaqueRgb(int red, int green, int blue) {
  return 0xFF000000u + static_cast<uint32_t>(red & 0xFF) * 0x10000u +
         static_cast<uint32_t>(green & 0xFF) * 0x100u + static_cast<uint32_t>(blue & 0xFF);
}

// The message font's template: "ＭＳ ゴシック", weight 400, Shift-JIS, antialiased.
LOGFONTA MessageFontTemplate() {
  LOGFONTA f;
  std::memset(&f, 0, sizeof f);
  f.lfWeight = 400;
  f.lfCharSet = 128;
  f.lfQuality = 4;
  const std::string face = text::Utf8ToCp932("ＭＳ ゴシック");
  // The face takes 13 bytes of the 32, and the cleared structure supplies the ending zero.
  std::memcpy(f.lfFaceName, face.data(), face.size());
  return f;
}

void PostToMainWindow(UINT msg, WPARAM wParam) {
  if (!g_hWnd) {
    LogPrintf("error: no main window for message 0x%x", msg);
    return;
  }
  PostMessageA(g_hWnd, msg, wParam, 0);
}

}  // namespace

void _font(float sizeFactor, bool bold, bool italic, bool underline, bool strikeOut, const char* face,
           int red, int green, int blue) {
  float factor = sizeFactor;
  // NaN has to be caught here, because fmax would drop it and return the lower limit instead of
  // normal size.
  if (std::isnan(factor)) factor = 1.0f;
  factor = std::fmin(std::fmax(factor, kMinFontFactor), kMaxFontFactor);
  LOGFONTA key = MessageFontTemplate();
  // Both products are cut to whole numbers: a g_FontSize of 26 gives 28.6, so 28, and a factor of
  // 1.5 then gives a height of 42.
  const int base = static_cast<int>(g_FontSize * 1.1);
  key.lfHeight = static_cast<int32_t>(base * static_cast<double>(factor));
  key.lfWeight = bold ? 700 : 400;
  key.lfItalic = italic ? 1 : 0;
  key.lfUnderline = underline ? 1 : 0;
  key.lfStrikeOut = strikeOut ? 1 : 0;
  if (face && face[0] != '\0') {
    // A face name longer than the key holds is cut between characters.
    const std::string_view name = text::CutToLength(face, sizeof key.lfFaceName - 1);
    // Clearing the field first removes the default name's tail and leaves the ending zero after a
    // name of up to 31 bytes.
    std::memset(key.lfFaceName, 0, sizeof key.lfFaceName);
    std::memcpy(key.lfFaceName, name.data(), name.size());
  }
  g_TextFontKey = key;
  g_TextColor = OpaqueRgb(red, green, blue);
}

void _setbgcolor(int red, int green, int blue) { g_BackgroundColor = OpaqueRgb(red, green, blue); }

// The index counts from 0 to 15. An empty or null label is no error: the script just runs on
// without a jump.
void _branch(int index, const char* const labels[16]) {
  if (index < 0 || index >= 16) {
    LogPrintf("Branch(%d): error no. (%d)", 16, index);
    return;
  }
  const char* label = labels[index];
  if (!label || label[0] == '\0') return;
  if (!g_pLuaScript) {
    LogPrintf("error: _branch: no script runs. [%s]", label);
    return;
  }
  // The jump replaces the frame whose loop function is running; its process goes when the
  // update ends, and the answer of the loop function applies to the new frame.
  g_pLuaScript->JumpScript(label);
}

void _curtain(bool close, double seconds) {
  // A negative time or NaN fails this test and becomes 0.5.
  const double t = seconds >= 0 ? seconds : 0.5;
  const RECT visual = g_Shell.VisualRect();
  // The curtain is set only when there is a border, that is when the visual area starts away from
  // the left or top edge. Without one, the call still hides the indicator and, unless
  // g_MsgSkipLowCancel is set, ends skipping.
  if (visual.left > 0 || visual.top > 0) {
    g_CurtainTime = t;
    g_CurtainOn = close ? 1 : 0;
  }
  ShowModeIndicator(false);
  if (!g_MsgSkipLowCancel) {
    g_SkipMode = 0;
    g_Skipping = 0;
  }
}

// Both bounds are included and may come in either order. For 6 and 1 the range is lo = 1 and n =
// 6; a draw of 9 gives 1 + 9 % 6 = 4. Equal bounds are not treated as a range: the number goes to
// Random instead.
int _random(int a, int b) {
  if (a == b) return Random(a);
  // The span of two int bounds needs 33 bits.
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  const int64_t n = hi - lo + 1;
  // The shift and mask leave 31 bits, so the draw is never negative and the remainder stays
  // between 0 and n - 1.
  const int64_t draw = static_cast<int64_t>((g_Random.Next() >> 1) & 0x7FFFFFFFu);
  return static_cast<int>(lo + draw % n);
}

void _QuitGame(bool destroy) {
  // Both leave through the main window after the script call: WM_CLOSE asks the player,
  // WM_USER+10 is the quit question's own "yes" (the window placement is stored, then the
  // window is destroyed).
  PostToMainWindow(destroy ? WM_APP_QUIT : WM_CLOSE, 0);
}

void _SaveGameFile(int slot) {
  if (slot < 0 || slot > kLastSaveSlot) {
    LogPrintf("error: _SaveGameFile: no save slot %d", slot);
    return;
  }
  // The player's own slot is written by the script, not by the player: the log tells which.
  LogPrintf("_SaveGameFile: save of slot %d requested by the script", slot);
  PostToMainWindow(WM_COMMAND, kSaveMenuFirst + static_cast<UINT>(slot));
}

void _LoadGameFile(int slot) {
  if (slot < 0 || slot > kLastLoadSlot) {
    LogPrintf("error: _LoadGameFile: no save slot %d", slot);
    return;
  }
  PostToMainWindow(WM_COMMAND, kLoadMenuFirst + static_cast<UINT>(slot));
}

void _SetMenuPos(double x, double y) {
  g_MenuPosX = static_cast<float>(x);
  g_MenuPosY = static_cast<float>(y);
}

namespace {

int VisualWidth() {
  const RECT r = g_Shell.VisualRect();
  return r.right - r.left;
}
int VisualHeight() {
  const RECT r = g_Shell.VisualRect();
  return r.bottom - r.top;
}

bool IsExist(const char* path) {
  if (!path) return false;
  FileInfo info;
  uint32_t fromPack = 0;
  return FindFile(path, &info, &fromPack) != 0;
}

// The stored value is unsigned; the casts here and in SetRegistryValue let -1 go out as 0xFFFFFFFF
// and come back as -1.
int GetRegistryValue(const char* name) {
  if (!name) return 0;
  return static_cast<int>(GetRegistryDword(g_RegSectionMain, name));
}

void SetRegistryValue(const char* name, int value) {
  if (!name) {
    LogPrintf("error: _setregistry: no value name");
    return;
  }
  SetRegistryDword(g_RegSectionMain, name, static_cast<uint32_t>(value));
}

struct Connection {
  const char* name;
  ScriptFunctionImpl impl;
};

// Argument indexes follow the order of the script call, and an entry without a result leaves the
// result slot alone. _SetMemory has an empty body, so a call to it does nothing. _GetVersion
// passes on only the low 16 bits of the version code.
const Connection kConnections[] = {
    {"_font",
     [](const ScriptArg* a, ScriptResult*) {
       _font(a[0].real, a[1].flag, a[2].flag, a[3].flag, a[4].flag, a[5].text, a[6].integer, a[7].integer,
             a[8].integer);
     }},
    {"_setbgcolor",
     [](const ScriptArg* a, ScriptResult*) { _setbgcolor(a[0].integer, a[1].integer, a[2].integer); }},
    {"_getregistry", [](const ScriptArg* a, ScriptResult* r) { r->integer = GetRegistryValue(a[0].text); }},
    {"_setregistry", [](const ScriptArg* a, ScriptResult*) { SetRegistryValue(a[0].text, a[1].integer); }},
    {"_random",
     [](const ScriptArg* a, ScriptResult* r) { r->integer = _random(a[0].integer, a[1].integer); }},
    {"_branch",
     [](const ScriptArg* a, ScriptResult*) {
       const char* labels[16];
       // Slot 0 holds the index, so the labels come from slots 1 to 16.
       for (int i = 0; i < 16; ++i) labels[i] = a[1 + i].text;
       _branch(a[0].integer, labels);
     }},
    {"_curtain", [](const ScriptArg* a, ScriptResult*) { _curtain(a[0].flag, a[1].number); }},
    {"_ClientWidth", [](const ScriptArg*, ScriptResult* r) { r->integer = g_Shell.ScreenWidth(); }},
    {"_ClientHeight", [](const ScriptArg*, ScriptResult* r) { r->integer = g_Shell.ScreenHeight(); }},
    {"_ClientWidthBase", [](const ScriptArg*, ScriptResult* r) { r->integer = kDesignWidth; }},
    {"_ClientHeightBase", [](const ScriptArg*, ScriptResult* r) { r->integer = kDesignHeight; }},
    {"_VisualWidth", [](const ScriptArg*, ScriptResult* r) { r->integer = VisualWidth(); }},
    {"_VisualHeight", [](const ScriptArg*, ScriptResult* r) { r->integer = VisualHeight(); }},
    {"_GetVersion",
     [](const ScriptArg*, ScriptResult* r) { r->integer = static_cast<int>(GetVersionCode() & 0xFFFF); }},
    {"_IsExist", [](const ScriptArg* a, ScriptResult* r) { r->flag = IsExist(a[0].text); }},
    {"_IsEffectSkip",
     [](const ScriptArg*, ScriptResult* r) { r->flag = g_Skipping != 0 || g_AdvEffectEnable == 0; }},
    {"_IsHSceneSkip", [](const ScriptArg*, ScriptResult* r) { r->flag = g_HSceneSkip != 0; }},
    {"_SetMemory", [](const ScriptArg*, ScriptResult*) {}},
    {"_QuitGame", [](const ScriptArg* a, ScriptResult*) { _QuitGame(a[0].flag); }},
    {"_SaveGameFile", [](const ScriptArg* a, ScriptResult*) { _SaveGameFile(a[0].integer); }},
    {"_LoadGameFile", [](const ScriptArg* a, ScriptResult*) { _LoadGameFile(a[0].integer); }},
    {"_SaveMenu", [](const ScriptArg*, ScriptResult*) { OpenSaveMenuSP(); }},
    {"_LoadMenu", [](const ScriptArg*, ScriptResult*) { OpenLoadMenuSP(); }},
    {"_OpenConfig", [](const ScriptArg*, ScriptResult*) { g_Shell.OpenConfigDialog(40077); }},
    {"_ChangeScreen", [](const ScriptArg*, ScriptResult*) { ToggleScreenMode(); }},
    {"_SetMenuPos", [](const ScriptArg* a, ScriptResult*) { _SetMenuPos(a[0].number, a[1].number); }},
};

}  // namespace

void ConnectSystemCommands() {
  for (const Connection& c : kConnections) ConnectScriptFunction(c.name, c.impl);
}

void ResetSystemCommandsForTest() {
  g_MenuPosX = g_MenuPosY = 0.5f;
}
