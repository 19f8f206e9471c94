// libFuzzer target: sprite files through the loader and the player.
#include "FuzzMain.h"
#include "framework/ui/SpriteFuzzEntry.h"

VG_FUZZ_TARGET(SpriteFuzzFile)
