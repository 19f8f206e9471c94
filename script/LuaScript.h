// The scenario's script driver: one Lua state, each script file loaded into it at most once,
// and the script call stack. A script file defines _<id>_jump_(label), _<id>_loop_(label)
// and optionally _<id>_exist_(label); its loop function answers each step with a code
// ("c" call, "e" goto, "j" jump, "r" return, nil to wait), a script name and a label.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/LuaHost.h"

struct ScriptFrame {
  std::string path;
  std::string baseName;
  std::string label;
  std::string identifier;
};

class LuaScript;

// Events sent to the callback (user word passed unchanged):
enum ScriptEvent : int {
  kScriptEventGoto = 0,     // a top-level goto finished (result)
  kScriptEventCall = 1,     // a top-level call finished (result)
  kScriptEventJump = 2,     // a top-level jump finished (result)
  kScriptEventResume = 3,   // may the caller resume after a return? (0 = not now)
  kScriptEventPushed = 4,   // a frame was pushed (result of its jump function)
  kScriptEventPopped = 5,   // a frame was popped
};
using ScriptEventProc = int (*)(LuaScript* script, int event, int result, uint32_t user);

// The Lua identifier of a script base name: the two bytes of a double-byte character become
// "__", ASCII letters, digits and '_' stay, every other byte becomes '_' (a lone lead byte at
// the end too).
std::string MakeScriptIdentifier(const char* baseName);
// The file name of a path without folders ('\\' or '/') and without its extension.
std::string ScriptBaseName(const char* path);

class LuaScript {
 public:
  LuaScript() = default;
  ~LuaScript();
  LuaScript(const LuaScript&) = delete;
  LuaScript& operator=(const LuaScript&) = delete;

  void Clear();
  bool Init();

  bool LoadScript(const char* path, ScriptValueList* results = nullptr, int resultCount = 0,
                  const ScriptValueList* args = nullptr);
  bool LoadString(const char* name, const char* text, ScriptValueList* results = nullptr,
                  int resultCount = 0, const ScriptValueList* args = nullptr);
  bool CallFunction(const char* name, ScriptValueList* results = nullptr, int resultCount = 0,
                    const ScriptValueList* args = nullptr);

  int GetStackDepth() const { return static_cast<int>(m_frames.size()); }
  const char* GetFrameName(unsigned depth) const;
  const char* GetFrameLabel(unsigned depth) const;

  bool CallScript(const char* path, const char* label);
  bool GotoScript(const char* path, const char* label);
  bool JumpScript(const char* label);
  bool RunScript();
  bool Exist(const char* path, const char* label);
  bool IsOnStack(const char* path) const;

  void SetEventCallback(ScriptEventProc proc, uint32_t user) {
    m_callback = proc;
    m_user = user;
  }
  LuaHost& Host() { return m_host; }
  const std::vector<ScriptFrame>& Frames() const { return m_frames; }

 private:
  int SendEvent(int event, int result);
  bool LoadedBefore(const std::string& key) const;
  void NoteIdentifier(const std::string& identifier, const std::string& baseName);

  std::vector<ScriptFrame> m_frames;
  // Keys of every chunk that ran successfully in this state: script paths (letter case
  // folded, since the file layer finds names without regard to case) and string names.
  std::set<std::string> m_loaded;
  LuaHost m_host;
  ScriptEventProc m_callback = nullptr;
  uint32_t m_user = 0;
  bool m_topLevel = true;
  // Identifier -> the base name that first used it, to catch two scripts sharing one.
  std::map<std::string, std::string> m_identifiers;
};

extern LuaScript* g_pLuaScript;

bool IsScriptIdle();
const char* GetCurrentScriptName();
const char* GetCurrentScriptLabel();
