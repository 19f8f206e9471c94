// libFuzzer target: archives and wrapped directories through the pack reader.
#include "FuzzMain.h"
#include "framework/base/PackFuzzEntry.h"

VG_FUZZ_TARGET(PackFuzzArchive)
