// libFuzzer target: a staff-roll data file.
#include "FuzzMain.h"
#include "menu/StaffRollFuzzEntry.h"

VG_FUZZ_TARGET(MenuFuzzStaffRoll)
