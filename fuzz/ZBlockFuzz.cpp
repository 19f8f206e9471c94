// libFuzzer target: "ZF" blocks, whole and streamed, and the pack/unpack round trip.
#include "FuzzMain.h"
#include "framework/base/PackFuzzEntry.h"

VG_FUZZ_TARGET(PackFuzzZBlock)
