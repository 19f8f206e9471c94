// Forwarders of the libcrypto.so.3 functions the program calls.
#include <openssl/evp.h>

#include "platform/sys/LazyLibrary.h"

namespace {
sys::LazyLibrary g_lib("libcrypto.so.3");
}  // namespace
