// Save files made by hand for the save and load tests: a header, a variable map as its body.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "framework/base/FilePath.h"
#include "menu/SaveLoad.h"
#include "scenario/ScriptVars.h"

namespace savetest {

using Bytes = std::vector<uint8_t>;

inline Bytes VarBlock(const ScriptVarMap& varsIn) {
  ScriptVarMap vars = varsIn;  // may be g_ScriptVars itself
  ScriptVarMap saved;
  saved.swap(g_ScriptVars);
  g_ScriptVars.swap(vars);
  Bytes block;
  SaveScriptData(block);
  g_ScriptVars.swap(saved);
  return block;
}

inline SaveData MakeSave(const char* title, const char* filename, const char* label,
                         const ScriptVarMap& vars) {
  SaveData d;
  std::strncpy(d.header.title, title, sizeof d.header.title - 1);
  std::strncpy(d.header.filename, filename, sizeof d.header.filename - 1);
  std::strncpy(d.header.label, label, sizeof d.header.label - 1);
  d.body = VarBlock(vars);
  return d;
}

inline ScriptVarMap Vars(std::initializer_list<std::pair<const char*, int>> values) {
  ScriptVarMap m;
  for (const auto& [name, value] : values) m[name].SetInt(value);
  return m;
}

// Writes a save into slot n (0-100).
inline bool WriteSlot(int slot, const SaveData& d) { return WriteSaveFile(SaveSlotPath(slot).c_str(), &d); }

// Writes content bytes as a slot's "ZF" block, whatever they hold.
inline bool WriteSlotContent(int slot, const Bytes& content) {
  return SaveFileZ(SaveSlotPath(slot).c_str(), content.data(), static_cast<uint32_t>(content.size()), -1) !=
         0;
}

}  // namespace savetest
