// The scenario's implementations behind the script function table.
#include "app/Accessors.h"
#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "menu/StaffRoll.h"
#include "scenario/Choices.h"
#include "scenario/Layer.h"
#include "scenario/LayerDraw.h"
#include "scenario/LinkEntry.h"
#include "scenario/MessageLayout.h"
#include "scenario/MessagePages.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/ScriptVars.h"
#include "scenario/SkipAuto.h"
#include "scenario/SoundCommands.h"
#include "scenario/SpriteLayer.h"
#include "scenario/StandLayers.h"
#include "scenario/SystemCommands.h"
#include "scenario/Voices.h"
#include "script/ScriptBindings.h"

namespace {

// The script's own include: runs a script file once per Lua state.
bool Include(const char* name) {
  // Without a Lua state there is nothing to load into, so the script just gets false. A null name
  // gives false too, but leaves a line in the log.
  if (!g_pLuaScript) return false;
  if (!name) {
    LogPrintf("error: _include: no script name");
    return false;
  }
  // Kind 11 is also what the script process uses for "_global" and the start script, so all of
  // them are named by base name and found by the same rule.
  const std::string path = GetFilePath(11, name);
  return g_pLuaScript->LoadScript(path.c_str());
}

// Pairs a script-side name with its implementation. The lambdas below capture nothing, which is
// what lets them convert to the plain function type of `impl`; one with a capture would not
// compile here.
struct Connection {
  const char* name;
  ScriptFunctionImpl impl;
};

// Each lambda unpacks the arguments by position and picks the field for the type it expects (text,
// integer, number, real or flag). The index and the field must therefore agree with how the script
// function table declares that argument; the compiler cannot check this. A function with a result
// writes it into the field of `r` that fits its type.
const Connection kConnections[] = {
    {"GetVar", [](const ScriptArg* a, ScriptResult* r) { r->integer = GetVar(a[0].text); }},
    {"GetVarF", [](const ScriptArg* a, ScriptResult* r) { r->number = GetVarF(a[0].text); }},
    {"SetVar", [](const ScriptArg* a, ScriptResult*) { SetVar(a[0].text, a[1].integer); }},
    {"SetVarF", [](const ScriptArg* a, ScriptResult*) { SetVarF(a[0].text, a[1].number); }},
    {"_include", [](const ScriptArg* a, ScriptResult* r) { r->flag = Include(a[0].text); }},
    {"_wait",
     [](const ScriptArg* a, ScriptResult* r) { r->integer = _wait(a[0].text, a[1].number); }},
    {"_patch",
     [](const ScriptArg* a, ScriptResult*) {
       _patch(a[0].text, a[1].text, a[2].integer, a[3].integer);
     }},
    {"_save", [](const ScriptArg* a, ScriptResult*) { _save(a[0].text, a[1].text); }},
    {"_InitVar", [](const ScriptArg* a, ScriptResult*) { _InitVar(a[0].flag); }},
    {"_FromStartScript", [](const ScriptArg*, ScriptResult*) { g_RestartRequested = true; }},
    {"_LoadGameData",
     [](const ScriptArg* a, ScriptResult*) {
       // Loading replaces the script state; it happens when the running update ends.
       g_LoadRequested = true;
       // Only the request is noted here. A second call in the same update overwrites the slot and
       // the notify flag, so the last one asked for is loaded, once.
       g_LoadRequestSlot = a[0].integer;
       g_LoadRequestNotify = a[1].flag;
     }},
    {"_text", [](const ScriptArg* a, ScriptResult* r) { r->flag = _text(a[0].text); }},
    {"_name", [](const ScriptArg* a, ScriptResult*) { _name(a[0].text); }},
    {"_face", [](const ScriptArg* a, ScriptResult*) { _face(a[0].text); }},
    {"_playvoice", [](const ScriptArg* a, ScriptResult*) { _playvoice(a[0].text); }},
    {"_RecordLog",
     [](const ScriptArg* a, ScriptResult*) { _RecordLog(a[0].text, a[1].text, a[2].text, a[3].text); }},
    {"_playmovie", [](const ScriptArg* a, ScriptResult* r) { r->flag = _playmovie(a[0].text); }},
    {"_page",
     [](const ScriptArg* a, ScriptResult*) { _page(a[0].integer, a[1].number, a[2].flag); }},
    {"_Message", [](const ScriptArg* a, ScriptResult*) { _Message(a[0].text, a[1].flag); }},
    {"_SetSystemFlag",
     [](const ScriptArg* a, ScriptResult*) { _SetSystemFlag(a[0].integer, a[1].flag); }},
    {"_SetCancelLabel", [](const ScriptArg* a, ScriptResult*) { _SetCancelLabel(a[0].text); }},
    // The launcher's login parameters belong to the shell; the text stays valid while they
    // live, which is the whole run.
    {"_frame", [](const ScriptArg* a, ScriptResult*) { _frame(a[0].text, a[1].text); }},
    {"_layer",
     [](const ScriptArg* a, ScriptResult*) {
       // Takes nine arguments: two texts, five integers, then two numbers. Inserting one in the
       // middle shifts every index after it.
       _layer(a[0].text, a[1].text, a[2].integer, a[3].integer, a[4].integer, a[5].integer, a[6].integer,
              a[7].number, a[8].number);
     }},
    {"_clear", [](const ScriptArg* a, ScriptResult*) { _clear(a[0].text); }},
    {"_priority", [](const ScriptArg* a, ScriptResult*) { _priority(a[0].text, a[1].integer); }},
    {"_rename", [](const ScriptArg* a, ScriptResult*) { _rename(a[0].text, a[1].text); }},
    {"_effect",
     [](const ScriptArg* a, ScriptResult*) {
       // Takes ten arguments, with the only text at index 7 between integers and numbers.
       _effect(a[0].integer, a[1].number, a[2].number, a[3].integer, a[4].integer, a[5].integer, a[6].integer,
               a[7].text, a[8].number, a[9].integer);
     }},
    {"_trans", [](const ScriptArg* a, ScriptResult*) { _trans(a[0].text, a[1].text, a[2].real); }},
    {"_stand",
     [](const ScriptArg* a, ScriptResult*) { _stand(a[0].text, a[1].integer, a[2].number, a[3].integer); }},
    {"_capture",
     [](const ScriptArg* a, ScriptResult*) {
       _capture(a[0].text, a[1].text, a[2].integer, a[3].number, a[4].number);
     }},
    {"_sprite",
     [](const ScriptArg* a, ScriptResult*) {
       _sprite(a[0].text, a[1].text, a[2].number, a[3].number, a[4].text, a[5].flag);
     }},
    {"_SetMindVoice", [](const ScriptArg* a, ScriptResult*) { _SetMindVoice(a[0].integer, a[1].text); }},
    {"_SelectMindVoice", [](const ScriptArg*, ScriptResult*) { _SelectMindVoice(); }},
    {"_setlink",
     [](const ScriptArg* a, ScriptResult*) {
       // Apart from the integer at index 1 all seven arguments are texts, so two swapped indices
       // would still compile.
       _setlink(a[0].text, a[1].integer, a[2].text, a[3].text, a[4].text, a[5].text, a[6].text);
     }},
    {"_startlink", [](const ScriptArg* a, ScriptResult*) { _startlink(a[0].flag, a[1].text); }},
    {"_param", [](const ScriptArg* a, ScriptResult*) { _param(a[0].text, a[1].integer, a[2].text); }},
    {"_select",
     [](const ScriptArg* a, ScriptResult*) {
       // The pointer array lives on this stack frame, so _select may use it only during the call
       // and must copy what it wants to keep.
       const char* texts[16];
       // The texts follow the three leading arguments: i = 0 reads a[3] and i = 15 reads a[18], so
       // the declaration needs nineteen arguments.
       for (int i = 0; i < 16; ++i) texts[i] = a[3 + i].text;
       _select(a[0].integer, a[1].flag, a[2].integer, texts, 16);
     }},
    {"_GetLoginParam",
     [](const ScriptArg* a, ScriptResult* r) { r->text = _GetLoginParam(a[0].text); }},
};

}  // namespace

// InitScriptSystem calls this before it creates the Lua state and loads "_global", so that script
// already finds its functions connected. It runs again after every shutdown of the script system,
// so connecting the same name a second time must do no harm.
void ConnectScenarioFunctions() {
  for (const Connection& c : kConnections) ConnectScriptFunction(c.name, c.impl);
  // These units connect their own functions, so a name missing from the table above may be
  // connected by one of them.
  ConnectSystemCommands();
  ConnectVoiceCommands();
  ConnectSoundCommands();
  ConnectStaffrollFunction();
}
