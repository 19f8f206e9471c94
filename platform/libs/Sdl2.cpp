// Forwarders of the libSDL2-2.0.so.0 functions the program calls.
#include <SDL2/SDL.h>

#include "platform/sys/LazyLibrary.h"

namespace {
sys::LazyLibrary g_lib("libSDL2-2.0.so.0");
}  // namespace
