/*
 * Keeps the scripts' named values in one global map, carries them to and from the binary block of
 * a save, and forms the title a save is stored under. Access by name goes through one lookup that
 * creates a missing entry, so reading can also grow the map. Writing appends to a byte vector;
 * loading and in-place updating share one bounds-checked record walk and differ only in what they
 * do with each record. A load replaces the global map first and touches the system flags and the
 * music only when that succeeded.
 */
#include "scenario/ScriptVars.h"

#include <cstring>

#include "framework/base/Log.h"
#include "framework/sound/Music.h"
#include "menu/SaveLoad.h"
#include "platform/text/Cp932.h"
#include "scenario/ScenarioState.h"
#include "scenario/ScriptProcess.h"
#include "scenario/SystemSound.h"


// Sorted by name, so equal contents give equal block bytes. Entries do not move when others are
// added, which keeps the pointers Lookup returns valid until the map is cleared.
ScriptVarMap g_ScriptVars;

namespace {

// Written byte by byte, so the result is little-endian on any machine and p needs no alignment.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Hands each record of a "SCR " block of `available` bytes to visit(name, nameLength,
// valueOffset), in block order. False, with a log line naming `who`, when the bytes are not a
// block, its size field is below the header or past `available`, or a record runs past the
// size field; the records before the fault have been visited then.
template <typename Visit>
bool ForEachRecord(const uint8_t* block, size_t available, const char* who, Visit&& visit) {
  // The length test must come before GetU32, which reads four bytes unconditionally.
  if (!block || available < kScriptBlockHeader || GetU32(block) != kScriptBlockMagic) {
    LogPrintf("error: %s: not a script variable block", who);
    return false;
  }
  const uint32_t size = GetU32(block + 8);
  if (size < kScriptBlockHeader || size > available) {
    LogPrintf("error: %s: block size %u does not fit %zu bytes", who, size, available);
    return false;
  }
  size_t pos = kScriptBlockHeader;
  while (pos < size) {
    // The search stops at the size field, so a missing NUL cannot lead it into whatever follows
    // the block.
    const void* nul = std::memchr(block + pos, 0, size - pos);
    if (!nul) {
      LogPrintf("error: %s: variable name without end at %zu", who, pos);
      return false;
    }
    const size_t nameLen = static_cast<const uint8_t*>(nul) - (block + pos);
    const size_t valueAt = pos + nameLen + 1;
    // The NUL lies before size, so valueAt is at most size and the subtraction cannot wrap. A name
    // "ab" at 12 puts the value at 15: size 23 is accepted, size 22 leaves 7 bytes and fails.
    if (size - valueAt < 8) {
      LogPrintf("error: %s: variable value past the block end at %zu", who, pos);
      return false;
    }
    // The value is passed as an offset, so a visitor that holds a writable block can change it in
    // place.
    visit(reinterpret_cast<const char*>(block + pos), nameLen, valueAt);
    pos = valueAt + 8;
  }
  return true;
}

// A variable by name, created with 0 when missing; null for a null name.
ScriptVar* Lookup(const char* name, const char* who) {
  if (!name) {
    LogPrintf("error: %s: no variable name", who);
    return nullptr;
  }
  return &g_ScriptVars[name];
}

// The chapter names that a checkpoint title is followed by; all empty in this game.
constexpr int kChapterCount = 20;
const char* const kChapterNames[kChapterCount] = {"", "", "", "", "", "", "", "", "", "",
                                                  "", "", "", "", "", "", "", "", "", ""};

// At most `limit` bytes, never ending in half of a double-byte character.
std::string CutText(const std::string& s, size_t limit) {
  // The walk starts at the front because a single byte does not tell which half of a character it
  // is. With limit 63, 32 double-byte characters are cut after 31, giving 62 bytes.
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = text::CharLength(s, i);
    if (i + n > limit) break;
    i += n;
  }
  return s.substr(0, i);
}

}  // namespace

int32_t ScriptVar::GetInt() const {
  int32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}
// Bytes 4 to 7 keep their old content, so a variable last written as an integer should not be read
// as a double.
void ScriptVar::SetInt(int32_t v) { std::memcpy(bytes, &v, 4); }
double ScriptVar::GetDouble() const {
  double v;
  std::memcpy(&v, bytes, 8);
  return v;
}
void ScriptVar::SetDouble(double v) { std::memcpy(bytes, &v, 8); }

int GetVar(const char* name) {
  const ScriptVar* v = Lookup(name, "GetVar");
  return v ? v->GetInt() : 0;
}

double GetVarF(const char* name) {
  const ScriptVar* v = Lookup(name, "GetVarF");
  return v ? v->GetDouble() : 0.0;
}

