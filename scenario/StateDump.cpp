/*
 * Writes a snapshot of the running scenario to the log. DumpDebugInfo goes from the header of the
 * current game data through the process stack, starting at the top, to the message log and the
 * rows of the focused window, if there is one.
 */
#include "scenario/StateDump.h"

#include <string>

#include "app/Process.h"
#include "framework/base/Log.h"
#include "framework/ui/FrameWindow.h"
#include "menu/SaveLoad.h"
#include "scenario/MessageLog.h"
#include "script/LuaScript.h"

namespace {
constexpr const char kSeparator[] = "--------------------------------------------";
}

int GetFrameWindowItemCount(const CFrameWindow* window) { return window ? window->ItemCount() : 0; }

void DumpDebugInfo() {
  const SaveHeader& h = GetCurrentGameData()->header;
  LogPrintf("%s", "");
  LogPrintf("AutoSave: %s", h.title);
  LogPrintf("%s", kSeparator);
  LogPrintf("size    : %d", static_cast<int>(h.size));
  LogPrintf("version : %d", static_cast<int>(h.version));
  LogPrintf("filename: %s", h.filename);
  LogPrintf("label   : %s", h.label);
  LogPrintf("%s", "");

  const int frames = g_pLuaScript ? g_pLuaScript->GetStackDepth() : 0;
  LogPrintf("ProcessStack: %d", static_cast<int>(GetProcessCount()));
  LogPrintf("ScriptStack: %d", frames);
  LogPrintf("%s", kSeparator);
  // Each script call pushes its own "Script" process, so the k-th one from the top belongs
  // to the k-th newest frame.
  std::string indent;
  unsigned scriptIndex = 0;
  // The indent grows by two spaces per process, so the third from the top is printed after four.
  for (uint32_t i = 0; i < GetProcessCount(); ++i, indent += "  ") {
    const CProcess* p = GetProcessFromTop(i);
    const char* name =
        g_pLuaScript && p->name == "Script" ? g_pLuaScript->GetFrameName(scriptIndex) : nullptr;
    if (name) {
      LogPrintf("%s|- %s \"%s\" [%s]", indent.c_str(), p->name.c_str(), name,
                g_pLuaScript->GetFrameLabel(scriptIndex));
    } else {
      LogPrintf("%s|- %s", indent.c_str(), p->name.c_str());
    }
    // Counts every Script process, even one whose frame name came back null, so that later ones
    // still match their frames. With Script, Menu, Script from the top, the two scripts get frames
    // 0 and 1.
    if (p->name == "Script") ++scriptIndex;
  }

  LogPrintf("%s", "");
  LogPrintf("ScreenInfo");
  LogPrintf("%s", kSeparator);
  DumpMessageLog();

  if (const CFrameWindow* w = g_FocusedFrameWindow) {
    LogPrintf("<select>");
    for (int i = 0; i < GetFrameWindowItemCount(w); ++i)
      LogPrintf("%s", w->items[i]->text ? w->items[i]->text : "");
  }
  LogPrintf("%s", "");
}
