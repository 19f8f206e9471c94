/*
 * Builds the choice windows a script opens and turns the player's pick into script variables, a
 * history entry and a backlog line. Rows gather in g_SelectWindow through _param, and _select may
 * add more, gives the window focus and lets go of the pointer, so the next _param starts another
 * window. The frame window then reports back through OnSelectResult, which reads the code and the
 * cancel flag _select left in globals. Placement is worked out anew whenever rows are added, from
 * the position noted when the window was created.
 */
#include "scenario/Choices.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "app/StartupSettings.h"
#include "framework/input/DIApplication.h"
#include "framework/ui/FrameHost.h"
#include "platform/text/Cp932.h"
#include "platform/text/LogFont.h"
#include "scenario/ChoiceHistory.h"
#include "scenario/MessageLog.h"
#include "scenario/MessageWindow.h"
#include "scenario/SystemCommands.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptVars.h"
#include "scenario/SystemSound.h"
#include "script/LuaScript.h"


// The window still taking rows; null once _select has opened it, though that window lives on until
// a pick or a cancel.
CFrameWindow* g_SelectWindow = nullptr;
int32_t g_SelectCode = -1;
bool g_SelectCancelAllowed = false;
std::map<const CFrameWindow*, std::pair<float, float>> g_ChoicePositions;

namespace {

constexpr const char kGothicFace[] = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ ゴシック

void PollAllInput() {
  if (g_pDIApp) g_pDIApp->Poll(7);
}

// A font size of 24 gives 28 (28.8 cut down). The floor of 1 keeps the height usable for tiny or
// zero sizes.
int RowHeight() { return std::max(1, static_cast<int>(std::trunc(g_FontSize * 1.2))); }

// The cache is keyed by the pointer, not the characters, so pass string literals only: a reused
// buffer would get back its first conversion.
const std::string& Ui(const char* utf8) {
  static std::map<const char*, std::string> cache;
  auto it = cache.find(utf8);
  if (it == cache.end()) it = cache.emplace(utf8, text::Utf8ToCp932(utf8)).first;
  return it->second;
}

CFrameWindow* WindowUnderConstruction() {
  if (!g_SelectWindow || !IsFrameWindow(g_SelectWindow)) g_SelectWindow = CreateChoiceWindow();
  return g_SelectWindow;
}

int AddRow(CFrameWindow* w, const std::string& text, uint32_t flags, uint32_t color, const char* tip,
           uint32_t value) {
  // The item borrows this local's characters, so that pointer is good only until the function
  // returns.
  const std::string row = " " + text + " ";
  FrameItem item;
  item.flags = flags;
  item.text = const_cast<char*>(row.c_str());
  item.color = color;
  item.tip = tip && tip[0] ? const_cast<char*>(tip) : nullptr;
  item.userData = value;
  w->AddItem(&item);
  return w->ItemCount() - 1;
}

int64_t Clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// trunc((factor - 0.5) x extent), kept within a range that any factor fits (NaN counts as 0).
int64_t Offset(float factor, int64_t extent) {
  // A factor of 0.5 gives no shift; 0.75 over an extent of 640 gives 160. NaN and huge values are
  // dealt with before the cast, which is undefined for them.
  const double v = std::trunc((static_cast<double>(factor) - 0.5) * static_cast<double>(extent));
  return v != v ? 0 : static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
}

}  // namespace

CFrameWindow* CreateChoiceWindow() {
  CFrameWindow* w =
      CreateFrameWindow(kFrameAuto, kFrameAuto, kFrameAuto, kFrameAuto, RowHeight(), &OnSelectResult, 0, 0);
  if (!w) {
    // The position is used up even when no window could be made, so it can't carry over to a later
    // one.
    g_MenuPosX = g_MenuPosY = 0.5f;
    return nullptr;
  }
  g_ChoicePositions[w] = {g_MenuPosX, g_MenuPosY};
  g_MenuPosX = g_MenuPosY = 0.5f;  // a menu position applies to one window only
  const LOGFONTA font = text::MakeLogFont(kGothicFace, g_FontSize, FW_BOLD);
  w->SetFont(&font);
  ShowModeIndicator(false);
  return w;
}

// Example: top 400, visual area 0 to 480, row height 28. Room is 320, so 320 / 28 - 3 leaves 8
// rows of a list of 10; an empty page doubles the room and all 10 fit. With a back buffer 480 high
// and fy 0.5, 8 rows start at y = (480 - 224) / 2 = 128. At least one row is kept even when the
// room is negative.
ChoicePlacement ComputeChoicePlacement(int rowCount, int rowHeight, int top, bool pageEmpty,
                                       const RECT& visual, int backWidth, int backHeight, int width, float fx,
                                       float fy) {
  const int64_t r = std::max(1, rowHeight);
  const int64_t room = (2 * static_cast<int64_t>(top) - visual.bottom) * (pageEmpty ? 2 : 1);
  const int64_t rows = std::max<int64_t>(1, std::min<int64_t>(rowCount, room / r - 3));
  const int64_t x = Offset(fx, static_cast<int64_t>(visual.right) - visual.left) +
                    (static_cast<int64_t>(backWidth) - width) / 2;
  const int64_t y = Offset(fy, static_cast<int64_t>(visual.bottom) - visual.top) +
                    (static_cast<int64_t>(backHeight) - rows * r) / 2;
  return ChoicePlacement{static_cast<int>(rows), static_cast<int>(Clamp32(x)), static_cast<int>(Clamp32(y))};
}