void SetVar(const char* name, int value) {
  if (ScriptVar* v = Lookup(name, "SetVar")) v->SetInt(value);
}

void SetVarF(const char* name, double value) {
  if (ScriptVar* v = Lookup(name, "SetVarF")) v->SetDouble(value);
}

void GetVarValue(const char* name, ScriptVar* out) {
  const ScriptVar* v = Lookup(name, "GetVarValue");
  if (out) *out = v ? *v : ScriptVar{};
}

// A null value still creates the variable but leaves its content alone.
void SetVarValue(const char* name, const ScriptVar* value) {
  ScriptVar* v = Lookup(name, "SetVarValue");
  if (v && value) *v = *value;
}

bool SaveVar(std::vector<uint8_t>& out) { return SaveVarMap(g_ScriptVars, out); }

bool SaveVarMap(const ScriptVarMap& map, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  // The header is reserved now and filled in last, when the total is known. It is addressed by
  // offset because the inserts may reallocate the vector. One variable "a" gives 12 + 1 + 1 + 8 =
  // 22.
  out.resize(start + kScriptBlockHeader);
  size_t total = kScriptBlockHeader;
  for (const auto& [name, value] : map) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), value.bytes, value.bytes + 8);
    total += name.size() + 1 + 8;
  }
  PutU32(&out[start], kScriptBlockMagic);
  PutU32(&out[start + 4], 1);
  PutU32(&out[start + 8], static_cast<uint32_t>(total));
  return true;
}

bool SaveScriptData(std::vector<uint8_t>& out) { return SaveVar(out); }

bool Script::SetData(ScriptVarMap& map, const void* blockIn, size_t available) {
  map.clear();
  const uint8_t* block = static_cast<const uint8_t*>(blockIn);
  const bool ok = ForEachRecord(block, available, "Script::SetData",
                                [&](const char* name, size_t nameLen, size_t valueAt) {
                                  ScriptVar v;
                                  std::memcpy(v.bytes, block + valueAt, 8);
                                  map.emplace(std::string(name, nameLen), v);
                                });
  // Records before a fault have already been stored, so the partial map is dropped.
  if (!ok) map.clear();
  return ok;
}

const void* LoadScriptData(const void* block, size_t available) {
  if (!Script::SetData(g_ScriptVars, block, available)) {
    LogPrintf("%s:%s: error. Script::SetData", "script", "LoadScriptData");
    return nullptr;
  }
  PlaySystemSound("se001");
  g_LoadEnable = 1;
  g_SaveEnable = 1;
  g_ReturnTitleEnable = 1;
  Music_Stop();
  // Has to follow the load, which would otherwise bring back the number stored in the save.
  SetVar("MusicNo", 0);
  // SetData has checked the size field, so the result is at most one past the available bytes.
  return static_cast<const uint8_t*>(block) + GetU32(static_cast<const uint8_t*>(block) + 8);
}

// Works in place because each value is 8 bytes wide. Map names the block lacks are not added, and
// records before a fault stay changed.
bool UpdateScriptDataVars(void* blockIn, size_t available, const ScriptVarMap& map) {
  if (map.empty()) return false;
  uint8_t* block = static_cast<uint8_t*>(blockIn);
  return ForEachRecord(block, available, "UpdateScriptDataVars",
                       [&](const char* name, size_t nameLen, size_t valueAt) {
                         auto it = map.find(std::string(name, nameLen));
                         if (it != map.end()) std::memcpy(block + valueAt, it->second.bytes, 8);
                       });
}

void _InitVar(bool) {
  InitScriptSystem();
  KeepSystemDataChanges();
  g_ScriptVars.clear();
  // Runs after the clear, which would wipe any variables it sets.
  LoadSystemData();
}

std::string MakeSaveTitle(const char* titleIn) {
  const std::string title = titleIn ? titleIn : "";
  if (!title.empty() && title[0] == '*') return CutText(title.substr(1), 63);
  const int chapter = GetVar("Chapter");
  // The range check guards the table, since a script can set "Chapter" to any number.
  const char* chapterName = chapter >= 0 && chapter < kChapterCount ? kChapterNames[chapter] : "";
  return CutText(title + chapterName, 63);
}

void _save(const char* title, const char* comment) {
  // Formed before the enable test, so "Chapter" may be created even when nothing is saved.
  const std::string saveTitle = MakeSaveTitle(title);
  if (!g_SaveEnable) return;
  PushGameData(saveTitle.c_str(), comment && comment[0] ? comment : nullptr, 1, 1, 0, 0);
}
