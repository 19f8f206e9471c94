// A library that calls GModule from its constructor, as libsoup (brought by WebKit) does: it
// tells the test through the pipe named by VG_TEST_CONSTRUCTOR_FD that its constructor runs,
// gives the test's main thread time to look up a symbol, then opens a module with GModule.
#include <gmodule.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void UseGModule() {
  if (const char* fd = std::getenv("VG_TEST_CONSTRUCTOR_FD")) {
    const char running = 'c';
    if (write(std::atoi(fd), &running, 1) != 1) return;
  }
  usleep(300000);
  if (GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL)) g_module_close(self);
}

}  // namespace
