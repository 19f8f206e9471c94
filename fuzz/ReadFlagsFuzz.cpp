// libFuzzer target: the read-flags file.
#include "FuzzMain.h"
#include "scenario/ScenarioFuzzEntry.h"

VG_FUZZ_TARGET(ScenarioFuzzReadFlags)
