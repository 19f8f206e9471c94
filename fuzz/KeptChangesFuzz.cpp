// libFuzzer target: the file of the system-variable changes kept beside the auto-save slot.
#include "FuzzMain.h"
#include "menu/SaveFuzzEntry.h"

VG_FUZZ_TARGET(MenuFuzzKeptChanges)
