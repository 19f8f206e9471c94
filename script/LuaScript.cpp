/*
 * Runs scenario scripts as a stack of frames, each holding a script's path, base name, label and
 * Lua identifier. CallScript loads a file and pushes a frame, GotoScript pops the top frame before
 * calling, and JumpScript is a goto to the top frame's own path. RunScript is the step: it asks
 * the top script's loop function for a code and makes the matching move until a script waits, the
 * stack empties or an error is counted in g_ScriptErrorCount. Init must run first to open the Lua
 * state. m_topLevel is shared by the moves so that a nested one does not report itself as a
 * separate call, goto or jump.
 */
#include "script/LuaScript.h"

#include <cstring>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"

LuaScript* g_pLuaScript = nullptr;

namespace {

constexpr int kScriptFileKind = 11;
// Transitions (call, goto, jump, return) one step may make before it is taken for a script
// that never waits; far above what any scene does in one frame.
constexpr int kMaxTransitionsPerStep = 10000;

// Spelled out as ASCII ranges, so the answer does not depend on the C locale as isalnum would.
bool IsIdentChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Keys for m_loaded: spellings that differ in letter case give one key, and null gives the same
// key as empty text.
std::string FoldKey(const char* s) { return text::ToLowerDbcs(s ? s : ""); }

// A function name of the script file contract: the pattern with "%s" replaced by the
// script's identifier.
std::string FunctionName(const char* pattern, const std::string& identifier) {
  std::string name = pattern;
  const size_t at = name.find("%s");
  // The pattern must contain "%s": with npos as the position, replace throws std::out_of_range.
  // "_%s_loop_" with "a_1" gives "_a_1_loop_".
  name.replace(at, 2, identifier);
  return name;
}

}  // namespace

// Different names can give the same identifier: "a-b" and "a_b" both become "a_b". NoteIdentifier
// warns about that case. Null gives an empty identifier.
std::string MakeScriptIdentifier(const char* baseName) {
  std::string id;
  if (!baseName) return id;
  for (size_t i = 0; baseName[i] != '\0';) {
    const unsigned char c = static_cast<unsigned char>(baseName[i]);
    // The pair is consumed together because a CP932 trail byte can be an ASCII letter: the bytes
    // 83 41 must give "__", not "_A".
    if (text::IsLeadByte(c)) {
      // A lead byte always stands for a whole character; at the very end (no trail byte)
      // it still gives "__" so that the name length rule holds.
      id += "__";
      i += baseName[i + 1] != '\0' ? 2 : 1;
    } else {
      id += IsIdentChar(c) ? static_cast<char>(c) : '_';
      ++i;
    }
  }
  return id;
}

