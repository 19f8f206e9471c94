// Linked into every test program: no test uses a session bus, however the program is started.
// An address no library can reach makes libdbus (SDL's audio start) and GIO fail at once;
// without one they would start a bus by forking from the test's threads, and the child of such
// a fork can hang in the sanitizer's allocator before its exec. Set before main, while the
// program has no other thread.
#include <cstdlib>

namespace {

const bool g_noSessionBus = [] { return setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0; }();

}  // namespace