// Works in two passes because the width is known only after a layout: the first, with width 0,
// serves just to fix the row count and height, the second centres the window by its real client
// width.
void PlaceChoiceWindow(CFrameWindow* w) {
  if (!w) return;
  if (MessageTextTop() == 0) LoadMessageFrame();
  const auto it = g_ChoicePositions.find(w);
  const float fx = it != g_ChoicePositions.end() ? it->second.first : 0.5f;
  const float fy = it != g_ChoicePositions.end() ? it->second.second : 0.5f;
  const int r = RowHeight();
  ChoicePlacement p =
      ComputeChoicePlacement(w->ItemCount(), r, MessageTextTop(), g_PageLine <= 0, g_VisualRect,
                             frame::BackBufferWidth(), frame::BackBufferHeight(), 0, fx, fy);
  w->size = SIZE{kFrameAuto, static_cast<int32_t>(Clamp32(static_cast<int64_t>(p.rows) * r))};
  w->Layout();
  p = ComputeChoicePlacement(w->ItemCount(), r, MessageTextTop(), g_PageLine <= 0, g_VisualRect,
                             frame::BackBufferWidth(), frame::BackBufferHeight(), w->ClientWidth(), fx, fy);
  w->position = POINT{p.x, p.y};
  w->Layout();
}

// Returns 1 when a pick or cancel was carried out, else 0. The row's text and value are read
// before the window is destroyed, since they belong to it.
int OnSelectResult(CFrameWindow* w, int message, intptr_t param, uint32_t) {
  switch (message) {
    case kFrameDecide: {
      if (param < 0) return 0;
      const bool valid = param < w->ItemCount() && w->items[param]->text;
      const int sel = w->selection;
      const int32_t value =
          sel >= 0 && sel < w->ItemCount() ? static_cast<int32_t>(w->items[sel]->userData) : 0;
      const char* script = g_pLuaScript ? g_pLuaScript->GetFrameName(0) : nullptr;
      // A code still at -1 is refused by RecordChoice with a log line, but the script variables
      // below are set all the same.
      RecordChoice(script ? script : "", g_SelectCode, value, true);
      SetVar("Result", static_cast<int>(param));
      SetVar("Code", value);
      if (valid) MessageLogRecord(w->items[param]->text, Ui("選択").c_str(), "", "");
      PlaySystemSound("se001");
      if (IsFrameWindow(w)) DestroyFrameWindow(w);
      return 1;
    }
    case kFrameCancel:
      if (!g_SelectCancelAllowed) return 0;
      SetVar("Result", -1);
      SetVar("Code", -1);
      MessageLogRecord(Ui("キャンセル").c_str(), Ui("選択").c_str(), "", "");
      PlaySystemSound("se002");
      if (IsFrameWindow(w)) DestroyFrameWindow(w);
      PollAllInput();  // the cancelling key acts once
      return 1;
    case kFrameDestroy:
      g_PageLine = -1;  // the next text starts a new page
      g_ChoicePositions.erase(w);
      // Another window may be under construction by now; its pointer must survive this one's end.
      if (g_SelectWindow == w) g_SelectWindow = nullptr;
      PollAllInput();
      return 0;
    default: return 0;
  }
}

void _param(const char* textIn, int value, const char* tip) {
  CFrameWindow* w = WindowUnderConstruction();
  if (!w) return;
  const std::string text = textIn ? textIn : "";
  bool preselect = false, heading = false, centred = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    // Marks may come in any order and end at the first other character: "!*Title" is a preselected
    // heading "Title", while "Go!" keeps its mark. Text made of marks alone counts as empty.
    if (text[i] == '!') preselect = true;
    else if (text[i] == '*') heading = true;
    else if (text[i] == '+') centred = true;
    else break;
  }
  if (i == text.size()) {
    // An empty text throws the rows away.
    DestroyFrameWindow(w);
    g_SelectWindow = nullptr;
    return;
  }
  uint32_t flags = (heading ? kItemUnselectable : 0) | (centred ? kItemCentred : 0);
  const int row = AddRow(w, text.substr(i), flags, heading ? kChoiceHeadingColor : 0xFFFFFFFFu, tip,
                         static_cast<uint32_t>(value));
  // MoveSelection takes a step, not an index: from row 1 to row 3 it is given 2.
  if (preselect) w->MoveSelection(row - w->selection);
  PlaceChoiceWindow(w);
}

void _select(int code, bool cancelAllowed, int initial, const char* const* texts, int count) {
  CFrameWindow* w = WindowUnderConstruction();
  g_SelectCancelAllowed = cancelAllowed;
  if (!w) return;
  for (int i = 0; i < std::min(count, 16); ++i) {
    if (!texts[i] || !texts[i][0]) break;
    // The value is the index in texts, not the row: after two _param rows, the first text sits in
    // row 2 with value 0.
    AddRow(w, texts[i], 0, 0xFFFFFFFFu, nullptr, static_cast<uint32_t>(i));
  }
  g_SelectCode = code;
  w->SetFocus();
  PlaceChoiceWindow(w);
  // Zero or less leaves the selection alone, so a _param preselection holds; 5 with three rows
  // selects row 2.
  if (initial > 0) w->MoveSelection(std::min(initial, w->ItemCount() - 1) - w->selection);
  g_SelectWindow = nullptr;  // the next "_param" starts a new window

  g_MsgShown = 1;
  g_MsgFadeTime = 0;
  UpdateMessagePlanes();
  g_AutoMode = 0;
  if (!g_MsgSkipLowCancel) {
    g_SkipMode = 0;
    g_Skipping = 0;
  }
}

void ResetChoicesForTest() {
  g_SelectWindow = nullptr;
  g_SelectCode = -1;
  g_SelectCancelAllowed = false;
  g_ChoicePositions.clear();
}