std::string ScriptBaseName(const char* path) {
  if (!path) return {};
  // The last folder separator that is not a trail byte.
  size_t start = 0;
  size_t dot = std::string::npos;
  for (size_t i = 0; path[i] != '\0';) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // A CP932 trail byte can be 5C, the code of the backslash, as in the pair 95 5C. Skipping both
    // bytes keeps it from being taken as a folder separator.
    if (text::IsLeadByte(c) && path[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (c == '\\' || c == '/') {
      start = i + 1;
      // A dot in a folder name must not cut the file name, so each separator forgets it.
      // "a.b\main.x.lua" ends with the dot before "lua" and gives "main.x".
      dot = std::string::npos;
    } else if (c == '.') {
      dot = i;
    }
    ++i;
  }
  std::string name(path + start);
  if (dot != std::string::npos && dot >= start) name.resize(dot - start);
  return name;
}

LuaScript::~LuaScript() { Clear(); }

// The loaded keys go together with the Lua state: if they stayed, LoadScript would skip files
// whose functions no longer exist in a new state.
void LuaScript::Clear() {
  m_host.Close();
  m_frames.clear();
  m_loaded.clear();
  m_identifiers.clear();
}

// Also drops the callback, so SetEventCallback has to be called after Init, not before.
bool LuaScript::Init() {
  Clear();
  m_host.Open();
  m_callback = nullptr;
  m_user = 0;
  m_topLevel = true;
  return true;
}

// Without a callback the answer is 1, which lets a caller script resume after a return.
int LuaScript::SendEvent(int event, int result) {
  return m_callback ? m_callback(this, event, result, m_user) : 1;
}

bool LuaScript::LoadedBefore(const std::string& key) const { return m_loaded.count(key) != 0; }

// The first base name stays registered, and a clash is logged but not refused. Scripts sharing an
// identifier use the same global function names, so the one loaded later replaces the other's
// functions. Names differing just in letter case count as the same script.
void LuaScript::NoteIdentifier(const std::string& identifier, const std::string& baseName) {
  auto [it, inserted] = m_identifiers.emplace(identifier, baseName);
  if (!inserted && text::CompareNoCase(it->second, baseName) != 0) {
    LogPrintf("warning: script identifier %s is shared by %s and %s", identifier.c_str(),
              it->second.c_str(), baseName.c_str());
  }
}

// For a path already loaded this returns true without running anything, so results is left
// untouched and args is not used.
bool LuaScript::LoadScript(const char* path, ScriptValueList* results, int resultCount,
                           const ScriptValueList* args) {
  const std::string copy = path ? path : "";
  const std::string key = FoldKey(copy.c_str());
  if (LoadedBefore(key)) return true;
  uint32_t size = 0;
  void* data = copy.empty() ? nullptr : LoadFile(copy.c_str(), &size, 0, nullptr);
  // An empty file is reported as not found, like a missing one.
  if (!data || size == 0) {
    FreeFileData(data);
    LogPrintf("error: LoadScript: script is not found. %s", copy.c_str());
    return false;
  }
  const bool ok = m_host.RunBuffer(static_cast<const char*>(data), size, copy.c_str(), results,
                                   resultCount, args);
  FreeFileData(data);
  // Recorded after a successful run, so a chunk that failed is read and run again at the next
  // request.
  if (ok) m_loaded.insert(key);
  return ok;
}

// Text without a name runs at every call. A named one runs until it has succeeded once, and its
// name shares one key set with the script paths.
bool LuaScript::LoadString(const char* name, const char* textIn, ScriptValueList* results,
                           int resultCount, const ScriptValueList* args) {
  const bool named = name && name[0] != '\0';
  const std::string key = named ? FoldKey(name) : std::string();
  if (named && LoadedBefore(key)) return true;
  const bool ok = m_host.RunString(textIn, results, resultCount, args);
  if (ok && named) m_loaded.insert(key);
  return ok;
}

bool LuaScript::CallFunction(const char* name, ScriptValueList* results, int resultCount,
                             const ScriptValueList* args) {
  return m_host.CallFunction(name, results, resultCount, args);
}

// Depth 0 is the top frame: with three frames, depth 0 reads index 2 and depth 2 reads index 0.
// The pointer belongs to the frame and must not be kept across a push or pop.
const char* LuaScript::GetFrameName(unsigned depth) const {
  if (depth >= m_frames.size()) return nullptr;
  return m_frames[m_frames.size() - 1 - depth].baseName.c_str();
}

const char* LuaScript::GetFrameLabel(unsigned depth) const {
  if (depth >= m_frames.size()) return nullptr;
  return m_frames[m_frames.size() - 1 - depth].label.c_str();
}

// A failed load pushes nothing and sends no event. Once the load succeeds the frame stays on the
// stack even if the jump function fails, and the result travels in the events and the return
// value.
bool LuaScript::CallScript(const char* pathIn, const char* labelIn) {
  // The path may sit in the shared buffer of GetFilePath, which the chunk can overwrite.
  const std::string path = pathIn ? pathIn : "";
  const std::string label = labelIn ? labelIn : "";
  if (!LoadScript(path.c_str())) return false;

  ScriptFrame frame;
  frame.path = path;
  frame.baseName = ScriptBaseName(path.c_str());
  frame.label = label;
  frame.identifier = MakeScriptIdentifier(frame.baseName.c_str());
  NoteIdentifier(frame.identifier, frame.baseName);
  const std::string jumpName = FunctionName("_%s_jump_", frame.identifier);
  // Pushed before the jump function runs, so that during that call the new script is already the
  // current one for GetFrameName and Exist. The function name is built earlier because the move
  // empties the frame.
  m_frames.push_back(std::move(frame));

  ScriptValueList args;
  args.AddString(label.c_str());
  const bool result = m_host.CallFunction(jumpName.c_str(), nullptr, 0, &args);
  SendEvent(kScriptEventPushed, result ? 1 : 0);
  if (m_topLevel) SendEvent(kScriptEventCall, result ? 1 : 0);
  return result;
}

// With an empty stack this acts as the first call and sends no pop event. The old frame is gone
// before the new script is loaded, so a failed load does not bring it back.
bool LuaScript::GotoScript(const char* pathIn, const char* labelIn) {
  // Copied first: the arguments may point into the top frame, as GetFrameLabel's result does, and
  // pop_back destroys those strings.
  const std::string path = pathIn ? pathIn : "";
  const std::string label = labelIn ? labelIn : "";
  if (!m_frames.empty()) {
    m_frames.pop_back();
    SendEvent(kScriptEventPopped, 0);
  }
  bool result;
  if (m_topLevel) {
    // Silences the call event of the nested CallScript. A top-level goto over an existing frame
    // therefore sends popped, pushed, goto.
    m_topLevel = false;
    result = CallScript(path.c_str(), label.c_str());
    m_topLevel = true;
    SendEvent(kScriptEventGoto, result ? 1 : 0);
  } else {
    result = CallScript(path.c_str(), label.c_str());
  }
  return result;
}

// Restarts the current script at another label. Its file is already in m_loaded, so the chunk is
// not run again; the frame is rebuilt and the jump function called. At top level the events are
// popped, pushed, jump.
bool LuaScript::JumpScript(const char* labelIn) {
  const std::string label = labelIn ? labelIn : "";
  if (m_frames.empty()) {
    LogPrintf("error: JumpScript: script is not found. [%s]", label.c_str());
    return false;
  }
  const std::string path = m_frames.back().path;
  bool result;
  if (m_topLevel) {
    m_topLevel = false;
    result = GotoScript(path.c_str(), label.c_str());
    m_topLevel = true;
    SendEvent(kScriptEventJump, result ? 1 : 0);
  } else {
    result = GotoScript(path.c_str(), label.c_str());
  }
  return result;
}

// One step can pass through several scripts. If main answers "c", "sub", "start", sub is pushed
// and its loop function runs at once; if sub then answers "r", main is re-entered at its stored
// label and its loop runs, all before this returns. True means waiting or finished, false means an
// error, and after an error further steps do nothing while the count stays nonzero.
bool LuaScript::RunScript() {
  if (g_ScriptErrorCount != 0) return false;
  bool result = true;
  int transitions = 0;
  while (!m_frames.empty()) {
    // Counts passes of the loop: 10000 are allowed, and the next one is an error if a script is
    // still on the stack.
    if (++transitions > kMaxTransitionsPerStep) {
      LogPrintf("error: RunScript: the scripts did not wait in %d transitions. [%s]",
                kMaxTransitionsPerStep, m_frames.back().baseName.c_str());
      result = false;
      break;
    }
    // Frame fields are copied out before any Lua call: the call may push or pop frames and
    // so move the vector's storage.
    std::string baseName = m_frames.back().baseName;
    std::string label = m_frames.back().label;
    const std::string loopName = FunctionName("_%s_loop_", m_frames.back().identifier);

    ScriptValueList args;
    args.AddString(label.c_str());
    ScriptValueList values;
    const bool called = m_host.CallFunction(loopName.c_str(), &values, 3, &args);
    // The count is tested as well because a nested step may have failed inside a call that itself
    // succeeded.
    if (!called || g_ScriptErrorCount != 0) {
      result = false;
      break;
    }
    // The frame keeps its label, so the next step calls the same loop function with the same
    // label.
    if (values.IsNil(0)) return true;  // the script waits for a later step
    // The loop function may have jumped meanwhile (_branch): its answer belongs to the frame
    // that is on top now, so empty texts name that frame's script and label.
    if (!m_frames.empty()) {
      baseName = m_frames.back().baseName;
      label = m_frames.back().label;
    }

    const char* codeText = values.GetString(0);
    if (!codeText) {
      LogPrintf("error: RunScript: result code is not a text. [%s]", baseName.c_str());
      result = false;
      break;
    }
    // The first character decides. An empty text gives '\0' and ends in the default case as an
    // error.
    const char code = codeText[0];
    // An empty text names the current script or label; nil names nothing.
    const bool hasScript = values.GetString(1) != nullptr;
    const bool hasLabel = values.GetString(2) != nullptr;
    if ((!values.IsNil(1) && !hasScript) || (!values.IsNil(2) && !hasLabel)) {
      LogPrintf("error: RunScript: script or label is not a text. %c [%s]", code,
                baseName.c_str());
      result = false;
      break;
    }
    // For example "e", "", "end" goes to label "end" of the current script, and "j", nil, "" jumps
    // to the current label again.
    const std::string script =
        !hasScript ? std::string() : (values.GetString(1)[0] ? values.GetString(1) : baseName);
    const std::string nextLabel =
        !hasLabel ? std::string() : (values.GetString(2)[0] ? values.GetString(2) : label);

    switch (code) {
      case 'c':
      case 'e': {
        if (!hasScript || !hasLabel) {
          LogPrintf("error: RunScript: script or label missing. %c [%s]", code, baseName.c_str());
          result = false;
          break;
        }
        const std::string path = GetFilePath(kScriptFileKind, script.c_str());
        result = code == 'c' ? CallScript(path.c_str(), nextLabel.c_str())
                             : GotoScript(path.c_str(), nextLabel.c_str());
        break;
      }
      case 'j':
        if (!hasLabel) {
          LogPrintf("error: RunScript: label missing. %c [%s]", code, baseName.c_str());
          result = false;
          break;
        }
        result = JumpScript(nextLabel.c_str());
        break;
      case 'r': {
        // The loop function may have run a nested step that already emptied the stack.
        if (m_frames.empty()) {
          LogPrintf("error: RunScript: return with no script on the stack. [%s]", baseName.c_str());
          result = false;
          break;
        }
        m_frames.pop_back();
        SendEvent(kScriptEventPopped, 0);
        // The callback can hold the caller back with 0: the step then ends as a success, and the
        // next one calls the caller's loop function without its jump function. The event is sent
        // even when the last frame was popped.
        if (SendEvent(kScriptEventResume, 0) == 0) return true;
        if (!m_frames.empty()) {
          // The caller is re-entered through its jump function at the label in its frame. With
          // m_topLevel off this sends popped and pushed, but no jump event.
          m_topLevel = false;
          const std::string callerLabel = m_frames.back().label;
          result = JumpScript(callerLabel.c_str());
          m_topLevel = true;
        }
        break;
      }
      default:
        LogPrintf("error: RunScript: result code error. %c", code);
        result = false;
        break;
    }
    if (!result) break;
  }
  // An empty stack is success only if the last move worked: a goto whose file is missing also
  // leaves the stack empty, and that counts as an error.
  if (m_frames.empty() && result) return true;
  ++g_ScriptErrorCount;
  return false;
}

// Asks a script whether it has a label, without pushing a frame. Null path means the current
// script. The answer is false with an empty stack, a failed load or a failed call.
bool LuaScript::Exist(const char* path, const char* label) {
  if (m_frames.empty()) return false;
  std::string identifier;
  if (path) {
    const std::string copy = path;
    bool found = false;
    for (const ScriptFrame& f : m_frames) {
      if (text::CompareNoCase(f.path, copy) == 0) {
        identifier = f.identifier;
        found = true;
        break;
      }
    }
    if (!found) {
      // A script not on the stack has to be loaded to be asked, which runs its chunk if it was not
      // loaded before.
      if (!LoadScript(copy.c_str())) return false;
      identifier = MakeScriptIdentifier(ScriptBaseName(copy.c_str()).c_str());
    }
  } else {
    identifier = m_frames.back().identifier;
  }
  ScriptValueList args;
  args.AddString(label ? label : "");
  ScriptValueList values;
  if (!m_host.CallFunction(FunctionName("_%s_exist_", identifier).c_str(), &values, 1, &args))
    return false;
  return values.GetBool(0);
}

// Whole paths are compared, not base names, and without regard to letter case.
bool LuaScript::IsOnStack(const char* path) const {
  if (!path) return false;
  for (const ScriptFrame& f : m_frames)
    if (text::CompareNoCase(f.path, path) == 0) return true;
  return false;
}

// No driver at all counts as idle.
bool IsScriptIdle() { return !g_pLuaScript || g_pLuaScript->GetStackDepth() == 0; }

const char* GetCurrentScriptName() { return g_pLuaScript ? g_pLuaScript->GetFrameName(0) : nullptr; }

const char* GetCurrentScriptLabel() {
  return g_pLuaScript ? g_pLuaScript->GetFrameLabel(0) : nullptr;
}
