// libFuzzer target: the script variables' "SCR " block of a save file.
#include "FuzzMain.h"
#include "scenario/ScenarioFuzzEntry.h"

VG_FUZZ_TARGET(ScenarioFuzzScriptBlock)
