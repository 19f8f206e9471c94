// Forwarders of the libcurl.so.4 functions the program calls.
#include <curl/curl.h>

#include "platform/sys/LazyLibrary.h"

namespace {
sys::LazyLibrary g_lib("libcurl.so.4");
}  // namespace
