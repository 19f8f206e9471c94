// libFuzzer target: movie files through the clip, decoded unpaced and played on a test clock.
#include "FuzzMain.h"
#include "platform/movie/MovieFuzzEntry.h"

VG_FUZZ_TARGET(MovieFuzzPlay)
