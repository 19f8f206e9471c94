// libFuzzer target: .x files loaded as animated objects on the recording device.
#include "FuzzMain.h"
#include "framework/d3d/D3DObjectFuzzEntry.h"

VG_FUZZ_TARGET(D3DObjectFuzzFile)
