// Named script variables and the "SCR " block that carries them in a save.
//
// A variable is 8 bytes used either as a 32-bit integer (first 4 bytes) or as a double (all
// 8); nothing records which. Every read of a missing name creates it with 0.
//
// "SCR " block, little-endian: magic "SCR " (0x20524353), version 1, total size including
// the 12 header bytes, then one record per variable in name order: name, NUL, 8 value bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ScriptVar {
  uint8_t bytes[8] = {};
  int32_t GetInt() const;
  void SetInt(int32_t v);
  double GetDouble() const;
  void SetDouble(double v);
};

using ScriptVarMap = std::map<std::string, ScriptVar>;
extern ScriptVarMap g_ScriptVars;

inline constexpr uint32_t kScriptBlockMagic = 0x20524353;  // "SCR "
inline constexpr size_t kScriptBlockHeader = 12;

int GetVar(const char* name);
double GetVarF(const char* name);
void SetVar(const char* name, int value);
void SetVarF(const char* name, double value);
void GetVarValue(const char* name, ScriptVar* out);
void SetVarValue(const char* name, const ScriptVar* value);

// Appends the whole map as one block; always true.
bool SaveVar(std::vector<uint8_t>& out);
// The same for any map.
bool SaveVarMap(const ScriptVarMap& map, std::vector<uint8_t>& out);
bool SaveScriptData(std::vector<uint8_t>& out);

namespace Script {
// Replaces the map by the block's records. The block is `available` bytes long. A wrong
// magic, a size field below 12 or above `available`, a name without its NUL or a value
// that runs past the size field rejects the whole block: false, and the map is left empty.
// When a name occurs twice the first record's value stays.
bool SetData(ScriptVarMap& map, const void* block, size_t available);
}  // namespace Script

// Restores g_ScriptVars from a block of `available` bytes; returns the address behind the
// block, or null on failure.
const void* LoadScriptData(const void* block, size_t available);
// Overwrites the values of the block's records whose names are in the map. False when the
// map is empty, or with a log line when the block is damaged as Script::SetData describes.
bool UpdateScriptDataVars(void* block, size_t available, const ScriptVarMap& map);

void _InitVar(bool unused);
void _save(const char* title, const char* comment);
// The save title _save forms ("*" prefix: the rest alone; else the title and the chapter
// name, which are all empty): at most 63 characters.
std::string MakeSaveTitle(const char* title);
