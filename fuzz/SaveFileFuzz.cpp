// libFuzzer target: the content of a save file.
#include "FuzzMain.h"
#include "menu/SaveFuzzEntry.h"

VG_FUZZ_TARGET(MenuFuzzSaveContent)
