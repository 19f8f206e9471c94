/*
 * Parses bytes, rebuilds a file from the records and parses that again; any difference aborts.
 */
#include "scenario/ChoiceFuzzEntry.h"

#include <cstdlib>
#include <vector>

#include "scenario/ChoiceHistory.h"

int ScenarioFuzzChoiceHistory(const uint8_t* data, size_t size) {
  std::vector<ChoiceRecord> read;
  const bool whole = ParseChoiceHistory(data, size, &read);
  // Records are compared, not bytes: empty input parses as whole yet is rebuilt as a four-byte
  // zero count.
  const std::vector<uint8_t> bytes = BuildChoiceHistory(read);
  std::vector<ChoiceRecord> again;
  if (!ParseChoiceHistory(bytes.data(), bytes.size(), &again) || again.size() != read.size()) std::abort();
  for (size_t i = 0; i < read.size(); ++i)
    if (again[i].script != read[i].script || again[i].lists != read[i].lists) std::abort();
  return whole ? 1 : 0;
}
