/*
 * Parses arbitrary bytes, builds them again from the result, and aborts when a rule of the format
 * or the round trip is broken.
 */
#include "menu/SaveFuzzEntry.h"

#include <cstdlib>
#include <cstring>

#include "menu/SaveLoad.h"
#include "scenario/ScriptVars.h"

namespace {
template <size_t N>
bool Ended(const char (&field)[N]) {
  // Bounded by N, so a field with no NUL gives false, not a read past its end.
  return std::memchr(field, 0, N) != nullptr;
}
}  // namespace

int MenuFuzzSaveContent(const uint8_t* data, size_t size) {
  SaveData read;
  if (!ParseSaveContent(data, size, &read)) {
    if (!read.body.empty()) std::abort();  // a refused content leaves nothing behind
    return 0;
  }
  const SaveHeader& h = read.header;
  if (!Ended(h.title) || !Ended(h.filename) || !Ended(h.label)) std::abort();
  // The subtraction cannot wrap: the parser refuses input shorter than the head.
  if (read.body.size() > size - kSaveContentHead) std::abort();
  const std::vector<uint8_t> again = BuildSaveContent(read);
  SaveData back;
  // Fields are compared, not input bytes: parsing zeroes each text's last byte and drops a body
  // whose length overruns the input.
  if (!ParseSaveContent(again.data(), again.size(), &back) || back.body != read.body ||
      std::strcmp(back.header.title, h.title) != 0 || std::strcmp(back.header.filename, h.filename) != 0 ||
      std::strcmp(back.header.label, h.label) != 0)
    std::abort();
  ScriptVarMap vars;
  if (!read.body.empty()) Script::SetData(vars, read.body.data(), read.body.size());
  return 1;
}

int MenuFuzzKeptChanges(const uint8_t* data, size_t size) {
  KeptSystemChanges read;
  // Stale values, to show that a refusal clears them.
  read.flagsSet[0] = 1;
  read.writing = true;
  if (!ParseKeptChanges(data, size, &read)) {
    if (read.flagsSet[0] || read.writing || read.mazesCleared) std::abort();
    return 0;
  }
  for (int i = 0; i < 2; ++i)
    if (read.flagsSet[i] & read.flagsCleared[i]) std::abort();
  if (read.mazesCleared < -kMaxKeptMazes || read.mazesCleared > kMaxKeptMazes) std::abort();
  const std::vector<uint8_t> again = BuildKeptChanges(read);
  // The input's exact bytes can be demanded because the parser refuses nonzero bytes in an
  // unassigned maze id or unused fingerprint.
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 1;
}
