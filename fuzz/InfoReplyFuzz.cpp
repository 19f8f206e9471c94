// libFuzzer target: a reply of the information server (login and information pages).
#include "FuzzMain.h"
#include "app/InfoReplyFuzzEntry.h"

VG_FUZZ_TARGET(AppFuzzInfoReply)
