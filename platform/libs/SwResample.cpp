// Forwarders of the libswresample.so.4 and libavutil.so.57 functions the program calls.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/sys/LazyLibrary.h"

namespace {
sys::LazyLibrary g_swresample("libswresample.so.4");
sys::LazyLibrary g_avutil("libavutil.so.57");
}  // namespace
