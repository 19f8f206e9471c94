// libFuzzer target: sound files through the decoder, whole, cut short and streamed.
#include "FuzzMain.h"
#include "framework/sound/SoundFuzzEntry.h"

VG_FUZZ_TARGET(SoundFuzzDecode)
