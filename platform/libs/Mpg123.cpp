// Forwarders of the libmpg123.so.0 functions the program calls.
#include <mpg123.h>

#include "platform/sys/LazyLibrary.h"

namespace {
sys::LazyLibrary g_lib("libmpg123.so.0");
}  // namespace
