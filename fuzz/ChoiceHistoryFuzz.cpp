// libFuzzer target: the choice history file (save number 901).
#include "FuzzMain.h"
#include "scenario/ChoiceFuzzEntry.h"

VG_FUZZ_TARGET(ScenarioFuzzChoiceHistory)
