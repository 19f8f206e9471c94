#include "menu/StaffRollFuzzEntry.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "menu/StaffRoll.h"

namespace {
// b written from a and read back: the same, with a text that filled its whole field cut to
// leave room for the terminator.
bool SameRecords(const std::vector<StaffRecord>& a, const std::vector<StaffRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].command != b[i].command || a[i].value != b[i].value || a[i].align != b[i].align ||
        a[i].text.substr(0, kStaffTextSize - 1) != b[i].text)
      return false;
  return true;
}
}  // namespace

int MenuFuzzStaffRoll(const uint8_t* data, size_t size) {
  CStaffRoll roll(false);
  if (!roll.LoadData(data, size)) {
    if (!roll.pendingLines.empty() || !roll.pendingVisuals.empty()) std::abort();
    return 0;
  }
  for (const StaffLine& line : roll.pendingLines) {
    if (line.font < 0 || line.font >= kStaffFontCount || line.text.size() > kStaffTextSize) std::abort();
    if (!std::isfinite(line.start) || !std::isfinite(line.end) || line.start > line.end) std::abort();
  }
  if (std::isnan(roll.endTime)) std::abort();

  std::vector<StaffRecord> records, again;
  if (!ReadStaffRecords(data, size, &records)) std::abort();
  const std::string bytes = WriteStaffRecords(records);
  if (!ReadStaffRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &again) ||
      !SameRecords(records, again))
    std::abort();
  (void)DescribeStaffRecords(records);

  // The lists only move forwards, and what is on the screen has started.
  for (double offset : {0.0, 1e3, 1e6, 1e9, 1e300}) {
    roll.timeOffset = offset;
    const bool done = roll.Draw();
    const double t = roll.Now();
    if (done != (t >= roll.endTime)) std::abort();
    for (const StaffLine& line : roll.activeLines)
      if (line.start > t) std::abort();
  }
  return 1;
}
