#include "scenario/ScenarioFuzzEntry.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "scenario/ReadFlags.h"
#include "scenario/ScriptVars.h"

namespace {

bool SameVars(const ScriptVarMap& a, const ScriptVarMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || std::memcmp(i->second.bytes, j->second.bytes, 8) != 0) return false;
  return true;
}

}  // namespace

int ScenarioFuzzScriptBlock(const uint8_t* data, size_t size) {
  ScriptVarMap vars;
  const bool accepted = Script::SetData(vars, data, size);
  if (!accepted) {
    if (!vars.empty()) std::abort();  // a refused block leaves nothing behind
    return 0;
  }

  // The values written back into a copy of the block read back the same (a name that occurs
  // twice gets the first record's value in both places).
  std::vector<uint8_t> copy(data, data + size);
  if (UpdateScriptDataVars(copy.data(), copy.size(), vars) != !vars.empty()) std::abort();
  ScriptVarMap again;
  if (!Script::SetData(again, copy.data(), copy.size()) || !SameVars(vars, again)) std::abort();

  // A fresh block of the variables holds exactly them. The writer works on the global map,
  // which is put back afterwards.
  std::swap(g_ScriptVars, vars);
  std::vector<uint8_t> block;
  SaveVar(block);
  std::swap(g_ScriptVars, vars);
  ScriptVarMap fresh;
  if (!Script::SetData(fresh, block.data(), block.size()) || !SameVars(vars, fresh)) std::abort();
  return 1;
}

int ScenarioFuzzReadFlags(const uint8_t* data, size_t size) {
  // A damaged image keeps what it could read; whatever was kept is written whole.
  ReadFlags flags;
  const bool whole = flags.Parse(data, size);
  if (flags.entries.size() > kReadFlagsMaxEntries) std::abort();  // no more than a game's scripts
  const std::vector<uint8_t> image = flags.Serialize();
  ReadFlags again;
  if (!again.Parse(image.data(), image.size()) || again.entries.size() != flags.entries.size()) std::abort();
  for (size_t i = 0; i < flags.entries.size(); ++i)
    if (again.entries[i].bits != flags.entries[i].bits) std::abort();
  return whole ? 1 : 0;
}
